// Boxes and layers: the share-out of free space, spacing and margins, collapsed children,
// alignment across, clipping, control look-up through containers and a layer's hit order;
// and the placeholder and script loader.
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

namespace GuiLib::widgettest {
namespace {

// A child's extent along the box: left and width in an HBOX, top and height in a VBOX.
struct Span {
  int32_t start, length;
};

// The box fills a window of 300 by 200. Stretches of 1 and 2 share 300 as 100 and 200. A minimum
// of 150 lifts the first above its 100 and leaves 150 for the second; a maximum of 50 holds the
// first below its 150 and the second takes 250. In the vertical row 200 is shared 1 to 3, as 50
// and 150.
TEST_F(WidgetTest, BoxesShareTheirSpaceByStretchWithinMinimaAndMaxima) {
  struct Row {
    const char* label;
    std::string box;       // the box's opening tag's attributes
    std::string children;  // RECORDERs named A, B (and C)
    bool vertical;
    Span a, b;
  } rows[] = {
      {"1 to 2",
       "",
       "<RECORDER name='A' stretchX='1' stretchY='1'/><RECORDER name='B' stretchX='2' stretchY='1'/>",
       false,
       {0, 100},
       {100, 200}},
      {"a minimum on the first",
       "",
       "<RECORDER name='A' stretchX='1' minX='150' stretchY='1'/><RECORDER name='B' stretchX='2' stretchY='1'/>",
       false,
       {0, 150},
       {150, 150}},
      {"a maximum on the first",
       "",
       "<RECORDER name='A' stretchX='1' maxX='50' stretchY='1'/><RECORDER name='B' stretchX='1' stretchY='1'/>",
       false,
       {0, 50},
       {50, 250}},
      {"a fixed child",
       "",
       "<RECORDER name='A' width='40' stretchY='1'/><RECORDER name='B' stretchX='1' stretchY='1'/>",
       false,
       {0, 40},
       {40, 260}},
      {"spacing, margins and a collapsed child between",
       "spacing='10' margins='(5,0,5,0)'",
       "<RECORDER name='A' stretchX='1' stretchY='1'/><RECORDER name='C' stretchX='1' collapsed='T'/>"
       "<RECORDER name='B' stretchX='1' stretchY='1'/>",
       false,
       {5, 140},
       {155, 140}},
      {"vertical, 1 to 3",
       "",
       "<RECORDER name='A' stretchX='1' stretchY='1'/><RECORDER name='B' stretchX='1' stretchY='3'/>",
       true,
       {0, 50},
       {50, 150}},
  };
  // In the spacing row the collapsed child takes neither a share nor a gap: 300 less margins of 5
  // + 5 and one gap of 10 leaves 280, so A and B get 140 each and B starts at 5 + 140 + 10 = 155.
  // Counting the collapsed child would give two gaps and smaller shares.
  for (const Row& r : rows) {
    std::string tag = r.vertical ? "VBOX" : "HBOX";
    ASSERT_TRUE(
        Load("<" + tag + " name='Box' stretchX='1' stretchY='1' " + r.box + ">" + r.children + "</" + tag + ">"))
        << r.label;
    GuiRect a = RectOf(L"A"), b = RectOf(L"B");
    Span got[2] = {{r.vertical ? a.top : a.left, r.vertical ? a.Height() : a.Width()},
                   {r.vertical ? b.top : b.left, r.vertical ? b.Height() : b.Width()}};
    EXPECT_EQ(got[0].start, r.a.start) << r.label;
    EXPECT_EQ(got[0].length, r.a.length) << r.label;
    EXPECT_EQ(got[1].start, r.b.start) << r.label;
    EXPECT_EQ(got[1].length, r.b.length) << r.label;
  }
}

// The window is 200 high and the child 20, so 180 is free: alignment -1 puts all of it below the
// child, 0 puts 90 on each side and 1 puts all of it above.
TEST_F(WidgetTest, ChildrenAreAlignedAcrossTheBox) {
  struct Row {
    const char* label;
    const char* align;
    int32_t top;
  } rows[] = {{"start", "-1", 0}, {"centre", "0", 90}, {"end", "1", 180}};
  for (const Row& r : rows) {
    ASSERT_TRUE(Load(std::string("<HBOX stretchX='1' stretchY='1'><RECORDER name='A' width='30' height='20' align='") +
                     r.align + "'/></HBOX>"));
    EXPECT_EQ(RectOf(L"A").top, r.top) << r.label;
    EXPECT_EQ(RectOf(L"A").Height(), 20) << r.label;
  }
}

// Three widths of 2,000,000,000 and two gaps of the same size add up to 10,000,000,000, far past
// the 2,147,483,647 that an int32_t holds.
TEST_F(WidgetTest, SizesWhoseSumPassesThirtyTwoBitsAreHeldToTheLargest) {
  ASSERT_TRUE(
      Load("<HBOX name='Box' spacing='2000000000'><RECORDER name='A' width='2000000000' height='10'/>"
           "<RECORDER name='B' width='2000000000' height='10'/>"
           "<RECORDER name='C' stretchX='1' minX='2000000000' height='10'/></HBOX>"));
  int32_t w = 0, h = 0;
  Object(L"Box")->MeasureSize(w, h);
  EXPECT_EQ(w, INT32_MAX);
  // Across the box the children do not add up; the tallest one counts.
  EXPECT_EQ(h, 10);
  // Laid out in a small rectangle, nobody's place wraps round to a negative one.
  Object(L"Box")->SetRect(GuiRect::FromXYWH(0, 0, 300, 10));
  EXPECT_EQ(RectOf(L"A").left, 0);
  // B would start at 4,000,000,000, past the largest value. Once B is held there C cannot lie
  // further right, which is why C is only required not to lie left of B.
  EXPECT_GT(RectOf(L"B").left, RectOf(L"A").left);
  EXPECT_GE(RectOf(L"C").left, RectOf(L"B").left);
}

// The two windows grow too large in different ways: W through a child wider than any screen, Huge
// through its own width and height.
TEST_F(WidgetTest, AWindowAskedToBeLargerThanTheScreenIsHeldToIt) {
  ASSERT_TRUE(Load("<RECORDER name='Big' width='2000000000' height='10'/>",
                   "<WINDOW name='Huge' position='(0,0)' width='100000' height='100000'/>"));
  int32_t sw = 0, sh = 0;
  GetScreenSize(sw, sh);
  ASSERT_GT(sw, 0);
  for (const wchar_t* name : {L"W", L"Huge"}) {
    IWindow* window = gui_->GetApp()->FindWindow(name);
    ASSERT_NE(window, nullptr) << WideToUtf8(name);
    int32_t w = 0, h = 0;
    window->GetSize(w, h);
    EXPECT_LE(w, sw) << WideToUtf8(name);
    EXPECT_LE(h, sh) << WideToUtf8(name);
    // The window's size alone is not enough: its back buffer must have been made, and must fit the
    // screen too.
    ASSERT_NE(window->GetBackBuffer(), nullptr) << WideToUtf8(name);
    EXPECT_LE(window->GetBackBuffer()->GetWidth(), sw) << WideToUtf8(name);
  }
}

// The child's minimum of 400 is wider than the window's 300. The attribute changes only whether
// the box clips; the child is laid out at 400 either way.
TEST_F(WidgetTest, ABoxSmallerThanItsChildrenClipsThemOnlyWhenAllowed) {
  for (bool allowed : {false, true}) {
    ASSERT_TRUE(Load(std::string("<HBOX name='Box' stretchX='1' stretchY='1' allow.clipped.children='") +
                     (allowed ? "T" : "F") + "'><RECORDER name='A' stretchX='1' minX='400' stretchY='1'/></HBOX>"));
    auto* box = dynamic_cast<CHVBoxGuiObj*>(Object(L"Box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->ClipsChildren(), allowed);
    EXPECT_EQ(RectOf(L"A").Width(), 400) << "the child keeps its minimum";
  }
}

TEST_F(WidgetTest, ControlsAreFoundThroughNestedBoxesAndLayers) {
  ASSERT_TRUE(
      Load("<VBOX name='Outer' stretchX='1' stretchY='1'><LAYER name='Stack' stretchX='1' stretchY='1'>"
           "<RECORDER name='Under' stretchX='1' stretchY='1'/>"
           "<HBOX name='Inner' stretchX='1' stretchY='1'><RECORDER name='Top' stretchX='1' stretchY='1'/></HBOX>"
           "</LAYER></VBOX>"));
  IAppGui* app = gui_->GetApp();
  // GetControl answers for the interface its id names, so the id and the type in the static_cast
  // have to be changed together.
  auto* inner = static_cast<IBoxControl*>(app->GetControl(L"Inner", IID_IBoxControl));
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->IsHorizontal());
  EXPECT_EQ(inner->GetMainStretch(), 1);
  EXPECT_NE(app->GetControl(L"Outer", IID_IBoxControl), nullptr);
  EXPECT_EQ(app->GetControl(L"Stack", IID_IGuiControl), nullptr) << "a layer answers nothing for itself";
  EXPECT_EQ(app->GetControl(L"Nobody", IID_IGuiControl), nullptr);
  // The layer's children share its rectangle; the later one is on top.
  EXPECT_EQ(RectOf(L"Under").Width(), RectOf(L"Top").Width());
  std::list<IGuiObject*> under;
  // The search goes down through Inner: the answer is the recorder inside the box, not the box
  // itself.
  IGuiObject* hit = Object(L"Stack")->HitTest(10, 10, &under);
  EXPECT_EQ(hit, Object(L"Top"));
  // Hidden through the control: not drawn, not hit, still laid out.
  inner->SetMainStretch(1);
  static_cast<IGuiControl*>(app->GetControl(L"Inner", IID_IGuiControl))->SetHidden(true);
  // Hiding Inner takes Top out of the search with it, so the point falls through to the layer's
  // earlier child.
  EXPECT_EQ(Object(L"Stack")->HitTest(10, 10, nullptr), Object(L"Under"));
}

TEST_F(WidgetTest, PlaceholdersKeepEveryAttributeAndScriptsRunInOrder) {
  lumetra::testing::WriteFile(dir_ + "/one.lua", "order = 'one'");
  // The second script appends to the variable the first one set, so the output "one two" needs
  // both to run, in this order and in the same Lua state, although bad.lua fails between them.
  lumetra::testing::WriteFile(dir_ + "/two.lua", "order = order .. ' two' OutputDebugString(order)");
  lumetra::testing::WriteFile(dir_ + "/bad.lua", "this is no lua");
  ASSERT_TRUE(
      Load("<MENU_ITEM name='Item' value='Play' itemid='7'><NOOP name='Child'/></MENU_ITEM>"
           "<LUA_SCRIPT name='S1' file_script='one.lua'/><LUA_SCRIPT name='Bad' file_script='bad.lua'/>"
           "<LUA_SCRIPT name='S2' file_script='two.lua'/>"));
  IGuiObject* item = Object(L"Item");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetTag(), L"MENU_ITEM");
  ASSERT_NE(item->GetStringValue(L"value"), nullptr);
  EXPECT_EQ(*item->GetStringValue(L"value"), L"Play");
  EXPECT_EQ(*item->GetStringValue(L"itemid"), L"7");
  EXPECT_NE(Object(L"Child"), nullptr);
  // An action can add an attribute the element did not have (checked) as well as replace one it
  // had (value).
  EXPECT_TRUE(Send(L"Item", {{L"checked", L"T"}, {L"value", L"Stop"}}));
  EXPECT_EQ(*item->GetStringValue(L"checked"), L"T");
  EXPECT_EQ(*item->GetStringValue(L"value"), L"Stop");
  EXPECT_NE(Object(L"Bad"), nullptr) << "a failing script does not fail its element";
  bool sawOrder = false;
  // Other debug output may be among the records, so one match anywhere is enough.
  for (const auto& r : LumetraDebugOutputTakeRecords()) sawOrder = sawOrder || r.text == L"one two";
  EXPECT_TRUE(sawOrder);
}

}  // namespace
}  // namespace GuiLib::widgettest
