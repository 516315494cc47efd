// File handles of the file facility: a file opened for reading lives in the kernel handle
// table (so CloseHandle ends it) as a descriptor with its own position.
#include <sys/socket.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <win/file.h>

#include "platform/core/errors.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/core/usb_seam.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

using lumetra::platform::ErrorFromErrno;

// Puts the Windows handle calls over POSIX descriptors. CreateFileW wraps an opened descriptor in
// a shared object and inserts it in the handle table; the other calls look the object up and hold
// a shared_ptr to it until they return, so the descriptor cannot be closed under a running call.
// The position belongs to the kernel's open file, so reads, writes and SetFilePointer all move the
// same one. Calls whose valid result can equal their failure value set the last error to
// ERROR_SUCCESS on success, so a caller can tell the two apart.
class FileObject : public lumetra::platform::KernelObject {
public:
  // Takes ownership of an open descriptor, which from then on is closed by the destructor and
  // nowhere else.
  explicit FileObject(int fd) : m_fd(fd) {}
  ~FileObject() override { close(m_fd); }
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return false; }
  int Fd() const { return m_fd; }

private:
  const int m_fd;
};

std::shared_ptr<FileObject> Lookup(HANDLE file) { return lumetra::platform::LookupHandleAs<FileObject>(file); }

}  // namespace

// The USB layer is asked first, and only a path it does not claim goes on to the ordinary open.
// That open is read-only: the access must be exactly GENERIC_READ, so GENERIC_READ with
// GENERIC_WRITE is refused. Share mode, security attributes and template are ignored.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
  if (path && disposition == OPEN_EXISTING) {  // a pipe of a device on the USB bus
    int pipe = lumetra::platform::UsbOpenPipe(path, access);
    // The result has three cases: -1 ends the call with the last error as it stands, zero or more
    // is a descriptor to wrap, and any other negative value falls through to the file system.
    if (pipe == -1) return INVALID_HANDLE_VALUE;
    if (pipe >= 0) return lumetra::platform::InsertHandle(std::make_shared<FileObject>(pipe));
  }
  if (!path || access != static_cast<DWORD>(GENERIC_READ) || disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Without O_NONBLOCK a FIFO would hold the open until a writer comes; reads block again
  // once it is open, as they did.
  int fd = open(lumetra::platform::FileNameBytes(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  int status = fcntl(fd, F_GETFL);
  // The order matters: st_mode is read only once fstat has filled it, and O_NONBLOCK is cleared
  // only if F_GETFL gave valid flags. A folder passes only with FILE_FLAG_BACKUP_SEMANTICS.
  if (fstat(fd, &st) != 0 || (S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    // No FileObject owns the descriptor yet, so it has to be closed by hand here.
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return lumetra::platform::InsertHandle(std::make_shared<FileObject>(fd));
}

// Keeps reading until count bytes have come or the file ends, since one read may return less. The
// end of the file is a success with a smaller *read: asking 8 bytes of a 5-byte file gives TRUE
// and 5.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  if (read) *read = 0;
  auto object = Lookup(file);
  if (!object) return FALSE;
  if (!buffer && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(object->Fd(), static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_SEM_TIMEOUT : ErrorFromErrno(errno));
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (read) *read = static_cast<DWORD>(done);
  return TRUE;
}

// Returns TRUE only when all count bytes went out; after an error *written still tells how many
// did. A count of zero succeeds without touching the descriptor.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void*) {
  if (written) *written = 0;
  auto object = Lookup(file);
  if (!object) return FALSE;
  if (!buffer && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  while (done < count) {
    const char* from = static_cast<const char*>(buffer) + done;
    // MSG_NOSIGNAL turns a vanished peer into an error; a plain write to such a socket would raise
    // SIGPIPE, which by default ends the process. Descriptors that are not sockets fail with
    // ENOTSOCK and take the write below.
    ssize_t n = send(object->Fd(), from, count - done, MSG_NOSIGNAL);  // a pipe whose device left
    if (n < 0 && errno == ENOTSOCK) n = ::write(object->Fd(), from, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // EBADF is what write gives for a descriptor opened read-only, as the ordinary files of
      // CreateFileW are, hence access denied.
      SetLastError(errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_SEM_TIMEOUT
                   : errno == EBADF                        ? ERROR_ACCESS_DENIED
                                                           : ErrorFromErrno(errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = static_cast<DWORD>(done);
  return done == count;
}

// The target is worked out before the final seek, so a negative one is refused with the position
// unchanged. With *high 1 and move 0 the distance is 4294967296; move -1 means one byte back
// without high, but 4294967295 with *high 0.
DWORD SetFilePointer(HANDLE file, LONG move, LONG* high, DWORD method) {
  auto object = Lookup(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // with a high word the two make one signed 64-bit distance; without, move alone is signed
  int64_t distance = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                 static_cast<uint32_t>(move))
                          : static_cast<int64_t>(move);
  off_t now = lseek(object->Fd(), 0, SEEK_CUR);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? now : lseek(object->Fd(), 0, SEEK_END);
  // Finding the end moved the shared position there, so it is put back before the target is
  // checked.
  if (whence == SEEK_END) lseek(object->Fd(), now, SEEK_SET);
  if (base + distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t at = lseek(object->Fd(), base + distance, SEEK_SET);
  if (at < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (high) *high = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<uint64_t>(at) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  auto object = Lookup(file);
  if (!object) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(object->Fd(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

DWORD GetFileType(HANDLE file) {
  auto object = Lookup(file);
  struct stat st;
  if (!object || fstat(object->Fd(), &st) != 0) {
    // errno has a meaning only if fstat ran, that is, if the lookup gave an object.
    SetLastError(object ? ErrorFromErrno(errno) : static_cast<DWORD>(ERROR_INVALID_HANDLE));
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD) {
  auto object = Lookup(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The kernel's name of the open descriptor: the path as resolved when it was opened, kept up
  // to date across renames.
  std::string link = "/proc/self/fd/" + std::to_string(object->Fd());
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
    // readlink cuts a long name silently and adds no terminator, so a result that fills the buffer
    // may be incomplete. 256 bytes in a buffer of 256 therefore lead to another try with 512.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  std::wstring wide = lumetra::platform::FileNameText(target);
  // A short buffer gets the size needed with the terminator, a sufficient one the length without
  // it: a name of 9 characters needs size 10, and success returns 9.
  if (!buffer || size <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
