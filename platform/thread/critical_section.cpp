// Critical sections: recursive locks living in the caller's CRITICAL_SECTION storage.
#include <win/thread.h>

#include <mutex>
#include <new>

namespace {

// Constructs a std::recursive_mutex inside the caller's own storage, so initialising must precede
// every other call and deleting ends the lock's life without freeing memory.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque), "critical section storage too small");
static_assert(alignof(std::recursive_mutex) <= 8, "critical section storage misaligned");

std::recursive_mutex* Lock(LPCRITICAL_SECTION cs) {
  // The storage is declared as another type, so launder is needed to reach the mutex constructed
  // there.
  return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { new (cs->opaque) std::recursive_mutex(); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD /*spinCount*/) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { Lock(cs)->lock(); }
// Succeeds again for the owning thread; each success needs its own leave.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return Lock(cs)->try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { Lock(cs)->unlock(); }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) { Lock(cs)->~recursive_mutex(); }
