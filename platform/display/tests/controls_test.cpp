// Tests of the edit control and the popup menus under synthetic input: typing, selection and the
// clipboard, Return by style, EN_CHANGE on every change, the parent's colours on the screen; a
// menu chosen by keys and pointer, sub-menus, greyed items, Escape, and the press outside that
// closes a menu and stays queued for its window while other messages go on being dispatched.
#include "testing/MessagePump.h"

#include <win/display.h>
#include <win/edit.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/menu.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lumetra::testing::PumpPending;

struct ParentLog {
  int changes = 0;
  int users = 0;
  std::vector<std::wstring> texts;  // the edit's text at each EN_CHANGE
  COLORREF text = RGB(0, 0, 0), back = RGB(255, 255, 255);
};
ParentLog* g_parent = nullptr;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_parent && message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
    g_parent->changes++;
    wchar_t buffer[256];
    GetWindowTextW(reinterpret_cast<HWND>(lParam), buffer, 256);
    g_parent->texts.push_back(buffer);
    return 0;
  }
  if (g_parent && message == WM_CTLCOLOREDIT) {
    SetTextColor(reinterpret_cast<HDC>(wParam), g_parent->text);
    SetBkColor(reinterpret_cast<HDC>(wParam), g_parent->back);
    return 0;
  }
  if (g_parent && message == WM_USER) g_parent->users++;
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Key(int vk, wchar_t character = 0) {
  LumetraDisplayKey(vk, true, character);
  LumetraDisplayKey(vk, false, 0);
}
void Type(const std::wstring& text) {
  for (wchar_t c : text) Key(c >= L'a' && c <= L'z' ? c - 32 : c, c);
  PumpPending();
}
// GetKeyState tells the state at the time the key is handled, so the modifier is held until
// then.
void Chord(int modifier, int vk) {
  LumetraDisplayKey(modifier, true, 0);
  Key(vk);
  PumpPending();
  LumetraDisplayKey(modifier, false, 0);
  PumpPending();
}

class ControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_parent = &log_;
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof(c);
      c.lpfnWndProc = ParentProc;
      c.lpszClassName = L"ControlsTestParent";
      RegisterClassExW(&c);
      registered = true;
    }
    parent_ = CreateWindowExW(0, L"ControlsTestParent", L"", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(parent_, nullptr);
    ShowWindow(parent_, SW_SHOW);
    PumpPending();
  }
  void TearDown() override {
    DestroyWindow(parent_);
    PumpPending();
    LumetraPopupMenuSetAnswers({});
    LumetraPopupMenuTakeRecords();
    g_parent = nullptr;
  }

  HWND MakeEdit(DWORD style) {
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | style, 10, 20, 200, 40, parent_,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                             NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"DejaVu Sans");
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    fonts_.push_back(font);
    return edit;
  }
  static std::wstring Text(HWND edit) {
    wchar_t buffer[512];
    GetWindowTextW(edit, buffer, 512);
    return buffer;
  }
  ~ControlsTest() override {
    for (HFONT f : fonts_) DeleteObject(f);
  }

  ParentLog log_;
  HWND parent_ = nullptr;
  std::vector<HFONT> fonts_;
};

// ---- the edit control ----------------------------------------------------------------------

struct EditCase {
  const char* label;
  DWORD style;
  void (*act)();
  const wchar_t* text;
};

const EditCase kEditCases[] = {
    {"typing", ES_AUTOHSCROLL, [] { Type(L"abc"); }, L"abc"},
    {"an input method's text, a character beyond the basic plane in two halves on the way", ES_AUTOHSCROLL,
     [] {
       Type(L"a");
       LumetraDisplayText(L"\u014D\U0001D11E\u6771");
       PumpPending();
       Type(L"b");
     },
     L"a\u014D\U0001D11E\u6771b"},
    {"backspace takes the character before the caret", ES_AUTOHSCROLL,
     [] {
       Type(L"abc");
       Key(VK_BACK, 8);
       PumpPending();
     },
     L"ab"},
    {"shift and left select, typing replaces the selection", ES_AUTOHSCROLL,
     [] {
       Type(L"abcd");
       Chord(VK_SHIFT, VK_LEFT);
       Chord(VK_SHIFT, VK_LEFT);
       Type(L"x");
     },
     L"abx"},
    {"home then delete", ES_AUTOHSCROLL,
     [] {
       Type(L"abc");
       Key(VK_HOME);
       Key(VK_DELETE);
       PumpPending();
     },
     L"bc"},
    {"select all, cut, paste twice", ES_AUTOHSCROLL,
     [] {
       Type(L"hi");
       Chord(VK_CONTROL, 'A');
       Chord(VK_CONTROL, 'X');
       Chord(VK_CONTROL, 'V');
       Chord(VK_CONTROL, 'V');
     },
     L"hihi"},
    {"copy keeps the text, paste at the end", ES_AUTOHSCROLL,
     [] {
       Type(L"ab");
       Chord(VK_SHIFT, VK_LEFT);
       Chord(VK_CONTROL, 'C');
       Key(VK_END);
       Chord(VK_CONTROL, 'V');
     },
     L"abb"},
    {"return in a one-line control types nothing", ES_AUTOHSCROLL,
     [] {
       Type(L"a");
       Key(VK_RETURN, 13);
       Type(L"b");
     },
     L"ab"},
    {"return in a multi-line control that wants it breaks the line", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
     [] {
       Type(L"a");
       Key(VK_RETURN, 13);
       Type(L"b");
     },
     L"a\r\nb"},
    {"up moves to the line above", ES_MULTILINE | ES_WANTRETURN,
     [] {
       Type(L"ab");
       Key(VK_RETURN, 13);
       Type(L"cd");
       Key(VK_UP);
       Type(L"x");
     },
     L"abx\r\ncd"},
};

TEST_F(ControlsTest, EditControlsTakeKeysAndTellTheParentOfEveryChange) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.label);
    log_ = ParentLog{};
    HWND edit = MakeEdit(c.style);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    PumpPending();
    c.act();
    EXPECT_EQ(Text(edit), c.text);
    ASSERT_FALSE(log_.texts.empty());
    EXPECT_EQ(log_.texts.back(), c.text);  // the last change told is the text now
    DestroyWindow(edit);
    PumpPending();
  }
}

TEST_F(ControlsTest, SettingTheTextTellsTheParentAndSelectionMessagesWork) {
  HWND edit = MakeEdit(ES_AUTOHSCROLL);
  SetWindowTextW(edit, L"hello");
  EXPECT_EQ(log_.changes, 1);
  SetWindowTextW(edit, L"");
  EXPECT_EQ(log_.changes, 2);
  EXPECT_EQ(log_.texts.back(), L"");
  SetWindowTextW(edit, L"hello");
  SendMessageW(edit, EM_SETSEL, 1, 3);
  DWORD from = 0, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 1u);
  EXPECT_EQ(to, 3u);
  SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"E"));
  EXPECT_EQ(Text(edit), L"hElo");
  EXPECT_EQ(log_.changes, 4);
  EXPECT_EQ(SendMessageW(edit, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(fonts_.back()));
}

TEST_F(ControlsTest, AClickGivesTheControlTheFocusAndItPaintsInTheParentsColours) {
  log_.text = RGB(255, 0, 0);
  log_.back = RGB(0, 0, 255);
  HWND edit = MakeEdit(ES_AUTOHSCROLL);
  SetWindowTextW(edit, L"WWWW");
  PumpPending();
  // the control sits at (10,20) in the parent at (100,100): a press at its far right
  LumetraDisplayMovePointer(100 + 10 + 190, 100 + 20 + 10);
  LumetraDisplayButton(1, true);
  LumetraDisplayButton(1, false);
  PumpPending();
  EXPECT_EQ(GetFocus(), edit);
  Type(L"x");
  EXPECT_EQ(Text(edit), L"WWWWx");  // the caret went to the end of the text
  PumpPending();
  std::vector<uint8_t> shot = LumetraDisplayScreenshot(RECT{110, 120, 310, 160});
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &shot[(size_t(y) * 200 + x) * 4];
    return RGB(p[2], p[1], p[0]);
  };
  EXPECT_EQ(pixel(150, 35), RGB(0, 0, 255));  // background right of the text
  bool red = false;
  for (int y = 0; y < 18 && !red; ++y)
    for (int x = 0; x < 60 && !red; ++x) red = pixel(x, y) == RGB(255, 0, 0);
  EXPECT_TRUE(red) << "the text is drawn in the parent's text colour";
}

// The hint of an empty control, in the colour halfway between the text's and the background's:
// shown while it has no focus (or also with it, when asked), never over a text.
TEST_F(ControlsTest, AnEmptyControlShowsItsHintWhereAskedAndNeverOverText) {
  log_.text = RGB(255, 0, 0);
  log_.back = RGB(0, 0, 255);
  constexpr COLORREF kHint = RGB(127, 0, 127);
  HWND edit = MakeEdit(ES_AUTOHSCROLL);
  HWND other = MakeEdit(ES_AUTOHSCROLL);  // below it, to take the focus away
  MoveWindow(other, 10, 120, 200, 40, TRUE);
  auto hinted = [&] {
    PumpPending();
    std::vector<uint8_t> shot = LumetraDisplayScreenshot(RECT{110, 120, 310, 160});
    int count = 0;
    for (size_t i = 0; i + 3 < shot.size(); i += 4) count += RGB(shot[i + 2], shot[i + 1], shot[i]) == kHint;
    return count;
  };
  struct Step {
    const char* label;
    std::function<void()> act;
    bool shown;
  } steps[] = {
      {"no hint given", [] {}, false},
      {"a hint, no focus", [&] { SendMessageW(edit, EM_SETCUEBANNER, FALSE, LPARAM(L"Search")); }, true},
      {"the focus", [&] { SetFocus(edit); }, false},
      {"asked for also with the focus", [&] { SendMessageW(edit, EM_SETCUEBANNER, TRUE, LPARAM(L"Search")); }, true},
      {"a text", [&] { SetWindowTextW(edit, L"Nina"); }, false},
      {"the focus gone, the text kept", [&] { SetFocus(other); }, false},
      {"the text gone", [&] { SetWindowTextW(edit, L""); }, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.act();
    if (s.shown)
      EXPECT_GT(hinted(), 10);
    else
      EXPECT_EQ(hinted(), 0);
  }
}

// ---- popup menus ---------------------------------------------------------------------------

class MenuTest : public ControlsTest {
protected:
  void SetUp() override {
    ControlsTest::SetUp();
    menu_ = CreatePopupMenu();
    AppendMenuW(menu_, MF_STRING, 1, L"One");
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu_, MF_STRING | MF_GRAYED | MF_DISABLED, 2, L"Two (greyed)");
    sub_ = CreatePopupMenu();
    AppendMenuW(sub_, MF_STRING, 3, L"Three");
    AppendMenuW(sub_, MF_STRING | MF_CHECKED, 4, L"Four");
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(sub_), L"More");
  }
  void TearDown() override {
    DestroyMenu(menu_);
    ControlsTest::TearDown();
  }
  // The rectangle of the first menu shown since the last call.
  RECT Shown() {
    auto records = LumetraPopupMenuTakeRecords();
    return records.empty() ? RECT{} : records.front().rect;
  }
  HMENU menu_ = nullptr, sub_ = nullptr;
};

LumetraMenuStep K(int vk) { return {L"key", vk, 0}; }

struct MenuCase {
  const char* label;
  std::vector<LumetraMenuStep> steps;
  int chosen;
};

TEST_F(MenuTest, KeysChooseItemsSkippingSeparatorsAndRefusingGreyedOnes) {
  const MenuCase cases[] = {
      {"down, return", {K(VK_DOWN), K(VK_RETURN)}, 1},
      {"down twice lands on the greyed item, return does nothing", {K(VK_DOWN), K(VK_DOWN), K(VK_RETURN)}, 0},
      {"into the sub-menu with right", {K(VK_UP), K(VK_RIGHT), K(VK_DOWN), K(VK_RETURN)}, 4},
      {"return on the sub-menu opens it at its first item", {K(VK_UP), K(VK_RETURN), K(VK_RETURN)}, 3},
      {"left closes the sub-menu", {K(VK_UP), K(VK_RIGHT), K(VK_LEFT), K(VK_UP), K(VK_UP), K(VK_RETURN)}, 1},
      {"escape", {K(VK_DOWN), K(VK_ESCAPE)}, 0},
      {"steps that run out", {K(VK_DOWN)}, 0},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.label);
    LumetraPopupMenuSetAnswers({c.steps});
    EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_NONOTIFY, 400, 300, 0, parent_, nullptr), c.chosen);
    RECT shown = Shown();
    EXPECT_EQ(shown.left, 400);
    EXPECT_EQ(shown.top, 300);
  }
}

TEST_F(MenuTest, ThePointerChoosesAndAPressOutsideStaysQueuedForItsWindow) {
  // Where the rows are: the menu is shown once to learn its rectangle.
  LumetraPopupMenuSetAnswers({{}});
  TrackPopupMenu(menu_, TPM_RETURNCMD, 400, 300, 0, parent_, nullptr);
  RECT r = Shown();
  int rowHeight = (r.bottom - r.top - 2 - 7) / 3;  // three rows and a separator
  int firstRow = r.top + 1 + rowHeight / 2, moreRow = r.top + 1 + 2 * rowHeight + 7 + rowHeight / 2;

  LumetraPopupMenuSetAnswers({{{L"click", r.left + 20, firstRow}}});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 400, 300, 0, parent_, nullptr), 1);

  // hovering "More" opens the sub-menu to the right; its first row is at the same height
  LumetraPopupMenuSetAnswers({{{L"move", r.left + 20, moreRow}, {L"click", r.right + 20, moreRow}}});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 400, 300, 0, parent_, nullptr), 3);

  // a posted message is dispatched while the menu is open; a press on the parent closes it
  PumpPending();
  PostMessageW(parent_, WM_USER, 0, 0);
  LumetraPopupMenuSetAnswers({{{L"move", r.left + 20, firstRow}, {L"click", 150, 150}}});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 400, 300, 0, parent_, nullptr), 0);
  EXPECT_EQ(log_.users, 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, parent_, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(msg.pt.x, 150);
  EXPECT_EQ(msg.pt.y, 150);
  PumpPending();

  // without TPM_RETURNCMD the choice reaches the owner as WM_COMMAND
  LumetraPopupMenuSetAnswers({{K(VK_DOWN), K(VK_RETURN)}});
  EXPECT_TRUE(TrackPopupMenu(menu_, 0, 400, 300, 0, parent_, nullptr));
  ASSERT_TRUE(PeekMessageW(&msg, parent_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
}

LRESULT CALLBACK ThrowingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) throw std::runtime_error("a window procedure failed");
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A window procedure that throws while the menu is open: the pointer and the keyboard are not
// left held by the menu, and the next menu works.
TEST_F(MenuTest, AThrowingWindowProcedureLeavesNoGrabBehind) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof(c);
  c.lpfnWndProc = ThrowingProc;
  c.lpszClassName = L"MenuTestThrowing";
  RegisterClassExW(&c);
  HWND thrower =
      CreateWindowExW(0, L"MenuTestThrowing", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(thrower, nullptr);
  PumpPending();
  PostMessageW(thrower, WM_USER, 0, 0);
  LumetraPopupMenuSetAnswers({{K(VK_DOWN), K(VK_RETURN)}});
  EXPECT_THROW(TrackPopupMenu(menu_, TPM_RETURNCMD, 400, 300, 0, parent_, nullptr), std::runtime_error);
  EXPECT_EQ(GetCapture(), nullptr);
  PumpPending();
  LumetraPopupMenuSetAnswers({{K(VK_DOWN), K(VK_RETURN)}});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 400, 300, 0, parent_, nullptr), 1);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(thrower);
}

TEST_F(MenuTest, ItemsChangeByCommandIdInsideSubMenus) {
  EXPECT_TRUE(ModifyMenuW(menu_, 4, MF_BYCOMMAND | MF_STRING, 40, L"Forty"));
  EXPECT_FALSE(ModifyMenuW(menu_, 99, MF_BYCOMMAND | MF_STRING, 99, L"none"));
  EXPECT_TRUE(ModifyMenuW(menu_, 2, MF_BYCOMMAND | MF_STRING, 2, L"Two"));  // no longer greyed
  LumetraPopupMenuSetAnswers(
      {{K(VK_DOWN), K(VK_DOWN), K(VK_RETURN)}, {K(VK_UP), K(VK_RIGHT), K(VK_DOWN), K(VK_RETURN)}});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 10, 10, 0, parent_, nullptr), 2);
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 10, 10, 0, parent_, nullptr), 40);
  auto records = LumetraPopupMenuTakeRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].items, (std::vector<std::wstring>{L"One", L"-", L"Two", L"More"}));
  EXPECT_EQ(GetMenuItemCount(sub_), 2);
  // headless and no steps: closed at once
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 10, 10, 0, parent_, nullptr), 0);
  EXPECT_FALSE(TrackPopupMenu(reinterpret_cast<HMENU>(0x1234), TPM_RETURNCMD, 10, 10, 0, parent_, nullptr));
}

}  // namespace
