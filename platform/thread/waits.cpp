// The thread facility's waits over the layer's handle table and wait loop (core/kernel.h), and
// closing handles.
#include <win/thread.h>

#include "platform/core/kernel.h"

using namespace lumetra::platform;

BOOL CloseHandle(HANDLE handle) {
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
  (void)alertable;
  // The list may hold 1 to MAXIMUM_WAIT_OBJECTS handles. A bad count or null list is refused here,
  // before the lookup reads the array.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> held;  // keeps every object alive during the wait
  std::vector<KernelObject*> objects;
  if (!LookupWaitables(count, handles, held, objects)) return WAIT_FAILED;
  if (waitAll && !CheckWaitAll(objects)) return WAIT_FAILED;
  // Both checks above run before the kernel lock is taken. Locals are destroyed in reverse order,
  // so on return this lock is released before held drops its references.
  std::unique_lock<std::mutex> lock(KernelLock());
  return WaitLocked(lock, objects.data(), count, waitAll != FALSE, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

// The parameter's address serves as a one-element array. It is never null, so a null handle passes
// the argument check and is left to LookupWaitables.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}
