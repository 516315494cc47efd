// The platform layer's display facility, the window side: showing and enabling windows,
// activation and keyboard focus, mouse capture and the pointer, key states, and painting
// (update regions, WM_PAINT, BeginPaint). Input reaches windows as posted messages, in the
// order the display saw it; a press on an inactive window activates it first.
#pragma once

#include <win/base.h>
#include <win/window.h>

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

// WM_ACTIVATE's low word of wParam.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// The button and modifier bits of mouse messages' wParam.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define WHEEL_DELTA 120

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_F1 0x70
#define VK_F16 0x7F

typedef struct tagPAINTSTRUCT {
  struct HDC__* hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// A shown window takes part in hit testing and the screen; showing one (not SW_SHOWNA or
// SW_SHOWNOACTIVATE) activates it and invalidates it whole. SW_MAXIMIZE sends the top-level
// window WM_GETMINMAXINFO (filled in with its monitor's rectangle) and moves it to the maximum
// position and size it answers; SW_RESTORE and SW_SHOWNORMAL give a maximized window back its
// rectangle. Returns whether it was visible.
WINAPI_EXPORT BOOL ShowWindow(HWND window, int command);
WINAPI_EXPORT BOOL IsWindowVisible(HWND window);
// A disabled window gets no mouse or key input. Returns whether it was disabled.
WINAPI_EXPORT BOOL EnableWindow(HWND window, BOOL enable);
WINAPI_EXPORT BOOL IsWindowEnabled(HWND window);

// Focus moves with WM_KILLFOCUS to the old window and WM_SETFOCUS to the new, after the new
// one's top-level window is activated (WM_ACTIVATE to the old active window, then the new).
WINAPI_EXPORT HWND SetFocus(HWND window);
WINAPI_EXPORT HWND GetFocus();
WINAPI_EXPORT HWND GetActiveWindow();

// While a window holds the capture every mouse message goes to it, in its client coordinates
// (which may be negative). Releasing sends WM_CAPTURECHANGED.
WINAPI_EXPORT HWND SetCapture(HWND window);
WINAPI_EXPORT BOOL ReleaseCapture();
WINAPI_EXPORT HWND GetCapture();
WINAPI_EXPORT BOOL GetCursorPos(POINT* point);

// TME_LEAVE: the window gets one WM_MOUSELEAVE once the pointer is no longer over it (over
// another window, a child of its own included, or off the program's windows), at once when it
// is not over it now; while the window holds the capture, only after the capture ends.
// TME_CANCEL with TME_LEAVE takes the request back. No other flags.
#define TME_LEAVE 0x00000002
#define TME_CANCEL 0x80000000
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
WINAPI_EXPORT BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);
// The high bit is set while the key (or button) is down.
WINAPI_EXPORT SHORT GetKeyState(int virtualKey);
// The same, from any thread and without a lock: the state the window layer's own key events
// left. The left and right Shift, Ctrl and Alt keys (VK_LSHIFT, VK_RSHIFT, VK_LCONTROL,
// VK_RCONTROL, VK_LMENU, VK_RMENU) are told apart; VK_SHIFT, VK_CONTROL and VK_MENU are either.
WINAPI_EXPORT SHORT GetAsyncKeyState(int virtualKey);

// Update regions are kept as their bounding rectangle. A null rectangle is the whole client.
WINAPI_EXPORT BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
WINAPI_EXPORT BOOL ValidateRect(HWND window, const RECT* rect);
WINAPI_EXPORT BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the update region is not empty.
WINAPI_EXPORT BOOL UpdateWindow(HWND window);
// Hands out the update region and validates it; the DC draws into the window.
WINAPI_EXPORT struct HDC__* BeginPaint(HWND window, LPPAINTSTRUCT paint);
WINAPI_EXPORT BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
