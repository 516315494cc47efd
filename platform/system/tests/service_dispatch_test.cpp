// The service dispatcher of a started service's process: a stop signalled before the service
// has its control handler reaches the handler once it registers.
#include <win/console.h>
#include <win/winsvc.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_interrupted = false;  // guarded by g_lock, as is g_stops
int g_stops = 0;

// Signals reach the console handlers one after the other: once the interrupt is here, the
// termination before it has been dealt with.
BOOL NoteInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;
  std::lock_guard<std::mutex> hold(g_lock);
  g_interrupted = true;
  g_changed.notify_all();
  return TRUE;
}

DWORD WINAPI NoteStop(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_stops;
  g_changed.notify_all();
  return NO_ERROR;
}

void WINAPI EarlyStopMain(DWORD, LPWSTR*) {
  SetConsoleCtrlHandler(NoteInterrupt, TRUE);
  raise(SIGTERM);
  raise(SIGINT);
  {
    std::unique_lock<std::mutex> hold(g_lock);
    if (!g_changed.wait_for(hold, std::chrono::seconds(60), [] { return g_interrupted; })) return;
  }
  wchar_t name[] = L"LumetraDispatchTest";
  if (!RegisterServiceCtrlHandlerExW(name, NoteStop, nullptr)) return;
  std::unique_lock<std::mutex> hold(g_lock);
  g_changed.wait_for(hold, std::chrono::seconds(60), [] { return g_stops > 0; });
}

TEST(ServiceDispatchChild, HearsAStopSignalledBeforeItsHandler) {
  if (!std::getenv("LUMETRA_DISPATCH_CHILD")) GTEST_SKIP() << "run by ServiceDispatchTest";
  wchar_t name[] = L"LumetraDispatchTest";
  SERVICE_TABLE_ENTRYW table[] = {{name, EarlyStopMain}, {nullptr, nullptr}};
  ASSERT_TRUE(StartServiceCtrlDispatcherW(table));
  std::lock_guard<std::mutex> hold(g_lock);
  EXPECT_TRUE(g_interrupted);
  EXPECT_EQ(g_stops, 1);
}

class ServiceDispatchTest : public lumetra::testing::SandboxTest {};

TEST_F(ServiceDispatchTest, AStopBeforeTheHandlerIsRegisteredIsDeliveredThen) {
  setenv("LUMETRA_SERVICE_NAME", "LumetraDispatchTest", 1);
  pid_t child = lumetra::testing::StartSelf("ServiceDispatchChild.*", "LUMETRA_DISPATCH_CHILD", "1");
  unsetenv("LUMETRA_SERVICE_NAME");
  ASSERT_GT(child, 0);
  EXPECT_EQ(lumetra::testing::WaitForExit(child, 120000), 0);
}

}  // namespace
