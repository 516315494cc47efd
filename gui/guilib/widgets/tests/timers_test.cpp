// Timers, counters and ramps on the timer clock: ticks arrive when the test moves the clock,
// and the events when the window's idle pass runs; the window's idle timer runs only while one
// of them needs it.
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"
#include "gui/guilib/window/Window.h"

#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

namespace GuiLib::widgettest {
namespace {

class TimerTest : public WidgetTest {
protected:
  // Only the test moves the clock: on a busy machine the real one would add its own ticks.
  void SetUp() override {
    WidgetTest::SetUp();
    LumetraTimerClockFreeze(TRUE);
  }
  void TearDown() override {
    LumetraTimerClockFreeze(FALSE);
    WidgetTest::TearDown();
  }
  // Moves the clock by ms, then runs the window's idle pass.
  void Tick(DWORD ms) {
    LumetraTimerClockAdvance(ms);
    dynamic_cast<CWindow*>(gui_->GetApp()->FindWindow(L"W"))->OnIdle();
  }
  std::vector<std::wstring> TickAll(int times, DWORD ms) {
    for (int i = 0; i < times; ++i) Tick(ms);
    return Seen();
  }
};

// The window's own messages while the clock moves by ms, steps times: how many were its
// timer's (the idle pass); each is dispatched as the message loop would.
int WindowTimerMessages(HWND window, int steps, DWORD ms) {
  int timers = 0;
  for (int i = 0; i < steps; ++i) {
    LumetraTimerClockAdvance(ms);
    PumpPending([&](const MSG& m) { timers += m.message == WM_TIMER && m.hwnd == window; });
  }
  return timers;
}

// A window at rest gets no timer message however far the clock moves: its idle timer runs while
// a timer, counter or ramp of it runs (their events come from its passes) and stops with them.
TEST_F(TimerTest, TheWindowsIdleTimerRunsOnlyWhileATimerObjectNeedsIt) {
  ASSERT_TRUE(Load("<TIMER name='T' Period='0.1'>" + Note("Tick", "tick") + "</TIMER>" +
                   "<COUNTER name='C' StartValue='0' StopValue='2' NumSteps='2' Period='0.1'>" +
                   Note("at.stop.value", "stop") + "</COUNTER>" +
                   "<TIMED_VALUE_RAMP name='R' LeftValue='0' RightValue='1' Value='0' NumSteps='2' Period='0.1'>" +
                   Note("Stopped", "ramped") + "</TIMED_VALUE_RAMP>"));
  HWND window = gui_->GetWindowHandle(L"W");
  ASSERT_NE(window, nullptr);
  Seen();
  EXPECT_EQ(WindowTimerMessages(window, 100, 100), 0) << "ten seconds at rest";
  struct Case {
    const char* label;
    const wchar_t* object;
    const wchar_t* command;
    std::vector<std::wstring> seen;  // what the passes delivered
  } cases[] = {
      {"a timer's one tick", L"T", L"START", {L"tick"}},
      {"a counter to its stop value", L"C", L"START", {L"stop"}},
      {"a ramp to its bound", L"R", L"GoRight", {L"ramped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Send(c.object, {{L"fire.event", c.command}});
    EXPECT_GT(WindowTimerMessages(window, 20, 33), 0) << "the passes run while it does";
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_EQ(WindowTimerMessages(window, 100, 100), 0) << "done: at rest again";
  }
  // A repeating timer keeps the passes until it is stopped.
  Send(L"T", {{L"Repeat", L"T"}, {L"fire.event", L"START"}});
  EXPECT_GT(WindowTimerMessages(window, 60, 100), 50);
  Send(L"T", {{L"fire.event", L"STOP"}});
  WindowTimerMessages(window, 1, 33);  // the pass that finds nothing left to do
  EXPECT_EQ(WindowTimerMessages(window, 100, 100), 0);
}

TEST_F(TimerTest, ATimerRampsInStepsAndStops) {
  ASSERT_TRUE(Load("<TIMER name='T' Period='0.05' StartValue='0' FinalValue='10' NumSteps='4'>" +
                   Note("Value", "$decimal") + Note("Value", "$integer") + Note("Tick", "tick") + "</TIMER>"));
  Seen();
  Send(L"T", {{L"fire.event", L"START.RAMPED"}});
  EXPECT_EQ(TickAll(6, 50),
            (std::vector<std::wstring>{L"2.500000", L"2", L"5.000000", L"5", L"7.500000", L"7", L"10.000000", L"10"}));
  Send(L"T", {{L"FinalValue", L"0"}, {L"fire.event", L"START.RAMPED"}});
  EXPECT_TRUE(TickAll(3, 50).empty()) << "a final value equal to the start does nothing";
  // A period below 33 ms runs at 33 ms; a START while running starts again.
  Send(L"T", {{L"Period", L"0.01"}, {L"Repeat", L"T"}, {L"fire.event", L"START"}});
  EXPECT_TRUE(TickAll(1, 20).empty());
  EXPECT_EQ(TickAll(1, 13), std::vector<std::wstring>{L"tick"});
  Send(L"T", {{L"fire.event", L"START"}});
  EXPECT_TRUE(TickAll(1, 20).empty()) << "restarted: the period counts from the START";
  EXPECT_EQ(TickAll(1, 13), std::vector<std::wstring>{L"tick"});
  Send(L"T", {{L"fire.event", L"STOP"}});
  EXPECT_TRUE(TickAll(3, 40).empty());
}

TEST_F(TimerTest, ACounterCountsToItsStopValue) {
  ASSERT_TRUE(Load("<COUNTER name='C' StartValue='0' StopValue='3' NumSteps='3' Period='1'>" + Note("Tick", "tick") +
                   Note("at.stop.value", "stop") + "</COUNTER>"));
  Seen();
  Send(L"C", {{L"fire.event", L"START"}});
  EXPECT_EQ(TickAll(4, 1000), (std::vector<std::wstring>{L"tick", L"tick", L"tick", L"stop"}));
  std::wstring value;
  ASSERT_TRUE(Object(L"C")->GetRunTimePropValue(L"!value", value));
  EXPECT_EQ(value, L"3.000000");
  // A stop value given while counting is the one the ticks stop at.
  Send(L"C", {{L"StopValue", L"10"}, {L"NumSteps", L"10"}, {L"fire.event", L"START"}});
  TickAll(2, 1000);
  Send(L"C", {{L"StopValue", L"3"}});
  EXPECT_EQ(TickAll(2, 1000), (std::vector<std::wstring>{L"tick", L"stop"}));
  Send(L"C", {{L"StopValue", L"3"}, {L"NumSteps", L"3"}});
  // A START while counting starts from the start value again.
  Send(L"C", {{L"fire.event", L"START"}});
  TickAll(1, 1000);
  Send(L"C", {{L"fire.event", L"START"}});
  Object(L"C")->GetRunTimePropValue(L"!value", value);
  EXPECT_EQ(value, L"0.000000");
  Send(L"C", {{L"fire.event", L"STOP"}});
  Seen();
  struct Row {
    const char* label;
    const wchar_t* steps;
    const wchar_t* start;
    const wchar_t* stop;
  } rows[] = {{"no steps: no finite step", L"0", L"0", L"3"},
              {"start equals stop, no steps", L"0", L"0", L"0"},
              {"a step of 0", L"3", L"0", L"0"},
              {"a span too wide for a double", L"1", L"-1e308", L"1e308"},
              {"an infinite stop value", L"3", L"0", L"inf"},
              {"a stop value that is not a number", L"3", L"0", L"nan"}};
  for (const Row& r : rows) {
    Send(L"C", {{L"NumSteps", r.steps}, {L"StartValue", r.start}, {L"StopValue", r.stop}, {L"fire.event", L"START"}});
    EXPECT_TRUE(TickAll(3, 1000).empty()) << r.label;
  }
}

TEST_F(TimerTest, ATimedValueRampMovesToItsBoundAndMirrorsTheValue) {
  ASSERT_TRUE(Load("<TIMED_VALUE_RAMP name='R' LeftValue='0' RightValue='100' Value='0' NumSteps='4' Period='0.05'>" +
                   Note("Value", "$decimal") + Note("Value", "$opposite.decimal") + Note("Stopped", "$integer") +
                   "</TIMED_VALUE_RAMP>"));
  Seen();
  Send(L"R", {{L"fire.event", L"GoLeft"}});
  EXPECT_TRUE(TickAll(2, 50).empty()) << "already at the left value";
  Send(L"R", {{L"fire.event", L"GoRight"}});
  Tick(50);
  Send(L"R", {{L"fire.event", L"GoRight"}});  // running: nothing more
  EXPECT_EQ(TickAll(4, 50),
            (std::vector<std::wstring>{L"25.000000", L"75.000000", L"50.000000", L"50.000000", L"75.000000",
                                       L"25.000000", L"100.000000", L"0.000000", L"100"}));
}

}  // namespace
}  // namespace GuiLib::widgettest
