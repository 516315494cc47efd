// Winsock's start count, dotted addresses and the hosts-table resolver. No POSIX network header
// here: the layer's inet_addr must not take the C library's name.
#include <win/lumetra_test_hooks.h>
#include <win/winsock.h>

#include "platform/core/text.h"
#include "platform/net/ipv4.h"

#include <atomic>
#include <cstring>
#include <string>

using lumetra::platform::Dotted;
using lumetra::platform::ParseIpv4;

namespace {
// Copies at most room - 1 bytes over zeroed memory, so the result is terminated even when cut.
// room must be at least 1.
void CopyText(char* to, size_t room, const std::string& text) {
  std::memset(to, 0, room);
  std::memcpy(to, text.data(), std::min(text.size(), room - 1));
}
// The start count is shared by the whole process, while the last error belongs to each thread.
std::atomic<int> g_winsockStarts{0};
thread_local int t_lastError = 0;
}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
  if (!data) return 10014;  // WSAEFAULT
  std::memset(data, 0, sizeof *data);
  BYTE major = LOBYTE(version), minor = HIBYTE(version);
  // Requests above 2.2 are lowered to it, so 3.0 becomes 2.2 while 1.1 stays 1.1.
  if (major > 2 || (major == 2 && minor > 2)) major = 2, minor = 2;
  data->wVersion = MAKEWORD(major, minor);
  data->wHighVersion = MAKEWORD(2, 2);
  CopyText(data->szDescription, sizeof data->szDescription, "Lumetra Winsock");
  CopyText(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  ++g_winsockStarts;
  return 0;
}

int WSACleanup() {
  int starts = g_winsockStarts.load();
  // A failed exchange reloads starts, so the count can't drop below zero when threads race. After
  // a successful one starts keeps the old, positive value, which the next line tests.
  while (starts > 0 && !g_winsockStarts.compare_exchange_weak(starts, starts - 1)) {}
  if (starts > 0) return 0;
  t_lastError = WSANOTINITIALISED;
  return -1;
}

int WSAGetLastError() { return t_lastError; }

HOSTENT* gethostbyname(const char* name) {
  if (g_winsockStarts.load() <= 0) {
    t_lastError = WSANOTINITIALISED;
    return nullptr;
  }
  // The result lives in per-thread storage that the next successful call on the same thread
  // overwrites, so the caller must not free it.
  thread_local HOSTENT entry;
  thread_local std::string storedName;
  thread_local DWORD storedAddress;
  thread_local char* addresses[2];
  thread_local char* aliases[1];
  if (!name) {
    t_lastError = WSAHOST_NOT_FOUND;
    return nullptr;
  }
  std::string lowered = lumetra::platform::AsciiLowered(std::string(name));
  for (const auto& [host, address] : lumetra::platform::NetFacts().Hosts()) {
    // Case is ignored, and a matching entry whose address doesn't parse is passed over in favour
    // of a later one.
    if (lumetra::platform::AsciiLowered(host) != lowered || !ParseIpv4(address, storedAddress)) continue;
    storedName = host;
    addresses[0] = reinterpret_cast<char*>(&storedAddress);
    addresses[1] = nullptr;
    aliases[0] = nullptr;
    entry.h_name = storedName.data();
    entry.h_aliases = aliases;
    entry.h_addrtype = AF_INET_WIN;
    entry.h_length = 4;
    entry.h_addr_list = addresses;
    return &entry;
  }
  t_lastError = WSAHOST_NOT_FOUND;
  return nullptr;
}

DWORD inet_addr(const char* text) {
  DWORD value = 0;
  return text && ParseIpv4(text, value) ? value : INADDR_NONE;
}

char* inet_ntoa(in_addr_win address) {
  thread_local char text[16];
  CopyText(text, sizeof text, Dotted(address.S_addr));
  return text;
}
