// The main of every test program: tests never leave loopback, never wait on a person or a sound
// card and never touch the machine's real registry hives, data folders or runtime objects, so
// those switches are set here, whoever starts the program (ctest, a developer, a debugger).
//
// Every test program runs in a fresh LUMETRA_SYSROOT of its own, removed at its end, and each
// test case in a fresh folder inside it, removed at the case's end: the cases of one program
// never see each other's files. A test program started by a test (a child re-run, marked by
// LUMETRA_TEST_SYSROOT) keeps the sandbox it was given, so parent and child meet in one; a test
// that needs one more makes a Sandbox, which sets and restores the variable. A hive outside the sandbox is refused by
// the registry layer, and the test that asked for it fails.
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The registry layer's guard, there when the program links the layer (a few programs do not).
void LumetraRegistrySetSandboxOnly(BOOL on) __attribute__((weak));
std::vector<LumetraRegistryOutsideRecord> LumetraRegistryOutsideTakeRecords() __attribute__((weak));

namespace {

// Fails the test during which the registry refused a hive outside the sandbox. Listeners hear
// of a test's end last to first, so one added after the result printer is heard before it
// prints the result.
class HiveGuard : public ::testing::EmptyTestEventListener {
public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const LumetraRegistryOutsideRecord& record : LumetraRegistryOutsideTakeRecords())
      ADD_FAILURE() << "the test reached for a registry hive outside its sandbox: " << record.path;
  }
};

void GuardHives() {
  if (!LumetraRegistrySetSandboxOnly || !LumetraRegistryOutsideTakeRecords) return;
  LumetraRegistrySetSandboxOnly(TRUE);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HiveGuard);
}

// Hives refused outside any test (in a test suite's set-up, say) fail the program.
bool StrayHivesOutsideTests() {
  if (!LumetraRegistryOutsideTakeRecords) return false;
  std::vector<LumetraRegistryOutsideRecord> records = LumetraRegistryOutsideTakeRecords();
  for (const LumetraRegistryOutsideRecord& record : records)
    std::fprintf(stderr, "test main: a registry hive outside the sandbox was refused: %s\n", record.path.c_str());
  return !records.empty();
}

// Gives each test case a sandbox of its own inside the program's. Listeners hear of a test's
// start before its fixture is made and of its end after the fixture is gone.
class CaseSandbox : public ::testing::EmptyTestEventListener {
public:
  explicit CaseSandbox(std::string program) : program_(std::move(program)) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    folder_ = program_ + "/case-" + std::to_string(++cases_);
    if (mkdir(folder_.c_str(), 0700) != 0) {
      ADD_FAILURE() << "no sandbox folder for the test case: " << folder_;
      folder_ = program_;
    }
    setenv("LUMETRA_SYSROOT", folder_.c_str(), 1);
    setenv("LUMETRA_TEST_SYSROOT", folder_.c_str(), 1);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    setenv("LUMETRA_SYSROOT", program_.c_str(), 1);
    setenv("LUMETRA_TEST_SYSROOT", program_.c_str(), 1);
    if (folder_ != program_ && !std::getenv("LUMETRA_KEEP_SANDBOX")) lumetra::testing::RemoveTree(folder_);
  }

private:
  std::string program_;
  std::string folder_;
  int cases_ = 0;
};

// The caller's session stays out of the tests: its XDG folders and runtime folder (which the
// program puts inside the sandbox, so a test that computes a path there must know them) and its
// display. A test that wants one of them sets it itself. HOME stays, as every
// place below it is in the sandbox; a caller without one gets the user's own from the password
// database, as the program does.
void LeaveTheCallersSessionOut() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                           "XDG_MUSIC_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
    unsetenv(name);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* user = getpwuid(getuid());
    setenv("HOME", user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "/", 1);
  }
}

std::string FreshSysroot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetra-tests-XXXXXX";
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return std::string();
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  // no sound card, and no waiting on one: items render as fast as the graphs decode them
  // (a test that wants another sink names it)
  setenv("LUMETRA_AUDIO_SINK", "null", 0);
  // never the developer's own session bus: a test that wants one starts its own and names it
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // a sanitized program's ordered shutdown on a loaded machine can outlast the bound a person
  // gets; the test of the bound itself takes it back
  setenv("LUMETRA_END_BOUND_MS", "120000", 0);

  std::string made;
  if (!std::getenv("LUMETRA_TEST_SYSROOT")) {
    // a child re-run keeps what the test that started it set
    LeaveTheCallersSessionOut();
    made = FreshSysroot();
    if (made.empty()) {
      std::perror("test main: no sandbox folder");
      return 2;
    }
    setenv("LUMETRA_SYSROOT", made.c_str(), 1);
    setenv("LUMETRA_TEST_SYSROOT", made.c_str(), 1);
  } else if (!std::getenv("LUMETRA_SYSROOT")) {
    // a child whose starter dropped the sandbox from its environment still never reaches the
    // machine's own hives
    setenv("LUMETRA_SYSROOT", std::getenv("LUMETRA_TEST_SYSROOT"), 1);
  }

  ::testing::InitGoogleTest(&argc, argv);
  if (!made.empty()) ::testing::UnitTest::GetInstance()->listeners().Append(new CaseSandbox(made));
  GuardHives();
  int result = RUN_ALL_TESTS();
  if (StrayHivesOutsideTests() && result == 0) result = 1;
  if (!made.empty() && !std::getenv("LUMETRA_KEEP_SANDBOX")) lumetra::testing::RemoveTree(made);
  return result;
}
