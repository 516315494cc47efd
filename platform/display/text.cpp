// GDI text: a face name becomes a font file through fontconfig, the file a FreeType face. A
// character the face lacks is drawn from the font fontconfig offers for it, and a text in a
// script that joins, reorders or runs right to left is shaped and put in order (glyph_runs.h).
// Glyphs are drawn one bit deep (NONANTIALIASED_QUALITY) or, for ANTIALIASED_QUALITY and
// CLEARTYPE_QUALITY, in grey levels laid over what is there; advances are rounded to pixels and
// there is no kerning, but in shaped text, which keeps HarfBuzz's positions.
// Lists and grids draw thousands of short texts a second, each through a font made for it: the
// fontconfig answers, the face at each pixel size (a FreeType size object, hinted once) and the
// glyphs rendered at that size are kept, each cache bounded.
#include "platform/display/display_core.h"
#include "platform/display/glyph_runs.h"

#include "platform/core/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace lumetra::platform::display {

namespace {

// Bounds of the caches: matches and sized faces are few in any skin; a size's glyphs are a
// script's worth, a font's fallbacks a page of text's.
constexpr size_t kMatches = 256;
constexpr size_t kSizedFaces = 32;
constexpr size_t kGlyphsPerSize = 1024;
constexpr size_t kFallbacksPerFont = 512;

// One glyph as the renderer left it (one bit or eight a pixel), rows top down at a stride of
// `stride` bytes.
struct Glyph {
  bool loaded = false;  // false: the face has nothing for the character
  FT_Pos advance = 0;
  int left = 0, top = 0;
  unsigned width = 0, rows = 0, stride = 0;
  unsigned char mode = 0;
  std::vector<unsigned char> bits;
};

}  // namespace

// A face at one pixel size. Its FreeType size object is made and destroyed under FontLock().
struct SizedFace {
  FT_Face face = nullptr;
  int pixels = 0;
  FT_Size size = nullptr;
  uint64_t lastUse = 0;
  std::unordered_map<uint32_t, Glyph> glyphs;  // by glyph index and depth (GlyphKey)
  ~SizedFace();
};

namespace {

// FreeType's library, the faces by file and the sized faces, guarded by FontLock().
struct Faces {
  FT_Library library = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> byFile;
  std::map<std::pair<FT_Face, int>, std::shared_ptr<SizedFace>> bySize;
  uint64_t uses = 0;
  // fontconfig's answers by family, boldness and slant: the file and index, or none (empty file)
  std::map<std::tuple<std::wstring, bool, bool>, std::pair<std::string, int>> matches;
  glyphs::Shaper shaper;
};
std::mutex& FontLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}
Faces& AllFaces() {
  static Immortal<Faces> faces;
  return faces.Get();
}

FT_Face OpenFace(const std::string& file, int index) {
  Faces& f = AllFaces();
  if (!f.library && FT_Init_FreeType(&f.library) != 0) return nullptr;
  auto key = std::make_pair(file, index);
  auto it = f.byFile.find(key);
  if (it != f.byFile.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(f.library, file.c_str(), index, &face) != 0) face = nullptr;
  f.byFile[key] = face;
  return face;
}

// The face at a size, under FontLock(); the least recently used one leaves for a new one once
// there are kSizedFaces (it lives on in the fonts that hold it, so it goes to `leaving`, which
// the caller drops after letting go of the lock).
std::shared_ptr<SizedFace> SizeFace(FT_Face face, int pixels, std::vector<std::shared_ptr<SizedFace>>& leaving) {
  Faces& f = AllFaces();
  auto key = std::make_pair(face, pixels);
  auto it = f.bySize.find(key);
  if (it != f.bySize.end()) {
    it->second->lastUse = ++f.uses;
    return it->second;
  }
  FT_Size size = nullptr;
  if (FT_New_Size(face, &size) != 0) return nullptr;
  FT_Activate_Size(size);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));  // FreeType keeps what it can of a size it refuses
  if (f.bySize.size() >= kSizedFaces) {
    auto oldest = std::min_element(f.bySize.begin(), f.bySize.end(),
                                   [](const auto& a, const auto& b) { return a.second->lastUse < b.second->lastUse; });
    leaving.push_back(std::move(oldest->second));
    f.bySize.erase(oldest);
  }
  auto sized = std::make_shared<SizedFace>();
  sized->face = face;
  sized->pixels = pixels;
  sized->size = size;
  sized->lastUse = ++f.uses;
  f.bySize[key] = sized;
  return sized;
}

// The file fontconfig picks for a family, weight and slant.
bool Match(const std::wstring& family, int weight, bool italic, std::string& file, int& index) {
  auto key = std::make_tuple(family, weight >= FW_BOLD, italic);
  {
    std::lock_guard<std::mutex> hold(FontLock());
    auto& matches = AllFaces().matches;
    auto it = matches.find(key);
    if (it != matches.end()) {
      file = it->second.first;
      index = it->second.second;
      return !file.empty();
    }
  }
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
  FcPattern* pattern = FcPatternCreate();
  std::string name = ToUtf8(family.empty() ? std::wstring(L"Sans") : family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight >= FW_BOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  bool ok = false;
  file.clear();
  index = 0;
  if (match) {
    FcChar8* path = nullptr;
    ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (ok) {
      file = reinterpret_cast<const char*>(path);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    }
    FcPatternDestroy(match);
  }
  if (!ok) file.clear();
  std::lock_guard<std::mutex> hold(FontLock());
  auto& matches = AllFaces().matches;
  if (matches.size() >= kMatches) matches.clear();
  matches[key] = {file, index};
  return ok;
}

}  // namespace

SizedFace::~SizedFace() {
  std::lock_guard<std::mutex> hold(FontLock());
  if (size) FT_Done_Size(size);
}

struct Font {
  std::shared_ptr<SizedFace> sized;
  FT_Face face = nullptr;
  int pixels = 0;  // the em height
  bool underline = false;
  bool smooth = false;  // grey levels, not one bit
  int ascent = 0, descent = 0;
  // What fontconfig is asked for a character the face lacks, and its answers: the fallback's
  // face at the font's size, or null when no font has the character. Under FontLock().
  std::string family;
  bool bold = false, italic = false;
  std::unordered_map<char32_t, std::shared_ptr<SizedFace>> fallbacks;
};

std::shared_ptr<Font> MakeFont(int height, int weight, bool italic, bool underline, bool smooth,
                               const std::wstring& face) {
  std::string file;
  int index = 0;
  if (!Match(face, weight, italic, file, index)) return nullptr;
  std::vector<std::shared_ptr<SizedFace>> leaving;  // dropped after the lock below
  std::lock_guard<std::mutex> hold(FontLock());
  FT_Face ft = OpenFace(file, index);
  if (!ft) return nullptr;
  auto font = std::make_shared<Font>();
  font->face = ft;
  font->underline = underline;
  font->smooth = smooth;
  font->family = ToUtf8(face.empty() ? std::wstring(L"Sans") : face);
  font->bold = weight >= FW_BOLD;
  font->italic = italic;
  // A negative height is the em height; a positive one the cell's, of which the em takes about
  // the face's em share.
  int64_t em = height < 0 ? -int64_t(height) : height;
  if (height > 0 && ft->height > 0)
    em = std::max<int64_t>(1, std::llround(double(height) * ft->units_per_EM / ft->height));
  font->pixels = int(std::clamp<int64_t>(em, 1, 0xFFFF));
  font->sized = SizeFace(ft, font->pixels, leaving);
  if (!font->sized) return nullptr;
  FT_Activate_Size(font->sized->size);
  font->ascent = static_cast<int>((ft->size->metrics.ascender + 63) >> 6);
  font->descent = static_cast<int>((-ft->size->metrics.descender + 63) >> 6);
  return font;
}

int FontCellHeight(Font& font) { return font.ascent + font.descent; }

namespace {

using Leaving = std::vector<std::shared_ptr<SizedFace>>;

uint32_t GlyphKey(FT_UInt index, bool smooth) { return (uint32_t(index) << 1) | (smooth ? 1u : 0u); }

// One glyph of the sized face by its index, under FontLock(); loaded when first asked for.
const Glyph& LoadGlyph(SizedFace& sized, FT_UInt index, bool smooth) {
  const uint32_t key = GlyphKey(index, smooth);
  auto it = sized.glyphs.find(key);
  if (it != sized.glyphs.end()) return it->second;
  if (sized.glyphs.size() >= kGlyphsPerSize) sized.glyphs.clear();
  Glyph& glyph = sized.glyphs[key];
  FT_Activate_Size(sized.size);
  const FT_Int32 flags = smooth ? FT_LOAD_RENDER : FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
  if (FT_Load_Glyph(sized.face, index, flags) != 0) return glyph;
  FT_GlyphSlot g = sized.face->glyph;
  const FT_Bitmap& bm = g->bitmap;
  glyph.loaded = true;
  glyph.advance = g->advance.x;
  glyph.left = g->bitmap_left;
  glyph.top = g->bitmap_top;
  glyph.width = bm.width;
  glyph.rows = bm.rows;
  glyph.mode = bm.pixel_mode;
  glyph.stride = static_cast<unsigned>(bm.pitch < 0 ? -bm.pitch : bm.pitch);
  glyph.bits.resize(size_t(glyph.stride) * bm.rows);
  for (unsigned row = 0; row < bm.rows; ++row)
    std::copy_n(bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch, glyph.stride,
                glyph.bits.data() + size_t(row) * glyph.stride);
  return glyph;
}

// The sized face a character is drawn from, and the character's glyph in it: the font's own
// when its face has the character (or it is a control character, which no font draws), else
// the fallback fontconfig offers for it, else the font's own again (its .notdef). Under
// FontLock().
SizedFace& FaceOf(Font& font, char32_t c, Leaving& leaving, FT_UInt& index) {
  index = FT_Get_Char_Index(font.face, c);
  if (index != 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) return *font.sized;
  auto it = font.fallbacks.find(c);
  if (it == font.fallbacks.end()) {
    std::shared_ptr<SizedFace> sized;
    glyphs::FontFile file;
    if (glyphs::FallbackFor(font.family, font.bold, font.italic, c, file)) {
      FT_Face face = OpenFace(file.path, file.index);
      if (face && face != font.face && FT_Get_Char_Index(face, c) != 0) sized = SizeFace(face, font.pixels, leaving);
    }
    if (font.fallbacks.size() >= kFallbacksPerFont) font.fallbacks.clear();
    it = font.fallbacks.emplace(c, std::move(sized)).first;
  }
  if (!it->second) return *font.sized;
  index = FT_Get_Char_Index(it->second->face, c);
  return *it->second;
}

// A glyph placed on the line: its pen position's offset from the text's origin, in pixels
// (y up, from the baseline).
struct Placed {
  SizedFace* sized;
  const Glyph* glyph;
  int x, y;
};

// The text's glyphs where they stand and its width, under FontLock(). Text of the simple
// scripts is a glyph a character, its advance rounded; other text is shaped.
std::vector<Placed> LayOut(Font& font, const std::wstring& text, LONG& width, Leaving& leaving) {
  std::vector<Placed> placed;
  placed.reserve(text.size());
  width = 0;
  if (!glyphs::NeedsShaping(text)) {
    for (wchar_t w : text) {
      const auto c = static_cast<char32_t>(w);
      FT_UInt index = 0;
      SizedFace& sized = FaceOf(font, c, leaving, index);
      const Glyph& g = LoadGlyph(sized, index, font.smooth);
      if (!g.loaded) continue;
      placed.push_back(Placed{&sized, &g, int(width), 0});
      width += static_cast<LONG>((g.advance + 32) >> 6);
    }
    return placed;
  }
  // The shaper works from the faces with the font's size active; it names faces, the glyphs
  // are their sized faces'.
  std::map<FT_Face, SizedFace*> sizedOf{{font.face, font.sized.get()}};
  FT_Activate_Size(font.sized->size);
  auto faceFor = [&](char32_t c) -> FT_Face {
    FT_UInt index = 0;
    SizedFace& sized = FaceOf(font, c, leaving, index);
    FT_Activate_Size(sized.size);
    sizedOf[sized.face] = &sized;
    return sized.face;
  };
  FT_Pos pen = 0;
  for (const glyphs::Glyph& shaped : AllFaces().shaper.Shape(text, font.face, faceFor)) {
    auto it = sizedOf.find(shaped.face);
    SizedFace* sized = it != sizedOf.end() ? it->second : font.sized.get();
    const Glyph& g = LoadGlyph(*sized, shaped.index, font.smooth);
    if (g.loaded)
      placed.push_back(Placed{sized, &g, static_cast<int>((pen + shaped.xOffset + 32) >> 6),
                              static_cast<int>((shaped.yOffset + 32) >> 6)});
    pen += shaped.advance;
  }
  width = static_cast<LONG>(std::max<FT_Pos>(0, (pen + 32) >> 6));
  return placed;
}

}  // namespace

SIZE MeasureText(Font& font, const std::wstring& text) {
  Leaving leaving;  // dropped after the lock
  std::lock_guard<std::mutex> hold(FontLock());
  LONG width = 0;
  LayOut(font, text, width, leaving);
  return SIZE{width, FontCellHeight(font)};
}

void DrawText(Font& font, const std::wstring& text, int x, int y, COLORREF color, bool opaque, COLORREF background,
              const TextTarget& target) {
  RECT clip = target.clip;
  clip.left = std::max<LONG>(clip.left, 0);
  clip.top = std::max<LONG>(clip.top, 0);
  clip.right = std::min<LONG>(clip.right, target.width);
  clip.bottom = std::min<LONG>(clip.bottom, target.height);
  if (clip.left >= clip.right || clip.top >= clip.bottom) return;
  // GDI leaves the alpha byte of what it draws at 0.
  auto word = [](COLORREF c) {
    const uint8_t bytes[4] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
    uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
  };
  const uint32_t ink = word(color);
  const uint8_t inkBytes[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
  // Fills the part of [left, right) x [top, bottom) inside the clip: rows are cut to the clip
  // once, not tested a pixel at a time, as grids draw many texts a frame.
  auto fill = [&](int left, int top, int right, int bottom, uint32_t value) {
    left = std::max<int>(left, clip.left), right = std::min<int>(right, clip.right);
    top = std::max<int>(top, clip.top), bottom = std::min<int>(bottom, clip.bottom);
    if (left >= right) return;
    const size_t bytes = size_t(right - left) * 4;
    for (int py = top; py < bottom; ++py) {
      // The first pixel, then copies of what is done, doubling.
      uint8_t* p = target.pixels + (size_t(py) * target.width + left) * 4;
      std::memcpy(p, &value, 4);
      for (size_t done = 4; done < bytes; done *= 2) std::memcpy(p + done, p, std::min(done, bytes - done));
    }
  };
  Leaving leaving;  // dropped after the lock
  std::unique_lock<std::mutex> hold(FontLock());
  LONG width = 0;
  const std::vector<Placed> placed = LayOut(font, text, width, leaving);
  int cell = FontCellHeight(font);
  if (opaque) fill(x, y, x + width, y + cell, word(background));
  const int baseline = y + font.ascent;
  for (const Placed& p : placed) {
    const Glyph& g = *p.glyph;
    const int gx = x + p.x + g.left, gy = baseline - p.y - g.top;
    const int firstRow = std::max<int>(0, clip.top - gy), endRow = std::min<int>(int(g.rows), clip.bottom - gy);
    const int firstCol = std::max<int>(0, clip.left - gx), endCol = std::min<int>(int(g.width), clip.right - gx);
    const bool mono = g.mode == FT_PIXEL_MODE_MONO;
    const bool grey = !mono && font.smooth;
    for (int row = firstRow; row < endRow; ++row) {
      const unsigned char* bits = g.bits.data() + size_t(row) * g.stride;
      uint8_t* line = target.pixels + (size_t(gy + row) * target.width + gx) * 4;
      for (int col = firstCol; col < endCol;) {
        if (mono && (col & 7) == 0 && col + 8 <= endCol) {
          // A whole byte of the row: eight pixels, most often all off.
          for (unsigned byte = bits[col >> 3], k = 0; byte != 0; byte = (byte << 1) & 0xFF, ++k)
            if (byte & 0x80) std::memcpy(line + size_t(col + k) * 4, &ink, 4);
          col += 8;
          continue;
        }
        if (grey) {
          // The coverage lays the ink over what is there.
          if (const unsigned a = bits[col]) {
            uint8_t* px = line + size_t(col) * 4;
            for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>((px[k] * (255 - a) + inkBytes[k] * a + 127) / 255);
            px[3] = 0;
          }
          ++col;
          continue;
        }
        bool on = mono ? (bits[col >> 3] >> (7 - (col & 7))) & 1 : bits[col] >= 128;
        if (on) std::memcpy(line + size_t(col) * 4, &ink, 4);
        ++col;
      }
    }
  }
  hold.unlock();
  if (font.underline) {
    int position = baseline + std::max(1, int(-font.face->underline_position * font.pixels / font.face->units_per_EM));
    int thickness = std::max(1, int(font.face->underline_thickness * font.pixels / font.face->units_per_EM));
    fill(x, position, x + width, position + thickness, ink);
  }
}

}  // namespace lumetra::platform::display
