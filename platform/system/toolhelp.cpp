// Process snapshots over /proc (CreateToolhelp32Snapshot, Process32First/Next) and the empty
// 16-bit task listing (VDMEnumTaskWOWEx).
#include <win/tlhelp32.h>

#include "platform/core/kernel.h"
#include "platform/system/process_internal.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ProcessFact {
  DWORD id = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::string name;
};

// The snapshot is read once, when it is made; the walk position belongs to the handle's user.
class Snapshot : public lumetra::platform::KernelObject {
public:
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return false; }

  std::vector<ProcessFact> processes;
  size_t next = 0;  // guarded by KernelLock
};

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The running file's name; a file replaced since it started reads " (deleted)" in the link.
std::string ExecutableName(const std::string& folder) {
  std::vector<char> target(4096);
  ssize_t n = readlink((folder + "/exe").c_str(), target.data(), target.size() - 1);
  if (n > 0) {
    std::string path(target.data(), static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return LastPart(path);
  }
  // another user's process (or a kernel thread): the command line, which anyone may read
  std::string cmdline = lumetra::platform::ReadWholeFile(folder + "/cmdline");
  std::string first = cmdline.substr(0, cmdline.find('\0'));
  if (!first.empty()) return LastPart(first.substr(0, first.find(' ')));
  std::string name = lumetra::platform::ReadWholeFile(folder + "/comm");
  name = name.substr(0, name.find('\n'));
  return name;
}

// "pid (comm) state ppid ... num_threads" : the name may hold blanks and parentheses, so the
// fields are read after the last ")".
void ReadStat(const std::string& folder, ProcessFact& fact) {
  // a process that ends while it is read reads short, never as a failure
  std::string line = lumetra::platform::ReadWholeFile(folder + "/stat");
  size_t close = line.rfind(')');
  if (close == std::string::npos) return;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  // after the name: state(0) ppid(1) ... num_threads(17)
  if (fields.size() > 1) fact.parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  if (fields.size() > 17) fact.threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
}

std::shared_ptr<Snapshot> SnapshotOf(HANDLE handle) {
  auto snapshot = std::dynamic_pointer_cast<Snapshot>(lumetra::platform::LookupHandle(handle));
  if (!snapshot) SetLastError(ERROR_INVALID_HANDLE);
  return snapshot;
}

BOOL Take(HANDLE handle, LPPROCESSENTRY32 entry, bool first) {
  auto snapshot = SnapshotOf(handle);
  if (!snapshot) return FALSE;
  if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  ProcessFact fact;
  {
    std::lock_guard<std::mutex> hold(lumetra::platform::KernelLock());
    if (first) snapshot->next = 0;
    if (snapshot->next >= snapshot->processes.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
    fact = snapshot->processes[snapshot->next++];
  }
  DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof(PROCESSENTRY32));
  entry->dwSize = size;
  entry->th32ProcessID = fact.id;
  entry->th32ParentProcessID = fact.parent;
  entry->cntThreads = fact.threads;
  std::snprintf(entry->szExeFile, sizeof entry->szExeFile, "%s", fact.name.c_str());
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (flags != TH32CS_SNAPPROCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DIR* proc = opendir("/proc");
  if (!proc) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<Snapshot>();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (!end || *end != '\0' || id == 0) continue;
    ProcessFact fact;
    fact.id = static_cast<DWORD>(id);
    std::string folder = std::string("/proc/") + entry->d_name;
    ReadStat(folder, fact);
    fact.name = ExecutableName(folder);
    if (fact.name.empty()) continue;  // ended while it was read
    snapshot->processes.push_back(fact);
  }
  closedir(proc);
  std::sort(snapshot->processes.begin(), snapshot->processes.end(),
            [](const ProcessFact& a, const ProcessFact& b) { return a.id < b.id; });
  // A session's shell is the process its user started first there: it is listed under the
  // shell's name, which is what code looking for the user of a session asks for.
  std::vector<DWORD> ids;
  for (const ProcessFact& fact : snapshot->processes) ids.push_back(fact.id);
  for (DWORD shell : lumetra::platform::SessionShellProcesses(ids))
    for (ProcessFact& fact : snapshot->processes)
      if (fact.id == shell) fact.name = "explorer.exe";
  return lumetra::platform::InsertHandle(snapshot);
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) { return Take(snapshot, entry, true); }

BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) { return Take(snapshot, entry, false); }

INT VDMEnumTaskWOWEx(DWORD, TASKENUMPROCEX, LPARAM) { return 0; }
