// The user interface's object: construction in its order, the queues, the message window and
// its timers, the message loop, the skin-file choice, the job timer, the USB recovery's
// callbacks and the destruction in its order.
#include "gui/controller/Gui.h"

#include "gui/guilib/w32/W32Window.h"

#include "browser/IBrowser.h"
#include "gui/controller/GuiCommands.h"
#include "gui/controller/GuiFeederHost.h"
#include "gui/controller/SeekListener.h"
#include "gui/controller/commands/DialogCommands.h"
#include "gui/feeders/Feeders.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/script/LuaSandbox.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/W32GuiObj.h"
#include "gui/jobs/Job.h"
#include "gui/jobs/JobMgr.h"
#include "portable/usbrecovery_recover.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/MediaHelper.h"
#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/time.h>
#include <win/window.h>

#include <cstdlib>
#include <mutex>

namespace lumetra {
namespace {

const wchar_t kMsgWindowClass[] = L"gui.msgwnd";

UINT ShutdownMessage() {
  static const UINT message = RegisterWindowMessageW(kShutdownMessageName);
  return message;
}

// Runs what a message reaches; a failure is logged with what it was and the loop goes on.
template <typename Work>
void LoggingFailures(CGui* gui, const std::wstring& what, Work work) {
  try {
    work();
  } catch (const lumetra::err::CException& e) {
    gui->Log(what + L": " + e.GetErrorString());
  } catch (const std::exception& e) {
    gui->Log(what + L": " + lumetra::str::ConvertUTF82W(e.what()));
  } catch (...) {
    gui->Log(what + L": unknown error.");
  }
}

bool IsInputMessage(UINT message) {
  return (message >= WM_KEYDOWN && message <= WM_SYSKEYUP) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

// The grids of the skin, their feeders' failures, in construction order.
const struct {
  const wchar_t* grid;
  const wchar_t* missingGrid;
  const wchar_t* missingFeeder;
} kGridTable[CGui::kGridCount] = {
    {L"NowPlayingList", L"unable to create gui playlist.", L"bad playlist ptr."},
    {L"StationGrid", L"unable to create gui station.", L"bad station ptr."},
    {L"DeviceStationGrid", L"unable to create gui device station.", L"bad device station ptr."},
    {L"LibraryGrid", L"unable to create gui library.", L"bad lib feeder ptr."},
    {L"DeviceLibraryGrid", L"unable to create gui device library.", L"bad lib feeder ptr."},
    {L"PlaylistsGrid", L"unable to create gui library playlist.", L"bad playlist feeder ptr."},
    {L"DevicePlaylistsGrid", L"unable to create gui device library playlist.", L"bad playlist feeder ptr."},
    {L"TaskList", L"unable to create task manager.", L"bad task manager feeder ptr."},
};

}  // namespace

CShutdownTask::CShutdownTask(CGui* gui, const GuiLib::CPropBag& bag)
    : lumetra::thread::CThreadTask(L"shutdown"), m_gui(gui), m_bag(bag) {
  Resume();
}

CShutdownTask::~CShutdownTask() { Kill(); }

void CShutdownTask::Run() { m_gui->RunShutdownTask(m_bag); }

CGui::CGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile)
    : m_app(app), m_jukebox(jukebox), m_skinFile(skinFile) {
  for (int i = 0; i < kGridCount; ++i) {
    m_grids[i].grid = kGridTable[i].grid;
    m_grids[i].missingGrid = kGridTable[i].missingGrid;
    m_grids[i].missingFeeder = kGridTable[i].missingFeeder;
  }
  try {
    Construct();
  } catch (...) {
    Destroy();
    throw;
  }
}

CGui::~CGui() { Destroy(); }

void CGui::Construct() {
  lumetra::thread::SetGuiThread(GetCurrentThreadId());
  // A request to end ends the skin script that holds this thread, at the load or in the loop,
  // and stops the load itself at its next step (an image's decode, an include, an element).
  static std::once_flag scriptsStop;
  std::call_once(scriptsStop, [] {
    lumetra::endrequest::AddStop(GuiLib::EndRunningScripts);
    GuiLib::SetSkinLoadEndCheck(lumetra::endrequest::IsRequested);
  });
  // 1-2: the queues, the job manager and the locks.
  m_queryQueue = std::make_unique<lumetra::cmd::CCommandSerializer>(L"query", false);
  m_netQueue = std::make_unique<lumetra::cmd::CCommandSerializer>(L"net", false);
  m_guiQueue = std::make_unique<lumetra::cmd::CCommandGuiSerializer>(L"gui");
  m_queuesOpen = true;
  m_jobMgr = std::make_unique<CJobMgr>();
  m_lastInputTick = GetTickCount();

  // 3: the skin command and web-page request tables.
  BuildSkinCommandTable();
  BuildWebRequestTable();

  // 4: the message window.
  GuiLib::CW32Window::SetShutdownMessage(ShutdownMessage());
  LUMETRA_CHECK(ShutdownMessage() != 0);
  if (!::RegisterClassW(kMsgWindowClass, &CGui::MsgWndProc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    LUMETRA_THROW_FAILED();
  m_window = CreateMsgWindow(kMsgWindowClass, L"", this);
  LUMETRA_CHECK(m_window != nullptr);

  // 5: the skin and the timing settings. A request to end during the load has ended the skin's
  // script: a skin cut short is not run, and nothing of this run is there to save yet.
  LoadSkin();
  lumetra::endrequest::ThrowIfRequested(L"the skin's load");
  LoadTimingSettings();

  // 6-7: the main browser and the device manager.
  m_browser = lumetra::factory::CreateBrowser(m_app);
  if (!m_browser) LUMETRA_THROW_MSG_IN("CGui::CGui", L"unable to create browser.");
  m_deviceMgr = m_jukebox ? m_jukebox->GetDeviceMgr() : nullptr;
  if (!m_deviceMgr) LUMETRA_THROW_MSG_IN("CGui::CGui", L"unable to create device manager.");

  // 8: the grids, the seek slider and the child windows.
  LookUpControls();

  // 9: the browser's and the libraries' events.
  HookBrowserEvents(true);
  HookLibraryEvents(true);
  HookDeviceLibraryEvents(true);

  // 10: the service page.
  StartServicePage();

  // 11: the user interface's own media-type helper.
  m_mediaHelper = std::make_unique<CMediaHelper>(m_jukebox);

  // 12: the feeders and the seek listener.
  CreateFeeders();
  m_seekListener = std::make_unique<CSeekListener>(m_seekSlider, this, m_jukebox);

  // 13: the video window.
  CreateVideoWindow();

  // 14-15: the player's, the playlists' and the radio's events; the skin learns the browser is made.
  HookPlayerEvents(true);
  HookPlaylistEvents(true);
  HookRadioEvents(true);
  PostSkinEvent(L"OnBrowserCreated");

  // 17: the program's version, to the skin.
  GuiLib::CPropBag version;
  version.SetString(L"jukebox", m_app ? m_app->GetVersion(true, true, true, true) : L"");
  version.SetString(L"webpage", L"");
  PostSkinEvent(L"OnVersion", version);

  // 18-20: the task manager hidden, the progress cleared, the default playlist and the state the
  // last run left.
  ShowTaskManager(false);
  UpdatePlayerProgress(0, 0);
  PlaylistLoadDefault();
  RestoreStartupState();
  // From here a request to end runs the ordered shutdown, in whatever loop the thread is; one
  // made during the start (whose waits it ended) runs it as soon as the loop looks.
  lumetra::endrequest::SetTarget(m_window, kEndRequestMessage);

  // 21: USB recovery; the user interface works without it.
  HWND owner = m_skin->GetWindowHandle(L"JukeboxWindow");
  if (!owner) owner = GetDesktopWindow();
  lumetra::usbrecovery::SetupUsbRecovery(
      m_app, GetRadio(), owner, 0, [this] { return AskUsbRecovery(); },
      [this](const std::wstring& text) { ReportUsbRecoveryStatus(text); }, [this] { EndUsbRecovery(); });
  m_usbRecoverySetUp = true;
}

void* CGui::FindControlOf(const std::wstring& name, const GUID& iid) const {
  return m_skin ? m_skin->GetApp()->GetControl(name, iid) : nullptr;
}

void CGui::LookUpControls() {
  for (GridSlot& slot : m_grids) {
    slot.control = FindControl<GuiLib::IDatabaseControl>(slot.grid, GuiLib::IID_IDatabaseControl);
    if (!slot.control) LUMETRA_THROW_MSG_IN("CGui::CGui", slot.missingGrid);
  }
  m_seekSlider = FindControl<GuiLib::ISliderControl>(L"TrackProgress", GuiLib::IID_ISliderControl);
  if (!m_seekSlider) LUMETRA_THROW_MSG_IN("CGui::CGui", L"unable to create seek slider.");
  // Both child windows are used at once below: a skin without one cannot start either.
  m_radioWindow = FindControl<GuiLib::IChildWndControl>(L"RadioWindow", GuiLib::IID_IChildWndControl);
  if (!m_radioWindow) LUMETRA_THROW_MSG_IN("CGui::CGui", L"unable to create radio window.");
  m_videoWindow = FindControl<GuiLib::IChildWndControl>(L"VisVideoWindow", GuiLib::IID_IChildWndControl);
  if (!m_videoWindow) LUMETRA_THROW_MSG_IN("CGui::CGui", L"unable to create video window.");
}

void CGui::StartServicePage() {
  lumetra::win32::CStopwatch stopwatch;
  IRadio* radio = GetRadio();
  std::wstring url = radio ? radio->GetWebPlayerUrl() : L"";
  HWND window = m_radioWindow->GetHwnd();
  if (!radio || !lumetra::net::IsConnectedToInternet(radio->GetHelloWorldUrl()))
    url = m_app ? m_app->GetAppDataFile(L"browser.blankpage") : L"";
  m_browser->Create(window, url);
  m_radioWindow->SetEraseBackground(false);
  m_radioWindow->SetFireWindowChanging(true);
  LogPerf(stopwatch.elapsed(), L" secs to initialize browser.");
}

void CGui::CreateVideoWindow() {
  HWND window = m_videoWindow->GetHwnd();
  if (IPlayer* player = GetPlayer()) player->Create(window, 2);
  m_videoWindow->SetEraseBackground(false);
  m_videoWindow->SetFireWindowChanging(true);
}

void CGui::RestoreStartupState() {
  lumetra::settings::CUserSettings settings;
  std::wstring mode = settings.FindString(L"PlayMode", L"local");
  int index = settings.FindInt(L"CurrentTrackIndex", -1);
  SetStation(settings.FindString(L"RadioStationName", L""), settings.FindString(L"RadioStationID", L""),
             settings.FindString(L"RadioStationPreset", L""));
  if (mode == L"radio") {
    SetPlayerMode(PLAYER_MODE_RADIO);
    RadioEventOnSetStation(GetStationName(), GetStationId());
    return;
  }
  SetPlayerMode(PLAYER_MODE_LOCAL);
  IPlaylist* playlist = GetPlaylist();
  IPlayer* player = GetPlayer();
  if (player && playlist && index >= 0 && index < playlist->GetCount(true)) player->SetCurrentIndex(index);
}

void CGui::Destroy() {
  // The loop is over, and the waits below pump messages: a command for the interface run there
  // (a dialog the library's first count asks for, say) would wait for a person nobody asks, the
  // shutdown's message that ends dialogs being spent. What the "gui" queue holds, or is given
  // from now on, never runs.
  if (m_guiQueue) m_guiQueue->Close();
  lumetra::endrequest::SetTarget(nullptr, 0);
  // A question of the USB recovery that nobody will see answers no, so its thread ends.
  {
    std::lock_guard<std::mutex> hold(m_recoveryLock);
    m_recoveryClosing = true;
    m_recoveryAnswer = false;
  }
  m_recoveryEvent.Set();
  if (m_usbRecoverySetUp) {
    lumetra::usbrecovery::TeardownUsbRecovery();
    m_usbRecoverySetUp = false;
  }
  // Events raised on other threads (libraries, radio, browser) end first, so none of their
  // handlers posts to a queue that is gone; an unhook waits for a handler still running.
  HookLibraryEvents(false);
  HookDeviceLibraryEvents(false);
  HookRadioEvents(false);
  HookBrowserEvents(false);
  UnhookFeeders();

  // The jobs end, then the workers' queues, which run what they hold.
  {
    std::lock_guard<std::mutex> hold(m_jobTimerLock);
    if (m_jobTimer && m_window) KillTimer(m_window, kJobTimerId);
    m_jobTimer = 0;
  }
  if (m_window) SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  // A shutdown still cancelling on its own thread has taken its jobs out of the list, so the
  // manager's kill below cannot wait for them: it ends first, and with it their work. Then no
  // job works on once the feeders go.
  if (m_shutdownTask) m_shutdownTask->MsgKill();
  if (m_jobMgr) m_jobMgr->Kill();
  m_queuesOpen = false;
  if (m_netQueue) m_netQueue->Kill();
  if (m_queryQueue) m_queryQueue->Kill();

  // The GUI thread's own sources.
  HookControlEvents(false);
  if (m_skin && m_commandCookie) m_skin->OnExecuteCommand.Unhook(m_commandCookie);
  m_commandCookie = 0;
  HookPlaylistEvents(false);
  HookPlayerEvents(false);
  if (m_playerTimer && m_window) KillTimer(m_window, kPlayerTimerId);
  m_playerTimer = 0;

  DeleteFeeders();
  m_seekListener.reset();
  m_mediaHelper.reset();
  if (m_browser) lumetra::factory::DestroyBrowser(m_browser);
  m_browser = nullptr;
  // The skin's own browsers that it never destroyed go with the interface.
  for (auto& [name, browser] : m_namedBrowsers) lumetra::factory::DestroyBrowser(browser);
  m_namedBrowsers.clear();

  {
    std::lock_guard<std::mutex> hold(m_artLock);
    if (!m_temporaryArtFile.empty() && lumetra::file::DoesFileExist(m_temporaryArtFile))
      lumetra::file::DeleteFileW(m_temporaryArtFile);
    m_temporaryArtFile.clear();
  }
  // The skin writes its persisted values through the store, which outlives it.
  m_skin.reset();

  m_shutdownTask.reset();
  m_jobMgr.reset();
  if (m_window) DestroyWindow(m_window);
  m_window = nullptr;
  m_guiQueue.reset();
  m_netQueue.reset();
  m_queryQueue.reset();
}

IPlayer* CGui::GetPlayer() const { return m_jukebox ? m_jukebox->GetPlayer() : nullptr; }
IPlaylist* CGui::GetPlaylist() const { return m_jukebox ? m_jukebox->GetPlaylist() : nullptr; }
ILibrary* CGui::GetLibrary() const { return m_jukebox ? m_jukebox->GetLibrary() : nullptr; }
ILibrary* CGui::GetDeviceLibrary() const { return m_jukebox ? m_jukebox->GetDeviceLibrary() : nullptr; }
IRadio* CGui::GetRadio() const { return m_jukebox ? m_jukebox->GetRadio() : nullptr; }

std::wstring CGui::GetUserName() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_userName;
}

std::wstring CGui::GetStationName() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_stationName;
}

std::wstring CGui::GetStationId() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_stationId;
}

std::wstring CGui::GetStationPreset() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_stationPreset;
}

void CGui::SetStation(const std::wstring& name, const std::wstring& id, const std::wstring& preset) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_stationName = name;
  m_stationId = id;
  m_stationPreset = preset;
}

void CGui::AddGuiCommand(lumetra::cmd::CCommand* command) {
  if (!command) return;
  if (!m_queuesOpen || !m_guiQueue) {  // on the way out: never run
    delete command;
    return;
  }
  m_guiQueue->Add(command);
}

void CGui::AddNetCommand(lumetra::cmd::CCommand* command) {
  if (!command) return;
  if (!m_netQueue) {
    delete command;
    return;
  }
  m_netQueue->Add(command, false, false);
}

void CGui::AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) {
  if (!command) return;
  if (!m_queryQueue) {
    delete command;
    return;
  }
  m_queryQueue->Add(command, false, replace);
}

void CGui::PostOnGuiThread(std::function<void()> work) {
  if (lumetra::thread::IsGuiThread()) {
    work();
    return;
  }
  AddGuiCommand(new lumetra::cmd::CCommandGuiWork(this, std::move(work)));
}

void CGui::PostPlayerMessage(const std::wstring& text) {
  GuiLib::CPropBag bag;
  bag.SetString(L"message", text);
  PostSkinEvent(L"OnPlayerError", bag);
}

void CGui::PostSkinEvent(const std::wstring& name, const GuiLib::CPropBag& attributes) {
  AddGuiCommand(new lumetra::cmd::CCommandSkinEvent(this, name, attributes));
}

void CGui::PostSkinEvent(const std::wstring& name) { PostSkinEvent(name, GuiLib::CPropBag()); }

void CGui::FireSkinEvent(GuiLib::CPropBag& bag) {
  if (!m_skin) return;
  std::wstring name;
  if (!bag.GetString(L"fire.event", name) || name.empty()) return;
  m_skin->GetApp()->FireEvent(name, &bag);
}

void CGui::SendSkinAction(GuiLib::CPropBag& bag) {
  if (m_skin) m_skin->GetApp()->ReceiveAction(bag);
}

void CGui::ShowDialog(GuiLib::CPropBag& bag) { SendSkinAction(bag); }

void CGui::Log(const std::wstring& line) {
  if (m_app) m_app->Log(line + L"\n", IApp::LOGGER_DIAG);
}

void CGui::LogPerf(double seconds, const std::wstring& what) {
  if (m_app) m_app->GetLogStream(IApp::LOGGER_PERF) << lumetra::str::ToStr(seconds) + what + L"\n";
}

int CGui::Run() {
  IPlayer* player = GetPlayer();
  if (IVisualizer* visualizer = player ? player->GetVisualizer() : nullptr) {
    // The visualisation's own switches: no frame counter and no title over the picture.
    try {
      lumetra::win32::CRegistry key;
      key.OpenHKCU(L"Software\\Goom\\WMP", KEY_WRITE, true);
      BYTE off = 0;
      key.SetBinary(L"showfps", &off, 1);
      key.SetBinary(L"showtitle", &off, 1);
    } catch (const lumetra::err::CException&) {
      // the player shows its defaults
    }
    visualizer->SetEffectByName(L"GOOM", 0);
  }
  const UINT shutdown = ShutdownMessage();
  MSG msg{};
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got < 0) LUMETRA_THROW_FAILED();
    if (IsInputMessage(msg.message)) m_lastInputTick = GetTickCount();
    // A shutdown posted to the thread, or to a skin window, ends the loop as the message
    // window would; whoever sent it, the exit code is 0.
    if (msg.message == shutdown && msg.hwnd != m_window) {
      PostQuitMessage(0);
      continue;
    }
    // A skin command or a player event that fails must not end the program unsaved.
    LoggingFailures(this, L"message " + std::to_wstring(msg.message), [&] {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    });
  }
}

LRESULT CALLBACK CGui::MsgWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* gui = reinterpret_cast<CGui*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message != 0 && message == ShutdownMessage()) {
    if (gui) PostQuitMessage(0);
    return 0;
  }
  if (message == kEndRequestMessage && gui) {
    LoggingFailures(gui, L"the request to end", [&] { gui->EndOnRequest(); });
    return 0;
  }
  if (message == kShutdownStageMessage && gui) {
    LoggingFailures(gui, L"the shutdown's last stage", [&] { gui->RunShutdownStage(); });
    return 0;
  }
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create ? create->lpCreateParams : nullptr));
  } else if (message == WM_TIMER && gui) {
    // Nothing a tick meets may end the message loop: it is logged and the loop goes on.
    LoggingFailures(gui, L"timer " + std::to_wstring(wParam), [&] { gui->OnTimer(static_cast<UINT_PTR>(wParam)); });
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void CGui::OnTimer(UINT_PTR id) {
  if (id == kPlayerTimerId) {
    double position = 0, duration = 0;
    if (IPlayer* player = GetPlayer()) player->GetPosition(&position, &duration);
    UpdatePlayerProgress(position, duration);
  } else if (id == kJobTimerId) {
    UpdateJobProgress();
  } else if (id == kPlayRetryTimerId) {
    RetryAfterPlayError();
  } else {
    Log(L"unknown timer id: " + std::to_wstring(id));
  }
}

std::wstring CGui::ChooseSkinFile() {
  // The folder that holds "Skins": the program's own in a build tree, the installed data folder
  // once installed (the application object knows which).
  std::wstring folder = lumetra::win32::GetExePath();
  if (m_app) {
    std::wstring skins = m_app->GetAppPath(L"Skins");
    if (!skins.empty()) folder = lumetra::str::GetPath(skins);
  }
  return ChooseSkinFile(m_app, m_skinFile, folder, [this](const std::wstring& line) { Log(line); });
}

std::wstring CGui::ChooseSkinFile(IApp* app, const std::wstring& given, const std::wstring& programFolder,
                                  const std::function<void(const std::wstring&)>& log) {
  auto qualifies = [](const std::wstring& path) {
    return !path.empty() && (lumetra::file::DoesFileExist(path) || lumetra::file::DoesFileExist(path + L".ate"));
  };
  std::wstring result = given;
  if (!result.empty() && !lumetra::file::DoesFileExist(result)) result.clear();
  if (result.empty()) {
    std::wstring user = lumetra::settings::CUserSettings().FindString(L"gui.skin", L"");
    if (qualifies(user)) result = user;
  }
  if (result.empty()) {
    std::wstring machine = lumetra::settings::CGlobalSettings().FindString(L"gui.skin", L"");
    if (qualifies(machine)) result = machine;
  }
  // The data tree's folders are "Skins" and the skin's own name, as the build lays them out.
  if (result.empty() && app) {
    std::wstring path = app->GetAppPath(L"app.datapath");
    lumetra::str::AddToPath(path, L"Skins");
    lumetra::str::AddToPath(path, L"Default");
    lumetra::str::AddToPath(path, L"playertest.xml");
    log(L"loading skinfile based on app path: " + path);
    if (qualifies(path)) result = path;
  }
  if (result.empty()) {
    std::wstring path = programFolder;
    lumetra::str::AddToPath(path, L"Skins");
    lumetra::str::AddToPath(path, L"Slate");
    lumetra::str::AddToPath(path, L"playertest.xml");
    log(L"loading skinfile based on exe: " + path);
    if (qualifies(path))
      result = path;
    else
      log(L"clear skin file.");
    log(L"done loading skin file.");
  }
  if (result.empty()) {
    const char* skins = std::getenv("skins");
    if (skins && *skins) {
      std::wstring path = lumetra::str::ConvertUTF82W(skins);
      lumetra::str::AddToPath(path, L"Slate");
      lumetra::str::AddToPath(path, L"playertest.xml");
      log(L"loading skinfile based on env: " + path);
      if (qualifies(path)) result = path;
    }
  }
  log(L"loading skinfile: " + result);
  return result;
}

int32_t CGui::AddJob(CJob* job) {
  if (!m_jobMgr || !m_queuesOpen) {  // on the way out: the job never runs
    if (job) job->Release();
    return 0;
  }
  int32_t id = m_jobMgr->AddJob(job, true, true);
  StartJobTimer();
  return id;
}

void CGui::StartJobTimer() {
  // A window's timers are its own thread's: a job added on another thread starts it there.
  PostOnGuiThread([this] {
    std::lock_guard<std::mutex> hold(m_jobTimerLock);
    if (m_jobTimer || !m_window) return;
    m_jobTimer = SetTimer(m_window, kJobTimerId, static_cast<UINT>(m_jobTimerPeriod), nullptr);
  });
}

bool CGui::IsJobTimerRunning() {
  std::lock_guard<std::mutex> hold(m_jobTimerLock);
  return m_jobTimer != 0;
}

unsigned CGui::GetIdleTimeSecs() { return (GetTickCount() - m_lastInputTick.load()) / 1000u; }

bool CGui::AskUsbRecovery() {
  uint32_t question;
  {
    std::lock_guard<std::mutex> hold(m_recoveryLock);
    // Reset under the lock and before the closing check: a teardown's wake-up comes after it,
    // and an answer left from an earlier question cannot answer this one.
    m_recoveryEvent.Reset();
    if (m_recoveryClosing) return false;
    question = ++m_recoveryQuestion;
    m_recoveryOpen = question;
    m_recoveryAnswer = false;
  }
  AddGuiCommand(new lumetra::cmd::CCommandShowUsbRecovery(this, L"", question));
  for (;;) {
    m_recoveryEvent.Wait(INFINITE);
    std::lock_guard<std::mutex> hold(m_recoveryLock);
    if (m_recoveryClosing) {
      m_recoveryOpen = 0;
      return false;
    }
    if (m_recoveryOpen != question) return m_recoveryAnswer;
  }
}

void CGui::ShowUsbRecoveryQuestion(uint32_t question) {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"Dialog");
  bag.SetString(L"id", L"UsbRecovery");
  uint32_t outer;
  {
    std::lock_guard<std::mutex> hold(m_recoveryLock);
    outer = m_recoveryShown;
    m_recoveryShown = question;
  }
  struct Restore {
    CGui* gui;
    uint32_t outer;
    ~Restore() {
      std::lock_guard<std::mutex> hold(gui->m_recoveryLock);
      gui->m_recoveryShown = outer;
    }
  } restore{this, outer};
  ShowDialog(bag);
  const std::wstring* answer = bag.GetStringPtr(L"return.value");
  AnswerUsbRecovery(question, answer && *answer == L"T");
}

void CGui::AnswerUsbRecovery(uint32_t question, bool answer) {
  {
    std::lock_guard<std::mutex> hold(m_recoveryLock);
    // an answer to a question already answered, or to an earlier one, answers nothing
    if (question == 0 || question != m_recoveryOpen) return;
    m_recoveryAnswer = answer;
    m_recoveryOpen = 0;
  }
  m_recoveryEvent.Set();
}

void CGui::ReportUsbRecoveryStatus(const std::wstring& text) {
  Log(text);
  AddGuiCommand(new lumetra::cmd::CCommandUpdateUsbRecovery(this, text));
}

void CGui::EndUsbRecovery() { AddGuiCommand(new lumetra::cmd::CCommandHideUsbRecovery(this, L"")); }

}  // namespace lumetra

namespace lumetra::factory {

IGui* CreateGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile) {
  return std::make_unique<CGui>(app, jukebox, skinFile).release();
}

void DestroyGui(IGui* gui) {
  if (auto* owned = dynamic_cast<CGui*>(gui)) delete owned;
}

}  // namespace lumetra::factory
