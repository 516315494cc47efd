// Files put in place whole: a temporary file beside the target, then a rename over it or, when
// the target must stay, one that refuses to replace it.
#include "platform/core/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace lumetra::platform {

namespace {

// A name of at most this many bytes stays within every file system's limit with the prefix and
// suffix added.
constexpr size_t kMaxBase = 200;

std::string RandomSuffix() {
  static thread_local std::minstd_rand random(std::random_device{}());
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix = ".";
  for (int i = 0; i < 8; ++i) suffix += kDigits[random() % (sizeof kDigits - 1)];
  return suffix;
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

int RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the flag: a link fails when the name is taken, whatever happens
  // meanwhile; a folder cannot be linked, so for one the name is looked at first.
  struct stat st {};
  if (::fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(fromFolder, from.c_str(), 0);
    return 0;
  }
  if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

PendingFile::~PendingFile() { Discard(); }

int PendingFile::Create(const std::string& target, const char* prefix) {
  Discard();
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return Make(AT_FDCWD, folder, base, target, prefix);
}

int PendingFile::CreateIn(int folder, const std::string& name, const char* prefix) {
  Discard();
  if (folder < 0) return EBADF;
  if (name.find('/') != std::string::npos) return EINVAL;
  return Make(folder, std::string(), name, name, prefix);
}

int PendingFile::Make(int folder, const std::string& path, std::string base, const std::string& target,
                      const char* prefix) {
  if (base.empty()) return EISDIR;
  if (base.size() > kMaxBase) base.resize(kMaxBase);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path + prefix + base + RandomSuffix();
    int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      folder_ = folder;
      target_ = target;
      temp_ = temp;
      fd_ = fd;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int PendingFile::PlaceIn(int folder, bool overwrite) {
  if (temp_.empty()) return EBADF;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errno;  // a write the disk could not take shows here
  int error = overwrite ? (::renameat(folder, temp_.c_str(), folder, target_.c_str()) == 0 ? 0 : errno)
                        : RenameNoReplaceAt(folder, temp_, folder, target_);
  if (error == 0) temp_.clear();
  return error;
}

void PendingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
}

}  // namespace lumetra::platform
