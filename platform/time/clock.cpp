// Tick counts and the performance counter: monotonic nanoseconds. The tick count is the clock
// of the window and timer-queue timers, as on Windows, so that a test that moves that clock
// (LumetraTimerClockAdvance) moves the ticks a wait or a pacing reads along with the timers;
// the performance counter measures real time.
#include <win/time.h>

#include "platform/core/clock.h"

#include <chrono>

#include <time.h>

namespace {

uint64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

ULONGLONG GetTickCount64() {
  const auto since = lumetra::platform::TimerNow().time_since_epoch();
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}
