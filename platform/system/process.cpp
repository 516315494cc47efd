// CreateProcessW of the layer: the program found as Windows looks for it, started with
// posix_spawn (only the standard descriptors reach it), and collected by a reaper thread of its
// own that signals the process and thread handles when the child ends.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <win/lumetra_test_hooks.h>
#include <win/process.h>
#include <win/security.h>
#include <win/shellapi.h>

#include "platform/core/errors.h"
#include "platform/core/kernel.h"
#include "platform/core/native_window_seam.h"
#include "platform/core/places.h"
#include "platform/core/program_seam.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"
#include "platform/system/process_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using lumetra::platform::KernelLock;
using lumetra::platform::KernelObject;
using lumetra::platform::Utf8;

constexpr DWORD kAcceptedFlags =
    DETACHED_PROCESS | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
// Reported when the child's status cannot be collected (something else reaped it).
constexpr DWORD kUnknownExitCode = 0xFFFFFFFF;
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// A started child. Signalled once it has ended and been collected.
class ChildProcess : public KernelObject {
public:
  bool TryAcquire(DWORD, bool&) override { return finished; }

  // All guarded by KernelLock.
  pid_t pid = 0;
  bool started = false;    // the spawn succeeded; the reaper may wait for pid
  bool abandoned = false;  // the spawn failed; the reaper has nothing to wait for
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

// The child's first thread: signalled together with its process.
class ChildThread : public KernelObject {
public:
  explicit ChildThread(std::shared_ptr<ChildProcess> process) : m_process(std::move(process)) {}
  bool TryAcquire(DWORD, bool&) override { return m_process->finished; }

private:
  const std::shared_ptr<ChildProcess> m_process;  // set once at creation
};

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return kUnknownExitCode;
}

// Runs on a detached thread per child: waits until the spawn is decided, then collects exactly
// that pid. It uses only the kernel lock (which outlives static destruction) and the objects it
// holds, so it is safe while the process ends.
void Reap(std::shared_ptr<ChildProcess> process, std::shared_ptr<ChildThread> thread) {
  pid_t pid;
  {
    std::unique_lock<std::mutex> lock(KernelLock());
    std::condition_variable decided;
    process->AddWaiter(&decided);
    decided.wait(lock, [&] { return process->started || process->abandoned; });
    process->RemoveWaiter(&decided);
    if (!process->started) return;
    pid = process->pid;
  }
  int status = 0;
  pid_t result;
  while ((result = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
  DWORD code = kUnknownExitCode;
  if (result == pid)
    code = ExitCodeOf(status);
  else
    OutputDebugStringA(("CreateProcessW: the status of child " + std::to_string(pid) +
                        " could not be collected: " + std::strerror(errno) + "\n")
                           .c_str());
  std::lock_guard<std::mutex> guard(KernelLock());
  process->exitCode = code;
  process->finished = true;
  process->WakeWaiters();
  thread->WakeWaiters();
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The file to run for a program name, or empty with *error set (ERROR_FILE_NOT_FOUND or
// ERROR_ACCESS_DENIED). base is the folder a relative path starts from.
std::string FindProgram(const std::string& name, const std::string& base, DWORD* error) {
  if (name.find('/') != std::string::npos) {
    std::string path = name[0] == '/' ? name : JoinPath(base, name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      return std::string();
    }
    if (!S_ISREG(st.st_mode)) {
      *error = ERROR_ACCESS_DENIED;
      return std::string();
    }
    return path;  // whether it can be run, the spawn says
  }
  std::vector<std::string> folders = {lumetra::platform::ProgramFolder(), CurrentFolder()};
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // an empty entry would mean the current folder, which was looked at already
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // A file of that name that cannot be run is passed over, as the shell does, but it makes the
  // failure a denial rather than a missing program.
  bool sawFile = false;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string candidate = JoinPath(folder, name);
    if (IsExecutableFile(candidate)) return candidate;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) sawFile = true;
  }
  *error = sawFile ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  return std::string();
}

// The words of a command line, as CommandLineToArgvW gives them.
bool SplitCommandLine(LPCWSTR commandLine, std::vector<std::string>& words) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
  if (!argv) return false;
  for (int i = 0; i < count; ++i) words.push_back(Utf8(argv[i]));
  LocalFree(argv);
  return true;
}

// The "name=value" texts of an environment block.
std::vector<std::string> ReadEnvironment(LPVOID block, bool wide) {
  std::vector<std::string> entries;
  if (wide) {
    for (auto* p = static_cast<const wchar_t*>(block); *p; p += std::wcslen(p) + 1) entries.push_back(Utf8(p));
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  }
  return entries;
}

// This process's environment, the startup id naming the user's latest action: a program
// started in answer to it may come to the front for it (X's startup notification).
std::vector<std::string> WithStartupId(unsigned long time) {
  std::vector<std::string> entries;
  for (char** p = environ; p && *p; ++p)
    if (std::strncmp(*p, "DESKTOP_STARTUP_ID=", 19) != 0) entries.emplace_back(*p);
  entries.push_back("DESKTOP_STARTUP_ID=lumetra-" + std::to_string(::getpid()) + "_TIME" + std::to_string(time));
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct SpawnActions {
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t actions;
};

struct SpawnAttributes {
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t attributes;
};

DWORD SpawnError(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return lumetra::platform::ErrorFromErrno(error);
  }
}

// Starts the child as another user: fork, then the groups, group and user before the program.
// Only calls that are safe after a fork run in the child; a failure comes back through a pipe.
int SpawnAsUser(const lumetra::platform::ProcessIdentity& identity, const std::string& program,
                std::vector<std::string>& args, std::vector<std::string>* environment, const std::string& folder,
                pid_t* pid) {
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp;
  if (environment) envp = Pointers(*environment);
  char** childEnvironment = environment ? envp.data() : environ;
  // The child gets none of our standard streams: they may be the manager's or a terminal of ours.
  int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return errno;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    close(nothing);
    return error;
  }
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = fork();
  if (child == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int failure = 0;
    if (setgroups(identity.groups.size(), identity.groups.data()) != 0 || setgid(identity.gid) != 0 ||
        setuid(identity.uid) != 0 || setsid() < 0 || (!folder.empty() && chdir(folder.c_str()) != 0))
      failure = errno;
    for (int stream = STDIN_FILENO; failure == 0 && stream <= STDERR_FILENO; ++stream)
      if ((stream == nothing ? fcntl(stream, F_SETFD, 0) : dup2(nothing, stream)) < 0) failure = errno;
    if (failure == 0) {
      if (report[1] > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, static_cast<unsigned>(report[1]) - 1, 0);
      close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
      execve(program.c_str(), argv.data(), childEnvironment);
      failure = errno;
    }
    ssize_t sent = write(report[1], &failure, sizeof failure);
    (void)sent;
    _exit(127);
  }
  int forkError = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(nothing);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return forkError;
  }
  int failure = 0;
  ssize_t got;
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {}
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return failure ? failure : EINVAL;
  }
  *pid = child;
  return 0;
}

// Starts the child; 0 or the errno of the failure.
int Spawn(const std::string& program, std::vector<std::string>& args, std::vector<std::string>* environment,
          const std::string& folder, pid_t* pid, const lumetra::platform::ProcessIdentity* identity = nullptr) {
  if (identity) return SpawnAsUser(*identity, program, args, environment, folder, pid);
  SpawnActions actions;
  if (!folder.empty() && posix_spawn_file_actions_addchdir_np(&actions.actions, folder.c_str()) != 0) return ENOMEM;
  // Our descriptors are close-on-exec already; this makes sure of it for any that are not.
  if (posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1) != 0) return ENOMEM;

  // The child starts with no blocked signals and with the usual ones not ignored, whatever this
  // process (a network library ignoring SIGPIPE, a thread blocking signals) set for itself.
  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal :
       {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp;
  if (environment) envp = Pointers(*environment);
  return posix_spawn(pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(),
                     environment ? envp.data() : environ);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  return lumetra::platform::CreateProcessAs(nullptr, nullptr, applicationName, commandLine, creationFlags, environment,
                                            currentDirectory, startupInfo, processInformation);
}

BOOL lumetra::platform::CreateProcessAs(const ProcessIdentity* identity,
                                        const std::vector<std::string>* userEnvironment, LPCWSTR applicationName,
                                        LPWSTR commandLine, DWORD creationFlags, LPVOID environment,
                                        LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                        LPPROCESS_INFORMATION processInformation) {
  // another user's start needs root; the same user's is a plain start
  if (identity && identity->uid == ::getuid() && identity->uid == ::geteuid()) identity = nullptr;
  if (identity && ::geteuid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  bool noApplication = !applicationName || !*applicationName;
  bool noCommandLine = !commandLine || !*commandLine;
  if (!startupInfo || !processInformation || (noApplication && noCommandLine) || (creationFlags & ~kAcceptedFlags) != 0)
    return Fail(ERROR_INVALID_PARAMETER);

  std::vector<std::string> args;
  if (noCommandLine)
    args.push_back(Utf8(applicationName));
  else if (!SplitCommandLine(commandLine, args))
    return FALSE;
  if (args.empty()) return Fail(ERROR_INVALID_PARAMETER);
  std::string name = noApplication ? args[0] : Utf8(applicationName);
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER);

  DWORD simulatedExit = 0;
  if (lumetra::platform::RunSimulatedProgram(name, noCommandLine ? std::wstring(applicationName) : commandLine, args,
                                             simulatedExit)) {
    auto ended = std::make_shared<ChildProcess>();
    {
      std::lock_guard<std::mutex> guard(KernelLock());
      ended->abandoned = true;                          // no pid for a reaper
      ended->finished = simulatedExit != STILL_ACTIVE;  // a hung run never ends
      ended->exitCode = simulatedExit;
    }
    processInformation->hProcess = lumetra::platform::InsertHandle(ended);
    processInformation->hThread = lumetra::platform::InsertHandle(std::make_shared<ChildThread>(ended));
    processInformation->dwProcessId = processInformation->dwThreadId = 0;
    return TRUE;
  }

  std::string folder;
  if (currentDirectory && *currentDirectory) {
    folder = Utf8(currentDirectory);
    if (!IsFolder(folder)) return Fail(ERROR_DIRECTORY);
  }
  DWORD error = ERROR_SUCCESS;
  std::string program = FindProgram(name, folder.empty() ? CurrentFolder() : folder, &error);
  if (program.empty()) return Fail(error);
  // the child changes folder before it starts the program: a relative path (a relative
  // working folder, a relative PATH entry) would be taken from the wrong place
  if (program[0] != '/') program = JoinPath(CurrentFolder(), program);

  std::vector<std::string> block;
  if (environment)
    block = ReadEnvironment(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
  else if (userEnvironment)
    block = *userEnvironment;
  bool ownBlock = environment || userEnvironment;
  if (!ownBlock && !identity) {
    if (unsigned long time = lumetra::platform::LastUserTime()) {
      block = WithStartupId(time);
      ownBlock = true;
    }
  }

  // The reaper is started before the child, so a child never exists without one.
  auto process = std::make_shared<ChildProcess>();
  auto thread = std::make_shared<ChildThread>(process);
  try {
    std::thread(Reap, process, thread).detach();
  } catch (const std::system_error&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }

  pid_t pid = 0;
  int spawnError = Spawn(program, args, ownBlock ? &block : nullptr, folder, &pid, identity);
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    if (spawnError == 0) {
      process->pid = pid;
      process->started = true;
    } else {
      process->abandoned = true;
    }
    process->WakeWaiters();
  }
  if (spawnError != 0) return Fail(SpawnError(spawnError));

  processInformation->hProcess = lumetra::platform::InsertHandle(process);
  processInformation->hThread = lumetra::platform::InsertHandle(thread);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (process == kCurrentProcess) {
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto child = lumetra::platform::LookupHandleAs<ChildProcess>(process);
  if (!child) return FALSE;
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(KernelLock());
  *exitCode = child->finished ? child->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  if (process == kCurrentProcess) return GetCurrentProcessId();
  auto child = lumetra::platform::LookupHandleAs<ChildProcess>(process);
  if (!child) return 0;
  std::lock_guard<std::mutex> guard(KernelLock());
  return static_cast<DWORD>(child->pid);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  std::wstring folder = lumetra::platform::Wide(lumetra::platform::SystemFolder());
  if (!buffer || size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
  std::wmemcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<UINT>(folder.size());
}

// ---- WinExec -------------------------------------------------------------------------------

namespace {
using WinExecHooks = lumetra::platform::Hooks<LumetraWinExecRecord>;
}

UINT WinExec(LPCSTR commandLine, UINT) {
  UINT result = 0;
  if (commandLine && *commandLine) {
    std::wstring line = lumetra::platform::Wide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      WaitForSingleObject(info.hProcess, INFINITE);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
      result = 33;
    } else {
      DWORD error = GetLastError();
      result = error == ERROR_FILE_NOT_FOUND ? 2 : (error != 0 && error <= 31 ? error : 0);
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  WinExecHooks::Get().records.Add(LumetraWinExecRecord{commandLine ? commandLine : "", result});
  return result;
}

std::vector<LumetraWinExecRecord> LumetraWinExecTakeRecords() { return WinExecHooks::Get().records.Take(); }
