// One synchronous web-service call of the radio client: open, headers, send, one token renewal
// on 401, the report of a non-200 status and the reply document.
#include "jukebox/radio/RadioRequest.h"
#include "jukebox/app/App.h"

#include "jukebox/radio/Radio.h"
#include "jukebox/radio/RadioInternal.h"
#include "jukebox/radio/StoppableSend.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/wininet.h>

#include <cstdio>

namespace lumetra {

using lumetra::radio::internal::BstrText;
using lumetra::radio::internal::DebugOut;
using lumetra::radio::internal::ReplyUrl;

namespace {

const char* const kCtor = "lumetra::CRadioRequest::CRadioRequest";

// Counts "NextTrack" requests while the forced-error switch is on; only developer runs count.
int g_forcedErrorCount = 0;

std::wstring Hex8(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%08x", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

CRadioRequest::CRadioRequest(const std::wstring& name, CRadio* radio, const std::wstring& url,
                             const std::wstring& method, const std::wstring& body, const std::wstring& lastModified,
                             bool sendToken, bool handleStatus, lumetra::radio::CStoppableSend* send)
    : m_name(name),
      m_radio(radio),
      m_method(method),
      m_url(url),
      m_body(body),
      m_lastModified(lastModified),
      m_sendToken(sendToken),
      m_handleStatus(handleStatus),
      m_send(send),
      m_event(L"CRadioRequest", false) {
  // A failed creation shows at the first use of the object (E_POINTER).
  m_request.CreateInstance(CLSID_XMLHTTP);
  Exchange();
}

CRadioRequest::~CRadioRequest() {
  m_document = nullptr;
  m_request = nullptr;
}

void CRadioRequest::OnReadyStateChange(int readyState) {
  if (readyState == 4) m_event.Set();
}

void CRadioRequest::Exchange() {
  // on the GUI thread the whole exchange, its renewal included, ends by the deadline
  lumetra::radio::CGuiCallDeadline deadline;
  IApp* app = m_radio->GetApp();
  bool renewed = false;
  HRESULT statusHr = S_OK;
  // Credentials and the token go only to the service's own hosts, never to a host a reply named.
  const bool serviceHost = m_radio->IsServiceHost(m_url);
  // Only the service's own answers speak for the account: a reply that a redirect brought from
  // another host can neither sign the user out nor stop the station.
  bool speaksForAccount = serviceHost;
  for (;;) {
    // each send, the one after a renewal too, takes its turn; a refusal sends nothing
    m_radio->TakeRequestTurn(m_name);
    m_trace.clear();
    std::wstring user = m_radio->GetRequestUserName();
    std::wstring password = m_radio->GetRequestPassword();
    m_radio->Diag(L"CRadioRequest(): " + m_name + L", url = " + m_url);

    _variant_t async(static_cast<short>(0), VT_I2);
    if (serviceHost)
      m_request->open(_bstr_t(m_method), _bstr_t(m_url), async, _variant_t(user.c_str()), _variant_t(password.c_str()));
    else
      m_request->open(_bstr_t(m_method), _bstr_t(m_url), async);
    m_trace << L"DEBUG: " << m_method << L", URL=" << m_url << L"\n";

    SetLastModifiedTime(m_lastModified);
    SetUserAgentHeader();
    SetWSToken();
    // a resend that fails on the network must not keep the first attempt's 401
    m_status = 0;

    try {
      m_radio->Diag(L"API: Sending HTTP radio request to: " + m_method + L", " + m_url);
      lumetra::win32::CStopwatch stopwatch;
      const _variant_t body = m_body.empty() ? _variant_t(vtMissing) : _variant_t(m_body.c_str());
      if (m_send)
        m_send->Send(m_request, body, 0);
      else
        lumetra::radio::CGuiCallDeadline::Send(m_request, body);
      m_radio->Diag(L"API: Returned from sending http radio request.");
      if (app)
        app->GetLogStream(IApp::LOGGER_PERF)
            << stopwatch.elapsed() << L" secs to make call to web services: " << m_method << L", " << m_url << L"\n";
      speaksForAccount = serviceHost && m_radio->IsServiceHost(ReplyUrl(m_request, m_url));
      LONG status = 0;
      statusHr = m_request->get_status(&status);
      if (SUCCEEDED(statusHr)) m_status = status;
      m_trace << L"DEBUG: status: " << m_status << L", HR=0x" << Hex8(statusHr) << L"\n";
    } catch (const _com_error& e) {
      m_radio->Diag(L"com exception thrown.");
      m_radio->QueueQosEvent(m_name, L"message", BstrText(e.Description()));
      m_radio->Diag(L"username: " + user);
      m_radio->Diag(L"HRESULT:  0x" + Hex8(e.Error()));
      m_radio->Diag(L"CRadioRequest(): " + m_name + L", url = " + m_url);
      m_radio->Diag(m_url);
      if (e.Error() == E_ACCESSDENIED) m_status = HTTP_STATUS_DENIED;
      // a stopped exchange is over: no renewal, no status to handle, no reply to read
      if (m_send && m_send->Stopped()) throw;
    }

    // One renewal and one resend per request; the token request itself never renews.
    if (m_status == HTTP_STATUS_DENIED && !renewed && m_name != L"WSToken" && speaksForAccount) {
      renewed = true;
      m_radio->RefreshWSToken(m_send);
      continue;
    }
    break;
  }

  DebugOut(m_trace.str());
  m_radio->Diag(L"CRadioRequest(): get status code = " + std::to_wstring(m_status));
  if (FAILED(statusHr)) LUMETRA_THROW_HR_IN(kCtor, statusHr, L"get_status failed.");

  lumetra::settings::CGlobalSettings settings(KEY_READ);
  if (settings.FindBool(L"debug.radio.error", false) && m_name == L"NextTrack") {
    m_radio->Diag(L"FORCE RADIO ERROR CONDITION!");
    int iteration = settings.FindInt(L"debug.radio.error.iteration", 2);
    if (++g_forcedErrorCount == iteration) m_status = settings.FindInt(L"debug.radio.error.status", HTTP_STATUS_DENIED);
  }

  m_fromService = speaksForAccount;
  if (m_status != HTTP_STATUS_OK) {
    m_radio->Diag(m_radio->QueueQosEvent(m_name, L"code", std::to_wstring(m_status)));
    if (m_handleStatus && speaksForAccount) m_radio->HandleStatusCode(m_status, L"");
  }
  ReadReply();
}

void CRadioRequest::ReadReply() {
  if (m_name == L"PingTrack") {
    BSTR text = nullptr;
    if (FAILED(m_request->get_responseText(&text))) LUMETRA_THROW_MSG_IN(kCtor, L"unable to get response text.");
    _bstr_t owned(text, false);
    DebugOut(L"DEBUG: HelloWorld() output: " + BstrText(owned));
    return;
  }
  m_document = nullptr;
  IDispatch* dispatch = nullptr;
  HRESULT hr = m_request->get_responseXML(&dispatch);
  IDispatchPtr owned(dispatch, false);
  if (FAILED(hr)) LUMETRA_THROW_MSG_IN(kCtor, L"call to get_responseXML() failed.");
  IXMLDOMDocument* document = nullptr;
  if (owned) owned->QueryInterface(__uuidof(IXMLDOMDocument), reinterpret_cast<void**>(&document));
  m_document.Attach(document);
  if (!m_document) LUMETRA_THROW_MSG_IN(kCtor, L"call to get_responseXML() failed.");
  BSTR xml = nullptr;
  if (FAILED(m_document->get_xml(&xml))) LUMETRA_THROW_MSG_IN(kCtor, L"get_xml() call failed.");
  _bstr_t xmlText(xml, false);
  if (xmlText.length() == 0) {
    // A reply with a content type the platform does not parse as XML: parse its text.
    BSTR text = nullptr;
    if (FAILED(m_request->get_responseText(&text))) LUMETRA_THROW_MSG_IN(kCtor, L"unable to get response text.");
    _bstr_t replyText(text, false);
    // The token reply is the token: only its size goes to the debugger output.
    if (m_name == L"WSToken")
      DebugOut(L"DEBUG: token reply of " + std::to_wstring(replyText.length()) + L" characters");
    else
      DebugOut(BstrText(replyText));
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_document->raw_loadXML(replyText, &ok);
  }
}

std::wstring CRadioRequest::GetResponseAsStr() {
  if (!m_document) _com_issue_error(E_POINTER);
  BSTR xml = nullptr;
  if (FAILED(m_document->get_xml(&xml))) LUMETRA_THROW_MSG(L"get xml failed.");
  return BstrText(_bstr_t(xml, false));
}

void CRadioRequest::DumpResponse(const std::wstring& fileName) {
  // A reply carries the user's session: it is written only when the user asked for verbose
  // logs, beside them and masked as they are, never to wherever the program was started.
  IApp* app = lumetra::win32::GetApp();
  if (!app || !app->IsVerboseLogging()) return;
  std::wstring path = app->GetAppPath(L"loggingpath");
  if (path.empty()) return;
  lumetra::str::AddToPath(path, fileName, L"/");
  lumetra::file::StringToFile(CApp::MaskSecrets(GetResponseAsStr()), path, true, true);
}

void CRadioRequest::SetLastModifiedTime(const std::wstring& text) {
  if (text.empty()) return;
  m_request->setRequestHeader(L"If-Modified-Since", _bstr_t(text));
  m_trace << L"DEBUG: If-Modified-Since: " << text << L"\n";
}

void CRadioRequest::SetUserAgentHeader() {
  std::wstring agent = GetUserAgent();
  m_request->setRequestHeader(L"User-Agent", _bstr_t(agent));
  m_trace << L"DEBUG: User-Agent: " << agent << L"\n";
}

void CRadioRequest::SetWSToken() {
  if (!m_sendToken || !m_radio->IsServiceHost(m_url)) return;
  std::wstring token = m_radio->GetWSToken();
  // The token itself goes into no log and no trace line.
  if (!token.empty()) m_request->setRequestHeader(L"qorv-authorization", _bstr_t(token));
}

std::wstring CRadioRequest::GetUserAgent() {
  IApp* app = lumetra::win32::GetApp();
  if (!app) return L"(unavailable)";
  return L"jukebox_en_" + app->GetVersion(true, true, true, false) + L"_lumetra";
}

void CRadioRequest::ResetForcedErrorCount() { g_forcedErrorCount = 0; }

void radio::internal::DebugOut(const std::wstring& text) { OutputDebugStringW(CApp::MaskSecrets(text).c_str()); }

}  // namespace lumetra
