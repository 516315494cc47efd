// Real child processes for tests: a program started with arguments, this test program re-run
// as a child for one test, and the wait for its exit code with a limit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lumetra::testing {

// Starts program (a path) with the arguments; returns the pid, or -1. With errorFile its
// standard error goes to that file.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& errorFile = "");
// The same, running inChild in the child just before the program replaces it (to drop to
// another user, say); a false answer ends the child with 124.
pid_t StartProgramWith(const std::string& program, const std::vector<std::string>& arguments,
                       const std::function<bool()>& inChild);

// Re-runs this test program for the one test named by filter, with the environment variable
// name set to value in the child only.
pid_t StartSelf(const std::string& filter, const std::string& name, const std::string& value);
// The same under umockdev-wrapper, whose preload mocks udev in the child (and in what it
// starts); inChild, when given, runs in the child first as for StartProgramWith.
pid_t StartSelfUnderUmockdev(const std::string& filter, const std::string& name, const std::string& value,
                             const std::function<void()>& inChild = {});

// The folder of this test program (where every program of the build sits).
std::string ProgramFolder();

// The child's exit code; -2 when a signal ended it; -1 when it has not ended within ms (it is
// then killed and reaped).
int WaitForExit(pid_t pid, int ms = 20000);

// A started child the scope answers for: a case that fails half way (an assertion that returns)
// still ends it (SIGKILL) and reaps it. Wait takes the exit over, after which the guard lets the
// child be.
class ScopedChild {
public:
  explicit ScopedChild(pid_t pid) : pid_(pid) {}
  ~ScopedChild();
  ScopedChild(const ScopedChild&) = delete;
  ScopedChild& operator=(const ScopedChild&) = delete;

  pid_t Pid() const { return pid_; }
  // WaitForExit's answer; the child is reaped either way.
  int Wait(int ms = 20000);

private:
  pid_t pid_;
};

}  // namespace lumetra::testing
