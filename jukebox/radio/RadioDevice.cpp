// Player registration with the service: the serial number and model of the portable player
// registered with the account, read and written, and the station capacity its model gives.
// Each call holds the client lock across its request.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "shared/lumetra.string.h"

#include <algorithm>
#include <cwctype>

namespace lumetra {

namespace {

const wchar_t* const kGetPlayerTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/getplayersn/%ACCOUNTID%";
const wchar_t* const kSetPlayerTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/setplayersn/%ACCOUNTID%/%DEVICEID%";

// A decimal integer from the start of the text: blanks skipped, an optional sign, digits up to
// the first other character; no digits read as 0.
int LeadingInt(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
    value = std::min(value * 10 + (text[i] - L'0'), 1LL << 31);
  return static_cast<int>(negative ? -value : std::min(value, 0x7fffffffLL));
}

}  // namespace

std::wstring CRadio::ReadPlayerValue(const std::wstring& requestName, const std::wstring& element,
                                     lumetra::radio::CStoppableSend* send) {
  CRadioRequest request(requestName, this, ExpandUrl(kGetPlayerTemplate), L"GET", L"", L"", true, true, send);
  const std::wstring reply = request.GetResponseAsStr();
  Diag(L"CRadio::" + requestName + L"() response: " + reply);
  if (CountDocumentChildren(reply) < 3) return std::wstring();
  const std::wstring inner = lumetra::str::Tween(reply, L"<" + element, L"/" + element + L">");
  return lumetra::str::Tween(inner, L">", L"<");
}

std::wstring CRadio::ReadPlayer(const std::wstring& requestName, const std::wstring& element,
                                lumetra::radio::CStoppableSend* send) {
  try {
    return ReadPlayerValue(requestName, element, send);
  } catch (const lumetra::err::CException& e) {
    QueueFailure(requestName, e);
    return std::wstring();
  }
}

std::wstring CRadio::GetDeviceId() {
  lumetra::thread::CLock lock(m_lock);
  return ReadPlayer(L"GetDeviceId", L"sn", nullptr);
}

std::wstring CRadio::SetDeviceId(const std::wstring& id) {
  lumetra::thread::CLock lock(m_lock);
  try {
    const std::wstring address = FillUrl(kSetPlayerTemplate, {{L"DEVICEID", id}});
    CRadioRequest request(L"SetDeviceId", this, address, L"GET", L"", L"", true, true);
    Diag(L"CRadio::SetDeviceId() response: " + request.GetResponseAsStr());
  } catch (const lumetra::err::CException& e) {
    QueueFailure(L"SetDeviceId", e);
    return std::wstring();
  }
  // what the service registered, whatever it made of the request
  return GetDeviceId();
}

std::wstring CRadio::GetDeviceModel() {
  lumetra::thread::CLock lock(m_lock);
  return ReadPlayer(L"GetDeviceModel", L"model", nullptr);
}

int CRadio::GetDeviceCapacity() {
  lumetra::thread::CLock lock(m_lock);
  try {
    const std::wstring model = ReadPlayerValue(L"GetDeviceCapacity", L"model", nullptr);
    if (model.empty()) return 15;
    const size_t dash = model.find(L'-');
    const int n = LeadingInt(dash == std::wstring::npos ? model : model.substr(dash + 1));
    return n >= 8 ? 40 : n >= 4 ? 25 : 15;
  } catch (const lumetra::err::CException& e) {
    QueueFailure(L"GetDeviceCapacity", e);
    return 15;
  }
}

}  // namespace lumetra
