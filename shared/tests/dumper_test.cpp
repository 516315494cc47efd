// Tests of the crash reporter: the report's layout for given exception records, real crashes of
// a child process with and without the application object, the one-time SetApp and the hang check.
#include "shared/IApp.h"
#include "shared/lumetra.dumper.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.thread.h"
#include "testing/ChildProcess.h"
#include "testing/NullApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace dumper_test {

using lumetra::err::CDumper;
using lumetra::settings::CGlobalSettings;
using lumetra::testing::ReadFile;
using lumetra::testing::RunInChild;
using lumetra::testing::SandboxTest;

namespace {

// Keeps the logged lines in memory. The hang check thread writes while the test thread reads, so
// both sides go through m_lock; the level is ignored.
class RecordingLogger : public lumetra::logger::CLogger {
public:
  void Log(const std::wstring& text, eLogLevel) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(text);
  }
  void Log(const std::string& text, eLogLevel level) override { Log(std::wstring(text.begin(), text.end()), level); }
  // Returns a copy made under the lock, so callers can walk the lines while the other thread goes
  // on logging.
  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  // Counts lines by their beginning, because the logged lines end in times and process numbers
  // that differ from run to run.
  int Count(const std::wstring& start) {
    int n = 0;
    for (const auto& line : Lines())
      if (line.rfind(start, 0) == 0) ++n;
    return n;
  }

private:
  std::mutex m_lock;
  std::vector<std::wstring> m_lines;  // guarded by m_lock
};

// Gives the crash reporter fixed answers, from which the tests know the file names: the module
// name and version lead to lumetra.shared.tests.1.2.3.4, then a number and the extension.
class CrashApp : public lumetra::testing::NullApp {
public:
  explicit CrashApp(std::wstring crashFolder) : m_crashFolder(std::move(crashFolder)) {}
  std::wstring GetAppName() override { return L"Lumetra Test"; }
  // Answers for the crash log key alone; other keys get an empty path.
  std::wstring GetAppPath(const std::wstring& key) override {
    return key == L"dumper.crashlogpath" ? m_crashFolder : L"";
  }
  std::wstring GetModuleName() override { return L"lumetra.shared.tests"; }
  std::wstring GetVersion(bool, bool, bool, bool) override { return L"1.2.3.4"; }
  std::wstring GetCompanyName() override { return L"Lumetra"; }
  std::wstring GetProductName() override { return L"Test"; }
  // The stream holds a pointer to a logger inside this object, so a thread that still logs through
  // it must have ended before the object is destroyed.
  lumetra::logger::CLogStream GetLogStream(int type) override {
    return lumetra::logger::CLogStream(type == LOGGER_DIAG ? &diag : &other);
  }

  RecordingLogger diag;
  RecordingLogger other;

private:
  std::wstring m_crashFolder;
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The files of a folder whose names match the pattern.
std::vector<std::string> Matching(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> out;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // The tests rely on this where no report may have been written at all.
  std::error_code ec;
  std::regex re(pattern);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (std::regex_match(entry.path().filename().string(), re)) out.push_back(entry.path().string());
  return out;
}

// kept out of the compiler's sight, so the bad accesses stay plain loads and stores
volatile uintptr_t g_badAddress = 0;

// noinline keeps this function as a frame of its own, which the call stack test looks for by name.
// The attribute stops the undefined behaviour sanitizer from checking the null access before the
// real fault happens.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void CrashByReading() {
  volatile int* nothing = reinterpret_cast<volatile int*>(g_badAddress);
  int value = *nothing;
  (void)value;
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void CrashByWriting() {
  // Address 0 plus 16 makes the write fault at 0x10, so the report's parameters read "1, 10": 1
  // for a write, then the address in hexadecimal.
  volatile int* nothing = reinterpret_cast<volatile int*>(g_badAddress + 16);
  *nothing = 1;
}

class DumperTest : public SandboxTest {
protected:
  // Turns the hang check off for the tests in general, so that a CDumper with an application
  // object starts no extra thread; the hang check tests set it again themselves.
  void SetUp() override { CGlobalSettings(KEY_WRITE).SetBool(L"HangCheckThread", false); }
};

TEST_F(DumperTest, ReportOfGivenRecordsTable) {
  struct Row {
    const char* label;
    DWORD code;
    DWORD flags;
    std::vector<ULONG_PTR> parameters;
    std::string expected;
  };
  const Row rows[] = {
      {"access violation, read",
       0xC0000005u,
       0,
       {0, 0x10},
       "\tcode: c0000005 ACCESS_VIOLATION, addr: 00001234, flag: 0, parm: (2) 0, 10\n"},
      {"divide by zero, no parameters",
       0xC0000094u,
       0,
       {},
       "\tcode: c0000094 INT_DIVIDE_BY_ZERO, addr: 00001234, flag: 0, parm: (0)\n"},
      {"breakpoint, flags",
       0x80000003u,
       0x1,
       {0xab},
       "\tcode: 80000003 BREAKPOINT, addr: 00001234, flag: 1, parm: (1) ab\n"},
      {"stack overflow",
       0xC00000FDu,
       0,
       {1, 0xff},
       "\tcode: c00000fd STACK_OVERFLOW, addr: 00001234, flag: 0, parm: (2) 1, ff\n"},
      {"unknown code", 0x12345678u, 0, {}, "\tcode: 12345678 "},
  };
  for (const Row& row : rows) {
    // Zeroed, so ExceptionRecord is null and the chain ends after this one record.
    EXCEPTION_RECORD record{};
    record.ExceptionCode = row.code;
    record.ExceptionFlags = row.flags;
    // A small made-up address that belongs to no loaded module, which is why the expected text
    // says "Unknown module" and shows the address padded to eight digits.
    record.ExceptionAddress = reinterpret_cast<void*>(0x1234);
    record.NumberParameters = static_cast<DWORD>(row.parameters.size());
    for (size_t i = 0; i < row.parameters.size(); ++i) record.ExceptionInformation[i] = row.parameters[i];
    // No context is given, and the report must then leave out the register section, as the last
    // check of the loop requires.
    EXCEPTION_POINTERS pointers{&record, nullptr};
    std::string path = sandbox_.Path("one.rpt");
    SaveRptFile(Wide(path).c_str(), &pointers);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind(std::string(80, '=') + "\n", 0), 0u) << row.label;
    EXPECT_NE(text.find("Exception Stack: \n\tmodule: Unknown module\n" + row.expected), std::string::npos)
        << row.label << "\n"
        << text;
    EXPECT_EQ(text.find("Registers:"), std::string::npos) << row.label;
  }
}

TEST_F(DumperTest, ReportFollowsTheChainAndWalksFrames) {
  EXCEPTION_RECORD inner{};
  inner.ExceptionCode = 0xC0000006u;
  EXCEPTION_RECORD outer{};
  outer.ExceptionCode = 0xC0000025u;
  // Links the two records as a nested exception; inner has no link of its own, so the report
  // should show these two codes and stop.
  outer.ExceptionRecord = &inner;
  // two frames: the second points back below itself, which ends the walk
  std::vector<ULONG_PTR> stack(8, 0);
  // Builds two frames as a frame-pointer walk reads them, the saved frame pointer first and the
  // return address after it. Frame 0 leads up to stack[4] and returns to 0x5678; the frame at
  // stack[4] leads back down to stack[2], and its return address 0x9abc must not be printed.
  stack[0] = reinterpret_cast<ULONG_PTR>(&stack[4]);
  stack[1] = 0x5678;
  stack[4] = reinterpret_cast<ULONG_PTR>(&stack[2]);
  stack[5] = 0x9abc;
  CONTEXT context{};
  context.Eax = 0xa;
  context.Edi = 0xf;
  context.SegCs = 0x33;
  context.Eip = 0x1234;
  // The walk begins here: the first line pairs Eip 0x1234 with this frame, and the second pairs
  // the return address 0x5678 with the frame at stack[4].
  context.Ebp = reinterpret_cast<ULONG_PTR>(&stack[0]);
  context.EFlags = 0x246;
  EXCEPTION_POINTERS pointers{&outer, &context};
  std::string path = sandbox_.Path("chain.rpt");
  SaveRptFile(Wide(path).c_str(), &pointers);
  std::string text = ReadFile(path);

  EXPECT_NE(text.find("\tcode: c0000025 NONCONTINUABLE_EXCEPTION"), std::string::npos) << text;
  EXPECT_NE(text.find("\tcode: c0000006 IN_PAGE_ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRegisters:\nEAX:0000000a\nEBX:00000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("EDI:0000000f\nCS:EIP:0033:00001234\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DS:0000  ES:0000  FS:0000  GS:0000  \nFlags:00000246\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCall Stack:\nAddress   Frame     Logical addr  Module\n"), std::string::npos) << text;
  // The frame column is padded to eight digits but can take sixteen on a 64-bit system; such a
  // line has 57 characters, so 64 is enough.
  char first[64], second[64];
  std::snprintf(first, sizeof first, "00001234  %08llX  0000:00000000 Unknown module\n",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(&stack[0])));
  std::snprintf(second, sizeof second, "00005678  %08llX  0000:00000000 Unknown module\n",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(&stack[4])));
  EXPECT_NE(text.find(first), std::string::npos) << text;
  EXPECT_NE(text.find(second), std::string::npos) << text;
  EXPECT_EQ(text.find("00009abc"), std::string::npos) << "the walk goes on past a frame that is not above\n" << text;
}

TEST_F(DumperTest, ReportWithoutPointersHoldsTheStackOnly) {
  // Without exception pointers there is no record to print, so the report's content is the
  // caller's own stack, asked for by this setting. SaveRptFile being named in it shows that the
  // stack was really taken.
  CGlobalSettings(KEY_WRITE).SetBool(L"GetStackTrace", true);
  std::string path = sandbox_.Path("snap.rpt");
  SaveRptFile(Wide(path).c_str(), nullptr);
  std::string text = ReadFile(path);
  EXPECT_EQ(text.find("Exception Stack"), std::string::npos);
  EXPECT_NE(text.find("SaveRptFile"), std::string::npos) << text;
  std::string dump = sandbox_.Path("snap.dmp");
  EXPECT_TRUE(SaveDumpFile(Wide(dump).c_str(), nullptr));
  EXPECT_FALSE(ReadFile(dump).empty());
}

TEST_F(DumperTest, CrashBeforeSetAppWritesCrashFilesInTheCurrentFolder) {
  std::string folder = sandbox_.Path("cwd");
  std::filesystem::create_directories(folder);
  int status = RunInChild([&] {
    // Done inside the child, so the test process keeps its own current folder.
    std::filesystem::current_path(folder);
    // Has to be alive when the crash comes, since its filter writes the files and its destructor
    // takes the filter out again.
    CDumper dumper;
    CrashByReading();
    return 0;
  });
  // 128 plus the signal number, here 11, so 139. The reporter must write its files and still let
  // the process end by the signal, not by a normal exit.
  EXPECT_EQ(status, 128 + 11) << "the child still dies of SIGSEGV";
  std::string report = ReadFile(folder + "/crash.rpt");
  EXPECT_NE(report.find("\tcode: c0000005 ACCESS_VIOLATION, addr: "), std::string::npos) << report;
  // The first parameter 0 means a read, the second is the address that was read, also 0.
  EXPECT_NE(report.find("parm: (2) 0, 0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Call Stack:"), std::string::npos) << report;
  EXPECT_NE(report.find("lumetra.shared.tests"), std::string::npos) << "the faulting module is named\n" << report;
  EXPECT_NE(ReadFile(folder + "/crash.dmp").find("lumetra.bsu process dump"), std::string::npos);
}

TEST_F(DumperTest, CrashWithAppWritesNamedFilesInTheCrashLogFolder) {
  std::string folder = sandbox_.Path("crashlogs");
  int status = RunInChild([&] {
    CrashApp app(Wide(folder));
    CDumper dumper;
    dumper.SetApp(&app);
    CrashByWriting();
    return 0;
  });
  EXPECT_EQ(status, 128 + 11);
  // The number between version and extension differs between runs, so the pattern accepts any
  // digits there.
  auto reports = Matching(folder, R"(lumetra\.shared\.tests\.1\.2\.3\.4\.[0-9]+\.rpt)");
  auto dumps = Matching(folder, R"(lumetra\.shared\.tests\.1\.2\.3\.4\.[0-9]+\.dmp)");
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(dumps.size(), 1u);
  // Cuts off the four characters of ".rpt" and ".dmp"; the rest must be equal, so that a report
  // can be matched with its dump.
  EXPECT_EQ(reports[0].substr(0, reports[0].size() - 4), dumps[0].substr(0, dumps[0].size() - 4));
  std::string report = ReadFile(reports[0]);
  EXPECT_NE(report.find("c0000005 ACCESS_VIOLATION"), std::string::npos) << report;
  EXPECT_NE(report.find("parm: (2) 1, 10\n"), std::string::npos) << "a write to address 16\n" << report;
}

TEST_F(DumperTest, SecondSetAppThrowsAndKeepsTheFirst) {
  int status = RunInChild([&] {
    CrashApp first(Wide(sandbox_.Path("first")));
    CrashApp second(Wide(sandbox_.Path("second")));
    CDumper one;
    one.SetApp(&first);
    // A second CDumper is used on purpose: the refusal shows that the application pointer is
    // shared between the objects and not held by each one.
    CDumper two;
    try {
      two.SetApp(&second);
      // The child reports by exit code: 2 when nothing was thrown, 3 when the message was another.
      // In the good case it goes on to crash, and the report must land in the first application's
      // folder.
      return 2;
    } catch (const lumetra::err::CException& e) {
      if (e.GetErrorString().find(L"fatal error: app pointer already set!") == std::wstring::npos) return 3;
    }
    CrashByReading();
    return 0;
  });
  EXPECT_EQ(status, 128 + 11);
  EXPECT_EQ(Matching(sandbox_.Path("first"), R"(.*\.rpt)").size(), 1u);
  EXPECT_TRUE(Matching(sandbox_.Path("second"), R"(.*\.rpt)").empty());
}

// Waits (bounded) until the diagnostics log holds count lines that start with text.
bool WaitForLines(RecordingLogger& log, const std::wstring& text, int count) {
  // At most 1000 waits of 10 ms, so about ten seconds before giving up; the wait ends as soon as
  // the lines are there.
  for (int i = 0; i < 1000; ++i) {
    if (log.Count(text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(DumperTest, HangCheckLogsEachPassAndStops) {
  CGlobalSettings settings(KEY_WRITE);
  settings.SetBool(L"HangCheckThread", true);
  // A short interval, so that the three passes waited for take a fraction of a second.
  settings.SetInt(L"debug.HangCheckIntervalMsecs", 20);
  settings.SetBool(L"debug.HangCheckThread", true);
  int status = RunInChild([&] {
    CrashApp app(L"");
    {
      // The inner scope destroys the dumper while app is still alive, so the thread's last line
      // can be written and then read from app.diag.
      CDumper dumper;
      dumper.SetApp(&app);
      // Waits for three of the lines that close a pass; the counts of three checked below for the
      // other lines of a pass build on this.
      if (!WaitForLines(app.diag, L"HangCheckThread - CloseHandle() returned 1, took ", 3)) return 2;
    }
    // the destructor has waited for the thread: its last line is written
    auto lines = app.diag.Lines();
    if (lines.empty() || lines.back().rfind(L"HangCheckThread - triggered!  Time: ", 0) != 0) return 3;
    if (app.diag.Count(L"HangCheckThread - timed out!  Time: ") < 3) return 4;
    if (app.diag.Count(L"HangCheckThread - updating memory working set!") < 3) return 5;
    if (app.diag.Count(L"HangCheckThread - process ID: 0x") < 3) return 6;
    if (app.diag.Count(L"HangCheckThread - SetProcessWorkingSetSize() returned 1, took ") < 3) return 7;
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: no passes, 3: no stop line, 4-7: a missing line";
}

TEST_F(DumperTest, ReleasedAppIsReachedNoMoreByTheHangCheck) {
  CGlobalSettings settings(KEY_WRITE);
  settings.SetBool(L"HangCheckThread", true);
  settings.SetInt(L"debug.HangCheckIntervalMsecs", 10);
  settings.SetBool(L"debug.HangCheckThread", true);
  int status = RunInChild([&] {
    CDumper dumper;  // outlives the application object, as the program's does
    {
      CrashApp app(L"");
      dumper.SetApp(&app);
      if (!WaitForLines(app.diag, L"HangCheckThread - CloseHandle() returned 1, took ", 1)) return 2;
      // Neither null nor an object the dumper does not hold may stop the thread; the missing
      // "triggered" line, which the thread writes as it ends, shows that it is still running.
      dumper.ReleaseApp(nullptr);
      CrashApp other(L"");
      dumper.ReleaseApp(&other);  // not the one it holds: nothing happens
      if (app.diag.Count(L"HangCheckThread - triggered!  Time: ") != 0) return 3;
      dumper.ReleaseApp(&app);
      // Checked straight after ReleaseApp with no waiting, so the call itself must wait for the
      // thread to end. Otherwise the thread could log into app after the scope below has destroyed
      // it.
      if (app.diag.Lines().back().rfind(L"HangCheckThread - triggered!  Time: ", 0) != 0) return 4;
    }
    CrashApp next(L"");
    try {
      dumper.SetApp(&next);  // the released object is forgotten
    } catch (...) {
      return 5;
    }
    // A new "timed out" line in this object's own log shows that the hang check was started again
    // for it and not just that SetApp was accepted.
    bool checked = WaitForLines(next.diag, L"HangCheckThread - timed out!  Time: ", 1);
    // Needed before the lambda returns: next was declared after dumper and is destroyed first, so
    // the thread must have stopped using it by then.
    dumper.ReleaseApp(&next);
    return checked ? 0 : 6;
  });
  EXPECT_EQ(status, 0) << "2: no passes, 3: stopped for the wrong object, 4: not stopped, 5: not forgotten, "
                          "6: no hang check for the next object";
}

TEST_F(DumperTest, HangCheckOffStartsNoThread) {
  CGlobalSettings settings(KEY_WRITE);
  // This switch alone is off, while the interval and the debug switch are set as in the tests
  // above, so an empty log can be put down to it.
  settings.SetBool(L"HangCheckThread", false);
  settings.SetInt(L"debug.HangCheckIntervalMsecs", 10);
  settings.SetBool(L"debug.HangCheckThread", true);
  int status = RunInChild([&] {
    CrashApp app(L"");
    {
      CDumper dumper;
      dumper.SetApp(&app);
      // Ten intervals of 10 ms, time enough for a running hang check to have logged something.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return app.diag.Lines().empty() ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DumperTest, DestructorPutsThePreviousFilterBack) {
  // The filter in force can be learned just by replacing it, as the call returns the previous one;
  // so null goes in for a moment and the old filter is put back at once.
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(before);
  {
    CDumper dumper;
    EXPECT_NE(SetUnhandledExceptionFilter(before), before) << "the dumper's filter was installed";
    SetUnhandledExceptionFilter(before);
  }
  EXPECT_EQ(SetUnhandledExceptionFilter(before), before);
  StartMemoryLeakTracking();
  StopMemoryLeakTracking();
}

}  // namespace

namespace {

// A child process that crashes as crash() makes it, with the application object set and a
// watchdog: -1 when it has not died within 20 s (a hung crash report), else its end as
// WaitForExit reports it.
int CrashChildWithWatchdog(const std::string& folder, void (*crash)()) {
  // Forks by itself because the end is awaited with a time limit of 20000 ms. If crash() returns,
  // _exit ends the child without running destructors or the test program's exit handlers.
  pid_t pid = fork();
  if (pid == 0) {
    CrashApp app(Wide(folder));
    CDumper dumper;
    dumper.SetApp(&app);
    crash();
    _exit(0);
  }
  return lumetra::testing::WaitForExit(pid, 20000);
}

// Gives an empty text when there is no report or more than one, so the searches in the calling
// tests fail in both cases.
std::string OnlyReport(const std::string& folder) {
  auto reports = Matching(folder, R"(lumetra\.shared\.tests\.1\.2\.3\.4\.[0-9]+\.rpt)");
  return reports.size() == 1 ? ReadFile(reports[0]) : std::string();
}

// Nothing here clears it: the busy thread runs until the crash ends its process. Being atomic, it
// is read anew on each turn of the loop.
std::atomic<bool> g_spin{true};

#if defined(__SANITIZE_ADDRESS__)
// malloc is the sanitizer's allocator here; glibc's own heap, whose abort with its lock held the
// test is about, is still reached through its exported entry points.
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);
void* GlibcMalloc(size_t size) { return __libc_malloc(size); }
void GlibcFree(void* block) { __libc_free(block); }
#else
// The same two names as in the sanitizer branch, so the corruption code below is written once for
// both builds.
void* GlibcMalloc(size_t size) { return std::malloc(size); }
void GlibcFree(void* block) { std::free(block); }
#endif

// A second thread that keeps the heap busy, then a corrupt chunk found while the heap's lock
// is held: glibc aborts from inside malloc. A report writer that allocated would wait for that
// lock for ever.
[[gnu::noinline]] void CorruptTheHeapWithASecondThread() {
  // Detached because the temporary std::thread is destroyed at the end of the statement, and
  // destroying a joinable one would call std::terminate instead of reaching the corruption meant
  // here.
  std::thread([] {
    while (g_spin.load()) {
      void* p = GlibcMalloc(64);
      GlibcFree(p);
    }
  }).detach();
  // Gives the second thread 20 ms to start and be at work in the heap before the corruption.
  usleep(20000);
  // volatile throughout, or the compiler drops the pairs and the store into freed memory
  void* volatile big = GlibcMalloc(0x500);  // beyond the per-thread cache: freed into the unsorted bin
  // Keeps big from lying next to the heap's free top, with which free would merge it instead of
  // putting it in the unsorted bin.
  void* volatile guard = GlibcMalloc(0x20);
  GlibcFree(big);
  *reinterpret_cast<volatile size_t*>(static_cast<char*>(big) - sizeof(size_t)) = 0x10;  // an impossible size
  // Asks for more than the freed 0x500 bytes, so malloc has to go through the unsorted bin, where
  // it meets the overwritten size 0x10 and aborts.
  void* volatile again = GlibcMalloc(0x600);
  (void)again;
  (void)guard;
}

volatile int g_depth = 0;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Each call must really use stack: the volatile array takes 512 bytes, and adding frame[0] after
// the call returns prevents a tail call that would turn the recursion into a loop. A stack of 8
// MiB would be used up in fewer than 16384 calls.
[[gnu::noinline]] int RecurseForEver(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  g_depth = n;
  return RecurseForEver(n + 1) + frame[0];
}
#pragma GCC diagnostic pop

class OverflowingTask : public lumetra::thread::CThreadTask {
public:
  OverflowingTask() : CThreadTask(L"overflowing.task") {}
  // Called here and not left to the base class, because once this destructor has finished the
  // object no longer has its own Run for the thread to use.
  ~OverflowingTask() override { Kill(); }

protected:
  void Run() override { RecurseForEver(0); }
};

// The overflow happens on the task's thread while this one is in or before Kill. Should the task
// end without crashing, the function returns and the child exits normally, which the test does not
// accept.
void OverflowAWorkersStack() {
  OverflowingTask task;
  task.Resume();
  task.Kill();
}

}  // namespace

TEST_F(DumperTest, HeapCorruptionWithASecondThreadWritesItsReportAndEnds) {
  std::string folder = sandbox_.Path("crashlogs");
  int end = CrashChildWithWatchdog(folder, &CorruptTheHeapWithASecondThread);
  // Asserted before the rest: -1 means the 20 s ran out, so looking at a report would tell nothing
  // more, while -2 is the expected death by a signal.
  ASSERT_NE(end, -1) << "the crash report hung: the watchdog killed the child";
  EXPECT_EQ(end, -2) << "it dies of its signal";
  std::string report = OnlyReport(folder);
  EXPECT_NE(report.find("\tcode: 40000015 "), std::string::npos) << "the abort\n" << report;
  EXPECT_NE(report.find("\nCall Stack:\n"), std::string::npos) << report;
}

TEST_F(DumperTest, StackOverflowOnAWorkerThreadLeavesAReport) {
  std::string folder = sandbox_.Path("crashlogs");
  int end = CrashChildWithWatchdog(folder, &OverflowAWorkersStack);
  ASSERT_NE(end, -1) << "hung";
  EXPECT_EQ(end, -2);
  std::string report = OnlyReport(folder);
  // The overflowing thread has no stack left for a handler, so the report can be written only if
  // the handling runs on other memory than that stack.
  EXPECT_NE(report.find("\tcode: c00000fd STACK_OVERFLOW"), std::string::npos) << report;
  EXPECT_NE(report.find("RecurseForEver"), std::string::npos) << "the overflowing function\n" << report;
}

// Frame pointers give the walk its depth; each line names its function.
TEST_F(DumperTest, ReportsCallStackNamesTheCrashingFunctionAndItsCallers) {
  std::string folder = sandbox_.Path("crashlogs");
  // The lambda captures nothing, so it converts to the plain function pointer that the helper
  // takes.
  int end = CrashChildWithWatchdog(folder, [] { CrashByReading(); });
  ASSERT_NE(end, -1) << "hung";
  std::string report = OnlyReport(folder);
  size_t stack = report.find("Address   Frame     Logical addr  Module\n");
  ASSERT_NE(stack, std::string::npos) << report;
  std::string frames = report.substr(stack);
  // Skips the heading line; the text from here to the next newline is the first frame, which must
  // be the crashing function and not a part of the crash reporter.
  size_t first = frames.find('\n') + 1;
  std::string top = frames.substr(first, frames.find('\n', first) - first);
  EXPECT_NE(top.find("CrashByReading"), std::string::npos) << "the first frame is the crashing function\n" << report;
  EXPECT_NE(top.find("lumetra.shared.tests"), std::string::npos) << top;
  // the caller (the child's helper and the lambda are inlined into the test body); the walk ends
  // in the test framework, whose library keeps no frame pointers
  size_t second = frames.find('\n', first) + 1;
  std::string caller = frames.substr(second, frames.find('\n', second) - second);
  // gtest builds the name of the test's class from the test's name, so the function holding the
  // test body can be recognised by it.
  EXPECT_NE(caller.find("ReportsCallStackNamesTheCrashingFunctionAndItsCallers"), std::string::npos)
      << "the walk reaches the caller by name\n"
      << report;
}

}  // namespace dumper_test
