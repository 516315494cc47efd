// Services: the manager's database is the machine hive's Services keys; a running service's
// status is a small file in the machine data folder that its process writes and every process
// reads, so that nothing but the files is shared between the manager's callers and the
// service. A stop control is SIGTERM to the service's process.
#include <win/console.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/winsvc.h>

#include "platform/core/immortal.h"
#include "platform/core/kernel.h"
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/core/usb_seam.h"
#include "platform/system/process_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Serves both ends of the service API: callers that create, configure, start, query and stop
// services, and the process that runs one. Handles carry only a name or rights, so configuration
// and status are read afresh when asked for. StartServiceW launches the image path with the
// service's name in the environment and polls the status file until the new pid appears there. In
// that process StartServiceCtrlDispatcherW writes this first status, runs the service's main and
// records its end. Meanwhile RegisterServiceCtrlHandlerExW must come before SetServiceStatus; both
// share the locked Dispatcher with the stop signal.
extern char** environ;

namespace {

using lumetra::platform::AsciiLowered;
using lumetra::platform::KernelObject;
using lumetra::platform::Utf8;
using lumetra::platform::Wide;

constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
// Set in a service's environment by StartServiceW: the name of the service it was started for.
constexpr const char* kServiceNameVariable = "LUMETRA_SERVICE_NAME";
// Counted from the creation of the process to the first status under its pid; after that
// StartServiceW kills it.
constexpr auto kStartLimit = std::chrono::seconds(30);

// Stands for an open manager. It holds no registry key, just the rights asked for, which
// CreateServiceW checks before it adds a service.
class ManagerObject : public KernelObject {
public:
  explicit ManagerObject(DWORD access) : access(access) {}
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return false; }
  const DWORD access;
};

// Stands for an open service by name alone. No key stays open behind it, so a service deleted
// meanwhile shows up as ERROR_SERVICE_DOES_NOT_EXIST the next time its configuration is read.
class ServiceObject : public KernelObject {
public:
  ServiceObject(std::wstring name, DWORD access) : name(std::move(name)), access(access) {}
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return false; }
  const std::wstring name;
  const DWORD access;
};

// Returns FALSE so that a BOOL function can set the error and leave in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::wstring KeyOf(const std::wstring& name) { return std::wstring(kServicesKey) + L"\\" + name; }

// The name becomes one part of a registry path and of a file path, so a separator in it would lead
// to another key or folder. Null and empty names fail too; 256 characters are still accepted, 257
// are not.
bool ValidName(LPCWSTR name) {
  if (!name || !*name) return false;
  for (const wchar_t* p = name; *p; ++p)
    if (*p == L'/' || *p == L'\\') return false;
  return std::wcslen(name) <= 256;
}

// ---- the status file -------------------------------------------------------------------------

struct StatusRecord {
  // The default is a stopped service with no process, which is also the answer for a service that
  // has never written a status.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  pid_t pid = 0;
  unsigned long long started = 0;  // the process's start time, so a reused pid is not taken for it
};

std::string StatusFolder() {
  return lumetra::platform::UnderSysroot(lumetra::platform::MachineDataFolder()) + "/services";
}

// The name is lowered so that every ASCII casing of it leads to the same file: the dispatcher
// writes under the name from the environment, SetServiceStatus under the one from the service
// table, and these may differ in case.
std::string StatusPath(const std::wstring& name) { return StatusFolder() + "/" + Utf8(AsciiLowered(name)) + ".status"; }

// The start time of a process (field 22 of its stat), 0 when it is gone or a zombie.
unsigned long long StartTimeOf(pid_t pid) {
  std::string line = lumetra::platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or a ')', so counting starts
  // after the last one. In "12 (a) b) S 1 ..." the text from close + 2 begins at "S", which is
  // field 3.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Index 0 is field 3, the state, so index 19 is field 22. A zombie still has a stat line, but
  // its program has ended, so it counts as gone.
  for (int i = 0; i < 20 && fields >> field; ++i) {
    if (i == 0 && field == "Z") return 0;
    if (i == 19) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool ReadStatus(const std::wstring& name, StatusRecord& record) {
  std::istringstream in(lumetra::platform::ReadWholeFile(StatusPath(name)));
  // Parsed into a local first: when one of the nine numbers is missing or malformed, the caller's
  // record stays as it was.
  StatusRecord read;
  SERVICE_STATUS& s = read.status;
  if (!(in >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
        s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint >> read.pid >> read.started))
    return false;
  record = read;
  return true;
}

// Written whole to a new file that then takes the old one's place: a reader sees the old
// status or the new, never part of one.
bool WriteStatus(const std::wstring& name, const StatusRecord& record) {
  if (lumetra::platform::MakeFolders(StatusFolder(), 0755) != 0) return false;
  std::string path = StatusPath(name);
  // The pid in the name keeps two processes that write the same service's status from sharing a
  // temporary file. It lies in the same folder as the target, as rename replaces a file in one
  // step only within a file system.
  std::string temp = path + "." + std::to_string(::getpid()) + ".new";
  const SERVICE_STATUS& s = record.status;
  // The order of the nine fields is the file's format; ReadStatus takes them back in the same
  // order, so a change here needs the same change there.
  std::string text = std::to_string(s.dwServiceType) + " " + std::to_string(s.dwCurrentState) + " " +
                     std::to_string(s.dwControlsAccepted) + " " + std::to_string(s.dwWin32ExitCode) + " " +
                     std::to_string(s.dwServiceSpecificExitCode) + " " + std::to_string(s.dwCheckPoint) + " " +
                     std::to_string(s.dwWaitHint) + " " + std::to_string(record.pid) + " " +
                     std::to_string(record.started) + "\n";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, so a cut text is removed and never renamed into place.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// The status as the manager reports it: a service whose process is gone has stopped.
StatusRecord CurrentStatus(const std::wstring& name) {
  StatusRecord record;
  if (!ReadStatus(name, record)) return StatusRecord{};
  // The file outlives its writer, so an active state counts only while the recorded pid exists
  // with the recorded start time. A killed service, or a pid now used by another program, reads as
  // stopped. The exit codes last written are kept.
  if (record.status.dwCurrentState != SERVICE_STOPPED &&
      (record.pid <= 0 || StartTimeOf(record.pid) != record.started)) {
    record.status.dwCurrentState = SERVICE_STOPPED;
    record.status.dwControlsAccepted = 0;
    record.status.dwCheckPoint = record.status.dwWaitHint = 0;
  }
  return record;
}

// ---- the configuration -------------------------------------------------------------------------

bool ReadDword(HKEY key, const wchar_t* name, DWORD& value) {
  DWORD type = 0, size = sizeof(value);
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD;
}

// Asks for the size first, then for the text. A missing value, a type other than the two string
// types and a failed read all give an empty text, so callers cannot tell these from a value that
// is empty.
std::wstring ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  // the size counts UTF-16 units: never fewer than the characters
  std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return {};
  return std::wstring(buffer.data());
}

LSTATUS WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The size is in bytes and includes the terminator: "ab" is written as 3 wchar_t.
LSTATUS WriteText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The initial values stand in for registry values that are not there, as ReadConfig does not treat
// a missing one as an error.
struct ServiceConfig {
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::wstring imagePath, displayName, description;
};

// Opens the service's key; ERROR_SERVICE_DOES_NOT_EXIST when it is gone.
DWORD OpenKey(const std::wstring& name, REGSAM access, HKEY& key) {
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, access, &key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  return static_cast<DWORD>(status);
}

// Fails only when the service's key cannot be opened. The single values are optional: a missing
// number keeps its default from ServiceConfig and a missing text is empty.
DWORD ReadConfig(const std::wstring& name, ServiceConfig& config) {
  HKEY key = nullptr;
  DWORD error = OpenKey(name, KEY_READ, key);
  if (error != ERROR_SUCCESS) return error;
  ReadDword(key, L"Type", config.type);
  ReadDword(key, L"Start", config.start);
  ReadDword(key, L"ErrorControl", config.errorControl);
  config.imagePath = ReadText(key, L"ImagePath");
  config.displayName = ReadText(key, L"DisplayName");
  config.description = ReadText(key, L"Description");
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

// Every bit of needed must have been asked for when the handle was opened; one missing bit is
// enough for ERROR_ACCESS_DENIED. Rights are compared with the handle alone, so the registry or
// kill may still refuse the action itself.
std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE handle, DWORD needed) {
  auto service = lumetra::platform::LookupHandleAs<ServiceObject>(reinterpret_cast<HANDLE>(handle));
  if (service && (service->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return service;
}

// The environment a service starts with: what the system gives every service, the layer's
// own settings (its sandbox among them) and the sanitizers' options; nothing else of the caller.
std::vector<std::string> ServiceEnvironment(const std::wstring& name) {
  std::vector<std::string> block = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  const std::string own = std::string(kServiceNameVariable) + "=";
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    // The variable also begins with "LUMETRA_" and would be copied below. Skipping it leaves the
    // one entry added at the end, so the new process cannot find the name of another service
    // first.
    if (text.rfind(own, 0) == 0) continue;
    for (const char* prefix :
         {"LUMETRA_", "LANG=", "LC_ALL=", "LD_LIBRARY_PATH=", "ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS="})
      if (text.rfind(prefix, 0) == 0) {
        block.push_back(text);
        break;
      }
  }
  block.push_back(own + Utf8(name));
  return block;
}

// ---- the service process's side -------------------------------------------------------------

struct Dispatcher {
  std::mutex lock;
  std::wstring name;  // the service this process was started for; guarded by lock
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  // Set by the first handler registration; until then SetServiceStatus refuses the handle.
  bool registered = false;
  bool stopPending = false;  // a stop signalled before the service had a handler
  // Kept so that the dispatcher can tell, once main has returned, whether the service reported its
  // own stop, and can carry its last exit codes into the final record.
  StatusRecord last;         // what SetServiceStatus wrote last
};

Dispatcher& TheDispatcher() {
  static lumetra::platform::Immortal<Dispatcher> dispatcher;
  return dispatcher.Get();
}

// The handle RegisterServiceCtrlHandlerExW gives; there is one service per process.
SERVICE_STATUS_HANDLE const kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<uintptr_t>(0x5e77));

// Passes a control to the service's handler. The handler is copied under the lock but called after
// its release, because it will usually call SetServiceStatus, which takes the same non-recursive
// lock and would deadlock. A stop that finds no handler is remembered for
// RegisterServiceCtrlHandlerExW to deliver.
void Control(DWORD control) {
  Dispatcher& d = TheDispatcher();
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    handler = d.handler;
    context = d.context;
    if (!handler && control == SERVICE_CONTROL_STOP) d.stopPending = true;
  }
  if (handler) handler(control, 0, nullptr, context);
}

// The event type is ignored, so any console control that reaches this process is a stop for the
// service. TRUE marks it as handled, which keeps the default action from ending the process before
// the service can shut down.
BOOL OnSignal(DWORD) {
  Control(SERVICE_CONTROL_STOP);
  return TRUE;
}

}  // namespace

// Only the local machine and its active database exist here, so a machine name or another database
// name is refused.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  if ((machineName && *machineName) ||
      (databaseName && *databaseName && std::wcscmp(databaseName, L"ServicesActive"))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Rights beyond connecting and enumerating are tested at once by opening the Services key for
  // writing, which also creates it when absent. A caller that only connects or enumerates does not
  // touch the registry here.
  if (desiredAccess & ~static_cast<DWORD>(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
      SetLastError(status == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : static_cast<DWORD>(status));
      return nullptr;
    }
    RegCloseKey(key);
  }
  return reinterpret_cast<SC_HANDLE>(lumetra::platform::InsertHandle(std::make_shared<ManagerObject>(desiredAccess)));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  if (!lumetra::platform::LookupHandleAs<ManagerObject>(reinterpret_cast<HANDLE>(manager))) return nullptr;
  if (!ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HKEY key = nullptr;
  // Opened only to prove that the service exists. The desired rights are not tried against the
  // registry; they are stored in the handle for ServiceOf to check.
  DWORD error = OpenKey(serviceName, KEY_READ, key);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  RegCloseKey(key);
  return reinterpret_cast<SC_HANDLE>(
      lumetra::platform::InsertHandle(std::make_shared<ServiceObject>(serviceName, desiredAccess)));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR,
                         LPDWORD tagId, LPCWSTR, LPCWSTR, LPCWSTR) {
  auto owner = lumetra::platform::LookupHandleAs<ManagerObject>(reinterpret_cast<HANDLE>(manager));
  if (!owner) return nullptr;
  if ((owner->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The type needs a bit besides the interactive flag: 0x110 leaves 0x10 and passes, while 0x100
  // alone leaves 0 and is refused.
  if (!binaryPathName || !*binaryPathName || startType > SERVICE_DISABLED ||
      (serviceType & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Creating and testing for existence are one call: the disposition tells whether the key is new,
  // so of two callers creating the same name only one gets a new key. An existing service is left
  // untouched.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(serviceName).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                   nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  WriteDword(key, L"Type", serviceType);
  WriteDword(key, L"Start", startType);
  WriteDword(key, L"ErrorControl", errorControl);
  WriteText(key, L"ImagePath", binaryPathName, REG_EXPAND_SZ);
  WriteText(key, L"DisplayName", displayName && *displayName ? displayName : serviceName);
  RegCloseKey(key);
  // Load order tags are not kept, so a caller that asks for one gets 0.
  if (tagId) *tagId = 0;
  return reinterpret_cast<SC_HANDLE>(
      lumetra::platform::InsertHandle(std::make_shared<ServiceObject>(serviceName, desiredAccess)));
}

// Removes the service's key with all below it. Neither the process nor the status file is touched,
// so a running service goes on until it is stopped or ends.
BOOL DeleteService(SC_HANDLE handle) {
  auto service = ServiceOf(handle, DELETE);
  if (!service) return FALSE;
  HKEY parent = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ | KEY_WRITE, &parent) != ERROR_SUCCESS)
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  LSTATUS status = SHDeleteKeyW(parent, service->name.c_str());
  RegCloseKey(parent);
  // The handle proves that the service existed when it was opened, so a key missing now means that
  // it was deleted since.
  if (status == ERROR_FILE_NOT_FOUND) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  auto object = lumetra::platform::LookupHandle(h);
  // Service handles share one table with the other kernel handles; the type check keeps this call
  // from closing a process or registry handle passed by mistake.
  if (!std::dynamic_pointer_cast<ServiceObject>(object) && !std::dynamic_pointer_cast<ManagerObject>(object))
    return Fail(ERROR_INVALID_HANDLE);
  lumetra::platform::RemoveHandle(h);
  return TRUE;
}

// Fills one block: the structure, then the texts its pointers refer to. bytesNeeded is set before
// the size check, so a caller can ask with a null buffer, allocate and call again. The group,
// dependencies and account are not stored and come back empty.
BOOL QueryServiceConfigW(SC_HANDLE handle, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, LPDWORD bytesNeeded) {
  auto service = ServiceOf(handle, SERVICE_QUERY_CONFIG);
  if (!service) return FALSE;
  if (!bytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  ServiceConfig read;
  if (DWORD error = ReadConfig(service->name, read); error != ERROR_SUCCESS) return Fail(error);
  const std::wstring empty;
  const std::wstring* texts[] = {&read.imagePath, &empty, &empty, &empty, &read.displayName};
  size_t need = sizeof(QUERY_SERVICE_CONFIGW);
  // With an image path of 10 characters and a display name of 3 this counts 11 + 1 + 1 + 1 + 4 =
  // 18 wchar_t; the list's extra terminator makes 19.
  for (const std::wstring* text : texts) need += (text->size() + 1) * sizeof(wchar_t);
  // the dependencies are a list ended by an empty text: one more terminator
  need += sizeof(wchar_t);
  *bytesNeeded = static_cast<DWORD>(need);
  if (!config || bufSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The zeroes also provide the second terminator of the dependency list, which the copy loop
  // steps over without writing.
  std::memset(config, 0, need);
  config->dwServiceType = read.type;
  config->dwStartType = read.start;
  config->dwErrorControl = read.errorControl;
  auto* at = reinterpret_cast<wchar_t*>(config + 1);
  LPWSTR* fields[] = {&config->lpBinaryPathName, &config->lpLoadOrderGroup, &config->lpDependencies,
                      &config->lpServiceStartName, &config->lpDisplayName};
  for (size_t i = 0; i < 5; ++i) {
    *fields[i] = at;
    std::wmemcpy(at, texts[i]->c_str(), texts[i]->size() + 1);
    // Index 2 is the dependency list, so one more place is skipped there. The order of texts and
    // fields must stay the same for this to hold.
    at += texts[i]->size() + 1 + (i == 2 ? 1 : 0);
  }
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE handle, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR displayName) {
  auto service = ServiceOf(handle, SERVICE_CHANGE_CONFIG);
  if (!service) return FALSE;
  // SERVICE_NO_CHANGE is larger than every valid start type, so it has to be let through before
  // the range is checked.
  if ((startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) ||
      (serviceType != SERVICE_NO_CHANGE && (serviceType & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS)) == 0))
    return Fail(ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  if (DWORD error = OpenKey(service->name, KEY_READ | KEY_WRITE, key); error != ERROR_SUCCESS) return Fail(error);
  // Values are written one after another; the first failure stops the rest and is the error the
  // caller gets.
  LSTATUS status = ERROR_SUCCESS;
  if (serviceType != SERVICE_NO_CHANGE) status = WriteDword(key, L"Type", serviceType);
  if (status == ERROR_SUCCESS && startType != SERVICE_NO_CHANGE) status = WriteDword(key, L"Start", startType);
  if (status == ERROR_SUCCESS && errorControl != SERVICE_NO_CHANGE)
    status = WriteDword(key, L"ErrorControl", errorControl);
  if (status == ERROR_SUCCESS && binaryPathName) status = WriteText(key, L"ImagePath", binaryPathName, REG_EXPAND_SZ);
  if (status == ERROR_SUCCESS && displayName) status = WriteText(key, L"DisplayName", displayName);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(status));
}

BOOL ChangeServiceConfig2W(SC_HANDLE handle, DWORD infoLevel, LPVOID info) {
  auto service = ServiceOf(handle, SERVICE_CHANGE_CONFIG);
  if (!service) return FALSE;
  if (infoLevel != SERVICE_CONFIG_DESCRIPTION || !info) return Fail(ERROR_INVALID_PARAMETER);
  LPCWSTR text = static_cast<LPSERVICE_DESCRIPTIONW>(info)->lpDescription;
  // A null text means no change, while an empty one removes the description.
  if (!text) return TRUE;
  HKEY key = nullptr;
  if (DWORD error = OpenKey(service->name, KEY_READ | KEY_WRITE, key); error != ERROR_SUCCESS) return Fail(error);
  LSTATUS status = *text ? WriteText(key, L"Description", text) : RegDeleteValueW(key, L"Description");
  // Removing a description that was never set counts as success.
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(status));
}

BOOL QueryServiceConfig2W(SC_HANDLE handle, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
  auto service = ServiceOf(handle, SERVICE_QUERY_CONFIG);
  if (!service) return FALSE;
  if (infoLevel != SERVICE_CONFIG_DESCRIPTION || !bytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  ServiceConfig read;
  if (DWORD error = ReadConfig(service->name, read); error != ERROR_SUCCESS) return Fail(error);
  // The text follows the structure in the caller's buffer, so lpDescription is valid only as long
  // as that buffer.
  size_t need = sizeof(SERVICE_DESCRIPTIONW) + (read.description.size() + 1) * sizeof(wchar_t);
  *bytesNeeded = static_cast<DWORD>(need);
  if (!buffer || bufSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* record = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(buffer);
  auto* text = reinterpret_cast<wchar_t*>(record + 1);
  std::wmemcpy(text, read.description.c_str(), read.description.size() + 1);
  record->lpDescription = text;
  return TRUE;
}

// Starts the service's program and returns only when it has connected, has ended or has run out of
// time. TRUE means that the dispatcher was reached, not that the service is running: its state may
// still be SERVICE_START_PENDING.
BOOL StartServiceW(SC_HANDLE handle, DWORD numArgs, LPCWSTR* args) {
  auto service = ServiceOf(handle, SERVICE_START);
  if (!service) return FALSE;
  ServiceConfig config;
  if (DWORD error = ReadConfig(service->name, config); error != ERROR_SUCCESS) return Fail(error);
  if (config.start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  if (config.imagePath.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  if (CurrentStatus(service->name).status.dwCurrentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);

  std::wstring commandLine = config.imagePath;
  // The start arguments are appended to the command line, each in quotes so that one with spaces
  // stays one word. A null entry becomes an empty argument.
  for (DWORD i = 0; args && i < numArgs; ++i) {
    std::wstring arg = args[i] ? args[i] : L"";
    commandLine += L" \"" + arg + L"\"";
  }
  std::vector<std::string> environment = ServiceEnvironment(service->name);
  std::string block;
  // Each entry ends with a null and the block with one more, as in "A=1\0B=2\0\0". The bytes are
  // narrow, so CREATE_UNICODE_ENVIRONMENT must stay out of the flags below.
  for (const std::string& entry : environment) block += entry + '\0';
  block += '\0';
  std::wstring folder = Wide(lumetra::platform::UnderSysroot("/"));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // Without an application name, the first word of the image path names the program, so a path
  // with spaces has to be quoted in the registry.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, block.data(),
                      folder.c_str(), &startup, &started))
    return FALSE;
  CloseHandle(started.hThread);
  // The start is done when the program has reached its dispatcher (it then writes its status
  // under its own pid), or has ended without.
  const auto giveUp = std::chrono::steady_clock::now() + kStartLimit;
  BOOL result = FALSE;
  for (;;) {
    StatusRecord record;
    // ReadStatus is used rather than CurrentStatus, as the question is who wrote the file. A
    // record left by an earlier run has another pid and is passed over, and a service that has
    // already stopped again still counts as started.
    if (ReadStatus(service->name, record) && record.pid == static_cast<pid_t>(started.dwProcessId)) {
      result = TRUE;
      break;
    }
    // The wait of 10 ms is also the pause between two looks at the file.
    if (WaitForSingleObject(started.hProcess, 10) == WAIT_OBJECT_0) {
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      break;
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(static_cast<pid_t>(started.dwProcessId), SIGKILL);
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      break;
    }
  }
  CloseHandle(started.hProcess);
  return result;
}

BOOL QueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
  auto service = ServiceOf(handle, SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  *status = CurrentStatus(service->name).status;
  return TRUE;
}

BOOL ControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
  // Stopping and interrogating need different rights, so the control is checked first and then
  // selects the right the handle must have.
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
    return Fail(ERROR_INVALID_SERVICE_CONTROL);
  auto service = ServiceOf(handle, control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  // The caller gets the status from before the control, even when the control is then refused; the
  // effect of a stop has to be read later with QueryServiceStatus.
  StatusRecord record = CurrentStatus(service->name);
  *status = record.status;
  if (record.status.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  if (control == SERVICE_CONTROL_INTERROGATE) return TRUE;
  // A service that is starting or already stopping takes no stop, nor does one that has not
  // announced SERVICE_ACCEPT_STOP, as is the case until its first SetServiceStatus.
  if ((record.status.dwControlsAccepted & SERVICE_ACCEPT_STOP) == 0 ||
      record.status.dwCurrentState == SERVICE_STOP_PENDING || record.status.dwCurrentState == SERVICE_START_PENDING)
    return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // The pid is above 0 here, since CurrentStatus reports any other as stopped; 0 or a negative
  // number would signal a whole process group. ESRCH means that the service ended after the status
  // was read.
  if (::kill(record.pid, SIGTERM) != 0) return Fail(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE);
  return TRUE;
}

// Blocks until the service's main returns. A program run by hand lacks the variable and gets
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, by which it can tell that it was not started as a
// service. The table must end with an entry whose name is null.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (!table) return Fail(ERROR_INVALID_PARAMETER);
  const char* started = std::getenv(kServiceNameVariable);
  if (!started || !*started) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  std::wstring name = Wide(started);
  const SERVICE_TABLE_ENTRYW* entry = table;
  while (entry->lpServiceName && AsciiLowered(entry->lpServiceName) != AsciiLowered(name)) ++entry;
  if (!entry->lpServiceName || !entry->lpServiceProc) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  // The programs this service starts are no services.
  ::unsetenv(kServiceNameVariable);
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> hold(d.lock);
    // Set before main runs, because RegisterServiceCtrlHandlerExW accepts only this name.
    d.name = entry->lpServiceName;
  }
  // connected: the manager sees the process start
  StatusRecord record;
  record.status.dwCurrentState = SERVICE_START_PENDING;
  record.pid = ::getpid();
  // Stored with the pid so that readers can later recognise this very process.
  record.started = StartTimeOf(record.pid);
  if (!WriteStatus(name, record)) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  {
    std::lock_guard<std::mutex> hold(d.lock);
    // Gives the cleanup below a record to complete even when main never reports a status.
    d.last = record;
  }
  // Installed before main starts: a stop arriving before the service registers its handler is then
  // kept as pending.
  SetConsoleCtrlHandler(OnSignal, TRUE);
  // a service hears device arrivals from any process, as it would from any session
  lumetra::platform::UsbHearOtherProcesses();
  std::wstring serviceName = entry->lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW main = entry->lpServiceProc;
  // Main runs on a thread of its own and is joined at once. Its argument list holds the service
  // name alone; the start arguments are on the process's command line. The lambda is mutable
  // because argv needs writable text.
  std::thread([main, serviceName]() mutable {
    LPWSTR argv[] = {serviceName.data(), nullptr};
    main(1, argv);
  }).join();
  // Removed before the handler is cleared, so that later console events no longer go to the
  // service.
  SetConsoleCtrlHandler(OnSignal, FALSE);
  {
    std::lock_guard<std::mutex> hold(d.lock);
    // The handler and its context may belong to data of the main that has just returned, so they
    // are dropped.
    d.handler = nullptr;
    d.context = nullptr;
    d.stopPending = false;
    // a service that ended without saying so has stopped
    if (d.last.status.dwCurrentState != SERVICE_STOPPED) {
      d.last.status.dwCurrentState = SERVICE_STOPPED;
      d.last.pid = record.pid;
      d.last.started = record.started;
      WriteStatus(name, d.last);
    }
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> hold(d.lock);
  // Before the dispatcher has set a name, every registration fails; after that only its own
  // service's name passes, in any ASCII casing.
  if (!serviceName || d.name.empty() || AsciiLowered(serviceName) != AsciiLowered(d.name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  d.handler = handler;
  d.context = context;
  d.registered = true;
  // Taken and cleared in the same locked section that stores the handler, so an early stop is
  // delivered once: Control either sees the handler or leaves the flag for this call.
  bool stop = d.stopPending;
  d.stopPending = false;
  // Released before the handler is called, for the reason given at Control: the handler may report
  // a status and needs the lock.
  hold.unlock();
  // the stop that came while the service started: it has a handler to hear it now
  if (stop) handler(SERVICE_CONTROL_STOP, 0, nullptr, context);
  return kStatusHandle;
}

// Publishes the service's state to all processes by rewriting the status file. The lock is held
// throughout, so the file and d.last change in the same order when several threads report.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  if (handle != kStatusHandle || !d.registered) return Fail(ERROR_INVALID_HANDLE);
  if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > 7)
    return Fail(ERROR_INVALID_DATA);
  StatusRecord record;
  record.status = *status;
  // The caller's structure has no process in it; pid and start time are added so that
  // CurrentStatus can check that the writer is still alive.
  record.pid = ::getpid();
  record.started = StartTimeOf(record.pid);
  if (!WriteStatus(d.name, record)) return Fail(ERROR_ACCESS_DENIED);
  // Updated only after the file was written, so it never claims a state that readers could not
  // see.
  d.last = record;
  return TRUE;
}
