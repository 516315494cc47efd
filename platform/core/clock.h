// Inside the platform layer: the clock of timers (window timers and timer-queue timers). It is
// the steady clock plus an offset that only tests move forward (LumetraTimerClockAdvance), so a
// test can let minutes of timers pass at once; the facilities with timers listen for the moves.
#pragma once

#include "platform/core/kernel.h"

namespace lumetra::platform {

Clock::time_point TimerNow();
// A timer-clock time as a time of the steady clock (for waits).
Clock::time_point TimerToReal(Clock::time_point timerTime);
// Moves the timer clock forward and runs every listener (without KernelLock held).
void AdvanceTimerClock(DWORD milliseconds);
// While frozen the clock moves only when tests move it.
void FreezeTimerClock(bool frozen);
using TimerClockListener = void (*)();
void AddTimerClockListener(TimerClockListener listener);

}  // namespace lumetra::platform
