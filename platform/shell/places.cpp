// Where the Windows places live on this system, and the UTF-8 names handed to the system
// (see places.h).
#include "places.h"

#include <win/file.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace lumetra::platform {

// Bridges Windows-style callers and the POSIX system: text encodings, error codes and folder
// locations. The text conversions call the converter twice, once to measure and once to fill, and
// give an empty string on failure, so a caller cannot tell that from empty input. TempFolder
// passes what EnvFolder finds through UnderSysroot, while HomeFolder and ProgramFolder return
// their paths without the sysroot. Nothing is cached, so a changed environment variable counts
// from the next call.
std::string Utf8(const wchar_t* text) {
  if (!text || !*text) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  // The length of -1 makes n include the terminator, which is cut here: "é" gives n = 3 and leaves
  // two bytes.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.c_str()); }

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // With an explicit length n counts no terminator, so out needs no trimming, unlike in Utf8.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_BUSY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP:
      return ERROR_CANTOPEN;
    case EIO:
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::string UnderSysroot(const std::string& path) {
  const char* root = std::getenv("LUMETRA_SYSROOT");
  if (!root || !*root) return path;
  std::string out(root);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // A root of "/box/" is trimmed to "/box", so "/tmp" becomes "/box/tmp"; a path without a leading
  // slash gets one here.
  if (path.empty() || path[0] != '/') out += '/';
  out += path;
  return out;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r returns 0 with found null when the user has no entry, so both are checked. pw_dir
  // points into buf and is copied into the result before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

std::string EnvFolder(const char* name, const std::string& fallback) {
  // Relative values are ignored, as the XDG rules ask.
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return value;
  return fallback;
}

std::string TempFolder() {
  std::string folder = UnderSysroot(EnvFolder("TMPDIR", "/tmp"));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ProgramFolder() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink writes no terminator, so n alone gives the length of the path.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string exe(buf.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/opt/app/run" gives "/opt/app"; a program directly under the root gives "/" instead of an
  // empty string, which means unknown.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

int MakeFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  // Create each missing level from the top down.
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the leading slash: "/a/b" yields "/a", then "/a/b" when no
    // slash is left and pos becomes npos, which ends the loop.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    // EEXIST is passed over because upper levels usually exist and another process may create one
    // meanwhile.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  // EEXIST above may also have come from a plain file, so the final path is checked to be a
  // folder.
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : EEXIST;
}

}  // namespace lumetra::platform
