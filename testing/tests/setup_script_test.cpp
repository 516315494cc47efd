// scripts/setup-debian.sh, the first step of the README's commands, against stand-ins for dpkg-query
// and apt-get on PATH: it asks apt for what dpkg does not list as installed, and for nothing when
// every package is there. On a fresh machine dpkg-query fails for the packages it has never seen.
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using lumetra::testing::ReadFile;
using lumetra::testing::SandboxTest;
using lumetra::testing::WriteFile;

void WriteProgram(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

struct SetupCase {
  const char* label;
  const char* dpkgQuery;  // the stand-in's body: "$@" holds -W, the format, then the packages
  const char* installs;   // the packages apt-get is to install: "" none (apt never runs), "*" every one asked of dpkg
};

void PrintTo(const SetupCase& row, std::ostream* out) { *out << row.label; }

class SetupScriptTest : public SandboxTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupScriptTest, AsksAptForWhatIsMissingAndEndsWell) {
  const SetupCase& row = GetParam();
  const std::string bin = sandbox_.Path("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  WriteProgram(bin + "/dpkg-query",
               "#!/bin/sh\nshift 2\necho \"$@\" > " + sandbox_.Path("asked") + "\n" + row.dpkgQuery);
  WriteProgram(bin + "/apt-get", "#!/bin/sh\necho \"$@\" >> " + sandbox_.Path("apt.log") + "\n");

  const std::string path = bin + ":/usr/bin:/bin";
  lumetra::testing::ScopedEnv onPath("PATH", path.c_str());
  pid_t pid = lumetra::testing::StartProgram("/bin/bash", {LUMETRA_SCRIPTS_DIR "/setup-debian.sh"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(lumetra::testing::WaitForExit(pid, 60000), 0) << row.label;

  const std::string apt = ReadFile(sandbox_.Path("apt.log"));
  std::string installs = row.installs;
  if (installs == "*") {
    installs = ReadFile(sandbox_.Path("asked"));
    if (!installs.empty()) installs.pop_back();  // its newline
  }
  EXPECT_EQ(apt, installs.empty() ? "" : "update -qq\ninstall -y -qq --no-install-recommends " + installs + "\n")
      << row.label;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, SetupScriptTest,
    ::testing::Values(
        SetupCase{"a fresh machine: dpkg knows none of them", "echo 'no packages found' >&2\nexit 1\n", "*"},
        SetupCase{"all but xvfb installed, xvfb unknown",
                  "for p; do [ \"$p\" = xvfb ] || echo \"installed $p\"; done\nexit 1\n", "xvfb"},
        SetupCase{"all but xvfb installed, xvfb removed",
                  "for p; do [ \"$p\" = xvfb ] && echo \"not-installed $p\" || echo \"installed $p\"; done\n", "xvfb"},
        SetupCase{"every package installed", "for p; do echo \"installed $p\"; done\n", ""}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return "Row" + std::to_string(info.index); });

}  // namespace
