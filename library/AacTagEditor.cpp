// The AAC tag editor: a cached radio track's header (see TagEditors.h), and the temporary-file
// writer the tag editors share for album art.
#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "shared/TrackHdr.h"
#include "shared/lumetra.file.h"

#include <cstdio>

namespace lumetra {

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
  if (!header.IsValid()) return;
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
