// What the radio client's source files share and nobody else sees: small text helpers over
// the platform's strings and maps, and the reply element every session reading starts from.
#pragma once

#include <win/comdef.h>
#include <win/msxml.h>

#include <map>
#include <string>

namespace lumetra {
class CRadioRequest;
}  // namespace lumetra

namespace lumetra::radio::internal {

inline std::wstring BstrText(const _bstr_t& text) {
  return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

// The value under key; empty when the map has none.
inline std::wstring Find(const std::map<std::wstring, std::wstring>& map, const std::wstring& key) {
  auto it = map.find(key);
  return it == map.end() ? std::wstring() : it->second;
}

// The address a request object's reply came from, after redirects; sent when the object has no
// reply or cannot tell. Only a reply from the service's own host speaks for the account.
inline std::wstring ReplyUrl(IXMLHTTPRequest* request, const std::wstring& sent) {
  IServerXMLHTTPRequestPtr server(request);
  if (!server) return sent;
  VARIANT value;
  VariantInit(&value);
  if (FAILED(server->raw_getOption(SXH_OPTION_URL, &value))) return sent;
  _variant_t owned(value, false);
  return owned.vt == VT_BSTR ? BstrText(_bstr_t(owned)) : sent;
}

// The radio client's one way to the debugger output: the text masked as the logs are, so no
// reply of the service brings its token or a password there.
void DebugOut(const std::wstring& text);

// The document element of a request's reply, whether or not a declaration comes before it.
// A request without a document is E_POINTER; failing DOM calls throw with function's name.
IXMLDOMNodePtr ResponseElement(CRadioRequest& request, const char* function);

}  // namespace lumetra::radio::internal
