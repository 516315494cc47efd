// The AAC tag editor: a cached radio track's header or a plain ADTS stream (see TagEditors.h),
// and the temporary-file writer the tag editors share for album art.
#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "shared/AdtsMeter.h"
#include "shared/TrackHdr.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace lumetra {
namespace {

// The frames of a plain ADTS stream, after the ID3v2 tag it may begin with; false when the
// file does not begin so (it is no ADTS stream, whatever its name says).
bool MeterAdtsFile(const std::wstring& path, CAdtsMeter& meter) {
  std::FILE* file = std::fopen(lumetra::str::ConvertW2UTF8(path).c_str(), "rb");
  if (!file) return false;
  unsigned char head[10] = {};
  long start = 0;
  if (std::fread(head, 1, sizeof(head), file) == sizeof(head) && std::memcmp(head, "ID3", 3) == 0 &&
      !((head[6] | head[7] | head[8] | head[9]) & 0x80))
    start =
        10 + (long{head[6]} << 21 | long{head[7]} << 14 | long{head[8]} << 7 | head[9]) + ((head[5] & 0x10) ? 10 : 0);
  std::vector<unsigned char> chunk(1 << 16);
  bool adts = false;
  if (std::fseek(file, start, SEEK_SET) == 0) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    adts = got >= 7 && chunk[0] == 0xFF && (chunk[1] & 0xF6) == 0xF0;
    for (; adts && got > 0; got = std::fread(chunk.data(), 1, chunk.size(), file)) meter.Take(chunk.data(), got);
  }
  std::fclose(file);
  return adts && meter.Seconds() > 0;
}

void ReadPlainStream(const std::wstring& path, RequestMap& request, CTagEditor* plainStreams) {
  if (plainStreams) plainStreams->GetAttributes(path, request);
  auto duration = request.find(keys::DURATION_MSECS), description = request.find(keys::USERTRACK_AUDIODESC),
       bitrate = request.find(keys::BITRATE_KBPS);
  if (duration == request.end() && description == request.end() && bitrate == request.end()) return;
  CAdtsMeter meter;
  if (!MeterAdtsFile(path, meter)) return;
  const std::wstring ms = std::to_wstring(static_cast<int64_t>(meter.Seconds() * 1000 + 0.5));
  if (duration != request.end()) duration->second = ms;
  if (description != request.end()) description->second = ms;
  if (bitrate != request.end()) bitrate->second = std::to_wstring(meter.BitRate() / 1000);
}

}  // namespace

std::wstring WriteTempArt(const unsigned char* bytes, size_t count) {
  if (!bytes || count == 0) return std::wstring();
  const std::wstring path = lumetra::file::GetTempFilename();
  lumetra::file::ToFile(path, bytes, count);
  if (lumetra::file::GetFileSizeBytes(path) != static_cast<int64_t>(count)) {
    lumetra::file::DeleteFileW(path);  // a short write is no picture
    return std::wstring();
  }
  return path;
}

void CAacTagEditor::GetAttributes(const std::wstring& path, RequestMap& request) {
  CTrackHdr header(path);
  if (!header.IsValid()) {
    ReadPlainStream(path, request, m_plainStreams);
    return;
  }
  const std::pair<const wchar_t*, std::wstring> fields[] = {
      {keys::TITLE, header.GetSongName()},
      {keys::USERTRACK_SONGNAME, header.GetSongName()},
      {keys::ARTIST_NAME, header.GetArtistName()},
      {keys::USERARTIST_ALIAS, header.GetArtistName()},
      {keys::ALBUM_NAME, header.GetAlbumName()},
      {keys::USERALBUM_ALBUMTITLE, header.GetAlbumName()},
      {keys::COMPOSER_NAME, header.GetComposerName()},
      {keys::USERTRACK_COMPOSERNAME, header.GetComposerName()},
      {keys::RELEASE_YEAR, std::to_wstring(header.GetReleaseYear())},
      {keys::USERTRACK_RELEASEYEAR, std::to_wstring(header.GetReleaseYear())},
      {keys::SIZE_BYTES, std::to_wstring(header.GetTotalSizeInBytes())},
      {keys::TRACK_NUMBER, std::to_wstring(header.GetTrackNumber())},
  };
  for (const auto& [key, value] : fields) {
    auto it = request.find(key);
    if (it != request.end()) it->second = value;
  }
  auto art = request.find(keys::ALBUMART);
  if (art != request.end()) {
    // The art is named by a path in any case; a header without art leaves no file behind it.
    const std::wstring file = lumetra::file::GetTempFilename();
    if (header.GetAlbumArt(file).empty()) lumetra::file::DeleteFileW(file);
    art->second = file;
    request[keys::USERALBUM_IMAGEPATH] = file;
  }
}

}  // namespace lumetra
