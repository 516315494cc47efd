// lumetra::radio::CDownloadTask: what the album-art and firmware tasks share. Each runs one
// download on a named thread task, started at once, stoppable from any thread, with an end the
// client can wait for. CDownloadReply reads what a finished download brought.
#pragma once

#include "jukebox/radio/StoppableSend.h"
#include "shared/lumetra.thread.h"

#include <win/comdef.h>
#include <win/msxml.h>
#include <win/wininet.h>

#include <string>

namespace lumetra::radio {

class CDownloadTask : public lumetra::thread::CThreadTask {
public:
  // Stops every request of the download, the running one and those still to come, from any
  // thread: the task then reports its failure.
  void Abort();
  // Whether the task raised its event and came to its end within the time (ms).
  bool WaitDone(DWORD timeoutMs);

protected:
  explicit CDownloadTask(const std::wstring& name);
  // Each task's own destructor calls this first, since the thread uses the task's members:
  // waits for the thread; a failure to end it is logged.
  void End();

  // The download on the task's thread, COM set up; it raises the task's event.
  virtual void Download() = 0;
  // The send every request of the download goes through.
  CStoppableSend& Sender() { return m_send; }

  void Init() override;
  void Run() override;
  // A running download is not stopped by Kill (the previous cover still arrives); Abort does.
  void Quit() override;

private:
  std::wstring m_name;
  CStoppableSend m_send;
  lumetra::thread::CEvent m_done;  // set when Run has ended
};

// The status and body of a finished download. Failing platform calls throw with function's name.
class CDownloadReply {
public:
  CDownloadReply(IXMLHTTPRequest* request, const char* function);
  ~CDownloadReply();
  CDownloadReply(const CDownloadReply&) = delete;
  CDownloadReply& operator=(const CDownloadReply&) = delete;

  LONG Status() const { return m_status; }
  // The body's bytes; null and 0 without a body.
  const unsigned char* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  // Only a 200 reply with a body brings something: an error page is no cover and no image.
  bool Brought() const { return m_status == HTTP_STATUS_OK && m_size > 0; }

private:
  LONG m_status = 0;
  _variant_t m_body;
  const unsigned char* m_data = nullptr;  // into m_body while accessed
  size_t m_size = 0;
};

}  // namespace lumetra::radio
