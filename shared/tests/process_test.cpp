// Process lookup: a program the test starts is found by name (case ignored) while it runs and
// not after; a name nothing runs under is not; a callback that stops at once sees one process.
#include "shared/lumetra.process.h"

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using lumetra::win32::CProcess;

class ProcessLookup : public lumetra::testing::SandboxTest {};

TEST_F(ProcessLookup, FindsAChildTheTestStartedAndNoOtherName) {
  // a program of a name of its own: a copy of sleep
  std::string program = sandbox_.Path("LumetraLookupChild");
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  pid_t child = lumetra::testing::StartProgram(program, {"600"});
  ASSERT_GT(child, 0);
  // the exec may still be under way: its name is the program's once it is done
  CProcess process;
  bool found = false;
  for (int i = 0; i < 2000 && !found; ++i) {
    found = process.IsProcessRunning(L"lumetralookupchild");
    if (!found) usleep(5000);
  }
  EXPECT_TRUE(found) << "lower case finds the mixed-case name";
  EXPECT_TRUE(process.IsProcessRunning(L"LUMETRALOOKUPCHILD"));
  EXPECT_TRUE(_IsProcessRunning("LumetraLookupChild"));
  const std::wstring other = L"lumetra-nothing-runs-as-" + std::to_wstring(getpid());
  EXPECT_FALSE(process.IsProcessRunning(other));
  EXPECT_FALSE(process.IsProcessRunning(L"LumetraLookup")) << "the whole name, not a part of it";

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(process.IsProcessRunning(L"lumetralookupchild")) << "gone once it has ended";
}

TEST(ProcessEnum, CallbackThatStopsAtOnceSeesOneProcess) {
  struct Row {
    const char* label;
    int stopAfter;  // processes the callback accepts before it answers zero
  } rows[] = {{"zero for the first", 1}, {"zero for the third", 3}};
  for (const Row& row : rows) {
    struct Seen {
      int calls = 0;
      int stopAfter = 0;
    } seen;
    seen.stopAfter = row.stopAfter;
    auto callback = [](DWORD, WORD, LPCSTR, LPARAM user) -> BOOL {
      auto* s = reinterpret_cast<Seen*>(user);
      return ++s->calls < s->stopAfter;
    };
    CProcess process;
    EXPECT_EQ(process.EnumProcs(callback, reinterpret_cast<LPARAM>(&seen)), 1) << row.label;
    EXPECT_EQ(seen.calls, row.stopAfter) << row.label;
  }
}

TEST(ProcessEnum, ListsThisProcessUnderItsProgramName) {
  std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  CProcess process;
  EXPECT_TRUE(process.IsProcessRunning(std::wstring(own.begin(), own.end())));
  EXPECT_EQ(process.EnumProcs(nullptr, 0), 0);
}

TEST(ProcessEnum, TheProcessStatusLibraryIsNotProvidedHere) {
  CProcess process;
  EXPECT_FALSE(process.LoadPSAPIRoutines());
  EXPECT_FALSE(process.FreePSAPIRoutines()) << "nothing loaded to free";
}

}  // namespace
