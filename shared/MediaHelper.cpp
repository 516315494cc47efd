// The media-type helper: scheme and extension maps decide what can be played and its type code;
// M3U entries are resolved against the playlist's folder (POSIX paths, "/" or "\" separators),
// which a relative playlist path is taken from the current folder for.
#include "shared/MediaHelper.h"

#include "shared/IApp.h"
#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

namespace lumetra {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::vector<std::wstring> SplitComponents(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : path) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

const std::vector<std::pair<std::wstring, std::wstring>>& MediaExtensions() {
  // m4a too: the AAC source filter plays such files, and without it the file association's
  // "-play" of one would add nothing
  static const std::vector<std::pair<std::wstring, std::wstring>> kExtensions = {
      {L"aac", L"audio"}, {L"m4a", L"audio"}, {L"mp3", L"audio"}, {L"wav", L"audio"},   {L"wma", L"audio"},
      {L"avi", L"video"}, {L"mpg", L"video"}, {L"mp4", L"video"}, {L"m3u", L"playlist"}};
  return kExtensions;
}

CMediaHelper::CMediaHelper(IJukebox* jukebox) : m_jukebox(jukebox) {
  for (const auto& [extension, kind] : MediaExtensions()) m_extensions[extension] = kind;
  m_schemes[L"file"] = L"file";
  m_schemes[L"http"] = L"stream";
  m_schemes[L"https"] = L"stream";
  m_schemes[L"radio"] = L"radio";
  m_schemes[L"lumetra"] = L"lumetra";
  // "lumetras" is the system's stream scheme over TLS: an https HE-AAC radio address keeps its
  // "s" when the radio client gives it the stream scheme.
  m_schemes[L"lumetras"] = L"lumetra";
}

bool CMediaHelper::IsPlaylistFile(const std::wstring& path) { return str::ToLower(str::GetExt(path)) == L"m3u"; }

bool CMediaHelper::IsSupportedMedia(const std::wstring& pathOrAddress, bool) {
  if (pathOrAddress.empty()) return false;
  if (m_schemes.count(str::ToLower(str::GetProtocol(pathOrAddress)))) return true;
  return m_extensions.count(str::ToLower(str::GetExt(pathOrAddress))) != 0;
}

int CMediaHelper::GetMediaType(const std::wstring& pathOrAddress) {
  std::wstring scheme = str::ToLower(str::GetProtocol(pathOrAddress));
  if (scheme.size() >= 4) {
    IPlayer* player = m_jukebox ? m_jukebox->GetPlayer() : nullptr;
    if (scheme == L"http" && player && player->IsRadio()) return MEDIA_RADIO;
    if (scheme == L"lumetra" || scheme == L"lumetras") return MEDIA_RADIO;
  }
  if (scheme == L"radio") return MEDIA_RADIO;
  if (scheme == L"http") return MEDIA_STREAM;
  auto found = m_extensions.find(str::ToLower(str::GetExt(pathOrAddress)));
  if (found == m_extensions.end()) return MEDIA_NONE;
  if (found->second == L"audio") return MEDIA_AUDIO;
  if (found->second == L"video") return MEDIA_VIDEO;
  return MEDIA_NONE;
}

bool CMediaHelper::ExpandPlaylist(const std::wstring& playlistPath, std::vector<std::wstring>& entries, bool resolve) {
  // Our list is appended to. The reader's lines are file names as the system has them: UTF-8,
  // or bytes kept as they are.
  // Every entry is found from the playlist's own folder, whatever the case of its extension
  // and wherever the program was started: an entry left relative would be looked for from the
  // current folder, and a list stored with it would lose it in a run started elsewhere.
  std::wstring drive, dir, name, ext;
  if (resolve) str::SplitPath(file::GetFullPath(playlistPath), drive, dir, name, ext);
  size_t taken = 0;
  size_t read = 0;
  bool whole = true;
  bool ended = false;
  file::ReadFileNameList(playlistPath, [&](std::wstring&& line) {
    // a list of millions of lines that are no entries still ends at a request to end
    if (++read % 4096 == 0 && endrequest::IsRequested()) {
      ended = true;
      return false;
    }
    if (resolve && (!IsSupportedMedia(line, false) || str::ToLower(str::GetProtocol(line)) == L"#extinf")) return true;
    if (taken == kMaxPlaylistEntries) {
      whole = false;
      return false;
    }
    ++taken;
    entries.push_back(resolve ? ResolveEntry(drive + dir, line) : std::move(line));
    return true;
  });
  if (IApp* app = ended ? win32::GetApp() : nullptr)
    app->GetLogStream(IApp::LOGGER_DIAG) << L"playlist read stopped: the program is ending: " << playlistPath << L"\n";
  return whole;
}

bool CMediaHelper::IsAddress(const std::wstring& line) const {
  std::wstring scheme = str::ToLower(str::GetProtocol(line));
  return m_schemes.count(scheme) != 0 || scheme == L"device";
}

std::wstring CMediaHelper::ResolveEntry(const std::wstring& folder, const std::wstring& line) const {
  // addresses, device paths and absolute paths stand as they are
  if (IsAddress(line) || IsSeparator(line.front())) return line;
  // any other line names a file from the folder: "." stays there, each ".." takes away one
  // trailing folder, never above the root (in the folder's own path too)
  std::vector<std::wstring> parts;
  for (const std::wstring* path : {&folder, &line}) {
    for (const std::wstring& part : SplitComponents(*path)) {
      if (part == L".") continue;
      if (part != L"..")
        parts.push_back(part);
      else if (!parts.empty())
        parts.pop_back();
    }
  }
  std::wstring path;
  for (const std::wstring& part : parts) path += L"/" + part;
  return path.empty() ? L"/" : path;
}

}  // namespace lumetra
