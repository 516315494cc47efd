// The window timer and the thread timer: how often they call, on which thread, and how they end
// (stopped, destroyed, destroyed from inside their own callback).
#include "shared/lumetra.error.h"
#include "shared/lumetra.timer.h"
#include "testing/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using lumetra::win32::CMsgTimer;
using lumetra::win32::CThreadTimer;

// Waits up to ms for the flag; a stuck timer fails the test instead of hanging it.
bool WaitFor(const std::atomic<bool>& flag, int ms = 20000) {
  // The limit counts sleep steps, not clock time: 20000 ms is 4000 sleeps of 5 ms, and as each may
  // overrun, the real wait can be longer.
  for (int waited = 0; waited < ms; waited += 5) {
    if (flag.load()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches a flag set during the final sleep, and makes an ms of 0 a single test.
  return flag.load();
}

// ---- CThreadTimer --------------------------------------------------------------------------

struct Counter {
  // The atomics are written on the timer's thread while the test polls them. target and timer are
  // plain fields, so they are set only while no loop runs.
  std::atomic<int> calls{0};
  std::atomic<bool> reached{false};
  int target = 0;
  CThreadTimer* timer = nullptr;
};

// On the target call it says so and stays inside the call until a stop has begun, so the
// number of calls is exact whatever the machine's load.
void __stdcall CountUntilStopped(void* data) {
  auto* counter = static_cast<Counter*>(data);
  int n = ++counter->calls;
  if (n != counter->target) return;
  // This must come before the loop below: the test calls stop() only after seeing the flag, and
  // the loop ends only once that stop has begun. The other way round, both would wait for each
  // other.
  counter->reached = true;
  while (counter->timer->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ThreadTimer, CallsUntilStoppedAndNeverAfterStopReturns) {
  Counter counter;
  counter.target = 3;
  CThreadTimer timer(&CountUntilStopped, 10, &counter);
  counter.timer = &timer;
  timer.start();
  ASSERT_TRUE(WaitFor(counter.reached));
  timer.stop();  // returns once the third call has finished
  EXPECT_EQ(counter.calls.load(), 3);
  EXPECT_FALSE(timer.running());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(counter.calls.load(), 3);
}

void __stdcall Count(void* data) { ++static_cast<Counter*>(data)->calls; }

TEST(ThreadTimer, StopDuringThePauseCutsItShortWithoutACall) {
  Counter counter;
  CThreadTimer timer(&Count, 60 * 60 * 1000, &counter);
  timer.start();
  EXPECT_TRUE(timer.running());
  timer.stop();  // an hour's pause is not waited out
  // Zero calls also shows that the pause comes before the first call, not after it.
  EXPECT_EQ(counter.calls.load(), 0);
  EXPECT_FALSE(timer.running());
}

TEST(ThreadTimer, StopWithoutStartReturnsAndStartTwiceRunsOneLoop) {
  Counter counter;
  counter.target = 2;
  CThreadTimer timer(&CountUntilStopped, 5, &counter);
  counter.timer = &timer;
  timer.stop();
  EXPECT_FALSE(timer.running());
  timer.start();
  // A second loop would show in the count: while one callback is held at call 2, the other loop
  // would go on to call 3.
  timer.start();
  ASSERT_TRUE(WaitFor(counter.reached));
  timer.stop();
  EXPECT_EQ(counter.calls.load(), 2);
  // stopped, it starts again
  counter.reached = false;
  // calls is not reset, so the second run goes on from 2 and is held at 4. The flag is cleared
  // before start(), or WaitFor would return at once on its old value.
  counter.target = 4;
  timer.start();
  ASSERT_TRUE(WaitFor(counter.reached));
  timer.stop();
  EXPECT_EQ(counter.calls.load(), 4);
}

TEST(ThreadTimer, DestroyedWhileRunningEnds) {
  Counter counter;
  {
    CThreadTimer timer(&Count, 1, &counter);
    timer.start();
    while (counter.calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Read only after the destructor has run; with a 1 ms period the number of calls by then is not
  // fixed, so the test checks only that it stays the same.
  int seen = counter.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.calls.load(), seen);
}

struct SelfDestroying {
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  int last = 0;
  CThreadTimer* timer = nullptr;
};

void __stdcall DestroyOnSecondCall(void* data) {
  auto* state = static_cast<SelfDestroying*>(data);
  if (++state->calls != state->last) return;
  // This runs inside the timer's own callback, so the destructor cannot wait for that callback to
  // return.
  delete state->timer;
  state->timer = nullptr;
  // Set last, because the test may then go on to its end, and state lives on its stack.
  state->done = true;
}

TEST(ThreadTimer, DestroyedFromItsOwnCallbackStopsCleanly) {
  SelfDestroying state;
  state.last = 2;
  state.timer = new CThreadTimer(&DestroyOnSecondCall, 5, &state);
  state.timer->start();
  ASSERT_TRUE(WaitFor(state.done));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(state.calls.load(), 2);
}

void __stdcall StopFromInside(void* data) {
  auto* state = static_cast<SelfDestroying*>(data);
  ++state->calls;
  state->timer->stop();
  state->done = true;
}

TEST(ThreadTimer, StopFromInsideItsCallbackEndsTheLoopAndStartWorksAgain) {
  SelfDestroying state;
  CThreadTimer timer(&StopFromInside, 5, &state);
  state.timer = &timer;
  timer.start();
  ASSERT_TRUE(WaitFor(state.done));
  // done is set while the callback is still running, so running() may stay true for a moment; the
  // poll allows 2000 steps of 5 ms, about 10 seconds.
  for (int i = 0; i < 2000 && timer.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(state.calls.load(), 1);
  state.done = false;
  timer.start();
  ASSERT_TRUE(WaitFor(state.done));
  EXPECT_EQ(state.calls.load(), 2);
}

// ---- CMsgTimer -----------------------------------------------------------------------------

struct WindowTicks {
  int calls = 0;
  // calls is raised before it is compared, so the first value tested is 1 and a quitAt of 0 never
  // quits.
  int quitAt = 0;
  DWORD thread = 0;
  CMsgTimer* timer = nullptr;
  bool destroyAtQuit = false;
};

void __stdcall Tick(void* data) {
  auto* ticks = static_cast<WindowTicks*>(data);
  ticks->thread = GetCurrentThreadId();
  if (++ticks->calls != ticks->quitAt) return;
  if (ticks->destroyAtQuit) {
    delete ticks->timer;
    ticks->timer = nullptr;
  }
  // Makes GetMessageW return 0, which ends PumpUntilQuit. The pump has no time limit of its own,
  // so a test using it depends on this call being reached.
  PostQuitMessage(0);
}

void PumpUntilQuit() {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

TEST(MsgTimer, CallsBackOnTheCreatingThreadWhileItDispatches) {
  WindowTicks ticks;
  ticks.quitAt = 3;
  CMsgTimer timer(&Tick, 5, &ticks);
  timer.start();
  PumpUntilQuit();
  timer.stop();
  EXPECT_EQ(ticks.calls, 3);
  EXPECT_EQ(ticks.thread, GetCurrentThreadId());
  // stopped: nothing more while the thread keeps dispatching
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  lumetra::testing::PumpPending();
  EXPECT_EQ(ticks.calls, 3);
}

TEST(MsgTimer, ThreadThatDoesNotDispatchIsNeverCalled) {
  WindowTicks ticks;
  CMsgTimer timer(&Tick, 1, &ticks);
  timer.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks.calls, 0);
}

TEST(MsgTimer, SecondTimerWhileTheFirstExistsThrows) {
  WindowTicks ticks;
  auto first = std::make_unique<CMsgTimer>(&Tick, 10, &ticks);
  EXPECT_THROW(CMsgTimer second(&Tick, 10, &ticks), lumetra::err::CException);
  first.reset();
  // the class went with the first: a new timer can be made
  EXPECT_NO_THROW(CMsgTimer third(&Tick, 10, &ticks));
}

TEST(MsgTimer, DestroyedFromItsOwnCallbackStopsCleanly) {
  WindowTicks ticks;
  ticks.quitAt = 2;
  ticks.destroyAtQuit = true;
  ticks.timer = new CMsgTimer(&Tick, 5, &ticks);
  ticks.timer->start();
  PumpUntilQuit();
  EXPECT_EQ(ticks.timer, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  lumetra::testing::PumpPending();
  EXPECT_EQ(ticks.calls, 2);
  // Only one timer can exist at a time, so this succeeds only if the delete inside the callback
  // also gave up the window class.
  EXPECT_NO_THROW(CMsgTimer next(&Tick, 10, &ticks));
}

}  // namespace
