// A send that another thread or a deadline can stop, through the request object's abort; the
// deadline of the user interface thread's calls.
#include "jukebox/radio/StoppableSend.h"

#include "shared/lumetra.settings.h"
#include "shared/lumetra.thread.h"

#include <win/com.h>

#include <chrono>
#include <optional>
#include <thread>

namespace lumetra::radio {

namespace {
using Clock = std::chrono::steady_clock;
// The deadline of the call under way on this thread, while a CGuiCallDeadline holds one.
thread_local std::optional<Clock::time_point> t_guiDeadline;
}  // namespace

CGuiCallDeadline::CGuiCallDeadline() {
  if (t_guiDeadline || !lumetra::thread::IsGuiThread()) return;
  const int ms = lumetra::settings::CGlobalSettings(KEY_READ).FindInt(L"settings.radio.guicallmsecs", kDefaultMs);
  if (ms <= 0) return;
  t_guiDeadline = Clock::now() + std::chrono::milliseconds(ms);
  m_started = true;
}

CGuiCallDeadline::~CGuiCallDeadline() {
  if (m_started) t_guiDeadline.reset();
}

void CGuiCallDeadline::Send(IXMLHTTPRequest* request, const _variant_t& body) {
  if (!t_guiDeadline) {
    request->send(body);
    return;
  }
  const HRESULT timedOut = HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t_guiDeadline - Clock::now()).count();
  if (left <= 0) _com_issue_error(timedOut);
  CStoppableSend send;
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
