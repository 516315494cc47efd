// The base facility: last error per thread, system message texts, GUIDs, BSTRs and the
// debugger output.
#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// other starts at 1, so reading 0 proves that the new thread has a value of its own and did not
// inherit 42. The 7 set there must not reach this thread either.
TEST(LastError, IsPerThread) {
  SetLastError(42);
  DWORD other = 1;
  std::thread t([&] {
    other = GetLastError();
    SetLastError(7);
  });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}

// The rows cover the ways a text is found: plain Win32 codes, E_FAIL with a row of its own, and
// E_ACCESSDENIED and E_INVALIDARG through their low words.
TEST(FormatMessage, SystemTextsEndWithLineBreak) {
  struct Row {
    DWORD code;
    const wchar_t* text;
  } rows[] = {
      {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.\r\n"},
      {ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
      {ERROR_INVALID_HANDLE, L"The handle is invalid.\r\n"},
      {ERROR_MORE_DATA, L"More data is available.\r\n"},
      {ERROR_NO_MORE_ITEMS, L"No more data is available.\r\n"},
      {static_cast<DWORD>(E_FAIL), L"Unspecified error\r\n"},
      {static_cast<DWORD>(E_ACCESSDENIED), L"Access is denied.\r\n"},
      {static_cast<DWORD>(E_INVALIDARG), L"The parameter is incorrect.\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    LPWSTR buffer = nullptr;
    // The address of the pointer is passed in place of a buffer, as the allocating form requires.
    // Size 0 asks for no minimum.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, r.code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    ASSERT_NE(buffer, nullptr);
    // The returned length includes the line break but not the terminator.
    EXPECT_EQ(n, std::wcslen(r.text));
    EXPECT_EQ(std::wstring(buffer), r.text);
    EXPECT_EQ(LocalFree(buffer), nullptr);
  }
}

// 0x12345 has no row in the table, and its upper half is not that of a Win32 HRESULT, so neither
// search finds it.
TEST(FormatMessage, UnknownCodeFails) {
  LPWSTR buffer = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 0x12345, 0x400,
                           reinterpret_cast<LPWSTR>(&buffer), 0, nullptr),
            0u);
  // A failed call leaves the pointer alone, so the LocalFree below gets null and must accept it.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(LocalFree(buffer), nullptr);
}

// The text has 17 characters and the line break 2, hence 19. A buffer of 8 is too small and must
// fail, not cut the text.
TEST(FormatMessage, CallerBufferAndNarrowForm) {
  wchar_t small[8];
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  wchar_t big[64];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, big, 64, nullptr), 19u);
  EXPECT_STREQ(big, L"Access is denied.\r\n");
  char narrow[64];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, narrow, 64, nullptr), 19u);
  EXPECT_STREQ(narrow, "Access is denied.\r\n");
  // The inserts are used out of order to show that the number picks the argument, not its place in
  // the text. A string source also gets no line break, so the result ends with the percent sign.
  const wchar_t* args[] = {L"one", L"two"};
  EXPECT_GT(
      FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%2 and %1%%", 0, 0, big, 64, args),
      0u);
  EXPECT_STREQ(big, L"two and one%");
}

TEST(Guid, TextRoundTripAndRejects) {
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  // The version is the top digit of Data3, the variant the top two bits of Data4[0]. All other
  // bits are random and cannot be checked.
  EXPECT_EQ(g.Data3 >> 12, 4) << "version 4";
  EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";
  wchar_t text[39];
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::wcslen(text), 38u);
  // Room for 38 characters lacks the terminator's place and must be refused.
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  GUID back;
  ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(back == g);

  const GUID known = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // Mixed case on input; output is always upper case. The last two groups together fill Data4,
  // across the dash between them.
  ASSERT_EQ(CLSIDFromString(L"{12345678-9abc-DEF0-0123-456789abcdef}", &back), S_OK);
  EXPECT_TRUE(back == known);
  ASSERT_EQ(StringFromGUID2(known, text, 39), 39);
  EXPECT_STREQ(text, L"{12345678-9ABC-DEF0-0123-456789ABCDEF}");

  // In order: empty, no braces, a last digit that is not hex, one character too many, and a wrong
  // separator.
  const wchar_t* bad[] = {L"", L"12345678-9abc-def0-0123-456789abcdef", L"{12345678-9abc-def0-0123-456789abcdeg}",
                          L"{12345678-9abc-def0-0123-456789abcdef}x", L"{12345678+9abc-def0-0123-456789abcdef}"};
  for (const wchar_t* b : bad) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(b)));
    // Both parsers refuse the same texts but report different errors.
    EXPECT_EQ(CLSIDFromString(b, &back), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(b, &back), E_INVALIDARG);
  }
  GUID other;
  ASSERT_EQ(CoCreateGuid(&other), S_OK);
  EXPECT_TRUE(other != g);
}

// A BSTR points at its first character, and its length in bytes stands in the four bytes before
// it.
TEST(Bstr, LengthPrefixTerminatorAndNull) {
  BSTR s = SysAllocString(L"hello");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 5u * sizeof(OLECHAR));
  EXPECT_EQ(s[5], L'\0');
  // Reads that prefix directly: five characters of four bytes give 20, terminator not counted.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(s)[-1], 5u * sizeof(OLECHAR));

  // With an explicit length a NUL is an ordinary character, so the text does not end at it.
  BSTR withNul = SysAllocStringLen(L"a\0b", 3);
  EXPECT_EQ(SysStringLen(withNul), 3u);
  EXPECT_EQ(withNul[2], L'b');
  // A null source reserves room for four characters. Only the length and the terminator are
  // checked, not what the characters hold.
  BSTR blank = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[4], L'\0');
  // Three bytes make no whole character; the byte length must stay exact all the same.
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  EXPECT_EQ(reinterpret_cast<const char*>(bytes)[3], '\0');

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  // Reallocating from the string's own text.
  EXPECT_TRUE(SysReAllocString(&s, s + 1));
  // The new text lay inside the old string, so it had to be copied before the old block went away.
  EXPECT_STREQ(s, L"ello");
  SysFreeString(s);
  SysFreeString(withNul);
  SysFreeString(blank);
  SysFreeString(bytes);
}

TEST(DebugOutput, IsRecordedInHeadlessRuns) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  // Taking the records empties the store, so output from earlier tests cannot mix in.
  LumetraDebugOutputTakeRecords();
  OutputDebugStringW(L"wide \u00E9\n");
  // The UTF-8 bytes C3 A9 must be recorded as the same character that the wide call gave.
  OutputDebugStringA("narrow \xC3\xA9\n");
  // Null is ignored and leaves no record.
  OutputDebugStringW(nullptr);
  std::wstring recorded;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) recorded += r.text;
  EXPECT_EQ(recorded, L"wide \u00E9\nnarrow \u00E9\n");
  setenv("LUMETRA_HEADLESS", "0", 1);
  OutputDebugStringW(L"not recorded");
  // Headless mode is switched back on before the store is read, so an empty result means that the
  // text was dropped when it was printed.
  setenv("LUMETRA_HEADLESS", "1", 1);
  EXPECT_TRUE(LumetraDebugOutputTakeRecords().empty());
}

// A script printing a long text in a loop: what is kept for the tests stays within its bytes,
// the newest whole, and a text larger than the whole budget is kept cut.
TEST(DebugOutput, WhatIsKeptIsBoundedByItsBytes) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  LumetraDebugOutputTakeRecords();
  // Must match kRecordedTextBytes in debug_output.cpp.
  const size_t budget = 16u << 20;
  const std::wstring mebi(1u << 20, L'x');
  // A wchar_t has four bytes here, so each text takes 4 MiB and its digits. Four would exceed 16
  // MiB by those digits, so only a few of the forty can stay. The number at the end tells which
  // ones did.
  for (int i = 0; i < 40; ++i) OutputDebugStringW((mebi + std::to_wstring(i)).c_str());
  std::vector<LumetraDebugOutputRecord> kept = LumetraDebugOutputTakeRecords();
  size_t bytes = 0;
  for (const LumetraDebugOutputRecord& r : kept) bytes += r.text.size() * sizeof(wchar_t);
  EXPECT_LE(bytes, budget);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().text, mebi + L"39");

  // 100 characters over the budget, so it cannot be kept whole even in an empty store.
  const std::wstring huge(budget / sizeof(wchar_t) + 100, L'y');
  OutputDebugStringW(huge.c_str());
  OutputDebugStringW(L"after");
  kept = LumetraDebugOutputTakeRecords();
  ASSERT_EQ(kept.size(), 1u);  // the cut text fills the budget, so the next one replaces it
  EXPECT_EQ(kept.back().text, L"after");
  // Now the long text is the last one, so its cut form is still there and must fill the budget
  // exactly.
  OutputDebugStringW(huge.c_str());
  kept = LumetraDebugOutputTakeRecords();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text.size() * sizeof(wchar_t), budget);
}

}  // namespace
