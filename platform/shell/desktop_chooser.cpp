// The desktop's chooser through the helper program: started without a shell, its answer read
// from a pipe while the caller's thread keeps dispatching its messages, as a modal dialog does.
#include "platform/shell/desktop_chooser.h"

#include "platform/core/native_window_seam.h"

#include <win/display.h>
#include <win/window.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace lumetra::platform {

namespace {

// Beside the layer's own file (the library, or the program that holds the layer's objects).
std::string HelperPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&DesktopChooserAvailable), &info) || !info.dli_fname) return "";
  std::error_code error;
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, error);
  if (error) return "";
  return (self.parent_path() / "lumetra.chooser").string();
}

std::vector<std::string> Arguments(const std::string& helper, const ChooserRequest& request) {
  std::vector<std::string> args{helper, request.folder ? "--folder" : "--files"};
  if (request.multiple) args.push_back("--multiple");
  if (!request.title.empty()) args.insert(args.end(), {"--title", request.title});
  if (!request.start.empty()) args.insert(args.end(), {"--start", request.start});
  for (const auto& [name, patterns] : request.filters) args.insert(args.end(), {"--filter", name, patterns});
  if (!request.filters.empty()) args.insert(args.end(), {"--filter-index", std::to_string(request.filterIndex)});
  if (unsigned long window = request.owner ? NativeWindowOf(request.owner) : 0)
    args.insert(args.end(), {"--parent", std::to_string(window)});
  return args;
}

pid_t Spawn(const std::vector<std::string>& args, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // the helper starts with the usual signals, whatever this process blocked or ignored
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Dispatches the thread's messages; false when a quit message came (posted again for the loop
// outside).
bool Dispatch() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

bool DesktopChooserAvailable() {
  if (std::strcmp(DisplayBackendName(), "xlib") != 0) return false;
  std::string helper = HelperPath();
  return !helper.empty() && access(helper.c_str(), X_OK) == 0;
}

std::vector<std::string> RunDesktopChooser(const ChooserRequest& request) {
  std::string helper = HelperPath();
  int fds[2];
  if (helper.empty() || pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = Spawn(Arguments(helper, request), fds[1]);
  close(fds[1]);
  if (pid <= 0) {
    close(fds[0]);
    return {};
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // the owner takes no input while its chooser is up
  bool disabled = request.owner && IsWindowEnabled(request.owner);
  if (disabled) EnableWindow(request.owner, FALSE);
  std::string answer;
  for (bool open = true; open;) {
    char buffer[4096];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    if (!Dispatch()) {
      kill(pid, SIGTERM);
      answer.clear();
      open = false;
    }
  }
  close(fds[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  if (disabled) {
    EnableWindow(request.owner, TRUE);
    SetForegroundWindow(request.owner);
  }
  // "ok", then the paths, each ended by a null byte
  std::vector<std::string> chosen;
  size_t at = answer.find('\0');
  if (at == std::string::npos || answer.compare(0, at, "ok") != 0) return {};
  for (size_t start = at + 1; start < answer.size();) {
    size_t end = answer.find('\0', start);
    if (end == std::string::npos) break;  // a cut answer: its last path is not whole
    if (end > start) chosen.push_back(answer.substr(start, end - start));
    start = end + 1;
  }
  return chosen;
}

}  // namespace lumetra::platform
