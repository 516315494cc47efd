// The media-type helper as the user interface sees it: whether a path or address can be played,
// what kind of medium it is, and the entries of M3U playlists.
#pragma once

#include <string>
#include <vector>

namespace lumetra {

// Type codes of IMediaHelper::GetMediaType.
enum eMediaType { MEDIA_NONE = 0, MEDIA_AUDIO = 1, MEDIA_VIDEO = 2, MEDIA_STREAM = 8, MEDIA_RADIO = 16 };

class IMediaHelper {
public:
  virtual bool IsPlaylistFile(const std::wstring& path) = 0;
  virtual bool IsSupportedMedia(const std::wstring& pathOrAddress, bool unused) = 0;
  virtual void ExpandPlaylist(const std::wstring& playlistPath, std::vector<std::wstring>& entries,
                              bool resolve) = 0;
  virtual void ReservedA(void* unused) = 0;
  virtual void ReservedB(void* unused) = 0;
  virtual bool ReservedC(void* unusedA, void* unusedB) = 0;
  virtual int GetMediaType(const std::wstring& pathOrAddress) = 0;
  virtual ~IMediaHelper() {}
};

#ifndef LUMETRA_HAVE_JUKEBOX_INTERFACES
// The least of the player and jukebox interfaces that the helper reads (the player's mode);
// the full interfaces of the jukebox and the playback engine take their place when they come.
class IPlayer {
public:
  virtual bool IsRadio() = 0;
  virtual ~IPlayer() {}
};

class IJukebox {
public:
  virtual IPlayer* GetPlayer() = 0;
  virtual ~IJukebox() {}
};
#endif

}  // namespace lumetra
