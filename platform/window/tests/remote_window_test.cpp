// Windows of another process: a child copy of this test program makes a top-level window, and
// this one finds it by class and title, posts to it, makes it foreground and sees it go; stopped
// processes and silent peers cost a lookup one bounded wait, never one per process.
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lumetra::testing::ReadFile;
using lumetra::testing::SandboxTest;
using lumetra::testing::WaitForExit;

const char kChildMode[] = "LUMETRA_REMOTE_WINDOW_CHILD";
const wchar_t kClass[] = L"lumetra.test.remote";
const wchar_t kTitle[] = L"Remote Test Window";
constexpr UINT kRecord = WM_USER + 5;
constexpr UINT kQuit = WM_USER + 6;

std::string gRoot;  // the child's sandbox folder

// The address of a socket in the runtime folder, reached through a descriptor of its folder
// (held while the address is in use): the sandbox lies in the caller's temp folder, whose path
// may be longer than an address holds, as the layer's own sockets are reached.
class SocketAddress {
public:
  explicit SocketAddress(const std::string& path) {
    const size_t slash = path.rfind('/');
    folder_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    address_.sun_family = AF_UNIX;
    std::snprintf(address_.sun_path, sizeof address_.sun_path, "/proc/self/fd/%d%s", folder_, path.c_str() + slash);
  }
  ~SocketAddress() {
    if (folder_ >= 0) close(folder_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t Size() const { return sizeof address_; }

private:
  int folder_ = -1;
  sockaddr_un address_{};
};

LRESULT ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRecord) {
    lumetra::testing::WriteFile(gRoot + "/got", std::to_string(wParam) + " " + std::to_string(lParam));
    return 0;
  }
  if (message == kQuit) {
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

template <class Done>
bool PollFor(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RemoteWindowTest : public SandboxTest {
protected:
  void SetUp() override {
    child_ = lumetra::testing::StartSelf("RemoteWindowChild.Run", kChildMode, "1");
    ASSERT_GT(child_, 0);
    ASSERT_TRUE(PollFor([&] { return (window_ = FindWindowW(kClass, kTitle)) != nullptr; }))
        << "the child's window never appeared";
  }
  void TearDown() override {
    if (child_ > 0 && WaitForExit(child_) == -1) ADD_FAILURE() << "the child did not end";
  }
  // Ends the child through its own message loop and returns its exit code.
  int Quit(int code) {
    EXPECT_TRUE(PostMessageW(window_, kQuit, static_cast<WPARAM>(code), 0)) << "error " << GetLastError();
    int exitCode = WaitForExit(child_);
    child_ = -1;
    return exitCode;
  }

  pid_t child_ = -1;
  HWND window_ = nullptr;
};

TEST_F(RemoteWindowTest, FoundByClassAndTitleWithItsProcessAndThread) {
  EXPECT_EQ(FindWindowW(L"LUMETRA.TEST.REMOTE", L"remote test window"), window_) << "letters without case";
  EXPECT_EQ(FindWindowW(kClass, nullptr), window_);
  EXPECT_EQ(FindWindowW(nullptr, kTitle), window_);
  EXPECT_EQ(FindWindowW(kClass, L"Another Title"), nullptr);
  EXPECT_EQ(FindWindowW(kClass, L"Message Only"), nullptr) << "message-only windows are not top-level";
  EXPECT_TRUE(IsWindow(window_));
  DWORD processId = 0;
  DWORD threadId = GetWindowThreadProcessId(window_, &processId);
  EXPECT_EQ(processId, static_cast<DWORD>(child_));
  EXPECT_NE(threadId, 0u);
  EXPECT_EQ(Quit(0), 0);
}

TEST_F(RemoteWindowTest, PostedMessagesArriveAndTheLoopsExitCodeEndsTheChild) {
  ASSERT_TRUE(PostMessageW(window_, kRecord, 42, -7));
  ASSERT_TRUE(PollFor([&] { return !ReadFile(sandbox_.Path("got")).empty(); }));
  EXPECT_EQ(ReadFile(sandbox_.Path("got")), "42 -7");

  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window_, WM_SETTEXT, 0, 0)) << "a pointer means nothing in another process";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  EXPECT_EQ(SendMessageW(window_, kRecord, 1, 2), 0);

  EXPECT_EQ(Quit(23), 23);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(PostMessageW(window_, kRecord, 1, 1));
  EXPECT_EQ(FindWindowW(kClass, kTitle), nullptr);
}

TEST_F(RemoteWindowTest, AKilledProcessLeavesNothingToFind) {
  kill(child_, SIGKILL);
  EXPECT_EQ(WaitForExit(child_), -2);
  child_ = -1;
  EXPECT_EQ(FindWindowW(kClass, kTitle), nullptr);
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(RemoteWindowTest, ForegroundIsOneRecordForTheUsersProcesses) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"lumetra.test.local";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND local = CreateWindowExW(0, wc.lpszClassName, L"Local", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(local, nullptr);

  ASSERT_TRUE(SetForegroundWindow(window_));
  EXPECT_EQ(GetForegroundWindow(), window_);
  ASSERT_TRUE(SetForegroundWindow(local));
  EXPECT_EQ(GetForegroundWindow(), local);
  EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(0x7777)));

  EXPECT_EQ(SetActiveWindow(local), nullptr);
  EXPECT_EQ(SetActiveWindow(local), local);
  EXPECT_EQ(SetActiveWindow(window_), nullptr) << "another process's window cannot be this thread's";

  DWORD childThread = GetWindowThreadProcessId(window_, nullptr);
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), childThread, TRUE));
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), childThread, FALSE));
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), GetCurrentThreadId(), TRUE));
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), 0, TRUE));

  EXPECT_EQ(Quit(0), 0);
  EXPECT_EQ(GetForegroundWindow(), local);
  ASSERT_TRUE(SetForegroundWindow(local));
  DestroyWindow(local);
  EXPECT_EQ(GetForegroundWindow(), nullptr) << "a foreground window that is gone is no foreground";
  UnregisterClassW(wc.lpszClassName, nullptr);
}

// A same-user process whose window server has stopped answering (stopped, hung, or just a
// socket that nobody serves) costs a lookup a bounded wait, never a hang.
TEST_F(SandboxTest, StalledServersOfOtherProcessesDoNotHangALookup) {
  char runtime[4096] = {};
  ASSERT_GT(LumetraGetRuntimeFolder(runtime, sizeof runtime), 0u);
  std::string folder = std::string(runtime) + "/windows";
  ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
  // one server that takes connections and never answers, one whose queue of connections is
  // full because it never takes one; both "processes" exist (our parent and init)
  auto listenAt = [](const std::string& path, int backlog) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    SocketAddress address(path);
    EXPECT_EQ(bind(fd, address.Get(), address.Size()), 0) << path;
    EXPECT_EQ(listen(fd, backlog), 0);
    return fd;
  };
  int silent = listenAt(folder + "/" + std::to_string(getppid()) + ".sock", 16);
  std::string fullPath = folder + "/1.sock";
  int full = listenAt(fullPath, 0);
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    SocketAddress address(fullPath);
    connect(fd, address.Get(), address.Size());  // fills the queue
    queued.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread taker([&] {
    std::vector<int> taken;
    while (!stop) {
      int fd = accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        taken.push_back(fd);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    for (int fd : taken) close(fd);
  });

  auto lookup = std::async(std::launch::async, [] { return FindWindowW(kClass, kTitle); });
  bool ended = lookup.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the lookup still waits for servers that do not answer";
  if (ended) {
    EXPECT_EQ(lookup.get(), nullptr);
  }
  stop = true;
  taker.join();
  for (int fd : queued) close(fd);
  close(full);
  close(silent);
  if (!ended) std::quick_exit(1);  // the lookup thread cannot be joined
}

// Six times the layer's wait for a peer (2 s): what one bounded wait is held to, on a loaded
// machine too. Asking the sixteen stopped processes below one after another costs 32 s.
const auto kOneWait = std::chrono::seconds(12);

// Children with a window each, titled by their index; each is up once its window is found.
// The processes StartWindows started, ended (woken first, when stopped) as the test leaves, also
// at an assertion that failed: none outlives its test.
class WindowProcesses {
public:
  explicit WindowProcesses(std::vector<pid_t> pids) : pids_(std::move(pids)) {}
  ~WindowProcesses() {
    for (pid_t child : pids_) {
      if (child <= 0) continue;
      kill(child, SIGCONT);
      kill(child, SIGKILL);
      WaitForExit(child);
    }
  }
  WindowProcesses(const WindowProcesses&) = delete;
  WindowProcesses& operator=(const WindowProcesses&) = delete;
  const std::vector<pid_t>& Pids() const { return pids_; }

private:
  std::vector<pid_t> pids_;
};

WindowProcesses StartWindows(const std::vector<std::wstring>& titles) {
  std::vector<pid_t> children;
  for (const std::wstring& title : titles)
    children.push_back(
        lumetra::testing::StartSelf("RemoteWindowChild.Run", kChildMode, std::string(title.begin(), title.end())));
  for (const std::wstring& title : titles)
    EXPECT_TRUE(PollFor([&] { return FindWindowW(kClass, title.c_str()) != nullptr; })) << "a child never came up";
  return WindowProcesses(std::move(children));
}

template <class Fn>
std::chrono::steady_clock::duration Timed(Fn fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::steady_clock::now() - start;
}

TEST_F(SandboxTest, StoppedProcessesCostTheTrayCheckOneBoundedWait) {
  const int kStopped = 16;
  std::vector<std::wstring> titles;
  for (int i = 0; i < kStopped; ++i) titles.push_back(L"stopped " + std::to_wstring(i));
  WindowProcesses stopped = StartWindows(titles);
  HWND stoppedWindow = FindWindowW(kClass, L"stopped 0");
  ASSERT_NE(stoppedWindow, nullptr);
  WindowProcesses live = StartWindows({L"live"});
  for (pid_t child : stopped.Pids()) ASSERT_EQ(kill(child, SIGSTOP), 0);

  // the tray check of a forwarded line: a window that no process here has
  HWND tray = reinterpret_cast<HWND>(1);
  auto took = Timed([&] { tray = FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app"); });
  EXPECT_EQ(tray, nullptr);
  EXPECT_LT(took, kOneWait) << "each stopped process was waited for in turn";

  HWND found = nullptr;
  took = Timed([&] { found = FindWindowW(kClass, L"live"); });
  EXPECT_NE(found, nullptr) << "a live process is still found beside stopped ones";
  EXPECT_LT(took, kOneWait);

  BOOL alive = TRUE;
  took = Timed([&] { alive = IsWindow(stoppedWindow); });
  EXPECT_FALSE(alive) << "a window whose process does not answer";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_LT(took, kOneWait);
}

TEST_F(SandboxTest, SilentPeersOfAWindowServerDoNotHideItsWindows) {
  WindowProcesses child = StartWindows({L"busy"});
  char runtime[4096] = {};
  ASSERT_GT(LumetraGetRuntimeFolder(runtime, sizeof runtime), 0u);
  std::string path = std::string(runtime) + "/windows/" + std::to_string(child.Pids()[0]) + ".sock";
  // peers of our user that connect and say nothing, or stop inside their request
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketAddress address(path);
    ASSERT_EQ(connect(fd, address.Get(), address.Size()), 0);
    if (i % 2) {
      const char half[] = {1, 0, 0, 0, 100, 0, 0, 0, 1};  // a find request of 100 bytes, cut short
      ASSERT_EQ(send(fd, half, sizeof half, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof half));
    }
    silent.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) {
    HWND found = nullptr;
    auto took = Timed([&] { found = FindWindowW(kClass, L"busy"); });
    EXPECT_NE(found, nullptr) << "lookup " << i << " missed the window";
    EXPECT_LT(took, kOneWait);
  }
  for (int fd : silent) close(fd);
}

// A process's windows are found from another one however deep the sandbox lies: the socket of
// its window server is far past the 108 bytes a socket address holds.
TEST_F(SandboxTest, WindowsAreFoundWhateverTheSandboxPath) {
  std::string deep = sandbox_.Root();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  setenv("LUMETRA_SYSROOT", deep.c_str(), 1);
  pid_t child = lumetra::testing::StartSelf("RemoteWindowChild.Run", kChildMode, "Deep Window");
  HWND window = nullptr;
  bool found = child > 0 && PollFor([&] { return (window = FindWindowW(kClass, L"Deep Window")) != nullptr; });
  if (found) PostMessageW(window, kQuit, 3, 0);
  int exitCode = child > 0 ? WaitForExit(child) : -1;
  setenv("LUMETRA_SYSROOT", sandbox_.Root().c_str(), 1);
  EXPECT_TRUE(found) << "the window of a process in " << deep;
  EXPECT_EQ(exitCode, found ? 3 : -1);
}

TEST(DesktopWindow, ExistsAndCoversTheMonitor) {
  HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(IsWindow(desktop));
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(desktop, &rect));
  EXPECT_EQ(rect.right - rect.left, 1920);
  EXPECT_EQ(FindWindowW(nullptr, nullptr) == desktop, false);
}

// The child side, started only by the tests above: a top-level window and a message-only one,
// then its message loop until told to quit.
TEST(RemoteWindowChild, Run) {
  if (!std::getenv(kChildMode)) GTEST_SKIP() << "started by the remote window tests only";
  const char* root = std::getenv("LUMETRA_SYSROOT");
  ASSERT_NE(root, nullptr);
  gRoot = root;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ChildProc;
  wc.lpszClassName = kClass;
  ASSERT_NE(RegisterClassW(&wc), 0);
  ASSERT_NE(CreateWindowExW(0, kClass, L"Message Only", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
            nullptr);
  // the mode's value names the window when it is not "1"
  std::string mode = std::getenv(kChildMode);
  std::wstring title = mode == "1" ? std::wstring(kTitle) : std::wstring(mode.begin(), mode.end());
  ASSERT_NE(CreateWindowExW(0, kClass, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  std::exit(static_cast<int>(msg.wParam));
}

}  // namespace
