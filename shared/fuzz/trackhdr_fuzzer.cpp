// libFuzzer target of the cached-track header reader: each input is written to a file, read
// as a header and walked through every getter, the art written out too; all in the process's
// scratch folder, which goes when it ends.
#include "shared/TrackHdr.h"
#include "testing/FuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& InputPath() {
  static const std::string path = lumetra::testing::FuzzScratch() + "/input.aac";
  return path;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LUMETRA_HEADLESS", "1", 1);  // a failed read shows a message box
  lumetra::testing::FuzzScratch();     // before the reader's first setting is read
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (!file) return 0;
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);

  CTrackHdr header(Wide(InputPath()));
  // Everything read, summed without meaning (unsigned: the fields are any numbers).
  uint64_t sum = static_cast<uint32_t>(header.GetSOF());
  for (int v : {header.GetNumFrames(), header.GetSongID(), header.GetArtistID(), header.GetAlbumID(),
                header.GetTrackID(), header.GetReleaseYear(), header.GetEnergy(), header.GetTrackFlags(),
                header.GetSignalOffset(), header.GetTotalSizeInBytes()})
    sum += static_cast<uint32_t>(v);
  sum += header.GetCRC(true) ^ header.GetCRC(false);
  sum += header.GetSongName().size() + header.GetArtistName().size() + header.GetComposerName().size() +
         header.GetAlbumName().size() + header.GetCopyright().size() + header.GetAlbumInfo().size() +
         header.GetArtistInfo().size() + header.GetBucketDates().size();
  for (const CMultiPartRecord& record : header.GetMultiPartRecords()) sum += record.type + record.payload.size();
  volatile uint64_t sink = sum;
  const std::string art = lumetra::testing::FuzzScratch() + "/art.jpg";
  header.GetAlbumArt(Wide(art));
  header.GetArtistArt(L"");
  std::remove(art.c_str());
  CTrackHdr copy = header;
  copy.ProcessFile(Wide(InputPath()));
  (void)sink;
  return 0;
}
