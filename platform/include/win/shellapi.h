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

// The notification area (Shell_NotifyIconW).
#include <win/shellnotify.h>
