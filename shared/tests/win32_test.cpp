// Tests of the lumetra::win32 helpers: the registered application object, the names and
// folders of the program and of this library, the user's folders, environment variables, error
// texts, the debugger switch, the message loop and message windows, the stopwatch.
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.win32.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/lumetra_test_hooks.h>
#include <win/module.h>
#include <win/msgbox.h>
#include <win/shell.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/ptrace.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace win32_test {

using namespace lumetra::win32;
using lumetra::testing::SandboxTest;
using lumetra::testing::ScopedEnv;

namespace {

std::wstring W(const std::string& s) { return std::filesystem::path(s).wstring(); }

// The machine-wide settings key with "NoDebugger" as given (a negative value leaves it out).
void WriteNoDebugger(long value) {
  CRegistry key;
  key.Create(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings");
  if (value >= 0) key.SetDword(L"NoDebugger", static_cast<DWORD>(value));
}

}  // namespace

// The addresses are made up and are compared, never followed. The application object is shared by
// the whole process, so the one found at the start is put back at the end; otherwise later tests
// would be left with 0x2000.
TEST(Win32App, SetAndGet) {
  lumetra::IApp* before = GetApp();
  lumetra::IApp* fake = reinterpret_cast<lumetra::IApp*>(static_cast<uintptr_t>(0x1000));
  EXPECT_EQ(SetApp(fake), fake);
  EXPECT_EQ(GetApp(), fake);
  lumetra::IApp* other = reinterpret_cast<lumetra::IApp*>(static_cast<uintptr_t>(0x2000));
  SetApp(other);
  EXPECT_EQ(GetApp(), other) << "a second call replaces the first";
  SetApp(before);
}

TEST(Win32Exports, PlainNamesCanBeBoundByName) {
  for (const char* name : {"SetApp", "EnableMemoryLeakReporting", "CreateMsgWindow", "RegisterClassW", "IntToPointer",
                           "PointerToInt", "IsDebuggerRunning", "MessageLoop"}) {
    // A lookup by the plain name succeeds only for a function exported without C++ name mangling,
    // which is what callers that bind by name depend on.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(symbol, nullptr) << name;
    Dl_info info{};
    ASSERT_TRUE(dladdr(symbol, &info)) << name;
    // Finding the name is not enough: another loaded library could offer one such as
    // RegisterClassW, so dladdr is asked which file the address belongs to.
    EXPECT_NE(std::string(info.dli_fname).find("liblumetra.shared.so"), std::string::npos)
        << name << " comes from " << info.dli_fname;
  }
  EnableMemoryLeakReporting();  // does nothing, and says so by returning
}

TEST(Win32Exports, IntAndPointerPassThrough) {
  // Besides the small values, the largest 32-bit number and both ends of INT_PTR are tried, so a
  // conversion that went through a 32-bit type would lose bits and fail.
  for (INT_PTR value : {INT_PTR(0), INT_PTR(1), INT_PTR(-1), INT_PTR(0x7fffffff), INTPTR_MAX, INTPTR_MIN}) {
    EXPECT_EQ(PointerToInt(IntToPointer(value)), value) << value;
  }
  int local = 0;
  EXPECT_EQ(IntToPointer(PointerToInt(&local)), &local);
}

TEST(Win32Module, ProgramNameAndFolder) {
  // /proc/self/exe is a link to the running program; canonical follows it to the real file,
  // independent of how the test was started.
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(GetExeName(), exe.filename().wstring()) << "the whole name, dots and all";
  // A name cut at its last dot, as if that began an extension, would give "lumetra.shared" here.
  EXPECT_EQ(GetExeName(), L"lumetra.shared.tests");
  std::wstring folder = GetExePath();
  ASSERT_FALSE(folder.empty());
  // The folder carries its trailing slash. GetFullExePath relies on the same form: folder plus
  // name, with nothing added between them.
  EXPECT_EQ(folder.back(), L'/');
  EXPECT_EQ(folder, exe.parent_path().wstring() + L"/");
  EXPECT_EQ(GetAppPath(), folder);
  EXPECT_EQ(GetFullExePath(), exe.wstring()) << "joined without a doubled slash";
}

TEST(Win32Module, LibraryNameAndFolder) {
  Dl_info info{};
  // The address of a function inside the library leads dladdr to the library's file, which gives
  // an expected value that does not come from the functions under test.
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&GetModName), &info));
  std::filesystem::path library = std::filesystem::canonical(info.dli_fname);
  EXPECT_EQ(GetModName(), L"liblumetra.shared.so");
  EXPECT_NE(GetModName(), GetExeName()) << "the library, not the program that loaded it";
  std::wstring folder = GetModPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), L'/');
  // Both sides are made canonical, so links or relative parts in the path the library was loaded
  // by do not matter.
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(folder)), library.parent_path());
}

class Win32Folders : public SandboxTest {};

TEST_F(Win32Folders, AppDataAndMusicAreMadeWhenMissing) {
  // The variables hold absolute paths, yet the folders are expected below the sandbox, which
  // stands in for the root: /home/u/Music becomes home/u/Music inside it. Nothing in a real home
  // folder is touched.
  ScopedEnv data("XDG_DATA_HOME", "/home/u/.local/share");
  ScopedEnv music("XDG_MUSIC_DIR", "/home/u/Music");
  struct Row {
    const char* label;
    std::wstring (*get)();
    std::string expected;
  } rows[] = {
      {"local application data", &GetAppDataPath, sandbox_.Path("home/u/.local/share")},
      {"music", &GetAppMusicPath, sandbox_.Path("home/u/Music")},
  };
  for (const Row& row : rows) {
    // Without this check a folder left from before would let the test pass although nothing had
    // been created.
    ASSERT_FALSE(std::filesystem::exists(row.expected)) << row.label;
    std::wstring path = row.get();
    EXPECT_EQ(path, W(row.expected)) << row.label << ": no trailing slash";
    EXPECT_TRUE(std::filesystem::is_directory(row.expected)) << row.label;
    EXPECT_EQ(row.get(), path) << row.label << ": again, now that it exists";
  }
}

TEST_F(Win32Folders, AFolderTheShellCannotGiveThrows) {
  // The slash and 300 letters make 301 characters, more than the 260 of MAX_PATH that
  // SHGetFolderPath works with.
  const std::string tooLong = "/" + std::string(300, 'm');
  ScopedEnv music("XDG_MUSIC_DIR", tooLong.c_str());
  try {
    GetAppMusicPath();
    FAIL() << "a path longer than the shell's buffer must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorType(), 1) << "built from the HRESULT";
    EXPECT_TRUE(FAILED(e.GetErrorCodeHresult()));
    EXPECT_EQ(e.GetFunction(), L"lumetra::win32::GetAppMusicPath");
    EXPECT_NE(e.GetDisplayString().find(L"SHGetFolderPath() failed."), std::wstring::npos) << e.GetDisplayString();
  }
}

TEST(Win32Env, NarrowAndWide) {
  // Lives outside the table because its row keeps just the pointer from c_str(); the string must
  // outlast the loop.
  const std::string longValue(5000, 'x');
  struct Row {
    const char* label;
    const char* value;  // null: not set
    std::wstring wide;
  } rows[] = {
      {"not set", nullptr, L""},
      {"empty", "", L""},
      {"plain", "abc", L"abc"},
      {"several thousand characters", longValue.c_str(), std::wstring(5000, L'x')},
      {"UTF-8 value", "caf\xc3\xa9 \xf0\x9f\x8e\xb5", L"caf\u00e9 \U0001F3B5"},
  };
  for (const Row& row : rows) {
    // Made anew in each pass, so one row's value is gone before the next is set. A null value
    // leaves the variable unset, and env gives an empty string for that just as for an empty
    // value: callers cannot tell the two apart.
    ScopedEnv scoped("LUMETRA_WIN32_TEST_VAR", row.value);
    EXPECT_EQ(env(std::string("LUMETRA_WIN32_TEST_VAR")), row.value ? row.value : "") << row.label;
    EXPECT_EQ(env(std::wstring(L"LUMETRA_WIN32_TEST_VAR")), row.wide) << row.label;
  }
  ScopedEnv named("LUMETRA_WIN32_\xc3\x89", "v");
  EXPECT_EQ(env(std::wstring(L"LUMETRA_WIN32_\u00c9")), L"v") << "a wide name goes to UTF-8";
}

TEST(Win32Error, FormatLastError) {
  std::wstring text = FormatLastError(ERROR_FILE_NOT_FOUND);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // text begins with the sentence.
  EXPECT_EQ(text.rfind(L"The system cannot find the file specified.", 0), 0u) << text;
  EXPECT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << "line break kept";
  // A code with no message text gives this fixed sentence, neither an empty string nor an
  // exception.
  EXPECT_EQ(FormatLastError(0x7ffffff0u), L"error: FormatMessage() failed.");

  SetLastError(ERROR_ACCESS_DENIED);
  // Without an argument the function takes the thread's last error, set just above.
  EXPECT_EQ(FormatLastError(), FormatLastError(ERROR_ACCESS_DENIED));
}

TEST(Win32Error, ExceptionBoxShowsTheMessageOnly) {
  // Drops boxes recorded by earlier tests; the count of exactly one below depends on it.
  LumetraMessageBoxTakeRecords();
  lumetra::err::CException e(L"could not open the library.", __FILE__, "Win32Error", __LINE__);
  // Not a real window. The box is recorded and not shown, so the handle serves to prove that the
  // owner is passed through.
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10));
  e.MessageBoxW(owner);
  std::vector<LumetraMessageBoxRecord> boxes = LumetraMessageBoxTakeRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].caption, L"Error Message");
  EXPECT_EQ(boxes[0].text, L"could not open the library.");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
}

class Win32Debugger : public SandboxTest {};

TEST_F(Win32Debugger, MachineSwitchAndDebuggerState) {
  // The tests may themselves be run under a debugger, so the expected answer is taken from the
  // system and not fixed to false. A non-zero NoDebugger gives false in both cases.
  const bool traced = IsDebuggerPresent() == 1;
  // an ordinary user on a machine no installer has set up: no key, read as an empty store
  EXPECT_EQ(IsDebuggerRunning(), traced) << "the machine-wide settings key is missing";

  struct Row {
    const char* label;
    long noDebugger;  // negative: no value
    bool expected;
  } rows[] = {
      {"no value", -1, traced},
      {"zero", 0, traced},
      {"one", 1, false},
      {"any non-zero", 5, false},
  };
  for (const Row& row : rows) {
    WriteNoDebugger(row.noDebugger);
    EXPECT_EQ(IsDebuggerRunning(), row.expected) << row.label;
  }
}

TEST_F(Win32Debugger, UnderATracer) {
  // The child asks this process to trace it and reports what IsDebuggerRunning says. Registry
  // work happens in the child only, so no open hive crosses the fork.
  struct Row {
    const char* label;
    long noDebugger;
    int expected;  // exit code: 1 debugger, 0 none
  } rows[] = {
      {"followed by a debugger", 0, 1},
      {"NoDebugger makes it behave as without one", 1, 0},
  };
  for (const Row& row : rows) {
    long noDebugger = row.noDebugger;
    // The child reports through its exit code, since a failed expectation there would not reach
    // this process. 77 stands apart from the answers 0 and 1 and means the system refused tracing,
    // which skips the test and does not fail it.
    int rc = lumetra::testing::RunInChild([noDebugger] {
      WriteNoDebugger(noDebugger);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 77;
      return IsDebuggerRunning() ? 1 : 0;
    });
    if (rc == 77) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(rc, row.expected) << row.label;
  }
}

namespace {

const UINT kPing = WM_USER + 7;
int g_pings = 0;                // touched on the test thread only
void* g_createParam = nullptr;  // the same

// Notes the creation parameter and counts pings, then hands every message on to DefWindowProcW.
// WM_CREATE needs that too: its result decides whether the window comes into being, and a -1 would
// stop it.
LRESULT PingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) g_createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
  if (message == kPing) ++g_pings;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TEST(Win32Windows, MessageWindowAndLoop) {
  const wchar_t* className = L"lumetra.test.win32.msgwindow";
  HINSTANCE shared = reinterpret_cast<HINSTANCE>(GetModuleHandleW(L"liblumetra.shared.so"));
  ASSERT_NE(shared, nullptr);

  ATOM atom = RegisterClassW(className, &PingProc);
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RegisterClassW(className, &PingProc), 0) << "a class is registered once per module";
  WNDCLASSEXW wc{};
  // GetClassInfoExW needs the structure's size filled in before the call.
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(shared, className, &wc)) << "registered under this library's module";
  EXPECT_EQ(wc.style, 0u);
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(6)));
  EXPECT_EQ(wc.lpfnWndProc, &PingProc);

  int parameter = 0;
  HWND window = CreateMsgWindow(className, L"ping", &parameter);
  ASSERT_NE(window, nullptr);
  // WM_CREATE is sent while the window is being made, so PingProc has already stored the pointer
  // when CreateMsgWindow returns.
  EXPECT_EQ(g_createParam, &parameter);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_HINSTANCE), reinterpret_cast<LONG_PTR>(shared));
  EXPECT_EQ(GetParent(window), nullptr) << "message-only windows have no parent to show";
  EXPECT_EQ(CreateMsgWindow(L"lumetra.test.no.such.class", L"x", nullptr), nullptr);

  g_pings = 0;
  PostMessageW(window, kPing, 0, 0);
  PostMessageW(window, kPing, 0, 0);
  // The quit is posted before the loop starts, so the loop cannot block. WM_QUIT is delivered once
  // the posted messages are used up, which is why both pings are counted before 42 comes back.
  PostQuitMessage(42);
  EXPECT_EQ(MessageLoop(), 42) << "the quit code";
  EXPECT_EQ(g_pings, 2) << "messages posted before the quit are dispatched";

  // The first quit was consumed by the first loop, so a second run needs its own. A negative code
  // has to come back unchanged.
  PostQuitMessage(-3);
  EXPECT_EQ(MessageLoop(), -3);

  // The window goes first: a class cannot be unregistered while a window of it exists.
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassW(className, shared));
}

TEST(Win32Windows, CenterWindowOnParent) {
  const wchar_t* className = L"lumetra.test.win32.center";
  HINSTANCE shared = reinterpret_cast<HINSTANCE>(GetModuleHandleW(L"liblumetra.shared.so"));
  ASSERT_NE(RegisterClassW(className, &DefWindowProcW), 0);
  auto parentAt = [&](int x, int y, int w, int h, DWORD style) {
    return CreateWindowExW(0, className, L"parent", WS_POPUP | style, x, y, w, h, nullptr, nullptr, shared, nullptr);
  };
  HWND normal = parentAt(100, 100, 400, 300, 0);
  HWND odd = parentAt(100, 100, 401, 301, 0);
  HWND minimised = parentAt(100, 100, 400, 300, WS_MINIMIZE);
  ASSERT_TRUE(normal && odd && minimised);
  // The same rectangle as the normal parent, 100 + 400 = 500 by 100 + 300 = 400, so the work area
  // is that of the monitor the parent is on.
  RECT rect{100, 100, 500, 400};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info));
  const RECT work = info.rcWork;

  struct Row {
    const char* label;
    HWND parent;
    int width, height;
    int x, y;
  } rows[] = {
      {"null parent", nullptr, 200, 100, 10, 10},
      {"not a window", reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777)), 200, 100, 10, 10},
      {"minimised parent", minimised, 200, 100, 10, 10},
      {"width 1", normal, 1, 100, 10, 10},
      {"height 0", normal, 200, 0, 10, 10},
      {"centred", normal, 200, 100, 200, 200},
      {"halves round toward zero", odd, 201, 101, 100 + 200 - 100, 100 + 150 - 50},
      {"larger than the work area", normal, work.right - work.left + 500, work.bottom - work.top + 500, work.left,
       work.top},
  };
  for (const Row& row : rows) {
    // Start values that differ from the expected positions, so an output left unwritten is
    // noticed.
    int x = -1, y = -1;
    CenterWindowOnParent(row.parent, row.width, row.height, x, y);
    EXPECT_EQ(x, row.x) << row.label;
    EXPECT_EQ(y, row.y) << row.label;
  }
  DestroyWindow(normal);
  DestroyWindow(odd);
  DestroyWindow(minimised);
  UnregisterClassW(className, shared);
}

TEST(Win32Stopwatch, NonDecreasingAndReset) {
  CStopwatch watch;
  double a = watch.elapsed();
  double b = watch.elapsed();
  EXPECT_GE(a, 0.0);
  EXPECT_GE(b, a);
  double e1 = watch.epoch();
  double e2 = watch.epoch();
  EXPECT_GE(e2, e1);
  // Lets a clear amount of time build up; without it the reading after the reset might not be
  // smaller than the one before.
  Sleep(20);
  double before = watch.elapsed();
  watch.reset();
  EXPECT_LT(watch.elapsed(), before) << "reset starts again from about zero";
}

}  // namespace win32_test
