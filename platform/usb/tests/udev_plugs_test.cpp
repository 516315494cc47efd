// The real machine's USB plugs against umockdev's mock of udev: USB devices added to and removed
// from the mock reach the windows registered for USB device interfaces as the system's
// broadcasts, with the interface path Windows gives them; one there at the registration is told
// of when it goes only; a device's interfaces are not devices, nor an add told again. A headless
// run hears nothing of
// the bus unless it asks. The mock needs umockdev's preload, so each case runs in a child of
// this program under umockdev-wrapper.
#include <win/dbt.h>
#include <win/lumetra_test_hooks.h>
#include <win/setupapi.h>
#include <win/window.h>

#include "platform/usb/tests/usb_listener.h"
#include "testing/ChildProcess.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kChild[] = "LUMETRA_USB_UDEV_CHILD";
constexpr char kAsks[] = "LUMETRA_USB_UDEV_TEST_ASKS";

std::vector<std::wstring>* g_lines = nullptr;

LRESULT SeenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wParam, lParam);
  auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  std::wstring line = wParam == DBT_DEVICEARRIVAL          ? L"arrival"
                      : wParam == DBT_DEVICEREMOVECOMPLETE ? L"removal"
                                                           : L"other";
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
    line += L" " + std::wstring(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name);
  g_lines->push_back(line);
  return TRUE;
}

std::wstring Path(const wchar_t* ids, const wchar_t* instance) {
  return std::wstring(L"\\\\?\\usb#") + ids + L"#" + instance + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// A USB device of the mock (serial may be null: none); its sysfs path. The mock tells its
// monitors of the add, as the kernel does.
std::string AddDevice(UMockdevTestbed* bed, const char* name, const char* vendor, const char* product,
                      const char* serial) {
  gchar* path = serial
                    ? umockdev_testbed_add_device(bed, "usb", name, nullptr, "idVendor", vendor, "idProduct", product,
                                                  "serial", serial, nullptr, "DEVTYPE", "usb_device", nullptr)
                    : umockdev_testbed_add_device(bed, "usb", name, nullptr, "idVendor", vendor, "idProduct", product,
                                                  nullptr, "DEVTYPE", "usb_device", nullptr);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

void AddInterface(UMockdevTestbed* bed, const std::string& device, const char* name) {
  g_free(umockdev_testbed_add_device(bed, "usb", name, device.c_str(), "bInterfaceClass", "06", nullptr, "DEVTYPE",
                                     "usb_interface", nullptr));
}

// The sockets the preload made for udev monitors in this process.
int MonitorSockets(UMockdevTestbed* bed) {
  gchar* root = umockdev_testbed_get_root_dir(bed);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    if (entry.path().filename().string().rfind("event", 0) == 0) ++count;
  g_free(root);
  return count;
}

class UdevPlugsTest : public lumetra::testing::SandboxTest {
protected:
  void TearDown() override {
    if (notify_) UnregisterDeviceNotification(notify_);
    if (window_) DestroyWindow(window_);
    UnregisterClassW(L"UdevPlugsTest", nullptr);
    g_lines = nullptr;
    if (bed_) g_object_unref(bed_);
  }

  // Runs the case again in a child under umockdev's preload, asking for the real bus or not;
  // true when this is that child.
  bool InMock(bool asks) {
    if (std::getenv(kChild)) return true;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    pid_t child = lumetra::testing::StartSelfUnderUmockdev("UdevPlugsTest." + name, kChild, "1",
                                                           [asks] { ::setenv(kAsks, asks ? "1" : "0", 1); });
    EXPECT_EQ(0, lumetra::testing::WaitForExit(child, 120000)) << "the case under umockdev";
    return false;
  }

  // In the child: the mock, and the run asking for the bus as the parent said.
  void StartMock() {
    bed_ = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment());
    if (std::string(std::getenv(kAsks)) == "1")
      ::setenv("LUMETRA_USB_UDEV", "1", 1);
    else
      ::unsetenv("LUMETRA_USB_UDEV");
  }

  void Register() {
    g_lines = &lines_;
    window_ = lumetra::testing::ListenForUsbDevices(L"UdevPlugsTest", SeenProc, notify_);
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(notify_, nullptr);
  }

  // Serves this thread's queue until count broadcasts came; false when a minute passed first.
  bool WaitFor(size_t count) {
    return lumetra::testing::PumpUntil([&] { return lines_.size() >= count; }, std::chrono::minutes(1));
  }

  UMockdevTestbed* bed_ = nullptr;
  HWND window_ = nullptr;
  HDEVNOTIFY notify_ = nullptr;
  std::vector<std::wstring> lines_;
};

TEST_F(UdevPlugsTest, DevicesAddedAndRemovedReachTheRegisteredWindows) {
  if (!InMock(true)) return;
  StartMock();
  // there at the registration: no arrival (Windows tells of none), but its removal
  std::string present = AddDevice(bed_, "1-1", "091e", "4b48", "PRESENT1");
  Register();
  EXPECT_EQ(1, MonitorSockets(bed_)) << "one monitor, made before the registration returned";

  struct Plug {
    const char* name;
    const char* vendor;
    const char* product;
    const char* serial;
  };
  const Plug plugs[] = {
      {"1-2", "04E8", "6860", "Abc#12"},  // upper-case ids and serial; a '#' in the serial
      {"1-3", "2717", "ff40", nullptr},   // no serial: its place on the bus
      {"1-4", "1d6b", "0002", ""},        // an empty serial too
  };
  std::vector<std::string> added;
  for (const Plug& plug : plugs) {
    // a device and its interface, each added with its uevent
    added.push_back(AddDevice(bed_, plug.name, plug.vendor, plug.product, plug.serial));
    AddInterface(bed_, added.back(), (std::string(plug.name) + ":1.0").c_str());
  }
  ASSERT_TRUE(WaitFor(3)) << ::testing::PrintToString(lines_);
  // an add told again, and a change, are no plugs; the interface going is none either
  umockdev_testbed_uevent(bed_, added[0].c_str(), "add");
  umockdev_testbed_uevent(bed_, added[0].c_str(), "change");
  umockdev_testbed_uevent(bed_, (added[0] + "/1-2:1.0").c_str(), "remove");
  umockdev_testbed_uevent(bed_, added[0].c_str(), "remove");
  umockdev_testbed_uevent(bed_, present.c_str(), "remove");
  umockdev_testbed_uevent(bed_, added[1].c_str(), "remove");
  // removed twice: told once
  umockdev_testbed_uevent(bed_, added[1].c_str(), "remove");
  ASSERT_TRUE(WaitFor(6)) << ::testing::PrintToString(lines_);
  // another device at the place of one whose remove was lost: the first goes, the other comes
  // (once the watch read what was there: it reads a device's attributes when its event comes)
  umockdev_testbed_set_attribute(bed_, added[2].c_str(), "serial", "Other5");
  umockdev_testbed_uevent(bed_, added[2].c_str(), "add");
  umockdev_testbed_uevent(bed_, added[2].c_str(), "remove");
  ASSERT_TRUE(WaitFor(9)) << ::testing::PrintToString(lines_);

  const std::wstring second = Path(L"vid_04e8&pid_6860", L"abc_12");
  const std::wstring third = Path(L"vid_2717&pid_ff40", L"1-3");
  const std::wstring fourth = Path(L"vid_1d6b&pid_0002", L"1-4");
  const std::wstring fifth = Path(L"vid_1d6b&pid_0002", L"other5");
  const std::wstring first = Path(L"vid_091e&pid_4b48", L"present1");
  EXPECT_EQ(lines_, (std::vector<std::wstring>{L"arrival " + second, L"arrival " + third, L"arrival " + fourth,
                                               L"removal " + second, L"removal " + first, L"removal " + third,
                                               L"removal " + fourth, L"arrival " + fifth, L"removal " + fifth}));
}

// The test runner's runs leave the bus alone: no monitor, and a plug on the simulated bus is all
// the window hears.
TEST_F(UdevPlugsTest, AHeadlessRunThatDoesNotAskHearsNothingOfTheBus) {
  if (!InMock(false)) return;
  StartMock();
  Register();
  EXPECT_EQ(0, MonitorSockets(bed_));
  AddDevice(bed_, "1-1", "091e", "4b48", "NOTHEARD");

  LumetraUsbFunction simulated = LumetraUsbMakeFunction(0x7D5E, 0x0100, L"Sim1", GUID_DEVCLASS_USB);
  std::atomic<bool> plugged{false};
  std::thread plugger([&] { plugged = LumetraUsbPlug(simulated); });
  EXPECT_TRUE(lumetra::testing::PumpUntil([&] { return plugged.load(); }));
  plugger.join();
  EXPECT_EQ(lines_, (std::vector<std::wstring>{L"arrival " + simulated.interfacePath}));
  EXPECT_TRUE(LumetraUsbUnplug(simulated.interfacePath));
}

}  // namespace
