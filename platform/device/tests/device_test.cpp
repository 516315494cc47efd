// The media device manager over a simulated player: its contract as the device classes use it.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/mswmdm.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class DeviceTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    id_ = LumetraSimPlayerCreate(config);
    ASSERT_NE(0, id_);
    LumetraSimPlayerPlug(id_);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MediaDevMgr, nullptr, CLSCTX_ALL, IID_IWMDeviceManager3,
                                     reinterpret_cast<void**>(&manager_)));
  }
  void TearDown() override {
    LumetraSimPlayerRemove(id_);
    if (manager_) manager_->Release();
    CoUninitialize();
  }
  IWMDMDevice* FirstDevice() {
    IWMDMEnumDevice* devices = nullptr;
    EXPECT_EQ(S_OK, manager_->EnumDevices2(&devices));
    IWMDMDevice* device = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(S_OK, devices->Next(1, &device, &fetched));
    devices->Release();
    return device;
  }
  IWMDeviceManager3* manager_ = nullptr;
  int id_ = 0;
};

TEST_F(DeviceTest, ListsThePluggedPlayerAndGrowsNoTextPastItsBuffer) {
  DWORD count = 0;
  ASSERT_EQ(S_OK, manager_->GetDeviceCount(&count));
  EXPECT_EQ(1u, count);
  IWMDMDevice* device = FirstDevice();
  ASSERT_NE(nullptr, device);
  wchar_t small[4];
  EXPECT_EQ(WMDM_E_BUFFERTOOSMALL, device->GetName(small, 4));
  wchar_t name[64];
  EXPECT_EQ(S_OK, device->GetName(name, 64));
  EXPECT_EQ(std::wstring(L"Lumetra Player"), name);
  LumetraSimPlayerUnplug(id_);
  EXPECT_EQ(WMDM_E_INTERFACEDEAD, device->GetName(name, 64));
  ASSERT_EQ(S_OK, manager_->GetDeviceCount(&count));
  EXPECT_EQ(0u, count);
  device->Release();
}

TEST_F(DeviceTest, ScriptedAnswersComeOnceEachAndAreLogged) {
  IWMDMDevice* device = FirstDevice();
  ASSERT_NE(nullptr, device);
  LumetraSimPlayerTakeCalls(id_);
  LumetraSimPlayerScript(id_, L"IWMDMDevice::GetVersion", {WMDM_E_NOTSUPPORTED});
  DWORD version = 0;
  EXPECT_EQ(WMDM_E_NOTSUPPORTED, device->GetVersion(&version));
  EXPECT_EQ(S_OK, device->GetVersion(&version));
  EXPECT_EQ(0x00010002u, version);
  std::vector<LumetraSimPlayerCall> calls = LumetraSimPlayerTakeCalls(id_);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(WMDM_E_NOTSUPPORTED, calls[0].result);
  EXPECT_EQ(S_OK, calls[1].result);
  device->Release();
}

}  // namespace
