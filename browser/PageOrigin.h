// Which documents may drive the program through page calls.
#pragma once

#include "shared/lumetra.string.h"

#include <string>

namespace lumetra::page_origin {

// "scheme://Host:port/path" -> "host:port" (lower case); empty without an authority, or with
// user info in it.
inline std::wstring HostOf(const std::wstring& url) {
  size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return std::wstring();
  size_t start = scheme + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring host = lumetra::str::ToLower(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
  return host.find(L'@') == std::wstring::npos ? host : std::wstring();
}

// 127.0.0.1, localhost or ::1, with or without a port.
inline bool IsLoopback(const std::wstring& hostAndPort) {
  std::wstring host = hostAndPort;
  if (!host.empty() && host[0] == L'[') {
    size_t close = host.find(L']');
    host = close == std::wstring::npos ? std::wstring() : host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(L':'); colon != std::wstring::npos) {
    host.erase(colon);
  }
  return host == L"127.0.0.1" || host == L"localhost" || host == L"::1";
}

// A document (by the address it finally came from) is the service's own when its host is the
// service's web host and it came over https, or over plain http from a loopback host only
// (a test service on this machine), as sign-in decides where credentials may go.
inline bool IsServicePage(const std::wstring& url, const std::wstring& serviceHost) {
  std::wstring host = HostOf(url);
  if (host.empty() || host != lumetra::str::ToLower(serviceHost)) return false;
  std::wstring scheme = lumetra::str::ToLower(url.substr(0, url.find(L"://")));
  return scheme == L"https" || (scheme == L"http" && IsLoopback(host));
}

}  // namespace lumetra::page_origin
