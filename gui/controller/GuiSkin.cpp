// Skin loading and the start-up state: the skin file, its persisted values and the values the
// settings window shows, the timing settings, the now-playing list of the last run; the task
// manager panel and the job-progress tick; the grids' feeders.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/W32GuiObj.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IMediaHelper.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/window.h>

#include <list>
#include <stdexcept>

namespace lumetra {

void CGui::LoadSkin() {
  m_skinFile = ChooseSkinFile();
  Log(L"loading skin file " + m_skinFile);
  lumetra::win32::CStopwatch stopwatch;
  m_skin = std::make_unique<GuiLib::CW32AppGui>();
  m_commandCookie = m_skin->OnExecuteCommand.Hook([this](const std::wstring& name, GuiLib::CPropBag& bag) {
    // A failing command goes on to the skin engine, which knows the standard exceptions only:
    // its text goes with it, for the engine's script binding to report.
    try {
      GuiEventOnExecuteCommand(name, bag);
    } catch (const lumetra::err::CException& e) {
      throw std::runtime_error(lumetra::str::ConvertW2UTF8(e.GetErrorString()));
    }
  });
  GuiLib::IAppGui* app = m_skin->GetApp();

  m_persistentDataStore.SetPath(m_app ? m_app->GetAppDataFile(L"guisettingsfile") : L"");
  app->SetPersistentDataStore(&m_persistentDataStore);

  // What the settings window shows of the user's settings.
  lumetra::settings::CUserSettings settings;
  auto seed = [app](const wchar_t* variable, bool value) {
    app->SetPersistentString(std::wstring(L"//WINDOW/BOOL_VAR/") + variable, L"value", value ? L"T" : L"F");
  };
  // each as its reader takes it when it was never written (the tray icon: shown unless turned off)
  for (const SettingShown& shown : kSettingsShown)
    seed((std::wstring(shown.variable) + L".BoolVar").c_str(), settings.FindBool(shown.setting, shown.unset));
  bool found = false;
  bool onTop = settings.FindBool(L"AlwaysOnTop", false, &found);
  if (found) {
    seed(L"AlwaysOnTop.BoolVar", onTop);
    settings.Delete(L"AlwaysOnTop");
  }
  // The main window keeps its place and size across runs, but comes back shown: the hidden state
  // it left with is the shutdown's own.
  bool hidden = false;
  if (app->GetPersistentBool(L"//WINDOW/JukeboxWindow", L"hidden", hidden) && hidden)
    app->SetPersistentBool(L"//WINDOW/JukeboxWindow", L"hidden", false);

  // The feeder suppliers come with the feeders (they bind themselves to their grids): the menu
  // one first, its answer ignored, then the one whose refusal ends the start.
  app->SetFeederSupplier(&m_menuFeederSupplier);
  if (!app->SetFeederSupplier(&m_feederSupplier))
    LUMETRA_THROW_MSG_IN("CGui::LoadSkin", L"Fatal Error: Unable to set feeder supplier.\n\n    " + m_skinFile);
  GuiLib::GuiTakeSkinProblem();  // only what this load finds
  if (m_skinFile.empty() || !m_skin->LoadSkin(m_skinFile)) {
    // A load stopped by a request to end is the start given up, no fault.
    lumetra::endrequest::ThrowIfRequested(L"the skin's load");
    // the user is told why, not only that: the reason is in the box and in the log
    std::wstring problem = GuiLib::GuiTakeSkinProblem();
    LUMETRA_THROW_MSG_IN("CGui::LoadSkin", L"Fatal Error: Unable to load skin.\n\n    " + m_skinFile +
                                               (problem.empty() ? L"" : L"\n\n    " + problem));
  }
  HookControlEvents(true);
  LogPerf(stopwatch.elapsed(), L" secs to load skin.");
  if (HWND main = m_skin->GetWindowHandle(L"JukeboxWindow")) {
    wchar_t title[1024] = {};
    GetWindowTextW(main, title, 1024);
    m_mainWindowTitle = title;
  }
}

void CGui::LoadTimingSettings() {
  lumetra::settings::CGlobalSettings settings;
  m_jobTimerPeriod = settings.FindInt(L"jobmgr.updatemsecs", m_jobTimerPeriod);
  m_playerTimerPeriod = settings.FindInt(L"player.updatemsecs", m_playerTimerPeriod);
}

void CGui::PlaylistLoadDefault() {
  if (!m_app) LUMETRA_THROW_MSG_IN("CGui::PlaylistLoadDefault", L"bad app ptr.");
  std::wstring path = m_app->GetAppDataFile(L"playlist.default");
  if (!lumetra::file::DoesFileExist(path)) return;
  std::vector<std::wstring> lines;
  lumetra::file::LoadFileNameList(path, lines);
  std::list<std::wstring> urls;
  for (const std::wstring& line : lines)
    if (m_mediaHelper && m_mediaHelper->IsSupportedMedia(line, false)) urls.push_back(line);
  if (IPlaylist* playlist = GetPlaylist()) playlist->AddGroup(urls);
}

void CGui::PlaylistSaveDefault(GuiLib::CPropBag&) {
  if (!m_app) LUMETRA_THROW_MSG_IN("CGui::PlaylistSaveDefault", L"bad app ptr.");
  IPlayer* player = GetPlayer();
  IPlaylist* local = player ? player->GetLocalPlaylist() : nullptr;
  if (!local) return;
  std::list<std::wstring> urls;
  local->GetUrls(urls);
  // The entries as they were resolved when added (absolute paths), their names' bytes kept.
  lumetra::file::SaveFileNameList(m_app->GetAppDataFile(L"playlist.default"),
                                  std::vector<std::wstring>(urls.begin(), urls.end()), true);
}

void CGui::ShowTaskManager(bool show) {
  // The skin is the GUI thread's: a job's or a worker's call is carried there.
  PostOnGuiThread([this, show] {
    GuiLib::CPropBag bag;
    bag.SetString(L"fire.event", L"ShowTaskManager");
    bag.SetBool(L"hidden", !show);
    SendSkinAction(bag);
    m_taskManagerShown = show;
  });
}

void CGui::PostJobStatus() {
  PostOnGuiThread([this] {
    ShowTaskManager(true);
    GuiLib::CPropBag bag;
    std::wstring status;
    if (m_jobMgr && m_jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr) > 0) {
      double progress = 0;
      m_jobMgr->GetJobText(0, status, progress);
    }
    bag.SetString(L"desc", status);
    PostSkinEvent(L"OnJobStatus", bag);
  });
}

void CGui::UpdateJobProgress() {
  if (!m_jobMgr) return;
  // A skin without the progress slider still gets the task events; the slider is skipped.
  auto* slider = FindControl<GuiLib::ISliderControl>(L"TaskProgress", GuiLib::IID_ISliderControl);
  if (!slider) Log(L"bad slider ptr.");
  bool empty;
  {
    // Decided under the timer lock, which an add's timer start waits for: an add counted after
    // the read below restarts the timer stopped here. Pending adds are read before the list,
    // since an add is listed before it stops counting.
    std::lock_guard<std::mutex> hold(m_jobTimerLock);
    int32_t pending = m_jobMgr->CountPendingAdds();
    int32_t count = m_jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr);
    empty = pending == 0 && count == 0;
    if (empty) {
      if (m_jobTimer) KillTimer(m_window, kJobTimerId);  // a failure leaves nothing to undo
      m_jobTimer = 0;
    }
  }
  GuiLib::CPropBag bag;
  if (!empty) {
    if (!m_taskManagerShown) ShowTaskManager(true);
    std::wstring text;
    double progress = 0;
    if (m_jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr) > 0) m_jobMgr->GetJobText(0, text, progress);
    if (slider) slider->SetValue(progress);
    bag.SetString(L"task", L"add");
    bag.SetString(L"state", L"running");
    bag.SetString(L"current", L"0");
    bag.SetString(L"total", L"100");
  } else {
    bag.SetString(L"task", L"empty");
    bag.SetString(L"state", L"");
    bag.SetString(L"current", L"0");
    bag.SetString(L"total", L"0");
  }
  PostSkinEvent(L"OnTaskManager", bag);
  if (empty) {
    if (m_taskManagerShown) ShowTaskManager(false);
    // The job status would show the panel again, with nothing in it, for good: the timer has
    // stopped. The skin hears the empty status alone.
    GuiLib::CPropBag status;
    status.SetString(L"desc", L"");
    PostSkinEvent(L"OnJobStatus", status);
  } else {
    PostJobStatus();
  }
  if (GuiLib::IDatabaseControl* tasks = GetGrid(kTaskList)) tasks->Refresh();
}

void CGui::PostPlaylistChange(const std::wstring& name) {
  if (IPlaylist* playlist = GetPlaylist()) playlist->SetName(name);
  GuiLib::CPropBag bag;
  bag.SetString(L"playlist", name);
  PostSkinEvent(L"OnPlaylistChange", bag);
}

void CGui::PostPlaylistMetrics() {
  IPlaylist* playlist = GetPlaylist();
  int visible = playlist ? playlist->GetCount(true) : 0;
  int all = playlist ? playlist->GetCount(false) : 0;
  if (IsRadioPlaying()) --visible;
  // The now-playing feeder rebuilds its rows from the list.
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(dynamic_cast<CDatabaseControlFeeder*>(GetFeeder(kNowPlaying)), true));
  GuiLib::CPropBag bag;
  bag.SetInt(L"num_visible", visible);
  bag.SetInt(L"num_tracks", all);
  PostSkinEvent(L"OnPlaylistMetrics", bag);
}

void CGui::AddStartUpSkinCommands() { AddSkinCommands({{L"PlaylistSaveDefault", &CGui::PlaylistSaveDefault}}); }

}  // namespace lumetra
