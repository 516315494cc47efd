// Machine identity of lumetra::win32: pcid builds this computer's identifier from MD5 tails of
// hardware facts and caches it; pcid_same compares a stored one part by part; GetMACAddress and
// guid give the network address and fresh GUID texts.

#include "shared/lumetra.machine.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.string.h"

#include <win/file.h>
#include <win/sysinfo.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace lumetra::win32 {

namespace {

// Gathers facts about the processor, devices, a volume, memory and the network, and packs their
// hash tails and a docking flag into one identifier. pcid builds that text on its first call and
// hands out the cached g_pcid afterwards; pcid_same starts from the same text and counts the parts
// in which a stored one differs. A fact that cannot be read becomes an empty or fixed text and is
// hashed like the others, so the layout keeps its length. The character positions in pcid_same
// depend on the order in which BuildPcid joins the tails, so the two must change together.
std::mutex g_pcidLock;  // guards g_pcid while it is built
std::wstring g_pcid;    // the process-wide identifier; empty until the first pcid call

// Pads with zeros to at least the given number of digits but does not cut a longer value: Hex(10,
// 2) gives "0a", Hex(256, 2) gives "100". Callers that need a fixed width must pass a value that
// fits.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The digest text has 32 digits whatever the length of the fact, so digits may be at most 32 and
// exactly that many come back.
std::string Tail(const std::string& fact, size_t digits) {
  std::string digest = lumetra::math::md5(fact);
  return digest.substr(digest.size() - digits);
}

// The first hardware identifier of every present device of one setup class, concatenated.
std::string DeviceList(const GUID& cls) {
  std::string list;
  // With DIGCF_ALLCLASSES the set holds the present devices of every setup class, which is why the
  // loop has to compare ClassGuid itself.
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return list;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    if (device.ClassGuid != cls) continue;
    DWORD needed = 0;
    // This call has no buffer and only asks for the size in bytes; a device without the property
    // leaves needed at 0 and is skipped.
    SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &needed);
    if (needed == 0) continue;
    // One element more than the property needs, all zero, so the text is terminated even if the
    // stored value is not.
    std::vector<wchar_t> ids(needed / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids.data()),
                                           needed, nullptr))
      continue;
    list += lumetra::str::ConvertW2A(ids.data(), CP_ACP);  // the first string of the multi-string
  }
  SetupDiDestroyDeviceInfoList(set);
  return list;
}

std::string ProcessorText() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  WORD arch = info.wProcessorArchitecture;
  if (arch == PROCESSOR_ARCHITECTURE_MIPS || arch == PROCESSOR_ARCHITECTURE_ALPHA || arch == PROCESSOR_ARCHITECTURE_PPC)
    return "Non-x86";
  // Only an x86 process goes on to CPUID. Other architectures, a native x64 process among them,
  // get the fixed zeros.
  if (arch != PROCESSOR_ARCHITECTURE_INTEL) return "00000000";
  if (!LumetraCpuidPresent()) return "386/486";
  int regs[4];
  __cpuid(regs, 0);
  std::string vendor(12, '\0');
  // CPUID leaf 0 spreads the vendor name over the registers in this order, lowest byte first:
  // "Genu", "ineI", "ntel".
  int order[3] = {regs[1], regs[3], regs[2]};  // EBX, EDX, ECX
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 4; ++b)
      vendor[r * 4 + b] = static_cast<char>((static_cast<unsigned>(order[r]) >> (8 * b)) & 0xff);
  if (lumetra::str::Compare(lumetra::str::ConvertA2W(vendor, CP_ACP), L"GenuineIntel", true) != 0) return "00000000";
  __cpuid(regs, 1);
  // Bit 18 of EDX in leaf 1 announces a processor serial number. Without it leaf 3 has nothing to
  // report, so the fixed zeros are returned.
  if ((static_cast<unsigned>(regs[3]) & 0x40000) == 0) return "00000000";
  __cpuid(regs, 3);
  return Hex(static_cast<unsigned>(regs[2]), 8) + Hex(static_cast<unsigned>(regs[3]), 8);
}

std::string ProfileFlag() {
  HW_PROFILE_INFOW profile;
  if (!GetCurrentHwProfileW(&profile)) return "0";
  DWORD dock = profile.dwDockInfo;
  // Windows sets the docked and undocked bits together when it cannot tell the state, so that pair
  // counts as unsure, as does a state supplied by the user. Only then does the PCMCIA test below
  // decide.
  bool unsure = (dock & DOCKINFO_USER_SUPPLIED) != 0 || ((dock & DOCKINFO_DOCKED) && (dock & DOCKINFO_UNDOCKED));
  if (!unsure) return "1";
  // a machine with a PCMCIA adapter present is taken to be a laptop
  std::string flag = "0";
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PCMCIA, nullptr, nullptr, DIGCF_PRESENT);
  if (set != INVALID_HANDLE_VALUE) {
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    if (SetupDiEnumDeviceInfo(set, 0, &device)) flag = "1";
    SetupDiDestroyDeviceInfoList(set);
  }
  return flag;
}

std::string VolumeSerialText() {
  std::vector<char> roots(1024, '\0');
  // The size passed is one less than the buffer, so a zero always follows the list and ends the
  // walk below. A result above 1023 is the size needed, not a filled buffer.
  DWORD length = GetLogicalDriveStringsA(1023, roots.data());
  if (length == 0 || length > 1023) return std::string();
  for (const char* root = roots.data(); *root; root += std::char_traits<char>::length(root) + 1) {
    std::wstring wide = lumetra::str::ConvertA2W(root, CP_ACP);
    if (GetDriveTypeW(wide.c_str()) != DRIVE_FIXED) continue;
    DWORD serial = 0;
    // The first fixed drive whose volume can be read wins; one that fails is passed over for the
    // next.
    if (GetVolumeInformationW(wide.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return Hex(serial, 8);
  }
  return std::string();
}

std::string MemoryText() {
  MEMORYSTATUS status;
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return std::to_string(static_cast<unsigned long long>(status.dwTotalPhys));
}

std::wstring BuildPcid() {
  std::string cdrom = DeviceList(GUID_DEVCLASS_CDROM);
  std::string processor = ProcessorText();
  std::string display = DeviceList(GUID_DEVCLASS_DISPLAY);
  std::string profile = ProfileFlag();
  std::string volume = VolumeSerialText();
  std::string disks = DeviceList(GUID_DEVCLASS_DISKDRIVE);
  std::string controllers = DeviceList(GUID_DEVCLASS_HDC);
  std::string network = GetMACAddress();
  std::string memory = MemoryText();
  std::string scsi = DeviceList(GUID_DEVCLASS_SCSIADAPTER);

  // ToInt reads only the leading decimal digits of the hexadecimal tail, so this is 0 to 99
  int byte = lumetra::str::ToInt(Tail(processor, 2)) & 0x7f;
  // The top bit holds the profile flag and the low seven bits the processor value, so pcid_same
  // can count them apart. A processor tail of "42" with the flag set gives 0x2a | 0x80, written as
  // "aa".
  if (lumetra::str::ToInt(profile) != 0) byte |= 0x80;

  // The tails add up to 32 digits: 12 + 2 + 2 + 2 + 4 + 4 + 2 + 2 + 2. A changed width moves every
  // later part and breaks comparison with identifiers already stored.
  std::string digits = Tail(network, 12) + Hex(static_cast<unsigned>(byte), 2) + Tail(cdrom, 2) + Tail(display, 2) +
                       Tail(volume, 4) + Tail(disks, 4) + Tail(scsi, 2) + Tail(controllers, 2) + Tail(memory, 2);
  std::string id = digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
                   digits.substr(16, 4) + "-" + digits.substr(20);
  return lumetra::str::ConvertA2W(id, CP_ACP);
}

// A part of an identifier; missing characters of a short text give a shorter (so differing) part.
std::wstring Part(const std::wstring& id, size_t from, size_t count) {
  // substr throws when from lies beyond the end, so a short stored text must be caught first.
  return from < id.size() ? id.substr(from, count) : std::wstring();
}

// Accepts exactly two hexadecimal digits of either case; on failure value may already have been
// changed.
bool ReadByte(const std::wstring& text, unsigned& value) {
  if (text.size() != 2) return false;
  value = 0;
  for (wchar_t c : text) {
    int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                : c >= L'a' && c <= L'f' ? c - L'a' + 10
                : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                         : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

}  // namespace

// The lock is held during the build, so threads that arrive meanwhile wait and get the same text.
// The built text contains dashes and so is not empty, which makes emptiness a valid sign of "not
// built yet".
std::wstring pcid() {
  std::lock_guard<std::mutex> guard(g_pcidLock);
  if (g_pcid.empty()) g_pcid = BuildPcid();
  return g_pcid;
}

// Up to ten differences can be counted: one for the network part, two for the byte and seven from
// the table. A tolerance of 1 demands that every compared part match, and 0 or less gives false
// even for an equal text.
bool pcid_same(const std::wstring& stored, int tolerance) {
  std::wstring mine = pcid();
  int differences = 0;
  if (lumetra::str::Compare(Part(mine, 0, 13), Part(stored, 0, 13), true) != 0) ++differences;

  unsigned a = 0, b = 0;
  if (ReadByte(Part(mine, 14, 2), a) && ReadByte(Part(stored, 14, 2), b)) {
    if ((a & 0x80) != (b & 0x80)) ++differences;
    if ((a & 0x7f) != (b & 0x7f)) ++differences;
  } else {
    differences += 2;  // an unreadable byte counts as both of its parts changed
  }

  // Start and length within the dashed text. The volume tail spans the dash at 23, hence length 5;
  // the four disk digits are compared as two parts and can count twice. The memory digits at 34
  // are not compared, so a change of memory alone makes no difference.
  static const size_t kParts[][2] = {{16, 2}, {19, 2}, {21, 5}, {26, 2}, {28, 2}, {30, 2}, {32, 2}};
  for (const auto& part : kParts)
    if (Part(mine, part[0], part[1]) != Part(stored, part[0], part[1])) ++differences;
  return differences < tolerance;
}

std::string GetMACAddress() {
  ULONG size = 0;
  // The call without a buffer must fail with ERROR_INSUFFICIENT_BUFFER, which delivers the size.
  // Should the table outgrow that size before the second call, that one fails and the result is
  // empty.
  if (GetIfTable(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::string();
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PMIB_IFTABLE>(buffer.data());
  if (GetIfTable(table, &size, TRUE) != NO_ERROR) return std::string();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IFROW& row = table->table[i];
    if (row.dwPhysAddrLen == 0) continue;
    // the address read as text stops at its first zero byte, and never runs past the field
    std::string text;
    for (DWORD b = 0; b < MAXLEN_PHYSADDR && row.bPhysAddr[b]; ++b) text += static_cast<char>(row.bPhysAddr[b]);
    if (text == "DEST") continue;
    std::string address;
    // The length is capped at the array size, so the loop stays inside bPhysAddr. Bytes keep their
    // leading zeros: 00 1a 2b becomes "001a2b".
    DWORD length = row.dwPhysAddrLen < MAXLEN_PHYSADDR ? row.dwPhysAddrLen : MAXLEN_PHYSADDR;
    for (DWORD b = 0; b < length; ++b) address += Hex(row.bPhysAddr[b], 2);
    return address;
  }
  return std::string();
}

// Has 35 characters, one fewer than pcid, because the last 8 bytes are written as one run of 16
// digits.
std::wstring guid() {
  GUID value;
  HRESULT hr = CoCreateGuid(&value);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("lumetra::win32::guid", hr, L"CoCreateGuid() failed.");
  std::string text = Hex(value.Data1, 8) + "-" + Hex(value.Data2, 4) + "-" + Hex(value.Data3, 4) + "-";
  for (BYTE b : value.Data4) text += Hex(b, 2);
  return lumetra::str::ConvertA2W(text, CP_ACP);
}

}  // namespace lumetra::win32
