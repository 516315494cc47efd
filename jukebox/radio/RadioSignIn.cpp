// Sign-in and tokens of the radio client: the sign-in with its cookies, the account id and
// user level they carry, the web-service token and its renewal, the request credentials.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioInternal.h"
#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "jukebox/radio/StoppableSend.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/wininet.h>

#include <vector>

namespace lumetra {

using lumetra::radio::internal::BstrText;
using lumetra::radio::internal::ReplyUrl;
using lumetra::str::Compare;
using lumetra::str::ToLower;

namespace {

// Login writes USERNAME, PASSWORD and AUTOLOGIN into the placeholders just before expanding this,
// then checks the scheme of the result rather than relying on PROTOSEC.
const wchar_t* const kLoginTemplate =
    L"%PROTOSEC%://%DOMAIN%/wsv1/auth/login?un=%USERNAME%&pw=%PASSWORD%&al=%AUTOLOGIN%";
const wchar_t* const kTokenTemplate = L"%PROTOSEC%://%DOMAIN%/wsv1/auth/wstoken";

}  // namespace

// The HTTP status serves twice: as the error code of the base exception, for general handlers, and
// as m_status for those that catch this type.
CHttpStatusException::CHttpStatusException(int status, const char* path, const char* function, int line)
    : lumetra::err::CException(status, L"http status " + std::to_wstring(status) + L".", path, function, line),
      m_status(status) {}

void CRadio::SetWSToken(const std::wstring& token) {
  lumetra::thread::CLock lock(m_lock);
  m_wsToken = token;
}

void CRadio::SetUserName(const std::wstring& user) {
  lumetra::thread::CLock lock(m_lock);
  m_userName = user;
}

std::wstring CRadio::GetWSToken() {
  lumetra::thread::CLock lock(m_lock);
  return m_wsToken;
}

std::wstring CRadio::GetRequestUserName() {
  lumetra::thread::CLock lock(m_lock);
  // Without a name the literal "username" is used, so the radio item address has no empty field.
  return m_userName.empty() ? std::wstring(L"username") : m_userName;
}

std::wstring CRadio::GetRequestPassword() {
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  return settings.FindString(L"settings.radio.requestpassword", L"vexkomtu");
}

// Returns a copy, which stays valid after the lock is released. If two cookies share a name the
// first one counts; a missing one throws, so callers need no test for an empty result.
lumetra::net::_Cookie CRadio::FindCookie(const std::string& name) {
  lumetra::thread::CLock lock(m_lock);
  for (const lumetra::net::_Cookie& cookie : m_cookies)
    if (cookie.name == name) return cookie;
  LUMETRA_THROW_MSG_IN("lumetra::CRadio::FindCookie",
                       L"unable to find cookie." + lumetra::str::ConvertA2W(name, CP_ACP));
}

// Signs in by steps that build on each other: send the credentials, check who answered and with
// what status, keep the cookies, read account and level from them, then fetch the token. The lock
// is taken only around the shared fields, not while the sign-in request is on its way.
void CRadio::Login(const std::wstring& user, const std::wstring& password) {
  // on the GUI thread the sign-in and its token request end by one deadline
  lumetra::radio::CGuiCallDeadline deadline;
  {
    lumetra::thread::CLock lock(m_lock);
    // Cleared before anything can fail, so FindCookie below cannot pick up a cookie of an earlier
    // sign-in.
    m_cookies.clear();
    m_placeholders[L"USERNAME"] = user;
    m_placeholders[L"PASSWORD"] = password;
    m_placeholders[L"AUTOLOGIN"] = L"0";
  }
  const std::wstring address = ExpandUrl(kLoginTemplate);
  // The user's own credentials travel only over a secure scheme; plain http is accepted for a
  // loopback host alone (a test service on this machine).
  if (ToLower(lumetra::str::GetProtocol(address)) != L"https" &&
      !lumetra::radio::IsLoopbackHost(lumetra::radio::GetUrlHost(address))) {
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::Login", L"sign-in refused: the sign-in address is not secure.");
  }
  {
    lumetra::thread::CLock lock(m_lock);
    // Stored only once the address has passed the check; a sign-in refused above leaves the
    // previous name and password in these fields.
    m_userName = user;
    m_password = password;
  }
  // The sign-in is sent on m_login and not through a CRadioRequest, so the turn has to be taken
  // here.
  TakeRequestTurn(L"Login");
  // The 0 asks for a synchronous request: when Send returns, the headers and status read below are
  // complete.
  m_login->open(L"GET", _bstr_t(address), _variant_t(static_cast<short>(0), VT_I2), _variant_t(user.c_str()),
                _variant_t(password.c_str()));
  lumetra::radio::CGuiCallDeadline::Send(m_login, vtMissing);
  // What another host answers, after a redirect, is not the service signing the user in.
  if (!IsServiceHost(ReplyUrl(m_login, address))) {
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::Login", L"sign-in refused: the reply came from another host.");
  }
  std::wstring headers = BstrText(m_login->getAllResponseHeaders());
  LONG status = 0;
  HRESULT hr = m_login->get_status(&status);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("lumetra::CRadio::Login", hr, L"http request - get_status()");
  if (status != HTTP_STATUS_OK) throw CHttpStatusException(status, __FILE__, "lumetra::CRadio::Login", __LINE__);

  std::vector<std::wstring> lines;
  lumetra::str::Tokenize(headers, L"\n", lines);
  {
    lumetra::thread::CLock lock(m_lock);
    for (const std::wstring& line : lines) {
      // The prefix is 12 characters long, blank included, so substr(12) starts at the cookie's
      // name. The size test keeps shorter lines out.
      if (line.size() >= 12 && Compare(line.substr(0, 12), L"Set-Cookie: ", true) == 0) {
        lumetra::net::_Cookie cookie;
        lumetra::net::ParseCookie(cookie, line.substr(12));
        m_cookies.push_back(cookie);
      }
    }
  }

  // Cookie A carries the account id in Base64. If the reply did not set it, FindCookie throws
  // here, before the account id is touched.
  const std::string account = lumetra::math::Base64Decode(FindCookie("A").value);
  SetAccountID(lumetra::str::ConvertA2W(account, CP_ACP));

  std::wstring level;
  const lumetra::net::_Cookie levelCookie = FindCookie("L");
  // The user level is the subvalue "t" of cookie L; should it occur more than once, the last one
  // counts.
  for (const auto& [name, value] : levelCookie.subvalues) {
    if (Compare(lumetra::str::ConvertA2W(name, CP_ACP), L"t", true) == 0)
      level = lumetra::str::ConvertA2W(value, CP_ACP);
  }
  SetUserLevel(lumetra::str::ToInt(level));

  CRadioRequest request(L"WSToken", this, ExpandUrl(kTokenTemplate), L"GET", L"", L"", true, true);
  if (!request.FromServiceHost())
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::Login", L"sign-in refused: the token came from another host.");
  CXmlNode root;
  LoadReply(root, request.GetResponseAsStr(), L"Login()");
  // A reply without a WSToken element raises no error here and leaves the held token as it was.
  if (CXmlNode* token = root.Find(L"WSToken")) SetWSToken(token->GetValue());
}

void CRadio::Logout() {
  {
    lumetra::thread::CLock lock(m_lock);
    m_cookies.clear();
  }
  // The empty account id is what marks the client as signed out: Stop, StopTrack and
  // GetStationTree test for it.
  SetAccountID(L"");
}

// Fetches a new token, stores it and announces it. An empty result means that the held token was
// not replaced. The lock stays held during the request; send, when given, lets another thread stop
// the exchange, which then leaves here as a _com_error.
std::wstring CRadio::RefreshWSToken(lumetra::radio::CStoppableSend* send) {
  lumetra::thread::CLock lock(m_lock);
  CRadioRequest request(L"WSToken", this, ExpandUrl(kTokenTemplate), L"GET", L"", L"", true, true, send);
  if (!request.FromServiceHost()) {
    Diag(L"RefreshWSToken(): the reply came from another host; the token stays.");
    return std::wstring();
  }
  CXmlNode root;
  LoadReply(root, request.GetResponseAsStr(), L"RefreshWSToken()");
  std::wstring token;
  if (CXmlNode* element = root.Find(L"WSToken")) token = element->GetValue();
  // An empty token is neither stored nor announced, so a reply without one cannot wipe out the
  // token in use.
  if (!token.empty()) {
    SetWSToken(token);
    OnNewWSToken.Raise(token);
  }
  return token;
}

}  // namespace lumetra
