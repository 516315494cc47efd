// GDI text in any script: a character the face lacks drawn from an installed font that has it
// (the CJK font of fonts-wqy-microhei, the Devanagari of fonts-lohit-deva), right-to-left text
// in its order, joining and reordering scripts shaped, extents that follow what is drawn, and
// grey levels for ANTIALIASED_QUALITY.
#include "testing/Fonts.h"

#include <win/gdi.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using lumetra::testing::FontsWith;

constexpr int kWidth = 400, kHeight = 48;

// A one-channel picture of what was drawn: the green byte of each pixel.
struct Mask {
  int width = kWidth, height = kHeight;
  std::vector<uint8_t> v = std::vector<uint8_t>(size_t(kWidth) * kHeight, 0);
  uint8_t At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height ? v[size_t(y) * width + x] : 0; }
  int Ink() const {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [](uint8_t g) { return g != 0; }));
  }
  int Right() const { return lumetra::testing::RightmostInk(*this); }
  // The columns [from, to) alone.
  Mask Columns(int from, int to) const {
    Mask m;
    for (int y = 0; y < height; ++y)
      for (int x = std::max(from, 0); x < std::min(to, width); ++x) m.v[size_t(y) * width + x] = At(x, y);
    return m;
  }
  // Moved right by dx and down by dy.
  Mask Moved(int dx, int dy) const {
    Mask m;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) m.v[size_t(y) * width + x] = At(x - dx, y - dy);
    return m;
  }
  Mask Or(const Mask& o) const {
    Mask m = *this;
    for (size_t i = 0; i < v.size(); ++i) m.v[i] = std::max(v[i], o.v[i]);
    return m;
  }
  bool operator==(const Mask& o) const { return v == o.v; }
};

class GdiTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    dib_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib_, nullptr);
    bits_ = static_cast<uint8_t*>(bits);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, dib_);
  }
  void TearDown() override {
    DeleteDC(dc_);
    DeleteObject(dib_);
    for (HFONT f : fonts_) DeleteObject(f);
  }
  HFONT Font(int em, DWORD quality = NONANTIALIASED_QUALITY, const wchar_t* face = L"DejaVu Sans") {
    HFONT f = CreateFontW(-em, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                          quality, DEFAULT_PITCH | FF_DONTCARE, face);
    EXPECT_NE(f, nullptr);
    fonts_.push_back(f);
    return f;
  }
  // The text drawn in white on black at (0, 0), and its extent.
  Mask Draw(HFONT font, const std::wstring& text, SIZE* extent = nullptr) {
    std::fill(bits_, bits_ + size_t(kWidth) * kHeight * 4, 0);
    SelectObject(dc_, font);
    SetTextColor(dc_, RGB(255, 255, 255));
    SetBkMode(dc_, TRANSPARENT);
    EXPECT_TRUE(TextOutW(dc_, 0, 0, text.c_str(), static_cast<int>(text.size())));
    if (extent) {
      EXPECT_TRUE(GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), extent));
    }
    Mask m;
    for (size_t i = 0; i < m.v.size(); ++i) m.v[i] = bits_[i * 4 + 1];
    return m;
  }
  int Width(HFONT font, const std::wstring& text) {
    SelectObject(dc_, font);
    SIZE s{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &s));
    return s.cx;
  }

  HBITMAP dib_ = nullptr;
  uint8_t* bits_ = nullptr;
  HDC dc_ = nullptr;
  std::vector<HFONT> fonts_;
};

// The characters one after the other as FreeType draws them one bit deep from that font at em
// pixels, each at the rounded advances before it, on a baseline at `baseline`.
Mask FromFont(const std::pair<std::string, int>& file, const std::u32string& text, int em, int baseline) {
  Mask m;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return m;
  if (FT_New_Face(library, file.first.c_str(), file.second, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, em) == 0) {
    int pen = 0;
    for (char32_t c : text) {
      if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
      FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const unsigned char* bits = g->bitmap.buffer + static_cast<ptrdiff_t>(row) * g->bitmap.pitch;
          int x = pen + g->bitmap_left + int(col), y = baseline - g->bitmap_top + int(row);
          if ((bits[col >> 3] >> (7 - (col & 7))) & 1 && x >= 0 && y >= 0 && x < m.width && y < m.height)
            m.v[size_t(y) * m.width + x] = 255;
        }
      pen += static_cast<int>((g->advance.x + 32) >> 6);
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return m;
}

// The baseline of the face at em pixels, where the text drawn at (0, 0) stands.
int Baseline(const std::pair<std::string, int>& file, int em) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int ascent = 0;
  if (FT_Init_FreeType(&library) != 0) return 0;
  if (FT_New_Face(library, file.first.c_str(), file.second, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, em) == 0)
    ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ascent;
}

// Characters DejaVu Sans lacks are drawn from a font that has them, on DejaVu's baseline, and
// nothing of them is the box DejaVu draws for a character it does not know (letters with marks,
// which it has, are its own); the extent covers them.
TEST_F(GdiTextTest, ACharacterTheFaceLacksIsDrawnFromAFontThatHasIt) {
  const int em = 20;
  HFONT font = Font(em);
  std::pair<std::string, int> primary;
  for (const auto& f : FontsWith(U"A"))
    if (f.first.find("DejaVuSans.ttf") != std::string::npos) primary = f;
  ASSERT_FALSE(primary.first.empty()) << "fonts-dejavu-core";
  const int baseline = Baseline(primary, em);
  const Mask box = Draw(font, L"\x0378");  // an unassigned character: the box
  ASSERT_GT(box.Ink(), 0);
  struct Case {
    const char* label;
    std::wstring text;
    std::u32string characters;
  } cases[] = {
      {"Japanese", L"\u6771\u4EAC\u306E\u591C", U"\u6771\u4EAC\u306E\u591C"},
      {"letters with marks", L"\u00DCn\u00EFc\u00F6d\u00E9", U"\u00DCn\u00EFc\u00F6d\u00E9"},
      {"Chinese", L"\u4F60\u597D", U"\u4F60\u597D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fonts = FontsWith(c.characters);
    ASSERT_FALSE(fonts.empty()) << "no installed font has them (fonts-wqy-microhei)";
    SIZE extent{};
    const Mask drawn = Draw(font, c.text, &extent);
    bool matched = false;
    for (const auto& f : fonts) matched = matched || drawn == FromFont(f, c.characters, em, baseline);
    EXPECT_TRUE(matched) << "the glyphs of a font that has the characters";
    EXPECT_FALSE(drawn.Columns(0, extent.cx / 2) == box) << "not the box";
    EXPECT_GT(drawn.Right(), extent.cx / 2);
    EXPECT_LT(drawn.Right(), extent.cx);
    EXPECT_EQ(Width(font, c.text.substr(0, 1)) + Width(font, c.text.substr(1)), extent.cx);
  }
  // Latin text around them keeps its own glyphs.
  const Mask mixed = Draw(font, L"A\u6771");
  const int a = Width(font, L"A");
  EXPECT_TRUE(mixed.Columns(0, a) == Draw(font, L"A").Columns(0, a));
  EXPECT_TRUE(mixed.Columns(a, kWidth) == Draw(font, L"\u6771").Moved(a, 0).Columns(a, kWidth));
}

// Hebrew stands right to left: the first letter at the right; a Latin word before it stays at
// the left.
TEST_F(GdiTextTest, RightToLeftTextStandsInItsOrder) {
  HFONT font = Font(20);
  const Mask alef = Draw(font, L"\u05D0"), bet = Draw(font, L"\u05D1");
  const int wa = Width(font, L"\u05D0"), wb = Width(font, L"\u05D1");
  ASSERT_GT(wa, 0);
  ASSERT_GT(wb, 0);
  EXPECT_TRUE(Draw(font, L"\u05D0\u05D1") == bet.Or(alef.Moved(wb, 0))) << "bet, then alef to its right";
  EXPECT_EQ(Width(font, L"\u05D0\u05D1"), wa + wb);
  const int wl = Width(font, L"Lu ");
  const Mask latin = Draw(font, L"Lu ");
  EXPECT_TRUE(Draw(font, L"Lu \u05D0\u05D1") == latin.Or(bet.Moved(wl, 0)).Or(alef.Moved(wl + wb, 0)));
}

// Arabic letters take their joining forms (the presentation forms of the same letters, which
// need no joining, show them), right to left; Devanagari's vowel sign i stands before its
// consonant, drawn from the font that has the script.
TEST_F(GdiTextTest, JoiningAndReorderingScriptsAreShaped) {
  HFONT font = Font(20);
  const Mask joined = Draw(font, L"\u0628\u0628");  // beh beh
  EXPECT_TRUE(joined == Draw(font, L"\uFE91\uFE90")) << "an initial and a final beh";
  EXPECT_FALSE(joined == Draw(font, L"\u0628").Or(Draw(font, L"\u0628").Moved(Width(font, L"\u0628"), 0)))
      << "not two lone letters";
  ASSERT_FALSE(FontsWith(U"\u0915\u093F").empty()) << "fonts-lohit-deva";
  const Mask ki = Draw(font, L"\u0915\u093F");  // ka, vowel sign i
  const Mask ka = Draw(font, L"\u0915");
  ASSERT_GT(ka.Ink(), 0);
  const int wka = Width(font, L"\u0915");
  EXPECT_FALSE(ki.Columns(0, wka) == ka.Columns(0, wka)) << "the sign stands first";
  EXPECT_GT(ki.Ink(), ka.Ink());
}

// ANTIALIASED_QUALITY draws grey levels laid over what is there; the extent stays that of the
// same text one bit deep, within a pixel a glyph.
TEST_F(GdiTextTest, AntialiasedQualityLaysGreyLevelsOverTheBackground) {
  HFONT smooth = Font(16, ANTIALIASED_QUALITY), sharp = Font(16);
  const Mask grey = Draw(smooth, L"Lumetra");
  int levels = 0;
  for (uint8_t g : grey.v) levels += g != 0 && g != 255;
  EXPECT_GT(levels, 20);
  EXPECT_NEAR(Width(smooth, L"Lumetra"), Width(sharp, L"Lumetra"), 7);
  // Over a blue background a half-covered pixel is between the blue and the white.
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) bits_[i * 4] = 200, bits_[i * 4 + 1] = 0, bits_[i * 4 + 2] = 0;
  SelectObject(dc_, smooth);
  SetTextColor(dc_, RGB(255, 255, 255));
  SetBkMode(dc_, TRANSPARENT);
  ASSERT_TRUE(TextOutW(dc_, 0, 0, L"Lumetra", 7));
  int between = 0;
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    const uint8_t b = bits_[i * 4], g = bits_[i * 4 + 1];
    EXPECT_GE(b, 200);
    if (g > 0 && g < 255) {
      ++between;
      EXPECT_EQ(bits_[i * 4 + 2], g);  // red and green rise together toward the white
    }
  }
  EXPECT_GT(between, 20);
}

}  // namespace
