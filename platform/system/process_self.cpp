// The running process's own facts: its pseudo handle and id, the handle OpenProcess gives for
// it, whether a tracer follows it (a debugger, local or remote, is a tracer here), its
// environment variables and current folder, and the working-set trim of the hang check, which
// has nothing to do on Linux (the kernel keeps no per-process limits).
#include <win/process.h>

#include "platform/core/errors.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/system/process_internal.h"

#include <cerrno>
#include <signal.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// As on Windows, the pseudo handle of the current process is the value -1.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// A handle to the own process; it is never signalled, as the process waiting on it still runs.
// A handle to another process is taken only for its token: it cannot be waited on.
class ProcessObject : public lumetra::platform::KernelObject {
public:
  ProcessObject(DWORD access, DWORD id) : m_access(access), m_id(id) {}
  bool TryAcquire(DWORD, bool&) override { return false; }
  bool IsWaitable() const override { return m_id == static_cast<DWORD>(getpid()); }
  DWORD Access() const { return m_access; }
  DWORD Id() const { return m_id; }

private:
  const DWORD m_access;  // set once at creation
  const DWORD m_id;
};

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  if (processId != GetCurrentProcessId()) {
    // another process: for its token only, and only while it is there
    if (desiredAccess != MAXIMUM_ALLOWED || processId == 0 ||
        (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)) {
      SetLastError(processId != 0 && desiredAccess == MAXIMUM_ALLOWED ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return lumetra::platform::InsertHandle(std::make_shared<ProcessObject>(desiredAccess, processId));
}

DWORD lumetra::platform::OpenedProcessId(HANDLE process) {
  if (process == kCurrentProcess) return GetCurrentProcessId();
  auto object = lumetra::platform::LookupHandleAs<ProcessObject>(process);
  return object ? object->Id() : 0;
}

BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T, SIZE_T) {
  if (process == GetCurrentProcess()) return TRUE;
  auto object = lumetra::platform::LookupHandleAs<ProcessObject>(process);
  if (!object) return FALSE;
  if ((object->Access() & PROCESS_SET_QUOTA) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL CheckRemoteDebuggerPresent(HANDLE process, PBOOL debuggerPresent) {
  if (!debuggerPresent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *debuggerPresent = IsDebuggerPresent() ? TRUE : FALSE;
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  std::vector<char> bytes(4096);
  while (!getcwd(bytes.data(), bytes.size())) {
    if (errno != ERANGE) {
      SetLastError(lumetra::platform::ErrorFromErrno(errno));
      return 0;
    }
    bytes.resize(bytes.size() * 2);
  }
  const std::wstring folder = lumetra::platform::FileNameText(bytes.data());
  if (!buffer || folder.size() + 1 > size) return static_cast<DWORD>(folder.size() + 1);
  std::wmemcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<DWORD>(folder.size());
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  size_t length = std::strlen(value);
  if (!buffer || length + 1 > size) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  // an empty value gives 0 like an unset one; the cleared error tells the two apart
  if (length == 0) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(length);
}
