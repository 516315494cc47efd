// The portable-device service: the time from a USB arrival on the simulated bus to the tray's
// window being findable (FindWindowW), with the service started through the layer's service
// manager in a sandbox of its own and the console's session played by a process of this user.
// Each run closes the tray again and waits until its window is gone.
//   lumetra.bench.service [runs, default 20]
#include <win/lumetra_test_hooks.h>
#include <win/module.h>
#include <win/window.h>
#include <win/winsvc.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program lays out a private system root holding the service, the tray and a made-up console
// session, runs the service program once with -Service, then starts the service by name and times
// each arrival. The environment is set before the first fork, so the children inherit the same
// sandbox. Once the session process runs, a failure is kept in result instead of returned, so
// control still reaches the code that stops the service, ends the session and removes the folder.
const wchar_t kServiceName[] = L"Lumetra Portable Service";
const GUID kSomeClass = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Polls the condition, testing it at least once, and gives up after 60 seconds. The sleep between
// tests limits the resolution of the times measured through it to roughly 0.2 ms.
bool WaitFor(const std::function<bool()>& done) {
  auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

int Fail(const char* what) {
  std::fprintf(stderr, "lumetra.bench.service: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  wchar_t self[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, self, 4096);
  fs::path bin = fs::path(std::wstring(self, length)).parent_path();

  std::string root = (fs::temp_directory_path() / "lumetra-bench-service-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so root is the real path from here on.
  if (!mkdtemp(root.data())) return Fail("no sandbox");
  setenv("LUMETRA_SYSROOT", root.c_str(), 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  std::string folder = root + "/Program Files/Lumetra";
  fs::create_directories(folder);
  for (const char* file : {"lumetra.portable.service", "lumetra.tray", "logging.cfg"})
    fs::copy_file(bin / file, fs::path(folder) / file);

  // the console's session: a process of ours, its environment the tray's
  pid_t session = fork();
  if (session == 0) {
    execl("/bin/sleep", "sleep", "infinity", nullptr);
    // Reached only when exec fails; _exit keeps the child from running the parent's exit handlers
    // and flushing its copied output buffers.
    _exit(127);
  }
  fs::create_directories(root + "/run/systemd/seats");
  fs::create_directories(root + "/run/systemd/sessions");
  // The three values must agree: the seat's ACTIVE=3 names this session file, whose LEADER is the
  // sleeping process.
  Write(root + "/run/systemd/sessions/3",
        "UID=" + std::to_string(getuid()) + "\nLEADER=" + std::to_string(session) + "\n");
  Write(root + "/run/systemd/seats/seat0", "ACTIVE=3\n");

  int result = 0;
  std::vector<double> ms;
  pid_t installer = fork();
  if (installer == 0) {
    std::string program = folder + "/lumetra.portable.service";
    execl(program.c_str(), program.c_str(), "-Service", nullptr);
    _exit(127);
  }
  int status = 0;
  // The installer has to finish before the service is opened by name.
  waitpid(installer, &status, 0);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS) : nullptr;
  SERVICE_STATUS state{};
  // A successful StartServiceW only means the start was accepted, so the state is polled until it
  // is running.
  if (!service || !StartServiceW(service, 0, nullptr) ||
      !WaitFor([&] { return QueryServiceStatus(service, &state) && state.dwCurrentState == SERVICE_RUNNING; })) {
    result = Fail("the service did not start");
  }
  for (int i = 0; result == 0 && i < runs; ++i) {
    LumetraUsbFunction function = LumetraUsbMakeFunction(0x1234, 0x5678, L"run" + std::to_wstring(i), kSomeClass);
    HWND tray = nullptr;
    auto start = Clock::now();
    LumetraUsbPlug(function);
    if (!WaitFor([&] { return (tray = FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app")) != nullptr; })) {
      result = Fail("no tray window");
      break;
    }
    // Taken before the tray is told to close, so its shutdown is not in the figure.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    DWORD trayPid = 0;
    GetWindowThreadProcessId(tray, &trayPid);
    PostMessageW(tray, WM_CLOSE, 0, 0);
    // A window left over from this run would be found at once by the next one and give a false,
    // near-zero time.
    if (!WaitFor([] { return FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app") == nullptr; })) {
      result = Fail("the tray did not close");
      // that tray alone, so that it outlives neither the run nor its sandbox
      if (trayPid > 0) kill(static_cast<pid_t>(trayPid), SIGKILL);
    }
    LumetraUsbUnplug(function.interfacePath);
  }
  if (service) {
    ControlService(service, SERVICE_CONTROL_STOP, &state);
    // The service should be down before its sandbox is deleted.
    WaitFor([&] { return QueryServiceStatus(service, &state) && state.dwCurrentState == SERVICE_STOPPED; });
    CloseServiceHandle(service);
  }
  if (manager) CloseServiceHandle(manager);
  kill(session, SIGKILL);
  waitpid(session, &status, 0);
  if (!std::getenv("LUMETRA_KEEP_SANDBOX")) fs::remove_all(root);
  // Runs measured before a failure are still printed, but the exit code stays 1.
  if (ms.empty()) return result ? result : Fail("nothing measured");
  std::sort(ms.begin(), ms.end());
  // With 20 runs this is index 10, the upper of the two middle values.
  std::printf("USB arrival to the tray's window: median %.1f ms, max %.1f ms over %zu runs\n", ms[ms.size() / 2],
              ms.back(), ms.size());
  return result;
}
