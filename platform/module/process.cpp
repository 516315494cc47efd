// The running process's own facts on Linux: its pseudo handle, whether a tracer follows it
// (a debugger, local or remote, is a tracer here), and its environment variables.
#include <win/module.h>

#include <cstdlib>
#include <cstring>

namespace {

// As on Windows, the pseudo handle of the current process is the value -1.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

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
