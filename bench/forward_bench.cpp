// Forwarded command lines per second into a running copy of the main program: this program
// starts lumetra.jukebox in a fresh sandbox, hands it lines as a later copy does (connect,
// execute without waiting, disconnect) and counts them in the running copy's diagnostic log,
// first alone and then with stalled peers on the single-instance socket all along.
// Usage: lumetra.bench.forward [lines] [stalled peers]   (defaults 3000 and 20)
#include <win/ddeml.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Must match the running copy's log text exactly: one occurrence stands for one forwarded line
// that was run, and a changed wording there would count as 0.
const char kRunMark[] = "ignoring -upload_url of a forwarded command line.";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first file under folder whose name is name, or "".
std::string Find(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return "";
  std::string found;
  while (dirent* entry = readdir(dir)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    std::string path = folder + "/" + child;
    if (child == name) {
      found = path;
      break;
    }
    // Goes down depth first and stops at the first hit. Symbolic links are not DT_DIR, so they are
    // not followed and cannot lead the search in a circle.
    if (entry->d_type == DT_DIR && !(found = Find(path, name)).empty()) break;
  }
  closedir(dir);
  return found;
}

size_t Count(const std::string& text, const std::string& mark) {
  size_t n = 0;
  // Moving on by one character would count overlapping matches, \"aa\" twice in \"aaa\", but
  // kRunMark cannot overlap itself, so a log line counts once.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
  return n;
}

// Peers that connect and stop inside their first frame; one the server lets go is replaced.
class StalledPeers {
public:
  StalledPeers(const std::string& path, int count) : path_(path), count_(count) {
    if (count_ > 0) thread_ = std::thread([this] { Keep(); });
  }
  ~StalledPeers() {
    // Keep looks at the flag once per pass and its poll lasts at most 20 ms, so the join is short.
    // With a count of 0 no thread was started and there is nothing to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Replaced() const { return replaced_; }

private:
  int Open() {
    // Non-blocking, so a full backlog makes connect fail at once instead of holding up the thread;
    // Keep finds the slot still at -1 and tries again on its next pass.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    const char half[] = {1, 0, 0, 0, 10, 0};  // a connect frame of 10 bytes, cut short
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return; a
    // SIGPIPE would end the whole bench.
    if (send(fd, half, sizeof half, MSG_NOSIGNAL) < 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  void Keep() {
    std::vector<int> fds(static_cast<size_t>(count_), -1);
    while (!stop_) {
      std::vector<pollfd> polled;
      for (int& fd : fds) {
        if (fd < 0) fd = Open();
        if (fd >= 0) polled.push_back({fd, POLLIN, 0});
      }
      // Serves only as a wait of up to 20 ms that a change on a peer cuts short. Its results are
      // not looked at, since the recv below tests the open sockets itself.
      poll(polled.data(), polled.size(), 20);
      for (int& fd : fds) {
        char byte;
        // 0 means the other end has closed. A peer still held has nothing to read and gives -1, so
        // it stays. The emptied slot is opened again on the next pass.
        if (fd >= 0 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {  // let go by the server
          close(fd);
          fd = -1;
          ++replaced_;
        }
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }

  const std::string path_;
  const int count_;
  std::atomic<bool> stop_{false};
  std::atomic<int> replaced_{0};
  std::thread thread_;
};

HDDEDATA CALLBACK NoCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

struct Result {
  double sentPerSecond = 0;
  double runPerSecond = 0;
  size_t run = 0;
  int failed = 0;
  int replaced = 0;
};

bool Measure(const std::string& program, int lines, int stalled, Result& result) {
  char root[] = "/tmp/lumetra-forward-bench-XXXXXX";
  if (!mkdtemp(root)) return false;
  // Set in this process's own environment, which the spawned copy inherits through environ. The
  // second run overwrites the first run's folder with its own.
  setenv("LUMETRA_SYSROOT", root, 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  unsetenv("XDG_RUNTIME_DIR");
  std::vector<std::string> args = {program, "-no_tray_app", "-no_crash_check", "-no_scrobbler"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change until posix_spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;

  std::string perf, diag, socketPath;
  // Up to 3000 waits of 10 ms, about 30 s, until the performance log says the gui is up. Running
  // out is not an error here; the missing files below decide that.
  for (int i = 0; i < 3000; ++i) {
    if (perf.empty()) perf = Find(root, "lumetra.jukebox.perf.log");
    if (!perf.empty() && ReadAll(perf).find(" secs to create gui.") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  diag = Find(root, "lumetra.jukebox.diag.log");
  socketPath = Find(root, "dde.lumetra.didivuv.server.sock");
  if (diag.empty() || socketPath.empty()) {
    std::fprintf(stderr, "the running copy did not come up\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }

  DWORD instance = 0;
  DdeInitializeW(&instance, NoCallback, APPCLASS_STANDARD, 0);
  HSZ service = DdeCreateStringHandleW(instance, L"Lumetra.Didivuv.Server", CP_WINUNICODE);
  HSZ topic = DdeCreateStringHandleW(instance, L"Lumetra.Didivuv.Topic", CP_WINUNICODE);
  std::u16string text = u"-no_tray_app -upload_url http://127.0.0.1/";
  // The terminating zero is sent as part of the data: 42 characters and the zero are 43 units, 86
  // bytes.
  text.push_back(0);
  size_t before = Count(ReadAll(diag), kRunMark);
  {
    StalledPeers peers(socketPath, stalled);
    // Gives the peers half a second to connect, so that they are in place before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(stalled ? 500 : 0));
    auto start = Clock::now();
    for (int i = 0; i < lines; ++i) {
      HCONV conv = nullptr;
      // Retries while the server takes no connection: 119 pauses of 250 ms, just under 30 s for
      // one line. The pauses count in the hand-over time.
      for (int attempt = 0; attempt < 120 && !conv; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        conv = DdeConnect(instance, service, topic, nullptr);
      }
      // With a timeout of 0 the call does not wait for the acknowledgement. The error
      // DMLERR_EXECACKTIMEOUT then means the line went out unanswered, which counts as sent.
      bool sent = conv && (DdeClientTransaction(reinterpret_cast<LPBYTE>(text.data()),
                                                static_cast<DWORD>(text.size() * sizeof(char16_t)), conv, nullptr,
                                                CF_TEXT, XTYP_EXECUTE, 0, nullptr) ||
                           DdeGetLastError(instance) == DMLERR_EXECACKTIMEOUT);
      if (!sent) ++result.failed;
      if (conv) DdeDisconnect(conv);
    }
    auto sentAt = Clock::now();
    auto giveUp = sentAt + std::chrono::seconds(120);
    // The condition also stores the count, so result.run keeps the last value when the 120 s run
    // out. Marks logged before the first send are subtracted.
    while ((result.run = Count(ReadAll(diag), kRunMark) - before) < static_cast<size_t>(lines) && Clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto runAt = Clock::now();
    result.sentPerSecond = lines / Seconds(sentAt - start);
    // Measured from the first send, not the last, because the copy runs lines while others are
    // still being sent: 3000 lines sent in 2 s and all run after 3 s give 1500 and 1000 per
    // second.
    result.runPerSecond = result.run / Seconds(runAt - start);
    result.replaced = peers.Replaced();
  }
  DdeUninitialize(instance);
  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the copy to end before its folder is removed, so it cannot write there during the
  // removal.
  waitpid(pid, &status, 0);
  std::string remove = std::string("rm -rf '") + root + "'";
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 3000;
  int stalled = argc > 2 ? std::atoi(argv[2]) : 20;
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  folder = folder.substr(0, folder.rfind('/'));
  std::string program = folder + "/lumetra.jukebox";
  std::printf("forwarded lines into a running copy (%d lines each run)\n", lines);
  // The run without peers comes first as the baseline; both start a new copy in a new folder, so
  // neither sees the other's log.
  for (int peers : {0, stalled}) {
    Result r;
    if (!Measure(program, lines, peers, r)) return 1;
    std::printf("  %2d stalled peers: %7.0f lines/s handed over, %7.0f lines/s run, %zu of %d run, %d sends failed",
                peers, r.sentPerSecond, r.runPerSecond, r.run, lines, r.failed);
    if (peers) std::printf(", %d stalled peers let go and replaced", r.replaced);
    std::printf("\n");
  }
  return 0;
}
