// Helpers of the application-object tests (see TestApp.h).

#include "jukebox/app/tests/TestApp.h"

#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace lumetra::testing::app {

namespace fs = std::filesystem;

// Records the call and does not pass it on to CApp, so nothing is posted and the folders keep
// their files. The count is taken during the call, which lets a test see what lay in the first
// folder at that moment; without keys it is 0.
void ShutdownApp::UploadLogs(const std::wstring& archive, const std::vector<std::wstring>& keys, bool keepNewest) {
  size_t files = keys.empty() ? 0 : FilesIn(Narrow(GetAppPath(keys.front()))).size();
  uploads.push_back({archive, keys, keepNewest, files});
}

std::string Narrow(const std::wstring& text) { return lumetra::str::ConvertW2UTF8(text); }

// Errors end the listing instead of throwing, so a missing folder gives an empty list. Names of
// subfolders are included.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "a\r\nb" split at "\r\n" gives "a" and "b", and a closing "\r\n" adds no empty line. The end
// text must not be empty, or the search would not advance.
std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = bytes.find(end); at != std::string::npos; at = bytes.find(end, start)) {
    lines.push_back(bytes.substr(start, at - start));
    start = at + end.size();
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// The file is written before it is dated, because writing sets the time to now.
void MakeOldFile(const std::string& path, int hoursAgo) {
  WriteFile(path, "<old/>\r\n");
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

std::string ReadLog(CApp& app, const std::string& name) {
  std::string folder = Narrow(app.GetAppPath(L"loggingpath"));
  return ReadFile(folder + "/" + Narrow(lumetra::win32::GetExeName()) + "." + name + ".log");
}

}  // namespace lumetra::testing::app
