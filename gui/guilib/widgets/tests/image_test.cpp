// Images: files of the skin and absolute paths at run time, a failed load keeping the image,
// fitting with the aspect ratio, repeated drawing, and the guards against empty pictures.
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/ImageGuiObj.h"
#include "gui/guilib/widgets/ResizedImageGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace GuiLib::widgettest {
namespace {

// Loads short skins around an IMAGE, RESIZED_IMAGE or ICON and checks the picture the object
// holds, its placement, its pixels or its hits. SetUp writes the pictures before a test calls
// Load, so the skin text can name them at once. They differ in width (200, 20, 4 and 30), which
// lets a test tell from the width alone which file was loaded. The helpers look the object up on
// each call, as another Load brings another skin.
class ImageTest : public WidgetTest {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    auto solid = [](int alpha) {
      return [alpha](int, int, unsigned char* p) {
        p[0] = 255;
        p[1] = p[2] = 0;
        p[3] = static_cast<unsigned char>(alpha);
      };
    };
    testskin::WriteRgbaPng(dir_ + "/wide.png", 200, 100, solid(255));
    testskin::WriteRgbaPng(dir_ + "/small.png", 20, 10, solid(255));
    testskin::WriteRgbaPng(dir_ + "/half.png", 4, 4, solid(128));
    std::filesystem::create_directories(sandbox_.Root() + "/elsewhere");
    // Kept out of the skin folder, so that loading it shows an absolute path being used and not a
    // search in the skin.
    testskin::WriteRgbaPng(sandbox_.Root() + "/elsewhere/other.png", 30, 15, solid(255));
  }
  CImageGuiObj* Image(const wchar_t* name = L"I") { return dynamic_cast<CImageGuiObj*>(Object(name)); }
  int32_t DrawnWidth() { return Image()->Drawn() ? Image()->Drawn()->GetWidth() : 0; }
};

TEST_F(ImageTest, NewFilesComeFromTheSkinOrAPathAndAFailureKeepsTheImage) {
  ASSERT_TRUE(Load("<IMAGE name='I' file_image='small.png'>" + Note("ImageChanged", "changed") +
                   Note("ImageLoadFailed", "failed") + "</IMAGE>"));
  // Drops the events of the load itself, as each step below expects exactly one of its own.
  Seen();
  auto* control = static_cast<IImageControl*>(gui_->GetApp()->GetControl(L"I", IID_IImageControl));
  ASSERT_NE(control, nullptr);
  struct Step {
    const char* label;
    std::wstring file;
    const wchar_t* event;
    int32_t width;
  } steps[] = {
      {"a file of the skin", L"./wide.png", L"changed", 200},
      {"an absolute path", Utf8ToWide(sandbox_.Root() + "/elsewhere/other.png"), L"changed", 30},
      {"a file that is not there", L"./missing.png", L"failed", 30},
      {"a skin file without ./ is a path as given", L"small.png", L"failed", 30},
  };
  // The steps build on each other: both failures expect 30, the width of other.png left by the
  // second step.
  for (const Step& s : steps) {
    control->SetImage(s.file);
    EXPECT_EQ(Seen(), std::vector<std::wstring>{s.event}) << s.label;
    EXPECT_EQ(DrawnWidth(), s.width) << s.label;
    std::wstring file;
    // The property gives the path last asked for, even when it failed: it reads ./missing.png
    // while the picture 30 wide is still drawn.
    Object(L"I")->GetRunTimePropValue(L"!file_image", file);
    EXPECT_EQ(file, s.file) << s.label;
  }
}

TEST_F(ImageTest, ScaleToFitKeepsTheRatioAndPlacesByAlign) {
  struct Row {
    const char* label;
    std::string attributes;
    int32_t width, height;
    GuiPoint offset;
  } rows[] = {
      {"wide in a square, centred", "align='0'", 100, 50, {0, 25}},
      {"wide in a square, at the top", "align='-1'", 100, 50, {0, 0}},
      {"wide in a square, at the bottom", "align='1'", 100, 50, {0, 50}},
  };
  // wide.png is 200 x 100, so the width decides the scale: 100 / 200 gives 100 x 50. The 50 rows
  // left over go below for align -1, half above and half below for 0 (offset 25), and above for 1.
  for (const Row& r : rows) {
    ASSERT_TRUE(
        Load("<IMAGE name='I' file_image='wide.png' scale_to_fit='T' width='100' height='100' " + r.attributes + "/>"));
    Image()->SetRect(GuiRect::FromXYWH(0, 0, 100, 100));
    ASSERT_NE(Image()->Drawn(), nullptr) << r.label;
    EXPECT_EQ(Image()->Drawn()->GetWidth(), r.width) << r.label;
    EXPECT_EQ(Image()->Drawn()->GetHeight(), r.height) << r.label;
    EXPECT_EQ(Image()->ImageOffset().x, r.offset.x) << r.label;
    EXPECT_EQ(Image()->ImageOffset().y, r.offset.y) << r.label;
  }
}

TEST_F(ImageTest, EmptyPicturesBoxesAndReflectionsDivideNothing) {
  struct Row {
    const char* label;
    std::string element;
  } rows[] = {
      {"no picture, fitted", "<IMAGE name='I' scale_to_fit='T' stretchX='1' stretchY='1'/>"},
      {"no picture, keeping its ratio", "<IMAGE name='I' preserve_aspect_ratio='T' width='30' height='30'/>"},
      {"a box of no height", "<IMAGE name='I' file_image='wide.png' scale_to_fit='T' width='100' height='0'/>"},
      {"a reflection of no height", "<IMAGE name='I' file_image='small.png' reflection='T' reflection_height='0'/>"},
      {"a picture too short to reflect",
       "<IMAGE name='I' file_image='small.png' reflection='T' reflection_height='5'/>"},
  };
  // No result is compared after the draw: a row passes when layout, SetRect and Draw run to their
  // end, as an integer division by zero would stop the program.
  for (const Row& r : rows) {
    ASSERT_TRUE(Load("<HBOX stretchX='1' stretchY='1'>" + r.element + "</HBOX>")) << r.label;
    IBitmap* target = nullptr;
    IBitmap::CreateBitmap(target);
    ASSERT_TRUE(target->Create(300, 200, false));
    Image()->SetRect(GuiRect::FromXYWH(0, 0, 100, 0));
    Image()->Draw(target, GuiRect(0, 0, 299, 199));
    IBitmap::ReleaseBitmap(target);
  }
}

TEST_F(ImageTest, DrawnThreeTimesAHalfTransparentImageIsDenser) {
  int alpha[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Load(std::string("<IMAGE name='I' file_image='half.png' N='") + (i == 0 ? "1" : "3") + "'/>"));
    IBitmap* target = nullptr;
    IBitmap::CreateBitmap(target);
    ASSERT_TRUE(target->Create(10, 10, false));
    target->Fill(GuiColor::RGBA(0, 0, 0, 0));
    GuiRect r;
    Image()->GetRect(r);
    // The offsets move the image's corner to the target's (0,0), so pixel (1,1) lies inside the 4
    // x 4 picture wherever layout put it.
    Image()->Draw(target, GuiRect(0, 0, 9, 9), -r.left, -r.top);
    alpha[i] = target->ConstPixelAt(1, 1)[3];
    IBitmap::ReleaseBitmap(target);
  }
  EXPECT_GE(alpha[0], 126);
  EXPECT_LE(alpha[0], 130);
  // The layers add up to about 128, 192, then 223. The bound of 200 lies above two layers, so a
  // draw that leaves one out fails.
  EXPECT_GT(alpha[1], 200) << "three layers of half cover most";
}

}  // namespace
}  // namespace GuiLib::widgettest

namespace GuiLib::widgettest {
namespace {

TEST_F(ImageTest, ResizedImagesStretchAndIconsOnlyHoldTheirPicture) {
  testskin::WriteRgbaPng(dir_ + "/holed.png", 10, 10, [](int x, int, unsigned char* p) {
    p[0] = p[1] = p[2] = 255;
    p[3] = x < 5 ? 255 : 0;
  });
  ASSERT_TRUE(
      Load("<RESIZED_IMAGE name='R' position='(0,0)' width='40' height='20' file_image='holed.png'/>"
           "<ICON name='Ic' file_image='small.png'/>"));
  GuiRect r = RectOf(L"R");
  EXPECT_EQ(r.Width(), 40);
  EXPECT_EQ(Object(L"R")->HitTest(r.left + 2, r.top + 2, nullptr), Object(L"R"));
  // Ten columns stretched to 40 cover 4 pixels each: left + 2 falls in column 0, which is opaque,
  // and right - 2 in column 9, which is not.
  EXPECT_EQ(Object(L"R")->HitTest(r.right - 2, r.top + 2, nullptr), nullptr) << "transparent pixels let clicks by";
  auto* icon = static_cast<IIconControl*>(gui_->GetApp()->GetControl(L"Ic", IID_IIconControl));
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(icon->GetBitmap(), nullptr);
  EXPECT_EQ(icon->GetBitmap()->GetWidth(), 20);
  GuiRect ir = RectOf(L"Ic");
  // small.png is opaque throughout, so the null comes from the icon taking no hits, not from a
  // hole in its picture.
  EXPECT_EQ(Object(L"Ic")->HitTest(ir.left, ir.top, nullptr), nullptr);
}

}  // namespace
}  // namespace GuiLib::widgettest
