// The interim user interface: its message loop ends on the shutdown message with that
// message's exit code, or on SIGINT/SIGTERM, and runs queued commands in order on its thread.
#include "shared/IGui.h"

#include "gui/controller/Gui.h"
#include "gui/jobs/Job.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IJukebox.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "testing/RealParts.h"
#include "testing/Sandbox.h"

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <vector>

namespace {

using lumetra::testing::SandboxTest;

struct GuiDeleter {
  void operator()(lumetra::IGui* gui) const { lumetra::factory::DestroyGui(gui); }
};
using GuiPtr = std::unique_ptr<lumetra::IGui, GuiDeleter>;

GuiPtr MakeGui() { return GuiPtr(lumetra::factory::CreateGui(nullptr, nullptr, L"")); }

class RecordCommand : public lumetra::cmd::CCommand {
public:
  RecordCommand(std::vector<int>& log, int id) : m_log(log), m_id(id) {}
  void Execute() override { m_log.push_back(m_id); }

private:
  std::vector<int>& m_log;
  int m_id;
};

// Posts the shutdown message once it runs, so that it comes after the commands before it.
class ShutdownCommand : public lumetra::cmd::CCommand {
public:
  explicit ShutdownCommand(int code) : m_code(code) {}
  void Execute() override {
    UINT message = RegisterWindowMessageW(lumetra::kShutdownMessageName);
    PostThreadMessageW(GetCurrentThreadId(), message, static_cast<WPARAM>(m_code), 0);
  }

private:
  int m_code;
};

TEST_F(SandboxTest, ShutdownMessageEndsTheLoopWithItsExitCode) {
  UINT message = RegisterWindowMessageW(lumetra::kShutdownMessageName);
  ASSERT_NE(message, 0u);
  struct Row {
    const char* label;
    bool toWindow;
    int code;
  } rows[] = {{"to the main window", true, 7}, {"to the thread", false, 3}, {"zero", true, 0}};
  for (const Row& row : rows) {
    GuiPtr gui = MakeGui();
    // the main window is the process's one top-level window
    if (row.toWindow)
      ASSERT_TRUE(PostMessageW(HWND_BROADCAST, message, row.code, 0)) << row.label;
    else
      ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), message, row.code, 0)) << row.label;
    EXPECT_EQ(gui->Run(), row.code) << row.label;
  }
}

TEST_F(SandboxTest, CommandsRunInOrderOnTheGuiThreadBeforeTheLoopEnds) {
  GuiPtr gui = MakeGui();
  std::vector<int> log;
  for (int id = 1; id <= 3; ++id) gui->AddGuiCommand(new RecordCommand(log, id));
  gui->AddGuiCommand(new ShutdownCommand(5));
  EXPECT_EQ(gui->Run(), 5);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

// A job handed to the user interface runs on its own thread and reaches the interface only
// through the "gui" queue; the loop's tick drops it once it is done, and the job-progress
// timer stops at its first tick with no job listed.
class QueueJob : public lumetra::CJob {
public:
  QueueJob(lumetra::IGui* gui, std::vector<int>& log) : CJob(L"Queue"), m_gui(gui), m_log(log) {
    SetState(lumetra::Pending);
    SetProgress(0.0);
  }
  // its thread uses the members below: it ends before they go
  ~QueueJob() override { Kill(); }
  void Run() override {
    SetState(lumetra::Running);
    m_gui->AddGuiCommand(new RecordCommand(m_log, 9));
    Finish();
  }

private:
  lumetra::IGui* m_gui;
  std::vector<int>& m_log;
};

// Ends the loop once the job ran and the job manager has dropped it; a thread timer of the
// loop looks after each of the manager's ticks.
lumetra::CGui* g_watched = nullptr;
const std::vector<int>* g_log = nullptr;

void CALLBACK WatchJobs(HWND, UINT, UINT_PTR id, DWORD) {
  if (!g_log->empty() && g_watched->GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr) == 0 &&
      !g_watched->GetJobMgr()->IsTimerRunning() && !g_watched->IsJobTimerRunning()) {
    KillTimer(nullptr, id);
    ShutdownCommand(0).Execute();
  }
}

TEST_F(SandboxTest, AddJobRunsTheJobAndTheTickDropsIt) {
  GuiPtr gui = MakeGui();
  auto* cgui = dynamic_cast<lumetra::CGui*>(gui.get());
  ASSERT_NE(cgui, nullptr);
  std::vector<int> log;
  g_watched = cgui;
  g_log = &log;
  EXPECT_EQ(1, cgui->AddJob(new QueueJob(gui.get(), log)));
  EXPECT_TRUE(cgui->IsJobTimerRunning()) << "the job-progress timer starts with the job";
  ASSERT_NE(0u, SetTimer(nullptr, 0, lumetra::CJobMgr::kTimerPeriod, WatchJobs));
  EXPECT_EQ(gui->Run(), 0);
  EXPECT_EQ(log, (std::vector<int>{9}));
}

// Holds the "jobmgr" queue until the test lets it go; a second command tells when the ones
// before it ran.
class HoldCommand : public lumetra::cmd::CCommand {
public:
  HoldCommand(lumetra::thread::CEvent& held, lumetra::thread::CEvent& release) : m_held(held), m_release(release) {}
  void Execute() override {
    m_held.Set();
    m_release.Wait(INFINITE);
  }

private:
  lumetra::thread::CEvent& m_held;
  lumetra::thread::CEvent& m_release;
};

class SignalCommand : public lumetra::cmd::CCommand {
public:
  explicit SignalCommand(lumetra::thread::CEvent& done) : m_done(done) {}
  void Execute() override { m_done.Set(); }

private:
  lumetra::thread::CEvent& m_done;
};

const DWORD kWatchdog = 60000;

// Only the ticks the test calls: the clock stands still.
struct FrozenClock {
  FrozenClock() { LumetraTimerClockFreeze(TRUE); }
  ~FrozenClock() { LumetraTimerClockFreeze(FALSE); }
};

// A tick between the add's post and its run on the "jobmgr" thread reads an empty list: the
// add still on its way keeps the job-progress timer running.
TEST_F(SandboxTest, JobProgressTimerWaitsForAnAddOnItsWay) {
  FrozenClock frozen;
  std::vector<int> log;
  lumetra::thread::CEvent held(L"held", true), release(L"release", true), added(L"added", true);
  struct Release {
    lumetra::thread::CEvent& event;
    ~Release() { event.Set(); }  // a failed check never leaves the queue held
  } letGo{release};
  GuiPtr gui = MakeGui();
  auto* cgui = dynamic_cast<lumetra::CGui*>(gui.get());
  ASSERT_NE(cgui, nullptr);
  cgui->GetJobMgr()->Add(new HoldCommand(held, release));
  ASSERT_EQ(held.Wait(kWatchdog), 0u);
  EXPECT_EQ(1, cgui->AddJob(new QueueJob(gui.get(), log)));
  cgui->GetJobMgr()->Add(new SignalCommand(added));
  EXPECT_EQ(cgui->GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr), 0) << "not listed yet";
  cgui->UpdateJobProgress();
  EXPECT_TRUE(cgui->IsJobTimerRunning()) << "the add is on its way";
  release.Set();
  ASSERT_EQ(added.Wait(kWatchdog), 0u);
  EXPECT_EQ(cgui->GetJobMgr()->CountPendingAdds(), 0);
  EXPECT_EQ(cgui->GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr), 1);
  cgui->UpdateJobProgress();
  EXPECT_TRUE(cgui->IsJobTimerRunning()) << "the job is listed";
}

// A job whose end hands the user interface another job while the interface goes: the new job
// is released unrun and gets no id, instead of reaching a manager that is gone.
class AddOnEndJob : public lumetra::CJob {
public:
  AddOnEndJob(lumetra::CGui* gui, std::vector<int>& log) : CJob(L"AddOnEnd"), m_gui(gui), m_log(log) {
    SetState(lumetra::Pending);
  }
  ~AddOnEndJob() override {
    Kill();
    m_log.push_back(m_gui->GetJobMgr() == nullptr);
    m_log.push_back(m_gui->AddJob(new QueueJob(m_gui, m_log)));
  }
  void Run() override {
    SetState(lumetra::Running);
    Finish();
  }

private:
  lumetra::CGui* m_gui;
  std::vector<int>& m_log;
};

TEST_F(SandboxTest, AJobAddedWhileTheInterfaceGoesIsReleasedUnrun) {
  FrozenClock frozen;  // the job stays listed until the interface goes
  std::vector<int> log;
  {
    GuiPtr gui = MakeGui();
    auto* cgui = dynamic_cast<lumetra::CGui*>(gui.get());
    ASSERT_NE(cgui, nullptr);
    lumetra::thread::CEvent added(L"added", true);
    EXPECT_EQ(1, cgui->AddJob(new AddOnEndJob(cgui, log)));
    cgui->GetJobMgr()->Add(new SignalCommand(added));
    ASSERT_EQ(added.Wait(kWatchdog), 0u);
  }
  EXPECT_EQ(log, (std::vector<int>{1, 0})) << "no manager, no id; the new job never ran";
}

TEST_F(SandboxTest, SignalsEndTheLoopWithExitCodeZero) {
  for (int signal : {SIGINT, SIGTERM}) {
    GuiPtr gui = MakeGui();
    raise(signal);
    EXPECT_EQ(gui->Run(), 0) << "signal " << signal;
  }
}

}  // namespace

// The radio client's album-art event reaches the interim user interface while it lives: it
// keeps the downloaded cover (deleting the one before) and leaves the default art alone.
namespace {

class RadioJukebox : public lumetra::IJukebox {
public:
  explicit RadioJukebox(lumetra::IRadio* radio) : m_radio(radio) {}
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  lumetra::IPlayer* GetPlayer() override { return nullptr; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
  lumetra::ILibrary* GetLibrary() override { return nullptr; }
  lumetra::ILibrary* GetDeviceLibrary() override { return nullptr; }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return nullptr; }
  lumetra::IRadio* GetRadio() override { return m_radio; }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return nullptr; }
  lumetra::IApp* GetApp() override { return nullptr; }

private:
  lumetra::IRadio* m_radio;
};

TEST_F(SandboxTest, AlbumArtReadyKeepsTheDownloadedCover) {
  CoInitialize(nullptr);
  {
    std::unique_ptr<lumetra::IRadio> made = lumetra::testing::MakeRadio(nullptr);
    lumetra::IRadio& radio = *made;
    RadioJukebox jukebox(&radio);
    const std::wstring first = lumetra::file::GetTempFilename();
    const std::wstring second = lumetra::file::GetTempFilename();
    const std::wstring third = lumetra::file::GetTempFilename();
    const std::wstring defaultArt = lumetra::str::ConvertUTF82W(sandbox_.Path("logo.jpg"));
    lumetra::testing::WriteFile(sandbox_.Path("logo.jpg"), "logo");
    {
      GuiPtr gui(lumetra::factory::CreateGui(nullptr, &jukebox, L""));
      auto* cgui = dynamic_cast<lumetra::CGui*>(gui.get());
      ASSERT_NE(cgui, nullptr);
      std::wstring path = first;
      radio.OnAlbumArtReady.Raise(path);
      EXPECT_EQ(cgui->GetCoverFile(), first);
      path = second;
      radio.OnAlbumArtReady.Raise(path);
      EXPECT_EQ(cgui->GetCoverFile(), second);
      EXPECT_FALSE(lumetra::file::DoesFileExist(first)) << "the cover kept before goes";
      path = defaultArt;
      radio.OnAlbumArtReady.Raise(path);
      EXPECT_EQ(cgui->GetCoverFile(), second) << "the default art is no cover of its own";
      EXPECT_TRUE(lumetra::file::DoesFileExist(defaultArt));
    }
    EXPECT_TRUE(radio.OnAlbumArtReady.Empty()) << "unhooked with the user interface";
    std::wstring path = third;
    EXPECT_EQ(radio.OnAlbumArtReady.Raise(path), 0);
    EXPECT_TRUE(lumetra::file::DoesFileExist(second));
  }
  CoUninitialize();
}

}  // namespace
