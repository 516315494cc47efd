// The embedded browser's speed, for each back end of the web browser control: the page host
// (headless) and WebKitGTK (the windows on an Xvfb of the bench's own, run as a second process
// of this program, as the display is chosen once per process). For each: the time from Create
// to OnNavigateComplete; from Navigate to the page's load event (its call to the program from
// the event, or from its last script where the page host has no events); how many
// page-to-program calls (window.external.OnWebPageEvent with a handler answering on the browser
// thread) a page makes per second; and the resident memory with the page shown (the program's
// own, and WebKit's processes). Headless also the bound of a bare engine calling a native
// function that takes and gives a text.
// usage: lumetra.bench.browser [CALLS] [headless|x11]   (default 20000 calls, both back ends)
#include "browser/IBrowser.h"
#include "shared/lumetra.settings.h"
#include "testing/ChildProcess.h"
#include "testing/FakeRadioService.h"
#include "testing/Sandbox.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#if defined(LUMETRA_BENCH_X11)
#include "testing/Xvfb.h"
#endif

#include <dirent.h>
#include <unistd.h>

#include <duktape.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" int lumetra_duk_exec_timeout_check(void*) { return 0; }  // the bare engine runs unbounded

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

duk_ret_t Echo(duk_context* ctx) {
  duk_size_t size = 0;
  const char* text = duk_get_lstring(ctx, 0, &size);
  std::string answer = "<answer>" + std::string(text ? text : "", size) + "</answer>";
  duk_push_lstring(ctx, answer.data(), answer.size());
  return 1;
}

double BareCallsPerSecond(int calls) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_c_function(ctx, &Echo, 1);
  duk_put_global_string(ctx, "echo");
  std::string loop = "for (var i = 0; i < " + std::to_string(calls) + "; ++i) echo('<r/>');";
  auto start = Clock::now();
  duk_peval_string_noresult(ctx, loop.c_str());
  double seconds = Seconds(Clock::now() - start);
  duk_destroy_heap(ctx);
  return calls / seconds;
}

// What the browser tells, guarded by lock.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::wstring navigated;  // the last address
  Clock::time_point navigatedAt, loadedAt, firstCall, lastCall;
  int loads = 0, calls = 0;
  bool done = false;
};

// How long one page may take before the run counts as hung.
constexpr auto kPageBound = std::chrono::minutes(2);

void Hung(const char* what) {
  std::fprintf(stderr, "lumetra.bench.browser: %s did not happen within %d s\n", what,
               static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kPageBound).count()));
  std::fflush(stderr);
  std::_Exit(1);  // the browser thread may hang in the page: no orderly teardown
}

// Waits for the condition, serving this thread's messages (the parent window is on it).
bool WaitFor(Events& events, const std::function<bool()>& condition) {
  auto end = Clock::now() + kPageBound;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::unique_lock<std::mutex> hold(events.lock);
    if (condition()) return true;
    if (Clock::now() > end) return false;
    events.changed.wait_for(hold, std::chrono::milliseconds(5));
  }
}

// Resident kilobytes of a process.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Resident kilobytes of this process's children and theirs (WebKit's web and network
// processes), found by their parents in /proc.
long ChildrenKb(pid_t parent) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    total += ResidentKb(pid) + ChildrenKb(pid);
  }
  closedir(proc);
  return total;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One back end: one browser (WebKit takes one thread per process), its pages from the fake.
int RunBackend(const char* name, int calls) {
  lumetra::testing::Sandbox sandbox;
  lumetra::testing::FakeRadioService fake;
  std::string host = fake.Host();
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"DOMAIN", std::wstring(host.begin(), host.end()).c_str());
  // the load event where the page has one, else the end of its scripts
  const std::string loaded =
      "<script>function loaded() { window.external.OnWebPageEvent('<loaded/>'); }\n"
      "if (window.addEventListener) window.addEventListener('load', loaded); else loaded();</script>";
  fake.SetWebPage("/webui/page.html", "text/html",
                  "<html><body style=\"background:#20a040\"><p>Lumetra</p>" + loaded + "</body></html>");
  fake.SetWebPage("/webui/bench.html", "text/html",
                  "<html><body><script>for (var i = 0; i < " + std::to_string(calls) +
                      "; ++i) window.external.OnWebPageEvent('<r/>');"
                      "window.external.OnWebPageEvent('<done/>');</script></body></html>");
  auto url = [&](const std::string& path) {
    std::string u = fake.Url(path);
    return std::wstring(u.begin(), u.end());
  };

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"BrowserBenchParent";
  RegisterClassW(&wc);
  HWND parent =
      CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(parent, SW_SHOWNORMAL);

  Events events;
  lumetra::IBrowser* browser = lumetra::factory::CreateBrowser(nullptr);
  browser->OnNavigateComplete.Hook([&](const std::wstring& address) {
    std::lock_guard<std::mutex> hold(events.lock);
    events.navigated = address;
    events.navigatedAt = Clock::now();
    events.changed.notify_all();
  });
  browser->OnCallFromWebPage.Hook([&](std::wstring& text) {
    std::lock_guard<std::mutex> hold(events.lock);
    if (text == L"<loaded/>") {
      ++events.loads;
      events.loadedAt = Clock::now();
    } else if (text == L"<done/>") {
      events.lastCall = Clock::now();
      events.done = true;
    } else {
      if (events.calls++ == 0) events.firstCall = Clock::now();
      text = L"<answer>" + text + L"</answer>";
    }
    events.changed.notify_all();
  });

  auto start = Clock::now();
  browser->Create(parent, url("/webui/page.html"));
  browser->SetWindowPos(nullptr, 0, 0, 800, 600);
  if (!WaitFor(events, [&] { return events.loads == 1; })) Hung("the first page");
  double create = Seconds(events.navigatedAt - start);

  std::vector<double> loads;
  for (int i = 0; i < 20; ++i) {
    int before = events.loads;
    start = Clock::now();
    browser->Navigate(url("/webui/page.html?n=" + std::to_string(i)));
    if (!WaitFor(events, [&] { return events.loads > before; })) Hung("a page's load event");
    loads.push_back(Seconds(events.loadedAt - start));
  }
  long ownKb = ResidentKb(getpid()), childrenKb = ChildrenKb(getpid());

  browser->Navigate(url("/webui/bench.html"));
  if (!WaitFor(events, [&] { return events.done; })) Hung("the bench page");
  double rate = events.calls / Seconds(events.lastCall - events.firstCall);

  std::printf("[%s]\n", name);
  std::printf("Create to OnNavigateComplete:       %.1f ms\n", create * 1000);
  std::printf("Navigate to the page's load event:  %.1f ms (median of %zu)\n", Median(loads) * 1000, loads.size());
  std::printf("page-to-program round trips:        %.0f/s (%d calls)\n", rate, events.calls);
  std::printf("resident memory with a page shown:  %ld KiB the program, %ld KiB its child processes\n", ownKb,
              childrenKb);
  if (std::strcmp(name, "headless") == 0) {
    double bareRate = BareCallsPerSecond(calls);
    std::printf("bare engine native calls:           %.0f/s (the bound; ratio %.3f)\n", bareRate, rate / bareRate);
  }
  std::fflush(stdout);
  lumetra::factory::DestroyBrowser(browser);
  DestroyWindow(parent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string backend = argc > 2 ? argv[2] : "";
  setenv("LUMETRA_HEADLESS", "1", 1);
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  if (backend == "headless") return RunBackend("headless", calls);
  if (backend == "x11") {
#if defined(LUMETRA_BENCH_X11)
    lumetra::testing::Xvfb server(200, "1024x768x24");
    if (!server.Running()) {
      std::printf("[x11]\nno X server could start\n");
      return 0;
    }
    setenv("DISPLAY", server.Name().c_str(), 1);
    setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    int result = RunBackend(LumetraDisplayBackendName(), calls);
    return result;
#else
    std::printf("[x11]\nnot built with the X11 display\n");
    return 0;
#endif
  }
  // both, one process each
  int result = 0;
  for (const char* each : {"headless", "x11"}) {
    pid_t child = lumetra::testing::StartProgram("/proc/self/exe", {std::to_string(calls), each});
    int code = child > 0 ? lumetra::testing::WaitForExit(child, 10 * 60 * 1000) : -1;
    if (code != 0) result = 1;
  }
  return result;
}
