// The shape both radio downloads share: the task's thread with its end event and its stop, and
// the reading of the reply's status and body.
#include "jukebox/radio/DownloadTask.h"

#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.error.h"

#include <win/com.h>

namespace lumetra::radio {

CDownloadTask::CDownloadTask(const std::wstring& name)
    : lumetra::thread::CThreadTask(name), m_name(name), m_done(name + L".done", true) {}

// Runs inside the destructors of the derived tasks, where an escaping exception would end the
// program.
void CDownloadTask::End() {
  try {
    Kill();
  } catch (...) {
    lumetra::thread::LogTaskException(m_name);
  }
}

void CDownloadTask::Abort() { m_send.Stop(); }

bool CDownloadTask::WaitDone(DWORD timeoutMs) { return m_done.Wait(timeoutMs) == 0; }

void CDownloadTask::Init() {}

void CDownloadTask::Quit() {}

void CDownloadTask::Run() {
  // Raises the event on the way out even when Download throws. Declared before com, it is
  // destroyed after it, so a waiter wakes once COM is already closed on this thread.
  struct Done {
    lumetra::thread::CEvent& event;
    ~Done() { event.Set(); }
  } done{m_done};
  lumetra::win32::CComInit com;
  Download();
}

CDownloadReply::CDownloadReply(IXMLHTTPRequest* request, const char* function) {
  HRESULT hr = request->get_status(&m_status);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get status failed.");
  VARIANT body;
  VariantInit(&body);
  hr = request->get_responseBody(&body);
  // Attached before the check, so m_body frees the variant on the throw as well.
  m_body.Attach(body);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get response body failed.");
  // Anything but a non-empty byte array leaves Data null and Size 0.
  if (m_body.vt != (VT_ARRAY | VT_UI1) || !m_body.parray || m_body.parray->rgsabound[0].cElements == 0) return;
  void* data = nullptr;
  hr = SafeArrayAccessData(m_body.parray, &data);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get response body failed.");
  m_data = static_cast<const unsigned char*>(data);
  m_size = m_body.parray->rgsabound[0].cElements;
}

CDownloadReply::~CDownloadReply() {
  // Must come before m_body is destroyed, since an array still being accessed cannot be freed.
  if (m_data) SafeArrayUnaccessData(m_body.parray);
}

}  // namespace lumetra::radio
