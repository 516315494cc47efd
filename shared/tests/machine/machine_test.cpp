// Tests of machine identity over replaced machine facts. The identifier is cached for the life
// of a process, so every test that builds one does it in a child process of its own.

#include "shared/lumetra.error.h"
#include "shared/lumetra.machine.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.string.h"

#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/sysinfo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

namespace lumetra::testing {
namespace {

// The last four digits of the MD5 of an empty text, found wherever a part is built from nothing; a
// two-digit part shows only 7e.
const char kEmptyTail[] = "427e";

// Groups of lower-case hexadecimal digits of the given sizes joined by "-".
bool HasLayout(const std::string& text, std::initializer_list<size_t> groups) {
  // Walks the text once, with at as the next character to read. The length is tested before each
  // access, so a short text fails and is not read past its end; {8, 4} accepts 0123abcd-00ff. The
  // final comparison rejects anything behind the last group.
  size_t at = 0;
  bool first = true;
  for (size_t group : groups) {
    if (!first && (at >= text.size() || text[at++] != '-')) return false;
    first = false;
    for (size_t i = 0; i < group; ++i, ++at)
      if (at >= text.size() || !((text[at] >= '0' && text[at] <= '9') || (text[at] >= 'a' && text[at] <= 'f')))
        return false;
  }
  return at == text.size();
}

// Answers the machine questions from plain fields, which describe one sample machine until a test
// changes them. Changes have to be made before the first pcid() of a process. Each method counts
// its call so that caching can be shown.
class Facts : public LumetraMachineFacts {
public:
  Facts() {
    // Order matters: the hardware IDs of a class are joined in this order before they are
    // digested, and the disk drive without one adds nothing.
    devices = {
        {GUID_DEVCLASS_CDROM, {L"SCSI\\CdRomHL-DT-ST", L"GenCdRom"}},
        {GUID_DEVCLASS_DISPLAY, {L"PCI\\VEN_10DE&DEV_0A65"}},
        {GUID_DEVCLASS_DISKDRIVE, {L"SCSI\\DiskATA_ST500"}},
        {GUID_DEVCLASS_DISKDRIVE, {}},  // its property cannot be read
        {GUID_DEVCLASS_DISKDRIVE, {L"SCSI\\DiskATA_WD10"}},
        {GUID_DEVCLASS_HDC, {L"PCI\\VEN_8086&DEV_3A22"}},
        {GUID_DEVCLASS_SCSIADAPTER, {L"PCI\\VEN_1000&DEV_0030"}},
    };
    interfaces = {{1, MIB_IF_TYPE_LOOPBACK, L"lo", {}},
                  {2, MIB_IF_TYPE_ETHERNET, L"eth0", {0x00, 0x1a, 0x2B, 0x3c, 0x4d, 0xfe}}};
  }

  WORD arch = PROCESSOR_ARCHITECTURE_AMD64;
  bool cpuid = true;
  int leaf0[4] = {3, 0x756e6547, 0x6c65746e, 0x49656e69};  // "GenuineIntel" in EBX, EDX, ECX
  // Bit 18 of EDX (0x40000) announces the processor serial number; a test that clears it expects
  // 00000000 instead.
  int leaf1[4] = {0, 0, 0, 0x40000};
  // The serial number is ECX followed by EDX, which gives the text 0000beef12345678.
  int leaf3[4] = {0, 0, 0x0000beef, 0x12345678};
  bool profile = true;
  DWORD dock = DOCKINFO_UNDOCKED;
  std::vector<LumetraDeviceFact> devices;
  std::vector<LumetraInterfaceFact> interfaces;
  DWORD serial = 0x1234abcd;
  ULONGLONG memory = 4294967296ULL;
  std::atomic<int> calls{0};

  WORD ProcessorArchitecture() override {
    ++calls;
    return arch;
  }
  bool CpuidPresent() override {
    ++calls;
    return cpuid;
  }
  void Cpuid(int leaf, int regs[4]) override {
    ++calls;
    const int* from = leaf == 0 ? leaf0 : leaf == 1 ? leaf1 : leaf == 3 ? leaf3 : nullptr;
    for (int i = 0; i < 4; ++i) regs[i] = from ? from[i] : 0;
  }
  ULONGLONG TotalPhysicalMemory() override {
    ++calls;
    return memory;
  }
  bool HardwareProfile(DWORD& info) override {
    ++calls;
    info = dock;
    return profile;
  }
  std::vector<LumetraDeviceFact> PresentDevices() override {
    ++calls;
    return devices;
  }
  std::vector<LumetraInterfaceFact> NetworkInterfaces() override {
    ++calls;
    return interfaces;
  }
  bool VolumeSerial(const std::wstring&, DWORD& out) override {
    ++calls;
    out = serial;
    // A serial number of 0 plays the machine whose volume cannot be read.
    return serial != 0;
  }
};

class FactsScope {
public:
  // The setter returns the answers in force before, and the destructor puts them back. Only a
  // pointer is held, so the facts have to outlive the scope.
  explicit FactsScope(LumetraMachineFacts* facts) : m_old(LumetraMachineFactsSetAnswers(facts)) {}
  ~FactsScope() { LumetraMachineFactsSetAnswers(m_old); }

private:
  LumetraMachineFacts* m_old;
};

std::string Tail(const std::string& fact, size_t n) {
  std::string digest = lumetra::math::md5(fact);
  return digest.substr(32 - n);
}

// The identifier these facts must give, worked out here from the layout of its parts.
std::string Expected(const std::string& processor, bool profileFlag, const std::string& mac, const std::string& volume,
                     const Facts& facts) {
  // Joins the first hardware ID of every device of a class in table order; the two readable disks
  // give SCSI\DiskATA_ST500SCSI\DiskATA_WD10.
  auto list = [&](const GUID& cls) {
    std::string out;
    for (const LumetraDeviceFact& d : facts.devices)
      if (d.classGuid == cls && !d.hardwareIds.empty()) out += lumetra::str::ConvertW2UTF8(d.hardwareIds[0]);
    return out;
  };
  std::string tail = Tail(processor, 2);
  int value = 0;
  // Reads the hexadecimal tail as a decimal number up to the first letter: f2 gives 0, 42 gives 42
  // and 7e gives 7. At most 99, it fits the low seven bits, and the top bit holds the profile
  // flag: 42 is 2a, with the flag aa.
  for (char c : tail) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  char byte[3];
  std::snprintf(byte, sizeof byte, "%02x", (value & 0x7f) | (profileFlag ? 0x80 : 0));
  // The parts add up to 32 digits: 12 network, 2 processor and profile, 2 CD-ROM, 2 display, 4
  // volume, 4 disk, 2 SCSI, 2 controller, 2 memory. The hyphens cut across them, and the last one
  // falls in the middle of the volume digits.
  std::string d = Tail(mac, 12) + byte + Tail(list(GUID_DEVCLASS_CDROM), 2) + Tail(list(GUID_DEVCLASS_DISPLAY), 2) +
                  Tail(volume, 4) + Tail(list(GUID_DEVCLASS_DISKDRIVE), 4) + Tail(list(GUID_DEVCLASS_SCSIADAPTER), 2) +
                  Tail(list(GUID_DEVCLASS_HDC), 2) + Tail(std::to_string(facts.memory), 2);
  return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" + d.substr(20);
}

// Builds the identifier in a child process over the facts and returns it ("" on failure).
std::string PcidInChild(Sandbox& sandbox, Facts& facts) {
  std::string file = sandbox.Path("pcid.txt");
  int rc = RunInChild([&] {
    // In place before pcid() is called, because the first call settles the identifier for the life
    // of the process.
    FactsScope scope(&facts);
    WriteFile(file, lumetra::str::ConvertW2UTF8(lumetra::win32::pcid()));
    return 0;
  });
  return rc == 0 ? ReadFile(file) : std::string();
}

TEST(MachineIdentity, IdentifierFromFacts) {
  struct Row {
    const char* label;
    std::function<void(Facts&)> change;
    std::string processor;
    bool profileFlag;
    std::string mac;
    std::string volume;
  };
  // Each row changes the sample machine and gives the texts that go into the digests. A 64-bit
  // processor counts as 00000000 although its CPUID answers are the same, the vendor is compared
  // without regard to case, and a user-supplied dock state clears the profile flag just as a
  // missing profile does.
  const Row rows[] = {
      {"64-bit processor", [](Facts&) {}, "00000000", true, "001a2b3c4dfe", "1234abcd"},
      {"x86 with serial number", [](Facts& f) { f.arch = PROCESSOR_ARCHITECTURE_INTEL; }, "0000beef12345678", true,
       "001a2b3c4dfe", "1234abcd"},
      {"x86 without serial feature",
       [](Facts& f) {
         f.arch = PROCESSOR_ARCHITECTURE_INTEL;
         f.leaf1[3] = 0;
       },
       "00000000", true, "001a2b3c4dfe", "1234abcd"},
      {"x86 of another vendor",
       [](Facts& f) {
         f.arch = PROCESSOR_ARCHITECTURE_INTEL;
         f.leaf0[1] = 0x68747541;  // "Auth"
       },
       "00000000", true, "001a2b3c4dfe", "1234abcd"},
      {"vendor in other case",
       [](Facts& f) {
         f.arch = PROCESSOR_ARCHITECTURE_INTEL;
         f.leaf0[1] = 0x756e6567;  // "genu"
       },
       "0000beef12345678", true, "001a2b3c4dfe", "1234abcd"},
      {"x86 without CPUID",
       [](Facts& f) {
         f.arch = PROCESSOR_ARCHITECTURE_INTEL;
         f.cpuid = false;
       },
       "386/486", true, "001a2b3c4dfe", "1234abcd"},
      {"other processor", [](Facts& f) { f.arch = PROCESSOR_ARCHITECTURE_ALPHA; }, "Non-x86", true, "001a2b3c4dfe",
       "1234abcd"},
      {"no hardware profile", [](Facts& f) { f.profile = false; }, "00000000", false, "001a2b3c4dfe", "1234abcd"},
      {"user-supplied dock state", [](Facts& f) { f.dock = DOCKINFO_USER_SUPPLIED | DOCKINFO_UNDOCKED; }, "00000000",
       false, "001a2b3c4dfe", "1234abcd"},
      {"docked and undocked with a PCMCIA adapter",
       [](Facts& f) {
         f.dock = DOCKINFO_DOCKED | DOCKINFO_UNDOCKED;
         f.devices.push_back({GUID_DEVCLASS_PCMCIA, {L"PCMCIA\\X"}});
       },
       "00000000", true, "001a2b3c4dfe", "1234abcd"},
      {"no volume", [](Facts& f) { f.serial = 0; }, "00000000", true, "001a2b3c4dfe", ""},
      {"bare machine",
       [](Facts& f) {
         f.devices.clear();
         f.interfaces.clear();
       },
       "00000000", true, "", "1234abcd"},
  };
  for (const Row& row : rows) {
    Sandbox sandbox;
    Facts facts;
    row.change(facts);
    std::string id = PcidInChild(sandbox, facts);
    EXPECT_EQ(id, Expected(row.processor, row.profileFlag, row.mac, row.volume, facts)) << row.label;
    EXPECT_TRUE(HasLayout(id, {8, 4, 4, 4, 12})) << row.label << ": " << id;
  }
}

TEST(MachineIdentity, KnownParts) {
  Sandbox sandbox;
  Facts facts;
  std::string id = PcidInChild(sandbox, facts);
  ASSERT_EQ(id.size(), 36u);
  // Characters 14 and 15 are the byte of processor and profile: 0 with the top bit set is 80.
  EXPECT_EQ(id.substr(14, 2), "80") << "md5 of 00000000 ends in f2, read as 0, with the profile bit";

  facts.devices.clear();
  facts.interfaces.clear();
  id = PcidInChild(sandbox, facts);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id.substr(9, 4), kEmptyTail) << "no network adapter: the digest of the empty text";
  EXPECT_EQ(id.substr(16, 2), "7e");
  EXPECT_EQ(id.substr(30, 2), "7e");
}

TEST(MachineIdentity, BuiltOnceThenCopied) {
  Sandbox sandbox;
  Facts facts;
  int rc = RunInChild([&] {
    FactsScope scope(&facts);
    std::wstring first = lumetra::win32::pcid();
    // The count stands still if the second call is served from the kept identifier. The exit code
    // tells the failures apart: 1 for differing identifiers, 2 for facts asked again, 3 for facts
    // never asked.
    int after = facts.calls;
    std::wstring second = lumetra::win32::pcid();
    if (first != second) return 1;
    if (facts.calls != after) return 2;
    return after > 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST(MachineIdentity, ConcurrentFirstCallsAgree) {
  Sandbox sandbox;
  Facts facts;
  int rc = RunInChild([&] {
    FactsScope scope(&facts);
    // Sized before the threads start, so each one writes its own element and none of them moves.
    std::vector<std::wstring> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) threads.emplace_back([&ids, i] { ids[i] = lumetra::win32::pcid(); });
    for (std::thread& t : threads) t.join();
    for (const std::wstring& id : ids)
      if (id != ids[0] || id.size() != 36) return 1;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(MachineIdentity, ComparisonTolerance) {
  Sandbox sandbox;
  Facts facts;
  const std::string mine = PcidInChild(sandbox, facts);
  ASSERT_EQ(mine.size(), 36u);

  auto changed = [&](size_t pos, const std::string& with) {
    std::string id = mine;
    for (size_t i = 0; i < with.size(); ++i) {
      char& c = id[pos + i];
      // A * asks for a digit that is sure to differ: 0 becomes 1, anything else becomes 0.
      c = with[i] == '*' ? (c == '0' ? '1' : '0') : with[i];
    }
    return id;
  };
  std::string upper = mine;
  // Thirteen characters are the twelve network digits and the hyphen among them, which toupper
  // leaves alone.
  for (size_t i = 0; i < 13; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  char byte[3];
  unsigned b = static_cast<unsigned>(std::stoul(mine.substr(14, 2), nullptr, 16));
  // The sample byte is 80. Flipping its top bit gives 00, a changed profile; flipping the lowest
  // gives 81, a changed processor; flipping both gives 01.
  std::snprintf(byte, sizeof byte, "%02x", b ^ 0x80);
  std::string profileFlipped = changed(14, byte);
  std::snprintf(byte, sizeof byte, "%02x", b ^ 0x01);
  std::string processorChanged = changed(14, byte);
  std::snprintf(byte, sizeof byte, "%02x", b ^ 0x81);
  std::string bothChanged = changed(14, byte);
  std::string everything = bothChanged;
  // Adds a change in every other compared part. Positions 26 and 28 lie in the two halves of the
  // disk part, which count separately; 27 is in the first half and adds nothing. With profile and
  // processor already changed that makes ten. Memory, at 34 and 35, is left out because it is not
  // compared.
  for (size_t pos : {0, 16, 20, 24, 26, 27, 28, 30, 33}) everything[pos] = everything[pos] == '0' ? '1' : '0';

  struct Row {
    const char* label;
    std::string stored;
    int differences;  // true exactly for tolerances above this
  };
  const Row rows[] = {
      {"own identifier", mine, 0},
      {"network digits in upper case", upper, 0},
      {"memory part only", changed(34, "**"), 0},
      {"network part", changed(0, "*"), 1},
      {"profile bit", profileFlipped, 1},
      {"processor bits", processorChanged, 1},
      {"profile and processor", bothChanged, 2},
      {"CD-ROM part", changed(16, "*"), 1},
      {"display part", changed(20, "*"), 1},
      {"volume part", changed(24, "*"), 1},
      {"disk part, both halves", changed(26, "****"), 2},
      {"disk part, first half", changed(26, "*"), 1},
      {"SCSI part", changed(30, "*"), 1},
      {"controller part", changed(33, "*"), 1},
      {"every compared part", everything, 10},
      {"too short", mine.substr(0, 10), 10},
      {"empty", "", 10},
  };
  for (const Row& row : rows) {
    std::string results = sandbox.Path("same.txt");
    int rc = RunInChild([&] {
      // pcid_same compares with the identifier of its own process, so each child needs the facts
      // that produced mine.
      FactsScope scope(&facts);
      std::string out;
      for (int tolerance = 0; tolerance <= 12; ++tolerance)
        out += lumetra::win32::pcid_same(lumetra::str::ConvertUTF82W(row.stored), tolerance) ? '1' : '0';
      WriteFile(results, out);
      return 0;
    });
    ASSERT_EQ(rc, 0) << row.label;
    std::string expected;
    // The tolerance has to be greater than the number of differences, so even the machine's own
    // identifier fails at 0. One difference gives two 0s and then eleven 1s.
    for (int tolerance = 0; tolerance <= 12; ++tolerance) expected += tolerance > row.differences ? '1' : '0';
    EXPECT_EQ(ReadFile(results), expected) << row.label << " (" << row.stored << ")";
  }
}

TEST(MachineIdentity, NetworkAddressSkipsEmptyAndDestAddresses) {
  struct Row {
    const char* label;
    std::vector<LumetraInterfaceFact> interfaces;
    std::string expected;
  };
  // An address beginning with DEST in capitals is passed over for the next interface; in lower
  // case it is an ordinary address. Index 4 is taken before index 9 although it is listed second,
  // and a ten-byte address is cut to eight.
  const Row rows[] = {
      {"none", {}, ""},
      {"loopback only", {{1, MIB_IF_TYPE_LOOPBACK, L"lo", {}}}, ""},
      {"dial-up DEST then Ethernet",
       {{1, MIB_IF_TYPE_LOOPBACK, L"lo", {}},
        {2, MIB_IF_TYPE_OTHER, L"ppp0", {'D', 'E', 'S', 'T', 0, 0}},
        {3, MIB_IF_TYPE_ETHERNET, L"eth0", {0x00, 0x0c, 0x29, 0xAB, 0x01, 0xff}}},
       "000c29ab01ff"},
      {"DEST in lower case counts as an address",
       {{2, MIB_IF_TYPE_OTHER, L"x", {'d', 'e', 's', 't', 0, 0}}},
       "646573740000"},
      {"table order by index",
       {{9, MIB_IF_TYPE_ETHERNET, L"b", {1, 2, 3, 4, 5, 6}}, {4, MIB_IF_TYPE_ETHERNET, L"a", {6, 5, 4, 3, 2, 1}}},
       "060504030201"},
      {"eight-byte address", {{1, MIB_IF_TYPE_OTHER, L"fw", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, "0102030405060708"},
  };
  for (const Row& row : rows) {
    Facts facts;
    facts.interfaces = row.interfaces;
    // Runs without a child: unlike the identifier, the address has to be read anew for each row
    // within this one process.
    FactsScope scope(&facts);
    EXPECT_EQ(lumetra::win32::GetMACAddress(), row.expected) << row.label;
  }
}

TEST(MachineIdentity, GuidText) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 20; ++i) {
    std::wstring id = lumetra::win32::guid();
    // 32 digits and three hyphens, one hyphen fewer than the machine identifier, since the last
    // group holds sixteen digits.
    ASSERT_EQ(id.size(), 35u);
    EXPECT_TRUE(HasLayout(lumetra::str::ConvertW2UTF8(id), {8, 4, 4, 16})) << lumetra::str::ConvertW2UTF8(id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace lumetra::testing
