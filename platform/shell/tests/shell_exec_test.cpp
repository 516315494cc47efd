// Contract of ShellExecuteW in headless runs: requests are recorded, never started; verbs other
// than "open", empty files and switch-like files are refused; the scripted result is returned.
#include <win/lumetra_test_hooks.h>
#include <win/shellexec.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class ShellExecuteTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("LUMETRA_HEADLESS", "1", 1);
    LumetraShellExecuteTakeRecords();
    LumetraShellExecuteSetAnswers({});
  }
  void TearDown() override { LumetraShellExecuteSetAnswers({}); }
};

INT_PTR Code(HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); }

}  // namespace

TEST_F(ShellExecuteTest, ChecksVerbAndFileThenRecords) {
  struct Row {
    const char* label;
    const wchar_t* verb;
    const wchar_t* file;
    INT_PTR expected;
  } rows[] = {
      {"open verb", L"Open", L"https://127.0.0.1/x", 42},
      {"null verb means open", nullptr, L"http://127.0.0.1/", 42},
      {"other verb", L"print", L"http://127.0.0.1/", SE_ERR_NOASSOC},
      {"empty file", L"open", L"", SE_ERR_FNF},
      {"null file", L"open", nullptr, SE_ERR_FNF},
      {"switch-like file", L"open", L"--help", SE_ERR_FNF},
  };
  for (const Row& r : rows) {
    INT_PTR got = Code(ShellExecuteW(nullptr, r.verb, r.file, nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_EQ(got, r.expected) << r.label;
    auto records = LumetraShellExecuteTakeRecords();
    ASSERT_EQ(records.size(), 1u) << r.label;
    EXPECT_EQ(records[0].file, r.file ? r.file : L"") << r.label;
    EXPECT_EQ(records[0].result, r.expected) << r.label;
    EXPECT_EQ(records[0].show, SW_SHOWNORMAL) << r.label;
  }
}

TEST_F(ShellExecuteTest, ScriptedRefusalIsReturned) {
  LumetraShellExecuteSetAnswers({SE_ERR_NOASSOC});
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"http://127.0.0.1/", nullptr, nullptr, SW_SHOWNORMAL)),
            SE_ERR_NOASSOC);
  LumetraShellExecuteSetAnswers({});
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"http://127.0.0.1/", nullptr, nullptr, SW_SHOWNORMAL)), 42);
  EXPECT_EQ(LumetraShellExecuteTakeRecords().size(), 2u);
  EXPECT_TRUE(LumetraShellExecuteTakeRecords().empty());
}
