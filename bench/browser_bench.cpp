// The embedded browser's speed: how many page-to-program calls (window.external.OnWebPageEvent
// with a handler answering on the browser thread) a page makes per second, against the bound of
// a bare engine calling a native function that takes and gives a text; and the time from Create
// to OnNavigateComplete of a page of the loopback fake service (the first with the library's
// registration, then one already registered).
// usage: lumetra.bench.browser [CALLS]   (default 20000)
#include "browser/IBrowser.h"
#include "shared/lumetra.settings.h"
#include "testing/FakeRadioService.h"
#include "testing/Sandbox.h"

#include <win/window.h>

#include <duktape.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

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

struct Run {
  std::mutex lock;
  std::condition_variable changed;
  bool navigated = false, done = false;
  Clock::time_point navigatedAt, firstCall, lastCall;
  int calls = 0;
};

// How long one page may take before the run counts as hung.
constexpr auto kPageBound = std::chrono::minutes(2);

// Creates a browser on the page and waits for the page's last call; the browser goes after.
// A page that does not finish within the bound ends the run with a failure.
void ShowPage(HWND parent, const std::wstring& url, Run& run) {
  lumetra::IBrowser* browser = lumetra::factory::CreateBrowser(nullptr);
  browser->OnNavigateComplete.Hook([&](const std::wstring&) {
    std::lock_guard<std::mutex> hold(run.lock);
    run.navigated = true;
    run.navigatedAt = Clock::now();
  });
  browser->OnCallFromWebPage.Hook([&](std::wstring& text) {
    std::lock_guard<std::mutex> hold(run.lock);
    if (text == L"<done/>") {
      run.lastCall = Clock::now();
      run.done = true;
      run.changed.notify_all();
      return;
    }
    if (run.calls++ == 0) run.firstCall = Clock::now();
    text = L"<answer>" + text + L"</answer>";
  });
  browser->Create(parent, url);
  bool done = false;
  {
    std::unique_lock<std::mutex> hold(run.lock);
    done = run.changed.wait_for(hold, kPageBound, [&] { return run.done; });
  }
  if (!done) {
    std::fprintf(stderr, "lumetra.bench.browser: the page did not finish within %d s\n",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kPageBound).count()));
    std::fflush(stderr);
    std::_Exit(1);  // the browser thread may hang in the page: no orderly teardown
  }
  lumetra::factory::DestroyBrowser(browser);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  setenv("LUMETRA_HEADLESS", "1", 1);
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  lumetra::testing::Sandbox sandbox;
  lumetra::testing::FakeRadioService fake;
  std::string host = fake.Host();
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"DOMAIN", std::wstring(host.begin(), host.end()).c_str());
  fake.SetWebPage("/webui/bench.html", "text/html",
                  "<html><body><script>for (var i = 0; i < " + std::to_string(calls) +
                      "; ++i) window.external.OnWebPageEvent('<r/>');"
                      "window.external.OnWebPageEvent('<done/>');</script></body></html>");
  std::string page = fake.Url("/webui/bench.html");
  std::wstring url(page.begin(), page.end());

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"BrowserBenchParent";
  RegisterClassW(&wc);
  HWND parent =
      CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);

  Run first, second;
  auto start = Clock::now();
  ShowPage(parent, url, first);
  double firstCreate = Seconds(first.navigatedAt - start);
  start = Clock::now();
  ShowPage(parent, url, second);
  double secondCreate = Seconds(second.navigatedAt - start);

  double pageRate = second.calls / Seconds(second.lastCall - second.firstCall);
  double bareRate = BareCallsPerSecond(calls);
  std::printf("page-to-program round trips: %.0f/s (%d calls)\n", pageRate, second.calls);
  std::printf("bare engine native calls:    %.0f/s (the bound)\n", bareRate);
  std::printf("ratio:                       %.3f\n", pageRate / bareRate);
  std::printf("Create to OnNavigateComplete: %.1f ms with registration, %.1f ms registered\n", firstCreate * 1000,
              secondCreate * 1000);
  DestroyWindow(parent);
  return 0;
}
