// The network bridge's adapter side on the simulated USB bus and network facts, and on the
// machine's own read-only facts: discovery, the route to the service, the TCP/IP settings with
// netsh's reset, and the link monitor's log.
#include "portable/netbridge.h"

#include "portable/tests/SimulatedNet.h"

#include "shared/lumetra.settings.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <win/iphlpapi.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/setupapi.h>
#include <win/shellapi.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace lumetra::netbridge {
namespace {

// Holds one simulated world for each test. The bridge, the network hooks and the machine hooks get
// raw pointers to the two members, so SetUp installs them and TearDown must withdraw them while
// the members still exist.
class NetBridgeTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    SetBridgeApp(&app_);
    LumetraNetFactsSetAnswers(&net_);
    LumetraMachineFactsSetAnswers(&net_);
    // Taking the records empties the store. Runs and debugger text left by an earlier test would
    // otherwise be counted in this one.
    LumetraNetshTakeRecords();
    LumetraDebugOutputTakeRecords();
    // The route tests depend on these two values: the host name is tried first, and the address
    // serves when the name does not resolve.
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    settings.SetString(L"NETBRIDGE_SERVICE_HOST", L"service.example");
    settings.SetString(L"NETBRIDGE_SERVICE_ADDRESS", L"172.16.5.5");
  }
  // The active pair is state outside the fixture, so it is emptied here; otherwise the next test
  // would start with this one's connections.
  void TearDown() override {
    LumetraNetFactsSetAnswers(nullptr);
    LumetraMachineFactsSetAnswers(nullptr);
    SetActivePair(L"", L"");
    SetBridgeApp(nullptr);
  }
  // The registry keys Windows keeps for a connection.
  void SeedAdapter(const std::wstring& guid, const std::wstring& name, DWORD dhcp,
                   const std::vector<std::pair<const wchar_t*, std::wstring>>& values) {
    // A connection is spread over two keys under the same GUID: the display name sits in this one,
    // the addressing values in the Tcpip key below.
    HKEY key = Create(L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + guid +
                      L"\\Connection");
    SetString(key, L"Name", name);
    RegCloseKey(key);
    std::wstring tcpip = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid;
    // Several tests seed the same GUID repeatedly with different sets of values. In the netsh
    // test, the DhcpNameServer of the third row would survive into the fourth and cause a dns run
    // that row does not expect.
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, tcpip.c_str());  // a fresh seed
    key = Create(tcpip);
    RegSetValueExW(key, L"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dhcp), sizeof dhcp);
    for (const auto& [value, text] : values) SetString(key, value, text);
    RegCloseKey(key);
  }
  lumetra::testing::RecordingApp app_;
  // The hooks read this object live, so a test may change hosts, routes, adapters or ARP entries
  // after SetUp and the next bridge call sees the change.
  SimulatedNet net_;
};

TEST_F(NetBridgeTest, ThePlayersNetworkFunctionIsRecognisedByClassAndHardwareId) {
  struct Row {
    const char* label;
    WORD vid, pid;
    GUID cls;
    std::vector<std::wstring> hardwareIds;  // empty: made from the ids
    // The result is 0 for a match and 1 for no match, the reverse of a truth value.
    int expected;
  };
  // Class and hardware id must both fit. The wrong-class row has the right id, and the mouse row
  // has the right class with a foreign id; both give 1. The second row shows that letter case in
  // the id does not matter.
  const Row rows[] = {
      {"player", 0x7D5E, 0x0100, GUID_DEVCLASS_NET, {}, 0},
      {"lower-case hardware id", 0x7D5E, 0x0100, GUID_DEVCLASS_NET, {L"usb\\vid_7d5e&pid_0100&rev_0001"}, 0},
      {"gadget id", 0x0525, 0xA4A2, GUID_DEVCLASS_NET, {}, 0},
      {"recovery function", 0x7D5E, 0x0108, GUID_DEVCLASS_USB, {}, 1},
      {"player id in the wrong class", 0x7D5E, 0x0100, GUID_DEVCLASS_USB, {}, 1},
      {"a mouse", 0x046D, 0xC077, GUID_DEVCLASS_NET, {L"USB\\VID_046D&PID_C077"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraUsbFunction function = LumetraUsbMakeFunction(row.vid, row.pid, L"S1", row.cls);
    if (!row.hardwareIds.empty()) function.hardwareIds = row.hardwareIds;
    ASSERT_TRUE(LumetraUsbPlug(function));
    // DIGCF_ALLCLASSES keeps the set from being limited to one setup class, so the rows with the
    // USB class are enumerated too and reach the check under test.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA device{};
    // SetupAPI identifies the structure version by cbSize, so it has to be filled in before the
    // enumeration call.
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(IsLumetraPortableEthernet(set, &device), row.expected);
    SetupDiDestroyDeviceInfoList(set);
    // Every row plugs in serial S1 and looks only at index 0, so the function must be gone before
    // the next row starts.
    LumetraUsbUnplug(function.interfacePath);
  }
}

TEST_F(NetBridgeTest, ADeviceWithTwoAdapterKeysYieldsBothGuids) {
  LumetraUsbFunction player = LumetraUsbMakeFunction(0x7D5E, 0x0100, L"two", GUID_DEVCLASS_NET);
  player.adapterGuids = {L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", kSecondGuid};
  // Same vendor and product id, different serial, and plugged in first: a lookup that compared
  // only the ids would also return kPublicGuid.
  LumetraUsbFunction other = LumetraUsbMakeFunction(0x7D5E, 0x0100, L"other", GUID_DEVCLASS_NET);
  other.adapterGuids = {kPublicGuid};
  ASSERT_TRUE(LumetraUsbPlug(other));
  ASSERT_TRUE(LumetraUsbPlug(player));
  std::list<std::wstring> guids;
  // The instance id is given in lower case and still matches. S_FALSE comes back here and also for
  // the unknown device below, so a caller has to look at the list, not the result, to learn
  // whether anything was found.
  EXPECT_EQ(GetNICGuidsFromPnPInstanceId(L"usb\\vid_7d5e&pid_0100\\two", guids), S_FALSE);
  // The order in which the adapter keys are found is not part of the contract; sorting both makes
  // the comparison independent of it.
  guids.sort();
  EXPECT_EQ(guids, (std::list<std::wstring>{kPlayerGuid, kSecondGuid})) << lumetra::str::ConvertW2UTF8(app_.AllLines());
  // Without this, the GUIDs of the first lookup could be mistaken for results of the second.
  guids.clear();
  EXPECT_EQ(GetNICGuidsFromPnPInstanceId(L"USB\\VID_7D5E&PID_0100\\NONE", guids), S_FALSE);
  EXPECT_TRUE(guids.empty());
  EXPECT_EQ(GetNICGuidsFromPnPInstanceId(nullptr, guids), E_INVALIDARG);
  LumetraUsbUnplug(player.interfacePath);
  LumetraUsbUnplug(other.interfacePath);
}

TEST_F(NetBridgeTest, ThePublicConnectionIsTheRouteTowardsTheService) {
  struct Row {
    const char* label;
    std::vector<std::pair<std::string, std::string>> hosts;
    std::vector<LumetraRouteFact> routes;
    bool listed;  // the best interface is in the interface list
    HRESULT result;
    std::wstring guid;
  };
  const Row rows[] = {
      {"name resolves", {{"service.example", "192.168.0.50"}}, {{"0.0.0.0", "0.0.0.0", 2}}, true, S_OK, kPlayerGuid},
      {"fallback address", {}, {{"0.0.0.0", "0.0.0.0", 2}}, true, S_OK, kPublicGuid},
      {"no route", {}, {}, true, E_FAIL, L""},
      {"route over an unlisted interface", {}, {{"0.0.0.0", "0.0.0.0", 9}}, false, E_FAIL, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    net_.hosts = row.hosts;
    net_.routes = row.routes;
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    // A non-empty start value proves that the failing rows clear the output and do not just leave
    // it alone.
    std::wstring guid = L"stale";
    EXPECT_EQ(GetBestNetworkConnection(&guid), row.result);
    EXPECT_EQ(guid, row.guid);
    // The log is cleared for each row, so this demands exactly one diagnostic line per failed
    // lookup.
    if (FAILED(row.result)) {
      EXPECT_EQ(app_.CountLines(lumetra::IApp::LOGGER_DIAG, LoadText(112)), 1);
    }
  }
  EXPECT_EQ(GetBestNetworkConnection(nullptr), E_INVALIDARG);
}

TEST_F(NetBridgeTest, TcpIpPropertiesAreReadWithTheirDefaultsAndSplits) {
  struct Row {
    const char* label;
    std::vector<std::pair<const wchar_t*, std::wstring>> values;
    HRESULT result;
    std::wstring address, mask, gateway, primary, secondary;
  };
  const Row rows[] = {
      {"blank separated",
       {{L"IPAddress", L"10.0.0.5"}, {L"SubnetMask", L"255.255.0.0"}, {L"NameServer", L"10.0.0.1 10.0.0.2"}},
       S_OK,
       L"10.0.0.5",
       L"255.255.0.0",
       L"0.0.0.0",
       L"10.0.0.1",
       L"10.0.0.2"},
      {"comma separated",
       {{L"DhcpNameServer", L"10.0.0.1,10.0.0.2"}},
       S_OK,
       L"0.0.0.0",
       L"255.255.255.0",
       L"0.0.0.0",
       L"10.0.0.1",
       L"10.0.0.2"},
      {"one server",
       {{L"DhcpNameServer", L"10.0.0.1"}, {L"DefaultGateway", L"10.0.0.1 10.0.0.9"}},
       S_OK,
       L"0.0.0.0",
       L"255.255.255.0",
       L"10.0.0.1",
       L"10.0.0.1",
       L""},
      {"empty DHCP servers fall back",
       {{L"DhcpNameServer", L""}, {L"NameServer", L""}},
       S_OK,
       L"0.0.0.0",
       L"255.255.255.0",
       L"0.0.0.0",
       L"",
       L""},
      {"no name server value", {}, E_FAIL, L"", L"", L"", L"", L""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A GUID of its own for each row. The last group has eleven zeros plus one digit, so the
    // twelve-digit form holds for up to ten rows.
    std::wstring guid = L"{00000000-0000-0000-0000-00000000000" + std::to_wstring(n++) + L"}";
    SeedAdapter(guid, L"Conn", 1, row.values);
    bool dhcp = false;
    std::wstring address, mask, gateway, primary, secondary;
    EXPECT_EQ(GetIPPropertiesFromNICGuid(guid.c_str(), &dhcp, &address, &mask, &gateway, &primary, &secondary),
              row.result)
        << lumetra::str::ConvertW2UTF8(app_.AllLines());
    EXPECT_EQ(address, row.address);
    EXPECT_EQ(mask, row.mask);
    EXPECT_EQ(gateway, row.gateway);
    EXPECT_EQ(primary, row.primary);
    EXPECT_EQ(secondary, row.secondary);
  }
  bool dhcp;
  std::wstring a, b, c, d, e;
  EXPECT_EQ(GetIPPropertiesFromNICGuid(L"{MISSING}", &dhcp, &a, &b, &c, &d, &e), E_FAIL);
  // The adapter is missing here as well, yet the result is E_INVALIDARG: the pointers are checked
  // before the registry is consulted.
  EXPECT_EQ(GetIPPropertiesFromNICGuid(L"{MISSING}", nullptr, &a, &b, &c, &d, &e), E_INVALIDARG);
}

TEST_F(NetBridgeTest, ThePlayersAdapterIsResetToAutomaticAddressingWithNetsh) {
  struct Row {
    const char* label;
    DWORD dhcp;
    std::vector<std::pair<const wchar_t*, std::wstring>> values;
    std::vector<std::wstring> verbs;  // the netsh runs, by their fifth argument
  };
  // A static address calls for both runs, address first. With DHCP on, each run needs its own
  // reason: a set gateway brings the address run, a non-empty name server the dns run. Nothing
  // runs when the adapter is already automatic.
  const Row rows[] = {
      {"DHCP, no gateway, no name servers", 1, {{L"DhcpNameServer", L""}, {L"NameServer", L""}}, {}},
      {"static address", 0, {{L"IPAddress", L"192.168.0.1"}, {L"NameServer", L""}}, {L"address", L"dns"}},
      {"DHCP with a name server from the server", 1, {{L"DhcpNameServer", L"10.0.0.1"}}, {L"dns"}},
      {"DHCP with a static gateway", 1, {{L"DefaultGateway", L"10.0.0.1"}, {L"NameServer", L""}}, {L"address"}},
  };
  // The name travels through a command line and is split again on the other side. The trailing
  // blank would be lost without quoting, and the inner quotes would end the argument early without
  // escaping.
  const std::wstring name = L"Player \"Net\" 2 \\\\share\\ ";  // blanks, quotes, backslashes
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SeedAdapter(kPlayerGuid, name, row.dhcp, row.values);
    EXPECT_EQ(ChangeIPSettings(kPlayerGuid.c_str()), S_OK);
    std::vector<LumetraNetshRecord> runs = LumetraNetshTakeRecords();
    // This has to stop the test on a mismatch, because the loop uses the index of a run to read
    // row.verbs.
    ASSERT_EQ(runs.size(), row.verbs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      const std::vector<std::wstring>& args = runs[i].args;
      // The checks below index up to args[6]. A name that broke into pieces would also show up
      // here as a count other than nine.
      ASSERT_EQ(args.size(), 9u) << lumetra::str::ConvertW2UTF8(runs[i].commandLine);
      EXPECT_EQ(args[4], row.verbs[i]);
      EXPECT_EQ(args[5], L"name=");
      EXPECT_EQ(args[6], name);  // one argument, unchanged
      EXPECT_EQ(runs[i].exitCode, 0u);
    }
  }
  // The state is kept by connection name across the rows. The last row makes only an address run,
  // so the dns values checked here come from earlier rows.
  LumetraNetshConnection state = LumetraNetshConnectionState(name);
  EXPECT_EQ(state.addressSource, L"dhcp");
  EXPECT_EQ(state.gateway, L"none");
  EXPECT_EQ(state.dnsSource, L"dhcp");
  EXPECT_EQ(state.dnsRegister, L"primary");

  // a name no command line carries as one argument runs nothing
  SeedAdapter(kPlayerGuid, L"two\r\nlines", 0, {{L"NameServer", L""}});
  // S_OK although nothing ran: a name that cannot be passed on is skipped and not reported to the
  // caller as an error.
  EXPECT_EQ(ChangeIPSettings(kPlayerGuid.c_str()), S_OK);
  EXPECT_TRUE(LumetraNetshTakeRecords().empty());
  // a run the tool does not understand (no name) is logged as a failure, not as completed
  SeedAdapter(kPlayerGuid, L"", 0, {{L"NameServer", L""}});
  app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
  // The result stays S_OK even when the tool fails, so the log is the only place where the failure
  // can be seen.
  EXPECT_EQ(ChangeIPSettings(kPlayerGuid.c_str()), S_OK);
  std::vector<LumetraNetshRecord> failed = LumetraNetshTakeRecords();
  // The seeded address is static, so both runs are due; the failure of the first does not hold
  // back the second.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].exitCode, 1u);
  // Each comparison adds 0 or 1. The number at the end of the failure line is the exit code, here
  // 1 for both runs.
  int failures = 0, completions = 0;
  for (const std::wstring& line : Trimmed(app_.DiagLines())) {
    failures += line.ends_with(L"' failed: 1");
    completions += line.ends_with(L"' completed.");
  }
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(completions, 0);
  // a run that outlives its time limit is logged as a failure, not as completed
  SeedAdapter(kPlayerGuid, L"Player", 0, {{L"NameServer", L""}});
  app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
  LumetraNetshSetHung(true);
  SetToolTimeLimit(1);  // the run never ends, so any limit is outlived
  EXPECT_EQ(ChangeIPSettings(kPlayerGuid.c_str()), S_OK);
  // The limit and the hung state live outside the fixture and TearDown does not touch them, so
  // they are put back here before anything else runs netsh.
  SetToolTimeLimit(30000);
  LumetraNetshSetHung(false);
  // Both runs were started and recorded although neither ended: running out of time on the first
  // does not cancel the second.
  EXPECT_EQ(LumetraNetshTakeRecords().size(), 2u);
  int late = 0;
  completions = 0;
  for (const std::wstring& line : Trimmed(app_.DiagLines())) {
    late += line.ends_with(L"' did not complete in time");
    completions += line.ends_with(L"' completed.");
  }
  EXPECT_EQ(late, 2);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(ChangeIPSettings(L"{NOT-THERE}"), E_FAIL);
}

TEST_F(NetBridgeTest, TheLinkMonitorLogsThePlayerOnTheSharedLink) {
  // The public GUID comes first and the private one second; the monitor reports on the second.
  SetActivePair(kPublicGuid, kPlayerGuid);
  LogPrivateInterfaceInfo();
  EXPECT_EQ(Trimmed(app_.DiagLines()), (std::vector<std::wstring>{
                                           L"ARP Info for Private Interface",
                                           L"-----------------------------------------",
                                           L"Connection Type                         = Static",
                                           L"IP Address                              = 192.168.0.100",
                                           L"MAC Address                             = aa:bb:0c:01:02:ff",
                                           L"Max Transmission Units size (bytes)     = 1400",
                                           L"Interface Speed (bits / second)         = 10000000",
                                           L"Administratively Enabled                = true",
                                           L"Operational Status                      = Default status for LAN adapters",
                                           L"-----------------------------------------",
                                       }));
  // The traffic counters go to the performance log, apart from the description of the link, with
  // one block for sent and one for received data.
  EXPECT_EQ(Trimmed(app_.PerfLines()), (std::vector<std::wstring>{
                                           L"-----------------------------------------",
                                           L"Number octets of data sent                  = 5000",
                                           L"Number unicast/non-unicast packets sent     = 40/0",
                                           L"Number discarded/error packets sent         = 1/2",
                                           L"/////////////////////////////////////////",
                                           L"Number octets of data received              = 7000",
                                           L"Number unicast/non-unicast packets received = 50/3",
                                           L"Number discarded/error packets received     = 4/5",
                                           L"/////////////////////////////////////////",
                                           L"Number unknown protocol packets             = 0",
                                           L"-----------------------------------------",
                                       }));
}

TEST_F(NetBridgeTest, ConnectionTypesAndAnAbsentPlayer) {
  SetActivePair(kPublicGuid, kPlayerGuid);
  struct Row {
    DWORD type;
    const wchar_t* text;
  };
  // Codes 1 to 4 are the entry types of the Windows ARP table; 9 stands for any value outside them
  // and must read as Unknown.
  for (const Row& row :
       {Row{1, L"Other"}, Row{2, L"Invalid"}, Row{3, L"Dynamic"}, Row{4, L"Static"}, Row{9, L"Unknown"}}) {
    net_.arp[1].type = row.type;
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    LogPrivateInterfaceInfo();
    ASSERT_GE(app_.DiagLines().size(), 3u);
    EXPECT_EQ(Trimmed(app_.DiagLines()[2]), std::wstring(L"Connection Type                         = ") + row.text);
  }
  // not yet in the ARP table: debugger output only
  net_.arp.pop_back();
  app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
  app_.ClearLines(lumetra::IApp::LOGGER_PERF);
  LumetraDebugOutputTakeRecords();
  LogPrivateInterfaceInfo();
  EXPECT_TRUE(app_.DiagLines().empty());
  EXPECT_TRUE(app_.PerfLines().empty());
  std::vector<std::wstring> debug;
  for (const auto& record : LumetraDebugOutputTakeRecords()) debug.push_back(record.text);
  EXPECT_EQ(debug, (std::vector<std::wstring>{L"IP Address of Private Connection is: 192.168.0.1\n",
                                              L"IP Mask of Private Connection is: 255.255.255.0\n",
                                              L"IP Index of Private Connection is: 7\n",
                                              L"pIpNetTable->dwNumEntries = 1", L"IP = 10.0.0.1\n"}));
  // the private adapter without an address: one line a pass
  net_.adapters[1].ipv4.clear();
  // The diagnostic log was just seen to be empty, so the single line expected below belongs to
  // this pass.
  LogPrivateInterfaceInfo();
  EXPECT_EQ(Trimmed(app_.DiagLines()),
            std::vector<std::wstring>{L"Cannot determine IP Address of Private Connection "});
}

// ---- the machine's own facts, read only ----------------------------------------------------------

class ReadOnlyBackEnd : public lumetra::testing::SandboxTest {};

// The list is chained inside the caller's buffer, so the returned pointer is valid only as long as
// that buffer lives and is not resized. Returns null when no adapter is described as "lo".
const IP_ADAPTER_INFO* FindLoopback(const std::vector<unsigned char>& buffer) {
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
    if (std::string(a->Description) == "lo") return a;
  return nullptr;
}

TEST_F(ReadOnlyBackEnd, LoopbackHas127001AndItsCountersGrowWithLoopbackTraffic) {
  ULONG size = 0;
  // The usual two-step call: without a buffer it fails with ERROR_BUFFER_OVERFLOW and writes the
  // needed size, which the second call then fills.
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  std::vector<unsigned char> buffer(size);
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size), static_cast<DWORD>(NO_ERROR));
  const IP_ADAPTER_INFO* lo = FindLoopback(buffer);
  ASSERT_NE(lo, nullptr);
  EXPECT_STREQ(lo->IpAddressList.IpAddress.String, "127.0.0.1");
  EXPECT_STREQ(lo->IpAddressList.IpMask.String, "255.0.0.0");
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(std::strlen(lo->AdapterName), 38u);  // "{GUID}"
  // the same GUID on every read
  std::vector<unsigned char> again(size + 4096);
  // The size goes in as the capacity. The extra 4096 bytes leave room should the adapter list grow
  // between the two reads.
  ULONG againSize = static_cast<ULONG>(again.size());
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(again.data()), &againSize),
            static_cast<DWORD>(NO_ERROR));
  EXPECT_STREQ(FindLoopback(again)->AdapterName, lo->AdapterName);
  DWORD best = 0;
  // The address is expected in network byte order, which is what inet_addr returns.
  ASSERT_EQ(GetBestInterface(inet_addr("127.0.0.1"), &best), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(best, lo->Index);

  MIB_IFROW before{};
  // The index selects the interface to be read, so it is set before the call.
  before.dwIndex = lo->Index;
  ASSERT_EQ(GetIfEntry(&before), static_cast<DWORD>(NO_ERROR));
  int sender = socket(AF_INET, SOCK_DGRAM, 0), receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the system picks a free one; getsockname then writes it into the
  // same structure, which becomes the destination of the datagrams.
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  socklen_t length = sizeof to;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
  char payload[1000] = {};
  // 20 datagrams of 1000 bytes give at least 20000 octets sent. Nobody has to receive them, as
  // only the outgoing counters are compared.
  for (int i = 0; i < 20; ++i) sendto(sender, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(sender);
  close(receiver);
  MIB_IFROW after{};
  after.dwIndex = lo->Index;
  ASSERT_EQ(GetIfEntry(&after), static_cast<DWORD>(NO_ERROR));
  // The counters are 32 bits wide and may wrap. The unsigned difference stays right: from
  // 4294967000 to 20000 it is 20296. Headers and other loopback traffic can only add to it, hence
  // the lower bound.
  EXPECT_GE(static_cast<DWORD>(after.dwOutOctets - before.dwOutOctets), 20000u);
  EXPECT_GE(static_cast<DWORD>(after.dwOutUcastPkts - before.dwOutUcastPkts), 20u);
}

TEST_F(ReadOnlyBackEnd, TheLinkMonitorOnLoopbackChangesNothingAndStartsNothing) {
  // This fixture sets up no bridge app, so the test brings its own and has to withdraw it before
  // the local object goes out of scope.
  lumetra::testing::RecordingApp app;
  SetBridgeApp(&app);
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  std::vector<unsigned char> buffer(size);
  GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  const IP_ADAPTER_INFO* lo = FindLoopback(buffer);
  ASSERT_NE(lo, nullptr);
  // Widens the name character by character, which is enough for the plain ASCII of a GUID.
  SetActivePair(L"", std::wstring(lo->AdapterName, lo->AdapterName + std::strlen(lo->AdapterName)));
  // Turns each adapter into one line of name, address, mask and gateway, so that two readings can
  // be compared as plain lists.
  auto snapshot = [] {
    ULONG bytes = 0;
    GetAdaptersInfo(nullptr, &bytes);
    std::vector<unsigned char> table(bytes);
    GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(table.data()), &bytes);
    std::vector<std::string> rows;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(table.data()); a; a = a->Next)
      rows.push_back(std::string(a->AdapterName) + " " + a->IpAddressList.IpAddress.String + " " +
                     a->IpAddressList.IpMask.String + " " + a->GatewayList.IpAddress.String);
    return rows;
  };
  std::vector<std::string> adapters = snapshot();
  LumetraNetshTakeRecords();
  // Several passes, because the monitor is called repeatedly and a later pass must be as free of
  // side effects as the first.
  for (int i = 0; i < 3; ++i) LogPrivateInterfaceInfo();
  EXPECT_EQ(snapshot(), adapters);
  EXPECT_TRUE(LumetraNetshTakeRecords().empty());
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"Cannot determine"), 0);
  SetActivePair(L"", L"");
  SetBridgeApp(nullptr);
}

}  // namespace
}  // namespace lumetra::netbridge
