// Sliders. The knob runs along the travel between track_min and track_max; a travel of no
// length maps no pointer position and places the knob at its start, and a step count of 0
// from an action is refused, so nothing divides by zero.
#include "gui/guilib/widgets/SliderGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

#include <algorithm>
#include <cmath>

namespace GuiLib {

// Maps a value from 0 to 100 onto a knob's path along a track image, and pointer positions back.
// Init measures the images, PlaceKnob turns the value into a knob position and ValueFromPointer
// does the reverse, both relying on Travel for the length of the path. The value is held
// internally from the left or top end; with reverse_slider, values from outside are mirrored as
// 100 - value. SetInternal tells the listener and fires the event, while SetValue only fires the
// event. The destructor saves the internal value, so LoadStored can restore it without mirroring.
CSliderGuiObj::~CSliderGuiObj() {
  if (m_persist && m_app && !m_name.empty()) m_app->SetPersistentDouble(Path(), L"pos", m_value);
  IBitmap::ReleaseBitmap(m_knob);
}

bool CSliderGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  int32_t steps;
  // Read into a local first, so that a count below 1 leaves the default standing and later
  // divisions by m_incSteps hold.
  if (bag.GetInt(L"inc_steps", steps) && steps >= 1) m_incSteps = steps;
  bag.GetBool(L"draw_knob", m_drawKnob);
  bag.GetBool(L"persist_value", m_persist);
  // Must be known before sliderpos is read further down, which is mirrored by it.
  bag.GetBool(L"reverse_slider", m_reverse);
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  m_track.SetImageDirectory(dir);
  m_reveal.SetImageDirectory(dir);
  // The images' attributes under the slider's own names, in the resizable image's.
  auto image = [&](const wchar_t* file, const wchar_t* resize, const wchar_t* blend) {
    // Only attributes that are present are copied, so a missing file name can be detected on the
    // result with Has.
    CPropBag out;
    std::wstring v;
    if (bag.GetString(file, v)) out.SetString(L"file_image", v);
    if (bag.GetString(resize, v)) out.SetString(L"resize_rect", v);
    if (bag.GetString(blend, v)) out.SetString(L"blend_mode", v);
    return out;
  };
  if (!m_track.Load(image(L"file_track_normal", L"resize_rect_track", L"track_blend_mode"), nullptr)) return false;
  CPropBag reveal = image(L"file_track_left_reveal", L"resize_rect_track_left_reveal", L"track_left_reveal_blend_mode");
  // The reveal image is optional: when it is absent or does not load, the slider still
  // initialises, unlike with the track.
  if (reveal.Has(L"file_image")) m_reveal.Load(reveal, nullptr);
  std::wstring type;
  if (!bag.GetString(L"type", type) || (type != L"H" && type != L"V")) return false;
  m_horizontal = type == L"H";
  std::wstring knob;
  if (bag.GetString(L"file_knob_normal", knob)) IBitmap::LoadImageFile(m_knob, dir, knob, false);
  // A slider without a knob image is valid; its knob then counts as 0 by 0 and needs no margins.
  bool hasKnob = m_knob && !m_knob->IsEmpty();
  int32_t W = m_track.GetImageWidth(), H = m_track.GetImageHeight();
  int32_t Kw = hasKnob ? m_knob->GetWidth() : 0, Kh = hasKnob ? m_knob->GetHeight() : 0;
  // The knob's centre is the pixel that marks the value. It defaults to the middle, 7 for a knob
  // 15 wide, and a given knob_center is held inside the image.
  m_kx = Kw / 2;
  m_ky = Kh / 2;
  GuiPoint center;
  if (bag.GetPoint(L"knob_center", center)) {
    m_kx = std::clamp(center.x, 0, Kw > 0 ? Kw - 1 : 0);
    m_ky = std::clamp(center.y, 0, Kh > 0 ? Kh - 1 : 0);
  }
  bag.GetInt(L"track_min", m_trackMin);
  // Both are insets, track_min from the near end of the track image and track_max from the far
  // end; track_max is not a coordinate.
  bag.GetInt(L"track_max", m_trackMax);
  int32_t cross = m_horizontal ? H : W;
  m_trackCenter = cross / 2;
  if (bag.GetInt(L"track_center", m_trackCenter))
    m_trackCenter = std::clamp(m_trackCenter, 0, cross > 0 ? cross - 1 : 0);
  // The margins are the room the knob needs beyond the track image at its extreme positions. For a
  // horizontal 200 by 10 track with insets of 4 and a 20 by 30 knob centred at 10, 15, they are 10
  // - 4 = 6 left, 9 - 4 = 5 right, 15 - 5 = 10 top and 14 - 4 = 10 bottom.
  if (hasKnob) {
    if (m_horizontal) {
      m_left = std::max(0, m_kx - m_trackMin);
      m_right = std::max(0, (Kw - m_kx - 1) - m_trackMax);
      m_top = std::max(0, m_ky - m_trackCenter);
      m_bottom = std::max(0, (Kh - m_ky - 1) - (H - m_trackCenter - 1));
    } else {
      m_left = std::max(0, m_kx - m_trackCenter);
      m_right = std::max(0, (Kw - m_kx - 1) - (W - m_trackCenter - 1));
      m_top = std::max(0, m_ky - m_trackMin);
      m_bottom = std::max(0, (Kh - m_ky - 1) - m_trackMax);
    }
  }
  // In that example the slider asks for 211 by 30. These sizes must be set before PlaceKnob, since
  // Travel falls back on them while there is no rectangle.
  m_axis[0].size = m_axis[0].extent = W + m_left + m_right;
  m_axis[1].size = m_axis[1].extent = H + m_top + m_bottom;
  double position;
  // Assigned directly, so the starting value reaches neither the listener nor an event.
  if (bag.GetDouble(L"sliderpos", position)) m_value = m_reverse ? 100.0 - position : position;
  PlaceKnob();
  m_ready = true;
  return true;
}

int32_t CSliderGuiObj::Travel() {
  GuiRect r;
  GetRect(r);
  int32_t length = m_horizontal ? r.Width() : r.Height();
  if (r.IsEmpty()) length = m_horizontal ? m_axis[0].size : m_axis[1].size;
  int64_t margins = m_horizontal ? int64_t(m_left) + m_right : int64_t(m_top) + m_bottom;
  // For the slider of 211 above this gives 211 - 11 - 4 - 4 = 192. Large insets can make it zero
  // or negative, which callers must check, and the 64-bit sum keeps extreme attributes from
  // overflowing.
  return SaturateInt32(int64_t(length) - margins - m_trackMin - m_trackMax);
}

void CSliderGuiObj::PlaceKnob() {
  int32_t L = Travel();
  // A value outside 0 .. 100 (a skin's or the application's) puts the knob at an end of the travel.
  int32_t offset =
      L > 0 && std::isfinite(m_value) ? static_cast<int32_t>(L * std::clamp(m_value, 0.0, 100.0) / 100.0) : 0;
  if (m_horizontal) {
    // The centre's offset is subtracted because the position is that of the knob's corner: 6 + 4 +
    // 96 - 10 = 96 in the example.
    m_knobX = SaturateInt32(int64_t(m_left) + m_trackMin + offset - m_kx);
    m_knobY = SaturateInt32(int64_t(m_top) + m_trackCenter - m_ky);
  } else {
    m_knobX = SaturateInt32(int64_t(m_left) + m_trackCenter - m_kx);
    m_knobY = SaturateInt32(int64_t(m_top) + m_trackMin + offset - m_ky);
  }
}

// Changes the value and the knob without telling anyone; the callers choose whom to notify. The
// value is stored as given, and only the knob's place is clamped.
void CSliderGuiObj::Store(double internal) {
  Invalidate();
  m_value = internal;
  PlaceKnob();
  Invalidate();
}

// For changes the listener must hear of: dragging, restored values and a sliderpos action. It does
// not compare with the old value, so setting the same one notifies again.
void CSliderGuiObj::SetInternal(double internal) {
  Store(internal);
  if (m_listener) m_listener->OnSlide(Outside(m_value));
  FireEvent(L"slide", nullptr);
}

void CSliderGuiObj::SetValue(double value) {
  double internal = m_reverse ? 100.0 - value : value;
  // An unchanged value stops here, so a slide handler that sets the same value again does not
  // start a loop of events.
  if (internal == m_value) return;
  Store(internal);
  FireEvent(L"slide", nullptr);
}

bool CSliderGuiObj::ReceiveAction(CPropBag& bag) {
  if (!CGuiObject::ReceiveAction(bag)) return false;
  int32_t steps;
  // A step count below 1 would make no step (and divide by zero): it is refused.
  if (bag.GetInt(L"inc_steps", steps) && steps >= 1) {
    m_incSteps = steps;
    double step = 100.0 / m_incSteps;
    // Snaps the value down to the new grid on the internal scale: with 10 steps, 37 becomes 30. It
    // is converted outwards first because SetValue converts it back.
    SetValue(Outside(std::trunc(m_value / step) * step));
  }
  bool flag;
  if (bag.GetBool(L"draw_knob", flag)) {
    m_drawKnob = flag;
    Invalidate();
  }
  std::wstring command;
  bag.GetString(L"fire.event", command);
  // Computed after inc_steps was handled, so a count in the same action already applies. A step is
  // at least 1: 200 steps would give 0.5 and are moved by 1.
  double step = std::max(100.0 / m_incSteps, 1.0);
  // The ends are held on the outside scale, so a step of 10 from 95 stops at 100, and increasing
  // means the same to the application on a reversed slider.
  if (command == L"inc.value") SetValue(std::min(GetValue() + step, 100.0));
  if (command == L"dec.value") SetValue(std::max(GetValue() - step, 0.0));
  if (command == L"get.value") {
    std::wstring value, requester;
    // The answer is itself an action carrying sliderpos, so a requester that is a slider takes
    // over the value directly.
    if (bag.GetString(L"value", value) && value == L"sliderpos" && bag.GetString(L"requester", requester) && m_app) {
      CPropBag answer;
      answer.SetDouble(L"sliderpos", GetValue());
      m_app->SendAction(requester, answer);
    }
  }
  double position;
  // Handled last, so a position in the same action overrides the steps above, and get.value has
  // answered with the value before it. When both names are present, sliderpos is used.
  if (bag.GetDouble(L"sliderpos", position) || bag.GetDouble(L"decimal_sliderpos", position))
    SetInternal(m_reverse ? 100.0 - position : position);
  return true;
}

bool CSliderGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!sliderpos") {
    // The fraction is dropped, not rounded: 49.9 reads as 49. The double property keeps it.
    out = std::to_wstring(static_cast<int32_t>(GetValue()));
    return true;
  }
  if (name == L"!double_sliderpos") {
    out = CPropBag::FormatDouble(GetValue());
    return true;
  }
  return false;
}

void CSliderGuiObj::LoadStored() {
  double stored;
  // Without a stored value the one from the skin stays. A restored one is announced like a drag,
  // so the listener follows it.
  if (m_persist && m_app && m_app->GetPersistentDouble(Path(), L"pos", stored)) SetInternal(stored);
}

void CSliderGuiObj::PostInit() {
  CGuiObject::PostInit();
  LoadStored();
}

// Stored data may arrive after PostInit has run, so the value is fetched again here.
void CSliderGuiObj::OnPersistentDataLoaded() {
  CGuiObject::OnPersistentDataLoaded();
  LoadStored();
}

bool CSliderGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  // The margins belong to the knob, so the track image gets only the rest: 200 by 10 out of 211 by
  // 30. If nothing is left, the images keep their former size.
  int32_t w = rect.Width() - m_left - m_right, h = rect.Height() - m_top - m_bottom;
  if (w > 0 && h > 0) {
    m_track.Resize(w, h);
    if (!m_reveal.IsImageEmpty()) m_reveal.Resize(w, h);
  }
  // Has to follow the base call, as Travel reads the new rectangle.
  PlaceKnob();
  return ok;
}

void CSliderGuiObj::ValueFromPointer(int32_t x, int32_t y) {
  int32_t L = Travel();
  if (L <= 0) return;  // no travel: no pointer mapping
  GuiRect r;
  GetRect(r);
  // Undoes the sum in PlaceKnob: a pointer 106 from the left edge is 106 - 6 - 4 = 96 along the
  // travel of 192, which is value 50. The knob's centre thus moves to the pointer, wherever the
  // knob was pressed.
  int32_t p = m_horizontal ? x - r.left - m_left - m_trackMin : y - r.top - m_top - m_trackMin;
  // With the mouse captured the pointer can be far outside; the value then stays at 0 or 100.
  p = std::clamp(p, 0, L);
  SetInternal(p * 100.0 / L);
}

IGuiObject* CSliderGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>*) {
  if (IsHidden() || IsCollapsed()) return nullptr;
  GuiRect r;
  GetRect(r);
  return r.Contains(x, y) ? this : nullptr;
}

void CSliderGuiObj::OnButtonDown(int32_t x, int32_t y, int32_t button) {
  if (button != 1 || IsHidden() || IsCollapsed() || !m_interactive) return;
  FireEvent(L"MouseLButtonDown", nullptr);
  if (m_window) m_window->SetMouseCapture(this);
  m_dragging = true;
  // A press sets the value at once, also beside the knob. The listener therefore gets OnSlide
  // before OnSlideStart when there is travel.
  ValueFromPointer(x, y);
  if (m_listener) m_listener->OnSlideStart(GetValue());
}

void CSliderGuiObj::OnSetCursor(int32_t x, int32_t y) {
  if (m_dragging) ValueFromPointer(x, y);
  CGuiObject::OnSetCursor(x, y);
}

void CSliderGuiObj::OnButtonUp(int32_t, int32_t, int32_t button) {
  // A release without a press on this slider is ignored, so OnValueSet is only reported at the end
  // of a drag.
  if (button != 1 || !m_dragging) return;
  if (m_window) m_window->ReleaseMouseCapture(this);
  // Cleared before the event and the listener call, so that handlers find the drag already over.
  m_dragging = false;
  FireEvent(L"MouseLButtonUp", nullptr);
  if (m_listener) m_listener->OnValueSet(GetValue());
}

void CSliderGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (!m_ready || IsHidden() || IsCollapsed() || !target) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r).Offset(dx, dy);
  if (cut.IsEmpty()) return;
  // The track's blend mode is used for the knob as well; the reveal image has its own.
  int32_t mode = m_track.IsColorDodge() ? kBlendColorDodge : kBlendNormal;
  auto draw = [&](IBitmap* b, int32_t x, int32_t y, int32_t blend, const GuiRect& within) {
    if (!b || b->IsEmpty()) return;
    GuiRect source;
    b->GetRect(source);
    b->BlendModeToClipped(blend, target, GuiRect::FromXYWH(x, y, source.Width(), source.Height()), source, within,
                          m_alpha);
  };
  IBitmap* track = m_track.GetResized() && !m_track.GetResized()->IsEmpty() ? m_track.GetResized() : m_track.GetImage();
  int32_t tx = r.left + dx + m_left, ty = r.top + dy + m_top;
  draw(track, tx, ty, mode, cut);
  if (!m_reveal.IsImageEmpty()) {
    IBitmap* reveal =
        m_reveal.GetResized() && !m_reveal.GetResized()->IsEmpty() ? m_reveal.GetResized() : m_reveal.GetImage();
    int32_t cx = r.left + dx + m_knobX + m_kx, cy = r.top + dy + m_knobY + m_ky;
    // A small value can round to no offset: 0.3 on a travel of 200 is 0.6, cut to 0. One more
    // column lets a forward slider still show that it is not at zero.
    if (m_horizontal && cx == tx && m_value > 0) ++cx;
    // The reveal covers the track from the start up to the knob's centre, or from the centre to
    // the far end when reversed. Only the clip changes; the image is drawn at the track's own
    // origin, so the two stay aligned.
    GuiRect part =
        m_horizontal
            ? (m_reverse ? GuiRect(cx, cut.top, cut.right, cut.bottom) : GuiRect(cut.left, cut.top, cx, cut.bottom))
            : (m_reverse ? GuiRect(cut.left, cy, cut.right, cut.bottom) : GuiRect(cut.left, cut.top, cut.right, cy));
    draw(reveal, tx, ty, m_reveal.IsColorDodge() ? kBlendColorDodge : kBlendNormal, part.Intersect(cut));
  }
  // Drawn last to lie over both images. Hiding the knob changes neither the margins nor the
  // pointer mapping.
  if (m_drawKnob) draw(m_knob, r.left + dx + m_knobX, r.top + dy + m_knobY, mode, cut);
}

void* CSliderGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  // A null name matches any slider, so a caller may ask for the interface alone.
  if (name && *name != m_name) return nullptr;
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  if (iid == IID_ISliderControl) return static_cast<ISliderControl*>(this);
  return nullptr;
}

}  // namespace GuiLib
