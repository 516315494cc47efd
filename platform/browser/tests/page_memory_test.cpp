// The look at the page processes' memory: it finds the page processes this process started,
// itself or through a launcher, ends those past the limit, and leaves every other process be,
// a page process of another's among them.
#include "platform/browser/page_memory.h"

#include <win/lumetra_test_hooks.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::browser::LookAtPageMemory;
using lumetra::browser::PageMemoryLook;
using lumetra::testing::ReadFile;
using lumetra::testing::StartProgram;
using lumetra::testing::WaitForExit;

// Whether the process has taken the name (it has started its program); false past the bound.
bool Named(pid_t pid, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The number a launcher writes to its file, once the line is whole; 0 past the bound.
pid_t Written(const std::string& file) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    const std::string line = ReadFile(file);
    if (!line.empty() && line.back() == '\n') return static_cast<pid_t>(std::atoi(line.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

class PageMemoryTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // a page process as the kernel names WebKit's, which sleeps
    page_ = sandbox_.Path("WebKitWebProcess");
    ASSERT_EQ(symlink("/bin/sleep", page_.c_str()), 0);
  }
  void TearDown() override {
    for (int process : held_) {
      syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
      pollfd gone{process, POLLIN, 0};
      poll(&gone, 1, 20000);
      close(process);
    }
    for (pid_t child : children_) {
      if (!Running(child)) continue;  // reaped already: its number may be another's
      kill(child, SIGKILL);
      WaitForExit(child);
    }
  }
  pid_t Start(const std::string& program, const std::vector<std::string>& arguments) {
    pid_t pid = StartProgram(program, arguments);
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  // A process that is not a child of this one, ended at the test's end; its descriptor.
  int Hold(pid_t pid) {
    int process = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (process >= 0) held_.push_back(process);
    return process;
  }
  // Whether a child of this process has not ended.
  static bool Running(pid_t child) {
    int status = 0;
    return waitpid(child, &status, WNOHANG) == 0;
  }

  std::string page_;
  std::vector<pid_t> children_;
  std::vector<int> held_;
};

TEST_F(PageMemoryTest, EndsThePageProcessesOfOursPastTheLimitAndNoOther) {
  const pid_t page = Start(page_, {"600"});
  // a launcher stands between this process and its page process, as WebKit's sandbox does
  const pid_t launcher = Start("/bin/sh", {"-c", "exec 2>/dev/null; \"$0\" 600 >/dev/null & echo $! > \"$1\"; wait $!",
                                           page_, sandbox_.Path("under")});
  const pid_t under = Written(sandbox_.Path("under"));
  ASSERT_GE(Hold(under), 0);
  const pid_t other = Start("/bin/sleep", {"600"});
  // a page process of another's: its launcher ends, and leaves it to the system
  const pid_t loner =
      Start("/bin/sh", {"-c", "\"$0\" 600 >/dev/null 2>&1 & echo $! > \"$1\"", page_, sandbox_.Path("stranger")});
  const pid_t orphan = Written(sandbox_.Path("stranger"));
  const int stranger = Hold(orphan);
  ASSERT_GE(stranger, 0);
  ASSERT_EQ(WaitForExit(loner), 0);
  for (pid_t pid : {page, under, orphan}) ASSERT_TRUE(Named(pid, "WebKitWebProces")) << pid;
  ASSERT_TRUE(Named(other, "sleep"));
  ASSERT_EQ(ReadFile("/proc/" + std::to_string(orphan) + "/status").find("\nPPid:\t" + std::to_string(getpid()) + "\n"),
            std::string::npos)
      << "the launcher's orphan was given to this process";

  // within the limit: the two of ours are found and left
  LumetraDebugOutputTakeRecords();
  PageMemoryLook look = LookAtPageMemory(SIZE_MAX);
  EXPECT_EQ(look.pages, 2);
  EXPECT_EQ(look.ended, 0);
  EXPECT_GT(look.most, 0u);
  EXPECT_TRUE(Running(page));
  EXPECT_TRUE(Running(launcher));

  // past it: those two are ended, and said so; the other processes go on
  look = LookAtPageMemory(0);
  EXPECT_EQ(look.pages, 2);
  EXPECT_EQ(look.ended, 2);
  EXPECT_EQ(look.most, 0u);
  EXPECT_EQ(WaitForExit(page), -2) << "the page process of ours was not ended";
  EXPECT_EQ(WaitForExit(launcher), 128 + SIGKILL) << "the page process under the launcher was not ended";
  EXPECT_TRUE(Running(other));
  pollfd alive{stranger, POLLIN, 0};
  EXPECT_EQ(poll(&alive, 1, 0), 0) << "a page process of another's was ended";
  int said = 0;
  for (const auto& record : LumetraDebugOutputTakeRecords())
    said += record.text.find(L"past its limit of 0 MB: it is ended") != std::wstring::npos;
  EXPECT_EQ(said, 2);
  EXPECT_TRUE(lumetra::browser::EndedForMemoryLately());
}

// The next look comes before a page could reach its limit, and every second near it.
TEST(PageMemoryNextLookTest, ComesSoonerAsThePagesNearTheirLimit) {
  using lumetra::browser::NextPageMemoryLook;
  using std::chrono::milliseconds;
  const size_t limit = size_t{2} << 30;
  const milliseconds far = NextPageMemoryLook(limit, size_t{50} << 20);
  const milliseconds near = NextPageMemoryLook(limit, limit - (size_t{200} << 20));
  EXPECT_GT(far, milliseconds(1000));
  EXPECT_LE(far, milliseconds(10000));
  EXPECT_EQ(near, milliseconds(1000));
  EXPECT_EQ(NextPageMemoryLook(limit, limit + 1), milliseconds(1000));
  EXPECT_LE(NextPageMemoryLook(SIZE_MAX, 0), milliseconds(10000));
}

}  // namespace
