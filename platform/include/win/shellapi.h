// The platform layer's command-line splitting, as the shell gives it: a command line text to
// an array of words.
#pragma once

#include <win/base.h>

#include <cstddef>

// Splits commandLine into words. The first word is the program: it runs to the first blank, or
// between double quotes with no escapes. In the other words blanks (spaces, tabs) separate
// outside double quotes; a quote starts or ends quoting; 2n backslashes before a quote give n
// backslashes and the quote acts, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; "" inside quotes gives one literal quote and quoting goes on. An
// empty text gives one word, the running program's file. *count receives the number of words.
// The result is one block (the word pointers, a null, then the words) to free with LocalFree;
// null on failure (ERROR_INVALID_PARAMETER for a null count, ERROR_NOT_ENOUGH_MEMORY).
WINAPI_EXPORT LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);

// ---- files dropped by the shell (WM_DROPFILES) ---------------------------------------------
#include <win/ole2.h>
#include <win/window.h>

// The message's wParam: global memory holding a DROPFILES and, at its pFiles offset, the file
// names (wide, each ended by a null, the list by another).
typedef HGLOBAL HDROP;
typedef struct _DROPFILES {
  DWORD pFiles;  // offset of the names from the start of the block
  POINT pt;      // the drop point, in the client coordinates of the window it was dropped on
  BOOL fNC;      // dropped on the non-client area
  BOOL fWide;    // names are wide
} DROPFILES, *LPDROPFILES;

// Turns the window's WS_EX_ACCEPTFILES on or off: only windows with it get WM_DROPFILES.
WINAPI_EXPORT void DragAcceptFiles(HWND window, BOOL accept);
// index 0xFFFFFFFF: the number of names. Otherwise the name at index: its length without the
// null when buffer is null, else copied (cut to size - 1 characters and ended) with the number
// of characters copied; 0 for an index past the end or a block that is no drop.
WINAPI_EXPORT UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
// The drop point (client coordinates); TRUE when it was on the client area.
WINAPI_EXPORT BOOL DragQueryPoint(HDROP drop, POINT* point);
// Frees the drop's memory; the receiver of WM_DROPFILES calls it once it has read the names.
WINAPI_EXPORT void DragFinish(HDROP drop);

// ---- the notification area (Shell_NotifyIconW) -----------------------------------------------
// Icons are kept per (window, id) for the life of their window. There is no taskbar here: the
// area is a model, and every call is recorded (lumetra_test_hooks.h), balloons included.
#define NIM_ADD 0x0
#define NIM_MODIFY 0x1
#define NIM_DELETE 0x2
#define NIM_SETFOCUS 0x3
#define NIM_SETVERSION 0x4
#define NIF_MESSAGE 0x1
#define NIF_ICON 0x2
#define NIF_TIP 0x4
#define NIF_STATE 0x8
#define NIF_INFO 0x10
#define NIIF_NONE 0x0
#define NIIF_INFO 0x1
#define NIIF_WARNING 0x2
#define NIIF_ERROR 0x3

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

// The record sizes callers give in cbSize: without the balloon icon (the XP layout), and whole.
#define NOTIFYICONDATAW_V3_SIZE offsetof(NOTIFYICONDATAW, hBalloonIcon)
#define NOTIFYICONDATAW_V2_SIZE offsetof(NOTIFYICONDATAW, guidItem)

// FALSE for a record of an unknown size, a window that does not exist, NIM_ADD of an icon
// already there and NIM_MODIFY or NIM_DELETE of one that is not.
WINAPI_EXPORT BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
