// Skin text into bitmaps: the renderer switch, the platform renderer's colouring of the surface
// it draws, and the FreeType renderer that draws from font files a skin registers into 8-bit
// coverage masks. A face is sized once per pixel height (a FreeType size object each, hinted
// when made) and kept for the next text of that height, a bounded number of them; the registry
// and its faces are shared by every thread that renders text, under one lock.
#include "gui/guilib/draw/Bitmap.h"

#include "gui/guilib/base/GuiUtil.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GuiLib {

// The platform renderer's measuring (the Win32 bitmap's font code).
bool MeasureTextPlatform(int32_t& height, const std::wstring& text, const std::wstring& face, int32_t fontHeight,
                         bool bold, bool italic, bool underline, bool antialiased, int32_t& width);

namespace {

std::atomic<bool> g_useFreeType{false};

// Sized faces kept at once: a skin uses a handful of faces at a few heights each.
constexpr size_t kSizedFaces = 32;

// The family used when the requested face is not registered.
constexpr wchar_t kFallbackFamily[] = L"DejaVu Sans";

struct FontFace {
  std::wstring file;  // emptied when the file cannot be read or parsed: never tried again
  std::string bytes;
  FT_Face face = nullptr;
};

struct FontFamily {
  std::wstring name;
  FontFace faces[4];  // regular, bold, italic, bold-italic
};

struct SizedFace {
  FT_Size size = nullptr;
  uint64_t lastUse = 0;
};

// Everything under `lock`.
struct FontRegistry {
  std::mutex lock;
  FT_Library library = nullptr;
  std::map<std::wstring, FontFamily> families;
  std::map<std::pair<FT_Face, FT_UInt>, SizedFace> sized;
  uint64_t uses = 0;

  bool Init() { return library || FT_Init_FreeType(&library) == 0; }

  FT_Face Make(FontFace& f) {
    if (f.face) return f.face;
    if (f.file.empty() || !library) return nullptr;
    // A file of the skin, like its images.
    if (GuiReadFileIn(IBitmap::GetImageDirectory(), f.file, f.bytes) != GuiFileRead::kDone ||
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(f.bytes.data()),
                           static_cast<FT_Long>(f.bytes.size()), 0, &f.face) != 0) {
      f.face = nullptr;
      f.file.clear();
      f.bytes.clear();
    }
    return f.face;
  }

  FT_Face Find(const std::wstring& name, bool bold, bool italic) {
    auto it = families.find(name);
    if (it == families.end()) it = families.find(kFallbackFamily);
    if (it == families.end()) return nullptr;
    FontFace* faces = it->second.faces;
    std::vector<int> order;
    if (bold && italic)
      order = {3, 2, 1, 0};
    else if (bold)
      order = {1, 0};
    else if (italic)
      order = {2, 0};
    else
      order = {0};
    for (int i : order)
      if (FT_Face face = Make(faces[i])) return face;
    return nullptr;
  }

  // Makes the face's size of that pixel height its active one; false when FreeType refuses it.
  bool Size(FT_Face face, FT_UInt pixels) {
    auto key = std::make_pair(face, pixels);
    auto it = sized.find(key);
    if (it != sized.end()) {
      it->second.lastUse = ++uses;
      return FT_Activate_Size(it->second.size) == 0;
    }
    FT_Size size = nullptr;
    if (FT_New_Size(face, &size) != 0) return false;
    if (FT_Activate_Size(size) != 0 || FT_Set_Pixel_Sizes(face, 0, pixels) != 0) {
      FT_Done_Size(size);
      return false;
    }
    if (sized.size() >= kSizedFaces) {
      auto oldest = std::min_element(sized.begin(), sized.end(),
                                     [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
      FT_Done_Size(oldest->second.size);  // every use activates its size first
      sized.erase(oldest);
    }
    sized[key] = SizedFace{size, ++uses};
    return true;
  }

  void Shutdown() {
    sized.clear();  // the faces take their sizes with them
    for (auto& [name, family] : families)
      for (FontFace& f : family.faces)
        if (f.face) FT_Done_Face(f.face);
    families.clear();
    if (library) FT_Done_FreeType(library);
    library = nullptr;
  }
};

FontRegistry& Fonts() {
  static FontRegistry registry;
  return registry;
}

const uint8_t* FreeTypeGamma() {
  static uint8_t table[256];
  static bool built = false;
  if (!built) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::floor(std::pow(i / 255.0, 5.0 / 9.0) * 255));
    built = true;
  }
  return table;
}

bool OnlyBlanks(const std::wstring& text) {
  for (wchar_t c : text)
    if (c != L' ' && c != L'\t') return false;
  return true;
}

struct Metrics {
  int ascent = 0, descent = 0;
};

Metrics VerticalMetrics(FT_Face face) {
  Metrics m;
  double u = face->units_per_EM ? face->units_per_EM : 1;
  double p = face->size->metrics.y_ppem;
  m.ascent = static_cast<int>(std::ceil(p * face->bbox.yMax / u));
  m.descent = static_cast<int>(std::ceil(-p * face->bbox.yMin / u));
  return m;
}

// The layout pass in 26.6 units: the pen before each glyph and the pen at the end. Glyphs that
// fail to load are skipped. With a maximum width, stops at the first glyph that reaches it
// and reports its index in overflowAt.
FT_Pos LayOut(FT_Face face, const std::wstring& text, std::vector<FT_Pos>& before, int32_t maxWidth, int* overflowAt) {
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  bool first = true;
  before.assign(text.size() + 1, 0);
  if (overflowAt) *overflowAt = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(text[i]));
    before[i] = pen;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
    if (FT_HAS_KERNING(face) && previous && index) {
      FT_Vector delta;
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    if (first) {
      FT_Pos bearing = face->glyph->metrics.horiBearingX;
      if (bearing < 0) pen += 63 - bearing;
      first = false;
    }
    pen += face->glyph->advance.x;
    previous = index;
    if (overflowAt && maxWidth > 0 && ((pen + 63) >> 6) >= maxWidth) {
      *overflowAt = static_cast<int>(i);
      return pen;
    }
  }
  before[text.size()] = pen;
  return pen;
}

}  // namespace

void IBitmap::UseFreeTypeText(bool use) { g_useFreeType = use; }
bool IBitmap::IsFreeTypeText() { return g_useFreeType; }

bool IBitmap::RegisterFontFamily(const std::wstring& family, const std::wstring& regular, const std::wstring& bold,
                                 const std::wstring& italic, const std::wstring& boldItalic) {
  FontRegistry& fonts = Fonts();
  std::lock_guard<std::mutex> hold(fonts.lock);
  fonts.Init();
  if (family.empty() || regular.empty()) return false;
  if (fonts.families.count(family)) return true;
  FontFamily& f = fonts.families[family];
  f.name = family;
  f.faces[0].file = regular;
  f.faces[1].file = bold;
  f.faces[2].file = italic;
  f.faces[3].file = boldItalic;
  return true;
}

void IBitmap::ShutdownFonts() {
  FontRegistry& fonts = Fonts();
  std::lock_guard<std::mutex> hold(fonts.lock);
  fonts.Shutdown();
}

bool CBitmap::CreateFromText(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height,
                             bool bold, bool italic, bool underline, bool antialiased, const GuiColor& color,
                             int32_t reserved) {
  if (g_useFreeType)
    return CreateFromTextFreeType(text, face, maxWidth, height, bold, italic, underline, antialiased, color, reserved);
  Free();
  INativeBitmap* native = CreateNativeBitmapObject();
  if (!native) return false;
  uint8_t* pixels = nullptr;
  if (!native->CreateTextSurface(text, face, maxWidth, height, bold, italic, underline, antialiased, pixels) ||
      !pixels) {
    delete native;
    return false;
  }
  AdoptNative(native, pixels, native->GetWidth(), native->GetHeight());
  // The green byte is the coverage; the colour's alpha scales it.
  uint8_t* p = PixelAt(0, 0);
  for (size_t i = 0, n = size_t(m_width) * m_height; p && i < n; ++i, p += 4)
    p[3] = static_cast<uint8_t>(p[1] * (color.a >> 1) / 128);
  SetColorKeepAlpha(color);
  Premultiply();
  return true;
}

bool CBitmap::CreateFromTextFreeType(const std::wstring& text, const std::wstring& faceName, int32_t maxWidth,
                                     int32_t height, bool bold, bool italic, bool, bool, const GuiColor&, int32_t) {
  FontRegistry& fonts = Fonts();
  std::lock_guard<std::mutex> hold(fonts.lock);
  if (!fonts.Init()) return false;
  Free();
  FT_Face face = fonts.Find(faceName, bold, italic);
  if (!face || text.empty()) return false;
  if (!fonts.Size(face, static_cast<FT_UInt>(height < 0 ? 0 : height))) return false;
  Metrics m = VerticalMetrics(face);
  int32_t bitmapHeight = m.ascent + m.descent;
  if (bitmapHeight <= 0) return false;
  if (OnlyBlanks(text)) {
    int32_t w = static_cast<int32_t>(face->size->metrics.x_ppem * text.size());
    if (w <= 0) return false;
    std::vector<uint8_t> zero(size_t(w) * bitmapHeight, 0);
    AdoptMask(zero.data(), w, bitmapHeight);
    return m_pixels != nullptr;
  }
  std::vector<FT_Pos> before;
  int overflowAt = -1;
  FT_Pos pen = LayOut(face, text, before, maxWidth, &overflowAt);
  std::wstring shown = text;
  if (overflowAt >= 0) {
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x2026), FT_LOAD_RENDER) != 0) return false;
    FT_Pos a = face->glyph->advance.x;
    int k = overflowAt - 1;
    while (k > 0 && !(((a + before[k] + 63) >> 6) <= maxWidth && text[k - 1] != L' ')) --k;
    if (k <= 0) return false;
    shown = text.substr(0, k) + L'\x2026';
    pen = before[k] + a;
  }
  int64_t columns = ((pen + 63) >> 6) + 1;
  if (!WithinPixelBudget(columns, bitmapHeight, L"text \"" + text.substr(0, 32) + L"\"")) return false;
  int32_t width = static_cast<int32_t>(columns);
  std::vector<uint8_t> mask(size_t(width) * bitmapHeight, 0);
  const uint8_t* gamma = FreeTypeGamma();
  // The drawing pass repeats the pen arithmetic of the layout over the text as shown.
  FT_Pos drawPen = 0;
  FT_UInt previous = 0;
  bool first = true;
  for (wchar_t c : shown) {
    FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
    if (FT_HAS_KERNING(face) && previous && index) {
      FT_Vector delta;
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) drawPen += delta.x;
    }
    FT_GlyphSlot g = face->glyph;
    if (first) {
      if (g->metrics.horiBearingX < 0) drawPen += 63 - g->metrics.horiBearingX;
      first = false;
    }
    int column = static_cast<int>((g->metrics.horiBearingX + drawPen + 63) >> 6);
    int row = m.ascent - static_cast<int>(g->metrics.horiBearingY >> 6);
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned gy = 0; gy < bm.rows; ++gy) {
      int y = row + static_cast<int>(gy);
      if (y < 0 || y >= bitmapHeight) continue;
      const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(gy) * bm.pitch;
      for (unsigned gx = 0; gx < bm.width; ++gx) {
        int x = column + static_cast<int>(gx);
        if (x < 0 || x >= width) continue;
        uint8_t v = gamma[src[gx]];
        if (v) mask[size_t(y) * width + x] = v;
      }
    }
    drawPen += g->advance.x;
    previous = index;
  }
  AdoptMask(mask.data(), width, bitmapHeight);
  return m_pixels != nullptr;
}

bool IBitmap::MeasureText(int32_t& height, const std::wstring& text, const std::wstring& faceName, int32_t fontHeight,
                          bool bold, bool italic, bool underline, bool antialiased, int32_t& width) {
  if (!g_useFreeType)
    return MeasureTextPlatform(height, text, faceName, fontHeight, bold, italic, underline, antialiased, width);
  FontRegistry& fonts = Fonts();
  std::lock_guard<std::mutex> hold(fonts.lock);
  if (!fonts.Init()) return false;
  FT_Face face = fonts.Find(faceName, bold, italic);
  if (!face) return false;
  if (!fonts.Size(face, static_cast<FT_UInt>(fontHeight < 0 ? 0 : fontHeight))) return false;
  Metrics m = VerticalMetrics(face);
  height = m.ascent + m.descent;
  if (OnlyBlanks(text)) {
    width = static_cast<int32_t>(face->size->metrics.x_ppem * text.size());
    return true;
  }
  std::vector<FT_Pos> before;
  FT_Pos pen = LayOut(face, text, before, 0, nullptr);
  width = static_cast<int32_t>(((pen + 63) >> 6) + 1);
  return true;
}

}  // namespace GuiLib
