// The desktop's chooser and message box through the helper program: started without a shell,
// with GTK's settings kept in memory (no warnings about a settings service on the terminal), its
// answer read from a pipe while the caller's thread keeps dispatching its messages, as a modal
// dialog does, and what it says on its standard error written to the log. A chooser opens where
// the last one of its kind was left, else in the music folder.
#include "platform/shell/desktop_chooser.h"

#include "platform/core/msgbox_seam.h"
#include "platform/core/native_window_seam.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/registry.h>
#include <win/window.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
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

// The caller's environment with GTK's settings in memory.
std::vector<std::string> HelperEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "GSETTINGS_BACKEND=", 18) != 0) out.push_back(*e);
  out.push_back("GSETTINGS_BACKEND=memory");
  return out;
}

pid_t Spawn(const std::vector<std::string>& args, int output, int errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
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
  std::vector<std::string> environment = HelperEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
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

static std::atomic<bool> g_helperInstalled{true};  // false while a test says the helper is missing

bool DesktopChooserAvailable() {
  if (std::strcmp(DisplayBackendName(), "xlib") != 0 || !g_helperInstalled) return false;
  std::string helper = HelperPath();
  return !helper.empty() && access(helper.c_str(), X_OK) == 0;
}

namespace {

// What the helper (GTK, GLib) says on its standard error goes to the log, a line each, not to
// the terminal: reads what is there; at the end (last) the rest, a line without its end too.
void LogHelperLines(int fd, std::string& pending, bool last) {
  if (fd < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
    OutputDebugStringA(("lumetra.chooser: " + pending.substr(0, end + 1)).c_str());
  if (last && !pending.empty()) OutputDebugStringA(("lumetra.chooser: " + pending + "\n").c_str());
}

// Runs the helper with the arguments, modal for the owner, and gives what it wrote; quit tells
// whether a quit message ended it.
std::string RunHelper(const std::vector<std::string>& args, HWND owner, bool* quit = nullptr) {
  if (quit) *quit = false;
  int fds[2], errors[2] = {-1, -1};
  if (args.empty() || args[0].empty() || pipe2(fds, O_CLOEXEC) != 0) return {};
  if (pipe2(errors, O_CLOEXEC) != 0) errors[0] = errors[1] = -1;  // its messages then go where ours go
  pid_t pid = Spawn(args, fds[1], errors[1]);
  close(fds[1]);
  if (errors[1] >= 0) close(errors[1]);
  if (pid <= 0) {
    close(fds[0]);
    if (errors[0] >= 0) close(errors[0]);
    return {};
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (errors[0] >= 0) fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
  std::string said;
  // the owner takes no input while its dialog is up
  bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  std::string answer;
  for (bool open = true; open;) {
    char buffer[4096];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    LogHelperLines(errors[0], said, false);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    if (!Dispatch()) {
      if (quit) *quit = true;
      kill(pid, SIGTERM);
      answer.clear();
      open = false;
    }
  }
  close(fds[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  if (errors[0] >= 0) {
    LogHelperLines(errors[0], said, true);
    close(errors[0]);
  }
  if (disabled) {
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
  }
  return answer;
}

// The folder the last chooser of the kind was left in, kept for the user.
const wchar_t kLastFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\LastVisitedFolder";

std::string LastFolder(bool folder) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kLastFolders, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  wchar_t value[4096] = {};
  DWORD size = sizeof value - sizeof(wchar_t), type = 0;
  LONG result =
      RegQueryValueExW(key, folder ? L"Folder" : L"Files", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return "";
  std::string path = ToUtf8(value);
  struct stat info {};
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? path : "";
}

void KeepFolder(bool folder, const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kLastFolders, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  std::wstring wide = Wide(path);
  RegSetValueExW(key, folder ? L"Folder" : L"Files", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> RunDesktopChooser(const ChooserRequest& given) {
  ChooserRequest request = given;
  if (request.start.empty()) request.start = LastFolder(request.folder);
  if (request.start.empty()) request.start = MusicFolder();
  std::string answer = RunHelper(Arguments(HelperPath(), request), request.owner);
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
  // the next chooser of the kind opens where this one was left: among the files, or beside the
  // folder
  if (!chosen.empty()) KeepFolder(request.folder, Parent(chosen.front()));
  return chosen;
}

// On the display a box is shown or fails: nobody's answer is made up for them, not even when the
// dialog program is missing.
bool DesktopMessageBoxAvailable() { return std::strcmp(DisplayBackendName(), "xlib") == 0; }

int RunDesktopMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type, bool* ended) {
  if (ended) *ended = false;
  if (!DesktopChooserAvailable()) return 0;
  struct Label {
    int id;
    const char* text;
  };
  // Cancel has no mnemonic (Escape is its key), so C is Continue's, as in the system's box
  static const Label kLabels[] = {{IDOK, "_OK"},       {IDCANCEL, "Cancel"},       {IDABORT, "_Abort"},
                                  {IDRETRY, "_Retry"}, {IDIGNORE, "_Ignore"},      {IDYES, "_Yes"},
                                  {IDNO, "_No"},       {IDTRYAGAIN, "_Try Again"}, {IDCONTINUE, "_Continue"}};
  std::vector<int> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      buttons = {IDOK};
      break;
    case MB_OKCANCEL:
      buttons = {IDOK, IDCANCEL};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {IDABORT, IDRETRY, IDIGNORE};
      break;
    case MB_YESNOCANCEL:
      buttons = {IDYES, IDNO, IDCANCEL};
      break;
    case MB_YESNO:
      buttons = {IDYES, IDNO};
      break;
    case MB_RETRYCANCEL:
      buttons = {IDRETRY, IDCANCEL};
      break;
    case MB_CANCELTRYCONTINUE:
      buttons = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
      break;
    default:
      return 0;
  }
  std::vector<std::string> args{HelperPath(), "--message", "--text", ToUtf8(text), "--title", ToUtf8(caption)};
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      args.insert(args.end(), {"--icon", "error"});
      break;
    case MB_ICONQUESTION:
      args.insert(args.end(), {"--icon", "question"});
      break;
    case MB_ICONEXCLAMATION:
      args.insert(args.end(), {"--icon", "warning"});
      break;
    case MB_ICONASTERISK:
      args.insert(args.end(), {"--icon", "information"});
      break;
    default:
      break;
  }
  for (int id : buttons)
    for (const Label& label : kLabels)
      if (label.id == id) args.insert(args.end(), {"--button", std::to_string(id), label.text});
  size_t defaultIndex = (type & MB_DEFMASK) >> 8;
  args.insert(args.end(), {"--default", std::to_string(buttons[defaultIndex < buttons.size() ? defaultIndex : 0])});
  // Escape and the close answer Cancel where the box has one, and OK when OK is its only button;
  // a box without either cannot be closed so
  bool cancel = std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end();
  if (cancel || buttons == std::vector<int>{IDOK})
    args.insert(args.end(), {"--cancel", std::to_string(cancel ? IDCANCEL : IDOK)});
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) args.push_back("--topmost");
  if (unsigned long window = owner ? NativeWindowOf(owner) : 0)
    args.insert(args.end(), {"--parent", std::to_string(window)});
  std::string answer = RunHelper(args, owner, ended);
  // "answer", then the button's ID
  size_t at = answer.find('\0');
  if (at == std::string::npos || answer.compare(0, at, "answer") != 0) return 0;
  int id = std::atoi(answer.c_str() + at + 1);
  return std::find(buttons.begin(), buttons.end(), id) != buttons.end() ? id : 0;
}

}  // namespace lumetra::platform

void LumetraDesktopDialogsSetInstalled(BOOL installed) { lumetra::platform::g_helperInstalled = installed != FALSE; }
