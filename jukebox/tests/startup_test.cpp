// The real main program started as a child process in a sandbox: start-up and shutdown order
// in the performance log, the exit code, the clean-end mark, fatal start-ups and a second copy.
#include "ChildProcess.h"
#include "Sandbox.h"
#include "ScopedEnv.h"
#include "lumetra.settings.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::Sandbox;

pid_t Start(const std::vector<std::string>& arguments) {
  return lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", arguments);
}

int Wait(pid_t pid) { return lumetra::testing::WaitForExit(pid); }

std::string FindLog(const Sandbox& sandbox, const std::string& suffix) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(sandbox.Root(), error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string path = it->path().string();
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      return path;
  }
  return "";
}

std::string PerfLog(const Sandbox& sandbox) {
  std::string path = FindLog(sandbox, "lumetra.jukebox.perf.log");
  return path.empty() ? "" : lumetra::testing::ReadFile(path);
}

// Waits up to 20 s for the text in the performance log: the message loop is about to run.
bool WaitForPerf(const Sandbox& sandbox, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (PerfLog(sandbox).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ShutdownOkay(bool missing) {
  return lumetra::settings::CUserSettings().FindBool(L"ShutdownOkay", missing);
}

class StartupTest : public lumetra::testing::SandboxTest {};

TEST_F(StartupTest, SignalEndsTheRunInOrderWithTimingLinesAndACleanMark) {
  struct Row {
    const char* label;
    int signal;
  } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const Row& row : rows) {
    Sandbox sandbox;  // a fresh sysroot per row
    pid_t pid = Start({"-no_tray_app", "-no_crash_check"});
    ASSERT_TRUE(WaitForPerf(sandbox, " secs to create gui.")) << row.label;
    ASSERT_EQ(kill(pid, row.signal), 0) << row.label;
    EXPECT_EQ(Wait(pid), 0) << row.label;

    std::string perf = PerfLog(sandbox);
    std::vector<std::string> order = {" secs to create library: ", " secs to create device library: ",
                                      " secs to open database.", " secs to open device database.",
                                      " secs to create media helper.", " secs to create player.",
                                      " secs to create jukebox object.", " secs to create gui.",
                                      " secs uptime for jukebox."};
    size_t at = 0;
    for (const auto& text : order) {
      size_t found = perf.find(text, at);
      EXPECT_NE(found, std::string::npos) << row.label << ": " << text;
      if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(ShutdownOkay(false)) << row.label;
  }
}

TEST_F(StartupTest, TheMessageLoopsExitCodeIsTheProcessExitCode) {
  pid_t pid = Start({"-no_tray_app", "-no_crash_check"});
  ASSERT_TRUE(WaitForPerf(sandbox_, " secs to create gui."));
  HWND window = nullptr;
  for (int i = 0; i < 2000 && !window; ++i) {
    window = FindWindowW(L"GuiLibWindowClass", nullptr);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(window, nullptr) << "the main window of the running program";
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, static_cast<DWORD>(pid));
  // the start-up brought its main window to the front before the loop ran
  EXPECT_EQ(GetForegroundWindow(), window);

  UINT shutdown = RegisterWindowMessageW(L"LumetraShutdownMessage");
  ASSERT_TRUE(PostMessageW(window, shutdown, 3, 0));
  EXPECT_EQ(Wait(pid), 3);
  EXPECT_NE(PerfLog(sandbox_).find(" secs uptime for jukebox."), std::string::npos);
  std::string qos = lumetra::testing::ReadFile(FindLog(sandbox_, ".xml"));
  EXPECT_NE(qos.find("<event name=\"Shutdown\"><attribute name=\"shutdown\" value=\"3\"/></event>"),
            std::string::npos)
      << qos;
  EXPECT_TRUE(ShutdownOkay(false));
}

TEST_F(StartupTest, SecondCopyHandsItsLineToTheFirstAndEndsWithZero) {
  pid_t first = Start({"-no_tray_app"});
  ASSERT_TRUE(WaitForPerf(sandbox_, " secs to create gui."));
  ASSERT_FALSE(ShutdownOkay(true)) << "a running copy is not yet a clean end";
  pid_t second = Start({"-no_tray_app", "-play", "/music/a.mp3"});
  EXPECT_EQ(Wait(second), 0);
  // the second copy ran no checks and marked nothing: a false mark would read as a crash
  EXPECT_FALSE(ShutdownOkay(true));
  EXPECT_FALSE(lumetra::settings::CUserSettings().FindBool(L"CrashLastRun", false));
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first copy must still run";
  // one start-up only: the second copy wrote no timing lines of its own
  std::string perf = PerfLog(sandbox_);
  EXPECT_EQ(perf.find(" secs to create gui."), perf.rfind(" secs to create gui."));
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
}

TEST_F(StartupTest, HelpEndsAtOnceWithZeroAndNoLogs) {
  EXPECT_EQ(Wait(Start({"-h"})), 0);
  EXPECT_EQ(FindLog(sandbox_, "lumetra.jukebox.perf.log"), "");
}

TEST_F(StartupTest, FatalStartupShowsTheErrorBoxEndsNonZeroAndIsNotMarkedClean) {
  // machine-wide settings that may not be made or written: the start-up cannot read them
  sandbox_.SetAdmin(false);
  lumetra::testing::ScopedEnv debugOutput("LUMETRA_DEBUG_OUTPUT", "1");
  std::string errors = sandbox_.Path("stderr.txt");
  pid_t pid = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", {"-no_tray_app"},
                                             errors);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_EQ(PerfLog(sandbox_).find(" secs to create gui."), std::string::npos);
  EXPECT_FALSE(ShutdownOkay(false));

  // the box as the headless layer writes it: caption, error icon with OK, then the text
  std::string text = lumetra::testing::ReadFile(errors);
  size_t box = text.find("MessageBox \"Lumetra Software Player\" [0x00000010]: FATAL ERROR!\n\nFile:\t");
  ASSERT_NE(box, std::string::npos) << text;
  size_t at = box;
  for (const char* part : {"\nLine:\t", "\nPath:\t", "\nFunc:\t", "()\n\nExp:\t", " -> IDOK"}) {
    size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << " in " << text.substr(box);
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
