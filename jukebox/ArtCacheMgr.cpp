// The album-art cache: entries are named by the MD5 of their keys; every addition measures the
// folder and, above the limit, deletes the least recently accessed images but the newest.
#include "jukebox/ArtCacheMgr.h"

#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

constexpr int kDefaultMaxCacheSize = 0xA00000;

lumetra::IApp* RequireApp() {
  lumetra::IApp* app = lumetra::win32::GetApp();
  if (!app) throw lumetra::err::CException(L"no application object.", __FILE__, "CArtCacheMgr::CArtCacheMgr", __LINE__);
  return app;
}

// The setting allows sizes above 2 GiB; the interface counts in int, so totals saturate.
int ToIntBytes(int64_t bytes) { return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes); }

uint64_t ToU64(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The finder hands out the subfolders of a folder it does not recurse into; the cache holds
// files only, so they are passed over.
std::wstring NextFile(lumetra::file::CFinder& finder, WIN32_FIND_DATAW* data = nullptr) {
  WIN32_FIND_DATAW found{};
  for (;;) {
    std::wstring path = finder.Next(&found);
    if (path.empty() || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (data) *data = found;
      return path;
    }
  }
}

void LogDiag(const std::wstring& line) {
  if (lumetra::IApp* app = lumetra::win32::GetApp()) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << line << L"\n";
}

}  // namespace

CArtCacheMgr::CArtCacheMgr()
    : m_folder(RequireApp()->GetAppPath(L"artcache")),
      m_maxCacheSize(
          lumetra::settings::CGlobalSettings(KEY_READ).FindInt(L"settings.cachesize.bytes", kDefaultMaxCacheSize)) {}

CArtCacheMgr::~CArtCacheMgr() = default;

std::wstring CArtCacheMgr::GetEntryPath(const std::wstring& firstKey, const std::wstring& secondKey,
                                        const std::wstring& fallbackKey) const {
  std::wstring key = firstKey + secondKey;
  if (key.empty()) key = fallbackKey;
  std::string digest = lumetra::math::md5(lumetra::str::ConvertW2A(key, 0));
  std::wstring name(digest.begin(), digest.end());
  std::wstring path = m_folder;
  return lumetra::str::AddToPath(path, name + L".tmp");
}

int CArtCacheMgr::MeasureFolder() const {
  lumetra::file::CFinder finder(m_folder, false, false);
  int64_t total = 0;
  for (std::wstring path = NextFile(finder); !path.empty(); path = NextFile(finder))
    total += lumetra::file::GetFileSizeBytes(path);
  return ToIntBytes(total);
}

void CArtCacheMgr::AddArt(const std::wstring& downloadedFile, const std::wstring& firstKey,
                          const std::wstring& secondKey, const std::wstring& fallbackKey) {
  std::wstring entry = GetEntryPath(firstKey, secondKey, fallbackKey);
  std::lock_guard<std::mutex> hold(m_lock);
  if (!lumetra::file::DoesFileExist(entry)) {
    // under a debugger the download stays where it was, to be looked at
    BOOL done = IsDebuggerRunning() ? CopyFileW(downloadedFile.c_str(), entry.c_str(), FALSE)
                                    : MoveFileW(downloadedFile.c_str(), entry.c_str());
    if (!done) LogDiag(L"MoveFile() call failed (existing, new)" + downloadedFile + L", " + entry);
  }
  m_cacheSize = MeasureFolder();
  if (m_maxCacheSize < m_cacheSize) Prune(m_cacheSize, m_maxCacheSize);
}

void CArtCacheMgr::Prune(int measured, int maximum) {
  std::vector<WIN32_FIND_DATAW> records;
  lumetra::file::CFinder finder(m_folder, false, false);
  WIN32_FIND_DATAW data{};
  while (!NextFile(finder, &data).empty()) records.push_back(data);
  std::stable_sort(records.begin(), records.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    return ToU64(a.ftLastAccessTime) > ToU64(b.ftLastAccessTime);
  });
  int64_t total = measured;
  // the most recently accessed image (index 0) is never deleted
  for (size_t i = records.size(); i-- > 1;) {
    std::wstring path = m_folder;
    lumetra::str::AddToPath(path, records[i].cFileName);
    // a file that cannot be deleted still counts as freed: pruning never takes more than it
    // meant to because of it
    ::DeleteFileW(path.c_str());
    total -= static_cast<int64_t>((static_cast<uint64_t>(records[i].nFileSizeHigh) << 32) | records[i].nFileSizeLow);
    if (total <= maximum) break;
  }
}

bool CArtCacheMgr::HasArt(const std::wstring& firstKey, const std::wstring& secondKey,
                          const std::wstring& fallbackKey) {
  return lumetra::file::DoesFileExist(GetEntryPath(firstKey, secondKey, fallbackKey));
}

std::wstring CArtCacheMgr::GetArt(const std::wstring& firstKey, const std::wstring& secondKey,
                                  const std::wstring& fallbackKey, bool useDefault) {
  std::wstring entry = GetEntryPath(firstKey, secondKey, fallbackKey);
  if (lumetra::file::DoesFileExist(entry)) {
    OutputDebugStringW((L"album art from cache: " + entry + L"\n").c_str());
    return entry;
  }
  if (!useDefault) return std::wstring();
  lumetra::IApp* app = lumetra::win32::GetApp();
  return app ? app->GetAppDataFile(L"albumart.default") : std::wstring();
}

int CArtCacheMgr::GetArtCount() {
  lumetra::file::CFinder finder(m_folder, false, false);
  int count = 0;
  while (!NextFile(finder).empty()) ++count;
  return count;
}

void CArtCacheMgr::BeginEnum() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_enum = std::make_unique<lumetra::file::CFinder>(m_folder, false, false);
}

std::wstring CArtCacheMgr::NextEnum() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_enum) return std::wstring();
  std::wstring path = NextFile(*m_enum);
  if (path.empty()) m_enum.reset();
  return path;
}

int CArtCacheMgr::GetCacheSize() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_cacheSize == -1) m_cacheSize = MeasureFolder();
  return m_cacheSize;
}

int CArtCacheMgr::GetMaxCacheSize() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_maxCacheSize;
}

void CArtCacheMgr::SetMaxCacheSize(int bytes) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_maxCacheSize = bytes;
}
