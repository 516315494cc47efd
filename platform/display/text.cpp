// GDI text: a face name becomes a font file through fontconfig, the file a FreeType face; glyphs
// are drawn one bit deep (NONANTIALIASED_QUALITY), advances rounded to pixels, no kerning.
#include "platform/display/display_core.h"

#include "platform/core/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace lumetra::platform::display {

namespace {

// FreeType's library and the faces by file, guarded by FontLock().
struct Faces {
  FT_Library library = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> byFile;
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

// The file fontconfig picks for a family, weight and slant.
bool Match(const std::wstring& family, int weight, bool italic, std::string& file, int& index) {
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
  if (!match) return false;
  FcChar8* path = nullptr;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (ok) {
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  }
  FcPatternDestroy(match);
  return ok;
}

}  // namespace

struct Font {
  FT_Face face = nullptr;
  int pixels = 0;  // the em height
  bool underline = false;
  int ascent = 0, descent = 0;
};

std::shared_ptr<Font> MakeFont(int height, int weight, bool italic, bool underline, const std::wstring& face) {
  std::string file;
  int index = 0;
  if (!Match(face, weight, italic, file, index)) return nullptr;
  std::lock_guard<std::mutex> hold(FontLock());
  FT_Face ft = OpenFace(file, index);
  if (!ft) return nullptr;
  auto font = std::make_shared<Font>();
  font->face = ft;
  font->underline = underline;
  // A negative height is the em height; a positive one the cell's, of which the em takes about
  // the face's em share.
  int em = height < 0 ? -height : height;
  if (height > 0 && ft->height > 0) em = std::max(1, int(std::lround(double(height) * ft->units_per_EM / ft->height)));
  font->pixels = std::max(1, em);
  FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(font->pixels));
  font->ascent = static_cast<int>((ft->size->metrics.ascender + 63) >> 6);
  font->descent = static_cast<int>((-ft->size->metrics.descender + 63) >> 6);
  return font;
}

int FontCellHeight(Font& font) { return font.ascent + font.descent; }

namespace {

// Loads one glyph at the font's size, one bit deep; false when the face has nothing for it.
bool LoadMono(Font& font, wchar_t c) {
  FT_Set_Pixel_Sizes(font.face, 0, static_cast<FT_UInt>(font.pixels));
  FT_UInt glyph = FT_Get_Char_Index(font.face, static_cast<FT_ULong>(c));
  return FT_Load_Glyph(font.face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0;
}

}  // namespace

SIZE MeasureText(Font& font, const std::wstring& text) {
  std::lock_guard<std::mutex> hold(FontLock());
  LONG width = 0;
  for (wchar_t c : text)
    if (LoadMono(font, c)) width += static_cast<LONG>((font.face->glyph->advance.x + 32) >> 6);
  return SIZE{width, FontCellHeight(font)};
}

void DrawText(Font& font, const std::wstring& text, int x, int y, COLORREF color, bool opaque, COLORREF background,
              const TextTarget& target) {
  RECT clip = target.clip;
  clip.left = std::max<LONG>(clip.left, 0);
  clip.top = std::max<LONG>(clip.top, 0);
  clip.right = std::min<LONG>(clip.right, target.width);
  clip.bottom = std::min<LONG>(clip.bottom, target.height);
  auto put = [&](int px, int py, COLORREF c) {
    if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) return;
    uint8_t* p = target.pixels + (size_t(py) * target.width + px) * 4;
    p[0] = GetBValue(c);
    p[1] = GetGValue(c);
    p[2] = GetRValue(c);
    p[3] = 0;  // GDI leaves the alpha byte of what it draws at 0
  };
  SIZE extent = MeasureText(font, text);
  int cell = FontCellHeight(font);
  if (opaque)
    for (int py = y; py < y + cell; ++py)
      for (int px = x; px < x + extent.cx; ++px) put(px, py, background);
  std::lock_guard<std::mutex> hold(FontLock());
  int pen = x, baseline = y + font.ascent;
  for (wchar_t c : text) {
    if (!LoadMono(font, c)) continue;
    FT_GlyphSlot g = font.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const unsigned char* bits = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (bits[col >> 3] >> (7 - (col & 7))) & 1 : bits[col] >= 128;
        if (on) put(pen + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), color);
      }
    }
    pen += static_cast<int>((g->advance.x + 32) >> 6);
  }
  if (font.underline) {
    int position = baseline + std::max(1, int(-font.face->underline_position * font.pixels / font.face->units_per_EM));
    int thickness = std::max(1, int(font.face->underline_thickness * font.pixels / font.face->units_per_EM));
    for (int t = 0; t < thickness; ++t)
      for (int px = x; px < x + extent.cx; ++px) put(px, position + t, color);
  }
}

}  // namespace lumetra::platform::display
