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

// The child's exit code; -2 when a signal ended it; -1 when it has not ended within ms, stretched
// by the suite's time-limit scale (it is then killed and reaped).
int WaitForExit(pid_t pid, int ms = 20000);

// A child ended with its scope: killed and reaped when the test leaves before it waited.
class Child {
public:
  explicit Child(pid_t pid) : m_pid(pid) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return m_pid; }
  bool Signal(int signal) const;
  // WaitForExit, once.
  int Wait(int ms = 120000);

private:
  pid_t m_pid;
};

}  // namespace lumetra::testing
