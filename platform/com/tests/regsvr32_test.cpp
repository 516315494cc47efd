// Tests of the register tool: it is started as a child process on the test libraries beside
// it, and its exit code and the test library's marker file tell what it did.
#include "platform/com/tests/register_tool.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using lumetra::testing::BinFolder;
using lumetra::testing::Quoted;
using lumetra::testing::ReadFile;
using lumetra::testing::RunRegisterTool;
using lumetra::testing::SandboxTest;
using lumetra::testing::ScopedEnv;

// Starts the register tool as a child process and judges it by its exit code, the marker file, the
// log of entry point calls and the text on standard error. Settings reach the tool and the library
// it loads through environment variables, so the ScopedEnv objects have to exist before the tool
// is started. RunRegisterTool waits for the child, which lets the tests read the files straight
// afterwards. Most cases are rows of a table, and some rows need the marker that an earlier row
// left.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs the tool with its standard error (where headless message boxes are written) going to a
// file, and gives that file's text.
std::string RunToolShowing(const std::wstring& arguments, const std::string& file, DWORD* code) {
  ScopedEnv debugOutput("LUMETRA_DEBUG_OUTPUT", "1");
  // Keeps the real standard error so that it can be put back after the run.
  int saved = dup(STDERR_FILENO);
  // O_TRUNC drops the text of an earlier run to the same file. O_CLOEXEC applies to this
  // descriptor only; the copy that dup2 makes does not carry it and so reaches the child.
  int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || out < 0) {
    // The recorded failure keeps the empty string returned here from passing as a silent run.
    ADD_FAILURE() << "cannot redirect standard error";
    return std::string();
  }
  dup2(out, STDERR_FILENO);
  close(out);
  *code = RunRegisterTool(arguments);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return ReadFile(file);
}

// The order of the members matters: marker_ has to be built before markerEnv_ takes its text. The
// library paths are quoted because the folder may contain blanks.
class Regsvr32Test : public SandboxTest {
protected:
  std::string marker_ = sandbox_.Path("registered.txt");
  ScopedEnv markerEnv_{"LUMETRA_REGSVR32_MARKER", marker_.c_str()};
  ScopedEnv headless_{"LUMETRA_HEADLESS", "1"};
  std::wstring lib_ = Quoted(BinFolder() + L"/liblumetra.regsvr32.testlib.so");
  std::wstring empty_ = Quoted(BinFolder() + L"/liblumetra.regsvr32.emptylib.so");
};

TEST_F(Regsvr32Test, RegistersAndUnregisters) {
  struct Row {
    const char* label;
    std::wstring arguments;
    bool markerAfter;
  };
  // The rows build on each other. DllUnregisterServer fails when there is no marker to remove, so
  // each unregister row needs the register row before it.
  const Row rows[] = {
      {"register, silent", L"-s " + lib_, true},
      {"unregister, silent", L"-s -u " + lib_, false},
      {"register, with a message", lib_, true},
      {"unregister, switches after the library", lib_ + L" -u -s", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RunRegisterTool(row.arguments), 0u) << row.label;
    EXPECT_EQ(Exists(marker_), row.markerAfter) << row.label;
  }
}

// -i calls DllInstall with its command line, after the registration and before the
// unregistration; -n leaves those out.
TEST_F(Regsvr32Test, InstallCallsDllInstallWithItsCommandLine) {
  const std::string calls = sandbox_.Path("calls.txt");
  ScopedEnv callsEnv("LUMETRA_REGSVR32_CALLS", calls.c_str());
  struct Row {
    const char* label;
    std::wstring arguments;
    // "1" makes the library's entry points return E_FAIL.
    const char* fail;
    DWORD code;
    std::string called;
  };
  // The logged lines prove the order of the calls as well as their arguments. A bare -i passes an
  // empty command line, logged as "DllInstall(TRUE, )". The fourth row removes the marker that the
  // third one wrote.
  const Row rows[] = {
      {"for the user alone", L"-s -n -i:user " + lib_, nullptr, 0, "DllInstall(TRUE, user)\n"},
      {"undone for the user alone", L"-s -u -n -i:user " + lib_, nullptr, 0, "DllInstall(FALSE, user)\n"},
      {"registered, then installed", L"-s -i " + lib_, nullptr, 0, "DllRegisterServer\nDllInstall(TRUE, )\n"},
      {"uninstalled, then unregistered", L"-s -u -i:x " + lib_, nullptr, 0,
       "DllInstall(FALSE, x)\nDllUnregisterServer\n"},
      {"-n needs -i", L"-s -n " + lib_, nullptr, 1, ""},
      {"no install entry point", L"-s -n -i:user " + empty_, nullptr, 4, ""},
      {"the install fails", L"-s -n -i:user " + lib_, "1", 5, "DllInstall(TRUE, user)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScopedEnv fail("LUMETRA_REGSVR32_FAIL", row.fail);
    // The library appends to this file, so lines of the row before would otherwise be counted
    // again.
    std::remove(calls.c_str());
    EXPECT_EQ(RunRegisterTool(row.arguments), row.code);
    // No file means that no entry point was called, as when the command line is refused or the
    // library has no DllInstall.
    EXPECT_EQ(Exists(calls) ? ReadFile(calls) : "", row.called);
  }
}

TEST_F(Regsvr32Test, ExitCodesOfFailures) {
  std::wstring missing = Quoted(BinFolder() + L"/liblumetra.regsvr32.no-such-library.so");
  struct Row {
    const char* label;
    std::wstring arguments;
    const char* fail;
    DWORD code;
  };
  // The codes follow the stage that failed: 1 for the command line, 3 for loading the library, 4
  // for finding the entry point and 5 for an entry point that returned a failure. The row "not a
  // library" hands the tool its own program file.
  const Row rows[] = {
      {"no arguments", L"", nullptr, 1},
      {"switches only", L"-s -u", nullptr, 1},
      {"unknown switch", L"-s -x " + lib_, nullptr, 1},
      {"two libraries", L"-s " + lib_ + L" " + empty_, nullptr, 1},
      {"library missing", L"-s " + missing, nullptr, 3},
      {"library missing, with a message", missing, nullptr, 3},
      {"not a library", L"-s " + Quoted(BinFolder() + L"/regsvr32"), nullptr, 3},
      {"no register entry point", L"-s " + empty_, nullptr, 4},
      {"no unregister entry point", L"-s -u " + empty_, nullptr, 4},
      {"register fails", L"-s " + lib_, "1", 5},
      {"unregister fails", L"-s -u " + lib_, "1", 5},
      {"register fails, with a message", lib_, "1", 5},
  };
  for (const Row& row : rows) {
    ScopedEnv fail("LUMETRA_REGSVR32_FAIL", row.fail);
    EXPECT_EQ(RunRegisterTool(row.arguments), row.code) << row.label;
    // A failing DllRegisterServer returns before it opens the marker, and no row here registers
    // successfully, so the file must not appear.
    EXPECT_FALSE(Exists(marker_)) << row.label;
  }
}

TEST_F(Regsvr32Test, MessagesUnlessSilent) {
  // Left unquoted because the messages show the bare path; the rows add the quotes for the command
  // line.
  std::wstring library = BinFolder() + L"/liblumetra.regsvr32.testlib.so";
  // Copies one char for each wide character, which holds for ASCII paths.
  std::string narrowLibrary(library.begin(), library.end());
  std::string missing = sandbox_.Path("missing.so");
  struct Row {
    const char* label;
    std::wstring arguments;
    DWORD code;
    std::string shown;  // empty: nothing may be shown
  };
  // Again in order: the unregister row removes the marker of the row above it. 0x40 is the
  // information icon and 0x10 the error icon.
  const Row rows[] = {
      {"registered", Quoted(library), 0,
       "MessageBox \"regsvr32\" [0x00000040]: DllRegisterServer in " + narrowLibrary + " succeeded. -> IDOK\n"},
      {"unregistered", L"-u " + Quoted(library), 0,
       "MessageBox \"regsvr32\" [0x00000040]: DllUnregisterServer in " + narrowLibrary + " succeeded. -> IDOK\n"},
      {"silent", L"-s " + Quoted(library), 0, ""},
      {"silent failure", L"-s " + Quoted(std::wstring(missing.begin(), missing.end())), 3, ""},
      {"load failure", Quoted(std::wstring(missing.begin(), missing.end())), 3,
       "MessageBox \"regsvr32\" [0x00000010]: The module \"" + missing + "\" failed to load.\n\n"},
      {"usage", L"", 1,
       "MessageBox \"regsvr32\" [0x00000010]: Usage: regsvr32 [-s] [-u] [-n] [-i[:cmdline]] <library>"},
  };
  for (const Row& row : rows) {
    DWORD code = 0;
    std::string shown = RunToolShowing(row.arguments, sandbox_.Path("stderr.txt"), &code);
    EXPECT_EQ(code, row.code) << row.label;
    // Silence needs its own check, since a prefix of length zero would match whatever was shown.
    // The other texts are compared as prefixes, because the load failure goes on after its blank
    // line with more text.
    if (row.shown.empty())
      EXPECT_EQ(shown, "") << row.label;
    else
      EXPECT_EQ(shown.substr(0, row.shown.size()), row.shown) << row.label << ": " << shown;
  }
}

}  // namespace
