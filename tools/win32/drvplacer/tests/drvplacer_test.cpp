// drvplacer as a real process on a package folder of the test's sandbox: install, install
// again, uninstall, an INF it never installed and the usage errors; its output, exit code,
// registry values, and the emulated driver and certificate stores.
#include <win/registry.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/TlsFront.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Runs the built program through a shell and judges it from outside. RunTool returns the exit code
// and the combined output, while Value and Files look at the registry and the store folders the
// child process left behind. SetUp gives each test a package with one INF, two loadable
// certificates and one broken one. This works only because the child and the test see the same
// sandboxed registry and folders.
struct Outcome {
  int code = -1;
  std::string output;
};

// The arguments reach the shell as they are, so a path with spaces must come quoted. A code of -1
// means the shell could not be started and -2 that it did not exit normally; neither can be
// mistaken for an exit code of the tool.
Outcome RunTool(const std::string& args) {
  Outcome outcome;
  std::string command = "'" + lumetra::testing::ProgramFolder() + "/drvplacer' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) outcome.output.append(buffer, n);
  // Called only after the output is read to its end, so the child cannot block on a full pipe
  // while this waits for it.
  int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return outcome;
}

// A missing key and a missing value give different texts, so a failed expectation shows which of
// the two was absent.
std::wstring Value(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t data[1025] = {};
  DWORD size = 1024 * sizeof(wchar_t);
  LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(data) : L"<none>";
}

size_t Files(const std::string& folder, const std::string& extension) {
  size_t count = 0;
  // Iterating a missing folder would throw; a store that was never created counts as empty.
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == extension) ++count;
  return count;
}

class DrvplacerTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // The space in the name makes every run cover a path that needs quoting.
    package_ = sandbox_.Path("Driver Package");
    fs::create_directories(package_);
    inf_ = package_ + "/LumetraUSBEthernet.inf";
    lumetra::testing::WriteFile(inf_, "[Version]\nSignature=\"$Windows NT$\"\nClass=Net\nCatalogFile=lumetra.cat\n");
    // two real certificates (the certificate store reads X.509), each with a key of its own
    ASSERT_TRUE(lumetra::testing::MakeLoopbackCertificate(package_ + "/one.cer", sandbox_.Path("one.key")));
    ASSERT_TRUE(lumetra::testing::MakeLoopbackCertificate(package_ + "/two.cer", sandbox_.Path("two.key")));
    // Matches *.cer like the other two, so the tool finds it, fails to load it and has to carry
    // on.
    lumetra::testing::WriteFile(package_ + "/broken.cer", "not a certificate");
  }
  std::string Root() { return sandbox_.Path("var/lib/lumetra/certstores/LocalMachine/Root"); }
  std::string Store() { return sandbox_.Path("var/lib/lumetra/driverstore"); }
  std::string Quoted() { return "'" + inf_ + "'"; }

  std::string package_, inf_;
};

// The three runs build on each other's state, so their order matters.
TEST_F(DrvplacerTest, InstallAgainAndUninstall) {
  Outcome first = RunTool("-i " + Quoted());
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.output, inf_ + " successfully installed\n");
  EXPECT_EQ(Value(L"Software\\Lumetra\\Driver", L"LumetraUSBEthernet"), L"oem0.inf");
  // Widening byte by byte is right only for an ASCII path. The added slash is the separator the
  // tool keeps on the folder it records.
  EXPECT_EQ(Value(L"Software\\Lumetra\\DriverDir", L"LumetraUSBEthernet"),
            std::wstring(package_.begin(), package_.end()) + L"/");
  EXPECT_EQ(Files(Root(), ".cer"), 2u) << "the two certificates, not the broken file";
  EXPECT_EQ(Files(Store(), ".inf"), 1u);

  Outcome again = RunTool("/I " + Quoted());  // switches ignore case
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.output, inf_ + " already installed as oem0.inf\n");
  // The second run adds the same certificates again and tries the copy again; neither count may
  // grow.
  EXPECT_EQ(Files(Root(), ".cer"), 2u);
  EXPECT_EQ(Files(Store(), ".inf"), 1u);

  Outcome removed = RunTool("-u " + Quoted());
  EXPECT_EQ(removed.code, 0);
  EXPECT_EQ(removed.output, inf_ + " successfully uninstalled\n");
  EXPECT_EQ(Files(Root(), ".cer"), 0u);
  EXPECT_EQ(Files(Store(), ".inf"), 0u);
  // An uninstall only reads the two keys.
  EXPECT_EQ(Value(L"Software\\Lumetra\\Driver", L"LumetraUSBEthernet"), L"oem0.inf") << "the values stay";
}

// 80070002 is Win32 error 2, file not found, here from opening a registry key that no install has
// created.
TEST_F(DrvplacerTest, UninstallingWhatWasNeverInstalledFailsWithItsHresult) {
  Outcome outcome = RunTool("-u " + Quoted());
  EXPECT_EQ(outcome.code, 2) << "a failed uninstall is no success";
  const std::string stars(29, '*');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // system's message text after it is left unchecked.
  EXPECT_EQ(outcome.output.rfind(stars + "\n" + inf_ + " unsuccessfully uninstalled\nHRESULT = 80070002\n", 0), 0u)
      << outcome.output;
  // The last 30 characters are the closing 29 asterisks and their line break.
  EXPECT_EQ(outcome.output.substr(outcome.output.size() - 30), stars + "\n");
}

// The folder and its certificates are good, so the run gets as far as copying the INF, and error 2
// comes from there.
TEST_F(DrvplacerTest, AnInfThatCannotBeReadFailsTheInstall) {
  Outcome outcome = RunTool("-i '" + package_ + "/missing.inf'");
  EXPECT_EQ(outcome.code, 2);
  EXPECT_NE(outcome.output.find("missing.inf unsuccessfully installed\nHRESULT = 80070002\n"), std::string::npos)
      << outcome.output;
}

// The rows give the tool no argument, two and one, covering both the count check and the switch
// check.
TEST_F(DrvplacerTest, UsageErrorsPrintTheUsageAndReturnOne) {
  struct Row {
    const char* label;
    std::string args;
  } rows[] = {{"no argument", ""}, {"an unknown switch", "-x " + Quoted()}, {"a switch without a path", "-i"}};
  for (const Row& row : rows) {
    Outcome outcome = RunTool(row.args);
    EXPECT_EQ(outcome.code, 1) << row.label;
    EXPECT_EQ(outcome.output.rfind("\nIncorrect usage\n", 0), 0u) << row.label << ": " << outcome.output;
    EXPECT_NE(outcome.output.find("\tInstalls the .inf file into the Windows Driver Cache\n"), std::string::npos)
        << row.label;
  }
  EXPECT_EQ(Files(Store(), ".inf"), 0u);
}

// The package is remembered in the machine's registry; when that cannot be written (no
// administrator here) the install is reported failed, the package stored or not.
TEST_F(DrvplacerTest, AnInstallWhoseRegistryWritesFailFails) {
  sandbox_.SetAdmin(false);
  // the first run stores the package, the second finds it stored
  for (const char* label : {"first install", "already stored"}) {
    SCOPED_TRACE(label);
    Outcome outcome = RunTool("-i " + Quoted());
    EXPECT_EQ(outcome.code, 2) << outcome.output;
    EXPECT_NE(outcome.output.find("unsuccessfully installed"), std::string::npos) << outcome.output;
    // In the first round the copy succeeds and in the second it reports an existing file; both
    // then fail at creating the key, so it must still be absent.
    EXPECT_EQ(Value(L"Software\\Lumetra\\Driver", L"LumetraUSBEthernet"), L"<no key>");
  }
  // The failed registry write does not take the stored INF back out, and the second round adds no
  // other.
  EXPECT_EQ(Files(Store(), ".inf"), 1u);
}

}  // namespace
