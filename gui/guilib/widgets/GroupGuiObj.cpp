// Group, rectangle and splitter.
#include "gui/guilib/widgets/GroupGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

namespace GuiLib {

namespace {

// Places, draws and hit-tests three kinds of skin object and turns a mouse drag into a layout
// change. A group takes its size from its children in MeasureSize, and SetRect later moves each
// child to the group's corner plus the child's own position. A splitter works through its parent
// box: OnButtonDown finds the box and the axes of the two neighbours, OnSetCursor rewrites their
// stretches and has the box lay out again, and OnButtonUp ends the drag. These handlers share the
// box, axis and start fields, which OnSetCursor uses only while m_dragging is set.
void InvalidateChildren(IGuiObject* first) {
  for (IGuiObject* c = first; c; c = c->GetNextSibling()) c->Invalidate();
}

}  // namespace

// ---- GROUP -----------------------------------------------------------------------------------

bool CGuiObjectGroup::Init(const CPropBag& bag) {
  // The base call may change m_hidden, so the old value is kept to tell whether the children must
  // be invalidated as well.
  bool hidden = m_hidden;
  bool ok = CGuiObject::Init(bag);
  if (hidden != m_hidden) InvalidateChildren(m_firstChild);
  if (bag.GetColor(L"color", m_color)) m_hasColor = true;
  // The single & evaluates both calls, so the second colour is read even when the first is
  // missing.
  m_hasGradient = bag.GetColor(L"gradient_color0", m_gradient0) & bag.GetColor(L"gradient_color1", m_gradient1);
  return ok;
}

bool CGuiObjectGroup::ReceiveAction(CPropBag& bag) {
  bool hidden = m_hidden;
  bool ok = CGuiObject::ReceiveAction(bag);
  if (hidden != m_hidden) InvalidateChildren(m_firstChild);
  if (bag.GetColor(L"color", m_color)) {
    m_hasColor = true;
    Invalidate();
  }
  return ok;
}

void CGuiObjectGroup::SetHiddenFlag(bool hidden) {
  if (hidden == m_hidden) return;
  m_hidden = hidden;
  Invalidate();
  FireEvent(hidden ? L"hidden" : L"shown", nullptr);
}

// The union of the children at their positions and the group's own given size.
void CGuiObjectGroup::MeasureSize(int32_t& width, int32_t& height) {
  // With no declared width, right starts from 1 rather than 0. A child 50 wide at x 10 then raises
  // it to 60.
  int32_t right = m_axis[0].declaredSize > 0 ? m_axis[0].declaredSize : 1, bottom = m_axis[1].declaredSize;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) {
    int32_t w, h;
    c->MeasureSize(w, h);
    GuiPoint p;
    c->GetPosition(p);
    if (p.x + w > right) right = p.x + w;
    if (p.y + h > bottom) bottom = p.y + h;
  }
  int32_t extra = ShowsLayout(m_app) ? 6 : 0;
  int32_t size[2] = {right + extra, bottom + extra};
  const int32_t floor[2] = {m_axis[0].declaredMin, m_axis[1].declaredMin};
  TakeMeasuredSize(m_axis, size, floor, width, height);
}

// Children are moved, not resized: each keeps the width and height of its present rectangle. For a
// group at (100, 50), a child positioned at (10, 5) goes to (110, 55). The first child that
// refuses its rectangle ends the loop, and later siblings stay where they were.
bool CGuiObjectGroup::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  if (IsCollapsed()) return ok;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) {
    GuiPoint p;
    c->GetPosition(p);
    GuiRect r;
    c->GetRect(r);
    if (!c->SetRect(GuiRect::FromXYWH(rect.left + p.x, rect.top + p.y, r.Width(), r.Height()))) return false;
  }
  return ok;
}

// The group never reports itself, adds itself to under or tests its own rectangle, so a child
// lying outside it can still be hit. Where children overlap, the earlier sibling wins.
IGuiObject* CGuiObjectGroup::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden()) return nullptr;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling())
    if (IGuiObject* hit = c->HitTest(x, y, under)) return hit;
  return nullptr;
}

void CGuiObjectGroup::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  GuiRect r;
  GetRect(r);
  // Only the fill is cut to the group's rectangle; the base Draw gets the caller's clip unchanged.
  // Cutting comes before the dx, dy shift because clip and rectangles share one coordinate system
  // and only the target is offset.
  GuiRect cut = clip.Intersect(r);
  if (m_hasColor && !cut.IsEmpty()) target->FillRect(cut.Offset(dx, dy), m_color);
  CGuiObject::Draw(target, clip, dx, dy);
  if (ShowsLayout(m_app))
    DrawLayoutFrame(target, GuiRect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1), clip, dx, dy,
                    GuiColor::RGBA(255, 0, 0, 255));
}

void* CGuiObjectGroup::GetControl(const std::wstring* name, const GUID& iid) {
  // A null name asks for this object itself. The cast matters: the caller gets a void*, which must
  // point at the IGuiControl base and not at the start of the object.
  if (!name || *name == m_name) return iid == IID_IGuiControl ? static_cast<IGuiControl*>(this) : nullptr;
  return ChildControl(m_firstChild, name, iid);
}

// ---- RECT ------------------------------------------------------------------------------------

bool CRectGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  bag.GetColor(L"color", m_color);
  bag.GetQuad(L"margins", m_margins);
  return ok;
}

bool CRectGuiObj::ReceiveAction(CPropBag& bag) {
  bool ok = CGuiObject::ReceiveAction(bag);
  if (bag.GetColor(L"color", m_color)) Invalidate();
  return ok;
}

void CRectGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || !target) return;
  GuiRect r;
  GetRect(r);
  GuiRect inner(r.left + m_margins.left, r.top + m_margins.top, r.right - m_margins.right, r.bottom - m_margins.bottom);
  GuiRect cut = inner.Intersect(clip);
  if (inner.IsEmpty() || cut.IsEmpty()) return;
  GuiColor c = m_color;
  // The object's alpha scales the colour's own: 128 with 128 gives 128 * 128 / 255 = 64. Only a
  // result of 255 may overwrite the target; lower values are blended.
  c.a = static_cast<uint8_t>(m_color.a * m_alpha / 255);
  if (c.a == 255)
    target->FillRect(cut.Offset(dx, dy), c);
  else
    target->BlendRect(cut.Offset(dx, dy), c);
}

// ---- SPLITTER ----------------------------------------------------------------------------

CSplitterGuiObj::~CSplitterGuiObj() { IBitmap::ReleaseBitmap(m_grip); }

bool CSplitterGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  std::wstring file;
  const std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  if (!bag.GetString(L"file_image", file) || !IBitmap::LoadImageFile(m_grip, dir, file, false) || !m_grip ||
      m_grip->IsEmpty())
    return false;
  // Set after the base Init so that these values replace any it read: the width is the grip
  // image's, and the height stretches.
  m_axis[0].declaredSize = m_axis[0].size = m_grip->GetWidth();
  m_axis[1].declaredStretch = m_axis[1].stretch = 100;
  return true;
}

IGuiObject* CSplitterGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden() || IsCollapsed()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  if (under) under->push_back(this);
  return this;
}

// Starts a drag only when the parent answers as a box and there is an uncollapsed sibling on both
// sides, each with an axis in the box's direction.
void CSplitterGuiObj::OnButtonDown(int32_t x, int32_t y, int32_t button) {
  if (button != 1) return;
  FireEvent(L"MouseLButtonDown", nullptr);
  m_box = m_parent ? static_cast<IBoxControl*>(m_parent->GetControl(nullptr, IID_IBoxControl)) : nullptr;
  if (!m_box) return;
  m_horizontal = m_box->IsHorizontal();
  int axis = m_horizontal ? 0 : 1;
  IGuiObject* before = m_prev;
  while (before && before->IsCollapsed()) before = before->GetPrevSibling();
  IGuiObject* after = m_next;
  while (after && after->IsCollapsed()) after = after->GetNextSibling();
  if (!before || !after) return;
  m_first = before->GetAxis(axis);
  m_second = after->GetAxis(axis);
  if (!m_first || !m_second) return;
  // The extents become the stretches, so the drag can shift amounts in pixels from one neighbour
  // to the other.
  m_first->stretch = m_first->extent;
  m_second->stretch = m_second->extent;
  m_offset = 0;
  m_startX = x;
  m_startY = y;
  m_firstStart = m_first->stretch;
  m_secondStart = m_second->stretch;
  // Capture keeps the mouse messages coming once the pointer leaves the narrow grip.
  if (m_window) m_window->SetMouseCapture(this);
  m_dragging = true;
}

// Does the work of a mouse move as well as setting the cursor.
void CSplitterGuiObj::OnSetCursor(int32_t x, int32_t y) {
  if (m_window) m_window->SetCursor(m_interactive && m_cursor ? m_cursor : nullptr);
  if (!m_dragging || !m_first || !m_second || !m_box) return;
  int32_t d = m_horizontal ? x - m_startX : y - m_startY;
  if (d == m_offset) return;
  // Both values are worked out from the start of the drag, not from the last move, so clamping
  // does not add up. Their sum stays constant: from 120 and 80, a move of -150 gives 0 and 200,
  // and a move of 100 gives 200 and 0.
  int32_t first = m_firstStart + d, second = m_secondStart - d;
  if (first < 0) {
    first = 0;
    second = m_firstStart + m_secondStart;
  } else if (second < 0) {
    first = m_firstStart + m_secondStart;
    second = 0;
  }
  m_offset = d;
  m_first->stretch = first;
  m_second->stretch = second;
  // The layout is redone before the event, so its handlers find the new sizes.
  m_box->Relayout();
  FireEvent(L"SplitterMoved", nullptr);
}

void CSplitterGuiObj::OnButtonUp(int32_t, int32_t, int32_t button) {
  if (button != 1) return;
  FireEvent(L"MouseLButtonUp", nullptr);
  if (m_window) m_window->ReleaseMouseCapture(this);
  m_dragging = false;
}

void CSplitterGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target || !m_grip) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r);
  if (cut.IsEmpty()) return;
  // Centres the grip: 20 high in a height of 100 starts 40 down. A grip taller than the rectangle
  // starts above it, and cut trims the overhang.
  int32_t top = r.top + (r.Height() - m_grip->GetHeight()) / 2;
  GuiRect dst = GuiRect::FromXYWH(r.left, top, m_grip->GetWidth(), m_grip->GetHeight());
  m_grip->BlendToClipped(target, dst.Offset(dx, dy), GuiRect::FromXYWH(0, 0, m_grip->GetWidth(), m_grip->GetHeight()),
                         cut.Offset(dx, dy), m_alpha);
}

}  // namespace GuiLib
