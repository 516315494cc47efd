// Debugger output: to a sink that tests set, and to standard error when LUMETRA_DEBUG_OUTPUT=1.
// Also whether a debugger is attached, and breaking into it.
#include <win/base.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::atomic<LumetraDebugOutputSink> g_sink{nullptr};  // set by tests; read by any thread

bool ToStandardError() {
  const char* v = std::getenv("LUMETRA_DEBUG_OUTPUT");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

void LumetraSetDebugOutputSink(LumetraDebugOutputSink sink) { g_sink.store(sink); }

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  if (LumetraDebugOutputSink sink = g_sink.load()) sink(text);
  if (ToStandardError()) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    std::fputs(narrow.c_str(), stderr);
    std::fflush(stderr);
  }
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  OutputDebugStringW(wide.c_str());
}

BOOL IsDebuggerPresent() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0 ? TRUE : FALSE;
  }
  return FALSE;
}

void DebugBreak() {
  // Without a debugger the trap would end the process; a headless run only notes it.
  if (IsDebuggerPresent()) {
    std::raise(SIGTRAP);
    return;
  }
  OutputDebugStringW(L"DebugBreak() without a debugger attached.\n");
}
