// Skin window input: hit tests, hover, focus and capture, moving and resizing by the zones of
// the background, internal drags, file drops and keys; Tab's focus in a dialog.
#include "gui/guilib/window/Window.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IGuiObject.h"

#include <win/display.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace GuiLib {

namespace {
// Pointer positions as the display gives them are within a screen; kept within 2^24 pixels
// either way, whatever a caller passes, the window's sums of positions and sizes stay in an int.
void Keep(int32_t& sx, int32_t& sy) {
  // The limit is 16,777,216, so a sum or difference of a few kept positions stays far below the
  // 32-bit maximum of about 2.1 billion.
  constexpr int32_t kLimit = 1 << 24;
  sx = std::clamp(sx, -kLimit, kLimit);
  sy = std::clamp(sy, -kLimit, kLimit);
}
}  // namespace

// Walks the objects from last to first, so the one added last wins where two overlap. Without a
// list it stops at the first interactive hit. With a list it must go on and ask every object,
// because the caller wants everything under the point, including objects that are not interactive
// and so can never be the returned hit.
IGuiObject* CWindow::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  IGuiObject* hit = nullptr;
  for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
    IGuiObject* o = *it;
    if (under) {
      IGuiObject* h = o->HitTest(x, y, under);
      if (h && !hit && o->IsInteractive()) hit = h;
      if (h) under->push_back(h);
    } else if (o->IsInteractive()) {
      if (IGuiObject* h = o->HitTest(x, y, nullptr)) return h;
    }
  }
  return hit;
}

// The old object hears OnMouseOut before m_hovered changes and the new one hears OnMouseOver after
// it. Moves within the same object return early, so neither call repeats.
void CWindow::UpdateHover(IGuiObject* hit, int32_t x, int32_t y) {
  if (hit == m_hovered) return;
  if (m_hovered) m_hovered->OnMouseOut(x, y);
  m_hovered = hit;
  if (hit) hit->OnMouseOver(x, y);
}

// The zones of the background image under (x, y), mapped back through the nine-grid.
bool CWindow::ZoneTest(int32_t x, int32_t y) {
  ClearZones();
  // With nothing to map zones through, or while maximized, no edge can be resized and the whole
  // area counts as a move zone unless m_noMove is set.
  if (m_resizeRect.IsEmpty() || !m_background || m_background->IsEmpty() || m_maximized) {
    m_moving = !m_noMove;
    return m_moving;
  }
  const GuiRect& R = m_resizeRect;
  int32_t W = m_background->GetWidth(), H = m_background->GetHeight();
  int32_t W2 = m_resizedBackground ? m_resizedBackground->GetWidth() : W;
  int32_t H2 = m_resizedBackground ? m_resizedBackground->GetHeight() : H;
  // Undoes the stretch on one axis: before lo nothing moved, past hi + grow everything shifted by
  // grow, and between them the position scales back. With lo 10, hi 20 and grow 100, 5 stays 5, 65
  // becomes 10 + 55 * 10 / 110 = 15, and 121 becomes 21. The divisor is zero when the stretched
  // middle has shrunk to nothing, where x can only equal lo.
  auto inverse = [](int32_t x, int32_t lo, int32_t hi, int32_t grow) {
    if (x < lo) return x;
    if (x > hi + grow) return x - grow;
    int32_t divisor = hi + grow - lo;
    return divisor == 0 ? lo : lo + (x - lo) * (hi - lo) / divisor;
  };
  int32_t u = inverse(x, R.left, R.right, W2 - W), v = inverse(y, R.top, R.bottom, H2 - H);
  // A zone is wherever its image is not fully transparent, read at the position in the unstretched
  // background.
  auto marked = [&](IBitmap* image) { return image && !image->IsEmpty() && image->GetAlpha(u, v) != 0; };
  if (!m_noResize) {
    m_resizeLeft = marked(m_zoneLeft);
    m_resizeTop = marked(m_zoneTop);
    // Left wins over right and top over bottom, so two opposite edges are never dragged together,
    // while one of each axis can combine into a corner.
    if (!m_resizeLeft) m_resizeRight = marked(m_zoneRight);
    if (!m_resizeTop) m_resizeBottom = marked(m_zoneBottom);
  }
  // Resize zones take precedence over moving. Without a move image, every spot that is not a
  // resize zone moves the window.
  if (!Resizing() && !m_noMove) m_moving = m_zoneMove && !m_zoneMove->IsEmpty() ? marked(m_zoneMove) : true;
  return m_moving || Resizing();
}

void CWindow::ShowResizeCursor() {
  ICursor* cursor = nullptr;
  // Opposite corners share a cursor because they resize along the same diagonal. The corners must
  // be tested before the single edges, which would otherwise match first. If no zone is set, or
  // its cursor is null, the current cursor stays.
  if ((m_resizeBottom && m_resizeRight) || (m_resizeTop && m_resizeLeft))
    cursor = m_cursorBottomRight;
  else if ((m_resizeTop && m_resizeRight) || (m_resizeBottom && m_resizeLeft))
    cursor = m_cursorBottomLeft;
  else if (m_resizeLeft || m_resizeRight)
    cursor = m_cursorRight;
  else if (m_resizeBottom || m_resizeTop)
    cursor = m_cursorBottom;
  if (cursor) SetCursor(cursor);
}

void CWindow::OnButtonDown(int32_t sx, int32_t sy, int32_t button) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  IGuiObject* hit = HitTest(x, y, nullptr);
  const std::wstring* report = GetStringValue(L"_ReportObjectNameOnClick");
  std::wstring name;
  // The click is reported before the object itself gets the press, and only when the named value
  // parses as true and the object yields a name.
  if (hit && report && CPropBag::ParseBool(*report) && hit->GetRunTimePropValue(L"!name", name)) {
    CPropBag bag;
    bag.SetString(L"name", name);
    FireEvent(L"ClickedOnObject", &bag);
  }
  // A press outside every object passes null here, which takes the focus away from whatever had
  // it.
  FocusObject(hit, false);
  UpdateHover(hit, x, y);
  if (hit) hit->OnButtonDown(x, y, button);
  if (!hit && button == 1) {
    ZoneTest(x, y);
    // ZoneTest reports a maximized window as movable, so the flag is dropped here to keep a press
    // from dragging it.
    if (m_maximized) m_moving = false;
    if (Resizing()) {
      // Start values are kept in screen coordinates, since window coordinates would shift under
      // the pointer as the window itself moves or changes its left or top edge.
      m_startPointer = {sx, sy};
      GetScreenRect(m_startRect);
      ShowResizeCursor();
    } else if (!m_noMove && !m_maximized && m_moving) {
      m_startPointer = {sx, sy};
      GetScreenPosition(m_startPosition);
    }
    // Taken even when no zone was hit. m_pressCapture records that the window, not an object, owns
    // this capture, so that OnButtonUp and OnDeactivated know to give it back.
    if (m_native) m_native->CaptureMouse();
    m_pressCapture = true;
  }
}

void CWindow::OnButtonUp(int32_t sx, int32_t sy, int32_t button) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  if (button == 1) {
    // The capture a press outside every object took ends with the release, whatever followed.
    bool pressCapture = m_pressCapture;
    m_pressCapture = false;
    if (m_dragging) {
      // The target hears OnDragLeave first and then the drop. The drag state is cleared
      // afterwards, and the release still goes on to the captured or hit object below.
      if (m_dragTarget) {
        m_dragTarget->OnDragLeave();
        m_dragTarget->OnObjectDropped(x, y, m_dragPayload);
      }
      m_dragging = false;
      m_dragTarget = nullptr;
      m_dragPayload = 0;
      SetCursor(nullptr);
    }
    // A release that ends a move or a resize stops here, so no object sees a button-up whose press
    // it never got.
    if (m_moving) {
      m_moving = false;
      if (m_native) m_native->ReleaseMouse();
      return;
    }
    if (Resizing()) {
      ClearZones();
      if (m_native) m_native->ReleaseMouse();
      SetCursor(nullptr);
      return;
    }
    // If an object has taken the capture since the press, the platform capture is now that
    // object's and must stay until it lets go.
    if (pressCapture && !m_captured && m_native) m_native->ReleaseMouse();
  }
  // A captured object gets the release even when the pointer is elsewhere, and the hover is left
  // alone. Otherwise the object under the pointer gets it.
  IGuiObject* target = m_captured;
  if (!target) {
    target = HitTest(x, y, nullptr);
    UpdateHover(target, x, y);
  }
  if (target) target->OnButtonUp(x, y, button);
}

void CWindow::OnDoubleClick(int32_t sx, int32_t sy, int32_t button) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  IGuiObject* hit = HitTest(x, y, nullptr);
  UpdateHover(hit, x, y);
  if (hit) {
    hit->OnDoubleClick(x, y, button);
    return;
  }
  // The zone flags serve only as an answer here and are cleared before the event fires. Left set,
  // they would make the next pointer move drag the window. The event also fires for a maximized
  // window unless m_noMove is set.
  ZoneTest(x, y);
  bool inMoveZone = m_moving;
  ClearZones();
  if (inMoveZone) FireEvent(L"DoubleClickInMoveZone", nullptr);
}

void CWindow::OnMouseWheel(int32_t sx, int32_t sy, int32_t notches) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  // The wheel goes to the object under the pointer, whichever has the focus, so the hover is
  // brought up to date first.
  UpdateHover(HitTest(x, y, nullptr), x, y);
  if (m_hovered) m_hovered->OnWheel(x, y, notches);
}

void CWindow::OnMouseMove(int32_t sx, int32_t sy) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  // The zone flags stay set only between a press that started a move or resize and its release.
  if (m_moving) {
    // The position is always worked out from the start values, so rounding or missed moves cannot
    // add up. A window at x 100, pressed at 130 with the pointer now at 150, goes to 120.
    if (m_native) m_native->Move(m_startPosition.x + sx - m_startPointer.x, m_startPosition.y + sy - m_startPointer.y);
    // From where the pointer has put it, the desktop may move the window on (its window
    // manager's own move, with its snapping and its screens) until the release, which it keeps.
    if (m_native && m_native->MoveWithDesktop(sx, sy)) {
      // The release will not arrive here, so both flags are cleared now. Otherwise later moves
      // would still drag the window.
      m_moving = false;
      m_pressCapture = false;
    }
    return;
  }
  if (Resizing()) {
    int32_t dx = sx - m_startPointer.x, dy = sy - m_startPointer.y;
    int32_t L = m_startRect.left, T = m_startRect.top, w = m_startRect.Width(), h = m_startRect.Height();
    int32_t nx = L, ny = T, nw = w, nh = h;
    if (m_resizeRight) nw = w + dx;
    if (m_resizeBottom) nh = h + dy;
    if (m_resizeLeft) {
      // Limiting dx instead of the width keeps the right edge still. With left 100, width 300 and
      // minimum 200, a dx of 150 is cut to 100, giving left 200 and width 200, and the right edge
      // stays at 400. The top edge works the same way.
      if (w - dx < m_minWidth) dx = w - m_minWidth;
      nx = L + dx;
      nw = w - dx;
    }
    if (m_resizeTop) {
      if (h - dy < m_minHeight) dy = h - m_minHeight;
      ny = T + dy;
      nh = h - dy;
    }
    if (m_resizeLeft || m_resizeTop)
      SetBounds(nx, ny, nw, nh);
    else
      SetSize(nw, nh);
    return;
  }
  if (m_dragging) {
    // Refusal is the default cursor. An object that declines the payload leaves m_dragTarget null,
    // so it is asked again on the next move and may answer differently at another position.
    ICursor* cursor = m_cursorCannotDrop;
    IGuiObject* candidate = HitTest(x, y, nullptr);
    if (candidate != m_dragTarget) {
      if (m_dragTarget) m_dragTarget->OnDragLeave();
      m_dragTarget = nullptr;
      if (candidate && candidate->CanAcceptDrop(x, y, m_dragPayload)) {
        m_dragTarget = candidate;
        candidate->OnDragEnter(x, y);
        cursor = m_cursorCanDrop;
      }
    } else if (m_dragTarget) {
      m_dragTarget->OnDragOver(x, y);
      cursor = m_cursorCanDrop;
    }
    SetCursor(cursor);
    return;
  }
  if (m_captured) {
    IGuiObject* hit = HitTest(x, y, nullptr);
    // During a capture only the capturing object can be hovered. Other objects get no hover or
    // enter and leave calls, and m_under keeps its old content until an ordinary move compares
    // against it.
    UpdateHover(hit == m_captured ? hit : nullptr, x, y);
    m_captured->OnSetCursor(x, y);
    return;
  }
  std::list<IGuiObject*> under;
  IGuiObject* hit = HitTest(x, y, &under);
  // The set drops duplicates, since the same object can be listed more than once. If A and B were
  // under the pointer and now B and C are, C is entered, A is left and B hears nothing.
  std::set<IGuiObject*> now(under.begin(), under.end());
  for (IGuiObject* o : now)
    if (!m_under.count(o)) o->OnMouseEnter();
  for (IGuiObject* o : m_under)
    if (!now.count(o)) o->OnMouseLeave();
  m_under = now;
  UpdateHover(hit, x, y);
  if (m_hovered) {
    m_hovered->OnSetCursor(x, y);
    return;
  }
  if (ZoneTest(x, y) && Resizing())
    ShowResizeCursor();
  else
    SetCursor(nullptr);
  // ZoneTest was used only to choose a cursor. Flags left set would make the next move look like a
  // resize in progress, with stale start values.
  ClearZones();
}

void CWindow::OnPointerLeft() {
  ClearZones();
  SetCursor(nullptr);
  if (m_hovered) m_hovered->OnMouseOut(-1, -1);
  m_hovered = nullptr;
  for (IGuiObject* o : m_under) o->OnMouseLeave();
  m_under.clear();
}

void CWindow::SetMouseCapture(IGuiObject* object) {
  // The old platform capture is released before the new one is taken. Passing null just ends the
  // capture.
  if (m_captured && m_native) m_native->ReleaseMouse();
  m_captured = object;
  if (object && m_native) m_native->CaptureMouse();
}

void CWindow::ReleaseMouseCapture(IGuiObject* object) {
  if (object == m_captured && m_native) m_native->ReleaseMouse();
  m_captured = nullptr;
}

void CWindow::BeginDrag(intptr_t payload) {
  // Only arms the drag: OnMouseMove then looks for a target and the release of button 1 ends it.
  // The payload is handed to the objects as it is.
  m_dragging = true;
  m_dragPayload = payload;
}

void CWindow::OnDeactivated() {
  FireEvent(L"Deactivated", nullptr);
  // The event has already fired, so its handlers run with the capture still in place. The object
  // that loses it is not called.
  if (m_captured || m_pressCapture) {
    if (m_native) m_native->ReleaseMouse();
    m_captured = nullptr;
    m_pressCapture = false;
  }
}

void CWindow::ResetInput() {
  m_captured = nullptr;
  if (m_native) m_native->ReleaseMouse();
  m_pressCapture = false;
  ClearZones();
  // A modifier whose release goes elsewhere would otherwise stay down and prefix later keystrokes.
  m_shift = m_ctrl = m_alt = false;
  if (m_hovered) m_hovered->OnMouseOut(-1, -1);
  m_hovered = nullptr;
  SetCursor(nullptr);
}

bool CWindow::CanDropFiles(int32_t sx, int32_t sy) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  // Only a question: neither the hover nor the current file drop target changes.
  IGuiObject* hit = HitTest(sx - origin.x, sy - origin.y, nullptr);
  return hit && hit->IsDropTarget(sx - origin.x, sy - origin.y);
}

void CWindow::OnFileDragOver(int32_t sx, int32_t sy) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  IGuiObject* hit = HitTest(x, y, nullptr);
  if (!hit) {
    m_fileDropTarget = nullptr;
    return;
  }
  // Entering a new object first leaves the old one, and OnDragOver follows in the same call, so an
  // object is never dragged over before it has been entered.
  if (hit != m_fileDropTarget) {
    if (m_fileDropTarget) m_fileDropTarget->OnDragLeave();
    m_fileDropTarget = hit;
    hit->OnDragEnter(x, y);
  }
  hit->OnDragOver(x, y);
}

void CWindow::OnFileDragLeave() {
  if (m_fileDropTarget) m_fileDropTarget->OnDragLeave();
  m_fileDropTarget = nullptr;
}

void CWindow::OnFilesDropped(int32_t sx, int32_t sy, const std::vector<std::wstring>& files) {
  Keep(sx, sy);
  GuiPoint origin;
  GetScreenPosition(origin);
  int32_t x = sx - origin.x, y = sy - origin.y;
  // The receiver comes from a fresh hit test at the drop position, not from the target remembered
  // while dragging.
  if (IGuiObject* hit = HitTest(x, y, nullptr)) hit->OnFilesDropped(x, y, files);
}

void CWindow::OnModifierKey(int32_t code, bool down) {
  if (m_disableKeyboard) return;
  if (code == VK_SHIFT) m_shift = down;
  if (code == VK_CONTROL) m_ctrl = down;
  if (code == VK_MENU) m_alt = down;
}

void CWindow::FocusObject(IGuiObject* object, bool ring) {
  // The old ring goes while its object is still active. It is left alone when Tab lands on the
  // same object again, as happens with a single stop.
  if (m_focused && m_focusRing && !(ring && object == m_focused)) m_focused->ShowFocusRing(false);
  m_focusRing = false;
  if (object != m_focused) {
    if (m_focused) m_focused->OnDeactivate();
    m_focused = object;
    if (object) object->OnActivate();
  }
  // OnDeactivate and OnActivate may call back and move the focus, so the ring is shown only if the
  // object still holds it.
  if (object && ring && object == m_focused) {
    object->ShowFocusRing(true);
    m_focusRing = true;
  }
}

// Tab (back: Shift+Tab) gives the focus to the next object that takes it, in the skin's order
// depth first, round from the last to the first; with none focused, to the first (the last).
void CWindow::MoveTabFocus(bool back) {
  std::vector<IGuiObject*> stops;
  std::function<void(IGuiObject*)> visit = [&](IGuiObject* o) {
    // A hidden or collapsed object takes its whole subtree out of the tab order.
    if (o->IsHidden() || o->IsCollapsed()) return;
    if (o->TakesTabFocus()) stops.push_back(o);
    for (IGuiObject* c = o->GetFirstChild(); c; c = c->GetNextSibling()) visit(c);
  };
  for (IGuiObject* o : m_objects) visit(o);
  if (stops.empty()) return;
  const size_t n = stops.size();
  auto at = std::find(stops.begin(), stops.end(), m_focused);
  size_t next = back ? n - 1 : 0;
  // Adding n - 1 steps back by one without the unsigned index going below zero: with 4 stops, back
  // from 0 gives 3 % 4 = 3, and forward from 3 gives 4 % 4 = 0. If the focused object is not among
  // the stops, the first or last is used.
  if (at != stops.end()) next = (size_t(at - stops.begin()) + (back ? n - 1 : 1)) % n;
  FocusObject(stops[next], true);
}

void CWindow::OnKey(int32_t code) {
  if (m_disableKeyboard) return;
  // a dialog's Tab moves the focus, as a desktop dialog's does; elsewhere it is a keystroke
  if (code == kKeyTab && m_parent && !m_ctrl && !m_alt) {
    MoveTabFocus(m_shift);
    return;
  }
  // A focused object takes the key entirely, so no keystroke event fires for it.
  if (m_focused) {
    m_focused->OnKey(code);
    return;
  }
  std::wstring value;
  // The prefixes have a fixed order, so both keys with Delete give CTRL-ALT-DELETE. Shift adds no
  // prefix.
  if (m_ctrl) value += L"CTRL-";
  if (m_alt) value += L"ALT-";
  switch (code) {
    case kKeyBackspace:
      value += L"BACKSPACE";
      break;
    case kKeyEnter:
      value += L"RETURN";
      break;
    case kKeyUp:
      value += L"UP_ARROW";
      break;
    case kKeyDown:
      value += L"DOWN_ARROW";
      break;
    case kKeyLeft:
      value += L"LEFT_ARROW";
      break;
    case kKeyRight:
      value += L"RIGHT_ARROW";
      break;
    case kKeySpace:
      value += L"SPACE";
      break;
    case kKeyDelete:
      value += L"DELETE";
      break;
    default:
      // Any other code is appended as the character with that value, so 65 with ctrl held gives
      // CTRL-A.
      value += static_cast<wchar_t>(code);
  }
  CPropBag bag;
  bag.SetString(L"value", value);
  FireEvent(L"keystroke", &bag);
}

}  // namespace GuiLib
