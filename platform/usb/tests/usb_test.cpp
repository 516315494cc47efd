// The simulated USB bus: SetupAPI's "USB" devices, broadcasts on the registered window's own
// thread, a network function's adapter keys, and the recovery device's pipes.
#include <win/dbt.h>
#include <win/file.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/setupapi.h>
#include <win/thread.h>
#include <win/window.h>
#include <win/winsvc.h>

#include "platform/usb/tests/usb_listener.h"
#include "testing/ChildProcess.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using lumetra::testing::SandboxTest;

// Drives the simulated bus through the Windows API and checks what a program would see. The
// fixture registers a window whose procedure writes each device broadcast into the test's own
// record through a global pointer, which is set before the registration and cleared after the
// window is gone. Most plugs run on a helper thread while the test thread pumps messages, since a
// plug waits for the window's answer. The tests of other processes start this program again as a
// child, and the two sides meet through the files "ready" and "seen" in a sandbox folder.
struct Seen {
  std::vector<std::wstring> lines;  // "event name" per broadcast
  DWORD thread = 0;
};
Seen* g_seen = nullptr;

// Turns a broadcast into text the tests can compare whole: the arrival of a device interface reads
// "32768 5 " and its path, a removal "32772 5 " and its path. Types other than a device interface
// have no name to read, so their line ends after the type.
LRESULT SeenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wParam, lParam);
  auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  std::wstring line = std::to_wstring(wParam) + L" " + std::to_wstring(header->dbch_devicetype);
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
    line += L" " + std::wstring(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name);
  g_seen->lines.push_back(line);
  // Keeps the thread of the latest broadcast, to show that it came on the thread that owns the
  // window.
  g_seen->thread = GetCurrentThreadId();
  return TRUE;
}

class UsbBusTest : public SandboxTest {
protected:
  void SetUp() override {
    // Set before the window is registered, as SeenProc uses the pointer without a check.
    g_seen = &seen_;
    window_ = lumetra::testing::ListenForUsbDevices(L"UsbBusTest", SeenProc, notify_);
    ASSERT_NE(notify_, nullptr);
  }
  void TearDown() override {
    UnregisterDeviceNotification(notify_);
    DestroyWindow(window_);
    UnregisterClassW(L"UsbBusTest", nullptr);
    g_seen = nullptr;
  }
  Seen seen_;
  HWND window_ = nullptr;
  HDEVNOTIFY notify_ = nullptr;
};

// Gives "instance id, space, class GUID" for each present USB device, in the order the set lists
// them. The tests compare without sorting, so they rely on that order too.
std::vector<std::wstring> UsbInstanceIds() {
  std::vector<std::wstring> ids;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // The call fails once i is past the last device, which ends the loop; an empty bus gives an
  // empty list.
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    wchar_t id[260];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &device, id, 260, nullptr));
    wchar_t cls[64] = {};
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_CLASSGUID, nullptr, reinterpret_cast<BYTE*>(cls),
                                                  sizeof cls, nullptr));
    ids.push_back(std::wstring(id) + L" " + cls);
  }
  SetupDiDestroyDeviceInfoList(set);
  return ids;
}

TEST_F(UsbBusTest, PluggedFunctionsAreListedAndBroadcastOnTheWindowsThread) {
  LumetraUsbFunction net = LumetraUsbMakeFunction(0x7D5E, 0x0100, L"Sn1", GUID_DEVCLASS_NET);
  // One serial, two spellings: "Sn1" is lower-cased in the interface path and upper-cased in the
  // instance id.
  EXPECT_EQ(net.interfacePath, L"\\\\?\\usb#vid_7d5e&pid_0100#sn1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(net.instanceId, L"USB\\VID_7D5E&PID_0100\\SN1");
  EXPECT_EQ(net.hardwareIds,
            (std::vector<std::wstring>{L"USB\\VID_7D5E&PID_0100&REV_0001", L"USB\\VID_7D5E&PID_0100"}));
  // Shows up further down as a "#{...}" subkey of the adapter's device class key.
  net.adapterGuids = {L"{11111111-2222-3333-4444-555555555555}"};
  LumetraUsbFunction rec = LumetraUsbMakeFunction(0x7D5E, 0x0108, L"Sn1", GUID_DEVCLASS_USB);

  // plugged from another thread: the broadcast waits for this thread to look at its queue
  std::atomic<bool> plugged{false};
  std::thread plugger([&] { plugged = LumetraUsbPlug(net) && LumetraUsbPlug(rec); });
  // Must come before the join: the helper is inside a plug that waits for this thread, so joining
  // first would leave both waiting.
  EXPECT_TRUE(lumetra::testing::PumpUntil([&] { return plugged.load(); }));
  plugger.join();
  EXPECT_EQ(seen_.thread, GetCurrentThreadId());
  EXPECT_FALSE(LumetraUsbPlug(net));  // already there
  EXPECT_EQ(UsbInstanceIds(),
            (std::vector<std::wstring>{L"USB\\VID_7D5E&PID_0100\\SN1 {4d36e972-e325-11ce-bfc1-08002be10318}",
                                       L"USB\\VID_7D5E&PID_0108\\SN1 {36fc9e60-c465-11cf-8056-444553540000}"}));

  HKEY key = nullptr;
  // A registry key name cannot hold a backslash, so each one in the interface path becomes '#':
  // "\\?\" turns into "##?#".
  std::wstring path =
      L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{AD498944-762F-11D0-8DCB-00C04FC3358C}\\"
      L"##?#USB#VID_7D5E&PID_0100#SN1#{ad498944-762f-11d0-8dcb-00c04fc3358c}";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t value[260] = {};
  DWORD bytes = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, L"DeviceInstance", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes),
            ERROR_SUCCESS);
  EXPECT_STREQ(value, L"USB\\VID_7D5E&PID_0100\\SN1");
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[260];
    // Set anew in each round, because the call replaces it with the length of the name it
    // returned.
    DWORD size = 260;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  RegCloseKey(key);
  // Sorted so that the enumeration order does not matter; '#' comes before 'C'.
  std::sort(subkeys.begin(), subkeys.end());
  EXPECT_EQ(subkeys, (std::vector<std::wstring>{L"#{11111111-2222-3333-4444-555555555555}", L"Control"}));

  // Runs on the window's own thread, so the broadcast arrives within the call and needs no
  // pumping.
  EXPECT_TRUE(LumetraUsbUnplug(net.interfacePath));
  EXPECT_TRUE(LumetraUsbUnplug(rec.interfacePath));
  EXPECT_FALSE(LumetraUsbUnplug(rec.interfacePath));
  LumetraDeviceChangeBroadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME);
  // The whole list is compared, which also proves that the refused second plug and second unplug
  // sent nothing. The volume broadcast adds only "32768 2".
  EXPECT_EQ(seen_.lines,
            (std::vector<std::wstring>{L"32768 5 " + net.interfacePath, L"32768 5 " + rec.interfacePath,
                                       L"32772 5 " + net.interfacePath, L"32772 5 " + rec.interfacePath, L"32768 2"}));
  EXPECT_TRUE(UsbInstanceIds().empty());
}

// The other process of the tests below: a window registered for device interfaces that notes
// each broadcast in a file before it answers, and ends after the first arrival. In a folder
// named "service" it runs as a service, started for "LumetraUsbTest".
LRESULT ChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wParam, lParam);
  auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
  // The stream is a temporary, closed at the end of this statement. The line is therefore in the
  // file before the answer goes back, and the test can read it as soon as its plug returns.
  std::wofstream(std::getenv("LUMETRA_USB_CHILD") + std::string("/seen"), std::ios::app)
      << wParam << L" " << record->dbcc_name << L"\n";
  if (wParam == DBT_DEVICEARRIVAL) PostQuitMessage(0);
  return TRUE;
}

// Carries the result out of ChildMain, which as a service's main function returns nothing. It
// stays false when the registration fails or the watchdog fires first.
bool g_childArrived = false;

// Serves as the service's main function and as a plain call, so both kinds of child do exactly the
// same work.
void WINAPI ChildMain(DWORD, LPWSTR*) {
  const char* folder = std::getenv("LUMETRA_USB_CHILD");
  HDEVNOTIFY notify = nullptr;
  HWND window = lumetra::testing::ListenForUsbDevices(L"UsbBusChild", ChildProc, notify);
  if (!notify) return;
  // Written only after the registration, because the test plugs as soon as it sees this file.
  std::ofstream(std::string(folder) + "/ready") << "ready";
  SetTimer(window, 1, 120000, nullptr);  // a watchdog: the test's process may be gone
  MSG message;
  // Ends on the quit message, for which GetMessageW gives 0, and on an error, for which it gives
  // -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    DispatchMessageW(&message);
  }
  // Each noted broadcast ends in a newline, so finding one means that a whole line was written.
  g_childArrived = lumetra::testing::ReadFile(std::string(folder) + "/seen").find('\n') != std::string::npos;
  UnregisterDeviceNotification(notify);
  DestroyWindow(window);
}

TEST(UsbBusChild, NotesBroadcastsOfAnotherProcess) {
  const char* folder = std::getenv("LUMETRA_USB_CHILD");
  // In an ordinary run of all tests the variable is not set, and the case must not fail for that.
  if (!folder) GTEST_SKIP() << "run by UsbBusTest's tests of other processes";
  std::string text = folder;
  // Only the last part of the path decides: ".../service" runs as a service, ".../plain" does not.
  if (text.size() >= 8 && text.compare(text.size() - 8, 8, "/service") == 0) {
    setenv("LUMETRA_SERVICE_NAME", "LumetraUsbTest", 1);
    // An array rather than a literal, since the service table takes a pointer to writable
    // characters.
    wchar_t name[] = L"LumetraUsbTest";
    SERVICE_TABLE_ENTRYW table[] = {{name, ChildMain}, {nullptr, nullptr}};
    ASSERT_TRUE(StartServiceCtrlDispatcherW(table));
  } else {
    ChildMain(0, nullptr);
  }
  EXPECT_TRUE(g_childArrived);
}

class UsbBusOtherProcessTest : public UsbBusTest {
protected:
  // Starts the child in sandbox folder `name` and waits until its window is registered.
  pid_t StartChild(const std::string& name) {
    folder_ = sandbox_.Path(name);
    EXPECT_EQ(std::system(("mkdir -p '" + folder_ + "'").c_str()), 0);
    pid_t child =
        lumetra::testing::StartSelf("UsbBusChild.NotesBroadcastsOfAnotherProcess", "LUMETRA_USB_CHILD", folder_);
    EXPECT_GT(child, 0);
    // Looks every 10 ms for up to 60 seconds, so a child that never gets ready fails the test
    // instead of hanging it.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lumetra::testing::ReadFile(folder_ + "/ready").empty() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only an EXPECT, because ASSERT cannot be used in a function that returns a value. The tests
    // check the file again with ASSERT before they plug.
    EXPECT_FALSE(lumetra::testing::ReadFile(folder_ + "/ready").empty());
    return child;
  }
  // Plugs from a thread of its own while this thread pumps for the own window's arrival; the
  // plug has returned when this returns.
  void PlugAndPump(const LumetraUsbFunction& stick) {
    std::atomic<bool> plugged{false};
    std::thread plugger([&] {
      EXPECT_TRUE(LumetraUsbPlug(stick));
      plugged = true;
      // Wakes the pump after the flag is set; without a message it might sleep on and not look at
      // the flag.
      PostThreadMessageW(self_, WM_NULL, 0, 0);
    });
    EXPECT_TRUE(lumetra::testing::PumpUntil([&] { return plugged.load(); }));
    plugger.join();
    ASSERT_EQ(seen_.lines.size(), 1u);  // this process's own window had it, on its own thread
  }
  std::string folder_;
  // Taken when the fixture is made, on the test's thread, so that the helper thread knows where to
  // post.
  DWORD self_ = GetCurrentThreadId();
};

TEST_F(UsbBusOtherProcessTest, APlugReachesTheWindowsOfAServiceProcess) {
  pid_t child = StartChild("service");
  ASSERT_FALSE(lumetra::testing::ReadFile(folder_ + "/ready").empty());
  LumetraUsbFunction stick = LumetraUsbMakeFunction(0x0781, 0x5567, L"far", GUID_DEVCLASS_USB);
  PlugAndPump(stick);
  // the plug returned once the other process's window had the arrival
  EXPECT_EQ(lumetra::testing::ReadFile(folder_ + "/seen"),
            "32768 " + std::string(stick.interfacePath.begin(), stick.interfacePath.end()) + "\n");
  // The child quits by itself after its first arrival and exits with 0 only if it noted one.
  EXPECT_EQ(lumetra::testing::WaitForExit(child, 60000), 0);
  EXPECT_TRUE(LumetraUsbUnplug(stick.interfacePath));
}

TEST_F(UsbBusOtherProcessTest, AnOrdinaryProcessHearsNoOtherProcessesPlugs) {
  pid_t child = StartChild("plain");
  ASSERT_FALSE(lumetra::testing::ReadFile(folder_ + "/ready").empty());
  LumetraUsbFunction stick = LumetraUsbMakeFunction(0x0781, 0x5568, L"near", GUID_DEVCLASS_USB);
  PlugAndPump(stick);
  // a plug waits for every process that listens, so one that was reached has noted it by now
  EXPECT_EQ(lumetra::testing::ReadFile(folder_ + "/seen"), "");
  EXPECT_TRUE(LumetraUsbUnplug(stick.interfacePath));
  EXPECT_EQ(lumetra::testing::ReadFile(folder_ + "/seen"), "");
  // This child heard no arrival and would run on until its watchdog, so it is killed; the -2
  // expected below stands for that end.
  kill(child, SIGKILL);
  EXPECT_EQ(lumetra::testing::WaitForExit(child, 60000), -2);
}

TEST_F(UsbBusTest, RecoveryPipesCarryPacketsAndFailOnceTheDeviceIsGone) {
  LumetraUsbFunction rec = LumetraUsbMakeFunction(0x7D5E, 0x0108, L"pipes", GUID_DEVCLASS_USB);
  rec.recovery = true;
  LumetraRecoveryScript script;
  // Short, because the read that finds nothing below has to wait it out in full.
  script.pipeTimeoutMs = 200;
  // Set before the pipes are opened, as the time-out is fixed on each pipe when it opens.
  LumetraUsbSetRecoveryScript(rec.interfacePath, script);
  std::wstring read = rec.interfacePath + L"\\PIPE00", write = rec.interfacePath + L"\\PIPE01";
  EXPECT_EQ(CreateFileW(read.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // not plugged
  ASSERT_TRUE(LumetraUsbPlug(rec));
  HANDLE in = CreateFileW(read.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The second open completes the pair, and only then does the device begin to serve.
  HANDLE out = CreateFileW(write.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);

  // The magic 0x7D5E0108 with its lowest byte first, then the length 24; the command number sits
  // at offset 20.
  uint8_t command[24] = {0x08, 0x01, 0x5E, 0x7D, 24, 0, 0, 0};
  command[20] = 1;  // CMD_GET_DEVICE_STATUS
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(out, command, 24, &done, nullptr));
  uint8_t answer[24] = {};
  ASSERT_TRUE(ReadFile(in, answer, 24, &done, nullptr));
  EXPECT_EQ(done, 24u);
  EXPECT_EQ(std::memcmp(answer, command, 4), 0);  // the magic
  // nothing more to read: the pipe's time-out
  EXPECT_FALSE(ReadFile(in, answer, 24, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  // Shuts the device's ends down: from here a write fails, while a read succeeds with 0 bytes.
  ASSERT_TRUE(LumetraUsbUnplug(rec.interfacePath));
  EXPECT_FALSE(WriteFile(out, command, 24, &done, nullptr));
  EXPECT_TRUE(ReadFile(in, answer, 24, &done, nullptr));
  EXPECT_EQ(done, 0u);  // the end of the pipe
  CloseHandle(in);
  CloseHandle(out);
  // The record outlives the unplug. It holds the one command that was served, not the write that
  // failed afterwards.
  EXPECT_EQ(LumetraUsbRecoveryRecord(rec.interfacePath).commands, std::vector<DWORD>{1});
  // The open tried before the plug is not counted.
  EXPECT_EQ(LumetraUsbRecoveryRecord(rec.interfacePath).opens, 2);
}

}  // namespace
