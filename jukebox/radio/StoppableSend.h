// A synchronous XMLHTTP send that another thread can stop: at once (Stop), or by itself when
// an overall deadline passes, so a host that trickles its reply holds its caller no longer; the
// deadline of the calls made on the user interface's thread, and their end when the program is
// asked to end.
#pragma once

#include <win/msxml.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumetra::radio {

class CStoppableSend {
public:
  CStoppableSend() = default;
  CStoppableSend(const CStoppableSend&) = delete;
  CStoppableSend& operator=(const CStoppableSend&) = delete;

  // Sends on the calling thread and returns with the reply complete. A stop, or the deadline
  // (in ms; 0 for none), ends the send with the platform's _com_error (E_ABORT); a send after
  // Stop fails at once.
  void Send(IXMLHTTPRequest* request, const _variant_t& body, DWORD deadlineMs);
  // From any thread.
  void Stop();
  // Whether Stop or the deadline ended (or refused) a send. A stop is for good: every later
  // send fails at once.
  bool Stopped();

  // Test seam: runs inside Send after the request is registered for stopping and before it is
  // sent, the narrowest place for a Stop to come.
  void SetBeforeSendHook(std::function<void()> hook) { m_beforeSend = std::move(hook); }

private:
  std::mutex m_mutex;  // guards the three fields below
  std::condition_variable m_finished;
  IXMLHTTPRequest* m_sending = nullptr;  // the request inside Send, not owned
  bool m_done = false;
  bool m_stopped = false;
  std::function<void()> m_beforeSend;  // set before any send, read by the sending thread only
};

// A send on the user interface's thread while this is held is stopped at once by a request to
// end the program (lumetra::endrequest), so the ordered shutdown need not wait for it; on other
// threads it does nothing.
class CGuiThreadSend {
public:
  explicit CGuiThreadSend(CStoppableSend& send);
  ~CGuiThreadSend();
  CGuiThreadSend(const CGuiThreadSend&) = delete;
  CGuiThreadSend& operator=(const CGuiThreadSend&) = delete;

private:
  bool m_registered = false;
};

// The overall deadline of a call made on the user interface's thread, which holds its message
// loop meanwhile: the machine setting "settings.radio.guicallmsecs" (kDefaultMs; 0 or less for
// none), and kEndingMs at most once the program is asked to end, whose ordered shutdown still
// reports to the service but may not wait long for it. Every send of the call shares it, a
// token renewal's too, and a request to end stops it at once. Calls on other threads keep the
// platform's own limits.
class CGuiCallDeadline {
public:
  static constexpr int kDefaultMs = 5000;
  static constexpr int kEndingMs = 1000;

  // Starts the deadline on the GUI thread, unless a call there has one already.
  CGuiCallDeadline();
  ~CGuiCallDeadline();
  CGuiCallDeadline(const CGuiCallDeadline&) = delete;
  CGuiCallDeadline& operator=(const CGuiCallDeadline&) = delete;

  // Sends on the calling thread. Inside a deadline a send that it cuts short, or that comes past
  // it, fails as the platform's own time-out does: _com_error of ERROR_INTERNET_TIMEOUT; so does
  // one on the GUI thread that a request to end stops, or that runs past kEndingMs after one.
  static void Send(IXMLHTTPRequest* request, const _variant_t& body);

private:
  bool m_started = false;
};

}  // namespace lumetra::radio
