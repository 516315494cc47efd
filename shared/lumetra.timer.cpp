// The two periodic-callback classes: a window timer of a hidden pop-up window (CMsgTimer) and a
// worker thread that pauses between calls (CThreadTimer).
//
// CThreadTimer states (m_state, under m_lock):
//   0 stopped  -> 1 running        [start]
//   1 running  -> 0 stopped        [stop; the worker sees it after its pause or its call]
//   0 stopped  -> 2 left the loop  [Run, when its calling loop ends]
//   2 left     -> 0 stopped        [stop, once it has seen 2]
// The pause is a wait on m_interrupt, so stop never waits out a pause, and the state is read
// again after the pause: no call follows a stop.
#include "shared/lumetra.timer.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

#include <win/module.h>

namespace lumetra::win32 {

namespace {

const wchar_t kClassName[] = L"lumetra.class.name";
const UINT_PTR kTimerId = 100;

}  // namespace

// ---- CMsgTimer -----------------------------------------------------------------------------

CMsgTimer::CMsgTimer(TimerCallback callback, int interval, void* userData)
    : m_interval(interval), m_userData(userData), m_callback(callback) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetModuleHandleW(GetModName().c_str()));
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &CMsgTimer::WndProc;
  windowClass.hInstance = module;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kClassName;
  m_atom = RegisterClassW(&windowClass);
  if (m_atom == 0) LUMETRA_THROW_MSG(FormatLastError());
  // never shown; a failure here only means the timer never fires
  m_window = CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, this);
  if (!m_window) OutputDebugStringW((L"CMsgTimer: no timer window: " + FormatLastError()).c_str());
}

CMsgTimer::~CMsgTimer() {
  // destroying the window ends its timer and drops a WM_TIMER already queued for it
  if (m_window) DestroyWindow(m_window);
  if (m_atom != 0) UnregisterClassW(kClassName, reinterpret_cast<HINSTANCE>(GetModuleHandleW(GetModName().c_str())));
}

void CMsgTimer::start() { SetTimer(m_window, kTimerId, static_cast<UINT>(m_interval), nullptr); }

void CMsgTimer::stop() { KillTimer(m_window, kTimerId); }

LRESULT CALLBACK CMsgTimer::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_TIMER) {
    auto* timer = reinterpret_cast<CMsgTimer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // the callback may destroy the timer and its window: only the handle is used after it
    if (timer && timer->m_callback) timer->m_callback(timer->m_userData);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---- CThreadTimer --------------------------------------------------------------------------

CThreadTimer::CThreadTimer(TimerCallback callback, int interval, void* userData)
    : CThreadTask(L"CThreadTimer"),
      m_interval(interval),
      m_userData(userData),
      m_wake(L"CThreadTimer", false),
      m_interrupt(L"CThreadTimer.interrupt", true),
      m_callback(callback) {
  Resume();
}

CThreadTimer::~CThreadTimer() {
  // The base destructor can only reach the base's Quit, which would leave the worker waiting
  // for a start that never comes: the task is killed here, while Quit is still this one's.
  if (OnOwnThread()) {
    // destroyed by its own callback: the worker must return without reading this object
    lumetra::thread::CLock hold(m_lock);
    if (m_destroyed) *m_destroyed = true;
  }
  try {
    Kill();
  } catch (...) {
    lumetra::thread::LogTaskException(L"CThreadTimer");
  }
}

bool CThreadTimer::OnOwnThread() { return GetCurrentThreadId() == m_thread.GetID(); }

void CThreadTimer::start() {
  lumetra::thread::CLock hold(m_lock);
  if (m_state != kStopped) return;
  m_state = kRunning;
  m_wake.Set();
}

void CThreadTimer::stop() {
  {
    lumetra::thread::CLock hold(m_lock);
    if (m_state != kRunning) return;
    m_state = kStopped;
    m_interrupt.Set();
    // Inside a callback the worker is this thread: it sees the state when the call returns,
    // and nobody waits for it to leave its loop.
    if (OnOwnThread()) {
      m_stoppedInside = true;
      return;
    }
  }
  // half the interval between looks, but never long: with the pause cut short the worker
  // leaves its loop at once, and a long interval must not hold stop for half of it
  DWORD pause = m_interval > 20 ? 10 : (m_interval > 1 ? static_cast<DWORD>(m_interval / 2) : 1);
  for (;;) {
    {
      lumetra::thread::CLock hold(m_lock);
      if (m_state == kLeft) {
        m_state = kStopped;
        return;
      }
    }
    Sleep(pause);
  }
}

bool CThreadTimer::running() {
  lumetra::thread::CLock hold(m_lock);
  return m_state == kRunning;
}

void CThreadTimer::Init() {}

void CThreadTimer::Run() {
  for (;;) {
    m_wake.Wait(INFINITE);
    if (m_cancelCount > 0) return;
    for (;;) {
      {
        lumetra::thread::CLock hold(m_lock);
        if (m_state != kRunning) break;
      }
      m_interrupt.Wait(static_cast<DWORD>(m_interval));
      bool destroyed = false;
      {
        lumetra::thread::CLock hold(m_lock);
        if (m_state != kRunning) break;
        m_destroyed = &destroyed;
      }
      m_callback(m_userData);
      // the callback destroyed this timer: nothing of it may be touched any more
      if (destroyed) return;
      lumetra::thread::CLock hold(m_lock);
      m_destroyed = nullptr;
    }
    lumetra::thread::CLock hold(m_lock);
    m_state = m_stoppedInside ? kStopped : kLeft;
    m_stoppedInside = false;
    m_interrupt.Reset();
  }
}

void CThreadTimer::Quit() {
  stop();
  m_wake.Set();
}

}  // namespace lumetra::win32
