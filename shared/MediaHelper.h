// The media-type helper: classifies paths and addresses by scheme and extension and expands M3U
// playlists, resolving every entry that is no address and no absolute path against the
// playlist's folder.
#pragma once

#include "shared/IMediaHelper.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {

// The file extensions the program plays or imports (lower case, without the dot), each with its
// kind: "audio", "video" or "playlist". The helper classifies by them and the file chooser offers
// them, so the two cannot differ.
const std::vector<std::pair<std::wstring, std::wstring>>& MediaExtensions();

class CMediaHelper : public IMediaHelper {
public:
  explicit CMediaHelper(IJukebox* jukebox);  // not owned

  bool IsPlaylistFile(const std::wstring& path) override;
  bool IsSupportedMedia(const std::wstring& pathOrAddress, bool unused) override;
  bool ExpandPlaylist(const std::wstring& playlistPath, std::vector<std::wstring>& entries, bool resolve) override;
  void ReservedA(void*) override {}
  void ReservedB(void*) override {}
  bool ReservedC(void*, void*) override { return true; }
  int GetMediaType(const std::wstring& pathOrAddress) override;

private:
  // line against the playlist's absolute folder (with its separator or without)
  std::wstring ResolveEntry(const std::wstring& folder, const std::wstring& line) const;
  bool IsAddress(const std::wstring& line) const;

  IJukebox* m_jukebox;
  // filled by the constructor, read-only after it, so any thread may read them
  std::map<std::wstring, std::wstring> m_extensions;
  std::map<std::wstring, std::wstring> m_schemes;
};

}  // namespace lumetra
