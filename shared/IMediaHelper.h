// The media-type helper as the user interface sees it: whether a path or address can be played,
// what kind of medium it is, and the entries of M3U playlists.
// Threads: any thread may call it; its tables are fixed when it is made.
#pragma once

#include "shared/IJukebox.h"
#include "shared/IPlayer.h"

#include <string>
#include <vector>

namespace lumetra {

// Type codes of IMediaHelper::GetMediaType. The helper built here never answers MEDIA_IMAGE; the
// playlist grid reads it all the same.
enum eMediaType {
  MEDIA_NONE = 0,
  MEDIA_AUDIO = 1,
  MEDIA_VIDEO = 2,
  MEDIA_IMAGE = 4,
  MEDIA_STREAM = 8,
  MEDIA_RADIO = 16
};

// The entries taken from one playlist: enough for any collection a person plays, few enough that
// the now-playing list takes them without holding the program.
constexpr size_t kMaxPlaylistEntries = 10000;

class IMediaHelper {
public:
  virtual bool IsPlaylistFile(const std::wstring& path) = 0;
  virtual bool IsSupportedMedia(const std::wstring& pathOrAddress, bool unused) = 0;
  // Appends at most kMaxPlaylistEntries entries of the playlist; false when it holds more, which
  // are left out. Once the program is asked to end, the read stops within a few thousand lines.
  virtual bool ExpandPlaylist(const std::wstring& playlistPath, std::vector<std::wstring>& entries, bool resolve) = 0;
  virtual void ReservedA(void* unused) = 0;
  virtual void ReservedB(void* unused) = 0;
  virtual bool ReservedC(void* unusedA, void* unusedB) = 0;
  virtual int GetMediaType(const std::wstring& pathOrAddress) = 0;
  virtual ~IMediaHelper() {}
};

}  // namespace lumetra
