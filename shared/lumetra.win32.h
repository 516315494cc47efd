// Small Windows-side helpers of the foundation library: the registered application object,
// the file names and folders of the running program and of this library, the user's folders,
// environment variables, error texts, the debugger switch, message loop and message windows.
#pragma once

#include <win/base.h>
#include <win/window.h>

#include <string>

namespace lumetra {
class IApp;
}

// Exported under plain names so that any deliverable can bind them by name.
extern "C" {
// Registers the process's application object (a second call replaces the first); returns it.
lumetra::IApp* SetApp(lumetra::IApp* app);
// Memory-leak reporting is not built in: does nothing.
void EnableMemoryLeakReporting();
// A message-only window of the class, created under this library's module; null on failure.
HWND CreateMsgWindow(const wchar_t* className, const wchar_t* windowName, void* parameter);
// Registers a window class under this library's module; the atom, or 0 on failure. An
// overload beside the platform's RegisterClassW(const WNDCLASSW*).
ATOM RegisterClassW(const wchar_t* className, WNDPROC windowProc);
void* IntToPointer(INT_PTR value);
INT_PTR PointerToInt(void* pointer);
// Whether a debugger follows the process, unless the machine-wide "NoDebugger" is set. A
// missing machine-wide settings key counts as no "NoDebugger"; a key or value that cannot be
// read throws lumetra::err::CException.
bool IsDebuggerRunning();
// Runs the calling thread's message loop until WM_QUIT; returns the quit code.
int MessageLoop();
}

namespace lumetra::win32 {

// The registered application object, or null before SetApp.
lumetra::IApp* GetApp();

// File name of the running program. Programs have no extension here ("lumetra.jukebox").
std::wstring GetExeName();
// Folder of the running program, ending in "/".
std::wstring GetExePath();
// GetExePath and GetExeName joined.
std::wstring GetFullExePath();
// File name of the foundation library itself ("liblumetra.shared.so"), whoever loaded it.
std::wstring GetModName();
// Folder of the foundation library, ending in "/".
std::wstring GetModPath();
// The same as GetExePath.
std::wstring GetAppPath();
// The user's local application-data folder, created when missing; no trailing "/".
std::wstring GetAppDataPath();
// The user's music folder, created when missing; no trailing "/".
std::wstring GetAppMusicPath();
// The user's folders for what the programs write as they run (logs) and for what they can make
// again (caches, temporary files), created when missing; no trailing "/".
std::wstring GetAppStatePath();
std::wstring GetAppCachePath();

// The top-left corner at which a window of width x height stands centred on the parent, kept
// inside the work area of the parent's monitor; (10, 10) for no usable parent or size.
void CenterWindowOnParent(HWND parent, int width, int height, int& x, int& y);

// The variable's value; empty when it is not set.
std::string env(const std::string& name);
std::wstring env(const std::wstring& name);

// The system's message text for a Win32 error code, line break included, or one of the fixed
// "error: ..." texts; never throws.
std::wstring FormatLastError(DWORD code);
// The same for GetLastError().
std::wstring FormatLastError();

// High-resolution stopwatch over the performance counter.
class CStopwatch {
public:
  CStopwatch();
  virtual ~CStopwatch();
  void reset();
  // Seconds since the start or the last reset.
  double elapsed();
  // The current counter value in seconds.
  double epoch();

private:
  LONGLONG m_start = 0;
  LONGLONG m_frequency = 0;
};

}  // namespace lumetra::win32
