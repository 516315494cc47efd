// Threads: each is a detached std::thread behind a counted object that becomes signalled when
// the thread has ended (after its thread-local clean-up), with a start gate for the suspend
// count and a kept priority.
#include <win/crashio.h>
#include <win/thread.h>

#include "platform/core/kernel.h"

#include <sys/resource.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

namespace lumetra::platform {

namespace {

constexpr DWORD kMaximumSuspendCount = 127;
constexpr DWORD kSignalRefcountExceeded = 156;  // ERROR_SIGNAL_REFCOUNT_EXCEEDED

class ThreadObject : public KernelObject {
public:
  bool TryAcquire(DWORD, bool&) override { return finished; }

  // All guarded by KernelLock.
  DWORD id = 0;
  bool idKnown = false;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD suspendCount = 0;
  int priority = THREAD_PRIORITY_NORMAL;
};

// The calling thread's object. Made first thing on threads this layer starts (so it is
// destroyed last of their thread-locals) and on first need on any other thread; its end marks
// the thread finished.
struct ThreadSelf {
  ~ThreadSelf() {
    if (!object) return;
    std::lock_guard<std::mutex> guard(KernelLock());
    object->finished = true;
    object->WakeWaiters();
  }
  std::shared_ptr<ThreadObject> object;
};
thread_local ThreadSelf tSelf;

std::shared_ptr<ThreadObject> Self() {
  if (!tSelf.object) {
    auto object = std::make_shared<ThreadObject>();
    object->id = CurrentThreadId();
    object->idKnown = true;
    tSelf.object = std::move(object);
  }
  return tSelf.object;
}

// Lower priorities map to higher nice values; raising is never attempted.
void ApplyPriority(int priority) {
  int nice = 0;
  if (priority <= THREAD_PRIORITY_IDLE)
    nice = 19;
  else if (priority <= THREAD_PRIORITY_LOWEST)
    nice = 10;
  else if (priority <= THREAD_PRIORITY_BELOW_NORMAL)
    nice = 5;
  if (nice == 0) return;
  errno = 0;
  int current = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && current < nice) setpriority(PRIO_PROCESS, 0, nice);  // the calling thread only
}

void ThreadMain(std::shared_ptr<ThreadObject> object, std::function<DWORD()> body) {
  // a thread that runs off its stack is reported like any other crash
  LumetraInstallThreadCrashStack();
  tSelf.object = object;
  int priority;
  {
    std::unique_lock<std::mutex> lock(KernelLock());
    object->id = GetCurrentThreadId();
    object->idKnown = true;
    object->WakeWaiters();
    std::condition_variable gate;
    object->AddWaiter(&gate);
    gate.wait(lock, [&] { return object->suspendCount == 0; });
    object->RemoveWaiter(&gate);
    priority = object->priority;
  }
  ApplyPriority(priority);
  DWORD code = body();
  std::lock_guard<std::mutex> guard(KernelLock());
  object->exitCode = code;
}

HANDLE StartThread(std::function<DWORD()> body, DWORD flags, DWORD* threadId) {
  auto object = std::make_shared<ThreadObject>();
  object->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  try {
    std::thread(ThreadMain, object, std::move(body)).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The id is the one the thread itself reports, so wait until it has said it.
    std::unique_lock<std::mutex> lock(KernelLock());
    std::condition_variable known;
    object->AddWaiter(&known);
    known.wait(lock, [&] { return object->idKnown; });
    object->RemoveWaiter(&known);
    if (threadId) *threadId = object->id;
  }
  return InsertHandle(object);
}

std::shared_ptr<KernelObject> CurrentThreadObject() { return Self(); }

// GetCurrentThread's pseudo handle names the calling thread's object from the layer's load on.
[[maybe_unused]] const bool kPseudoHandleKnown = (SetCurrentThreadObject(CurrentThreadObject), true);

}  // namespace

}  // namespace lumetra::platform

using namespace lumetra::platform;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return StartThread([start, parameter] { return start(parameter); }, flags, threadId);
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned flags,
                         unsigned* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD id = 0;
  HANDLE handle = StartThread([start, argument] { return static_cast<DWORD>(start(argument)); }, flags, &id);
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(handle);
}

DWORD SuspendThread(HANDLE thread) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) return 0xFFFFFFFF;
  std::lock_guard<std::mutex> guard(KernelLock());
  if (object->suspendCount >= kMaximumSuspendCount) {
    SetLastError(kSignalRefcountExceeded);
    return 0xFFFFFFFF;
  }
  return object->suspendCount++;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) return 0xFFFFFFFF;
  std::lock_guard<std::mutex> guard(KernelLock());
  DWORD previous = object->suspendCount;
  if (previous > 0 && --object->suspendCount == 0) object->WakeWaiters();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    if (object) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  *exitCode = object->finished ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) return 0;
  std::lock_guard<std::mutex> guard(KernelLock());
  return object->id;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(kCurrentThreadPseudoHandle); }

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) return FALSE;
  bool self;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    object->priority = priority;
    self = object->idKnown && object->id == GetCurrentThreadId();
  }
  // Another running thread keeps its nice value; a suspended one applies it when it starts.
  if (self) ApplyPriority(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> guard(KernelLock());
  return object->priority;
}
