// Tests of lumetra.bsu: the stack-trace size protocol, thread names, assertion reports and the
// dump files.

#include <bsu.h>

#include "testing/Sandbox.h"
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::wstring> g_reports;  // written by the hook on the test's thread
// Joins the four values with bars so that one string comparison checks a whole report, as in
// "Verify|ok()|b.cpp|7". The hook is not given the function name, so "ns::F" does not appear
// there.
void Record(const wchar_t* type, const wchar_t* expression, const wchar_t* file, unsigned line) {
  g_reports.push_back(std::wstring(type) + L"|" + expression + L"|" + file + L"|" + std::to_wstring(line));
}

}  // namespace

TEST(BsuStackTrace, SizeProtocol) {
  struct Row {
    const char* label;
    int size;
    bool nullBuffer;
    int expectSign;  // -1 failure, 0 fits, 1 too small
  } rows[] = {
      {"null buffer", 10, true, -1}, {"zero size", 0, false, -1},       {"negative size", -5, false, -1},
      {"too small", 4, false, 1},    {"large enough", 16384, false, 0},
  };
  for (const Row& r : rows) {
    // The sizes 0 and -5 still get a one-element vector, because data() of an empty one may be
    // null and those rows would then test the null buffer instead of the size.
    std::vector<wchar_t> buffer(r.size > 0 ? static_cast<size_t>(r.size) : 1, L'\0');
    int result = BSUGetStackTraceW(r.nullBuffer ? nullptr : buffer.data(), r.size, 1, nullptr);
    // A positive result depends on how deep the stack is, so the table compares the sign alone.
    int sign = result < 0 ? -1 : result > 0 ? 1 : 0;
    EXPECT_EQ(sign, r.expectSign) << r.label;
  }

  wchar_t small[4] = {};
  int needed = BSUGetStackTraceW(small, 4, 1, nullptr);
  ASSERT_GT(needed, 4);
  // The result N leaves out the terminating zero, so the second call offers N + 1 characters. It
  // relies on the stack text not growing between the two calls, which are made from the same
  // function.
  std::vector<wchar_t> exact(static_cast<size_t>(needed) + 1, L'\0');
  ASSERT_EQ(BSUGetStackTraceW(exact.data(), needed + 1, 1, nullptr), 0) << "N + 1 characters are enough";
  std::wstring text(exact.data());
  // The test framework turns this test into a class of that name with a TestBody method. Finding
  // it shows that the caller's own frame is walked and that its name is readable.
  EXPECT_NE(text.find(L"BsuStackTrace_SizeProtocol_Test::TestBody"), std::wstring::npos) << "demangled: " << text;
  EXPECT_EQ(text.back(), L'\n');
}

TEST(BsuThreadName, CutTo15Bytes) {
  struct Row {
    const char* label;
    std::wstring name;
    std::string expected;
  } rows[] = {
      {"short", L"net", "net"},
      {"long is cut", L"fetch.devicefirmware", "fetch.devicefir"},
      {"whole characters only", L"abcdefghijklm\u00e9\u00e9", "abcdefghijklm\xC3\xA9"},
  };
  // The limit counts bytes of UTF-8, not characters. In the last row 13 letters and one two-byte
  // character make exactly 15; the second such character would make 17, so it is dropped whole
  // instead of being split.
  for (const Row& r : rows) {
    std::string seen;
    // The call names the thread it runs on, so each row uses a fresh thread; the main thread would
    // keep the program's name and show nothing.
    std::thread worker([&]() {
      BSUSetCurrentThreadNameW(r.name.c_str());
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      seen = buf;
    });
    // The join also makes it safe to read seen, which the worker wrote.
    worker.join();
    EXPECT_EQ(seen, r.expected) << r.label;
  }
}

// Named from the main thread, the process keeps the program's name (ps -C finds it).
TEST(BsuThreadName, TheMainThreadKeepsTheProgramsName) {
  char before[32] = {};
  pthread_getname_np(pthread_self(), before, sizeof before);
  BSUSetCurrentThreadNameW(L"GUI");
  char after[32] = {};
  pthread_getname_np(pthread_self(), after, sizeof after);
  EXPECT_STREQ(after, before);
  // Equality alone would also hold if the program were itself called GUI; this check rules that
  // case out.
  EXPECT_STRNE(after, "GUI");
}

TEST(BsuAssert, ReportsAndDoesNotBreak) {
  g_reports.clear();
  BSUSetAssertHookW(Record);
  setenv("LUMETRA_BSU_BREAK", "1", 1);  // no tracer is attached, so still no break
  EXPECT_EQ(DiagAssertW(0, L"x > 0", L"a.cpp", 12, 0, 0), 0);
  int counter1 = 0, counter2 = 0;
  EXPECT_EQ(SuperAssertionW(L"Verify", L"ok()", L"ns::F", L"b.cpp", 7, "support@example", 0, 0, &counter1, &counter2),
            0);
  EXPECT_EQ(SuperAssertionW(L"Verify", L"ok()", L"ns::F", L"b.cpp", 7, "support@example", 0, 0, &counter1, &counter2),
            0);
  // The variable and the hook are process-wide, so both are reset before the ASSERT below, which
  // leaves the test at once when it fails.
  unsetenv("LUMETRA_BSU_BREAK");
  BSUSetAssertHookW(nullptr);
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[0], L"Assert|x > 0|a.cpp|12");
  EXPECT_EQ(g_reports[1], L"Verify|ok()|b.cpp|7");
  // Three reports reached the hook, but DiagAssertW takes no counters, so the two SuperAssertionW
  // calls make 2.
  EXPECT_EQ(counter1, 2) << "every report counted";
  EXPECT_EQ(counter2, 0) << "no break asked for";
}

class BsuDumpTest : public lumetra::testing::SandboxTest {};

TEST_F(BsuDumpTest, WritesTextDumps) {
  struct Row {
    const char* label;
    bool crash;
    const char* kind;
  } rows[] = {{"crash dump", true, "kind: crash"}, {"snapshot", false, "kind: snapshot"}};
  for (const Row& r : rows) {
    std::string path = sandbox_.Path(std::string(r.crash ? "crash" : "snap") + ".dmp");
    // Widens byte by byte, which gives the right path as long as the sandbox path is plain ASCII.
    std::wstring wide(path.begin(), path.end());
    uint32_t eight = 8;
    // The crash dump is asked for with null exception pointers and must still succeed.
    int ok = r.crash ? CreateCurrentProcessCrashDumpW(0x80, wide.c_str(), 1234, nullptr)
                     : x86SnapCurrentProcessMiniDumpW(0x80, wide.c_str(), &eight);
    EXPECT_EQ(ok, 1) << r.label;
    std::string text = lumetra::testing::ReadFile(path);
    EXPECT_NE(text.find(r.kind), std::string::npos) << r.label;
    EXPECT_NE(text.find("=== stack of the dumping thread ==="), std::string::npos) << r.label;
    EXPECT_NE(text.find("=== /proc/self/maps ==="), std::string::npos) << r.label;
    EXPECT_NE(text.find("liblumetra.bsu.so"), std::string::npos) << r.label << ": the map names our library";
  }
  EXPECT_EQ(CreateCurrentProcessCrashDumpW(0x80, L"/nonexistent-folder/x.dmp", 1, nullptr), 0) << "unwritable path";
  EXPECT_EQ(x86SnapCurrentProcessMiniDumpW(0x80, nullptr, nullptr), 0) << "no path";
}

TEST(BsuDump, WorksInsideASignalHandler) {
  // The crash reporter calls the dump from its crash handler; do the same in a child.
  lumetra::testing::Sandbox sandbox;
  // Static because the signal handler is a plain function pointer: its lambda can capture nothing,
  // yet has to reach the path. It is filled before the child starts, so the handler has no string
  // to build.
  static std::wstring path;
  std::string narrow = sandbox.Path("signal.dmp");
  path.assign(narrow.begin(), narrow.end());
  int status = lumetra::testing::RunInChild([]() {
    struct sigaction action {};
    // The exit code carries the result out of the child: 7 for a written dump, 8 for a failed one,
    // and the 0 returned below if the handler did not run. _exit may be called from a signal
    // handler and skips the exit handlers of the test program.
    action.sa_handler = [](int) { _exit(CreateCurrentProcessCrashDumpW(0x80, path.c_str(), 1, nullptr) == 1 ? 7 : 8); };
    sigaction(SIGSEGV, &action, nullptr);
    raise(SIGSEGV);
    return 0;
  });
  EXPECT_EQ(status, 7);
  EXPECT_NE(lumetra::testing::ReadFile(narrow).find("kind: crash"), std::string::npos);
}
