// The running process's own facts: its pseudo handle and id, the handle OpenProcess gives for
// it, whether a tracer follows it (a debugger, local or remote, is a tracer here), its
// environment variables, and the working-set trim of the hang check, which has nothing to do on
// Linux (the kernel keeps no per-process limits).
#include <win/process.h>

#include "platform/core/kernel.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// As on Windows, the pseudo handle of the current process is the value -1.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// A handle to the own process; it is never signalled, as the process waiting on it still runs.
class ProcessObject : public lumetra::platform::KernelObject {
public:
  explicit ProcessObject(DWORD access) : m_access(access) {}
  bool TryAcquire(DWORD, bool&) override { return false; }
  DWORD Access() const { return m_access; }

private:
  const DWORD m_access;  // set once at creation
};

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  if (processId != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return lumetra::platform::InsertHandle(std::make_shared<ProcessObject>(desiredAccess));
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
