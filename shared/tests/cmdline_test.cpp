// Tests of the command-line parser and of the scope objects for COM, OLE, the wait cursor and
// the single-instance mutex.
#include "shared/lumetra.cmdline.h"

#include "testing/Sandbox.h"
#include <win/com.h>
#include <win/cursor.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using lumetra::win32::CCmdLine;

namespace {

// Switch names without their dashes, each with its arguments in order. A switch without arguments
// has an empty list, which differs from not being in the map.
typedef std::map<std::wstring, std::vector<std::wstring>> Switches;

// What the parser holds, read back through its public operations.
Switches Parsed(const CCmdLine& cmd, const Switches& expected) {
  Switches seen;
  // Asks only for the expected names, so a switch the parser found beyond them goes unnoticed
  // here. The callers compare GetArgCount as well to catch that.
  for (const auto& [name, args] : expected) {
    (void)args;
    if (!cmd.HasSwitch(name)) continue;
    // Indexing creates the entry even when the switch has no arguments, so it equals an expected
    // empty list.
    cmd.GetArgs(name, seen[name]);
  }
  return seen;
}

}  // namespace

// Each row is parsed from one string, quoting included. Before a quote, backslashes pair up: three
// of them and a quote give one backslash and a literal quote, while backslashes not followed by a
// quote stay as they are. The program word has simpler rules, where a backslash does not escape
// the closing quote.
TEST(CmdLine, CommandLineTable) {
  struct Row {
    const char* label;
    std::wstring text;
    Switches expected;
  } rows[] = {
      {"dash, quoted and double-dash switches",
       L"prog -a x y -b \"q r\" --c",
       {{L"a", {L"x", L"y"}}, {L"b", {L"q r"}}, {L"c", {}}}},
      {"no switches", L"prog one two", {}},
      {"words before the first switch are ignored", L"prog stray -s v", {{L"s", {L"v"}}}},
      {"an argument starting with / is a path",
       L"prog -play /home/u/a.mp3 /tmp/b.mp3",
       {{L"play", {L"/home/u/a.mp3", L"/tmp/b.mp3"}}}},
      {"a lone path is no switch", L"prog /x", {}},
      {"repeated switch keeps its last occurrence", L"prog -a 1 2 -b -a 3", {{L"a", {L"3"}}, {L"b", {}}}},
      {"repeated switch without arguments at the end", L"prog -a 1 -a", {{L"a", {}}}},
      {"names are case-sensitive", L"prog -A 1 -a 2", {{L"A", {L"1"}}, {L"a", {L"2"}}}},
      {"tabs and runs of blanks separate", L"prog\t-a   x\t\ty   ", {{L"a", {L"x", L"y"}}}},
      {"empty quoted argument", L"prog -a \"\" x", {{L"a", {L"", L"x"}}}},
      {"quotes join parts of a word", L"prog -a ab\"c d\"e", {{L"a", {L"abc de"}}}},
      {"escaped quote", L"prog -a \\\"x\\\"", {{L"a", {L"\"x\""}}}},
      {"backslashes before a closing quote", L"prog -a \"c:\\dir\\\\\" next", {{L"a", {L"c:\\dir\\", L"next"}}}},
      {"odd backslashes before a quote", L"prog -a a\\\\\\\"b", {{L"a", {L"a\\\"b"}}}},
      {"plain backslashes are literal", L"prog -a a\\\\b\\", {{L"a", {L"a\\\\b\\"}}}},
      {"doubled quote inside quotes", L"prog -a \"say \"\"hi\"\" now\"", {{L"a", {L"say \"hi\" now"}}}},
      {"unterminated quote runs to the end", L"prog -a \"x y", {{L"a", {L"x y"}}}},
      {"a quoted dash word is still a switch", L"prog \"-a\" v", {{L"a", {L"v"}}}},
      {"quoted program with blanks", L"\"/opt/my prog/lumetra.jukebox\" -x 1", {{L"x", {L"1"}}}},
      {"program quote does not escape", L"\"c:\\dir\\\" -x", {{L"x", {}}}},
      {"leading blank gives an empty program", L"  -x 1", {{L"x", {L"1"}}}},
      {"lone dashes are switches with empty names", L"prog - a -- b", {{L"", {L"b"}}}},
      {"negative number is a switch", L"prog -volume -5", {{L"volume", {}}, {L"5", {}}}},
      {"non-ASCII text", L"prog -t \"\u00e9t\u00e9 \U0001F3B5\"", {{L"t", {L"\u00e9t\u00e9 \U0001F3B5"}}}},
      {"empty command line", L"", {}},
  };
  for (const Row& row : rows) {
    CCmdLine cmd(row.text);
    // GetArgCount counts distinct switches, not arguments: "prog -a x y -b" would give 2. In the
    // row of lone dashes both share the empty name, so the count is 1 and the later argument b is
    // kept.
    EXPECT_EQ(cmd.GetArgCount(), static_cast<int>(row.expected.size())) << row.label;
    EXPECT_EQ(Parsed(cmd, row.expected), row.expected) << row.label;
  }
}

// GetArg gives the first argument, and an empty string both for a switch without arguments and for
// one that is absent. Only HasSwitch tells these two apart.
TEST(CmdLine, ArgumentAccessors) {
  CCmdLine cmd(L"prog -none -one a -two b c");
  EXPECT_TRUE(cmd.HasSwitch(L"none"));
  EXPECT_EQ(cmd.GetArg(L"none"), L"");
  EXPECT_EQ(cmd.GetArg(L"one"), L"a");
  EXPECT_EQ(cmd.GetArg(L"two"), L"b");
  EXPECT_FALSE(cmd.HasSwitch(L"missing"));
  EXPECT_EQ(cmd.GetArg(L"missing"), L"");
  std::vector<std::wstring> args{L"stale"};
  cmd.GetArgs(L"missing", args);
  EXPECT_TRUE(args.empty()) << "the vector is cleared first";
  cmd.GetArgs(L"two", args);
  EXPECT_EQ(args, (std::vector<std::wstring>{L"b", L"c"}));
  EXPECT_FALSE(cmd.HasSwitch(L"-one")) << "names are stored without their dashes";
}

// Here the words come already split, so blanks and quotes inside them are plain text. The first
// word is not skipped blindly: when it starts with a dash it is taken as a switch.
TEST(CmdLine, WordArray) {
  struct Row {
    const char* label;
    std::vector<const wchar_t*> words;
    Switches expected;
  } rows[] = {
      {"words as given, blanks kept", {L"prog", L"-a", L"x y", L"", L"--b"}, {{L"a", {L"x y", L""}}, {L"b", {}}}},
      {"no program word", {L"-a", L"1"}, {{L"a", {L"1"}}}},
      {"null words are empty", {L"prog", L"-a", nullptr, L"x"}, {{L"a", {L"", L"x"}}}},
      {"quotes are not interpreted", {L"prog", L"-a", L"\"q\""}, {{L"a", {L"\"q\""}}}},
      {"nothing", {}, {}},
  };
  for (const Row& row : rows) {
    CCmdLine cmd(static_cast<int>(row.words.size()), row.words.data());
    EXPECT_EQ(cmd.GetArgCount(), static_cast<int>(row.expected.size())) << row.label;
    EXPECT_EQ(Parsed(cmd, row.expected), row.expected) << row.label;
  }
  // The "nothing" row passes whatever data() returns for an empty vector; this passes a null array
  // for certain.
  CCmdLine none(0, nullptr);
  EXPECT_EQ(none.GetArgCount(), 0);
}

// The count goes to 1 with the outer scope and to 2 with the inner one, stays at 2 when the inner
// ends, and drops to 1 when the outer ends. The thread's count is put back to 0 by hand, so that
// the next part can choose another apartment.
TEST(ScopedHelpers, ComInitEndsOnlyWhatItBegan) {
  ASSERT_EQ(LumetraComInitCount(), 0);
  {
    lumetra::win32::CComInit outer;
    EXPECT_EQ(LumetraComInitCount(), 1);
    {
      lumetra::win32::CComInit inner;  // S_FALSE: this one does not uninitialise
      EXPECT_EQ(LumetraComInitCount(), 2);
    }
    EXPECT_EQ(LumetraComInitCount(), 2) << "an S_FALSE scope leaves its count in place";
  }
  EXPECT_EQ(LumetraComInitCount(), 1);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(LumetraComInitCount(), 0);

  // A thread in the multithreaded apartment: the scope fails quietly and ends nothing.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    // COM refuses to change the apartment of a thread that is already multithreaded, so neither
    // scope adds to a count. An unconditional uninitialise in a destructor would take away the
    // count of the CoInitializeEx above.
    lumetra::win32::CComInit changed;
    lumetra::win32::COleInit oleChanged;
    EXPECT_EQ(LumetraComInitCount(), 1);
    EXPECT_EQ(LumetraOleInitCount(), 0);
  }
  EXPECT_EQ(LumetraComInitCount(), 1);
  CoUninitialize();
}

TEST(ScopedHelpers, OleInitEndsOnlyWhatItBegan) {
  ASSERT_EQ(LumetraOleInitCount(), 0);
  {
    lumetra::win32::COleInit ole;
    EXPECT_EQ(LumetraOleInitCount(), 1);
    // OleInitialize initialises COM on the thread too, so the COM count rises along with the OLE
    // count.
    EXPECT_EQ(LumetraComInitCount(), 1);
    {
      lumetra::win32::COleInit again;
      EXPECT_EQ(LumetraOleInitCount(), 2);
    }
  }
  EXPECT_EQ(LumetraOleInitCount(), 1) << "the inner S_FALSE scope did not end its count";
  OleUninitialize();
  EXPECT_EQ(LumetraOleInitCount(), 0);
  // The matching OleUninitialize calls have released COM as well, leaving nothing behind for other
  // tests on this thread.
  EXPECT_EQ(LumetraComInitCount(), 0);
}

TEST(ScopedHelpers, HourglassShowsAndRestores) {
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  // Sets a known cursor first, so that the last check can tell a restored cursor from one that
  // never changed.
  SetCursor(arrow);
  {
    lumetra::win32::CHourglass hourglass;
    EXPECT_EQ(GetCursor(), wait);
    {
      lumetra::win32::CHourglass nested;
      EXPECT_EQ(GetCursor(), wait);
    }
    EXPECT_EQ(GetCursor(), wait) << "the nested scope restores the wait cursor it replaced";
  }
  EXPECT_EQ(GetCursor(), arrow);
}

TEST(ScopedHelpers, SuspendMemoryLeakTrackingDoesNothing) {
  lumetra::win32::CSuspendMemoryLeakTracking suspend;
  SUCCEED();
}

class SingleInstanceTest : public lumetra::testing::SandboxTest {};

// A Win32 mutex can be acquired again by the thread that owns it, so the second object on this
// thread must not take a successful wait for being first. Nor may its end release the mutex, which
// the second child process checks.
TEST_F(SingleInstanceTest, OnlyTheFirstOwnsAcrossProcesses) {
  const std::wstring name = L"Global\\lumetra.test.singleinstance";
  // The object is a temporary, so the child gives up any ownership before its answer goes back as
  // the result.
  auto firstInChild = [&] { return lumetra::win32::CSingleInstance(name).IsFirst() ? 1 : 0; };
  {
    lumetra::win32::CSingleInstance first(name);
    ASSERT_TRUE(first.IsFirst());
    EXPECT_EQ(lumetra::testing::RunInChild(firstInChild), 0) << "a second process is not first";
    {
      lumetra::win32::CSingleInstance second(name);  // same thread, same process
      EXPECT_FALSE(second.IsFirst());
    }
    EXPECT_EQ(lumetra::testing::RunInChild(firstInChild), 0)
        << "a second object of the owning thread must not drop the first one's ownership";
  }
  EXPECT_EQ(lumetra::testing::RunInChild(firstInChild), 1) << "after the first is gone a new one is first";
  lumetra::win32::CSingleInstance again(name);
  EXPECT_TRUE(again.IsFirst());
}

// When a process ends while holding a mutex, the system hands the mutex on as abandoned. The next
// instance has to accept that as ownership, or a crash would block later starts.
TEST_F(SingleInstanceTest, OwnershipEndsWithAKilledProcess) {
  const std::wstring name = L"Global\\lumetra.test.killed";
  // The child takes the mutex and dies without cleaning up.
  int status = lumetra::testing::RunInChild([&] {
    std::optional<lumetra::win32::CSingleInstance> held;
    held.emplace(name);
    // A result of its own, so that a child that never got the mutex is not mistaken for one that
    // died holding it.
    if (!held->IsFirst()) return 3;
    std::_Exit(7);  // no destructors run: the process ends holding the mutex
  });
  // Only 7 proves that the child owned the mutex when it ended; without that, the check below
  // would show nothing.
  EXPECT_EQ(status, 7);
  lumetra::win32::CSingleInstance after(name);
  EXPECT_TRUE(after.IsFirst());
}
