// A send that another thread or a deadline can stop, through the request object's abort; the
// deadline of the user interface thread's calls, and their end at a request to end the program.
#include "jukebox/radio/StoppableSend.h"

#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.thread.h"

#include <win/com.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace lumetra::radio {

namespace {
using Clock = std::chrono::steady_clock;
// The deadline of the call under way on this thread, while a CGuiCallDeadline holds one.
thread_local std::optional<Clock::time_point> t_guiDeadline;

// The send under way on the user interface's thread, for a request to end to stop.
std::mutex g_guiSendLock;
CStoppableSend* g_guiSend = nullptr;  // guarded by g_guiSendLock

void StopGuiSend() {
  std::lock_guard<std::mutex> hold(g_guiSendLock);
  if (g_guiSend) g_guiSend->Stop();
}

}  // namespace

CGuiThreadSend::CGuiThreadSend(CStoppableSend& send) {
  if (!lumetra::thread::IsGuiThread()) return;
  static std::once_flag watching;
  std::call_once(watching, [] { lumetra::endrequest::AddStop(StopGuiSend); });
  std::lock_guard<std::mutex> hold(g_guiSendLock);
  if (g_guiSend) return;  // the outer send keeps its place; an inner one is its own deadline's
  g_guiSend = &send;
  m_registered = true;
}

CGuiThreadSend::~CGuiThreadSend() {
  if (!m_registered) return;
  std::lock_guard<std::mutex> hold(g_guiSendLock);
  g_guiSend = nullptr;
}

CGuiCallDeadline::CGuiCallDeadline() {
  if (t_guiDeadline || !lumetra::thread::IsGuiThread()) return;
  int ms = lumetra::settings::CGlobalSettings(KEY_READ).FindInt(L"settings.radio.guicallmsecs", kDefaultMs);
  if (lumetra::endrequest::IsRequested()) ms = ms <= 0 ? kEndingMs : std::min(ms, kEndingMs);
  if (ms <= 0) return;
  t_guiDeadline = Clock::now() + std::chrono::milliseconds(ms);
  m_started = true;
}

CGuiCallDeadline::~CGuiCallDeadline() {
  if (m_started) t_guiDeadline.reset();
}

void CGuiCallDeadline::Send(IXMLHTTPRequest* request, const _variant_t& body) {
  if (!lumetra::thread::IsGuiThread()) {
    request->send(body);
    return;
  }
  // held before the look at the request below, so a request is either seen there or stops it
  CStoppableSend send;
  CGuiThreadSend endable(send);
  const HRESULT timedOut = HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);
  long long left = 0;  // none
  if (t_guiDeadline) {
    left = std::chrono::duration_cast<std::chrono::milliseconds>(*t_guiDeadline - Clock::now()).count();
    if (left <= 0) _com_issue_error(timedOut);
  }
  // a request to end that came after the call began, or with no deadline set, still bounds it
  if (lumetra::endrequest::IsRequested() && (left == 0 || left > kEndingMs)) left = kEndingMs;
  try {
    send.Send(request, body, static_cast<DWORD>(left));
  } catch (const _com_error&) {
    if (send.Stopped()) _com_issue_error(timedOut);
    throw;
  }
}

void CStoppableSend::Send(IXMLHTTPRequest* request, const _variant_t& body, DWORD deadlineMs) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopped) _com_issue_error(E_ABORT);
    m_sending = request;
    m_done = false;
  }
  std::thread watchdog;
  if (deadlineMs > 0) {
    watchdog = std::thread([this, deadlineMs] {
      std::unique_lock<std::mutex> hold(m_mutex);
      if (m_finished.wait_for(hold, std::chrono::milliseconds(deadlineMs), [this] { return m_done; })) return;
      m_stopped = true;
      if (m_sending) m_sending->raw_abort();
    });
  }
  // Whichever way the send ends, the watchdog is let go before the request can be released.
  struct Finish {
    CStoppableSend& self;
    std::thread& watchdog;
    ~Finish() {
      {
        std::lock_guard<std::mutex> hold(self.m_mutex);
        self.m_sending = nullptr;
        self.m_done = true;
      }
      self.m_finished.notify_all();
      if (watchdog.joinable()) watchdog.join();
    }
  } finish{*this, watchdog};
  if (m_beforeSend) m_beforeSend();
  // A stop from here on aborts the request: the platform orders the abort against the start
  // of the send, so one that comes before the send starts makes it fail at once.
  try {
    request->send(body);
  } catch (const _com_error&) {
    // an abort before the start leaves no request to send: still a stop
    if (Stopped()) _com_issue_error(E_ABORT);
    throw;
  }
  if (Stopped()) _com_issue_error(E_ABORT);
}

void CStoppableSend::Stop() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_stopped = true;
  if (m_sending) m_sending->raw_abort();
}

bool CStoppableSend::Stopped() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_stopped;
}

}  // namespace lumetra::radio
