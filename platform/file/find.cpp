// Directory searches: FindFirstFileW, FindNextFileW and FindClose over readdir, with Windows'
// case-blind wildcards and the name order NTFS gives.
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <win/file.h>

#include "platform/core/errors.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

using lumetra::platform::ErrorFromErrno;
using lumetra::platform::FileNameBytes;
using lumetra::platform::FileNameText;

// One directory entry as a search keeps it: the find data's fields without its fixed-size name
// buffers, so a folder of thousands is read, sorted and held cheaply.
struct Entry {
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  FILETIME accessed{}, written{};
  uint64_t size = 0;
  std::wstring name;
};

// One open search: the matching entries, read whole when the search starts. A handle is used by
// one thread at a time, as on Windows.
struct Search {
  std::vector<Entry> entries;
  size_t next = 0;
};

void ToFindData(const Entry& entry, WIN32_FIND_DATAW& data) {
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = entry.written;
  data.ftLastAccessTime = entry.accessed;
  data.ftLastWriteTime = entry.written;
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size & 0xFFFFFFFFu);
  data.dwReserved0 = entry.reparseTag;
  data.dwReserved1 = 0;
  std::wmemcpy(data.cFileName, entry.name.c_str(), entry.name.size() + 1);
  data.cAlternateFileName[0] = 0;
}

using lumetra::platform::AsciiLower;

// '*' any run, '?' one character, letters compared without case.
bool Matches(const wchar_t* pattern, const wchar_t* name) {
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name) {
    if (*pattern == L'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == L'?' || (*pattern && AsciiLower(*pattern) == AsciiLower(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  return *pattern == 0;
}

// "." and ".." first, then by name without case, then by exact name.
bool NameBefore(const Entry& a, const Entry& b) {
  auto rank = [](const std::wstring& n) { return n == L"." ? 0 : n == L".." ? 1 : 2; };
  int ra = rank(a.name), rb = rank(b.name);
  if (ra != rb) return ra < rb;
  const wchar_t *x = a.name.c_str(), *y = b.name.c_str();
  for (size_t i = 0;; ++i) {
    wchar_t cx = AsciiLower(x[i]), cy = AsciiLower(y[i]);
    if (cx != cy) return cx < cy;
    if (!cx) break;
  }
  return a.name < b.name;
}

// Open searches, so that a stale or foreign handle is refused rather than followed.
std::mutex g_searchesLock;
std::unordered_set<Search*> g_searches;  // guarded by g_searchesLock

Search* AsSearch(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_searchesLock);
  auto* s = static_cast<Search*>(h);
  return g_searches.count(s) ? s : nullptr;
}

void FileTimeFromTimespec(const struct timespec& ts, FILETIME& out) {
  // 100-nanosecond intervals since 1601-01-01.
  int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
  if (ticks < 0) ticks = 0;
  out.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

bool FillEntry(int dirFd, const std::string& name, Entry& entry) {
  entry.name = FileNameText(name);
  if (entry.name.empty() || entry.name.size() >= MAX_PATH) return false;
  struct stat link;
  if (fstatat(dirFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat st = link;
  bool isLink = S_ISLNK(link.st_mode);
  if (isLink && fstatat(dirFd, name.c_str(), &st, 0) != 0) st = link;  // dangling: the link itself
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  entry.reparseTag = 0;
  if (isLink) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    entry.reparseTag = IO_REPARSE_TAG_SYMLINK;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  entry.attributes = attributes;
  FileTimeFromTimespec(st.st_atim, entry.accessed);
  FileTimeFromTimespec(st.st_mtim, entry.written);
  entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring full(pattern);
  size_t slash = full.rfind(L'/');
  std::wstring folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : full.substr(0, slash);
  std::wstring namePattern = slash == std::wstring::npos ? full : full.substr(slash + 1);
  if (namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (namePattern == L"*.*") namePattern = L"*";  // Windows' "*.*" also matches undotted names

  DIR* dir = opendir(FileNameBytes(folder).c_str());
  if (!dir) {
    int e = errno;
    SetLastError(e == EACCES || e == EPERM     ? ERROR_ACCESS_DENIED
                 : e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                               : lumetra::platform::ErrorFromErrno(e));
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_unique<Search>();
  int fd = dirfd(dir);
  Entry found;
  while (dirent* entry = readdir(dir)) {
    // Entries that vanish between readdir and stat, or whose names are not text, are passed over.
    if (!FillEntry(fd, entry->d_name, found)) continue;
    if (Matches(namePattern.c_str(), found.name.c_str())) search->entries.push_back(std::move(found));
  }
  closedir(dir);
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(search->entries.begin(), search->entries.end(), NameBefore);
  ToFindData(search->entries[0], *data);
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  std::lock_guard<std::mutex> lock(g_searchesLock);
  g_searches.insert(search.get());
  return search.release();
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  Search* search = AsSearch(handle);
  if (!search || !data) {
    SetLastError(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  ToFindData(search->entries[search->next++], *data);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  std::unique_ptr<Search> search;
  {
    std::lock_guard<std::mutex> lock(g_searchesLock);
    auto it = g_searches.find(static_cast<Search*>(handle));
    if (it == g_searches.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    search.reset(*it);
    g_searches.erase(it);
  }
  return TRUE;
}
