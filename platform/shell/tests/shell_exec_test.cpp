// Contract of ShellExecuteW: in headless runs requests are recorded, never started; verbs other
// than "open", empty files and switch-like files are refused; the scripted result is returned.
// Outside them one opener waits at a time.
#include <win/lumetra_test_hooks.h>
#include <win/shellexec.h>

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

namespace {

// Outside headless runs, with an opener of the test's own on PATH: it notes its file, then waits
// until the test lets it go, and notes its end.
class ShellExecuteOpenerTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    const std::string bin = sandbox_.Path("bin");
    std::filesystem::create_directories(bin);
    const std::string opener = bin + "/xdg-open";
    lumetra::testing::WriteFile(opener,
                                "#!/bin/sh\n"
                                "echo \"start $1\" >> '" +
                                    Log() +
                                    "'\n"
                                    "while [ ! -e '" +
                                    Release() +
                                    "' ]; do sleep 0.01; done\n"
                                    "echo \"end $1\" >> '" +
                                    Log() + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    path_ = std::make_unique<lumetra::testing::ScopedEnv>("PATH", (bin + ":" + getenv("PATH")).c_str());
    headless_ = std::make_unique<lumetra::testing::ScopedEnv>("LUMETRA_HEADLESS", nullptr);
  }
  void TearDown() override {
    LetGo();
    LumetraTimerClockFreeze(FALSE);
  }
  std::string Log() const { return sandbox_.Path("opened.log"); }
  std::string Release() const { return sandbox_.Path("release"); }
  void LetGo() { lumetra::testing::WriteFile(Release(), ""); }
  size_t Lines(const std::string& text) const {
    const std::string log = lumetra::testing::ReadFile(Log());
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits for what the openers write (their own time, not the test's: no clock is read).
  bool Await(const std::string& text, size_t count) {
    for (int i = 0; i < 20000 && Lines(text) < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Lines(text) >= count;
  }
  static INT_PTR Open(const wchar_t* file) {
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file, nullptr, nullptr, SW_SHOWNORMAL));
  }

  std::unique_ptr<lumetra::testing::ScopedEnv> path_, headless_;
};

}  // namespace

// One opener waits at a time: while the one before runs on, the next request is refused as
// busy, unless the one before has run for ten seconds of the tick count (the timers' clock,
// held still here and moved by hand); once it has ended the next starts at once.
TEST_F(ShellExecuteOpenerTest, OneOpenerWaitsAtATime) {
  LumetraTimerClockFreeze(TRUE);
  ASSERT_GT(Open(L"http://127.0.0.1/a"), 32);
  ASSERT_TRUE(Await("start http://127.0.0.1/a", 1));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Open(L"http://127.0.0.1/b"), SE_ERR_DDEBUSY);
  LumetraTimerClockAdvance(9999);
  EXPECT_EQ(Open(L"http://127.0.0.1/b"), SE_ERR_DDEBUSY);
  LumetraTimerClockAdvance(1);
  EXPECT_GT(Open(L"http://127.0.0.1/c"), 32) << "an opener that stays is taken to have handed over";
  EXPECT_EQ(Open(L"http://127.0.0.1/b"), SE_ERR_DDEBUSY);
  ASSERT_TRUE(Await("start http://127.0.0.1/c", 1));
  LetGo();
  ASSERT_TRUE(Await("end http://127.0.0.1/", 2));
  // the reaper lets the next one go: asked until it does, each refusal starting nothing
  INT_PTR got = SE_ERR_DDEBUSY;
  for (int i = 0; i < 20000 && got == SE_ERR_DDEBUSY; ++i) {
    got = Open(L"http://127.0.0.1/d");
    if (got == SE_ERR_DDEBUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(got, 32);
  ASSERT_TRUE(Await("end http://127.0.0.1/d", 1));
  EXPECT_EQ(Lines("start"), 3u) << lumetra::testing::ReadFile(Log());
  EXPECT_EQ(Lines("http://127.0.0.1/b"), 0u);
}
