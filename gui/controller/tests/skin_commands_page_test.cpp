// The skin command table's browser, portable, refresh, application and radio rows, run through
// the delivered Slate skin's application object the way its ACTIONs run them: each row checks
// the page command, posted command, skin event, dialog, opened address or state it leaves.
#include "browser/IBrowser.h"
#include "gui/controller/Gui.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "gui/controller/tests/GuiRig.h"
#include "gui/jobs/Job.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "testing/AudioFiles.h"
#include "testing/FakeRadioService.h"
#include "testing/Sandbox.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::Attributes;
using lumetra::testing::Check;
using lumetra::testing::CommandGui;
using lumetra::testing::CommandRow;
using lumetra::testing::Dialog;
using lumetra::testing::GuiWorld;
using lumetra::testing::Narrow;
using lumetra::testing::Nothing;
using lumetra::testing::Posted;
using lumetra::testing::Probe;
using lumetra::testing::PumpUntil;
using lumetra::testing::Queue;
using lumetra::testing::SandboxTest;

// Turns UTF-8 text from the test helpers, such as the fake service's host or a sandbox path, into
// the wide strings the settings and commands take.
std::wstring W(const std::string& s) { return lumetra::str::ConvertUTF82W(s); }

// The command-table interface that also keeps every page command its handlers hand the page
// bridge (which then applies its own rules: held until the page is ready, dropped signed out).
class PageGui : public CommandGui {
public:
  using CommandGui::CommandGui;
  // Records first and forwards second, so a command the base class holds or drops still shows up
  // in Pages(). Each flag that differs from sync, stripped and unforced adds a suffix, so
  // PageSent's exact comparison checks the flags too: "Back" sent async is kept with " [async]" at
  // its end and no longer matches the plain text.
  void SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) override {
    {
      // The lock covers only the push. std::mutex is not recursive, so holding it across the base
      // call would deadlock if that call came back into one of these methods on the same thread.
      std::lock_guard<std::mutex> hold(m_lock);
      m_pages.push_back(text + (sync ? L"" : L" [async]") + (strip ? L"" : L" [unstripped]") +
                        (force ? L" [forced]" : L""));
    }
    CommandGui::SendPageCommand(text, sync, strip, force);
  }
  // Keeps the bag as the handler filled it, before the base class gets its non-const reference, so
  // DialogHolds can look at attributes as well as the id.
  void ShowDialog(GuiLib::CPropBag& bag) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_dialogBags.push_back(bag);
    }
    CommandGui::ShowDialog(bag);
  }
  // The last dialog of that id holds the attributes.
  bool DialogHolds(const std::wstring& id, const Attributes& attributes) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Searches from the newest bag and stops at the first one with this id, so an older dialog
    // with the right attributes cannot hide a newer one with wrong ones. ClearPages leaves the
    // bags alone, so they build up over all rows of a test; a row that must prove it opened the
    // dialog itself pairs this check with a Dialog probe.
    for (auto it = m_dialogBags.rbegin(); it != m_dialogBags.rend(); ++it) {
      const std::wstring* found = it->GetStringPtr(L"id");
      if (found && *found == id) return lumetra::testing::BagHolds(*it, attributes);
    }
    return false;
  }
  // Returns a copy made under the lock, so a probe can walk the list while another thread sends a
  // further command.
  std::vector<std::wstring> Pages() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pages;
  }
  void ClearPages() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pages.clear();
  }

private:
  // Guards both vectors below; take it for every access, since commands may be sent while the test
  // thread reads.
  std::mutex m_lock;
  std::vector<std::wstring> m_pages;
  std::vector<GuiLib::CPropBag> m_dialogBags;
};

// The cast is unchecked. It holds because SkinCommandsPageTest builds its gui as a PageGui;
// running these probes against any other CommandGui would be undefined behaviour.
PageGui& Page(CommandGui& gui) { return static_cast<PageGui&>(gui); }

// The handlers' own page messages: the player's events tell the page of a stop on their own.
bool IsCommandPage(const std::wstring& text) {
  // rfind with position 0 tests for a prefix only, so the flag suffixes added at the end do not
  // matter here. OnAdClick is the one event let through, because the RadioAdClick handler sends
  // its message as an event element; other events are ignored by both PageSent and NoPage.
  return text.rfind(L"<command", 0) == 0 || text.rfind(L"<event name=\"OnAdClick\"", 0) == 0;
}

// The page command of that exact text, and no other command.
Probe PageSent(const std::wstring& text) {
  // A probe's function returns an empty string when it is satisfied and the failure text
  // otherwise. The expected text is captured by value because the probe outlives this call.
  return Check([text](CommandGui& gui) -> std::string {
    std::vector<std::wstring> pages;
    for (const std::wstring& page : Page(gui).Pages())
      if (IsCommandPage(page)) pages.push_back(page);
    // Exactly one command must have been recorded since Run last cleared the list: the right
    // command sent twice fails, and so does the right one next to another.
    if (pages.size() == 1 && pages[0] == text) return "";
    std::string seen = "page commands:";
    for (const std::wstring& page : pages) seen += " " + Narrow(page);
    return seen;
  });
}

Probe NoPage() {
  // Events such as the player's stop message do not fail this probe; only texts that IsCommandPage
  // accepts do.
  return Check([](CommandGui& gui) -> std::string {
    for (const std::wstring& page : Page(gui).Pages())
      if (IsCommandPage(page)) return "unexpected page command " + Narrow(page);
    return "";
  });
}

// An address handed to the desktop's web browser (recorded by the headless shell).
std::vector<LumetraShellExecuteRecord> g_launched;
Probe Launched(const std::wstring& url) {
  return Check([url](CommandGui&) -> std::string {
    // Taking the records empties the shell's own list, so they are moved to g_launched. A probe
    // that is evaluated more than once, or a second Launched in the same row, still finds what an
    // earlier look took.
    for (auto& record : LumetraShellExecuteTakeRecords()) g_launched.push_back(record);
    // One matching launch is enough; unlike PageSent, further launches of other addresses are
    // tolerated.
    for (const auto& record : g_launched)
      if (record.file == url) return "";
    return "no launch of " + Narrow(url) +
           (g_launched.empty() ? " (none)" : " (got " + Narrow(g_launched[0].file) + ")");
  });
}

std::wstring Command(const std::wstring& name) { return L"<command name=\"" + name + L"\"/>"; }

// Parameters are written in the order given and values are not escaped. PageSent compares whole
// strings, so a row must list its parameters in the handler's order and use values free of XML
// special characters. The element argument is there for OnAdClick, which travels as an event
// instead of a command.
std::wstring Command(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params,
                     const std::wstring& element = L"command") {
  std::wstring text = L"<" + element + L" name=\"" + name + L"\"><params>";
  for (const auto& [key, value] : params) text += L"<param name=\"" + key + L"\" value=\"" + value + L"\"/>";
  return text + L"</params></" + element + L">";
}

void DeleteSetting(const wchar_t* name) {
  try {
    lumetra::settings::CUserSettings().Delete(name);
  } catch (const lumetra::err::CException&) {
    // it was not there
  }
}

// A job that runs until it is cancelled.
class WaitingJob : public lumetra::CJob {
public:
  WaitingJob() : CJob(L"waiting") {}
  // Ends the thread in this destructor, while the WaitingJob part of the object still exists,
  // because the thread executes this class's Run.
  ~WaitingJob() override { KillThread(); }

protected:
  // Polls for the stop request every 5 ms, so the job stays pending for as long as a row needs it
  // and ends soon after a cancel.
  void Run() override {
    SetState(lumetra::Running);
    while (!IsStopRequested()) Sleep(5);
    Finish();
  }
};

// Only the returned total matters here, so the four output pointers are null.
int JobCount(CommandGui& gui) { return gui.GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr); }

// Every service address is the test's own service on 127.0.0.1.
class SkinCommandsPageTest : public SandboxTest {
protected:
  void SetUp() override {
    // The settings are written before GuiWorld and PageGui are built, so anything they read while
    // starting up already points at the fake service.
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    std::wstring host = W(fake_.Host());
    settings.SetString(L"DOMAIN", host.c_str());
    settings.SetString(L"IMAGES", host.c_str());
    settings.SetString(L"PROTOCOL", L"http");  // the fake service speaks plain HTTP
    settings.SetString(L"PROTOSEC", L"http");
    settings.SetString(L"settings.radio.bandwidth.host", host.c_str());
    world_ = std::make_unique<GuiWorld>();
    MSG stale;
    // A thread's message queue outlives a single fixture, so a WM_QUIT left there by an earlier
    // test would be met by this test's message loops. The filter removes only that message.
    PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    gui_ = std::make_unique<PageGui>(world_->App(), world_->Jukebox(), L"");
    // what the construction posted is not a row's
    lumetra::testing::DrainQueues(*gui_);
    // Discards launches and message boxes recorded during start-up, so that a test counts only its
    // own.
    LumetraShellExecuteTakeRecords();
    LumetraMessageBoxTakeRecords();
  }
  void TearDown() override {
    // The gui goes first because it was built on the world's App and Jukebox.
    gui_.reset();
    world_.reset();
  }

  // Runs the rows in order on one gui, and state carries over: a station set, a browser created or
  // a job started by one row is what later rows build on, so rows cannot be reordered freely.
  // EXPECT lets the remaining rows run after one fails.
  void Run(const std::vector<CommandRow>& rows) {
    for (const CommandRow& row : rows) {
      gui_->ClearPages();
      // Both lists are emptied, the collected one and the shell's own. Otherwise an earlier launch
      // of the same address would satisfy a later row: ApplicationCommands opens the survey twice,
      // and the second row must see its own launch.
      g_launched.clear();
      LumetraShellExecuteTakeRecords();
      EXPECT_TRUE(lumetra::testing::RunCommandRow(*gui_, row));
    }
  }

  // Declared first and therefore destroyed last, so the service is still there while the gui and
  // the world are taken down.
  lumetra::testing::FakeRadioService fake_;
  std::unique_ptr<GuiWorld> world_;
  std::unique_ptr<PageGui> gui_;
};

// ---- browser commands

TEST_F(SkinCommandsPageTest, BrowserCommands) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"SkinCommandsPanel";
  RegisterClassW(&wc);
  // BrowserCreate takes a parent window, so the test makes a real one; it is never shown.
  HWND panel = CreateWindowExW(0, L"SkinCommandsPanel", L"panel", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(panel, nullptr);
  // The command's hwnd attribute is decimal text. Going through int loses nothing, since Windows
  // window handles carry only 32 significant bits even in 64-bit programs.
  std::wstring window = std::to_wstring(static_cast<int>(reinterpret_cast<intptr_t>(panel)));
  std::string page = sandbox_.Path("panel.html");
  lumetra::testing::WriteFile(page, "<html><body>panel</body></html>");
  std::wstring pageUrl = L"file://" + W(page);
  // Filled in by the second BrowserCreate row's Arrange step, before its command runs, and
  // compared afterwards. The lambdas capture it by reference, so it must outlive Run.
  lumetra::IBrowser* first = nullptr;
  auto named = [](const std::wstring& name) {
    return Check([name](CommandGui& gui) -> std::string {
      return gui.GetNamedBrowser(name) ? "" : "no browser named " + Narrow(name);
    });
  };
  // The address BrowserLaunch is expected to open when it gets no url attribute.
  std::wstring company = world_->App()->GetURL(L"url.companypage");
  // The rows from BrowserCreate to the last BrowserDestroy follow the life of one browser named
  // "side". Destroying "nobody" must leave it in place, and only the exact name removes it.
  // BrowserUpgrade without a context asks for "unlimitedSkipping"; with one, the context becomes
  // the action.
  Run({
      {L"BrowserBack", {}, {PageSent(Command(L"Back"))}},
      {L"BrowserNext", {}, {PageSent(Command(L"Next"))}},
      {L"BrowserPresets", {}, {PageSent(Command(L"Presets"))}},
      {L"BrowserStations", {}, {PageSent(Command(L"RadioHome"))}},
      {L"BrowserPortable", {}, {PageSent(Command(L"PortableHome"))}},
      {L"BrowserUpgrade", {}, {PageSent(Command(L"OnPremiumActionRequest", {{L"action", L"unlimitedSkipping"}}))}},
      {L"BrowserUpgrade",
       {{L"context", L"unlimitedStations"}},
       {PageSent(Command(L"OnPremiumActionRequest", {{L"action", L"unlimitedStations"}}))}},
      {L"BrowserLaunch", {}, {Launched(company), NoPage()}},
      {L"BrowserLaunch", {{L"url", L"http://127.0.0.1:9/news"}}, {Launched(L"http://127.0.0.1:9/news")}},
      {L"BrowserCreate", {{L"name", L"side"}, {L"hwnd", window}, {L"url", pageUrl}}, {named(L"side"), Nothing()}},
      // the first browser of a name stays
      CommandRow(L"BrowserCreate", {{L"name", L"side"}, {L"hwnd", window}, {L"url", L""}},
                 {Check([&](CommandGui& gui) -> std::string {
                   return gui.GetNamedBrowser(L"side") == first ? "" : "the browser was replaced";
                 })})
          .Arrange([&](CommandGui& gui) { first = gui.GetNamedBrowser(L"side"); }),
      // (the page itself needs WebKit on a display: headless the control stays empty)
      {L"BrowserNavigate", {{L"name", L"side"}, {L"url", pageUrl + L"?again"}}, {Nothing(), NoPage()}},
      {L"BrowserNavigate", {{L"name", L"nobody"}, {L"url", pageUrl}}, {Nothing(), NoPage()}},
      {L"BrowserDestroy", {{L"name", L"nobody"}}, {named(L"side")}},
      {L"BrowserDestroy", {{L"name", L"side"}}, {Check([](CommandGui& gui) -> std::string {
         return gui.GetNamedBrowser(L"side") ? "the browser is still there" : "";
       })}},
      // names are exact
      {L"browserback", {}, {Nothing(), NoPage()}},
      {L"BROWSERNEXT", {}, {Nothing(), NoPage()}},
  });
  // The panel goes last, after the final BrowserDestroy row has removed the browser placed on it.
  DestroyWindow(panel);
}

// ---- portable device commands

TEST_F(SkinCommandsPageTest, PortableDeviceCommands) {
  using lumetra::CGui;
  // Removes any stored first-run flags, so that the first "Shown" row of each manager meets the
  // state of a new user.
  for (const wchar_t* setting :
       {L"DeviceStationManagerFirstRun", L"DeviceLibraryManagerFirstRun", L"DeviceLibraryPlaylistsManagerFirstRun"})
    DeleteSetting(setting);
  // Read from the radio before the rows run, since the settings and "full" dialogs must carry this
  // same number.
  std::wstring capacity = std::to_wstring(gui_->GetRadio()->GetDeviceCapacity());
  // Puts a first-run flag back to true. The dialog then opens a second time, which shows that the
  // stored flag decides it and not some memory inside the gui.
  auto setTrue = [](const wchar_t* setting) {
    return [setting](CommandGui&) { lumetra::settings::CUserSettings().SetBool(setting, true); };
  };
  auto dialog = [](const std::wstring& id, Attributes more) {
    return Check([id, more](CommandGui& gui) -> std::string {
      return Page(gui).DialogHolds(id, more) ? ""
                                             : "no dialog " + Narrow(id) + lumetra::testing::DescribeAttributes(more);
    });
  };
  // With the portable feeders bound, what they do with the command shows too.
  bool bound = gui_->GetFeeder(CGui::kDeviceLibrary) != nullptr;
  // Collapse and expand are checked by the row action they post to the query queue, which is
  // expected only when the device library feeder exists; without it they must leave nothing
  // behind.
  Probe folded = bound ? Posted(Queue::kQuery, "CCommandRowAction") : Nothing();
  // For the station and library managers the rows go through three states: flag absent, so the
  // dialog opens; flag now cleared by that showing, so nothing happens; flag set to true by
  // Arrange, so it opens again.
  Run({
      {L"DeviceMode", {{L"mode", L"library"}}, {Nothing(), NoPage()}},
      {L"DeviceSendTo", {}, {PageSent(Command(L"PortableHome"))}},
      // before the rows that start jobs, whose reports would be counted as its effect
      {L"devicesendto", {}, {Nothing(), NoPage()}},
      // each manager's settings dialog opens on its first showing only
      {L"DeviceStationManagerShown",
       {},
       {Posted(Queue::kGui, "CCommandDeviceStationManager"),
        dialog(L"DeviceStationManagerSettings", {{L"device_capacity", capacity}}),
        Dialog(L"DeviceStationManagerSettings")}},
      {L"DeviceStationManagerShown", {}, {Nothing()}},
      CommandRow(L"DeviceStationManagerShown", {}, {Dialog(L"DeviceStationManagerSettings")})
          .Arrange(setTrue(L"DeviceStationManagerFirstRun")),
      {L"DeviceLibraryManagerShown",
       {},
       {Posted(Queue::kGui, "CCommandDeviceLibraryManager"), Dialog(L"DeviceLibraryManagerSettings")}},
      {L"DeviceLibraryManagerShown", {}, {Nothing()}},
      CommandRow(L"DeviceLibraryManagerShown", {}, {Dialog(L"DeviceLibraryManagerSettings")})
          .Arrange(setTrue(L"DeviceLibraryManagerFirstRun")),
      {L"DeviceLibraryPlaylistsManagerShown",
       {},
       {Posted(Queue::kGui, "CCommandDeviceLibraryPlaylistsManager"),
        Dialog(L"DeviceLibraryPlaylistsManagerSettings")}},
      {L"DeviceLibraryPlaylistsManagerShown", {}, {Nothing()}},
      {L"DeviceStationFull",
       {},
       {Posted(Queue::kGui, "CCommandDeviceStationManagerFull"), Dialog(L"DeviceStationManagerFullDiag"),
        dialog(L"DeviceStationManagerFullDiag", {{L"device_capacity", capacity}})}},
      {L"DeviceLibraryDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedDeviceLibraryTracks")}},
      {L"DevicePlaylistsDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedDeviceLibraryPlaylists")}},
      {L"DeviceLibraryCollapseAll", {}, {folded}},
      {L"DeviceLibraryExpandAll", {}, {folded}},
      {L"PortableRefresh", {{L"view", L"library"}}, {Posted(Queue::kGui, "CCommandPortableRefresh")}},
  });
  // The default passed is true, so this passes only if the handler really stored false; a flag
  // that was merely missing would fail it.
  EXPECT_FALSE(lumetra::settings::CUserSettings().FindBool(L"DeviceLibraryPlaylistsManagerFirstRun", true));
}

// ---- skin-side refresh and the portable managers

TEST_F(SkinCommandsPageTest, SkinRefreshAndPortableManagerCommands) {
  // The expected numbers follow the refresh rows below: 0 after the device station, 1 after either
  // library, 2 after either playlists view.
  auto view = [](int expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      int view = gui.GetLastLibraryView();
      return view == expected ? "" : "last library view " + std::to_string(view);
    });
  };
  bool bound = gui_->GetFeeder(lumetra::CGui::kDeviceLibrary) != nullptr;
  Probe help = bound ? Dialog(L"DeviceLibraryManagerHelpDiag") : NoPage();
  // The last row relies on the view left by the playlists refresh. Had the lower-case name matched
  // SkinRefreshLibrary, the view would have gone from 2 to 1, so finding 2 shows that the name was
  // not taken.
  Run({
      {L"SkinRefreshDeviceStation", {}, {Posted(Queue::kGui, "CCommandStationRefresh"), view(0)}},
      {L"SkinRefreshLibrary", {}, {Posted(Queue::kGui, "CCommandRefresh"), view(1)}},
      {L"SkinRefreshDeviceLibrary", {}, {Posted(Queue::kGui, "CCommandRefresh"), view(1)}},
      {L"SkinRefreshLibraryPlaylists", {}, {Posted(Queue::kGui, "CCommandRefresh"), view(2)}},
      {L"SkinRefreshDeviceLibraryPlaylists", {}, {Posted(Queue::kGui, "CCommandRefresh"), view(2)}},
      {L"SkinDeviceStationHelp", {}, {Launched(world_->App()->GetURL(L"url.helpdevicestation")), NoPage()}},
      {L"SkinDeviceStationSave", {}, {Posted(Queue::kGui, "CCommandStationSave")}},
      {L"SkinDeviceStationCancel", {}, {Posted(Queue::kGui, "CCommandStationCancel")}},
      {L"SkinDeviceLibraryHelp", {}, {Posted(Queue::kGui, "CCommandLibraryHelp"), help}},
      {L"SkinDeviceLibrarySave", {}, {Posted(Queue::kGui, "CCommandLibrarySave")}},
      {L"SkinDeviceLibraryCancel", {}, {Posted(Queue::kGui, "CCommandLibraryCancel")}},
      {L"SkinDeviceLibraryManagerSaveDiagDismissed", {}, {Posted(Queue::kGui, "CCommandLibrarySaveImpl")}},
      {L"SkinDevicePlaylistsHelp", {}, {Posted(Queue::kGui, "CCommandPlaylistsHelp")}},
      {L"SkinDevicePlaylistsSave", {}, {Posted(Queue::kGui, "CCommandPlaylistsSave")}},
      {L"SkinDevicePlaylistsCancel", {}, {Posted(Queue::kGui, "CCommandPlaylistsCancel")}},
      {L"skinrefreshlibrary", {}, {Nothing(), view(2)}},
  });
}

// ---- application commands

TEST_F(SkinCommandsPageTest, ApplicationCommands) {
  // Supplies the expected help and survey addresses by key, so the rows follow the configured URLs
  // instead of repeating them.
  lumetra::IApp* app = world_->App();
  auto jobs = [](int expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      int count = JobCount(gui);
      return count == expected ? "" : std::to_string(count) + " jobs";
    });
  };
  // GuiShutdown and TaskManagerCancel belong together, in this order. The first starts a
  // WaitingJob and answers "F", so the gui stays up and the job keeps running; the second cancels
  // that job and must bring the count back to 0.
  Run({
      {L"GuiIdleTimeout", {}, {Posted(Queue::kGui, "CCommandStop")}},
      {L"Help", {}, {Launched(app->GetURL(L"url.helpindex"))}},
      {L"HelpAbout", {}, {Nothing(), NoPage()}},
      // the survey has an address of its own
      {L"Survey", {}, {Launched(app->GetURL(L"url.survey"))}},
      {L"NavButtonChanging", {{L"button", L"library"}}, {Nothing(), NoPage()}},
      // a pending job asks first; answered no, the interface stays
      CommandRow(L"GuiShutdown", {}, {Dialog(L"PendingJobsShutdown"), Check([](CommandGui& gui) -> std::string {
                                        return gui.IsShuttingDown() ? "shutting down" : "";
                                      })})
          .Arrange([](CommandGui& gui) {
            // The job never finishes by itself, so it is certain to be pending when the shutdown
            // command asks.
            gui.AddJob(new WaitingJob());
            // Waits until the job is counted; a shutdown that ran earlier could find no pending
            // job and ask nothing.
            PumpUntil([&] { return JobCount(gui) > 0; });
          })
          .Answer(L"F"),
      {L"TaskManagerCancel",
       {},
       {jobs(0), lumetra::testing::Event(L"OnJobStatus", {{L"desc", L""}}),
        Check([](CommandGui& gui) -> std::string { return gui.IsTaskManagerShown() ? "" : "task manager hidden"; })}},
      {L"helpabout", {}, {Nothing()}},
      // the command line's "-execute" reaches the same table
      CommandRow(L"Survey", {}, {Launched(app->GetURL(L"url.survey"))}).Exported(),
      CommandRow(L"BrowserUpgrade", {{L"context", L"x"}},
                 {PageSent(Command(L"OnPremiumActionRequest", {{L"action", L"x"}}))})
          .Exported(),
  });
  // Makes the Survey rows meaningful: if both keys gave the same address, opening the company page
  // by mistake would pass them.
  EXPECT_NE(app->GetURL(L"url.survey"), app->GetURL(L"url.companypage"));
}

// Jobs and the "net" worker report their status from their own threads; the skin hears of it on
// the GUI thread, when its queue runs.
TEST_F(SkinCommandsPageTest, JobStatusFromAnotherThreadReachesTheSkinOnTheGuiThread) {
  // The test needs a hidden task manager to start with, or its appearance later would prove
  // nothing.
  ASSERT_FALSE(gui_->IsTaskManagerShown());
  // Start-up may already have sent such events, so the checks below compare with this number
  // instead of zero.
  size_t before = gui_->EventsNamed(L"OnJobStatus").size();
  std::thread worker([&] { gui_->PostJobStatus(); });
  // Joining first means the post is complete, so the unchanged state seen next is due to the work
  // being queued and not to the worker being late.
  worker.join();
  // nothing of the skin was touched on the worker
  EXPECT_FALSE(gui_->IsTaskManagerShown());
  EXPECT_EQ(gui_->EventsNamed(L"OnJobStatus").size(), before);
  // Runs the queued command on this thread, which built the gui; only now may the skin change.
  lumetra::testing::DrainQueues(*gui_);
  EXPECT_TRUE(gui_->IsTaskManagerShown());
  // One post gives exactly one event.
  EXPECT_EQ(gui_->EventsNamed(L"OnJobStatus").size(), before + 1);
  // Hiding from another thread is deferred in the same way: the manager stays visible after the
  // join and disappears only when the queue is drained.
  std::thread hider([&] { gui_->ShowTaskManager(false); });
  hider.join();
  EXPECT_TRUE(gui_->IsTaskManagerShown());
  lumetra::testing::DrainQueues(*gui_);
  EXPECT_FALSE(gui_->IsTaskManagerShown());
}

// ---- radio commands

TEST_F(SkinCommandsPageTest, RadioCommandsWithNothingPlaying) {
  // A station is chosen but nothing plays, so the first rows show that a station id alone does not
  // satisfy the commands that want a playing one.
  gui_->SetStation(L"Jazz", L"77", L"2");
  // Checks the mode along with the station, because RadioSetStation must also bring the gui back
  // to radio mode after the row before it switched to local.
  auto station = [](const std::wstring& name, const std::wstring& id) {
    return Check([name, id](CommandGui& gui) -> std::string {
      if (gui.GetStationName() != name || gui.GetStationId() != id)
        return "station " + Narrow(gui.GetStationName()) + "/" + Narrow(gui.GetStationId());
      return gui.IsRadioMode() ? "" : "not in radio mode";
    });
  };
  auto local = [](CommandGui& gui) { gui.SetPlayerMode(1); };
  // The favourites rows trace both conditions. In local mode nothing is sent; RadioSetStation with
  // id 88 restores radio mode and the next two rows send sid 88; the station "Blank" has no id, so
  // they send nothing again. RadioLoginToggle likewise asks for a login at first, and for a logout
  // once the user level is 1.
  Run({
      // the page's views of the playing station want it playing
      {L"RadioAdClick", {}, {NoPage()}},
      {L"RadioAddArtist", {}, {NoPage()}},
      {L"RadioAddToPreset", {}, {NoPage()}},
      {L"RadioArtistNextPage", {}, {NoPage()}},
      {L"RadioArtistPlaylistPage", {}, {NoPage()}},
      {L"RadioCustomizeStation", {}, {NoPage()}},
      {L"RadioDeleteStation", {}, {NoPage()}},
      {L"RadioEditStations", {}, {NoPage()}},
      {L"RadioSendStationToDevice", {}, {NoPage()}},
      {L"RadioSendStationToFriend", {}, {NoPage()}},
      {L"RadioStationPage", {}, {NoPage()}},
      {L"RadioAlbumReview", {}, {NoPage()}},
      // favourites only in radio mode, with a station
      CommandRow(L"RadioAddToFavorites", {}, {NoPage()}).Arrange(local),
      {L"RadioSetStation", {{L"name", L"Rock"}, {L"id", L"88"}}, {station(L"Rock", L"88"), NoPage()}},
      {L"RadioAddToFavorites", {}, {PageSent(Command(L"AddToFavorites", {{L"sid", L"88"}}))}},
      {L"RadioRemoveFromFavorites", {}, {PageSent(Command(L"RemoveFromFavorites", {{L"sid", L"88"}}))}},
      {L"RadioSetStation", {{L"name", L"Blank"}}, {station(L"Blank", L"")}},
      {L"RadioAddToFavorites", {}, {NoPage()}},
      {L"RadioRemoveFromFavorites", {}, {NoPage()}},
      {L"RadioLogin", {}, {PageSent(Command(L"RadioLogin"))}},
      {L"RadioManageAccount", {}, {PageSent(Command(L"ManageAccount"))}},
      {L"RadioManageStations", {}, {PageSent(Command(L"ManageStations"))}},
      {L"RadioMixStations", {}, {PageSent(Command(L"MixStations"))}},
      {L"RadioSubscribe", {}, {PageSent(Command(L"Subscribe"))}},
      {L"RadioLoginToggle",
       {},
       {PageSent(Command(L"RadioLogin")), lumetra::testing::NotPosted(Queue::kGui, "CCommandLogout")}},
      CommandRow(L"RadioLoginToggle", {}, {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout"))})
          .Arrange([](CommandGui& gui) { gui.SetUserLevel(1); }),
      {L"RadioLogout", {}, {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout"))}},
      // a saved radio track heard in local mode still has its page views
      CommandRow(L"RadioAlbumReview", {}, {PageSent(Command(L"AlbumReviewNowPlayingView", {{L"albumid", L"AL5"}}))})
          .Arrange([](CommandGui& gui) {
            // Makes a saved track the current entry in local mode without playing it. The two
            // artist rows that follow have no Arrange of their own and depend on this track
            // staying current.
            gui.SetPlayerMode(1);
            // Emptied first, so that the saved track is at index 0, the entry selected below.
            gui.GetPlaylist()->Clear();
            // the list shows the saved tracks of its own user only
            lumetra::IMedia* saved = lumetra::factory::CreateMedia(
                L"radio://radiotrack?tid=5&username=" + gui.GetUserName() + L"," + gui.GetRadio()->GetDomain());
            // These ids return in the expected page commands: AL5 in the album review, A5 and
            // "Eve" in the artist views.
            saved->SetAttribute(L"ALBUM_ID", L"AL5", 0);
            saved->SetAttribute(L"ARTIST_ID", L"A5", 0);
            saved->SetAttribute(L"ARTIST_NAME", L"Eve", 0);
            gui.GetPlaylist()->Add(saved);
            gui.GetPlayer()->SetCurrentIndex(0);
          }),
      {L"RadioArtistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A5"}}))}},
      {L"RadioArtistNowPlaying",
       {},
       {PageSent(Command(L"ArtistNowPlayingView", {{L"artistid", L"A5"}, {L"artist", L"Eve"}}))}},
  });
  // Looks only at the reset question, since other message boxes may have come up during the rows.
  // The logouts above ran without Shift and Ctrl, the case the service test further down covers.
  for (const auto& box : LumetraMessageBoxTakeRecords())  // no key held: no question
    EXPECT_NE(box.caption, L"Reset Account");
  gui_->GetPlaylist()->Clear();
}

// The station tracks of the test's service are long MP3 tones.
class SkinCommandsServiceTest : public SkinCommandsPageTest {
protected:
  // The media replies are registered before the base SetUp builds the gui. If the tone cannot be
  // made, the assertion leaves at once and gui_ stays null; GoogleTest then skips the test body,
  // and TearDown's resets do nothing on null pointers.
  void SetUp() override {
    std::string tone = sandbox_.Path("tone.mp3");
    ASSERT_TRUE(lumetra::testing::MakeTone(tone, "libmp3lame -b:a 64k", 90, 440));
    std::string mp3 = lumetra::testing::ReadFile(tone);
    for (int n = 1; n <= 6; ++n)
      fake_.Server().Handle("GET", "/media/" + std::to_string(n) + ".mp3",
                            [mp3](const lumetra::testing::HttpRequestRecord&) {
                              return lumetra::testing::HttpReply::Text(200, mp3, "audio/mpeg");
                            });
    SkinCommandsPageTest::SetUp();
  }
  // Signed in to the service, the station "Jazz" (st1) plays; its first two entries get the
  // artist and album ids the service's tracks leave out.
  void PlayStation() {
    // An ASSERT in a helper leaves only the helper, so a test must check HasFatalFailure after
    // calling this.
    lumetra::IRadio* radio = gui_->GetRadio();
    radio->SetFormat(L"MP3_128");
    radio->Login(L"alice", L"s3cret!");
    gui_->SetStation(L"Jazz", L"st1", L"2");
    gui_->SetPlayerMode(2);
    gui_->GetPlayer()->PlayStation(L"st1", L"Jazz");
    // Waits for two entries as well as for playback, because the loop below labels both the
    // current and the next one. The limit is generous, as sign-in, playlist and media all go
    // through the local service.
    ASSERT_TRUE(PumpUntil([&] { return gui_->IsRadioPlaying() && gui_->GetPlaylist()->GetCount(true) >= 2; }, 60000));
    // Clears what the start of playback queued, so that it is not taken for the effect of the
    // first row.
    lumetra::testing::DrainQueues(*gui_);
    const wchar_t* ids[][2] = {{L"A1", L"AL1"}, {L"A2", L"AL2"}};
    for (int i = 0; i < 2; ++i) {
      // Counted from the current index: the playing entry becomes A1/AL1 by Ann and the one after
      // it A2/AL2 by Bob. Having different values lets a row tell which entry a command used.
      lumetra::IMedia* media = gui_->GetPlaylist()->GetMedia(gui_->GetPlayer()->GetCurrentIndex() + i);
      ASSERT_NE(media, nullptr);
      media->SetAttribute(L"ARTIST_ID", ids[i][0], 0);
      media->SetAttribute(L"ALBUM_ID", ids[i][1], 0);
      media->SetAttribute(L"ARTIST_NAME", i == 0 ? L"Ann" : L"Bob", 0);
      media->SetAttribute(L"action", L"click-1", 0);
    }
  }
  // Counts over the whole life of the fake service, so expected values are running totals and not
  // the resets of a single row.
  size_t Resets() {
    size_t count = 0;
    for (const auto& request : fake_.Requests())
      if (request.raw.target.find("/wsv1/accountreset/") == 0) ++count;
    return count;
  }
};

TEST_F(SkinCommandsServiceTest, RadioCommandsWhileARadioStationPlays) {
  PlayStation();
  // Stops here if PlayStation failed, since the rows need a playing station and labelled entries.
  ASSERT_FALSE(HasFatalFailure());
  // AddArtistToStation is expected to carry the radio's own station id, while the other rows
  // expect the gui's "st1".
  std::wstring radioStation = gui_->GetRadio()->GetStationID();
  // Selects or deselects an entry counted from the current one, so 1 means the next track.
  auto mark = [](int index, bool on) {
    return [index, on](CommandGui& gui) {
      gui.GetPlaylist()->GetMedia(gui.GetPlayer()->GetCurrentIndex() + index)->SetMark(on);
    };
  };
  // With no selection RadioArtistPlaylistPage opens A1, the playing artist; marking the next entry
  // turns it to A2, and the row after that removes the mark again. RadioCreateStation sends the
  // sid only when current is "T". CustomizeStation is written out by hand because its name
  // parameter sits inside the sid parameter, which Command cannot build.
  Run({
      {L"RadioAdClick", {}, {PageSent(Command(L"OnAdClick", {{L"action", L"click-1"}}, L"event"))}},
      {L"RadioAddArtist",
       {},
       {PageSent(Command(L"AddArtistToStation", {{L"name", L"Ann"}, {L"aid", L"A1"}, {L"sid", radioStation}}))}},
      {L"RadioAddToFavorites", {}, {PageSent(Command(L"AddToFavorites", {{L"sid", L"st1"}}))}},
      {L"RadioRemoveFromFavorites", {}, {PageSent(Command(L"RemoveFromFavorites", {{L"sid", L"st1"}}))}},
      {L"RadioAddToPreset", {}, {PageSent(Command(L"AddToPreset", {{L"sid", L"st1"}}))}},
      {L"RadioAlbumReview", {}, {PageSent(Command(L"AlbumReviewNowPlayingView", {{L"albumid", L"AL1"}}))}},
      {L"RadioArtistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A1"}}))}},
      {L"RadioArtistNextPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A2"}}))}},
      {L"RadioArtistNowPlaying",
       {},
       {PageSent(Command(L"ArtistNowPlayingView", {{L"artistid", L"A1"}, {L"artist", L"Ann"}}))}},
      // the selected entry goes before the current one
      {L"RadioArtistPlaylistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A1"}}))}},
      CommandRow(L"RadioArtistPlaylistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A2"}}))})
          .Arrange(mark(1, true)),
      CommandRow(L"RadioCreateStation", {}, {PageSent(Command(L"CreateStation"))}).Arrange(mark(1, false)),
      {L"RadioCreateStation", {{L"current", L"F"}}, {PageSent(Command(L"CreateStation"))}},
      {L"RadioCreateStation", {{L"current", L"T"}}, {PageSent(Command(L"CreateStation", {{L"sid", L"st1"}}))}},
      {L"RadioCustomizeStation",
       {},
       {PageSent(L"<command name=\"CustomizeStation\"><params><param name=\"sid\" value=\"st1\"><param name=\"name\" "
                 L"value=\"Jazz\"/></param></params></command>")}},
      {L"RadioDeleteStation", {}, {PageSent(Command(L"DeleteStation", {{L"sid", L"st1"}}))}},
      {L"RadioEditStations", {}, {PageSent(Command(L"CreateEditStations"))}},
      {L"RadioSendStationToDevice",
       {},
       {PageSent(Command(L"SendStationToDevice", {{L"sid", L"st1"}, {L"name", L"Jazz"}}))}},
      {L"RadioSendStationToFriend",
       {},
       {PageSent(Command(L"SendStationToFriend", {{L"sid", L"st1"}, {L"name", L"Jazz"}}))}},
      {L"RadioStationPage", {}, {PageSent(Command(L"GotoStation", {{L"sid", L"st1"}}))}},
      {L"RadioTimeOutSettings", {}, {Posted(Queue::kGui, "CCommandReplay")}},
      // (the playing player posts its own events meanwhile)
      {L"radioaddtopreset", {}, {NoPage()}},
  });
  // Ends playback while the gui and the service still exist.
  gui_->GetPlayer()->Stop();
}

TEST_F(SkinCommandsServiceTest, LogoutWithShiftAndCtrlAsksBeforeResetting) {
  // Presses or releases both keys through the display hook, then pumps messages briefly so the new
  // key state takes effect before anything reads it.
  auto hold = [](bool down) {
    LumetraDisplayKey(VK_SHIFT, down, 0);
    LumetraDisplayKey(VK_CONTROL, down, 0);
    lumetra::testing::PumpFor(20);
  };
  hold(true);
  // The high bit of GetAsyncKeyState means the key is down now. Without it the logout would not
  // ask, and the failures below would be harder to understand.
  ASSERT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  struct Row {
    int answer;
    size_t resets;
  } rows[] = {{IDNO, 0}, {IDYES, 1}};
  // The totals add up, so the order counts: answering No leaves 0 resets, and answering Yes
  // afterwards makes it 1.
  for (const Row& row : rows) {
    // the main browser's own box (no control headless) may come up meanwhile and take one
    LumetraMessageBoxSetAnswers({row.answer, row.answer});
    // The logout itself must go ahead with either answer; the question decides only about the
    // reset.
    Run({{L"RadioLogout", {}, {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout"))}}});
    // Drops an answer that no box used, so it cannot carry over into the next round.
    LumetraMessageBoxSetAnswers({});
    std::vector<LumetraMessageBoxRecord> boxes;
    // Keeps only the reset question, since another box may have been recorded during the same row.
    for (auto& box : LumetraMessageBoxTakeRecords())
      if (box.caption == L"Reset Account") boxes.push_back(box);
    ASSERT_EQ(boxes.size(), 1u) << row.answer;
    EXPECT_EQ(boxes[0].text,
              L"WARNING!!!  THIS COMMAND CANNOT BE UNDONE\nARE YOU SURE YOU WANT TO RESET YOUR ACCOUNT?");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONERROR));
    EXPECT_EQ(boxes[0].answer, row.answer);
    EXPECT_EQ(Resets(), row.resets) << row.answer;
  }
  hold(false);
}

TEST_F(SkinCommandsServiceTest, AResetAskedWhileSignedOutRunsAtTheNextSignIn) {
  // Compares the running total of reset requests the service has received, not just those of the
  // current row.
  auto resets = [this](size_t expected) {
    return Check([this, expected](CommandGui&) -> std::string {
      return Resets() == expected ? "" : std::to_string(Resets()) + " resets made";
    });
  };
  // Traced through: the command and the posted reset both wait, total 0; signing in runs both, 2;
  // a reset while signed in is posted and made at once, 3; after signing out another one waits, so
  // it stays 3. HelpAbout has no effect of its own, so those rows show only what their Arrange
  // step caused.
  Run({
      {L"RadioResetAccount", {}, {resets(0), lumetra::testing::NotPosted(Queue::kGui, "CCommandResetAccount")}},
      // the program's "-reset_account", posted before the sign-in, waits the same way
      CommandRow(L"HelpAbout", {}, {resets(0)}).Arrange([](CommandGui& gui) {
        // Posts the command object directly instead of going through the skin's table, so the
        // waiting must also hold when the command itself runs signed out.
        gui.AddGuiCommand(new lumetra::cmd::CCommandResetAccount(&gui));
      }),
      // signing in runs each of them
      CommandRow(L"HelpAbout", {}, {resets(2)}).Arrange([](CommandGui& gui) { gui.SetUserLevel(2); }),
      {L"RadioResetAccount", {}, {Posted(Queue::kGui, "CCommandResetAccount"), resets(3)}},
      // signed out again, a reset waits again
      CommandRow(L"RadioResetAccount", {}, {resets(3)}).Arrange([](CommandGui& gui) { gui.SetUserLevel(-1); }),
  });
  EXPECT_EQ(Resets(), 3u);
}

}  // namespace
