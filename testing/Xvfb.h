// An Xvfb of a test's own, on the first display number from `first` on that nobody uses (test
// programs that may run at once start from numbers of their own); Running() is false when no
// server could start (the test then skips). Include only where Xlib is linked.
#pragma once

#include "testing/ChildProcess.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumetra::testing {

class Xvfb {
public:
  explicit Xvfb(int first = 140, const char* screen = "640x480x24") {
    const char* program = "/usr/bin/Xvfb";
    if (!std::filesystem::exists(program)) return;
    for (int n = first; n < first + 50 && m_pid <= 0; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") || AbstractSocketTaken(n))
        continue;
      std::string name = ":" + std::to_string(n);
      // -noreset: the server would otherwise reset when its last client leaves (our own check
      // below), and a test connecting during that reset would find no server
      pid_t pid = StartProgram(program, {name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
      if (pid <= 0) continue;
      // a loaded machine may take a while to bring the server up: only a generous watchdog
      for (int i = 0; i < 600; ++i) {
        if (Display* d = XOpenDisplay(name.c_str())) {
          XCloseDisplay(d);
          // another run may have taken this number at the same moment: the server we reached
          // is ours only if the lock names our process
          if (LockOwner(n) != pid) break;
          m_pid = pid;
          m_name = name;
          break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // it could not start there
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (m_pid <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~Xvfb() {
    if (m_pid <= 0 || !Alive()) return;
    kill(m_pid, SIGTERM);
    WaitForExit(m_pid, 10000);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool Running() const { return m_pid > 0; }
  // False once the server has ended (a run on it then measured or tested no display).
  bool Alive() {
    if (m_pid <= 0 || m_ended) return false;
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_ended = true;
    return !m_ended;
  }
  const std::string& Name() const { return m_name; }
  // The server's process (a test may stop it to hold its clients), -1 when none started.
  pid_t Pid() const { return m_pid; }

private:
  // A server of another root (a chroot, a container) on the number has neither a lock file nor
  // a socket file here, but its abstract socket is shared by every root on the machine's network,
  // and clients try it first: ours would never be reached.
  static bool AbstractSocketTaken(int n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // the leading null makes it abstract
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address),
                         socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
    close(fd);
    return taken;
  }
  static pid_t LockOwner(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long owner = -1;
    lock >> owner;
    return static_cast<pid_t>(owner);
  }

  pid_t m_pid = -1;
  bool m_ended = false;
  std::string m_name;
};

}  // namespace lumetra::testing
