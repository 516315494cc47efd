// The timer clock: steady time plus a test-driven offset.
#include "platform/core/clock.h"

#include <win/lumetra_test_hooks.h>

#include <atomic>

namespace lumetra::platform {

namespace {

std::atomic<int64_t> gOffsetNs{0};
// While frozen the clock stands at gFrozenNs (steady time) plus the offset.
std::atomic<bool> gFrozen{false};
std::atomic<int64_t> gFrozenNs{0};

std::vector<TimerClockListener>& Listeners() {
  static Immortal<std::vector<TimerClockListener>> listeners;
  return listeners.Get();
}
std::mutex& ListenerLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}

}  // namespace

Clock::time_point TimerNow() {
  if (gFrozen.load()) return Clock::time_point(std::chrono::nanoseconds(gFrozenNs.load() + gOffsetNs.load()));
  return Clock::now() + std::chrono::nanoseconds(gOffsetNs.load());
}

Clock::time_point TimerToReal(Clock::time_point timerTime) {
  // A frozen clock reaches a later time only by a move, which wakes the waiters.
  if (gFrozen.load()) return timerTime <= TimerNow() ? Clock::now() : Clock::now() + std::chrono::hours(1);
  return timerTime - std::chrono::nanoseconds(gOffsetNs.load());
}

void FreezeTimerClock(bool frozen) {
  if (frozen && !gFrozen.load()) {
    gFrozenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    gFrozen = true;
  } else if (!frozen && gFrozen.load()) {
    // The clock goes on from where it stood.
    int64_t steady = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    gOffsetNs += gFrozenNs.load() - steady;
    gFrozen = false;
  }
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
void LumetraTimerClockFreeze(BOOL frozen) {
  lumetra::platform::FreezeTimerClock(frozen != FALSE);
  lumetra::platform::AdvanceTimerClock(0);  // waiters look again
}
