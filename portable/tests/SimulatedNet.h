// A small simulated network for the bridge's tests: the PC's connection and the player's
// adapter as IP Helper and the machine facts report them, and the registry helpers that seed
// what Windows keeps for a connection.
#pragma once

#include <win/iphlpapi.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumetra::netbridge {

// Supplies fixed network facts and registry helpers for tests. The class answers both fact
// interfaces from public fields, which a test may edit before the code under test asks. Getters
// backed by a field return a copy of its present value, so an edit shows at the next query.
// Adapter, ARP, route and interface entries are tied together by index, 2 for the PC's connection
// and 7 for the player's adapter, so a change to one table has to keep the others in step.
inline const std::wstring kPlayerGuid = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
inline const std::wstring kSecondGuid = L"{11111111-2222-3333-4444-555555555555}";
inline const std::wstring kPublicGuid = L"{ABCDEF01-2345-6789-ABCD-EF0123456789}";

inline void SetString(HKEY key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  // The size is in bytes and includes the terminator: a two-character text is stored as (2 + 1) *
  // sizeof(wchar_t) bytes.
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}
inline HKEY Create(const std::wstring& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The caller gets an open handle with write access and has to close it. After a failed creation
  // it is null, and the expectation records the failure without ending the test.
  return key;
}
inline std::wstring Trimmed(std::wstring line) {
  // Takes off one newline at most, and leaves an empty line alone because back() needs an element.
  if (!line.empty() && line.back() == L'\n') line.pop_back();
  return line;
}
inline std::vector<std::wstring> Trimmed(const std::vector<std::wstring>& lines) {
  std::vector<std::wstring> out;
  for (const std::wstring& line : lines) out.push_back(Trimmed(line));
  return out;
}

// A small network: the PC's connection (index 2, 10.0.0.5/24, gateway 10.0.0.1) and the
// player's adapter (index 7, 192.168.0.1/24) with the player at 192.168.0.100.
class SimulatedNet : public LumetraNetFacts, public LumetraMachineFacts {
public:
  std::vector<LumetraAdapterFact> adapters{
      {2, kPublicGuid, "eth0", {0, 1, 2, 3, 4, 5}, {{"10.0.0.5", "255.255.255.0"}}, "10.0.0.1", true},
      {7, kPlayerGuid, "usb0", {2, 0, 0, 0, 0, 9}, {{"192.168.0.1", "255.255.255.0"}}, "", false},
  };
  std::vector<LumetraArpFact> arp{{2, {9, 8, 7, 6, 5, 4}, "10.0.0.1", 3},
                                  {7, {0xaa, 0xbb, 0x0c, 1, 2, 0xff}, "192.168.0.100", 4}};
  std::vector<LumetraRouteFact> routes{{"0.0.0.0", "0.0.0.0", 2}};
  std::vector<std::pair<std::string, std::string>> hosts{{"service.example", "10.0.0.77"}};
  std::vector<LumetraInterfaceFact> interfaces;

  SimulatedNet() {
    LumetraInterfaceFact player;
    player.index = 7;
    player.type = MIB_IF_TYPE_ETHERNET;
    player.name = L"usb0";
    // Members are constructed before this body runs, so state can be filled here although it is
    // declared further down.
    LumetraInterfaceState& s = state;
    s.mtu = 1400;
    s.speed = 10000000;
    s.operStatus = 5;
    s.outOctets = 5000, s.outUnicast = 40, s.outDiscards = 1, s.outErrors = 2;
    s.inOctets = 7000, s.inUnicast = 50, s.inMulticast = 3, s.inDiscards = 4, s.inErrors = 5;
    interfaces = {player};
  }
  LumetraInterfaceState state;
  std::vector<LumetraAdapterFact> Adapters() override { return adapters; }
  std::vector<LumetraArpFact> ArpTable() override { return arp; }
  std::vector<LumetraRouteFact> Routes() override { return routes; }
  std::vector<std::string> DnsServers() override { return {"10.0.0.1"}; }
  std::string HostName() override { return "pc"; }
  std::vector<std::pair<std::string, std::string>> Hosts() override { return hosts; }
  std::vector<LumetraInterfaceFact> NetworkInterfaces() override { return interfaces; }
  // The argument is ignored: whichever interface is asked for, the same counters come back.
  LumetraInterfaceState InterfaceState(const LumetraInterfaceFact&) override { return state; }
};

}  // namespace lumetra::netbridge
