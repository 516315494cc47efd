#include "testing/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lumetra::testing {

std::vector<std::pair<std::string, int>> FontsWith(const std::u32string& text) {
  FcInit();
  FcCharSet* wanted = FcCharSetCreate();
  for (char32_t c : text) FcCharSetAddChar(wanted, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, fields);
  std::vector<std::pair<std::string, int>> files;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    files.emplace_back(reinterpret_cast<const char*>(file), index);
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return files;
}

namespace {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
uint32_t Get16(const std::string& in, size_t at) {
  return at + 2 <= in.size() ? uint32_t(uint8_t(in[at])) << 8 | uint8_t(in[at + 1]) : 0;
}
uint32_t Get32(const std::string& in, size_t at) { return Get16(in, at) << 16 | Get16(in, at + 2); }

// A "cmap" of one Unicode subtable (format 4) mapping each character to its glyph.
std::string AsciiCmap(const std::vector<std::pair<uint32_t, uint32_t>>& glyphOf) {
  // one segment a character (its delta takes it to its glyph), and the closing 0xFFFF one
  const auto segments = static_cast<uint32_t>(glyphOf.size() + 1);
  uint32_t power = 1, log = 0;
  while (power * 2 <= segments) power *= 2, ++log;
  std::string ends, starts, deltas, offsets;
  for (const auto& [c, glyph] : glyphOf) {
    Put16(ends, c);
    Put16(starts, c);
    Put16(deltas, (glyph - c) & 0xFFFF);
    Put16(offsets, 0);
  }
  Put16(ends, 0xFFFF);
  Put16(starts, 0xFFFF);
  Put16(deltas, 1);
  Put16(offsets, 0);
  std::string table;
  Put16(table, 4);
  Put16(table, static_cast<uint32_t>(16 + 8 * segments));
  Put16(table, 0);
  Put16(table, 2 * segments);
  Put16(table, 2 * power);
  Put16(table, log);
  Put16(table, 2 * (segments - power));
  table += ends;
  Put16(table, 0);
  table += starts + deltas + offsets;
  std::string cmap;
  Put16(cmap, 0);
  Put16(cmap, 1);
  Put16(cmap, 3);  // Windows, Unicode BMP
  Put16(cmap, 1);
  Put32(cmap, 12);
  return cmap + table;
}

// A "name" table of the family, its style and the names made of them, in UTF-16 (ASCII names).
std::string Names(const std::string& family) {
  const std::string ps = [&] {
    std::string s;
    for (char c : family)
      if (c != ' ') s += c;
    return s + "-Regular";
  }();
  const std::pair<uint32_t, std::string> names[] = {{1, family}, {2, "Regular"}, {4, family}, {6, ps}};
  std::string records, strings;
  for (const auto& [id, text] : names) {
    Put16(records, 3);
    Put16(records, 1);
    Put16(records, 0x409);
    Put16(records, id);
    Put16(records, static_cast<uint32_t>(2 * text.size()));
    Put16(records, static_cast<uint32_t>(strings.size()));
    for (char c : text) Put16(strings, static_cast<uint8_t>(c));
  }
  std::string table;
  Put16(table, 0);
  Put16(table, 4);
  Put16(table, static_cast<uint32_t>(6 + records.size()));
  return table + records + strings;
}

// A copy of the TrueType font `from` with the character map and names above.
bool WriteAsciiOnlyFont(const std::string& from, const std::string& to, const std::string& family) {
  std::ifstream in(from, std::ios::binary);
  const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (font.size() < 12 || Get32(font, 0) != 0x00010000) return false;  // TrueType outlines
  std::vector<std::pair<uint32_t, uint32_t>> glyphOf;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font.data()), static_cast<FT_Long>(font.size()), 0,
                         &face) == 0) {
    for (uint32_t c = 0x20; c <= 0x7E; ++c)
      if (FT_UInt glyph = FT_Get_Char_Index(face, c)) glyphOf.emplace_back(c, glyph);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  if (glyphOf.empty()) return false;
  // The tables as they were but these two, in their order, each at a multiple of four bytes.
  std::vector<std::pair<std::string, std::string>> tables;
  const uint32_t count = Get16(font, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = 12 + 16 * size_t(i);
    const std::string tag = font.substr(record, 4);
    const uint32_t offset = Get32(font, record + 8), length = Get32(font, record + 12);
    if (tag.size() != 4 || size_t(offset) + length > font.size()) return false;
    if (tag == "cmap")
      tables.emplace_back(tag, AsciiCmap(glyphOf));
    else if (tag == "name")
      tables.emplace_back(tag, Names(family));
    else
      tables.emplace_back(tag, font.substr(offset, length));
  }
  std::string head = font.substr(0, 12), directory, body;
  size_t at = 12 + 16 * tables.size();
  for (auto& [tag, data] : tables) {
    uint32_t sum = 0;
    std::string padded = data + std::string((4 - data.size() % 4) % 4, '\0');
    for (size_t i = 0; i < padded.size(); i += 4) sum += Get32(padded, i);
    directory += tag;
    Put32(directory, sum);
    Put32(directory, static_cast<uint32_t>(at + body.size()));
    Put32(directory, static_cast<uint32_t>(data.size()));
    body += padded;
  }
  std::ofstream out(to, std::ios::binary);
  out << head << directory << body;
  return static_cast<bool>(out);
}

// The folder of the font, removed when the process ends.
struct MadeFonts {
  std::string folder, ascii;
  MadeFonts() {
    namespace fs = std::filesystem;
    folder = (fs::temp_directory_path() / ("lumetra-fonts-" + std::to_string(::getpid()))).string();
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string file = folder + "/ascii-only.ttf";
    FcInit();
    if (WriteAsciiOnlyFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", file, kAsciiOnlyFamily) &&
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
      ascii = file;
  }
  ~MadeFonts() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

std::string AsciiOnlyFace() {
  static MadeFonts fonts;
  return fonts.ascii;
}

}  // namespace lumetra::testing
