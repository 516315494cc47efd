// The pages' memory, looked at from outside: WebKit looks at a page process's memory from that
// process's main thread, between its tasks, so a script that never lets go of the thread is
// never looked at and takes memory without end. This look walks only this process's own
// descendants, through the children the kernel lists for each thread, and reads the status of
// each once (its parent, its name and, for a page process, its memory).
#include "platform/browser/page_memory.h"

#include "platform/browser/control_shared.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumetra::browser {

namespace {

const char kPageProcessName[] = "WebKitWebProces";  // the kernel keeps 15 bytes of a name
// About the fastest a page's script has been seen to take memory, in bytes a second.
constexpr size_t kFastestGrowth = size_t{512} << 20;
constexpr std::chrono::milliseconds kSoonest{1000};
constexpr std::chrono::milliseconds kLatest{10000};
// A page process ended here for its memory lately: a page whose process ends now went past it.
constexpr auto kMemoryEndSaid = std::chrono::seconds(30);
using Clock = std::chrono::steady_clock;
constexpr Clock::rep kNever = Clock::time_point::min().time_since_epoch().count();
std::atomic<Clock::rep> g_lastMemoryEnd{kNever};

// A small file of /proc (its first 4 KiB); empty once the process is gone.
std::string ProcText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char text[4096];
  ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// The text of a status field, to the end of its line; empty when there is none.
std::string StatusField(const std::string& status, const char* name) {
  const std::string key = std::string("\n") + name + ":\t";
  const std::string text = "\n" + status;  // the first field starts a line too
  size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  at += key.size();
  return text.substr(at, text.find('\n', at) - at);
}

// A process's memory of its own in bytes: its resident anonymous pages and its swap.
size_t OwnMemory(const std::string& status) {
  size_t bytes = 0;
  for (const char* field : {"RssAnon", "VmSwap"})
    bytes += std::strtoull(StatusField(status, field).c_str(), nullptr, 10) << 10;
  return bytes;
}

// A descriptor that holds the process, and its end through it (Debian 12's C library
// declares its wrappers for C only).
int HoldProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
bool KillHeld(int process) { return syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0; }

// The processes that the threads of process pid started: the kernel lists a child with the
// thread that made it.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return children;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string list = ProcText(tasks + entry->d_name + "/children");
    const char* at = list.c_str();
    for (char* end = nullptr;; at = end) {
      long child = std::strtol(at, &end, 10);
      if (end == at) break;
      children.push_back(static_cast<pid_t>(child));
    }
  }
  closedir(folder);
  return children;
}

}  // namespace

PageMemoryLook LookAtPageMemory(size_t limit) {
  PageMemoryLook look;
  std::vector<pid_t> parents{getpid()};
  for (size_t i = 0; i < parents.size(); ++i) {
    for (pid_t child : ChildrenOf(parents[i])) {
      // Held from here on: a number let go of since it was listed, and given to another
      // process, is not taken for that process (its parent is another) and not signalled.
      int process = HoldProcess(child);
      if (process < 0) continue;
      const std::string status = ProcText("/proc/" + std::to_string(child) + "/status");
      if (std::atoi(StatusField(status, "PPid").c_str()) != parents[i]) {
        close(process);
        continue;
      }
      if (StatusField(status, "Name") != kPageProcessName) {
        parents.push_back(child);  // it may launch page processes (WebKit's sandbox does)
        close(process);
        continue;
      }
      ++look.pages;
      const size_t taken = OwnMemory(status);
      if (taken <= limit) {
        look.most = std::max(look.most, taken);
        close(process);
        continue;
      }
      // said before the signal: GTK's thread may hear of the end before this one goes on (a
      // process the signal no longer finds has ended all the same)
      g_lastMemoryEnd = Clock::now().time_since_epoch().count();
      const bool ended = KillHeld(process);
      close(process);
      if (!ended) continue;
      ++look.ended;
      LogLine(L"a page's process took " + std::to_wstring(taken >> 20) + L" MB, past its limit of " +
              std::to_wstring(limit >> 20) + L" MB: it is ended");
    }
  }
  return look;
}

std::chrono::milliseconds NextPageMemoryLook(size_t limit, size_t most) {
  const size_t room = most < limit ? limit - most : 0;
  return std::clamp(std::chrono::milliseconds(room / (kFastestGrowth / 1000)), kSoonest, kLatest);
}

bool EndedForMemoryLately() {
  const Clock::rep last = g_lastMemoryEnd;
  return last != kNever && Clock::now() - Clock::time_point(Clock::duration(last)) < kMemoryEndSaid;
}

PageMemoryWatch::PageMemoryWatch() : m_thread([this] { Run(); }) {}

PageMemoryWatch::~PageMemoryWatch() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_stopped.notify_all();
  m_thread.join();
}

void PageMemoryWatch::Run() {
  pthread_setname_np(pthread_self(), "page memory");
  for (;;) {
    const size_t limit = PageProcessMemoryLimit();
    const std::chrono::milliseconds next = NextPageMemoryLook(limit, LookAtPageMemory(limit).most);
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_stopped.wait_for(hold, next, [this] { return m_stop; })) return;
  }
}

}  // namespace lumetra::browser
