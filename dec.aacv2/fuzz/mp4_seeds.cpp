// Writes the seed corpus of the MP4 fuzz target: the test builder's movies (moov first and
// last, two tracks, several sample-to-chunk runs) into a folder.
#include "dec.aacv2/tests/Mp4Builder.h"

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace lumetra::mp4test;
  TrackSpec plain, runs, disabled;
  runs.stsc = {{1, 10}, {5, 8}};
  runs.chunks = 9;
  runs.sizes = std::vector<uint32_t>(80, 50);
  disabled.tkhdFlags = 0;
  const std::string seeds[] = {Movie({plain}), Movie({plain}, false), Movie({runs}), Movie({disabled, plain})};
  int n = 0;
  for (const std::string& s : seeds)
    std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << s;
  return 0;
}
