// The timer clock: steady time plus a test-driven offset.
#include "platform/core/clock.h"

#include <win/lumetra_test_hooks.h>

#include <atomic>

namespace lumetra::platform {

namespace {

std::atomic<int64_t> gOffsetNs{0};

std::vector<TimerClockListener>& Listeners() {
  static Immortal<std::vector<TimerClockListener>> listeners;
  return listeners.Get();
}
std::mutex& ListenerLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}

}  // namespace

Clock::time_point TimerNow() { return Clock::now() + std::chrono::nanoseconds(gOffsetNs.load()); }

Clock::time_point TimerToReal(Clock::time_point timerTime) {
  return timerTime - std::chrono::nanoseconds(gOffsetNs.load());
}

void AdvanceTimerClock(DWORD milliseconds) {
  gOffsetNs += int64_t(milliseconds) * 1000000;
  std::vector<TimerClockListener> listeners;
  {
    std::lock_guard<std::mutex> hold(ListenerLock());
    listeners = Listeners();
  }
  for (TimerClockListener listener : listeners) listener();
}

void AddTimerClockListener(TimerClockListener listener) {
  std::lock_guard<std::mutex> hold(ListenerLock());
  Listeners().push_back(listener);
}

}  // namespace lumetra::platform

void LumetraTimerClockAdvance(DWORD milliseconds) { lumetra::platform::AdvanceTimerClock(milliseconds); }
