// The platform layer's window facility: per-thread message queues, window classes and
// windows (message-only and hidden ones; nothing is drawn), posted and sent messages,
// registered messages shared by every process of the user, and window timers.
#pragma once

#include <win/base.h>
#include <win/thread.h>

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// ---- error codes of this facility --------------------------------------------------------
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

// ---- messages ----------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ENDSESSION 0x0016
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_COPYDATA 0x004A
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
// WM_SYSCOMMAND's commands (the low four bits are the system's); SC_MOVE | HTCAPTION moves the
// window with the pointer, as a press on its caption does.
#define SC_MOVE 0xF010
#define HTCAPTION 2
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSELAST 0x020D
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_GETMINMAXINFO 0x0024
#define WM_CTLCOLOREDIT 0x0133
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_DROPFILES 0x0233
#define WM_CAPTURECHANGED 0x0215
#define WM_MOUSELEAVE 0x02A3
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400
#define WM_APP 0x8000

// ---- special windows, styles, indices ----------------------------------------------------
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<intptr_t>(0xffff)))
#define CW_USEDEFAULT (static_cast<int>(0x80000000))
#define MAKEINTATOM(atom) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(atom))))

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_LAYERED 0x00080000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_GLOBALCLASS 0x4000
#define COLOR_WINDOW 5

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_USERDATA GWLP_USERDATA

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// ---- classes -----------------------------------------------------------------------------
// A class is known by its name (ASCII letters compared without case) and the instance that
// registered it; registering the same pair again fails with ERROR_CLASS_ALREADY_EXISTS.
// Returns a class atom (0xC000 and up), or 0.
WINAPI_EXPORT ATOM RegisterClassW(const WNDCLASSW* windowClass);
WINAPI_EXPORT ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
WINAPI_EXPORT BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
WINAPI_EXPORT BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW windowClass);

// ---- windows -----------------------------------------------------------------------------
// Sends WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCTW) before it returns; a window
// procedure answering FALSE to the first or -1 to the second makes the creation fail. With
// parent HWND_MESSAGE the window is message-only. Windows belong to the creating thread.
WINAPI_EXPORT HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                                   int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                   LPVOID parameter);
// On the owning thread only. Owned windows go first; then WM_DESTROY, the children, and
// WM_NCDESTROY last; then the window's timers and posted messages are gone and the handle is
// no longer a window. When a thread ends, its remaining windows are removed without messages.
WINAPI_EXPORT BOOL DestroyWindow(HWND window);
WINAPI_EXPORT BOOL IsWindow(HWND window);
// The first top-level window (neither message-only nor a child) whose class and title match,
// letters compared without case; a null name matches any. This process's windows come first,
// then those of the user's other processes, which are known here by handles of their own:
// IsWindow, GetWindowThreadProcessId and PostMessageW work on them (messages that carry
// pointers excepted: ERROR_MESSAGE_SYNC_ONLY), SendMessageW does not. A process that does not
// answer within 2 seconds makes a post fail with ERROR_TIMEOUT: whether the message arrives
// is then unknown.
WINAPI_EXPORT HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// A fixed handle: a window that exists, covers the monitor and belongs to no thread.
WINAPI_EXPORT HWND GetDesktopWindow();
// The foreground is a record for all of the user's processes: the window last made foreground,
// while it exists. A visible, enabled window of the calling thread made foreground becomes its
// active window too, and on a desktop it is raised and given the keyboard.
WINAPI_EXPORT HWND GetForegroundWindow();
WINAPI_EXPORT BOOL SetForegroundWindow(HWND window);
// For a top-level window of the calling thread; returns the thread's previous active window.
WINAPI_EXPORT HWND SetActiveWindow(HWND window);
// TRUE when both threads exist and differ; there is no input state to join without a display.
WINAPI_EXPORT BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach);
WINAPI_EXPORT DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
WINAPI_EXPORT HWND GetParent(HWND window);
WINAPI_EXPORT BOOL SetWindowTextW(HWND window, LPCWSTR text);
WINAPI_EXPORT int GetWindowTextW(HWND window, LPWSTR text, int size);
WINAPI_EXPORT int GetWindowTextLengthW(HWND window);

// WM_NCCREATE: TRUE (the window keeps its name); WM_CLOSE: DestroyWindow; WM_SETTEXT,
// WM_GETTEXT, WM_GETTEXTLENGTH: the window's text; anything else: 0.
WINAPI_EXPORT LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINAPI_EXPORT LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

WINAPI_EXPORT LONG_PTR GetWindowLongPtrW(HWND window, int index);
WINAPI_EXPORT LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
WINAPI_EXPORT LONG GetWindowLongW(HWND window, int index);
WINAPI_EXPORT LONG SetWindowLongW(HWND window, int index, LONG value);

// ---- messages ----------------------------------------------------------------------------
// A queue holds at most 10,000 posted messages, as on Windows: beyond that a post fails with
// ERROR_NOT_ENOUGH_QUOTA. HWND_BROADCAST posts to every top-level window of this process.
WINAPI_EXPORT BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINAPI_EXPORT BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// The window's own thread calls the procedure directly. From another thread the message waits
// in the owner's queue until the owner looks at its queue (GetMessage, PeekMessage); the
// sender meanwhile handles messages sent to itself, so two threads sending to each other do
// not deadlock. 0 when the window or its thread is gone before it answered.
WINAPI_EXPORT LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW, but from another thread it returns at once: the message joins the owner's
// sent messages, which no quota bounds and which come before its posted ones, and nobody waits
// for the answer. So it reaches a thread whose posted queue is full, in any of its waits that
// look at its queue (a modal loop's too). FALSE only when the window is no window of this
// process, or its thread is gone.
WINAPI_EXPORT BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINAPI_EXPORT void PostQuitMessage(int exitCode);

// Both first deliver the messages other threads sent to this thread. Order: posted messages,
// then WM_QUIT (once every posted message is gone), then due timers. GetMessageW returns 0 for
// WM_QUIT, -1 for an invalid window filter, else non-zero.
WINAPI_EXPORT BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
WINAPI_EXPORT BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// A WM_KEYDOWN of a key that makes a character posts WM_CHAR with it (TRUE); anything else
// FALSE.
WINAPI_EXPORT BOOL TranslateMessage(const MSG* message);
// WM_TIMER with a TIMERPROC in lParam calls that procedure; otherwise the window's procedure.
WINAPI_EXPORT LRESULT DispatchMessageW(const MSG* message);
WINAPI_EXPORT BOOL WaitMessage();

// The same name (case ignored) gives the same number, 0xC000 to 0xFFFF, in every process of
// the user: the names live in a table file in the runtime folder. 0 on failure.
WINAPI_EXPORT UINT RegisterWindowMessageW(LPCWSTR name);
// The same for an "ANSI" (UTF-8) name.
WINAPI_EXPORT UINT RegisterWindowMessageA(LPCSTR name);

// ---- timers ------------------------------------------------------------------------------
// Timers run on the layer's timer clock, which tests may move forward
// (LumetraTimerClockAdvance). Any thread of the process may set or kill a window's timer; the
// timer belongs to the window's thread, where WM_TIMER is made when it looks at its queue and
// the interval has passed (at most one at a time per timer). Without a window the timer
// gets a new id and its WM_TIMER goes to the thread.
WINAPI_EXPORT UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
WINAPI_EXPORT BOOL KillTimer(HWND window, UINT_PTR id);

// ---- geometry ----------------------------------------------------------------------------
// Rectangles are screen pixels. There is one monitor: the display's (headless, 1920x1080
// whose work area leaves 40 pixels at the bottom for a task bar; with X11 the screen's).
struct HMONITOR__;
typedef HMONITOR__* HMONITOR;
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;
WINAPI_EXPORT BOOL GetWindowRect(HWND window, RECT* rect);
// A child's rectangle is in its parent's client coordinates. Windows have no frame: the client
// rectangle is 0,0 and the window's size. A change of size sends WM_SIZE (SIZE_RESTORED, width
// in the low word of lParam, height in the high word).
#define SIZE_RESTORED 0
#define MAKEWPARAM(low, high) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high))))
#define MAKELPARAM(low, high) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high))))
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
WINAPI_EXPORT BOOL GetClientRect(HWND window, RECT* rect);
WINAPI_EXPORT BOOL ClientToScreen(HWND window, POINT* point);
// Returns the previous parent (the desktop window for a top-level one), null on failure.
WINAPI_EXPORT HWND SetParent(HWND child, HWND parent);
WINAPI_EXPORT BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
WINAPI_EXPORT BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
WINAPI_EXPORT BOOL IsIconic(HWND window);
WINAPI_EXPORT HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
WINAPI_EXPORT BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);

// Positions, sizes and the Z order. HWND_TOP, HWND_BOTTOM, HWND_TOPMOST and HWND_NOTOPMOST
// (WS_EX_TOPMOST set or cleared) or a window to go below; SWP_NOZORDER keeps the order.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
typedef struct tagMINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
} MINMAXINFO, *LPMINMAXINFO;
struct HDWP__;
typedef HDWP__* HDWP;
// The positions gathered are applied together by EndDeferWindowPos, in the order given.
WINAPI_EXPORT HDWP BeginDeferWindowPos(int count);
WINAPI_EXPORT HDWP DeferWindowPos(HDWP positions, HWND window, HWND insertAfter, int x, int y, int width, int height,
                                  UINT flags);
WINAPI_EXPORT BOOL EndDeferWindowPos(HDWP positions);
WINAPI_EXPORT BOOL ScreenToClient(HWND window, POINT* point);
WINAPI_EXPORT HMONITOR MonitorFromWindow(HWND window, DWORD flags);
