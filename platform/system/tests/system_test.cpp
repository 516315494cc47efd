// Tests of the system facility's machine facts: the device list and interface table protocols
// over replaced facts, version and memory of this machine, metrics and the error mode.

#include <win/lumetra_test_hooks.h>
#include <win/sysinfo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Exercises the device list, interface table, version, memory, volume, profile, metrics and error
// mode calls through their public functions. The two protocol tests first replace the machine's
// facts with the fixed ones built here, and a scope object puts the former source back when the
// test ends, so their counts and buffer sizes do not depend on the host. The other tests install
// no facts; where the answer varies by machine they assert bounds instead of exact values.
class ListFacts : public LumetraMachineFacts {
public:
  std::vector<LumetraDeviceFact> PresentDevices() override {
    // Three devices in two classes: the first carries two hardware ids and the second none, so
    // both the multi-string answer and the missing property can be asked for.
    return {{GUID_DEVCLASS_DISPLAY, {L"PCI\\VEN_1", L"PCI\\CC_0300"}},
            {GUID_DEVCLASS_DISKDRIVE, {}},
            {GUID_DEVCLASS_DISKDRIVE, {L"SCSI\\DiskX"}}};
  }
  std::vector<LumetraInterfaceFact> NetworkInterfaces() override {
    // Index 7 comes before index 1 on purpose, to show that the table is sorted; the loopback has
    // no address bytes and must report length 0.
    return {{7, MIB_IF_TYPE_ETHERNET, L"eth1", {1, 2, 3, 4, 5, 6}}, {1, MIB_IF_TYPE_LOOPBACK, L"lo", {}}};
  }
};

// Restores the previous facts in its destructor, which also runs when a failed ASSERT returns
// early. The facts must be declared before this object, as locals are destroyed in reverse order.
class Installed {
public:
  explicit Installed(LumetraMachineFacts* facts) : m_old(LumetraMachineFactsSetAnswers(facts)) {}
  ~Installed() { LumetraMachineFactsSetAnswers(m_old); }

private:
  LumetraMachineFacts* m_old;
};

TEST(SystemFacts, DeviceListProtocol) {
  ListFacts facts;
  Installed scope(&facts);
  HDEVINFO all = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  ASSERT_NE(all, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  // The index that first fails equals the number of devices, so count ends at 3 after indexes 0, 1
  // and 2.
  DWORD count = 0;
  while (SetupDiEnumDeviceInfo(all, count, &device)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 0, &device));
  EXPECT_TRUE(device.ClassGuid == GUID_DEVCLASS_DISPLAY);
  DWORD needed = 0, type = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(all, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The ids have 9 and 11 characters; with a terminator each and one more to close the list that
  // makes 23, which needed reports in bytes. The parts are joined as wstrings because a single
  // literal would be cut at its first null.
  std::wstring expected = std::wstring(L"PCI\\VEN_1") + L'\0' + L"PCI\\CC_0300" + L'\0' + L'\0';
  EXPECT_EQ(needed, expected.size() * sizeof(wchar_t));
  std::vector<wchar_t> buffer(needed / sizeof(wchar_t));
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(all, &device, SPDRP_HARDWAREID, &type,
                                                reinterpret_cast<BYTE*>(buffer.data()), needed, nullptr));
  EXPECT_EQ(std::wstring(buffer.begin(), buffer.end()), expected);
  EXPECT_EQ(type, 7u);

  // Device 1 has no hardware ids: the call must report invalid data, not an empty list.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 1, &device));
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(all, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));

  // Index 0 exists, as shown above, so only the wrong cbSize can make this call fail.
  SP_DEVINFO_DATA wrong;
  wrong.cbSize = 3;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(all));

  // Filtering by class keeps two of the three devices, the one without ids included. With neither
  // a class nor DIGCF_ALLCLASSES the call fails.
  HDEVINFO disks = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(disks, INVALID_HANDLE_VALUE);
  count = 0;
  while (SetupDiEnumDeviceInfo(disks, count, &device)) ++count;
  EXPECT_EQ(count, 2u);
  SetupDiDestroyDeviceInfoList(disks);
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST(SystemFacts, InterfaceTableProtocol) {
  ListFacts facts;
  Installed scope(&facts);
  // The first call passes no table and only learns the size; the second fills a buffer of that
  // size.
  ULONG size = 0;
  EXPECT_EQ(GetIfTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GE(size, sizeof(MIB_IFTABLE));
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PMIB_IFTABLE>(buffer.data());
  ASSERT_EQ(GetIfTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(table->dwNumEntries, 2u);
  EXPECT_EQ(table->table[0].dwIndex, 1u) << "sorted by index";
  EXPECT_EQ(table->table[0].dwPhysAddrLen, 0u);
  EXPECT_EQ(table->table[1].dwPhysAddrLen, 6u);
  EXPECT_EQ(table->table[1].bPhysAddr[5], 6);
  EXPECT_EQ(std::wstring(table->table[1].wszName), L"eth1");
  EXPECT_EQ(GetIfTable(table, nullptr, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemFacts, ThisMachine) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  int regs[4];
  __cpuid(regs, 0);
  EXPECT_GT(regs[0], 0) << "highest CPUID leaf";
#endif
  OSVERSIONINFOEXW version = {};
  // The size tells the call which of the two structures it was given, so it has to be set before
  // the cast pointer is passed.
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
  EXPECT_GT(version.dwMajorVersion, 0u);
  EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
  OSVERSIONINFOW small = {};
  // Too small for the structure, so the call must refuse it.
  small.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&small));

  MEMORYSTATUS memory;
  GlobalMemoryStatus(&memory);
  EXPECT_GT(memory.dwTotalPhys, 0u);
  EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);

  DWORD serial = 0;
  EXPECT_TRUE(GetVolumeInformationW(L"/", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(GetVolumeInformationW(L"/no/such/folder/here", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));

  HW_PROFILE_INFOW profile;
  ASSERT_TRUE(GetCurrentHwProfileW(&profile));
  EXPECT_EQ(profile.dwDockInfo, static_cast<DWORD>(DOCKINFO_UNDOCKED));
}

TEST(SystemFacts, HeadlessMetrics) {
  struct Row {
    int index;
    int value;
  };
  // These are exact values, not bounds: they hold only while the metrics are the same on every
  // host.
  const Row rows[] = {{SM_CMONITORS, 1}, {SM_CMOUSEBUTTONS, 3}, {SM_MOUSEPRESENT, 1}, {SM_CLEANBOOT, 0},
                      {SM_TABLETPC, 0},  {SM_REMOTESESSION, 0}, {SM_CXSCREEN, 1920},  {SM_CYSCREEN, 1080}};
  for (const Row& row : rows) EXPECT_EQ(GetSystemMetrics(row.index), row.value) << row.index;
}

TEST(SystemFacts, ErrorModeIsKept) {
  // SetErrorMode returns the mode it replaces, so the second call both reads back the first
  // setting and restores the process's own mode for later tests.
  UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(before), static_cast<UINT>(SEM_FAILCRITICALERRORS));
}

}  // namespace
