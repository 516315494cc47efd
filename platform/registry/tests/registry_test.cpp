// The registry facility: keys and typed values, sizes, names, access rights, enumeration,
// tree delete and copy, the merged HKCR view, the administrator toggle, damaged hive files (found
// when a process first opens them), and several processes writing one hive at once.
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::ReadFile;
using lumetra::testing::Sandbox;
using lumetra::testing::SandboxTest;
using lumetra::testing::WriteFile;

// A handle closed by scope.
class Key {
public:
  // A default Key holds null, and the destructor then closes nothing, so a test may declare one
  // before it knows whether the open will succeed.
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  // Copies are forbidden because two owners of one handle would close it twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Lets a Key stand where the registry calls want an HKEY*. It hands out the slot without closing
  // what is held, so one Key should take one successful open. The tests pass a Key again only
  // after an open that is expected to fail.
  HKEY* operator&() { return &h_; }
  operator HKEY() const { return h_; }
  // Gives the raw handle to the caller, who must then close it. The member goes to null so that
  // the destructor leaves the handle alone.
  HKEY Release() {
    HKEY h = h_;
    h_ = nullptr;
    return h;
  }

private:
  HKEY h_ = nullptr;
};

// Creates the key or opens it if it exists, with the result left in `out`. The `&out` here is
// Key's own operator and yields the HKEY slot, not a pointer to the Key. A null `disposition`
// means the caller does not care which of the two happened.
LSTATUS Create(HKEY root, const wchar_t* sub, REGSAM access, Key& out, DWORD* disposition = nullptr) {
  return RegCreateKeyExW(root, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &out, disposition);
}

// The size passed counts the terminator and is in bytes of the host's wchar_t. That is not the
// size the registry reports back, which is in UTF-16 bytes; StringSizesAreUtf16Bytes pins the
// difference.
LSTATUS SetSz(HKEY key, const wchar_t* name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}

// Reads a string value the way the system's callers do: size query, then size / 2 wide chars.
LSTATUS GetSz(HKEY key, const wchar_t* name, std::wstring& out, DWORD* storedBytes = nullptr) {
  // With a null data pointer the call only reports the stored size, in UTF-16 bytes with the
  // terminator.
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (storedBytes) *storedBytes = size;
  // For "abc" the stored size is 8, so 4 wide chars are asked for and 5 are allocated. The extra
  // zero element keeps the text terminated whatever the call writes.
  std::vector<wchar_t> buf(size / 2 + 1, L'\0');
  // The room is given in host bytes, size / 2 elements of sizeof(wchar_t) each. Passing the stored
  // size unchanged would offer too little wherever wchar_t is wider than two bytes.
  DWORD room = static_cast<DWORD>((size / 2) * sizeof(wchar_t));
  rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &room);
  // Assigning from the pointer stops at the first null, so the terminator does not end up in the
  // string. On failure `out` keeps its earlier content.
  if (rc == ERROR_SUCCESS) out = buf.data();
  return rc;
}

// The type is not asked for, so this does not prove that the value is a REG_DWORD; a test that
// cares must query the type itself.
LSTATUS GetDword(HKEY key, const wchar_t* name, DWORD& v) {
  DWORD size = sizeof(v);
  return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
}

// Collects names by rising index until the first result other than success. Any error ends the
// list, so a name that does not fit 256 characters with its terminator would cut it short.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set anew on each pass, because the call replaces the capacity with the length of the name it
    // returned.
    DWORD cch = 256;
    if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Built from the returned length. The default value has an empty name and appears as an empty
    // string.
    names.emplace_back(name, cch);
  }
  return names;
}

// Works as ValueNames does, but for the direct subkeys; it does not descend into them.
std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  return names;
}

// Gives each TEST_F below the sandbox fixture. The plain TESTs build their own Sandbox, since they
// need several of them, a change of administrator state, or a hive file prepared before first use.
class RegistryTest : public SandboxTest {};

TEST_F(RegistryTest, StringSizesAreUtf16Bytes) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Test", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  // `bytes` is (UTF-16 units + 1) * 2. "abc" gives (3 + 1) * 2 = 8, and the single character
  // 0x1F3B5 needs two units, so (2 + 1) * 2 = 6. The text read back must still equal the original,
  // so the pair has to be joined again on the way out.
  struct Row {
    const char* label;
    std::wstring text;
    DWORD bytes;
  } rows[] = {
      {"empty string is its terminator", L"", 2},
      {"ascii", L"abc", 8},
      {"accented", L"\u00E9t\u00E9", 8},
      {"astral takes a surrogate pair", std::wstring(1, static_cast<wchar_t>(0x1F3B5)), 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_EQ(SetSz(k, L"v", r.text), ERROR_SUCCESS);
    std::wstring back;
    DWORD stored = 0;
    ASSERT_EQ(GetSz(k, L"v", back, &stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, r.bytes);
    EXPECT_EQ(back, r.text);
    DWORD type = 0;
    // With neither a data pointer nor a size pointer the query still succeeds and reports the type
    // alone.
    ASSERT_EQ(RegQueryValueExW(k, L"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  }
}

TEST_F(RegistryTest, SmallBufferGivesMoreDataAndTheSize) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Test", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, L"s", L"hello"), ERROR_SUCCESS);
  BYTE bin[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(RegSetValueExW(k, L"b", 0, REG_BINARY, bin, sizeof(bin)), ERROR_SUCCESS);
  // Three elements cannot take "hello", which needs six with its terminator.
  wchar_t small[3];
  DWORD size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(k, L"s", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  // The reported size is (5 + 1) * 2 = 12 in UTF-16 bytes, not a count of characters.
  EXPECT_EQ(size, 12u);
  BYTE four[4];
  size = sizeof(four);
  EXPECT_EQ(RegQueryValueExW(k, L"b", nullptr, nullptr, four, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  // A buffer larger than the value is fine: the size comes back as the 10 bytes stored, not the 16
  // offered.
  BYTE all[16] = {};
  size = sizeof(all);
  EXPECT_EQ(RegQueryValueExW(k, L"b", nullptr, nullptr, all, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::memcmp(all, bin, 10), 0);
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Test", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  DWORD d = 0xDEADBEEF;
  ULONGLONG q = 0x0123456789ABCDEFull;
  // An odd length with a zero byte in front shows that binary data is neither rounded up nor cut
  // at a zero.
  const BYTE odd[3] = {0, 0xFF, 7};
  // Each row is written and read back under its own name. The last two check the edges: no data
  // with a null pointer, and a type number outside the named REG_ types, which must come back
  // unchanged.
  struct Row {
    const char* label;
    const wchar_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  } rows[] = {
      {"dword", L"d", REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4},
      {"qword", L"q", REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8},
      {"binary", L"b", REG_BINARY, odd, 3},
      {"empty binary", L"e", REG_BINARY, nullptr, 0},
      {"a type by number", L"n", 0x1234, odd, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_EQ(RegSetValueExW(k, r.name, 0, r.type, r.data, r.size), ERROR_SUCCESS);
    BYTE buf[16] = {};
    // `size` carries the capacity in and the stored length out, so it is set afresh for each row.
    DWORD size = sizeof(buf), type = 0;
    ASSERT_EQ(RegQueryValueExW(k, r.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(size, r.size);
    // The empty row has a null data pointer, which must not be handed to memcmp even with a length
    // of zero.
    if (r.size) {
      EXPECT_EQ(std::memcmp(buf, r.data, r.size), 0);
    }
  }
  // A value is replaced whatever its type was.
  ASSERT_EQ(SetSz(k, L"d", L"text"), ERROR_SUCCESS);
  // "d" held a REG_DWORD until the line above, so reading it as text shows that type and data were
  // replaced together.
  std::wstring text;
  ASSERT_EQ(GetSz(k, L"d", text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"text");
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheFirstCase) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\MixedCase", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"ValueOne", 1), ERROR_SUCCESS);
  // Differs from the first name only in case, so it must update that value and not add a second
  // one.
  ASSERT_EQ(SetDword(k, L"VALUEONE", 2), ERROR_SUCCESS);
  DWORD v = 0;
  ASSERT_EQ(GetDword(k, L"valueone", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  // The write through VALUEONE changed the data to 2 but not the spelling given at creation.
  EXPECT_EQ(ValueNames(k), std::vector<std::wstring>{L"ValueOne"});
  Key again;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\mixedcase", 0, KEY_READ, &again), ERROR_SUCCESS);
  Key sw;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software", 0, KEY_READ, &sw), ERROR_SUCCESS);
  // Compares the whole list, so it relies on the user's hive having nothing else under Software at
  // the start.
  EXPECT_EQ(SubkeyNames(sw), std::vector<std::wstring>{L"MixedCase"});
}

TEST_F(RegistryTest, DefaultValueIsNullOrEmptyName) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Default", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  // Written with a null name and read with an empty one, then deleted with the empty one and
  // looked up with null, so both spellings must reach the same value in either direction.
  ASSERT_EQ(SetSz(k, nullptr, L"unnamed"), ERROR_SUCCESS);
  std::wstring text;
  ASSERT_EQ(GetSz(k, L"", text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"unnamed");
  ASSERT_EQ(RegDeleteValueW(k, L""), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, nullptr, text), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRightsAreChecked) {
  Key made;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Rights", KEY_ALL_ACCESS, made), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(made, L"v", 1), ERROR_SUCCESS);
  // Two handles on one key with different rights: the check goes by what each handle was opened
  // with, not by the key.
  Key reader, writer;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  DWORD v = 0;
  // The calls run while the table is being built, in the order of the rows; the loop only compares
  // their results. The refused write of 2 comes before the permitted write of 3 below.
  struct Row {
    const char* label;
    LSTATUS rc;
  } rows[] = {
      {"read handle cannot set", SetDword(reader, L"v", 2)},
      {"read handle cannot delete a value", RegDeleteValueW(reader, L"v")},
      {"write-only handle cannot query", GetDword(writer, L"v", v)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.rc, ERROR_ACCESS_DENIED);
  }
  Key sub;
  EXPECT_EQ(Create(reader, L"New", KEY_ALL_ACCESS, sub), ERROR_ACCESS_DENIED) << "no KEY_CREATE_SUB_KEY";
  // KEY_SET_VALUE alone is enough to write, and the reader then sees 3 through its own handle.
  EXPECT_EQ(SetDword(writer, L"v", 3), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(reader, L"v", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);
}

TEST_F(RegistryTest, MissingKeysValuesAndBadHandles) {
  Key k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nowhere", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Here", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  // Left unset because the queries that take it are all expected to fail.
  DWORD v;
  EXPECT_EQ(GetDword(k, L"missing", v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k, L"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(k, L"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetDword(nullptr, L"v", v), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  // The raw handle is taken out of `k` so that the test can close it twice on purpose without the
  // destructor closing it again.
  HKEY closed = k.Release();
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(closed, L"v", 1), ERROR_INVALID_HANDLE);
  // The address of a live int is a readable pointer that was never handed out as a key, so it must
  // be refused as a handle and not used as one.
  int notAKey = 0;
  EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(&notAKey), L"v", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, LeadingBackslashAndDispositions) {
  Key a, b;
  DWORD disposition = 0;
  // One leading backslash is ignored and case does not matter, so this path and the `Software\X`
  // below name the same key. The first call therefore creates it and the second opens it.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"\\software\\x", KEY_ALL_ACCESS, a, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\X", KEY_ALL_ACCESS, b, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Written through one handle and read through the other, which proves that both stand for one
  // key and not for two that look alike.
  ASSERT_EQ(SetDword(a, L"v", 5), ERROR_SUCCESS);
  DWORD v = 0;
  ASSERT_EQ(GetDword(b, L"v", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
}

TEST_F(RegistryTest, EnumerationKeepsCreationOrder) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Order", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  // Not in alphabetical order, with mixed case, so a sorted enumeration would fail the comparison.
  // Each name serves as a value and as a subkey, which do not collide.
  const wchar_t* names[] = {L"zeta", L"alpha", L"Mid", L"beta"};
  for (const wchar_t* n : names) {
    ASSERT_EQ(SetDword(k, n, 1), ERROR_SUCCESS);
    Key sub;
    ASSERT_EQ(Create(k, n, KEY_ALL_ACCESS, sub), ERROR_SUCCESS);
  }
  ASSERT_EQ(SetDword(k, L"alpha", 2), ERROR_SUCCESS);  // an update keeps its place
  std::vector<std::wstring> expected(std::begin(names), std::end(names));
  EXPECT_EQ(ValueNames(k), expected);
  EXPECT_EQ(SubkeyNames(k), expected);

  // The first name, "zeta", needs five characters with its terminator, so three give
  // ERROR_MORE_DATA.
  wchar_t name[3];
  DWORD cch = 3;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 3;
  // Four values have indexes 0 to 3. Index 4 is past the end, and that is reported even though the
  // buffer is small.
  EXPECT_EQ(RegEnumValueW(k, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD subKeys = 0, values = 0, maxName = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, &maxName, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(values, 4u);
  // The longest value name is "alpha", counted in characters without the terminator.
  EXPECT_EQ(maxName, 5u);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndTreeDeleteRemovesAll) {
  Key top, leaf;
  // One call makes the whole path, including the missing keys `Tree` and `a`.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Tree\\a\\b", KEY_ALL_ACCESS, leaf), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(leaf, L"v", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &top), ERROR_SUCCESS);
  // `a` still has the subkey `b`, and a plain delete does not take subkeys along.
  EXPECT_EQ(RegDeleteKeyW(top, L"Tree\\a"), ERROR_ACCESS_DENIED);
  // An empty name would mean the opened key itself, and it is refused as a parameter error.
  EXPECT_EQ(RegDeleteKeyW(top, L""), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(SHDeleteKeyW(top, L"Tree"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tree", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetDword(leaf, L"v", 2), ERROR_KEY_DELETED) << "a handle to a deleted key";
  // A new key of the same name is a new key: the old handle stays dead.
  Key again;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Tree\\a\\b", KEY_ALL_ACCESS, again), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(leaf, L"v", 2), ERROR_KEY_DELETED);
  // This plain delete succeeds because the new `b` has no subkeys.
  ASSERT_EQ(RegDeleteKeyW(top, L"Tree\\a\\b"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, CopyKeyCopiesTheTree) {
  Key src, leaf;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Src", KEY_ALL_ACCESS, src), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(src, L"name", L"top"), ERROR_SUCCESS);
  ASSERT_EQ(Create(src, L"child\\grandchild", KEY_ALL_ACCESS, leaf), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(leaf, L"deep", 9), ERROR_SUCCESS);

  Key dst;
  // The target lies in the other hive, so the copy has to carry values and subkeys from one file
  // to the other.
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Dst", KEY_ALL_ACCESS, dst), ERROR_SUCCESS);
  ASSERT_EQ(SHCopyKeyW(HKEY_CURRENT_USER, L"Software\\Src", dst, 0), ERROR_SUCCESS);
  std::wstring text;
  // The source's values land directly in `dst`; no `Src` key is made below it.
  ASSERT_EQ(GetSz(dst, L"name", text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"top");
  Key copied;
  ASSERT_EQ(RegOpenKeyExW(dst, L"child\\grandchild", 0, KEY_READ, &copied), ERROR_SUCCESS);
  DWORD v = 0;
  ASSERT_EQ(GetDword(copied, L"deep", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 9u);

  // Into its own subtree: the source is read first, so this ends.
  Key inner;
  // `inner` lies below `src`. A copy that read and wrote in turn would keep meeting the keys it
  // had just made and never finish.
  ASSERT_EQ(Create(src, L"child\\copy", KEY_ALL_ACCESS, inner), ERROR_SUCCESS);
  ASSERT_EQ(SHCopyKeyW(src, nullptr, inner, 0), ERROR_SUCCESS);
  Key nested;
  EXPECT_EQ(RegOpenKeyExW(inner, L"child\\grandchild", 0, KEY_READ, &nested), ERROR_SUCCESS);
  Key reader;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &reader), ERROR_SUCCESS);
  // The target was opened with KEY_READ only, so the copy is refused by the handle's rights.
  EXPECT_EQ(SHCopyKeyW(src, nullptr, reader, 0), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  Key machine, user;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.mp3", KEY_ALL_ACCESS, machine), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(machine, nullptr, L"machine.mp3"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(machine, L"Content Type", L"audio/mpeg"), ERROR_SUCCESS);

  Key cr;
  // Only the machine side has this class now, and the name is matched without regard to case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".MP3", 0, KEY_READ, &cr), ERROR_SUCCESS);
  std::wstring text;
  ASSERT_EQ(GetSz(cr, nullptr, text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"machine.mp3");

  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Classes\\.mp3", KEY_ALL_ACCESS, user), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(user, nullptr, L"user.mp3"), ERROR_SUCCESS);
  ASSERT_EQ(GetSz(cr, nullptr, text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"machine.mp3") << "an open handle keeps the sides it was opened on";
  // A second open, made after the user's key exists, has both sides, and the user's default value
  // wins over the machine's.
  Key cr2;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".mp3", 0, KEY_ALL_ACCESS, &cr2), ERROR_SUCCESS);
  ASSERT_EQ(GetSz(cr2, nullptr, text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"user.mp3");
  ASSERT_EQ(GetSz(cr2, L"Content Type", text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"audio/mpeg") << "falls through to the machine";
  // The user's values come first, then those that only the machine has. The default value exists
  // on both sides but is listed once.
  EXPECT_EQ(ValueNames(cr2), (std::vector<std::wstring>{L"", L"Content Type"}));

  // Values go to the user's key, which exists.
  ASSERT_EQ(SetSz(cr2, L"Added", L"x"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(user, L"Added", text), ERROR_SUCCESS);
  // Reading through each side's own key shows where the write landed, which the merged view could
  // not tell.
  EXPECT_EQ(GetSz(machine, L"Added", text), ERROR_FILE_NOT_FOUND);

  // A new key goes to the machine classes; one under a user-only key stays with the user.
  Key fresh;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"lumetra.test", KEY_ALL_ACCESS, fresh), ERROR_SUCCESS);
  Key probe;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\lumetra.test", 0, KEY_READ, &probe), ERROR_SUCCESS);
  Key userOnly, below, probe2;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Classes\\useronly", KEY_ALL_ACCESS, userOnly), ERROR_SUCCESS);
  // `useronly` exists only on the user's side, so its new subkey is made there and not in the
  // machine's classes.
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"useronly\\shell", KEY_ALL_ACCESS, below), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\useronly\\shell", 0, KEY_READ, &probe2),
            ERROR_SUCCESS);
}

// A fresh machine hive has the keys every Windows machine has, below which installers add
// their rows; the user's hive starts empty.
TEST_F(RegistryTest, AFreshMachineHasThePlatformsKeys) {
  // `opened` is the expected result, so one table covers keys that must be present and keys that
  // must not. The first two rows reach the same key through the merged view and through the
  // machine's own path.
  struct Row {
    const char* label;
    HKEY root;
    const wchar_t* key;
    LSTATUS opened;
  } rows[] = {
      {"the source filters' extensions", HKEY_CLASSES_ROOT, L"Media Type\\Extensions", ERROR_SUCCESS},
      {"the same, on the machine's side", HKEY_LOCAL_MACHINE, L"Software\\Classes\\Media Type\\Extensions",
       ERROR_SUCCESS},
      {"the media player's schemes", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes",
       ERROR_SUCCESS},
      {"the media player's extensions", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions",
       ERROR_SUCCESS},
      {"the media library's extensions", HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions",
       ERROR_SUCCESS},
      {"nothing of the user's", HKEY_CURRENT_USER, L"Software\\Classes\\Media Type", ERROR_FILE_NOT_FOUND},
      {"no protocol's extensions", HKEY_CLASSES_ROOT, L"HTTP\\Extensions", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Key k;
    EXPECT_EQ(RegOpenKeyExW(r.root, r.key, 0, KEY_READ, &k), r.opened);
  }
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(k).empty()) << "the table starts empty";
  EXPECT_TRUE(ValueNames(k).empty());
}

TEST(RegistryAdmin, NonAdministratorCannotWriteTheMachine) {
  Sandbox box(true);
  // The keys are made before SetAdmin(false), as the rows below show that creating them afterwards
  // is refused.
  Key seeded;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Lumetra", KEY_ALL_ACCESS, seeded), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(seeded, L"v", 1), ERROR_SUCCESS);
  Key classes;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Classes\\machineonly", KEY_ALL_ACCESS, classes), ERROR_SUCCESS);
  box.SetAdmin(false);

  Key k, reader, created, cr, crNew;
  DWORD v = 0;
  // The calls run in row order while the table is built, all after the switch. The last row is
  // turned round: that write is expected to succeed, so success is mapped to ERROR_ACCESS_DENIED
  // to pass the shared check. Rights are settled when a handle is opened, not at each write.
  struct Row {
    const char* label;
    LSTATUS rc;
  } rows[] = {
      {"open for writing", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Lumetra", 0, KEY_WRITE, &k)},
      {"create a new key", Create(HKEY_LOCAL_MACHINE, L"Software\\Other", KEY_READ, created)},
      {"set on the root", SetDword(HKEY_LOCAL_MACHINE, L"v", 1)},
      {"open a machine-only class for writing", RegOpenKeyExW(HKEY_CLASSES_ROOT, L"machineonly", 0, KEY_WRITE, &cr)},
      {"create a new class", Create(HKEY_CLASSES_ROOT, L"newclass", KEY_WRITE, crNew)},
      {"delete the key", RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Lumetra")},
      {"write through a handle opened while an administrator", SetDword(seeded, L"v", 2) == ERROR_SUCCESS
                                                                   ? static_cast<LSTATUS>(ERROR_ACCESS_DENIED)
                                                                   : static_cast<LSTATUS>(ERROR_SUCCESS)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.rc, ERROR_ACCESS_DENIED);
  }
  // Reading is still allowed, and finding the key shows that the refused delete removed nothing.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Lumetra", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(GetDword(reader, L"v", v), ERROR_SUCCESS);
  // The 2 comes from the write through `seeded`, which confirms that it reached the hive.
  EXPECT_EQ(v, 2u);
  Key user;
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Lumetra", KEY_ALL_ACCESS, user), ERROR_SUCCESS);
}

// A predefined key mapped onto another stands for it, reads and writes alike, until the
// override is lifted; the key's own handle may be closed meanwhile.
TEST(RegistryOverride, APredefinedKeyStandsForTheKeyItIsMappedOnto) {
  Sandbox box(true);
  Key machine;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Classes\\machineonly", KEY_ALL_ACCESS, machine), ERROR_SUCCESS);
  box.SetAdmin(false);
  struct Lift {  // the override outlives no failed case
    // A failed ASSERT leaves the test early and would skip the explicit reset further down. The
    // destructor runs either way, so the mapping does not leak into later tests of this process.
    ~Lift() { RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr); }
  } lift;
  {
    // This handle closes at the end of the block while the mapping is still in use, so the
    // override cannot depend on the caller keeping it open.
    Key classes;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Classes", KEY_ALL_ACCESS, classes), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes), ERROR_SUCCESS);
  }
  Key made, probe;
  // Without the override a non-administrator could not make a new class here, since new classes go
  // to the machine's side.
  EXPECT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{test}", KEY_ALL_ACCESS, made), ERROR_SUCCESS)
      << "written where the user may";
  EXPECT_EQ(SetSz(made, nullptr, L"user's"), ERROR_SUCCESS);
  // Opened by its real path, which shows that the key was made in the user's hive and not in some
  // separate view.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{test}", 0, KEY_READ, &probe), ERROR_SUCCESS);
  Key hidden;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"machineonly", 0, KEY_READ, &hidden), ERROR_FILE_NOT_FOUND)
      << "the machine's classes are out of the view";

  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  Key merged, found;
  // The key was there all along; lifting the override only brings the merged view back.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"machineonly", 0, KEY_READ, &merged), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{test}", 0, KEY_READ, &found), ERROR_SUCCESS)
      << "the merged view finds the user's class";
  std::wstring text;
  EXPECT_EQ(GetSz(found, nullptr, text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"user's");
  Key refused;
  // The refusal is back as well: a new class goes to the machine's side again, where this user may
  // not write.
  EXPECT_EQ(Create(HKEY_CLASSES_ROOT, L"newclass", KEY_WRITE, refused), ERROR_ACCESS_DENIED);

  EXPECT_EQ(RegOverridePredefKey(found, nullptr), ERROR_INVALID_HANDLE) << "no predefined key";
  EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER), ERROR_INVALID_HANDLE)
      << "onto a predefined key";
}

TEST(RegistrySandbox, EachSandboxHasItsOwnHives) {
  {
    // The inner scope ends the first sandbox before the second begins. The Key is declared after
    // it and so closes before the sandbox goes.
    Sandbox first;
    Key k;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Mine", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  }
  Sandbox second;
  Key k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Mine", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// A well-formed empty SQLite database of one page that belongs to another program (its
// application id is not the hive's).
std::string ForeignDatabase() {
  std::string page(4096, '\0');
  // sizeof counts the terminating null, which is part of the 16-byte SQLite header string.
  const char magic[] = "SQLite format 3";
  std::memcpy(page.data(), magic, sizeof(magic));
  // Writes consecutive bytes from offset `at`. Fields that are not put stay zero from the page's
  // initial fill.
  auto put = [&page](size_t at, std::initializer_list<int> bytes) {
    for (int b : bytes) page[at++] = static_cast<char>(b);
  };
  put(16, {0x10, 0x00, 1, 1, 0, 64, 32, 32});   // page size 4096, versions, payload fractions
  put(24, {0, 0, 0, 1});                        // change counter
  put(28, {0, 0, 0, 1});                        // one page
  put(44, {0, 0, 0, 4});                        // schema format
  put(56, {0, 0, 0, 1});                        // UTF-8
  put(68, {0x12, 0x34, 0x56, 0x78});            // application id
  put(92, {0, 0, 0, 1});                        // version-valid-for
  put(96, {0, 0x2D, 0xE2, 0x18});               // written by 3.007.000
  put(100, {0x0D, 0, 0, 0, 0, 0x10, 0x00, 0});  // an empty table leaf
  return page;
}

struct DamagedCase {
  const char* label;
  std::string bytes;
};

TEST(RegistryDamage, DamagedHiveFailsClearlyAndIsLeftAlone) {
  // The header row gives its length, 16, explicitly because the string would otherwise stop before
  // its null. With 4080 more bytes it fills exactly 4096.
  const DamagedCase cases[] = {
      {"garbage bytes", std::string(5000, '\x5A') + "not a database"},
      {"short text", "hello, registry"},
      {"sqlite header then garbage", std::string("SQLite format 3\0", 16) + std::string(4080, '\x01')},
      {"another program's database", ForeignDatabase()},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    std::string path = box.Path("var/lib/lumetra/registry/machine.db");
    // The file is put in place before the first registry call in this sandbox, so the hive is
    // opened on these bytes.
    WriteFile(path, c.bytes);
    Key k;
    // Either of the two codes is accepted, but the one returned here is kept: the create and the
    // set below must fail with the same one.
    LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &k);
    EXPECT_TRUE(opened == ERROR_REGISTRY_CORRUPT || opened == ERROR_REGISTRY_IO_FAILED) << opened;
    std::wstring text = LumetraRegistryLastErrorText();
    // Widens byte by byte, which is right only for an ASCII path.
    std::wstring widePath(path.begin(), path.end());
    EXPECT_NE(text.find(widePath), std::wstring::npos) << "names the file";
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\X", KEY_ALL_ACCESS, k), opened);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), opened);
    // Compared after the refused create and set, so it also shows that neither of them touched the
    // file.
    EXPECT_EQ(ReadFile(path), c.bytes) << "the file is byte-identical";
    // The user's hive is unharmed.
    Key user;
    EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Ok", KEY_ALL_ACCESS, user), ERROR_SUCCESS);
  }
}

// A hive of some forty pages, written by another process and checkpointed into its one file.
std::string FilledHive(const Sandbox& box, HKEY root, const char* fileName) {
  // The hive is filled in a child so that this process does not open it. When the child has ended,
  // its connections are gone and the checkpoint below can finish.
  int written = lumetra::testing::RunInChild([root] {
    // 40 keys of 10 values with 200 characters each. The exit code tells a failed create (2) from
    // a failed write (3).
    for (int k = 0; k < 40; ++k) {
      Key key;
      std::wstring sub = L"Software\\Filled\\K" + std::to_wstring(k);
      if (Create(root, sub.c_str(), KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return 2;
      for (int v = 0; v < 10; ++v)
        if (SetSz(key, (L"v" + std::to_wstring(v)).c_str(), std::wstring(200, static_cast<wchar_t>(L'a' + v))) !=
            ERROR_SUCCESS)
          return 3;
    }
    return 0;
  });
  EXPECT_EQ(written, 0);
  std::string path;
  // Searches the sandbox by file name, so it serves both hives without knowing their folders. If
  // nothing matches, the path stays empty, and the caller checks for that.
  for (auto& entry : std::filesystem::recursive_directory_iterator(box.Root()))
    if (entry.path().filename() == fileName) path = entry.path().string();
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
  // Moves everything in the write-ahead log into the main file and empties the log. Without it the
  // damage would be done to a file that lacks part of the data, and a leftover log could supply
  // good pages.
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);  // the last connection: the log goes with it
  return path;
}

// Whole pages of noise in the middle of the file, the first page and its header left alone.
std::string WithRandomPages(std::string bytes) {
  const size_t kPage = 4096;
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 noise(13);
  size_t pages = bytes.size() / kPage;
  // With 40 pages these are pages 10, 20 and 30, counted from 0. Page 0 is spared only if the file
  // has at least four pages.
  for (size_t page : {pages / 4, pages / 2, 3 * pages / 4})
    for (size_t i = 0; i < kPage; ++i) bytes[page * kPage + i] = static_cast<char>(noise());
  return bytes;
}

// A damaged hive is found when a process first opens it: each of its calls fails with
// ERROR_REGISTRY_CORRUPT and the file's name, the file is left as it is, the other hive works.
TEST(RegistryDamage, DamagedHivesAreFoundWhenAProcessOpensThem) {
  struct Damage {
    const char* label;
    std::function<std::string(const std::string&)> bytes;  // of the damaged file; "" for a folder
  };
  const Damage damages[] = {
      {"truncated to half", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
      {"truncated inside its first page", [](const std::string& b) { return b.substr(0, 1000); }},
      {"random pages", WithRandomPages},
      {"a folder in its place", [](const std::string&) { return std::string(); }},
  };
  // Each hive is damaged in turn, and `other` is the root whose hive must go on working.
  struct Hive {
    HKEY root;
    const char* file;
    HKEY other;
  } hives[] = {{HKEY_LOCAL_MACHINE, "machine.db", HKEY_CURRENT_USER},
               {HKEY_CURRENT_USER, "user.db", HKEY_LOCAL_MACHINE}};
  for (const Hive& hive : hives) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(hive.file) + ": " + damage.label);
      Sandbox box;
      std::string path = FilledHive(box, hive.root, hive.file);
      ASSERT_FALSE(path.empty());
      std::string bytes = damage.bytes(ReadFile(path));
      // Removed first, because a folder cannot be made where the file still stands.
      std::filesystem::remove(path);
      if (bytes.empty())
        std::filesystem::create_directory(path);
      else
        WriteFile(path, bytes);
      std::wstring widePath(path.begin(), path.end());

      // bit by bit what the fresh process found wrong
      int wrong = lumetra::testing::RunInChild([&] {
        int found = 0;
        Key k;
        // K20 is one of the keys that FilledHive wrote, so a missing key cannot be the reason for
        // the failure.
        if (RegOpenKeyExW(hive.root, L"Software\\Filled\\K20", 0, KEY_READ, &k) != ERROR_REGISTRY_CORRUPT) found |= 1;
        // Asked straight after the failed open, before another registry call can change the last
        // error.
        if (std::wstring(LumetraRegistryLastErrorText()).find(widePath) == std::wstring::npos) found |= 2;
        Key made;
        if (Create(hive.root, L"Software\\New", KEY_ALL_ACCESS, made) != ERROR_REGISTRY_CORRUPT) found |= 4;
        if (SetDword(hive.root, L"v", 1) != ERROR_REGISTRY_CORRUPT) found |= 8;
        Key other;
        if (Create(hive.other, L"Software\\Ok", KEY_ALL_ACCESS, other) != ERROR_SUCCESS) found |= 16;
        return found;
      });
      EXPECT_EQ(wrong & 1, 0) << "a damaged hive opened";
      EXPECT_EQ(wrong & 2, 0) << "the error text does not name the file";
      // 12 is 4 + 8, the create and the set together.
      EXPECT_EQ(wrong & 12, 0) << "a damaged hive took a write";
      EXPECT_EQ(wrong & 16, 0) << "the other hive suffered";
      // 31 is the sum of the five bits. Anything beyond it did not come from the checks, so the
      // child must have ended in some other way.
      EXPECT_EQ(wrong & ~31, 0) << "the child failed: " << wrong;
      if (bytes.empty())
        EXPECT_TRUE(std::filesystem::is_directory(path));
      else
        EXPECT_EQ(ReadFile(path), bytes) << "the file is byte-identical";
    }
  }
}

// Every read goes to the file: a write by another process shows through a handle opened
// before it.
TEST_F(RegistryTest, WritesOfAnotherProcessAreSeen) {
  // Opened and written before the child runs, and kept open until the final read, so a value
  // remembered by this process would still be 1.
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Shared", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"v", 1), ERROR_SUCCESS);
  int status = lumetra::testing::RunInChild([] {
    Key child;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_ALL_ACCESS, &child) != ERROR_SUCCESS) return 2;
    return SetDword(child, L"v", 2) == ERROR_SUCCESS ? 0 : 3;
  });
  ASSERT_EQ(status, 0);
  DWORD v = 0;
  ASSERT_EQ(GetDword(k, L"v", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
}

// Writes `count` values named prefix + index, each holding its index, so "a97" holds 97. The key
// is opened and closed again for every value, which makes callers compete on opening as well as on
// writing. It returns 0, or 2 or 3 for the step that failed, and this serves as a child's exit
// code.
int WriteMany(const wchar_t* prefix, int count) {
  for (int i = 0; i < count; ++i) {
    Key k;
    if (Create(HKEY_CURRENT_USER, L"Software\\Busy", KEY_ALL_ACCESS, k) != ERROR_SUCCESS) return 2;
    std::wstring name = prefix + std::to_wstring(i);
    if (SetDword(k, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 3;
  }
  return 0;
}

TEST_F(RegistryTest, TwoProcessesWriteOneHiveAtOnce) {
  Key k;
  // Made before the fork, so the children start from a process that already has this hive in use,
  // and `k` can count their values afterwards.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Busy", KEY_ALL_ACCESS, k), ERROR_SUCCESS);
  const int kCount = 1000;
  pid_t children[2];
  const wchar_t* prefixes[2] = {L"a", L"b"};
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    // _exit ends the child without running destructors or exit handlers, so it does not tear down
    // the fixture that the parent is still using.
    if (children[i] == 0) _exit(WriteMany(prefixes[i], kCount));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here; its exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // The prefixes keep the names apart, so 2000 values means that no write was lost or overwritten.
  EXPECT_EQ(values, 2u * kCount);
  // A sample is enough for the contents: the indexes 0, 97 and so on up to 970, 11 for each
  // prefix.
  for (int i = 0; i < kCount; i += 97) {
    for (const wchar_t* p : prefixes) {
      DWORD v = 0;
      std::wstring name = p + std::to_wstring(i);
      ASSERT_EQ(GetDword(k, name.c_str(), v), ERROR_SUCCESS) << i;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
}

TEST_F(RegistryTest, ThreadsShareHivesSafely) {
  // Unlike the test with two processes, nothing makes `Software\Busy` beforehand, so the threads
  // also race to create it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::wstring prefix = L"t" + std::to_wstring(t) + L"_";
      EXPECT_EQ(WriteMany(prefix.c_str(), 50), 0);
    });
  // All writers must have ended before the count. 4 threads with 50 values each, under distinct
  // prefixes, make 200.
  for (auto& th : threads) th.join();
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Busy", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k).size(), 200u);
}

}  // namespace

namespace {

// F_GETFD changes nothing and fails on a number that is not open, so this counts the descriptors
// in use below 4096.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

// Hive files of removed sandboxes do not keep their connections open.
TEST(RegistrySandbox, ConnectionsOfRemovedHivesAreReleased) {
  // Opens both hives of a fresh sandbox. The keys are declared after the sandbox, so they close
  // before it is removed.
  auto useOne = [] {
    Sandbox box;
    Key user, machine;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Fd", KEY_ALL_ACCESS, user), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Fd", KEY_ALL_ACCESS, machine), ERROR_SUCCESS);
  };
  // Two rounds before the first count let descriptors that are opened once and kept be part of the
  // baseline.
  useOne();
  useOne();
  int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) useOne();
  // The 20 rounds open 40 hives. If their connections stayed open, the count would rise far beyond
  // the margin of 6.
  EXPECT_LE(OpenDescriptors(), before + 6);
}

// The test main's guard: a test that reaches for a hive outside its sandbox is failed, and the
// file is never made. The straying test runs in a child of this program, with the user's config
// folder in a scratch folder, so a guard that let it through would write there and nowhere else.
constexpr const char* kStrayConfig = "LUMETRA_TEST_STRAY_CONFIG";

TEST(RegistrySandbox, AHiveOutsideTheSandboxFailsTheTestAndIsNeverMade) {
  Sandbox scratch;
  const std::string config = scratch.Path("elsewhere");
  const std::string hive = config + "/lumetra/registry/user.db";
  const std::string output = scratch.Path("child.out");
  // Passed through the environment, which the started program inherits, and cleared right after
  // the start so that this process does not keep it.
  setenv(kStrayConfig, config.c_str(), 1);
  pid_t child = lumetra::testing::StartProgramWith(
      "/proc/self/exe", {"--gtest_filter=RegistrySandboxChild.StraysOutsideItsSandbox"}, [&output] {
        // Puts the file on descriptor 1, so the child's test report goes there and can be searched
        // below.
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return fd >= 0 && dup2(fd, 1) >= 0;
      });
  unsetenv(kStrayConfig);
  // The child's own expectation is met when its create is refused, so the exit code of 1 has to
  // come from the guard.
  EXPECT_EQ(lumetra::testing::WaitForExit(child, 120000), 1) << "the straying test fails";
  const std::string text = ReadFile(output);
  EXPECT_NE(text.find("reached for a registry hive outside its sandbox: " + hive), std::string::npos) << text;
  EXPECT_NE(text.find("[  FAILED  ] RegistrySandboxChild.StraysOutsideItsSandbox"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(hive)) << "the hive was made outside the sandbox";
}

// Started only by the test above.
TEST(RegistrySandboxChild, StraysOutsideItsSandbox) {
  const char* config = std::getenv(kStrayConfig);
  // In an ordinary run of the whole program the variable is not set, and the test must not reach
  // for the real user's hive.
  if (!config) GTEST_SKIP() << "started by the sandbox guard's test only";
  // No Sandbox is made here on purpose. With the system root unset and the config folder
  // redirected, the user's hive resolves to `lumetra/registry/user.db` below `config`, the path
  // the parent looks for.
  unsetenv("LUMETRA_SYSROOT");
  setenv("XDG_CONFIG_HOME", config, 1);
  Key key;
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Stray", KEY_ALL_ACCESS, key), ERROR_ACCESS_DENIED);
}

}  // namespace
