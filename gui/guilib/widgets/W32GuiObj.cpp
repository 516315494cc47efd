// HWND, W32_EDITBOX, W32_POPUPMENU and W32_FILE_EXT_ASSOC.
//
// Divisions: 1. the skin window's native side  2. HWND  3. W32_EDITBOX  4. W32_POPUPMENU
//            5. W32_FILE_EXT_ASSOC
#include "gui/guilib/widgets/W32GuiObj.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/PersonWait.h"
#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

#include <win/cursor.h>
#include <win/display.h>
#include <win/edit.h>
#include <win/menu.h>
#include <win/module.h>

#include <algorithm>

namespace GuiLib {

// ---- 1. the skin window's native side ----------------------------------------------------

HWND NativeWindowOf(IWindow* window) {
  // A null result means there is no native window, either because no window was given or because
  // it has no native side. The widgets here then work without a control.
  INativeWindow* native = window ? window->GetNativeWindow() : nullptr;
  return native ? native->GetHandle() : nullptr;
}

// How far the native client area lies from the skin window's corner. With the client area at
// screen (110, 130) and the skin window at (100, 100) the result is (10, 30). Without a native
// window it is (0, 0).
GuiPoint NativeOriginOf(IWindow* window) {
  HWND hwnd = NativeWindowOf(window);
  if (!hwnd) return GuiPoint{0, 0};
  POINT client{0, 0};
  ClientToScreen(hwnd, &client);
  GuiPoint screen;
  window->GetScreenPosition(screen);
  return GuiPoint{client.x - screen.x, client.y - screen.y};
}

namespace {

// Places a native child at an object rectangle (skin window coordinates), keeping its Z order.
void PlaceNative(HWND hwnd, IWindow* window, const GuiRect& rect) {
  // Object rectangles count from the skin window's corner, child windows from the parent's client
  // area. With an origin of (10, 30), an object at (50, 50) puts its child at (40, 20).
  GuiPoint origin = NativeOriginOf(window);
  SetWindowPos(hwnd, nullptr, rect.left - origin.x, rect.top - origin.y, rect.Width(), rect.Height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

bool ParentRect(IGuiObject* parent, GuiRect& out) {
  // Leaves the output untouched when there is no parent; callers then neither clip nor hide.
  if (!parent) return false;
  parent->GetRect(out);
  return true;
}

bool Blank(const std::wstring& text) {
  // Empty text counts as blank too, since all_of holds for an empty range. Only the space
  // character is skipped: a tab or line break makes the text not blank.
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c == L' '; });
}

}  // namespace

// ---- 2. HWND -----------------------------------------------------------------------------

namespace {
const wchar_t kChildClass[] = L"GuiLibChildWndClass";
}

CW32ChildWndGuiObj::CW32ChildWndGuiObj() {
  m_axis[0].declaredSize = 320;
  m_axis[1].declaredSize = 240;
}

CW32ChildWndGuiObj::~CW32ChildWndGuiObj() {
  if (m_hwnd) DestroyWindow(m_hwnd);
}

LRESULT CALLBACK CW32ChildWndGuiObj::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE brings the pointer given to CreateWindowExW. Storing it lets later messages find
  // their object; the few that come before it find null, which is why self is tested below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CW32ChildWndGuiObj*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Returning nonzero tells Windows the background is dealt with, so the class brush does not
  // paint over the content when erasing is off.
  if (message == WM_ERASEBKGND && self && !self->m_erase) return 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool CW32ChildWndGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  HWND parent = NativeWindowOf(m_window);
  // A repeated Init keeps the window it has. Without a native parent Init still succeeds, so every
  // later use of m_hwnd has to test it.
  if (m_hwnd || !parent) return true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  // The class is registered once per process: the first object finds it absent and registers it,
  // and later ones find it present.
  if (!GetClassInfoExW(instance, kChildClass, &info)) {
    info = WNDCLASSEXW{};
    info.cbSize = sizeof(info);
    info.style = CS_HREDRAW | CS_VREDRAW;
    info.lpfnWndProc = &CW32ChildWndGuiObj::WndProc;
    info.hInstance = instance;
    info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system color index plus one in place of a brush handle; the one keeps index
    // 0 from looking like no brush.
    info.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    info.lpszClassName = kChildClass;
    RegisterClassExW(&info);
  }
  // The last argument hands this object to WndProc through WM_NCCREATE. The window starts visible,
  // so PostInit has to hide it for a collapsed object.
  m_hwnd = CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, m_position.x, m_position.y,
                           m_axis[0].size, m_axis[1].size, parent, nullptr, instance, this);
  return true;
}

bool CW32ChildWndGuiObj::SetRect(const GuiRect& rect) {
  GuiRect clipped = rect, parent;
  // The part outside the parent is cut off, and the base class is given the cut rectangle too, so
  // object and native window agree. Only the direct parent is considered.
  if (ParentRect(m_parent, parent)) clipped = rect.Intersect(parent);
  CGuiObject::SetRect(clipped);
  if (!m_hwnd) return true;
  // Raised before the window moves, so listeners can prepare for the new size. The position is
  // passed as 0, 0 because only width and height are reported.
  if (m_fireChanging) OnWindowChanging.Raise(0, 0, clipped.Width(), clipped.Height());
  PlaceNative(m_hwnd, m_window, clipped);
  return true;
}

void CW32ChildWndGuiObj::SetCollapsed(bool collapsed) {
  // Compared before the base call, which takes over the new state; afterwards the difference could
  // no longer be seen.
  bool changed = collapsed != m_collapsed;
  CGuiObject::SetCollapsed(collapsed);
  if (changed && m_hwnd) ShowWindow(m_hwnd, collapsed ? SW_HIDE : SW_SHOW);
}

void CW32ChildWndGuiObj::OnParentCollapsed(bool collapsed) {
  CGuiObject::OnParentCollapsed(collapsed);
  // A child that is collapsed itself stays hidden when its parent opens again.
  if (!m_collapsed && m_hwnd) ShowWindow(m_hwnd, collapsed ? SW_HIDE : SW_SHOW);
}

void CW32ChildWndGuiObj::PostInit() {
  CGuiObject::PostInit();
  if (m_hwnd && IsCollapsed()) ShowWindow(m_hwnd, SW_HIDE);
}

void* CW32ChildWndGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  return iid == IID_IChildWndControl ? static_cast<IChildWndControl*>(this) : nullptr;
}

bool CW32ChildWndGuiObj::DestroyChildWindow() {
  if (!m_hwnd) return false;
  bool destroyed = DestroyWindow(m_hwnd) != FALSE;
  // Cleared even if the call failed, so neither the destructor nor a later call tries the same
  // handle again. A second call returns false.
  m_hwnd = nullptr;
  return destroyed;
}

// ---- 3. W32_EDITBOX ----------------------------------------------------------------------

namespace {
// Counts the terminator, so SeenText gives at most 511 characters.
constexpr int kSeenTextSize = 512;
// Windows limits a face name to 32 characters with its terminator; Init cuts longer names to fit.
constexpr size_t kMaxFaceName = 31;
}  // namespace

CW32EditBoxWndGuiObj::CW32EditBoxWndGuiObj() {
  m_axis[0].declaredSize = 32;
  m_axis[1].declaredSize = 16;
}

CW32EditBoxWndGuiObj::~CW32EditBoxWndGuiObj() {
  // The destroy messages still pass through SubclassProc, so this must happen while the object and
  // its m_oldProc are intact, and before the font in use is deleted.
  if (m_hwnd) DestroyWindow(m_hwnd);
  // The font belongs to this box alone; it goes with the control.
  if (m_font) DeleteObject(m_font);
}

void CW32EditBoxWndGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareColor(L"font_color", &m_fontColor, L"The color of the text.");
  DeclareColor(L"bg_color", &m_bgColor, L"The background color.");
  DeclareBool(L"multiline", &m_multiline, L"Makes this a multiline edit box.");
  DeclareString(L"font_name", &m_fontName, L"The font name.");
  DeclareInt(L"font_height", &m_fontHeight, L"The font height.");
  DeclareString(L"hint_text", &m_hint, L"What the empty box shows while it has no focus.");
}

bool CW32EditBoxWndGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  bag.GetBool(L"event_return_key_hit", m_returnKey);
  bag.GetBool(L"send.changes.to.feeder", m_sendChanges);
  // Without a declared color the box gets opaque black text on opaque white.
  if (!bag.GetColor(L"font_color", m_fontColor)) m_fontColor = GuiColor::RGBA(0, 0, 0, 255);
  if (!bag.GetColor(L"bg_color", m_bgColor)) m_bgColor = GuiColor::RGBA(255, 255, 255, 255);
  bag.GetBool(L"multiline", m_multiline);
  bag.GetString(L"font_name", m_fontName);
  bag.GetInt(L"font_height", m_fontHeight);
  // Held on both sides because the sign has a meaning when the font is made.
  m_fontHeight = GuiHoldTo(L"font_height", m_fontHeight, -kMaxFontHeight, kMaxFontHeight);
  bag.GetString(L"text", m_text);
  bag.GetString(L"hint_text", m_hint);
  HWND parent = NativeWindowOf(m_window);
  if (m_hwnd || !parent) return true;
  // A multiline box scrolls down and takes Return as a line break; a single-line one scrolls
  // sideways, so text can be longer than the box is wide.
  DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN |
                (m_multiline ? (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN) : ES_AUTOHSCROLL);
  m_hwnd = CreateWindowExW(0, L"EDIT", L"", style, m_position.x, m_position.y, m_axis[0].size, m_axis[1].size, parent,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  // A failed creation is not a failed Init: the object lives on without a control, and "get.text"
  // then forwards m_text.
  if (!m_hwnd) return true;
  // Must come before the procedure is swapped: SubclassProc finds its object through this slot,
  // and would send messages to DefWindowProcW instead of the edit control while it is empty.
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_oldProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CW32EditBoxWndGuiObj::SubclassProc)));
  if (m_window) m_window->RegisterChildWindow(m_hwnd, this);
  std::wstring face = m_fontName.substr(0, kMaxFaceName);
  // Smoothed, as the skin's own texts are.
  m_font = CreateFontW(-m_fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
  // The control uses the font without owning it, so m_font has to outlive the control.
  if (m_font) SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  SetWindowTextW(m_hwnd, m_text.c_str());
  // FALSE makes the hint disappear as soon as the box gets the focus, even while it is empty.
  if (!m_hint.empty()) SendMessageW(m_hwnd, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(m_hint.c_str()));
  return true;
}

LRESULT CALLBACK CW32EditBoxWndGuiObj::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CW32EditBoxWndGuiObj*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->m_oldProc) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_KEYDOWN && wParam == VK_RETURN && self->m_returnKey) {
    // Reported in the form of a control notification: id 0 in the low word, the code in the high
    // word, the box's handle in lParam. The key message is then not passed on to the edit control.
    SendMessageW(::GetParent(hwnd), WM_COMMAND, MAKEWPARAM(0, kEditReturnNotification), reinterpret_cast<LPARAM>(hwnd));
    return 0;
  }
  if (message == WM_PAINT && !self->InsideParent()) {
    // The paint is skipped, but the area must still be marked valid, or Windows would go on
    // sending WM_PAINT without end.
    ValidateRect(hwnd, nullptr);
    return 0;
  }
  return CallWindowProcW(self->m_oldProc, hwnd, message, wParam, lParam);
}

bool CW32EditBoxWndGuiObj::InsideParent() {
  GuiRect parent, mine;
  // A box without a parent has nothing to stick out of and counts as inside.
  if (!ParentRect(m_parent, parent)) return true;
  GetRect(mine);
  return parent.Contains(mine);
}

std::wstring CW32EditBoxWndGuiObj::SeenText() {
  wchar_t buffer[kSeenTextSize] = {};
  if (!m_hwnd || GetWindowTextW(m_hwnd, buffer, kSeenTextSize) <= 0) return std::wstring();
  return buffer;
}

std::wstring CW32EditBoxWndGuiObj::ControlText() {
  if (!m_hwnd) return std::wstring();
  int length = GetWindowTextLengthW(m_hwnd);
  // One more than the length, for the terminator GetWindowTextW writes. For "abc" the buffer holds
  // 4, and the resize to the 3 characters copied drops the terminator. The reported length may be
  // more than is copied, so the copied count decides.
  std::wstring text(size_t(std::max(length, 0)) + 1, L'\0');
  int got = GetWindowTextW(m_hwnd, text.data(), length + 1);
  text.resize(size_t(std::max(got, 0)));
  return text;
}

bool CW32EditBoxWndGuiObj::ReceiveAction(CPropBag& bag) {
  bool accepted = CGuiObject::ReceiveAction(bag);
  // These two switches are taken even when the base class refuses the action; colors, text and
  // hint only when it accepts.
  bag.GetBool(L"event_return_key_hit", m_returnKey);
  bag.GetBool(L"send.changes.to.feeder", m_sendChanges);
  std::wstring text;
  if (accepted) {
    bag.GetColor(L"font_color", m_fontColor);
    bag.GetColor(L"bg_color", m_bgColor);
    if (bag.GetString(L"text", text)) {
      m_text = text;
      SetText(m_text.c_str());
    }
    if (bag.GetString(L"hint_text", m_hint) && m_hwnd)
      SendMessageW(m_hwnd, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(m_hint.c_str()));
  }
  std::wstring command;
  if (!bag.GetString(L"fire.event", command)) return accepted;
  if (command == L"w32.hit.return") {
    // Return in a box that is empty or holds only spaces fires nothing.
    if (!Blank(SeenText())) FireEvent(L"hit.return", nullptr);
  } else if (command == L"w32.en_change") {
    std::wstring seen = SeenText();
    // Listeners get the text cut to what SeenText can hold. The test for blank text comes after
    // them, so "empty.string" is the last thing to happen.
    if (m_sendChanges) OnValueChanging.Raise(seen);
    if (Blank(seen)) FireEvent(L"empty.string", nullptr);
  } else if (command == L"get.text") {
    std::wstring to, as;
    IActionObject* target = nullptr;
    // Both attributes are needed: the object to send to and the property name to send under. With
    // forward.as "value" and a STRING_VAR as the target, the variable takes the box's text as its
    // new value.
    if (bag.GetString(L"forward.to", to) && bag.GetString(L"forward.as", as) && m_app) target = m_app->FindByName(to);
    if (target) {
      // What the box shows, as "!value" reads it; the text last given when there is no control.
      CPropBag forward;
      forward.SetString(as, m_hwnd ? ControlText() : m_text);
      target->ReceiveAction(forward);
    }
  }
  return accepted;
}

bool CW32EditBoxWndGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name != L"!value") return false;
  out = ControlText();
  return true;
}

bool CW32EditBoxWndGuiObj::SetRect(const GuiRect& rect) {
  GuiRect parent;
  // A box that does not fit is hidden whole, not clipped. In a parent from 0 to 100, a box from 90
  // to 120 gets an empty rectangle and disappears.
  if (ParentRect(m_parent, parent) && !parent.Contains(rect)) {
    CGuiObject::SetRect(GuiRect());
    if (m_hwnd) ShowWindow(m_hwnd, SW_HIDE);
    return true;
  }
  CGuiObject::SetRect(rect);
  if (!m_hwnd) return true;
  PlaceNative(m_hwnd, m_window, rect);
  // Brings back a box that an earlier rectangle had hidden, but not one that is collapsed.
  if (!IsCollapsed()) ShowWindow(m_hwnd, SW_SHOW);
  return true;
}

void CW32EditBoxWndGuiObj::SetCollapsed(bool collapsed) {
  bool changed = collapsed != m_collapsed;
  CGuiObject::SetCollapsed(collapsed);
  if (changed && m_hwnd) ShowWindow(m_hwnd, collapsed ? SW_HIDE : SW_SHOW);
}

void CW32EditBoxWndGuiObj::OnParentCollapsed(bool collapsed) {
  CGuiObject::OnParentCollapsed(collapsed);
  if (!m_collapsed && m_hwnd) ShowWindow(m_hwnd, collapsed ? SW_HIDE : SW_SHOW);
}

void CW32EditBoxWndGuiObj::PostInit() {
  CGuiObject::PostInit();
  if (m_hwnd && IsCollapsed()) ShowWindow(m_hwnd, SW_HIDE);
}

void* CW32EditBoxWndGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  return iid == IID_IEditBoxWndControl ? static_cast<IEditBoxWndControl*>(this) : nullptr;
}

void CW32EditBoxWndGuiObj::SetText(const wchar_t* text) {
  // Changes only the control; m_text keeps what was last declared or sent by an action. Null
  // clears the box.
  if (m_hwnd) SetWindowTextW(m_hwnd, text ? text : L"");
}

// ---- 4. W32_POPUPMENU --------------------------------------------------------------------

namespace {

// Shared by every popup menu: the menu whose next "show.menu" is the click that closed it.
HMENU g_suppressedMenu = nullptr;

// The menu itself is depth 0, so entries down to depth 32 are added and anything nested deeper is
// left out.
constexpr int kMaxMenuDepth = 32;

std::wstring TextValue(IGuiObject* object, const wchar_t* name) {
  // A missing attribute reads as empty text, so "checked" and "disabled" are off unless they are
  // exactly "T".
  const std::wstring* value = object->GetStringValue(name);
  return value ? *value : std::wstring();
}

UINT ItemFlags(const CW32PopupMenuGuiObj::MenuItem& item) {
  // Gives the complete state, not just what changed, because ModifyMenuW replaces all of an
  // entry's flags.
  return MF_STRING | (item.checked ? MF_CHECKED : 0) | (item.disabled ? (MF_GRAYED | MF_DISABLED) : 0);
}

}  // namespace

CW32PopupMenuGuiObj::~CW32PopupMenuGuiObj() {
  // The mark must not outlive its menu: Windows may reuse the handle's value for a new menu, whose
  // first showing would then be swallowed.
  if (g_suppressedMenu == m_menu) g_suppressedMenu = nullptr;
  if (m_menu) DestroyMenu(m_menu);
}

bool CW32PopupMenuGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  m_menu = CreatePopupMenu();
  return m_menu != nullptr;
}

// The command id of an entry is its index in m_items, so the push and the ++id must stay together.
// Submenus share the counter: A, a submenu with B and C, then D get 1, 2, 3 and 4. Dividers and
// submenu headings take no id.
void CW32PopupMenuGuiObj::AddItems(HMENU menu, IGuiObject* parent, UINT& id, int depth) {
  if (depth > kMaxMenuDepth) return;
  for (IGuiObject* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::wstring& tag = c->GetTag();
    if (tag == L"MENU_ITEM") {
      MenuItem item;
      item.name = TextValue(c, L"name");
      item.value = TextValue(c, L"value");
      item.fireEvent = TextValue(c, L"fire.event");
      item.itemId = TextValue(c, L"itemid");
      item.checked = TextValue(c, L"checked") == L"T";
      item.disabled = TextValue(c, L"disabled") == L"T";
      AppendMenuW(menu, ItemFlags(item), id, item.name.c_str());
      m_items.push_back(std::move(item));
      ++id;
    } else if (tag == L"SUB_MENU") {
      HMENU sub = CreatePopupMenu();
      // The submenu's entries are skipped with it, which leaves ids and indexes in step.
      if (!sub) continue;
      AddItems(sub, c, id, depth + 1);
      // Once attached, the submenu belongs to its parent menu and is destroyed along with it.
      AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), TextValue(c, L"name").c_str());
    } else if (tag == L"MENU_DIVIDER") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
  }
}

void CW32PopupMenuGuiObj::PostInit() {
  CGuiObject::PostInit();
  // Rebuilt from the children each time: the native menu starts empty again too.
  if (HMENU fresh = CreatePopupMenu()) {
    if (g_suppressedMenu == m_menu) g_suppressedMenu = nullptr;
    if (m_menu) DestroyMenu(m_menu);
    m_menu = fresh;
  }
  m_items.clear();
  // Fills index 0, since TrackPopupMenu returns 0 when nothing was chosen. Real entries therefore
  // start at 1.
  MenuItem placeholder;
  placeholder.value = L"INVALID";
  m_items.push_back(placeholder);
  UINT id = 1;
  if (m_menu) AddItems(m_menu, this, id, 0);
}

void CW32PopupMenuGuiObj::ShowMenu(CPropBag& bag) {
  GuiPoint at;
  if (!bag.GetPoint(L"position", at)) return;
  // The mark is good for one request: it is read and cleared at once. Clicking a control whose
  // menu is open closes the menu, the "show.menu" from that same click is ignored here, and the
  // next click opens it again.
  HMENU suppressed = g_suppressedMenu;
  g_suppressedMenu = nullptr;
  if (suppressed == m_menu || !m_window || !m_menu) return;
  GuiRect control;
  bool hasControl = bag.GetRect(L"control.rect", control);
  m_window->ResetInput();
  HWND owner = NativeWindowOf(m_window);
  // Blocks until the menu closes. TPM_RETURNCMD hands back the chosen id as the result instead of
  // sending a command message to the owner, and 0 means no choice.
  m_selected = WhileAPersonAnswers(
      [&] { return TrackPopupMenu(m_menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, owner, nullptr); });
  MSG pending;
  // Looks for the mouse message that closed the menu and leaves it in the queue, so it still
  // reaches its control. Its point is in screen coordinates, so "control.rect" has to be as well.
  if (owner && PeekMessageW(&pending, owner, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE) && hasControl &&
      control.Contains(pending.pt.x, pending.pt.y))
    g_suppressedMenu = m_menu;
  // Fires even when the menu was dismissed; handlers can tell by "!selected.item" being 0.
  FireEvent(L"MenuItemSelected", nullptr);
  // The range is tested after the first event, whose handlers may have rebuilt the items. The
  // entry's own event comes second, and only if it has one.
  if (m_selected > 0 && size_t(m_selected) < m_items.size() && !m_items[size_t(m_selected)].fireEvent.empty())
    FireEvent(m_items[size_t(m_selected)].fireEvent, nullptr);
}

void CW32PopupMenuGuiObj::ChangeItem(const CPropBag& bag) {
  std::wstring id;
  if (!bag.GetString(L"itemid", id)) return;
  for (size_t i = 0; i < m_items.size(); ++i) {
    MenuItem& item = m_items[i];
    if (item.itemId != id) continue;
    bag.GetString(L"new.name", item.name);
    bag.GetBool(L"new.checked", item.checked);
    bag.GetBool(L"new.disabled", item.disabled);
    // The index serves as the command id and is passed again as the new id, so the entry can still
    // be found. Searching by command also reaches entries inside submenus.
    if (m_menu) ModifyMenuW(m_menu, static_cast<UINT>(i), MF_BYCOMMAND | ItemFlags(item), i, item.name.c_str());
    // Value and event live only in m_items, so the native menu needs no update for them.
    bag.GetString(L"new.value", item.value);
    bag.GetString(L"new.fire.event", item.fireEvent);
    // Only the first entry with this itemid is changed.
    return;
  }
}

bool CW32PopupMenuGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  bag.GetString(L"fire.event", command);
  // The menu is shown before the base class handles the action, so that handling waits until the
  // menu has closed. Changing an item comes after it instead.
  if (command == L"show.menu") ShowMenu(bag);
  bool accepted = CGuiObject::ReceiveAction(bag);
  if (command == L"change.item.id") ChangeItem(bag);
  return accepted;
}

bool CW32PopupMenuGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name != L"!selected.item") return false;
  // The index of the last choice as text: "0" when the menu was dismissed.
  out = std::to_wstring(m_selected);
  return true;
}

// ---- 5. W32_FILE_EXT_ASSOC ---------------------------------------------------------------

bool CW32FileExtAssoc::ReceiveAction(CPropBag& bag) {
  bool accepted = CGuiObject::ReceiveAction(bag);
  std::wstring command, extension, has;
  if (!bag.GetString(L"fire.event", command) || command != L"OnJukeboxFileAssociation") return accepted;
  // Both attributes are required; without either one, no event fires.
  if (!bag.GetString(L"extension", extension) || !bag.GetString(L"has", has)) return accepted;
  static const struct {
    const wchar_t* extension;
    const wchar_t* event;
  } kTypes[] = {{L"mp3", L"MP3"}, {L"wma", L"WMA"}, {L"m3u", L"M3U"}};
  for (const auto& type : kTypes) {
    // The match is exact, so "MP3" in capitals finds nothing. Extension "wma" with has "T" fires
    // the event WMA with IsAssoc "T".
    if (extension != type.extension) continue;
    CPropBag event;
    // Anything other than "T" is passed on as "F", so handlers see just these two values.
    event.SetString(L"IsAssoc", has == L"T" ? L"T" : L"F");
    FireEvent(type.event, &event);
  }
  return accepted;
}

}  // namespace GuiLib
