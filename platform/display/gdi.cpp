// GDI: device contexts, DIB sections and monochrome bitmaps, fonts as objects, copies into
// DIBs and windows, layered windows, and the text calls (the drawing itself is text.cpp's).
#include "platform/display/display_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace lumetra::platform::display {

namespace {

// A Mono bitmap has a size but no pixels, and a Font has neither, so code that reaches for bits
// must test for Dib first.
enum class Kind { Dib, Mono, Font };

// One struct stands behind both bitmap and font handles, with kind telling which fields count. The
// object owns its pixels: they come from calloc in CreateDIBSection, so the destructor must use
// free, which also accepts the null of a Mono or Font.
struct GdiObject {
  Kind kind;
  int width = 0, height = 0;
  uint8_t* bits = nullptr;  // a DIB's rows, top-down
  std::shared_ptr<Font> font;
  explicit GdiObject(Kind k) : kind(k) {}
  ~GdiObject() { std::free(bits); }
};

// The part of a DC that SaveDC and RestoreDC copy as a whole. The two pointers are not owned, so a
// copy is shallow; null means nothing has been selected yet.
struct DcState {
  GdiObject* bitmap = nullptr;
  GdiObject* font = nullptr;
  COLORREF text = RGB(0, 0, 0), background = RGB(255, 255, 255);
  int backgroundMode = OPAQUE;
};

// The fields set the kind of DC: window for a window's DC, screen for the desktop, neither for a
// memory DC that works on its selected bitmap.
struct Dc {
  HWND window = nullptr;  // a window's DC draws into it
  bool screen = false;
  DcState state;
  std::vector<DcState> saved;
};

// Live objects and DCs, guarded by GdiLock(); a handle is the object's address.
std::mutex& GdiLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}
// Objects and DCs share this one set, keyed by address. Take GdiLock() before touching it.
std::set<void*>& Live() {
  static Immortal<std::set<void*>> live;
  return live.Get();
}

// Tests the handle against the live set before anything is read through it, so null or an unknown
// handle comes back as null. Callers turn that null into their own failure value.
template <typename T>
T* Lookup(void* handle) {
  std::lock_guard<std::mutex> hold(GdiLock());
  return Live().count(handle) ? static_cast<T*>(handle) : nullptr;
}

// Returns its argument so that creation, registration and the cast to a handle fit in one
// expression. It takes the lock itself, and a std::mutex is not recursive, so call it without
// GdiLock() held.
template <typename T>
T* Add(T* object) {
  std::lock_guard<std::mutex> hold(GdiLock());
  Live().insert(object);
  return object;
}

// True goes to the one caller that took the handle out, and that caller then deletes the object.
// When two threads release the same handle, the loser gets false and must leave it alone.
bool Remove(void* handle) {
  std::lock_guard<std::mutex> hold(GdiLock());
  return Live().erase(handle) != 0;
}

// The default font of a DC: the system's sans face at 16 pixels.
GdiObject* DefaultFont() {
  // Built on first use. The initialiser runs Add, which locks, so DefaultFont must not be called
  // with GdiLock() held. Every DC without a font of its own shares this object, hence the refusal
  // in DeleteObject.
  static GdiObject* font = [] {
    auto* f = new GdiObject(Kind::Font);
    f->font = MakeFont(-16, FW_NORMAL, false, false, false, L"Sans");
    return Add(f);
  }();
  return font;
}

// The reference belongs to the font object, so it lasts no longer than the font selected in the
// DC.
Font& FontOf(Dc& dc) { return *(dc.state.font ? dc.state.font : DefaultFont())->font; }

}  // namespace

// What CreateIconIndirect reads from a colour bitmap.
bool DibPixels(HBITMAP bitmap, int& width, int& height, const uint8_t*& pixels) {
  // Mono bitmaps and fonts are turned away because they have no pixels to lend. The pointer handed
  // out stays the bitmap's and dies with DeleteObject.
  auto* o = Lookup<GdiObject>(bitmap);
  if (!o || o->kind != Kind::Dib) return false;
  width = o->width;
  height = o->height;
  pixels = o->bits;
  return true;
}

// On success both the handle and pixels are set; on failure both are null, so a caller can test
// either. The pixels belong to the bitmap and must not be freed separately.
HBITMAP MakeDib32(HDC dc, int width, int height, uint8_t*& pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows stored from the top down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  pixels = static_cast<uint8_t*>(bits);
  if (dib && bits) return dib;
  if (dib) DeleteObject(dib);
  pixels = nullptr;
  return nullptr;
}

// The loop bounds clip the area to the bitmap, so an area that hangs over an edge or is empty
// needs no care from the caller. Pixels must hold width * height * 4 bytes.
void FillPixels(uint8_t* pixels, int width, int height, RECT area, COLORREF color) {
  for (int y = std::max<LONG>(area.top, 0); y < std::min<LONG>(area.bottom, height); ++y)
    for (int x = std::max<LONG>(area.left, 0); x < std::min<LONG>(area.right, width); ++x) {
      // Rows are packed without padding: pixel (3, 2) of a bitmap 10 wide starts at byte (2 * 10 +
      // 3) * 4 = 92. The bytes go in as blue, green, red, alpha, so RGB(255, 0, 0) is stored as 0,
      // 0, 255, 255.
      uint8_t* p = pixels + (size_t(y) * width + x) * 4;
      p[0] = GetBValue(color);
      p[1] = GetGValue(color);
      p[2] = GetRValue(color);
      p[3] = 255;
    }
}

}  // namespace lumetra::platform::display

using namespace lumetra::platform;
using namespace lumetra::platform::display;

// Each call makes a new Dc with default state, to be given back through ReleaseDC. A null window
// or the desktop window yields a screen DC, which BitBlt reads through the backend.
HDC GetDC(HWND window) {
  auto* dc = new Dc();
  if (!window || window == GetDesktopWindow())
    dc->screen = true;
  else if (IsWindow(window))
    dc->window = window;
  else {
    delete dc;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HDC>(Add(dc));
}

int ReleaseDC(HWND, HDC hdc) {
  auto* dc = Lookup<Dc>(hdc);
  // Remove decides who deletes: a second release of the same handle gets 0 here and does not reach
  // the delete.
  if (!dc || !Remove(dc)) return 0;
  delete dc;
  return 1;
}

HDC CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(Add(new Dc())); }

BOOL DeleteDC(HDC hdc) { return ReleaseDC(nullptr, hdc) ? TRUE : FALSE; }

// The result is the depth after the push, counted from 1, and is the number RestoreDC takes to
// come back to this state. 0 means failure.
int SaveDC(HDC hdc) {
  auto* dc = Lookup<Dc>(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  auto* dc = Lookup<Dc>(hdc);
  if (!dc || dc->saved.empty()) return FALSE;
  // A positive number names a level from 1, a negative one counts back from the newest. With three
  // states saved, 1 gives index 0 and -1 gives index 2. Both 0 and -4 wrap to a huge unsigned
  // value, which the next check refuses.
  size_t level = saved < 0 ? dc->saved.size() + saved : size_t(saved) - 1;
  if (level >= dc->saved.size()) return FALSE;
  dc->state = dc->saved[level];
  // Drops the restored level and those above it, so each saved state can be restored once.
  dc->saved.resize(level);
  return TRUE;
}

// Any live DC gets the same answers, since they come from the backend's screen and not from the
// DC. An index not listed gives 0.
int GetDeviceCaps(HDC hdc, int index) {
  if (!Lookup<Dc>(hdc)) return 0;
  RECT monitor, work;
  Backend().Screen(monitor, work);
  switch (index) {
    case HORZRES:
      return monitor.right - monitor.left;
    case VERTRES:
      return monitor.bottom - monitor.top;
    case BITSPIXEL:
      return 32;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return Backend().Dpi();
    default:
      return 0;
  }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto* dc = Lookup<Dc>(hdc);
  auto* o = Lookup<GdiObject>(object);
  if (!dc || !o) return nullptr;
  // The object's kind picks the slot. Being a reference to the pointer, slot serves both to read
  // the old object and to store the new one.
  GdiObject*& slot = o->kind == Kind::Font ? dc->state.font : dc->state.bitmap;
  GdiObject* old = slot;
  slot = o;
  // A DC starts with a 1x1 monochrome bitmap and the default font; both stand in as null here.
  return reinterpret_cast<HGDIOBJ>(old ? old : o->kind == Kind::Font ? DefaultFont() : nullptr);
}

BOOL DeleteObject(HGDIOBJ object) {
  auto* o = Lookup<GdiObject>(object);
  // The default font must outlive every DC that falls back on it, so it is refused before Remove
  // can take it out of the live set.
  if (!o || o == DefaultFont() || !Remove(o)) return FALSE;
  delete o;
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // Just uncompressed 32-bit bitmaps are made, which lets the other calls here count on 4 bytes a
  // pixel and rows without padding.
  if (!info || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB ||
      info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The height's sign gives the row order; the size is checked by division, which no hostile
  // pair of numbers overflows (INT_MIN has no positive int).
  int64_t rows = info->bmiHeader.biHeight;
  if (rows < 0) rows = -rows;
  // Keeps width * rows * 4 within a positive int. INT32_MAX / 4 is 536870911, so a width of 1920
  // allows up to 279620 rows.
  if (rows > INT32_MAX / 4 / info->bmiHeader.biWidth) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  int width = info->bmiHeader.biWidth, height = static_cast<int>(rows);
  auto* o = new GdiObject(Kind::Dib);
  o->width = width;
  o->height = height;
  // calloc clears the memory, so a new bitmap starts with every byte zero, alpha included.
  o->bits = static_cast<uint8_t*>(std::calloc(size_t(width) * height, 4));
  if (!o->bits) {
    delete o;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The caller gets a view of the bitmap's own memory, not a copy: what it writes there shows up
  // in later copies from the bitmap.
  if (bits) *bits = o->bits;
  return reinterpret_cast<HBITMAP>(Add(o));
}

// Keeps the size and drops the planes, depth and initial bits. With bits left null, calls that
// need a Dib refuse the result.
HBITMAP CreateBitmap(int width, int height, UINT, UINT, const void*) {
  auto* o = new GdiObject(Kind::Mono);
  o->width = width;
  o->height = height;
  return reinterpret_cast<HBITMAP>(Add(o));
}

// The DC must be live but does not shape the result, which is a 32-bit top-down DIB whatever the
// DC is.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (!Lookup<Dc>(dc) || width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

namespace {

// The screen into a DC's DIB: only the part inside the screen is read.
BOOL CopyFromScreen(Dc& to, int x, int y, int width, int height, int sx, int sy) {
  GdiObject* d = to.state.bitmap;
  if (!d || d->kind != Kind::Dib) return FALSE;
  RECT monitor, work;
  Backend().Screen(monitor, work);
  RECT area{std::max<LONG>(sx, monitor.left), std::max<LONG>(sy, monitor.top),
            std::min<LONG>(int64_t(sx) + width, monitor.right), std::min<LONG>(int64_t(sy) + height, monitor.bottom)};
  // A request that lies wholly off the screen counts as done, with the bitmap left as it was.
  if (area.right <= area.left || area.bottom <= area.top) return TRUE;
  std::vector<uint8_t> pixels;
  if (!Backend().ReadScreen(area, pixels)) return FALSE;
  int w = area.right - area.left, h = area.bottom - area.top;
  // The row copies below index by w and h, so a backend answer shorter than that must be refused
  // first.
  if (pixels.size() < size_t(w) * h * 4) return FALSE;
  // Moves the target by what was cut off at the left and top. With sx = -10, x = 0 and a screen
  // starting at 0, area.left is 0 and dx becomes 10.
  int dx = x + (area.left - sx), dy = y + (area.top - sy);
  for (int row = 0; row < h; ++row) {
    int ty = dy + row;
    if (ty < 0 || ty >= d->height) continue;
    int x0 = std::max(dx, 0), x1 = std::min(dx + w, d->width);
    if (x0 >= x1) continue;
    // x0 - dx is the number of columns hanging over the bitmap's left edge; they are skipped in
    // the source row too, which keeps the two sides in step.
    std::memcpy(d->bits + (size_t(ty) * d->width + x0) * 4, pixels.data() + (size_t(row) * w + (x0 - dx)) * 4,
                size_t(x1 - x0) * 4);
  }
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD) {
  auto* to = Lookup<Dc>(dst);
  auto* from = Lookup<Dc>(src);
  // This comes before the bitmap test because a screen DC normally has no bitmap selected. The
  // raster operation is ignored throughout: each blit is a plain copy.
  if (to && from && from->screen) return CopyFromScreen(*to, x, y, width, height, sx, sy);
  if (!to || !from || !from->state.bitmap || from->state.bitmap->kind != Kind::Dib) return FALSE;
  GdiObject* s = from->state.bitmap;
  // Clip to the source.
  if (sx < 0) {
    // Cutting the source must shift the target and shrink the size by the same amount: x = 10,
    // width = 20, sx = -5 becomes x = 15, width = 15, sx = 0.
    x -= sx;
    width += sx;
    sx = 0;
  }
  if (sy < 0) {
    y -= sy;
    height += sy;
    sy = 0;
  }
  width = std::min(width, s->width - sx);
  height = std::min(height, s->height - sy);
  if (width <= 0 || height <= 0) return TRUE;
  const uint8_t* base = s->bits + (size_t(sy) * s->width + sx) * 4;
  if (to->window) {
    // The stride passed is the whole source row, not the copied width, since base points into the
    // middle of a larger bitmap.
    WriteSurface(to->window, x, y, width, height, base, s->width * 4, false, 0, 0);
    return TRUE;
  }
  GdiObject* d = to->state.bitmap;
  if (!d || d->kind != Kind::Dib) return FALSE;
  for (int row = 0; row < height; ++row) {
    int dy = y + row;
    if (dy < 0 || dy >= d->height) continue;
    int x0 = std::max(x, 0), x1 = std::min(x + width, d->width);
    if (x0 >= x1) continue;
    // Source and target may be the same bitmap, and in a sideways copy the two spans of a row can
    // overlap, which memcpy does not allow.
    std::memmove(d->bits + (size_t(dy) * d->width + x0) * 4, base + size_t(row) * s->width * 4 + size_t(x0 - x) * 4,
                 size_t(x1 - x0) * 4);
  }
  return TRUE;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto* o = Lookup<GdiObject>(bitmap);
  if (!Lookup<Dc>(dc) || !o || o->kind != Kind::Dib || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& header = info->bmiHeader;
  // Without a buffer this is a query. A bit count of 0 asks for the header to be filled in;
  // otherwise the row count alone is returned.
  if (!bits) {
    if (header.biBitCount != 0) return o->height;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = o->width;
    header.biHeight = o->height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(size_t(o->width) * o->height * 4);
    header.biXPelsPerMeter = header.biYPelsPerMeter = 0;
    header.biClrUsed = header.biClrImportant = 0;
    return o->height;
  }
  // No conversion is done, so the caller must ask for the stored format and the exact width. The
  // sign of biHeight chooses the row order of the output.
  if (header.biBitCount != 32 || header.biCompression != BI_RGB || header.biWidth != o->width || header.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool bottomUp = header.biHeight > 0;
  UINT rows = static_cast<UINT>(o->height);
  if (start >= rows) return 0;
  // start is below rows here, so the subtraction cannot wrap; asking for too many lines gives what
  // is left.
  lines = std::min(lines, rows - start);
  const size_t stride = size_t(o->width) * 4;
  auto* out = static_cast<uint8_t*>(bits);
  for (UINT i = 0; i < lines; ++i) {
    // line i of the request counts from the bottom (bottom-up) or the top (top-down)
    UINT fromTop = bottomUp ? rows - 1 - (start + i) : start + i;
    std::memcpy(out + size_t(i) * stride, o->bits + size_t(fromTop) * stride, stride);
  }
  return static_cast<int>(lines);
}

BOOL GdiFlush() {
  Backend().Flush();
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND window, HDC, POINT* position, SIZE* size, HDC src, POINT* source, COLORREF,
                         BLENDFUNCTION*, DWORD) {
  if (!IsLayered(window)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT r;
  if (!GetWindowRect(window, &r)) return FALSE;
  // A null position or size keeps the window's present one, so either can be changed alone.
  int x = position ? position->x : r.left, y = position ? position->y : r.top;
  int w = size ? size->cx : r.right - r.left, h = size ? size->cy : r.bottom - r.top;
  SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  auto* from = Lookup<Dc>(src);
  // A null source DC means that just moving or resizing was wanted, which has been done by now. A
  // source without a DIB is a failure.
  if (!from || !from->state.bitmap || from->state.bitmap->kind != Kind::Dib) return src ? FALSE : TRUE;
  GdiObject* s = from->state.bitmap;
  int sx = source ? source->x : 0, sy = source ? source->y : 0;
  // What lies outside the source stays transparent.
  std::vector<uint8_t> image(size_t(std::max(w, 0)) * std::max(h, 0) * 4, 0);
  for (int row = 0; row < h; ++row) {
    int yy = sy + row;
    if (yy < 0 || yy >= s->height) continue;
    for (int col = 0; col < w; ++col) {
      int xx = sx + col;
      if (xx < 0 || xx >= s->width) continue;
      // All four bytes are copied, so the source's alpha reaches the window. The blend function,
      // colour key and flags are not consulted.
      std::memcpy(&image[(size_t(row) * w + col) * 4], s->bits + (size_t(yy) * s->width + xx) * 4, 4);
    }
  }
  WriteSurface(window, 0, 0, w, h, image.data(), w * 4, true, w, h);
  return TRUE;
}

HFONT CreateFontW(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD, DWORD, DWORD, DWORD,
                  DWORD quality, DWORD, LPCWSTR face) {
  auto* o = new GdiObject(Kind::Font);
  // Both smoothing qualities ask for the same smooth font; any other quality value gives an
  // unsmoothed one.
  const bool smooth = quality == ANTIALIASED_QUALITY || quality == CLEARTYPE_QUALITY;
  o->font = MakeFont(height, weight, italic != 0, underline != 0, smooth, face ? face : L"");
  // The object joins the live set after MakeFont has succeeded, so a failed one can be deleted
  // directly and no handle to it exists.
  if (!o->font) {
    delete o;
    return nullptr;
  }
  return reinterpret_cast<HFONT>(Add(o));
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto* dc = Lookup<Dc>(hdc);
  if (!dc) return 0xFFFFFFFF;
  // After the swap the parameter holds the previous colour, which is the value to return.
  std::swap(dc->state.text, color);
  return color;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto* dc = Lookup<Dc>(hdc);
  if (!dc) return 0xFFFFFFFF;
  std::swap(dc->state.background, color);
  return color;
}

COLORREF GetTextColor(HDC hdc) {
  auto* dc = Lookup<Dc>(hdc);
  return dc ? dc->state.text : 0xFFFFFFFF;
}

COLORREF GetBkColor(HDC hdc) {
  auto* dc = Lookup<Dc>(hdc);
  return dc ? dc->state.background : 0xFFFFFFFF;
}

int SetBkMode(HDC hdc, int mode) {
  auto* dc = Lookup<Dc>(hdc);
  if (!dc) return 0;
  std::swap(dc->state.backgroundMode, mode);
  return mode;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
  auto* dc = Lookup<Dc>(hdc);
  // A null text is accepted with a count of zero or less and is then measured as an empty string.
  if (!dc || !size || (count > 0 && !text)) return FALSE;
  *size = MeasureText(FontOf(*dc), std::wstring(text ? text : L"", count > 0 ? count : 0));
  return TRUE;
}

namespace {

// Fills in where text is drawn; false means the DC has no DIB to draw on, and the text calls then
// fail. The clip defaults to the whole bitmap.
bool Target(Dc& dc, const RECT* clip, TextTarget& target) {
  GdiObject* b = dc.state.bitmap;
  if (!b || b->kind != Kind::Dib) return false;
  target.pixels = b->bits;
  target.width = b->width;
  target.height = b->height;
  target.clip = clip ? *clip : RECT{0, 0, b->width, b->height};
  return true;
}

}  // namespace

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  auto* dc = Lookup<Dc>(hdc);
  TextTarget target;
  if (!dc || !Target(*dc, nullptr, target)) return FALSE;
  DrawText(FontOf(*dc), std::wstring(text ? text : L"", count > 0 ? count : 0), x, y, dc->state.text,
           dc->state.backgroundMode == OPAQUE, dc->state.background, target);
  return TRUE;
}

// Draws one line from the rectangle's top-left corner, clipped to the rectangle. Of the format
// flags just DT_END_ELLIPSIS is looked at, and the result is the font's cell height.
int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format) {
  auto* dc = Lookup<Dc>(hdc);
  TextTarget target;
  if (!dc || !rect || !Target(*dc, rect, target)) return 0;
  Font& font = FontOf(*dc);
  // A negative count means the text ends at its terminator.
  std::wstring line(text ? text : L"", count >= 0 ? size_t(count) : wcslen(text ? text : L""));
  int available = rect->right - rect->left;
  if ((format & DT_END_ELLIPSIS) && MeasureText(font, line).cx > available) {
    const std::wstring dots = L"...";
    int dotsWidth = MeasureText(font, dots).cx;
    // Characters come off the end until the rest and the dots fit together: with 50 pixels
    // available and dots 9 wide, the prefix may take 41. If nothing fits, keep reaches 0 and the
    // dots stand alone.
    size_t keep = line.size();
    while (keep > 0 && MeasureText(font, line.substr(0, keep)).cx + dotsWidth > available) --keep;
    line = line.substr(0, keep) + dots;
  }
  DrawText(font, line, rect->left, rect->top, dc->state.text, dc->state.backgroundMode == OPAQUE, dc->state.background,
           target);
  return FontCellHeight(font);
}
