// The settings stores: each kind of value missing, written back and present; the storage
// forms; the read-only machine-wide store that never creates or throws; the non-administrator
// paths; and the lumetra::stl helpers.
#include "shared/lumetra.settings.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include "testing/RegistryReads.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

namespace settings_test {

using lumetra::err::CException;
using lumetra::settings::CGlobalSettings;
using lumetra::settings::CSettings;
using lumetra::settings::CUserSettings;
using lumetra::testing::KeyExists;
using lumetra::testing::Sandbox;
using lumetra::testing::SandboxTest;
using lumetra::win32::CRegistry;

// Runs the user and machine-wide settings stores against this one key, which both use in their own
// hive, and checks what was stored with plain registry calls. Kinds describes each kind of value
// as a pair of lambdas, RunKindTable walks that list, and RunKind takes a single setting, k, from
// missing to written back to overwritten. The remaining tests pin conversions, errors and access
// rights, often writing through one store object and reading through another. The
// non-administrator tests depend on order: a store sees the rights in force when it is built, so
// rights are changed before the stores are made.
const wchar_t kKey[] = L"software\\lumetra\\settings";

// The stored registry type of a setting, REG_NONE when it is missing.
DWORD StoredType(HKEY root, const wchar_t* name) {
  HKEY k = nullptr;
  // A missing key and a missing value both give REG_NONE, so callers can test for "nothing stored"
  // without knowing whether the key was made.
  if (RegOpenKeyExW(root, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return REG_NONE;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) type = REG_NONE;
  RegCloseKey(k);
  return type;
}

// Removes a setting whatever its type (a store reads every value as the kind asked for).
void DeleteStored(HKEY root, const wchar_t* name) {
  HKEY k = nullptr;
  // A missing key means there is nothing to remove. The result of the delete is ignored too,
  // because the value is usually absent on the first pass.
  if (RegOpenKeyExW(root, kKey, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueW(k, name);
  RegCloseKey(k);
}

class SettingsTest : public SandboxTest {};

struct KindCase;
// Declared early because RunKindTable calls RunKind before its definition; a reference needs only
// the incomplete KindCase.
void RunKind(CSettings& store, HKEY root, const std::function<void()>& clear, const KindCase& c);

// One kind of value: how to find it with a default, and its registry type.
struct KindCase {
  const char* label;
  DWORD type;
  // Takes the store, the found pointer and the write-back flag. Turning each result into text lets
  // one set of assertions serve all kinds.
  std::function<std::wstring(CSettings&, bool*, bool)> findDefault;  // result as text
  std::function<void(CSettings&)> set;                               // stores a non-default value
  std::wstring defaultText, setText;
};

std::vector<KindCase> Kinds() {
  return {
      {"bool", REG_DWORD, [](CSettings& s, bool* f, bool w) { return std::to_wstring(s.FindBool(L"k", true, f, w)); },
       [](CSettings& s) { s.SetBool(L"k", false); }, L"1", L"0"},
      {"int", REG_DWORD, [](CSettings& s, bool* f, bool w) { return std::to_wstring(s.FindInt(L"k", -7, f, w)); },
       [](CSettings& s) { s.SetInt(L"k", 123456); }, L"-7", L"123456"},
      {"int64", REG_QWORD,
       [](CSettings& s, bool* f, bool w) { return std::to_wstring(s.FindInt64(L"k", -(1LL << 40), f, w)); },
       [](CSettings& s) { s.SetInt64(L"k", 1LL << 50); }, std::to_wstring(-(1LL << 40)), std::to_wstring(1LL << 50)},
      {"real", REG_SZ, [](CSettings& s, bool* f, bool w) { return lumetra::str::ToStr(s.FindReal(L"k", 2.5, f, w)); },
       [](CSettings& s) { s.SetReal(L"k", 12.25); }, L"2.5", L"12.25"},
      {"string", REG_SZ, [](CSettings& s, bool* f, bool w) { return s.FindString(L"k", L"dflt", f, w); },
       [](CSettings& s) { s.SetString(L"k", L"stored"); }, L"dflt", L"stored"},
      {"binary", REG_BINARY,
       [](CSettings& s, bool* f, bool w) {
         // The buffer already holds the default, and size says it is 3 bytes long. When the
         // setting is missing both stay as they are, giving "def"; when it is present they take
         // the stored bytes and length, giving "ok".
         BYTE buf[4] = {'d', 'e', 'f', 0};
         int size = 3;
         std::wstring type;
         s.FindBinary(L"k", buf, size, type, f, w);
         return std::wstring(buf, buf + size) + L"/" + type;
       },
       [](CSettings& s) {
         const BYTE b[2] = {'o', 'k'};
         // The type passed here is not kept: reading gives "data/unknown", as the expected text
         // shows.
         s.SetBinary(L"k", b, 2, L"text/plain");
       },
       L"def/data/unknown", L"ok/data/unknown"},
  };
}

void RunKindTable(CSettings& store, HKEY root, const std::function<void()>& clear) {
  for (const KindCase& c : Kinds()) {
    SCOPED_TRACE(c.label);
    // The catch sits inside the loop so that a kind that throws is reported and the following
    // kinds still run.
    try {
      RunKind(store, root, clear, c);
    } catch (const CException& e) {
      ADD_FAILURE() << "threw: " << testing::PrintToString(e.GetErrorCodeString());
    }
  }
}

void RunKind(CSettings& store, HKEY root, const std::function<void()>& clear, const KindCase& c) {
  {
    // The previous kind left its own type and data under the same name, so each run starts by
    // removing it.
    clear();
    bool found = true;
    EXPECT_EQ(c.findDefault(store, &found, false), c.defaultText) << "missing";
    EXPECT_FALSE(found);
    EXPECT_EQ(StoredType(root, L"k"), static_cast<DWORD>(REG_NONE)) << "nothing written without write back";
    // Write back stores the default, yet found stays false, because it tells whether the value
    // existed before the call.
    EXPECT_EQ(c.findDefault(store, &found, true), c.defaultText) << "missing, written back";
    EXPECT_FALSE(found);
    EXPECT_EQ(StoredType(root, L"k"), c.type);
    EXPECT_EQ(c.findDefault(store, &found, false), c.defaultText) << "found after write back";
    EXPECT_TRUE(found);
    c.set(store);
    // The write-back flag is set on purpose: a value that is present must not be replaced by the
    // default.
    EXPECT_EQ(c.findDefault(store, &found, true), c.setText) << "present";
    EXPECT_TRUE(found);
    EXPECT_EQ(StoredType(root, L"k"), c.type);
  }
}

TEST_F(SettingsTest, UserStoreKindTable) {
  CUserSettings store;
  // The hive and the clearing lambda must name the same place, or RunKind would start with a
  // leftover value.
  RunKindTable(store, HKEY_CURRENT_USER, [] { DeleteStored(HKEY_CURRENT_USER, L"k"); });
}

TEST_F(SettingsTest, MachineStoreKindTable) {
  // Full access is needed because a store built without arguments is read-only.
  CGlobalSettings store(KEY_ALL_ACCESS);
  RunKindTable(store, HKEY_LOCAL_MACHINE, [] { DeleteStored(HKEY_LOCAL_MACHINE, L"k"); });
}

TEST_F(SettingsTest, BoolForms) {
  CUserSettings store;
  EXPECT_TRUE(store.FindBool(L"b", true, nullptr, false)) << "a null found pointer";
  // Written through a temporary store and read through one built earlier, so reads must go to the
  // registry and not to a copy taken at construction. The value 2 shows that true means nonzero,
  // not exactly 1.
  CUserSettings().SetInt(L"two", 2);
  EXPECT_TRUE(store.FindBool(L"two", false));
  EXPECT_TRUE(store.GetBool(L"two"));
  store.SetBool(L"off", false);
  EXPECT_EQ(store.GetInt(L"off"), 0);
  store.SetBool(L"on", true);
  EXPECT_EQ(store.GetInt(L"on"), 1);
}

TEST_F(SettingsTest, RealsGoThroughTheirText) {
  CUserSettings store;
  // Even an unstored default passes through text and back, so the expected value takes the same
  // route.
  EXPECT_EQ(store.FindReal(L"r", 0.1), std::wcstod(lumetra::str::ToStr(0.1).c_str(), nullptr));
  // The text keeps four decimals, so 1234.56789 becomes "1234.5679", and the call already returns
  // that rounded number instead of its argument.
  EXPECT_EQ(store.FindReal(L"r", 1234.56789, nullptr, true), 1234.5679);
  EXPECT_EQ(store.GetString(L"r"), L"1234.5679");
  store.SetString(L"text", L"not a number");
  // Text without a number reads as 0.0; only a missing value throws.
  EXPECT_EQ(store.GetReal(L"text"), 0.0);
  store.SetString(L"spaced", L"  -2.5e1");
  EXPECT_EQ(store.GetReal(L"spaced"), -25.0);
}

TEST_F(SettingsTest, MissingValues) {
  CUserSettings store;
  EXPECT_EQ(store.FindString(L"s", L"the default"), L"the default");
  // The find above did not write, so this one still misses and stores the default.
  EXPECT_EQ(store.FindString(L"s", L"the default", nullptr, true), L"the default");
  const std::wstring notFound = lumetra::win32::FormatLastError(ERROR_FILE_NOT_FOUND);
  // The calls are wrapped in lambdas so that each runs inside the try block below and not while
  // the table is built.
  struct Row {
    const char* label;
    std::function<void()> call;
  } rows[] = {
      {"GetString", [&] { store.GetString(L"absent"); }},
      {"GetInt", [&] { store.GetInt(L"absent"); }},
      {"GetInt64", [&] { store.GetInt64(L"absent"); }},
      {"GetBool", [&] { store.GetBool(L"absent"); }},
      {"GetReal", [&] { store.GetReal(L"absent"); }},
      {"GetBinary",
       [&] {
         BYTE b[4];
         int size = 4;
         std::wstring type;
         store.GetBinary(L"absent", b, size, type);
       }},
      {"Delete", [&] { store.Delete(L"absent"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    try {
      r.call();
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining rows are still
      // checked.
      ADD_FAILURE() << "returned";
    } catch (const CException& e) {
      EXPECT_EQ(e.GetErrorCodeString(), notFound);
    }
  }
  EXPECT_NO_THROW(store.FindString(L"absent", L""));
}

TEST_F(SettingsTest, BinaryTypeAndSize) {
  CUserSettings store;
  const BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
  store.SetBinary(L"bin", bytes, 6, L"image/png");
  BYTE out[16] = {};
  int size = sizeof(out);
  // Starts with other text to show that the call overwrites it, and with the fixed type, not the
  // "image/png" given to SetBinary.
  std::wstring type = L"before";
  store.GetBinary(L"bin", out, size, type);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(out, bytes, 6), 0);
  EXPECT_EQ(type, L"data/unknown");
  BYTE small[2];
  // Size has to be set again: the last read changed it to 6, which would claim more room than the
  // 2-byte buffer has.
  size = 2;
  // A buffer that is too small is an error even for Find; the default covers only a missing value.
  EXPECT_THROW(store.FindBinary(L"bin", small, size, type), CException);
  EXPECT_THROW(store.GetBinary(L"bin", small, size, type), CException);
}

TEST_F(SettingsTest, PlaceholdersDoNothing) {
  CUserSettings store;
  std::wstring out = L"untouched";
  store.EnumStart(3);
  store.EnumNext(out, 1, 2);
  // The index is accepted but not stored, so GetIndex still answers 0.
  store.SetIndex(9);
  EXPECT_EQ(out, L"untouched");
  EXPECT_EQ(store.GetIndex(), 0);
  store.SetUser(L"someone");
  store.SetDefault(true);
  store.OnSetUser(L"x");
  std::wstring user = L"x";
  EXPECT_EQ(store.GetUser(user), L"");
  store.Flush();
  store.OnSettingChange(L"x");
  CGlobalSettings global;
  EXPECT_EQ(global.GetIndex(), 0);
}

TEST_F(SettingsTest, ReadOnlyMachineStoreNeitherCreatesNorThrows) {
  // A precondition: if the key already existed, the check after building the store would prove
  // nothing.
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey));
  CGlobalSettings store;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey)) << "reading must not create the key";
  bool found = true;
  EXPECT_EQ(store.FindInt(L"debug.x", 5, &found), 5);
  EXPECT_FALSE(found);
  EXPECT_THROW(store.GetInt(L"debug.x"), CException);
  EXPECT_THROW(store.FindInt(L"debug.x", 5, nullptr, true), CException) << "write back needs write access";
  EXPECT_THROW(store.SetInt(L"debug.x", 1), CException);
  // Building an exception reads these settings; it must complete.
  CException e(L"message", __FILE__, "test", __LINE__);
  EXPECT_EQ(e.GetErrorCodeString(), L"message");
}

TEST_F(SettingsTest, ReadOnlyMachineStoreSeesWrites) {
  // The temporary store is destroyed at the end of this statement, before the reader is built.
  CGlobalSettings(KEY_WRITE).SetString(L"debug.name", L"value");
  EXPECT_EQ(StoredType(HKEY_LOCAL_MACHINE, L"debug.name"), static_cast<DWORD>(REG_SZ));
  CGlobalSettings reader;
  EXPECT_EQ(reader.GetString(L"debug.name"), L"value");
  EXPECT_THROW(reader.SetString(L"debug.name", L"other"), CException) << "opened for reading";
}

TEST_F(SettingsTest, DamagedMachineHiveStillBuildsReaders) {
  // The file has to be in place before the store is built. The machine store then answers with
  // defaults, and the user's hive still takes writes.
  lumetra::testing::WriteFile(sandbox_.Path("var/lib/lumetra/registry/machine.db"), std::string(3000, '#'));
  CGlobalSettings store;
  EXPECT_FALSE(store.FindBool(L"GetStackTrace", false));
  CUserSettings user;
  user.SetInt(L"fine", 1);
  EXPECT_EQ(user.GetInt(L"fine"), 1);
}

void MachineWriteLandsUnderTheUser(Sandbox& box);

TEST(SettingsNonAdmin, MachineWriteLandsUnderTheUserAndIsReadBack) {
  // Starts with administrator rights so the helper can fill the machine's hive before it gives
  // them up.
  Sandbox box(true);
  try {
    // The steps live in a separate function so that an exception from any of them is reported with
    // its function and line.
    MachineWriteLandsUnderTheUser(box);
  } catch (const CException& e) {
    ADD_FAILURE() << "threw: " << testing::PrintToString(e.GetErrorCodeString()) << " in "
                  << testing::PrintToString(e.GetFunction()) << " line " << e.GetLine();
  }
}

void MachineWriteLandsUnderTheUser(Sandbox& box) {
  CGlobalSettings(KEY_ALL_ACCESS).SetString(L"installed", L"by the installer");
  // Must follow the machine write above and precede the stores below, which are meant to be built
  // without administrator rights.
  box.SetAdmin(false);

  CGlobalSettings writer(KEY_WRITE);
  writer.SetInt(L"debug.level", 3);
  EXPECT_EQ(StoredType(HKEY_CURRENT_USER, L"debug.level"), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(StoredType(HKEY_LOCAL_MACHINE, L"debug.level"), static_cast<DWORD>(REG_NONE));

  // The reader draws on both hives: debug.level exists only for the user, installed only for the
  // machine.
  CGlobalSettings reader;
  EXPECT_EQ(reader.GetInt(L"debug.level"), 3) << "from the user's hive";
  EXPECT_EQ(reader.GetString(L"installed"), L"by the installer") << "from the machine's hive";
  CGlobalSettings both(KEY_ALL_ACCESS);
  bool found = false;
  EXPECT_EQ(both.FindString(L"installed", L"", &found), L"by the installer");
  EXPECT_TRUE(found);
  // The write makes a copy in the user's hive, which from then on hides the machine's value.
  both.SetString(L"installed", L"changed by the user");
  EXPECT_EQ(CGlobalSettings().GetString(L"installed"), L"changed by the user") << "the user's copy first";

  // Delete keeps to the hives reads consult: the user's own value goes; a value that would still
  // read from the machine's hive cannot be deleted without the right to write that hive.
  both.Delete(L"debug.level");
  // Passes only if the result is 0 and found is false; || evaluates the call first, so found is
  // already updated when it is read.
  EXPECT_FALSE(CGlobalSettings().FindInt(L"debug.level", 0, &found) != 0 || found);
  // Both hives hold this value now. Removing just the user's copy would let the machine's show
  // through, so the call throws and leaves both.
  EXPECT_THROW(both.Delete(L"installed"), CException);
  EXPECT_EQ(CGlobalSettings().GetString(L"installed"), L"changed by the user") << "nothing was deleted";
}

// An administrator's machine-wide store is the machine hive alone: a value the user's hive
// happens to hold under the same key never stands in for a deleted machine value.
TEST_F(SettingsTest, AdministratorReadsAndDeletesInTheMachineHiveOnly) {
  {
    // Planted with CRegistry, since an administrator's store would write to the machine's hive.
    // The block ends this object before the store is built.
    CRegistry user;
    user.Create(HKEY_CURRENT_USER, kKey);
    user.SetString(L"shared.name", L"user copy");
    user.SetString(L"user.only", L"user copy");
  }
  CGlobalSettings store(KEY_ALL_ACCESS);
  store.SetString(L"shared.name", L"machine value");
  EXPECT_EQ(store.GetString(L"shared.name"), L"machine value");
  store.Delete(L"shared.name");
  bool found = true;
  // With the machine value gone, the user's copy of the same name must not surface in its place.
  EXPECT_EQ(store.FindString(L"shared.name", L"default", &found), L"default") << "Delete and Find agree";
  EXPECT_FALSE(found);
  EXPECT_THROW(store.GetString(L"shared.name"), CException);
  EXPECT_THROW(store.Delete(L"shared.name"), CException) << "already gone";
  EXPECT_EQ(CGlobalSettings().FindString(L"user.only", L"default"), L"default") << "the user's hive is not read";
}

TEST(SettingsNonAdmin, UserStoreWorksWithoutTheMachineKey) {
  Sandbox box(false);
  CUserSettings store;
  store.SetString(L"user.name", L"me");
  EXPECT_EQ(CUserSettings().GetString(L"user.name"), L"me");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey));
}

TEST(StlHelpers, Table) {
  using lumetra::stl::WStringMap;
  EXPECT_EQ(lumetra::stl::make_vec(L"a"), std::vector<std::wstring>{L"a"});
  EXPECT_EQ(lumetra::stl::make_vec(L"a", L"b"), (std::vector<std::wstring>{L"a", L"b"}));

  WStringMap map = {{L"full", L"value"}, {L"empty", L""}};
  const std::wstring def = L"default";
  // The results are held as references, so the map and the default must outlive the table, and the
  // entries must not be changed before the loop has run.
  struct Row {
    const char* label;
    const std::wstring& result;
    const std::wstring* expectedAddress;  // null: compare by text
    const wchar_t* expectedText;
  } rows[] = {
      {"safe_find present", lumetra::stl::safe_find(map, L"full", def), &map.at(L"full"), L"value"},
      {"safe_find empty value", lumetra::stl::safe_find(map, L"empty", def), &map.at(L"empty"), L""},
      {"safe_find missing gives the default itself", lumetra::stl::safe_find(map, L"none", def), &def, L"default"},
      {"nonempty_find present", lumetra::stl::nonempty_find(map, L"full", def), &map.at(L"full"), L"value"},
      {"nonempty_find empty value", lumetra::stl::nonempty_find(map, L"empty", def), &def, L"default"},
      {"nonempty_find missing", lumetra::stl::nonempty_find(map, L"none", def), &def, L"default"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Comparing addresses shows that the helpers return the map's own entry or the caller's
    // default, not a copy. The empty entry separates them: safe_find returns it, nonempty_find
    // gives the default.
    EXPECT_EQ(&r.result, r.expectedAddress);
    EXPECT_EQ(r.result, r.expectedText);
  }
  // Adds only keys that are absent, so the existing "value" is not replaced by "new".
  lumetra::stl::safe_set(map, L"full", L"new");
  lumetra::stl::safe_set(map, L"added", L"x");
  EXPECT_EQ(map.at(L"full"), L"value") << "present keys keep their value";
  EXPECT_EQ(map.at(L"added"), L"x");
}

}  // namespace settings_test
