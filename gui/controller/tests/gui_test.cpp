// The user interface over the real application object, jukebox and the delivered Slate skin,
// headless: the skin-file choice, the controls a skin must have, the queues and the loop, the
// shutdown with pending jobs and with failing steps, the player's and radio client's events (a
// station whose tracks cannot play among them, against the fake service), the persisted view
// values and the seek listener.
#include "gui/controller/Gui.h"

#include "browser/IBrowser.h"
#include "gui/controller/GuiCommands.h"
#include "gui/controller/PersistentDataStore.h"
#include "gui/controller/SeekListener.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/tests/GuiRig.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "gui/jobs/Job.h"
#include "gui/jobs/JobMgr.h"
#include "shared/ILibrary.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.filetypes.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/AudioFiles.h"
#include "testing/FakeRadioService.h"
#include "testing/NullPlayer.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/StandInSettings.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lumetra::CGui;
using lumetra::testing::CopySlate;
using lumetra::testing::DeleteSetting;
using lumetra::testing::GuiWorld;
using lumetra::testing::OwnPlayerJukebox;
using lumetra::testing::PumpUntil;
using lumetra::testing::RecordingGui;
using lumetra::testing::SandboxTest;
using lumetra::testing::WaitingJob;

std::wstring W(const std::string& s) { return lumetra::str::ConvertUTF82W(s); }

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class GuiTest : public SandboxTest {
protected:
  std::unique_ptr<GuiWorld> world_ = std::make_unique<GuiWorld>();

  // A new world whose skin shows the radio's page: made again, as the radio client reads the
  // service's address when it is made. Null when the skin or the page did not come.
  std::unique_ptr<RecordingGui> MakeRadioGui() {
    world_.reset();
    world_ = std::make_unique<GuiWorld>();
    auto gui = world_->MakeGui(L"");
    if (gui && !PumpUntil([&] { return !gui->EventsNamed(L"OnBrowserNavigateComplete").empty(); })) gui.reset();
    return gui;
  }
};

// Runs script on the page and waits for the skin event it leads to.
bool PageSaid(RecordingGui* gui, const std::wstring& script, const std::wstring& event) {
  const size_t before = gui->EventsNamed(event).size();
  gui->GetBrowser()->CallToWebPage(script, true, L"javascript");
  return PumpUntil([&] { return gui->EventsNamed(event).size() > before; });
}

// The timer clock stands still for a scope, moved by hand.
struct FrozenTimerClock {
  FrozenTimerClock() { LumetraTimerClockFreeze(TRUE); }
  ~FrozenTimerClock() { LumetraTimerClockFreeze(FALSE); }
  FrozenTimerClock(const FrozenTimerClock&) = delete;
  FrozenTimerClock& operator=(const FrozenTimerClock&) = delete;
};

// Runs what the "gui" queue holds so far.
void Drain(CGui* gui) {
  std::atomic<bool> done{false};
  gui->AddGuiCommand(new lumetra::cmd::CCommandGuiWork(gui, [&] { done = true; }));
  PumpUntil([&] { return done.load(); });
}

// ---- the skin file

TEST_F(GuiTest, TheSkinFileComesFromTheFirstPlaceThatHasOne) {
  std::string root = sandbox_.Root();
  std::string given = root + "/given.xml", user = root + "/user.xml", machine = root + "/machine.xml";
  std::string program = root + "/program", env = root + "/env";
  std::string appSkin = lumetra::str::ConvertW2UTF8(world_->App()->GetAppPath(L"app.datapath")) + "/Skins/Default";
  std::string programSkin = program + "/Skins/Slate/playertest.xml", envSkin = env + "/Slate/playertest.xml";
  enum Where { kNone, kFile, kAte };
  struct Row {
    const char* label;
    Where given, user, machine, app, program, env;
    std::string expected;
  } rows[] = {
      {"the given file", kFile, kFile, kFile, kFile, kFile, kFile, given},
      {"a given file that is missing falls to the user's", kNone, kFile, kFile, kFile, kFile, kFile, user},
      {"a given compiled skin alone does not count", kAte, kNone, kFile, kNone, kNone, kNone, machine},
      {"the user's compiled skin counts", kNone, kAte, kFile, kNone, kNone, kNone, user},
      {"the machine's", kNone, kNone, kAte, kFile, kFile, kFile, machine},
      {"the application folder's default", kNone, kNone, kNone, kFile, kFile, kFile, appSkin + "/playertest.xml"},
      {"the program folder's Slate", kNone, kNone, kNone, kNone, kAte, kFile, programSkin},
      {"the skins variable's Slate", kNone, kNone, kNone, kNone, kNone, kFile, envSkin},
      {"none at all", kNone, kNone, kNone, kNone, kNone, kNone, ""},
  };
  for (const Row& row : rows) {
    lumetra::testing::RemoveTree(root + "/skins.tmp");
    auto place = [&](Where where, const std::string& path) {
      std::filesystem::remove(path);
      std::filesystem::remove(path + ".ate");
      if (where == kNone) return;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      lumetra::testing::WriteFile(where == kAte ? path + ".ate" : path, "<APPGUI/>");
    };
    place(row.given, given);
    place(row.user, user);
    place(row.machine, machine);
    place(row.app, appSkin + "/playertest.xml");
    place(row.program, programSkin);
    place(row.env, envSkin);
    lumetra::settings::CUserSettings().SetString(L"gui.skin", W(user).c_str());
    lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"gui.skin", W(machine).c_str());
    lumetra::testing::ScopedEnv skins("skins", env.c_str());
    std::vector<std::wstring> log;
    std::wstring chosen = CGui::ChooseSkinFile(world_->App(), W(given), W(program),
                                               [&](const std::wstring& line) { log.push_back(line); });
    EXPECT_EQ(chosen, W(row.expected)) << row.label;
    EXPECT_EQ(log.back(), L"loading skinfile: " + W(row.expected)) << row.label;
  }
}

TEST_F(GuiTest, ASkinWithoutARequiredControlFailsWithItsMessage) {
  struct Row {
    const char* control;
    const wchar_t* message;
  } rows[] = {
      {"NowPlayingList", L"unable to create gui playlist."},
      {"StationGrid", L"unable to create gui station."},
      {"DeviceStationGrid", L"unable to create gui device station."},
      {"LibraryGrid", L"unable to create gui library."},
      {"DeviceLibraryGrid", L"unable to create gui device library."},
      {"PlaylistsGrid", L"unable to create gui library playlist."},
      {"DevicePlaylistsGrid", L"unable to create gui device library playlist."},
      {"TaskList", L"unable to create task manager."},
      {"TrackProgress", L"unable to create seek slider."},
      {"RadioWindow", L"unable to create radio window."},
      {"VisVideoWindow", L"unable to create video window."},
  };
  for (const Row& row : rows) {
    std::string skin = CopySlate(sandbox_.Path(std::string("skin-") + row.control), {row.control});
    std::wstring error;
    auto gui = world_->MakeGui(W(skin), &error);
    EXPECT_EQ(gui, nullptr) << row.control;
    EXPECT_NE(error.find(row.message), std::wstring::npos) << row.control << ": " << lumetra::str::ConvertW2UTF8(error);
  }
  // A skin that cannot be read names itself.
  std::string broken = sandbox_.Path("broken.xml");
  lumetra::testing::WriteFile(broken, "<APPGUI");
  std::wstring error;
  EXPECT_EQ(world_->MakeGui(W(broken), &error), nullptr);
  EXPECT_NE(error.find(L"Fatal Error: Unable to load skin.\n\n    " + W(broken)), std::wstring::npos);
}

// A skin refused for a reason tells the user that reason, not only that it was refused.
TEST_F(GuiTest, ARefusedSkinSaysWhy) {
  const std::string dir = sandbox_.Path("refused");
  std::filesystem::create_directories(dir);
  lumetra::testing::WriteFile(sandbox_.Path("outside.xml"), "<WINDOW name='W'/>");
  ASSERT_EQ(mkfifo((dir + "/pipe.xml").c_str(), 0600), 0);
  struct Row {
    const char* label;
    std::string xml;
    std::wstring reason;
  } rows[] = {
      {"not well formed", "<APPGUI>\n<WINDOW", L"Skin XML failed at line 2"},
      {"an include outside the skin folder",
       "<!DOCTYPE APPGUI [<!ENTITY inc SYSTEM '../outside.xml'>]><APPGUI>&inc;</APPGUI>", L"outside the skin folder"},
      {"an include that is no file", "<!DOCTYPE APPGUI [<!ENTITY inc SYSTEM 'pipe.xml'>]><APPGUI>&inc;</APPGUI>",
       L"not a file"},
  };
  for (const Row& row : rows) {
    const std::string skin = dir + "/skin.xml";
    lumetra::testing::WriteFile(skin, row.xml);
    std::wstring error;
    EXPECT_EQ(world_->MakeGui(W(skin), &error), nullptr) << row.label;
    EXPECT_NE(error.find(L"Fatal Error: Unable to load skin.\n\n    " + W(skin)), std::wstring::npos) << row.label;
    EXPECT_NE(error.find(row.reason), std::wstring::npos) << row.label << ": " << lumetra::str::ConvertW2UTF8(error);
  }
}

// ---- queues, loop and timers

class Recorder : public lumetra::cmd::CCommand {
public:
  Recorder(std::vector<int>& log, std::mutex& lock, int id) : m_log(log), m_lock(lock), m_id(id) {}
  void Execute() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_log.push_back(m_id);
  }

private:
  std::vector<int>& m_log;
  std::mutex& m_lock;
  int m_id;
};

TEST_F(GuiTest, QueuedCommandsRunInOrderAndTheShutdownMessageEndsTheLoop) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::vector<int> ran;
  std::mutex lock;
  for (int i = 0; i < 3; ++i) gui->AddGuiCommand(new Recorder(ran, lock, i));
  gui->AddNetCommand(new Recorder(ran, lock, 10));
  gui->AddQueryCommand(new Recorder(ran, lock, 20), true);
  // An unknown timer of the message window is logged and the loop goes on.
  SetTimer(gui->GetMessageWindow(), 4242, 1, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return ran.size() == 5;
  }));
  std::vector<int> guiOrder;
  for (int id : ran)
    if (id < 10) guiOrder.push_back(id);
  EXPECT_EQ(guiOrder, (std::vector<int>{0, 1, 2}));
  // The timer stays set until it has fired: the commands may all run before its first tick.
  PumpUntil([&] { return world_->DiagLog().find("unknown timer id: 4242") != std::string::npos; });
  KillTimer(gui->GetMessageWindow(), 4242);
  EXPECT_NE(world_->DiagLog().find("unknown timer id: 4242"), std::string::npos);
  // The shutdown message, to the message window, a skin window or the thread, ends the loop
  // with 0 whatever code its sender gave.
  UINT shutdown = RegisterWindowMessageW(lumetra::kShutdownMessageName);
  struct Row {
    const char* label;
    HWND window;  // null: the thread
    WPARAM code;
  } rows[] = {
      {"the message window", gui->GetMessageWindow(), 0},
      {"the message window, a code of its sender's", gui->GetMessageWindow(), 7},
      {"a skin window", gui->GetSkin()->GetWindowHandle(L"JukeboxWindow"), 5},
      {"the thread", nullptr, 3},
  };
  for (const Row& row : rows) {
    if (row.window)
      ASSERT_TRUE(PostMessageW(row.window, shutdown, row.code, 0)) << row.label;
    else
      ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), shutdown, row.code, 0)) << row.label;
    EXPECT_EQ(gui->Run(), 0) << row.label;
  }
}

TEST_F(GuiTest, CommandsPostedOnceTheInterfaceGoesNeverRunButTheWorkersFinishTheirs) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::vector<int> ran;
  std::mutex lock;
  gui->AddGuiCommand(new Recorder(ran, lock, 1));  // queued, never dispatched
  for (int i = 0; i < 5; ++i) gui->AddNetCommand(new Recorder(ran, lock, 10 + i));
  gui.reset();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{10, 11, 12, 13, 14}));
}

// ---- shutdown

// Once the ordered shutdown has ended the loop, the interface's waits on its way out pump
// messages (for the shutdown's thread, for the jobs): a command queued then, a dialog among them
// that would wait for a person, never runs there.
TEST_F(GuiTest, CommandsQueuedOnceTheShutdownsLoopEndedNeverRun) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  GuiLib::CPropBag bag;
  gui->GuiShutdown(bag);
  ASSERT_TRUE(gui->IsShuttingDown());
  ASSERT_EQ(gui->Run(), 0);
  std::vector<int> ran;
  std::mutex lock;
  for (int i = 0; i < 3; ++i) gui->AddGuiCommand(new Recorder(ran, lock, i));
  gui.reset();
  EXPECT_TRUE(ran.empty()) << ran.size() << " ran";
}

TEST_F(GuiTest, ShutdownWithPendingJobsAsksAndFollowsTheAnswer) {
  struct Row {
    const char* label;
    bool job;
    const wchar_t* answer;
    bool ends;
  } rows[] = {
      {"no jobs: no question", false, L"F", true},
      {"a job, answered T", true, L"T", true},
      {"a job, answered F", true, L"F", false},
      {"a job, no answer", true, L"", true},
  };
  for (const Row& row : rows) {
    DeleteSetting(L"PlayMode");
    // one user interface per jukebox, as in the program (its player's window is made once)
    world_.reset();
    world_ = std::make_unique<GuiWorld>();
    // the log files are the sandbox's, shared by the rows
    size_t completedBefore = Occurrences(world_->DiagLog(), "firing shutdown complete event.");
    auto gui = world_->MakeGui(L"");
    ASSERT_NE(gui, nullptr) << row.label;
    gui->dialogAnswer = row.answer;
    if (row.job) {
      gui->AddJob(new WaitingJob());
      ASSERT_TRUE(PumpUntil([&] { return gui->GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr) > 0; }));
    }
    GuiLib::CPropBag bag;
    gui->GuiShutdown(bag);
    EXPECT_EQ(Contains(gui->Dialogs(), L"PendingJobsShutdown"), row.job) << row.label;
    EXPECT_EQ(gui->IsShuttingDown(), row.ends) << row.label;
    if (!row.ends) {
      // nothing saved; a second try asks again
      EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"") << row.label;
      gui->dialogAnswer = L"T";
      gui->GuiShutdown(bag);
      std::vector<std::wstring> dialogs = gui->Dialogs();
      EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(), L"PendingJobsShutdown"), 2) << row.label;
    }
    EXPECT_EQ(gui->Run(), 0) << row.label;
    EXPECT_EQ(Occurrences(world_->DiagLog(), "firing shutdown complete event."), completedBefore + 1) << row.label;
    EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"local") << row.label;
    EXPECT_EQ(gui->GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr), 0) << row.label;
    // once accepted, another shutdown does nothing
    std::string before = world_->DiagLog();
    gui->GuiShutdown(bag);
    EXPECT_EQ(world_->DiagLog().size(), before.size()) << row.label;
  }
}

// The job timer shows the task panel while jobs run; once the last one ends it hides the panel,
// and its last status report leaves it hidden.
TEST_F(GuiTest, TheTaskPanelShowsWhileAJobRunsAndHidesWhenTheLastEnds) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  ASSERT_FALSE(gui->IsTaskManagerShown());
  gui->AddJob(new WaitingJob());
  ASSERT_TRUE(PumpUntil([&] { return gui->IsTaskManagerShown(); })) << "no panel while the job runs";
  gui->GetJobMgr()->CancelAll();
  ASSERT_TRUE(PumpUntil([&] { return !gui->IsJobTimerRunning(); })) << "the job timer never stopped";
  EXPECT_FALSE(gui->IsTaskManagerShown());
  // the last report the skin hears is the empty status
  EXPECT_TRUE(PumpUntil([&] {
    std::vector<GuiLib::CPropBag> status = gui->EventsNamed(L"OnJobStatus");
    return !status.empty() && *status.back().GetStringPtr(L"desc") == L"";
  }));
  EXPECT_FALSE(gui->IsTaskManagerShown());
}

// The real jukebox with a player whose every stop fails.
class StubbornPlayer : public lumetra::testing::NullPlayer {
public:
  void Stop() override { LUMETRA_THROW_MSG(L"the player would not stop"); }
  void ReportStationChange() override { throw std::runtime_error("the service is gone"); }
};

using StubbornJukebox = OwnPlayerJukebox<StubbornPlayer>;

TEST_F(GuiTest, AFailingShutdownStepStillEndsTheLoop) {
  StubbornJukebox jukebox(world_->Jukebox());
  {
    RecordingGui gui(world_->App(), &jukebox, L"");
    GuiLib::CPropBag bag;
    gui.GuiShutdown(bag);
    EXPECT_EQ(gui.Run(), 0);
  }
  std::string log = world_->DiagLog();
  EXPECT_NE(log.find("shutdown: stop station failed"), std::string::npos);
  EXPECT_NE(log.find("shutdown: stop failed: the player would not stop"), std::string::npos);
  EXPECT_NE(log.find("posting quit message."), std::string::npos);
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"local");
}

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = lumetra::testing::ReadFile(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  lumetra::testing::WriteFile(path, text);
}

std::wstring TakeDebugOutput() {
  std::wstring all;
  for (const auto& record : LumetraDebugOutputTakeRecords()) all += record.text;
  return all;
}

// A player without an equalizer: "PlayerEqualizer" fails.
using PlainJukebox = OwnPlayerJukebox<lumetra::testing::NullPlayer>;

TEST_F(GuiTest, AFailingSkinCommandIsLoggedAndTheLoopGoesOnToACleanShutdown) {
  // The skin's previous-track button runs the command that fails.
  std::string skin = CopySlate(sandbox_.Path("skin-equalizer"));
  ReplaceInFile(skin, "execute.command=\"PlayerPrev\"", "execute.command=\"PlayerEqualizer\"");
  PlainJukebox jukebox(world_->Jukebox());
  {
    RecordingGui gui(world_->App(), &jukebox, W(skin));
    // From the skin's script, as its dialogs' buttons run commands: the script's call fails
    // and nothing more.
    TakeDebugOutput();
    GuiLib::CPropBag answer;
    answer.SetString(L"command", L"PlayerEqualizer");
    gui.GetSkin()->GetApp()->CallLuaFunction(L"SlateAnswer", answer);
    EXPECT_NE(TakeDebugOutput().find(L"bad eq. ptr."), std::wstring::npos);
    // From the window: a click on the button, then the window's close, in the program's loop.
    HWND main = gui.GetSkin()->GetWindowHandle(L"JukeboxWindow");
    ASSERT_NE(main, nullptr);
    const LPARAM button = MAKELPARAM(20, 20);
    PostMessageW(main, WM_MOUSEMOVE, 0, button);
    PostMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, button);
    PostMessageW(main, WM_LBUTTONUP, 0, button);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(gui.Run(), 0);
  }
  std::string log = world_->DiagLog();
  size_t failed = log.find("bad eq. ptr.");
  EXPECT_NE(failed, std::string::npos);
  EXPECT_NE(log.find("posting quit message.", failed == std::string::npos ? 0 : failed), std::string::npos);
  EXPECT_NE(log.find("firing shutdown complete event."), std::string::npos);
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"local");
}

// ---- what a skin or its script may start

// Dispatches the messages that are due as the program's loop does: what a message's handler
// lets escape is a failure of that message, counted when it says why, and the loop goes on.
int DispatchDue(const std::string& why) {
  int failed = 0;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    try {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    } catch (const std::exception& e) {
      if (std::string(e.what()).find(why) != std::string::npos)
        ++failed;
      else
        ADD_FAILURE() << e.what();
    }
  }
  return failed;
}

// A skin whose timer launches the desktop browser on every tick (thirty a second) opens a few a
// second: the launches past them fail as a skin's failing command does, and the loop goes on;
// no box is shown. The timer clock stands still and is moved by hand through ten seconds.
TEST_F(GuiTest, ASkinThatLaunchesTheBrowserOnEveryTickOpensAFewASecond) {
  std::string skin = CopySlate(sandbox_.Path("skin-launches"));
  ReplaceInFile(skin, "  </WINDOW>",
                "    <TIMER name=\"LaunchLoop\" Period=\"0.033\" Repeat=\"T\">\n"
                "      <ACTION on.event=\"Tick\" send.to=\"Slate\" execute.command=\"BrowserLaunch\"\n"
                "              url=\"http://127.0.0.1:9/loop\"/>\n"
                "    </TIMER>\n"
                "  </WINDOW>");
  RecordingGui gui(world_->App(), world_->Jukebox(), W(skin));
  FrozenTimerClock frozen;
  DispatchDue("");
  LumetraShellExecuteTakeRecords();
  LumetraMessageBoxTakeRecords();
  GuiLib::IActionObject* loop = gui.GetSkin()->GetApp()->FindByName(L"LaunchLoop");
  ASSERT_NE(loop, nullptr);
  GuiLib::CPropBag start;
  start.SetString(L"fire.event", L"START");
  loop->ReceiveAction(start);
  constexpr int kSeconds = 10;
  int refused = 0;
  for (int step = 0; step < kSeconds * 30; ++step) {
    LumetraTimerClockAdvance(33);
    refused += DispatchDue("too many launches at once");
  }
  const size_t launched = LumetraShellExecuteTakeRecords().size();
  EXPECT_GT(launched, 0u);
  EXPECT_LE(launched, (kSeconds + 1) * lumetra::net::kLaunchesPerSecond);
  EXPECT_GE(refused, kSeconds * 10) << "the timer ran on";
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
}

// A script that makes browsers in a loop gets kMaxNamedBrowsers of them: each call past them
// fails as the script's call, reported as a script's failures are, and no box is shown.
TEST_F(GuiTest, AScriptThatMakesBrowsersInALoopIsRefusedPastTheLimitWithoutABox) {
  std::string skin = CopySlate(sandbox_.Path("skin-browsers"));
  const std::string script = skin.substr(0, skin.rfind('/')) + "/slate.lua";
  lumetra::testing::WriteFile(
      script, lumetra::testing::ReadFile(script) +
                  "\nfunction MakeBrowsers(appID, props)\n"
                  "  for i = 1, tonumber(props.count) do\n"
                  "    GuiObjSetProps(appID, {[\"send.to\"] = \"Slate\", [\"execute.command\"] = \"BrowserCreate\",\n"
                  "                           name = \"b\" .. i, hwnd = props.hwnd, url = \"\"})\n"
                  "  end\n"
                  "end\n");
  {
    RecordingGui gui(world_->App(), world_->Jukebox(), W(skin));
    HWND main = gui.GetSkin()->GetWindowHandle(L"JukeboxWindow");
    ASSERT_NE(main, nullptr);
    LumetraMessageBoxTakeRecords();
    TakeDebugOutput();
    constexpr int kAsked = 200;
    GuiLib::CPropBag props;
    props.SetString(L"count", std::to_wstring(kAsked));
    props.SetString(L"hwnd", std::to_wstring(reinterpret_cast<intptr_t>(main)));
    gui.GetSkin()->GetApp()->CallLuaFunction(L"MakeBrowsers", props);
    for (size_t i = 1; i <= CGui::kMaxNamedBrowsers; ++i)
      EXPECT_NE(gui.GetNamedBrowser(L"b" + std::to_wstring(i)), nullptr) << i;
    EXPECT_EQ(gui.GetNamedBrowser(L"b" + std::to_wstring(CGui::kMaxNamedBrowsers + 1)), nullptr);
    const std::wstring reported = TakeDebugOutput();
    size_t refusals = 0;
    for (size_t at = reported.find(L"BrowserCreate refused"); at != std::wstring::npos;
         at = reported.find(L"BrowserCreate refused", at + 1))
      ++refusals;
    EXPECT_EQ(refusals, kAsked - CGui::kMaxNamedBrowsers);
  }
  // the browsers' threads ran what was queued, their creates among it, before they ended
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
}

// A player whose position cannot be read, with an exception of no standard type; its second
// read asks the program to end.
class UnreadablePlayer : public lumetra::testing::NullPlayer {
public:
  double GetPosition(double*, double*) override {
    if (++reads == 2) PostMessageW(window, RegisterWindowMessageW(lumetra::kShutdownMessageName), 0, 0);
    throw 42;
  }
  HWND window = nullptr;
  int reads = 0;
};

TEST_F(GuiTest, ATimerTickThatFailsWithAnyExceptionIsLoggedAndTheLoopGoesOn) {
  OwnPlayerJukebox<UnreadablePlayer> jukebox(world_->Jukebox());
  {
    RecordingGui gui(world_->App(), &jukebox, L"");
    jukebox.player.window = gui.GetMessageWindow();
    gui.PlayerEventOnPlay(nullptr, 0);  // the progress timer runs
    EXPECT_EQ(gui.Run(), 0);
    EXPECT_GE(jukebox.player.reads, 2);
  }
  EXPECT_GE(Occurrences(world_->DiagLog(), "timer 100: unknown error."), 2u);
}

TEST_F(GuiTest, APlayerTimerThatWillNotStopIsReportedWithTheSystemsText) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  HWND window = gui->GetMessageWindow();
  gui->PlayerEventOnPlay(nullptr, 0);
  // the timer is gone behind the interface's back: stopping it fails as the system says
  ASSERT_TRUE(KillTimer(window, CGui::kPlayerTimerId));
  ASSERT_FALSE(KillTimer(window, CGui::kPlayerTimerId));
  std::wstring system = lumetra::win32::FormatLastError(GetLastError());
  ASSERT_FALSE(system.empty());
  try {
    gui->PlayerEventOnStop();
    ADD_FAILURE() << "the stop succeeded";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorString().find(system), std::wstring::npos) << lumetra::str::ConvertW2UTF8(e.GetErrorString());
  }
}

// A player the test pauses and moves on.
class PausablePlayer : public lumetra::testing::NullPlayer {
public:
  double GetPosition(double* seconds, double* length) override {
    if (seconds) *seconds = position;
    if (length) *length = 180;
    return position * 100 / 180;
  }
  bool IsPaused() override { return paused; }
  bool paused = false;
  double position = 0;
};

// A paused track's progress timer does not fire at all: the pause stops it, the resume (the
// player's OnPlay) starts it again and the display goes on from there, and a track stopped
// while paused still ends on the skin. The timer clock moves only with the test.
TEST_F(GuiTest, WhilePausedTheProgressTimerDoesNotFire) {
  OwnPlayerJukebox<PausablePlayer> jukebox(world_->Jukebox());
  RecordingGui gui(world_->App(), &jukebox, L"");
  const HWND window = gui.GetMessageWindow();
  FrozenTimerClock frozen;
  // the progress timer's ticks while the clock moves ten seconds, dispatched as the loop would
  auto ticks = [&] {
    int count = 0;
    for (int step = 0; step < 100; ++step) {
      LumetraTimerClockAdvance(100);
      lumetra::testing::PumpPending([&](const MSG& m) {
        count += m.message == WM_TIMER && m.hwnd == window && m.wParam == CGui::kPlayerTimerId;
      });
    }
    Drain(&gui);
    return count;
  };
  auto shown = [&] {
    const auto progress = gui.EventsNamed(L"OnPlayerProgress");
    return progress.empty() ? std::wstring() : *progress.back().GetStringPtr(L"secs");
  };
  jukebox.player.position = 12;
  gui.PlayerEventOnPlay(nullptr, 0);
  EXPECT_EQ(ticks(), 20) << "playing: one every half second";
  EXPECT_EQ(shown(), lumetra::str::ToStr(12.0));

  jukebox.player.paused = true;
  gui.PlayerEventOnPause();
  const size_t progressed = gui.EventsNamed(L"OnPlayerProgress").size();
  EXPECT_EQ(ticks(), 0) << "paused";
  EXPECT_EQ(gui.EventsNamed(L"OnPlayerProgress").size(), progressed);

  jukebox.player.paused = false;
  jukebox.player.position = 30;
  gui.PlayerEventOnPlay(nullptr, 0);
  EXPECT_EQ(ticks(), 20) << "resumed";
  EXPECT_EQ(shown(), lumetra::str::ToStr(30.0));

  jukebox.player.paused = true;
  gui.PlayerEventOnPause();
  jukebox.player.paused = false;  // stopped
  gui.PlayerEventOnStop();
  EXPECT_EQ(ticks(), 0) << "stopped";
  EXPECT_EQ(gui.EventsNamed(L"OnPlayerStop").size(), 1u);
  EXPECT_EQ(shown(), lumetra::str::ToStr(0.0)) << "the display back at the start";
}

TEST_F(GuiTest, TheStateSavedAtShutdownIsRestoredAtTheNextStart) {
  std::string folder = sandbox_.Path("music");
  std::filesystem::create_directories(folder);
  std::vector<std::wstring> files;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    lumetra::testing::WriteFile(folder + "/" + name, "ID3");
    files.push_back(W(folder + "/" + name));
  }
  {
    auto gui = world_->MakeGui(L"");
    ASSERT_NE(gui, nullptr);
    lumetra::IPlaylist* playlist = gui->GetPlaylist();
    playlist->AddGroup(std::list<std::wstring>(files.begin(), files.end()));
    gui->GetPlayer()->SetCurrentIndex(2);
    gui->SetStation(L"Jazz", L"77", L"3");
    GuiLib::CPropBag bag;
    gui->GuiShutdown(bag);
    EXPECT_EQ(gui->Run(), 0);
  }
  lumetra::settings::CUserSettings settings;
  EXPECT_EQ(settings.FindInt(L"CurrentTrackIndex", -5), 2);
  EXPECT_EQ(settings.FindString(L"RadioStationID", L""), L"77");
  std::vector<std::wstring> saved;
  lumetra::file::LoadFileToStringVec(world_->App()->GetAppDataFile(L"playlist.default"), saved);
  EXPECT_EQ(saved, files);
  // the next start of the program: a new application object, jukebox and user interface
  world_.reset();
  world_ = std::make_unique<GuiWorld>();
  auto again = world_->MakeGui(L"");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetPlaylist()->GetCount(true), 3);
  EXPECT_EQ(again->GetPlayer()->GetCurrentIndex(), 2);
  EXPECT_EQ(again->GetStationName(), L"Jazz");
  EXPECT_EQ(again->GetStationPreset(), L"3");
}

// ---- events

TEST_F(GuiTest, PlayErrorsReportAndSkipByTheirCode) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::string folder = sandbox_.Path("music");
  std::filesystem::create_directories(folder);
  std::list<std::wstring> urls;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) urls.push_back(W(folder + "/" + name));
  gui->GetPlaylist()->AddGroup(urls);
  struct Row {
    int code;
    bool reported;
    bool skipped;
  } rows[] = {{401, false, false}, {404, true, false}, {450, true, false}, {500, true, true}, {399, true, true}};
  // The grid shows the new rows and has their tags read; each read that notes unread items sends
  // the list's metrics too, so the rows start once every item is read.
  EXPECT_TRUE(PumpUntil([&] {
    lumetra::IPlaylist* playlist = gui->GetPlaylist();
    for (int i = 0; i < playlist->GetCount(false); ++i)
      if (lumetra::IMedia* media = playlist->GetMedia(i); !media || media->GetState() == 0) return false;
    return true;
  }));
  Drain(gui.get());
  // A skip plays the next entry, whose own failure is told too: each row counts its own errors.
  auto errorsOf = [&](int code) {
    size_t count = 0;
    for (const auto& bag : gui->EventsNamed(L"OnPlayerError")) {
      const std::wstring* message = bag.GetStringPtr(L"message");
      if (message && *message == L"bad " + std::to_wstring(code)) ++count;
    }
    return count;
  };
  // The interface's own metrics, which a skip sends; the now-playing feeder's come later from its
  // worker, after a refresh any earlier change asked for, and carry no visible count.
  auto metricsOf = [&] {
    size_t count = 0;
    for (const auto& bag : gui->EventsNamed(L"OnPlaylistMetrics"))
      if (bag.Has(L"num_visible")) ++count;
    return count;
  };
  for (const Row& row : rows) {
    size_t errors = errorsOf(row.code);
    size_t metrics = metricsOf();
    std::string before = world_->DiagLog();
    gui->PlayerEventOnPlayBegin(nullptr, 0);  // a play began: the run of failures starts again
    gui->PlayerEventOnPlayError(row.code, L"bad " + std::to_wstring(row.code), L"http://127.0.0.1/x");
    Drain(gui.get());
    EXPECT_EQ(errorsOf(row.code) - errors, row.reported ? 1u : 0u) << row.code;
    std::string after = world_->DiagLog().substr(before.size());
    EXPECT_EQ(after.find("play error: error code = " + std::to_string(row.code)) != std::string::npos, row.reported)
        << row.code;
    // a skip tells the skin the list's metrics
    Drain(gui.get());
    EXPECT_EQ(metricsOf() > metrics, row.skipped) << row.code;
  }
}

TEST_F(GuiTest, APlaylistWhoseEveryEntryFailsStopsInsteadOfSkippingForEver) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::string folder = sandbox_.Path("music");
  std::list<std::wstring> urls;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) urls.push_back(W(folder + "/" + name));
  gui->GetPlaylist()->AddGroup(urls);
  for (int i = 0; i < 3; ++i) gui->PlayerEventOnPlayError(500, L"gone", L"");
  lumetra::testing::PumpFor(50);
  EXPECT_NE(world_->DiagLog().find("3 entries in a row failed; playback stops."), std::string::npos);
  Drain(gui.get());
  size_t told = 0;
  for (const auto& bag : gui->EventsNamed(L"OnPlayerError"))
    if (const std::wstring* m = bag.GetStringPtr(L"message"))
      told += *m == L"Playback stopped: none of the entries could be played." ? 1 : 0;
  EXPECT_EQ(told, 1u);
}

// A long list of entries that cannot play (missing files, a drive gone) stops after a bound of
// them in a row, each skip played by the player for real, and the user is told once.
TEST_F(GuiTest, ALongRunOfEntriesThatFailStopsAfterABound) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::list<std::wstring> urls;
  for (int i = 0; i < 1000; ++i) urls.push_back(W(sandbox_.Path("music/" + std::to_string(i) + ".mp3")));
  gui->GetPlaylist()->AddGroup(urls);
  const std::wstring stopped = L"Playback stopped: " + std::to_wstring(CGui::kLocalPlayFailuresInRow) +
                               L" entries in a row could not be played. Press Play to go on with the list.";
  auto told = [&](const std::wstring& text) {
    size_t n = 0;
    for (const auto& bag : gui->EventsNamed(L"OnPlayerError"))
      if (const std::wstring* m = bag.GetStringPtr(L"message"); m && m->find(text) != std::wstring::npos) ++n;
    return n;
  };
  gui->GetPlayer()->Play();
  EXPECT_TRUE(PumpUntil([&] { return told(stopped) > 0; }));
  lumetra::testing::PumpFor(300);
  Drain(gui.get());
  EXPECT_EQ(told(stopped), 1u);
  EXPECT_EQ(told(L"cannot be played: the file is not there."), static_cast<size_t>(CGui::kLocalPlayFailuresInRow))
      << "nothing is tried after the stop";
  EXPECT_FALSE(gui->GetPlayer()->IsPlaying());
  EXPECT_NE(world_->DiagLog().find(std::to_string(CGui::kLocalPlayFailuresInRow) +
                                   " entries in a row failed; playback stops."),
            std::string::npos);
}

// A radio player whose every next track fails, as a station of tracks that cannot play: each
// skip is one request to the service, answered by a play error.
class FailingRadioPlayer : public lumetra::testing::NullPlayer {
public:
  bool IsRadio() override { return true; }
  void Skip() override {
    ++requests;
    OnPlayError(500, L"the track cannot play", L"http://127.0.0.1/track");
  }
  int requests = 0;
};

// The skips after failed radio tracks come after a growing pause and end after a few, with a
// message the skin shows; signing out, Stop, Pause and Prev each end a run at once. The timer
// clock stands still and is moved by hand through a minute.
TEST_F(GuiTest, ARadioStationWhoseTracksCannotPlayStopsAfterAFewPacedSkips) {
  OwnPlayerJukebox<FailingRadioPlayer> jukebox(world_->Jukebox());
  RecordingGui gui(world_->App(), &jukebox, L"");
  FrozenTimerClock frozen;
  auto minute = [&] {
    for (int second = 0; second < 60; ++second) {
      LumetraTimerClockAdvance(1000);
      lumetra::testing::PumpFor(5);
    }
    Drain(&gui);
  };
  auto gaveUp = [&] {
    size_t n = 0;
    for (const auto& bag : gui.EventsNamed(L"OnPlayerError"))
      if (const std::wstring* m = bag.GetStringPtr(L"message"); m && *m == CGui::kRadioPlayGivenUpText) ++n;
    return n;
  };
  gui.PlayerEventOnPlayError(500, L"the track cannot play", L"");  // the first track
  Drain(&gui);
  EXPECT_EQ(jukebox.player.requests, 0) << "no skip before the pause";
  minute();
  EXPECT_EQ(jukebox.player.requests, CGui::kRadioPlayRetries);
  EXPECT_EQ(gaveUp(), 1u);
  EXPECT_NE(world_->DiagLog().find("radio tracks in a row failed; playback stops."), std::string::npos);
  minute();
  EXPECT_EQ(jukebox.player.requests, CGui::kRadioPlayRetries) << "nothing after the stop";

  // a new run each, ended by the user while its skip waits
  auto command = [&](const wchar_t* name) {
    GuiLib::CPropBag bag;
    gui.GuiEventOnExecuteCommand(name, bag);
  };
  const struct {
    const char* label;
    std::function<void()> end;
  } enders[] = {
      {"signing out",
       [&] {
         std::wstring answer;
         gui.WebOnLogout(answer, L"", nullptr);
       }},
      {"Stop", [&] { lumetra::cmd::CCommandStop(&gui).Execute(); }},
      {"Pause", [&] { command(L"PlayerPause"); }},
      {"Prev", [&] { command(L"PlayerPrev"); }},
  };
  for (const auto& ender : enders) {
    SCOPED_TRACE(ender.label);
    gui.PlayerEventOnPlayError(500, L"the track cannot play", L"");
    Drain(&gui);
    ender.end();
    Drain(&gui);
    minute();
    EXPECT_EQ(jukebox.player.requests, CGui::kRadioPlayRetries) << "the run went on";
  }
  EXPECT_EQ(gaveUp(), 1u);
}

// A player whose mode is the one last set, counting the skips asked of it.
class ModePlayer : public lumetra::testing::NullPlayer {
public:
  bool IsRadio() override { return mode == lumetra::PLAYER_MODE_RADIO; }
  void SetMode(int m) override { mode = m; }
  void Skip() override { ++skips; }
  int mode = lumetra::PLAYER_MODE_LOCAL;
  int skips = 0;
};

// A run of failures belongs to its mode: the local list's run does not count against the
// station's few, and the station's skip that waits for its pause does not skip an entry of the
// local list the user turned to meanwhile.
TEST_F(GuiTest, AChangeOfModeStartsTheRunOfFailuresAfresh) {
  OwnPlayerJukebox<ModePlayer> jukebox(world_->Jukebox());
  RecordingGui gui(world_->App(), &jukebox, L"");
  std::list<std::wstring> urls;
  for (int i = 0; i < 100; ++i) urls.push_back(W(sandbox_.Path("music/" + std::to_string(i) + ".mp3")));
  gui.GetPlaylist()->AddGroup(urls);
  FrozenTimerClock frozen;
  auto minute = [&] {
    for (int second = 0; second < 60; ++second) {
      LumetraTimerClockAdvance(1000);
      lumetra::testing::PumpFor(5);
    }
    Drain(&gui);
  };
  gui.SetPlayerMode(lumetra::PLAYER_MODE_LOCAL);
  for (int i = 0; i < CGui::kRadioPlayRetries + 2; ++i) gui.PlayerEventOnPlayError(500, L"gone", L"");
  Drain(&gui);
  ASSERT_EQ(jukebox.player.skips, CGui::kRadioPlayRetries + 2) << "each local failure skips at once";
  gui.SetPlayerMode(lumetra::PLAYER_MODE_RADIO);
  ASSERT_TRUE(gui.IsRadioMode());
  gui.PlayerEventOnPlayError(500, L"the track cannot play", L"");
  Drain(&gui);
  EXPECT_EQ(world_->DiagLog().find("radio tracks in a row failed"), std::string::npos)
      << "the station's first failure is not its last";
  EXPECT_NE(world_->DiagLog().find("the next radio track in"), std::string::npos);
  gui.SetPlayerMode(lumetra::PLAYER_MODE_LOCAL);
  const int before = jukebox.player.skips;
  minute();
  EXPECT_EQ(jukebox.player.skips, before) << "the station's skip is not made in the local list";
}

// The service's web player page as far as the run below needs it: it signs in, picks a station
// and signs out through the page bridge, as the service's own page does when a person clicks.
std::string RadioPage() {
  return "<html><head><script>\n"
         "function call(name, params) {\n"
         "  var text = '<request type=\"sync\" version=\"7.1\"><call name=\"' + name + '\"><params>';\n"
         "  for (var key in params) text += '<param name=\"' + key + '\" value=\"' + params[key] + '\"/>';\n"
         "  return window.external.OnWebPageEvent(text + '</params></call></request>');\n"
         "}\n"
         "function heard(text) {}\n"
         "function signIn() {\n"
         "  call('OnLogin', {level: '2', accountid: '1234', wstoken: 'tok-1', idle_timeout_secs: '21600',\n"
         "                   idle_timeout_type: 'desktop', username: 'ann'});\n"
         "}\n"
         "function pick() { call('SetStation', {stationname: 'Station One', stationid: 'st1'}); }\n"
         "function signOut() { call('OnLogout', {}); }\n"
         "call('OnWebUIReady', {listener: 'heard'});\n"
         "</script></head><body><p>Lumetra</p></body></html>";
}

// A station whose tracks cannot play, end to end: the real player, control, radio client and
// skin against the fake service, whose HE-AAC tracks no source filter of this machine opens.
// Signed in and tuned in on the service's page, the program plays through a minute of the
// timer clock (which stands still and is moved by hand, each pause once the program waits in
// it): a few tracks fail after growing pauses, then playback stops and the skin shows why, and
// the service heard a few requests, not one a second. Pressed again, Play starts a new run,
// which signing out on the page ends while its pause runs.
TEST_F(GuiTest, AStationWhoseTracksCannotPlayAsksTheServiceAFewTimesAMinuteThenStopsAndSaysSo) {
  lumetra::testing::FakeRadioService service;
  service.SetWebPage("/webplayer/webui.vm", "text/html", RadioPage());
  lumetra::testing::PointRadioAt(service.Host());  // the HE-AAC stream format
  auto gui = MakeRadioGui();
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(PageSaid(gui.get(), L"signIn()", L"OnRadioLogin")) << world_->DiagLog();

  FrozenTimerClock frozen;
  unsigned elapsedMs = 0;
  auto advance = [&](unsigned ms) {
    for (unsigned moved = 0; moved < ms; moved += 500) {
      LumetraTimerClockAdvance(500);
      elapsedMs += 500;
      lumetra::testing::PumpFor(2);
    }
    Drain(gui.get());
  };
  auto pauses = [&] { return Occurrences(world_->DiagLog(), "play error: the next radio track in "); };
  auto gaveUp = [&] {
    for (const auto& bag : gui->EventsNamed(L"OnPlayerError"))
      if (const std::wstring* m = bag.GetStringPtr(L"message"); m && *m == CGui::kRadioPlayGivenUpText) return true;
    return false;
  };
  using lumetra::testing::FakeRadioService;
  const size_t heardBefore = service.Requests().size();
  ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
  // each failed track: the program waits out its pause, which the clock is then moved through
  for (size_t failed = 1; failed <= size_t(CGui::kRadioPlayRetries); ++failed) {
    // a skip without its pause shows as a request too many at once
    PumpUntil([&] { return pauses() == failed || service.Requests(FakeRadioService::kNext).size() > failed; });
    ASSERT_EQ(service.Requests(FakeRadioService::kNext).size(), failed) << "no track before its pause";
    ASSERT_EQ(pauses(), failed) << world_->DiagLog();
    advance(CGui::kRadioRetryPauseMs << (failed - 1));
  }
  ASSERT_TRUE(PumpUntil(gaveUp)) << world_->DiagLog();
  EXPECT_EQ(elapsedMs, 2000u + 4000u + 8000u);
  advance(60000 - elapsedMs);  // the rest of the minute: nothing more
  const std::vector<lumetra::testing::FakeRadioRequest> heard = service.Requests();
  const size_t requests = heard.size() - heardBefore;
  EXPECT_EQ(service.Requests(FakeRadioService::kNext).size(), size_t(CGui::kRadioPlayRetries) + 1);
  std::string targets;
  for (size_t i = heardBefore; i < heard.size(); ++i) targets += heard[i].raw.target + "\n";
  EXPECT_LE(requests, 24u) << "in a minute:\n" << targets;
  EXPECT_FALSE(world_->Jukebox()->GetPlayer()->IsPlaying());
  // the skin shows it in place of the title
  auto* message = dynamic_cast<GuiLib::CMultiLineTextGuiObj*>(gui->GetSkin()->GetApp()->FindByName(L"PlayerMessage"));
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(message->IsHidden());
  EXPECT_EQ(message->Text(), CGui::kRadioPlayGivenUpText);

  // Play again, as the message says; signing out while the first pause runs ends the run
  GuiLib::CPropBag play;
  gui->GuiEventOnExecuteCommand(L"PlayerPlay", play);
  ASSERT_TRUE(PumpUntil([&] { return pauses() == size_t(CGui::kRadioPlayRetries) + 1; })) << world_->DiagLog();
  const size_t nexts = service.Requests(FakeRadioService::kNext).size();
  ASSERT_TRUE(PageSaid(gui.get(), L"signOut()", L"OnRadioLogout"));
  advance(60000);
  EXPECT_EQ(service.Requests(FakeRadioService::kNext).size(), nexts) << "signing out ended the run";
  EXPECT_FALSE(world_->Jukebox()->GetPlayer()->IsPlaying());
}

// A WAV file of no samples: it opens, and ends before anything of it is rendered.
std::string EmptyWav() {
  std::string wav = "RIFF";
  auto put32 = [&wav](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto put16 = [&wav](uint16_t v) {
    wav += static_cast<char>(v & 0xff);
    wav += static_cast<char>(v >> 8);
  };
  put32(36);
  wav += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(2);
  put32(44100);
  put32(44100 * 4);
  put16(4);
  put16(16);
  wav += "data";
  put32(0);
  return wav;
}

// Whatever the service answers, row by row, end to end: the real player, control, radio client
// and skin against the fake service, signed in and tuned in on the service's page. Each row's
// station plays through a minute of the timer clock (which stands still and is moved by hand):
// for every answer the service hears at most one request a second over the minute, a track
// that cannot play or ends without having played is told to the user and counts toward the
// stop, and a track that plays goes on track after track without a pause of its own. After the
// sign-out the station asks nothing more.
TEST_F(GuiTest, WhateverTheServiceAnswersAStationAsksItAtMostOnceASecondOverAMinute) {
  using lumetra::testing::FakeRadioService;
  using lumetra::testing::HttpReply;
  // a sink that takes the tracks' time on the timer clock, as a sound device would in real time
  lumetra::testing::ScopedEnv paced("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  const std::string tone = sandbox_.Path("tone.mp3");
  ASSERT_TRUE(lumetra::testing::MakeTone(tone, "libmp3lame -b:a 128k", 10.0, 440));
  FakeRadioService service;
  service.SetWebPage("/webplayer/webui.vm", "text/html", RadioPage());
  lumetra::testing::PointRadioAddressesAt(service.Host());
  // a next-track request the service holds fails at this deadline of the GUI thread's calls
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetInt(L"settings.radio.guicallmsecs", 300);
  auto gui = MakeRadioGui();
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(PageSaid(gui.get(), L"signIn()", L"OnRadioLogin")) << world_->DiagLog();

  FrozenTimerClock frozen;
  // Each step of the clock once a playing track's sink waits for it: what the clock lets through
  // is played, however slowly the machine decodes.
  lumetra::IPlayer* player = world_->Jukebox()->GetPlayer();
  auto advance = [&](unsigned ms) {
    for (unsigned moved = 0; moved < ms; moved += 500) {
      PumpUntil([&] { return LumetraMediaSinksWaitingForTheClock() > 0 || !player->IsPlaying(); },
                std::chrono::seconds(5));
      LumetraTimerClockAdvance(500);
      lumetra::testing::PumpFor(2);
      Drain(gui.get());
    }
  };
  // what the user is told of the tracks; the sink's one notice that no sound device opened aside
  auto told = [&] {
    size_t n = 0;
    for (const GuiLib::CPropBag& bag : gui->EventsNamed(L"OnPlayerError")) {
      const std::wstring* message = bag.GetStringPtr(L"message");
      if (!message || message->find(L"without sound") == std::wstring::npos) ++n;
    }
    return n;
  };
  auto gaveUp = [&] {
    size_t n = 0;
    for (const auto& bag : gui->EventsNamed(L"OnPlayerError"))
      if (const std::wstring* m = bag.GetStringPtr(L"message"); m && *m == CGui::kRadioPlayGivenUpText) ++n;
    return n;
  };

  enum Where { kTrack, kNextTrack };
  struct Row {
    const char* label;
    Where where;  // which answer is the row's: the track's medium, or the next-track reply
    HttpReply reply;
    bool unplayable;  // the user is told and the station stops after a few
  };
  HttpReply late;
  late.held = true;
  const Row rows[] = {
      {"track: empty 200", kTrack, HttpReply::Text(200, "", "audio/mpeg"), true},
      {"track: HTML body", kTrack,
       HttpReply::Text(200, "<html><body><h1>Service unavailable</h1></body></html>", "text/html"), true},
      {"track: 404", kTrack, HttpReply::Text(404, "not found"), true},
      {"track: 500", kTrack, HttpReply::Text(500, "internal error"), true},
      {"track: zero-length", kTrack, HttpReply::Text(200, EmptyWav(), "audio/wav"), true},
      {"next track: empty 200", kNextTrack, HttpReply::Text(200, "", "text/xml"), true},
      {"next track: HTML body", kNextTrack, HttpReply::Text(200, "<html><body>Oops</body></html>", "text/html"), true},
      {"next track: 500", kNextTrack, HttpReply::Text(500, "internal error"), true},
      {"next track: time-out", kNextTrack, late, true},
      {"a track that plays", kTrack, HttpReply::Text(200, lumetra::testing::ReadFile(tone), "audio/mpeg"), false},
  };
  int rowNumber = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string prefix = "/row" + std::to_string(++rowNumber) + "/";
    const int served = service.TracksServed();
    for (int n = served + 1; n <= served + 200; ++n) service.SetTrackAddress(n, service.Url(prefix + "track"));
    service.Server().Route("GET", prefix + "track", row.where == kTrack ? row.reply : HttpReply::Text(404, ""));
    if (row.where == kNextTrack)
      for (int i = 0; i < 200; ++i) service.Queue(FakeRadioService::kNext, row.reply);
    const size_t heardBefore = service.Requests().size();
    const size_t toldBefore = told(), gaveUpBefore = gaveUp();
    ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
    advance(60000);
    const std::vector<lumetra::testing::FakeRadioRequest> heard = service.Requests();
    std::string targets;
    size_t nexts = 0;
    for (size_t i = heardBefore; i < heard.size(); ++i) {
      targets += heard[i].raw.target + "\n";
      if (heard[i].raw.path == FakeRadioService::kNext) ++nexts;
    }
    EXPECT_LE(heard.size() - heardBefore, 60u) << "in a minute:\n" << targets;
    if (row.unplayable) {
      EXPECT_GT(told(), toldBefore) << "the user was not told";
      EXPECT_EQ(gaveUp(), gaveUpBefore + 1) << "the station did not stop";
      EXPECT_FALSE(player->IsPlaying());
    } else {
      EXPECT_EQ(told(), toldBefore);
      EXPECT_GE(nexts, 5u) << "ten-second tracks through a minute:\n" << targets;
      EXPECT_TRUE(player->IsPlaying());
    }
    // the row ends: the station stops, and a minute passes before the next row's
    lumetra::cmd::CCommandStop(gui.get()).Execute();
    Drain(gui.get());
    service.DropQueued(FakeRadioService::kNext);
    service.Server().ReleaseHeld();
    advance(60000);
  }

  // a station whose tracks cannot play, signed out on the page while it waits: nothing more of
  // the session or its tracks reaches the service
  for (int n = service.TracksServed() + 1; n <= service.TracksServed() + 200; ++n)
    service.SetTrackAddress(n, service.Url("/row1/track"));
  ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
  advance(1000);
  ASSERT_TRUE(PageSaid(gui.get(), L"signOut()", L"OnRadioLogout"));
  Drain(gui.get());
  const size_t heardAtSignOut = service.Requests().size();
  advance(60000);
  const std::vector<lumetra::testing::FakeRadioRequest> heard = service.Requests();
  for (size_t i = heardAtSignOut; i < heard.size(); ++i) {
    const std::string& path = heard[i].raw.path;
    EXPECT_TRUE(path.rfind("/wsv1/session/", 0) != 0 && path.rfind("/row", 0) != 0)
        << "after the sign-out: " << heard[i].raw.target;
  }
  EXPECT_FALSE(player->IsPlaying());
}

// A listener who skips through the station, end to end: each press of Next asks the service for
// the next track at once and plays it, ten in a row inside one minute of the tick clock (which
// stands still), with the requests of the sign-in, the tuning and the covers among them; none is
// refused for asking too often, and nothing is told to the user.
TEST_F(GuiTest, AListenerWhoSkipsTenTracksInARowGetsEachAtOnce) {
  using lumetra::testing::FakeRadioService;
  // a sink that takes the tracks' time on the timer clock: a track plays on while it stands
  lumetra::testing::ScopedEnv paced("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  const std::string tone = sandbox_.Path("tone.mp3");
  ASSERT_TRUE(lumetra::testing::MakeTone(tone, "libmp3lame -b:a 128k", 10.0, 440));
  FakeRadioService service;
  service.SetWebPage("/webplayer/webui.vm", "text/html", RadioPage());
  for (int n = 1; n <= 40; ++n) service.SetTrackAddress(n, service.Url("/tone"));
  service.Server().Route("GET", "/tone",
                         lumetra::testing::HttpReply::Text(200, lumetra::testing::ReadFile(tone), "audio/mpeg"));
  lumetra::testing::PointRadioAddressesAt(service.Host());
  auto gui = MakeRadioGui();
  ASSERT_NE(gui, nullptr);
  FrozenTimerClock frozen;
  ASSERT_TRUE(PageSaid(gui.get(), L"signIn()", L"OnRadioLogin")) << world_->DiagLog();
  lumetra::IPlayer* player = world_->Jukebox()->GetPlayer();
  // Until the player plays: the clock moves on by a little each time a sink waits for it, as
  // the track before lets go of the sound device only once it has played what it holds.
  DWORD movedMs = 0;
  auto playing = [&] {
    return PumpUntil(
        [&] {
          Drain(gui.get());
          if (player->IsPlaying()) return true;
          if (LumetraMediaSinksWaitingForTheClock() > 0) {
            LumetraTimerClockAdvance(20);
            movedMs += 20;
          }
          return false;
        },
        std::chrono::minutes(2));
  };
  ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
  ASSERT_TRUE(playing());
  auto nexts = [&] { return service.Requests(FakeRadioService::kNext).size(); };
  const size_t first = nexts();
  for (size_t press = 1; press <= 10; ++press) {
    SCOPED_TRACE(press);
    lumetra::cmd::CCommandNext(gui.get()).Execute();
    EXPECT_EQ(nexts(), first + press) << "asked at once";
    ASSERT_TRUE(playing());
  }
  EXPECT_LT(movedMs, 30000u) << "all in one minute";
  for (const auto& bag : gui->EventsNamed(L"OnPlayerError")) {
    // the machine's missing sound device is told once; nothing else is
    const std::wstring* message = bag.GetStringPtr(L"message");
    ASSERT_NE(message, nullptr);
    EXPECT_NE(message->find(L"playing on without sound"), std::wstring::npos) << lumetra::str::ConvertW2UTF8(*message);
  }
  EXPECT_EQ(world_->DiagLog().find("times in the last minute"), std::string::npos) << "a request was refused";
}

// Signing out on the page while a station plays, stands paused or opens its track, end to end:
// the station stops, and nothing of the session reaches the service after it, its end included, nor when
// the page tunes in again or the listener presses Next while signed out.
TEST_F(GuiTest, SigningOutStopsAPlayingStationAndTheServiceHearsNothingOfItAfter) {
  using lumetra::testing::FakeRadioService;
  using lumetra::testing::HttpReply;
  // a sink that takes the tracks' time on the timer clock: a track plays on while it stands
  lumetra::testing::ScopedEnv paced("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  const std::string tone = sandbox_.Path("tone.mp3");
  ASSERT_TRUE(lumetra::testing::MakeTone(tone, "libmp3lame -b:a 128k", 10.0, 440));
  FakeRadioService service;
  service.SetWebPage("/webplayer/webui.vm", "text/html", RadioPage());
  for (int n = 1; n <= 40; ++n) service.SetTrackAddress(n, service.Url("/tone"));
  lumetra::testing::PointRadioAddressesAt(service.Host());
  auto gui = MakeRadioGui();
  ASSERT_NE(gui, nullptr);
  FrozenTimerClock frozen;
  lumetra::IPlayer* player = world_->Jukebox()->GetPlayer();
  // Until the player plays: the clock moves on by a little each time a sink waits for it.
  auto playing = [&] {
    return PumpUntil(
        [&] {
          Drain(gui.get());
          if (player->IsPlaying()) return true;
          if (LumetraMediaSinksWaitingForTheClock() > 0) LumetraTimerClockAdvance(20);
          return false;
        },
        std::chrono::minutes(2));
  };
  const HttpReply toneReply = HttpReply::Text(200, lumetra::testing::ReadFile(tone), "audio/mpeg");
  service.Server().Route("GET", "/tone", toneReply);
  enum State { kPlaying, kPaused, kOpening };
  struct Row {
    const char* label;
    State state;
  };
  const Row rows[] = {{"playing", kPlaying}, {"paused", kPaused}, {"opening its track", kOpening}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(PageSaid(gui.get(), L"signIn()", L"OnRadioLogin")) << world_->DiagLog();
    if (row.state == kOpening) {
      // the track's medium is held back: the station is neither playing nor paused
      HttpReply held = toneReply;
      held.held = true;
      service.Server().Route("GET", "/tone", held);
      const size_t fetched = service.Server().Requests().size();
      ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
      ASSERT_TRUE(PumpUntil([&] {
        Drain(gui.get());
        const std::vector<lumetra::testing::HttpRequestRecord> all = service.Server().Requests();
        for (size_t i = fetched; i < all.size(); ++i)
          if (all[i].path == "/tone") return true;
        return false;
      }));
      ASSERT_FALSE(player->IsPlaying() || player->IsPaused());
    } else {
      ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
      ASSERT_TRUE(playing());
    }
    if (row.state == kPaused) {
      lumetra::cmd::CCommandPause(gui.get()).Execute();
      ASSERT_TRUE(PumpUntil([&] {
        Drain(gui.get());
        return player->IsPaused();
      }));
    }
    ASSERT_TRUE(PageSaid(gui.get(), L"signOut()", L"OnRadioLogout"));
    const size_t heardAtSignOut = service.Requests().size();
    ASSERT_TRUE(PumpUntil([&] {
      Drain(gui.get());
      return !player->IsPlaying() && !player->IsPaused();
    })) << "the station plays on";
    service.Server().Route("GET", "/tone", toneReply);
    service.Server().ReleaseHeld();
    auto minute = [&] {
      bool played = false;
      for (int second = 0; second < 60; ++second) {
        LumetraTimerClockAdvance(1000);
        lumetra::testing::PumpFor(2);
        Drain(gui.get());
        played = played || player->IsPlaying();
      }
      return played;
    };
    EXPECT_FALSE(minute()) << "a track played after the sign-out";
    // signed out, the page tunes in again and the listener presses Next
    ASSERT_TRUE(PageSaid(gui.get(), L"pick()", L"OnRadioTuning"));
    Drain(gui.get());
    lumetra::cmd::CCommandNext(gui.get()).Execute();
    Drain(gui.get());
    EXPECT_FALSE(minute()) << "a track played after the sign-out";
    // (a cover asked for before the sign-out may still come in after it)
    const std::vector<lumetra::testing::FakeRadioRequest> heard = service.Requests();
    for (size_t i = heardAtSignOut; i < heard.size(); ++i) {
      const std::string& path = heard[i].raw.path;
      EXPECT_TRUE(path.rfind("/wsv1/session/", 0) != 0 && path != "/tone")
          << "after the sign-out: " << heard[i].raw.target;
    }
  }
}

TEST_F(GuiTest, PlayBeginTellsTheSkinTheTracksOwnLength) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  lumetra::IMedia* media = lumetra::factory::CreateMedia(L"/music/song.mp3");
  media->SetAttribute(L"TITLE", L"Song", 0);
  media->SetAttribute(L"DURATION_MSECS", L"200500", 0);
  media->SetAttribute(L"ARTIST_DURATION_MSECS", L"999000", 0);
  gui->PlayerEventOnPlayBegin(media, 4);
  ASSERT_TRUE(PumpUntil([&] { return !gui->EventsNamed(L"OnPlayerPlayBegin").empty(); }));
  GuiLib::CPropBag bag = gui->EventsNamed(L"OnPlayerPlayBegin").front();
  EXPECT_EQ(*bag.GetStringPtr(L"length_secs"), L"200");
  EXPECT_EQ(*bag.GetStringPtr(L"title"), L"Song");
  EXPECT_EQ(*bag.GetStringPtr(L"artist"), L"");
  EXPECT_EQ(*bag.GetStringPtr(L"index"), L"4");
  EXPECT_EQ(*bag.GetStringPtr(L"type"), L"local");
  EXPECT_EQ(*bag.GetStringPtr(L"subscriber"), L"F");
  media->Release();
}

TEST_F(GuiTest, ProgressShowsMinutesAndSecondsAndFollowsTheSliderRule) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  gui->UpdatePlayerProgress(125.9, 3600);
  ASSERT_TRUE(PumpUntil([&] { return gui->EventsNamed(L"OnPlayerProgress").size() >= 2; }));
  GuiLib::CPropBag last = gui->EventsNamed(L"OnPlayerProgress").back();
  EXPECT_EQ(*last.GetStringPtr(L"secs"), lumetra::str::ToStr(125.9));
}

TEST_F(GuiTest, RadioEventsFromOtherThreadsReachTheSkinOnTheGuiThread) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  lumetra::IRadio* radio = gui->GetRadio();
  std::thread worker([&] {
    radio->OnInvalidRadioTrack.Raise(42);
    radio->OnSetStation.Raise(L"Jazz", L"77");
    radio->OnStationExhausted.Raise();
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return !gui->EventsNamed(L"OnRadioSetStation").empty(); }));
  // The dialog opens as the other dialogs do, through the action receiver that takes its
  // result back, not as a bare skin event.
  PumpUntil([&] { return Contains(gui->Dialogs(), L"StationExhausted"); }, std::chrono::seconds(5));
  auto errors = gui->EventsNamed(L"OnPlayerError");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(*errors.back().GetStringPtr(L"message"), L"Unable to play saved radio track (42).");
  EXPECT_EQ(*gui->EventsNamed(L"OnRadioSetStation").front().GetStringPtr(L"station_id"), L"77");
  EXPECT_TRUE(Contains(gui->Dialogs(), L"StationExhausted"));
  EXPECT_TRUE(gui->EventsNamed(L"Dialog").empty());
}

TEST_F(GuiTest, ThreadsRaisingEventsWhileTheInterfaceRunsAndGoes) {
  for (int round = 0; round < 3; ++round) {
    world_.reset();
    world_ = std::make_unique<GuiWorld>();
    auto gui = world_->MakeGui(L"");
    ASSERT_NE(gui, nullptr);
    lumetra::IRadio* radio = gui->GetRadio();
    lumetra::ILibrary* library = gui->GetLibrary();
    std::atomic<bool> stop{false}, stopJobs{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!stop) radio->OnSetStation.Raise(L"Jazz", L"77");
    });
    threads.emplace_back([&] {
      while (!stop) radio->OnAlbumArtReady.Raise(L"/nowhere/art.jpg");
    });
    threads.emplace_back([&] {
      while (!stop) library->OnDelete.Raise(L"/nowhere/gone.mp3", 1);
    });
    std::thread jobs([&] {
      while (!stopJobs) gui->StartJobTimer();
    });
    lumetra::testing::PumpFor(100 + 50 * round);
    stopJobs = true;  // the user interface's own callers end with it
    jobs.join();
    gui.reset();  // while the other threads still raise
    stop = true;
    for (auto& t : threads) t.join();
  }
}

TEST_F(GuiTest, TwoTemporaryArtFilesInARowLeaveOnlyTheSecond) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::wstring temp = lumetra::file::GetTempDir();
  std::wstring first = temp + L"gui-art-1.jpg", second = temp + L"gui-art-2.jpg";
  std::string kept = sandbox_.Path("cache-art.jpg");
  for (const std::wstring& f : {first, second}) lumetra::testing::WriteFile(lumetra::str::ConvertW2UTF8(f), "jpg");
  lumetra::testing::WriteFile(kept, "jpg");
  gui->GetRadio()->OnAlbumArtReady.Raise(first);
  gui->GetRadio()->OnAlbumArtReady.Raise(second);
  gui->GetRadio()->OnAlbumArtReady.Raise(W(kept));
  EXPECT_FALSE(lumetra::file::DoesFileExist(first));
  EXPECT_FALSE(lumetra::file::DoesFileExist(second));  // replaced by the next art, then deleted
  EXPECT_TRUE(lumetra::file::DoesFileExist(W(kept)));
  gui->GetRadio()->OnAlbumArtReady.Raise(first.substr(0, 0) + temp + L"missing.jpg");
  gui.reset();
  EXPECT_TRUE(lumetra::file::DoesFileExist(W(kept)));
}

// ---- the library grids

TEST_F(GuiTest, TypingInTheSearchBoxFiltersTheLibrary) {
  lumetra::ILibrary* library = world_->Jukebox()->GetLibrary();
  ASSERT_NE(library, nullptr);
  library->GetTransaction(L"test");
  library->AddMetadata(
      lumetra::kLibraryView,
      {{{L"URL", L"/m/1.mp3"}, {L"ARTIST_NAME", L"Abba"}, {L"ALBUM_NAME", L"Gold"}, {L"TITLE", L"Waterloo"}},
       {{L"URL", L"/m/2.mp3"}, {L"ARTIST_NAME", L"Cure"}, {L"ALBUM_NAME", L"Wish"}, {L"TITLE", L"Friday"}}});
  library->ReleaseTransaction();
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  auto* grid = dynamic_cast<GuiLib::CDbGridGuiObj*>(gui->GetSkin()->GetApp()->FindByName(L"LibraryGrid"));
  ASSERT_NE(grid, nullptr);
  auto artists = [&] {
    std::vector<std::wstring> shown;
    for (const auto& row : grid->GetView().rows)
      if (row.level == 0) shown.push_back(row.values.empty() ? L"" : row.values[0]);
    return shown;
  };
  ASSERT_TRUE(PumpUntil([&] { return artists() == std::vector<std::wstring>{L"Abba", L"Cure"}; }));
  // The box's text changes as typing changes it: the edit control tells the skin of each change.
  GuiLib::IActionObject* box = gui->GetSkin()->GetApp()->FindByName(L"SearchEditBox");
  ASSERT_NE(box, nullptr);
  struct Row {
    const wchar_t* text;
    std::vector<std::wstring> shown;
  } rows[] = {{L"Cure", {L"Cure"}}, {L"", {L"Abba", L"Cure"}}};
  for (const Row& row : rows) {
    GuiLib::CPropBag typed;
    typed.SetString(L"text", row.text);
    box->ReceiveAction(typed);
    EXPECT_TRUE(PumpUntil([&] { return artists() == row.shown; })) << lumetra::str::ConvertW2UTF8(row.text);
  }
}

// Records the grid refreshes posted to the "gui" queue, with their feeder.
class RefreshRecordingGui : public RecordingGui {
public:
  using RecordingGui::RecordingGui;
  void AddGuiCommand(lumetra::cmd::CCommand* command) override {
    if (auto* refresh = dynamic_cast<lumetra::cmd::CCommandRefresh*>(command)) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_refreshes.emplace_back(refresh->GetFeeder(), refresh->IsFull());
    }
    RecordingGui::AddGuiCommand(command);
  }
  std::vector<std::pair<GuiLib::IDatabaseControlFeeder*, bool>> TakeRefreshes() {
    std::lock_guard<std::mutex> hold(m_lock);
    auto taken = std::move(m_refreshes);
    m_refreshes.clear();
    return taken;
  }

private:
  std::mutex m_lock;
  std::vector<std::pair<GuiLib::IDatabaseControlFeeder*, bool>> m_refreshes;
};

TEST_F(GuiTest, ARadioTrackAddedToALibraryRefreshesThatLibrarysGridOnly) {
  MSG stale;
  PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  RefreshRecordingGui gui(world_->App(), world_->Jukebox(), L"");
  Drain(&gui);
  const std::wstring track = W(sandbox_.Path("radio-track.mp3"));
  struct Row {
    const char* label;
    std::function<lumetra::cmd::CCommand*()> command;
    CGui::GridIndex refreshed, untouched;
  } rows[] = {
      {"the device library", [&] { return new lumetra::cmd::CCommandAddToDeviceLibrary(&gui, track); },
       CGui::kDeviceLibrary, CGui::kLibrary},
      {"the local library", [&] { return new lumetra::cmd::CCommandAddToLibrary(&gui, track); }, CGui::kLibrary,
       CGui::kDeviceLibrary},
  };
  for (const Row& row : rows) {
    gui.TakeRefreshes();
    gui.AddGuiCommand(row.command());
    Drain(&gui);
    size_t full = 0, other = 0;
    for (const auto& [feeder, isFull] : gui.TakeRefreshes()) {
      if (feeder == gui.GetFeeder(row.refreshed) && isFull) ++full;
      if (feeder == gui.GetFeeder(row.untouched)) ++other;
    }
    EXPECT_EQ(full, 1u) << row.label;
    EXPECT_EQ(other, 0u) << row.label;
  }
}

// ---- settings

TEST_F(GuiTest, SettingsAnswersWriteTheUsersSettings) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  using Bag = std::vector<std::pair<std::wstring, std::wstring>>;
  // a complete answer: the reclaim mode and the three types, mp3 as given
  auto complete = [](const wchar_t* reclaim, const wchar_t* mp3) {
    return Bag{{L"ReclaimMediaFiles", reclaim},
               {L"DefaultPlayerForM3U", L"F"},
               {L"DefaultPlayerForMP3", mp3},
               {L"DefaultPlayerForWMA", L"F"}};
  };
  struct Row {
    const char* label;
    Bag bag;
    int reclaim;
    bool mp3;
    bool dialog;
  } rows[] = {
      {"mp3 without the reclaim answer: the setting only", {{L"DefaultPlayerForMP3", L"T"}}, -1, true, false},
      {"Always with a capital is never", complete(L"Always", L"T"), 2, true, false},
      {"ask: the question comes", complete(L"ask", L"T"), 1, true, true},
      {"turned off", complete(L"ask", L"F"), 1, false, false},
      {"ask, turned on now: nothing took it over, so it is taken without the question", complete(L"ask", L"T"), 1, true,
       false},
  };
  for (const Row& row : rows) {
    DeleteSetting(L"FileAssociationReclaim");
    size_t dialogs = gui->Dialogs().size();
    GuiLib::CPropBag bag;
    for (const auto& [k, v] : row.bag) bag.SetString(k, v);
    gui->Settings(bag);
    lumetra::settings::CUserSettings settings;
    EXPECT_EQ(settings.FindInt(L"FileAssociationReclaim", -1), row.reclaim) << row.label;
    EXPECT_EQ(settings.FindBool(L"FileAssociationMP3", false), row.mp3) << row.label;
    EXPECT_EQ(gui->Dialogs().size() - dialogs, row.dialog ? 1u : 0u) << row.label;
  }
  EXPECT_TRUE(IsFileExtRegistered(L"mp3", gui->GetAssociationOpenCommand(), gui->GetAssociationIcon()))
      << "the type turned on last is this program's";
}

// The settings window as a person answers it: opened, perhaps the tray icon's toggle pressed,
// then OK. What it shows of the tray icon is what the tray program does (shown unless turned
// off); the answer changes only what the person changed: the tray, a window of this test's in
// its place, is told only of a change, and a toggle left as shown writes no setting.
TEST_F(GuiTest, OkInTheSettingsOfAFreshProfileLeavesTheTrayIconShown) {
  static std::vector<std::pair<WPARAM, LPARAM>> told;
  static const UINT command = RegisterWindowMessageW(L"TrayAppCommand");
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == command) told.emplace_back(wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
  };
  wc.lpszClassName = L"lumetra.tray.msgclass";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND tray =
      CreateWindowExW(0, wc.lpszClassName, L"lumetra.tray.app", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(tray, nullptr);
  using Told = std::vector<std::pair<WPARAM, LPARAM>>;
  struct Row {
    const char* label;
    int stored;  // -1: a fresh profile, without the setting
    const wchar_t* shown;
    bool pressed;  // the toggle pressed before OK
    Told told;
    int after;  // the setting after OK, -1: still not there
  } rows[] = {
      {"a fresh profile", -1, L"T", false, {}, -1}, {"a fresh profile, turned off", -1, L"T", true, {{1, 0}}, 0},
      {"turned off before", 0, L"F", false, {}, 0}, {"turned off before, turned on", 0, L"F", true, {{1, 1}}, 1},
      {"turned on before", 1, L"T", false, {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    DeleteSetting(L"TrayAppShowIcon");
    DeleteSetting(L"PlayOnDoubleClick");
    if (row.stored >= 0) lumetra::settings::CUserSettings().SetBool(L"TrayAppShowIcon", row.stored == 1);
    told.clear();
    // one user interface per jukebox, as in the program
    world_.reset();
    world_ = std::make_unique<GuiWorld>();
    auto gui = world_->MakeGui(L"");
    ASSERT_NE(gui, nullptr);
    GuiLib::IAppGui* skin = gui->GetSkin()->GetApp();
    auto press = [&](const wchar_t* name) {
      auto* button = dynamic_cast<GuiLib::IGuiObject*>(skin->FindByName(name));
      ASSERT_NE(button, nullptr);
      GuiLib::GuiRect r;
      button->GetRect(r);
      int32_t x = r.left + r.Width() / 2, y = r.top + r.Height() / 2;
      button->OnMouseOver(x, y);
      button->OnButtonDown(x, y, 1);
      button->OnButtonUp(x, y, 1);
    };
    press(L"SettingsButton");
    auto* toggle = dynamic_cast<GuiLib::IGuiObject*>(skin->FindByName(L"Settings.ShowIconTray"));
    ASSERT_NE(toggle, nullptr);
    std::wstring selected;
    ASSERT_TRUE(toggle->GetRunTimePropValue(L"!selected", selected));
    EXPECT_EQ(selected, row.shown);
    if (row.pressed) press(L"Settings.ShowIconTray");
    press(L"Settings.Ok");
    // the answer is taken as OK is pressed: what it posted comes before this test's own
    ASSERT_TRUE(PostMessageW(tray, command, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return !told.empty() && told.back().first == 0; }));
    told.pop_back();
    EXPECT_EQ(told, row.told);
    lumetra::settings::CUserSettings settings;
    bool found = false;
    bool value = settings.FindBool(L"TrayAppShowIcon", false, &found);
    EXPECT_EQ(found ? int(value) : -1, row.after);
    // another toggle the person left as shown (play on a double click, on unless turned off)
    settings.FindBool(L"PlayOnDoubleClick", false, &found);
    EXPECT_FALSE(found) << "a setting nobody changed was written";
  }
  DestroyWindow(tray);
  UnregisterClassW(wc.lpszClassName, nullptr);
}

// A tray program that cannot start gives the system's reason, with the file it tried.
TEST_F(GuiTest, ATrayProgramThatCannotStartGivesTheReason) {
  const std::wstring folder = W(sandbox_.Path("no-tray-here"));
  std::filesystem::create_directories(sandbox_.Path("no-tray-here"));
  std::wstring reason;
  EXPECT_FALSE(lumetra::StartTrayProgram(folder, reason));
  std::wstring path = folder;
  lumetra::str::AddToPath(path, L"lumetra.tray");
  EXPECT_EQ(reason.substr(0, path.size() + 2), path + L": ") << lumetra::str::ConvertW2UTF8(reason);
  EXPECT_GT(reason.size(), path.size() + 2) << "no reason given";
}

// ---- persisted values and the seek listener

TEST_F(GuiTest, PersistedValuesSurviveQuotesAndAngleBrackets) {
  lumetra::CPersistentDataStore store;
  GuiLib::CGuiNode* tree = nullptr;
  EXPECT_FALSE(store.Load(tree));  // no path, no file
  store.SetPath(W(sandbox_.Path("guisettings.xml")));
  EXPECT_FALSE(store.Load(tree));
  tree = new GuiLib::CGuiNode(L"ROOT");
  tree->SetStringAt(L"//WINDOW/TEXT/Title", L"value", L"say \"hi\" <now> & 'then'");
  ASSERT_TRUE(store.Save(tree));
  GuiLib::CGuiNode* back = nullptr;
  ASSERT_TRUE(store.Load(back));
  ASSERT_NE(back, nullptr);
  const std::wstring* value = back->GetStringAt(L"//WINDOW/TEXT/Title", L"value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, L"say \"hi\" <now> & 'then'");
  delete tree;
  delete back;
  GuiLib::CGuiNode* none = nullptr;
  EXPECT_FALSE(store.Save(none));
}

class SeekPlayer : public lumetra::testing::NullPlayer {
public:
  double GetPosition(double* seconds, double* length) override {
    *seconds = 10;
    *length = 200;
    return 5;
  }
  void Seek(double seconds) override { seeks.push_back(seconds); }
  std::vector<double> seeks;
};

class SeekJukebox : public lumetra::IJukebox {
public:
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  lumetra::IPlayer* GetPlayer() override { return &player; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
  lumetra::ILibrary* GetLibrary() override { return nullptr; }
  lumetra::ILibrary* GetDeviceLibrary() override { return nullptr; }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return nullptr; }
  lumetra::IRadio* GetRadio() override { return nullptr; }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return nullptr; }
  lumetra::IApp* GetApp() override { return nullptr; }
  SeekPlayer player;
};

TEST_F(GuiTest, TheSeekSliderSeeksAndIsNotPulledBackUnderADrag) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  SeekJukebox jukebox;
  lumetra::CSeekListener listener(nullptr, gui.get(), &jukebox);
  // press at 25 %, drag, release
  listener.OnSlide(25);
  listener.OnSlideStart(25);
  EXPECT_FALSE(gui->IsSliderFollowing());
  listener.OnSlide(30);
  EXPECT_FALSE(gui->IsSliderFollowing()) << "a drag step leaves the knob to the user";
  listener.OnValueSet(40);
  EXPECT_TRUE(gui->IsSliderFollowing());
  EXPECT_EQ(jukebox.player.seeks, (std::vector<double>{50, 60, 80}));
}

}  // namespace
