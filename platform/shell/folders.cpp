// Known folders as XDG places, folder creation with parents and the shell's delete operation
// (shell facility).
#include <sys/stat.h>

#include <win/file.h>
#include <win/shell.h>

#include "platform/core/errors.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using lumetra::platform::CacheHome;
using lumetra::platform::ConfigHome;
using lumetra::platform::DataHome;
using lumetra::platform::UnderSysroot;
using lumetra::platform::Utf8;
using lumetra::platform::Wide;

// The folder for a CSIDL value without its flags; false for folders that have no path here.
bool FolderOf(int csidl, std::string& out) {
  // Places are passed through UnderSysroot, except the program folder, which is taken as
  // ProgramFolder gives it and is the one case that can fail for being empty.
  switch (csidl) {
    case CSIDL_LOCAL_APPDATA:
      out = UnderSysroot(DataHome());
      return true;
    case CSIDL_APPDATA:
      out = UnderSysroot(ConfigHome());
      return true;
    case CSIDL_MYMUSIC:
      out = UnderSysroot(lumetra::platform::MusicFolder());
      return true;
    case CSIDL_COMMON_APPDATA:
      out = UnderSysroot(lumetra::platform::MachineDataFolder());
      return true;
    case CSIDL_PROGRAM_FILES:
      out = lumetra::platform::ProgramFolder();
      return !out.empty();
    case CSIDL_BITBUCKET:
      out = UnderSysroot(DataHome() + "/Trash");
      return true;
    // Both values share one folder, so a caller that empties one empties the other.
    case CSIDL_HISTORY:
    case CSIDL_INTERNET_CACHE:
      out = UnderSysroot(CacheHome());
      return true;
    case CSIDL_LUMETRA_STATE:
      out = UnderSysroot(lumetra::platform::StateHome());
      return true;
    case CSIDL_WINDOWS:
      out = UnderSysroot("/usr");
      return true;
    default:
      return false;
  }
}

// stat follows links, so a link to a folder counts as one; a failure of stat, whatever its cause,
// reads as false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasWildcard(const std::wstring& text) { return text.find_first_of(L"*?") != std::wstring::npos; }

// Removes one file, link or folder tree; 0 or a Win32 error.
DWORD RemoveEntry(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link can still be removed. The check also makes
  // a missing entry an error, which remove_all alone would report as success.
  if (lstat(path.c_str(), &st) != 0) return lumetra::platform::ErrorFromErrno(errno);
  std::error_code ec;
  // remove_all removes links themselves and never walks through them.
  std::filesystem::remove_all(std::filesystem::path(path), ec);
  return ec ? lumetra::platform::ErrorFromErrno(ec.value()) : static_cast<DWORD>(ERROR_SUCCESS);
}

bool IsRootFolder(const std::wstring& name) {
  size_t i = 0;
  while (i < name.size() && name[i] == L'/') ++i;
  // True for "/" and "///"; false for "/a", where the count stops at 1 of 2, and for an empty
  // name, where i stays 0.
  return i > 0 && i == name.size();
}

DWORD DeleteOne(const std::wstring& name, FILEOP_FLAGS flags) {
  if (IsRootFolder(name)) return ERROR_ACCESS_DENIED;
  size_t slash = name.rfind(L'/');
  std::wstring last = slash == std::wstring::npos ? name : name.substr(slash + 1);
  if (!HasWildcard(last)) return RemoveEntry(Utf8(name));

  std::wstring folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : name.substr(0, slash);
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(name.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A pattern that matches nothing is a success, while a plain name that is missing is an error.
    return e == ERROR_FILE_NOT_FOUND ? static_cast<DWORD>(ERROR_SUCCESS) : e;
  }
  DWORD first = ERROR_SUCCESS;
  do {
    std::wstring entry = data.cFileName;
    // A pattern such as "*" can match these two, and removing them would take the folder itself or
    // its parent. The continue still runs the loop's condition, so the search moves on.
    if (entry == L"." || entry == L"..") continue;
    bool isFolder =
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // A link to a folder is not counted as a folder above, so it is removed even with this flag.
    // Names without wildcards never get here and lose whole trees regardless of it.
    if ((flags & FOF_FILESONLY) && isFolder) continue;
    std::wstring full = folder == L"/" ? L"/" + entry : folder + L"/" + entry;
    DWORD e = RemoveEntry(Utf8(full));
    if (e != ERROR_SUCCESS && first == ERROR_SUCCESS) first = e;
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return first;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  // From here on a failure leaves the caller an empty string, as the path is copied only at the
  // end.
  path[0] = 0;
  std::string place;
  if (!FolderOf(folder & ~CSIDL_FLAG_MASK, place)) return E_INVALIDARG;
  std::wstring wide = Wide(place);
  // The caller's buffer is taken to hold MAX_PATH characters, terminator included, so the longest
  // path accepted has MAX_PATH - 1.
  if (wide.empty() || wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // Creating wins over CSIDL_FLAG_DONT_VERIFY; with neither flag the folder must already exist.
  if (folder & CSIDL_FLAG_CREATE) {
    int e = lumetra::platform::MakeFolders(place);
    if (e != 0)
      return HRESULT_FROM_WIN32(e == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS)
                                            : lumetra::platform::ErrorFromErrno(e));
  } else if (!(folder & CSIDL_FLAG_DONT_VERIFY) && !IsFolder(place)) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  std::wmemcpy(path, wide.c_str(), wide.size() + 1);
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
  // The create argument decides alone: a create flag already in the folder value is dropped first,
  // and other flags pass through.
  int flags = (folder & ~CSIDL_FLAG_CREATE) | (create ? CSIDL_FLAG_CREATE : 0);
  return SUCCEEDED(SHGetFolderPathW(owner, flags, nullptr, SHGFP_TYPE_CURRENT, path)) ? TRUE : FALSE;
}

int SHCreateDirectoryExW(HWND, LPCWSTR path, const void*) {
  if (!path || path[0] != L'/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  std::string folder = Utf8(path);
  struct stat st;
  int result = ERROR_SUCCESS;
  if (stat(folder.c_str(), &st) == 0) {
    // An existing folder is reported as an error too, with a code of its own so that callers can
    // tell it from a file in the way.
    result = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  } else {
    int e = lumetra::platform::MakeFolders(folder);
    if (e == EEXIST)
      result = ERROR_PATH_NOT_FOUND;  // a file stands where a parent folder should be
    else if (e != 0)
      result = static_cast<int>(lumetra::platform::ErrorFromErrno(e));
  }
  // The last error is set on success as well, so it matches the returned value.
  SetLastError(static_cast<DWORD>(result));
  return result;
}

int SHFileOperationW(LPSHFILEOPSTRUCTW operation) {
  if (!operation) return ERROR_INVALID_PARAMETER;
  operation->fAnyOperationsAborted = FALSE;
  if (operation->wFunc != FO_DELETE) return ERROR_CALL_NOT_IMPLEMENTED;
  // Refused before anything is touched, since the removal below is permanent.
  if (operation->fFlags & FOF_ALLOWUNDO) return ERROR_NOT_SUPPORTED;
  if (!operation->pFrom) return ERROR_INVALID_PARAMETER;
  DWORD first = ERROR_SUCCESS;
  // The list is names with a null after each and one more null at its end: "a\0b\0\0" gives a,
  // then b. Without that last null the loop would read on past the list.
  for (const wchar_t* name = operation->pFrom; *name; name += std::wcslen(name) + 1) {
    DWORD e = DeleteOne(name, operation->fFlags);
    // A failure does not stop the remaining names; the first error is the one returned.
    if (e != ERROR_SUCCESS && first == ERROR_SUCCESS) first = e;
  }
  return static_cast<int>(first);
}
