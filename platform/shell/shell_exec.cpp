// ShellExecuteW of the shell facility: the "open" verb started as "xdg-open <file>" through
// posix_spawnp (never a shell), reaped on a thread of its own, one opener waiting at a time;
// headless runs record the request instead and answer it from the test hook's answers
// (win/lumetra_test_hooks.h).
#include <spawn.h>
#include <sys/wait.h>

#include <win/lumetra_test_hooks.h>
#include <win/shellexec.h>
#include <win/time.h>

#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr INT_PTR kDefaultSuccess = 42;

using Hooks = lumetra::platform::Hooks<LumetraShellExecuteRecord, INT_PTR>;

bool IsOpenVerb(LPCWSTR verb) { return !verb || lumetra::platform::AsciiEqualNoCase(verb, L"open"); }

// The opener that waits: started at the tick count startedAt, number run of the openers; none
// when waiting is false. An opener that has run this long is taken to have handed the file
// over (one that stays while the browser it started runs, as some do).
constexpr ULONGLONG kOpenerWaitMs = 10000;
struct Waiting {
  std::mutex lock;
  bool waiting = false;
  uint64_t run = 0;
  ULONGLONG startedAt = 0;
};
Waiting& TheWaiting() {
  static auto* waiting = new Waiting();  // lives to the process's end: a reaper may end late
  return *waiting;
}

INT_PTR Spawn(const std::string& file) {
  Waiting& waiting = TheWaiting();
  std::lock_guard<std::mutex> hold(waiting.lock);
  const ULONGLONG now = GetTickCount64();
  if (waiting.waiting && now - waiting.startedAt < kOpenerWaitMs) return SE_ERR_DDEBUSY;
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error == EACCES) return SE_ERR_ACCESSDENIED;
  if (error == ENOMEM) return SE_ERR_OOM;
  if (error != 0) return SE_ERR_NOASSOC;
  const uint64_t run = ++waiting.run;
  waiting.waiting = true;
  waiting.startedAt = now;
  // The opener runs on; a thread of its own collects its exit so no zombie is left behind, and
  // lets the next opener start.
  auto reap = [pid, run] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    Waiting& ended = TheWaiting();
    std::lock_guard<std::mutex> again(ended.lock);
    if (ended.run == run) ended.waiting = false;
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    // no thread to wait with: the opener is reaped as the process ends, and counts as waiting
    // until it is taken to have handed the file over
  }
  return kDefaultSuccess;
}

HINSTANCE AsInstance(INT_PTR value) { return reinterpret_cast<HINSTANCE>(value); }

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  std::wstring target = file ? file : L"";
  INT_PTR result = 0;
  if (!IsOpenVerb(verb))
    result = SE_ERR_NOASSOC;
  else if (target.empty() || target[0] == L'-')
    result = SE_ERR_FNF;

  if (lumetra::platform::Headless()) {
    if (result == 0 && !Hooks::Get().answers.Next(result)) result = kDefaultSuccess;
    LumetraShellExecuteRecord record;
    record.verb = verb ? verb : L"";
    record.file = target;
    record.parameters = parameters ? parameters : L"";
    record.directory = directory ? directory : L"";
    record.show = show;
    record.result = result;
    Hooks::Get().records.Add(std::move(record));
    return AsInstance(result);
  }
  if (result != 0) return AsInstance(result);
  return AsInstance(Spawn(lumetra::platform::Utf8(target)));
}

std::vector<LumetraShellExecuteRecord> LumetraShellExecuteTakeRecords() { return Hooks::Get().records.Take(); }

void LumetraShellExecuteSetAnswers(const std::vector<INT_PTR>& results) { Hooks::Get().answers.Set(results); }
