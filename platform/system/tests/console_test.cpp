// Console control handlers: SIGINT and SIGTERM reach the handlers as control events on the
// layer's own thread, the last handler added is asked first, and removed handlers are not; so
// do the signals that come while the process ends.
#include <win/console.h>

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_firstType{-1}, g_secondType{-1};
std::atomic<int> g_secondCalls{0};
std::atomic<bool> g_firstAnswer{true};

BOOL First(DWORD type) {
  g_firstType = static_cast<int>(type);
  return g_firstAnswer.load() ? TRUE : FALSE;
}
BOOL Second(DWORD type) {
  g_secondType = static_cast<int>(type);
  ++g_secondCalls;
  return TRUE;
}

// The deadline only turns a lost signal into a failure: a loaded machine may take its time.
bool WaitFor(const std::atomic<int>& value, int expected) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (value.load() != expected && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return value.load() == expected;
}

TEST(ConsoleCtrlHandler, SignalsArriveAsControlEventsInTurn) {
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(First, TRUE));  // asked first
  struct Row {
    const char* label;
    int signal;
    int type;
    bool firstAnswer;
    int secondCalls;  // expected count after the row
  } rows[] = {{"SIGINT, first handles it", SIGINT, CTRL_C_EVENT, true, 0},
              {"SIGTERM, first handles it", SIGTERM, CTRL_CLOSE_EVENT, true, 0},
              {"SIGINT, first passes it on", SIGINT, CTRL_C_EVENT, false, 1}};
  for (const Row& row : rows) {
    g_firstType = -1;
    g_firstAnswer = row.firstAnswer;
    raise(row.signal);
    EXPECT_TRUE(WaitFor(g_firstType, row.type)) << row.label;
    EXPECT_TRUE(WaitFor(g_secondCalls, row.secondCalls)) << row.label;
  }
  EXPECT_EQ(g_secondType.load(), CTRL_C_EVENT);

  ASSERT_TRUE(SetConsoleCtrlHandler(First, FALSE));
  raise(SIGTERM);
  EXPECT_TRUE(WaitFor(g_secondCalls, 2));
  EXPECT_EQ(g_secondType.load(), CTRL_CLOSE_EVENT);
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, FALSE));
}

// Requests that keep coming while the process ends (a second Ctrl-C during the exit) still find
// the handler list, whatever static objects are gone: the process ends with its own code.
TEST(ConsoleCtrlHandler, SignalsWhileTheProcessEndsAreStillHandled) {
  pid_t child =
      lumetra::testing::StartSelf("ConsoleCtrlHandlerChild.SignalledWhileItEnds", "LUMETRA_TEST_CONSOLE_CHILD", "1");
  ASSERT_GT(child, 0);
  EXPECT_EQ(lumetra::testing::WaitForExit(child, 120000), 0);
}

// Started only by the test above.
TEST(ConsoleCtrlHandlerChild, SignalledWhileItEnds) {
  if (!std::getenv("LUMETRA_TEST_CONSOLE_CHILD")) GTEST_SKIP() << "started by the console tests only";
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, TRUE));
  raise(SIGTERM);
  if (!WaitFor(g_secondCalls, 1)) std::_Exit(2);
  std::thread([] {
    for (;;) {
      kill(getpid(), SIGTERM);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }).detach();
  std::exit(0);  // the static objects' destructors run while the signals come
}

TEST(ConsoleCtrlHandler, BadArgumentsFail) {
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetConsoleCtrlHandler(First, FALSE));  // never added
}

}  // namespace
