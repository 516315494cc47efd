// The real main program started as a child process in a sandbox: start-up and shutdown order
// in the performance log, the exit code, the clean-end mark, fatal start-ups and a second copy.
#include "shared/lumetra.registry.h"
#include "shared/lumetra.settings.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::Sandbox;

pid_t Start(const std::vector<std::string>& arguments) {
  return lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", arguments);
}

int Wait(pid_t pid) { return lumetra::testing::WaitForExit(pid); }

// The first file in the sandbox whose path ends with the suffix and holds the part.
std::string FindLog(const Sandbox& sandbox, const std::string& suffix, const std::string& part = "") {
  return lumetra::testing::FindFileEndingIn(sandbox.Root(), suffix, part);
}

std::string PerfLog(const Sandbox& sandbox) {
  std::string path = FindLog(sandbox, "lumetra.jukebox.perf.log");
  return path.empty() ? "" : lumetra::testing::ReadFile(path);
}

// Waits up to 20 s for the text in the performance log: the message loop is about to run.
bool WaitForPerf(const Sandbox& sandbox, const std::string& text) {
  return lumetra::testing::WaitFor([&] { return PerfLog(sandbox).find(text) != std::string::npos; },
                                   std::chrono::seconds(20));
}

bool ShutdownOkay(bool missing) { return lumetra::settings::CUserSettings().FindBool(L"ShutdownOkay", missing); }

class StartupTest : public lumetra::testing::SandboxTest {};

TEST_F(StartupTest, SignalEndsTheRunInOrderWithTimingLinesAndACleanMark) {
  struct Row {
    const char* label;
    int signal;
  } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP, the terminal closed", SIGHUP}};
  for (const Row& row : rows) {
    Sandbox sandbox;  // a fresh sysroot per row
    pid_t pid = Start({"-no_tray_app", "-no_crash_check"});
    ASSERT_TRUE(WaitForPerf(sandbox, " secs to create gui.")) << row.label;
    ASSERT_EQ(kill(pid, row.signal), 0) << row.label;
    EXPECT_EQ(Wait(pid), 0) << row.label;

    std::string perf = PerfLog(sandbox);
    std::vector<std::string> order = {" secs to create library: ",       " secs to create device library: ",
                                      " secs to open database.",         " secs to open device database.",
                                      " secs to create media helper.",   " secs to create player.",
                                      " secs to create jukebox object.", " secs to create gui.",
                                      " secs uptime for jukebox."};
    size_t at = 0;
    for (const auto& text : order) {
      size_t found = perf.find(text, at);
      EXPECT_NE(found, std::string::npos) << row.label << ": " << text;
      if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(ShutdownOkay(false)) << row.label;
  }
}

TEST_F(StartupTest, TheMessageLoopsExitCodeIsTheProcessExitCode) {
  pid_t pid = Start({"-no_tray_app", "-no_crash_check"});
  ASSERT_TRUE(WaitForPerf(sandbox_, " secs to create gui."));
  HWND window = nullptr;
  for (int i = 0; i < 2000 && !window; ++i) {
    window = FindWindowW(L"GuiLibWindowClass", nullptr);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(window, nullptr) << "the main window of the running program";
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, static_cast<DWORD>(pid));
  // the start-up brings its main window to the front right after the gui's timing line
  HWND foreground = nullptr;
  for (int i = 0; i < 2000 && foreground != window; ++i) {
    foreground = GetForegroundWindow();
    if (foreground != window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(foreground, window);

  // the shutdown message ends the loop with 0, whatever parameter a sender gives it
  UINT shutdown = RegisterWindowMessageW(L"LumetraShutdownMessage");
  ASSERT_TRUE(PostMessageW(window, shutdown, 3, 0));
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_NE(PerfLog(sandbox_).find(" secs uptime for jukebox."), std::string::npos);
  std::string qos = lumetra::testing::ReadFile(FindLog(sandbox_, ".xml", "/qoslogs/qoslog."));
  EXPECT_NE(qos.find("<event name=\"Shutdown\"><attribute name=\"shutdown\" value=\"0\"/></event>"), std::string::npos)
      << qos;
  EXPECT_TRUE(ShutdownOkay(false));
}

// A run's logs land in the user's XDG state folder and its caches and temporary files in the XDG
// cache folder, each under lumetra/<company folder>; the data folder keeps only the library, the
// settings and their backups. With the XDG variables set, their folders are used instead.
TEST_F(StartupTest, ARunsLogsAndCachesAreInTheStateAndCacheFolders) {
  const char* home = std::getenv("HOME");
  const std::string user = home && *home ? home : "";
  struct Row {
    const char* label;
    const char* state;  // XDG_STATE_HOME, XDG_CACHE_HOME and XDG_DATA_HOME, null for unset
    const char* cache;
    const char* data;
    std::string stateFolder;  // what they resolve to inside the sandbox
    std::string cacheFolder;
    std::string dataFolder;
  } rows[] = {
      {"the defaults below the home folder", nullptr, nullptr, nullptr, user + "/.local/state", user + "/.cache",
       user + "/.local/share"},
      {"the XDG variables", "/xdg/state", "/xdg/cache", "/xdg/data", "/xdg/state", "/xdg/cache", "/xdg/data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Sandbox sandbox;
    lumetra::testing::ScopedEnv state("XDG_STATE_HOME", row.state);
    lumetra::testing::ScopedEnv cache("XDG_CACHE_HOME", row.cache);
    lumetra::testing::ScopedEnv data("XDG_DATA_HOME", row.data);
    lumetra::testing::Child program(Start({"-no_tray_app", "-no_crash_check"}));
    ASSERT_TRUE(WaitForPerf(sandbox, " secs to create gui."));
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_EQ(program.Wait(), 0);

    const std::string logs = sandbox.Path(row.stateFolder + "/lumetra/Didivuv");
    const std::string caches = sandbox.Path(row.cacheFolder + "/lumetra/Didivuv");
    const std::string own = sandbox.Path(row.dataFolder + "/lumetra/Didivuv");
    for (const std::string& file :
         {logs + "/logging/lumetra.jukebox.diag.log", logs + "/logging/lumetra.jukebox.perf.log", own + "/jukebox.db3"})
      EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_NE(FindLog(sandbox, ".xml", row.stateFolder + "/lumetra/Didivuv/qoslogs/qoslog."), "")
        << "the run's quality log";
    for (const std::string& folder : {logs + "/crashlogs", logs + "/playlogs", caches + "/artcache", caches + "/temp"})
      EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    for (const char* name : {"logging", "crashlogs", "playlogs", "qoslogs", "artcache", "temp"})
      EXPECT_FALSE(std::filesystem::exists(own + "/" + name)) << name << " in the data folder";
    // the log was written up to the end of the run
    std::string perf = PerfLog(sandbox);
    EXPECT_NE(perf.find(" secs uptime for jukebox."), std::string::npos);
  }
}

TEST_F(StartupTest, SecondCopyHandsItsLineToTheFirstAndEndsWithZero) {
  pid_t first = Start({"-no_tray_app"});
  ASSERT_TRUE(WaitForPerf(sandbox_, " secs to create gui."));
  ASSERT_FALSE(ShutdownOkay(true)) << "a running copy is not yet a clean end";
  pid_t second = Start({"-no_tray_app", "-play", "/music/a.mp3"});
  EXPECT_EQ(Wait(second), 0);
  // the second copy ran no checks and marked nothing: a false mark would read as a crash
  EXPECT_FALSE(ShutdownOkay(true));
  EXPECT_FALSE(lumetra::settings::CUserSettings().FindBool(L"CrashLastRun", false));
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first copy must still run";
  // one start-up only: the second copy wrote no timing lines of its own
  std::string perf = PerfLog(sandbox_);
  EXPECT_EQ(perf.find(" secs to create gui."), perf.rfind(" secs to create gui."));
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
}

TEST_F(StartupTest, HelpEndsAtOnceWithZeroAndNoLogs) {
  EXPECT_EQ(Wait(Start({"-h"})), 0);
  EXPECT_EQ(FindLog(sandbox_, "lumetra.jukebox.perf.log"), "");
}

TEST_F(StartupTest, FatalStartupShowsTheErrorBoxEndsNonZeroAndIsNotMarkedClean) {
  // a file where the user's data folder must go: the application object cannot make it
  const char* home = std::getenv("HOME");
  lumetra::testing::WriteFile(sandbox_.Path(std::string(home && *home ? home : "") + "/.local"), "not a folder");
  // the headless box says why on standard error by itself, without the debugger output
  lumetra::testing::ScopedEnv debugOutput("LUMETRA_DEBUG_OUTPUT", nullptr);
  std::string errors = sandbox_.Path("stderr.txt");
  pid_t pid =
      lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", {"-no_tray_app"}, errors);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_EQ(PerfLog(sandbox_).find(" secs to create gui."), std::string::npos);
  EXPECT_FALSE(ShutdownOkay(false));

  // the box as the headless layer writes it: caption, error icon with OK, then the text
  std::string text = lumetra::testing::ReadFile(errors);
  size_t box = text.find("MessageBox \"Lumetra Software Player\" [0x00000010]: FATAL ERROR!\n\nFile:\t");
  ASSERT_NE(box, std::string::npos) << text;
  size_t at = box;
  for (const char* part : {"\nLine:\t", "\nPath:\t", "\nFunc:\t", "()\n\nExp:\t", " -> IDOK"}) {
    size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << " in " << text.substr(box);
    if (found != std::string::npos) at = found;
  }
}

// A user hive whose pages are noise ends the start-up; the box the user sees and the diag log
// say which file is damaged, not only that the registry is.
TEST_F(StartupTest, ADamagedUserHiveIsNamedInTheFatalBoxAndTheDiagLog) {
  // the hive of an earlier run: settings of a few pages, all of them in the file itself
  ASSERT_EQ(lumetra::testing::RunInChild([] {
              for (int k = 0; k < 40; ++k) {
                lumetra::win32::CRegistry key;
                key.Create(HKEY_CURRENT_USER, (L"Software\\Lumetra\\Earlier\\K" + std::to_wstring(k)).c_str());
                for (int v = 0; v < 10; ++v)
                  key.SetString((L"v" + std::to_wstring(v)).c_str(), std::wstring(200, L'a'));
              }
              return 0;
            }),
            0);
  const std::string hive = FindLog(sandbox_, "/lumetra/registry/user.db");
  ASSERT_NE(hive, "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);  // the last connection: the log goes with it
  // every page after the first, which keeps the header, becomes noise
  std::string bytes = lumetra::testing::ReadFile(hive);
  ASSERT_GT(bytes.size(), 4096u * 4);
  std::mt19937 noise(7);
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(noise());
  lumetra::testing::WriteFile(hive, bytes);

  lumetra::testing::ScopedEnv debugOutput("LUMETRA_DEBUG_OUTPUT", nullptr);
  std::string errors = sandbox_.Path("stderr.txt");
  pid_t pid = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                             {"-no_tray_app", "-no_crash_check"}, errors);
  EXPECT_EQ(Wait(pid), 1) << "a fatal start-up";
  std::string text = lumetra::testing::ReadFile(errors);
  size_t box = text.find("MessageBox \"Lumetra Software Player\" [0x00000010]: FATAL ERROR!");
  ASSERT_NE(box, std::string::npos) << text;
  EXPECT_NE(text.find("The registry hive file " + hive + " is damaged", box), std::string::npos) << text.substr(box);
  std::string diag = lumetra::testing::ReadFile(FindLog(sandbox_, "lumetra.jukebox.diag.log"));
  EXPECT_NE(diag.find("The registry hive file " + hive + " is damaged"), std::string::npos) << diag;
  // the reason is what SQLite found, not the text of a call that went well nor a heading
  for (const char* hollow : {"is damaged: not an error", "is damaged: ***", "is damaged: ."})
    EXPECT_EQ(text.find(hollow, box), std::string::npos) << hollow << " in " << text.substr(box);
}

const uid_t kNobody = 65534;

// Whether the user can reach the file: every folder above it theirs or open to others (a tree
// cloned into root's own home is not).
bool ReachableBy(uid_t user, const std::filesystem::path& file) {
  for (std::filesystem::path folder = file.parent_path();; folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return false;
    if (info.st_uid == user ? !(info.st_mode & S_IXUSR) : !(info.st_mode & S_IXOTH)) return false;
    if (folder == folder.root_path()) return true;
  }
}

// An ordinary user on a fresh machine: no installer made the machine-wide settings key and the
// machine hive may not be written. The program still reaches its message loop, and Ctrl-C
// ends it in order with a clean mark. Run with LUMETRA_ADMIN=0, and (when this test runs as
// root) as the unprivileged user "nobody" in a sandbox whose machine hive folder it cannot
// write.
pid_t StartAsNobody(const Sandbox& sandbox, const std::vector<std::string>& arguments) {
  const uid_t nobody = kNobody;
  // the sandbox is the user's; the machine's hive folder stays root's and read-only to them
  std::filesystem::create_directories(sandbox.Path("var/lib/lumetra/registry"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.Root()))
    if (entry.path().string().find("/var/lib/lumetra") == std::string::npos)
      if (chown(entry.path().c_str(), nobody, nobody) != 0) return -1;
  if (chown(sandbox.Root().c_str(), nobody, nobody) != 0) return -1;
  return lumetra::testing::StartProgramWith(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", arguments, [] {
    unsetenv("XDG_RUNTIME_DIR");  // root's runtime folder is not the user's
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
  });
}

TEST_F(StartupTest, OrdinaryUserOnAFreshMachineReachesTheLoopAndStopsOnCtrlC) {
  struct Row {
    const char* label;
    bool unprivileged;
  } rows[] = {{"LUMETRA_ADMIN=0", false}, {"the user nobody", true}};
  for (const Row& row : rows) {
    // where the user nobody can reach it, whatever temp folder the caller has
    Sandbox sandbox(false, lumetra::testing::SandboxPlace::AnyUsersTemp);
    if (row.unprivileged && geteuid() != 0) {
      std::cout << "skipped (not root, cannot drop to another user): " << row.label << "\n";
      continue;
    }
    if (row.unprivileged && !ReachableBy(kNobody, lumetra::testing::ProgramFolder() + "/lumetra.jukebox")) {
      std::cout << "skipped (the user nobody cannot reach the program's folder): " << row.label << "\n";
      continue;
    }
    // the first row is the non-administrator path of the layer itself, whoever runs the test
    lumetra::testing::ScopedEnv admin("LUMETRA_ADMIN", row.unprivileged ? nullptr : "0");
    pid_t pid = row.unprivileged ? StartAsNobody(sandbox, {"-no_tray_app"}) : Start({"-no_tray_app"});
    ASSERT_GT(pid, 0) << row.label;
    ASSERT_TRUE(WaitForPerf(sandbox, " secs to create gui.")) << row.label << ": the message loop was not reached";
    ASSERT_EQ(kill(pid, SIGINT), 0) << row.label;
    EXPECT_EQ(Wait(pid), 0) << row.label;
    EXPECT_NE(PerfLog(sandbox).find(" secs uptime for jukebox."), std::string::npos) << row.label;
    EXPECT_TRUE(ShutdownOkay(false)) << row.label;
    HKEY machine = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, KEY_READ, &machine),
              ERROR_FILE_NOT_FOUND)
        << row.label << ": the machine-wide key is still not there";
    if (machine) RegCloseKey(machine);
  }
}

// Without XDG_RUNTIME_DIR the runtime folder is /tmp/lumetra-<uid>, which anyone may create
// first. Such a folder ends the start-up at once, and what the program writes names it.
TEST_F(StartupTest, ARuntimeFolderThatIsNotOursEndsTheStartUpAtOnceNamingIt) {
  lumetra::testing::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  lumetra::testing::ScopedEnv debugOutput("LUMETRA_DEBUG_OUTPUT", "1");
  struct Row {
    const char* label;
    const char* why;
    std::function<bool(const std::string&, const std::string&)> make;  // false: cannot here
  } rows[] = {
      {"owned by another user", "belongs to another user",
       [](const std::string& folder, const std::string&) {
         if (geteuid() != 0) return false;  // only root can give a folder away
         return mkdir(folder.c_str(), 0700) == 0 && chown(folder.c_str(), geteuid() + 4242, getegid()) == 0;
       }},
      {"a link to a folder", "is a link",
       [](const std::string& folder, const std::string& elsewhere) {
         return mkdir(elsewhere.c_str(), 0700) == 0 && symlink(elsewhere.c_str(), folder.c_str()) == 0;
       }},
      {"a file in its place", "is not a folder",
       [](const std::string& folder, const std::string&) {
         lumetra::testing::WriteFile(folder, "not a folder");
         return true;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Sandbox sandbox;
    std::string folder = sandbox.Path("tmp/lumetra-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(sandbox.Path("tmp").c_str(), 01777), 0);
    if (!row.make(folder, sandbox.Path("elsewhere"))) {
      std::printf("row \"%s\" needs root; left out\n", row.label);
      continue;
    }
    std::string errors = sandbox.Path("stderr.txt");
    pid_t pid = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                               {"-no_tray_app", "-no_crash_check"}, errors);
    EXPECT_EQ(lumetra::testing::WaitForExit(pid, 60000), 1) << "a fatal start-up";
    std::string text = lumetra::testing::ReadFile(errors);
    EXPECT_NE(text.find("The runtime folder " + folder + " " + row.why), std::string::npos) << text;
    EXPECT_NE(text.find("MessageBox \"Lumetra Software Player\""), std::string::npos) << "the fatal box: " << text;
    EXPECT_EQ(text.find("no running copy answered"), std::string::npos) << text;
    chmod(folder.c_str(), 0700);
    if (chown(folder.c_str(), geteuid(), getegid()) != 0) {
      // a link or a file: the sandbox removes it either way
    }
  }
}

// The program run under this thread as its tracer, which is what a debugger is here. The
// future gives the exit code (-2 for a signal, -3 when tracing is not permitted).
struct TracedRun {
  pid_t pid = -1;
  std::future<int> exitCode;
};

TracedRun StartTraced(const std::vector<std::string>& arguments, const std::string& errorFile) {
  auto started = std::make_shared<std::promise<pid_t>>();
  std::future<pid_t> pid = started->get_future();
  std::vector<std::string> all = {lumetra::testing::ProgramFolder() + "/lumetra.jukebox"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // ptrace requests must come from the thread that is the tracer, so it forks too
  // LeakSanitizer cannot run under a tracer: a sanitizer build's program would end with 1
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0) environment.push_back(*e);
  const char* given = std::getenv("LSAN_OPTIONS");
  environment.push_back(std::string("LSAN_OPTIONS=") + (given ? std::string(given) + ":" : "") + "detect_leaks=0");
  auto done = std::async(std::launch::async, [all, environment, errorFile, started]() mutable {
    std::vector<char*> argv, envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    started->set_value(child);
    int status = 0;
    for (;;) {
      if (waitpid(child, &status, 0) != child) return -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status) == 125 ? -3 : WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return -2;
      // the stop at the start of the program is the tracer's own; other signals go through
      int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    }
  });
  return TracedRun{pid.get(), std::move(done)};
}

TEST_F(StartupTest, ComponentsRegisteredElsewhereAreQueriedOnlyUnderADebugger) {
  auto registerElsewhere = [] {
    lumetra::win32::CRegistry key;
    key.Create(HKEY_CLASSES_ROOT, L"CLSID\\{2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0}\\InprocServer32");
    key.SetString(nullptr, L"/elsewhere/liblumetra.browser.so");
  };
  registerElsewhere();
  lumetra::testing::ScopedEnv debugOutput("LUMETRA_DEBUG_OUTPUT", "1");
  lumetra::testing::ScopedEnv answers("LUMETRA_MSGBOX_SCRIPT", "IDYES");
  const std::string box =
      "MessageBox \"Lumetra Debug Message\" [0x00000034]: COM components may be incorrectly "
      "registered.\n\n    ";
  std::string errors = sandbox_.Path("stderr.txt");

  pid_t plain = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                               {"-no_tray_app", "-no_crash_check"}, errors);
  ASSERT_TRUE(WaitForPerf(sandbox_, " secs to create gui."));
  kill(plain, SIGTERM);
  EXPECT_EQ(Wait(plain), 0);
  EXPECT_EQ(lumetra::testing::ReadFile(errors).find("COM components"), std::string::npos) << "no debugger, no check";
  // the run's browser registered its own classes where the program is: elsewhere again
  registerElsewhere();

  TracedRun traced = StartTraced({"-no_tray_app", "-no_crash_check"}, errors);
  // the plain run wrote its timing lines first; the traced one is at its loop at the second
  auto guiLines = [&] {
    std::string perf = PerfLog(sandbox_);
    size_t count = 0;
    for (size_t at = perf.find(" secs to create gui."); at != std::string::npos;
         at = perf.find(" secs to create gui.", at + 1))
      ++count;
    return count;
  };
  // the bound only catches a hang: a loaded machine may take long to start the traced copy
  for (int i = 0; i < 30000 && guiLines() < 2; ++i)
    if (traced.exitCode.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
  if (traced.exitCode.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready &&
      traced.exitCode.get() == -3)
    GTEST_SKIP() << "tracing is not permitted here";
  kill(traced.pid, SIGTERM);
  EXPECT_EQ(traced.exitCode.get(), 0);
  std::string text = lumetra::testing::ReadFile(errors);
  std::string folder = lumetra::testing::ProgramFolder() + "/";
  for (auto& ch : folder) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(text.find(box + folder + "\n\nWould you like to register the correct COM components? -> IDYES"),
            std::string::npos)
      << text;
}

}  // namespace
