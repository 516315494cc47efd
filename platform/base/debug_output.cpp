// Debugger output: recorded for tests in headless runs, and to standard error when
// LUMETRA_DEBUG_OUTPUT=1. Also whether a debugger is attached, and breaking into it.
#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Scripts and pages can print texts of any length in a loop: what is kept for the tests is
// bounded by its bytes as well as by its count.
constexpr size_t kRecordedTextBytes = 16 << 20;

size_t TextBytes(const LumetraDebugOutputRecord& r) { return r.text.size() * sizeof(wchar_t); }

void CutText(LumetraDebugOutputRecord& r, size_t bytes) {
  r.text.resize(bytes / sizeof(wchar_t));
  r.text.shrink_to_fit();
}

lumetra::platform::HookRecords<LumetraDebugOutputRecord>& Records() {
  static lumetra::platform::HookRecords<LumetraDebugOutputRecord>& records = []() -> auto& {
    auto& r = lumetra::platform::Hooks<LumetraDebugOutputRecord>::Get().records;
    r.SetByteLimit(kRecordedTextBytes, TextBytes, CutText);
    return r;
  }
  ();
  return records;
}

bool ToStandardError() {
  const char* v = std::getenv("LUMETRA_DEBUG_OUTPUT");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

std::vector<LumetraDebugOutputRecord> LumetraDebugOutputTakeRecords() { return Records().Take(); }

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  Records().Add(LumetraDebugOutputRecord{text});
  if (ToStandardError()) {
    std::string narrow = lumetra::platform::Utf8(text);
    std::fputs(narrow.c_str(), stderr);
    std::fflush(stderr);
  }
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  OutputDebugStringW(lumetra::platform::Wide(text).c_str());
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
