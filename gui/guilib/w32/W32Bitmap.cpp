// CW32Bitmap: the platform surface of skin bitmaps, a top-down 32-bit DIB section whose memory
// is the bitmap's pixels, and the platform text renderer that draws into one with GDI.
#include "gui/guilib/draw/Bitmap.h"

#include <win/gdi.h>
#include <win/window.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace GuiLib {

namespace {

// γp: the smoothing gamma of the platform renderer.
const uint8_t* SmoothingGamma() {
  // Built on the first call and reused. The exponent below 1 lifts the middle tones and leaves the
  // ends alone: 0 stays 0, 128 becomes 143, 255 stays 255.
  static uint8_t table[256];
  static bool built = false;
  if (!built) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::floor(std::pow(i / 255.0, 5.0 / 6.0) * 255));
    built = true;
  }
  return table;
}

// The returned section owns the memory that pixels points to, so the pointer is good only until
// the section is deleted. At 32 bits a pixel the rows have no padding: a row is exactly width * 4
// bytes.
HBITMAP MakeSection(int32_t width, int32_t height, uint8_t*& pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biXPelsPerMeter = 1;
  info.bmiHeader.biYPelsPerMeter = 1;
  HDC screen = GetDC(GetDesktopWindow());
  HDC dc = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  DeleteDC(dc);
  ReleaseDC(GetDesktopWindow(), screen);
  pixels = static_cast<uint8_t*>(bits);
  return section;
}

HFONT MakeFont(const std::wstring& face, int32_t height, bool bold, bool italic, bool underline) {
  // A negative height asks GDI for a character height instead of a cell height. GDI's own
  // smoothing is off, so each pixel is either text or background, and grey levels come only from
  // the averaging in CreateTextSurface.
  return CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, underline, FALSE, DEFAULT_CHARSET,
                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     face.c_str());
}

class CW32Bitmap : public INativeBitmap {
public:
  ~CW32Bitmap() override { DestroySurface(); }
  void SetOwner(IBitmap* owner) override { m_owner = owner; }
  bool CreateSurface(int32_t width, int32_t height, uint8_t*& pixels) override {
    // An existing surface is never replaced: DestroySurface must run first. The size is recorded
    // only once the section exists.
    if (m_section) return false;
    m_section = MakeSection(width, height, pixels);
    if (!m_section) return false;
    m_width = width;
    m_height = height;
    return true;
  }
  bool CreateTextSurface(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height,
                         bool bold, bool italic, bool underline, bool antialiased, uint8_t*& pixels) override;
  int32_t GetWidth() override { return m_width; }
  int32_t GetHeight() override { return m_height; }
  bool DestroySurface() override {
    if (!m_section) return false;
    // This frees the pixel memory too, so pointers handed out by CreateSurface end here. The
    // recorded size stays, which SwapDxDy relies on.
    DeleteObject(m_section);
    m_section = nullptr;
    return true;
  }
  bool SwapDxDy(uint8_t*& pixels) override {
    // Only the dimensions are exchanged; the picture is not rotated. With a section, the old
    // pixels are dropped and the caller gets a new pointer to fill.
    std::swap(m_width, m_height);
    if (!m_section) return true;
    DestroySurface();
    return CreateSurface(m_width, m_height, pixels);
  }
  void* GetSurfaceHandle() override { return m_section; }

private:
  IBitmap* m_owner = nullptr;
  HBITMAP m_section = nullptr;
  int32_t m_width = 0, m_height = 0;
};

bool CW32Bitmap::CreateTextSurface(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height,
                                   bool bold, bool italic, bool underline, bool antialiased, uint8_t*& pixels) {
  // GDI face names hold 32 characters including the terminating null, so 31 is the longest that
  // fits.
  if (face.size() > 31) return false;
  // Smoothed text is drawn four times too large in both directions, then each 4 by 4 block is
  // averaged into one pixel.
  int32_t scale = antialiased ? 4 : 1;
  HFONT font = MakeFont(face, height * scale, bold, italic, underline);
  HDC screen = GetDC(GetDesktopWindow());
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(GetDesktopWindow(), screen);
  if (!dc) {
    DeleteObject(font);
    return false;
  }
  // The saved state brings back the DC's original font at the end, because a font must not be
  // deleted while it is selected.
  int saved = SaveDC(dc);
  SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  // A long text (or a tall font) asks for a surface as an image file does: the same budget.
  int64_t width = int64_t(extent.cx) + 5;
  std::wstring what = L"text \"" + text.substr(0, 32) + L"\"";
  // The 5 extra pixels are room around the text: TextOutW starts at x = 2, which leaves 3 on the
  // right.
  int32_t cx = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)), cy = extent.cy;
  bool ok = false;
  if (!antialiased) {
    // A maxWidth of 0 sets no limit. Otherwise the surface is narrowed and the text is cut off at
    // its edge, without an ellipsis.
    if (maxWidth > 0 && maxWidth < cx) cx = maxWidth;
    if (cx > 0 && cy > 0 && WithinPixelBudget(cx, cy, what) && CreateSurface(cx, cy, pixels)) {
      HGDIOBJ old = SelectObject(dc, m_section);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, OPAQUE);
      TextOutW(dc, 2, 0, text.c_str(), static_cast<int>(text.size()));
      // GDI may batch its drawing; the flush makes sure the text is in the section's memory before
      // anyone reads the pixels directly.
      GdiFlush();
      SelectObject(dc, old);
      ok = true;
    }
  } else {
    // The limit is scaled to the enlarged drawing, in 64 bits so that a large maxWidth cannot
    // overflow.
    int32_t e = static_cast<int32_t>(std::min<int64_t>(4 * int64_t(maxWidth), INT32_MAX));
    if (e > 0 && e < cx) cx = e;
    // Both sides are rounded up to multiples of 4 so that whole blocks cover the drawing: 101
    // becomes 104, giving 26 final pixels.
    cx = static_cast<int32_t>(std::min<int64_t>((int64_t(cx) + 3) / 4 * 4, INT32_MAX / 4 * 4));
    cy = static_cast<int32_t>(std::min<int64_t>((int64_t(cy) + 3) / 4 * 4, INT32_MAX / 4 * 4));
    uint8_t* big = nullptr;
    // The budget is checked against the enlarged drawing, which has 16 times the pixels of the
    // result.
    HBITMAP temp = cx > 0 && cy > 0 && WithinPixelBudget(cx, cy, what) ? MakeSection(cx, cy, big) : nullptr;
    if (temp && CreateSurface(cx / 4, cy / 4, pixels)) {
      HGDIOBJ old = SelectObject(dc, temp);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, OPAQUE);
      if (e != 0) {
        // The rectangle has the full limit e even where the surface is narrower, so text that fits
        // is drawn whole and only longer text ends in an ellipsis. DT_NOPREFIX keeps "&" as a
        // plain character.
        RECT r{0, 0, e, cy};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_END_ELLIPSIS | DT_NOPREFIX);
      } else {
        TextOutW(dc, 2, 0, text.c_str(), static_cast<int>(text.size()));
      }
      GdiFlush();
      // The section must leave the DC before it can be deleted below.
      SelectObject(dc, old);
      const uint8_t* gamma = SmoothingGamma();
      int32_t w = cx / 4, h = cy / 4;
      const size_t stride = size_t(cx) * 4;
      for (int32_t y = 0; y < h; ++y) {
        // The green bytes of the block's four rows, a block (16 bytes of each row) at a time.
        const uint8_t* row = big + size_t(y) * 4 * stride + 1;
        uint8_t* p = pixels + size_t(y) * w * 4;
        for (int32_t x = 0; x < w; ++x, row += 16, p += 4) {
          int sum = 0;
          for (int j = 0; j < 4; ++j) {
            const uint8_t* g = row + j * stride;
            sum += g[0] + g[4] + g[8] + g[12];
          }
          // Coverage is kept in the green byte alone, while the unsmoothed path writes white text
          // to all three colour bytes. Green therefore carries the text in both.
          p[0] = p[2] = p[3] = 0;
          // Sixteen samples of at most 255 average to 0..255, so the index stays inside the table.
          // A half-covered block sums to 2040, averages to 127 and is stored as 142.
          p[1] = gamma[sum / 16];
        }
      }
      ok = true;
    }
    if (temp) DeleteObject(temp);
  }
  RestoreDC(dc, saved);
  DeleteDC(dc);
  DeleteObject(font);
  return ok;
}

}  // namespace

INativeBitmap* CreateNativeBitmapObject() { return new CW32Bitmap(); }

bool MeasureTextPlatform(int32_t& height, const std::wstring& text, const std::wstring& face, int32_t fontHeight,
                         bool bold, bool italic, bool underline, bool antialiased, int32_t& width) {
  if (face.size() > 31) return false;
  HFONT font = MakeFont(face, antialiased ? fontHeight * 4 : fontHeight, bold, italic, underline);
  HDC screen = GetDC(GetDesktopWindow());
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(GetDesktopWindow(), screen);
  if (!dc) {
    DeleteObject(font);
    return false;
  }
  HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  if (antialiased) {
    // This is the extent plus 5, rounded up to whole blocks, and so matches the surface
    // CreateTextSurface makes without a width limit. An extent of 101 by 39 gives 27 by 10 both
    // ways.
    width = (extent.cx + 8) / 4;
    height = (extent.cy + 3) / 4;
  } else {
    width = extent.cx + 5;
    height = extent.cy;
  }
  return true;
}

}  // namespace GuiLib
