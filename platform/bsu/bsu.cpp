// lumetra.bsu on Linux: assertion reports to standard error (and a test hook), stack traces
// from backtrace/dladdr with demangled names, thread names through pthreads, and text dumps.
// The dump functions run inside a crash handler, so they stay off the heap and use plain write().

#include <bsu.h>

#include "platform/core/text.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<BSUAssertHookW> g_assertHook{nullptr};  // set by tests; read by any thread

// Appends the UTF-8 form of wide text to out, up to cap bytes (a whole character or none), by
// the platform layer's one codec. Returns the bytes written. No allocation.
size_t Utf8Of(const wchar_t* text, char* out, size_t cap) {
  size_t n = 0;
  if (!text) return 0;
  for (; *text; ++text) {
    char buf[4];
    size_t len = lumetra::platform::EncodeUtf8(static_cast<uint32_t>(*text), buf);
    if (n + len > cap) break;
    std::memcpy(out + n, buf, len);
    n += len;
  }
  return n;
}

using lumetra::platform::Utf8;
using lumetra::platform::Wide;

bool TracerAttached() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* t = std::strstr(buf, "TracerPid:");
  if (!t) return false;
  t += 10;
  while (*t == ' ' || *t == '\t') ++t;
  return *t != '0' && *t != '\n' && *t != 0;
}

// Only a developer who asks for it and sits in a debugger gets a break.
bool ShouldBreak() {
  const char* v = std::getenv("LUMETRA_BSU_BREAK");
  return v && std::strcmp(v, "1") == 0 && TracerAttached();
}

void Report(const wchar_t* type, const wchar_t* expression, const wchar_t* function, const wchar_t* file,
            unsigned line) {
  std::string text = "lumetra.bsu: " + Utf8(type ? type : L"Assert") + " failed: " + Utf8(expression) + "\n  at " +
                     Utf8(file) + ":" + std::to_string(line);
  if (function && *function) text += " in " + Utf8(function);
  text += "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
  if (BSUAssertHookW hook = g_assertHook.load()) hook(type ? type : L"Assert", expression, file, line);
}

std::wstring FrameText(int index, void* address) {
  std::wstring line = L"#" + std::to_wstring(index) + L" ";
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  line += Wide(hex);
  Dl_info info{};
  if (dladdr(address, &info) && info.dli_fname) {
    if (info.dli_sname) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      line += L" ";
      line += Wide(status == 0 && demangled ? demangled : info.dli_sname);
      std::free(demangled);
      std::snprintf(hex, sizeof hex, "+0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address) -
                                                    reinterpret_cast<uintptr_t>(info.dli_saddr)));
      line += Wide(hex);
    } else {
      line += L" ??";
    }
    line += L" (" + Wide(info.dli_fname) + L")";
  }
  line += L"\n";
  return line;
}

// ---- async-signal-tolerant writing for the dumps
struct Out {
  int fd;
  void Str(const char* s) {
    size_t n = std::strlen(s);
    while (n > 0) {
      ssize_t w = write(fd, s, n);
      if (w <= 0) return;
      s += w;
      n -= static_cast<size_t>(w);
    }
  }
  void Hex(uint64_t v) {
    char buf[19] = "0x";
    for (int i = 0; i < 16; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xF];
    buf[18] = 0;
    Str(buf);
  }
  void Dec(uint64_t v) {
    char buf[24];
    int i = 23;
    buf[i] = 0;
    do {
      buf[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && i > 0);
    Str(buf + i);
  }
};

void CopyFileInto(Out& out, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.Str("(unreadable)\n");
    return;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = write(out.fd, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) break;
      off += w;
    }
  }
  close(fd);
}

int WriteDump(const char* kind, uint32_t dumpType, const wchar_t* path, uint32_t threadId,
              const void* exceptionPointers) {
  if (!path || !*path) return 0;
  char name[4096];
  size_t n = Utf8Of(path, name, sizeof name - 1);
  name[n] = 0;
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  Out out{fd};
  out.Str("lumetra.bsu process dump\nkind: ");
  out.Str(kind);
  out.Str("\ndump type: ");
  out.Hex(dumpType);
  out.Str("\nprocess: ");
  out.Dec(static_cast<uint64_t>(getpid()));
  out.Str("\nthread: ");
  out.Dec(threadId);
  out.Str("\nexception pointers: ");
  out.Hex(reinterpret_cast<uintptr_t>(exceptionPointers));
  out.Str("\n\n=== registers at the dump call ===\n");
  ucontext_t context;
  if (getcontext(&context) == 0) {
#if defined(__x86_64__)
    static const char* const names[] = {"r8",  "r9",  "r10",    "r11", "r12",    "r13",     "r14", "r15",
                                        "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
                                        "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    for (int i = 0; i < NGREG && i < static_cast<int>(sizeof names / sizeof names[0]); ++i) {
      out.Str(names[i]);
      out.Str(" = ");
      out.Hex(static_cast<uint64_t>(context.uc_mcontext.gregs[i]));
      out.Str("\n");
    }
#else
    out.Str("(not available on this processor)\n");
#endif
  }
  out.Str("\n=== stack of the dumping thread ===\n");
  void* frames[128];
  int count = backtrace(frames, 128);
  backtrace_symbols_fd(frames, count, fd);
  out.Str("\n=== /proc/self/maps ===\n");
  CopyFileInto(out, "/proc/self/maps");
  out.Str("\n=== /proc/self/status ===\n");
  CopyFileInto(out, "/proc/self/status");
  close(fd);
  return 1;
}

// backtrace() loads libgcc on its first call, which allocates; do that now, not in a crash.
struct Preload {
  Preload() {
    void* frames[2];
    backtrace(frames, 2);
  }
} g_preload;

}  // namespace

extern "C" {

int DiagAssertW(uint32_t, const wchar_t* condition, const wchar_t* file, unsigned line, uint64_t, uint64_t) {
  Report(L"Assert", condition, nullptr, file, line);
  return ShouldBreak() ? 1 : 0;
}

int SuperAssertionW(const wchar_t* type, const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                    unsigned line, const char*, uint64_t, uint64_t, int* counter1, int* counter2) {
  Report(type, expression, function, file, line);
  if (counter1) __atomic_add_fetch(counter1, 1, __ATOMIC_SEQ_CST);
  bool brk = ShouldBreak();
  if (brk && counter2) __atomic_add_fetch(counter2, 1, __ATOMIC_SEQ_CST);
  return brk ? 1 : 0;
}

int BSUGetStackTraceW(wchar_t* buffer, int size, uint32_t, void*) {
  if (!buffer || size <= 0) return -1;
  void* frames[128];
  int count = backtrace(frames, 128);
  if (count <= 0) return -1;
  std::wstring text;
  // frame 0 is this function
  for (int i = 1; i < count; ++i) text += FrameText(i - 1, frames[i]);
  if (static_cast<size_t>(size) > text.size()) {
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
  }
  // The retry comes from another call site, whose offsets may print a little longer: ask for room.
  return static_cast<int>(text.size()) + 64;
}

void BSUSetCurrentThreadNameW(const wchar_t* name) {
  // The main thread's name is the process's (ps, top, killall): it keeps the program's.
  if (gettid() == getpid()) return;
  char buf[16];
  size_t n = Utf8Of(name, buf, 15);
  buf[n] = 0;
  pthread_setname_np(pthread_self(), buf);
}

int CreateCurrentProcessCrashDumpW(uint32_t dumpType, const wchar_t* path, uint32_t threadId,
                                   struct _EXCEPTION_POINTERS* exceptionPointers) {
  return WriteDump("crash", dumpType, path, threadId, exceptionPointers);
}

int x86SnapCurrentProcessMiniDumpW(uint32_t dumpType, const wchar_t* path, uint32_t*) {
  return WriteDump("snapshot", dumpType, path, static_cast<uint32_t>(gettid()), nullptr);
}

void BSUSetAssertHookW(BSUAssertHookW hook) { g_assertHook.store(hook); }

}  // extern "C"
