// Inside the platform layer: the counted objects behind HANDLEs, the handle table and the one
// wait loop that every wait of the layer (objects, message queues, sent messages) goes through.
// Other facilities derive their own handle kinds from KernelObject and insert them here.
#pragma once

#include <win/base.h>

#include "platform/core/immortal.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace lumetra::platform {

using Clock = std::chrono::steady_clock;

// The lock over the state of every waitable object and every message queue. One lock keeps
// multi-object waits and queue wake-ups simple and free of lock-order traps; nobody holds it
// while user code (a window procedure, a thread routine) runs.
std::mutex& KernelLock();

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
  virtual ~KernelObject() = default;

  // All of the following run with KernelLock held.
  // Takes the object for the calling thread if it is available now (an auto-reset event is
  // reset, a mutex becomes owned). abandoned reports a mutex left by a dead owner.
  virtual bool TryAcquire(DWORD threadId, bool& abandoned) = 0;
  // Gives back what a TryAcquire took, when a wait for all objects cannot complete.
  virtual void UndoAcquire(DWORD threadId) { (void)threadId; }
  // A time by which the object should be looked at again even without a wake-up, for state
  // that changes outside this process (or by the clock). False when there is none.
  virtual bool PollAt(Clock::time_point& when) {
    (void)when;
    return false;
  }
  // Whether a wait may name this object (events, mutexes, threads; not files).
  virtual bool IsWaitable() const { return true; }

  void AddWaiter(std::condition_variable* waiter);
  void RemoveWaiter(std::condition_variable* waiter);
  // Wakes every thread waiting on this object; it then re-checks what it waits for.
  void WakeWaiters();

private:
  std::vector<std::condition_variable*> m_waiters;  // guarded by KernelLock
};

// Handle table. Handles are small distinct numbers; a closed handle is never valid again.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object of a handle (GetCurrentThread's pseudo handle included), or null with
// ERROR_INVALID_HANDLE set.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The waitable objects behind handles, held alive for the length of a wait; false (with
// ERROR_INVALID_HANDLE) when a handle is not a waitable object.
bool LookupWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>& held,
                     std::vector<KernelObject*>& objects);

// A wait for all objects cannot name one object twice (it would wait for it to be taken
// twice at once): false with ERROR_INVALID_PARAMETER, as Windows answers.
bool CheckWaitAll(const std::vector<KernelObject*>& objects);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
// Drops the table's reference; false when the handle is not open.
bool RemoveHandle(HANDLE handle);

// The wait loop; lock holds KernelLock. Waits until one object (or, with all, every object)
// can be acquired, or extra (a message queue, may be null) can be acquired, or the time-out
// passes. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_OBJECT_0 + count for extra, or
// WAIT_TIMEOUT.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, KernelObject* const* objects, DWORD count, bool all,
                 DWORD milliseconds, KernelObject* extra);

// What GetCurrentThread's pseudo handle stands for: the calling thread's own object. The
// thread facility hands in the function that makes it, once, when the layer is loaded.
using CurrentThreadObjectFn = std::shared_ptr<KernelObject> (*)();
void SetCurrentThreadObject(CurrentThreadObjectFn fn);
constexpr uintptr_t kCurrentThreadPseudoHandle = static_cast<uintptr_t>(-2);

// The kernel's id of the calling thread (what GetCurrentThreadId reports); not cached, so a
// forked child's thread has its own.
DWORD CurrentThreadId();

}  // namespace lumetra::platform
