// Tests of CommandLineToArgvW: the shell's word rules, the one-block result freed with
// LocalFree, and the program word of an empty command line.
#include <win/shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Splits text with CommandLineToArgvW and copies the words out before the block that holds them is
// freed. A null result gives an empty vector and leaves countOut unwritten, so a caller's starting
// value of -1 survives to show the failure.
std::vector<std::wstring> Words(const wchar_t* text, int* countOut = nullptr) {
  int count = -1;
  LPWSTR* words = CommandLineToArgvW(text, &count);
  std::vector<std::wstring> out;
  if (!words) return out;
  for (int i = 0; i < count; ++i) out.push_back(words[i]);
  // Must come before LocalFree, since the pointer list lies in the block being freed; LocalFree
  // returns null on success.
  EXPECT_EQ(words[count], nullptr) << "the pointer list ends with a null";
  EXPECT_EQ(LocalFree(words), nullptr);
  if (countOut) *countOut = count;
  return out;
}

}  // namespace

TEST(CommandLineToArgv, WordRules) {
  // The texts carry C++ escapes on top of the shell's: the 2n+1 row really holds a, three
  // backslashes, a quote and b. The first two backslashes give one, the third makes the quote
  // literal, and the word is a\"b.
  struct Row {
    const char* label;
    const wchar_t* text;
    std::vector<std::wstring> expected;
  } rows[] = {
      {"plain words", L"prog a b", {L"prog", L"a", L"b"}},
      {"tabs and runs of blanks", L"prog\t a  \t b  ", {L"prog", L"a", L"b"}},
      {"quotes group blanks", L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {"quotes join parts of a word", L"prog ab\"c d\"e", {L"prog", L"abc de"}},
      {"empty quoted word", L"prog \"\" x", {L"prog", L"", L"x"}},
      {"escaped quote", L"prog \\\"x\\\"", {L"prog", L"\"x\""}},
      {"2n backslashes before a quote", L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
      {"2n+1 backslashes before a quote", L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
      {"other backslashes are literal", L"prog a\\\\b\\", {L"prog", L"a\\\\b\\"}},
      {"doubled quote inside quotes", L"prog \"say \"\"hi\"\" now\"", {L"prog", L"say \"hi\" now"}},
      {"unterminated quote runs to the end", L"prog \"x y", {L"prog", L"x y"}},
      {"quoted program with blanks", L"\"/opt/my prog/x\" -a", {L"/opt/my prog/x", L"-a"}},
      {"the program quote does not escape", L"\"c:\\dir\\\" -x", {L"c:\\dir\\", L"-x"}},
      {"a program word stops at a blank only", L"pro\"g a", {L"pro\"g", L"a"}},
      {"leading blank: empty program", L"  -x 1", {L"", L"-x", L"1"}},
      {"non-ASCII", L"prog \"\u00e9t\u00e9 \U0001F3B5\"", {L"prog", L"\u00e9t\u00e9 \U0001F3B5"}},
  };
  for (const Row& row : rows) {
    int count = -1;
    EXPECT_EQ(Words(row.text, &count), row.expected) << row.label;
    EXPECT_EQ(count, static_cast<int>(row.expected.size())) << row.label;
  }
}

TEST(CommandLineToArgv, EmptyTextGivesTheProgramAndNullCountFails) {
  // The link resolves to the running test binary, the single word expected for both empty and null
  // text.
  const std::wstring exe = std::filesystem::canonical("/proc/self/exe").wstring();
  EXPECT_EQ(Words(L""), std::vector<std::wstring>{exe});
  EXPECT_EQ(Words(nullptr), std::vector<std::wstring>{exe});

  // Cleared first, so the error read below can only come from this call.
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(L"prog a", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
