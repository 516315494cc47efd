// Child processes for tests: fork and exec at once (safe in a threaded test program), and an
// exit-code wait that never hangs a test run.
#include "testing/ChildProcess.h"
#include "testing/TimeoutScale.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace lumetra::testing {

pid_t StartProgramWith(const std::string& program, const std::vector<std::string>& arguments,
                       const std::function<bool()>& inChild) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // argv points into the strings of all, so all must be complete before this loop and stay
  // unchanged until execv, which needs the closing null.
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and leaves unwritten the output buffers copied from the
    // parent, which the parent will flush itself.
    if (inChild && !inChild()) _exit(124);
    execv(argv[0], argv.data());
    // Reached only when execv failed: the parent already has a valid pid and learns of the failure
    // as exit code 127.
    _exit(127);
  }
  return pid;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& errorFile) {
  return StartProgramWith(program, arguments, [&errorFile] {
    if (errorFile.empty()) return true;
    int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    return true;
  });
}

pid_t StartSelf(const std::string& filter, const std::string& name, const std::string& value) {
  // fork copies the environment, so the variable can be removed here as soon as the pid is back.
  setenv(name.c_str(), value.c_str(), 1);
  pid_t pid = StartProgram("/proc/self/exe", {"--gtest_filter=" + filter});
  unsetenv(name.c_str());
  return pid;
}

Child::~Child() {
  // A limit of 0 ms leaves no time for polling, so the child is killed and reaped right away.
  if (m_pid > 0) WaitForExit(m_pid, 0);
}

bool Child::Signal(int signal) const { return m_pid > 0 && kill(m_pid, signal) == 0; }

int Child::Wait(int ms) {
  const pid_t pid = m_pid;
  // Cleared before the wait, so the destructor does not signal a pid that is already reaped and
  // may belong to another process.
  m_pid = -1;
  return WaitForExit(pid, ms);
}

pid_t StartSelfUnderUmockdev(const std::string& filter, const std::string& name, const std::string& value,
                             const std::function<void()>& inChild) {
  // Resolved here because within the wrapper's process the link would name the wrapper.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // the preload comes before the sanitizer's runtime in the child's library list
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
  return StartProgramWith("/usr/bin/umockdev-wrapper", {self, "--gtest_filter=" + filter}, [&] {
    setenv(name.c_str(), value.c_str(), 1);
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    if (inChild) inChild();
    return true;
  });
}

std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

int WaitForExit(pid_t pid, int ms) {
  int status = 0;
  // the bound stretches on a machine with fewer cores, as every test's limit does
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) * TimeoutScale();
  while (std::chrono::steady_clock::now() < deadline) {
    // Exit codes lie between 0 and 255, so the negative results cannot be mistaken for one.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie.
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace lumetra::testing
