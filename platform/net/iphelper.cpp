// IP Helper and Winsock's resolver on the read side: the machine's facts (getifaddrs, /proc/net,
// /etc) or a test's, laid out in Windows's structures. Nothing here changes the network or sends
// a packet.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <win/iphlpapi.h>
#include <win/lumetra_test_hooks.h>
#include <win/winsock.h>

#include "platform/core/text.h"
#include "platform/net/ipv4.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

// Answers read-only IP Helper queries from a set of facts, either the machine's, read afresh from
// Linux on each call, or those a test installed. The Get functions take them from Facts() and lay
// them out in the caller's buffer. Those that take a size first work out the bytes needed; with no
// buffer or too small a one they store that size and return an error, so the caller allocates and
// asks again. The facts are gathered anew for the second call, so the size can have changed by
// then.
std::atomic<LumetraNetFacts*> g_installed{nullptr};

// An installed object is not owned here: whoever installed it keeps it alive until it is replaced
// and no call still uses it. The machine's object is never destroyed, so calls during process exit
// still work.
LumetraNetFacts& Facts() {
  static LumetraNetFacts* machine = new LumetraNetFacts;
  LumetraNetFacts* installed = g_installed.load();
  return installed ? *installed : *machine;
}

}  // namespace

namespace lumetra::platform {

// Dotted text to network order; false for anything else.
bool ParseIpv4(const std::string& text, DWORD& out) {
  in_addr address{};
  // On failure out keeps its value, so callers that carry on regardless start it at 0.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  out = address.s_addr;
  return true;
}
std::string Dotted(DWORD networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

LumetraNetFacts& NetFacts() { return Facts(); }

}  // namespace lumetra::platform

namespace {

using lumetra::platform::Dotted;
using lumetra::platform::ParseIpv4;

// The same GUID for the same interface name, every run.
std::wstring GuidOfName(const std::string& name) {
  // Two running hashes with fixed starting values supply the digits, so nothing depends on the run
  // or the machine, only on the name.
  uint64_t a = 1469598103934665603ull, b = 1099511628211ull ^ 0x5bd1e995ull;
  for (unsigned char c : "lumetra-if:" + name) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  }
  // The text is 38 characters and a terminator. The 0x4000 and 0x8000 bits give it the version and
  // variant marks of a random (version 4) UUID.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>((a & 0x0FFF) | 0x4000),
                static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return FromUtf8(text);
}

void CopyText(char* to, size_t room, const std::string& text) {
  std::memset(to, 0, room);
  // Text that is too long is cut; the last byte stays zero from the memset, so the result is
  // always terminated. The room must be at least 1.
  std::memcpy(to, text.data(), std::min(text.size(), room - 1));
}

void SetAddrString(IP_ADDR_STRING& entry, const std::string& address, const std::string& mask) {
  // This clears Next as well, so an entry has to be filled before another is linked behind it.
  std::memset(&entry, 0, sizeof entry);
  CopyText(entry.IpAddress.String, sizeof entry.IpAddress.String, address);
  CopyText(entry.IpMask.String, sizeof entry.IpMask.String, mask);
}

}  // namespace

LumetraNetFacts::~LumetraNetFacts() = default;

std::vector<LumetraAdapterFact> LumetraNetFacts::Adapters() {
  std::vector<LumetraAdapterFact> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  // getifaddrs lists an interface once per address, so entries are merged by name. The map holds
  // positions rather than pointers, because the vector moves its elements as it grows.
  std::map<std::string, size_t> byName;
  for (ifaddrs* at = list; at; at = at->ifa_next) {
    if (!at->ifa_name) continue;
    auto found = byName.find(at->ifa_name);
    if (found == byName.end()) {
      LumetraAdapterFact adapter;
      adapter.index = if_nametoindex(at->ifa_name);
      adapter.guid = GuidOfName(at->ifa_name);
      adapter.description = at->ifa_name;
      std::ifstream mac(std::string("/sys/class/net/") + at->ifa_name + "/address");
      std::string text;
      // Loopback's all-zero address is left out; GetAdaptersInfo takes an empty address as the
      // sign of a loopback adapter.
      if (std::getline(mac, text) && text != "00:00:00:00:00:00") {
        std::istringstream bytes(text);
        for (std::string piece; std::getline(bytes, piece, ':');)
          adapter.address.push_back(static_cast<BYTE>(std::strtoul(piece.c_str(), nullptr, 16)));
      }
      found = byName.emplace(at->ifa_name, adapters.size()).first;
      adapters.push_back(adapter);
    }
    // An interface without IPv4 still stays in the list, with no addresses.
    if (at->ifa_addr && at->ifa_addr->sa_family == AF_INET && at->ifa_netmask) {
      DWORD address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr;
      DWORD mask = reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr.s_addr;
      adapters[found->second].ipv4.emplace_back(Dotted(address), Dotted(mask));
    }
  }
  freeifaddrs(list);
  // the default route's gateway
  std::ifstream routes("/proc/net/route");
  std::string line;
  // Skips the heading.
  std::getline(routes, line);
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    fields >> name >> destination >> gateway;
    if (destination != "00000000") continue;
    // The kernel prints the network-order value as a plain hexadecimal number, so no byte swap is
    // needed: on a little-endian machine "0100A8C0" becomes 192.168.0.1.
    DWORD value = static_cast<DWORD>(std::strtoul(gateway.c_str(), nullptr, 16));
    // The description holds the interface name. With several default routes on one interface the
    // last one listed stays.
    for (LumetraAdapterFact& adapter : adapters)
      if (adapter.description == name) adapter.gateway = Dotted(value);
  }
  return adapters;
}

std::vector<LumetraArpFact> LumetraNetFacts::ArpTable() {
  std::vector<LumetraArpFact> rows;
  std::ifstream arp("/proc/net/arp");
  std::string line;
  std::getline(arp, line);  // the heading
  while (std::getline(arp, line)) {
    std::istringstream fields(line);
    std::string ip, hwType, flags, mac, mask, device;
    if (!(fields >> ip >> hwType >> flags >> mac >> mask >> device)) continue;
    LumetraArpFact row;
    row.ipv4 = ip;
    row.index = if_nametoindex(device.c_str());
    unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    // The permanent bit is tested first, since such an entry is usually complete as well: flags
    // 0x6 give 4, 0x2 gives 3 and 0x0 gives 2.
    row.type = (flagBits & 0x4) ? 4 : (flagBits & 0x2) ? 3 : 2;  // permanent, complete, incomplete
    std::istringstream bytes(mac);
    for (std::string piece; std::getline(bytes, piece, ':');)
      row.address.push_back(static_cast<BYTE>(std::strtoul(piece.c_str(), nullptr, 16)));
    rows.push_back(row);
  }
  return rows;
}

std::vector<LumetraRouteFact> LumetraNetFacts::Routes() {
  std::vector<LumetraRouteFact> routes;
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    // The mask is the eighth column, so the ones before it are read only to reach it; a shorter
    // line is skipped.
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    // Same number format as the gateway in Adapters: on a little-endian machine the mask
    // "00FFFFFF" becomes 255.255.255.0.
    routes.push_back({Dotted(static_cast<DWORD>(std::strtoul(destination.c_str(), nullptr, 16))),
                      Dotted(static_cast<DWORD>(std::strtoul(mask.c_str(), nullptr, 16))),
                      if_nametoindex(name.c_str())});
  }
  return routes;
}

std::vector<std::string> LumetraNetFacts::DnsServers() {
  std::vector<std::string> servers;
  std::ifstream conf("/etc/resolv.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::istringstream fields(line);
    std::string key, value;
    // The order of the file is kept, and GetNetworkParams puts the first server at the head of its
    // list. A commented-out line does not match, as its first word differs.
    if (fields >> key >> value && key == "nameserver") servers.push_back(value);
  }
  return servers;
}

std::string LumetraNetFacts::HostName() {
  char name[256] = {};
  // One byte less than the array, so even a cut name ends in a zero.
  gethostname(name, sizeof name - 1);
  return name;
}

std::vector<std::pair<std::string, std::string>> LumetraNetFacts::Hosts() {
  std::vector<std::pair<std::string, std::string>> hosts;
  std::ifstream file("/etc/hosts");
  std::string line;
  while (std::getline(file, line)) {
    // Without a '#' find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string address, name;
    DWORD ignored;
    if (!(fields >> address) || !ParseIpv4(address, ignored)) continue;
    while (fields >> name) hosts.emplace_back(name, address);
  }
  return hosts;
}

// Returns the previous object so that a test can put it back; null brings back the machine's
// facts.
LumetraNetFacts* LumetraNetFactsSetAnswers(LumetraNetFacts* facts) { return g_installed.exchange(facts); }

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<LumetraAdapterFact> adapters = Facts().Adapters();
  if (adapters.empty()) return ERROR_NO_DATA;
  size_t extra = 0;  // further addresses, after the adapters
  for (const LumetraAdapterFact& adapter : adapters)
    if (adapter.ipv4.size() > 1) extra += adapter.ipv4.size() - 1;
  // One block holds the adapter rows and, behind them, each address beyond an adapter's first. Two
  // adapters with one and three addresses need 2 rows and 2 further entries.
  size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
  if (!info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, needed);
  // Moves on by one for each further address, across all adapters, which is exactly the count that
  // went into needed.
  auto* more =
      reinterpret_cast<IP_ADDR_STRING*>(reinterpret_cast<char*>(info) + adapters.size() * sizeof(IP_ADAPTER_INFO));
  for (size_t i = 0; i < adapters.size(); ++i) {
    const LumetraAdapterFact& fact = adapters[i];
    IP_ADAPTER_INFO& row = info[i];
    row.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
    row.ComboIndex = row.Index = fact.index;
    CopyText(row.AdapterName, sizeof row.AdapterName, ToUtf8(fact.guid));
    CopyText(row.Description, sizeof row.Description, fact.description);
    row.AddressLength = static_cast<UINT>(std::min<size_t>(fact.address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    if (row.AddressLength) std::memcpy(row.Address, fact.address.data(), row.AddressLength);  // loopback has none
    row.Type = fact.address.empty() ? MIB_IF_TYPE_LOOPBACK : MIB_IF_TYPE_ETHERNET;
    row.DhcpEnabled = fact.dhcp;
    if (fact.ipv4.empty()) {
      // An adapter without an address still gets one entry, all zeros, rather than an empty text.
      SetAddrString(row.IpAddressList, "0.0.0.0", "0.0.0.0");
    } else {
      SetAddrString(row.IpAddressList, fact.ipv4[0].first, fact.ipv4[0].second);
      // The first address sits inside the row; the others are chained to it through the shared
      // area.
      IP_ADDR_STRING* tail = &row.IpAddressList;
      for (size_t a = 1; a < fact.ipv4.size(); ++a) {
        SetAddrString(*more, fact.ipv4[a].first, fact.ipv4[a].second);
        tail->Next = more;
        tail = more++;
      }
    }
    SetAddrString(row.GatewayList, fact.gateway.empty() ? "0.0.0.0" : fact.gateway, "255.255.255.255");
    SetAddrString(row.DhcpServer, "0.0.0.0", "0.0.0.0");
  }
  return NO_ERROR;
}

DWORD GetNetworkParams(PFIXED_INFO info, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> servers = Facts().DnsServers();
  // The first server has its place inside FIXED_INFO, so only the others need room behind it.
  size_t extra = servers.size() > 1 ? servers.size() - 1 : 0;
  size_t needed = sizeof(FIXED_INFO) + extra * sizeof(IP_ADDR_STRING);
  if (!info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, needed);
  CopyText(info->HostName, sizeof info->HostName, Facts().HostName());
  auto* more = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
  IP_ADDR_STRING* tail = &info->DnsServerList;
  for (size_t i = 0; i < servers.size(); ++i) {
    // With no server the loop does not run, and the list's head stays an empty text from the
    // memset.
    IP_ADDR_STRING* entry = i == 0 ? &info->DnsServerList : more++;
    SetAddrString(*entry, servers[i], "");
    if (i > 0) tail->Next = entry;
    tail = entry;
  }
  info->NodeType = 1;
  return NO_ERROR;
}

DWORD GetIpNetTable(PMIB_IPNETTABLE table, PULONG size, BOOL order) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<LumetraArpFact> rows = Facts().ArpTable();
  std::vector<DWORD> addresses(rows.size());
  // An address that does not parse stays 0 and its row is kept.
  for (size_t i = 0; i < rows.size(); ++i) ParseIpv4(rows[i].ipv4, addresses[i]);
  // Positions are sorted instead of the rows, so rows and addresses keep matching indexes.
  std::vector<size_t> at(rows.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = i;
  if (order)
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
      return rows[a].index != rows[b].index ? rows[a].index < rows[b].index : ntohl(addresses[a]) < ntohl(addresses[b]);
    });
  // Room for at least one row is demanded even when the table is empty, as the structure declares
  // one.
  size_t needed = offsetof(MIB_IPNETTABLE, table) + sizeof(MIB_IPNETROW) * std::max<size_t>(rows.size(), 1);
  if (!table || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const LumetraArpFact& fact = rows[at[i]];
    MIB_IPNETROW& row = table->table[i];
    std::memset(&row, 0, sizeof row);
    row.dwIndex = fact.index;
    row.dwPhysAddrLen = static_cast<DWORD>(std::min<size_t>(fact.address.size(), MAXLEN_PHYSADDR));
    if (row.dwPhysAddrLen) std::memcpy(row.bPhysAddr, fact.address.data(), row.dwPhysAddrLen);
    row.dwAddr = addresses[at[i]];
    row.dwType = fact.type;
  }
  return NO_ERROR;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO info, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<LumetraAdapterFact> adapters = Facts().Adapters();
  size_t needed =
      offsetof(IP_INTERFACE_INFO, Adapter) + sizeof(IP_ADAPTER_INDEX_MAP) * std::max<size_t>(adapters.size(), 1);
  if (!info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memset(info, 0, needed);
  info->NumAdapters = static_cast<LONG>(adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    info->Adapter[i].Index = adapters[i].index;
    // Carries the same GUID that GetAdaptersInfo gives as the adapter name, so callers can match
    // the two lists.
    std::wstring name = L"\\DEVICE\\TCPIP_" + adapters[i].guid;
    // Leaves room for the terminator that the copy below includes.
    name.resize(std::min<size_t>(name.size(), MAX_ADAPTER_NAME - 1));
    std::wmemcpy(info->Adapter[i].Name, name.c_str(), name.size() + 1);
  }
  return NO_ERROR;
}

DWORD GetBestInterface(IPAddr destination, DWORD* index) {
  if (!index) return ERROR_INVALID_PARAMETER;
  std::vector<LumetraRouteFact> routes = Facts().Routes();
  for (const LumetraAdapterFact& adapter : Facts().Adapters())  // each adapter reaches its subnets
    for (const auto& [address, mask] : adapter.ipv4) {
      DWORD a = 0, m = 0;
      ParseIpv4(address, a);
      ParseIpv4(mask, m);
      // Added behind the table's routes, so on equal length the table's route wins.
      routes.push_back({Dotted(a & m), mask, adapter.index});
    }
  // Below any real length, so that a default route with its 0 mask bits can still be chosen.
  int best = -1;
  DWORD bestIndex = 0;
  for (const LumetraRouteFact& route : routes) {
    DWORD target = 0, mask = 0;
    if (!ParseIpv4(route.destination, target) || !ParseIpv4(route.mask, mask)) continue;
    // All three values are in network order, so they can be masked and compared without
    // conversion.
    if ((destination & mask) != (target & mask)) continue;
    int length = __builtin_popcount(mask);
    // Strictly longer, so the first of several equal routes stays.
    if (length > best) {
      best = length;
      bestIndex = route.index;
    }
  }
  // Reached only when nothing matched, which also means there was no default route; the caller's
  // index is left as it was.
  if (best < 0) return ERROR_NETWORK_UNREACHABLE;
  *index = bestIndex;
  return NO_ERROR;
}
