// Buttons: the image a state shows, clicks through the display, drags off, disabled buttons,
// selection commands and keys.
#include "gui/guilib/IAppGui.h"
#include "gui/guilib/IBitmap.h"
#include "gui/guilib/widgets/ButtonGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <win/lumetra_test_hooks.h>
#include <win/display.h>
#include <win/window.h>

#include <gtest/gtest.h>

namespace GuiLib::widgettest {
namespace {

class ButtonTest : public WidgetTest {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // Each image tells itself by its width.
    const struct {
      const char* name;
      int width;
    } images[] = {{"normal", 20}, {"normal_selected", 21}, {"hover", 22}, {"down", 23}, {"disabled", 24}};
    for (const auto& i : images)
      testskin::WriteRgbaPng(dir_ + "/" + i.name + ".png", i.width, 10, [](int, int, unsigned char* p) {
        p[0] = p[1] = p[2] = 200;
        p[3] = 255;
      });
  }
  CButtonGuiObj* Button() { return dynamic_cast<CButtonGuiObj*>(Object(L"B")); }
  std::string Events() {
    std::string notes;
    for (const char* e : {"MouseLButtonDown", "ButtonPressed", "MouseLButtonUp", "ButtonReleased", "selected",
                          "deselected"})
      notes += Note(e, e);
    return notes;
  }
  // The screen point of window coordinates (the window sits at (50, 50)).
  void PointerAt(int x, int y) {
    LumetraTimerClockAdvance(1000);  // no two presses pair into a double click
    LumetraDisplayMovePointer(50 + x, 50 + y);
    Pump();
  }
  void Press(bool down) {
    LumetraDisplayButton(1, down);
    Pump();
  }
};

TEST_F(ButtonTest, TheImageOfAStateFallsBackInOrder) {
  struct Row {
    const char* label;
    std::string files;
    bool selected;
    int32_t width;
  } rows[] = {
      {"only normal, selected in hover", "file_normal='normal.png'", true, 20},
      {"normal selected stands in for hover selected", "file_normal='normal.png' file_normal_selected='normal_selected.png' "
       "file_hover='hover.png'", true, 21},
      {"hover unselected", "file_normal='normal.png' file_hover='hover.png'", false, 22},
      {"hover unselected stands in for hover selected", "file_normal='normal.png' file_hover='hover.png'", true, 22},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Load("<BUTTON name='B' position='(10,10)' " + r.files + (r.selected ? " selected='T'" : "") + "/>"))
        << r.label;
    Button()->OnMouseOver(15, 15);
    ASSERT_EQ(Button()->GetState(), CButtonGuiObj::kHover) << r.label;
    ASSERT_NE(Button()->CurrentImage(), nullptr) << r.label;
    EXPECT_EQ(Button()->CurrentImage()->GetWidth(), r.width) << r.label;
  }
  Load("<BUTTON name='B' file_hover='hover.png'/>");
  EXPECT_EQ(Object(L"B"), nullptr) << "no normal image: Init fails";
}

TEST_F(ButtonTest, AClickReleasesOnlyOverTheButton) {
  ASSERT_TRUE(Load("<BUTTON name='B' position='(10,10)' file_normal='normal.png' file_down='down.png'>" + Events() +
                   "</BUTTON>"));
  Seen();
  struct Row {
    const char* label;
    int releaseX;
    std::vector<std::wstring> events;
  } rows[] = {
      {"released over it", 15, {L"MouseLButtonDown", L"ButtonPressed", L"MouseLButtonUp", L"ButtonReleased"}},
      {"dragged off and released", 200, {L"MouseLButtonDown", L"ButtonPressed"}},
  };
  for (const Row& r : rows) {
    PointerAt(15, 15);
    Press(true);
    EXPECT_EQ(Button()->GetState(), CButtonGuiObj::kDown) << r.label;
    PointerAt(r.releaseX, 15);
    Press(false);
    EXPECT_EQ(Seen(), r.events) << r.label;
    EXPECT_EQ(GetCapture(), nullptr) << r.label;
  }
  // Disabled: no events, the disabled image.
  Send(L"B", {{L"disabled", L"T"}});
  PointerAt(15, 15);
  Press(true);
  Press(false);
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Button()->GetState(), CButtonGuiObj::kDisabled);
}

TEST_F(ButtonTest, SelectionCommandsAndKeys) {
  ASSERT_TRUE(Load("<BUTTON name='B' file_normal='normal.png'>" + Events() + "</BUTTON>"));
  Seen();
  Send(L"B", {{L"fire.event", L"toggle.select"}});
  Send(L"B", {{L"fire.event", L"toggle.select"}});
  Send(L"B", {{L"selected", L"F"}});
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"selected", L"deselected"}));
  std::wstring selected;
  ASSERT_TRUE(Object(L"B")->GetRunTimePropValue(L"!selected", selected));
  EXPECT_EQ(selected, L"F");
  for (int key : {13, 32}) {
    Button()->OnKey(key);
    EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"ButtonPressed", L"ButtonReleased"})) << key;
    EXPECT_EQ(Button()->GetState(), CButtonGuiObj::kNormal) << key;
  }
}

}  // namespace
}  // namespace GuiLib::widgettest
