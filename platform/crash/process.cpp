// The crash facility's process calls: the own process opened by id, and the working-set trim of
// the hang check, which has nothing to do on Linux (the kernel keeps no per-process limits).
#include <win/crash.h>
#include <win/module.h>

#include "../thread/KernelObject.h"

namespace {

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
