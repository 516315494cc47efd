// Skin text into bitmaps: the renderer switch, the platform renderer's colouring of the surface
// it draws, and the FreeType renderer that draws from font files a skin registers into 8-bit
// coverage masks. A character the skin's face lacks is drawn from the installed font fontconfig
// offers for it, and a text in a script that joins, reorders or runs right to left is shaped and
// put in order (the layer's glyph runs, linked beside it). A face is sized once per pixel height
// (a FreeType size object each, hinted when made) and kept for the next text of that height, a
// bounded number of them; the registry and its faces are shared by every thread that renders
// text, under one lock.
#include "gui/guilib/draw/Bitmap.h"

#include "gui/guilib/base/GuiUtil.h"
#include "platform/display/glyph_runs.h"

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

namespace glyphs = lumetra::platform::glyphs;

// Everything under `lock`.
struct FontRegistry {
  std::mutex lock;
  FT_Library library = nullptr;
  std::map<std::wstring, FontFamily> families;
  std::map<std::pair<FT_Face, FT_UInt>, SizedFace> sized;
  uint64_t uses = 0;
  // The installed fonts fallbacks come from, by file and index (null: not readable).
  std::map<std::pair<std::string, int>, FT_Face> installed;
  std::unique_ptr<glyphs::Shaper> shaper;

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

  // The face a character is drawn from: the skin's face when it has it (or the character is a
  // control character, which no font draws), else the installed font fontconfig offers for it,
  // else the skin's face again (its .notdef).
  FT_Face FaceFor(FT_Face face, bool bold, bool italic, char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || FT_Get_Char_Index(face, c) != 0) return face;
    glyphs::FontFile file;
    if (!glyphs::FallbackFor(face->family_name ? face->family_name : "", bold, italic, c, file)) return face;
    auto key = std::make_pair(file.path, file.index);
    auto it = installed.find(key);
    if (it == installed.end()) {
      FT_Face opened = nullptr;
      if (FT_New_Face(library, file.path.c_str(), file.index, &opened) != 0) opened = nullptr;
      it = installed.emplace(key, opened).first;
    }
    return it->second && FT_Get_Char_Index(it->second, c) != 0 ? it->second : face;
  }

  glyphs::Shaper& Shaper() {
    if (!shaper) shaper = std::make_unique<glyphs::Shaper>();
    return *shaper;
  }

  void Shutdown() {
    shaper.reset();  // its fonts before the faces they were made from
    sized.clear();   // the faces take their sizes with them
    for (auto& [name, family] : families)
      for (FontFace& f : family.faces)
        if (f.face) FT_Done_Face(f.face);
    families.clear();
    for (auto& [file, face] : installed)
      if (face) FT_Done_Face(face);
    installed.clear();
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

// A glyph on the line: its face and index, and the pen before it in 26.6 units (with the
// shaper's offsets, y up).
struct Placed {
  FT_Face face;
  FT_UInt index;
  FT_Pos pen, xOffset, yOffset;
};

struct LaidOutLine {
  std::vector<Placed> glyphs;
  std::vector<FT_Pos> before;  // the pen before each character, and at the end
  FT_Pos end = 0;
  int overflowAt = -1;  // with a maximum width: the first character that reaches it
};

// The layout pass in 26.6 units. Text of the simple scripts is a glyph a character, kerned
// within a face; glyphs that fail to load are skipped. With a maximum width, stops at the first
// glyph that reaches it and reports its character. Other text is shaped; the pen before a
// character is then the advance of the glyphs of the characters before it.
LaidOutLine LayOut(FontRegistry& fonts, FT_Face primary, FT_UInt pixels, bool bold, bool italic,
                   const std::wstring& text, int32_t maxWidth) {
  LaidOutLine line;
  line.before.assign(text.size() + 1, 0);
  auto reaches = [maxWidth](FT_Pos pen) { return maxWidth > 0 && ((pen + 63) >> 6) >= maxWidth; };
  if (!glyphs::NeedsShaping(text)) {
    FT_Pos pen = 0;
    FT_Face previousFace = nullptr;
    FT_UInt previous = 0;
    bool first = true;
    for (size_t i = 0; i < text.size(); ++i) {
      FT_Face face = fonts.FaceFor(primary, bold, italic, static_cast<char32_t>(text[i]));
      FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(text[i]));
      line.before[i] = pen;
      if (!fonts.Size(face, pixels) || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
      if (face == previousFace && FT_HAS_KERNING(face) && previous && index) {
        FT_Vector delta;
        if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
      }
      if (first) {
        FT_Pos bearing = face->glyph->metrics.horiBearingX;
        if (bearing < 0) pen += 63 - bearing;
        first = false;
      }
      line.glyphs.push_back(Placed{face, index, pen, 0, 0});
      pen += face->glyph->advance.x;
      previous = index;
      previousFace = face;
      if (reaches(pen)) {
        line.overflowAt = static_cast<int>(i);
        line.end = pen;
        return line;
      }
    }
    line.before[text.size()] = pen;
    line.end = pen;
    return line;
  }
  fonts.Size(primary, pixels);
  auto faceFor = [&](char32_t c) -> FT_Face {
    FT_Face face = fonts.FaceFor(primary, bold, italic, c);
    return fonts.Size(face, pixels) ? face : primary;
  };
  std::vector<glyphs::Glyph> shaped = fonts.Shaper().Shape(text, primary, faceFor);
  std::vector<FT_Pos> advanceOf(text.size(), 0);  // of each character's glyphs
  FT_Pos pen = 0;
  for (const glyphs::Glyph& g : shaped) {
    line.glyphs.push_back(Placed{g.face, g.index, pen, g.xOffset, g.yOffset});
    pen += g.advance;
    if (g.cluster < text.size()) advanceOf[g.cluster] += g.advance;
  }
  // A first glyph that reaches left of the pen moves the line right, as above.
  if (!line.glyphs.empty()) {
    const Placed& p = line.glyphs.front();
    if (fonts.Size(p.face, pixels) && FT_Load_Glyph(p.face, p.index, FT_LOAD_RENDER) == 0) {
      FT_Pos bearing = p.face->glyph->metrics.horiBearingX + p.xOffset;
      if (bearing < 0) {
        for (Placed& q : line.glyphs) q.pen += 63 - bearing;
        pen += 63 - bearing;
      }
    }
  }
  FT_Pos sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    line.before[i] = sum;
    sum += advanceOf[i];
    if (line.overflowAt < 0 && reaches(sum)) line.overflowAt = static_cast<int>(i);
  }
  line.before[text.size()] = sum;
  line.end = pen;
  return line;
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
  const auto pixels = static_cast<FT_UInt>(height < 0 ? 0 : height);
  if (!fonts.Size(face, pixels)) return false;
  // The skin's face sets the line's height and baseline; a fallback's glyphs stand on it.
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
  LaidOutLine line = LayOut(fonts, face, pixels, bold, italic, text, maxWidth);
  FT_Pos pen = line.end;
  if (line.overflowAt >= 0) {
    FT_Face dotsFace = fonts.FaceFor(face, bold, italic, 0x2026);
    if (!fonts.Size(dotsFace, pixels) ||
        FT_Load_Glyph(dotsFace, FT_Get_Char_Index(dotsFace, 0x2026), FT_LOAD_RENDER) != 0)
      return false;
    FT_Pos a = dotsFace->glyph->advance.x;
    const std::vector<FT_Pos>& before = line.before;
    int k = line.overflowAt - 1;
    while (k > 0 && !(((a + before[k] + 63) >> 6) <= maxWidth && text[k - 1] != L' ')) --k;
    if (k <= 0) return false;
    pen = before[k] + a;
    // The text as shown, laid out afresh: the drawing pass places its glyphs.
    line = LayOut(fonts, face, pixels, bold, italic, text.substr(0, k) + L'\x2026', 0);
  }
  int64_t columns = ((pen + 63) >> 6) + 1;
  if (!WithinPixelBudget(columns, bitmapHeight, L"text \"" + text.substr(0, 32) + L"\"")) return false;
  int32_t width = static_cast<int32_t>(columns);
  std::vector<uint8_t> mask(size_t(width) * bitmapHeight, 0);
  const uint8_t* gamma = FreeTypeGamma();
  for (const Placed& p : line.glyphs) {
    if (!fonts.Size(p.face, pixels) || FT_Load_Glyph(p.face, p.index, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = p.face->glyph;
    int column = static_cast<int>((g->metrics.horiBearingX + p.pen + p.xOffset + 63) >> 6);
    int row = m.ascent - static_cast<int>(g->metrics.horiBearingY >> 6) - static_cast<int>((p.yOffset + 32) >> 6);
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned gy = 0; gy < bm.rows; ++gy) {
      int y = row + static_cast<int>(gy);
      if (y < 0 || y >= bitmapHeight) continue;
      const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(gy) * bm.pitch;
      for (unsigned gx = 0; gx < bm.width; ++gx) {
        int x = column + static_cast<int>(gx);
        if (x < 0 || x >= width) continue;
        uint8_t v = gamma[src[gx]];
        // glyphs may overlap (a mark over its letter): the most coverage wins
        if (v > mask[size_t(y) * width + x]) mask[size_t(y) * width + x] = v;
      }
    }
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
  const auto pixels = static_cast<FT_UInt>(fontHeight < 0 ? 0 : fontHeight);
  if (!fonts.Size(face, pixels)) return false;
  Metrics m = VerticalMetrics(face);
  height = m.ascent + m.descent;
  if (OnlyBlanks(text)) {
    width = static_cast<int32_t>(face->size->metrics.x_ppem * text.size());
    return true;
  }
  LaidOutLine line = LayOut(fonts, face, pixels, bold, italic, text, 0);
  width = static_cast<int32_t>(((line.end + 63) >> 6) + 1);
  return true;
}

}  // namespace GuiLib
