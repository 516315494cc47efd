// Single-file operations, temporary files and the C runtime's wide file calls of the file
// facility, over POSIX calls with UTF-8 names.
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <win/file.h>

#include "platform/core/errors.h"
#include "platform/core/pending_file.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using lumetra::platform::ErrorFromErrno;
using lumetra::platform::FileNameBytes;
using lumetra::platform::FileNameText;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL FailErrno() { return Fail(ErrorFromErrno(errno)); }

// Copies the bytes of from into a new file beside to and puts it at to (over it, or only while
// no file has that name when an existing target must stay); the target is whole or untouched.
BOOL CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno();
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = errno;
    close(in);
    return S_ISDIR(st.st_mode) ? Fail(ERROR_ACCESS_DENIED) : Fail(ErrorFromErrno(e));
  }
  lumetra::platform::PendingFile copy;
  if (int e = copy.Create(to, ".lumetra-copy-")) {
    close(in);
    return Fail(ErrorFromErrno(e));
  }
  int out = copy.Descriptor();
  char buf[65536];
  int error = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && !error;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno != EINTR) error = errno;
        continue;
      }
      done += w;
    }
    if (error) break;
  }
  close(in);
  if (error) return Fail(ErrorFromErrno(error));
  fchmod(out, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  error = copy.Place(!failIfExists);
  if (error == EEXIST && failIfExists) return Fail(ERROR_FILE_EXISTS);
  if (error) return Fail(ErrorFromErrno(error));
  return TRUE;
}

// Whether a descriptor of this process refers to the file (device and inode). Windows refuses to
// delete a file that is open; Linux would unlink it and everything written to it afterwards,
// a log file for instance, would be lost.
bool IsOpenHere(const struct stat& target) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  const int own = dirfd(fds);
  bool open = false;
  while (struct dirent* entry = readdir(fds)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat st;
    // a descriptor closed meanwhile by another thread simply fails
    if (fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      open = true;
      break;
    }
  }
  closedir(fds);
  return open;
}

}  // namespace

BOOL DeleteFileW(LPCWSTR path) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string name = FileNameBytes(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return FailErrno();
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // A link is removed, never the file it names, so only the file itself is checked.
  if (!S_ISLNK(st.st_mode) && IsOpenHere(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(name.c_str()) != 0) return FailErrno();
  return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  if (!from || !to || !*from || !*to) return Fail(ERROR_INVALID_PARAMETER);
  std::string source = FileNameBytes(from), target = FileNameBytes(to);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return FailErrno();
  // renameat2 with RENAME_NOREPLACE leaves no window in which an existing target is replaced.
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
  int e = errno;
  if (e == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (e == EINVAL || e == ENOSYS) {  // a file system without the flag
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (rename(source.c_str(), target.c_str()) == 0) return TRUE;
    e = errno;
  }
  if (e == EXDEV && S_ISREG(st.st_mode)) {
    if (!CopyRegularFile(source, target, true)) return FALSE;
    if (unlink(source.c_str()) != 0) return FailErrno();
    return TRUE;
  }
  return Fail(ErrorFromErrno(e));
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (!from || !to || !*from || !*to) return Fail(ERROR_INVALID_PARAMETER);
  std::string source = FileNameBytes(from), target = FileNameBytes(to);
  struct stat st;
  if (failIfExists && lstat(target.c_str(), &st) == 0) return Fail(ERROR_FILE_EXISTS);
  return CopyRegularFile(source, target, failIfExists != FALSE);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::string folder = lumetra::platform::TempFolder();
  int e = lumetra::platform::MakeFolders(folder);
  if (e != 0) {
    SetLastError(ErrorFromErrno(e));
    return 0;
  }
  std::wstring path = FileNameText(folder);
  if (path.empty() || path.back() != L'/') path += L'/';
  DWORD needed = static_cast<DWORD>(path.size() + 1);
  if (!buffer || size < needed) return needed;
  std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

DWORD LumetraGetRuntimePathW(DWORD size, LPWSTR buffer) {
  std::string folder = lumetra::platform::RuntimeFolder();  // sets the last error when refused
  if (folder.empty()) return 0;
  std::wstring path = FileNameText(folder) + L"/";
  DWORD needed = static_cast<DWORD>(path.size() + 1);
  if (!buffer || size < needed) return needed;
  std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR buffer) {
  if (!folder || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring base(folder);
  if (base.empty()) base = L".";
  struct stat st;
  if (stat(FileNameBytes(base).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (base.back() != L'/') base += L'/';
  std::wstring pre = prefix ? std::wstring(prefix).substr(0, 3) : std::wstring();
  auto nameFor = [&](UINT number) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%X", number);
    return base + pre + hex + L".tmp";
  };
  auto put = [&](const std::wstring& name) {
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    return true;
  };
  if (unique != 0) return put(nameFor(unique & 0xFFFF)) ? (unique & 0xFFFF) : 0;

  // Windows tries the 16-bit numbers from a start that changes between calls.
  static thread_local std::minstd_rand random(std::random_device{}());
  UINT start = static_cast<UINT>(random() % 0xFFFF) + 1;
  for (UINT i = 0; i < 0xFFFF; ++i) {
    UINT number = (start + i - 1) % 0xFFFF + 1;
    std::wstring name = nameFor(number);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    int fd = open(FileNameBytes(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      put(name);
      return number;
    }
    if (errno != EEXIST) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

int _wstat64(const wchar_t* path, struct _stat64* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (stat(FileNameBytes(path).c_str(), &st) != 0) return -1;
  std::memset(buffer, 0, sizeof(*buffer));
  buffer->st_dev = st.st_dev;
  buffer->st_ino = st.st_ino;
  buffer->st_mode = static_cast<uint16_t>((S_ISDIR(st.st_mode)   ? _S_IFDIR
                                           : S_ISREG(st.st_mode) ? _S_IFREG
                                                                 : 0) |
                                          (st.st_mode & 0777));
  buffer->st_nlink = static_cast<int16_t>(st.st_nlink);
  buffer->st_size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  buffer->st_atime = st.st_atim.tv_sec;
  buffer->st_mtime = st.st_mtim.tv_sec;
  buffer->st_ctime = st.st_mtim.tv_sec;
  return 0;
}

FILE* _fsopen(const char* path, const char* mode, int) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  // Windows' "t" and "ccs=" mode parts mean nothing to the C library here.
  std::string m;
  for (const char* c = mode; *c && *c != ','; ++c)
    if (*c != 't') m += *c;
  if (m.find('e') == std::string::npos) m += 'e';  // not inherited by child processes
  return fopen(path, m.c_str());
}

FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int shareFlag) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return _fsopen(FileNameBytes(path).c_str(), FileNameBytes(mode).c_str(), shareFlag);
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) { return _wfsopen(path, mode, _SH_DENYNO); }

int _wfopen_s(FILE** stream, const wchar_t* path, const wchar_t* mode) {
  if (!stream) return EINVAL;
  *stream = _wfsopen(path, mode, _SH_DENYNO);
  return *stream ? 0 : (errno ? errno : EINVAL);
}
