// Which documents may drive the program through page calls.
#pragma once

#include "shared/lumetra.string.h"

#include <string>
#include <vector>

namespace lumetra::page_origin {

// "scheme://Host:port/path" -> "host:port" (lower case); empty without an authority, or with
// user info in it.
inline std::wstring HostOf(const std::wstring& url) {
  size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return std::wstring();
  size_t start = scheme + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring host =
      lumetra::str::ToLower(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
  return host.find(L'@') == std::wstring::npos ? host : std::wstring();
}

// A document (by the address it finally came from) is the service's own when it came from the
// service's web host on one of the schemes the program itself reaches the service on: the plain
// one its web player page is served on, the secure one of sign-in. No other page may drive the
// program, a loopback host no more than any other.
inline bool IsServicePage(const std::wstring& url, const std::wstring& serviceHost,
                          const std::vector<std::wstring>& schemes) {
  std::wstring host = HostOf(url);
  if (host.empty() || host != lumetra::str::ToLower(serviceHost)) return false;
  std::wstring scheme = lumetra::str::ToLower(url.substr(0, url.find(L"://")));
  for (const std::wstring& allowed : schemes)
    if (!allowed.empty() && scheme == lumetra::str::ToLower(allowed)) return true;
  return false;
}

}  // namespace lumetra::page_origin
