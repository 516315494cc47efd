// Buttons: the image a state shows, clicks through the display, drags off, disabled buttons,
// selection commands and keys.
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/widgets/ButtonGuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"
#include "gui/guilib/window/Window.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace GuiLib::widgettest {
namespace {

// Drives buttons with the headless display's pointer and mouse button, so a click takes the same
// way through the window as a real one. Tests call the object's own methods where only its
// reaction matters.
class ButtonTest : public WidgetTest {
protected:
  // The base class must go first, as it makes the folder the images are written to.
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
  // Looked up afresh on each call, because each Load builds new objects; null when the skin holds
  // no such button.
  CButtonGuiObj* Button() { return dynamic_cast<CButtonGuiObj*>(Object(L"B")); }
  // Each note carries its event's own name, so Seen() returns the events in the order they fired.
  std::string Events() {
    std::string notes;
    for (const char* e :
         {"MouseLButtonDown", "ButtonPressed", "MouseLButtonUp", "ButtonReleased", "selected", "deselected"})
      notes += Note(e, e);
    return notes;
  }
  // The screen point of window coordinates (the window sits at (50, 50)).
  void PointerAt(int x, int y) {
    LumetraTimerClockAdvance(1000);  // no two presses pair into a double click
    LumetraDisplayMovePointer(50 + x, 50 + y);
    // The input has to be worked off before a test reads the button's state.
    PumpPending();
  }
  // Acts where PointerAt last left the pointer, so a drag is a press, a PointerAt and a release.
  void Press(bool down) {
    LumetraDisplayButton(1, down);
    PumpPending();
  }
};

// The rows show the order for a selected button in hover: normal_selected (21 wide) goes before
// hover (22), and hover before normal (20).
TEST_F(ButtonTest, TheImageOfAStateFallsBackInOrder) {
  struct Row {
    const char* label;
    std::string files;
    bool selected;
    int32_t width;
  } rows[] = {
      {"only normal, selected in hover", "file_normal='normal.png'", true, 20},
      {"normal selected stands in for hover selected",
       "file_normal='normal.png' file_normal_selected='normal_selected.png' "
       "file_hover='hover.png'",
       true, 21},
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
  // What Load returns does not matter here; the missing object is the proof.
  Load("<BUTTON name='B' file_hover='hover.png'/>");
  EXPECT_EQ(Object(L"B"), nullptr) << "no normal image: Init fails";
}

TEST_F(ButtonTest, AClickReleasesOnlyOverTheButton) {
  ASSERT_TRUE(Load("<BUTTON name='B' position='(10,10)' file_normal='normal.png' file_down='down.png'>" + Events() +
                   "</BUTTON>"));
  // Drops anything noted while loading, so that the first row starts from an empty log.
  Seen();
  struct Row {
    const char* label;
    int releaseX;
    std::vector<std::wstring> events;
  } rows[] = {
      {"released over it", 15, {L"MouseLButtonDown", L"ButtonPressed", L"MouseLButtonUp", L"ButtonReleased"}},
      {"dragged off and released", 200, {L"MouseLButtonDown", L"ButtonPressed"}},
  };
  // At x = 200 the pointer is far off the button, which starts at 10 and is at most 24 wide. The
  // press has been reported by then, but neither the mouse-up nor the release follows.
  for (const Row& r : rows) {
    PointerAt(15, 15);
    Press(true);
    EXPECT_EQ(Button()->GetState(), CButtonGuiObj::kDown) << r.label;
    PointerAt(r.releaseX, 15);
    Press(false);
    EXPECT_EQ(Seen(), r.events) << r.label;
    // A capture left behind would go on steering the mouse to this window, so the button has to
    // let go of it on both ways out.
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

// Three commands give two events: the toggles select and deselect, and setting selected to F on a
// button already deselected changes nothing and fires nothing.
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
  // Enter and Space. One OnKey call is a whole press: both button events fire, none of the mouse
  // events do, and the button is back to normal afterwards.
  for (int key : {13, 32}) {
    Button()->OnKey(key);
    EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"ButtonPressed", L"ButtonReleased"})) << key;
    EXPECT_EQ(Button()->GetState(), CButtonGuiObj::kNormal) << key;
  }
}

// ---- TEXT_BUTTON ----------------------------------------------------------------------------

const std::string kFont = " font_name='DejaVu Sans' font_height='12' font_color='(255,255,255,255)' ";

// Adds a background, a hover background and an icon to the images of ButtonTest. The sizes of the
// background and its borders are what the margins and widths expected below are worked out from.
class TextButtonTest : public ButtonTest {
protected:
  void SetUp() override {
    ButtonTest::SetUp();
    // A 20 x 16 background with 4-pixel borders, grey inside, dark border; a 6 x 6 red icon.
    testskin::WriteRgbaPng(dir_ + "/bg.png", 20, 16, [](int x, int y, unsigned char* p) {
      // The inside runs from 4 to 15 across and from 4 to 11 down, the same rectangle that Element
      // gives as resize_rect and inside_rect.
      bool border = x < 4 || y < 4 || x >= 16 || y >= 12;
      p[0] = p[1] = p[2] = border ? 20 : 120;
      p[3] = 255;
    });
    // One flat grey of 160, unlike the 120 inside the normal background, so a single pixel tells
    // which of the two is shown.
    testskin::WriteRgbaPng(dir_ + "/bg_hover.png", 20, 16, [](int, int, unsigned char* p) {
      p[0] = p[1] = p[2] = 160;
      p[3] = 255;
    });
    testskin::WriteRgbaPng(dir_ + "/icon.png", 6, 6, [](int, int, unsigned char* p) {
      p[0] = 255;
      p[1] = p[2] = 0;
      p[3] = 255;
    });
  }
  CTextButtonGuiObj* Text() { return dynamic_cast<CTextButtonGuiObj*>(Object(L"T")); }
  // The rectangles include their last pixel: on the 20 x 16 image the right margin is 20 - 15 - 1
  // = 4 and the bottom margin 16 - 11 - 1 = 4.
  static std::string Element(const std::string& extra, const std::string& body = "") {
    return "<TEXT_BUTTON name='T' position='(10,10)' file_normal='bg.png' resize_rect='(4,4,15,11)' "
           "inside_rect='(4,4,15,11)'" +
           kFont + extra + ">" + body + "</TEXT_BUTTON>";
  }
  // Measures with the font and height of kFont, so the expected widths hold whatever the font's
  // metrics are. A change to kFont has to be made here too.
  int32_t LabelWidth(const std::wstring& text) {
    int32_t w = 0, h = 0;
    IBitmap::MeasureText(h, text, L"DejaVu Sans", 12, false, false, false, true, w);
    return w;
  }
};

// Joins the calls into one string, so a single comparison checks their order and their number.
struct ListenerLog : ITextButtonListener {
  void OnTextButtonPressed(IGuiObject*) override { calls += "pressed,"; }
  void OnTextButtonReleased(IGuiObject*) override { calls += "released,"; }
  std::string calls;
};

TEST_F(TextButtonTest, SizesToItsContentWithinItsMargins) {
  struct Row {
    const char* label;
    std::string extra;
    bool icon;
    std::wstring text;
    int32_t minX;
  } rows[] = {
      {"label only", " text='Play'", false, L"Play", 0},
      {"icon and label", " text='Play' file_icon_normal='icon.png'", true, L"Play", 0},
      {"an empty text is one space", " text=''", false, L" ", 0},
      {"a minimum width pads the content", " text='Go' minX='200'", false, L"Go", 200},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Load(Element(r.extra))) << r.label;
    ASSERT_NE(Text(), nullptr) << r.label;
    EXPECT_EQ(Text()->Text(), r.text) << r.label;
    int32_t l, t, rt, b;
    Text()->GetMargins(l, t, rt, b);
    EXPECT_EQ(l, 4) << r.label;
    EXPECT_EQ(t, 4) << r.label;
    EXPECT_EQ(rt, 4) << r.label;
    EXPECT_EQ(b, 4) << r.label;
    ASSERT_NE(Text()->Label(), nullptr) << r.label;
    int32_t label = Text()->Label()->GetWidth();
    EXPECT_EQ(label, LabelWidth(r.text)) << r.label;
    // The minimum is room kept besides the label, not a floor for the whole button: with minX 200
    // the padding is 192 and the button is 8 + 192 + label, so 200 plus the label's width.
    int32_t pad = r.minX > 8 ? r.minX - 8 : 0;
    GuiRect rect = RectOf(L"T");
    EXPECT_EQ(rect.Width(), 8 + pad + (r.icon ? 6 : 0) + label) << r.label;
    // Icon and label stand side by side, so the taller of the two sets the height.
    int32_t content = std::max(r.icon ? 6 : 0, Text()->Label()->GetHeight());
    EXPECT_EQ(rect.Height(), 8 + content) << r.label;
    ASSERT_NE(Text()->CurrentBackground(), nullptr) << r.label;
    EXPECT_EQ(Text()->CurrentBackground()->GetWidth(), rect.Width()) << r.label << ": the background is stretched";
  }
  ASSERT_TRUE(Load("<TEXT_BUTTON name='T' text='x'" + kFont + "/>"));
  EXPECT_EQ(Object(L"T"), nullptr) << "no normal image: Init fails";
}

TEST_F(TextButtonTest, AlignmentPlacesTheIconAndLabel) {
  // A fixed width of 120 leaves room to move the content.
  int32_t label = LabelWidth(L"Ok");
  // x0 is where the icon starts, counted from the button's left. For a label 15 wide it is 4 on
  // the left, 4 + 56 - 3 - 7 = 50 in the centre and 120 - 4 - 6 - 15 = 95 on the right. The halves
  // are rounded down one by one, so joining them into one division could be a pixel off.
  struct Row {
    const char* label;
    int align;
    int32_t x0;
  } rows[] = {
      {"left", -1, 4},
      {"centred", 0, 4 + (120 - 8) / 2 - 6 / 2 - label / 2},
      {"right", 1, 120 - 4 - 6 - label},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Load(
        Element(" text='Ok' width='120' file_icon_normal='icon.png' label_align='" + std::to_string(r.align) + "'")))
        << r.label;
    EXPECT_EQ(RectOf(L"T").Width(), 120) << r.label;
    EXPECT_EQ(Text()->ContentLeft(), r.x0) << r.label;
    // The icon's red shows at x0 on the window's back buffer.
    auto* window = dynamic_cast<CWindow*>(gui_->GetApp()->FindWindow(L"W"));
    ASSERT_NE(window, nullptr);
    // Draws the window now, so that the pixels read below belong to the skin just loaded.
    window->Repaint();
    IBitmap* image = window->GetBackBuffer();
    GuiRect rect = RectOf(L"T");
    // Two pixels in from the icon's left edge, clear of its border with the background. Red is the
    // third byte of a pixel and green the second.
    const uint8_t* p = image->ConstPixelAt(rect.left + r.x0 + 2, rect.top + 4 + 2);
    EXPECT_GT(p[2], 200) << r.label;
    EXPECT_LT(p[1], 40) << r.label;
    // The border's grey is 20, so a value below 40 also shows that the inside's 120 was not
    // stretched over it.
    p = image->ConstPixelAt(rect.left + 1, rect.top + 1);
    EXPECT_LT(p[1], 40) << r.label << ": the border";
  }
}

TEST_F(TextButtonTest, EllipsisCutsTheLabelToTheMaximumWidth) {
  const std::string text = "A rather long label for a small button";
  ASSERT_TRUE(Load(Element(" text='" + text + "' ellipsis='T' stretchX='1' maxX='80'")));
  ASSERT_NE(Text()->Label(), nullptr);
  // Of the 80 pixels allowed, the margins take 4 on each side and leave 72 for the label. The next
  // check makes sure that the text was really cut and did not simply fit.
  EXPECT_LE(Text()->Label()->GetWidth(), 80 - 8);
  EXPECT_LT(Text()->Label()->GetWidth(), LabelWidth(Utf8ToWide(text)));
  // Without an ellipsis the label keeps its width.
  ASSERT_TRUE(Load(Element(" text='" + text + "' stretchX='1' maxX='80'")));
  EXPECT_EQ(Text()->Label()->GetWidth(), LabelWidth(Utf8ToWide(text)));
}

TEST_F(TextButtonTest, ClicksKeysSelectionAndTheListener) {
  ASSERT_TRUE(Load(Element(" text='Ok' file_hover='bg_hover.png'",
                           Events() + Note("MouseButtonDblClick", "double") + Note("MouseRButtonUp", "rup"))));
  ListenerLog listener;
  auto* control = static_cast<ITextButtonControl*>(gui_->GetApp()->GetControl(L"T", IID_ITextButtonControl));
  ASSERT_NE(control, nullptr);
  EXPECT_NE(gui_->GetApp()->GetControl(L"T", IID_IGuiControl), nullptr);
  control->SetListener(&listener);
  Seen();
  GuiRect r = RectOf(L"T");
  struct Row {
    const char* label;
    int releaseX;
    std::vector<std::wstring> events;
    std::string calls;
  } rows[] = {
      {"released over it",
       r.left + 5,
       {L"MouseLButtonDown", L"ButtonPressed", L"MouseLButtonUp", L"ButtonReleased"},
       "pressed,released,"},
      {"dragged off", 280, {L"MouseLButtonDown", L"ButtonPressed"}, "pressed,"},
  };
  for (const Row& row : rows) {
    // The listener only ever appends, so the calls of the row before have to go.
    listener.calls.clear();
    PointerAt(r.left + 5, r.top + 5);
    EXPECT_EQ(Text()->GetState(), CButtonGuiObj::kHover) << row.label;
    // The background has been stretched to the button's size, hence the tolerance around 160.
    EXPECT_NEAR(Text()->CurrentBackground()->ConstPixelAt(8, 8)[0], 160, 4) << row.label << ": the hover background";
    Press(true);
    EXPECT_EQ(Text()->GetState(), CButtonGuiObj::kDown) << row.label;
    // An x of 280 is off the button but still inside the window, which is 300 wide.
    PointerAt(row.releaseX, r.top + 5);
    Press(false);
    EXPECT_EQ(Seen(), row.events) << row.label;
    EXPECT_EQ(listener.calls, row.calls) << row.label;
  }
  // A double click fires none of the double-click events; a right release fires nothing.
  PointerAt(r.left + 5, r.top + 5);
  Text()->OnDoubleClick(r.left + 5, r.top + 5, 1);
  Text()->OnButtonUp(r.left + 5, r.top + 5, 2);
  EXPECT_TRUE(Seen().empty());
  // Keys, then the selection through commands and the interface.
  Text()->OnKey(13);
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"ButtonPressed", L"ButtonReleased"}));
  Send(L"T", {{L"fire.event", L"toggleSelected"}});
  EXPECT_TRUE(Seen().empty()) << "only BUTTON knows toggleSelected";
  Send(L"T", {{L"fire.event", L"toggle.select"}});
  Send(L"T", {{L"selected", L"F"}});
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"selected", L"deselected"}));
  // The actions above left the button deselected, so the toggle really selects it and
  // SetSelected(false) really undoes that. Without a change of state the missing events would
  // prove nothing.
  EXPECT_TRUE(control->ToggleSelected());
  control->SetSelected(false);
  EXPECT_FALSE(control->IsSelected());
  EXPECT_TRUE(Seen().empty()) << "the interface fires no events";
  // Disabled: no mouse input.
  Send(L"T", {{L"disabled", L"T"}});
  EXPECT_EQ(Text()->GetState(), CButtonGuiObj::kDisabled);
  PointerAt(r.left + 5, r.top + 5);
  Press(true);
  Press(false);
  EXPECT_TRUE(Seen().empty());
}

// A button whose command opens a window that takes the focus (the window's input is reset, its
// hovered object let go) shows no hover once the pointer has moved on; the next visit hovers it
// again.
TEST_F(TextButtonTest, AButtonWhoseCommandTakesTheFocusAwayIsNotLeftHovered) {
  // Showing the other window is the button's command, and it runs from inside the button's own
  // release event.
  const std::string opens = "<ACTION on.event='ButtonReleased' send.to='Other' hidden='F'/>";
  // It lies clear of W, which covers 50 to 350 across and 50 to 250 down, so it never comes
  // between the pointer and the button.
  const std::string other = "<WINDOW name='Other' hidden='T' position='(500,300)' width='60' height='40'/>";
  struct Row {
    const char* label;
    std::string element;
    // A function rather than a value, because the object exists only after the row's Load and the
    // two kinds are reached by different look-ups.
    std::function<int32_t()> state;
  } rows[] = {
      {"a BUTTON",
       "<BUTTON name='B' position='(10,10)' file_normal='normal.png' file_hover='hover.png'>" + opens + "</BUTTON>",
       [this] { return Button()->GetState(); }},
      {"a TEXT_BUTTON", Element(" text='Ok' file_hover='bg_hover.png'", opens), [this] { return Text()->GetState(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(Load(row.element, other));
    IWindow* window = gui_->GetApp()->FindWindow(L"Other");
    ASSERT_NE(window, nullptr);
    PointerAt(15, 15);
    ASSERT_EQ(row.state(), CButtonGuiObj::kHover);
    Press(true);
    Press(false);
    EXPECT_FALSE(window->IsHidden()) << "its command ran";
    // Moves within W but off the button. The hover must be gone here even though the window let go
    // of its hovered object when the focus left.
    PointerAt(200, 150);
    EXPECT_EQ(row.state(), CButtonGuiObj::kNormal);
    PointerAt(15, 15);
    EXPECT_EQ(row.state(), CButtonGuiObj::kHover);
  }
}

// Both kinds are named T here, so the same commands and look-ups serve either row.
TEST_F(TextButtonTest, ADisabledButtonRunsNothingFromTheKeyboard) {
  const struct {
    const char* label;
    std::string element;
  } rows[] = {
      {"BUTTON", "<BUTTON name='T' position='(10,10)' file_normal='normal.png' file_disabled='disabled.png'>" +
                     Events() + "</BUTTON>"},
      {"TEXT_BUTTON", Element(" text='Ok'", Events())},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(Load(r.element)) << r.label;
    Send(L"T", {{L"disabled", L"T"}});
    Seen();
    // The keys go straight to the object, past the window's focus handling, so the button itself
    // has to refuse them.
    for (int key : {13, 32}) Object(L"T")->OnKey(key);
    EXPECT_TRUE(Seen().empty()) << r.label;
    // Enabled again, the keys press it.
    Send(L"T", {{L"disabled", L"F"}});
    // Shows that the events were wired up all along, so the empty log above was due to the
    // disabled state.
    Object(L"T")->OnKey(32);
    EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"ButtonPressed", L"ButtonReleased"})) << r.label;
  }
}

TEST_F(TextButtonTest, SwitchingTheEllipsisLaysTheLabelOutAgain) {
  const std::string text = "A rather long label for a small button";
  const int32_t full = LabelWidth(Utf8ToWide(text));
  ASSERT_TRUE(Load(Element(" text='" + text + "' stretchX='1' maxX='80'")));
  ASSERT_NE(Text()->Label(), nullptr);
  EXPECT_EQ(Text()->Label()->GetWidth(), full);
  // The cut has to follow from the action alone, without a new text or a reload. Label() is asked
  // again after each action instead of being kept, as a new layout may bring a new image.
  Send(L"T", {{L"ellipsis", L"T"}});
  ASSERT_NE(Text()->Label(), nullptr);
  EXPECT_LE(Text()->Label()->GetWidth(), 80 - 8);
  Send(L"T", {{L"ellipsis", L"F"}});
  ASSERT_NE(Text()->Label(), nullptr);
  EXPECT_EQ(Text()->Label()->GetWidth(), full);
  // A new maximum width from an action moves the cut.
  Send(L"T", {{L"ellipsis", L"T"}});
  // With 1000 - 8 = 992 pixels of room the label fits whole although the ellipsis is on; the 60
  // that follows leaves 52 and cuts it again.
  Send(L"T", {{L"maxX", L"1000"}});
  ASSERT_NE(Text()->Label(), nullptr);
  EXPECT_EQ(Text()->Label()->GetWidth(), full);
  Send(L"T", {{L"maxX", L"60"}});
  ASSERT_NE(Text()->Label(), nullptr);
  EXPECT_LE(Text()->Label()->GetWidth(), 60 - 8);
}

// The background is 20 x 16. A right edge of 1000 would give a margin of 20 - 1000 - 1, which is
// held at 0, and a left edge of -30 is held at 0 as well, while the edges inside the image keep
// their 4.
TEST_F(TextButtonTest, AnInsideRectangleReachingPastTheImageKeepsItsMarginsInside) {
  struct Row {
    const char* label;
    const char* inside;
    int32_t left, top, right, bottom;
  } rows[] = {
      {"past the right and bottom", "(4,4,1000,900)", 4, 4, 0, 0},
      {"before the left and top", "(-30,-7,15,11)", 0, 0, 4, 4},
      {"wholly outside: no margins", "(40,40,60,60)", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // Written out because Element fixes its own inside_rect. The largest possible maxX together
    // with the ellipsis checks that taking the margins from it does not end in a tiny width that
    // cuts the label.
    ASSERT_TRUE(Load("<TEXT_BUTTON name='T' position='(10,10)' file_normal='bg.png' inside_rect='" +
                     std::string(r.inside) + "' text='Ok' maxX='2147483647' ellipsis='T'" + kFont + "/>"))
        << r.label;
    int32_t l, t, rt, b;
    Text()->GetMargins(l, t, rt, b);
    EXPECT_EQ(l, r.left) << r.label;
    EXPECT_EQ(t, r.top) << r.label;
    EXPECT_EQ(rt, r.right) << r.label;
    EXPECT_EQ(b, r.bottom) << r.label;
    ASSERT_NE(Text()->Label(), nullptr) << r.label;
    EXPECT_EQ(Text()->Label()->GetWidth(), LabelWidth(L"Ok")) << r.label << ": not cut";
    // The button is just as wide as its label and the margins that are left: 4 + 0 + label in the
    // first row, the label alone in the last.
    EXPECT_EQ(RectOf(L"T").Width(), r.left + r.right + LabelWidth(L"Ok")) << r.label;
  }
}

TEST_F(TextButtonTest, AStretchableButtonKeepsItsMinimumAcrossNewTexts) {
  ASSERT_TRUE(Load(Element(" text='Ok' stretchX='1' stretchY='1' minX='60' minY='30'")));
  auto* control = static_cast<ITextButtonControl*>(gui_->GetApp()->GetControl(L"T", IID_ITextButtonControl));
  ASSERT_NE(control, nullptr);
  // The same text three times must give the same minimum. If each round started from the minimum
  // the last one had worked out, instead of the 60 and 30 from the skin, the button would grow
  // with every new text.
  for (int round = 0; round < 3; ++round) {
    control->SetText(L"Ok");
    PumpPending();
    GuiAxisSpec* across = Object(L"T")->GetAxis(0);
    GuiAxisSpec* down = Object(L"T")->GetAxis(1);
    // That is 60 plus the label's width: the margins count towards the 60, the label comes on top
    // of it.
    EXPECT_EQ(across->min, 4 + (60 - 8) + LabelWidth(L"Ok") + 4) << round;
    EXPECT_EQ(down->min, 4 + (30 - 8) + Text()->Label()->GetHeight() + 4) << round;
  }
  // A new minimum from an action counts from then on.
  Send(L"T", {{L"minX", L"100"}});
  control->SetText(L"Ok");
  // Read without pumping messages first, so the new minimum has to be in place when SetText
  // returns.
  EXPECT_EQ(Object(L"T")->GetAxis(0)->min, 100 + LabelWidth(L"Ok"));
}

TEST_F(TextButtonTest, NewTextResizesAndSetRectStretchesTheBackgrounds) {
  ASSERT_TRUE(Load(Element(" text='Ok' file_hover='bg_hover.png'")));
  int32_t before = RectOf(L"T").Width();
  auto* control = static_cast<ITextButtonControl*>(gui_->GetApp()->GetControl(L"T", IID_ITextButtonControl));
  control->SetText(L"A much longer label");
  // Lets a layout that is still waiting in the message queue take place before the rectangle is
  // read.
  PumpPending();
  EXPECT_EQ(Text()->Text(), L"A much longer label");
  EXPECT_EQ(RectOf(L"T").Width(), 8 + LabelWidth(L"A much longer label"));
  EXPECT_GT(RectOf(L"T").Width(), before);
  Send(L"T", {{L"text", L""}});
  // An empty text from an action becomes one space, just as it does when the skin is loaded.
  EXPECT_EQ(Text()->Text(), L" ");
  Text()->SetRect(GuiRect::FromXYWH(0, 0, 90, 30));
  EXPECT_EQ(Text()->CurrentBackground()->GetWidth(), 90);
  EXPECT_EQ(Text()->CurrentBackground()->GetHeight(), 30);
  // A rectangle below the fixed borders keeps them.
  Text()->SetRect(GuiRect::FromXYWH(0, 0, 3, 3));
  // The borders of 4 on each side need 8 pixels, so the background stays wider than the 3 it was
  // given.
  EXPECT_GE(Text()->CurrentBackground()->GetWidth(), 8);
}

}  // namespace
}  // namespace GuiLib::widgettest
