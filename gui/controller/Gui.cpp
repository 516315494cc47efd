// The interim user interface: a hidden main window of class "GuiLibWindowClass", the "gui"
// command queue, and a message loop that ends on "LumetraShutdownMessage", Ctrl-C or SIGTERM.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"
#include "gui/jobs/JobMgr.h"

#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"

#include <win/console.h>
#include <win/window.h>

#include <atomic>
#include <map>
#include <memory>

namespace lumetra {
namespace {

const wchar_t kWindowClass[] = L"GuiLibWindowClass";

// Read by the console handler on the layer's signal thread; written by the GUI thread while
// a user interface is built or taken down.
std::atomic<DWORD> g_guiThread{0};
std::atomic<UINT> g_shutdownMessage{0};

BOOL OnConsoleControl(DWORD) {
  // A log upload may hold the GUI thread, before its loop or after it, for minutes against a
  // slow server: a shutdown request ends it, and the ones after it, so the program ends soon.
  lumetra::net::StopPosts();
  DWORD thread = g_guiThread.load();
  UINT message = g_shutdownMessage.load();
  if (!thread || !message) return FALSE;  // no loop to end: the default action ends the process
  return PostThreadMessageW(thread, message, 0, 0);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != 0 && message == g_shutdownMessage.load()) {
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  if (message == WM_TIMER && wParam == CGui::kJobTimerId) {
    if (auto* gui = reinterpret_cast<CGui*>(GetWindowLongPtrW(window, GWLP_USERDATA))) gui->UpdateJobProgress();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

CGui::CGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile)
    : m_app(app), m_jukebox(jukebox), m_skinFile(skinFile), m_queue(L"lumetra.gui.queue") {
  m_shutdownMessage = RegisterWindowMessageW(kShutdownMessageName);
  LUMETRA_CHECK(m_shutdownMessage != 0);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) LUMETRA_THROW_FAILED();
  m_window = CreateWindowExW(0, kWindowClass, L"Lumetra", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  LUMETRA_CHECK(m_window != nullptr);
  SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_jobTimerPeriod = static_cast<UINT>(
      lumetra::settings::CGlobalSettings().FindInt(L"jobmgr.updatemsecs", static_cast<int>(m_jobTimerPeriod)));
  g_shutdownMessage = m_shutdownMessage;
  g_guiThread = GetCurrentThreadId();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  m_jobMgr = std::make_unique<CJobMgr>();
  HookRadioEvents();
}

CGui::~CGui() {
  // no handler of this object runs once the unhook returns
  if (m_radio) m_radio->OnAlbumArtReady.Unhook(m_albumArtCookie);
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_guiThread = 0;
  {
    std::lock_guard<std::mutex> hold(m_jobTimerLock);
    if (m_jobTimer) KillTimer(m_window, kJobTimerId);
    m_jobTimer = 0;
  }
  // no job-timer tick reaches this object while the jobs end below
  SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  // Cancels and releases the jobs, whose work may still post to the queue; the messages
  // dispatched meanwhile find no manager rather than one half destroyed.
  auto jobMgr = std::move(m_jobMgr);
  jobMgr.reset();
  m_queue.Kill();
  DestroyWindow(m_window);
  UnregisterClassW(kWindowClass, nullptr);
}

void CGui::HookRadioEvents() {
  m_radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  if (!m_radio) return;
  m_albumArtCookie = m_radio->OnAlbumArtReady.Hook([this](const std::wstring& path) { OnAlbumArtReady(path); });
}

void CGui::OnAlbumArtReady(const std::wstring& path) {
  const std::wstring temp = lumetra::file::GetTempDir();
  if (path.compare(0, temp.size(), temp) == 0 && lumetra::file::DoesFileExist(path)) {
    std::lock_guard<std::mutex> hold(m_coverMutex);
    if (!m_coverFile.empty() && m_coverFile != path && lumetra::file::DoesFileExist(m_coverFile))
      DeleteFileW(m_coverFile.c_str());
    m_coverFile = path;
  }
  if (m_app) m_app->Log(L"logfile sent to gui is: " + path + L"\n", IApp::LOGGER_DIAG);
}

std::wstring CGui::GetCoverFile() {
  std::lock_guard<std::mutex> hold(m_coverMutex);
  return m_coverFile;
}

void CGui::AddGuiCommand(lumetra::cmd::CCommand* command) { m_queue.Add(command); }

void CGui::PostSkinEvent(const std::wstring& name) { AddGuiCommand(new lumetra::cmd::CCommandSkinEvent(this, name)); }

int32_t CGui::AddJob(CJob* job) {
  if (!m_jobMgr) {  // on the way out: the job never runs
    if (job) job->Release();
    return 0;
  }
  int32_t id = m_jobMgr->AddJob(job, true, true);
  StartJobTimer();
  return id;
}

void CGui::StartJobTimer() {
  std::lock_guard<std::mutex> hold(m_jobTimerLock);
  if (m_jobTimer) return;
  m_jobTimer = SetTimer(m_window, kJobTimerId, m_jobTimerPeriod, nullptr);
}

bool CGui::IsJobTimerRunning() {
  std::lock_guard<std::mutex> hold(m_jobTimerLock);
  return m_jobTimer != 0;
}

void CGui::UpdateJobProgress() {
  if (!m_jobMgr) return;
  bool empty;
  {
    // Decided under the timer lock, which an add's StartJobTimer waits for: an add counted
    // after the read below restarts the timer stopped here. Pending adds are read before the
    // list, since an add is listed before it stops counting.
    std::lock_guard<std::mutex> hold(m_jobTimerLock);
    int32_t pending = m_jobMgr->CountPendingAdds();
    int32_t count = m_jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr);
    empty = pending == 0 && count == 0;
    if (empty) {
      KillTimer(m_window, kJobTimerId);  // a failure leaves nothing to undo
      m_jobTimer = 0;
    }
  }
  std::map<std::wstring, std::wstring> bag;
  if (!empty)
    bag = {{L"task", L"add"}, {L"state", L"running"}, {L"current", L"0"}, {L"total", L"100"}};
  else
    bag = {{L"task", L"empty"}, {L"state", L""}, {L"current", L"0"}, {L"total", L"0"}};
  AddGuiCommand(new lumetra::cmd::CCommandSkinEvent(this, L"OnTaskManager", std::move(bag)));
}

int CGui::Run() {
  MSG msg{};
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got < 0) LUMETRA_THROW_FAILED();
    // a shutdown posted to the thread has no window to handle it
    if (!msg.hwnd && msg.message == m_shutdownMessage) return static_cast<int>(msg.wParam);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace lumetra

namespace lumetra::factory {

IGui* CreateGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile) {
  return std::make_unique<CGui>(app, jukebox, skinFile).release();
}

void DestroyGui(IGui* gui) { std::unique_ptr<IGui> owned(gui); }

}  // namespace lumetra::factory
