// The platform layer's cursors: the system cursors by id and the current cursor. Headless here:
// the current cursor is remembered per process so that a test can see it.
#pragma once

#include <win/base.h>
#include <win/gdi.h>

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#endif

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// With a null instance, the system cursor of that id: the same handle on every call, never to
// be destroyed. Cursors from a module's resources are not available: null and
// ERROR_RESOURCE_NAME_NOT_FOUND, as for an unknown id.
WINAPI_EXPORT HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Makes the cursor current (null hides it) and returns the one it replaced. The process starts
// with the arrow.
WINAPI_EXPORT HCURSOR SetCursor(HCURSOR cursor);
WINAPI_EXPORT HCURSOR GetCursor();

// Cursors and icons from bitmaps: the colour bitmap is a 32-bit DIB section whose pixels (with
// their alpha) are copied; the mask is not used. A cursor's hot spot is (xHotspot, yHotspot).
typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;
WINAPI_EXPORT HICON CreateIconIndirect(PICONINFO info);
WINAPI_EXPORT BOOL DestroyIcon(HICON icon);
// What an icon or cursor made from bitmaps was made of: its hot spot, and new bitmaps the
// caller deletes (a 32-bit DIB section with the pixels, a monochrome mask).
WINAPI_EXPORT BOOL GetIconInfo(HICON icon, PICONINFO info);
// Modules carry no icon resources here: null and ERROR_RESOURCE_NAME_NOT_FOUND.
WINAPI_EXPORT HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// An icon (IMAGE_ICON) of the module's resources (resource.h: RT_GROUP_ICON, PNG files of one
// picture): the smallest image at least cx by cy, else the largest, scaled to cx by cy (0: its
// own size), with its alpha; null with ERROR_RESOURCE_NAME_NOT_FOUND when the module has none,
// ERROR_INVALID_DATA when its bytes are no PNG image. DestroyIcon frees it.
#define IMAGE_ICON 1
#define LR_DEFAULTCOLOR 0x0000
WINAPI_EXPORT HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
