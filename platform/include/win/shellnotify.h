// The notification area (shell facility): icons that windows put there with Shell_NotifyIconW,
// their tips and balloons, and the input that comes back to the owner window as its callback
// message (wParam the icon id, lParam the mouse message: WM_LBUTTONDBLCLK, WM_RBUTTONUP ...).
// Every icon is recorded for the user across processes (LumetraNotifyIconRecords). On the
// desktop each icon is a StatusNotifierItem on the session bus while a StatusNotifierWatcher
// runs there, else it docks in the X display's system tray (freedesktop.org system-tray
// protocol); balloons are the session's notifications (org.freedesktop.Notifications), whose
// click and closing come back as NIN_BALLOONUSERCLICK and NIN_BALLOONTIMEOUT.
#pragma once

#include <win/base.h>

#include <cstddef>

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010

// Balloon events, as the callback message's lParam.
#define NIN_BALLOONSHOW 0x0402
#define NIN_BALLOONHIDE 0x0403
#define NIN_BALLOONTIMEOUT 0x0404
#define NIN_BALLOONUSERCLICK 0x0405

#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

// The size of a record without the balloon fields; such a record may carry NIF_MESSAGE,
// NIF_ICON and NIF_TIP only.
#define NOTIFYICONDATAW_TIP_SIZE (offsetof(NOTIFYICONDATAW, dwState))
// The sizes of the records with balloons callers give in cbSize: without the item id, without
// the balloon icon, and whole (sizeof).
#define NOTIFYICONDATAW_V2_SIZE (offsetof(NOTIFYICONDATAW, guidItem))
#define NOTIFYICONDATAW_V3_SIZE (offsetof(NOTIFYICONDATAW, hBalloonIcon))

// An icon is one (hWnd, uID) pair. Fails (FALSE) with ERROR_INVALID_PARAMETER for a null
// record, a size below NOTIFYICONDATAW_TIP_SIZE or an unknown message; ERROR_INVALID_WINDOW_HANDLE
// when hWnd is no window of this process; ERROR_ALREADY_EXISTS when NIM_ADD finds the icon
// there; ERROR_NOT_FOUND when NIM_MODIFY or NIM_DELETE finds none. Texts longer than their
// fields are cut at the field (a tip keeps 127 characters).
WINAPI_EXPORT BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
