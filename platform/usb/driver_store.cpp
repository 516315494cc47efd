// The emulated driver store: INF files kept as "oem<N>.inf" in the machine data folder.
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <win/setupapi.h>

#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Keeps INF files in one folder, a single file for each distinct content. A copy reads the source,
// takes the machine-wide lock, scans the folder for the same bytes and for numbers in use, then
// writes a file under the lowest free number or reports the name that already holds those bytes.
// An uninstall takes the same lock and unlinks by stored name. Failures set the last error and
// return FALSE.
std::string StoreFolder() {
  return lumetra::platform::UnderSysroot(lumetra::platform::MachineDataFolder() + "/driverstore");
}

bool ReadAll(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return true;
}

// "oem" + decimal digits + ".inf", nothing else: a stored name never reaches outside the store.
bool StoredName(const std::wstring& name, unsigned* number) {
  // The shortest name that passes is "oem0.inf" with 8 characters, so the compares and the substr
  // below stay within the name.
  if (name.size() < 8 || name.compare(0, 3, L"oem") != 0 || name.compare(name.size() - 4, 4, L".inf") != 0)
    return false;
  std::wstring digits = name.substr(3, name.size() - 7);
  // Six digits reach 999999 at most, so value cannot overflow.
  if (digits.empty() || digits.size() > 6) return false;
  unsigned value = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  if (number) *number = value;
  return true;
}

// Stores run one at a time for the machine: a lock file beside them.
class StoreLock {
public:
  StoreLock() {
    lumetra::platform::MakeFolders(StoreFolder(), 0755);
    m_fd = open((StoreFolder() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks until the other holder is done; closing the descriptor in the destructor lets the
    // lock go.
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
  }
  ~StoreLock() {
    if (m_fd >= 0) close(m_fd);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

private:
  int m_fd = -1;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL SetupCopyOEMInfW(LPCWSTR source, LPCWSTR, DWORD, DWORD copyStyle, LPWSTR destination, DWORD destinationSize,
                      DWORD* requiredSize, LPWSTR* component) {
  if (!source || source[0] != L'/') return Fail(ERROR_INVALID_PARAMETER);
  std::string bytes;
  if (!ReadAll(lumetra::platform::Utf8(source), bytes)) return Fail(ERROR_FILE_NOT_FOUND);
  // Held from the scan until the return, so no other copy can take the number chosen below.
  StoreLock lock;
  std::wstring stored;
  DWORD error = ERROR_SUCCESS;
  std::set<unsigned> taken;
  if (DIR* dir = opendir(StoreFolder().c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::wstring name = lumetra::platform::Wide(entry->d_name);
      unsigned number = 0;
      if (!StoredName(name, &number)) continue;
      taken.insert(number);
      std::string held;
      if (stored.empty() && ReadAll(StoreFolder() + "/" + entry->d_name, held) && held == bytes) {
        stored = name;
        error = ERROR_FILE_EXISTS;
      }
    }
    closedir(dir);
  }
  // The lowest gap is used: with oem0, oem1 and oem3 in the store, the new file becomes oem2.inf.
  unsigned free = 0;
  while (taken.count(free)) ++free;
  if (stored.empty()) {
    stored = L"oem" + std::to_wstring(free) + L".inf";
    // The bytes go to a ".new" name first and are renamed when complete, so a half-written file
    // never bears a stored name; the scan skips a leftover because it does not end in ".inf".
    std::string path = StoreFolder() + "/" + lumetra::platform::Utf8(stored), temporary = path + ".new";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << bytes;
      if (!out) return Fail(ERROR_ACCESS_DENIED);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
  }
  (void)copyStyle;  // a stored copy is never overwritten: the store keeps one file per package
  // Counts the terminating null: "oem12.inf" needs 10.
  DWORD needed = static_cast<DWORD>(stored.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (destination) {
    if (destinationSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::wmemcpy(destination, stored.c_str(), needed);
    if (component) *component = destination;
  }
  // The caller has the stored name by now, even though a package already held counts as a failure.
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

BOOL SetupUninstallOEMInfW(LPCWSTR infFileName, DWORD, void*) {
  if (!infFileName || !StoredName(infFileName, nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  StoreLock lock;
  std::string path = StoreFolder() + "/" + lumetra::platform::Utf8(infFileName);
  if (unlink(path.c_str()) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  return TRUE;
}
