// Skin timers on the timer thread (driven by the timer clock) and cursors made from skin images.
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/tests/TestSkin.h"
#include "gui/guilib/timer/ICursor.h"
#include "gui/guilib/timer/ITimer.h"
#include "gui/guilib/w32/W32Window.h"
#include "testing/Sandbox.h"

#include <win/cursor.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

namespace GuiLib {
namespace {

// Periods far longer than any test runs, so only clock moves make ticks.
constexpr double kPeriod = 100.0;
// The same period as kPeriod in the clock's unit: Start takes seconds and the clock moves in
// milliseconds, so 100.0 is 100000 here. Change the two together.
constexpr DWORD kPeriodMs = 100000;

struct Ticks {
  std::vector<double> elapsed;  // written on the timer thread, read after the clock move returns
  // When set, the tick stops this timer from inside its own callback; null lets it run on.
  ITimer* stopInside = nullptr;
};

void Record(void* user, double elapsed) {
  auto* t = static_cast<Ticks*>(user);
  // Recorded before the stop, so the tick that stops the timer is counted too.
  t->elapsed.push_back(elapsed);
  if (t->stopInside) t->stopInside->Stop();
}

TEST(SkinTimer, TicksFollowTheTimerClock) {
  struct Row {
    const char* label;
    bool repeat;
    // In milliseconds: 300000 holds three periods, so a repeating timer ticks 3 times and a single
    // one once, while 50000 ends before the first tick.
    DWORD advance;
    size_t ticks;
  } rows[] = {
      {"repeating, half its period", true, kPeriodMs / 2, 0},
      {"repeating, three periods", true, 3 * kPeriodMs, 3},
      {"once, three periods", false, 3 * kPeriodMs, 1},
  };
  for (const Row& row : rows) {
    ITimer* timer = nullptr;
    ITimer::CreateTimer(timer);
    Ticks ticks;
    ASSERT_TRUE(timer->Start(kPeriod, row.repeat, &Record, &ticks)) << row.label;
    LumetraTimerClockAdvance(row.advance);
    EXPECT_EQ(ticks.elapsed.size(), row.ticks) << row.label;
    // Equal neighbours are allowed, since one clock move can bring several ticks. With fewer than
    // two ticks there is nothing to compare.
    for (size_t i = 1; i < ticks.elapsed.size(); ++i) EXPECT_LE(ticks.elapsed[i - 1], ticks.elapsed[i]) << row.label;
    for (double e : ticks.elapsed) EXPECT_GE(e, 0.0) << row.label;
    // The repeating timers are still running here and point at this round's ticks, so they must go
    // before that variable does.
    ITimer::DestroyTimer(timer);
    EXPECT_EQ(timer, nullptr);
  }
}

TEST(SkinTimer, StartsOnceUntilStoppedAndStopsFromItsOwnTick) {
  ITimer* timer = nullptr;
  ITimer::CreateTimer(timer);
  Ticks ticks;
  ASSERT_TRUE(timer->Start(kPeriod, true, &Record, &ticks));
  EXPECT_FALSE(timer->Start(kPeriod, true, &Record, &ticks)) << "already running";
  timer->Stop();
  LumetraTimerClockAdvance(2 * kPeriodMs);
  EXPECT_TRUE(ticks.elapsed.empty()) << "a stopped timer does not tick";
  ASSERT_TRUE(timer->Start(kPeriod, true, &Record, &ticks)) << "a stopped timer starts again";
  // A tick that stops its own timer neither waits for itself nor ticks again.
  ticks.stopInside = timer;
  // Three periods pass in one move, yet only the first may tick, as it stops the timer.
  LumetraTimerClockAdvance(3 * kPeriodMs);
  EXPECT_EQ(ticks.elapsed.size(), 1u);
  ticks.stopInside = nullptr;
  ASSERT_TRUE(timer->Start(kPeriod, true, &Record, &ticks));
  // Destroyed while running: no tick reaches it or its user data afterwards.
  ITimer::DestroyTimer(timer);
  LumetraTimerClockAdvance(3 * kPeriodMs);
  // The list is not cleared between the stages: the 1 is the self-stopped tick from before, and
  // any stray tick would raise it.
  EXPECT_EQ(ticks.elapsed.size(), 1u);
  // A second holder call replaces the held timer.
  ITimer::CreateTimer(timer);
  ASSERT_TRUE(timer->Start(kPeriod, true, &Record, &ticks));
  // The held timer is still running when it is replaced, and the new one is never started, so any
  // later tick could only come from the old one.
  ITimer::CreateTimer(timer);
  EXPECT_NE(timer, nullptr);
  LumetraTimerClockAdvance(kPeriodMs);
  EXPECT_EQ(ticks.elapsed.size(), 1u) << "the replaced timer went with its ticks";
  ITimer::DestroyTimer(timer);
}

TEST(SkinTimer, PeriodsOutsideWhatTheQueueTakesStartNothingOrTheLongest) {
  ITimer* timer = nullptr;
  ITimer::CreateTimer(timer);
  Ticks ticks;
  EXPECT_FALSE(timer->Start(std::nan(""), true, &Record, &ticks));
  EXPECT_FALSE(timer->Start(-1.0, true, &Record, &ticks));
  EXPECT_FALSE(timer->Start(-HUGE_VAL, false, &Record, &ticks));
  // A period too long for the queue is shortened to the longest it takes instead of being refused,
  // unlike NaN and negative values. Ten test periods do not reach it.
  ASSERT_TRUE(timer->Start(1e300, false, &Record, &ticks)) << "the longest period there is";
  LumetraTimerClockAdvance(10 * kPeriodMs);
  EXPECT_TRUE(ticks.elapsed.empty());
  // A single-shot timer that has not ticked yet still counts as running, so the next Start needs
  // this stop.
  timer->Stop();
  ASSERT_TRUE(timer->Start(HUGE_VAL, false, &Record, &ticks));
  timer->Stop();
  ITimer::DestroyTimer(timer);
}

// sanitize: a tick stops its timer while the GUI thread stops it too; one of them deletes the
// timer, no tick follows, and the timer starts again.
TEST(SkinTimer, StopsFromTheGuiThreadAndFromATickAtOnce) {
  struct Race {
    ITimer* timer = nullptr;
    // The two flags form a handshake: the first tells the GUI thread that the tick has begun, the
    // second holds the tick until that thread is about to stop the timer, so both stops overlap.
    std::atomic<bool> ticking{false}, stopping{false};
    std::atomic<int> ticks{0};
  };
  // Captures nothing, so that it converts to the plain function pointer Start takes; the shared
  // state comes through the user pointer.
  auto tick = [](void* user, double) {
    auto* race = static_cast<Race*>(user);
    ++race->ticks;
    race->ticking = true;
    while (!race->stopping.load()) std::this_thread::yield();
    race->timer->Stop();
  };
  ITimer* timer = nullptr;
  ITimer::CreateTimer(timer);
  for (int round = 0; round < 100; ++round) {
    Race race;
    race.timer = timer;
    ASSERT_TRUE(timer->Start(kPeriod, true, tick, &race)) << round;
    // The clock moves on a thread of its own because the move waits for the tick, and the tick
    // waits for this thread. Moved from here, neither would ever finish.
    std::thread clock([] { LumetraTimerClockAdvance(kPeriodMs); });
    while (!race.ticking.load()) std::this_thread::yield();
    // Set before the stop: if Stop waits for a running tick, that tick must already be free to
    // leave its loop.
    race.stopping = true;
    timer->Stop();
    // Joined before the round ends, since the tick uses the race state on this stack.
    clock.join();
    // A timer still queued would tick twice more in these two periods and make the count 3.
    LumetraTimerClockAdvance(2 * kPeriodMs);
    EXPECT_EQ(race.ticks.load(), 1) << round;
  }
  ITimer::DestroyTimer(timer);
}

class SkinCursorTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    dir_ = sandbox_.Root() + "/skin";
    std::filesystem::create_directories(dir_);
    testskin::WriteTestSkin(dir_);  // bg.png is 40 x 40, red.png 16 x 16
  }
  std::string dir_;
};

TEST_F(SkinCursorTest, AnImageGivesACursorHotInItsMiddleUntilUnloaded) {
  struct Row {
    const char* label;
    const char* file;
    bool loads;
    // One number serves both axes because the images are square: half the side, so 40 gives 20 and
    // 16 gives 8. Rows that do not load never check it.
    DWORD hot;
  } rows[] = {
      {"40 x 40", "bg.png", true, 20},
      {"16 x 16", "red.png", true, 8},
      {"missing", "none.png", false, 0},
      {"not an image", "skin.lua", false, 0},
  };
  for (const Row& row : rows) {
    ICursor* cursor = nullptr;
    ICursor::CreateCursor(cursor);
    EXPECT_TRUE(cursor->IsEmpty()) << row.label;
    EXPECT_EQ(cursor->LoadFrom(Utf8ToWide(dir_), Utf8ToWide(row.file)), row.loads) << row.label;
    EXPECT_EQ(cursor->IsEmpty(), !row.loads) << row.label;
    EXPECT_EQ(cursor->GetValue1(), 0) << row.label;
    EXPECT_EQ(cursor->GetValue2(), 0) << row.label;
    if (row.loads) {
      // Kept in a local so that it can still be queried after Unload, when the cursor no longer
      // holds it.
      HCURSOR handle = CursorHandle(cursor->GetNative());
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(handle, &info)) << row.label;
      EXPECT_EQ(info.xHotspot, row.hot) << row.label;
      EXPECT_EQ(info.yHotspot, row.hot) << row.label;
      // GetIconInfo hands out new bitmaps that the caller owns, so both are deleted here. The
      // later call on the dead handle fails and leaves none to delete.
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      EXPECT_FALSE(cursor->Load(Utf8ToWide(dir_ + "/red.png"))) << row.label << ": a second image while loaded";
      EXPECT_TRUE(cursor->Unload()) << row.label;
      EXPECT_FALSE(GetIconInfo(handle, &info)) << row.label << ": the icon went with it";
      EXPECT_TRUE(cursor->Load(Utf8ToWide(dir_ + "/red.png"))) << row.label << ": loads again after Unload";
    }
    ICursor::DestroyCursor(cursor);
    EXPECT_EQ(cursor, nullptr);
  }
}

}  // namespace
}  // namespace GuiLib
