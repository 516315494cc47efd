// Single instance and forwarding between two real processes: this binary re-runs itself as the
// later copy, which forwards its command line to the first copy running the test.
#include "gui/controller/GuiCommands.h"
#include "jukebox/InstanceMgr.h"
#include "testing/ChildProcess.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "jukebox/tests/CommandLineApp.h"
#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumetra::testing::PumpUntil;
using lumetra::testing::SandboxTest;

const char kChildLine[] = "LUMETRA_TEST_INSTANCE_LINE";

using ForwardApp = lumetra::testing::commandline::CommandLineApp;

// Remembers the skin events posted and the thread they came on.
class ThreadGui : public lumetra::IGui {
public:
  int Run() override { return 0; }
  void AddNetCommand(lumetra::cmd::CCommand* command) override { delete command; }
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool) override { delete command; }
  void AddGuiCommand(lumetra::cmd::CCommand* command) override {
    std::unique_ptr<lumetra::cmd::CCommand> owned(command);
    threads.push_back(GetCurrentThreadId());
    if (auto* c = dynamic_cast<lumetra::cmd::CCommandAddToPlaylist*>(command))
      posted.push_back(L"AddToPlaylist " + c->m_address);
    else if (auto* c = dynamic_cast<lumetra::cmd::CCommandSkinEvent*>(command))
      posted.push_back(L"SkinEvent " + c->m_bag.at(L"fire.event"));
    else
      posted.push_back(L"other");
  }
  bool Launched() const {
    for (auto& p : posted)
      if (p == L"SkinEvent OnJukeboxLaunched") return true;
    return false;
  }
  std::vector<std::wstring> posted;
  std::vector<DWORD> threads;
};

// Starts this test binary as a later copy with the command line; returns its pid.
pid_t StartLaterCopy(const std::string& line) {
  return lumetra::testing::StartSelf("LaterCopyChild.Run", kChildLine, line);
}

// The bound of a wait for a later copy, only a watchdog: a later copy in a sanitized build on a
// loaded machine may take long, and it needs this thread's pumping to end.
constexpr std::chrono::minutes kLaterCopyBound(4);

class InstanceTest : public SandboxTest {
protected:
  void TearDown() override {
    lumetra::CInstanceMgr::SetUserInterface(nullptr);
    lumetra::CInstanceMgr::SetApplication(nullptr);
  }
  ForwardApp app;
  ThreadGui gui;
};

struct ForwardCase {
  const char* label;
  std::string line;
  int childExit;            // 0: the later copy ended; 10: it went on starting
  const wchar_t* expected;  // a command the first copy must post
};

class ForwardTest : public InstanceTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardTest, LaterCopyHandsItsLineToTheFirst) {
  const ForwardCase& c = GetParam();
  lumetra::CCommandLine line(L"-no_tray_app");
  lumetra::CInstanceMgr first(&line);
  ASSERT_FALSE(first.IsEndRequested());
  lumetra::CInstanceMgr::SetApplication(&app);
  lumetra::CInstanceMgr::SetUserInterface(&gui);

  pid_t pid = StartLaterCopy(c.line);
  PumpUntil([&] { return gui.Launched(); }, kLaterCopyBound);
  EXPECT_EQ(lumetra::testing::WaitForExit(pid), c.childExit);
  ASSERT_TRUE(gui.Launched());
  EXPECT_NE(std::find(gui.posted.begin(), gui.posted.end(), std::wstring(c.expected)), gui.posted.end());
  for (DWORD thread : gui.threads) EXPECT_EQ(thread, GetCurrentThreadId());
}

INSTANTIATE_TEST_SUITE_P(Lines, ForwardTest,
                         ::testing::Values(ForwardCase{"plain", "-no_tray_app -add_to_playlist http://host/a.mp3", 0,
                                                       L"AddToPlaylist http://host/a.mp3"},
                                           ForwardCase{"multi_inst", "-no_tray_app -multi_inst -add_to_playlist x.mp3",
                                                       10, L"AddToPlaylist x.mp3"},
                                           // the tray switch alone: no command, and no real tray program started
                                           ForwardCase{"no_command", "-no_tray_app", 0,
                                                       L"SkinEvent OnJukeboxLaunched"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(InstanceTest, LineForwardedBeforeTheUserInterfaceIsKeptUntilItExists) {
  lumetra::CCommandLine line(L"-no_tray_app");
  lumetra::CInstanceMgr first(&line);
  pid_t pid = StartLaterCopy("-no_tray_app -add_to_playlist early.mp3");
  int status = -1;
  // the first copy must pump to answer the connection; the line arrives with no interface yet
  PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kLaterCopyBound);
  if (status == -1)
    EXPECT_EQ(lumetra::testing::WaitForExit(pid), 0);
  else
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  PumpUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(gui.posted.empty());
  lumetra::CInstanceMgr::SetApplication(&app);
  lumetra::CInstanceMgr::SetUserInterface(&gui);
  EXPECT_NE(std::find(gui.posted.begin(), gui.posted.end(), L"AddToPlaylist early.mp3"), gui.posted.end());
}

TEST_F(InstanceTest, AForwardedLineThatFailsIsLoggedAndDropped) {
  lumetra::CCommandLine line(L"-no_tray_app");
  lumetra::CInstanceMgr first(&line);
  app.failUploads = true;
  lumetra::CInstanceMgr::SetApplication(&app);
  lumetra::CInstanceMgr::SetUserInterface(&gui);
  auto dropped = [&] {
    return std::any_of(app.calls.begin(), app.calls.end(), [](const std::wstring& call) {
      return call.rfind(L"Log 1 forwarded command line dropped: ", 0) == 0;
    });
  };
  pid_t pid = StartLaterCopy("-no_tray_app -no_scrobbler -upload_logs");
  PumpUntil(dropped, kLaterCopyBound);
  EXPECT_EQ(lumetra::testing::WaitForExit(pid), 0) << "the later copy has handed its line over all the same";
  EXPECT_TRUE(dropped()) << "on the diagnostic log";
  EXPECT_FALSE(gui.Launched()) << "nothing after the failing step";
}

// Later copies started together, as a file manager does for many files: each hands over its
// line and ends with 0, and the first copy applies every one of them.
TEST_F(InstanceTest, ManyLaterCopiesAtOnceHaveAllTheirLinesApplied) {
  const int kCopies = 40;
  lumetra::CCommandLine line(L"-no_tray_app");
  lumetra::CInstanceMgr first(&line);
  lumetra::CInstanceMgr::SetApplication(&app);
  lumetra::CInstanceMgr::SetUserInterface(&gui);
  std::vector<pid_t> copies;
  for (int i = 0; i < kCopies; ++i)
    copies.push_back(StartLaterCopy("-no_tray_app -add_to_playlist copy" + std::to_string(i) + ".mp3"));
  auto added = [&] {
    return std::count_if(gui.posted.begin(), gui.posted.end(),
                         [](const std::wstring& p) { return p.rfind(L"AddToPlaylist copy", 0) == 0; });
  };
  PumpUntil([&] { return added() == kCopies; });
  int ended = 0;
  for (pid_t pid : copies) {
    int status = -1;
    PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ended;
  }
  EXPECT_EQ(ended, kCopies) << "every later copy handed its line over and ended";
  EXPECT_EQ(added(), kCopies);
  for (int i = 0; i < kCopies; ++i) {
    std::wstring expected = L"AddToPlaylist copy" + std::to_wstring(i) + L".mp3";
    EXPECT_EQ(std::count(gui.posted.begin(), gui.posted.end(), expected), 1) << "once: copy " << i;
  }
}

TEST_F(InstanceTest, FirstCopyAloneGoesOn) {
  lumetra::CCommandLine line(L"-no_tray_app");
  lumetra::CInstanceMgr first(&line);
  EXPECT_FALSE(first.IsEndRequested());
}

// The later copy: run only as the child the tests above start.
TEST(LaterCopyChild, Run) {
  const char* text = std::getenv(kChildLine);
  if (!text) GTEST_SKIP() << "started by the instance tests only";
  std::wstring wide(text, text + std::strlen(text));
  int code = 20;
  try {
    lumetra::CCommandLine line(wide);
    lumetra::CInstanceMgr later(&line);
    code = later.IsEndRequested() ? 0 : 10;
  } catch (...) {
    code = 30;
  }
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace
