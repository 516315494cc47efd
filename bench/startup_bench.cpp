// lumetra.bench.startup: the main program's start-up, each run in a fresh sandbox. Headless: from
// exec until its user interface exists (the performance log's " secs to create gui." line, written
// right before the message loop runs). Under an Xvfb of its own (testing/Xvfb.h): from exec until
// its "JukeboxWindow" (the default skin's 800 x 600 main window) is mapped. Also the resident
// memory at that moment and the time from SIGTERM to the process's end. Medians of the runs.
// The full repaint of the window is lumetra.bench.skin's figure (the default skin's main window,
// headless and under Xvfb).
// usage: lumetra.bench.startup [runs]
#include "testing/ChildProcess.h"
#ifdef LUMETRA_BENCH_X11
#include "testing/Xvfb.h"

#include <X11/Xlib.h>
#endif

#include <signal.h>
#include <stdlib.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Run {
  bool ok = false;
  double ready = 0, stop = 0;  // seconds
  long rssKb = 0;
};

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// A fresh sandbox for one run, removed after it.
class Sysroot {
public:
  Sysroot() {
    std::string base = std::filesystem::temp_directory_path().string() + "/lumetra-startup-XXXXXX";
    if (mkdtemp(base.data())) m_path = base;
  }
  ~Sysroot() {
    std::error_code error;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
  }
  const std::string& Path() const { return m_path; }

private:
  std::string m_path;
};

bool PerfLineWritten(const std::string& root) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename() != "lumetra.jukebox.perf.log") continue;
    std::ifstream log(it->path());
    std::string line;
    while (std::getline(log, line))
      if (line.find(" secs to create gui.") != std::string::npos) return true;
  }
  return false;
}

// Starts the program in the sandbox with the environment the setup adds, waits until ready()
// says so, takes the figures and ends it with SIGTERM.
Run Measure(const std::string& program, const std::string& sysroot, const std::function<void()>& environment,
            const std::function<bool(pid_t)>& ready) {
  Run run;
  auto begin = Clock::now();
  pid_t pid = lumetra::testing::StartProgramWith(program, {"-no_tray_app", "-no_crash_check"}, [&] {
    setenv("LUMETRA_SYSROOT", sysroot.c_str(), 1);
    environment();
    return true;
  });
  if (pid <= 0) return run;
  // the bound only catches a hang
  bool up = false;
  while (!(up = ready(pid)) && Alive(pid) && Seconds(begin, Clock::now()) < 300) {}
  auto readyAt = Clock::now();
  run.rssKb = ResidentKb(pid);
  kill(pid, SIGTERM);
  int code = lumetra::testing::WaitForExit(pid, 120000);
  run.stop = Seconds(readyAt, Clock::now());
  run.ready = Seconds(begin, readyAt);
  run.ok = up && code == 0;
  if (!up) std::printf("  the program %s\n", Alive(pid) ? "hung" : "ended before it was ready");
  if (up && code != 0) std::printf("  exit code %d\n", code);
  return run;
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

void Report(const char* label, const char* readyName, const std::vector<Run>& runs) {
  std::vector<double> ready, stop;
  std::vector<long> rss;
  for (const Run& r : runs) {
    if (!r.ok) continue;
    ready.push_back(r.ready);
    stop.push_back(r.stop);
    rss.push_back(r.rssKb);
  }
  if (ready.empty()) {
    std::printf("%s: no run counted\n", label);
    return;
  }
  std::printf("%s, median of %zu runs: exec to %s %.3f s, resident memory %.1f MB, SIGTERM to exit %.3f s\n", label,
              ready.size(), readyName, Median(ready), Median(rss) / 1024.0, Median(stop));
}

std::vector<Run> Headless(const std::string& program, int runs) {
  std::printf("== headless\n");
  std::vector<Run> results;
  for (int i = 1; i <= runs; ++i) {
    Sysroot root;
    Run r = Measure(
        program, root.Path(),
        [] {
          setenv("LUMETRA_HEADLESS", "1", 1);
          setenv("LUMETRA_DISPLAY_BACKEND", "headless", 1);
        },
        [&](pid_t) {
          if (PerfLineWritten(root.Path())) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return false;
        });
    std::printf("run %d: message loop %.3f s, %.1f MB resident, shutdown %.3f s%s\n", i, r.ready, r.rssKb / 1024.0,
                r.stop, r.ok ? "" : " (not counted)");
    results.push_back(r);
  }
  return results;
}

#ifdef LUMETRA_BENCH_X11
// The main window mapped: a map of a top-level 800 x 600 window, heard on our own connection.
bool JukeboxWindowMapped(Display* display) {
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.event != DefaultRootWindow(display)) continue;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, event.xmap.window, &a) && a.width == 800 && a.height == 600) return true;
  }
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(ConnectionNumber(display), &fds);
  timeval wait{0, 20000};
  select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &wait);
  return false;
}

std::vector<Run> OnXvfb(const std::string& program, int runs) {
  std::printf("== Xvfb\n");
  std::vector<Run> results;
  lumetra::testing::Xvfb server(180, "1280x1024x24");
  if (!server.Running()) {
    std::printf("no X server could start: skipped\n");
    return results;
  }
  for (int i = 1; i <= runs; ++i) {
    Sysroot root;
    Display* display = XOpenDisplay(server.Name().c_str());
    if (!display) break;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    Run r = Measure(
        program, root.Path(),
        [&] {
          setenv("DISPLAY", server.Name().c_str(), 1);
          setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
          unsetenv("LUMETRA_HEADLESS");
          setenv("NO_AT_BRIDGE", "1", 1);
        },
        [&](pid_t) { return JukeboxWindowMapped(display); });
    XCloseDisplay(display);
    if (!server.Alive()) {
      std::printf("the X server ended during the run: its figures do not count\n");
      r.ok = false;
    }
    std::printf("run %d: window mapped %.3f s, %.1f MB resident, shutdown %.3f s%s\n", i, r.ready, r.rssKb / 1024.0,
                r.stop, r.ok ? "" : " (not counted)");
    results.push_back(r);
  }
  return results;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [runs >= 1]\n", argv[0]);
    return 2;
  }
  std::string program = lumetra::testing::ProgramFolder() + "/lumetra.jukebox";
  if (access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no %s: build the lumetra.jukebox target first\n", program.c_str());
    return 1;
  }
  // a sanitizer build's leak report at exit would be counted as a failed run
  setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
  std::vector<Run> headless = Headless(program, runs);
  Report("headless", "message loop", headless);
#ifdef LUMETRA_BENCH_X11
  std::vector<Run> x11 = OnXvfb(program, runs);
  if (!x11.empty()) Report("Xvfb", "\"JukeboxWindow\" mapped", x11);
#else
  std::printf("== Xvfb\nbuilt without the X11 display: skipped\n");
#endif
  bool ok = std::all_of(headless.begin(), headless.end(), [](const Run& r) { return r.ok; });
#ifdef LUMETRA_BENCH_X11
  ok = ok && std::all_of(x11.begin(), x11.end(), [](const Run& r) { return r.ok; });
#endif
  return ok ? 0 : 1;
}
