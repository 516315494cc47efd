// Requests to end and their bound, each in a child process of its own (the bound ends the
// process): the target window hears a request in a wait that only pumps, a shutdown that never
// ends is cut short at the bound, and a second request cuts it short at once; a cut run's exit
// code is not 0.
#include "shared/lumetra.endrequest.h"
#include "testing/ChildProcess.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char kChildMode[] = "LUMETRA_ENDREQUEST_CHILD";
constexpr UINT kEnd = WM_APP + 5;
bool g_heard = false;

LRESULT CALLBACK TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kEnd) g_heard = true;
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(EndRequestTest, ARequestReachesThePumpingTargetAndAStuckShutdownIsCutShort) {
  struct Row {
    const char* label;
    const char* mode;
    int code;
  } rows[] = {
      {"the target hears the request in a wait that only pumps", "pump", 0},
      {"a shutdown that never ends is cut short at the bound", "stuck", lumetra::endrequest::kCutShortExitCode},
      {"a second request cuts the shutdown short at once", "twice", lumetra::endrequest::kCutShortExitCode},
      {"SIGTERM twice, as the desktop sends it", "signals", lumetra::endrequest::kCutShortExitCode},
      {"a shutdown that ended is not cut short while the process exits", "ended", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    pid_t pid = lumetra::testing::StartSelf("EndRequestChild.Run", kChildMode, row.mode);
    ASSERT_GT(pid, 0);
    // the bound is ten seconds; the limit only catches a hang on a loaded machine
    EXPECT_EQ(lumetra::testing::WaitForExit(pid, 120000), row.code);
  }
}

// The child: run only by the test above.
TEST(EndRequestChild, Run) {
  const char* mode = std::getenv(kChildMode);
  if (!mode) GTEST_SKIP() << "started by the end request tests only";
  unsetenv("LUMETRA_END_BOUND_MS");  // the bound a person gets
  lumetra::endrequest::Install();
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = TargetProc;
  windowClass.lpszClassName = L"endrequest.test";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"endrequest.test", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  lumetra::endrequest::SetTarget(window, kEnd);
  if (std::strcmp(mode, "pump") == 0) {
    // a full queue does not hold the request up
    while (PostMessageW(window, WM_USER, 0, 0)) {}
    std::thread([] { lumetra::endrequest::Request(L"a test"); }).join();
    while (!g_heard) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      MSG msg{};
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // delivers what was sent
    }
    std::fflush(nullptr);
    _exit(lumetra::endrequest::IsRequested() ? 0 : 20);
  }
  if (std::strcmp(mode, "stuck") == 0) {
    lumetra::endrequest::Request(L"a test");
  } else if (std::strcmp(mode, "twice") == 0) {
    lumetra::endrequest::Request(L"a test");
    lumetra::endrequest::Request(L"a test, again");
  } else if (std::strcmp(mode, "ended") == 0) {
    setenv("LUMETRA_END_BOUND_MS", "100", 1);
    lumetra::endrequest::Request(L"a test");
    lumetra::endrequest::Ended();
    // the exit's own work, well past the bound
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::fflush(nullptr);
    _exit(0);
  } else if (std::strcmp(mode, "signals") == 0) {
    kill(getpid(), SIGTERM);
    for (int i = 0; i < 1000 && !lumetra::endrequest::IsRequested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(getpid(), SIGTERM);
  }
  // the shutdown never ends: nothing here looks at the queue again
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace
