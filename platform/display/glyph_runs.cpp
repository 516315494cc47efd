// Fallback fonts, shaping and ordering for the text renderers (glyph_runs.h).
#include "platform/display/glyph_runs.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace lumetra::platform::glyphs {

namespace {

// Bounds of the answers kept: families a few skins ask for, characters a library's worth.
constexpr size_t kSortedFamilies = 64;
constexpr size_t kCharactersPerFamily = 4096;
constexpr size_t kShapingFonts = 64;

// fontconfig's fonts for one family, weight and slant, in its order, and the one chosen for
// each character asked for so far (-1: none has it).
struct SortedFonts {
  FcFontSet* fonts = nullptr;
  std::unordered_map<char32_t, int> chosen;
  ~SortedFonts() {
    if (fonts) FcFontSetDestroy(fonts);
  }
};

struct Fallbacks {
  std::mutex lock;
  std::map<std::tuple<std::string, bool, bool>, std::unique_ptr<SortedFonts>> families;
};

Fallbacks& AllFallbacks() {
  // Lives to the process's end: renderers ask for fallbacks until their last text.
  static Fallbacks* fallbacks = new Fallbacks;
  return *fallbacks;
}

std::unique_ptr<SortedFonts> Sort(const std::string& family, bool bold, bool italic) {
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
  auto sorted = std::make_unique<SortedFonts>();
  FcPattern* pattern = FcPatternCreate();
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // Trimmed: a font that adds no character to those before it is left out.
  sorted->fonts = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  return sorted;
}

// Whether fontconfig's font can draw c for these renderers: scalable, not a colour font (which
// FreeType draws at fixed sizes only), and c in its character set.
bool Draws(FcPattern* font, char32_t c) {
  FcBool scalable = FcFalse, color = FcFalse;
  if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) return false;
  FcCharSet* characters = nullptr;
  return FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) == FcResultMatch &&
         FcCharSetHasChar(characters, static_cast<FcChar32>(c));
}

bool InRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// The scripts whose text is one glyph a character, left to right, with no joining or reordering.
bool SimpleScript(hb_script_t script) {
  switch (script) {
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
    case HB_SCRIPT_HANGUL:
    case HB_SCRIPT_ETHIOPIC:
    case HB_SCRIPT_CHEROKEE:
    case HB_SCRIPT_YI:
    case HB_SCRIPT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

bool IsMark(hb_unicode_general_category_t category) {
  return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
         category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK || category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

bool ScriptNeutral(hb_script_t script) { return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED; }

}  // namespace

bool FallbackFor(const std::string& family, bool bold, bool italic, char32_t c, FontFile& out) {
  Fallbacks& all = AllFallbacks();
  std::lock_guard<std::mutex> hold(all.lock);
  auto key = std::make_tuple(family, bold, italic);
  auto it = all.families.find(key);
  if (it == all.families.end()) {
    if (all.families.size() >= kSortedFamilies) all.families.clear();
    it = all.families.emplace(key, Sort(family, bold, italic)).first;
  }
  SortedFonts& sorted = *it->second;
  if (!sorted.fonts) return false;
  auto known = sorted.chosen.find(c);
  int chosen = -1;
  if (known != sorted.chosen.end()) {
    chosen = known->second;
  } else {
    for (int i = 0; i < sorted.fonts->nfont; ++i)
      if (Draws(sorted.fonts->fonts[i], c)) {
        chosen = i;
        break;
      }
    if (sorted.chosen.size() >= kCharactersPerFamily) sorted.chosen.clear();
    sorted.chosen[c] = chosen;
  }
  if (chosen < 0) return false;
  FcPattern* font = sorted.fonts->fonts[chosen];
  FcChar8* path = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch || !path) return false;
  out.path = reinterpret_cast<const char*>(path);
  if (FcPatternGetInteger(font, FC_INDEX, 0, &out.index) != FcResultMatch) out.index = 0;
  return true;
}

bool ClingsToPrevious(char32_t c) {
  if (c == 0x200C || c == 0x200D) return true;                                  // the joiners
  if (InRange(c, 0xFE00, 0xFE0F) || InRange(c, 0xE0100, 0xE01EF)) return true;  // variation selectors
  return IsMark(hb_unicode_general_category(hb_unicode_funcs_get_default(), c));
}

bool NeedsShaping(std::wstring_view text) {
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    if (c < 0x300) continue;
    // the direction marks, embeddings and isolates
    if (InRange(c, 0x200E, 0x200F) || InRange(c, 0x202A, 0x202E) || InRange(c, 0x2066, 0x2069)) return true;
    if (ClingsToPrevious(c)) return true;
    if (!SimpleScript(hb_unicode_script(unicode, c))) return true;
    // the conjoining jamo of Hangul, which compose into syllables
    if (InRange(c, 0x1100, 0x11FF) || InRange(c, 0xA960, 0xA97F) || InRange(c, 0xD7B0, 0xD7FF)) return true;
  }
  return false;
}

Shaper::~Shaper() {
  for (auto& [face, font] : m_fonts) hb_font_destroy(font);
  if (m_buffer) hb_buffer_destroy(m_buffer);
}

void Shaper::Forget(FT_Face face) {
  auto it = m_fonts.find(face);
  if (it == m_fonts.end()) return;
  hb_font_destroy(it->second);
  m_fonts.erase(it);
}

hb_font_t* Shaper::FontOf(FT_Face face) {
  auto it = m_fonts.find(face);
  if (it == m_fonts.end()) {
    if (m_fonts.size() >= kShapingFonts) {
      for (auto& [f, font] : m_fonts) hb_font_destroy(font);
      m_fonts.clear();
    }
    hb_font_t* font = hb_ft_font_create(face, nullptr);
    // advances as FreeType's hinted glyphs have them, which the renderers draw
    hb_ft_font_set_load_flags(font, FT_LOAD_DEFAULT);
    it = m_fonts.emplace(face, font).first;
  }
  // the face's size is the text's, set by the renderer: the font takes its scale from it
  hb_ft_font_changed(it->second);
  return it->second;
}

std::vector<Glyph> Shaper::Shape(std::wstring_view text, FT_Face primary, const FaceFor& faceFor) {
  std::vector<Glyph> glyphs;
  const size_t n = text.size();
  if (n == 0 || !primary) return glyphs;
  std::vector<FriBidiChar> characters(text.begin(), text.end());
  const auto length = static_cast<FriBidiStrIndex>(n);

  // Embedding levels (odd: right to left) by the bidirectional algorithm.
  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> levels(n, 0);
  fribidi_get_bidi_types(characters.data(), length, types.data());
  fribidi_get_bracket_types(characters.data(), length, types.data(), brackets.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction, levels.data()))
    std::fill(levels.begin(), levels.end(), FriBidiLevel(0));

  // Scripts: a neutral character (a space, a mark) takes the script of the one before it, the
  // neutral ones at the start that of the first that has one.
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> own(n), scripts(n);
  for (size_t i = 0; i < n; ++i) own[i] = hb_unicode_script(unicode, characters[i]);
  hb_script_t current = HB_SCRIPT_COMMON;
  for (size_t i = 0; i < n; ++i) {
    if (!ScriptNeutral(own[i])) current = own[i];
    scripts[i] = current;
  }
  for (size_t i = 0; i < n && ScriptNeutral(own[i]); ++i) scripts[i] = HB_SCRIPT_COMMON;
  auto first = std::find_if(own.begin(), own.end(), [](hb_script_t s) { return !ScriptNeutral(s); });
  if (first != own.end())
    for (size_t i = 0; i < n && ScriptNeutral(own[i]); ++i) scripts[i] = *first;

  // Faces: a mark or joiner comes from its base's face, a neutral character from the face
  // before it when that face has it, anything else from the face that has it.
  std::vector<FT_Face> faces(n, primary);
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = characters[i];
    if (i > 0 && ClingsToPrevious(c)) {
      faces[i] = faces[i - 1];
    } else if (i > 0 && ScriptNeutral(own[i]) && FT_Get_Char_Index(faces[i - 1], c) != 0) {
      faces[i] = faces[i - 1];
    } else {
      FT_Face face = faceFor(c);
      faces[i] = face ? face : primary;
    }
  }

  struct Run {
    size_t start, length;
    FriBidiLevel level;
    hb_script_t script;
    FT_Face face;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < n; ++i) {
    if (!runs.empty()) {
      Run& last = runs.back();
      if (last.level == levels[i] && last.script == scripts[i] && last.face == faces[i]) {
        ++last.length;
        continue;
      }
    }
    runs.push_back(Run{i, 1, levels[i], scripts[i], faces[i]});
  }
  // The runs in the order they stand: from the highest level down to the lowest odd one, each
  // stretch of runs at that level or above turns round.
  FriBidiLevel highest = 0, lowestOdd = 255;
  for (const Run& r : runs) {
    highest = std::max(highest, r.level);
    if (r.level & 1) lowestOdd = std::min(lowestOdd, r.level);
  }
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < runs.size() && runs[end].level >= level) ++end;
      std::reverse(runs.begin() + static_cast<ptrdiff_t>(i), runs.begin() + static_cast<ptrdiff_t>(end));
      i = end;
    }
  }

  if (!m_buffer) m_buffer = hb_buffer_create();
  for (const Run& r : runs) {
    hb_buffer_clear_contents(m_buffer);
    // the whole text as context, so letters join across the runs' ends
    hb_buffer_add_utf32(m_buffer, characters.data(), static_cast<int>(n), static_cast<unsigned>(r.start),
                        static_cast<int>(r.length));
    hb_buffer_set_direction(m_buffer, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(m_buffer, r.script);
    hb_buffer_set_language(m_buffer, hb_language_get_default());
    hb_shape(FontOf(r.face), m_buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(m_buffer, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(m_buffer, &count);
    for (unsigned i = 0; i < count; ++i)
      glyphs.push_back(Glyph{r.face, info[i].codepoint, info[i].cluster, position[i].x_advance, position[i].x_offset,
                             position[i].y_offset});
  }
  return glyphs;
}

}  // namespace lumetra::platform::glyphs
