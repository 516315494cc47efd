// The network bridge end to end on the simulation: set-up with a player already plugged and one
// plugged later, the balloons, the record of sharing and netsh's arguments, the link monitor
// each second until the player goes, the retry rule and its repair, the router conflict, the
// reset, and a full run over the machine's own read-only network facts. The hidden window is
// this test's thread's: plugging sends to it directly and the tests serve its queue.
#include "portable/netbridge.h"

#include "portable/tests/SimulatedNet.h"
#include "shared/lumetra.settings.h"
#include "testing/MessagePump.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <win/dbt.h>
#include <win/iphlpapi.h>
#include <win/lumetra_test_hooks.h>
#include <win/setupapi.h>
#include <win/shellapi.h>
#include <win/window.h>
#include <win/winsock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumetra::netbridge {
namespace {

using lumetra::testing::PumpPending;

constexpr UINT kIcon = 102;
const std::wstring kPlayerName = L"Lumetra \"Portable\" Network";
const std::wstring kSecondName = L"Lumetra Portable 2";
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002L);

std::wstring Balloon(const LumetraNotifyIconCall& r) {
  if (r.flags == (NIF_INFO | NIF_TIP)) return L"hide";
  return std::wstring(r.infoFlags == NIIF_ERROR ? L"E " : L"I ") + r.info;
}

class BridgeTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    LumetraTimerClockFreeze(TRUE);  // timers run only when the test moves the clock
    LumetraNetFactsSetAnswers(&net_);
    LumetraMachineFactsSetAnswers(&net_);
    net_.adapters.push_back(
        {8, kSecondGuid, "usb1", {2, 0, 0, 0, 0, 8}, {{"192.168.0.1", "255.255.255.0"}}, "", false});
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    settings.SetString(L"NETBRIDGE_SERVICE_HOST", L"service.example");
    settings.SetString(L"NETBRIDGE_SERVICE_ADDRESS", L"172.16.5.5");
    LumetraSharingSetModel({true,
                            {{kPublicGuid, L"Internet", false, 0},
                             {kPlayerGuid, kPlayerName, false, 0},
                             {kSecondGuid, kSecondName, false, 0}}});
    SeedConnection(kPublicGuid, L"Internet", 1, {{L"DhcpNameServer", L"10.0.0.1"}});
    SeedConnection(kPlayerGuid, kPlayerName, 0,
                   {{L"IPAddress", L"192.168.0.50"}, {L"SubnetMask", L"255.255.255.0"}, {L"NameServer", L"10.0.0.1"}});
    SeedConnection(kSecondGuid, kSecondName, 1, {{L"DhcpNameServer", L"10.0.0.1"}});
    LumetraIcmpSetReachable({});
    SetSleeper([this](DWORD ms) {
      std::lock_guard<std::mutex> hold(lock_);
      pauses_.push_back(ms);
    });
    // the caller's window, whose notification icon the balloons go to
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BridgeTestCaller";
    RegisterClassW(&wc);
    caller_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(caller_);
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = caller_;
    icon.uID = kIcon;
    icon.uFlags = NIF_TIP;
    Shell_NotifyIconW(NIM_ADD, &icon);
    player_ = Player(L"net0001", kPlayerGuid);
    second_ = Player(L"net0002", kSecondGuid);
    Forget();
  }
  void TearDown() override {
    if (setUp_) TeardownICS();
    LumetraUsbUnplug(player_.interfacePath);
    LumetraUsbUnplug(second_.interfacePath);
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = caller_;
    icon.uID = kIcon;
    Shell_NotifyIconW(NIM_DELETE, &icon);
    DestroyWindow(caller_);
    SetSleeper(nullptr);
    SetActivePair(L"", L"");
    LumetraSharingSetAnswers({});
    LumetraNetFactsSetAnswers(nullptr);
    LumetraMachineFactsSetAnswers(nullptr);
    LumetraTimerClockFreeze(FALSE);
  }
  static LumetraUsbFunction Player(const std::wstring& serial, const std::wstring& adapter) {
    LumetraUsbFunction f = LumetraUsbMakeFunction(0x7D5E, 0x0100, serial, GUID_DEVCLASS_NET);
    f.adapterGuids = {adapter};
    return f;
  }

public:
  static void SeedConnection(const std::wstring& guid, const std::wstring& name, DWORD dhcp,
                             const std::vector<std::pair<const wchar_t*, std::wstring>>& values) {
    HKEY key = Create(L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + guid +
                      L"\\Connection");
    SetString(key, L"Name", name);
    RegCloseKey(key);
    std::wstring tcpip = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid;
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, tcpip.c_str());
    key = Create(tcpip);
    RegSetValueExW(key, L"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dhcp), sizeof dhcp);
    for (const auto& [value, text] : values) SetString(key, value, text);
    RegCloseKey(key);
  }

protected:
  // Drops what earlier steps recorded.
  void Forget() {
    LumetraNotifyIconTakeCalls();
    LumetraSharingTakeRecords();
    LumetraHomeNetTakeRecords();
    LumetraNetshTakeRecords();
    LumetraIcmpTakeRecords();
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    app_.ClearLines(lumetra::IApp::LOGGER_PERF);
    std::lock_guard<std::mutex> hold(lock_);
    pauses_.clear();
  }
  long SetUpBridge() {
    long hr = SetupICS(
        &app_, caller_, kIcon, [this] { ++busy_; }, [this] { ++idle_; });
    setUp_ = SUCCEEDED(hr);
    return hr;
  }
  void Teardown() {
    EXPECT_EQ(TeardownICS(), S_OK);
    setUp_ = false;
  }
  // Serves the queue (the hidden window's posts and timers) until done; the watchdog only stops
  // a hung test.
  void PumpUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(lumetra::testing::PumpUntil(done)) << "the bridge never got there";
    PumpPending();
  }
  // One second of the link monitor: the passes it logged.
  int Second() {
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    LumetraTimerClockAdvance(1000);
    PumpPending();
    return app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"ARP Info for Private Interface");
  }
  static std::vector<std::wstring> Balloons() {
    std::vector<std::wstring> out;
    for (const LumetraNotifyIconCall& r : LumetraNotifyIconTakeCalls()) {
      EXPECT_EQ(r.message, static_cast<DWORD>(NIM_MODIFY));
      EXPECT_EQ(r.size, static_cast<DWORD>(NOTIFYICONDATAW_V3_SIZE));
      EXPECT_TRUE(r.result);
      if (r.flags == NIF_INFO) {
        EXPECT_EQ(r.infoTitle, L"Lumetra Portable");
        EXPECT_EQ(r.timeout, 10000u);
      }
      out.push_back(Balloon(r));
    }
    return out;
  }
  static std::vector<std::wstring> Sharing() {
    std::vector<std::wstring> out;
    for (const LumetraSharingRecord& r : LumetraSharingTakeRecords())
      out.push_back(r.call + L" " + r.guid + (r.side >= 0 ? L" " + std::to_wstring(r.side) : L"") +
                    (FAILED(r.result) ? L" " + std::to_wstring(static_cast<long>(r.result)) : L""));
    return out;
  }
  std::vector<DWORD> Pauses() {
    std::lock_guard<std::mutex> hold(lock_);
    return pauses_;
  }
  std::vector<std::wstring> Lines(const std::wstring& prefix) {
    std::vector<std::wstring> out;
    for (const std::wstring& line : Trimmed(app_.DiagLines()))
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  static std::vector<std::wstring> EnableAll(const std::wstring& player) {
    return {L"DisableSharing " + kPublicGuid, L"DisableSharing " + player, L"EnableSharing " + kPublicGuid + L" 0",
            L"EnableSharing " + player + L" 1"};
  }

  lumetra::testing::RecordingApp app_;
  HWND caller_ = nullptr;
  SimulatedNet net_;
  LumetraUsbFunction player_, second_;
  bool setUp_ = false;
  std::atomic<int> busy_{0}, idle_{0};
  std::mutex lock_;
  std::vector<DWORD> pauses_;  // guarded by lock_
};

const std::vector<std::wstring> kEnabled = {L"I Enabling Lumetra Portable Connection...",
                                            L"I Connecting Lumetra Portable...",
                                            L"I Lumetra Portable Connection Successfully Enabled!"};

TEST_F(BridgeTest, APlayerPluggedBeforeAndOnePluggedLaterAreSharedAndMonitoredUntilUnplugged) {
  ASSERT_TRUE(LumetraUsbPlug(player_));
  EXPECT_EQ(SetUpBridge(), S_OK);  // the scan handled the player
  EXPECT_EQ(busy_.load(), 1);
  EXPECT_EQ(idle_.load(), 1);
  EXPECT_EQ(Balloons(), kEnabled);
  EXPECT_EQ(Sharing(), EnableAll(kPlayerGuid));
  std::wstring activePublic, activePrivate;
  GetActivePair(activePublic, activePrivate);
  EXPECT_EQ(activePublic, kPublicGuid);
  EXPECT_EQ(activePrivate, kPlayerGuid);
  // The player's static address went back to DHCP: the name with blanks and quotes stays one
  // argument after "name=".
  std::vector<LumetraNetshRecord> runs = LumetraNetshTakeRecords();
  ASSERT_EQ(runs.size(), 2u);
  for (const LumetraNetshRecord& run : runs) {
    ASSERT_GE(run.args.size(), 9u);
    EXPECT_EQ(run.args[5], L"name=");
    EXPECT_EQ(run.args[6], kPlayerName);
    EXPECT_EQ(run.exitCode, 0u);
  }
  EXPECT_EQ(std::vector<std::wstring>(runs[0].args.begin() + 7, runs[0].args.end()),
            (std::vector<std::wstring>{L"source=dhcp", L"gateway=none"}));
  EXPECT_EQ(std::vector<std::wstring>(runs[1].args.begin() + 7, runs[1].args.end()),
            (std::vector<std::wstring>{L"source=dhcp", L"register=primary"}));
  EXPECT_EQ(LumetraNetshConnectionState(kPlayerName).addressSource, L"dhcp");
  // The conflict test asked 192.168.0.1, which did not answer.
  std::vector<LumetraIcmpRecord> echoes = LumetraIcmpTakeRecords();
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].destination, "192.168.0.1");
  EXPECT_EQ(echoes[0].data, std::string("Data Buffer", 12));
  EXPECT_EQ(echoes[0].timeout, 1000u);

  // A pass every second.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Second(), 1) << "second " << i;
  EXPECT_EQ(app_.CountLines(lumetra::IApp::LOGGER_PERF, L"Number octets of data sent"), 3);

  // A mouse comes and goes: not the player, so the monitor goes on.
  LumetraUsbFunction mouse = LumetraUsbMakeFunction(0x046D, 0xC077, L"m1", GUID_DEVCLASS_USB);
  ASSERT_TRUE(LumetraUsbPlug(mouse));
  PumpUntil([&] { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Device Change Thread: ") == 1; });
  ASSERT_TRUE(LumetraUsbUnplug(mouse.interfacePath));
  EXPECT_EQ(Lines(L"IsLumetraPortableEthernet Failed").size(), 1u);
  EXPECT_EQ(Second(), 1);

  // The player goes: no further pass, no balloon, sharing left as it is.
  Forget();
  ASSERT_TRUE(LumetraUsbUnplug(player_.interfacePath));
  EXPECT_EQ(Second(), 0);
  EXPECT_EQ(Second(), 0);
  EXPECT_TRUE(Balloons().empty());
  EXPECT_TRUE(Sharing().empty());

  // A second player plugged later: its enable runs on a worker, which has the window's thread
  // set the monitor's timer.
  ASSERT_TRUE(LumetraUsbPlug(second_));
  PumpUntil([&] { return idle_.load() == 2; });
  PumpUntil([&] { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Device Change Thread: 0") == 1; });
  EXPECT_EQ(Balloons(), kEnabled);
  EXPECT_EQ(Sharing(), EnableAll(kSecondGuid));
  GetActivePair(activePublic, activePrivate);
  EXPECT_EQ(activePrivate, kSecondGuid);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Second(), 1) << "second " << i;
  // Ten seconds after the last balloon it is gone, with the icon's tip.
  LumetraTimerClockAdvance(10000);
  PumpPending();
  EXPECT_EQ(Balloons(), std::vector<std::wstring>{L"hide"});
  EXPECT_EQ(LumetraNotifyIconBalloon(caller_, kIcon), L"");

  ASSERT_TRUE(LumetraUsbUnplug(second_.interfacePath));
  EXPECT_EQ(Second(), 0);
  Teardown();
  EXPECT_FALSE(BridgeApp());
}

// One row per failure mode of the sharing calls; each a fresh bridge over the player plugged
// before set-up. A failed enable asks once more through the window's retry message.
TEST_F(BridgeTest, TheRetryRuleRepeatsRepairsAndGivesUp) {
  struct Row {
    const char* name;
    std::vector<LumetraSharingAnswer> answers;
    bool staleMark;
    int toggles;  // enables run, the retry included
    std::vector<DWORD> pauses;
    std::vector<std::wstring> attempts;
    std::vector<std::wstring> balloons;
    int repairs;  // home-networking queries
  };
  auto failures = [](int n) {
    return std::vector<LumetraSharingAnswer>(n, LumetraSharingAnswer{L"DisableSharing", kPublicGuid, kFileNotFound});
  };
  std::vector<std::wstring> failedThenEnabled = {L"I Enabling Lumetra Portable Connection...",
                                                 L"E Unable to Connect -- Reconnect Lumetra Portable and Try Again"};
  failedThenEnabled.insert(failedThenEnabled.end(), kEnabled.begin(), kEnabled.end());
  std::vector<std::wstring> elevenAttempts;
  for (int n = 2; n <= 11; ++n)
    elevenAttempts.push_back(L"Attempt #" + std::to_wstring(n) + L": Sleeping for 1 second and retrying");
  const Row rows[] = {
      {"three transient failures",
       failures(3),
       false,
       1,
       {1000, 1000, 1000},
       {L"Attempt #2: Sleeping for 1 second and retrying", L"Attempt #3: Sleeping for 1 second and retrying",
        L"Attempt #4: Sleeping for 1 second and retrying"},
       kEnabled,
       0},
      {"eleven transient failures", failures(11), false, 2, std::vector<DWORD>(10, 1000), elevenAttempts,
       failedThenEnabled, 0},
      {"a stale sharing record", {}, true, 1, {}, {}, kEnabled, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LumetraSharingSetModel({true, {{kPublicGuid, L"Internet", false, 0}, {kPlayerGuid, kPlayerName, false, 0}}});
    if (row.staleMark) LumetraHomeNetSetMarks({{kPublicGuid, true, false}});
    LumetraSharingSetAnswers(row.answers);
    ASSERT_TRUE(LumetraUsbPlug(player_));
    busy_ = idle_ = 0;
    Forget();
    EXPECT_EQ(SetUpBridge(), S_OK);
    PumpUntil([&] { return idle_.load() == row.toggles; });
    if (row.toggles > 1)
      PumpUntil([&] { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Enable ICS Thread: 0") == 1; });
    EXPECT_EQ(busy_.load(), row.toggles);
    EXPECT_EQ(Pauses(), row.pauses);
    EXPECT_EQ(Lines(L"Attempt #"), row.attempts);
    EXPECT_EQ(Balloons(), row.balloons);
    EXPECT_EQ(static_cast<int>(Lines(L"Posting WM_ENABLEICS to retry.").size()), row.toggles - 1);
    std::vector<LumetraHomeNetRecord> store = LumetraHomeNetTakeRecords();
    int queries = 0;
    for (const LumetraHomeNetRecord& r : store) queries += r.what == L"ExecQuery";
    EXPECT_EQ(queries, row.repairs);
    std::vector<std::wstring> calls = Sharing();
    if (row.toggles == 2) {
      // Eleven calls, then the enable gave up with an empty pair; the retry went through.
      EXPECT_EQ(Lines(L"Failed to disable sharing for Public Connection: "),
                std::vector<std::wstring>{L"Failed to disable sharing for Public Connection: -2147024894"});
      EXPECT_EQ(Lines(L"Something failed, so we're assuming no knowledge of a pre-existing ICS bridge").size(), 1u);
      EXPECT_EQ(std::count(calls.begin(), calls.end(), L"DisableSharing " + kPublicGuid + L" -2147024894"), 11);
    }
    if (row.repairs) {
      EXPECT_EQ(Lines(L"Attempting WMI Repair").size(), 1u);
      ASSERT_EQ(store.size(), 2u);
      EXPECT_EQ(store[0].text, L"SELECT * FROM HNet_ConnectionProperties WHERE IsIcsPublic = TRUE");
      EXPECT_EQ(store[1].text, kPublicGuid + L" IsIcsPublic=FALSE IsIcsPrivate=FALSE");
      EXPECT_EQ(calls, (std::vector<std::wstring>{L"DisableSharing " + kPublicGuid + L" -2147220991",
                                                  L"DisableSharing " + kPublicGuid, L"DisableSharing " + kPlayerGuid,
                                                  L"EnableSharing " + kPublicGuid + L" 0",
                                                  L"EnableSharing " + kPlayerGuid + L" 1"}));
    }
    std::wstring activePublic, activePrivate;
    GetActivePair(activePublic, activePrivate);
    EXPECT_EQ(activePrivate, kPlayerGuid);
    Teardown();
    ASSERT_TRUE(LumetraUsbUnplug(player_.interfacePath));
    SetActivePair(L"", L"");
  }
}

TEST_F(BridgeTest, ARouterAt192_168_0_1ThatIsTheGatewayStopsTheEnableBeforeSharingIsOn) {
  LumetraIcmpSetReachable({"192.168.0.1"});
  net_.adapters[0].gateway = "192.168.0.1";  // from DHCP: the registry has no static gateway
  ASSERT_TRUE(LumetraUsbPlug(player_));
  EXPECT_EQ(SetUpBridge(), S_OK);
  PumpUntil([&] { return idle_.load() == 2; });  // the retry meets the same router
  PumpUntil(
      [&] { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Enable ICS Thread: -2147467259") == 1; });
  const std::wstring conflict =
      L"E Unable to Connect -- A router conflicts with the required IP address of 192.168.0.1.\n"
      L"Please reconfigure your router and try again.";
  EXPECT_EQ(Balloons(), (std::vector<std::wstring>{L"I Enabling Lumetra Portable Connection...", conflict,
                                                   L"I Enabling Lumetra Portable Connection...", conflict}));
  for (const std::wstring& call : Sharing()) EXPECT_EQ(call.rfind(L"EnableSharing", 0), std::wstring::npos) << call;
  EXPECT_EQ(Lines(L"Successfully pinged 192.168.0.1, this is also the gateway.").size(), 2u);
  std::wstring activePublic, activePrivate;
  GetActivePair(activePublic, activePrivate);
  EXPECT_EQ(activePrivate, L"");
  // The same router that is not the gateway does not stop it.
  Teardown();
  ASSERT_TRUE(LumetraUsbUnplug(player_.interfacePath));
  net_.adapters[0].gateway = "10.0.0.1";
  idle_ = 0;
  Forget();
  ASSERT_TRUE(LumetraUsbPlug(player_));
  EXPECT_EQ(SetUpBridge(), S_OK);
  EXPECT_EQ(idle_.load(), 1);
  EXPECT_EQ(Balloons(), kEnabled);
  EXPECT_EQ(LumetraIcmpTakeRecords().at(0).replies, 1u);
}

TEST_F(BridgeTest, ResetTurnsOffEveryPublicConnectionAndEmptiesThePublicSide) {
  // No public connection: nothing shown.
  EXPECT_EQ(SetUpBridge(), S_FALSE);  // no player
  EXPECT_EQ(ResetICS(), S_OK);
  EXPECT_EQ(Lines(L"There are "), std::vector<std::wstring>{L"There are 0 Public Connection(s)"});
  EXPECT_TRUE(Balloons().empty());

  // Two, of which the second stays on.
  LumetraSharingSetModel({true,
                          {{kPublicGuid, L"Internet", true, 0},
                           {kSecondGuid, kSecondName, true, 0},
                           {kPlayerGuid, kPlayerName, true, 1}}});
  LumetraSharingSetAnswers({{L"DisableSharing", kSecondGuid, E_ACCESSDENIED}});
  SetActivePair(kPublicGuid, kPlayerGuid);
  Forget();
  EXPECT_EQ(ResetICS(), E_ACCESSDENIED);
  EXPECT_EQ(Balloons(),
            (std::vector<std::wstring>{L"I Resetting Lumetra Portable Connection...",
                                       L"I Lumetra Portable Connection Successfully Disabled!",
                                       L"I Resetting Lumetra Portable Connection...",
                                       L"E Unable to Connect -- Reconnect Lumetra Portable and Try Again"}));
  EXPECT_EQ(Lines(L"Unable to reset ICS for "),
            std::vector<std::wstring>{L"Unable to reset ICS for " + kSecondGuid + L": " +
                                      std::to_wstring(static_cast<long>(E_ACCESSDENIED))});
  std::wstring activePublic, activePrivate;
  GetActivePair(activePublic, activePrivate);
  EXPECT_EQ(activePublic, L"");
  EXPECT_EQ(activePrivate, kPlayerGuid);

  // A stale record: one repair and one more call.
  LumetraSharingSetModel({true, {{kPublicGuid, L"Internet", true, 0}, {kSecondGuid, kSecondName, false, 0}}});
  LumetraHomeNetSetMarks({{kSecondGuid, true, false}});
  Forget();
  EXPECT_EQ(ResetICS(), S_OK);
  EXPECT_EQ(Sharing(), (std::vector<std::wstring>{L"DisableSharing " + kPublicGuid + L" -2147220991",
                                                  L"DisableSharing " + kPublicGuid}));
  EXPECT_EQ(Lines(L"Attempting WMI Repair").size(), 1u);
  Teardown();
}

TEST_F(BridgeTest, WithoutSharingTheSetUpFailsAndLeavesTheBridgeTornDownForASecondTry) {
  LumetraSharingSetModel({false, {}});
  EXPECT_EQ(SetUpBridge(), E_FAIL);
  EXPECT_EQ(Lines(L"CanNetbridgeRun() Failed: "), std::vector<std::wstring>{L"CanNetbridgeRun() Failed: -2147467259"});
  EXPECT_FALSE(BridgeApp());
  EXPECT_FALSE(FindWindowW(L"NetBridgeClass", L"Hidden Window"));
  // Set up again, now that sharing is there; COM security was set by the first try.
  LumetraSharingSetModel({true, {{kPublicGuid, L"Internet", false, 0}}});
  EXPECT_EQ(SetUpBridge(), S_FALSE);
  EXPECT_TRUE(FindWindowW(L"NetBridgeClass", L"Hidden Window"));
  Teardown();
}

TEST_F(BridgeTest, TheWindowIgnoresForeignRetriesAndBroadcastsForVolumes) {
  EXPECT_EQ(SetUpBridge(), S_FALSE);
  HWND hidden = FindWindowW(L"NetBridgeClass", L"Hidden Window");
  ASSERT_TRUE(hidden);
  Forget();
  // A retry whose id the bridge never handed out starts nothing.
  ASSERT_TRUE(PostMessageW(hidden, WM_ENABLEICS, 0x4242, 0x1234));
  PumpPending();
  EXPECT_EQ(Lines(L"WM_ENABLEICS for no pending retry").size(), 1u);
  EXPECT_TRUE(Lines(L"Spinning Enable ICS Thread").empty());
  // A volume's arrival: two lines and no thread.
  LumetraDeviceChangeBroadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME);
  EXPECT_EQ(Trimmed(app_.DiagLines()).size(), 3u);
  EXPECT_EQ(Lines(L"WM_DEVICECHANGE Message Received").size(), 1u);
  EXPECT_EQ(Lines(L"DBT_DEVICEARRIVAL Reason Received").size(), 1u);
  Teardown();
}

TEST_F(BridgeTest, WithoutACallerWindowEachWorkerIsWaitedForAndNoBalloonShows) {
  EXPECT_EQ(SetupICS(&app_, nullptr, 0, {}, {}), S_FALSE);
  setUp_ = true;
  Forget();
  ASSERT_TRUE(LumetraUsbPlug(player_));  // returns once the worker is done
  std::vector<std::wstring> lines = Trimmed(app_.DiagLines());
  auto waiting = std::find(lines.begin(), lines.end(),
                           L"Waiting for Device Change Thread to complete (no HWND to send message back on)...");
  auto completed = std::find(lines.begin(), lines.end(), L"Device Change Thread completed.");
  auto exited = std::find(lines.begin(), lines.end(), L"Exiting Device Change Thread: 0");
  ASSERT_NE(completed, lines.end());
  // The worker may end before the window's thread writes its waiting line; the completion line
  // comes after both.
  EXPECT_LT(waiting, completed);
  EXPECT_LT(exited, completed);
  EXPECT_TRUE(Balloons().empty());
  EXPECT_EQ(Sharing(), EnableAll(kPlayerGuid));
  // The monitor's timer, asked for on the worker, runs on this thread.
  PumpPending();
  EXPECT_EQ(Second(), 1);
}

// The player goes before the window's thread has served the enable's request for the monitor:
// that request finds the monitor stopped, with and without a caller window.
TEST_F(BridgeTest, APlayerUnpluggedBeforeItsMonitorStartedIsNotMonitored) {
  EXPECT_EQ(SetUpBridge(), S_FALSE);
  Forget();
  ASSERT_TRUE(LumetraUsbPlug(second_));
  // The worker ends without this thread serving its queue: the request waits there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Device Change Thread: 0") != 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(idle_.load(), 1);
  ASSERT_TRUE(LumetraUsbUnplug(second_.interfacePath));
  PumpPending();
  EXPECT_EQ(Second(), 0);
  EXPECT_EQ(Second(), 0);
  Teardown();

  EXPECT_EQ(SetupICS(&app_, nullptr, 0, {}, {}), S_FALSE);
  setUp_ = true;
  SetActivePair(L"", L"");
  ASSERT_TRUE(LumetraUsbPlug(player_));  // returns once the worker is done
  ASSERT_TRUE(LumetraUsbUnplug(player_.interfacePath));
  PumpPending();
  EXPECT_EQ(Second(), 0);
  // Plugged again and left in: monitored as before.
  ASSERT_TRUE(LumetraUsbPlug(player_));
  PumpPending();
  EXPECT_EQ(Second(), 1);
}

// A second player's enable moves the bridge to it: the first player's removal leaves the monitor
// running, the second's stops it.
TEST_F(BridgeTest, TheMonitorFollowsTheBridgeToASecondPlayer) {
  ASSERT_TRUE(LumetraUsbPlug(player_));
  EXPECT_EQ(SetUpBridge(), S_OK);
  EXPECT_EQ(Second(), 1);
  ASSERT_TRUE(LumetraUsbPlug(second_));
  PumpUntil([&] { return idle_.load() == 2; });
  PumpUntil([&] { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Device Change Thread: 0") == 1; });
  std::wstring activePublic, activePrivate;
  GetActivePair(activePublic, activePrivate);
  ASSERT_EQ(activePrivate, kSecondGuid);
  EXPECT_EQ(Second(), 1);
  ASSERT_TRUE(LumetraUsbUnplug(player_.interfacePath));
  EXPECT_EQ(Second(), 1);
  ASSERT_TRUE(LumetraUsbUnplug(second_.interfacePath));
  EXPECT_EQ(Second(), 0);
  Teardown();

  // The second player goes before the window's thread has served its enable's request.
  SetActivePair(L"", L"");
  idle_ = 0;
  ASSERT_TRUE(LumetraUsbPlug(player_));
  EXPECT_EQ(SetUpBridge(), S_OK);
  Forget();
  ASSERT_TRUE(LumetraUsbPlug(second_));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Exiting Device Change Thread: 0") != 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(LumetraUsbUnplug(second_.interfacePath));
  PumpPending();
  EXPECT_EQ(Second(), 0);
  Teardown();
}

// ---- over the machine's own read-only network facts ----------------------------------------------

std::string ReadAll(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> AdapterRows() {
  ULONG bytes = 0;
  GetAdaptersInfo(nullptr, &bytes);
  std::vector<unsigned char> table(bytes);
  GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(table.data()), &bytes);
  std::vector<std::string> rows;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(table.data()); bytes && a; a = a->Next)
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next)
      rows.push_back(std::string(a->AdapterName) + " " + a->Description + " " + ip->IpAddress.String + " " +
                     ip->IpMask.String + " " + a->GatewayList.IpAddress.String);
  return rows;
}

class ReadOnlyBridge : public lumetra::testing::SandboxTest {};

TEST_F(ReadOnlyBridge, AFullRunLeavesTheMachinesAdaptersAddressesAndRoutesAsTheyWere) {
  lumetra::testing::RecordingApp app;
  LumetraTimerClockFreeze(TRUE);
  std::vector<std::string> adapters = AdapterRows();
  std::string routes = ReadAll("/proc/net/route");
  DWORD loIndex = 0;
  ASSERT_EQ(GetBestInterface(inet_addr("127.0.0.1"), &loIndex), static_cast<DWORD>(NO_ERROR));
  std::wstring loGuid;
  {
    ULONG bytes = 0;
    GetAdaptersInfo(nullptr, &bytes);
    std::vector<unsigned char> table(bytes);
    GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(table.data()), &bytes);
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(table.data()); a; a = a->Next)
      if (a->Index == loIndex) loGuid.assign(a->AdapterName, a->AdapterName + std::strlen(a->AdapterName));
  }
  ASSERT_FALSE(loGuid.empty());
  lumetra::settings::CGlobalSettings settings(KEY_WRITE);
  settings.SetString(L"NETBRIDGE_SERVICE_HOST", L"localhost");
  settings.SetString(L"NETBRIDGE_SERVICE_ADDRESS", L"127.0.0.1");
  LumetraSharingSetModel({true, {{loGuid, L"Loopback", false, 0}, {kPlayerGuid, kPlayerName, false, 0}}});
  BridgeTest::SeedConnection(loGuid, L"Loopback", 1, {{L"DhcpNameServer", L"127.0.0.53"}});
  BridgeTest::SeedConnection(kPlayerGuid, kPlayerName, 0, {{L"IPAddress", L"192.168.0.50"}, {L"NameServer", L""}});
  LumetraIcmpSetReachable({});
  LumetraNetshTakeRecords();
  LumetraShellExecuteTakeRecords();
  LumetraWinExecTakeRecords();
  LumetraSharingTakeRecords();
  LumetraUsbFunction player = LumetraUsbMakeFunction(0x7D5E, 0x0100, L"ro0001", GUID_DEVCLASS_NET);
  player.adapterGuids = {kPlayerGuid};
  ASSERT_TRUE(LumetraUsbPlug(player));

  EXPECT_EQ(SetupICS(&app, nullptr, 0, {}, {}), S_OK);
  for (int i = 0; i < 3; ++i) {
    LumetraTimerClockAdvance(1000);
    PumpPending();
  }
  EXPECT_EQ(ResetICS(), S_OK);
  EXPECT_TRUE(LumetraUsbUnplug(player.interfacePath));
  EXPECT_EQ(TeardownICS(), S_OK);

  // Sharing changed only the model; the one program run was the recorded netsh.
  std::vector<LumetraSharingRecord> sharing = LumetraSharingTakeRecords();
  EXPECT_FALSE(sharing.empty());
  std::vector<LumetraNetshRecord> runs = LumetraNetshTakeRecords();
  EXPECT_FALSE(runs.empty());
  for (const LumetraNetshRecord& run : runs) EXPECT_NE(run.args.at(0).find(L"netsh.exe"), std::wstring::npos);
  EXPECT_TRUE(LumetraShellExecuteTakeRecords().empty());
  EXPECT_TRUE(LumetraWinExecTakeRecords().empty());
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"Cannot determine IP Address of Private Connection"), 3);
  EXPECT_EQ(AdapterRows(), adapters);
  EXPECT_EQ(ReadAll("/proc/net/route"), routes);
  SetActivePair(L"", L"");
  LumetraTimerClockFreeze(FALSE);
}

}  // namespace
}  // namespace lumetra::netbridge
