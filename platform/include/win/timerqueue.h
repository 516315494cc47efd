// The platform layer's timer-queue timers: callbacks on the layer's timer thread, on the timer
// clock that tests may move forward (LumetraTimerClockAdvance).
#pragma once

#include <win/base.h>
#include <win/thread.h>

typedef void (*WAITORTIMERCALLBACK)(PVOID parameter, BOOLEAN timerOrWaitFired);
#define WT_EXECUTEDEFAULT 0x00000000
#define WT_EXECUTEONLYONCE 0x00000008
#define WT_EXECUTEINTIMERTHREAD 0x00000020
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#endif

// The default queue only (queue null). First run after due ms, then every period ms (0: once).
WINAPI_EXPORT BOOL CreateTimerQueueTimer(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback, PVOID parameter,
                                         DWORD due, DWORD period, ULONG flags);
// completion INVALID_HANDLE_VALUE waits for a running callback of the timer, except on the
// timer thread itself, where a callback deleting its own timer must not wait for itself.
WINAPI_EXPORT BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completion);
