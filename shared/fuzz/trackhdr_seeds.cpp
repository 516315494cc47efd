// The seeds of the header fuzz target: the builder's valid, damaged, truncated and oversized
// headers.
#include "shared/tests/TrackHdrBuilder.h"
#include "testing/FuzzSeeds.h"

#include <string>
#include <vector>

using lumetra::testing::TrackHdrBuilder;

namespace {

// Returned by value, so each caller can spoil its own copy without touching the next one.
TrackHdrBuilder Full() {
  TrackHdrBuilder b;
  b.numFrames = 100;
  b.songName = "Song";
  b.artistName = "Artist";
  b.composerName = "Composer";
  b.albumName = "Album";
  b.copyright = "(c)";
  b.releaseYear = 1999;
  b.bucketDates = {{1, 2}, {3, 4}};
  // The third number grows by the payload length before it: 423 + 64 = 487, 487 + 32 = 519, 519 +
  // 10 = 529, 529 + 11 = 540. Changing a payload's length means renumbering the records after it.
  b.records = {{10, 6, 423, std::string(64, 'A')},
               {11, 9, 487, std::string(32, 'B')},
               {12, 6, 519, "album info"},
               {13, 6, 529, "artist info"},
               {0, 6, 540, ""}};
  return b;
}

}  // namespace

std::vector<lumetra::testing::FuzzSeed> lumetra::testing::FuzzSeeds() {
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"valid_full", Full().Build()});
  seeds.push_back({"valid_empty", TrackHdrBuilder().Build()});
  TrackHdrBuilder b = Full();
  b.badCrc = true;
  seeds.push_back({"damaged_crc", b.Build()});
  // Starting again from Full drops the previous damage, so this seed differs from valid_full in
  // one field only.
  b = Full();
  b.sof = 0x55AA55AAu;
  seeds.push_back({"damaged_magic", b.Build()});
  b = Full();
  b.cutAfter = 30;
  seeds.push_back({"truncated_fields", b.Build()});
  b = Full();
  // 450 lies between the first record's 423 and the second's 487.
  b.cutAfter = 450;
  seeds.push_back({"truncated_payload", b.Build()});
  b = Full();
  b.songNameLength = 65535;
  seeds.push_back({"oversized_string", b.Build()});
  b = TrackHdrBuilder();
  // After one byte at 423 the chain would continue at 424; 0xFFFFFFF0 instead wraps to 0 in 32
  // bits once 16 is added.
  b.records = {{10, 6, 423, "x"}, {12, 6, 0xFFFFFFF0u, ""}, {0, 6, 0xFFFFFFFFu, ""}};
  seeds.push_back({"oversized_payload", b.Build()});
  return seeds;
}
