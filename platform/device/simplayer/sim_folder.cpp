// The simulated player's storage folder on disk: every path walked inside it without following
// a link, the folders' listings kept while unchanged, the bytes its files take.
#include "platform/device/simplayer/sim_player.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace lumetra::device::sim {

std::vector<std::string> EntriesIn(int fd, bool all) {
  std::vector<std::string> names;
  if (fd < 0) return names;
  alignas(8) char buffer[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN && !all) {  // a file system that does not say: looked at on its own
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (all || type == DT_REG || type == DT_DIR) names.emplace_back(entry->d_name);
    }
  }
  return names;
}
// The files and folders of the folder open at fd, which this closes.
std::vector<std::string> ObjectsIn(int fd) {
  std::vector<std::string> names = EntriesIn(fd);
  if (fd >= 0) ::close(fd);
  return names;
}

bool Player::Plain(const std::wstring& rel) {
  for (size_t at = 0; !rel.empty();) {
    size_t slash = rel.find(L'/', at);
    size_t length = (slash == std::wstring::npos ? rel.size() : slash) - at;
    if (length == 0 || (length <= 2 && rel.compare(at, length, L"..", length) == 0)) return false;
    if (slash == std::wstring::npos) break;
    at = slash + 1;
  }
  return true;
}

bool Player::RootAlive() const {
  struct stat st {};
  return rootFd >= 0 && ::fstat(rootFd, &st) == 0 && st.st_nlink > 0;
}

Player::Kind Player::At(const std::wstring& rel, struct stat& st) const {
  if (!Plain(rel)) return Kind::kOutside;
  if (!rel.empty() && rootFd >= 0) {
    // one walk in the kernel, confined to the folder and refusing every link
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, ToUtf8(rel).c_str(), &how, sizeof how));
    if (fd >= 0) {
      bool read = ::fstat(fd, &st) == 0;
      ::close(fd);
      if (!read) return Kind::kNothing;
      if (S_ISDIR(st.st_mode)) return Kind::kFolder;
      return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOutside;  // a link at the end is opened as itself
    }
    if (errno == ELOOP || errno == EXDEV) return Kind::kOutside;
    // the folder itself still there: nothing at that path (else the walk below looks again)
    if ((errno == ENOENT || errno == ENOTDIR) && RootAlive()) return Kind::kNothing;
  }
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Kind::kNothing;
  std::string path = root;
  for (size_t at = 0; !rel.empty();) {
    size_t slash = rel.find(L'/', at);
    path += '/';
    path += ToUtf8(rel.substr(at, slash == std::wstring::npos ? std::wstring::npos : slash - at));
    if (::lstat(path.c_str(), &st) != 0) return Kind::kNothing;
    if (S_ISLNK(st.st_mode)) return Kind::kOutside;
    if (slash == std::wstring::npos) break;
    if (!S_ISDIR(st.st_mode)) return Kind::kNothing;
    at = slash + 1;
  }
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOutside;
}

Player::Kind Player::KindIn(int folder, const std::string& name, struct stat& st) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNothing;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOutside;
}

int Player::OpenFolder(const std::wstring& rel) const {
  if (!Plain(rel)) return -1;
  if (!rel.empty() && rootFd >= 0) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, ToUtf8(rel).c_str(), &how, sizeof how));
    if (fd >= 0) return fd;
    if (errno == ELOOP || errno == EXDEV || ((errno == ENOENT || errno == ENOTDIR) && RootAlive())) return -1;
  }
  // the storage itself (its own path may pass through links, as the folder the player was
  // made on), or a folder of it replaced behind the player
  if (At(rel) != Kind::kFolder) return -1;
  return ::open(Disk(rel).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
}

std::wstring Player::ParentOf(const std::wstring& rel) {
  size_t slash = rel.find_last_of(L'/');
  return slash == std::wstring::npos ? std::wstring() : rel.substr(0, slash);
}

std::wstring Player::NameOf(const std::wstring& rel) {
  size_t slash = rel.find_last_of(L'/');
  return slash == std::wstring::npos ? rel : rel.substr(slash + 1);
}

std::wstring Player::JoinName(const std::wstring& parent, const std::string& name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return Join(parent, FromUtf8(name));
  std::wstring joined;
  joined.reserve(parent.size() + 1 + name.size());
  joined.append(parent);
  if (!parent.empty()) joined.push_back(L'/');
  joined.append(name.begin(), name.end());
  return joined;
}

std::wstring Player::Join(const std::wstring& parent, const std::wstring& name) {
  if (parent.empty()) return name;
  std::wstring joined;
  joined.reserve(parent.size() + 1 + name.size());
  joined.append(parent).append(1, L'/').append(name);
  return joined;
}

Player::Paths Player::Children(const std::wstring& rel) {
  Listing* listing = ListingOf(rel);
  if (!listing) return std::make_shared<const std::vector<std::wstring>>();
  if (listing->children) return listing->children;
  bool keep = listing->listedBefore && listing != &scratch;
  listing->listedBefore = true;
  std::vector<std::pair<long long, std::wstring>> order;
  order.reserve(listing->names.size());
  for (const std::string& name : listing->names) {
    if (name.rfind(kPartialName, 0) == 0) continue;
    std::wstring child = JoinName(rel, name);
    auto it = seqOf.find(child);
    order.emplace_back(it == seqOf.end() ? (1LL << 62) : it->second, std::move(child));
  }
  std::sort(order.begin(), order.end());
  auto children = std::make_shared<std::vector<std::wstring>>();
  children->reserve(order.size());
  for (auto& entry : order) children->push_back(std::move(entry.second));
  if (keep) listing->children = children;
  return children;
}

void Player::Reorder(const std::wstring& rel) {
  auto kept = listings.find(rel);
  if (kept != listings.end()) kept->second.children.reset();
}

const std::vector<std::string>* Player::Listed(const std::wstring& rel) {
  Listing* listing = ListingOf(rel);
  return listing ? &listing->names : nullptr;
}

Player::Listing* Player::ListingOf(const std::wstring& rel) {
  // The clock the file system stamps changes with, read before the folder is looked at: a
  // listing is kept only when the folder's times are older, so a change after the listing
  // cannot carry the same time. Times of whole seconds come from a coarse file system, which
  // rounds a later change down to them: such a folder is kept only once a few seconds passed.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat st {};
  // A folder below the storage is opened in one walk confined to it, and the folder looked
  // at is the one listed; the storage itself, and a folder the walk cannot open, are looked at
  // as At finds them.
  int fd = -1;
  bool folder = false;
  if (!rel.empty() && rootFd >= 0 && Plain(rel)) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    fd = static_cast<int>(::syscall(SYS_openat2, rootFd, ToUtf8(rel).c_str(), &how, sizeof how));
    if (fd >= 0) {
      folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    } else if (errno == ELOOP || errno == EXDEV || ((errno == ENOENT || errno == ENOTDIR) && RootAlive())) {
      UnlistTree(rel);
      return nullptr;
    }
  }
  if (fd < 0) folder = At(rel, st) == Kind::kFolder;
  if (!folder) {
    if (fd >= 0) ::close(fd);
    UnlistTree(rel);
    return nullptr;
  }
  auto kept = listings.find(rel);
  if (kept != listings.end() && kept->second.device == st.st_dev && kept->second.inode == st.st_ino &&
      SameTime(kept->second.modified, st.st_mtim) && SameTime(kept->second.changed, st.st_ctim)) {
    if (fd >= 0) ::close(fd);
    return &kept->second;
  }
  if (fd < 0) fd = ::open(Disk(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Listing listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, ObjectsIn(fd), nullptr};
  std::sort(listing.names.begin(), listing.names.end());
  bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  timespec settled = now;
  if (coarse) settled.tv_sec -= 3;
  if (Before(st.st_mtim, settled) && Before(st.st_ctim, settled)) {
    Listing& entry = listings[rel];
    entry = std::move(listing);
    return &entry;
  }
  listings.erase(rel);
  scratch = std::move(listing);  // answered, not kept
  return &scratch;
}

void Player::UnlistTree(const std::wstring& rel) {
  if (rel.empty())
    listings.clear();
  else
    EraseTree(listings, rel);
}

ULONGLONG Player::CountUsedBytes() {
  ULONGLONG used = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    if (it->symlink_status(e2).type() == fs::file_type::regular) used += it->file_size(e2);
  }
  usedBytes = used;
  usedKnown = true;
  return used;
}

void Player::Inserted(ULONGLONG replaced, ULONGLONG added) {
  if (usedKnown) usedBytes = usedBytes - std::min(usedBytes, replaced) + added;
}

// The file or folder name (one part) of the folder open at folder, opened to read, never
// through a link: -1 when it is neither (kind says which it is). An entry that became another
// kind since it was looked at (a link, a pipe) is not opened, nor waited on.
int OpenObject(int folder, const std::string& name, Player::Kind& kind) {
  kind = Player::Kind::kNothing;
  struct stat st {};
  Player::Kind found = folder < 0 ? Player::Kind::kNothing : Player::KindIn(folder, name, st);
  if (found != Player::Kind::kFile && found != Player::Kind::kFolder) return -1;
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (found == Player::Kind::kFolder ? O_DIRECTORY : 0);
  int fd = ::openat(folder, name.c_str(), flags);
  struct stat opened {};
  if (fd >= 0 && ::fstat(fd, &opened) == 0 && (opened.st_mode & S_IFMT) == (st.st_mode & S_IFMT)) {
    kind = found;
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// The bytes of the files in the folder open at folder (to read; rewound after) and in the
// folders below it; links are not followed, and transfers under way are not counted.
ULONGLONG TreeBytes(int folder) {
  ULONGLONG total = 0;
  for (const std::string& name : EntriesIn(folder)) {
    if (name.rfind(kPartialName, 0) == 0) continue;
    struct stat st {};
    Player::Kind kind = Player::KindIn(folder, name, st);
    if (kind == Player::Kind::kFile) total += static_cast<ULONGLONG>(st.st_size);
    if (kind != Player::Kind::kFolder) continue;
    Player::Descriptor child{::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    total += TreeBytes(child.fd);
  }
  ::lseek(folder, 0, SEEK_SET);
  return total;
}

// Removes the folder name of the folder open at parent, itself open at fd (to read), with
// everything in it: a link in it is removed itself, never followed. Whether all of it went.
bool RemoveTree(int parent, const std::string& name, int fd) {
  bool removed = true;
  for (const std::string& entry : EntriesIn(fd, true)) {
    struct stat st {};
    if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      removed = removed && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      Player::Descriptor child{::openat(fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      removed = child.fd >= 0 && RemoveTree(fd, entry, child.fd) && removed;
    } else if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno != ENOENT) {
      removed = false;
    }
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

void RemovePartials(int folder) {
  for (const std::string& name : EntriesIn(folder)) {
    struct stat st {};
    Player::Kind kind = Player::KindIn(folder, name, st);
    if (kind == Player::Kind::kFile && name.rfind(kPartialName, 0) == 0) {
      ::unlinkat(folder, name.c_str(), 0);
    } else if (kind == Player::Kind::kFolder) {
      Player::Descriptor child{::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      if (child.fd >= 0) RemovePartials(child.fd);
    }
  }
}

}  // namespace lumetra::device::sim
