// The kinds backed by platform windows, on the headless display under synthetic input: child
// windows clipped to their parents and hidden with them, the edit box's Return, change and
// forwarding rules, popup menus chosen by scripted input (and the click that closes one not
// opening it again), and the file-association events.
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/widgets/W32GuiObj.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/menu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>

namespace GuiLib::widgettest {
namespace {

// Runs the objects that wrap platform windows and menus, with keys and clicks fed to a headless
// display. Tests load a skin, act through attributes, control interfaces or scripted input, then
// compare the object's own rectangle or text with what the native window reports. Messages have to
// be pumped before the effects of typed keys are read, and menu scripts have to be set before the
// menu is shown. The teardown clears the scripts and records of the menu hooks, which lie outside
// the fixture, then unloads the skin and delivers what that leaves in the queue.
class W32Test : public WidgetTest {
protected:
  void TearDown() override {
    LumetraPopupMenuSetAnswers({});
    LumetraPopupMenuTakeRecords();
    Unload();
    PumpPending();
  }
  // The native window's rectangle on the screen less the skin window's screen position: where
  // it sits in the skin window's coordinates.
  GuiRect NativeRect(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    POINT corner{0, 0};
    ClientToScreen(hwnd, &corner);
    GuiPoint window;
    gui_->GetApp()->FindWindow(L"W")->GetScreenPosition(window);
    // A RECT's right and bottom lie one past the last pixel, so the plain differences are the
    // width and height.
    return GuiRect::FromXYWH(corner.x - window.x, corner.y - window.y, r.right - r.left, r.bottom - r.top);
  }
  // Returns the whole attribute bags, for tests that need more than the "seen" text. The log is
  // emptied as it is read, so each call covers only what arrived since the last one.
  std::vector<CPropBag> Received() {
    auto* log = dynamic_cast<testskin::CRecorder*>(Object(L"Log"));
    std::vector<CPropBag> out = log->received;
    log->received.clear();
    return out;
  }
};

// ---- HWND ----------------------------------------------------------------------------------

TEST_F(W32Test, AChildWindowCoversOnlyWhatItsParentShows) {
  ASSERT_TRUE(
      Load("<GROUP name='G' position='(10,10)' width='100' height='100'>"
           "<HWND name='H' position='(0,0)' width='50' height='50'/></GROUP>"
           "<HWND name='Top' position='(150,20)'/>"));
  auto* h = static_cast<IChildWndControl*>(gui_->GetApp()->GetControl(L"H", IID_IChildWndControl));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->GetHwnd(), nullptr);
  EXPECT_EQ(gui_->GetApp()->GetControl(L"H", IID_IGuiControl), nullptr);
  std::vector<std::vector<int32_t>> changes;
  // The hook is called only once SetFireWindowChanging(true) has switched the reports on.
  h->OnWindowChanging.Hook([&](int32_t x, int32_t y, int32_t w, int32_t hh) { changes.push_back({x, y, w, hh}); });
  h->SetFireWindowChanging(true);
  GuiRect parent = RectOf(L"G");
  // The parent is 100 wide. A 40 wide child asked for at 80 would reach 120, so only 20 of it
  // remain, both in the object's rectangle and in the native window. With no overlap the rectangle
  // becomes empty.
  struct Row {
    const char* label;
    GuiRect asked, expected;
  } rows[] = {
      {"inside", GuiRect::FromXYWH(parent.left + 10, parent.top + 10, 30, 20),
       GuiRect::FromXYWH(parent.left + 10, parent.top + 10, 30, 20)},
      {"half outside", GuiRect::FromXYWH(parent.left + 80, parent.top + 10, 40, 20),
       GuiRect::FromXYWH(parent.left + 80, parent.top + 10, 20, 20)},
      {"wholly outside", GuiRect::FromXYWH(parent.left + 200, parent.top, 40, 20), GuiRect()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    changes.clear();
    Object(L"H")->SetRect(r.asked);
    EXPECT_EQ(RectOf(L"H"), r.expected);
    GuiRect native = NativeRect(h->GetHwnd());
    EXPECT_EQ(native.Width(), r.expected.Width());
    EXPECT_EQ(native.Height(), r.expected.Height());
    // An empty rectangle has no position worth comparing, so only its size is checked above.
    if (!r.expected.IsEmpty()) {
      EXPECT_EQ(native, r.expected);
    }
    // One SetRect gives exactly one report. It carries the clipped size with an origin of 0, 0,
    // not the place in the skin window.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (std::vector<int32_t>{0, 0, r.expected.Width(), r.expected.Height()}));
  }
  // without a parent the rectangle is taken as given; the base size is 320 x 240
  auto* top = static_cast<IChildWndControl*>(gui_->GetApp()->GetControl(L"Top", IID_IChildWndControl));
  GuiRect topRect = RectOf(L"Top");
  EXPECT_EQ(topRect.Width(), 320);
  EXPECT_EQ(topRect.Height(), 240);
  GuiRect outside = GuiRect::FromXYWH(400, 300, 50, 50);
  Object(L"Top")->SetRect(outside);
  EXPECT_EQ(NativeRect(top->GetHwnd()), outside);
  // The handle is null after the first call, so a second call has nothing to destroy and says so
  // by returning false.
  EXPECT_TRUE(h->DestroyChildWindow());
  EXPECT_EQ(h->GetHwnd(), nullptr);
  EXPECT_FALSE(h->DestroyChildWindow());
}

TEST_F(W32Test, ChildWindowsHideWhenTheyOrTheirAncestorsCollapse) {
  ASSERT_TRUE(
      Load("<GROUP name='G' position='(10,10)' width='100' height='100'>"
           "<HWND name='H' width='50' height='50'/><HWND name='C' collapsed='T' width='5' height='5'/>"
           "<W32_EDITBOX name='E' width='60' height='20'/></GROUP>"));
  auto hwndOf = [&](const wchar_t* name) {
    return static_cast<IChildWndControl*>(gui_->GetApp()->GetControl(name, IID_IChildWndControl))->GetHwnd();
  };
  HWND h = hwndOf(L"H"), c = hwndOf(L"C");
  HWND e = dynamic_cast<CW32EditBoxWndGuiObj*>(Object(L"E"))->GetEditHandle();
  // IsWindowVisible also needs each parent window to be visible, so a true result here shows that
  // the skin window is up too.
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_FALSE(IsWindowVisible(c)) << "collapsed in the skin: hidden after the skin is built";
  Send(L"H", {{L"collapsed", L"T"}});
  EXPECT_FALSE(IsWindowVisible(h));
  Send(L"H", {{L"collapsed", L"F"}});
  EXPECT_TRUE(IsWindowVisible(h));
  Send(L"G", {{L"collapsed", L"T"}});
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(IsWindowVisible(e));
  Send(L"G", {{L"collapsed", L"F"}});
  // Showing the group again must not simply show each child: "C" has its own collapsed flag and
  // stays hidden, as checked below.
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(IsWindowVisible(e));
  EXPECT_FALSE(IsWindowVisible(c)) << "still collapsed itself";
  Send(L"H", {{L"hidden", L"T"}});
  EXPECT_TRUE(IsWindowVisible(h)) << "the hidden flag only stops drawing";
}

// ---- W32_EDITBOX ---------------------------------------------------------------------------

std::string EditBox(const std::string& attributes) {
  // The box lies wholly inside its group, since an edit box that reaches outside is hidden. Both
  // events it can raise are noted in the log.
  return "<GROUP name='G' position='(10,10)' width='200' height='100'>"
         "<W32_EDITBOX name='E' position='(5,5)' width='150' height='24' font_name='DejaVu Sans' " +
         attributes + ">" + WidgetTest::Note("hit.return", "return") + WidgetTest::Note("empty.string", "empty") +
         "</W32_EDITBOX></GROUP>";
}

void PressReturn() {
  // The character code goes with the press and the release carries 0, so one Return arrives as one
  // character.
  LumetraDisplayKey(VK_RETURN, true, 13);
  LumetraDisplayKey(VK_RETURN, false, 0);
  PumpPending();
}

void TypeText(const std::wstring& text) {
  for (wchar_t c : text) {
    // A letter key's code is that of its capital, so 'a' (97) becomes 65. Other characters use
    // their own code, which fits digits, capitals and the space; the character itself travels in
    // the last argument.
    int vk = c >= L'a' && c <= L'z' ? c - 32 : c;
    LumetraDisplayKey(vk, true, c);
    LumetraDisplayKey(vk, false, 0);
  }
  PumpPending();
}

TEST_F(W32Test, ReturnRaisesHitReturnOnlyForTextThatIsNotBlank) {
  // Only spaces count as blank here, and a tab does not. With the event off, a one-line box keeps
  // its text, while a multi-line box takes the Return as a line break, "\r\n".
  struct Row {
    const char* label;
    std::string attributes;
    std::wstring text;
    std::vector<std::wstring> seen;
    std::wstring after;  // the control's text after Return
  } rows[] = {
      {"spaces are blank", "event_return_key_hit='T'", L"   ", {}, L"   "},
      {"a letter", "event_return_key_hit='T'", L"a", {L"return"}, L"a"},
      {"a tab counts as text", "event_return_key_hit='T'", L"\t", {L"return"}, L"\t"},
      {"off: one line takes no Return", "", L"a", {}, L"a"},
      {"off: a multi-line box breaks the line", "multiline='T'", L"a", {}, L"a\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(Load(EditBox(r.attributes)));
    auto* edit = dynamic_cast<CW32EditBoxWndGuiObj*>(Object(L"E"));
    ASSERT_NE(edit->GetEditHandle(), nullptr);
    edit->SetText(r.text.c_str());
    SetFocus(edit->GetEditHandle());
    // End moves the caret behind the text, so that the multi-line row breaks after the "a" and not
    // before it.
    SendMessageW(edit->GetEditHandle(), WM_KEYDOWN, VK_END, 0);
    PumpPending();
    // Setting blank text raises "empty.string", which would otherwise show up among the events of
    // the Return.
    Seen();
    PressReturn();
    EXPECT_EQ(Seen(), r.seen);
    std::wstring value;
    edit->GetRunTimePropValue(L"!value", value);
    EXPECT_EQ(value, r.after);
  }
}

TEST_F(W32Test, EveryChangeReachesTheListenerBeforeEmptyStringFires) {
  ASSERT_TRUE(Load(EditBox("send.changes.to.feeder='T'")));
  auto* control = static_cast<IEditBoxWndControl*>(gui_->GetApp()->GetControl(L"E", IID_IEditBoxWndControl));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(gui_->GetApp()->GetControl(L"E", IID_IGuiControl), nullptr);
  std::vector<std::wstring> changes;
  std::vector<size_t> seenBefore;  // what Log had when each change arrived
  control->OnValueChanging.Hook([&](const std::wstring& text) {
    changes.push_back(text);
    // Counts what the log holds at the moment of the change. A count of 0 here with "empty" in the
    // log afterwards proves that the listener was told first. Seen() also empties the log, so an
    // event that came too early would be missing from the later comparison as well.
    seenBefore.push_back(Seen().size());
  });
  auto* edit = dynamic_cast<CW32EditBoxWndGuiObj*>(Object(L"E"));
  SetFocus(edit->GetEditHandle());
  PumpPending();
  TypeText(L"ab");
  EXPECT_EQ(changes, (std::vector<std::wstring>{L"a", L"ab"}));
  changes.clear();
  seenBefore.clear();
  // A null text clears the box and is reported as a change to the empty string.
  control->SetText(nullptr);  // clearing
  EXPECT_EQ(changes, (std::vector<std::wstring>{L""}));
  EXPECT_EQ(seenBefore, (std::vector<size_t>{0}));
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"empty"}));

  // 600 characters: the change passes the first 511, "!value" all of them
  std::wstring long600(600, L'x');
  changes.clear();
  control->SetText(long600.c_str());
  ASSERT_EQ(changes.size(), 1u);
  // A listener gets a shortened copy of a long text; code that needs all of it has to read
  // "!value".
  EXPECT_EQ(changes[0].size(), 511u);
  std::wstring value;
  EXPECT_TRUE(edit->GetRunTimePropValue(L"!value", value));
  EXPECT_EQ(value.size(), 600u);
  EXPECT_FALSE(edit->GetRunTimePropValue(L"!name", value)) << "no common run-time properties";

  // without the flag no listener hears of changes; "empty.string" still fires
  Send(L"E", {{L"send.changes.to.feeder", L"F"}});
  changes.clear();
  // A single space raises "empty.string" too: the event means blank, not zero characters.
  control->SetText(L" ");
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"empty"}));
}

TEST_F(W32Test, GetTextForwardsWhatTheBoxShows) {
  ASSERT_TRUE(Load(EditBox("text='given'")));
  auto* edit = dynamic_cast<CW32EditBoxWndGuiObj*>(Object(L"E"));
  auto forward = [&] {
    // The attribute named by forward.as carries the text to the target. Naming it "seen" makes the
    // log record the text itself, so Seen() returns it.
    Send(L"E", {{L"fire.event", L"get.text"}, {L"forward.to", L"Log"}, {L"forward.as", L"seen"}});
    return Seen();
  };
  EXPECT_EQ(forward(), (std::vector<std::wstring>{L"given"}));
  SetFocus(edit->GetEditHandle());
  // Without End the typed letters would go in wherever the caret happens to be, and the expected
  // "givenxy" needs them last.
  SendMessageW(edit->GetEditHandle(), WM_KEYDOWN, VK_END, 0);
  TypeText(L"xy");
  EXPECT_EQ(forward(), (std::vector<std::wstring>{L"givenxy"})) << "typed text is forwarded, as \"!value\" reads it";
  Send(L"E", {{L"text", L"new"}});
  EXPECT_EQ(forward(), (std::vector<std::wstring>{L"new"}));
  // a missing attribute or an unknown target: nothing
  Send(L"E", {{L"fire.event", L"get.text"}, {L"forward.to", L"Log"}});
  // An unknown target makes the command do nothing, just like the missing forward.as in the line
  // before.
  Send(L"E", {{L"fire.event", L"get.text"}, {L"forward.to", L"Nobody"}, {L"forward.as", L"seen"}});
  EXPECT_TRUE(Seen().empty());
}

TEST_F(W32Test, AnEditBoxOutsideItsParentHidesAndShowsWhenBackInside) {
  ASSERT_TRUE(Load(EditBox("bg_color='(0,0,255,255)' font_color='(255,0,0,255)' text='W'")));
  auto* edit = dynamic_cast<CW32EditBoxWndGuiObj*>(Object(L"E"));
  HWND hwnd = edit->GetEditHandle();
  GuiRect parent = RectOf(L"G"), inside = RectOf(L"E");
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(NativeRect(hwnd), inside);
  // Only a strip at the left of the 150 pixel box would still lie in the parent. An HWND object is
  // cut down in that case; the edit box hides completely and its rectangle becomes empty.
  Object(L"E")->SetRect(GuiRect::FromXYWH(parent.right - 20, inside.top, 150, 24));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(RectOf(L"E").IsEmpty());
  Object(L"E")->SetRect(inside);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  // the control paints in the box's colours, which the skin window hands it
  InvalidateRect(hwnd, nullptr, FALSE);
  PumpPending();
  GuiPoint window;
  gui_->GetApp()->FindWindow(L"W")->GetScreenPosition(window);
  // GuiRect's right and bottom are the last pixels inside, while a RECT ends one past them, hence
  // the + 1.
  RECT area{window.x + inside.left, window.y + inside.top, window.x + inside.right + 1, window.y + inside.bottom + 1};
  std::vector<uint8_t> shot = LumetraDisplayScreenshot(area);
  int width = inside.Width();
  auto pixel = [&](int x, int y) {
    // The screenshot holds rows of four bytes per pixel with blue first. In a 150 wide box, pixel
    // (145, 12) starts at byte (12 * 150 + 145) * 4 = 7780.
    const uint8_t* p = &shot[(size_t(y) * width + x) * 4];
    return RGB(p[2], p[1], p[0]);
  };
  // The one letter sits at the left, so a pixel near the right edge shows plain background.
  EXPECT_EQ(pixel(width - 5, 12), RGB(0, 0, 255));
  // Which pixels the letter covers depends on the font, so the corner is searched for a single
  // pixel of the full text colour.
  bool red = false;
  for (int y = 0; y < 20 && !red; ++y)
    for (int x = 0; x < 20 && !red; ++x) red = pixel(x, y) == RGB(255, 0, 0);
  EXPECT_TRUE(red);
}

// ---- W32_POPUPMENU -------------------------------------------------------------------------

const char kMenu[] =
    "<W32_POPUPMENU name='M'>"
    "<MENU_ITEM name='One' value='1' fire.event='DoOne' itemid='one'/>"
    "<MENU_DIVIDER/>"
    "<SUB_MENU name='More'>"
    "<MENU_ITEM name='Two' fire.event='DoTwo' itemid='two' checked='T'/>"
    "<MENU_ITEM name='Three' itemid='three' disabled='T'/>"
    "</SUB_MENU>"
    "<MENU_ITEM name='Four' fire.event='DoFour' itemid='four'/>"
    "<ACTION on.event='MenuItemSelected' send.to='Log' seen='selected'/>"
    "<ACTION on.event='DoOne' send.to='Log' seen='one'/>"
    "<ACTION on.event='DoTwo' send.to='Log' seen='two'/>"
    "<ACTION on.event='DoFour' send.to='Log' seen='four'/>"
    "<ACTION on.event='DoAgain' send.to='Log' seen='again'/>"
    "</W32_POPUPMENU>";

// One scripted key press. In a "click" step the same two numbers are the screen coordinates.
LumetraMenuStep K(int vk) { return {L"key", vk, 0}; }

TEST_F(W32Test, MenuItemsAreNumberedInDocumentOrderAcrossSubMenus) {
  ASSERT_TRUE(Load(kMenu));
  auto* menu = dynamic_cast<CW32PopupMenuGuiObj*>(Object(L"M"));
  const auto& items = menu->Items();
  ASSERT_EQ(items.size(), 5u);
  // Entry 0 is a placeholder, so real items count from 1 and 0 can mean that nothing was chosen.
  // Dividers and sub-menu headings take no number: "Two", inside the sub-menu, is 2 and "Four",
  // after it, is 4.
  EXPECT_EQ(items[0].value, L"INVALID");
  const wchar_t* ids[] = {L"", L"one", L"two", L"three", L"four"};
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].itemId, ids[i]) << i;
  EXPECT_TRUE(items[2].checked);
  EXPECT_TRUE(items[3].disabled);
  EXPECT_EQ(GetMenuItemCount(menu->GetMenu()), 4);  // One, divider, More, Four
}

TEST_F(W32Test, AChoiceFiresMenuItemSelectedThenTheItemsEvent) {
  ASSERT_TRUE(Load(kMenu));
  // Down moves from "One" past the divider to "More", and Right opens it with "Two" highlighted;
  // Up from a fresh menu goes to the last item. "MenuItemSelected" fires even when the menu closes
  // without a choice, and "!selected.item" is then 0, so a skin has to check it.
  struct Row {
    const char* label;
    std::vector<LumetraMenuStep> steps;
    std::vector<std::wstring> seen;
    const wchar_t* selected;
  } rows[] = {
      {"the first item", {K(VK_DOWN), K(VK_RETURN)}, {L"selected", L"one"}, L"1"},
      {"in the sub-menu", {K(VK_DOWN), K(VK_DOWN), K(VK_RIGHT), K(VK_RETURN)}, {L"selected", L"two"}, L"2"},
      {"a disabled item cannot be chosen",
       {K(VK_DOWN), K(VK_DOWN), K(VK_RIGHT), K(VK_DOWN), K(VK_RETURN)},
       {L"selected"},
       L"0"},
      {"the last item", {K(VK_UP), K(VK_RETURN)}, {L"selected", L"four"}, L"4"},
      {"escape", {K(VK_DOWN), K(VK_ESCAPE)}, {L"selected"}, L"0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The script has to be in place before show.menu is sent, since the events of the choice are
    // already in the log when Send returns.
    LumetraPopupMenuSetAnswers({r.steps});
    Send(L"M", {{L"fire.event", L"show.menu"}, {L"position", L"(200,150)"}});
    EXPECT_EQ(Seen(), r.seen);
    std::wstring selected;
    EXPECT_TRUE(Object(L"M")->GetRunTimePropValue(L"!selected.item", selected));
    EXPECT_EQ(selected, r.selected);
  }
  // The records of all the rows have piled up, and the first is the one examined. Taking them
  // empties the store, which lets the check below prove that no menu was shown.
  auto records = LumetraPopupMenuTakeRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].rect.left, 200);
  EXPECT_EQ(records[0].rect.top, 150);
  EXPECT_EQ(records[0].items, (std::vector<std::wstring>{L"One", L"-", L"More", L"Four"}));
  // without a position nothing shows
  Send(L"M", {{L"fire.event", L"show.menu"}});
  EXPECT_TRUE(LumetraPopupMenuTakeRecords().empty());
  EXPECT_TRUE(Seen().empty());
}

TEST_F(W32Test, ItemsChangeByTheirItemIdInsideSubMenusToo) {
  ASSERT_TRUE(Load(kMenu));
  // The item is found by its id although it sits in a sub-menu. It starts out disabled and without
  // an event, so both have to change before the choice below can raise "again".
  Send(L"M", {{L"fire.event", L"change.item.id"},
              {L"itemid", L"three"},
              {L"new.name", L"Three again"},
              {L"new.disabled", L"F"},
              {L"new.fire.event", L"DoAgain"}});
  // An id that no item has changes nothing; the name checked next is still the one set before.
  Send(L"M", {{L"fire.event", L"change.item.id"}, {L"itemid", L"nobody"}, {L"new.name", L"x"}});
  const auto& items = dynamic_cast<CW32PopupMenuGuiObj*>(Object(L"M"))->Items();
  EXPECT_EQ(items[3].name, L"Three again");
  EXPECT_FALSE(items[3].disabled);
  LumetraPopupMenuSetAnswers({{K(VK_DOWN), K(VK_DOWN), K(VK_RIGHT), K(VK_DOWN), K(VK_RETURN)}});
  Send(L"M", {{L"fire.event", L"show.menu"}, {L"position", L"(200,150)"}});
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"selected", L"again"}));
}

TEST_F(W32Test, TheClickThatClosesAMenuDoesNotOpenItAgain) {
  ASSERT_TRUE(Load(kMenu));
  GuiPoint window;
  gui_->GetApp()->FindWindow(L"W")->GetScreenPosition(window);
  // the control that opens the menu, on the screen, and a click on it while the menu is open
  int cx = window.x + 20, cy = window.y + 20;
  // The rectangle is written as two corners in screen coordinates, 10 pixels to each side of the
  // point that will be clicked.
  std::wstring control = L"(" + std::to_wstring(cx - 10) + L"," + std::to_wstring(cy - 10) + L")(" +
                         std::to_wstring(cx + 10) + L"," + std::to_wstring(cy + 10) + L")";
  std::vector<std::pair<std::wstring, std::wstring>> show = {
      {L"fire.event", L"show.menu"}, {L"position", L"(400,300)"}, {L"control.rect", control}};
  // The click falls inside control.rect. That makes the menu ignore one show.menu after it closes,
  // because the same click also reaches the control that opens the menu.
  LumetraPopupMenuSetAnswers({{{L"click", cx, cy}}});
  Send(L"M", show);
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"selected"}));
  EXPECT_EQ(LumetraPopupMenuTakeRecords().size(), 1u);
  MSG pending;
  // PM_NOREMOVE leaves the press in the queue, so the skin window still gets it in the pump that
  // follows.
  EXPECT_TRUE(PeekMessageW(&pending, NativeWindowOf(gui_->GetApp()->FindWindow(L"W")), WM_MOUSEFIRST, WM_MOUSELAST,
                           PM_NOREMOVE))
      << "the closing press waits for the skin window";
  PumpPending();
  // the show.menu that same click sends is ignored; the next one shows the menu again
  Send(L"M", show);
  EXPECT_TRUE(LumetraPopupMenuTakeRecords().empty());
  EXPECT_TRUE(Seen().empty());
  Send(L"M", show);
  EXPECT_EQ(LumetraPopupMenuTakeRecords().size(), 1u);
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"selected"}));
  // a click elsewhere closes it and leaves nothing suppressed
  LumetraPopupMenuSetAnswers({{{L"click", window.x + 200, window.y + 150}}});
  Send(L"M", show);
  PumpPending();
  Send(L"M", show);
  EXPECT_EQ(LumetraPopupMenuTakeRecords().size(), 2u);
}

// ---- W32_FILE_EXT_ASSOC --------------------------------------------------------------------

TEST_F(W32Test, FileAssociationReportsFireOneEventPerKnownLowerCaseExtension) {
  ASSERT_TRUE(Load("<W32_FILE_EXT_ASSOC name='F'>" + Note("MP3", "MP3") + Note("WMA", "WMA") + Note("M3U", "M3U") +
                   "</W32_FILE_EXT_ASSOC>"));
  // The extension has to be one of the three in lower case, and "has" must be present: "MP3" and
  // "ogg" raise nothing, nor does "mp3" without "has". "F" still raises the event, with IsAssoc
  // set to F.
  struct Row {
    const char* label;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    const wchar_t* event;  // null: nothing
    const wchar_t* isAssoc;
  } rows[] = {
      {"mp3 associated", {{L"extension", L"mp3"}, {L"has", L"T"}}, L"MP3", L"T"},
      {"wma not", {{L"extension", L"wma"}, {L"has", L"F"}}, L"WMA", L"F"},
      {"m3u", {{L"extension", L"m3u"}, {L"has", L"T"}}, L"M3U", L"T"},
      {"upper case", {{L"extension", L"MP3"}, {L"has", L"T"}}, nullptr, nullptr},
      {"no has", {{L"extension", L"mp3"}}, nullptr, nullptr},
      {"no extension", {{L"has", L"T"}}, nullptr, nullptr},
      {"another type", {{L"extension", L"ogg"}, {L"has", L"T"}}, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto attributes = r.attributes;
    attributes.emplace_back(L"fire.event", L"OnJukeboxFileAssociation");
    Send(L"F", attributes);
    // The whole bag is needed here, because the answer travels in IsAssoc beside the "seen" text.
    std::vector<CPropBag> received = Received();
    if (!r.event) {
      EXPECT_TRUE(received.empty());
      continue;
    }
    ASSERT_EQ(received.size(), 1u);
    std::wstring seen, isAssoc;
    received[0].GetString(L"seen", seen);
    received[0].GetString(L"IsAssoc", isAssoc);
    EXPECT_EQ(seen, r.event);
    EXPECT_EQ(isAssoc, r.isAssoc);
  }
}

TEST_F(W32Test, TheWin32KindsComeAfterTheBuiltInOnes) {
  ASSERT_TRUE(Load(""));
  std::list<std::wstring> tags;
  gui_->GetFactory()->ListTags(tags);
  std::vector<std::wstring> all(tags.begin(), tags.end());
  // A missing tag gives the length of the list. The first check alone would accept that for HWND,
  // but the next one would fail, since no position lies beyond the length.
  auto at = [&](const wchar_t* tag) { return std::find(all.begin(), all.end(), tag) - all.begin(); };
  EXPECT_LT(at(L"FONT_LOADER"), at(L"HWND"));
  EXPECT_EQ(at(L"HWND") + 1, at(L"W32_EDITBOX"));
  EXPECT_EQ(at(L"W32_EDITBOX") + 1, at(L"W32_POPUPMENU"));
  EXPECT_EQ(at(L"W32_POPUPMENU") + 1, at(L"W32_FILE_EXT_ASSOC"));
  // The first registration already ran when the factory was set up, so running it again meets its
  // own tag and returns false.
  EXPECT_TRUE(Win32CreatorRegistrations()[0](gui_->GetFactory()) == false) << "a tag already taken fails";
}

}  // namespace
}  // namespace GuiLib::widgettest
