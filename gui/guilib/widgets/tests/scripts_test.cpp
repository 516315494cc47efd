// Skin texts in any script, drawn by both text renderers into the window: characters the skin's
// face lacks come from an installed font that has them (the CJK font of fonts-wqy-microhei), not
// as the face's box for a character it does not know; letters with their marks as one
// character or as a letter and a combining mark look the same; the object's size follows.
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"
#include "gui/guilib/window/Window.h"
#include "testing/Fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace GuiLib::widgettest {
namespace scripts_test {

using lumetra::testing::FontsWith;

constexpr int kEm = 24;
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Where a picture has ink (coverage of at least half), by rows.
struct Ink {
  int width = 0, height = 0;
  std::vector<bool> on;
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[size_t(y) * width + x]; }
  int Count() const { return static_cast<int>(std::count(on.begin(), on.end(), true)); }
  // The left and top of the ink.
  void Corner(int& left, int& top) const {
    left = width, top = height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (At(x, y)) left = std::min(left, x), top = std::min(top, y);
  }
  int Right() const { return lumetra::testing::RightmostInk(*this); }
};

// The share of a's ink that b has within a pixel of it, a moved by (dx, dy).
double Covered(const Ink& a, const Ink& b, int dx, int dy) {
  int inside = 0, all = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (!a.At(x, y)) continue;
      ++all;
      bool near = false;
      for (int j = -1; j <= 1 && !near; ++j)
        for (int i = -1; i <= 1 && !near; ++i) near = b.At(x + dx + i, y + dy + j);
      inside += near;
    }
  return all ? double(inside) / all : 0;
}

// How alike two pictures of ink are: the lesser of the shares each has of the other's, with the
// first moved so the corners of their ink meet, give or take two pixels.
double Likeness(const Ink& drawn, const Ink& expected) {
  int dl, dt, el, et;
  drawn.Corner(dl, dt);
  expected.Corner(el, et);
  double best = 0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const int dx = el - dl + i, dy = et - dt + j;
      best = std::max(best, std::min(Covered(drawn, expected, dx, dy), Covered(expected, drawn, -dx, -dy)));
    }
  return best;
}

// The characters one after the other as FreeType draws them from the font file at kEm pixels.
Ink FromFont(const std::string& file, int index, const std::u32string& text) {
  Ink ink;
  ink.width = 40 * kEm;
  ink.height = 3 * kEm;
  ink.on.assign(size_t(ink.width) * ink.height, false);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return ink;
  if (FT_New_Face(library, file.c_str(), index, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, kEm) == 0) {
    FT_Pos pen = 0;
    for (char32_t c : text) {
      if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
      FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          int x = int((pen + 32) >> 6) + g->bitmap_left + int(col) + kEm, y = 2 * kEm - g->bitmap_top + int(row);
          if (g->bitmap.buffer[static_cast<ptrdiff_t>(row) * g->bitmap.pitch + col] >= 128 && x >= 0 && y >= 0 &&
              x < ink.width && y < ink.height)
            ink.on[size_t(y) * ink.width + x] = true;
        }
      pen += g->advance.x;
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ink;
}

std::string Utf8(const std::u32string& text) {
  std::wstring wide(text.begin(), text.end());
  return WideToUtf8(wide);
}

// With the platform renderer (false) or the one that draws from the skin's own font files.
class ScriptTextTest : public WidgetTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    if (GetParam()) {
      std::filesystem::create_directories(dir_ + "/fonts");
      std::filesystem::copy_file(kDejaVu, dir_ + "/fonts/face.ttf");
      IBitmap::UseFreeTypeText(true);
    }
  }
  void TearDown() override {
    Unload();
    IBitmap::UseFreeTypeText(false);
  }
  // The skin's TEXT of that text, as the window shows it, and its size.
  Ink Drawn(const std::u32string& text, GuiRect& rect) {
    const std::string face = GetParam() ? "ScriptFace" : "DejaVu Sans";
    const std::string loader =
        GetParam() ? "<FONT_LOADER name='F' font_name='ScriptFace' file_regular='fonts/face.ttf'/>" : "";
    Ink ink;
    if (!Load(loader + "<TEXT name='T' position='(4,4)' text='" + Utf8(text) + "' font_name='" + face +
              "' font_height='" + std::to_string(kEm) + "' font_color='(255,255,255,255)'/>"))
      return ink;
    auto* window = dynamic_cast<CWindow*>(gui_->GetApp()->FindWindow(L"W"));
    if (!window || !window->GetBackBuffer()) return ink;
    int32_t width = 0, height = 0;
    window->GetSize(width, height);
    window->Invalidate(GuiRect(0, 0, width - 1, height - 1));
    window->Repaint();
    rect = RectOf(L"T");
    IBitmap* shown = window->GetBackBuffer();
    ink.width = shown->GetWidth();
    ink.height = shown->GetHeight();
    ink.on.assign(size_t(ink.width) * ink.height, false);
    for (int y = 0; y < ink.height; ++y)
      for (int x = 0; x < ink.width; ++x) ink.on[size_t(y) * ink.width + x] = shown->ConstPixelAt(x, y)[1] >= 128;
    return ink;
  }
};

TEST_P(ScriptTextTest, CharactersTheFaceLacksComeFromAFontThatHasThem) {
  // the box DejaVu Sans draws for what it does not know, one a character
  const Ink boxes = FromFont(kDejaVu, 0, U"\u0378\u0378");
  struct Case {
    const char* label;
    std::u32string text;
    std::u32string looksLike;  // the characters of the fonts it is drawn from
    bool face;                 // from the skin's face itself, else from any font that has them
  } cases[] = {
      {"Tokyo at night in Japanese", U"\u6771\u4EAC\u306E\u591C", U"\u6771\u4EAC\u306E\u591C", false},
      {"letters with marks", U"\u00DCn\u00EFc\u00F6d\u00E9", U"\u00DCn\u00EFc\u00F6d\u00E9", true},
      {"the same, each mark a character of its own", U"U\u0308ni\u0308co\u0308de\u0301", U"\u00DCn\u00EFc\u00F6d\u00E9",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GuiRect rect;
    const Ink drawn = Drawn(c.text, rect);
    ASSERT_GT(drawn.Count(), 50);
    std::vector<std::pair<std::string, int>> fonts{{kDejaVu, 0}};
    if (!c.face) fonts = FontsWith(c.looksLike);
    ASSERT_FALSE(fonts.empty()) << "no installed font has them (fonts-wqy-microhei)";
    double best = 0;
    for (const auto& [file, index] : fonts) best = std::max(best, Likeness(drawn, FromFont(file, index, c.looksLike)));
    EXPECT_GE(best, 0.95) << "drawn as a font that has them draws them";
    if (!c.face) {
      EXPECT_LT(Likeness(drawn, boxes), 0.7) << "not as boxes";
    }
    // The object is as wide as the text it shows: its last glyph is inside it.
    EXPECT_GT(drawn.Right(), rect.left + rect.Width() / 2);
    EXPECT_LE(drawn.Right(), rect.right);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, ScriptTextTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FreeType" : "Platform";
                         });

}  // namespace scripts_test
}  // namespace GuiLib::widgettest
