// The FreeType text renderer over fonts a skin registers (DejaVu from fonts-dejavu-core), and
// the text cache, over both renderers.
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/draw/Bitmap.h"
#include "gui/guilib/draw/ResizableImage.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace GuiLib {
namespace {

// Checks how text becomes bitmaps and how the text cache shares them, using real fonts from the
// system. One fixture switches the library to FreeType, where a test has to register a family
// before it can draw; the other leaves that switch alone and compares cached bitmaps with freshly
// drawn ones byte by byte. Both set the caches up before a test and shut them down after it, so
// cached bitmaps must be released within the test. The fonts have to be installed in the folder
// named here.
const char kFontDir[] = "/usr/share/fonts/truetype/dejavu/";

class FreeTypeTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    IBitmap::InitializeCaches();
    // Faces are registered by bare file name, such as DejaVuSans.ttf, so the image directory has
    // to be the font folder.
    IBitmap::SetImageDirectory(Utf8ToWide(kFontDir));
    IBitmap::UseFreeTypeText(true);
  }
  void TearDown() override {
    // The switch is static, not part of a fixture, so it is put back here; otherwise later tests
    // of the platform renderer in this process would draw with FreeType.
    IBitmap::UseFreeTypeText(false);
    IBitmap::ShutdownCaches();
  }
  // Counts the pixels with any alpha at all rather than adding the alpha up: a pixel of alpha 1
  // weighs as much as one of 255. That makes it a measure of inked area.
  static int Coverage(IBitmap* b) {
    int sum = 0;
    for (int y = 0; y < b->GetHeight(); ++y)
      for (int x = 0; x < b->GetWidth(); ++x) sum += b->GetAlpha(x, y) ? 1 : 0;
    return sum;
  }
};

TEST_F(FreeTypeTest, DrawsRegisteredFamiliesIntoCoverageMasks) {
  CBitmap none;
  // Must run before the first registration: with no family to fall back on, an unknown face fails.
  // The same face name draws further down, once DejaVu Sans is there.
  EXPECT_FALSE(none.CreateFromText(L"Hi", L"Unknown Face", 0, 16, false, false, false, true, GuiColor(), 0));
  EXPECT_FALSE(IBitmap::RegisterFontFamily(L"", L"DejaVuSans.ttf", L"", L"", L""));
  ASSERT_TRUE(IBitmap::RegisterFontFamily(L"DejaVu Sans", L"DejaVuSans.ttf", L"DejaVuSans-Bold.ttf", L"", L""));
  EXPECT_TRUE(IBitmap::RegisterFontFamily(L"DejaVu Sans", L"other.ttf", L"", L"", L""));  // already there
  CBitmap text;
  ASSERT_TRUE(text.CreateFromText(L"Hello", L"Unknown Face", 0, 16, false, false, false, true, GuiColor(), 0));
  EXPECT_EQ(text.GetBitsPerPixel(), 8);
  EXPECT_GT(text.GetWidth(), 20);
  EXPECT_GT(Coverage(&text), 20);
  int32_t w = 0, h = 0;
  // The text was drawn under an unknown face name, so matching the measurements of DejaVu Sans
  // shows that the fallback used the registered family. The height is the first argument and the
  // width the last.
  ASSERT_TRUE(IBitmap::MeasureText(h, L"Hello", L"DejaVu Sans", 16, false, false, false, true, w));
  EXPECT_EQ(w, text.GetWidth());
  EXPECT_EQ(h, text.GetHeight());
  CBitmap bold;
  ASSERT_TRUE(bold.CreateFromText(L"Hello", L"DejaVu Sans", 0, 16, true, false, false, true, GuiColor(), 0));
  // The bold face has a file of its own, and its thicker strokes ink more pixels at the same
  // height.
  EXPECT_GT(Coverage(&bold), Coverage(&text));
  CBitmap italic;  // no italic face: the regular one
  ASSERT_TRUE(italic.CreateFromText(L"Hello", L"DejaVu Sans", 0, 16, false, true, false, true, GuiColor(), 0));
  EXPECT_EQ(Coverage(&italic), Coverage(&text));
}

TEST_F(FreeTypeTest, BlanksTruncationAndTooNarrowWidths) {
  ASSERT_TRUE(IBitmap::RegisterFontFamily(L"DejaVu Sans", L"DejaVuSans.ttf", L"", L"", L""));
  CBitmap blanks;
  ASSERT_TRUE(blanks.CreateFromText(L"   ", L"DejaVu Sans", 0, 20, false, false, false, true, GuiColor(), 0));
  // A blank counts as wide as the font height, not as the font's own space: three blanks at height
  // 20 give 60.
  EXPECT_EQ(blanks.GetWidth(), 3 * 20);
  EXPECT_EQ(Coverage(&blanks), 0);
  CBitmap full, cut;
  ASSERT_TRUE(
      full.CreateFromText(L"Lumetra radio station", L"DejaVu Sans", 0, 16, false, false, false, true, GuiColor(), 0));
  ASSERT_TRUE(
      cut.CreateFromText(L"Lumetra radio station", L"DejaVu Sans", 60, 16, false, false, false, true, GuiColor(), 0));
  // The maximum is 60, and the check allows one pixel beyond it.
  EXPECT_LE(cut.GetWidth(), 61);
  EXPECT_LT(cut.GetWidth(), full.GetWidth());
  CBitmap narrow;
  // When not even one letter fits, drawing fails instead of giving an empty bitmap.
  EXPECT_FALSE(narrow.CreateFromText(L"W", L"DejaVu Sans", 3, 16, false, false, false, true, GuiColor(), 0));
  CBitmap empty;
  EXPECT_FALSE(empty.CreateFromText(L"", L"DejaVu Sans", 0, 16, false, false, false, true, GuiColor(), 0));
}

TEST_F(FreeTypeTest, TheTextCacheSharesOneBitmapPerTextAndStyle) {
  ASSERT_TRUE(IBitmap::RegisterFontFamily(L"DejaVu Sans", L"DejaVuSans.ttf", L"", L"", L""));
  CGuiText style;
  CPropBag bag;
  bag.SetString(L"font_name", L"DejaVu Sans");
  bag.SetString(L"font_height", L"14");
  style.Load(bag, nullptr, false);
  IBitmap *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_TRUE(style.MakeTextBitmap(a, L"Same", false));
  ASSERT_TRUE(style.MakeTextBitmap(b, L"Same", false));
  EXPECT_EQ(a, b);
  // The coverage masks carry no colour, so another colour shares the bitmap too.
  style.color = GuiColor::RGBA(255, 0, 0, 255);
  ASSERT_TRUE(style.MakeTextBitmap(c, L"Same", false));
  EXPECT_EQ(c, a);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(style.Measure(w, h, L"Same", false));
  EXPECT_EQ(w, a->GetWidth());
  // Three requests succeeded, so three releases are due, although all the pointers name one
  // bitmap.
  for (IBitmap** x : {&a, &b, &c}) IBitmap::ReleaseBitmap(*x);
  // The entry outlives its last release, and a count of 1 shows that the three requests made only
  // one.
  EXPECT_EQ(GetBitmapStats().textCount, 1u);
}

class PlatformTextTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { IBitmap::InitializeCaches(); }
  void TearDown() override { IBitmap::ShutdownCaches(); }
  // The text as the platform renderer draws it at that maximum width, made afresh.
  static std::vector<uint8_t> Fresh(const std::wstring& text, int32_t maxWidth, int32_t& width) {
    // Draws without going through the cache. The face, height 12 and flags must stay equal to
    // those the test passes to GetTextBitmap, or the comparison means nothing.
    CBitmap b;
    EXPECT_TRUE(b.CreateFromText(text, L"DejaVu Sans", maxWidth, 12, false, false, false, true, GuiColor(), 0));
    width = b.GetWidth();
    return Pixels(&b);
  }
  static std::vector<uint8_t> Pixels(IBitmap* b) {
    const uint8_t* p = b->ConstPixelAt(0, 0);
    // Copies the pixels at 4 bytes each, taking the rows as contiguous: 50 x 15 pixels give 3000
    // bytes. A bitmap without pixels gives an empty vector.
    return p ? std::vector<uint8_t>(p, p + size_t(b->GetWidth()) * b->GetHeight() * 4) : std::vector<uint8_t>();
  }
};

// A text its maximum width does not cut is drawn the same at any width as wide as its bitmap:
// the cache hands that one bitmap to every such width, and draws a cut text anew.
TEST_F(PlatformTextTest, TheTextCacheServesAnUncutTextToEveryWidthItFits) {
  const std::wstring text = L"Title 40001";
  IBitmap* first = nullptr;
  ASSERT_TRUE(IBitmap::GetTextBitmap(first, text, L"DejaVu Sans", 300, 12, false, false, false, true, GuiColor()));
  const int32_t width = first->GetWidth();
  ASSERT_GT(width, 10);
  ASSERT_LT(width, 300) << "uncut at 300";
  struct Case {
    const char* label;
    // With 0 there is no maximum; that case expects a bitmap of its own, although the text is not
    // cut there either.
    int32_t maxWidth;
    bool shared;  // the first bitmap comes back
  } cases[] = {
      {"the same width", 300, true},          {"a narrower width it still fits", 160, true},
      {"exactly its own width", width, true}, {"one pixel too narrow: cut", width - 1, false},
      {"far too narrow: cut", 12, false},     {"no maximum width", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IBitmap* got = nullptr;
    ASSERT_TRUE(
        IBitmap::GetTextBitmap(got, text, L"DejaVu Sans", c.maxWidth, 12, false, false, false, true, GuiColor()));
    // Comparing addresses is sound because the first bitmap is held until after the loop, so no
    // other can take its place.
    EXPECT_EQ(got == first, c.shared);
    int32_t freshWidth = 0;
    const std::vector<uint8_t> fresh = Fresh(text, c.maxWidth, freshWidth);
    EXPECT_EQ(got->GetWidth(), freshWidth);
    EXPECT_TRUE(Pixels(got) == fresh) << "the pixels of a bitmap drawn at this width";
    IBitmap::ReleaseBitmap(got);
  }
  IBitmap::ReleaseBitmap(first);
}

}  // namespace
}  // namespace GuiLib
