// The ATL registrar on scripts of this test program's own resource table: what registration
// writes and unregistration leaves, replacements, and scripts that do not parse.
#include <win/module.h>
#include <win/registry.h>
#include <win/resource.h>
#include <win/statreg.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the ATL registrar over six small scripts and compares the registry afterwards with what
// each script asks for. SetUp registers kTable as the resources of a module whose handle is the
// table's own address, and the tests pass that handle with a script id, TRUE to register or FALSE
// to unregister, and a map of replacements. Results are read back through Text, which turns
// missing keys and values into marker strings so that one comparison covers every outcome. The
// tests count on Parent not existing when they start.
const char kClass[] = R"(HKCR
{
  NoRemove Parent
  {
    ForceRemove Forced = s 'forced ''quoted'''
    {
      Inner = s '%MODULE%' { val Model = s 'Both' }
    }
    Plain = s '%NAME%'
    {
      val Count = d '0x10'
    }
    Delete Stale
  }
}
)";
// The quote before "never" has no partner, so both closing braces belong to the string and the
// script ends inside it.
const char kUnclosed[] = "HKCR { NoRemove Parent { Broken = s 'never closed } }";
const char kUnknownReplacement[] = "HKCR { NoRemove Parent { Other = s '%NOSUCH%' } }";
const char kBadRoot[] = "HKXX { Key }";
// The HKCR block is complete and would register Fine by itself. The fault comes after it, so this
// script shows whether parsing finishes before anything is written.
const char kOpenAtTheEnd[] = "HKCR { NoRemove Parent { Fine = s 'fine' } } 'never closed";
// Here the replacement stands outside quotes as a key name, so its text has to be a plain name.
const char kBareName[] = "HKCR { NoRemove Parent { %NAME% = s 'named' } }";

// The second column is the id given to MAKEINTRESOURCEW. Each size is one less than sizeof to
// leave out the literal's closing null.
const LumetraResource kTable[] = {
    {L"REGISTRY", 1, kClass, sizeof(kClass) - 1},
    {L"REGISTRY", 2, kUnclosed, sizeof(kUnclosed) - 1},
    {L"REGISTRY", 3, kUnknownReplacement, sizeof(kUnknownReplacement) - 1},
    {L"REGISTRY", 4, kBadRoot, sizeof(kBadRoot) - 1},
    {L"REGISTRY", 5, kOpenAtTheEnd, sizeof(kOpenAtTheEnd) - 1},
    {L"REGISTRY", 6, kBareName, sizeof(kBareName) - 1},
};

// Must be the same address that SetUp registers, since the resources are looked up by this handle.
HINSTANCE Self() { return reinterpret_cast<HINSTANCE>(const_cast<LumetraResource*>(kTable)); }

// A DWORD comes back as "#" and its decimal value, so 16 reads "#16". A key that exists without a
// default value gives "<no value>", so comparing with "<no key>" tests existence alone.
std::wstring Text(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  BYTE data[1024] = {};
  DWORD size = sizeof(data), type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<no value>";
  if (type == REG_DWORD) return L"#" + std::to_wstring(*reinterpret_cast<DWORD*>(data));
  return reinterpret_cast<const wchar_t*>(data);
}

void MakeKey(const wchar_t* path) {
  HKEY key = nullptr;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegistryScriptTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { ASSERT_TRUE(LumetraRegisterResources(kTable, kTable, std::size(kTable))); }
};

TEST_F(RegistryScriptTest, RegisterWritesKeysValuesAndReplacements) {
  // Both keys exist beforehand so that ForceRemove and Delete have something to remove, Delete
  // even a key with a subkey.
  MakeKey(L"Parent\\Forced\\Leftover");
  MakeKey(L"Parent\\Stale\\Deep");
  // The pair of nulls ends the map.
  _ATL_REGMAP_ENTRY map[] = {{L"NAME", L"replaced"}, {nullptr, nullptr}};
  ASSERT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(1), TRUE, map), S_OK);
  // %MODULE% is not in the map; the registrar fills it in itself with the path of the module it
  // was given.
  wchar_t module[4096] = {};
  GetModuleFileNameW(Self(), module, 4096);
  EXPECT_EQ(Text(L"Parent\\Forced", nullptr), L"forced 'quoted'");
  EXPECT_EQ(Text(L"Parent\\Forced\\Leftover", nullptr), L"<no key>") << "ForceRemove starts afresh";
  EXPECT_EQ(Text(L"Parent\\Forced\\Inner", nullptr), module);
  EXPECT_EQ(Text(L"Parent\\Forced\\Inner", L"Model"), L"Both");
  EXPECT_EQ(Text(L"Parent\\Plain", nullptr), L"replaced");
  EXPECT_EQ(Text(L"Parent\\Plain", L"Count"), L"#16");
  EXPECT_EQ(Text(L"Parent\\Stale", nullptr), L"<no key>");
}

TEST_F(RegistryScriptTest, UnregisterKeepsNoRemoveKeysAndKeysHoldingOthersData) {
  _ATL_REGMAP_ENTRY map[] = {{L"NAME", L"replaced"}, {nullptr, nullptr}};
  ASSERT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(1), TRUE, map), S_OK);
  // Added after registration, so the script knows nothing of this subkey and Plain is no longer
  // empty when it is unregistered.
  MakeKey(L"Parent\\Plain\\SomeoneElses");
  ASSERT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(1), FALSE, map), S_OK);
  EXPECT_EQ(Text(L"Parent\\Forced", nullptr), L"<no key>");
  // "<no value>" and not "<no key>" shows that Count was removed while Plain itself stayed.
  EXPECT_EQ(Text(L"Parent\\Plain", L"Count"), L"<no value>");
  EXPECT_NE(Text(L"Parent\\Plain\\SomeoneElses", nullptr), L"<no key>") << "a key with other content stays";
  EXPECT_NE(Text(L"Parent", nullptr), L"<no key>");
}

TEST_F(RegistryScriptTest, ScriptsThatDoNotParseWriteNothing) {
  struct Row {
    const char* label;
    UINT id;
    HRESULT expected;
  } rows[] = {
      {"an open quote", 2, DISP_E_EXCEPTION},
      {"a replacement nobody gave", 3, DISP_E_EXCEPTION},
      {"an unknown root key", 4, DISP_E_EXCEPTION},
      {"a quote left open after the last root", 5, DISP_E_EXCEPTION},
      {"no such script", 99, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(row.id), TRUE, nullptr), row.expected)
        << row.label;
    // Scripts 2, 3 and 5 name Parent before their fault, so a registrar that wrote while parsing
    // would leave the key behind.
    EXPECT_EQ(Text(L"Parent", nullptr), L"<no key>") << row.label;
  }
}

// A replacement's own quotes stay text: a module path holding one registers as it is and can
// neither break the script nor add keys of its own.
TEST_F(RegistryScriptTest, QuotesInReplacementsStayText) {
  // Pasted in unchanged, this would turn Plain's line into s 'x' { Injected = s 'y' and open a
  // subkey.
  const wchar_t* injected = L"x' { Injected = s 'y";
  _ATL_REGMAP_ENTRY map[] = {{L"NAME", injected}, {nullptr, nullptr}};
  ASSERT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(1), TRUE, map), S_OK);
  EXPECT_EQ(Text(L"Parent\\Plain", nullptr), injected);
  EXPECT_EQ(Text(L"Parent\\Plain\\Injected", nullptr), L"<no key>");
  ASSERT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(1), FALSE, map), S_OK);
  EXPECT_EQ(Text(L"Parent\\Plain", nullptr), L"<no key>");

  // a bare name takes plain names only
  _ATL_REGMAP_ENTRY plain[] = {{L"NAME", L"Named"}, {nullptr, nullptr}};
  ASSERT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(6), TRUE, plain), S_OK);
  EXPECT_EQ(Text(L"Parent\\Named", nullptr), L"named");
  // Each text holds one character that means something in a script: a blank, a quote, a brace or
  // an equals sign.
  for (const wchar_t* bad : {L"a b", L"a'b", L"a{", L"a=b"}) {
    _ATL_REGMAP_ENTRY odd[] = {{L"NAME", bad}, {nullptr, nullptr}};
    EXPECT_EQ(AtlUpdateRegistryFromResourceD(Self(), MAKEINTRESOURCEW(6), TRUE, odd), DISP_E_EXCEPTION);
  }
}

}  // namespace
