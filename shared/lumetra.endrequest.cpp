// Requests to end the program and their bound (see lumetra.endrequest.h). The handler runs on
// the layer's console thread, never in a signal, so it may lock and allocate.
#include "shared/lumetra.endrequest.h"

#include "shared/lumetra.error.h"

#include <win/console.h>
#include <win/window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace lumetra::endrequest {

namespace {

// Lives to the process's end: a request may come during the exit.
struct State {
  std::mutex lock;  // guards all but the atomics
  std::vector<std::function<void()>> stops;
  HWND target = nullptr;
  UINT message = 0;
  bool installed = false;
  std::atomic<int> requests{0};
  std::atomic<bool> cutting{false};
  std::atomic<bool> ended{false};
  std::mutex logLock;  // held while a line is written, and by the cut for good
  std::function<void(const std::wstring&)> log;
};

State& Get() {
  static State* state = new State();
  return *state;
}

// A line nobody may hold up: written to standard error at once, then to the log on a thread of
// its own, which the caller waits for a little only.
void WriteLineBounded(State& state, const std::wstring& line) {
  std::string narrow(line.begin(), line.end());
  std::fprintf(stderr, "lumetra.jukebox: %s\n", narrow.c_str());
  std::fflush(stderr);
  std::function<void(const std::wstring&)> log;
  {
    std::unique_lock<std::mutex> hold(state.logLock, std::try_to_lock);
    if (!hold.owns_lock()) return;
    log = state.log;
  }
  if (!log) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([log, line, done] {
    try {
      log(line);
    } catch (...) {}
    *done = true;
  }).detach();
  for (int i = 0; i < 100 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The ordered shutdown did not end in time, or a second request came: the process ends here.
// What the libraries and settings committed is in their files (each write is a transaction of
// its own); what this ends half-way is rolled back when they are opened next.
[[noreturn]] void CutShort(const std::wstring& why) {
  State& state = Get();
  if (state.cutting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the first cut ends the process
  }
  WriteLineBounded(state,
                   L"shutdown cut short: " + why + L"; ending with code " + std::to_wstring(kCutShortExitCode) + L".");
  state.logLock.lock();  // no later line starts; SetLog waits here until the end
  std::_Exit(kCutShortExitCode);
}

void Notify(State& state) {
  // under state.lock
  if (state.target && state.message) SendNotifyMessageW(state.target, state.message, 0, 0);
}

DWORD BoundMs() {
  const char* text = std::getenv("LUMETRA_END_BOUND_MS");
  if (!text || !*text) return kBoundMs;
  char* end = nullptr;
  unsigned long ms = std::strtoul(text, &end, 10);
  return *end == '\0' && ms > 0 && ms <= 3600000 ? static_cast<DWORD>(ms) : kBoundMs;
}

void OnRequest(const std::wstring& why) {
  State& state = Get();
  int count = ++state.requests;
  if (count > 1) CutShort(L"a second request to end came (" + why + L") while the shutdown ran");
  WriteLineBounded(state, L"asked to end (" + why + L"): shutting down in order.");
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    stops = state.stops;
  }
  for (auto& stop : stops) {
    try {
      stop();
    } catch (...) {}
  }
  {
    std::lock_guard<std::mutex> hold(state.lock);
    Notify(state);
  }
  const DWORD bound = BoundMs();
  std::thread([bound] {
    State& state = Get();
    std::this_thread::sleep_for(std::chrono::milliseconds(bound));
    if (state.ended) return;
    CutShort(L"the ordered shutdown had not ended " + std::to_wstring(bound / 1000) + L" s after the request");
  }).detach();
}

BOOL OnConsoleControl(DWORD type) {
  OnRequest(type == CTRL_C_EVENT ? L"Ctrl-C" : L"the terminal or the system");
  return TRUE;
}

}  // namespace

void Install() {
  State& state = Get();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.installed) return;
  state.installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

void SetLog(std::function<void(const std::wstring&)> log) {
  State& state = Get();
  std::lock_guard<std::mutex> hold(state.logLock);
  state.log = std::move(log);
}

void AddStop(std::function<void()> stop) {
  State& state = Get();
  std::lock_guard<std::mutex> hold(state.lock);
  state.stops.push_back(std::move(stop));
}

void SetTarget(HWND window, UINT message) {
  State& state = Get();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.target = window;
    state.message = window ? message : 0;
    if (!window || state.requests.load() == 0) return;
  }
  // The caller is the window's own thread, in the middle of its start: a notification would
  // be a call at once, so the request waits in the queue for the loop; a full queue leaves
  // the call.
  if (!PostMessageW(window, message, 0, 0)) SendNotifyMessageW(window, message, 0, 0);
}

void Ended() { Get().ended = true; }

bool IsRequested() { return Get().requests.load() > 0; }

void ThrowIfRequested(const wchar_t* where) {
  if (IsRequested())
    throw CStartUpGivenUp(std::wstring(L"asked to end during ") + where, __FILE__, "lumetra::endrequest", __LINE__);
}

void Request(const std::wstring& why) { OnRequest(why); }

}  // namespace lumetra::endrequest
