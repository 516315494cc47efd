// Scrollbars. The knob's length is the page's share of the track (at least the knob image's
// fixed length); a content that fits, or a knob that fills the track, divides by nothing.
#include "gui/guilib/widgets/ScrollbarGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

#include <algorithm>

namespace GuiLib {

// Turns the content's step, page, total and position into a knob on a track, and mouse input on
// that track into calls on the IScrollable. Init fails when either image does not load or the type
// is neither H nor V, and Draw shows nothing until Init has succeeded. SetScrollInfo is where the
// knob's length and travel are computed, so SetRect runs it again for a new size. A drag inverts
// that mapping: OnButtonDown stores the grab point, OnSetCursor turns pointer positions into rows,
// and OnButtonUp ends it.
bool CScrollbarGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  m_track.SetImageDirectory(dir);
  m_knob.SetImageDirectory(dir);
  auto image = [&](const wchar_t* file, const wchar_t* resize) {
    CPropBag out;
    std::wstring v;
    if (bag.GetString(file, v)) out.SetString(L"file_image", v);
    if (bag.GetString(resize, v)) out.SetString(L"resize_rect", v);
    return out;
  };
  // The attributes are spelled "nomal".
  if (!m_track.Load(image(L"file_track_nomal", L"track_resize_rect"), nullptr)) return false;
  if (!m_knob.Load(image(L"file_knob_nomal", L"knob_resize_rect"), nullptr)) return false;
  std::wstring type;
  if (!bag.GetString(L"type", type) || (type != L"H" && type != L"V")) return false;
  m_horizontal = type == L"H";
  int32_t minimum[2] = {m_track.GetMinWidth(), m_track.GetMinHeight()};
  for (int axis = 0; axis < 2; ++axis) {
    // A fixed axis has its size raised to the track's minimum, a flexible one its lower limit, so
    // that neither starts out below what the track image needs.
    int32_t& field = m_axis[axis].IsFixed() ? m_axis[axis].size : m_axis[axis].min;
    if (field < minimum[axis]) field = minimum[axis];
  }
  m_ready = true;
  return true;
}

void CScrollbarGuiObj::SetScrollInfo(int32_t step, int32_t page, int32_t total, int32_t position) {
  // The old state must be compared before the fields are overwritten. Events fire on a change
  // only, so the repeat from SetRect, with the same numbers, is silent.
  bool was = m_page < m_total, now = page < total;
  if (was && !now) FireEvent(L"not.scrollable", nullptr);
  if (!was && now) FireEvent(L"scrollable", nullptr);
  m_step = step;
  m_page = page;
  m_total = total;
  m_position = position;
  GuiRect r;
  GetRect(r);
  m_trackLength = Along(r);
  // With page 10 of total 40 on a track of 200 the knob is 10 * 200 / 40 = 50 long. The product is
  // taken in 64 bits because page times track can exceed 32.
  int32_t length = m_total < 2 ? m_trackLength : int32_t(int64_t(m_page) * m_trackLength / m_total);
  int32_t fixed = m_horizontal ? m_knob.GetMinWidth() : m_knob.GetMinHeight();
  // The image's fixed length wins over the page's share, but the track's length wins over both, so
  // on a very short track the knob fills it and the travel is 0.
  length = std::min(std::max(length, fixed), m_trackLength);
  m_knobLength = std::max(length, 0);
  int32_t cross = m_horizontal ? r.Height() : r.Width();
  if (m_knobLength > 0 && cross > 0)
    m_horizontal ? m_knob.Resize(m_knobLength, cross) : m_knob.Resize(cross, m_knobLength);
  m_travel = m_trackLength - m_knobLength;
  // Position 0 is the start of the travel and total - page its end: with 150 of travel, row 15 of
  // 30 puts the knob at 75.
  int32_t at = m_total - m_page < 1 ? 0 : int32_t(int64_t(m_position) * m_travel / (m_total - m_page));
  (m_horizontal ? m_knobX : m_knobY) = at;
  (m_horizontal ? m_knobY : m_knobX) = 0;
  Invalidate();
}

bool CScrollbarGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  if (!rect.IsEmpty()) m_track.Resize(rect.Width(), rect.Height());
  // This comes after the base has stored the rectangle, because SetScrollInfo reads it back
  // through GetRect.
  SetScrollInfo(m_step, m_page, m_total, m_position);
  return ok;
}

IGuiObject* CScrollbarGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>*) {
  if (IsHidden() || IsCollapsed()) return nullptr;
  GuiRect r;
  GetRect(r);
  return r.Contains(x, y) ? this : nullptr;
}

void CScrollbarGuiObj::OnButtonDown(int32_t x, int32_t y, int32_t button) {
  if (button != 1 || !m_interactive || m_total <= 1) return;
  GuiRect r;
  GetRect(r);
  int32_t px = x - r.left, py = y - r.top;
  int32_t along = m_horizontal ? px : py, knob = KnobPosition();
  // Only a press on the knob starts a drag. With the knob at 75 and 50 long, a press at 90 grabs
  // it 15 in, one at 60 pages up and one at 130 pages down.
  if (along >= knob && along < knob + m_knobLength) {
    if (m_window) m_window->SetMouseCapture(this);
    m_dragging = true;
    // Keeping the grab offset stops the knob from jumping to the pointer on the first move.
    m_dragX = px - m_knobX;
    m_dragY = py - m_knobY;
  } else if (m_scrollable) {
    along < knob ? m_scrollable->PageUp() : m_scrollable->PageDown();
  }
}

void CScrollbarGuiObj::OnSetCursor(int32_t x, int32_t y) {
  if (m_dragging) {
    GuiRect r;
    GetRect(r);
    int32_t at = m_horizontal ? x - r.left - m_dragX : y - r.top - m_dragY;
    // The pointer may leave the track during a drag, so the knob is held within its travel.
    at = std::clamp(at, 0, std::max(m_travel, 0));
    Invalidate();
    (m_horizontal ? m_knobX : m_knobY) = at;
    Invalidate();
    // The inverse of the mapping in SetScrollInfo, rounded down to a row: at 42 of a travel of
    // 150, with 30 rows to scroll, the content goes to row 8. A later SetScrollInfo for that row
    // places the knob at 40.
    if (m_scrollable) m_scrollable->ScrollTo(m_travel < 1 ? 0 : int32_t(int64_t(m_total - m_page) * at / m_travel));
  }
  CGuiObject::OnSetCursor(x, y);
}

void CScrollbarGuiObj::OnButtonUp(int32_t, int32_t, int32_t button) {
  if (button != 1) return;
  if (m_window) m_window->ReleaseMouseCapture(this);
  m_dragging = false;
}

void CScrollbarGuiObj::OnWheel(int32_t, int32_t, int32_t notches) {
  if (!m_scrollable) return;
  // Positive notches scroll up and negative ones down, one step each, so at most one of the two
  // loops runs.
  for (int32_t i = 0; i < -notches; ++i) m_scrollable->StepDown();
  for (int32_t i = 0; i < notches; ++i) m_scrollable->StepUp();
}

void CScrollbarGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (!m_ready || IsHidden() || IsCollapsed() || !target) return;
  GuiRect r;
  GetRect(r);
  // The clip is cut to the bar in layout coordinates first, then moved by dx, dy into the
  // target's.
  GuiRect cut = clip.Intersect(r).Offset(dx, dy);
  if (cut.IsEmpty()) return;
  auto draw = [&](CGuiResizableImage& image, int32_t x, int32_t y) {
    // The stretched copy is preferred; before a first resize there may be none, and the loaded
    // image is drawn instead.
    IBitmap* b = image.GetResized() && !image.GetResized()->IsEmpty() ? image.GetResized() : image.GetImage();
    if (!b || b->IsEmpty()) return;
    GuiRect source;
    b->GetRect(source);
    b->BlendToClipped(target, GuiRect::FromXYWH(x, y, source.Width(), source.Height()), source, cut, m_alpha);
  };
  // The track goes first so that the knob lies on top of it.
  draw(m_track, r.left + dx, r.top + dy);
  draw(m_knob, r.left + dx + m_knobX, r.top + dy + m_knobY);
}

void* CScrollbarGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  // The result travels as a void pointer, so it must be cast here to the very interface asked for:
  // the bases sit at different addresses within the object.
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  if (iid == IID_IScrollbarControl) return static_cast<IScrollbarControl*>(this);
  return nullptr;
}

}  // namespace GuiLib
