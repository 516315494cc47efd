// The net facility's shared pieces over libcurl.
#include "platform/net/curl_shared.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lumetra::net {

// Reads settings from the environment, recognises loopback addresses and starts libcurl once for
// its clients.
DWORD EnvMs(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  // The whole text has to be a number: "250" gives 250, while "250ms" and "0" give 0.
  return end && *end == '\0' && n > 0 && n < 0x7fffffff ? static_cast<DWORD>(n) : 0;
}

bool LoopbackOnly() {
  const char* v = std::getenv("LUMETRA_NET_LOOPBACK_ONLY");
  return v && std::strcmp(v, "1") == 0;
}

bool IsLoopbackAddress(const curl_sockaddr& address) {
  if (address.family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

void InitCurl() {
  static std::once_flag once;
  // Concurrent first callers wait here until the start has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace lumetra::net
