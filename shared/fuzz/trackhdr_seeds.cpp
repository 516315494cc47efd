// Writes the seed corpus of the header fuzz target: the builder's valid, damaged, truncated
// and oversized headers, one file each, into the folder named on the command line.
#include "shared/tests/TrackHdrBuilder.h"

#include <cstdio>
#include <string>

using lumetra::testing::TrackHdrBuilder;

namespace {

void Put(const std::string& folder, const std::string& name, const std::string& bytes) {
  FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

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
  b.records = {{10, 6, 423, std::string(64, 'A')},
               {11, 9, 487, std::string(32, 'B')},
               {12, 6, 519, "album info"},
               {13, 6, 529, "artist info"},
               {0, 6, 540, ""}};
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  Put(folder, "valid_full", Full().Build());
  Put(folder, "valid_empty", TrackHdrBuilder().Build());
  TrackHdrBuilder b = Full();
  b.badCrc = true;
  Put(folder, "damaged_crc", b.Build());
  b = Full();
  b.sof = 0x55AA55AAu;
  Put(folder, "damaged_magic", b.Build());
  b = Full();
  b.cutAfter = 30;
  Put(folder, "truncated_fields", b.Build());
  b = Full();
  b.cutAfter = 450;
  Put(folder, "truncated_payload", b.Build());
  b = Full();
  b.songNameLength = 65535;
  Put(folder, "oversized_string", b.Build());
  b = TrackHdrBuilder();
  b.records = {{10, 6, 423, "x"}, {12, 6, 0xFFFFFFF0u, ""}, {0, 6, 0xFFFFFFFFu, ""}};
  Put(folder, "oversized_payload", b.Build());
  return 0;
}
