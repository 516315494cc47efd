// Tests of the crash facility: fatal signals reach the filter as exception records and still
// end the process with the signal; memory checks, module sections and the own-process calls.
#include <win/crash.h>
#include <win/module.h>
#include <win/process.h>
#include <win/thread.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

volatile uintptr_t g_zero = 0;  // hides the bad operands from the compiler
volatile DWORD g_seenCode = 0;  // written by the filter in the child only

LONG Recorder(EXCEPTION_POINTERS* pointers) {
  g_seenCode = pointers->ExceptionRecord->ExceptionCode;
  return EXCEPTION_CONTINUE_SEARCH;
}

// Whatever the filter answers, the process dies of its signal.
// The faults are meant: the sanitizer build must let them reach the signal handlers.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void ReadNull() {
  (void)*reinterpret_cast<volatile int*>(g_zero);
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void DivideByZero() {
  volatile int quotient = static_cast<int>(g_zero + 5) / static_cast<int>(g_zero);
  (void)quotient;
}

TEST(CrashFacility, SignalsStillKillAfterTheFilter) {
  struct Row {
    const char* label;
    void (*crash)();
    int signal;
  };
  const Row rows[] = {
      {"null read", ReadNull, SIGSEGV},
      {"integer divide", DivideByZero, SIGFPE},
      {"abort", [] { std::abort(); }, SIGABRT},
  };
  for (const Row& row : rows) {
    int status = lumetra::testing::RunInChild([&] {
      SetUnhandledExceptionFilter(Recorder);
      row.crash();
      return 0;
    });
    EXPECT_EQ(status, 128 + row.signal) << row.label;
  }
}

TEST(CrashFacility, FilterSeesCodeAndParameters) {
  // the child reports what its filter saw by the exit code it chooses inside the filter
  int status = lumetra::testing::RunInChild([] {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* p) -> LONG {
      bool ok = p->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
                p->ExceptionRecord->NumberParameters == 2 && p->ExceptionRecord->ExceptionInformation[0] == 1 &&
                p->ExceptionRecord->ExceptionInformation[1] == 8 && p->ContextRecord->Eip != 0;
      std::_Exit(ok ? 42 : 43);
    });
    *reinterpret_cast<volatile int*>(g_zero + 8) = 1;
    return 0;
  });
  EXPECT_EQ(status, 42);
}

TEST(CrashFacility, MemoryChecksTable) {
  std::vector<char> heap(64);
  static const char kConstant[16] = "read only";
  struct Row {
    const char* label;
    void* address;
    UINT_PTR size;
    BOOL bad;
  };
  const Row rows[] = {
      {"heap", heap.data(), heap.size(), FALSE},
      {"null", nullptr, 8, TRUE},
      {"low page", reinterpret_cast<void*>(0x10), 8, TRUE},
      {"read-only data", const_cast<char*>(kConstant), 8, TRUE},
  };
  for (const Row& row : rows) EXPECT_EQ(IsBadWritePtr(row.address, row.size), row.bad) << row.label;
}

TEST(CrashFacility, ModuleSectionOfCode) {
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(reinterpret_cast<LPCVOID>(&Recorder), &info, sizeof info), 0u);
  HMODULE module = static_cast<HMODULE>(info.AllocationBase);
  DWORD section = 0;
  ULONG_PTR offset = 0;
  ULONG_PTR at = reinterpret_cast<ULONG_PTR>(&Recorder) - reinterpret_cast<ULONG_PTR>(module);
  EXPECT_TRUE(LumetraGetModuleSection(module, at, &section, &offset));
  EXPECT_GE(section, 1u);
  EXPECT_LE(offset, at);
  char path[4096];
  EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
  EXPECT_FALSE(LumetraGetModuleSection(nullptr, 0, &section, &offset));
  EXPECT_EQ(section, 0u);
}

TEST(CrashFacility, OwnProcessOnly) {
  HANDLE own = OpenProcess(PROCESS_SET_QUOTA, FALSE, GetCurrentProcessId());
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(SetProcessWorkingSetSize(own, static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)));
  EXPECT_TRUE(CloseHandle(own));
  HANDLE query = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  EXPECT_FALSE(SetProcessWorkingSetSize(query, 1, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(query);
  EXPECT_EQ(OpenProcess(PROCESS_SET_QUOTA, FALSE, GetCurrentProcessId() + 100000), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
