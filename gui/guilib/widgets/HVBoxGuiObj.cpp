// Boxes and layers. A box measures its visible children along its main axis (plus spacing and
// margins) and across it (the largest); laying out, fixed children keep their size and the
// rest share what is left by their stretch values, those held by a minimum or maximum leaving
// the share-out until no one is held any more.
#include "gui/guilib/widgets/HVBoxGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

#include <vector>

namespace GuiLib {

// Sizes and places children in boxes and layers, with helpers that other containers share. Layout
// takes two passes: MeasureSize runs up from the children and leaves its results in the axis specs
// through TakeMeasuredSize, then SetRect runs down and reads them, so a tree has to be measured
// before it is laid out. A box also notes in SetRect whether its children overflow, and Draw clips
// by that note. Relayout repeats the second pass alone, which is enough after a change of
// stretches.
void SendHidden(IActionObject& object, bool hidden) {
  CPropBag bag;
  bag.SetBool(L"hidden", hidden);
  object.ReceiveAction(bag);
}

// The first child with an answer wins, in sibling order. Containers pass the question on to their
// own children, so the search goes down the tree.
void* ChildControl(IGuiObject* first, const std::wstring* name, const GUID& iid) {
  for (IGuiObject* c = first; c; c = c->GetNextSibling())
    if (void* control = c->GetControl(name, iid)) return control;
  return nullptr;
}

// Without an app, or when the setting cannot be read, this is false. It is looked up at each call,
// not remembered.
bool ShowsLayout(IAppGui* app) {
  bool* show = nullptr;
  return app && app->GetBool(L"ShowLayout", show) && show && *show;
}

// Rectangles include their right and bottom edges, so one with equal top and bottom is a line one
// pixel high. Each edge is clipped by itself, which keeps the visible parts of a frame that is
// only partly inside the clip.
void DrawLayoutFrame(IBitmap* target, const GuiRect& r, const GuiRect& clip, int32_t dx, int32_t dy,
                     const GuiColor& color) {
  GuiRect edges[4] = {GuiRect(r.left, r.top, r.right, r.top), GuiRect(r.left, r.bottom, r.right, r.bottom),
                      GuiRect(r.left, r.top, r.left, r.bottom), GuiRect(r.right, r.top, r.right, r.bottom)};
  for (const GuiRect& e : edges) {
    GuiRect part = e.Intersect(clip);
    if (!part.IsEmpty()) target->FillRect(part.Offset(dx, dy), color);
  }
}

// A fixed axis takes the measured size as it is and ignores the floor; another axis takes the
// larger of the two as its minimum, so that the layout will not squeeze it below its content. With
// a size of 80 and a floor of 100, a fixed axis gets size 80 and a stretching one min 100.
void TakeMeasuredSize(GuiAxisSpec* axes, const int32_t size[2], const int32_t floor[2], int32_t& width,
                      int32_t& height) {
  for (int axis = 0; axis < 2; ++axis) {
    GuiAxisSpec& a = axes[axis];
    if (a.IsFixed())
      a.size = size[axis];
    else
      a.min = size[axis] > floor[axis] ? size[axis] : floor[axis];
    a.extent = a.Measure();
  }
  width = axes[0].extent;
  height = axes[1].extent;
}

namespace {

// Measuring and layout must leave out the same children, so both ask here. Being collapsed on
// either axis is enough to be left out.
bool Takes(IGuiObject* child) {
  GuiAxisSpec* x = child->GetAxis(0);
  GuiAxisSpec* y = child->GetAxis(1);
  return !child->IsCollapsed() && !(x && x->collapsed) && !(y && y->collapsed);
}

void InvalidateAll(IGuiObject* first) {
  for (IGuiObject* c = first; c; c = c->GetNextSibling()) c->Invalidate();
}

// The rectangle cut to the parent's, when there is a parent with a rectangle.
GuiRect CutToParent(IGuiObject* parent, const GuiRect& rect) {
  if (!parent) return rect;
  GuiRect p;
  parent->GetRect(p);
  if (p.IsEmpty()) return rect;
  GuiRect cut = rect.Intersect(p);
  return cut.IsEmpty() ? GuiRect(rect.left, rect.top, rect.left - 1, rect.top - 1) : cut;
}

}  // namespace

// Orientation 0 makes axis 0, the width, the main axis. An accepted creator is left to the
// factory; a refused one is still owned here and is deleted.
bool CHVBoxGuiObjCreator::RegisterHBox(IGuiObjectFactory* factory) {
  auto* creator = new CHVBoxGuiObjCreator(0);
  if (factory->Register(L"HBOX", creator)) return true;
  delete creator;
  return false;
}

bool CHVBoxGuiObjCreator::RegisterVBox(IGuiObjectFactory* factory) {
  auto* creator = new CHVBoxGuiObjCreator(1);
  if (factory->Register(L"VBOX", creator)) return true;
  delete creator;
  return false;
}

// ---- boxes ------------------------------------------------------------------------------------

void CHVBoxGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareMargins(L"margins", &m_margins, L"space kept free inside the box's edges");
  DeclareInt(L"spacing", &m_spacing, L"pixels between neighbouring children");
  DeclareBool(L"allow.clipped.children", &m_allowClipped, L"the box may be smaller than its children");
}

bool CHVBoxGuiObj::Init(const CPropBag& bag) {
  bool hidden = m_hidden;
  bool ok = CGuiObject::Init(bag);
  bag.GetQuad(L"margins", m_margins);
  bag.GetInt(L"spacing", m_spacing);
  bag.GetBool(L"allow.clipped.children", m_allowClipped);
  // Assigned, not just set, so an Init without a colour turns the background off; ReceiveAction
  // can only turn it on or change it.
  m_hasColor = bag.GetColor(L"color", m_color);
  m_hasGradient = bag.GetColor(L"gradient_color0", m_gradient0) & bag.GetColor(L"gradient_color1", m_gradient1);
  if (hidden != m_hidden) InvalidateChildren();
  return ok;
}

bool CHVBoxGuiObj::ReceiveAction(CPropBag& bag) {
  bool hidden = m_hidden;
  bool ok = CGuiObject::ReceiveAction(bag);
  if (hidden != m_hidden) InvalidateChildren();
  if (bag.GetColor(L"color", m_color)) {
    m_hasColor = true;
    Invalidate();
  }
  return ok;
}

void CHVBoxGuiObj::InvalidateChildren() { InvalidateAll(m_firstChild); }

void CHVBoxGuiObj::MeasureSize(int32_t& width, int32_t& height) {
  int main = m_orientation == 0 ? 0 : 1, cross = 1 - main;
  // Sizes and margins come from the skin: their sums are taken wide and kept in an int.
  int64_t wide[2];
  wide[main] = main == 0 ? int64_t(m_margins.left) + m_margins.right : int64_t(m_margins.top) + m_margins.bottom;
  wide[cross] = cross == 0 ? int64_t(m_margins.left) + m_margins.right : int64_t(m_margins.top) + m_margins.bottom;
  int64_t sum = 0, largest = 0, visible = 0;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) {
    if (!Takes(c)) continue;
    int32_t e[2];
    c->MeasureSize(e[0], e[1]);
    sum += e[main];
    if (e[cross] > largest) largest = e[cross];
    ++visible;
  }
  // Spacing lies between children only: three children with a spacing of 5 add 10. The test for
  // zero keeps an empty box from adding a negative gap.
  wide[main] += sum + (visible > 0 ? (visible - 1) * int64_t(m_spacing) : 0);
  wide[cross] += largest;
  int32_t size[2] = {SaturateInt32(wide[0]), SaturateInt32(wide[1])};
  bool show = ShowsLayout(m_app);
  for (int axis = 0; axis < 2; ++axis) {
    GuiAxisSpec& a = m_axis[axis];
    if (size[axis] < a.min) size[axis] = a.min;
    if (show) size[axis] = SaturateInt32(int64_t(size[axis]) + 6);
    // Comes last so that it overrides both the minimum and the frame's room: measured as 0, the
    // box can be given less than its children need.
    if (m_allowClipped && !a.IsFixed()) size[axis] = 0;
  }
  const int32_t none[2] = {0, 0};
  TakeMeasuredSize(m_axis, size, none, width, height);
}

// Lays the children out in steps: add up what they need, share the free room among the stretching
// ones, then place each in turn along the main axis.
bool CHVBoxGuiObj::SetRect(const GuiRect& given) {
  GuiRect rect = CutToParent(m_parent, given);
  // The box's own rectangle has to be set before the children's, because child boxes and layers
  // cut theirs to their parent's.
  CGuiObject::SetRect(rect);
  if (IsCollapsed()) return true;
  int main = m_orientation == 0 ? 0 : 1, cross = 1 - main;
  // Sizes, stretches and margins come from the skin: the sums are taken wide.
  int64_t S = main == 0 ? rect.Width() : rect.Height();
  int64_t C = cross == 0 ? rect.Width() : rect.Height();
  int64_t mainStart = main == 0 ? m_margins.left : m_margins.top;
  int64_t mainMargins =
      main == 0 ? int64_t(m_margins.left) + m_margins.right : int64_t(m_margins.top) + m_margins.bottom;
  int64_t crossStart = cross == 0 ? m_margins.left : m_margins.top;
  int64_t crossMargins =
      cross == 0 ? int64_t(m_margins.left) + m_margins.right : int64_t(m_margins.top) + m_margins.bottom;

  struct Child {
    IGuiObject* object;
    int64_t size = 0;
    bool stretching = false, settled = false;
  };
  std::vector<Child> children;
  // F adds up the sizes of the fixed children, M the measured sizes of the stretching ones and T
  // their stretches.
  int64_t F = 0, M = 0, T = 0;
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) {
    if (!Takes(c)) continue;
    GuiAxisSpec* a = c->GetAxis(main);
    Child child{c};
    child.stretching = a && !a->IsFixed();
    if (child.stretching) {
      M += a->Measure();
      T += a->stretch;
    } else {
      child.size = a ? a->Measure() : 0;
      F += child.size;
    }
    children.push_back(child);
  }
  int64_t G = children.empty() ? 0 : int64_t(children.size() - 1) * m_spacing;
  // Draw clips the children only when they need more than the box has and the skin allows that.
  m_clipChildren = S < F + G + M + mainMargins && m_allowClipped;

  // Share-out: a child held by its minimum or maximum takes that and leaves; the offers start
  // again until nobody is held, then the rest share what remains in order.
  int64_t R = S - G - F - mainMargins;
  // With R = 300 and three children of stretch 100, each is offered 100. If the first has a
  // minimum of 150 it takes that, leaving R = 150 and T = 200, so the others are offered 75. Each
  // round settles one child or ends the loop, and the test of T prevents a division by zero.
  for (bool held = true; held && T > 0;) {
    held = false;
    for (Child& c : children) {
      if (!c.stretching || c.settled) continue;
      GuiAxisSpec* a = c.object->GetAxis(main);
      int64_t share = a->stretch * R / T;
      // The minimum is tested first and so wins over the maximum. A negative max means there is
      // none, and -1 marks a child that is not held. When R is negative, a child with a positive
      // stretch and a minimum of 0 or more is held at that minimum.
      int64_t bound = share < a->min ? a->min : (a->max >= 0 && a->max < share) ? a->max : -1;
      if (bound < 0) continue;
      c.size = bound;
      c.settled = true;
      R -= bound;
      T -= a->stretch;
      held = true;
      // R and T have changed, so the offers already made to earlier children no longer hold and
      // the round starts over.
      break;
    }
  }
  for (Child& c : children) {
    if (!c.stretching || c.settled) continue;
    GuiAxisSpec* a = c.object->GetAxis(main);
    // Dividing what is left by the stretch that is left hands the rounding remainder to later
    // children: 100 among three equal stretches gives 33, 33 and 34, with no pixel lost. With no
    // stretch left the share is 0.
    int64_t share = T > 0 ? a->stretch * R / T : 0;
    c.size = share;
    R -= share;
    T -= a->stretch;
  }

  int64_t at = (main == 0 ? rect.left : rect.top) + mainStart;
  int64_t crossOrigin = cross == 0 ? rect.left : rect.top;
  for (Child& c : children) {
    GuiAxisSpec* a = c.object->GetAxis(cross);
    int64_t size;
    // Across the box, a fixed child keeps its measured size, and a stretching one fills the room
    // between the margins unless its maximum is below C.
    if (!a || a->IsFixed())
      size = a ? a->Measure() : 0;
    else if (a->max >= 0 && a->max < C)
      size = a->max;
    else
      size = C - crossMargins;
    int32_t align = c.object->GetAlign();
    // Negative aligns to the start, positive to the end and zero to the middle, all within the
    // margins. With C = 100, margins of 10 and 20 and a size of 40, the offsets are 10, 40 and 25.
    int64_t start = align < 0   ? crossOrigin + crossStart
                    : align > 0 ? crossOrigin + C - (crossMargins - crossStart) - size
                                : crossOrigin + crossStart + (C - size - crossMargins) / 2;
    // Narrowed only now, when the sums are done; at itself stays wide for the next child.
    int32_t at32 = SaturateInt32(at), start32 = SaturateInt32(start);
    int32_t size32 = SaturateInt32(size), main32 = SaturateInt32(c.size);
    GuiRect r =
        main == 0 ? GuiRect::FromXYWH(at32, start32, main32, size32) : GuiRect::FromXYWH(start32, at32, size32, main32);
    c.object->SetRect(r);
    at += c.size + m_spacing;
  }
  return true;
}

// The box enters under as soon as the point is inside it, ahead of its children and even when none
// of them is hit. It never returns itself, so bare background gives null.
IGuiObject* CHVBoxGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  if (under) under->push_back(this);
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling())
    if (IGuiObject* hit = c->HitTest(x, y, under)) return hit;
  return nullptr;
}

void CHVBoxGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r);
  if (m_hasColor && !cut.IsEmpty()) target->BlendRect(cut.Offset(dx, dy), m_color);
  // Unless the last layout found an overflow, children are drawn with the caller's clip and are
  // not cut to the box.
  GuiRect childClip = m_clipChildren ? cut : clip;
  if (!childClip.IsEmpty())
    for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->Draw(target, childClip, dx, dy);
  if (ShowsLayout(m_app) && !cut.IsEmpty())
    DrawLayoutFrame(target, r, clip, dx, dy,
                    m_orientation == 0 ? GuiColor::RGBA(0, 255, 0, 255) : GuiColor::RGBA(0, 0, 255, 255));
}

void* CHVBoxGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  // A match on the box's own name ends the search even for an interface it lacks; its children are
  // not asked.
  if (!name || *name == m_name) {
    if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
    if (iid == IID_IBoxControl) return static_cast<IBoxControl*>(this);
    return nullptr;
  }
  return ChildControl(m_firstChild, name, iid);
}

// A collapsed axis reports 0 while its stored stretch stays untouched for when it is shown again.
int32_t CHVBoxGuiObj::GetMainStretch() {
  const GuiAxisSpec& a = m_axis[m_orientation == 0 ? 0 : 1];
  return a.collapsed ? 0 : a.stretch;
}

// Only marks the layout as out of date, whereas Relayout places the children at once.
void CHVBoxGuiObj::SetMainStretch(int32_t stretch) {
  m_axis[m_orientation == 0 ? 0 : 1].stretch = stretch;
  LayoutDirty();
}

// Lays out again inside the present rectangle from the sizes already measured. A splitter calls
// this for each move of a drag.
void CHVBoxGuiObj::Relayout() {
  GuiRect r;
  GetRect(r);
  SetRect(r);
  Invalidate();
}

// ---- layers --------------------------------------------------------------------------------

bool CLayerGuiObj::Init(const CPropBag& bag) {
  bool hidden = m_hidden;
  bool ok = CGuiObject::Init(bag);
  if (hidden != m_hidden) InvalidateAll(m_firstChild);
  return ok;
}

bool CLayerGuiObj::ReceiveAction(CPropBag& bag) {
  bool hidden = m_hidden;
  bool ok = CGuiObject::ReceiveAction(bag);
  if (hidden != m_hidden) InvalidateAll(m_firstChild);
  return ok;
}

// Children lie on top of each other, so each axis takes the largest and not the sum: 80 by 20 and
// 50 by 60 need 80 by 60. A fixed axis keeps its own size when that is larger.
void CLayerGuiObj::MeasureSize(int32_t& width, int32_t& height) {
  int32_t size[2] = {m_axis[0].min, m_axis[1].min};
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) {
    int32_t e[2];
    c->MeasureSize(e[0], e[1]);
    for (int axis = 0; axis < 2; ++axis)
      if (e[axis] > size[axis]) size[axis] = e[axis];
  }
  for (int axis = 0; axis < 2; ++axis)
    if (m_axis[axis].IsFixed() && m_axis[axis].size > size[axis]) size[axis] = m_axis[axis].size;
  const int32_t none[2] = {0, 0};
  TakeMeasuredSize(m_axis, size, none, width, height);
}

// Each child gets the layer's whole rectangle. The layer is invalidated on both sides of the
// change, once with the old rectangle and once with the new.
bool CLayerGuiObj::SetRect(const GuiRect& given) {
  GuiRect rect = CutToParent(m_parent, given);
  Invalidate();
  CGuiObject::SetRect(rect);
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->SetRect(rect);
  Invalidate();
  return true;
}

// Searches from the last child back, the reverse of a box, so the later sibling wins where
// children overlap. The layer joins under only after a hit, behind the entries its child has
// added.
IGuiObject* CLayerGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  IGuiObject* last = m_firstChild;
  while (last && last->GetNextSibling()) last = last->GetNextSibling();
  for (IGuiObject* c = last; c; c = c->GetPrevSibling()) {
    if (IGuiObject* hit = c->HitTest(x, y, under)) {
      if (under) under->push_back(this);
      return hit;
    }
  }
  return nullptr;
}

void* CLayerGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  // A layer offers no control interface of its own, so a null name or its own name gives null
  // without asking the children.
  if (!name || *name == m_name) return nullptr;
  return ChildControl(m_firstChild, name, iid);
}

}  // namespace GuiLib
