// Process lookup: the processes of the machine by system version, through the process-status
// library (NT 4) or the Toolhelp snapshot (later systems), with their 16-bit tasks.
#include "shared/lumetra.process.h"

#include "shared/lumetra.string.h"

#include <win/process.h>
#include <win/sysinfo.h>
#include <win/thread.h>
#include <win/tlhelp32.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lumetra::win32 {

namespace {

// These entry points are looked up at run time, not linked, so a system without one of the
// libraries shows up as a null pointer that EnumProcs can test.
typedef BOOL (*EnumProcessesFn)(DWORD* ids, DWORD bytes, DWORD* needed);
typedef BOOL (*EnumProcessModulesFn)(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);
typedef DWORD (*GetModuleBaseNameAFn)(HANDLE process, HMODULE module, LPSTR name, DWORD size);
typedef HANDLE (*CreateToolhelp32SnapshotFn)(DWORD flags, DWORD processId);
typedef BOOL (*Process32Fn)(HANDLE snapshot, LPPROCESSENTRY32 entry);
typedef INT (*VDMEnumTaskWOWExFn)(DWORD processId, TASKENUMPROCEX callback, LPARAM user);

template <typename F>
F Function(HMODULE module, const char* name) {
  // A library that failed to load gives a null function here, so callers test only the function
  // pointers and never the module handles.
  FARPROC address = module ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address));
}

// Frees the libraries of one enumeration, however it ends.
struct Libraries {
  // Pointers taken from these modules are valid only while this object lives, so it must outlast
  // every call through them.
  HMODULE first = nullptr;
  HMODULE second = nullptr;
  ~Libraries() {
    if (first) FreeLibrary(first);
    if (second) FreeLibrary(second);
  }
};

// The 16-bit tasks of one process go to the same callback; its zero stops everything.
struct TaskWalk {
  CProcess::EnumCallback callback;
  LPARAM user;
  DWORD processId;
  // Tells EnumTasks that the callback ended the walk, since the return value of the task
  // enumeration is not looked at.
  bool stopped = false;
};

BOOL TaskToCallback(DWORD, WORD, WORD task16, LPSTR, LPSTR fileName, LPARAM data) {
  auto* walk = reinterpret_cast<TaskWalk*>(data);
  // The two conventions are opposite: nonzero from the callback means continue, while the task
  // enumeration continues on FALSE.
  if (walk->callback(walk->processId, task16, fileName, walk->user)) return FALSE;  // FALSE: go on
  walk->stopped = true;
  return TRUE;
}

// false when the callback stopped the walk
bool EnumTasks(VDMEnumTaskWOWExFn enumTasks, DWORD processId, const char* name, CProcess::EnumCallback callback,
               LPARAM user) {
  if (!enumTasks || std::strcmp(name, "NTVDM.EXE") == 0) return true;
  TaskWalk walk{callback, user, processId};
  enumTasks(processId, &TaskToCallback, reinterpret_cast<LPARAM>(&walk));
  return !walk.stopped;
}

// Always asks for more, so IsProcessRunning gets the full list, 16-bit task names included; user
// must point to its vector for the whole enumeration.
BOOL __stdcall CollectName(DWORD, WORD, LPCSTR exeName, LPARAM user) {
  auto* names = reinterpret_cast<std::vector<std::wstring>*>(user);
  names->push_back(lumetra::str::ConvertA2W(exeName ? exeName : "", CP_ACP));
  return TRUE;
}

}  // namespace

CProcess::CProcess() = default;

CProcess::~CProcess() {
  if (m_psapi) FreePSAPIRoutines();
}

// All or nothing: if one of the three functions is missing, the library is released again and the
// members are back to null.
bool CProcess::LoadPSAPIRoutines() {
  m_psapi = LoadLibraryA("PSAPI.DLL");
  if (!m_psapi) return false;
  m_enumProcesses = GetProcAddress(m_psapi, "EnumProcesses");
  m_enumProcessModules = GetProcAddress(m_psapi, "EnumProcessModules");
  m_getModuleBaseNameA = GetProcAddress(m_psapi, "GetModuleBaseNameA");
  if (m_enumProcesses && m_enumProcessModules && m_getModuleBaseNameA) return true;
  FreePSAPIRoutines();
  return false;
}

// Clears the function pointers before the library goes, so none is left pointing into unloaded
// code.
bool CProcess::FreePSAPIRoutines() {
  m_enumProcesses = nullptr;
  m_enumProcessModules = nullptr;
  m_getModuleBaseNameA = nullptr;
  BOOL freed = FreeLibrary(m_psapi);
  m_psapi = nullptr;
  return freed != FALSE;
}

int CProcess::EnumProcs(EnumCallback callback, LPARAM user) {
  if (!callback) return 0;
  OSVERSIONINFOW version{};
  // GetVersionExW fails unless the structure's size is filled in first.
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return 0;
  // Declared ahead of the branches so that each early return below also frees what was loaded.
  Libraries libraries;

  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 4) {
    libraries.first = LoadLibraryA("PSAPI.DLL");
    libraries.second = LoadLibraryA("VDMDBG.DLL");
    auto enumProcesses = Function<EnumProcessesFn>(libraries.first, "EnumProcesses");
    auto enumModules = Function<EnumProcessModulesFn>(libraries.first, "EnumProcessModules");
    auto baseName = Function<GetModuleBaseNameAFn>(libraries.first, "GetModuleBaseNameA");
    auto enumTasks = Function<VDMEnumTaskWOWExFn>(libraries.second, "VDMEnumTaskWOWEx");
    if (!enumProcesses || !enumModules || !baseName || !enumTasks) return 0;
    std::vector<DWORD> ids(1024 / sizeof(DWORD));
    DWORD bytes = 0;
    for (;;) {
      DWORD room = static_cast<DWORD>(ids.size() * sizeof(DWORD));
      if (!enumProcesses(ids.data(), room, &bytes)) return 0;
      // A completely filled buffer may mean a cut-off list, so it is doubled and read again: 256
      // ids take 1024 bytes, and if 1024 come back the next try has room for 512.
      if (bytes != room) break;
      ids.resize(ids.size() * 2);
    }
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
      char name[520] = {0};
      if (HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i])) {
        // Room for one module is enough, because the first one listed is the executable itself.
        HMODULE module = nullptr;
        DWORD needed = 0;
        if (!enumModules(process, &module, sizeof module, &needed) || !baseName(process, module, name, sizeof name))
          name[0] = '\0';
        // Closed before the callback runs, so a callback that stops the loop leaves no handle
        // open.
        CloseHandle(process);
      }
      // A process that could not be opened or named is still reported, with its id and an empty
      // name.
      if (!callback(ids[i], 0, name, user)) break;
      if (!EnumTasks(enumTasks, ids[i], name, callback, user)) break;
    }
    // 1 means that the enumeration ran, even if the callback cut it short; 0 means that it could
    // not be started or read.
    return 1;
  }

  bool nt = version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
  if (!nt && version.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS) return 0;
  libraries.first = LoadLibraryA("Kernel32.DLL");
  auto snapshotOf = Function<CreateToolhelp32SnapshotFn>(libraries.first, "CreateToolhelp32Snapshot");
  auto first = Function<Process32Fn>(libraries.first, "Process32First");
  auto next = Function<Process32Fn>(libraries.first, "Process32Next");
  if (!snapshotOf || !first || !next) return 0;
  // Stays null on the Windows 95 family, where EnumTasks then returns at once and only the
  // processes are reported.
  VDMEnumTaskWOWExFn enumTasks = nullptr;
  if (nt) {
    libraries.second = LoadLibraryA("VDMDBG.DLL");
    enumTasks = Function<VDMEnumTaskWOWExFn>(libraries.second, "VDMEnumTaskWOWEx");
    if (!enumTasks) return 0;
  }
  HANDLE snapshot = snapshotOf(TH32CS_SNAPPROCESS, 0);
  // A failed snapshot is INVALID_HANDLE_VALUE, not null, so a plain null test would miss it.
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  // Process32First refuses an entry whose size is not set.
  entry.dwSize = sizeof entry;
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry)) {
    if (!callback(entry.th32ProcessID, 0, entry.szExeFile, user)) break;
    if (!EnumTasks(enumTasks, entry.th32ProcessID, entry.szExeFile, callback, user)) break;
  }
  // Reached both at the end of the list and after a stop by the callback, so the snapshot is
  // released either way.
  CloseHandle(snapshot);
  return 1;
}

// Gathers all names first and then compares whole names without regard to case: "Foo.EXE" matches
// "foo.exe", but "foo" does not. A failed enumeration leaves the list empty or short and so reads
// as not running.
bool CProcess::IsProcessRunning(const std::wstring& exeName) {
  std::vector<std::wstring> names;
  EnumProcs(&CollectName, reinterpret_cast<LPARAM>(&names));
  std::wstring wanted = lumetra::str::ToLower(exeName);
  for (const std::wstring& name : names)
    if (lumetra::str::ToLower(name) == wanted) return true;
  return false;
}

}  // namespace lumetra::win32

extern "C" {

// Plain C entry point: a null name gives false, and other names are converted from the ANSI code
// page, as CollectName does with the names it gathers.
bool _IsProcessRunning(const char* exeName) {
  if (!exeName) return false;
  lumetra::win32::CProcess process;
  return process.IsProcessRunning(lumetra::str::ConvertA2W(exeName, CP_ACP));
}

}  // extern "C"
