// Code-page conversion: well-formed text, ill-formed input of every kind, lengths, size
// queries and short buffers, each with its defined result; and the letter case of wide text.
#include <win/base.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One conversion to wide text with its expected result. The input is a std::string because some
// rows hold a NUL or bytes that are no text.
struct ToWideCase {
  const char* label;
  std::string input;  // explicit length unless terminated is set
  bool terminated;    // pass -1 (the terminator is converted too)
  DWORD flags;
  std::wstring expected;  // ignored when the call fails
  DWORD error;            // 0: success expected
};

// The unit that stands for ill-formed input in the expected texts.
const wchar_t R = 0xFFFD;

std::vector<ToWideCase> ToWideCases() {
  using std::string;
  using std::wstring;
  // The number of replacements follows the codec's rule. A sequence that starts well and is cut
  // short counts as one: E2 82 at the end gives one R. Bytes that cannot belong together count
  // singly: 80 may not follow E0, so E0 80 AF gives three.
  return {
      {"ascii", "abc", false, 0, L"abc", 0},
      {"terminator included with -1", "abc", true, 0, wstring(L"abc\0", 4), 0},
      {"embedded NUL kept with explicit length", string("a\0b", 3), false, 0, wstring(L"a\0b", 3), 0},
      {"two-byte", "\xC3\xA9", false, 0, L"\u00E9", 0},
      {"three-byte", "\xE2\x82\xAC", false, 0, L"\u20AC", 0},
      {"four-byte", "\xF0\x9F\x8E\xB5", false, 0, wstring(1, static_cast<wchar_t>(0x1F3B5)), 0},
      {"lone continuation", "a\x80z", false, 0, wstring{L'a', R, L'z'}, 0},
      {"overlong two-byte C0 AF", "\xC0\xAF", false, 0, wstring{R, R}, 0},
      {"overlong three-byte E0 80 AF", "\xE0\x80\xAF", false, 0, wstring{R, R, R}, 0},
      {"overlong four-byte F0 80 80 AF", "\xF0\x80\x80\xAF", false, 0, wstring{R, R, R, R}, 0},
      {"UTF-8 encoded surrogate ED A0 80", "\xED\xA0\x80", false, 0, wstring{R, R, R}, 0},
      {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", false, 0, wstring{R, R, R, R}, 0},
      {"F5 lead byte", "\xF5\x80", false, 0, wstring{R, R}, 0},
      {"truncated three-byte at end", "a\xE2\x82", false, 0, wstring{L'a', R}, 0},
      {"truncated four-byte then ascii", "\xF0\x9F\x8Ez", false, 0, wstring{R, L'z'}, 0},
      {"truncated by the terminator", "\xE2\x82", true, 0, wstring{R, L'\0'}, 0},
      {"FF byte", "\xFF", false, 0, wstring{R}, 0},
      {"strict flag fails on invalid", "a\x80", false, MB_ERR_INVALID_CHARS, L"", ERROR_NO_UNICODE_TRANSLATION},
      {"strict flag passes valid", "\xC3\xA9", false, MB_ERR_INVALID_CHARS, L"\u00E9", 0},
  };
}

// Takes each row through a size query, a conversion into exactly that room, and one into a room
// that is one unit short.
TEST(CodePage, MultiByteToWideCharTable) {
  for (const ToWideCase& c : ToWideCases()) {
    SCOPED_TRACE(c.label);
    // With -1 the function measures the input itself, which works because c_str() is terminated.
    int srcLen = c.terminated ? -1 : static_cast<int>(c.input.size());
    // Cleared so that the error checked below can only come from the next call.
    SetLastError(0);
    int need = MultiByteToWideChar(CP_UTF8, c.flags, c.input.c_str(), srcLen, nullptr, 0);
    // A strict failure must show in the size query already, before there is any buffer.
    if (c.error) {
      EXPECT_EQ(need, 0);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_EQ(need, static_cast<int>(c.expected.size()));
    // The four extra units hold a marker. The call is told only of the first need units, so a
    // changed marker means that it wrote too far.
    std::vector<wchar_t> out(static_cast<size_t>(need) + 4, L'#');
    // Sized under CP_UTF8 but converted under CP_ACP: the two pages must agree.
    int got = MultiByteToWideChar(CP_ACP, c.flags, c.input.c_str(), srcLen, out.data(), need);
    ASSERT_EQ(got, need);
    EXPECT_EQ(std::wstring(out.data(), static_cast<size_t>(got)), c.expected);
    EXPECT_EQ(out[static_cast<size_t>(need)], L'#') << "wrote past the end";
    if (need > 1) {  // a room of 0 would be a size query
      SetLastError(0);
      // One unit short must fail outright; a partial count would look like success.
      EXPECT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.input.c_str(), srcLen, out.data(), need - 1), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

// The counterpart of ToWideCase: wide input, UTF-8 bytes expected. The fields follow the same
// rules, so expected is ignored when error is set.
struct ToNarrowCase {
  const char* label;
  std::wstring input;
  bool terminated;
  DWORD flags;
  std::string expected;
  DWORD error;
};

TEST(CodePage, WideCharToMultiByteTable) {
  // Each unit that is no character becomes EF BF BD, three bytes. The unit -5 is read as a large
  // unsigned value and so falls out of range. In the high surrogate row the literal is split
  // before "b", which would otherwise be read as another hex digit of \xBD.
  const std::vector<ToNarrowCase> cases = {
      {"ascii", L"abc", false, 0, "abc", 0},
      {"terminator included with -1", L"abc", true, 0, std::string("abc\0", 4), 0},
      {"embedded NUL kept", std::wstring(L"a\0b", 3), false, 0, std::string("a\0b", 3), 0},
      {"astral", std::wstring(1, static_cast<wchar_t>(0x1F3B5)), false, 0, "\xF0\x9F\x8E\xB5", 0},
      {"lone high surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, false, 0,
       "a\xEF\xBF\xBD"
       "b",
       0},
      {"lone low surrogate", std::wstring{static_cast<wchar_t>(0xDFFF)}, false, 0, "\xEF\xBF\xBD", 0},
      {"above U+10FFFF", std::wstring{static_cast<wchar_t>(0x110000)}, false, 0, "\xEF\xBF\xBD", 0},
      {"negative unit", std::wstring{static_cast<wchar_t>(-5)}, false, 0, "\xEF\xBF\xBD", 0},
      {"strict flag fails", std::wstring{static_cast<wchar_t>(0xD800)}, false, WC_ERR_INVALID_CHARS, "",
       ERROR_NO_UNICODE_TRANSLATION},
  };
  // The same three steps as in the table test for wide text: size query, exact room, one byte
  // short.
  for (const ToNarrowCase& c : cases) {
    SCOPED_TRACE(c.label);
    int srcLen = c.terminated ? -1 : static_cast<int>(c.input.size());
    SetLastError(0);
    // Both default-character arguments must be null here, as the UTF-8 page refuses them.
    int need = WideCharToMultiByte(CP_UTF8, c.flags, c.input.c_str(), srcLen, nullptr, 0, nullptr, nullptr);
    if (c.error) {
      EXPECT_EQ(need, 0);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_EQ(need, static_cast<int>(c.expected.size()));
    std::string out(static_cast<size_t>(need) + 4, '#');
    // Without a default character the ANSI page also falls back to U+FFFD, so the size found under
    // CP_UTF8 holds for it.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, c.flags, c.input.c_str(), srcLen, out.data(), need, nullptr, nullptr), need);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(need)), c.expected);
    EXPECT_EQ(out[static_cast<size_t>(need)], '#');
    if (need > 1) {  // a room of 0 would be a size query
      SetLastError(0);
      // One byte short. For the rows that end in a multi-byte character this also means that the
      // character is refused whole.
      EXPECT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, c.input.c_str(), srcLen, out.data(), need - 1, nullptr, nullptr),
                0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

// The file-name page reads each ill-formed byte as one U+DC80..U+DCFF and writes it back, with
// the page's sizes and short buffers; strict flags find nothing to refuse in it.
TEST(CodePage, TheFileNamePageKeepsEveryByte) {
  // The units for the bytes FF and FE: 0xDC00 plus the byte.
  const wchar_t kFF = static_cast<wchar_t>(0xDCFF), kFE = static_cast<wchar_t>(0xDCFE);
  struct Row {
    const char* label;
    std::string bytes;
    std::wstring text;
    // Flags for the conversion to wide text; the way back derives its own from them.
    DWORD flags;
  } rows[] = {
      {"UTF-8", "\xC3\xA9", L"\u00E9", 0},
      {"bytes that are no UTF-8", "x\xFF\xFEy", std::wstring{L'x', kFF, kFE, L'y'}, 0},
      {"with the strict flags", "x\xFF\xFEy", std::wstring{L'x', kFF, kFE, L'y'}, MB_ERR_INVALID_CHARS},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const int length = static_cast<int>(r.bytes.size());
    // Four bytes must give four units in the ill-formed rows. FF and FE are not merged and not
    // replaced.
    const int need = MultiByteToWideChar(CP_LUMETRA_FILENAME, r.flags, r.bytes.data(), length, nullptr, 0);
    ASSERT_EQ(need, static_cast<int>(r.text.size()));
    // One marker unit past the room that the call is told of.
    std::vector<wchar_t> wide(static_cast<size_t>(need) + 1, L'#');
    ASSERT_EQ(MultiByteToWideChar(CP_LUMETRA_FILENAME, r.flags, r.bytes.data(), length, wide.data(), need), need);
    EXPECT_EQ(std::wstring(wide.data(), static_cast<size_t>(need)), r.text);
    EXPECT_EQ(wide[static_cast<size_t>(need)], L'#') << "wrote past the end";
    if (need > 1) {  // a room of 0 would be a size query
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(CP_LUMETRA_FILENAME, r.flags, r.bytes.data(), length, wide.data(), need - 1), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    // The strict flag has a different name in each direction, so a row with flags gets the
    // wide-side one on the way back.
    const DWORD back = r.flags ? WC_ERR_INVALID_CHARS : 0;
    const int bytes = WideCharToMultiByte(CP_LUMETRA_FILENAME, back, r.text.data(), static_cast<int>(r.text.size()),
                                          nullptr, 0, nullptr, nullptr);
    // The size query must already count one byte for each such unit, not the three of a surrogate
    // or a replacement.
    ASSERT_EQ(bytes, length);
    std::string narrow(static_cast<size_t>(bytes), '#');
    ASSERT_EQ(WideCharToMultiByte(CP_LUMETRA_FILENAME, back, r.text.data(), static_cast<int>(r.text.size()),
                                  narrow.data(), bytes, nullptr, nullptr),
              bytes);
    // The original bytes are back, including those that are no UTF-8. Under CP_UTF8 the same units
    // are replaced: x and y take one byte each and the two units three each, which makes the 8
    // expected below.
    EXPECT_EQ(narrow, r.bytes);
    // under the UTF-8 page the same text is mended, not kept
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, 0, r.text.data(), static_cast<int>(r.text.size()), nullptr, 0, nullptr, nullptr),
        r.bytes[0] == 'x' ? 2 + 2 * 3 : length);
  }
  BOOL used = FALSE;
  SetLastError(0);
  // Only usedDefaultChar is given, without a default character, and that alone is enough for a
  // refusal.
  EXPECT_EQ(WideCharToMultiByte(CP_LUMETRA_FILENAME, 0, L"a", 1, nullptr, 0, nullptr, &used), 0)
      << "no default character";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each row breaks one rule and keeps the other arguments valid, so a failure points to a single
// check.
TEST(CodePage, InvalidArgumentsFail) {
  wchar_t w[4];
  char n[4];
  struct Row {
    const char* label;
    // The calls run while the array is built, so only their results are kept; each call overwrites
    // the last error of the one before.
    int result;
  } rows[] = {
      {"null source", MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 4)},
      {"zero length", MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 4)},
      {"length below -1", MultiByteToWideChar(CP_UTF8, 0, "abc", -2, w, 4)},
      {"null destination with room", MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4)},
      {"unknown code page", MultiByteToWideChar(1252, 0, "abc", 3, w, 4)},
      {"wide null source", WideCharToMultiByte(CP_UTF8, 0, nullptr, 3, n, 4, nullptr, nullptr)},
      {"UTF-8 with a default char", WideCharToMultiByte(CP_UTF8, 0, L"a", 1, n, 4, "?", nullptr)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.result, 0);
  }
  // The error code is therefore checked on a separate call.
  SetLastError(0);
  MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 4);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, AnsiDefaultCharReplacesIllFormedUnits) {
  // The length passed below is 2, so the closing 0 is not converted.
  const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  char out[8] = {};
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 2, out, 8, "?", &used), 2);
  // With an explicit length no terminator is written, so the text is cut out by its count.
  EXPECT_EQ(std::string(out, 2), "a?");
  EXPECT_TRUE(used);
  // used is still TRUE from the call before. It must be cleared when nothing was replaced, not
  // just left alone.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", 2, out, 8, "?", &used), 2);
  EXPECT_FALSE(used);
  // The ANSI page reports itself as UTF-8, which is why the tests above may mix CP_ACP and
  // CP_UTF8.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(CodePage, RandomBytesNeverCrashAndRoundTripSizes) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    // Lengths run from 1 to 13; zero would be refused as an invalid argument.
    int len = 1 + static_cast<int>(seed % 13);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes the higher bits, as the lowest bits of such a generator repeat after a short period.
      bytes += static_cast<char>(seed >> 16);
    }
    int need = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), len, nullptr, 0);
    ASSERT_GT(need, 0);
    // Each decoding step uses at least one byte and gives one unit, so the wide text is never
    // longer than the input.
    ASSERT_LE(need, len);
    std::wstring wide(static_cast<size_t>(need), L'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), len, wide.data(), need), need);
    // What came out is well-formed, so it converts back without loss.
    int back = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), need, nullptr, 0, nullptr, nullptr);
    // The strict flag would turn any unit that is no character into a 0 here.
    ASSERT_GT(back, 0);
  }
}

// Letter case: every letter of a case pair, beyond ASCII too, and the letters with more than one
// lower form, fold alike; what has no case stays.
TEST(LetterCase, CharLowerBuffWFoldsEveryLetter) {
  // text is the input and folded the expected result. Both have the same length, because folding
  // replaces unit by unit.
  struct Row {
    const char* label;
    std::wstring text, folded;
  } rows[] = {
      {"ASCII", L"ABC xyz 09%_", L"abc xyz 09%_"},
      {"Latin-1 and beyond", L"\u00DCBER \u00C9t\u00E9 \u0178", L"\u00FCber \u00E9t\u00E9 \u00FF"},
      {"Greek, final sigma alike", L"\u03A3\u03C3\u03C2", L"\u03C3\u03C3\u03C3"},
      {"Cyrillic", L"\u041C\u0418\u0420", L"\u043C\u0438\u0440"},
      {"Kelvin sign and long s", L"\u212A\u017F", L"ks"},
      {"capital sharp s", L"\u1E9E", L"\u00DF"},
      {"outside the first plane", std::wstring(1, static_cast<wchar_t>(0x10400)),
       std::wstring(1, static_cast<wchar_t>(0x10428))},
      {"no case: digits, CJK, a surrogate unit", L"1\u4E2D" + std::wstring(1, static_cast<wchar_t>(0xD800)),
       L"1\u4E2D" + std::wstring(1, static_cast<wchar_t>(0xD800))},
  };
  for (const Row& row : rows) {
    // Folding happens in place, so it works on a copy and leaves the row as it is.
    std::wstring text = row.text;
    EXPECT_EQ(CharLowerBuffW(text.data(), static_cast<DWORD>(text.size())), text.size()) << row.label;
    EXPECT_EQ(text, row.folded) << row.label;
  }
  std::wstring part = L"ABC";
  // The length decides where folding stops, not the end of the string: C stays.
  EXPECT_EQ(CharLowerBuffW(part.data(), 2), 2u);
  EXPECT_EQ(part, L"abC") << "only the length given";
  // Null returns 0 even though the length says 3.
  EXPECT_EQ(CharLowerBuffW(nullptr, 3), 0u);
}

}  // namespace
