// Splitters sharing a box's room, album art fitted to its box with its reflection, and pictures
// kept in their aspect inside their space with a default picture standing in.
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/GroupGuiObj.h"
#include "gui/guilib/widgets/ImageGuiObj.h"
#include "gui/guilib/widgets/ResizedImageGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <gtest/gtest.h>

namespace GuiLib::widgettest {
namespace {

// Builds splitters, album art and pictures from short skins, drives them through mouse calls,
// SetRect, SetImage or properties, and reads back sizes, alpha, hits and events. SetUp writes the
// pictures first, since they are named by the skins. Their sizes are the base of the numbers
// expected below: the grip's width of 4 is taken from a box's room, and the widths 200 and 20 tell
// the wide picture from the square one.
class PicturesTest : public WidgetTest {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    auto opaque = [](int, int, unsigned char* p) { p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255; };
    testskin::WriteRgbaPng(dir_ + "/grip.png", 4, 10, opaque);
    testskin::WriteRgbaPng(dir_ + "/wide.png", 200, 100, opaque);
    testskin::WriteRgbaPng(dir_ + "/square.png", 20, 20, opaque);
    // left half transparent
    testskin::WriteRgbaPng(dir_ + "/half.png", 20, 10,
                           [](int x, int, unsigned char* p) { p[0] = p[1] = p[2] = 255, p[3] = x < 10 ? 0 : 255; });
    // Exists but cannot be decoded, so the rows using it test a failed decode and not a missing
    // file.
    lumetra::testing::WriteFile(dir_ + "/broken.png", "not a png");
  }
};

// ---- SPLITTER ------------------------------------------------------------------------------

TEST_F(PicturesTest, ASplitterSharesTheRoomOfItsTwoVisibleNeighbours) {
  // The collapsed RECT must take no room: were its 10 pixels counted, A and B would get (300 - 10
  // - 4) / 2 = 143 each.
  ASSERT_TRUE(
      Load("<HBOX name='Box' stretchX='1' stretchY='1'>"
           "<RECT name='Gone' width='10' collapsed='T'/>"
           "<RECT name='A' stretchX='1'/>"
           "<SPLITTER name='S' file_image='grip.png'>" +
           Note("SplitterMoved", "moved") +
           "</SPLITTER>"
           "<RECT name='B' stretchX='1'/></HBOX>"));
  ASSERT_NE(Object(L"S"), nullptr);
  EXPECT_EQ(RectOf(L"S").Width(), 4);
  // the window is 300 wide: (300 - 4) / 2 each
  EXPECT_EQ(RectOf(L"A").Width(), 148);
  EXPECT_EQ(RectOf(L"B").Width(), 148);
  GuiRect s = RectOf(L"S");
  int x = s.left + 2, y = s.top + 5;
  Object(L"S")->OnButtonDown(x, y, 1);
  struct Step {
    const char* label;
    int dx;
    int a, b;
  } steps[] = {
      {"right by 30", 30, 178, 118},
      {"past the second neighbour", 500, 296, 0},
      {"back again", -20, 128, 168},
      {"past the first neighbour", -300, 0, 296},
  };
  // Each dx counts from the point where the button went down, not from the step before: -20 gives
  // 148 - 20 = 128 although A had just been 296. The two widths add up to 296 at each step, and a
  // pull past a neighbour stops with that one at 0.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    Seen();
    Object(L"S")->OnSetCursor(x + step.dx, y);
    EXPECT_EQ(RectOf(L"A").Width(), step.a);
    EXPECT_EQ(RectOf(L"B").Width(), step.b);
    EXPECT_EQ(Seen(), std::vector<std::wstring>{L"moved"});
  }
  // The same point as in the last step, so no width changes.
  Object(L"S")->OnSetCursor(x - 300, y);
  EXPECT_TRUE(Seen().empty()) << "no move, no event";
  Object(L"S")->OnButtonUp(x - 300, y, 1);
  // Were the drag still on, a pointer back at its start would give A its 148 again.
  Object(L"S")->OnSetCursor(x, y);
  EXPECT_EQ(RectOf(L"A").Width(), 0) << "the shares stay after the drag";
}

TEST_F(PicturesTest, ASplitterNeedsAnImageAndABoxWithTwoNeighbours) {
  // The skin still loads when the splitter's image does not; just the splitter is missing from it.
  ASSERT_TRUE(Load("<SPLITTER name='S' file_image='broken.png'/>"));
  EXPECT_EQ(Object(L"S"), nullptr);
  ASSERT_TRUE(
      Load("<GROUP name='G'><RECT name='A' width='10' height='10'/><SPLITTER name='S' file_image='grip.png'/>"
           "<RECT name='B' width='10' height='10'/></GROUP>"));
  auto* splitter = dynamic_cast<CSplitterGuiObj*>(Object(L"S"));
  ASSERT_NE(splitter, nullptr);
  GuiRect s = RectOf(L"S");
  splitter->OnButtonDown(s.left, s.top, 1);
  EXPECT_FALSE(splitter->IsDragging()) << "not in a box";
  ASSERT_TRUE(
      Load("<HBOX name='Box' width='100' height='20'><SPLITTER name='S' file_image='grip.png'/>"
           "<RECT name='B' stretchX='1'/></HBOX>"));
  // Looked up again, because the pointer from before belongs to the skin that this Load replaced.
  splitter = dynamic_cast<CSplitterGuiObj*>(Object(L"S"));
  s = RectOf(L"S");
  splitter->OnButtonDown(s.left, s.top, 1);
  EXPECT_FALSE(splitter->IsDragging()) << "no neighbour before it";
}

// ---- ALBUM_ART -----------------------------------------------------------------------------

TEST_F(PicturesTest, AlbumArtFitsItsBoxAndAsksForRoomForItsReflection) {
  struct Row {
    const char* label;
    std::string attributes;
    int shownW, shownH, baseH, reflectionRows;
  } rows[] = {
      {"aspect kept in a square box", "width='100' height='100' preserve_aspect_ratio='T'", 100, 50, 50 + 25 + 1, 0},
      {"stretched to the box", "width='100' height='100'", 100, 100, 151, 0},
      {"its own size", "", 200, 100, 151, 0},
      {"with a reflection of 40 %",
       "width='100' height='100' reflection='T' reflection_height='40' reflection_y_gap='2'", 100, 100, 100 + 40 + 4,
       40},
      {"a reflection of no height", "width='100' height='100' reflection='T' reflection_height='0'", 100, 100, 100 + 2,
       0},
      {"a box of no height", "width='100' height='0' preserve_aspect_ratio='T' reflection='T'", 100, 0, 2, 0},
  };
  // The expected height is the picture shown, plus the reflection's share of it (50 % when not
  // given), plus the gap (1 when not given), and the gap once more with reflection='T'. So 100
  // high gives 100 + 50 + 1 = 151 without a reflection, and 100 + 40 + 2 + 2 = 144 with 40 % and a
  // gap of 2.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(Load("<ALBUM_ART name='Art' file_image='wide.png' " + r.attributes + "/>"));
    auto* art = dynamic_cast<CAlbumArtGuiObj*>(Object(L"Art"));
    ASSERT_NE(art, nullptr);
    IBitmap* shown = art->Shown();
    if (r.shownH == 0) {
      EXPECT_EQ(shown, nullptr);
    } else {
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->GetWidth(), r.shownW);
      EXPECT_EQ(shown->GetHeight(), r.shownH);
    }
    EXPECT_EQ(Object(L"Art")->GetAxis(1)->size, r.baseH);
    // Room is asked for even when no reflection is made: the first row counts 25 for it and still
    // expects 0 rows here.
    EXPECT_EQ(art->Reflection() ? art->Reflection()->GetHeight() : 0, r.reflectionRows);
  }
}

TEST_F(PicturesTest, AlbumArtReflectionsFadeRowByRow) {
  ASSERT_TRUE(
      Load("<ALBUM_ART name='Art' file_image='square.png' reflection='T' reflection_height='20' "
           "reflection_alpha_top='200' reflection_alpha_bottom='0'/>"));
  auto* art = dynamic_cast<CAlbumArtGuiObj*>(Object(L"Art"));
  ASSERT_NE(art->Reflection(), nullptr);
  // 20 % of 20 rows. It must hold before the loop below, which reads rows 0 to 3.
  ASSERT_EQ(art->Reflection()->GetHeight(), 4);
  // step = (0 - 200) * 65536 / 4 = -3276800: rows 200, 150, 100, 50
  const int expected[] = {200, 150, 100, 50};
  // The picture is opaque, so the alpha read is the fade's own value. The bottom value 0 is not
  // reached: it would belong to a fifth row.
  for (int row = 0; row < 4; ++row) EXPECT_EQ(art->Reflection()->GetAlpha(5, row), expected[row]) << row;
}

TEST_F(PicturesTest, AlbumArtLoadsFromTheSkinOrAnyPathAndTellsOfFailures) {
  ASSERT_TRUE(Load("<ALBUM_ART name='Art' width='50' height='50'>" + Note("ImageChanged", "changed") +
                   Note("ImageLoadFailed", "failed") + "</ALBUM_ART>"));
  auto* art = dynamic_cast<CAlbumArtGuiObj*>(Object(L"Art"));
  EXPECT_EQ(art->Shown(), nullptr) << "no picture at first, and nothing to draw";
  auto* control = static_cast<IImageControl*>(gui_->GetApp()->GetControl(L"Art", IID_IImageControl));
  ASSERT_NE(control, nullptr);
  struct Row {
    const char* label;
    std::string path;
    const wchar_t* event;
  } rows[] = {
      {"relative to the skin", "./square.png", L"changed"},
      {"an absolute path", dir_ + "/wide.png", L"changed"},
      {"a name without ./ is not looked for in the skin", "square.png", L"failed"},
      {"a file that does not load", dir_ + "/broken.png", L"failed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    control->SetImage(Utf8ToWide(r.path));
    // No events are dropped before the first row: without a file_image the load must raise neither
    // of the two, or this would see more than one.
    EXPECT_EQ(Seen(), std::vector<std::wstring>{r.event});
    std::wstring path;
    EXPECT_TRUE(Object(L"Art")->GetRunTimePropValue(L"!file_image", path));
    EXPECT_EQ(path, Utf8ToWide(r.path));
  }
  // Unlike IMAGE, which goes on showing its last good picture; here wide.png from the second row
  // is gone after the failures.
  EXPECT_EQ(art->Shown(), nullptr) << "a picture that did not load shows nothing, not the one before";
}

TEST_F(PicturesTest, AlbumArtIsDrawnAndHitWhereItsRectangleWasSet) {
  ASSERT_TRUE(Load("<ALBUM_ART name='Art' position='(0,0)' file_image='square.png'/>"));
  IGuiObject* art = Object(L"Art");
  // Moves the art away from its position attribute, so that hits and drawing must follow the
  // rectangle; (110,70) is its new centre, and (5,5) lay inside its first place.
  art->SetRect(GuiRect::FromXYWH(100, 60, 20, 20));
  GuiRect r;
  art->GetRect(r);
  EXPECT_EQ(r, GuiRect::FromXYWH(100, 60, 20, 20));
  EXPECT_EQ(art->HitTest(110, 70, nullptr), art);
  EXPECT_EQ(art->HitTest(5, 5, nullptr), nullptr) << "not at its first place";
  IBitmap* target = nullptr;
  IBitmap::CreateBitmap(target);
  ASSERT_TRUE(target->Create(300, 200, false));
  target->Fill(GuiColor::RGBA(0, 0, 0, 0));
  art->Draw(target, GuiRect(0, 0, 299, 199));
  EXPECT_EQ(target->ConstPixelAt(110, 70)[3], 255);
  EXPECT_EQ(target->ConstPixelAt(5, 5)[3], 0);
  IBitmap::ReleaseBitmap(target);
}

TEST_F(PicturesTest, AlbumArtIsHitOnlyWhereItsPictureIsOpaque) {
  ASSERT_TRUE(Load("<ALBUM_ART name='Art' position='(0,0)' file_image='half.png'/>"));
  GuiRect r = RectOf(L"Art");
  EXPECT_EQ(Object(L"Art")->HitTest(r.left + 2, r.top + 2, nullptr), nullptr);
  EXPECT_EQ(Object(L"Art")->HitTest(r.left + 15, r.top + 2, nullptr), Object(L"Art"));
  // The art asks for 10 + 5 + 1 = 16 rows, so row 12 is within the room asked for but past the
  // picture's 10 rows.
  EXPECT_EQ(Object(L"Art")->HitTest(r.left + 15, r.top + 12, nullptr), nullptr) << "below the picture";
}

// ---- PICTURE -------------------------------------------------------------------------------

TEST_F(PicturesTest, APictureKeepsItsAspectInsideItsSpaceLessMargins) {
  ASSERT_TRUE(
      Load("<VBOX name='Box' position='(0,0)' width='150' height='150'>"
           "<PICTURE name='P' stretchX='1' stretchY='1' margins='(5,5,5,5)' file_default_picture='square.png' "
           "file_picture='wide.png'/></VBOX>"));
  auto* picture = dynamic_cast<CPictureGuiObj*>(Object(L"P"));
  ASSERT_NE(picture, nullptr);
  Object(L"P")->SetRect(GuiRect::FromXYWH(0, 0, 150, 150));
  ASSERT_NE(picture->Drawn(), nullptr);
  // The margins of 5 on the left and right leave 150 - 10.
  EXPECT_EQ(picture->Drawn()->GetWidth(), 140);
  EXPECT_EQ(picture->Drawn()->GetHeight(), 65);
  // a space smaller than the margins shows nothing and divides by nothing
  Object(L"P")->SetRect(GuiRect::FromXYWH(0, 0, 8, 8));
  EXPECT_EQ(picture->Drawn(), nullptr);
  Object(L"P")->SetRect(GuiRect::FromXYWH(0, 0, 0, 0));
  EXPECT_EQ(picture->Drawn(), nullptr);
}

TEST_F(PicturesTest, APictureFallsBackToItsDefaultAndWithoutOneIsGoneForGood) {
  struct Row {
    const char* label;
    std::string attributes;
    bool exists;
    int width;  // natural width: the picture shown plus margins
  } rows[] = {
      {"picture and default", "file_default_picture='square.png' file_picture='wide.png' margins='(1,0,2,0)'", true,
       203},
      {"a picture that does not load", "file_default_picture='square.png' file_picture='broken.png'", true, 20},
      {"no picture", "file_default_picture='square.png'", true, 20},
      {"a default that does not load", "file_default_picture='broken.png' file_picture='wide.png'", false, 0},
      {"no default", "file_picture='wide.png'", false, 0},
  };
  // The default is what the object depends on: without one that loads, the object is dropped even
  // if file_picture is good, while Load still succeeds. With one, the width is that of the picture
  // shown plus side margins, 200 + 1 + 2 = 203 in the first row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(Load("<PICTURE name='P' " + r.attributes + "/>"));
    EXPECT_EQ(Object(L"P") != nullptr, r.exists);
    EXPECT_EQ(gui_->GetApp()->FindByName(L"P") != nullptr, r.exists);
    // An object that was dropped has no axis to ask.
    if (r.exists) {
      EXPECT_EQ(Object(L"P")->GetAxis(0)->size, r.width);
    }
  }
  // at run time a path is taken as given, and a failure leaves the default showing
  ASSERT_TRUE(Load("<PICTURE name='P' file_default_picture='square.png'/>"));
  auto* picture = dynamic_cast<CPictureGuiObj*>(Object(L"P"));
  Send(L"P", {{L"file_picture", Utf8ToWide(dir_ + "/wide.png")}});
  EXPECT_EQ(picture->Drawn()->GetWidth(), 200);
  // wide.png is in the skin folder, but the bare name is not looked up there. The failure brings
  // back the default, 20 wide, and does not keep the picture of 200 shown just before.
  Send(L"P", {{L"file_picture", L"wide.png"}});
  EXPECT_EQ(picture->Drawn()->GetWidth(), 20);
}

}  // namespace
}  // namespace GuiLib::widgettest
