// ShellExecuteW of the layer: the "open" verb started as "xdg-open <file>" through posix_spawnp
// (never a shell), reaped on a thread of its own; headless runs record the request instead.
#include <spawn.h>
#include <sys/wait.h>

#include <win/shellexec.h>

#include "../shell/places.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr INT_PTR kDefaultSuccess = 42;

std::mutex g_lock;                                 // guards the two fields below
std::vector<LumetraShellExecuteRecord> g_records;  // headless requests not yet taken
INT_PTR g_result = 0;                              // scripted headless result; 0 = default

bool Headless() {
  const char* v = std::getenv("LUMETRA_HEADLESS");
  return v && std::strcmp(v, "1") == 0;
}

bool IsOpenVerb(LPCWSTR verb) {
  if (!verb) return true;
  const wchar_t* open = L"open";
  size_t i = 0;
  for (; verb[i] && open[i]; ++i) {
    wchar_t c = verb[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != open[i]) return false;
  }
  return verb[i] == 0 && open[i] == 0;
}

INT_PTR Spawn(const std::string& file) {
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error == EACCES) return SE_ERR_ACCESSDENIED;
  if (error == ENOMEM) return SE_ERR_OOM;
  if (error != 0) return SE_ERR_NOASSOC;
  // The opener runs on; a thread of its own collects its exit so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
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

  if (Headless()) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (result == 0) result = g_result ? g_result : kDefaultSuccess;
    LumetraShellExecuteRecord record;
    record.verb = verb ? verb : L"";
    record.file = target;
    record.parameters = parameters ? parameters : L"";
    record.directory = directory ? directory : L"";
    record.show = show;
    record.result = result;
    g_records.push_back(std::move(record));
    return AsInstance(result);
  }
  if (result != 0) return AsInstance(result);
  return AsInstance(Spawn(lumetra::platform::Utf8(target)));
}

std::vector<LumetraShellExecuteRecord> LumetraShellExecuteTakeRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<LumetraShellExecuteRecord> out;
  out.swap(g_records);
  return out;
}

void LumetraShellExecuteSetResult(INT_PTR result) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_result = result;
}
