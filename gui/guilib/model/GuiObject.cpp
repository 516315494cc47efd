// The skin object base: common attributes, Init, the common actions, run-time properties,
// pointer events, hiding and collapsing, drawing of children and invalidation.
#include "gui/guilib/model/GuiObject.h"

#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

namespace GuiLib {

// Implements what skin objects have in common, from reading attributes to painting. DeclareProps
// ties attribute names to members, Init fills them and copies the declared axis values into the
// working ones, and ReceiveAction changes the working state at run time. MeasureSize and SetRect
// store extents and origins in m_axis, which GetRect turns into the rectangle that HitTest, Draw
// and Invalidate use. Hidden and collapsed states are looked up through the parents, so a change
// on a container takes effect below it without touching the children's own flags. Painting and
// layout requests go to m_window and are dropped while there is none.
CGuiObject::CGuiObject() {}

// The object owns its children. The next link is read before each delete because it lives inside
// the child being destroyed.
CGuiObject::~CGuiObject() {
  IGuiObject* child = m_firstChild;
  m_firstChild = m_lastChild = nullptr;
  while (child) {
    IGuiObject* next = child->GetNextSibling();
    delete child;
    child = next;
  }
}

// Passes itself as the source, so "!" substitutions in a payload are resolved against this
// object's run-time properties.
bool CGuiObject::FireEvent(const std::wstring& event, const CPropBag* attributes) {
  return m_actions.FireEvent(event, m_app, this, attributes);
}

// Hands out addresses of members, so the declarations hold only for this instance. It has to run
// before Init, whose ImportValues call relies on the declared names.
void CGuiObject::DeclareProps() {
  DeclareString(L"name", &m_name, L"COMMON: the name ACTIONs send to");
  DeclareBool(L"droptarget", &m_dropTarget, L"COMMON: accepts dropped files");
  DeclareBool(L"hit_test_use_alpha", &m_hitTestUseAlpha, L"COMMON: hit testing uses the image's alpha");
  DeclarePoint(L"position", &m_position, L"COMMON: upper left corner");
  DeclareBool(L"hidden", &m_hidden, L"COMMON: invisible, still taking its space");
  DeclareBool(L"interactive", &m_interactive, L"COMMON: receives mouse and keyboard input");
  DeclareByte(L"alpha", &m_alpha, L"COMMON: translucency of the object itself");
  DeclareInt(L"align", &m_align, L"COMMON: below 0 left or top, 0 centre, above 0 right or bottom");
  DeclareInt(L"stretchX", &m_axis[0].declaredStretch, L"COMMON: share of extra width");
  DeclareInt(L"stretchY", &m_axis[1].declaredStretch, L"COMMON: share of extra height");
  DeclareInt(L"minX", &m_axis[0].declaredMin, L"COMMON: smallest width when stretchable");
  DeclareInt(L"minY", &m_axis[1].declaredMin, L"COMMON: smallest height when stretchable");
  DeclareInt(L"maxX", &m_axis[0].declaredMax, L"COMMON: largest width when stretchable");
  DeclareInt(L"maxY", &m_axis[1].declaredMax, L"COMMON: largest height when stretchable");
  DeclareInt(L"width", &m_axis[0].declaredSize, L"COMMON: the fixed width");
  DeclareInt(L"height", &m_axis[1].declaredSize, L"COMMON: the fixed height");
  DeclareBool(L"collapsed", &m_collapsed, L"COMMON: invisible and taking no space");
  DeclareBool(L"enable.enter.leave.events", &m_enterLeaveEvents, L"COMMON: fires EnterEvent and LeaveEvent");
  DeclareInt(L"mark", &m_mark, L"COMMON: an x whose crossing fires LeftOfMark or RightOfMark");
}

// Needs the properties declared and, for the cursor and the name registry, the application object
// already set.
bool CGuiObject::Init(const CPropBag& bag) {
  // Attributes whose names start with an underscore become named string values of the object.
  // ReceiveAction can later overwrite them, and "!_x" reads the value "_x".
  for (const auto& [name, value] : bag)
    if (!name.empty() && name[0] == L'_') AddStringValue(name, value);
  ImportValues(bag);
  std::wstring cursorName;
  // The cursor attribute names a control, not a file: the application object is asked for its
  // ICursorControl interface. If there is no such control, m_cursor keeps its earlier value.
  if (bag.GetString(L"cursor", cursorName) && m_app) {
    ICursorControl* control = static_cast<ICursorControl*>(m_app->GetControl(cursorName, IID_ICursorControl));
    if (control) m_cursor = control->GetCursor();
  }
  if (m_app && !m_name.empty()) m_app->RegisterName(m_name, this);
  // Layout works on the second set of fields. With minX="50", declaredMin and min both start at
  // 50; an action sending minX=80 then changes min alone.
  for (GuiAxisSpec& a : m_axis) {
    a.stretch = a.declaredStretch;
    a.min = a.declaredMin;
    a.max = a.declaredMax;
    a.size = a.declaredSize;
    a.collapsed = m_collapsed;
  }
  m_axis[0].position = m_position.x;
  m_axis[1].position = m_position.y;
  Invalidate();
  return true;
}

void CGuiObject::LayoutDirty() {
  if (m_window) m_window->SetLayoutDirty();
}

// Compares and sets the object's own flag, not the inherited state. Invalidate has to come before
// the assignment, since it does nothing on a hidden object. When the object is being shown that
// call has no effect, so the caller must invalidate again afterwards, as ReceiveAction does
// through visibleChange.
void CGuiObject::SetHiddenFlag(bool hidden, const CPropBag* attributes) {
  if (hidden == m_hidden) return;
  Invalidate();
  m_hidden = hidden;
  FireEvent(hidden ? L"hidden" : L"shown", attributes);
}

namespace {

// A one-character name is its own code, so "a" gives 97. Listed names are matched
// case-sensitively, and any other text falls back to its first character: "space" gives 115, the
// code of "s". Empty text gives 0.
int32_t KeyOfName(const std::wstring& key) {
  if (key.size() == 1) return key[0];
  static const struct {
    const wchar_t* name;
    int32_t code;
  } kKeys[] = {{L"SPACE", kKeySpace},     {L"RIGHT_ARROW", kKeyRight},   {L"LEFT_ARROW", kKeyLeft},
               {L"RETURN", kKeyEnter},    {L"BACKSPACE", kKeyBackspace}, {L"UP_ARROW", kKeyUp},
               {L"DOWN_ARROW", kKeyDown}, {L"DELETE", kKeyDelete}};
  for (const auto& k : kKeys)
    if (key == k.name) return k.code;
  return key.empty() ? 0 : key[0];
}

}  // namespace

// Applies the keys in the fixed order of this code, whatever their order in the bag. Returns false
// only when scripted input is off; the underscore values have been stored even then.
bool CGuiObject::ReceiveAction(CPropBag& bag) {
  for (const auto& [name, value] : bag) {
    if (name.empty() || name[0] != L'_') continue;
    std::wstring* text = nullptr;
    // Writes straight into the stored value through the returned pointer; a name the object
    // doesn't have is skipped, not added.
    if (GetString(name, text)) *text = value;
  }
  // Read ahead of the test so that an action can switch input back on and have its other keys
  // obeyed at once. One that switches it off has its remaining keys ignored.
  bag.GetBool(L"enable.scripted.input", m_scriptedInput);
  if (!m_scriptedInput) return false;

  bool visibleChange = false;
  bool flag;
  if (bag.GetBool(L"hidden", flag) && flag != m_hidden) {
    SetHiddenFlag(flag, &bag);
    visibleChange = true;
  }
  if (bag.GetBool(L"collapsed", flag)) {
    // The comparison must precede SetCollapsed, which overwrites m_collapsed.
    visibleChange = visibleChange || flag != m_collapsed;
    SetCollapsed(flag);
  }
  bag.GetBool(L"interactive", m_interactive);
  if (bag.GetPoint(L"position", m_position)) {
    m_axis[0].position = m_position.x;
    m_axis[1].position = m_position.y;
    LayoutDirty();
  }
  int32_t n;
  for (int axis = 0; axis < 2; ++axis) {
    if (bag.GetInt(axis == 0 ? L"width" : L"height", n)) {
      // Width and height replace the declared size as well as the working one, unlike the stretch
      // and limit keys below.
      m_axis[axis].declaredSize = m_axis[axis].size = n;
      LayoutDirty();
      Invalidate();
    }
  }
  // Each row pairs a key with an axis and a pointer to the field it sets, so a single loop serves
  // all six.
  static const struct {
    const wchar_t* name;
    int axis;
    int32_t GuiAxisSpec::*field;
  } kWorking[] = {{L"stretchX", 0, &GuiAxisSpec::stretch}, {L"stretchY", 1, &GuiAxisSpec::stretch},
                  {L"minX", 0, &GuiAxisSpec::min},         {L"maxX", 0, &GuiAxisSpec::max},
                  {L"minY", 1, &GuiAxisSpec::min},         {L"maxY", 1, &GuiAxisSpec::max}};
  for (const auto& w : kWorking) {
    if (bag.GetInt(w.name, n)) {
      m_axis[w.axis].*w.field = n;
      LayoutDirty();
    }
  }
  // Handled after the hidden, collapsed, position and size keys, so bindings run by this event see
  // those changes already made.
  std::wstring event;
  if (bag.GetString(L"fire.event", event)) {
    if (event == L"toggleHidden") {
      // The toggle adds to the "hidden" or "shown" event fired by SetHiddenFlag: the event text is
      // kept, so "toggleHidden" itself is fired below as well.
      SetHiddenFlag(!m_hidden, &bag);
      visibleChange = true;
    } else if (event == L"toggleCollapsed") {
      SetCollapsed(!m_collapsed);
      visibleChange = true;
    } else if (event == L"KeyPressed") {
      std::wstring key;
      bag.GetString(L"key", key);
      OnKey(KeyOfName(key));
      // A simulated key goes to OnKey only; clearing the text keeps "KeyPressed" from being fired
      // as an event.
      event.clear();
    }
    if (!event.empty()) FireEvent(event, &bag);
  }
  if (bag.GetInt(L"alpha", n)) {
    // Clamped before the cast, which would otherwise wrap: 300 becomes 255 here, but the bare cast
    // would make it 44.
    uint8_t alpha = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
    visibleChange = visibleChange || alpha != m_alpha;
    m_alpha = alpha;
  }
  // Comes last so that a newly shown object is repainted; the Invalidate inside SetHiddenFlag ran
  // while it was still hidden.
  if (visibleChange) Invalidate();
  return true;
}

// Searches depth first, the object itself before its children, so the first match in tree order
// wins.
IActionObject* CGuiObject::FindByName(const std::wstring& name) {
  if (name == m_name) return this;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling())
    if (IActionObject* hit = c->FindByName(name)) return hit;
  return nullptr;
}

// Answers the "!" names used in payload substitutions. An unknown name returns false and leaves
// out untouched.
bool CGuiObject::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name.rfind(L"!_", 0) == 0) {
    const std::wstring* v = GetStringValue(name.substr(1));
    if (!v) return false;
    out = *v;
    return true;
  }
  // A collapsed axis counts as 0 whatever extent it last had, so the far edge lands one before the
  // origin: origin 10 and width 100 give "!x1" 109, collapsed it gives 9.
  auto extent = [&](int axis) { return m_axis[axis].collapsed ? 0 : m_axis[axis].extent; };
  if (name == L"!name") {
    out = m_name;
  } else if (name == L"!dropped.filenames") {
    out = m_droppedFile;
  } else if (name == L"!hidden") {
    out = IsHidden() ? L"T" : L"F";
  } else if (name == L"!stretchX" || name == L"!stretchY") {
    int axis = name == L"!stretchX" ? 0 : 1;
    out = CPropBag::FormatInt(m_axis[axis].collapsed ? 0 : m_axis[axis].stretch);
  } else if (name == L"!width") {
    out = CPropBag::FormatInt(extent(0));
  } else if (name == L"!height") {
    out = CPropBag::FormatInt(extent(1));
  } else if (name == L"!x0") {
    out = CPropBag::FormatInt(m_axis[0].origin);
  } else if (name == L"!y0") {
    out = CPropBag::FormatInt(m_axis[1].origin);
  } else if (name == L"!x1") {
    out = CPropBag::FormatInt(SaturateInt32(int64_t(m_axis[0].origin) + extent(0) - 1));
  } else if (name == L"!y1") {
    out = CPropBag::FormatInt(SaturateInt32(int64_t(m_axis[1].origin) + extent(1) - 1));
  } else {
    // The corner and rectangle names add the window's screen position, while "!x0" to "!y1" do
    // not. With the window at x 200, origin 10 and width 100, x0 is 210 and x1 is 309. Sums are
    // made in 64 bits and then saturated, so extreme positions can't overflow.
    GuiPoint screen;
    if (m_window) m_window->GetScreenPosition(screen);
    int32_t x0 = SaturateInt32(int64_t(m_axis[0].origin) + screen.x);
    int32_t y0 = SaturateInt32(int64_t(m_axis[1].origin) + screen.y);
    int32_t x1 = SaturateInt32(int64_t(x0) + extent(0) - 1), y1 = SaturateInt32(int64_t(y0) + extent(1) - 1);
    if (name == L"!upper.left.corner")
      out = CPropBag::FormatPoint({x0, y0});
    else if (name == L"!upper.right.corner")
      out = CPropBag::FormatPoint({x1, y0});
    else if (name == L"!lower.left.corner")
      out = CPropBag::FormatPoint({x0, y1});
    else if (name == L"!lower.right.corner")
      out = CPropBag::FormatPoint({x1, y1});
    else if (name == L"!control.rect")
      out = CPropBag::FormatRect(GuiRect(x0, y0, x1, y1));
    else
      return false;
  }
  return true;
}

void CGuiObject::PostInit() {
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->PostInit();
}

void CGuiObject::OnPersistentDataLoaded() {
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->OnPersistentDataLoaded();
}

// Measures this object's own axes and remembers the result as their extents; children are not
// consulted.
void CGuiObject::MeasureSize(int32_t& width, int32_t& height) {
  m_axis[0].extent = width = m_axis[0].Measure();
  m_axis[1].extent = height = m_axis[1].Measure();
}

// Takes the place given by layout. The repaint and the mark test both need the previous rectangle,
// so m_rect is replaced after them.
bool CGuiObject::SetRect(const GuiRect& rect) {
  if (m_window && rect != m_rect) {
    // Both areas are invalidated: the old one to uncover what was behind, the new one to paint the
    // object there.
    m_window->Invalidate(m_rect);
    m_window->Invalidate(rect);
  }
  // A mark of -1 turns the test off. With mark 100, a right edge going from 120 to 80 fires
  // LeftOfMark, and from 80 to 100 fires RightOfMark, since equality counts as right. Moves that
  // stay on one side fire nothing, but an empty previous rectangle always reports the side.
  if (m_mark != -1) {
    bool left = rect.right < m_mark;
    if (m_rect.IsEmpty())
      FireEvent(left ? L"LeftOfMark" : L"RightOfMark", nullptr);
    else if (left && m_rect.right >= m_mark)
      FireEvent(L"LeftOfMark", nullptr);
    else if (!left && m_rect.right < m_mark)
      FireEvent(L"RightOfMark", nullptr);
  }
  m_rect = rect;
  m_axis[0].origin = rect.left;
  m_axis[0].extent = rect.Width();
  m_axis[1].origin = rect.top;
  m_axis[1].extent = rect.Height();
  return true;
}

void CGuiObject::SetSize(int32_t width, int32_t height) {
  if (width == m_axis[0].extent && height == m_axis[1].extent) return;
  // Marks the old area while the extents still describe it; the second call, after MeasureSize,
  // covers the new one.
  Invalidate();
  int32_t value[2] = {width, height};
  for (int axis = 0; axis < 2; ++axis) {
    if (m_axis[axis].IsFixed())
      m_axis[axis].size = value[axis];
    else
      m_axis[axis].min = value[axis];
  }
  int32_t w, h;
  MeasureSize(w, h);
  LayoutDirty();
  Invalidate();
}

// Appends to the sibling list and takes over ownership, as the destructor deletes the child. The
// child's parent, window and application pointers are not set here.
void CGuiObject::AddChild(IGuiObject* child) {
  child->SetNextSibling(nullptr);
  child->SetPrevSibling(m_lastChild);
  if (m_lastChild)
    m_lastChild->SetNextSibling(child);
  else
    m_firstChild = child;
  m_lastChild = child;
}

// A null name matches any object. The result is an IGuiControl pointer passed as void, so the
// caller must cast it back to exactly that type; it is null when the object's class doesn't
// implement the interface.
void* CGuiObject::GetControl(const std::wstring* name, const GUID& iid) {
  if (iid != IID_IGuiControl) return nullptr;
  if (name && *name != m_name) return nullptr;
  return dynamic_cast<IGuiControl*>(this);
}

void CGuiObject::SetOrigin(int32_t x, int32_t y) {
  m_axis[0].origin = x;
  m_axis[1].origin = y;
}

// Built from the axes, not from m_rect, so SetOrigin, SetSize and collapsing show up at once,
// before the next SetRect.
void CGuiObject::GetRect(GuiRect& out) {
  int32_t w = m_axis[0].collapsed ? 0 : m_axis[0].extent;
  int32_t h = m_axis[1].collapsed ? 0 : m_axis[1].extent;
  out = GuiRect::FromXYWH(m_axis[0].origin, m_axis[1].origin, w, h);
}

// Returns the object itself when it can take input. Otherwise an object containing the point is
// added to the optional list and null is returned, which lets the caller go on looking. Children
// are not searched here.
IGuiObject* CGuiObject::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  if (m_interactive && !IsHidden()) return this;
  if (under) under->push_back(this);
  return nullptr;
}

// 27 is the Escape character; other keys are ignored at this level.
void CGuiObject::OnKey(int32_t character) {
  if (character == 27 && m_window) m_window->DropFocus(this);
}

void CGuiObject::OnMouseOver(int32_t, int32_t) {
  if (m_interactive && !IsHidden() && !IsCollapsed()) FireEvent(L"MouseOver", nullptr);
}

// Depends on enable.enter.leave.events alone, whereas OnMouseOver and OnMouseOut test
// interactivity and visibility.
void CGuiObject::OnMouseEnter() {
  if (m_enterLeaveEvents) FireEvent(L"EnterEvent", nullptr);
}

void CGuiObject::OnMouseLeave() {
  if (m_enterLeaveEvents) FireEvent(L"LeaveEvent", nullptr);
}

// Fires "MouseLeave"; the similarly named OnMouseLeave fires "LeaveEvent".
void CGuiObject::OnMouseOut(int32_t, int32_t) {
  if (m_interactive && !IsHidden() && !IsCollapsed()) FireEvent(L"MouseLeave", nullptr);
}

void CGuiObject::OnButtonDown(int32_t, int32_t, int32_t button) {
  if (!m_interactive) return;
  if (button == 1) FireEvent(L"MouseLButtonDown", nullptr);
  if (button == 2) FireEvent(L"MouseRButtonDown", nullptr);
}

void CGuiObject::OnButtonUp(int32_t, int32_t, int32_t button) {
  if (!m_interactive) return;
  if (button == 1) FireEvent(L"MouseLButtonUp", nullptr);
  if (button == 2) FireEvent(L"MouseRButtonUp", nullptr);
}

// The double-click event comes first, followed by a complete press and release, so bindings for
// the ordinary button events run as well.
void CGuiObject::OnDoubleClick(int32_t x, int32_t y, int32_t button) {
  if (button == 1) FireEvent(L"MouseButtonDblClick", nullptr);
  if (button == 2) FireEvent(L"MouseRButtonDblClick", nullptr);
  if (button == 3) FireEvent(L"MouseMButtonDblClick", nullptr);
  OnButtonDown(x, y, button);
  OnButtonUp(x, y, button);
}

void CGuiObject::OnSetCursor(int32_t, int32_t) {
  if (m_window) m_window->SetCursor(m_interactive ? m_cursor : nullptr);
}

void CGuiObject::OnFilesDropped(int32_t, int32_t, const std::vector<std::wstring>& files) {
  // Stored before the event fires so that a binding can read it through "!dropped.filenames".
  if (!files.empty()) m_droppedFile = files.front();
  FireEvent(L"files.dropped", nullptr);
}

// The base paints nothing of its own. Children get the clip cut down to this object's rectangle,
// so a container bounds what they draw.
void CGuiObject::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed()) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r);
  if (cut.IsEmpty()) return;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->Draw(target, cut, dx, dy);
}

void CGuiObject::Invalidate() {
  if (!m_window || IsHidden() || IsCollapsed()) return;
  GuiRect r;
  GetRect(r);
  if (!r.IsEmpty()) m_window->Invalidate(r);
  // Children are invalidated separately, each with its own rectangle and visibility checks, so
  // parts reaching outside this object are covered too.
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->Invalidate();
}

// Invalidate must run before the flag is set, because a collapsed object ignores it.
void CGuiObject::SetCollapsed(bool collapsed) {
  if (collapsed == m_collapsed) return;
  Invalidate();
  m_collapsed = collapsed;
  m_axis[0].collapsed = m_axis[1].collapsed = collapsed;
  LayoutDirty();
  // Under a collapsed parent the children were already collapsed in effect, so there is no change
  // to tell them about.
  if (m_parent && m_parent->IsCollapsed()) return;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->OnParentCollapsed(collapsed);
}

// Stops at an object collapsed by its own flag, since nothing changes for its subtree when an
// ancestor does.
void CGuiObject::OnParentCollapsed(bool collapsed) {
  if (m_collapsed) return;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->OnParentCollapsed(collapsed);
}

bool CGuiObject::IsCollapsed() { return m_collapsed || (m_parent && m_parent->IsCollapsed()); }

bool CGuiObject::IsHidden() { return m_hidden || (m_parent && m_parent->IsHidden()); }

}  // namespace GuiLib
