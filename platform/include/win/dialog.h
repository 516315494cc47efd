// The window facility's dialog support: child controls by identifier and window properties.
#pragma once

#include <win/window.h>

// The child of parent whose identifier (the menu argument of CreateWindowExW, GWLP_ID) is id;
// null with ERROR_CONTROL_ID_NOT_FOUND when there is none.
#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif
WINAPI_EXPORT HWND GetDlgItem(HWND parent, int id);
WINAPI_EXPORT int GetDlgCtrlID(HWND window);

// Named values of a window (names compared without regard to ASCII case). SetPropW fails on a
// window that does not exist; a window's properties go with it when it is destroyed.
WINAPI_EXPORT BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data);
WINAPI_EXPORT HANDLE GetPropW(HWND window, LPCWSTR name);
WINAPI_EXPORT HANDLE RemovePropW(HWND window, LPCWSTR name);
