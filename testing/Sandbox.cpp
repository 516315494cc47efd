// Test sandboxes and child processes (see Sandbox.h).
#include "testing/Sandbox.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lumetra::testing {

namespace {
// Leaves out untouched when the variable is unset. The result keeps "unset" apart from "set but
// empty", which RestoreEnv needs to put back the right one.
bool GetEnv(const char* name, std::string& out) {
  const char* v = std::getenv(name);
  if (!v) return false;
  out = v;
  return true;
}
void RestoreEnv(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

Sandbox::Sandbox(bool admin, SandboxPlace place) {
  // Both old values are saved before anything is changed. The destructor does not run when a
  // constructor throws, so the environment is altered only after mkdtemp has succeeded.
  hadSysroot_ = GetEnv("LUMETRA_SYSROOT", oldSysroot_);
  hadAdmin_ = GetEnv("LUMETRA_ADMIN", oldAdmin_);
  const std::string temp =
      place == SandboxPlace::AnyUsersTemp ? std::string("/tmp") : std::filesystem::temp_directory_path().string();
  std::string base = temp + "/lumetra-test-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place with the name it chose, so it needs a writable,
  // null-terminated buffer.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();
  setenv("LUMETRA_SYSROOT", root_.c_str(), 1);
  SetAdmin(admin);
}

Sandbox::~Sandbox() {
  RestoreEnv("LUMETRA_SYSROOT", hadSysroot_, oldSysroot_);
  RestoreEnv("LUMETRA_ADMIN", hadAdmin_, oldAdmin_);
  // Setting LUMETRA_KEEP_SANDBOX to any value, even an empty one, leaves the folder on disk for
  // inspection.
  if (!std::getenv("LUMETRA_KEEP_SANDBOX")) RemoveTree(root_);
}

// Admin is expressed by the variable's absence, so a value inherited from the caller is removed
// too.
void Sandbox::SetAdmin(bool admin) {
  if (admin)
    unsetenv("LUMETRA_ADMIN");
  else
    setenv("LUMETRA_ADMIN", "0", 1);
}

int RunInChild(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 1;
    try {
      rc = fn();
    } catch (...) {
      rc = 99;
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice. It also keeps the child from returning into the test
    // runner.
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal gives 128 plus its number, as shells do: SIGSEGV, 11 on Linux, gives
  // 139.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string FindFileEndingIn(const std::string& root, const std::string& suffix, const std::string& part) {
  std::error_code error;
  // The error_code overloads keep a missing root or a failed step from throwing; the iterator then
  // becomes the end iterator and the search gives "".
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string path = it->path().string();
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        path.find(part) != std::string::npos)
      return path;
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string FileAddress(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "(no such file: " + path + ")";
  std::string url = "file://";
  // The unsigned type matters: isalnum is undefined for negative values, and %02X would print a
  // sign-extended byte. A space becomes %20 and the byte 0xC3 becomes %C3.
  for (unsigned char c : std::string(resolved)) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

}  // namespace lumetra::testing
