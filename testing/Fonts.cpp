/*
 * Asks fontconfig for the scalable fonts whose character set covers a whole text, and returns each
 * match's file with its face index.
 */
#include "testing/Fonts.h"

#include <fontconfig/fontconfig.h>

namespace lumetra::testing {

std::vector<std::pair<std::string, int>> FontsWith(const std::u32string& text) {
  FcInit();
  FcCharSet* wanted = FcCharSetCreate();
  for (char32_t c : text) FcCharSetAddChar(wanted, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  // The null config means fontconfig's current one, which FcInit has loaded.
  FcFontSet* set = FcFontList(nullptr, pattern, fields);
  std::vector<std::pair<std::string, int>> files;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    // The path is copied here because the string belongs to the set, which is destroyed below.
    files.emplace_back(reinterpret_cast<const char*>(file), index);
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return files;
}

}  // namespace lumetra::testing
