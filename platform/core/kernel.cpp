// The handle table and the wait loop that every facility's handles and waits go through (see
// kernel.h).
#include "platform/core/kernel.h"

#include <win/thread.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace lumetra::platform {

namespace {

std::atomic<CurrentThreadObjectFn> gCurrentThreadObject{nullptr};

struct HandleTable {
  std::mutex lock;
  uintptr_t next = 0x100;                                                // guarded by lock
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;  // guarded by lock
};

// Immortal because threads still running at process exit may close or look up handles after static
// destructors have run.
HandleTable& Handles() {
  static Immortal<HandleTable> table;
  return table.Get();
}

}  // namespace

std::mutex& KernelLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}

void SetCurrentThreadObject(CurrentThreadObjectFn fn) { gCurrentThreadObject.store(fn); }

namespace {

// Every wait and lock asks for its thread's id; a system call each time was half of what an
// uncontended wait cost. A forked child's one thread has a new id, so the fork forgets it.
thread_local DWORD tThreadId = 0;

// Runs in the child after fork, where the copied id would still be the parent thread's; zero makes
// the next CurrentThreadId ask the kernel again.
void ForgetThreadIdInChild() { tThreadId = 0; }

// At load, before any id is kept: a first call racing a fork could otherwise leave the child
// waiting on a half-made local static.
[[maybe_unused]] const int gForkForgets = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

DWORD CurrentThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  return tThreadId;
}

void KernelObject::AddWaiter(std::condition_variable* waiter) { m_waiters.push_back(waiter); }

// Erases one entry only: a wait for any object may name the same object twice, which registers its
// waiter twice and removes it twice.
void KernelObject::RemoveWaiter(std::condition_variable* waiter) {
  auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
  if (it != m_waiters.end()) m_waiters.erase(it);
}

// The caller holds KernelLock, so a woken thread goes on only once that lock is released and then
// sees the finished state change.
void KernelObject::WakeWaiters() {
  for (auto* waiter : m_waiters) waiter->notify_all();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  // Values run 0x100, 0x104, 0x108 and are not reused, so a stale handle fails the lookup instead
  // of reaching a newer object.
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  // Until a function has been set, the pseudo handle falls through to the table search like an
  // ordinary value.
  if (value == kCurrentThreadPseudoHandle) {
    if (CurrentThreadObjectFn fn = gCurrentThreadObject.load()) return fn();
  }
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(value);
  if (it == table.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Both vectors grow in step, so index i in either is handles[i]; on false they keep the entries
// gathered before the bad handle.
bool LookupWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>& held,
                     std::vector<KernelObject*>& objects) {
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandle(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    objects.push_back(object.get());
    held.push_back(std::move(object));
  }
  return true;
}

bool CheckWaitAll(const std::vector<KernelObject*>& objects) {
  // Sorts a copy, because the caller's order decides the index that a wait returns.
  std::vector<KernelObject*> sorted(objects);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Only the table's reference goes: a wait that holds the object through LookupWaitables keeps it
// alive until it returns.
bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // released after the table lock: its destructor may lock
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return false;
  doomed = std::move(it->second);
  table.objects.erase(it);
  return true;
}

// Each round tries to take the objects, then sleeps on a condition variable of its own. The lock
// stays held from the failed try until the sleep releases it, so a state change made under
// KernelLock cannot slip in between unnoticed.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, KernelObject* const* objects, DWORD count, bool all,
                 DWORD milliseconds, KernelObject* extra) {
  const DWORD threadId = CurrentThreadId();
  const bool forever = milliseconds == INFINITE;
  const Clock::time_point deadline =
      forever ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
  std::condition_variable waiter;
  bool registered = false;
  // The objects keep a pointer to the local waiter, so every return must run this first, with the
  // lock still held.
  auto unregister = [&] {
    if (!registered) return;
    for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiter(&waiter);
    if (extra) extra->RemoveWaiter(&waiter);
  };

  for (;;) {
    // With no objects, "all" would be met at once; the count test sends that case on to wait for
    // extra or the time-out.
    if (all && count > 0) {
      DWORD taken = 0;
      // The value count means none was abandoned. If three objects are taken and only the one at
      // index 1 was abandoned, the result is WAIT_ABANDONED_0 + 1. When the third is not
      // available, taken stops at 2 and the loop below gives back index 1, then 0, so nothing
      // stays held while sleeping.
      DWORD abandonedIndex = count;
      for (; taken < count; ++taken) {
        bool abandoned = false;
        if (!objects[taken]->TryAcquire(threadId, abandoned)) break;
        if (abandoned && abandonedIndex == count) abandonedIndex = taken;
      }
      if (taken == count) {
        unregister();
        return abandonedIndex < count ? WAIT_ABANDONED_0 + abandonedIndex : WAIT_OBJECT_0;
      }
      while (taken > 0) objects[--taken]->UndoAcquire(threadId);
    } else {
      // The lowest available index wins, and the objects after it are left untouched.
      for (DWORD i = 0; i < count; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(threadId, abandoned)) {
          unregister();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    // Tried last, so available objects go before it, but it also ends a wait for all objects that
    // is still incomplete.
    if (extra) {
      bool unused = false;
      if (extra->TryAcquire(threadId, unused)) {
        unregister();
        return WAIT_OBJECT_0 + count;
      }
    }

    Clock::time_point now = Clock::now();
    // Checked after the tries, so a time-out of 0 still makes one full attempt and returns without
    // registering.
    if (!forever && now >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objects[i]->AddWaiter(&waiter);
      if (extra) extra->AddWaiter(&waiter);
      registered = true;
    }
    Clock::time_point wake = deadline;
    bool timed = !forever;
    // Brings the wake-up forward to the earliest time an object asks for: with 500 ms left and an
    // object asking for 50 ms, the thread wakes after 50 ms and tries again. An infinite wait
    // becomes a timed one the same way.
    auto consider = [&](KernelObject* object) {
      Clock::time_point when;
      if (object->PollAt(when) && (!timed || when < wake)) {
        wake = when;
        timed = true;
      }
    };
    for (DWORD i = 0; i < count; ++i) consider(objects[i]);
    if (extra) consider(extra);
    if (timed)
      waiter.wait_until(lock, wake);
    else
      waiter.wait(lock);
  }
}

}  // namespace lumetra::platform
