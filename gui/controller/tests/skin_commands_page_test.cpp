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
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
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

std::wstring W(const std::string& s) { return lumetra::str::ConvertUTF82W(s); }

// The command-table interface that also keeps every page command its handlers hand the page
// bridge (which then applies its own rules: held until the page is ready, dropped signed out).
class PageGui : public CommandGui {
public:
  using CommandGui::CommandGui;
  void SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_pages.push_back(text + (sync ? L"" : L" [async]") + (strip ? L"" : L" [unstripped]") +
                        (force ? L" [forced]" : L""));
    }
    CommandGui::SendPageCommand(text, sync, strip, force);
  }
  std::vector<std::wstring> Pages() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pages;
  }
  void ClearPages() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pages.clear();
  }

private:
  std::mutex m_lock;
  std::vector<std::wstring> m_pages;
};

PageGui& Page(CommandGui& gui) { return static_cast<PageGui&>(gui); }

// The page command of that exact text, and no other.
Probe PageSent(const std::wstring& text) {
  return Check([text](CommandGui& gui) -> std::string {
    std::vector<std::wstring> pages = Page(gui).Pages();
    if (pages.size() == 1 && pages[0] == text) return "";
    std::string seen = "page commands:";
    for (const std::wstring& page : pages) seen += " " + Narrow(page);
    return seen;
  });
}

Probe NoPage() {
  return Check([](CommandGui& gui) -> std::string {
    std::vector<std::wstring> pages = Page(gui).Pages();
    return pages.empty() ? "" : "unexpected page command " + Narrow(pages[0]);
  });
}

// An address handed to the desktop's web browser (recorded by the headless shell).
std::vector<LumetraShellExecuteRecord> g_launched;
Probe Launched(const std::wstring& url) {
  return Check([url](CommandGui&) -> std::string {
    for (auto& record : LumetraShellExecuteTakeRecords()) g_launched.push_back(record);
    for (const auto& record : g_launched)
      if (record.file == url) return "";
    return "no launch of " + Narrow(url) + (g_launched.empty() ? " (none)" : " (got " + Narrow(g_launched[0].file) + ")");
  });
}

std::wstring Command(const std::wstring& name) { return L"<command name=\"" + name + L"\"/>"; }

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
  ~WaitingJob() override { KillThread(); }

protected:
  void Run() override {
    SetState(lumetra::Running);
    while (!IsStopRequested()) Sleep(5);
    Finish();
  }
};

int JobCount(CommandGui& gui) { return gui.GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr); }

class SkinCommandsPageTest : public SandboxTest {
protected:
  void SetUp() override {
    world_ = std::make_unique<GuiWorld>();
    MSG stale;
    PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    gui_ = std::make_unique<PageGui>(world_->App(), world_->Jukebox(), L"");
    // what the construction posted is not a row's
    lumetra::testing::DrainQueues(*gui_);
    LumetraShellExecuteTakeRecords();
    LumetraMessageBoxTakeRecords();
  }
  void TearDown() override {
    gui_.reset();
    world_.reset();
  }

  void Run(const std::vector<CommandRow>& rows) {
    for (const CommandRow& row : rows) {
      gui_->ClearPages();
      g_launched.clear();
      LumetraShellExecuteTakeRecords();
      EXPECT_TRUE(lumetra::testing::RunCommandRow(*gui_, row));
    }
  }

  std::unique_ptr<GuiWorld> world_;
  std::unique_ptr<PageGui> gui_;
};

// ---- browser commands

TEST_F(SkinCommandsPageTest, BrowserCommands) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"SkinCommandsPanel";
  RegisterClassW(&wc);
  HWND panel = CreateWindowExW(0, L"SkinCommandsPanel", L"panel", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(panel, nullptr);
  std::wstring window = std::to_wstring(static_cast<int>(reinterpret_cast<intptr_t>(panel)));
  std::string page = sandbox_.Path("panel.html");
  lumetra::testing::WriteFile(page, "<html><body>panel</body></html>");
  std::wstring pageUrl = L"file://" + W(page);
  lumetra::IBrowser* first = nullptr;
  auto named = [](const std::wstring& name) {
    return Check([name](CommandGui& gui) -> std::string {
      return gui.GetNamedBrowser(name) ? "" : "no browser named " + Narrow(name);
    });
  };
  std::wstring company = world_->App()->GetURL(L"url.companypage");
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
  DestroyWindow(panel);
}

// ---- portable device commands

TEST_F(SkinCommandsPageTest, PortableDeviceCommands) {
  using lumetra::CGui;
  for (const wchar_t* setting :
       {L"DeviceStationManagerFirstRun", L"DeviceLibraryManagerFirstRun", L"DeviceLibraryPlaylistsManagerFirstRun"})
    DeleteSetting(setting);
  std::wstring capacity = std::to_wstring(gui_->GetRadio()->GetDeviceCapacity());
  auto setTrue = [](const wchar_t* setting) {
    return [setting](CommandGui&) { lumetra::settings::CUserSettings().SetBool(setting, true); };
  };
  auto dialog = [](const std::wstring& id, Attributes more = {}) {
    more.emplace_back(L"id", id);
    return lumetra::testing::Event(L"Dialog", more);
  };
  // With the portable feeders bound, what they do with the command shows too.
  bool bound = gui_->GetFeeder(CGui::kDeviceLibrary) != nullptr;
  Probe folded = bound ? Posted(Queue::kQuery, "CCommandRowAction") : Nothing();
  Run({
      {L"DeviceMode", {{L"mode", L"library"}}, {Nothing(), NoPage()}},
      {L"DeviceSendTo", {}, {PageSent(Command(L"PortableHome"))}},
      // each manager's settings dialog opens on its first showing only
      {L"DeviceStationManagerShown",
       {},
       {Posted(Queue::kGui, "CCommandDeviceStationManager"),
        dialog(L"DeviceStationManagerSettings", {{L"device_capacity", capacity}}), Dialog(L"DeviceStationManagerSettings")}},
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
       {Posted(Queue::kGui, "CCommandDeviceLibraryPlaylistsManager"), Dialog(L"DeviceLibraryPlaylistsManagerSettings")}},
      {L"DeviceLibraryPlaylistsManagerShown", {}, {Nothing()}},
      {L"DeviceStationFull",
       {},
       {Posted(Queue::kGui, "CCommandDeviceStationManagerFull"),
        dialog(L"DeviceStationManagerFullDiag", {{L"device_capacity", capacity}})}},
      {L"DeviceLibraryDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedDeviceLibraryTracks")}},
      {L"DevicePlaylistsDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedDeviceLibraryPlaylists")}},
      {L"DeviceLibraryCollapseAll", {}, {folded}},
      {L"DeviceLibraryExpandAll", {}, {folded}},
      {L"PortableRefresh", {{L"view", L"library"}}, {Posted(Queue::kGui, "CCommandPortableRefresh")}},
      {L"devicesendto", {}, {Nothing(), NoPage()}},
  });
  EXPECT_FALSE(lumetra::settings::CUserSettings().FindBool(L"DeviceLibraryPlaylistsManagerFirstRun", true));
}

// ---- skin-side refresh and the portable managers

TEST_F(SkinCommandsPageTest, SkinRefreshAndPortableManagerCommands) {
  auto view = [](int expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      int view = gui.GetLastLibraryView();
      return view == expected ? "" : "last library view " + std::to_string(view);
    });
  };
  bool bound = gui_->GetFeeder(lumetra::CGui::kDeviceLibrary) != nullptr;
  Probe help = bound ? Dialog(L"DeviceLibraryManagerHelpDiag") : NoPage();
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
  lumetra::IApp* app = world_->App();
  auto jobs = [](int expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      int count = JobCount(gui);
      return count == expected ? "" : std::to_string(count) + " jobs";
    });
  };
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
            gui.AddJob(new WaitingJob());
            PumpUntil([&] { return JobCount(gui) > 0; });
          })
          .Answer(L"F"),
      {L"TaskManagerCancel",
       {},
       {jobs(0), lumetra::testing::Event(L"OnJobStatus", {{L"desc", L""}}),
        Check([](CommandGui& gui) -> std::string { return gui.IsTaskManagerShown() ? "" : "task manager hidden"; })}},
      {L"helpabout", {}, {Nothing()}},
  });
  EXPECT_NE(app->GetURL(L"url.survey"), app->GetURL(L"url.companypage"));
}

}  // namespace
