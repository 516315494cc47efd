// Where the Windows places live on this system (see places.h).
#include "platform/core/places.h"

#include "platform/core/errors.h"

#include <win/lumetra_test_hooks.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace lumetra::platform {

bool SysrootSet() {
  const char* root = std::getenv("LUMETRA_SYSROOT");
  return root && *root;
}

std::string UnderSysroot(const std::string& path) {
  const char* root = std::getenv("LUMETRA_SYSROOT");
  if (!root || !*root) return path;
  std::string out(root);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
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
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

std::string EnvFolder(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return value;
  return fallback;
}

std::string DataHome() { return EnvFolder("XDG_DATA_HOME", HomeFolder() + "/.local/share"); }
std::string ConfigHome() { return EnvFolder("XDG_CONFIG_HOME", HomeFolder() + "/.config"); }
std::string CacheHome() { return EnvFolder("XDG_CACHE_HOME", HomeFolder() + "/.cache"); }
std::string StateHome() { return EnvFolder("XDG_STATE_HOME", HomeFolder() + "/.local/state"); }
// The user's music folder as xdg-user-dirs keeps it: the variable, else the line
// XDG_MUSIC_DIR="$HOME/..." (or an absolute path) of user-dirs.dirs, else ~/Music.
std::string MusicFolder() {
  std::string fallback = HomeFolder() + "/Music";
  if (const char* value = std::getenv("XDG_MUSIC_DIR"); value && value[0] == '/') return value;
  FILE* file = std::fopen(UnderSysroot(ConfigHome() + "/user-dirs.dirs").c_str(), "r");
  if (!file) return fallback;
  std::string found;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::string key = "XDG_MUSIC_DIR=\"";
    if (text.compare(0, key.size(), key) != 0 || text.size() < key.size() + 1 || text.back() != '"') continue;
    std::string value = text.substr(key.size(), text.size() - key.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
      found = HomeFolder() + value.substr(5);
    else if (!value.empty() && value[0] == '/')
      found = value;
  }
  std::fclose(file);
  // a folder set to the home folder itself means none (the tool's way of turning one off)
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  if (found.empty() || found == HomeFolder()) return fallback;
  return found;
}
std::string MachineDataFolder() { return "/var/lib/lumetra"; }

std::string TempFolder() {
  std::string folder = UnderSysroot(EnvFolder("TMPDIR", "/tmp"));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ProgramFolder() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string exe(buf.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string ProgramDataFolder() {
  const std::string program = ProgramFolder();
  struct stat info {};
  // the schema script is one of the data files every program's data holds
  auto holdsData = [&info](const std::string& folder) { return stat((folder + "/dbversion.xml").c_str(), &info) == 0; };
  if (program.empty() || holdsData(program)) return program;
#ifdef LUMETRA_INSTALLED_DATA
  std::vector<char> resolved(PATH_MAX + 1);
  const std::string installed = program + "/" + LUMETRA_INSTALLED_DATA;
  if (holdsData(installed) && realpath(installed.c_str(), resolved.data())) return resolved.data();
#endif
  return program;
}

namespace {

// Says once per folder, on standard error and to the debugger, why the runtime folder cannot be
// used: every named object and socket of the program depends on it, so the start-up fails
// because of it, and the person who reads that failure needs the folder's name.
void ReportRuntimeFolder(const std::string& folder, const std::string& why) {
  static std::mutex lock;
  static std::set<std::string>* reported = new std::set<std::string>();  // lives to the process's end
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!reported->insert(folder).second) return;
  }
  ReportFailure("The runtime folder " + folder + " " + why +
                ": named objects and sockets cannot be made. Remove it, or set XDG_RUNTIME_DIR to a folder of "
                "your own.\n");
}

}  // namespace

std::string RuntimeFolder() {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime)
    folder = std::string(runtime) + "/lumetra";
  else
    folder = "/tmp/lumetra-" + std::to_string(getuid());
  folder = UnderSysroot(folder);

  int made = MakeFolders(folder, 0700);
  if (made != 0 && made != EEXIST) {  // something else in the way is refused below
    ReportRuntimeFolder(folder, std::string("cannot be made (") + std::strerror(made) + ")");
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  // The folder holds locks that decide which copy of a program runs: it must be ours alone.
  struct stat info {};
  const char* refused = nullptr;
  if (lstat(folder.c_str(), &info) != 0)
    refused = "cannot be read";
  else if (S_ISLNK(info.st_mode))
    refused = "is a link";
  else if (!S_ISDIR(info.st_mode))
    refused = "is not a folder";
  else if (info.st_uid != getuid())
    refused = "belongs to another user";
  else if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0)
    refused = "is open to other users and cannot be closed";
  if (refused) {
    ReportRuntimeFolder(folder, refused);
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder;
}

int MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  // Create each missing level from the top down.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : EEXIST;
}

}  // namespace lumetra::platform

using namespace lumetra::platform;

DWORD LumetraGetRuntimeFolder(char* buffer, DWORD size) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return 0;
  if (!buffer || size < folder.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  folder.copy(buffer, folder.size());
  buffer[folder.size()] = '\0';
  return static_cast<DWORD>(folder.size());
}
