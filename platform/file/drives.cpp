// Drives and volumes of the file facility: the mount points of real file systems stand in for
// drive letters, with a drive type taken from the file system and its device; a path's volume
// is the mount it lies on, and a volume's mount points the mounts directly on it.
#include <sys/stat.h>

#include <win/file.h>

#include "platform/core/places.h"
#include "platform/core/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using lumetra::platform::Wide;

struct Mount {
  std::string device;
  std::string point;  // ends with "/"
  std::string type;
};

// /proc/self/mounts writes blanks, tabs, line feeds and backslashes as octal escapes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      int v = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        if (text[i + k] < '0' || text[i + k] > '7') {
          octal = false;
          break;
        }
        v = v * 8 + (text[i + k] - '0');
      }
      if (octal) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool IsRemoteType(const std::string& type) {
  return type.rfind("nfs", 0) == 0 || type == "cifs" || type.rfind("smb", 0) == 0 || type == "fuse.sshfs" ||
         type == "9p" || type == "afs";
}

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount m;
    if (!(fields >> m.device >> m.point >> m.type)) continue;
    m.device = Unescape(m.device);
    m.point = Unescape(m.point);
    if (m.point.empty() || m.point[0] != '/') continue;
    if (m.point.back() != '/') m.point += '/';
    mounts.push_back(m);
  }
  return mounts;
}

// Drives are "/" and the file systems a person keeps files on: block devices and network
// shares, not the kernel's own (proc, sys, cgroups, devices) nor memory file systems.
bool IsDrive(const Mount& m) {
  if (m.point == "/") return true;
  for (const char* hidden : {"/proc/", "/sys/", "/dev/", "/run/", "/snap/", "/boot/efi/"})
    if (m.point.rfind(hidden, 0) == 0 && m.point.rfind("/run/media/", 0) != 0) return false;
  return m.device.rfind("/dev/", 0) == 0 || IsRemoteType(m.type);
}

std::vector<std::string> DriveRoots() {
  std::vector<std::string> roots;
  if (lumetra::platform::SysrootSet()) {
    std::string root = lumetra::platform::UnderSysroot("/");
    if (root.back() != '/') root += '/';
    roots.push_back(root);
    return roots;
  }
  roots.push_back("/");
  for (const Mount& m : ReadMounts()) {
    if (!IsDrive(m)) continue;
    bool seen = false;
    for (const std::string& r : roots) seen = seen || r == m.point;
    if (!seen) roots.push_back(m.point);
  }
  return roots;
}

bool IsRemovableDevice(const std::string& device) {
  // /dev/sdb1 -> /sys/block/sdb/removable
  if (device.rfind("/dev/", 0) != 0) return false;
  std::string name = device.substr(5);
  while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
  if (name.size() > 1 && name.back() == 'p' && name.rfind("mmcblk", 0) == 0) name.pop_back();
  std::ifstream in("/sys/block/" + name + "/removable");
  int flag = 0;
  return (in >> flag) && flag == 1;
}

template <typename Char>
DWORD WriteList(DWORD size, Char* buffer, const std::vector<std::basic_string<Char>>& roots) {
  size_t total = 1;
  for (const auto& r : roots) total += r.size() + 1;
  // Windows counts the list without its final terminator, and the size needed with it.
  if (!buffer || size < total) return static_cast<DWORD>(total);
  Char* p = buffer;
  for (const auto& r : roots) {
    std::memcpy(p, r.c_str(), (r.size() + 1) * sizeof(Char));
    p += r.size() + 1;
  }
  *p = 0;
  return static_cast<DWORD>(total - 1);
}

// The mount a canonical path lies on: the longest mount point that holds it.
std::string VolumeOf(const std::string& path, const std::vector<Mount>& mounts) {
  std::string folder = path.back() == '/' ? path : path + "/";
  std::string best = "/";
  for (const Mount& m : mounts)
    if (folder.rfind(m.point, 0) == 0 && m.point.size() > best.size()) best = m.point;
  return best;
}

// The path with every link resolved; a path that does not exist keeps what follows the nearest
// folder that does.
std::string Canonical(const std::string& path) {
  std::string rest, head = path;
  while (true) {
    char resolved[PATH_MAX];
    if (realpath(head.c_str(), resolved)) {
      std::string out = resolved;
      if (!rest.empty()) out += (out.back() == '/' ? "" : "/") + rest;
      return out;
    }
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") return path;
    std::string last = head.substr(slash + 1);
    rest = rest.empty() ? last : last + "/" + rest;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool CopyOut(const std::string& text, LPWSTR out, DWORD chars) {
  std::wstring wide = Wide(text);
  if (!out || wide.size() + 1 > chars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::wmemcpy(out, wide.c_str(), wide.size() + 1);
  return true;
}

// One open search for mount points: the answers, taken whole when the search starts.
struct MountSearch {
  std::vector<std::string> points;
  size_t next = 0;
};
std::mutex g_mountSearchesLock;
std::unordered_set<MountSearch*> g_mountSearches;  // guarded by g_mountSearchesLock

}  // namespace

BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volume, DWORD chars) {
  if (!path || path[0] != L'/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return FALSE;
  }
  return CopyOut(VolumeOf(Canonical(lumetra::platform::Utf8(path)), ReadMounts()), volume, chars) ? TRUE : FALSE;
}

HANDLE FindFirstVolumeMountPointW(LPCWSTR root, LPWSTR mountPoint, DWORD chars) {
  if (!root || root[0] != L'/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string volume = Canonical(lumetra::platform::Utf8(root));
  if (volume.back() != '/') volume += '/';
  std::vector<Mount> mounts = ReadMounts();
  auto search = std::make_unique<MountSearch>();
  for (const Mount& m : mounts) {
    // directly on this volume: below its point, and the volume is the longest mount above it
    if (m.point.size() <= volume.size() || m.point.rfind(volume, 0) != 0) continue;
    std::string parent = m.point.substr(0, m.point.find_last_of('/', m.point.size() - 2) + 1);
    if (VolumeOf(parent, mounts) != volume) continue;
    struct stat st;
    if (stat(m.point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // a file mounted over a file
    std::string relative = m.point.substr(volume.size());
    bool seen = false;
    for (const std::string& p : search->points) seen = seen || p == relative;
    if (!seen) search->points.push_back(relative);
  }
  if (search->points.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (!CopyOut(search->points[0], mountPoint, chars)) return INVALID_HANDLE_VALUE;
  search->next = 1;
  std::lock_guard<std::mutex> lock(g_mountSearchesLock);
  g_mountSearches.insert(search.get());
  return search.release();
}

BOOL FindNextVolumeMountPointW(HANDLE handle, LPWSTR mountPoint, DWORD chars) {
  std::lock_guard<std::mutex> lock(g_mountSearchesLock);
  auto it = g_mountSearches.find(static_cast<MountSearch*>(handle));
  if (it == g_mountSearches.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MountSearch* search = *it;
  if (search->next >= search->points.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!CopyOut(search->points[search->next], mountPoint, chars)) return FALSE;
  ++search->next;
  return TRUE;
}

BOOL FindVolumeMountPointClose(HANDLE handle) {
  std::unique_ptr<MountSearch> search;
  std::lock_guard<std::mutex> lock(g_mountSearchesLock);
  auto it = g_mountSearches.find(static_cast<MountSearch*>(handle));
  if (it == g_mountSearches.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  search.reset(*it);
  g_mountSearches.erase(it);
  return TRUE;
}

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  std::vector<std::wstring> roots;
  for (const std::string& r : DriveRoots()) roots.push_back(Wide(r));
  return WriteList(size, buffer, roots);
}

DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) { return WriteList(size, buffer, DriveRoots()); }

UINT GetDriveTypeW(LPCWSTR root) {
  if (!root || !*root) return DRIVE_NO_ROOT_DIR;
  std::string path = lumetra::platform::Utf8(root);
  struct stat st;
  if (path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
  if (path.back() != '/') path += '/';
  if (lumetra::platform::SysrootSet()) {
    std::string top = lumetra::platform::UnderSysroot("/");
    if (top.back() != '/') top += '/';
    if (path.rfind(top, 0) == 0) return DRIVE_FIXED;
  }
  const Mount* best = nullptr;
  std::vector<Mount> mounts = ReadMounts();
  for (const Mount& m : mounts)
    if (path.rfind(m.point, 0) == 0 && (!best || m.point.size() >= best->point.size())) best = &m;
  if (!best) return DRIVE_UNKNOWN;
  if (IsRemoteType(best->type)) return DRIVE_REMOTE;
  if (best->type == "iso9660" || best->type == "udf") return DRIVE_CDROM;
  if (best->type == "tmpfs" || best->type == "ramfs") return DRIVE_RAMDISK;
  if (best->device.rfind("/dev/", 0) != 0) return best->point == "/" ? DRIVE_FIXED : DRIVE_UNKNOWN;
  if (IsRemovableDevice(best->device) || best->point.rfind("/media/", 0) == 0 ||
      best->point.rfind("/run/media/", 0) == 0)
    return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}
