// Text in any script from FreeType faces: the font fontconfig offers for a character a face
// lacks, and the shaping (HarfBuzz) and the right-to-left ordering (FriBidi) of the scripts that
// need them. Two renderers use it, each with its own faces, sizes and glyph caches: the layer's
// GDI text (text.cpp) and, beside the layer, the skin engine's FreeType text, which links it as
// lumetra.platform.glyphs. Nothing here draws.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct hb_font_t;
struct hb_buffer_t;

namespace lumetra::platform::glyphs {

struct FontFile {
  std::string path;
  int index = 0;
};

// The font fontconfig offers for c: the first, in its order for the family, weight and slant
// (FcFontSort), of the scalable fonts whose character set holds c. Answers are kept; any thread.
bool FallbackFor(const std::string& family, bool bold, bool italic, char32_t c, FontFile& out);

// Whether the text needs shaping or ordering: a letter of a script whose letters join, reorder
// or run right to left (Arabic, Hebrew, the Indic scripts and the like), a combining mark, a
// joiner or a direction mark. Other text is one glyph a character, left to right.
bool NeedsShaping(std::wstring_view text);

// Whether c belongs to the glyph before it (a combining mark, a joiner, a variation selector):
// it is drawn from that glyph's face.
bool ClingsToPrevious(char32_t c);

struct Glyph {
  FT_Face face = nullptr;
  FT_UInt index = 0;                // in face
  uint32_t cluster = 0;             // the text's first character it stands for
  FT_Pos advance = 0;               // 26.6 pixels
  FT_Pos xOffset = 0, yOffset = 0;  // 26.6 pixels, y up
};

// The face a character is drawn from at the text's size, its size active: the renderer's own
// face when it has the character, else the fallback's; null when no face has it.
using FaceFor = std::function<FT_Face(char32_t)>;

// Shapes texts with HarfBuzz fonts made once per face. Used under its renderer's font lock.
class Shaper {
public:
  Shaper() = default;
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;
  ~Shaper();
  // The glyphs of the text in the order they stand on the line, left to right: runs of one
  // direction, script and face (a character no face has comes from primary), each shaped, the
  // runs ordered by the text's embedding levels (its first strong character sets the
  // paragraph's direction).
  std::vector<Glyph> Shape(std::wstring_view text, FT_Face primary, const FaceFor& faceFor);
  // The face goes away: its HarfBuzz font with it.
  void Forget(FT_Face face);

private:
  hb_font_t* FontOf(FT_Face face);
  std::map<FT_Face, hb_font_t*> m_fonts;
  hb_buffer_t* m_buffer = nullptr;
};

}  // namespace lumetra::platform::glyphs
