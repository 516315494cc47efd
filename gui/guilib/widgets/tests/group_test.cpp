// Groups, rectangles, cursors and font loaders.
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/timer/ICursor.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace GuiLib::widgettest {
namespace {

TEST_F(WidgetTest, AGroupEnclosesItsChildrenAtTheirPositions) {
  // The declared 20 x 20 is smaller than what the child needs, so the expected size comes from the
  // child alone: 30 + 10 = 40 wide and 40 + 5 = 45 high.
  ASSERT_TRUE(
      Load("<GROUP name='G' position='(10,10)' width='20' height='20'>"
           "<RECORDER name='A' position='(30,40)' width='10' height='5'/></GROUP>"));
  GuiRect g = RectOf(L"G"), a = RectOf(L"A");
  EXPECT_EQ(g.Width(), 40);
  EXPECT_EQ(g.Height(), 45);
  // Measured from the group's corner, so the check holds wherever the group itself lands.
  EXPECT_EQ(a.left, g.left + 30);
  EXPECT_EQ(a.top, g.top + 40);
  EXPECT_NE(gui_->GetApp()->GetControl(L"G", IID_IGuiControl), nullptr);
}

TEST_F(WidgetTest, ARectangleFillsLessItsMarginsWithItsAlphaTimesTheObjects) {
  struct Row {
    const char* label;
    std::string attributes;
    int alphaInside;  // at (5, 5) of the 10 x 10 object
  } rows[] = {
      {"half of half", "color='(255,0,0,128)' alpha='128'", 64},
      {"opaque", "color='(0,255,0,255)'", 255},
      {"margins larger than the object", "color='(0,0,255,255)' margins='(6,0,6,0)'", 0},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Load("<RECT name='R' position='(0,0)' width='10' height='10' " + r.attributes + "/>")) << r.label;
    IBitmap* bitmap = nullptr;
    IBitmap::CreateBitmap(bitmap);
    ASSERT_TRUE(bitmap->Create(20, 20, false));
    // Starts fully transparent, so any alpha read back below was put there by Draw.
    bitmap->Fill(GuiColor::RGBA(0, 0, 0, 0));
    GuiRect rect = RectOf(L"R");
    // The negative offsets move the object's corner to the bitmap's origin. Pixel (5, 5) then
    // falls inside the 10 x 10 object and (15, 15) outside it, which shows that the fill doesn't
    // spill over.
    Object(L"R")->Draw(bitmap, GuiRect(0, 0, 19, 19), -rect.left, -rect.top);
    EXPECT_EQ(bitmap->ConstPixelAt(5, 5)[3], r.alphaInside) << r.label;
    EXPECT_EQ(bitmap->ConstPixelAt(15, 15)[3], 0) << r.label;
    IBitmap::ReleaseBitmap(bitmap);
  }
}

TEST_F(WidgetTest, CursorsNeedALoadableImage) {
  testskin::WriteRgbaPng(dir_ + "/hand.png", 16, 16,
                         [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  // The file exists but can't be decoded, which is a different case from naming no image.
  lumetra::testing::WriteFile(dir_ + "/broken.png", "not a png");
  struct Row {
    const char* label;
    std::string element;
    bool answers;
  } rows[] = {
      {"a loadable image", "<CURSOR name='Cur' file_image='hand.png'/>", true},
      {"an image that does not load", "<CURSOR name='Cur' file_image='broken.png'/>", false},
      {"no image", "<CURSOR name='Cur'/>", false},
  };
  for (const Row& r : rows) {
    // The result isn't asserted because two rows have no usable image; gui_ is tested for null
    // before it is used.
    Load(r.element);
    auto* control =
        gui_ ? static_cast<ICursorControl*>(gui_->GetApp()->GetControl(L"Cur", IID_ICursorControl)) : nullptr;
    // A missing control, a null cursor and an empty cursor all count as no answer.
    EXPECT_EQ(control != nullptr && control->GetCursor() && !control->GetCursor()->IsEmpty(), r.answers) << r.label;
  }
}

TEST_F(WidgetTest, FontLoadersRegisterAFamilyOnce) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  // F1 must come first: F2 repeats its family name with a file that doesn't exist, and the load
  // must still succeed.
  ASSERT_TRUE(Load("<FONT_LOADER name='F1' font_name='SkinFace' file_regular='" + dejavu +
                   "DejaVuSans.ttf' file_bold='" + dejavu +
                   "DejaVuSans-Bold.ttf'/>"
                   "<FONT_LOADER name='F2' font_name='SkinFace' file_regular='missing.ttf'/>"
                   "<FONT_LOADER name='F3' font_name='NoFiles'/>"
                   "<TEXT name='T' text='Face' font_name='SkinFace' font_height='12'/>"));
  EXPECT_NE(Object(L"F2"), nullptr);
  EXPECT_NE(Object(L"F3"), nullptr) << "no regular file: nothing registered, still there";
  EXPECT_GT(RectOf(L"T").Width(), 0) << "the text renders in the registered face";
}

// The renderer that draws from a skin's font files finds them by the names the skin gives,
// relative to its folder.
TEST_F(WidgetTest, TheFreeTypeRendererFindsALoadersFontsInTheSkinFolder) {
  std::filesystem::create_directories(dir_ + "/fonts");
  // copy_file creates no directories and fails if the target exists, so the folder is made first
  // and dir_ must not already hold this font.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir_ + "/fonts/face.ttf");
  // The renderer switch is static and outlives the test. The destructor turns it off even when
  // ASSERT_TRUE returns early, so later tests don't inherit it.
  struct FreeTypeOn {
    FreeTypeOn() { IBitmap::UseFreeTypeText(true); }
    ~FreeTypeOn() { IBitmap::UseFreeTypeText(false); }
  } on;
  ASSERT_TRUE(
      Load("<FONT_LOADER name='F' font_name='SkinFolderFace' file_regular='fonts/face.ttf'/>"
           "<TEXT name='T' text='Face' font_name='SkinFolderFace' font_height='12'/>"));
  EXPECT_GT(RectOf(L"T").Width(), 0) << "the text renders in the skin's face";
}

}  // namespace
}  // namespace GuiLib::widgettest
