// Bitmaps and pixel operations: creation, the lookup tables, composition with its clipping
// fronts, copies and resampling, fills and gradients, blur, desaturation and the raw files.
//
// Divisions:
//   1. statistics and lookup tables
//   2. life cycle (Create, Free, MoveTo, CopyFrom, holders)
//   3. pixel access, fills and gradients
//   4. composition (BlendTo, MaskTo, DodgeTo, OverlayTo, BlendModeTo) and the clipping fronts
//   5. copies and resampling (CopyTo, StretchTo)
//   6. whole-bitmap operations (Blur, Desaturate, FlipVertical, SwapDxDy, raw files)
#include "gui/guilib/draw/Bitmap.h"

#include "gui/guilib/base/GuiUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace GuiLib {

// ---- 1. statistics and lookup tables -----------------------------------------------------

namespace {

// GUI thread only, like everything that reads them.
uint32_t g_bitmapCount = 0;
// Raised when pixels are allocated or adopted and lowered by the same amount in Free. It is signed
// so that both directions go through CountBitmapBytes.
int64_t g_bitmapBytes = 0;

// Precomputed results for BlendModeTo. unpremultiply is indexed by stored colour, then alpha;
// blend by mode, then destination, then source channel.
struct Tables {
  uint8_t unpremultiply[256][256];
  uint8_t blend[6][256][256];  // by mode number 1..5; [0] unused

  Tables() {
    // Undoes a premultiplication: 64 at alpha 128 gives 64 * 255 / 128 = 127. Alpha 0 gives 0 and
    // avoids the division. A colour above its alpha wraps: 200 at alpha 100 gives 510 & 255 = 254.
    for (int c = 0; c < 256; ++c)
      for (int a = 0; a < 256; ++a) unpremultiply[c][a] = a == 0 ? 0 : static_cast<uint8_t>((c * 255 / a) & 0xFF);
    for (int d = 0; d < 256; ++d) {
      for (int s = 0; s < 256; ++s) {
        blend[kBlendMultiply][d][s] = static_cast<uint8_t>(d * s / 255);
        blend[kBlendScreen][d][s] = static_cast<uint8_t>(255 - (255 - d) * (255 - s) / 255);
        // The destination picks the branch: d = 100, s = 200 gives 20000 >> 7 = 156, while d =
        // 200, s = 100 gives 255 - (55 * 155 >> 7) = 189.
        blend[kBlendOverlay][d][s] =
            static_cast<uint8_t>(d <= 127 ? (d * s) >> 7 : 255 - (((255 - d) * (255 - s)) >> 7));
        // A source of 255 would divide by zero and is taken as full white. Otherwise the quotient
        // can pass 255 and is capped: d = 200, s = 155 gives 510, stored as 255.
        int dodge = s == 255 ? 255 : d * 255 / (255 - s);
        blend[kBlendColorDodge][d][s] = static_cast<uint8_t>(dodge > 255 ? 255 : dodge);
        // The mirror case: a source of 0 would divide by zero, and a large quotient goes negative.
        // d = 200, s = 50 gives 255 - 280 = -25, stored as 0.
        int burn = s == 0 ? 0 : 255 - (255 - d) * 255 / s;
        blend[kBlendColorBurn][d][s] = static_cast<uint8_t>(burn < 0 ? 0 : burn);
      }
    }
  }
};

// Built once, on the first call. The CBitmap constructor makes that call, so the tables exist
// before a bitmap can be drawn.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// S(x, a) = x · ⌊a / 2⌋ / 128 and its complement S̄(x, a) = S(x, 255 - a), computed rather than
// looked up: the blending loops run them for every channel of every pixel.
inline int Sc(int x, int a) { return (x * (a >> 1)) >> 7; }
// Alpha 0 is not an identity: Sbar(200, 0) = 200 * 127 >> 7 = 198. This is why the blending loops
// skip pixels whose alpha is 0 instead of computing them; without the skip, repeated drawing would
// darken what lies below.
inline int Sbar(int x, int a) { return (x * ((255 - a) >> 1)) >> 7; }
// Keeps the low eight bits and does not clamp, so a sum above 255 wraps around.
inline uint8_t B(int v) { return static_cast<uint8_t>(v); }

// The shared scratch row of the in-place resampling passes.
std::vector<uint8_t>& ScratchRow() {
  // Starts with room for 1024 pixels; EnlargeInPlace grows it when a line is longer. Being shared,
  // it can serve one pass at a time.
  static std::vector<uint8_t> row(1024 * 4);
  return row;
}

}  // namespace

void CountBitmapBytes(int64_t delta) { g_bitmapBytes += delta; }

GuiBitmapStats BitmapCountsOnly() {
  GuiBitmapStats s;
  s.bitmapCount = g_bitmapCount;
  s.bitmapBytes = static_cast<uint32_t>(g_bitmapBytes);
  return s;
}

// ---- 2. life cycle -----------------------------------------------------------------------

CBitmap::CBitmap() {
  T();
  ++g_bitmapCount;
}

CBitmap::~CBitmap() {
  Free();
  --g_bitmapCount;
}

// Dropping the last reference deletes the object, so the caller must not touch it afterwards.
void CBitmap::Release() {
  if (--m_refs <= 0) delete this;
}

// Drops the reference already in the holder, so the holder must be null or valid on entry. The new
// bitmap has no pixels until Create or one of the adopting methods succeeds.
void IBitmap::CreateBitmap(IBitmap*& holder) {
  ReleaseBitmap(holder);
  holder = new CBitmap();
}

// The cast is unchecked: whatever the holder points to must be a CBitmap. The holder is cleared,
// so releasing it twice does no harm.
void IBitmap::ReleaseBitmap(IBitmap*& holder) {
  if (holder) static_cast<CBitmap*>(holder)->Release();
  holder = nullptr;
}

void IBitmap::ReleaseBitmapSlot(IBitmap*& holder) { ReleaseBitmap(holder); }

bool CBitmap::Free() {
  ForgetSkinImage();
  if (!m_pixels) return false;
  // Must be worked out before the sizes are cleared, and must match what was added on allocation:
  // a 100 x 50 mask gives back 5000 bytes, a 32-bit bitmap of that size 20000.
  int64_t bytes = int64_t(m_width) * m_height * (m_bitsPerPixel == 8 && !m_native ? 1 : 4);
  // Native pixels belong to the surface and go with it; they must not reach std::free, which is
  // for the malloc'ed buffers.
  if (m_native) {
    m_native->DestroySurface();
    delete m_native;
    m_native = nullptr;
  } else {
    std::free(m_pixels);
  }
  CountBitmapBytes(-bytes);
  m_pixels = nullptr;
  m_width = m_height = 0;
  return true;
}

// Gives a 32-bit buffer of the asked size and kind. The contents are not cleared and
// m_premultiplied is not reset, so the caller has to fill the pixels and, where it matters, set
// the flag.
bool CBitmap::Create(int32_t width, int32_t height, bool native) {
  // A buffer that already fits is kept with its old pixels, which spares a reallocation when the
  // same size is asked for again.
  if (m_pixels && width == m_width && height == m_height && (m_native != nullptr) == native && m_bitsPerPixel == 32)
    return true;
  Free();
  if (m_pixels) return false;
  // Division, not a product: the product of two hostile sizes passes even 64 bits.
  if (width <= 0 || height <= 0 || width > INT32_MAX / 4 / height) return false;
  // From here on width * height * 4 is known to fit in 31 bits. The members are assigned only
  // after the allocation succeeds, so a failure leaves an empty bitmap.
  if (native) {
    INativeBitmap* surface = CreateNativeBitmapObject();
    if (!surface) return false;
    surface->SetOwner(this);
    uint8_t* pixels = nullptr;
    if (!surface->CreateSurface(width, height, pixels) || !pixels) {
      delete surface;
      return false;
    }
    m_native = surface;
    m_pixels = pixels;
  } else {
    m_pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * height * 4));
    if (!m_pixels) return false;
  }
  m_width = width;
  m_height = height;
  m_bitsPerPixel = 32;
  CountBitmapBytes(int64_t(width) * height * 4);
  return true;
}

// Copies the mask, so the caller keeps its buffer. The old pixels are freed before the copy, so
// mask must not point into this bitmap. The size is not checked here, and a failed allocation
// shows only as an empty bitmap.
void CBitmap::AdoptMask(uint8_t* mask, int32_t width, int32_t height) {
  Free();
  m_pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * height));
  if (!m_pixels) return;
  std::memcpy(m_pixels, mask, size_t(width) * height);
  m_width = width;
  m_height = height;
  m_bitsPerPixel = 8;
  m_premultiplied = false;
  CountBitmapBytes(int64_t(width) * height);
}

// Takes ownership: Free later destroys and deletes the native object. The pixels must be that
// surface's own memory, four bytes a pixel. m_premultiplied keeps its earlier value.
void CBitmap::AdoptNative(INativeBitmap* native, uint8_t* pixels, int32_t width, int32_t height) {
  Free();
  native->SetOwner(this);
  m_native = native;
  m_pixels = pixels;
  m_width = width;
  m_height = height;
  m_bitsPerPixel = 32;
  CountBitmapBytes(int64_t(width) * height * 4);
}

bool CBitmap::CopyFrom(IBitmap* source, bool native) {
  if (!source || source->IsEmpty()) return false;
  int32_t w = source->GetWidth(), h = source->GetHeight();
  // A mask is copied into ordinary memory whatever native says. AdoptMask returns nothing, so the
  // pixel pointer tells whether it worked.
  if (source->GetBitsPerPixel() == 8) {
    AdoptMask(source->PixelAt(0, 0), w, h);
    return m_pixels != nullptr;
  }
  if (!Create(w, h, native)) return false;
  std::memcpy(m_pixels, source->PixelAt(0, 0), size_t(w) * h * 4);
  m_premultiplied = source->IsPremultiplied();
  return true;
}

// Hands the buffer over without copying a pixel. The byte total stays as it is because the memory
// only changes its owner. dst must be another bitmap, since its old pixels are freed first.
bool CBitmap::MoveTo(IBitmap* dst) {
  CBitmap* target = dynamic_cast<CBitmap*>(dst);
  if (!target) return false;
  target->Free();
  if (!target->IsEmpty()) return false;
  target->m_width = m_width;
  target->m_height = m_height;
  target->m_pixels = m_pixels;
  target->m_native = m_native;
  target->m_bitsPerPixel = m_bitsPerPixel;
  target->m_premultiplied = m_premultiplied;
  // The skin image count travels with the pixels; clearing it here keeps the same bytes from being
  // held by both bitmaps.
  target->m_skinImageBytes = m_skinImageBytes;
  m_skinImageBytes = 0;
  // The surface points back to its bitmap, so it has to learn of the new owner before this one
  // goes away.
  if (m_native) m_native->SetOwner(target);
  // Without this, the destructor of the emptied bitmap would free pixels that now belong to
  // target.
  m_pixels = nullptr;
  m_native = nullptr;
  m_width = m_height = 0;
  return true;
}

// ---- 3. pixel access, fills and gradients ------------------------------------------------

uint8_t* CBitmap::PixelAt(int32_t x, int32_t y) {
  // Outside the bitmap the result is null. The drawing loops take one pointer per row and step on
  // from it without checks, so their areas must lie inside the bitmap beforehand.
  if (!m_pixels || x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
  // Rows are packed without padding, so the row length in pixels is exactly the width. It is
  // computed in size_t to keep large bitmaps from overflowing.
  size_t index = size_t(y) * m_width + x;
  return m_bitsPerPixel == 8 ? m_pixels + index : m_pixels + index * 4;
}

// A point outside counts as fully transparent. In a mask the single byte is itself the alpha.
uint8_t CBitmap::GetAlpha(int32_t x, int32_t y) {
  uint8_t* p = PixelAt(x, y);
  if (!p) return 0;
  return m_bitsPerPixel == 8 ? p[0] : p[3];
}

void CBitmap::Fill(const GuiColor& color) {
  if (!m_pixels || m_bitsPerPixel != 32) return;
  // Copies the colour's four bytes as one pixel, which relies on GuiColor being laid out as b, g,
  // r, a.
  for (size_t i = 0, n = size_t(m_width) * m_height; i < n; ++i) std::memcpy(m_pixels + i * 4, &color, 4);
}

void CBitmap::SetColorKeepAlpha(const GuiColor& color) {
  if (!m_pixels || m_bitsPerPixel != 32) return;
  for (size_t i = 0, n = size_t(m_width) * m_height; i < n; ++i) {
    uint8_t* p = m_pixels + i * 4;
    p[0] = color.b;
    p[1] = color.g;
    p[2] = color.r;
  }
}

// Does not look at m_premultiplied first, so a second call would darken the colours again. For
// example 200 at alpha 128 becomes 200 * 64 >> 7 = 100, and then 50.
void CBitmap::Premultiply() {
  if (m_pixels && m_bitsPerPixel == 32) {
    for (size_t i = 0, n = size_t(m_width) * m_height; i < n; ++i) {
      uint8_t* p = m_pixels + i * 4;
      // Opaque pixels are left alone because Sc would still change them: Sc(255, 255) is 253.
      if (p[3] == 255) continue;
      p[0] = B(Sc(p[0], p[3]));
      p[1] = B(Sc(p[1], p[3]));
      p[2] = B(Sc(p[2], p[3]));
    }
  }
  m_premultiplied = true;
}

bool CBitmap::FillRect(const GuiRect& rect, const GuiColor& color) {
  GuiRect full;
  GetRect(full);
  GuiRect r = rect.Intersect(full);
  if (r.IsEmpty() || m_bitsPerPixel != 32) return false;
  // The first row a pixel at a time, the others copies of it: every frame of a window fills its
  // dirty area at least once.
  const size_t bytes = size_t(r.Width()) * 4;
  uint8_t* first = PixelAt(r.left, r.top);
  std::memcpy(first, &color, 4);
  // The filled part doubles on each pass, and the last copy is cut to what remains. A row of 5
  // pixels (20 bytes) starts with 4 bytes and then copies 4, 8 and 4. A copy is never longer than
  // the part before it, so source and target do not overlap.
  for (size_t done = 4; done < bytes; done *= 2) std::memcpy(first + done, first, std::min(done, bytes - done));
  for (int32_t y = r.top + 1; y <= r.bottom; ++y) std::memcpy(PixelAt(r.left, y), first, bytes);
  return true;
}

namespace {

// The per-channel 16.16 values of a vertical gradient over rows rows.
struct Gradient {
  // Fixed point with 16 fraction bits. From 0 to 100 over 4 rows the step is 25 * 65536, giving 0,
  // 25, 50 and 75: the bottom colour itself would fall on the row after the last. The channels are
  // read in memory order from b on.
  int32_t value[4], step[4];
  Gradient(const GuiColor& top, const GuiColor& bottom, int32_t rows) {
    const uint8_t* t = &top.b;
    const uint8_t* b = &bottom.b;
    for (int c = 0; c < 4; ++c) {
      value[c] = t[c] * 65536;
      step[c] = rows > 0 ? ((b[c] - t[c]) * 65536) / rows : 0;
    }
  }
  uint8_t At(int c) const { return B(value[c] >> 16); }
  void Next() {
    for (int c = 0; c < 4; ++c) value[c] += step[c];
  }
};

}  // namespace

bool CBitmap::FillGradient(const GuiRect& rect, const GuiColor& top, const GuiColor& bottom) {
  GuiRect full;
  GetRect(full);
  GuiRect r = rect.Intersect(full);
  if (r.IsEmpty() || m_bitsPerPixel != 32) return false;
  // The step uses the height before clipping, so rows cut off at the bottom do not change the
  // colours of those that remain.
  Gradient g(top, bottom, rect.Height());
  for (int32_t y = r.top; y <= r.bottom; ++y, g.Next())
    for (int32_t x = r.left; x <= r.right; ++x) {
      uint8_t* p = PixelAt(x, y);
      for (int c = 0; c < 4; ++c) p[c] = g.At(c);
    }
  return true;
}

bool CBitmap::BlendRect(const GuiRect& rect, const GuiColor& color) {
  // Nothing to draw counts as success, even when the rectangle lies outside the bitmap.
  if (color.a == 0) return true;
  GuiRect full;
  GetRect(full);
  GuiRect r = rect.Intersect(full);
  if (r.IsEmpty() || m_bitsPerPixel != 32) return false;
  int a = color.a;
  // The colour's share is the same for each pixel and is worked out once. Colour 200 at alpha 128
  // over 100 gives (100 * 127 >> 8) + (200 * 128 >> 8) = 49 + 100 = 149.
  int pc[3] = {color.b * a >> 8, color.g * a >> 8, color.r * a >> 8};
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      uint8_t* p = PixelAt(x, y);
      for (int c = 0; c < 3; ++c) p[c] = B((p[c] * (255 - a) >> 8) + pc[c]);
      p[3] = B((p[3] * (255 - a) >> 8) + a);
    }
  return true;
}

bool CBitmap::BlendGradient(const GuiRect& rect, const GuiColor& top, const GuiColor& bottom) {
  if (top.a == 0 && bottom.a == 0) return true;
  GuiRect full;
  GetRect(full);
  GuiRect r = rect.Intersect(full);
  if (r.IsEmpty() || m_bitsPerPixel != 32) return false;
  Gradient g(top, bottom, rect.Height());
  for (int32_t y = r.top; y <= r.bottom; ++y, g.Next()) {
    // The alpha runs along the gradient too, so the mix changes from row to row. Dividing by 255
    // rather than shifting makes alpha 255 give exactly the gradient's colour.
    int D = g.At(3);
    for (int32_t x = r.left; x <= r.right; ++x) {
      uint8_t* p = PixelAt(x, y);
      for (int c = 0; c < 3; ++c) p[c] = B(p[c] * (255 - D) / 255 + g.At(c) * D / 255);
      p[3] = B(D + p[3] * (255 - D) / 255);
    }
  }
  return true;
}

bool CBitmap::FillAlphaGradient(const GuiRect& rect, uint8_t topAlpha, uint8_t bottomAlpha) {
  GuiRect full;
  GetRect(full);
  GuiRect r = rect.Intersect(full);
  if (r.IsEmpty() || m_bitsPerPixel != 32) return false;
  // Only the alpha of these two colours is used; the loop writes byte 3 and leaves the pixels'
  // colours as they are.
  GuiColor t, b;
  t.a = topAlpha;
  b.a = bottomAlpha;
  Gradient g(t, b, rect.Height());
  for (int32_t y = r.top; y <= r.bottom; ++y, g.Next())
    for (int32_t x = r.left; x <= r.right; ++x) PixelAt(x, y)[3] = g.At(3);
  return true;
}

// ---- 4. composition ----------------------------------------------------------------------

namespace {

// The common guard of the pixel loops: it refuses null, empty bitmaps and 8-bit masks, whose
// pixels are not four bytes wide.
bool Is32(IBitmap* b) { return b && !b->IsEmpty() && b->GetBitsPerPixel() == 32; }

}  // namespace

namespace {

// BlendTo at full opacity over one row of count pixels of distinct bitmaps: d = S̄(d, a) + s (mod
// 256, as B), which is the source itself where a is 255, and nothing where a is 0. Four pixels at
// a time where the processor has SSE2 (every x86-64 one); the products stay below 2^15.
void BlendRow(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  for (; i + 4 <= count; i += 4, s += 16, d += 16) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    __m128i a = _mm_srli_epi32(sv, 24);  // each pixel's alpha, then in all four of its bytes
    a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    // Bytes are widened to 16 bits to hold the products. This is Sbar's factor, (255 - a) >> 1, at
    // most 127, so the largest product is 255 * 127 = 32385.
    const __m128i klo = _mm_srli_epi16(_mm_sub_epi16(full, _mm_unpacklo_epi8(a, zero)), 1);
    const __m128i khi = _mm_srli_epi16(_mm_sub_epi16(full, _mm_unpackhi_epi8(a, zero)), 1);
    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), klo), 7);
    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), khi), 7);
    // A wrapping add, to match B in the scalar loop; a saturating one would give different pixels
    // depending on where in the row they fall.
    const __m128i mixed = _mm_add_epi8(_mm_packus_epi16(lo, hi), sv);
    // Where alpha is 0 the destination is put back untouched, as the scalar loop's continue does.
    const __m128i keep = _mm_cmpeq_epi8(a, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, mixed)));
  }
#endif
  // Finishes the last 0 to 3 pixels, or does the whole row without SSE2. Both loops must give the
  // same bytes.
  for (; i < count; ++i, s += 4, d += 4) {
    const int a = s[3];
    if (a == 0) continue;
    for (int c = 0; c < 4; ++c) d[c] = B(Sbar(d[c], a) + s[c]);
  }
}

}  // namespace

// Does no clipping: the area must lie inside both bitmaps, since PixelAt gives null outside.
// BlendToClipped is the front that ensures this.
bool CBitmap::BlendTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx, int32_t sy, uint8_t o) {
  if (o == 0) return true;
  if (!Is32(this) || !Is32(dst)) return false;
  // Limited to distinct bitmaps because BlendRow's pointers are declared __restrict; drawing a
  // bitmap onto itself takes the loop below.
  if (o == 255 && dst != this) {
    for (int32_t j = 0; j < h; ++j) BlendRow(PixelAt(sx, sy + j), dst->PixelAt(dx, dy + j), w);
    return true;
  }
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* s = PixelAt(sx, sy + j);
    uint8_t* d = dst->PixelAt(dx, dy + j);
    for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
      int sa = s[3];
      if (sa == 0) continue;
      if (o == 255) {
        if (sa == 255) {
          std::memcpy(d, s, 4);
        } else {
          for (int c = 0; c < 4; ++c) d[c] = B(Sbar(d[c], sa) + s[c]);
        }
      } else {
        // Below full opacity the alpha is scaled first. With alpha 255 and o = 128, m = 255 * 64
        // >> 7 = 127; source 200 over destination 100 then gives (200 * 63 >> 7) + (100 * 64 >> 7)
        // = 98 + 50 = 148.
        int m = Sc(sa, o);
        for (int c = 0; c < 3; ++c) d[c] = B(Sc(s[c], m) + Sbar(d[c], m));
        d[3] = B(m + Sbar(d[3], m));
      }
    }
  }
  return true;
}

bool CBitmap::MaskTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx, int32_t sy,
                     const GuiColor& color, uint8_t o) {
  if (o == 0) return true;
  if (IsEmpty() || m_bitsPerPixel != 8 || !Is32(dst)) return false;
  // Colour alpha and opacity do not change within the call, so they are combined once; the mask
  // byte joins them per pixel.
  int ca = Sc(color.a, o);
  const uint8_t col[3] = {color.b, color.g, color.r};
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* v = PixelAt(sx, sy + j);
    uint8_t* d = dst->PixelAt(dx, dy + j);
    for (int32_t i = 0; i < w; ++i, ++v, d += 4) {
      // An opaque colour at full opacity gives ca = 253; a mask byte of 128 then gives m = 253 *
      // 64 >> 7 = 126.
      int m = Sc(ca, *v);
      if (m == 0) continue;
      if (m == 255) {
        d[0] = col[0];
        d[1] = col[1];
        d[2] = col[2];
        d[3] = 255;
      } else {
        for (int c = 0; c < 3; ++c) d[c] = B(Sc(col[c], m) + Sbar(d[c], m));
        d[3] = B(Sbar(d[3], m) + m);
      }
    }
  }
  return true;
}

bool CBitmap::DodgeTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx, int32_t sy, uint8_t o) {
  if (o == 0) return true;
  if (!Is32(this) || !Is32(dst)) return false;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* s = PixelAt(sx, sy + j);
    uint8_t* d = dst->PixelAt(dx, dy + j);
    for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
      int sa = s[3];
      if (sa == 0) continue;
      // The weight of the dodged result. At o = 255 the division is skipped, as it would return sa
      // anyway.
      int v = o == 255 ? sa : sa * o / 255;
      for (int c = 0; c < 3; ++c) {
        // Source 255 would divide by zero. For d = 100, s = 55 the result is 25500 / 200 = 127;
        // with v = 128 the pixel becomes 49 + 63 = 112.
        int t = s[c] == 255 ? 255 : d[c] * 255 / (255 - s[c]);
        if (t > 255) t = 255;
        d[c] = B(d[c] * (255 - v) / 255 + t * v / 255);
      }
      d[3] = B(v + d[3] * (255 - v) / 255);
    }
  }
  return true;
}

bool CBitmap::OverlayTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx, int32_t sy, uint8_t o) {
  if (o == 0) return true;
  if (!Is32(this) || !Is32(dst)) return false;
  // The same rule as the overlay table: the destination x picks the branch, b is the source
  // channel.
  auto ov = [](int x, int b) { return x < 128 ? (x * b) >> 7 : 255 - (((255 - x) * (255 - b)) >> 7); };
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* s = PixelAt(sx, sy + j);
    uint8_t* d = dst->PixelAt(dx, dy + j);
    for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
      int sa = s[3];
      if (sa == 0) continue;
      int v = o == 255 ? sa : o * sa / 255;
      for (int c = 0; c < 3; ++c) {
        // Takes the alpha back out of the stored colour: 64 at alpha 128 gives 127. sa cannot be 0
        // here because of the skip above. A colour above its alpha is capped, where the
        // unpremultiply table would wrap.
        int u = s[c] * 255 / sa;
        if (u > 255) u = 255;
        d[c] = B(d[c] * (255 - v) / 255 + sa * ov(d[c], u) / 255);
      }
      d[3] = B(v + d[3] * (255 - v) / 255);
    }
  }
  return true;
}

bool CBitmap::BlendModeTo(int32_t mode, IBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx,
                          int32_t sy, uint8_t o) {
  if (o == 0) return true;
  // A plain copy has no notion of opacity, so anything but 255 is refused instead of being drawn
  // at full strength.
  if (mode == kBlendCopy) return o == 255 && CopyTo(dst, dx, dy, w, h, sx, sy);
  if (mode == kBlendNormal) return BlendTo(dst, dx, dy, w, h, sx, sy, o);
  // Keeps the mode within the table's first index; the two modes handled above have no table.
  if (mode < kBlendMultiply || mode > kBlendColorBurn) return false;
  if (!Is32(this) || !Is32(dst)) return false;
  const auto& m = T().blend[mode];
  const auto& un = T().unpremultiply;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* s = PixelAt(sx, sy + j);
    uint8_t* d = dst->PixelAt(dx, dy + j);
    for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
      int sa = s[3];
      if (sa == 0) continue;
      if (o == 255) {
        for (int c = 0; c < 3; ++c) {
          // Colour dodge looks up the source channel as stored, while the other modes first take
          // its alpha out. A change to this line alters how dodge images look.
          int u = mode == kBlendColorDodge ? s[c] : un[s[c]][sa];
          d[c] = B(Sc(m[d[c]][u], sa) + Sbar(d[c], sa));
        }
        d[3] = B(Sbar(d[3], sa) + s[3]);
      } else {
        int b = o * sa / 255;
        for (int c = 0; c < 3; ++c) {
          int u = un[s[c]][sa];
          d[c] = B(Sc(m[d[c]][u], sa) + Sbar(d[c], b));
        }
        d[3] = B(b + Sbar(d[3], b));
      }
    }
  }
  return true;
}

namespace {

// Clips a to limit; moving an edge of a moves the same edge of b, scaled by the ratio of their
// sizes along that axis (aw, ah and bw, bh).
void ClipEdgesTogether(GuiRect& a, GuiRect& b, const GuiRect& limit, int64_t aw, int64_t ah, int64_t bw, int64_t bh) {
  // The product is formed in 64 bits so that large rectangles cannot overflow it. An original size
  // of 0 moves nothing, which also avoids the division.
  auto scaled = [](int64_t delta, int64_t to, int64_t from) {
    return static_cast<int32_t>(from == 0 ? 0 : delta * to / from);
  };
  // With a 100 wide and b 50 wide, cutting 10 pixels from a's left moves b's left by 10 * 50 / 100
  // = 5. The fraction is dropped.
  if (a.left < limit.left) {
    b.left += scaled(limit.left - a.left, bw, aw);
    a.left = limit.left;
  }
  if (a.top < limit.top) {
    b.top += scaled(limit.top - a.top, bh, ah);
    a.top = limit.top;
  }
  if (a.right > limit.right) {
    b.right -= scaled(a.right - limit.right, bw, aw);
    a.right = limit.right;
  }
  if (a.bottom > limit.bottom) {
    b.bottom -= scaled(a.bottom - limit.bottom, bh, ah);
    a.bottom = limit.bottom;
  }
}

}  // namespace

// Shared by the five clipped fronts. It cuts both rectangles to the clip and to the two bitmaps,
// so that the unclipped loops, which check nothing, get an area that exists in both.
bool CBitmap::Clipped(ClipKind kind, int32_t mode, IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect,
                      const GuiRect& clip, const GuiColor& color, uint8_t o) {
  if (clip.IsEmpty() || o == 0) return true;
  if (IsEmpty() || !dst || dst->IsEmpty()) return false;
  // Being clipped away entirely counts as success for masks and plain blends but as false for the
  // other kinds.
  bool emptyIsTrue = kind == kClipMask || kind == kClipBlend;
  GuiRect full;
  dst->GetRect(full);
  GuiRect bounds = full.Intersect(clip);
  if (bounds.IsEmpty()) return emptyIsTrue;
  GuiRect D = dstRect, S = srcRect;
  // the ratios are of the rectangles as the caller gave them
  const int64_t dw = D.Width(), dh = D.Height(), sw = S.Width(), sh = S.Height();
  // First the destination is cut and the source follows; then the source is cut to this bitmap and
  // the destination follows. For equal sizes, a destination starting at -10 moves to 0 and the
  // source starts 10 pixels later.
  ClipEdgesTogether(D, S, bounds, dw, dh, sw, sh);
  GuiRect own;
  GetRect(own);
  ClipEdgesTogether(S, D, own, sw, sh, dw, dh);
  if (D.IsEmpty() || S.IsEmpty()) return emptyIsTrue;
  // Nothing here scales, so the widths must agree after clipping. Differing heights are an error
  // just for masks; the other kinds draw the rows both have.
  bool mismatch = D.Width() != S.Width() || (kind == kClipMask && D.Height() != S.Height());
  if (mismatch) {
    // A skin error shows as a red block rather than as silent scaling.
    dst->FillRect(D.Intersect(full), GuiColor::RGBA(255, 0, 0, 255));
    return false;
  }
  // With 40 destination rows and 30 source rows, 30 are drawn and the rest of the destination is
  // left as it was.
  int32_t w = D.Width(), h = D.Height() < S.Height() ? D.Height() : S.Height();
  switch (kind) {
    case kClipMask:
      return MaskTo(dst, D.left, D.top, w, h, S.left, S.top, color, o);
    case kClipBlend:
      return BlendTo(dst, D.left, D.top, w, h, S.left, S.top, o);
    case kClipDodge:
      return DodgeTo(dst, D.left, D.top, w, h, S.left, S.top, o);
    case kClipOverlay:
      return OverlayTo(dst, D.left, D.top, w, h, S.left, S.top, o);
    case kClipMode:
      return BlendModeTo(mode, dst, D.left, D.top, w, h, S.left, S.top, o);
  }
  return false;
}

bool CBitmap::MaskToClipped(IBitmap* dst, const GuiRect& d, const GuiRect& s, const GuiRect& clip,
                            const GuiColor& color, uint8_t o) {
  // Clipped reads the mode for kClipMode alone and the colour for kClipMask alone; the fronts fill
  // the unused one with 0 or a default colour.
  return Clipped(kClipMask, 0, dst, d, s, clip, color, o);
}
bool CBitmap::BlendToClipped(IBitmap* dst, const GuiRect& d, const GuiRect& s, const GuiRect& clip, uint8_t o) {
  return Clipped(kClipBlend, 0, dst, d, s, clip, GuiColor(), o);
}
bool CBitmap::DodgeToClipped(IBitmap* dst, const GuiRect& d, const GuiRect& s, const GuiRect& clip, uint8_t o) {
  return Clipped(kClipDodge, 0, dst, d, s, clip, GuiColor(), o);
}
bool CBitmap::OverlayToClipped(IBitmap* dst, const GuiRect& d, const GuiRect& s, const GuiRect& clip, uint8_t o) {
  return Clipped(kClipOverlay, 0, dst, d, s, clip, GuiColor(), o);
}
bool CBitmap::BlendModeToClipped(int32_t mode, IBitmap* dst, const GuiRect& d, const GuiRect& s, const GuiRect& clip,
                                 uint8_t o) {
  return Clipped(kClipMode, mode, dst, d, s, clip, GuiColor(), o);
}

// ---- 5. copies and resampling ------------------------------------------------------------

bool CBitmap::CopyTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx, int32_t sy) {
  if (IsEmpty() || !dst || dst->IsEmpty() || m_bitsPerPixel != 32 || dst->GetBitsPerPixel() != 32) return false;
  // Clip the destination to dst and the source to this bitmap, each cut applied to both.
  auto cut = [&](int32_t& d, int32_t& s, int32_t& len, int32_t dLimit, int32_t sLimit) {
    // A start of -5 with length 20 becomes start 0 and length 15, and the other side's start moves
    // on by 5, so the same pixels still meet.
    if (d < 0) {
      s -= d;
      len += d;
      d = 0;
    }
    if (s < 0) {
      d -= s;
      len += s;
      s = 0;
    }
    // The starts are final by now, so the far ends need just a shorter length. It may fall to 0 or
    // below, which the test after both cuts catches.
    if (d + len > dLimit) len = dLimit - d;
    if (s + len > sLimit) len = sLimit - s;
  };
  cut(dx, sx, w, dst->GetWidth(), m_width);
  cut(dy, sy, h, dst->GetHeight(), m_height);
  if (w <= 0 || h <= 0) return true;
  // When rows move down within one bitmap, going from the top would overwrite rows still to be
  // read, so the last row is copied first.
  bool bottomUp = dst == this && dy > sy;
  for (int32_t k = 0; k < h; ++k) {
    int32_t j = bottomUp ? h - 1 - k : k;
    // memmove: a scroll within one bitmap may overlap within a row.
    std::memmove(dst->PixelAt(dx, dy + j), PixelAt(sx, sy + j), size_t(w) * 4);
  }
  return true;
}

namespace {

// One line of pixels: a base pointer and the distance in bytes between neighbours.
struct Line {
  // The step is 4 for a row and the row length in bytes for a column, so one routine serves both
  // directions.
  uint8_t* p;
  ptrdiff_t step;
  uint8_t* At(int i) const { return p + i * step; }
};

// Area averaging from n to k < n pixels.
void ShrinkLine(Line src, int n, Line dst, int k) {
  if (n <= 0 || k <= 0 || k >= n) return;
  int si = 0, carry = 0;
  for (int j = 0; j < k; ++j) {
    // Each output pixel collects n units of weight and each source pixel has k to give. For n = 3,
    // k = 2 the first output takes 2 units of pixel 0 and 1 of pixel 1; the second takes the other
    // unit of pixel 1 and 2 of pixel 2.
    int acc = n;
    uint32_t sum[4] = {0, 0, 0, 0};
    uint32_t weight = 0;
    auto add = [&](int index, int w) {
      const uint8_t* s = src.At(index);
      for (int c = 0; c < 4; ++c) sum[c] += uint32_t(s[c]) * w;
      weight += w;
    };
    if (carry > 0) {
      add(si++, carry);
      acc -= carry;
      carry = 0;
    }
    while (acc >= k) {
      add(si++, k);
      acc -= k;
    }
    if (acc > 0) {
      // The index stays on this pixel: its remaining k - acc units open the next output pixel
      // through carry.
      add(si, acc);
      carry = k - acc;
    }
    uint8_t* d = dst.At(j);
    for (int c = 0; c < 4; ++c) d[c] = B(sum[c] / weight);
  }
}

// Linear interpolation from n to k > n pixels in 13-bit fixed point; along columns each product
// is shifted before the sum. A single source pixel is repeated.
void EnlargeLine(Line src, int n, Line dst, int k, bool column) {
  // A destination starting at the source is refused because early outputs would overwrite pixels
  // still to be read; EnlargeInPlace copies them aside first.
  if (n <= 0 || k <= 0 || n >= k || src.p == dst.p) return;
  if (n == 1) {
    for (int j = 0; j < k; ++j) std::memcpy(dst.At(j), src.At(0), 4);
    return;
  }
  // The advance per output pixel in 1/8192 of a source pixel. For n = 6, k = 9 it is 4 * 8192 / 8
  // = 4096, half a source pixel.
  int step = ((n - 2) * 8192) / (k - 1);
  int f = 0, i = 0;
  for (int j = 0; j < k; ++j) {
    const uint8_t* cur = src.At(i);
    const uint8_t* next = src.At(i + 1 < n ? i + 1 : i);
    uint8_t* d = dst.At(j);
    // The two weights add up to 8191, not 8192, so a flat area can lose one level: 200 * 8191 >>
    // 13 is 199.
    for (int c = 0; c < 4; ++c)
      d[c] = column ? B(((f * next[c]) >> 13) + (((8191 - f) * cur[c]) >> 13))
                    : B((f * next[c] + (8191 - f) * cur[c]) >> 13);
    f += step;
    while (f >= 8192) {
      f -= 8192;
      // Holds i at n - 2 at most, so that i + 1 stays a real source pixel.
      if (i + 1 < n - 1) ++i;
    }
  }
}

// One output row of EnlargeRows: every byte (f · next >> 13) + ((8191 − f) · cur >> 13), the rows
// distinct. With SSE2 sixteen bytes at a time: (w · v) >> 13 is the high half of v · 8w, and 8w
// fits 16 bits.
void MixRows(const uint8_t* __restrict cur, const uint8_t* __restrict next, uint8_t* __restrict d, size_t bytes,
             int f) {
  const int g = 8191 - f;
  size_t b = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // f * 8 can reach 65528, beyond a signed 16-bit value. The cast keeps the bit pattern, and the
  // unsigned multiply below reads it back correctly.
  const __m128i f8 = _mm_set1_epi16(static_cast<int16_t>(f * 8)), g8 = _mm_set1_epi16(static_cast<int16_t>(g * 8));
  for (; b + 16 <= bytes; b += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + b));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + b));
    const __m128i lo =
        _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(n, zero), f8), _mm_mulhi_epu16(_mm_unpacklo_epi8(c, zero), g8));
    const __m128i hi =
        _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(n, zero), f8), _mm_mulhi_epu16(_mm_unpackhi_epi8(c, zero), g8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + b), _mm_packus_epi16(lo, hi));
  }
#endif
  // Takes the bytes left over from the blocks of 16. It shifts each product before adding, as the
  // block loop does, so both give the same result.
  for (; b < bytes; ++b) d[b] = B(((f * next[b]) >> 13) + ((g * cur[b]) >> 13));
}

// EnlargeLine's pass along columns done for whole rows at once: output row j mixes source rows
// i and i + 1 with the same weights, so rows are read and written in order (a column at a time
// reads one pixel a row, a cache line each). The rows do not overlap.
void EnlargeRows(const uint8_t* src, ptrdiff_t srcStride, int n, uint8_t* dst, ptrdiff_t dstStride, int k, int width) {
  if (n <= 0 || k <= 0 || n >= k || width <= 0) return;
  const size_t bytes = size_t(width) * 4;
  if (n == 1) {
    for (int j = 0; j < k; ++j) std::memcpy(dst + j * dstStride, src, bytes);
    return;
  }
  // The step and the advance of f and i must stay the same as in EnlargeLine, or a column-wise and
  // a row-wise enlargement of the same image would differ.
  int step = ((n - 2) * 8192) / (k - 1);
  int f = 0, i = 0;
  for (int j = 0; j < k; ++j) {
    MixRows(src + i * srcStride, src + (i + 1 < n ? i + 1 : i) * srcStride, dst + j * dstStride, bytes, f);
    f += step;
    while (f >= 8192) {
      f -= 8192;
      if (i + 1 < n - 1) ++i;
    }
  }
}

ptrdiff_t Stride(IBitmap* b) { return ptrdiff_t(b->GetWidth()) * 4; }

// Enlarges the first n of the k rows of a rectangle in place (their copy is the source).
void EnlargeRowsInPlace(IBitmap* b, int32_t x, int32_t y, int width, int n, int k) {
  const size_t bytes = size_t(width) * 4;
  // The copy is needed because the output starts on the same rows: writing output row 1 would
  // destroy source row 1 before later rows had used it.
  std::vector<uint8_t> rows(bytes * size_t(n));
  for (int j = 0; j < n; ++j) std::memcpy(&rows[bytes * size_t(j)], b->PixelAt(x, y + j), bytes);
  EnlargeRows(rows.data(), ptrdiff_t(bytes), n, b->PixelAt(x, y), Stride(b), k, width);
}

// Row and Column do not check lengths; the caller's rectangle must lie inside the bitmap.
Line Row(IBitmap* b, int32_t x, int32_t y) { return Line{b->PixelAt(x, y), 4}; }
Line Column(IBitmap* b, int32_t x, int32_t y) { return Line{b->PixelAt(x, y), ptrdiff_t(b->GetWidth()) * 4}; }

// Enlarges a line in place: its first n pixels go through the scratch row first.
void EnlargeInPlace(Line line, int n, int k, bool column) {
  std::vector<uint8_t>& scratch = ScratchRow();
  // Only grows, so later lines reuse the memory. The pixels are packed in it four bytes apart,
  // whatever the step of the line itself.
  if (scratch.size() < size_t(n) * 4) scratch.resize(size_t(n) * 4);
  for (int i = 0; i < n; ++i) std::memcpy(&scratch[size_t(i) * 4], line.At(i), 4);
  EnlargeLine(Line{scratch.data(), 4}, n, line, k, column);
}

}  // namespace

// Scales one axis at a time and picks the order so that the intermediate image fits in the
// destination rectangle where it can. Sizes may differ in either direction on each axis.
bool CBitmap::StretchTo(IBitmap* dst, const GuiRect& D, const GuiRect& S) {
  if (!Is32(this) || !Is32(dst) || D.IsEmpty() || S.IsEmpty()) return false;
  GuiRect own, theirs;
  GetRect(own);
  dst->GetRect(theirs);
  // Rectangles reaching outside their bitmaps are refused: nothing is read or written there.
  if (!own.Contains(S) || !theirs.Contains(D)) return false;
  int wd = D.Width(), hd = D.Height(), ws = S.Width(), hs = S.Height();
  if (wd == ws && hd == hs) return CopyTo(dst, D.left, D.top, wd, hd, S.left, S.top);
  // The row-wise path needs separate bitmaps, because MixRows assumes that its rows do not
  // overlap.
  if (wd == ws && hd > hs && dst != this) {
    EnlargeRows(PixelAt(S.left, S.top), Stride(this), hs, dst->PixelAt(D.left, D.top), Stride(dst), hd, wd);
    return true;
  }
  if (wd == ws) {
    for (int x = 0; x < wd; ++x) {
      Line s = Column(this, S.left + x, S.top), d = Column(dst, D.left + x, D.top);
      if (hd < hs)
        ShrinkLine(s, hs, d, hd);
      else
        EnlargeLine(s, hs, d, hd, true);
    }
    return true;
  }
  if (wd < ws) {
    if (hd == hs) {
      for (int y = 0; y < hs; ++y) ShrinkLine(Row(this, S.left, S.top + y), ws, Row(dst, D.left, D.top + y), wd);
    } else if (hd < hs) {
      // When both axes shrink, the half-done image has hs rows, more than the destination's hd, so
      // it needs a bitmap of its own.
      CBitmap temp;
      if (!temp.Create(wd, hs, false)) return false;
      for (int y = 0; y < hs; ++y) ShrinkLine(Row(this, S.left, S.top + y), ws, Row(&temp, 0, y), wd);
      for (int x = 0; x < wd; ++x) ShrinkLine(Column(&temp, x, 0), hs, Column(dst, D.left + x, D.top), hd);
    } else {
      // Here hs is below hd, so the narrowed rows fit into the top of the destination and are then
      // spread downwards in place.
      for (int y = 0; y < hs; ++y) ShrinkLine(Row(this, S.left, S.top + y), ws, Row(dst, D.left, D.top + y), wd);
      EnlargeRowsInPlace(dst, D.left, D.top, wd, hs, hd);
    }
    return true;
  }
  if (hd == hs) {
    for (int y = 0; y < hs; ++y) EnlargeLine(Row(this, S.left, S.top + y), ws, Row(dst, D.left, D.top + y), wd, false);
  } else if (hd < hs) {
    // Shrinking the columns first leaves an image ws wide and hd high, which fits in the left part
    // of the destination; each row is then widened through the scratch row.
    for (int x = 0; x < ws; ++x) ShrinkLine(Column(this, S.left + x, S.top), hs, Column(dst, D.left + x, D.top), hd);
    for (int y = 0; y < hd; ++y) EnlargeInPlace(Row(dst, D.left, D.top + y), ws, wd, false);
  } else {
    for (int y = 0; y < hs; ++y) EnlargeLine(Row(this, S.left, S.top + y), ws, Row(dst, D.left, D.top + y), wd, false);
    EnlargeRowsInPlace(dst, D.left, D.top, wd, hs, hd);
  }
  return true;
}

// ---- 6. whole-bitmap operations ----------------------------------------------------------

bool CBitmap::Blur(int32_t radius, IBitmap*& holder) {
  if (!Is32(this)) return false;
  // The work grows with the fourth power of the radius and the weight table with its square: a
  // skin's radius is held to kMaxBlurRadius, far beyond what a text or image blur looks like.
  int r = radius < 0 ? 0 : radius > kMaxBlurRadius ? kMaxBlurRadius : radius;
  // Releases what the holder held before the source is read, so the holder must not carry the last
  // reference to this bitmap.
  CreateBitmap(holder);
  // The blur spreads r pixels past each edge: a 100 x 40 bitmap with radius 3 becomes 106 x 46.
  if (!holder->Create(m_width + 2 * r, m_height + 2 * r, false)) return false;
  // The rounded distance from the centre to a corner of the window. Weights fall with distance and
  // end at 1 in the corners: for r = 2 it is 3, so the centre weighs 4, the middle of a side 2 and
  // a corner 1.
  int dmax = static_cast<int>(std::sqrt(2.0 * r * r) + 0.5);
  std::vector<int> weight(size_t(2 * r + 1) * (2 * r + 1));
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      weight[size_t(dy + r) * (2 * r + 1) + (dx + r)] =
          dmax - static_cast<int>(std::sqrt(double(dx * dx + dy * dy)) + 0.5) + 1;
  for (int Y = 0; Y < holder->GetHeight(); ++Y) {
    for (int X = 0; X < holder->GetWidth(); ++X) {
      int64_t sum[4] = {0, 0, 0, 0}, total = 0;
      for (int dy = -r; dy <= r; ++dy) {
        // Output coordinates are shifted by the border, so output pixel (r, r) is centred on
        // source pixel (0, 0).
        int y = Y - r + dy;
        // Positions outside the source add neither colour nor weight. The outermost corner of the
        // result therefore equals the source's corner pixel and does not fade.
        if (y < 0 || y >= m_height) continue;
        for (int dx = -r; dx <= r; ++dx) {
          int x = X - r + dx;
          if (x < 0 || x >= m_width) continue;
          int w = weight[size_t(dy + r) * (2 * r + 1) + (dx + r)];
          const uint8_t* s = PixelAt(x, y);
          for (int c = 0; c < 4; ++c) sum[c] += int64_t(s[c]) * w;
          total += w;
        }
      }
      uint8_t* d = holder->PixelAt(X, Y);
      for (int c = 0; c < 4; ++c) d[c] = total > 0 ? B(sum[c] / total) : 0;
    }
  }
  return true;
}

void CBitmap::Desaturate() {
  if (!Is32(this)) return;
  for (size_t i = 0, n = size_t(m_width) * m_height; i < n; ++i) {
    uint8_t* p = m_pixels + i * 4;
    // Weights of 59 for green, 11 for blue and 30 for red, in hundredths: b = 50, g = 100, r = 200
    // gives 12450 / 100 = 124. Being a weighted mean, it cannot exceed the alpha of a
    // premultiplied pixel.
    uint8_t grey = B((p[1] * 59 + p[0] * 11 + p[2] * 30) / 100);
    p[0] = p[1] = p[2] = grey;
  }
}

bool CBitmap::FlipVertical() {
  if (IsEmpty()) return false;
  size_t rowBytes = size_t(m_width) * (m_bitsPerPixel == 8 ? 1 : 4);
  std::vector<uint8_t> row(rowBytes);
  // Swaps rows from the outside inwards. With 5 rows it exchanges 0 with 4 and 1 with 3; the
  // middle row stays. Masks work too, with one byte a pixel.
  for (int32_t i = 0; i < m_height / 2; ++i) {
    uint8_t* a = m_pixels + size_t(i) * rowBytes;
    uint8_t* b = m_pixels + size_t(m_height - 1 - i) * rowBytes;
    std::memcpy(row.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, row.data(), rowBytes);
  }
  return true;
}

// Exchanges the two sizes and does not rearrange ordinary pixels: the same bytes are simply read
// with a new row length. The area is unchanged, so the byte count stays right.
bool CBitmap::SwapDxDy() {
  if (IsEmpty()) return false;
  if (m_native) {
    // A native surface has to change its own sizes and may return another pixel address. If it
    // fails, this bitmap's members stay as they were.
    uint8_t* pixels = nullptr;
    if (!m_native->SwapDxDy(pixels) || !pixels) return false;
    m_pixels = pixels;
  }
  std::swap(m_width, m_height);
  return true;
}

namespace {
constexpr char kRawTag[8] = {'B', 'G', 'R', 'A', '-', '4', '2', '\0'};

// Writes the low byte first whatever the processor's order, so 258 is stored as 2, 1, 0, 0.
void PutLE32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
int32_t GetLE32(const unsigned char* p) {
  // Each byte becomes unsigned before its shift, since shifting a high byte into the sign bit of
  // an int must be avoided.
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
}  // namespace

bool CBitmap::SaveRaw(const std::wstring& path) {
  if (!Is32(this)) return false;
  FILE* f = GuiOpenFile(path, "wb");
  if (!f) return false;
  unsigned char header[16];
  std::memcpy(header, kRawTag, 8);
  // The header holds the tag in 8 bytes, then width and height in 4 each. A negative width marks
  // premultiplied pixels; ReadRaw turns it back.
  PutLE32(header + 8, m_premultiplied ? -m_width : m_width);
  PutLE32(header + 12, m_height);
  fwrite(header, 1, sizeof(header), f);
  fwrite(m_pixels, 1, size_t(m_width) * m_height * 4, f);
  return fclose(f) == 0;
}

bool CBitmap::LoadRaw(const std::wstring& path, bool native) {
  // CountAsSkinImage runs only after a successful read, and its refusal makes the load return
  // false as well.
  return ReadRaw(std::wstring(), path, native) && CountAsSkinImage();
}

bool CBitmap::ReadRaw(const std::wstring& dir, const std::wstring& file, bool native) {
  std::string bytes;
  // The length is checked first, so the tag and both sizes can be read without passing the end of
  // the data.
  if (GuiReadFileIn(dir, file, bytes) != GuiFileRead::kDone || bytes.size() < 16 ||
      std::memcmp(bytes.data(), kRawTag, 8) != 0)
    return false;
  const unsigned char* header = reinterpret_cast<const unsigned char*>(bytes.data());
  int32_t width = GetLE32(header + 8), height = GetLE32(header + 12);
  bool premultiplied = width < 0;
  // INT32_MIN has no positive counterpart, so it becomes 0 instead of overflowing.
  // WithinImageBudgets has to refuse sizes of 0, because the next test divides by the width.
  if (premultiplied) width = width == INT32_MIN ? 0 : -width;
  // Dividing the data length avoids a product that could overflow: a 10 x 10 image needs 400
  // bytes, and 400 / 4 / 10 covers its 10 rows. A negative height turns into a huge size_t and is
  // refused. Create comes last, so a rejected file leaves the old pixels in place.
  if (!WithinImageBudgets(width, height, GuiJoinPath(dir, file)) ||
      (bytes.size() - 16) / 4 / size_t(width) < size_t(height) || !Create(width, height, native))
    return false;
  // Bytes beyond the declared size are ignored. The flag is set afterwards because Create leaves
  // it alone.
  std::memcpy(m_pixels, bytes.data() + 16, size_t(width) * height * 4);
  m_premultiplied = premultiplied;
  return true;
}

}  // namespace GuiLib
