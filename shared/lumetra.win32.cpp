// lumetra::win32: the registered application object, the file names and folders of the
// running program and of this library, the user's folders, environment variables, error texts,
// the debugger switch, the message loop, message windows and the stopwatch.

#include "shared/lumetra.win32.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.string.h"

#include <win/module.h>
#include <win/process.h>
#include <win/shell.h>
#include <win/time.h>

#include <vector>

namespace {

// Written once by the application object during start-up, before other threads run.
lumetra::IApp* g_app = nullptr;

// Linux paths may be far longer than MAX_PATH: the buffer starts there and grows, so that a
// long name is never cut short (a cut name would come back as if it were whole).
const DWORD kLongestModuleName = 32768;

// This library's own module: the allocation base of the region that holds this function.
HMODULE OwnModule() {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(&OwnModule), &info, sizeof info) == 0) return nullptr;
  return static_cast<HMODULE>(info.AllocationBase);
}

std::wstring ModuleFile(HMODULE module, const char* function) {
  for (DWORD size = MAX_PATH; size <= kLongestModuleName; size *= 2) {
    std::vector<wchar_t> buffer(size, L'\0');
    DWORD n = GetModuleFileNameW(module, buffer.data(), size);
    if (n == 0) break;
    if (n < size) return std::wstring(buffer.data(), n);
  }
  throw lumetra::err::CException(lumetra::win32::FormatLastError(GetLastError()), __FILE__, function, __LINE__);
}

// The own module handle is never null for code that runs; null gives the program's file, so it
// is refused here rather than answering with the wrong module.
std::wstring OwnModuleFile(const char* function) {
  HMODULE module = OwnModule();
  if (!module)
    throw lumetra::err::CException(lumetra::win32::FormatLastError(GetLastError()), __FILE__, function, __LINE__);
  return ModuleFile(module, function);
}

std::wstring NameOf(const std::wstring& file) {
  std::wstring drive, dir, name, ext;
  lumetra::str::SplitPath(file, drive, dir, name, ext);
  return name + ext;
}

std::wstring FolderOf(const std::wstring& file) {
  std::wstring drive, dir, name, ext;
  lumetra::str::SplitPath(file, drive, dir, name, ext);
  return drive + dir;
}

std::wstring ShellFolder(int folder, const char* function) {
  std::vector<wchar_t> path(MAX_PATH, L'\0');
  HRESULT hr = SHGetFolderPathW(nullptr, folder, nullptr, 0, path.data());
  if (FAILED(hr))
    throw lumetra::err::CException(lumetra::err::HResult(hr), L"SHGetFolderPath() failed.", __FILE__, function,
                                   __LINE__);
  std::wstring result(path.data());
  lumetra::file::CreateDir(result);
  return result;
}

}  // namespace

// ---- plain exports ------------------------------------------------------------------------

lumetra::IApp* SetApp(lumetra::IApp* app) {
  g_app = app;
  return app;
}

void EnableMemoryLeakReporting() {}

HWND CreateMsgWindow(const wchar_t* className, const wchar_t* windowName, void* parameter) {
  return CreateWindowExW(0, className, windowName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         reinterpret_cast<HINSTANCE>(OwnModule()), parameter);
}

ATOM RegisterClassW(const wchar_t* className, WNDPROC windowProc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = windowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = reinterpret_cast<HINSTANCE>(OwnModule());
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = className;
  return RegisterClassExW(&wc);
}

void* IntToPointer(INT_PTR value) { return reinterpret_cast<void*>(value); }

INT_PTR PointerToInt(void* pointer) { return reinterpret_cast<INT_PTR>(pointer); }

bool IsDebuggerRunning() {
  DWORD noDebugger = 0;
  // A machine that no installer has set up has no settings key: that reads as an empty store
  // (no "NoDebugger"), or no ordinary user could start a program. Other failures still throw.
  HKEY probe = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, KEY_READ, &probe);
  if (rc == ERROR_SUCCESS) RegCloseKey(probe);
  if (rc != ERROR_FILE_NOT_FOUND) {
    lumetra::win32::CRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", KEY_READ, false);
    bool found = false;
    key.FindDword(L"NoDebugger", noDebugger, found);
  }
  if (noDebugger != 0) return false;
  BOOL local = IsDebuggerPresent();
  BOOL remote = FALSE;
  if (!CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote)) return false;
  return local == 1 || remote == 1;
}

int MessageLoop() {
  MSG msg{};
  // -1 (an invalid filter) cannot come with no window filter; it would loop for ever, so it
  // ends the loop too
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

namespace lumetra::win32 {

lumetra::IApp* GetApp() { return g_app; }

// Program files have no extension here, so "lumetra.jukebox" comes back whole.
std::wstring GetExeName() { return NameOf(ModuleFile(nullptr, "lumetra::win32::GetExeName")); }

std::wstring GetExePath() { return FolderOf(ModuleFile(nullptr, "lumetra::win32::GetExePath")); }

std::wstring GetFullExePath() {
  std::wstring path = GetExePath();
  return lumetra::str::AddToPath(path, GetExeName(), L"/");
}

std::wstring GetModName() { return NameOf(OwnModuleFile("lumetra::win32::GetModName")); }

std::wstring GetModPath() { return FolderOf(OwnModuleFile("lumetra::win32::GetModPath")); }

std::wstring GetAppPath() { return GetExePath(); }

std::wstring GetAppDataPath() {
  return ShellFolder(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, "lumetra::win32::GetAppDataPath");
}

std::wstring GetAppMusicPath() {
  return ShellFolder(CSIDL_MYMUSIC | CSIDL_FLAG_CREATE, "lumetra::win32::GetAppMusicPath");
}

std::wstring GetAppStatePath() {
  return ShellFolder(CSIDL_LUMETRA_STATE | CSIDL_FLAG_CREATE, "lumetra::win32::GetAppStatePath");
}

std::wstring GetAppCachePath() {
  return ShellFolder(CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, "lumetra::win32::GetAppCachePath");
}

void CenterWindowOnParent(HWND parent, int width, int height, int& x, int& y) {
  x = 10;
  y = 10;
  if (parent == nullptr || IsWindow(parent) != 1 || IsIconic(parent) || width <= 1 || height <= 1) return;
  RECT rect{};
  if (!GetWindowRect(parent, &rect)) return;
  // integer halving rounds toward zero
  x = rect.left + (rect.right - rect.left) / 2 - width / 2;
  y = rect.top + (rect.bottom - rect.top) / 2 - height / 2;
  HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return;
  const RECT& work = info.rcWork;
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
}

std::string env(const std::string& name) {
  DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  while (size != 0) {
    std::vector<char> buffer(size, '\0');
    DWORD n = GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
    if (n == 0) return std::string();
    if (n < size) return std::string(buffer.data(), n);
    size = n;  // the value grew between the two calls: read it again whole
  }
  return std::string();
}

std::wstring env(const std::wstring& name) {
  return lumetra::str::ConvertA2W(env(lumetra::str::ConvertW2A(name, CP_ACP)), CP_ACP);
}

std::wstring FormatLastError(DWORD code) {
  LPWSTR buffer = nullptr;
  // Inserts are ignored: a system text with "%1" would otherwise read arguments nobody passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
                           0, nullptr);
  if (n == 0) {
    if (LocalFree(buffer) != nullptr) return L"error: FormatMessage() and LocalFree() failed.";
    return L"error: FormatMessage() failed.";
  }
  std::wstring text(buffer, n);
  if (LocalFree(buffer) != nullptr) return L"error: LocalFree() failed.";
  return text;
}

std::wstring FormatLastError() { return FormatLastError(GetLastError()); }

// ---- CStopwatch ----------------------------------------------------------------------------

CStopwatch::CStopwatch() {
  LARGE_INTEGER value;
  if (!QueryPerformanceFrequency(&value))
    throw lumetra::err::CException(FormatLastError(), __FILE__, "lumetra::win32::CStopwatch::CStopwatch", __LINE__);
  m_frequency = value.QuadPart;
  if (!QueryPerformanceCounter(&value))
    throw lumetra::err::CException(FormatLastError(), __FILE__, "lumetra::win32::CStopwatch::CStopwatch", __LINE__);
  m_start = value.QuadPart;
}

CStopwatch::~CStopwatch() {}

void CStopwatch::reset() {
  LARGE_INTEGER value;
  if (!QueryPerformanceCounter(&value))
    throw lumetra::err::CException(FormatLastError(), __FILE__, "lumetra::win32::CStopwatch::reset", __LINE__);
  m_start = value.QuadPart;
}

double CStopwatch::elapsed() {
  if (m_frequency == 0)
    throw lumetra::err::CException(L"fatal error: divide by zero.", __FILE__, "lumetra::win32::CStopwatch::elapsed",
                                   __LINE__);
  LARGE_INTEGER value;
  if (!QueryPerformanceCounter(&value))
    throw lumetra::err::CException(FormatLastError(), __FILE__, "lumetra::win32::CStopwatch::elapsed", __LINE__);
  return static_cast<double>(value.QuadPart - m_start) / static_cast<double>(m_frequency);
}

double CStopwatch::epoch() {
  LARGE_INTEGER value;
  if (!QueryPerformanceCounter(&value))
    throw lumetra::err::CException(FormatLastError(), __FILE__, "lumetra::win32::CStopwatch::epoch", __LINE__);
  return static_cast<double>(value.QuadPart) / static_cast<double>(m_frequency);
}

}  // namespace lumetra::win32
