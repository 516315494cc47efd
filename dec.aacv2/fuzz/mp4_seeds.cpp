// The seeds of the MP4 fuzz target: the test builder's movies (moov first and last, two tracks,
// several sample-to-chunk runs).
#include "dec.aacv2/tests/Mp4Builder.h"
#include "testing/FuzzSeeds.h"

#include <string>
#include <vector>

std::vector<lumetra::testing::FuzzSeed> lumetra::testing::FuzzSeeds() {
  using namespace lumetra::mp4test;
  TrackSpec plain, runs, disabled;
  runs.stsc = {{1, 10}, {5, 8}};
  runs.chunks = 9;
  runs.sizes = std::vector<uint32_t>(80, 50);
  disabled.tkhdFlags = 0;
  return {{"moov_first", Movie({plain})},
          {"moov_last", Movie({plain}, false)},
          {"chunk_runs", Movie({runs})},
          {"disabled_then_plain", Movie({disabled, plain})}};
}
