// lumetra::CRadioRequest: one synchronous call of the radio web-service protocol. Building the
// object performs the whole exchange: headers, send, one token renewal on 401, the report of a
// non-200 status, and the reply kept as a DOM document for the caller.
#pragma once

#include "shared/lumetra.thread.h"

#include <win/msxml.h>

#include <sstream>
#include <string>

namespace lumetra {

class CRadio;
namespace radio {
class CStoppableSend;
}  // namespace radio

class CRadioRequest {
public:
  // With send, the exchange (its token renewal too) goes through it, so another thread can stop
  // it: a stopped exchange throws _com_error E_ABORT at once, with no status handled.
  CRadioRequest(const std::wstring& name, CRadio* radio, const std::wstring& url, const std::wstring& method,
                const std::wstring& body, const std::wstring& lastModified, bool sendToken, bool handleStatus,
                lumetra::radio::CStoppableSend* send = nullptr);
  virtual void OnReadyStateChange(int readyState);
  virtual ~CRadioRequest();
  CRadioRequest(const CRadioRequest&) = delete;
  CRadioRequest& operator=(const CRadioRequest&) = delete;

  std::wstring GetResponseAsStr();
  void DumpResponse(const std::wstring& fileName);
  void SetLastModifiedTime(const std::wstring& text);
  void SetUserAgentHeader();
  void SetWSToken();
  static std::wstring GetUserAgent();

  // Whether the reply came from the service's own host, redirects followed: only such a reply
  // may sign the user in or hand over a token.
  bool FromServiceHost() const { return m_fromService; }

  // Test hook: the process-wide count of forced-error requests starts again from 0.
  static void ResetForcedErrorCount();

  // Read by callers after construction.
  int32_t m_status = 0;
  IXMLDOMDocumentPtr m_document;

private:
  void Exchange();
  void ReadReply();

  std::wstring m_name;
  IXMLHTTPRequestPtr m_request;
  CRadio* m_radio;  // not owned
  std::wstring m_method;
  std::wstring m_url;
  std::wstring m_body;
  std::wstring m_lastModified;
  bool m_sendToken;
  bool m_handleStatus;
  lumetra::radio::CStoppableSend* m_send;  // not owned; may be null
  bool m_fromService = false;
  std::wostringstream m_trace;
  lumetra::thread::CEvent m_event;
};

}  // namespace lumetra
