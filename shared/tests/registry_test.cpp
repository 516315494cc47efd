// lumetra::win32::CRegistry: splitting key paths, typed reads and writes, the find/get split,
// the fallbacks of OpenKeyForReading and OpenKeyForWriting, deletes and value listing.
#include "shared/lumetra.registry.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

#include "testing/RegistryReads.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumetra::err::CException;
using lumetra::testing::KeyExists;
using lumetra::testing::Sandbox;
using lumetra::testing::SandboxTest;
using lumetra::win32::CRegistry;
using lumetra::win32::FormatLastError;

// Each test drives CRegistry on keys it makes under software\lumetra, then checks the result
// through the wrapper or from outside it with StoredSize and KeyExists. Fixture tests work in the
// sandbox's default setup, while the two non-administrator tests build their own Sandbox with
// false before touching the registry. The wrapper holds one key at a time: it is opened or
// created, used, then closed, and the same object often goes on to the next key. Expected failures
// arrive as CException, and where the system error matters its text is compared with
// FormatLastError of the code.
class RegistryWrapperTest : public SandboxTest {};

// Returns the byte count stored for a value, read with plain registry calls so that CRegistry is
// not checked against itself. A missing key and a missing value both give 0xFFFFFFFF; a stored
// DWORD gives 4.
DWORD StoredSize(HKEY root, const wchar_t* sub, const wchar_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, sub, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD size = 0xFFFFFFFF;
  // With no data buffer the query reports only the size. The reset restores the marker whatever a
  // failed call left in size.
  if (RegQueryValueExW(k, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) size = 0xFFFFFFFF;
  RegCloseKey(k);
  return size;
}

TEST_F(RegistryWrapperTest, SplitKeyTable) {
  CRegistry reg;
  // A key must be open first, because a path that starts with no known root name is resolved
  // against the wrapper's own handle, which the table expects as `open`.
  reg.OpenHKCU(L"software", KEY_READ, true);
  HKEY open = reg;
  struct Row {
    const char* label;
    const wchar_t* path;
    HKEY root;
    const wchar_t* subkey;
  } rows[] = {
      {"short root", L"HKCU\\software\\x", HKEY_CURRENT_USER, L"\\software\\x"},
      {"long root in lower case", L"hkey_current_user\\software\\x", HKEY_CURRENT_USER, L"\\software\\x"},
      {"no root: the open key", L"software\\x", open, L"software\\x"},
      {"no backslash: root unchanged", L"HKCU", HKEY_USERS, L"HKCU"},
      {"machine", L"HKLM\\a", HKEY_LOCAL_MACHINE, L"\\a"},
      {"classes", L"HKEY_CLASSES_ROOT\\a\\b", HKEY_CLASSES_ROOT, L"\\a\\b"},
      {"users", L"HKUS\\a", HKEY_USERS, L"\\a"},
      {"config", L"hkcc\\a", HKEY_CURRENT_CONFIG, L"\\a"},
      {"performance text", L"HKEY_PERFORMANCE_NLSTEXT\\a", HKEY_PERFORMANCE_NLSTEXT, L"\\a"},
      {"a root name must match whole", L"HKCUX\\a", open, L"HKCUX\\a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Starting from HKEY_USERS shows when SplitKey leaves the root alone: "HKCU" has no backslash,
    // so root stays HKEY_USERS and the whole text becomes the subkey.
    HKEY root = HKEY_USERS;
    std::wstring sub;
    // Cutting off a root name leaves the backslash behind it, so "HKLM\a" yields "\a"; a path
    // without a root comes back whole.
    reg.SplitKey(r.path, root, sub);
    EXPECT_EQ(root, r.root);
    EXPECT_EQ(sub, r.subkey);
  }
}

TEST_F(RegistryWrapperTest, FindLeavesValueOnMissingAndGetThrows) {
  CRegistry reg;
  reg.OpenHKCU(L"software\\lumetra\\test", KEY_ALL_ACCESS, true);
  // Recognisable starting values, so that a Find that writes to its output on a missing value is
  // noticed.
  DWORD d = 77;
  ULONGLONG q = 88;
  std::wstring s = L"keep";
  BYTE b[4] = {1, 2, 3, 4};
  DWORD size = sizeof(b);
  bool found = true;
  // The Find calls run while this table is built, not in the loop. The comma operator makes the
  // call before `found` is read, and braced initialisers run left to right, so the unchanged check
  // sees the state after the call.
  struct Row {
    const char* label;
    bool found;
    bool unchanged;
  } rows[] = {
      {"dword", (reg.FindDword(L"missing", d, found), found), d == 77},
      {"qword", (reg.FindQword(L"missing", q, found), found), q == 88},
      {"string", (reg.FindString(L"missing", s, found), found), s == L"keep"},
      {"binary", (reg.FindBinary(L"missing", b, size, found), found), b[0] == 1 && size == 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.unchanged);
  }
  const std::wstring notFound = FormatLastError(ERROR_FILE_NOT_FOUND);
  // A try block instead of EXPECT_THROW, because the message and the function name in the
  // exception are both inspected.
  try {
    reg.GetDword(L"missing", d);
    FAIL() << "GetDword of a missing value returned";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), notFound);
    // The exception carries the fully qualified name, so renaming or moving GetDword changes this
    // text.
    EXPECT_EQ(e.GetFunction(), L"lumetra::win32::CRegistry::GetDword");
  }
  EXPECT_THROW(reg.GetQword(L"missing", q), CException);
  EXPECT_THROW(reg.GetString(L"missing", s), CException);
  EXPECT_THROW(reg.GetBinary(L"missing", b, size), CException);
  EXPECT_THROW(reg.DeleteValue(L"missing"), CException);
}

TEST_F(RegistryWrapperTest, TypedValuesRoundTrip) {
  CRegistry reg;
  reg.OpenHKCU(L"software\\lumetra\\test", KEY_ALL_ACCESS, true);
  // The DWORD has its top bit set and the QWORD has eight different bytes, so sign extension, a
  // lost half or swapped bytes would change the result.
  reg.SetDword(L"d", 0xCAFEF00D);
  reg.SetQword(L"q", 0x1122334455667788ull);
  reg.SetString(L"s", L"h\u00E9llo");
  reg.SetString(L"empty", L"");
  const BYTE bytes[5] = {9, 8, 7, 6, 5};
  reg.SetBinary(L"b", bytes, sizeof(bytes));
  DWORD d = 0;
  ULONGLONG q = 0;
  std::wstring s;
  BYTE b[8] = {};
  // Size goes in as the buffer's capacity, 8, and comes out as the number of bytes stored, 5.
  DWORD size = sizeof(b);
  EXPECT_EQ(reg.GetDword(L"d", d), 0xCAFEF00Du);
  EXPECT_EQ(reg.GetQword(L"q", q), 0x1122334455667788ull);
  EXPECT_EQ(reg.GetString(L"s", s), L"h\u00E9llo");
  EXPECT_EQ(reg.GetString(L"empty", s), L"");
  reg.GetBinary(L"b", b, size);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(StoredSize(HKEY_CURRENT_USER, L"software\\lumetra\\test", L"empty"), 2u) << "just the terminator";
  // Text is stored as 2-byte units with a terminator: five characters plus one make 6 units, or 12
  // bytes.
  EXPECT_EQ(StoredSize(HKEY_CURRENT_USER, L"software\\lumetra\\test", L"s"), 12u);
  std::wstring viaPlaceholder;
  // Unlike GetString, this call reports a missing value by returning false and does not throw.
  EXPECT_TRUE(reg.GetStringValue(L"s", viaPlaceholder));
  EXPECT_EQ(viaPlaceholder, L"h\u00E9llo");
  EXPECT_FALSE(reg.GetStringValue(L"missing", viaPlaceholder));
}

TEST_F(RegistryWrapperTest, OversizedValuesThrowAndOddDataReads) {
  CRegistry reg;
  reg.OpenHKCU(L"software\\lumetra\\test", KEY_ALL_ACCESS, true);
  // The stored value is 32 bytes and the buffer 8. Find forgives only a missing value, so a buffer
  // that is too small throws from it just as from Get.
  BYTE big[32] = {};
  reg.SetBinary(L"big", big, sizeof(big));
  BYTE small[8];
  DWORD size = sizeof(small);
  bool found = false;
  EXPECT_THROW(reg.FindBinary(L"big", small, size, found), CException);
  EXPECT_THROW(reg.GetBinary(L"big", small, size), CException);
  DWORD d = 0;
  reg.SetQword(L"q", 1);
  EXPECT_THROW(reg.FindDword(L"q", d, found), CException) << "8 bytes do not fit a DWORD";

  // A string stored without its terminator, and binary data of an odd length read as text.
  HKEY key = reg;
  // The array is built from single characters and so has no terminator; the reader has to end the
  // string itself.
  const wchar_t raw[] = {L'a', L'b', L'c'};
  ASSERT_EQ(RegSetValueExW(key, L"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), sizeof(raw)),
            ERROR_SUCCESS);
  // Three bytes are one and a half 2-byte units. Only the absence of an exception is required; the
  // resulting text is left open.
  const BYTE odd[3] = {'x', 0, 'y'};
  reg.SetBinary(L"odd", odd, sizeof(odd));
  std::wstring s;
  EXPECT_EQ(reg.GetString(L"unterminated", s), L"abc");
  EXPECT_NO_THROW(reg.GetString(L"odd", s));
}

TEST_F(RegistryWrapperTest, OpenCreateAndClose) {
  CRegistry reg;
  EXPECT_THROW(reg.OpenHKCU(L"software\\lumetra\\absent", KEY_READ, false), CException);
  // A failed open must leave a null handle, so the wrapper can be opened again.
  EXPECT_EQ(static_cast<HKEY>(reg), nullptr);
  // The create flag makes the missing key even though only read access is requested.
  reg.OpenHKCU(L"software\\lumetra\\made", KEY_READ, true);
  EXPECT_NE(static_cast<HKEY>(reg), nullptr);
  reg.Close();
  EXPECT_EQ(static_cast<HKEY>(reg), nullptr);
  try {
    // Close may not be repeated: the first call clears the handle and the second reports an
    // invalid one.
    reg.Close();
    FAIL() << "Close without a key returned";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), FormatLastError(ERROR_INVALID_HANDLE));
  }
  reg.Create(L"HKCU\\software\\lumetra\\byPath");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"software\\lumetra\\byPath"));
  // The wrapper still holds byPath here, so Create must also work on a wrapper that already has a
  // key open.
  reg.Create(HKEY_LOCAL_MACHINE, L"software\\lumetra\\machine");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\lumetra\\machine"));
}

TEST_F(RegistryWrapperTest, DeleteKeyGuardsAndGoesToTheSystem) {
  CRegistry reg;
  reg.OpenHKCU(L"software\\lumetra", KEY_ALL_ACCESS, true);
  CRegistry child;
  child.OpenHKCU(L"software\\lumetra\\x\\deep", KEY_ALL_ACCESS, true);
  // Closed so that no handle to the key is held while the deletes below run.
  child.Close();
  // A recursive delete refuses names of zero and one character, while the four-letter "tree"
  // further down is accepted.
  const wchar_t* tooShort[] = {L"x", L""};
  for (const wchar_t* k : tooShort) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(k)));
    try {
      reg.DeleteKey(k, true);
      FAIL() << "a recursive delete of a short name returned";
    } catch (const CException& e) {
      EXPECT_EQ(e.GetErrorCodeString(), L"fatal error: attempting to delete too large of a registry hive.");
    }
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"software\\lumetra\\x\\deep")) << "nothing deleted";
  }
  // Without recursive the call goes to the system, which refuses a key with subkeys.
  EXPECT_THROW(reg.DeleteKey(L"x", false), CException);
  // Without recursion the deepest key has to go first; only then is x free of subkeys.
  reg.DeleteKey(L"x\\deep", false);
  reg.DeleteKey(L"x", false);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"software\\lumetra\\x"));

  child.OpenHKCU(L"software\\lumetra\\tree\\a\\b", KEY_ALL_ACCESS, true);
  child.Close();
  reg.DeleteKey(L"tree", true);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"software\\lumetra\\tree"));
}

TEST_F(RegistryWrapperTest, DeletePaths) {
  CRegistry reg;
  reg.OpenHKCU(L"software\\lumetra\\paths\\leaf", KEY_ALL_ACCESS, true);
  reg.SetDword(L"v", 1);
  reg.SetDword(L"w", 2);
  reg.Close();
  // This wrapper never opens a key: the path deletes take their root from the path itself.
  CRegistry tool;
  // The last part of the path is the value name, so this removes v from the key leaf.
  tool.DeleteValuePath(L"HKCU\\software\\lumetra\\paths\\leaf\\v");
  EXPECT_EQ(StoredSize(HKEY_CURRENT_USER, L"software\\lumetra\\paths\\leaf", L"v"), 0xFFFFFFFFu);
  // The neighbouring DWORD still holds its 4 bytes, so only the named value went.
  EXPECT_EQ(StoredSize(HKEY_CURRENT_USER, L"software\\lumetra\\paths\\leaf", L"w"), 4u);
  tool.DeleteKeyPath(L"HKCU\\software\\lumetra\\paths", true);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"software\\lumetra\\paths"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"software\\lumetra"));
  tool.DeleteKeyPath(L"HKCU", true);  // no backslash: nothing happens
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"software"));
}

TEST_F(RegistryWrapperTest, GetAllSubkeysListsValueNames) {
  CRegistry reg;
  reg.OpenHKCU(L"software\\lumetra\\list", KEY_ALL_ACCESS, true);
  // The entry already in the vector shows that listing a key without values leaves the caller's
  // contents alone.
  std::vector<std::wstring> names = {L"already"};
  reg.GetAllSubkeys(names);
  EXPECT_EQ(names, std::vector<std::wstring>{L"already"}) << "no values: unchanged";
  // A subkey beside the values, which must not appear in the result: despite its name,
  // GetAllSubkeys lists value names.
  CRegistry sub;
  sub.OpenHKCU(L"software\\lumetra\\list\\subkey", KEY_READ, true);
  reg.SetDword(L"one", 1);
  // 20,000 characters and a terminator take 40,002 bytes; data of that size must not end the
  // listing or drop the name.
  reg.SetString(L"big", std::wstring(20000, L'z'));  // larger than a 16,383-byte data buffer
  reg.SetDword(L"three,lmtime", 3);
  names.clear();
  reg.GetAllSubkeys(names);
  // Names come back in the order they were set, and a comma inside a name does not split it.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one", L"big", L"three,lmtime"}));
}

TEST_F(RegistryWrapperTest, OpenKeyForReadingFallsBackToTheMachine) {
  // Builds three situations: a key in both hives whose value "both" differs, a value found only in
  // the machine's copy of that key, and a key that exists only for the machine.
  CRegistry seed;
  seed.OpenHKLM(L"software\\lumetra\\read", KEY_ALL_ACCESS, true);
  seed.SetString(L"machineOnly", L"from machine");
  seed.SetString(L"both", L"machine copy");
  seed.Close();
  seed.OpenHKCU(L"software\\lumetra\\read", KEY_ALL_ACCESS, true);
  seed.SetString(L"both", L"user copy");
  seed.Close();
  seed.OpenHKLM(L"software\\lumetra\\machinekey", KEY_ALL_ACCESS, true);
  seed.SetString(L"v", L"machine key");
  seed.Close();

  struct Row {
    const char* label;
    const wchar_t* subkey;
    const wchar_t* value;
    const wchar_t* expected;
  } rows[] = {
      {"the user's value", L"software\\lumetra\\read", L"both", L"user copy"},
      {"a value only the machine has", L"software\\lumetra\\read", L"machineOnly", L"from machine"},
      {"a key only the machine has", L"software\\lumetra\\machinekey", L"v", L"machine key"},
      {"a value neither has: unchanged", L"software\\lumetra\\read", L"absent", L"unchanged"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    CRegistry reg;
    // The starting text is also the expected text of the last row: a value found in neither hive
    // must not clear the output.
    std::wstring out = L"unchanged";
    reg.OpenKeyForReading(HKEY_CURRENT_USER, r.subkey, out, r.value);
    EXPECT_EQ(out, r.expected);
    EXPECT_NE(static_cast<HKEY>(reg), nullptr) << "the key stays open";
  }
  CRegistry reg;
  std::wstring out;
  // A missing value is tolerated, but a key missing from both hives throws.
  EXPECT_THROW(reg.OpenKeyForReading(HKEY_CURRENT_USER, L"software\\lumetra\\nowhere", out, L"v"), CException);
}

TEST_F(RegistryWrapperTest, OpenKeyForWritingKeepsTheDefaultValue) {
  CRegistry reg;
  reg.OpenHKLM(L"software\\lumetra\\probe", KEY_ALL_ACCESS, true);
  // A null name addresses the key's default value, the one a write probe could disturb.
  reg.SetString(nullptr, L"keep me");
  reg.Close();
  reg.OpenKeyForWriting(HKEY_LOCAL_MACHINE, L"software\\lumetra\\probe", true);
  std::wstring s;
  EXPECT_EQ(reg.GetString(nullptr, s), L"keep me");
  reg.SetDword(L"written", 1);
  reg.Close();
  // A key without a default value gets none from the probe.
  reg.OpenKeyForWriting(HKEY_LOCAL_MACHINE, L"software\\lumetra\\fresh", true);
  // Starts true, so the false below has to come from the call.
  bool found = true;
  reg.FindString(nullptr, s, found);
  EXPECT_FALSE(found);
}

TEST(RegistryWrapperNonAdmin, OpenKeyForWritingLandsUnderTheCurrentUser) {
  // The false argument removes administrator rights, which sends OpenKeyForWriting down its
  // fallback path.
  Sandbox box(false);
  struct Row {
    const char* label;
    HKEY root;
    const wchar_t* subkey;
    const wchar_t* landed;
  } rows[] = {
      {"machine key", HKEY_LOCAL_MACHINE, L"software\\lumetra\\installer", L"software\\lumetra\\installer"},
      {"class key", HKEY_CLASSES_ROOT, L"lumetra", L"Software\\Classes\\lumetra"},
      {"class key with a leading backslash", HKEY_CLASSES_ROOT, L"\\lumetra\\shell",
       L"Software\\Classes\\lumetra\\shell"},
  };
  // A machine key keeps its subkey under the current user. A class key gains the Software\Classes
  // prefix, and a leading backslash is not doubled: "\lumetra\shell" lands in
  // Software\Classes\lumetra\shell.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    CRegistry reg;
    reg.OpenKeyForWriting(r.root, r.subkey, true);
    ASSERT_NE(static_cast<HKEY>(reg), nullptr);
    reg.SetString(L"marker", L"here");
    // "here" is four characters plus a terminator, 5 units of 2 bytes.
    EXPECT_EQ(StoredSize(HKEY_CURRENT_USER, r.landed, L"marker"), 10u);
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\lumetra\\installer"));
  // Through the merged view the user's class is seen.
  CRegistry classes;
  classes.OpenHKCR(L"lumetra", KEY_READ, false);
  std::wstring s;
  EXPECT_EQ(classes.GetString(L"marker", s), L"here");
}

TEST(RegistryWrapperNonAdmin, OpenWithCreateOnTheMachineThrows) {
  Sandbox box(false);
  CRegistry reg;
  try {
    // OpenHKLM has no fallback to the user's hive, unlike OpenKeyForWriting. Asking only for
    // KEY_READ does not help, since creating the key already needs the right to write.
    reg.OpenHKLM(L"software\\lumetra\\denied", KEY_READ, true);
    FAIL() << "created a machine key without administrator rights";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), FormatLastError(ERROR_ACCESS_DENIED));
  }
}

}  // namespace
