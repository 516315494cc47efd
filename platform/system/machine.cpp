// Machine facts of the system facility: the provider that reads /proc and /sys, and the Windows
// calls answered from it (processor, version, memory, metrics, volume serial, hardware profile,
// the SetupAPI device list and the IP Helper interface table), and the kept error mode.

#include <win/lumetra_test_hooks.h>
#include <win/setupapi.h>
#include <win/sysinfo.h>

#include "platform/core/native_window_seam.h"
#include "platform/core/text.h"
#include "platform/core/usb_seam.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#undef __cpuid  // the compiler's macro of that name would hide the Windows intrinsic defined below
// Set only for x86 builds. CpuidPresent and Cpuid both test it, so the presence answer and the
// register values cannot disagree.
#define LUMETRA_HAS_CPUID 1
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the first line of a /proc or /sys style file and trims blanks at both ends. A file that
// cannot be opened gives the same empty string as an empty file, so callers need no separate error
// path.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : line.substr(start);
}

// Base 0 lets strtoul follow the prefix: "0x8086" is read as hexadecimal and "1500" as decimal,
// and sysfs uses both forms. A missing or empty file counts as 0, which callers cannot tell from a
// real 0.
unsigned long ReadNumber(const fs::path& path) {
  std::string text = ReadLine(path);
  if (text.empty()) return 0;
  return std::strtoul(text.c_str(), nullptr, 0);
}

using lumetra::platform::Utf8;
using lumetra::platform::Wide;

// The kept mode is only stored and handed back by SetErrorMode; no other function here consults
// it.
std::atomic<UINT> g_errorMode{0};

// Directory order is unspecified, so the paths are sorted to give devices and interfaces the same
// order on each call. The error_code overloads keep a missing folder from throwing: the loop ends
// and the result is empty.
std::vector<fs::path> SortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Blanks inside a vendor or model text become underscores, one for one, so "Disk X" turns into
// "Disk_X" and the length stays the same.
std::string Underscored(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

// The setup class a PCI function belongs to, by its class code; null for the classes not listed.
const GUID* PciClass(unsigned long code) {
  // The code holds base class, subclass and programming interface, one byte each. For 0x010601
  // base is 0x01 and sub is 0x06, which selects the HDC class below; the lowest byte is ignored.
  unsigned long base = code >> 16, sub = (code >> 8) & 0xff;
  if (base == 0x03) return &GUID_DEVCLASS_DISPLAY;
  if (base == 0x01 && (sub == 0x01 || sub == 0x06)) return &GUID_DEVCLASS_HDC;  // IDE and SATA
  // Must stay after the IDE and SATA test, since it takes each remaining subclass of base 0x01.
  if (base == 0x01) return &GUID_DEVCLASS_SCSIADAPTER;                          // other storage
  if (base == 0x06 && (sub == 0x05 || sub == 0x07)) return &GUID_DEVCLASS_PCMCIA;
  return nullptr;
}

void AddPciDevices(std::vector<LumetraDeviceFact>& devices) {
  for (const fs::path& dev : SortedEntries("/sys/bus/pci/devices")) {
    const GUID* cls = PciClass(ReadNumber(dev / "class"));
    // Functions whose class has no setup class in PciClass are left out of the list altogether.
    if (!cls) continue;
    char id[96];
    // Builds the hardware id in the Windows layout, with upper case hexadecimal padded to fixed
    // width. Vendor 0x8086 and device 0x1234 give "VEN_8086&DEV_1234". In SUBSYS the subsystem's
    // device comes before its vendor, the reverse of the order in the first two fields.
    std::snprintf(id, sizeof id, "PCI\\VEN_%04lX&DEV_%04lX&SUBSYS_%04lX%04lX&REV_%02lX", ReadNumber(dev / "vendor"),
                  ReadNumber(dev / "device"), ReadNumber(dev / "subsystem_device"),
                  ReadNumber(dev / "subsystem_vendor"), ReadNumber(dev / "revision"));
    devices.push_back({*cls, {Wide(id)}});
  }
}

void AddBlockDevices(std::vector<LumetraDeviceFact>& devices) {
  // Name prefixes of block devices with no drive hardware of their own behind them. They are
  // compared at position 0 only, so "loop0" and "dm-1" are dropped while "sda" stays.
  static const char* const kSkipped[] = {"loop", "ram", "zram", "dm-", "md", "nbd"};
  for (const fs::path& dev : SortedEntries("/sys/block")) {
    std::string name = dev.filename().string();
    bool skip = false;
    for (const char* prefix : kSkipped) skip = skip || name.rfind(prefix, 0) == 0;
    if (skip) continue;
    bool cdrom = name.rfind("sr", 0) == 0;
    // The id is vendor, model and revision joined by underscores. An attribute the device lacks
    // leaves its place empty but keeps the underscore, so a disk with only the model "X" becomes
    // "SCSI\Disk_X_".
    std::string id = std::string(cdrom ? "SCSI\\CdRom" : "SCSI\\Disk") + Underscored(ReadLine(dev / "device/vendor")) +
                     "_" + Underscored(ReadLine(dev / "device/model")) + "_" +
                     Underscored(ReadLine(dev / "device/rev"));
    devices.push_back({cdrom ? GUID_DEVCLASS_CDROM : GUID_DEVCLASS_DISKDRIVE, {Wide(id)}});
  }
}

// Parses colon-separated pairs of hexadecimal digits, stepping three characters at a time:
// "02:00:5e" is read at offsets 0, 3 and 6 and gives the bytes 2, 0 and 94. Parsing stops at the
// first group that is not a number.
std::vector<BYTE> ParseAddress(const std::string& text) {
  std::vector<BYTE> bytes;
  bool any = false;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) break;
    bytes.push_back(static_cast<BYTE>(value));
    any = any || value != 0;
  }
  if (!any) bytes.clear();  // no hardware address (loopback, tunnels)
  return bytes;
}

// The provider that reads the real machine; it answers whenever no replacement is installed.
LumetraMachineFacts g_machineFacts;
std::atomic<LumetraMachineFacts*> g_installedFacts{nullptr};  // written by tests, read by any thread

// The Windows calls below get their facts through here, so an installed provider replaces the
// answers for all of them at once. The pointer is loaded once, so the test and the dereference see
// the same value.
LumetraMachineFacts& Facts() {
  LumetraMachineFacts* installed = g_installedFacts.load();
  return installed ? *installed : g_machineFacts;
}

// What an HDEVINFO points at.
struct DeviceSet {
  // Stored in each live set so that ToSet can tell a DeviceSet from another kind of pointer.
  static constexpr uint32_t kMagic = 0x44657653;
  uint32_t magic = kMagic;
  std::vector<LumetraDeviceFact> devices;
  // When filled, entry i belongs to devices[i], so the two vectors must grow together.
  std::vector<std::wstring> instanceIds;  // beside devices; empty for the machine's own
};

// Turns a handle back into its set, or null. Null and INVALID_HANDLE_VALUE, which
// SetupDiGetClassDevsW returns on failure, are ruled out before magic is read, because neither may
// be dereferenced.
DeviceSet* ToSet(HDEVINFO handle) {
  auto* set = static_cast<DeviceSet*>(handle);
  return set && handle != INVALID_HANDLE_VALUE && set->magic == DeviceSet::kMagic ? set : nullptr;
}

}  // namespace

// ---- the provider ------------------------------------------------------------------------

LumetraMachineFacts::~LumetraMachineFacts() = default;

// Maps the machine name from uname, which describes the running kernel, to the Windows constant. A
// name that matches nothing gives PROCESSOR_ARCHITECTURE_UNKNOWN.
WORD LumetraMachineFacts::ProcessorArchitecture() {
  struct utsname names;
  if (uname(&names) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  std::string machine = names.machine;
  if (machine == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
  // Takes "i386" to "i686": the second character is not looked at.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return PROCESSOR_ARCHITECTURE_INTEL;
  // Has to come before the "arm" prefix test, which would otherwise claim "arm64" as 32-bit ARM.
  if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  if (machine.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
  if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  if (machine.rfind("mips", 0) == 0) return PROCESSOR_ARCHITECTURE_MIPS;
  if (machine.rfind("ppc", 0) == 0) return PROCESSOR_ARCHITECTURE_PPC;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// Counts the processors online now. sysconf returns -1 on failure, and the fallback of 1 keeps
// callers from ever seeing zero processors.
DWORD LumetraMachineFacts::ProcessorCount() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<DWORD>(count) : 1;
}

bool LumetraMachineFacts::CpuidPresent() {
#ifdef LUMETRA_HAS_CPUID
  return true;
#else
  return false;
#endif
}

void LumetraMachineFacts::Cpuid(int leaf, int regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
#ifdef LUMETRA_HAS_CPUID
  // Subleaf 0 is always asked for. The helper returns 0 when the processor does not support the
  // leaf, and all four registers are then reported as zero, as they are on a build without cpuid.
  if (!__get_cpuid_count(static_cast<unsigned>(leaf), 0, &a, &b, &c, &d)) a = b = c = d = 0;
#else
  (void)leaf;
#endif
  regs[0] = static_cast<int>(a);
  regs[1] = static_cast<int>(b);
  regs[2] = static_cast<int>(c);
  regs[3] = static_cast<int>(d);
}

// Reports the kernel release as the version: "6.8.0-45-generic" gives major 6, minor 8 and build
// 0. Parts that sscanf does not reach stay 0, and if uname fails the defaults of
// LumetraOsVersionFact are returned.
LumetraOsVersionFact LumetraMachineFacts::OsVersion() {
  LumetraOsVersionFact version;
  struct utsname names;
  if (uname(&names) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    version.major = major;
    version.minor = minor;
    version.build = build;
  }
  return version;
}

ULONGLONG LumetraMachineFacts::TotalPhysicalMemory() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes. It is widened before the multiplication so the
  // product does not overflow where unsigned long has 32 bits.
  return static_cast<ULONGLONG>(info.totalram) * info.mem_unit;
}

// freeram is memory in no use at all. Page cache the kernel could give back is not in it, so the
// figure can look low on a busy machine.
ULONGLONG LumetraMachineFacts::AvailablePhysicalMemory() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  return static_cast<ULONGLONG>(info.freeram) * info.mem_unit;
}

int LumetraMachineFacts::SystemMetric(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      int width = 0, height = 0;
      // The display layer gives both dimensions in one call, so the two metrics share this case
      // and pick their half afterwards.
      lumetra::platform::DisplayScreenSize(width, height);
      return index == SM_CXSCREEN ? width : height;
    }
    case SM_CMONITORS:
      return lumetra::platform::DisplayMonitorCount();
    case SM_CMOUSEBUTTONS:
      return 3;
    case SM_MOUSEPRESENT:
      return 1;
    case SM_MOUSEWHEELPRESENT:
      return 1;
    case SM_NETWORK:
      return 1;  // bit 0: a network is present
    default:
      return 0;
  }
}

// A fixed answer: the machine is reported as undocked. The bool exists so that a replacement
// provider can make GetCurrentHwProfileW fail.
bool LumetraMachineFacts::HardwareProfile(DWORD& dockInfo) {
  dockInfo = DOCKINFO_UNDOCKED;
  return true;
}

// PCI functions come first, then block devices, each group sorted by its sysfs name. That order
// decides the index a device gets in SetupDiEnumDeviceInfo.
std::vector<LumetraDeviceFact> LumetraMachineFacts::PresentDevices() {
  std::vector<LumetraDeviceFact> devices;
  AddPciDevices(devices);
  AddBlockDevices(devices);
  return devices;
}

std::vector<LumetraInterfaceFact> LumetraMachineFacts::NetworkInterfaces() {
  std::vector<LumetraInterfaceFact> interfaces;
  for (const fs::path& dev : SortedEntries("/sys/class/net")) {
    LumetraInterfaceFact row;
    row.index = static_cast<DWORD>(ReadNumber(dev / "ifindex"));
    unsigned long type = ReadNumber(dev / "type");
    // The kernel's own type numbers: 1 is Ethernet and 772 is loopback.
    row.type = type == 1 ? MIB_IF_TYPE_ETHERNET : type == 772 ? MIB_IF_TYPE_LOOPBACK : MIB_IF_TYPE_OTHER;
    row.name = Wide(dev.filename().string());
    // The address stays empty for loopback, and FillRow then reports a length of 0.
    if (row.type != MIB_IF_TYPE_LOOPBACK) row.address = ParseAddress(ReadLine(dev / "address"));
    interfaces.push_back(row);
  }
  return interfaces;
}

// Reads the changing part of an interface afresh on each call, finding its sysfs folder by the
// name stored in iface. If the interface has gone since it was listed, the reads give 0 and the
// status becomes 2.
LumetraInterfaceState LumetraMachineFacts::InterfaceState(const LumetraInterfaceFact& iface) {
  LumetraInterfaceState row;
  const fs::path dev = fs::path("/sys/class/net") / Utf8(iface.name);
  row.mtu = static_cast<DWORD>(ReadNumber(dev / "mtu"));
  std::string speed = ReadLine(dev / "speed");
  // A link without a known speed shows an empty text or a negative number. Both must become 0
  // here, since strtoul would turn "-1" into a huge value.
  unsigned long megabits = speed.empty() || speed[0] == '-' ? 0 : ReadNumber(dev / "speed");
  // Megabits to bits per second, capped at what a DWORD holds: 1000 gives 1000000000, while 10000
  // would give 10000000000 and is reported as 4294967295.
  row.speed = static_cast<DWORD>(std::min<unsigned long long>(megabits * 1000000ull, 0xFFFFFFFFull));
  std::string oper = ReadLine(dev / "operstate");
  row.operStatus = oper == "up" || oper == "unknown" ? 5 : 2;  // loopback reports "unknown"
  const fs::path stats = dev / "statistics";
  row.inOctets = ReadNumber(stats / "rx_bytes");
  row.inUnicast = ReadNumber(stats / "rx_packets");
  row.inMulticast = ReadNumber(stats / "multicast");
  row.inDiscards = ReadNumber(stats / "rx_dropped");
  row.inErrors = ReadNumber(stats / "rx_errors");
  row.outOctets = ReadNumber(stats / "tx_bytes");
  row.outUnicast = ReadNumber(stats / "tx_packets");
  row.outDiscards = ReadNumber(stats / "tx_dropped");
  row.outErrors = ReadNumber(stats / "tx_errors");
  return row;
}

bool LumetraMachineFacts::VolumeSerial(const std::wstring& root, DWORD& serial) {
  struct statvfs info;
  if (statvfs(Utf8(root).c_str(), &info) != 0) return false;
  unsigned long long id = info.f_fsid;
  // Folds the file system id into 32 bits by combining its halves, so both have a say:
  // 0x0000000100000002 gives 2 ^ 1 = 3.
  serial = static_cast<DWORD>(id ^ (id >> 32));
  return true;
}

// Installs a provider and returns the one it replaces, so that a test can put it back; null
// restores the machine's own. Only the pointer is kept, so the caller still owns the object and
// must keep it alive while it is installed.
LumetraMachineFacts* LumetraMachineFactsSetAnswers(LumetraMachineFacts* facts) {
  return g_installedFacts.exchange(facts);
}

// ---- processor, version, memory, metrics -------------------------------------------------

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  // Fields not assigned below are therefore zero for the caller.
  std::memset(info, 0, sizeof *info);
  LumetraMachineFacts& facts = Facts();
  info->wProcessorArchitecture = facts.ProcessorArchitecture();
  info->dwNumberOfProcessors = facts.ProcessorCount();
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7ffffffeffffULL));
  DWORD count = info->dwNumberOfProcessors;
  // One bit per processor: a count of 4 gives 16 - 1 = 15. A count that reaches the width of the
  // mask is handled apart, because shifting by the full width is undefined.
  info->dwActiveProcessorMask = count >= sizeof(DWORD_PTR) * 8 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << count) - 1;
}

void __cpuid(int regs[4], int leaf) { Facts().Cpuid(leaf, regs); }

BOOL LumetraCpuidPresent() { return Facts().CpuidPresent() ? TRUE : FALSE; }

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller states which structure it passed by its size, so this field must be set before the
  // call. Any size but the two known ones is refused before a field is written.
  DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  LumetraOsVersionFact version = Facts().OsVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = version.platformId;
  info->szCSDVersion[0] = L'\0';
  // The extended fields lie beyond the end of the short structure, so they are written only when
  // the caller declared the long one.
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = version.servicePackMajor;
    ex->wServicePackMinor = version.servicePackMinor;
    ex->wSuiteMask = version.suiteMask;
    ex->wProductType = version.productType;
    ex->wReserved = 0;
  }
  return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  LumetraMachineFacts& facts = Facts();
  ULONGLONG total = facts.TotalPhysicalMemory();
  ULONGLONG avail = facts.AvailablePhysicalMemory();
  status->dwLength = sizeof *status;
  status->dwTotalPhys = static_cast<SIZE_T>(total);
  status->dwAvailPhys = static_cast<SIZE_T>(avail);
  // The percentage in use: with 16 GB in total and 4 GB available it is 100 - 25 = 75. A total of
  // 0, which the provider gives on failure, must not reach the division.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - (avail * 100) / total) : 0;
  // The page file figures repeat the physical ones; swap space is not counted.
  status->dwTotalPageFile = status->dwTotalPhys;
  status->dwAvailPageFile = status->dwAvailPhys;
  status->dwTotalVirtual = static_cast<SIZE_T>(0x7ffffffe0000ULL);
  status->dwAvailVirtual = status->dwTotalVirtual;
}

int GetSystemMetrics(int index) { return Facts().SystemMetric(index); }

// ---- volumes and hardware profile --------------------------------------------------------

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  DWORD value = 0;
  // The null test comes first because VolumeSerial takes a wstring, which cannot be built from a
  // null pointer.
  if (!root || !Facts().VolumeSerial(root, value)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (serial) *serial = value;
  // The volume name and the file system name are returned as empty texts. Each output is optional,
  // and a buffer of size 0 is left untouched.
  if (volumeName && volumeNameSize) volumeName[0] = L'\0';
  if (maxComponentLength) *maxComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = 0;
  if (fileSystemName && fileSystemNameSize) fileSystemName[0] = L'\0';
  return TRUE;
}

BOOL GetCurrentHwProfileW(LPHW_PROFILE_INFOW info) {
  DWORD dock = 0;
  if (!info || !Facts().HardwareProfile(dock)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwDockInfo = dock;
  std::wcsncpy(info->szHwProfileGuid, L"{00000000-0000-0000-0000-000000000000}", HW_PROFILE_GUIDLEN);
  std::wcsncpy(info->szHwProfileName, L"Profile 1", MAX_PROFILE_LEN);
  return TRUE;
}

// ---- SetupAPI ----------------------------------------------------------------------------

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
  // With DIGCF_ALLCLASSES the class is ignored and classGuid may be null. The filters below
  // therefore test all before they dereference it.
  bool all = (flags & DIGCF_ALLCLASSES) != 0;
  if (!all && !classGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The set is a snapshot: later calls index into it, so devices coming or going do not shift the
  // entries. A set with no match is still a valid handle, and enumeration ends at index 0.
  auto set = std::make_unique<DeviceSet>();
  // The enumerator "USB" lists the functions on the USB bus; the machine's own list holds none.
  if (enumerator && lumetra::platform::AsciiLowered(enumerator) == L"usb") {
    for (lumetra::platform::UsbDevice& device : lumetra::platform::UsbPresentDevices())
      if (all || device.fact.classGuid == *classGuid) {
        // The device and its instance id are pushed as a pair, which keeps both vectors aligned
        // for SetupDiGetDeviceInstanceIdW.
        set->devices.push_back(std::move(device.fact));
        set->instanceIds.push_back(std::move(device.instanceId));
      }
    return set.release();
  }
  for (LumetraDeviceFact& device : Facts().PresentDevices())
    if (all || device.classGuid == *classGuid) set->devices.push_back(std::move(device));
  return set.release();  // freed by SetupDiDestroyDeviceInfoList
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  DeviceSet* set = ToSet(handle);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The normal end of an enumeration: callers count index up from 0 until they see
  // ERROR_NO_MORE_ITEMS.
  if (index >= set->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->ClassGuid = set->devices[index].classGuid;
  // One more than the index, so that 0 can mean "not filled in". The property and instance id
  // calls reject 0 and subtract 1 to find the device again.
  data->DevInst = index + 1;
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property, LPDWORD valueType,
                                       BYTE* buffer, DWORD size, LPDWORD required) {
  DeviceSet* set = ToSet(handle);
  if (!set || !data || data->DevInst == 0 || data->DevInst > set->devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LumetraDeviceFact& device = set->devices[data->DevInst - 1];
  if (property == SPDRP_CLASSGUID) {  // a braced text in lower case, as Windows writes it
    WCHAR text[40];
    StringFromGUID2(device.classGuid, text, 40);
    std::wstring lowered = lumetra::platform::AsciiLowered(text);
    // The size is in bytes and includes the terminating null.
    DWORD bytes = static_cast<DWORD>((lowered.size() + 1) * sizeof(wchar_t));
    // Size and type are set before the buffer is checked, so a caller can ask with a null buffer
    // first, allocate what is required and call again.
    if (required) *required = bytes;
    if (valueType) *valueType = 1;  // REG_SZ
    if (!buffer || size < bytes) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, lowered.c_str(), bytes);
    return TRUE;
  }
  if (property != SPDRP_HARDWAREID || device.hardwareIds.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::wstring multi;
  // Each id is followed by a null and one more null ends the list, so the single id "AB" takes 2 +
  // 1 + 1 = 4 characters.
  for (const std::wstring& id : device.hardwareIds) multi += id + L'\0';
  multi += L'\0';
  DWORD bytes = static_cast<DWORD>(multi.size() * sizeof(wchar_t));
  if (required) *required = bytes;
  if (valueType) *valueType = 7;  // REG_MULTI_SZ
  if (!buffer || size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Copies by the counted size through data(), because the text has nulls inside it and a string
  // copy would stop at the first.
  std::memcpy(buffer, multi.data(), bytes);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO handle, PSP_DEVINFO_DATA data, LPWSTR id, DWORD size, LPDWORD required) {
  DeviceSet* set = ToSet(handle);
  if (!set || !data || data->DevInst == 0 || data->DevInst > set->devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only sets listed from the USB bus carry instance ids; for the others the vector is empty and
  // the text falls through to the made-up id.
  std::wstring text = data->DevInst <= set->instanceIds.size() ? set->instanceIds[data->DevInst - 1] : L"";
  // Built from the position in the set, so the third device gets "ROOT\DEVICE\2". It is unique
  // within one set but does not identify the same device in another.
  if (text.empty()) text = L"ROOT\\DEVICE\\" + std::to_wstring(data->DevInst - 1);
  // Counted in characters, unlike the byte sizes of the registry property call.
  DWORD characters = static_cast<DWORD>(text.size() + 1);
  if (required) *required = characters;
  if (!id || size < characters) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(id, text.c_str(), characters);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  // Takes ownership back from the handle, so the set is freed on return. A handle ToSet rejects
  // gives null, and nothing is deleted.
  std::unique_ptr<DeviceSet> set(ToSet(handle));
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  set->magic = 0;
  return TRUE;
}

// ---- IP Helper ---------------------------------------------------------------------------

namespace {

// Merges the lasting facts and the current state of one interface into the Windows row. Clearing
// the row first supplies the terminators of the shortened texts and leaves fields with no source,
// such as the non-unicast output count, at zero.
void FillRow(MIB_IFROW& row, const LumetraInterfaceFact& fact, const LumetraInterfaceState& state) {
  std::memset(&row, 0, sizeof row);
  std::wcsncpy(row.wszName, fact.name.c_str(), MAX_INTERFACE_NAME_LEN - 1);
  row.dwIndex = fact.index;
  row.dwType = fact.type;
  row.dwMtu = state.mtu;
  row.dwSpeed = state.speed;
  row.dwPhysAddrLen = static_cast<DWORD>(std::min<size_t>(fact.address.size(), MAXLEN_PHYSADDR));
  // Skipped for an empty address, whose data() may be null.
  if (row.dwPhysAddrLen) std::memcpy(row.bPhysAddr, fact.address.data(), row.dwPhysAddrLen);
  row.dwAdminStatus = 1;
  row.dwOperStatus = state.operStatus;
  // The row has 32-bit counters, so only the low half is kept and they wrap: 0x100000005 is
  // reported as 5.
  auto low = [](ULONGLONG value) { return static_cast<DWORD>(value); };
  row.dwInOctets = low(state.inOctets);
  row.dwInUcastPkts = low(state.inUnicast);
  row.dwInNUcastPkts = low(state.inMulticast);
  row.dwInDiscards = low(state.inDiscards);
  row.dwInErrors = low(state.inErrors);
  row.dwOutOctets = low(state.outOctets);
  row.dwOutUcastPkts = low(state.outUnicast);
  row.dwOutDiscards = low(state.outDiscards);
  row.dwOutErrors = low(state.outErrors);
  // Cut one byte short of the field, so that a zero from the memset always follows the text.
  std::string descr = Utf8(fact.name).substr(0, MAXLEN_IFDESCR - 1);
  row.dwDescrLen = static_cast<DWORD>(descr.size());
  std::memcpy(row.bDescr, descr.data(), descr.size());
}

}  // namespace

DWORD GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<LumetraInterfaceFact> rows = Facts().NetworkInterfaces();
  if (order)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LumetraInterfaceFact& a, const LumetraInterfaceFact& b) { return a.index < b.index; });
  // Space for at least one row is asked for even when there are none, matching the one row
  // declared in the structure.
  size_t needed = offsetof(MIB_IFTABLE, table) + sizeof(MIB_IFROW) * std::max<size_t>(rows.size(), 1);
  if (!table || *size < needed) {
    *size = static_cast<ULONG>(needed);
    // Callers usually call once for the size and once more for the data. The interfaces are listed
    // anew each time, so the second call can end here again if one was added in between.
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  // State is read only now, after the size check, so a call that merely asks for the size does not
  // read the counters.
  for (size_t i = 0; i < rows.size(); ++i) FillRow(table->table[i], rows[i], Facts().InterfaceState(rows[i]));
  return NO_ERROR;
}

// The caller passes the wanted index in row->dwIndex. It is compared before FillRow clears the
// row, and on a match the same index is written back. With no match the row is left as it was.
DWORD GetIfEntry(PMIB_IFROW row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  for (const LumetraInterfaceFact& fact : Facts().NetworkInterfaces())
    if (fact.index == row->dwIndex) {
      FillRow(*row, fact, Facts().InterfaceState(fact));
      return NO_ERROR;
    }
  return ERROR_INVALID_DATA;
}

// Stores the new mode and returns the previous one in a single atomic step, so two threads
// switching at once each get the value they really replaced.
UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }
