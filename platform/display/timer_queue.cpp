// Timer-queue timers: one timer thread with the timers ordered by their due times on the
// timer clock. A move of the clock (LumetraTimerClockAdvance) returns once every callback it
// made due has run.
#include "platform/core/clock.h"

#include <win/timerqueue.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace lumetra::platform {

namespace {

struct QueueTimer {
  WAITORTIMERCALLBACK callback = nullptr;
  PVOID parameter = nullptr;
  DWORD period = 0;
  Clock::time_point due;
  bool running = false;
  bool deleted = false;
};

// All guarded by lock.
struct TimerThread {
  std::mutex lock;
  std::condition_variable changed;
  std::map<uintptr_t, std::shared_ptr<QueueTimer>> timers;
  uintptr_t next = 1;
  std::thread::id thread;
  bool started = false;
  uint64_t generation = 0;  // bumped when a pass over due timers ends
  uint64_t wanted = 0;      // a clock move waits for the pass after it
  uint64_t edits = 0;       // bumped when a timer is made, so the wait takes its due time

  void Start() {
    if (started) return;
    started = true;
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    thread = std::this_thread::get_id();
    for (;;) {
      Clock::time_point now = TimerNow();
      std::shared_ptr<QueueTimer> due;
      for (auto& [id, t] : timers)
        if (!t->deleted && !t->running && t->due <= now && (!due || t->due < due->due)) due = t;
      if (due) {
        due->running = true;
        hold.unlock();
        due->callback(due->parameter, TRUE);
        hold.lock();
        due->running = false;
        if (due->period && !due->deleted)
          due->due += std::chrono::milliseconds(due->period);
        else
          due->deleted = true;
        std::erase_if(timers, [](const auto& entry) { return entry.second->deleted && !entry.second->running; });
        changed.notify_all();
        continue;
      }
      generation = wanted;
      changed.notify_all();
      Clock::time_point wake = Clock::time_point::max();
      for (auto& [id, t] : timers)
        if (!t->deleted) wake = std::min(wake, TimerToReal(t->due));
      uint64_t seen = wanted, seenEdits = edits;
      auto moved = [&] { return wanted != seen || edits != seenEdits; };
      if (wake == Clock::time_point::max())
        changed.wait(hold, [&] { return moved() || HasLive(); });
      else
        changed.wait_until(hold, wake, moved);
    }
  }

  bool HasLive() {
    for (auto& [id, t] : timers)
      if (!t->deleted) return true;
    return false;
  }
};

TimerThread& Thread() {
  static Immortal<TimerThread> thread;
  return thread.Get();
}

// After a clock move the thread makes one pass; the move waits for it, unless it is a callback.
void OnClockMoved() {
  TimerThread& t = Thread();
  std::unique_lock<std::mutex> hold(t.lock);
  if (!t.started || t.thread == std::this_thread::get_id()) return;
  uint64_t target = ++t.wanted;
  t.changed.notify_all();
  t.changed.wait(hold, [&] { return t.generation >= target; });
}

struct ListenerRegistration {
  ListenerRegistration() { AddTimerClockListener(OnClockMoved); }
} gListener;

}  // namespace

}  // namespace lumetra::platform

using namespace lumetra::platform;

BOOL CreateTimerQueueTimer(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback, PVOID parameter, DWORD due,
                           DWORD period, ULONG flags) {
  if (!timer || !callback || queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TimerThread& t = Thread();
  std::lock_guard<std::mutex> hold(t.lock);
  auto entry = std::make_shared<QueueTimer>();
  entry->callback = callback;
  entry->parameter = parameter;
  entry->period = (flags & WT_EXECUTEONLYONCE) ? 0 : period;
  entry->due = TimerNow() + std::chrono::milliseconds(due);
  uintptr_t id = t.next++;
  t.timers[id] = entry;
  *timer = reinterpret_cast<HANDLE>(id);
  ++t.edits;
  t.Start();
  t.changed.notify_all();
  return TRUE;
}

BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completion) {
  if (queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TimerThread& t = Thread();
  std::unique_lock<std::mutex> hold(t.lock);
  auto it = t.timers.find(reinterpret_cast<uintptr_t>(timer));
  if (it == t.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<QueueTimer> entry = it->second;
  entry->deleted = true;
  bool wait = completion == INVALID_HANDLE_VALUE && t.thread != std::this_thread::get_id();
  if (wait) t.changed.wait(hold, [&] { return !entry->running; });
  if (!entry->running) t.timers.erase(reinterpret_cast<uintptr_t>(timer));
  t.changed.notify_all();
  return TRUE;
}
