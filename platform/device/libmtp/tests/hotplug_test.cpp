// The udev path of the libmtp back end against umockdev's mock of the bus: MTP players added to
// and removed from the mock arrive and go as the device manager's notifications, with their
// canonical names; one there when the source starts is found; other USB devices are not players;
// a player whose remove was lost goes when another comes at its port; a PTP camera has one look.
// The mock needs umockdev's preload, so each case runs in a child of this program under
// umockdev-wrapper; libmtp's part (the players on the bus, their opening) is a stand-in that
// answers for the devices the case puts in the mock.
#include <win/com.h>
#include <win/mswmdm.h>
#include <win/ocidl.h>
#include <win/window.h>

#include "platform/device/libmtp/mtp_session.h"
#include "testing/ChildProcess.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace mtp = lumetra::device::mtp;

constexpr char kChild[] = "LUMETRA_MTP_HOTPLUG_CHILD";

// The players the case says are on the bus; opening one gives a token libmtp never sees.
class StandInBus : public mtp::Bus {
public:
  struct Player {
    uint32_t bus;
    uint8_t devnum;
    uint16_t vendorId, productId;
    std::wstring serial;
  };
  void Put(const Player& player) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_players.push_back(player);
  }
  void Take(uint8_t devnum) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_players.begin(); it != m_players.end(); ++it)
      if (it->devnum == devnum) {
        m_players.erase(it);
        return;
      }
  }
  bool Detect(std::vector<LIBMTP_raw_device_t>& found) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_looks;
    found.clear();
    for (const Player& player : m_players) {
      LIBMTP_raw_device_t raw{};
      raw.bus_location = player.bus;
      raw.devnum = player.devnum;
      raw.device_entry.vendor_id = player.vendorId;
      raw.device_entry.product_id = player.productId;
      found.push_back(raw);
    }
    return true;
  }
  LIBMTP_mtpdevice_t* Open(LIBMTP_raw_device_t& raw, std::wstring& serial) override {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Player& player : m_players)
      if (player.devnum == raw.devnum) serial = player.serial;
    ++m_open;
    return reinterpret_cast<LIBMTP_mtpdevice_t*>(&m_token);
  }
  void Release(LIBMTP_mtpdevice_t*) override {
    std::lock_guard<std::mutex> hold(m_lock);
    --m_open;
  }
  std::unique_ptr<mtp::PtpPipe> Pipe(const mtp::Session&) override { return nullptr; }
  void Opened(const mtp::Session&) override {}
  int Open() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open;
  }
  int Looks() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_looks;
  }

private:
  std::mutex m_lock;
  std::vector<Player> m_players;
  int m_open = 0;
  int m_looks = 0;
  char m_token = 0;
};

// The manager's notifications, as the advising thread's queue delivers them.
class Sink : public IWMDMNotification {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IWMDMNotification ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT WMDMMessage(DWORD type, LPCWSTR name) override {
    messages.emplace_back(type == WMDM_MSG_DEVICE_ARRIVAL   ? L"arrival"
                          : type == WMDM_MSG_DEVICE_REMOVAL ? L"removal"
                                                            : L"other",
                          name ? name : L"");
    return S_OK;
  }
  // Serves this thread's queue until count messages came; false when a minute passed first.
  bool WaitFor(size_t count) {
    return lumetra::testing::PumpUntil([&] { return messages.size() >= count; }, std::chrono::minutes(1));
  }
  std::vector<std::pair<std::wstring, std::wstring>> messages;
};

std::wstring Canonical(const wchar_t* ids, const wchar_t* serial) {
  return std::wstring(L"\\\\?\\usb#") + ids + L"#" + serial + L"#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
}

// A USB device of the mock: its sysfs path.
std::string AddUsbDevice(UMockdevTestbed* bed, const char* name, const char* vendor, const char* product,
                         const char* devnum, bool markedMtp) {
  gchar* path = umockdev_testbed_add_device(
      bed, "usb", name, nullptr,
      // attributes
      "idVendor", vendor, "idProduct", product, "busnum", "1", "devnum", devnum, "bDeviceClass", "00", nullptr,
      // properties
      "DEVTYPE", "usb_device", "BUSNUM", "001", "DEVNUM", devnum, markedMtp ? "ID_MTP_DEVICE" : nullptr, "1", nullptr);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

void AddInterface(UMockdevTestbed* bed, const std::string& device, const char* name, const char* klass, const char* sub,
                  const char* protocol, const char* text) {
  gchar* path = umockdev_testbed_add_device(bed, "usb", name, device.c_str(), "bInterfaceClass", klass,
                                            "bInterfaceSubClass", sub, "bInterfaceProtocol", protocol, "interface",
                                            text, nullptr, "DEVTYPE", "usb_interface", nullptr);
  g_free(path);
}

class HotplugTest : public lumetra::testing::SandboxTest {
protected:
  // Runs the case again in a child under umockdev's preload; true when this is that child.
  bool InMock() {
    if (std::getenv(kChild)) return true;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    pid_t child = lumetra::testing::StartSelfUnderUmockdev("HotplugTest." + name, kChild, "1");
    EXPECT_EQ(0, lumetra::testing::WaitForExit(child, 120000)) << "the case under umockdev";
    return false;
  }
};

TEST_F(HotplugTest, PlayersAddedAndRemovedInTheMockArriveAndGoWithTheirNames) {
  if (!InMock()) return;
  UMockdevTestbed* bed = umockdev_testbed_new();
  ASSERT_TRUE(umockdev_in_mock_environment());
  StandInBus bus;

  // there when the source starts: found at its first look
  std::string first = AddUsbDevice(bed, "1-1", "091e", "4b48", "2", true);
  bus.Put({1, 2, 0x091e, 0x4b48, L"PRESENT1"});
  // a keyboard: no player, whatever comes of it
  std::string keyboard = AddUsbDevice(bed, "1-2", "046d", "c31c", "3", false);
  AddInterface(bed, keyboard, "1-2:1.0", "03", "01", "01", "Keyboard");

  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  IWMDeviceManager3* manager = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MediaDevMgr, nullptr, CLSCTX_ALL, IID_IWMDeviceManager3,
                                   reinterpret_cast<void**>(&manager)));
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(S_OK, manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IWMDMNotification, &point));
  Sink sink;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));

  // the stand-in in libmtp's place: the source looks at the bus and starts watching udev
  mtp::SetBus(&bus);
  ASSERT_EQ(S_OK, manager->Reinitialize());
  ASSERT_TRUE(sink.WaitFor(1));
  DWORD count = 0;
  EXPECT_EQ(S_OK, manager->GetDeviceCount(&count));
  EXPECT_EQ(1u, count);

  // plugged while it runs, told apart by an interface: of class 6/1/1, or named "MTP"
  bus.Put({1, 4, 0x04e8, 0x6860, L"ADDED2"});
  std::string second = AddUsbDevice(bed, "1-3", "04e8", "6860", "4", false);
  AddInterface(bed, second, "1-3:1.0", "06", "01", "01", "");
  umockdev_testbed_uevent(bed, (second + "/1-3:1.0").c_str(), "add");
  ASSERT_TRUE(sink.WaitFor(2));
  bus.Put({1, 5, 0x2717, 0xff40, L"ADDED3"});
  std::string third = AddUsbDevice(bed, "1-4", "2717", "ff40", "5", false);
  AddInterface(bed, third, "1-4:1.0", "ff", "ff", "00", "MTP");
  umockdev_testbed_uevent(bed, (third + "/1-4:1.0").c_str(), "add");
  ASSERT_TRUE(sink.WaitFor(3));
  umockdev_testbed_uevent(bed, keyboard.c_str(), "add");

  // pulled out
  bus.Take(4);
  umockdev_testbed_uevent(bed, second.c_str(), "remove");
  ASSERT_TRUE(sink.WaitFor(4));
  bus.Take(2);
  umockdev_testbed_uevent(bed, first.c_str(), "remove");
  ASSERT_TRUE(sink.WaitFor(5));
  bus.Take(5);
  umockdev_testbed_uevent(bed, third.c_str(), "remove");
  ASSERT_TRUE(sink.WaitFor(6));

  // a player pulled out whose remove was lost, and another plugged in at that port: the old one
  // goes, the new one comes
  bus.Put({1, 6, 0x091e, 0x4b48, L"BEFORE4"});
  std::string port = AddUsbDevice(bed, "1-5", "091e", "4b48", "6", true);
  umockdev_testbed_uevent(bed, port.c_str(), "add");
  ASSERT_TRUE(sink.WaitFor(7));
  bus.Take(6);
  bus.Put({1, 7, 0x091e, 0x4b48, L"AFTER5"});
  umockdev_testbed_set_attribute(bed, port.c_str(), "devnum", "7");
  umockdev_testbed_set_property(bed, port.c_str(), "DEVNUM", "7");
  umockdev_testbed_uevent(bed, port.c_str(), "add");
  ASSERT_TRUE(sink.WaitFor(9));
  bus.Take(7);
  umockdev_testbed_uevent(bed, port.c_str(), "remove");
  ASSERT_TRUE(sink.WaitFor(10));

  // a PTP camera (still image class, not a player libmtp opens) has a single look: the watch
  // is free for the next event at once (the removal, told before libmtp's list drops the player)
  bus.Put({1, 9, 0x2717, 0xff40, L"LAST6"});
  std::string last = AddUsbDevice(bed, "1-7", "2717", "ff40", "9", true);
  umockdev_testbed_uevent(bed, last.c_str(), "add");
  ASSERT_TRUE(sink.WaitFor(11));
  int looks = bus.Looks();
  std::string camera = AddUsbDevice(bed, "1-6", "04a9", "3218", "8", false);
  AddInterface(bed, camera, "1-6:1.0", "06", "01", "01", "");
  umockdev_testbed_uevent(bed, (camera + "/1-6:1.0").c_str(), "add");
  umockdev_testbed_uevent(bed, last.c_str(), "remove");
  ASSERT_TRUE(sink.WaitFor(12));
  EXPECT_EQ(1, bus.Looks() - looks) << "the camera's looks at the bus";
  bus.Take(9);

  using Message = std::pair<std::wstring, std::wstring>;
  const std::wstring present = Canonical(L"vid_091e&pid_4b48", L"PRESENT1");
  const std::wstring byClass = Canonical(L"vid_04e8&pid_6860", L"ADDED2");
  const std::wstring byName = Canonical(L"vid_2717&pid_ff40", L"ADDED3");
  const std::wstring before = Canonical(L"vid_091e&pid_4b48", L"BEFORE4");
  const std::wstring after = Canonical(L"vid_091e&pid_4b48", L"AFTER5");
  const std::wstring lastOne = Canonical(L"vid_2717&pid_ff40", L"LAST6");
  EXPECT_EQ((std::vector<Message>{{L"arrival", present},
                                  {L"arrival", byClass},
                                  {L"arrival", byName},
                                  {L"removal", byClass},
                                  {L"removal", present},
                                  {L"removal", byName},
                                  {L"arrival", before},
                                  {L"removal", before},
                                  {L"arrival", after},
                                  {L"removal", after},
                                  {L"arrival", lastOne},
                                  {L"removal", lastOne}}),
            sink.messages);
  EXPECT_EQ(0, bus.Open()) << "every player opened was let go";
  EXPECT_EQ(S_OK, manager->GetDeviceCount(&count));
  EXPECT_EQ(0u, count);

  mtp::StopWatching();
  mtp::SetBus(nullptr);
  point->Unadvise(cookie);
  point->Release();
  container->Release();
  manager->Release();
  CoUninitialize();
  g_object_unref(bed);
}

}  // namespace
