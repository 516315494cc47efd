// A send that another thread or a deadline can stop, through the request object's abort.
#include "jukebox/radio/StoppableSend.h"

#include <win/com.h>

#include <chrono>
#include <thread>

namespace lumetra::radio {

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
  // abort is the one call the request takes from another thread while its send runs; a stop
  // that came between the check above and the start of the send is caught here after it.
  request->send(body);
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_stopped) _com_issue_error(E_ABORT);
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
