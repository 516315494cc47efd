// The platform layer's display facility, the drawing side: device contexts, 32-bit DIB
// sections (rows top-down when the height is negative), copies to windows, layered windows
// with per-pixel alpha, and text. Text is drawn with FreeType from the font fontconfig picks
// for the face name (a character it lacks from the font fontconfig offers for that character;
// Arabic, Hebrew, the Indic scripts and the like shaped and in their order);
// ANTIALIASED_QUALITY and CLEARTYPE_QUALITY draw grey levels over what is there (no colour
// fringes), any other quality one-bit glyphs.
#pragma once

#include <win/base.h>
#include <win/window.h>

struct HDC__;
typedef HDC__* HDC;
struct HGDIOBJ__;
typedef HGDIOBJ__* HGDIOBJ;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HFONT__;
typedef HFONT__* HFONT;
typedef DWORD COLORREF;
#define RGB(r, g, b)                                                                             \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;
typedef struct tagRGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
} RGBQUAD;
typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO;
#define BI_RGB 0
#define DIB_RGB_COLORS 0

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SRCCOPY 0x00CC0020
#define CAPTUREBLT 0x40000000
#define TRANSPARENT 1
#define OPAQUE 2
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0
#define DT_NOPREFIX 0x00000800
#define DT_END_ELLIPSIS 0x00008000

typedef struct _BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION;
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
#define ULW_ALPHA 0x00000002

// A window's DC draws into the window (its client area); GetDC(null) or the desktop's is the
// screen's, good for GetDeviceCaps and for making memory DCs.
WINAPI_EXPORT HDC GetDC(HWND window);
WINAPI_EXPORT int ReleaseDC(HWND window, HDC dc);
WINAPI_EXPORT HDC CreateCompatibleDC(HDC dc);
WINAPI_EXPORT BOOL DeleteDC(HDC dc);
WINAPI_EXPORT int SaveDC(HDC dc);
WINAPI_EXPORT BOOL RestoreDC(HDC dc, int saved);
WINAPI_EXPORT int GetDeviceCaps(HDC dc, int index);
// Selects a bitmap or a font into a DC and returns the one it replaces.
WINAPI_EXPORT HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
WINAPI_EXPORT BOOL DeleteObject(HGDIOBJ object);
template <typename T>
inline HGDIOBJ SelectObject(HDC dc, T* object) {
  return SelectObject(dc, reinterpret_cast<HGDIOBJ>(object));
}
template <typename T>
inline BOOL DeleteObject(T* object) {
  return DeleteObject(reinterpret_cast<HGDIOBJ>(object));
}

// 32 bits per pixel, uncompressed, one plane; bits receives memory of width * 4 bytes a row.
WINAPI_EXPORT HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                       DWORD offset);
// A monochrome bitmap (one plane, one bit per pixel); its bits are not used here.
WINAPI_EXPORT HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// A bitmap for a memory DC: every DC here is 32 bits a pixel, so it is a 32-bit DIB of the
// size, black.
WINAPI_EXPORT HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// SRCCOPY from a DC holding a DIB section into another such DC or into a window (whose alpha
// is then ignored), or from the screen's DC (GetDC of null or the desktop) into a DC holding a
// DIB: the screen as the display shows it, layered windows included (CAPTUREBLT may be added to
// the raster operation; headless, the windows composed over black; on X11 the root window's
// image). What lies outside the screen stays as it was. Both rectangles are clipped.
WINAPI_EXPORT BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);
// A DIB's pixels in the form the header asks. With bits null and biBitCount 0 the header is
// filled in instead: size 40, the bitmap's width and height (positive: rows bottom-up), one
// plane, 32 bits, BI_RGB and the image size; returns the bitmap's height. Otherwise reads lines
// rows from start (counted from the bottom) as 32-bit BI_RGB rows, bottom-up for a positive
// height and top-down for a negative one, and returns the rows copied; 0 for any other format.
WINAPI_EXPORT int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
WINAPI_EXPORT BOOL GdiFlush();
// A WS_EX_LAYERED window takes the size-sized part of the source at position, with per-pixel
// premultiplied alpha (AC_SRC_ALPHA, ULW_ALPHA); it moves to position and a pixel of alpha 0
// lets clicks through to what is below.
WINAPI_EXPORT BOOL UpdateLayeredWindow(HWND window, HDC dst, POINT* position, SIZE* size, HDC src, POINT* source,
                                       COLORREF key, BLENDFUNCTION* blend, DWORD flags);

// height < 0: the em height in pixels; > 0: the cell height. The face is picked by fontconfig
// (a face that is not installed gets the nearest it knows).
WINAPI_EXPORT HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                                DWORD underline, DWORD strikeOut, DWORD charset, DWORD outPrecision,
                                DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
WINAPI_EXPORT COLORREF SetTextColor(HDC dc, COLORREF color);
WINAPI_EXPORT COLORREF SetBkColor(HDC dc, COLORREF color);
WINAPI_EXPORT int SetBkMode(HDC dc, int mode);
WINAPI_EXPORT COLORREF GetTextColor(HDC dc);
WINAPI_EXPORT COLORREF GetBkColor(HDC dc);
// The sum of the glyphs' advances (no kerning) and the font's cell height.
WINAPI_EXPORT BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
// One line at (x, y) as the cell's top left; OPAQUE fills the cell with the background first.
WINAPI_EXPORT BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// One line at the rectangle's top left, clipped to it; DT_END_ELLIPSIS puts "..." after the
// longest start that fits with it. Returns the line's height.
WINAPI_EXPORT int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
