// Tests of CreateProcessW and the process handles: exit codes, waits, arguments, working folder,
// environment blocks, where programs are looked for, refused starts, and that children are
// always collected.
#include <win/module.h>
#include <win/process.h>

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::ReadFile;
using lumetra::testing::RunInChild;
using lumetra::testing::SandboxTest;
using lumetra::testing::ScopedEnv;
using lumetra::testing::WriteFile;

// Only a guard against a hang: every child here ends at once or is killed.
constexpr DWORD kHangGuardMs = 60000;

// Widens char by char without decoding, so it suits ASCII text only. The sandbox paths and program
// names passed through it have to be ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The mode is set explicitly because a script without the execute bit is refused at the start. A
// failed ASSERT leaves this helper but not the calling test, which carries on with the failure
// recorded.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

std::string OwnFolder() {
  char buffer[PATH_MAX] = {};
  // readlink writes no terminator, so the string is built from the returned length. If the link
  // cannot be read, the result is an empty string.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string exe(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

// The error is copied right after the call, so later calls that set the last error do not disturb
// what a test reports. The handles in info are the caller's to close, usually through Finish.
struct Started {
  BOOL ok = FALSE;
  DWORD error = 0;
  PROCESS_INFORMATION info = {};
};

// The command line is taken by value because CreateProcessW wants a buffer it may write to. An
// empty one is passed as null, which is how the tests express a missing command line.
Started Start(LPCWSTR application, std::wstring commandLine, LPVOID environment = nullptr, DWORD flags = 0,
              LPCWSTR folder = nullptr) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  Started started;
  SetLastError(0);
  started.ok = CreateProcessW(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                              flags, environment, folder, &startup, &started.info);
  started.error = GetLastError();
  return started;
}

// Waits for the child, closes its handles and gives its exit code.
DWORD Finish(const PROCESS_INFORMATION& info) {
  // The wait has to come first, since a running child reports STILL_ACTIVE as its code. These are
  // EXPECT checks so that both handles are closed even after a timeout; the caller's copies of the
  // handles are dead afterwards.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kHangGuardMs), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  return code;
}

// True once nothing is left of the child to collect (it has been reaped), polled without
// reaping it ourselves.
bool Collected(pid_t pid) {
  // 6000 rounds of 10 ms give the child about 60 seconds, in line with kHangGuardMs.
  for (int i = 0; i < 6000; ++i) {
    siginfo_t info = {};
    // WNOHANG returns at once while the child runs, and WNOWAIT leaves an ended child waitable, so
    // this poll cannot do the collecting it looks for. ECHILD means that the system no longer
    // knows the child.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ProcessTest : public SandboxTest {};

TEST_F(ProcessTest, ExitCodeAndHandlesOfAnEndedChild) {
  Started child = Start(nullptr, L"/bin/sh -c \"exit 7\"");
  ASSERT_TRUE(child.ok) << child.error;
  EXPECT_NE(child.info.hProcess, nullptr);
  EXPECT_NE(child.info.hThread, nullptr);
  EXPECT_NE(child.info.dwProcessId, 0u);
  // On Linux the first thread of a process has the id of the process, so both fields carry the
  // same number.
  EXPECT_EQ(child.info.dwThreadId, child.info.dwProcessId);
  EXPECT_EQ(GetProcessId(child.info.hProcess), child.info.dwProcessId);
  // The thread handle stands for the whole child. Finish then waits on the process handle and
  // still gets the exit code.
  EXPECT_EQ(WaitForSingleObject(child.info.hThread, kHangGuardMs), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(Finish(child.info), 7u);
}

TEST_F(ProcessTest, StillActiveWhileRunningThenTheSignal) {
  // 300 seconds is far longer than the hang guard, so if the wait in Finish succeeds it was the
  // signal that ended the child.
  Started child = Start(nullptr, L"sleep 300");
  ASSERT_TRUE(child.ok) << child.error;
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(child.info.hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(kill(static_cast<pid_t>(child.info.dwProcessId), SIGKILL), 0);
  // A child ended by a signal reports 128 plus the signal number, as the shell does: SIGKILL is 9,
  // so the code is 137.
  EXPECT_EQ(Finish(child.info), 128u + SIGKILL);
}

TEST_F(ProcessTest, TheWaitsOfTheThreadFacilitySeeChildren) {
  Started quick = Start(nullptr, L"/bin/sh -c \"exit 3\"");
  Started slow = Start(nullptr, L"sleep 300");
  ASSERT_TRUE(quick.ok && slow.ok);
  // The child that keeps running comes first, so the expected answer WAIT_OBJECT_0 + 1 shows that
  // the result is the place in the array.
  HANDLE both[] = {slow.info.hProcess, quick.info.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kHangGuardMs), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  // Waiting for all with a timeout of 0 fails while one child runs, even though the other has
  // ended.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  kill(static_cast<pid_t>(slow.info.dwProcessId), SIGTERM);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &slow.info.hThread, FALSE, kHangGuardMs, QS_ALLINPUT),
            static_cast<DWORD>(WAIT_OBJECT_0));
  // Process handles stay signalled. The quick child was already reported by the first wait and
  // counts again here.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kHangGuardMs), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(Finish(slow.info), 128u + SIGTERM);
  EXPECT_EQ(Finish(quick.info), 3u);
}

TEST_F(ProcessTest, ArgumentsAreSplitAsTheShellSplitsThem) {
  std::string script = sandbox_.Path("args.sh");
  std::string out = sandbox_.Path("args.txt");
  // The brackets and line ends show where one argument stops and the next begins, so a wrong split
  // cannot look like a right one.
  WriteScript(script, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out + "'\n");
  // Quotes group words and are dropped, a backslash before a quote makes the quote part of the
  // argument, and a backslash before an ordinary letter stays. The first word names the script and
  // is not among its arguments.
  Started child = Start(nullptr, L"\"" + Wide(script) + L"\" \"two words\" plain \"with \\\"quote\\\"\" a\\b");
  ASSERT_TRUE(child.ok) << child.error;
  EXPECT_EQ(Finish(child.info), 0u);
  EXPECT_EQ(ReadFile(out), "[two words]\n[plain]\n[with \"quote\"]\n[a\\b]\n");
}

TEST_F(ProcessTest, ApplicationNameIsTheProgramAndTheCommandLineTheArguments) {
  std::string script = sandbox_.Path("app.sh");
  std::string out = sandbox_.Path("app.txt");
  // printf repeats its format for each argument, so "one" and "two" give "one|two|". Without
  // arguments it still prints the format once, which is why the last row expects a lone "|".
  WriteScript(script, "printf '%s|' \"$@\" > '" + out + "'\n");
  struct Row {
    const char* label;
    std::wstring application;
    LPCWSTR folder;
    std::wstring commandLine;
    std::string expected;
  };
  // The rows keep only a pointer into this string, so it has to outlive them.
  std::wstring folder = Wide(sandbox_.Root());
  const Row rows[] = {
      {"full path, first word ignored", Wide(script), nullptr, L"anything one two", "one|two|"},
      {"relative to the given folder", L"./app.sh", folder.c_str(), L"x three", "three|"},
      {"no command line", Wide(script), nullptr, L"", "|"},
  };
  for (const Row& row : rows) {
    // Removes the output of the row before, so that a child that writes nothing cannot pass on old
    // text.
    unlink(out.c_str());
    Started child = Start(row.application.c_str(), row.commandLine, nullptr, 0, row.folder);
    ASSERT_TRUE(child.ok) << row.label << ": " << child.error;
    EXPECT_EQ(Finish(child.info), 0u) << row.label;
    EXPECT_EQ(ReadFile(out), row.expected) << row.label;
  }
}

TEST_F(ProcessTest, WorkingFolderAndEnvironmentReachTheChild) {
  std::string work = sandbox_.Path("work");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  std::string script = sandbox_.Path("env.sh");
  // The output name is relative, so the file turns up in the work folder only if the child really
  // started there. The third value shows whether the parent's environment came through.
  WriteScript(script, "{ pwd; printf '%s,%s,%s\\n' \"$GREETING\" \"$OTHER\" \"$LUMETRA_PROC_PARENT\"; } > out.txt\n");
  ScopedEnv parent("LUMETRA_PROC_PARENT", "inherited");

  // The written \0 ends the last entry and the literal's own terminator adds the second zero that
  // ends the block. A block replaces the parent's environment instead of adding to it, hence the
  // empty third value in the first two rows.
  const wchar_t wideBlock[] = L"GREETING=h\u00e9llo\0OTHER=2\0";
  const char narrowBlock[] = "GREETING=h\xc3\xa9llo\0OTHER=2\0";
  struct Row {
    const char* label;
    LPVOID block;
    // The flag tells whether the block is wide or narrow. Both forms must reach the child as the
    // same UTF-8 bytes.
    DWORD flags;
    std::string expectedValues;
  };
  const Row rows[] = {
      {"wide block", const_cast<wchar_t*>(wideBlock), CREATE_UNICODE_ENVIRONMENT, "h\xc3\xa9llo,2,"},
      {"narrow block", const_cast<char*>(narrowBlock), 0, "h\xc3\xa9llo,2,"},
      {"inherited", nullptr, 0, ",,inherited"},
  };
  for (const Row& row : rows) {
    std::wstring folder = Wide(work);
    Started child = Start(nullptr, Wide(script), row.block, row.flags, folder.c_str());
    ASSERT_TRUE(child.ok) << row.label << ": " << child.error;
    EXPECT_EQ(Finish(child.info), 0u) << row.label;
    EXPECT_EQ(ReadFile(work + "/out.txt"), work + "\n" + row.expectedValues + "\n") << row.label;
  }
}

TEST_F(ProcessTest, ARelativeProgramOfARelativeWorkingFolderIsTheOneThere) {
  ASSERT_EQ(mkdir(sandbox_.Path("rel").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(sandbox_.Path("rel/sub").c_str(), 0700), 0);
  // Exit code 7 identifies this script, so a start of some other program would not pass.
  WriteScript(sandbox_.Path("rel/sub/prog"), "exit 7\n");
  char previous[PATH_MAX] = {};
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(sandbox_.Root().c_str()), 0);
  // taken from the working folder once, not again from inside it
  Started child = Start(nullptr, L"./sub/prog", nullptr, 0, L"rel");
  // Going back comes before the check of the start, because a failed ASSERT would leave the test
  // process in the sandbox.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_TRUE(child.ok) << child.error;
  EXPECT_EQ(Finish(child.info), 7u);
}

TEST_F(ProcessTest, ProgramFolderThenCurrentFolderThenPath) {
  // One program name in three places, each saying where it is.
  std::string name = "lumetra-proc-search-" + std::to_string(getpid());
  std::string current = sandbox_.Path("current");
  std::string onPath = sandbox_.Path("path");
  ASSERT_EQ(mkdir(current.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(onPath.c_str(), 0700), 0);
  std::string out = sandbox_.Path("where.txt");
  struct Place {
    std::string label;
    std::string file;
  };
  // The order is the expected search order. The first file lies in the test program's own folder,
  // outside the sandbox, so the process id in the name keeps parallel runs apart and Restore has
  // to delete it.
  const Place places[] = {{"program folder", OwnFolder() + "/" + name},
                          {"current folder", current + "/" + name},
                          {"path", onPath + "/" + name}};
  for (const Place& place : places) WriteScript(place.file, "printf '" + place.label + "' > '" + out + "'\n");

  // Put back what the test changes, however it ends.
  struct Restore {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Sized in advance so that getcwd can write into it; it is cut to the real length further
    // down.
    std::string folder = std::string(PATH_MAX, '\0');
    const Place* places;
    // Runs on a failed ASSERT as well. Files the loop has already deleted are simply not found
    // again, and that result is ignored. It reads places, which is declared earlier and so still
    // exists here.
    ~Restore() {
      if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << folder;
      setenv("PATH", path.c_str(), 1);
      for (int i = 0; i < 3; ++i) unlink(places[i].file.c_str());
    }
  } restore{.places = places};
  ASSERT_NE(getcwd(restore.folder.data(), restore.folder.size()), nullptr);
  restore.folder.resize(std::char_traits<char>::length(restore.folder.c_str()));
  // The sandbox folder goes in front of the old PATH and does not replace it, so ordinary programs
  // can still be found.
  setenv("PATH", (onPath + ":" + restore.path).c_str(), 1);
  ASSERT_EQ(chdir(current.c_str()), 0);

  // All three files exist in the first round, so the program folder must win. Each round deletes
  // the winner, which leaves the current folder to win the second and PATH the third.
  for (const Place& place : places) {
    unlink(out.c_str());
    Started child = Start(nullptr, Wide(name) + L" arg");
    EXPECT_TRUE(child.ok) << place.label << ": " << child.error;
    if (child.ok) {
      EXPECT_EQ(Finish(child.info), 0u) << place.label;
    }
    EXPECT_EQ(ReadFile(out), place.label);
    unlink(place.file.c_str());  // the next place is looked at once this one is gone
  }
  // All three copies are gone by now, so the same name must fail; an earlier location that was
  // remembered would show up here.
  Started none = Start(nullptr, Wide(name));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProcessTest, RefusedStarts) {
  std::string plain = sandbox_.Path("plain");
  WriteFile(plain, "#!/bin/sh\nexit 0\n");
  // The content would run, but the execute bit is missing, so access is the one reason for the
  // refusal.
  chmod(plain.c_str(), 0644);
  std::string garbage = sandbox_.Path("garbage");
  WriteFile(garbage, std::string("\x01\x02\x03\x04 not a program"));
  // The reverse case: the file may be executed, but it has neither a program header nor a script
  // line, so the format is the reason.
  chmod(garbage.c_str(), 0755);
  std::string folder = sandbox_.Path("folder");
  mkdir(folder.c_str(), 0700);
  std::string missingFolder = sandbox_.Path("no-such-folder");

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // A writable array, because the command line parameter is not const. The two rows that use it
  // call CreateProcessW directly, since Start fills in both structures itself.
  wchar_t sh[] = L"/bin/sh -c true";
  struct Row {
    const char* label;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Row rows[] = {
      {"unknown program", [] { return Start(nullptr, L"lumetra-no-such-program-anywhere").ok; }, ERROR_FILE_NOT_FOUND},
      {"missing path", [&] { return Start(nullptr, Wide(sandbox_.Path("missing"))).ok; }, ERROR_FILE_NOT_FOUND},
      {"missing application", [&] { return Start(Wide(sandbox_.Path("missing")).c_str(), L"x").ok; },
       ERROR_FILE_NOT_FOUND},
      {"not executable", [&] { return Start(nullptr, Wide(plain)).ok; }, ERROR_ACCESS_DENIED},
      {"a folder", [&] { return Start(nullptr, Wide(folder)).ok; }, ERROR_ACCESS_DENIED},
      {"not a program", [&] { return Start(nullptr, Wide(garbage)).ok; }, ERROR_BAD_EXE_FORMAT},
      {"missing working folder",
       [&] { return Start(nullptr, L"/bin/sh -c true", nullptr, 0, Wide(missingFolder).c_str()).ok; }, ERROR_DIRECTORY},
      {"no names", [] { return Start(nullptr, L"").ok; }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [] { return Start(nullptr, L"/bin/sh -c true", nullptr, CREATE_SUSPENDED).ok; },
       ERROR_INVALID_PARAMETER},
      {"no start-up information",
       [&] { return CreateProcessW(nullptr, sh, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info); },
       ERROR_INVALID_PARAMETER},
      {"no process information",
       [&] { return CreateProcessW(nullptr, sh, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    // Start clears the last error itself, but the rows that call CreateProcessW directly rely on
    // this line.
    SetLastError(0);
    EXPECT_FALSE(row.call()) << row.label;
    EXPECT_EQ(GetLastError(), row.error) << row.label;
  }
}

TEST_F(ProcessTest, AcceptedFlagsStartNormally) {
  // These flags have to be accepted together without changing the outcome, unlike
  // CREATE_SUSPENDED, which the table above expects to be refused.
  Started child = Start(nullptr, L"/bin/sh -c \"exit 0\"", nullptr,
                        DETACHED_PROCESS | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW);
  ASSERT_TRUE(child.ok) << child.error;
  EXPECT_EQ(Finish(child.info), 0u);
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  int open = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(open, 0);
  std::string out = sandbox_.Path("fds.txt");
  std::string script = sandbox_.Path("fds.sh");
  // The script looks up the parent's descriptor number in its own process. It also checks that
  // descriptor 2 is still there, so closing too much fails the test just as closing too little
  // does.
  WriteScript(script, "if [ -e /proc/self/fd/" + std::to_string(open) + " ]; then r=open; else r=closed; fi\n" +
                          "[ -e /proc/self/fd/2 ] && r=\"$r,stderr\"\nprintf %s \"$r\" > '" + out + "'\n");
  Started child = Start(nullptr, Wide(script));
  ASSERT_TRUE(child.ok) << child.error;
  EXPECT_EQ(Finish(child.info), 0u);
  EXPECT_EQ(ReadFile(out), "closed,stderr");
  close(open);
}

TEST_F(ProcessTest, ChildrenAreCollectedWithoutWaitOrClose) {
  Started ended = Start(nullptr, L"/bin/sh -c \"exit 0\"");
  ASSERT_TRUE(ended.ok);
  // Both handles are closed without a wait, perhaps while the child still runs, so collecting it
  // cannot depend on someone holding a handle.
  EXPECT_TRUE(CloseHandle(ended.info.hProcess));
  EXPECT_TRUE(CloseHandle(ended.info.hThread));
  EXPECT_TRUE(Collected(static_cast<pid_t>(ended.info.dwProcessId)));

  // Handles kept but never waited on: the child is still collected once it ends.
  Started kept = Start(nullptr, L"/bin/sh -c \"exit 5\"");
  ASSERT_TRUE(kept.ok);
  EXPECT_TRUE(Collected(static_cast<pid_t>(kept.info.dwProcessId)));
  // The system's record of the child is already gone at this point, so the exit code has to come
  // from what was stored for the handle when the child was collected.
  EXPECT_EQ(Finish(kept.info), 5u);
}

TEST_F(ProcessTest, TheProcessEndsNormallyWhileAChildRuns) {
  // The process id travels through a file because RunInChild hands back no more than an exit
  // status.
  std::string pidFile = sandbox_.Path("pid.txt");
  int status = RunInChild([&] {
    Started child = Start(nullptr, L"sleep 300");
    if (!child.ok) return 2;
    WriteFile(pidFile, std::to_string(child.info.dwProcessId));
    std::exit(0);  // static destruction runs while the reaper still waits for the child
  });
  EXPECT_EQ(status, 0);
  std::string pid = ReadFile(pidFile);
  // This has to stop the test, because stol throws on an empty string.
  ASSERT_FALSE(pid.empty());
  // The sleep outlives the process that started it and would otherwise linger for up to 300
  // seconds.
  kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

TEST_F(ProcessTest, HandlesThatAreNoChild) {
  DWORD code = 0;
  // The calling process is by definition still running, so its own handle is valid and gives
  // STILL_ACTIVE.
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());

  // An event is a good handle of the wrong kind: it must be refused as a process instead of giving
  // some code or id.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeProcess(event, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcessId(event), 0u);
  CloseHandle(event);

  Started child = Start(nullptr, L"/bin/sh -c \"exit 0\"");
  ASSERT_TRUE(child.ok);
  // The handle is valid here, so the error can only be about the missing place for the result.
  EXPECT_FALSE(GetExitCodeProcess(child.info.hProcess, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE process = child.info.hProcess;
  Finish(child.info);
  SetLastError(0);
  // Finish has closed this handle and nothing was opened since, so the old value must be refused
  // and not answered from a remembered child.
  EXPECT_FALSE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
