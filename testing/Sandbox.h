// Test sandboxes: a fresh LUMETRA_SYSROOT folder per test, so registry hives, data folders and
// runtime objects of one test never meet another's or the developer's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lumetra::testing {

// Where a sandbox's folder is made: below the caller's temp folder (TMPDIR), which may be open to
// the caller alone, or below /tmp, which every user may pass through, for a test that runs a
// program as another user.
enum class SandboxPlace { CallersTemp, AnyUsersTemp };

class Sandbox {
public:
  // Makes a new empty folder under the temp folder and points LUMETRA_SYSROOT at it.
  // With admin false, LUMETRA_ADMIN=0 is set too (machine-wide writes are denied).
  explicit Sandbox(bool admin = true, SandboxPlace place = SandboxPlace::CallersTemp);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void SetAdmin(bool admin);

private:
  std::string root_;
  std::string oldSysroot_;
  std::string oldAdmin_;
  bool hadSysroot_ = false;
  bool hadAdmin_ = false;
};

// A GoogleTest fixture that runs each test inside its own sandbox.
class SandboxTest : public ::testing::Test {
protected:
  Sandbox sandbox_;
};

// Runs fn in a forked child process and returns its exit status (the child exits with fn's
// result; an exception or crash gives a non-zero status). Use only from a single-threaded test.
int RunInChild(const std::function<int()>& fn);

// Removes a folder and everything below it; ignores what does not exist.
void RemoveTree(const std::string& path);

// The first file below root whose path ends in suffix ("/default.m3u", "lumetra.jukebox.perf.log")
// and holds part: where a program in the sandbox wrote it. Empty when there is none.
std::string FindFileEndingIn(const std::string& root, const std::string& suffix, const std::string& part = "");

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// A file's address as the program must hand it: its path as the file system resolves it (links
// and ".." followed), every byte but the unreserved ones and "/" percent-escaped. An address no
// file has when the path names none.
std::string FileAddress(const std::string& path);

}  // namespace lumetra::testing
