// The DDE server of another process under load and under hostile peers: stalled peers, idle
// connections by the thousand, many conversations at once and a flood that outruns the
// server's thread. The server is a child copy of this test program; the peers are this process.
// Bounds are several times the layer's peer wait, so a loaded machine still meets them.
#include <win/ddeml.h>
#include <win/window.h>

#include "platform/core/local_socket.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/TimeoutScale.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dde_load_test {

using namespace lumetra::platform::localsock;
using lumetra::testing::ReadFile;
using lumetra::testing::SandboxTest;
using lumetra::testing::WaitForExit;
using Seconds = std::chrono::duration<double>;

const char kServerMode[] = "LUMETRA_DDE_LOAD_SERVER";
const wchar_t kService[] = L"LumetraLoadTest";
constexpr uint32_t kConnectFrame = 1;
constexpr uint32_t kTransactionFrame = 2;
constexpr uint32_t kAckFrame = 3;
// Eight times the layer's wait for a peer: what "one deadline, not one per peer" is held to on a
// loaded machine, where thirty stalled peers served in turn would cost thirty of them.
const auto kBound = std::chrono::milliseconds(8 * kPeerWaitMs);

std::string ExecutePayload(const std::string& line) {
  std::string payload;
  PutU32(payload, XTYP_EXECUTE);
  PutU32(payload, 1);
  PutU32(payload, 0);  // no item
  return payload + line;
}

std::string Frame(uint32_t kind, const std::string& payload) {
  std::string frame;
  PutU32(frame, kind);
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  return frame + payload;
}

std::string ConnectFrame() { return Frame(kConnectFrame, lumetra::platform::ToUtf16LE(L"topic")); }

// The lines the server has run, in order.
std::vector<std::string> LinesRun(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int OpenDescriptors(pid_t pid) {
  int n = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// A raw peer that has been accepted by the server: ConnectNow until the server's queue takes it.
int ConnectedPeer(const std::string& path, std::chrono::steady_clock::time_point giveUp) {
  while (std::chrono::steady_clock::now() < giveUp) {
    int fd = ConnectNow(path);
    if (fd >= 0) return fd;
    if (errno != EAGAIN) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// Blocking sends of whole frames, without the layer's time limit: the test's peers wait as long
// as the server makes them.
bool SendWaiting(int fd, const std::string& bytes) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return SendAll(fd, bytes);
}

class DdeLoadTest : public SandboxTest {
protected:
  void SetUp() override {
    lines_ = sandbox_.Path("lines");
    server_ = lumetra::testing::StartSelf("DdeLoadServerChild.Run", kServerMode, lines_);
    ASSERT_GT(server_, 0);
    for (int i = 0; i < 3000 && ReadFile(sandbox_.Path("ready")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(ReadFile(sandbox_.Path("ready")).empty()) << "the server never registered its service";
    path_ = lumetra::platform::RuntimeFolder() + "/dde.lumetraloadtest.sock";
    ASSERT_EQ(DdeInitializeW(&instance_, Callback, APPCLASS_STANDARD, 0), static_cast<UINT>(DMLERR_NO_ERROR));
    service_ = DdeCreateStringHandleW(instance_, kService, CP_WINUNICODE);
    topic_ = DdeCreateStringHandleW(instance_, L"topic", CP_WINUNICODE);
  }
  void TearDown() override {
    if (server_ > 0) {
      Forward("quit", 0);
      if (WaitForExit(server_) != 0) ADD_FAILURE() << "the server did not end by its quit line";
    }
    DdeUninitialize(instance_);
  }
  static HDDEDATA CALLBACK Callback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

  // One line forwarded as a later copy does (connect, execute, disconnect), retrying the
  // connect while the server cannot take it; with waitMs the answer is waited for. The time
  // it took, or a negative time when it never went.
  double Forward(const std::string& line, DWORD waitMs) {
    auto start = std::chrono::steady_clock::now();
    HCONV conv = nullptr;
    for (int attempt = 0; attempt < 120 && !conv; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      conv = DdeConnect(instance_, service_, topic_, nullptr);
    }
    if (!conv) return -1;
    std::string data = line;
    HDDEDATA sent = DdeClientTransaction(reinterpret_cast<LPBYTE>(data.data()), static_cast<DWORD>(data.size()), conv,
                                         nullptr, CF_TEXT, XTYP_EXECUTE, waitMs, nullptr);
    bool ok = sent || (waitMs == 0 && DdeGetLastError(instance_) == DMLERR_EXECACKTIMEOUT);
    DdeDisconnect(conv);
    return ok ? Seconds(std::chrono::steady_clock::now() - start).count() : -1;
  }

  // Waits up to ms for count lines.
  // Fails only once no line has come for stallMs (stretched on a slower machine): a loaded
  // machine runs a long flood slowly, a lost line stops it.
  bool WaitForLines(size_t count, int stallMs) {
    const auto stall = std::chrono::milliseconds(stallMs) * lumetra::testing::TimeoutScale();
    size_t seen = LinesRun(lines_).size();
    auto end = std::chrono::steady_clock::now() + stall;
    while (seen < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t now = LinesRun(lines_).size();
      if (now > seen) end = std::chrono::steady_clock::now() + stall;
      seen = now;
    }
    return seen >= count;
  }

  std::string lines_;
  std::string path_;
  pid_t server_ = -1;
  DWORD instance_ = 0;
  HSZ service_ = nullptr;
  HSZ topic_ = nullptr;
};

TEST_F(DdeLoadTest, StalledPeersDoNotDelayAGoodForwardBeyondOneDeadline) {
  const int kStalled = 30;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<int> stalled;
  for (int i = 0; i < kStalled; ++i) {
    int fd = ConnectedPeer(path_, giveUp);
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    // half of them stop inside their connect frame, half inside a transaction after it
    std::string frame = i % 2 ? Frame(kTransactionFrame, ExecutePayload(std::string(1000, 'x'))) : ConnectFrame();
    if (i % 2) {
      ASSERT_TRUE(SendWaiting(fd, ConnectFrame()));
    }
    ASSERT_TRUE(SendWaiting(fd, frame.substr(0, frame.size() / 2)));
  }
  double took = Forward("good", 30000);
  ASSERT_GE(took, 0) << "the good forward was never answered";
  EXPECT_LT(took, Seconds(kBound).count()) << "the stalled peers held the good one";
  ASSERT_TRUE(WaitForLines(1, 20000));
  EXPECT_EQ(LinesRun(lines_), std::vector<std::string>{"good"});

  // each stalled peer loses its conversation, none of its half frame is run
  auto end = std::chrono::steady_clock::now() + kBound * 4;
  int dropped = 0;
  for (int fd : stalled) {
    for (;;) {
      char byte;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 50);
      ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        ++dropped;
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
    }
    close(fd);
  }
  EXPECT_EQ(dropped, kStalled);
  EXPECT_EQ(LinesRun(lines_).size(), 1u);
}

TEST_F(DdeLoadTest, TwoThousandIdleConnectionsDoNotStopForwarding) {
  const int kIdle = 2000;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kIdle + 256) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kIdle + 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur < kIdle + 256) GTEST_SKIP() << "this machine allows too few descriptors";

  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = ConnectedPeer(path_, giveUp);
    ASSERT_GE(fd, 0) << "connection " << i << " was never taken";
    idle.push_back(fd);
  }
  double took = Forward("after the idle ones", 30000);
  EXPECT_GE(took, 0) << "forwarding stopped";
  ASSERT_TRUE(WaitForLines(1, 20000));
  EXPECT_LT(OpenDescriptors(server_), 200) << "the server keeps idle peers instead of letting them go";
  for (int fd : idle) close(fd);
  EXPECT_GE(Forward("and after they went", 30000), 0);
  ASSERT_TRUE(WaitForLines(2, 20000));
  EXPECT_EQ(LinesRun(lines_), (std::vector<std::string>{"after the idle ones", "and after they went"}));
}

TEST_F(DdeLoadTest, ManyConversationsThatSendOneLineAndCloseAtOnceAllGetTheirLinesRun) {
  const int kConversations = 900;
  // the server's thread is busy at first, as a GUI thread in a long step would be
  ASSERT_GE(Forward("slow", 0), 0);
  struct Conv {
    int fd = -1;
    int state = 0;  // 0 to connect, 1 waiting for the connect's answer, 2 sent and closed
    FrameReader reader;
  };
  std::vector<Conv> convs(kConversations);
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int sent = 0;
  while (sent < kConversations && std::chrono::steady_clock::now() < giveUp) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < convs.size(); ++i) {
      Conv& c = convs[i];
      if (c.state == 0) {
        c.fd = ConnectNow(path_);
        if (c.fd < 0) continue;  // the queue is full: again on the next round
        if (!SendWaiting(c.fd, ConnectFrame())) {
          close(c.fd);
          continue;
        }
        c.state = 1;
      }
      if (c.state == 1) {
        fds.push_back({c.fd, POLLIN, 0});
        which.push_back(i);
      }
    }
    poll(fds.data(), fds.size(), 20);
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Conv& c = convs[which[k]];
      FrameReader::Status status = c.reader.Read(c.fd, 64);
      if (status == FrameReader::kPartial) continue;
      bool accepted =
          status == FrameReader::kFrame && c.reader.Kind() == kAckFrame && GetU32(c.reader.TakePayload().data()) != 0;
      // the line goes right after the answer and the peer closes at once
      if (accepted && SendWaiting(c.fd, Frame(kTransactionFrame, ExecutePayload("line " + std::to_string(which[k]))))) {
        c.state = 2;
        ++sent;
      } else {
        c.state = 0;  // not taken: a later copy tries again
        c.reader = FrameReader();
      }
      close(c.fd);
      c.fd = -1;
    }
  }
  ASSERT_EQ(sent, kConversations) << "conversations still waiting after 120 s";
  ASSERT_TRUE(WaitForLines(kConversations + 1, 60000)) << LinesRun(lines_).size() << " lines run";
  std::vector<std::string> run = LinesRun(lines_);
  std::set<std::string> distinct(run.begin() + 1, run.end());
  EXPECT_EQ(run.size(), static_cast<size_t>(kConversations + 1));
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kConversations)) << "each line once";
}

TEST_F(DdeLoadTest, AFloodThatOutrunsTheServersThreadWaitsInItsSocketAndIsRunWhole) {
  struct Row {
    const char* label;
    int transactions;
    size_t lineBytes;
  } rows[] = {
      {"more lines than the queue holds", 5000, 16},
      {"more bytes than the queue holds", 12, size_t{3} << 20},
  };
  size_t expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_GE(Forward("slow", 0), 0);
    ++expected;
    int fd = ConnectedPeer(path_, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendWaiting(fd, ConnectFrame()));
    char answer[12];
    ASSERT_TRUE(RecvAll(fd, answer, sizeof answer));
    ASSERT_EQ(GetU32(answer), kAckFrame);
    ASSERT_NE(GetU32(answer + 8), 0u);
    // the peer never reads its answers; the server must not drop it for that either
    std::thread writer([&] {
      for (int i = 0; i < row.transactions; ++i) {
        std::string line = std::to_string(i) + ":" + std::string(row.lineBytes, 'a' + i % 26);
        if (!SendWaiting(fd, Frame(kTransactionFrame, ExecutePayload(line)))) return;
      }
    });
    writer.join();
    close(fd);
    expected += static_cast<size_t>(row.transactions);
    ASSERT_TRUE(WaitForLines(expected, 120000)) << LinesRun(lines_).size() << " of " << expected;
    std::vector<std::string> run = LinesRun(lines_);
    for (int i = 0; i < row.transactions; ++i) {
      const std::string& line = run[run.size() - static_cast<size_t>(row.transactions) + static_cast<size_t>(i)];
      ASSERT_EQ(line.substr(0, line.find(':')), std::to_string(i)) << "in order";
      ASSERT_EQ(line.size(), std::to_string(i).size() + 1 + row.lineBytes) << "whole";
    }
  }
}

// The server, started only by the tests above: the service's callback runs every execute's
// text as a line, which takes a moment as applying a command line does ("slow" keeps the
// thread busy for a while, "quit" ends it). It has the descriptors a desktop session gives.
std::FILE* gLines = nullptr;

HDDEDATA CALLBACK ServerCallback(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA data, ULONG_PTR, ULONG_PTR) {
  if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(1);
  if (type != XTYP_EXECUTE) return nullptr;
  std::string text(DdeGetData(data, nullptr, 0, 0), '\0');
  DdeGetData(data, reinterpret_cast<LPBYTE>(text.data()), static_cast<DWORD>(text.size()), 0);
  if (text == "quit") {
    PostQuitMessage(0);
  } else {
    std::this_thread::sleep_for(text == "slow" ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(1));
    std::fprintf(gLines, "%s\n", text.c_str());
    std::fflush(gLines);
  }
  return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
}

TEST(DdeLoadServerChild, Run) {
  const char* lines = std::getenv(kServerMode);
  if (!lines) GTEST_SKIP() << "started by the DDE load tests only";
  gLines = std::fopen(lines, "ae");
  ASSERT_NE(gLines, nullptr);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
  setrlimit(RLIMIT_NOFILE, &limit);
  DWORD instance = 0;
  ASSERT_EQ(DdeInitializeW(&instance, ServerCallback, APPCLASS_STANDARD, 0), static_cast<UINT>(DMLERR_NO_ERROR));
  HSZ service = DdeCreateStringHandleW(instance, kService, CP_WINUNICODE);
  ASSERT_NE(DdeNameService(instance, service, nullptr, DNS_REGISTER), nullptr);
  lumetra::testing::WriteFile(std::string(std::getenv("LUMETRA_SYSROOT")) + "/ready", "1");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  DdeUninitialize(instance);
  std::fclose(gLines);
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace dde_load_test
