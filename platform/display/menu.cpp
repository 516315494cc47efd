// Popup menus: the menus as item lists behind handles, and TrackPopupMenu's modal loop. A menu
// level shows as a top-most window of the class "LumetraPopupMenu" that the loop paints itself,
// placed at the point as the alignment flags say; mnemonics ("&H") show underlined. The loop
// keeps dispatching what is not input (posted messages, timers, paints); the pointer and
// keyboard drive the menu and are held by it while it is open (capture, the keyboard grab), so
// Escape and a press outside every level reach it: such a press ends it (one on another window
// of ours is left in the queue). A menu the desktop shows itself (an icon's exported menu, see
// core/menu_seam.h) is handed over and waited for instead.
#include "platform/display/display_core.h"

#include "platform/core/menu_seam.h"
#include "platform/core/test_hooks.h"

#include <win/lumetra_test_hooks.h>
#include <win/menu.h>
#include <win/resource.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace lumetra::platform::display {

namespace {

// The MF_ bits decide how the other fields are read: with MF_POPUP set, sub names the child menu
// and AppendMenuW stores 0 as the id.
struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::wstring text;
  HMENU sub = nullptr;  // MF_POPUP
};

struct Menu {
  std::vector<MenuItem> items;
};

// Handles are numbers from a counter, not pointers. The first menu gets 0x20000, and the number of
// a destroyed menu is not given out again, so a stale handle is simply not found.
struct Menus {
  std::map<HMENU, std::unique_ptr<Menu>> byHandle;
  uintptr_t next = 0x20000;
};

// Guarded by MenuLock(); never held while a window procedure or the loop runs.
std::mutex& MenuLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}
Menus& AllMenus() {
  static Immortal<Menus> menus;
  return menus.Get();
}
// The caller must hold MenuLock() and may use the pointer only while it does, because DestroyTree
// frees the Menu behind it.
Menu* Find(HMENU menu) {
  auto& all = AllMenus().byHandle;
  auto it = all.find(menu);
  return it == all.end() ? nullptr : it->second.get();
}

HookAnswers<std::vector<LumetraMenuStep>>& Scripts() {
  static Immortal<HookAnswers<std::vector<LumetraMenuStep>>> answers;
  return answers.Get();
}
HookRecords<LumetraPopupMenuRecord>& Shown() {
  static Immortal<HookRecords<LumetraPopupMenuRecord>> records;
  return records.Get();
}

// Depth first: the item with the command id, in the menu or its sub-menus.
MenuItem* FindById(Menu* menu, UINT_PTR id, int depth = 0) {
  // AppendMenuW refuses a menu only as its own direct child, so two menus can still contain each
  // other. The depth limit ends the walk in such a ring.
  if (!menu || depth > 32) return nullptr;
  for (MenuItem& item : menu->items) {
    // A pop-up item never matches by id, but its children are searched before the items after it.
    // With a duplicate id, a match inside an earlier sub-menu wins over a later item of this menu.
    if (!(item.flags & (MF_POPUP | MF_SEPARATOR)) && item.id == id) return &item;
    if (item.flags & MF_POPUP)
      if (MenuItem* found = FindById(Find(item.sub), id, depth + 1)) return found;
  }
  return nullptr;
}

// Destroys the menu and the sub-menus below it, with MenuLock() held by the caller.
void DestroyTree(HMENU menu, int depth = 0) {
  Menu* m = Find(menu);
  if (!m || depth > 32) return;
  // The sub-menu handles are copied first because the erase frees m and its items. Erasing before
  // going down also means that a sub-menu reached a second time is no longer found, so it is not
  // freed twice.
  std::vector<HMENU> subs;
  for (MenuItem& item : m->items)
    if (item.flags & MF_POPUP) subs.push_back(item.sub);
  AllMenus().byHandle.erase(menu);
  for (HMENU sub : subs) DestroyTree(sub, depth + 1);
}

// ---- the loop ----------------------------------------------------------------------------

constexpr int kSeparatorHeight = 7;
// The left space holds the check mark, drawn 5 pixels in; the right space holds the ">" of a
// pop-up, drawn 16 pixels from the row's right edge.
constexpr int kLeftSpace = 22, kRightSpace = 26;
constexpr COLORREF kBack = RGB(242, 242, 242), kBorder = RGB(128, 128, 128), kHotBack = RGB(0, 120, 215),
                   kText = RGB(0, 0, 0), kHotText = RGB(255, 255, 255), kGreyText = RGB(160, 160, 160);

// Created once and shared by measuring and painting, so callers must not delete it. The negative
// height asks for a character height of 13 pixels.
HFONT MenuFont() {
  static HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Sans");
  return font;
}

// A copy of a menu's items, taken when its level opens.
struct Level {
  HMENU menu = nullptr;
  std::vector<MenuItem> items;
  std::vector<RECT> rows;  // in the level window's client coordinates
  HWND window = nullptr;
  // Index into items and rows, which run in parallel; -1 for none. It may rest on a greyed row or
  // a separator, so check Selectable before acting on it.
  int hot = -1;
};

// levels[0] is the menu that was asked for, and each later level was opened from the hot row of
// the one before it. Being done with chosen still 0 means closed without a choice.
struct Tracking {
  std::vector<Level> levels;
  bool done = false;
  UINT_PTR chosen = 0;
};
// How MenuProc finds the level that belongs to a window. A window procedure may open another menu
// from inside the loop, so Track saves the outer value and puts it back.
thread_local Tracking* tTracking = nullptr;

// The 6 extra pixels are 3 above the text, where Paint starts drawing it, and 3 below. A font 15
// pixels high gives rows of 21.
int LineHeight() {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, MenuFont());
  SIZE size{};
  GetTextExtentPoint32W(dc, L"X", 1, &size);
  DeleteDC(dc);
  return std::max<LONG>(size.cy, 1) + 6;
}

bool Selectable(const MenuItem& item) { return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// The text as shown: "&" marks the next character as the mnemonic (the first one counts) and
// "&&" is an "&". mnemonic is its place in the shown text, -1 for none.
std::wstring ShownText(const std::wstring& text, int& mnemonic) {
  std::wstring shown;
  mnemonic = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone "&" at the very end marks nothing and is shown as it is. "Save && E&xit" becomes
    // "Save & Exit" with mnemonic 8, the place of the "x".
    if (text[i] == L'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != L'&' && mnemonic < 0) mnemonic = static_cast<int>(shown.size());
    }
    shown += text[i];
  }
  return shown;
}

// Folding only a to z is enough: Key compares the result with key codes, which for letters are the
// capitals A to Z.
wchar_t Fold(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Draws the whole level into an off-screen bitmap and copies it over in one go, so half-drawn rows
// never show. Fills write straight to the pixels while text goes through the device context, so
// the order of the calls decides what lies on top.
void Paint(Level& level) {
  RECT client;
  if (!level.window || !GetClientRect(level.window, &client)) return;
  int width = client.right, height = client.bottom;
  uint8_t* pixels = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP dib = MakeDib32(memory, width, height, pixels);
  if (!dib) {
    DeleteDC(memory);
    return;
  }
  auto fill = [&](int x0, int y0, int x1, int y1, COLORREF color) {
    FillPixels(pixels, width, height, RECT{x0, y0, x1, y1}, color);
  };
  // Filling everything and then all but the outermost pixel leaves a border one pixel wide. Rows
  // begin at 1 and end at width - 1, so a highlight does not cover it.
  fill(0, 0, width, height, kBorder);
  fill(1, 1, width - 1, height - 1, kBack);
  HGDIOBJ old = SelectObject(memory, dib);
  SelectObject(memory, MenuFont());
  SetBkMode(memory, TRANSPARENT);
  for (size_t i = 0; i < level.items.size(); ++i) {
    const MenuItem& item = level.items[i];
    const RECT& r = level.rows[i];
    if (item.flags & MF_SEPARATOR) {
      fill(r.left + 4, r.top + kSeparatorHeight / 2, r.right - 4, r.top + kSeparatorHeight / 2 + 1, kBorder);
      continue;
    }
    // A disabled row can be hot, by pointer or arrow key, but is not highlighted.
    bool hot = int(i) == level.hot && Selectable(item);
    if (hot) fill(r.left, r.top, r.right, r.bottom, kHotBack);
    SetTextColor(memory, hot ? kHotText : ((item.flags & (MF_GRAYED | MF_DISABLED)) ? kGreyText : kText));
    if (item.flags & MF_CHECKED) TextOutW(memory, r.left + 5, r.top + 3, L"\u2713", 1);
    int mnemonic = -1;
    std::wstring shown = ShownText(item.text, mnemonic);
    TextOutW(memory, r.left + kLeftSpace, r.top + 3, shown.c_str(), static_cast<int>(shown.size()));
    if (mnemonic >= 0) {
      SIZE before{}, character{};
      GetTextExtentPoint32W(memory, shown.c_str(), mnemonic, &before);
      GetTextExtentPoint32W(memory, shown.c_str() + mnemonic, 1, &character);
      COLORREF color = GetTextColor(memory);
      // The underline takes the last pixel line of the text cell. For a row at 1 and characters 15
      // high, that is 1 + 3 + 15 - 1 = 18.
      int x0 = r.left + kLeftSpace + before.cx, line = r.top + 3 + character.cy - 1;
      fill(x0, line, x0 + std::max<LONG>(character.cx, 1), line + 1, color);
    }
    if (item.flags & MF_POPUP) TextOutW(memory, r.right - 16, r.top + 3, L">", 1);
  }
  HDC window = GetDC(level.window);
  BitBlt(window, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  ReleaseDC(level.window, window);
  // The bitmap has to leave the device context before it can be deleted.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ValidateRect(level.window, nullptr);
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    if (tTracking)
      for (Level& level : tTracking->levels)
        if (level.window == hwnd) Paint(level);
    // Needed even when no level matches: an area left invalid would bring WM_PAINT again and
    // again.
    ValidateRect(hwnd, nullptr);
    return 0;
  }
  // Paint covers the whole client area, so erasing first would only add flicker.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

const wchar_t kMenuClass[] = L"LumetraPopupMenu";

void RegisterMenuClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    info.style = CS_GLOBALCLASS;
    info.lpfnWndProc = &MenuProc;
    info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    info.lpszClassName = kMenuClass;
    RegisterClassExW(&info);
  });
}

// Opens a level at the screen point (its top left, or as TPM_RIGHTALIGN, TPM_CENTERALIGN,
// TPM_BOTTOMALIGN and TPM_VCENTERALIGN say), kept on the screen.
bool OpenLevel(Tracking& tracking, HMENU menu, int x, int y, HWND owner, UINT align = 0) {
  Level level;
  level.menu = menu;
  {
    // The lock covers only the copy. Creating and showing the window below runs window procedures,
    // which may call menu functions that take the same lock.
    std::lock_guard<std::mutex> hold(MenuLock());
    Menu* m = Find(menu);
    if (!m) return false;
    level.items = m->items;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, MenuFont());
  int lineHeight = LineHeight(), width = 80, height = 2;
  for (const MenuItem& item : level.items) {
    SIZE size{};
    int mnemonic = -1;
    std::wstring shown = ShownText(item.text, mnemonic);
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    // The widest text sets the width, with 80 as the least: a text of 100 pixels gives 100 + 22 +
    // 26 = 148.
    width = std::max<int>(width, size.cx + kLeftSpace + kRightSpace);
  }
  DeleteDC(dc);
  // Rows are stacked from y = 1, inside the border. With a line height of 21, an item, a separator
  // and an item take 1 to 22, 22 to 29 and 29 to 50, and the window is 51 high.
  int top = 1;
  for (const MenuItem& item : level.items) {
    int h = (item.flags & MF_SEPARATOR) ? kSeparatorHeight : lineHeight;
    level.rows.push_back(RECT{1, top, width - 1, top + h});
    top += h;
  }
  height = top + 1;
  RECT monitor, work;
  {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // The owner window picks the monitor, not the point; the menu is then kept inside that
    // monitor's work area.
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &info);
    monitor = info.rcMonitor;
    work = info.rcWork;
  }
  (void)monitor;
  if (align & TPM_RIGHTALIGN)
    x -= width;
  else if (align & TPM_CENTERALIGN)
    x -= width / 2;
  if (align & TPM_BOTTOMALIGN)
    y -= height;
  else if (align & TPM_VCENTERALIGN)
    y -= height / 2;
  // Right and bottom are corrected first, left and top last, so a menu larger than the work area
  // still shows its top left corner. With a right edge of 1920, a menu 148 wide asked for at 1900
  // moves to 1772.
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  x = std::max<int>(x, work.left);
  y = std::max<int>(y, work.top);
  RegisterMenuClass();
  level.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuClass, L"", WS_POPUP, x, y, width, height,
                                 owner, nullptr, nullptr, nullptr);
  if (!level.window) return false;
  // The level joins the list before its window is shown, so that a WM_PAINT sent meanwhile finds
  // it. Growing the vector may move the levels: a Level reference taken before this call must not
  // be used after it.
  tracking.levels.push_back(std::move(level));
  Level& placed = tracking.levels.back();
  // Shown without being activated, so the owner's window stays the active one.
  ShowWindow(placed.window, SW_SHOWNA);
  Paint(placed);
  return true;
}

// Keeps the first "keep" levels and closes the rest, deepest first; 0 closes the whole menu.
// References to the levels kept stay valid.
void CloseLevelsAbove(Tracking& tracking, size_t keep) {
  while (tracking.levels.size() > keep) {
    if (tracking.levels.back().window) DestroyWindow(tracking.levels.back().window);
    tracking.levels.pop_back();
  }
}

// The level and row under a screen point; false when no level holds it.
bool HitLevel(Tracking& tracking, POINT screen, size_t& level, int& row) {
  // Deepest level first: a sub-menu overlaps its parent by 2 pixels, and there the sub-menu in
  // front must win.
  for (size_t l = tracking.levels.size(); l-- > 0;) {
    Level& lv = tracking.levels[l];
    RECT r;
    if (!GetWindowRect(lv.window, &r)) continue;
    if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) continue;
    level = l;
    // Stays -1 when the point is on the window's border: the level is hit, but no row is.
    row = -1;
    for (size_t i = 0; i < lv.rows.size(); ++i) {
      const RECT& rr = lv.rows[i];
      int cx = screen.x - r.left, cy = screen.y - r.top;
      if (cx >= rr.left && cx < rr.right && cy >= rr.top && cy < rr.bottom) row = int(i);
    }
    return true;
  }
  return false;
}

// Needs a hot row that is a pop-up item. If the sub-menu no longer exists, OpenLevel adds nothing
// and the parent stays as it was.
void OpenSub(Tracking& tracking, size_t level, HWND owner) {
  Level& lv = tracking.levels[level];
  const MenuItem& item = lv.items[size_t(lv.hot)];
  RECT r;
  GetWindowRect(lv.window, &r);
  HMENU sub = item.sub;
  // The 1 taken off makes up for the sub-menu's own border, so its first row lines up with the
  // parent's row. With the window at 300 and the row at 43, the sub-menu opens at 342 and its
  // first row starts at 343.
  int y = r.top + lv.rows[size_t(lv.hot)].top - 1;
  OpenLevel(tracking, sub, r.right - 2, y, owner);
}

void Hover(Tracking& tracking, size_t level, int row, HWND owner) {
  Level& lv = tracking.levels[level];
  // Without this test each small pointer move over the row would close its open sub-menu and open
  // it again.
  bool sameSubOpen = row == lv.hot && tracking.levels.size() > level + 1;
  if (sameSubOpen) return;
  CloseLevelsAbove(tracking, level + 1);
  lv.hot = row;
  Paint(tracking.levels[level]);
  if (row >= 0 && (lv.items[size_t(row)].flags & MF_POPUP) && Selectable(lv.items[size_t(row)]))
    OpenSub(tracking, level, owner);
}

// Acts on the hot row of the level, so callers set hot first. A disabled item or a separator does
// nothing and leaves the menu open.
void Choose(Tracking& tracking, size_t level, HWND owner) {
  Level& lv = tracking.levels[level];
  if (lv.hot < 0) return;
  const MenuItem& item = lv.items[size_t(lv.hot)];
  if (!Selectable(item)) return;
  if (item.flags & MF_POPUP) {
    if (tracking.levels.size() == level + 1) OpenSub(tracking, level, owner);
    // Gives the sub-menu a hot row so the arrow keys can go on from there. The first row that is
    // not a separator is taken, even a disabled one; a row already hot is kept.
    if (tracking.levels.size() > level + 1 && tracking.levels[level + 1].hot < 0) {
      Level& sub = tracking.levels[level + 1];
      for (size_t i = 0; i < sub.items.size(); ++i)
        if (!(sub.items[i].flags & MF_SEPARATOR)) {
          sub.hot = int(i);
          break;
        }
      Paint(sub);
    }
    return;
  }
  // An item whose id is 0 ends the menu too, but the caller cannot tell it from no choice.
  tracking.chosen = item.id;
  tracking.done = true;
}

void Key(Tracking& tracking, WPARAM key, HWND owner) {
  // Keys go to the deepest open level, wherever the pointer is. At least one level must be open;
  // the loop runs only when the first one did open.
  size_t level = tracking.levels.size() - 1;
  Level& lv = tracking.levels[level];
  int count = static_cast<int>(lv.items.size());
  switch (key) {
    case VK_DOWN:
    case VK_UP: {
      if (count == 0) return;
      int step = key == VK_DOWN ? 1 : -1, row = lv.hot;
      // Wraps round and skips separators but not disabled rows. Of 3 rows, Down from 2 gives (2 +
      // 1 + 3) % 3 = 0 and Up from 0 gives 2; with no hot row, Down starts at the first and Up at
      // the last. The count of tries ends the search in a menu of separators only.
      for (int tries = 0; tries < count; ++tries) {
        row = row < 0 ? (step > 0 ? 0 : count - 1) : (row + step + count) % count;
        if (!(lv.items[size_t(row)].flags & MF_SEPARATOR)) break;
      }
      lv.hot = row;
      Paint(lv);
      return;
    }
    case VK_RIGHT:
      if (lv.hot >= 0 && (lv.items[size_t(lv.hot)].flags & MF_POPUP)) Choose(tracking, level, owner);
      return;
    case VK_LEFT:
      // Closes just the deepest level. The parent's hot row is untouched, so the keys go on from
      // the item that opened it.
      if (level > 0) CloseLevelsAbove(tracking, level);
      return;
    case VK_RETURN:
      Choose(tracking, level, owner);
      return;
    case VK_ESCAPE:
      if (level > 0)
        CloseLevelsAbove(tracking, level);
      else
        tracking.done = true;
      return;
    default:
      break;
  }
  // a letter or digit chooses the item it is the mnemonic of
  if (!((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))) return;
  for (size_t i = 0; i < lv.items.size(); ++i) {
    int mnemonic = -1;
    std::wstring shown = ShownText(lv.items[i].text, mnemonic);
    // Disabled items are passed over, so a later enabled item with the same letter can still be
    // chosen.
    if (mnemonic < 0 || Fold(shown[size_t(mnemonic)]) != static_cast<wchar_t>(key) || !Selectable(lv.items[i]))
      continue;
    lv.hot = static_cast<int>(i);
    Paint(lv);
    Choose(tracking, level, owner);
    return;
  }
}

// Double-clicks count because the second press of a fast pair can arrive as a double-click message
// instead of a button-down.
bool IsPress(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
         message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
}

bool IsMenuWindow(Tracking& tracking, HWND hwnd) {
  for (Level& level : tracking.levels)
    if (level.window == hwnd) return true;
  return false;
}

// One step of a script, as synthetic input.
void RunStep(const LumetraMenuStep& step) {
  if (step.action == L"move") {
    InputPointerMove(step.x, step.y);
  } else if (step.action == L"click") {
    InputPointerMove(step.x, step.y);
    InputButton(1, true);
    InputButton(1, false);
  } else if (step.action == L"key") {
    // For a key step, x carries the key code and y is not used.
    InputKey(step.x, true, 0);
    InputKey(step.x, false, 0);
  }
}

// The items of a menu and its sub-menus, for a desktop that shows them itself.
std::vector<ExportedMenuItem> ExportItems(HMENU menu, int depth = 0) {
  std::vector<ExportedMenuItem> out;
  std::vector<MenuItem> items;
  {
    // The lock must be gone before the recursion below, which takes it again; a std::mutex locked
    // twice by one thread does not work.
    std::lock_guard<std::mutex> hold(MenuLock());
    Menu* m = Find(menu);
    if (!m || depth > 32) return out;
    items = m->items;
  }
  for (const MenuItem& item : items) {
    ExportedMenuItem exported;
    exported.id = item.id;
    exported.text = item.text;
    exported.separator = (item.flags & MF_SEPARATOR) != 0;
    exported.checked = (item.flags & MF_CHECKED) != 0;
    exported.enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
    if (item.flags & MF_POPUP) exported.children = ExportItems(item.sub, depth + 1);
    out.push_back(std::move(exported));
  }
  return out;
}

// Waits for the desktop's menu to end, dispatching what comes meanwhile; WM_QUIT ends the wait
// and stays in the queue.
UINT_PTR AwaitChoice(MenuChoice& choice) {
  for (;;) {
    {
      // The flag is looked at only between messages, so whoever sets it must also wake this
      // thread's queue, or WaitMessage sleeps on.
      std::lock_guard<std::mutex> hold(choice.lock);
      if (choice.done) return choice.chosen;
    }
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) return 0;
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

UINT_PTR Track(HMENU menu, UINT flags, int x, int y, HWND owner) {
  if (IMenuExporter* exporter = MenuExporterSlot().load()) {
    // Shared, so that it can outlive this call: WM_QUIT may end the wait while the exporter still
    // holds it.
    auto choice = std::make_shared<MenuChoice>();
    if (exporter->Take(owner, ExportItems(menu), choice)) return AwaitChoice(*choice);
  }
  Tracking tracking;
  Tracking* outer = tTracking;
  tTracking = &tracking;
  std::vector<LumetraMenuStep> steps;
  bool scripted = Scripts().Next(steps);
  size_t nextStep = 0;
  HWND held = nullptr;
  // however the loop ends (a window procedure it dispatches may throw), the grabs go and the
  // outer menu is tracked again
  struct Restore {
    Tracking& tracking;
    Tracking* outer;
    // A reference, because the window is known only after this guard exists; it stays null if the
    // first level fails to open.
    HWND& held;
    ~Restore() {
      if (held) {
        Backend().KeyboardGrabbed(held, false);
        // A window procedure run by the loop may have moved the capture elsewhere, and then it is
        // not ours to release.
        if (GetCapture() == held) ReleaseCapture();
      }
      // The windows go while tTracking still points at this menu, and only then does the outer one
      // return.
      CloseLevelsAbove(tracking, 0);
      tTracking = outer;
    }
  } restore{tracking, outer, held};
  if (OpenLevel(tracking, menu, x, y, owner, flags)) {
    held = tracking.levels[0].window;
    SetCapture(held);
    Backend().KeyboardGrabbed(held, true);
    LumetraPopupMenuRecord record{};
    GetWindowRect(tracking.levels[0].window, &record.rect);
    for (const MenuItem& item : tracking.levels[0].items) {
      record.items.push_back((item.flags & MF_SEPARATOR) ? L"-" : item.text);
      record.flags.push_back(item.flags);
    }
    Shown().Add(std::move(record));
  } else {
    tracking.done = true;
  }
  while (!tracking.done) {
    MSG msg;
    // Looks without removing, so that WM_QUIT and a press on another window can be left in the
    // queue. A script step runs only once the queue is empty, after the messages of the step
    // before it have been handled.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (scripted && nextStep < steps.size()) {
        RunStep(steps[nextStep++]);
      } else if (scripted || Headless()) {
        break;  // nobody (any more) to choose: closed as by Escape
      } else {
        WaitMessage();
      }
      continue;
    }
    if (msg.message == WM_QUIT) break;
    bool mouse = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
    bool ours = IsMenuWindow(tracking, msg.hwnd);
    if (mouse && !ours && IsPress(msg.message)) break;  // the press stays for its window
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    if (mouse) {
      if (!ours) continue;  // the menu holds the pointer while it is open
      // The captured pointer can be left of or above the window, which gives negative coordinates:
      // a low word of 0xFFFB has to be read as -5, not 65531.
      POINT screen{static_cast<int16_t>(LOWORD(msg.lParam)), static_cast<int16_t>(HIWORD(msg.lParam))};
      ClientToScreen(msg.hwnd, &screen);
      size_t level = 0;
      int row = -1;
      if (!HitLevel(tracking, screen, level, row)) {
        // the capture brings presses anywhere else on the screen here; one on another window
        // of ours is handed on to it
        if (!IsPress(msg.message)) continue;
        HWND under = InputWindowAtPoint(screen.x, screen.y);
        if (under && !IsMenuWindow(tracking, under)) {
          POINT client = screen;
          ScreenToClient(under, &client);
          // Posted with coordinates of the window under the pointer. The loop ends right after, so
          // the press is handled once the menu has closed.
          PostMessageW(under, msg.message, msg.wParam,
                       static_cast<LPARAM>((client.x & 0xFFFF) | ((client.y & 0xFFFF) << 16)));
        }
        break;
      }
      if (msg.message == WM_MOUSEMOVE || IsPress(msg.message)) {
        Hover(tracking, level, row, owner);
      } else if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP) {
        // The arrow keys may have moved the hot row away from the pointer. Since Choose takes the
        // hot row, it is set to the released row first.
        if (row >= 0 && tracking.levels[level].hot != row) Hover(tracking, level, row, owner);
        // Letting go over a pop-up item chooses nothing: Hover has already opened its sub-menu.
        if (row >= 0 && !(tracking.levels[level].items[size_t(row)].flags & MF_POPUP)) Choose(tracking, level, owner);
      }
      continue;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      Key(tracking, msg.wParam, owner);
      continue;
    }
    // Swallowed so that the focused window does not see the rest of keystrokes meant for the menu.
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR) continue;
    DispatchMessageW(&msg);
  }
  // The breaks above leave done false and so give 0, the same as Escape.
  return tracking.done ? tracking.chosen : 0;
}

}  // namespace

}  // namespace lumetra::platform::display

using namespace lumetra::platform;
using namespace lumetra::platform::display;

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> hold(MenuLock());
  Menus& all = AllMenus();
  auto handle = reinterpret_cast<HMENU>(all.next++);
  all.byHandle[handle] = std::make_unique<Menu>();
  return handle;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard<std::mutex> hold(MenuLock());
  Menu* m = Find(menu);
  // With MF_POPUP the id is really the handle of the sub-menu, which must exist already and must
  // not be the menu itself.
  if (!m || ((flags & MF_POPUP) && (!Find(reinterpret_cast<HMENU>(id)) || reinterpret_cast<HMENU>(id) == menu))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MenuItem item;
  item.flags = flags;
  item.id = (flags & MF_POPUP) ? 0 : id;
  item.sub = (flags & MF_POPUP) ? reinterpret_cast<HMENU>(id) : nullptr;
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  m->items.push_back(std::move(item));
  return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard<std::mutex> hold(MenuLock());
  Menu* m = Find(menu);
  MenuItem* item = nullptr;
  if (m && (flags & MF_BYPOSITION))
    item = position < m->items.size() ? &m->items[position] : nullptr;
  else if (m)
    item = FindById(m, position);
  if (!item || (flags & MF_POPUP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // MF_BYPOSITION only says how to read the position and is not kept. The other flags replace the
  // old ones whole, so a check mark or grey state is lost unless passed again.
  item->flags = flags & ~static_cast<UINT>(MF_BYPOSITION);
  item->id = id;
  item->text = (!(flags & MF_SEPARATOR) && text) ? text : L"";
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> hold(MenuLock());
  if (!Find(menu)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DestroyTree(menu);
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> hold(MenuLock());
  Menu* m = Find(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> hold(MenuLock());
  return Find(menu) ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsMenu(menu) || !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  UINT_PTR chosen = Track(menu, flags, x, y, owner);
  // The id itself is the answer here, and no WM_COMMAND is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted, not sent, so the owner handles the command after this call has returned.
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> hold(MenuLock());
  Menu* m = Find(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return nullptr;
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  return (item.flags & MF_POPUP) ? item.sub : nullptr;
}

namespace {

// The item by command or by position; changes one state bit and returns what it was, or -1.
int ChangeState(HMENU menu, UINT which, UINT flags, UINT bits) {
  std::lock_guard<std::mutex> hold(MenuLock());
  Menu* m = Find(menu);
  if (!m) return -1;
  MenuItem* item = nullptr;
  if (flags & MF_BYPOSITION) {
    if (which < m->items.size()) item = &m->items[which];
  } else {
    // Pop-up items are not found by command; their state can be changed only by position.
    item = FindById(m, which);
  }
  if (!item) return -1;
  UINT before = item->flags & bits;
  // Only the bits in question change. For a checked, greyed item (8 | 1 = 9), enabling with bits 3
  // and flags 0 returns 1 and leaves 8.
  item->flags = (item->flags & ~bits) | (flags & bits);
  return static_cast<int>(before);
}

}  // namespace

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  return ChangeState(menu, item, enable, MF_GRAYED | MF_DISABLED);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  // An item that is not found gives -1, seen by the caller as 0xFFFFFFFF.
  return static_cast<DWORD>(ChangeState(menu, item, check, MF_CHECKED));
}

// Rebuilds the tree from a flat list of records, with a stack of the menus still open: a pop-up
// record opens a level and an MF_END record closes it. File, Open, Exit, end gives a bar with one
// item, File, holding two. The lock is not held here, since the functions called take it
// themselves.
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC found = FindResourceW(instance, name, RT_MENU);
  if (!found) return nullptr;
  const auto* items = static_cast<const LumetraMenuItem*>(LockResource(LoadResource(instance, found)));
  size_t count = SizeofResource(instance, found) / sizeof(LumetraMenuItem);
  // a menu resource is a bar whose items are its sub-menus; here a bar is a menu of pop-ups
  std::vector<HMENU> open{CreatePopupMenu()};
  for (size_t i = 0; i < count; ++i) {
    const LumetraMenuItem& item = items[i];
    if (item.flags & MF_END) {
      // The bar itself is never popped, so a surplus end record changes nothing and open.back()
      // always exists.
      if (open.size() > 1) open.pop_back();
      continue;
    }
    if (item.flags & MF_POPUP) {
      HMENU sub = CreatePopupMenu();
      AppendMenuW(open.back(), MF_POPUP | (item.flags & ~MF_POPUP), reinterpret_cast<UINT_PTR>(sub), item.text);
      open.push_back(sub);
      continue;
    }
    AppendMenuW(open.back(), item.flags, item.id, item.text);
  }
  return open.front();
}

// Each inner list is the script for one menu run by the loop; a menu the desktop shows itself
// takes none.
void LumetraPopupMenuSetAnswers(const std::vector<std::vector<LumetraMenuStep>>& answers) { Scripts().Set(answers); }
std::vector<LumetraPopupMenuRecord> LumetraPopupMenuTakeRecords() { return Shown().Take(); }
