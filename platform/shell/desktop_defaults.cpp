// The desktop's file associations (see desktop_defaults.h): the globs of shared-mime-info, the
// mimeapps.list files, the desktop database and the entries, read in the order xdg-mime's
// generic query reads them, and the user's mimeapps.list written as `xdg-mime default` writes it.
#include "platform/shell/desktop_defaults.h"

#include "platform/core/places.h"
#include "platform/core/text.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lumetra::platform::desktop {

namespace {

// An XDG list of folders ($XDG_DATA_DIRS, $XDG_CONFIG_DIRS): the absolute ones, else the
// fallback's. Not moved under the sysroot.
std::vector<std::string> AbsoluteFolders(const std::string& text) {
  std::vector<std::string> folders;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ':')) {
    while (part.size() > 1 && part.back() == '/') part.pop_back();
    if (!part.empty() && part[0] == '/') folders.push_back(part);
  }
  return folders;
}

std::vector<std::string> FolderList(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::vector<std::string> folders = AbsoluteFolders(value ? value : "");
  return folders.empty() ? AbsoluteFolders(fallback) : folders;
}

// The data folders, the user's first, each under the sysroot.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders = {UnderSysroot(DataHome())};
  for (const std::string& folder : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    folders.push_back(UnderSysroot(folder));
  return folders;
}

std::vector<std::string> ConfigFolders() {
  std::vector<std::string> folders = {UnderSysroot(ConfigHome())};
  for (const std::string& folder : FolderList("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(UnderSysroot(folder));
  return folders;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

std::string FirstItem(const std::string& list) { return list.substr(0, list.find(';')); }

// The value of the type's line under [Default Applications] of one mimeapps.list; false when
// the file has none.
bool DefaultLine(const std::vector<std::string>& lines, const std::string& type, std::string& value) {
  const std::string prefix = type + "=";
  bool inDefaults = false;
  for (const std::string& line : lines) {
    if (StartsWith(line, "[Default Applications]")) {
      inDefaults = true;
    } else if (StartsWith(line, "[")) {
      inDefaults = false;
    } else if (inDefaults && StartsWith(line, prefix)) {
      value = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// The value of "Key=" in the [Desktop Entry] group of an entry's lines; false when it is not there.
bool EntryValue(const std::vector<std::string>& lines, const std::string& key, std::string& value) {
  bool inEntry = false;
  for (const std::string& line : lines) {
    if (StartsWith(line, "[")) {
      inEntry = StartsWith(line, "[Desktop Entry]");
    } else if (inEntry && StartsWith(line, key)) {
      size_t at = key.size();
      while (at < line.size() && line[at] == ' ') ++at;
      if (at < line.size() && line[at] == '=') {
        ++at;
        while (at < line.size() && line[at] == ' ') ++at;
        value = line.substr(at);
        return true;
      }
    }
  }
  return false;
}

// A value of the string kind with its escapes (\s, \n, \t, \r, \\) undone.
std::string Unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A program's name found as `which` finds it: a name with a slash as it is, else the first
// executable file of that name on $PATH.
std::string Which(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 && IsFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::stringstream parts(path ? path : "");
  std::string folder;
  while (std::getline(parts, folder, ':')) {
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (IsFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The first word of an Exec line: quoted by double quotes (with their escapes) or up to a space.
std::string FirstWord(const std::string& exec) {
  size_t at = exec.find_first_not_of(" \t");
  if (at == std::string::npos) return "";
  std::string word;
  if (exec[at] == '"') {
    for (size_t i = at + 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
    return word;
  }
  size_t end = exec.find_first_of(" \t", at);
  return exec.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The entries of one "applications" folder and the folders below it, with their names (an
// entry of a sub-folder is named with the folder's name and a dash), sorted as a shell's glob.
void EntriesBelow(const std::string& folder, const std::string& prefix,
                  std::vector<std::pair<std::string, std::string>>& out) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> items;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) items.push_back(item);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& item : items) {
    std::string name = item.path().filename().string();
    std::error_code kind;
    if (item.is_regular_file(kind) && name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
      out.emplace_back(prefix + name, item.path().string());
  }
  for (const auto& item : items) {
    std::error_code kind;
    if (item.is_directory(kind))
      EntriesBelow(item.path().string(), prefix + item.path().filename().string() + "-", out);
  }
}

// Where an entry of that name lies: in a data folder's "applications", below it by its vendor
// name ("vendor-name.desktop" as vendor/name.desktop), or one folder below it.
std::string EntryPath(const std::string& entry) {
  if (entry.empty() || entry.find('/') != std::string::npos) return "";
  for (const std::string& data : DataFolders()) {
    const std::string applications = data + "/applications";
    if (!IsFolder(applications)) continue;
    if (IsFile(applications + "/" + entry)) return applications + "/" + entry;
    std::vector<std::pair<std::string, std::string>> entries;
    EntriesBelow(applications, "", entries);
    for (const auto& [name, path] : entries)
      if (name == entry) return path;
    std::error_code error;
    for (const auto& sub : std::filesystem::directory_iterator(applications, error)) {
      std::error_code isDir;
      if (!sub.is_directory(isDir)) continue;
      std::string candidate = sub.path().string() + "/" + entry;
      if (IsFile(candidate)) return candidate;
    }
  }
  return "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The user's mimeapps.list, written whole under a new name and then put in place.
bool WriteUserList(const std::vector<std::string>& lines) {
  const std::string folder = UnderSysroot(ConfigHome());
  if (MakeFolders(folder) != 0) return false;
  const std::string path = folder + "/mimeapps.list";
  const std::string next = path + ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    if (!out) {
      ::unlink(next.c_str());
      return false;
    }
  }
  if (::rename(next.c_str(), path.c_str()) != 0) {
    ::unlink(next.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> TypesOf(const std::wstring& extension) {
  std::string suffix = AsciiLowered(Utf8(extension));
  if (suffix.empty()) return {};
  if (suffix[0] != '.') suffix = "." + suffix;
  const std::string exact = Utf8(extension)[0] == '.' ? Utf8(extension) : "." + Utf8(extension);
  std::vector<std::string> types;
  int best = -1;
  for (const std::string& data : DataFolders()) {
    for (const std::string& line : Lines(data + "/mime/globs2")) {
      if (line.empty() || line[0] == '#') continue;
      // weight:type:glob[:flags]
      size_t first = line.find(':');
      size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      size_t third = line.find(':', second + 1);
      std::string glob = line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
      std::string flags = third == std::string::npos ? "" : line.substr(third + 1);
      bool caseSensitive = flags.find("cs") != std::string::npos;
      if (glob.size() < 2 || glob[0] != '*' || glob.find_first_of("*?[", 1) != std::string::npos) continue;
      if (caseSensitive ? glob.substr(1) != exact : AsciiLowered(glob.substr(1)) != suffix) continue;
      int weight = std::atoi(line.substr(0, first).c_str());
      std::string type = line.substr(first + 1, second - first - 1);
      if (weight > best) {
        best = weight;
        types.clear();
      }
      if (weight == best && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
  }
  return types;
}

std::string EntryProgram(const std::string& entry) {
  const std::string path = EntryPath(entry);
  if (path.empty()) return "";
  std::string exec;
  if (!EntryValue(Lines(path), "Exec", exec)) return "";
  std::string program = Which(FirstWord(Unescaped(exec)));
  return program.empty() ? "" : Resolved(program);
}

std::string DefaultEntry(const std::string& type) {
  if (type.empty()) return "";
  // the mimeapps.list files, each desktop's own before the common one: the first entry whose
  // program is there
  std::vector<std::string> prefixes;
  if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::stringstream parts(desktops);
    std::string desktop;
    while (std::getline(parts, desktop, ':'))
      if (!desktop.empty()) prefixes.push_back(AsciiLowered(desktop) + "-");
  }
  prefixes.push_back("");
  std::vector<std::string> lists = ConfigFolders();
  for (const std::string& data : DataFolders()) lists.push_back(data + "/applications");
  for (const std::string& folder : lists) {
    for (const std::string& prefix : prefixes) {
      std::string value;
      if (!DefaultLine(Lines(folder + "/" + prefix + "mimeapps.list"), type, value)) continue;
      std::string entry = FirstItem(value);
      if (!entry.empty() && !EntryProgram(entry).empty()) return entry;
    }
  }
  // the desktop database's answer, as it is
  const char* menu = std::getenv("XDG_MENU_PREFIX");
  std::vector<std::string> menus;
  if (menu && *menu) menus.push_back(menu);
  menus.push_back("");
  for (const std::string& data : DataFolders()) {
    for (const std::string& prefix : menus) {
      for (const char* name : {"defaults.list", "mimeinfo.cache"}) {
        for (const std::string& line : Lines(data + "/applications/" + prefix + name)) {
          if (!StartsWith(line, type + "=")) continue;
          std::string entry = FirstItem(line.substr(type.size() + 1));
          if (!entry.empty()) return entry;
        }
      }
    }
  }
  // the entry that lists the type with the highest InitialPreference, the first of equals
  std::string chosen;
  long preference = -1;
  for (const std::string& data : DataFolders()) {
    std::vector<std::pair<std::string, std::string>> entries;
    EntriesBelow(data + "/applications", "", entries);
    for (const auto& [name, path] : entries) {
      std::string text = ReadAll(path);
      if (text.find(type + ";") == std::string::npos) continue;
      long weight = 0;
      for (const std::string& line : Lines(path))
        if (StartsWith(line, "InitialPreference=")) weight = std::strtol(line.c_str() + 18, nullptr, 10);
      if (weight > preference) {
        preference = weight;
        chosen = path.substr(path.rfind('/') + 1);
      }
    }
  }
  return chosen;
}

std::vector<std::string> EntriesOf(const std::string& program, const std::string& type) {
  std::vector<std::string> found;
  if (program.empty() || type.empty()) return found;
  const std::string wanted = Resolved(program);
  if (wanted.empty()) return found;
  for (const std::string& data : DataFolders()) {
    std::vector<std::pair<std::string, std::string>> entries;
    EntriesBelow(data + "/applications", "", entries);
    for (const auto& [name, path] : entries) {
      std::vector<std::string> lines = Lines(path);
      std::string types;
      if (!EntryValue(lines, "MimeType", types)) continue;
      bool lists = false;
      std::stringstream parts(types);
      std::string item;
      while (std::getline(parts, item, ';')) lists = lists || item == type;
      if (!lists || std::find(found.begin(), found.end(), name) != found.end()) continue;
      // an entry whose TryExec program is missing is hidden by the desktop
      std::string tryExec;
      if (EntryValue(lines, "TryExec", tryExec) && Which(Unescaped(tryExec)).empty()) continue;
      std::string exec;
      if (!EntryValue(lines, "Exec", exec)) continue;
      // the program by its full path, or by its name on $PATH
      std::string started = Which(FirstWord(Unescaped(exec)));
      if (!started.empty() && Resolved(started) == wanted) found.push_back(name);
    }
  }
  return found;
}

ProgramEntry EntryOfProgram(const std::string& program) {
  const std::string wanted = program.empty() ? "" : Resolved(program);
  if (wanted.empty()) return {};
  const std::string folder = wanted.substr(0, wanted.rfind('/') + 1), own = wanted.substr(folder.size());
  // by rank: 0 starts the program and is named after it, 1 starts it, 2 starts a program of its
  // folder; entries of a rank in the data folders' order, a folder's by name
  ProgramEntry best;
  int bestRank = 3;
  for (const std::string& data : DataFolders()) {
    std::vector<std::pair<std::string, std::string>> entries;
    EntriesBelow(data + "/applications", "", entries);
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, path] : entries) {
      std::vector<std::string> lines = Lines(path);
      std::string exec, shown;
      if (!EntryValue(lines, "Exec", exec) || !EntryValue(lines, "Name", shown)) continue;
      std::string started = Which(FirstWord(Unescaped(exec)));
      if (started.empty()) continue;
      started = Resolved(started);
      const std::string id = name.substr(0, name.size() - std::strlen(".desktop"));
      int rank = 3;
      if (started == wanted)
        rank = id == own ? 0 : 1;
      else if (StartsWith(started, folder) && started.find('/', folder.size()) == std::string::npos)
        rank = 2;
      if (rank < bestRank) {
        bestRank = rank;
        best = ProgramEntry{id, Unescaped(shown)};
      }
    }
  }
  return best;
}

std::string CommandProgram(const std::wstring& command) {
  std::string text = Utf8(command);
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return "";
  std::string word;
  if (text[at] == '"') {
    size_t end = text.find('"', at + 1);
    word = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  } else {
    size_t end = text.find_first_of(" \t", at);
    word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return word.empty() || !IsFile(word) ? std::string() : Resolved(word);
}

bool UserDefault(const std::string& type, std::string& value) {
  return DefaultLine(Lines(UnderSysroot(ConfigHome()) + "/mimeapps.list"), type, value);
}

bool SetUserDefault(const std::string& type, const std::string& value) {
  // as xdg-mime's make_default_generic: the line replaced where it is, else added at the end of
  // the group, else a new group at the end; blank lines kept between lines, not at the end
  const std::string prefix = type + "=";
  std::vector<std::string> out;
  bool inDefaults = false, added = false, found = false;
  size_t blanks = 0;
  for (std::string line : Lines(UnderSysroot(ConfigHome()) + "/mimeapps.list")) {
    bool suppress = false;
    if (StartsWith(line, "[Default Applications]")) {
      inDefaults = true;
      found = true;
    } else if (StartsWith(line, "[")) {
      if (!added && inDefaults) {
        out.push_back(prefix + value);
        added = true;
      }
      inDefaults = false;
    } else if (line.empty()) {
      suppress = true;
      ++blanks;
    } else if (inDefaults && !added && StartsWith(line, prefix)) {
      line = prefix + value;
      added = true;
    }
    if (!suppress) {
      for (; blanks > 0; --blanks) out.push_back("");
      out.push_back(line);
    }
  }
  if (!added) {
    if (!found) {
      out.push_back("");
      out.push_back("[Default Applications]");
    }
    out.push_back(prefix + value);
  }
  for (; blanks > 0; --blanks) out.push_back("");
  return WriteUserList(out);
}

bool RemoveUserDefault(const std::string& type) {
  const std::string path = UnderSysroot(ConfigHome()) + "/mimeapps.list";
  std::vector<std::string> lines = Lines(path);
  std::vector<std::string> out;
  bool inDefaults = false, removed = false;
  for (const std::string& line : lines) {
    if (StartsWith(line, "[Default Applications]")) {
      inDefaults = true;
    } else if (StartsWith(line, "[")) {
      inDefaults = false;
    } else if (inDefaults && !removed && StartsWith(line, type + "=")) {
      removed = true;
      continue;
    }
    out.push_back(line);
  }
  return !removed || WriteUserList(out);
}

std::string InstalledIconName(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return "";
  for (const std::string& folder : DataFolders()) {
    std::error_code failed;
    for (std::filesystem::directory_iterator size(folder + "/icons/hicolor", failed), end; !failed && size != end;
         size.increment(failed))
      for (const char* kind : {".png", ".svg"}) {
        std::error_code missing;
        if (std::filesystem::is_regular_file(size->path() / "apps" / (program + kind), missing)) return program;
      }
  }
  return "";
}

void RefreshUserDatabase(int limitMs) {
  std::string folder = UnderSysroot(DataHome()) + "/applications";
  if (!IsFolder(folder)) return;
  std::string program = "update-desktop-database";
  std::string quiet = "-q";
  std::vector<char*> argv = {program.data(), quiet.data(), folder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  // The tool runs on; a thread of its own collects its exit, so no zombie is left behind, and
  // ends one that hangs once the limit is past.
  std::thread([pid, limitMs] {
    int status = 0;
    int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
      pollfd ended{handle, POLLIN, 0};
      int ready = 0;
      while ((ready = ::poll(&ended, 1, limitMs)) < 0 && errno == EINTR) {}
      if (ready == 0) ::kill(pid, SIGKILL);
      ::close(handle);
    } else {  // a kernel without process handles: asked again until the limit
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
      pid_t found = 0;
      while ((found = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (found != 0) return;  // collected, or not ours to collect
      ::kill(pid, SIGKILL);
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
}

}  // namespace lumetra::platform::desktop
