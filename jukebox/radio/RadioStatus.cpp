// Reply status handling of the radio client: the service's status codes turned into radio
// events and exceptions, and the check of a write request's "Response" element.
#include "jukebox/radio/Radio.h"

#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.string.h"

#include <win/wininet.h>

namespace lumetra {

using lumetra::str::Compare;

// A missing account ID comes first: it raises its event and throws code 1 whatever the status, so
// even a 200 fails without an ID. With an ID, codes outside the switch return normally; a listed
// one raises its event and then throws the code.
void CRadio::HandleStatusCode(int code, const std::wstring& message) {
  Diag(L"radio status code: " + std::to_wstring(code) + (message.empty() ? L"" : L", " + message));
  if (GetAccountID().empty()) {
    OnMissingAccountID.Raise();
    LUMETRA_THROW_CODE_IN("lumetra::CRadio::HandleStatusCode", 1, L"Missing Account ID");
  }
  const wchar_t* def = nullptr;
  switch (code) {
    // The braces end the lock before the event is raised, so this function does not hold m_lock
    // while the handlers run.
    case HTTP_STATUS_DENIED: {
      lumetra::thread::CLock lock(m_lock);
      m_skipSuppression = true;
    }
      OnReauthNeeded.Raise();
      def = L"401: reauthorization needed.";
      break;
    case HTTP_STATUS_FORBIDDEN:
      OnIllegalSkipping.Raise();
      def = L"403: illegal skipping response.";
      break;
    case HTTP_STATUS_NOT_FOUND:
      OnStationExhausted.Raise();
      def = L"404: station exhausted.";
      break;
    case 444:
      OnBump.Raise();
      def = L"444: bounce user.";
      break;
    case 445:
      OnForceSignUp.Raise();
      def = L"445: force signup response.";
      break;
    default:
      return;
  }
  // Each case that gets here has set def, and the service's own message takes its place when there
  // is one.
  LUMETRA_THROW_CODE_IN("lumetra::CRadio::HandleStatusCode", code, message.empty() ? std::wstring(def) : message);
}

bool CRadio::CheckResponse(const std::wstring& reply, const std::wstring& requestName) {
  CXmlNode root;
  // A reply without a Response element keeps these starting values, so the check below fails and
  // the queued event carries -1 and "bad response."
  int code = -1;
  std::wstring status = L"bad response.";
  LoadReply(root, reply, L"CheckResponse(" + requestName + L")");
  if (CXmlNode* response = root.Find(L"Response")) {
    response->FindAttribute(code, L"code");
    response->FindAttribute(status, L"status");
  }
  if (code == HTTP_STATUS_OK && Compare(status, L"ok", true) == 0) return true;
  QueueQosEvent(requestName, {{L"code", std::to_wstring(code)}, {L"message", status}});
  return false;
}

}  // namespace lumetra
