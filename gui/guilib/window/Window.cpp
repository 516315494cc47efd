// Skin windows: initialisation from the WINDOW element, the platform window, sizes and layout,
// the dirty-rectangle list and repainting, window commands and modal loops, and placement.
//
// Divisions: 1. life cycle and Init  2. sizes, layout and buffers  3. invalidation and
// repainting  4. actions  5. small operations
#include "gui/guilib/window/Window.h"

#include "gui/guilib/base/PersonWait.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/timer/ICursor.h"

namespace GuiLib {

namespace {

// A window never grows past the screen: a skin or a child that asks for more would otherwise
// make back buffers of gigabytes.
void HoldToScreen(int64_t& width, int64_t& height) {
  // The sizes start at 0, and a screen size of 0 sets no limit, which leaves INT32_MAX as the cap.
  // On a 1920 by 1080 screen a width of 5000 becomes 1920. There is no lower bound here: zero and
  // negative sizes pass through.
  int32_t sw = 0, sh = 0;
  GetScreenSize(sw, sh);
  if (sw > 0 && width > sw) width = sw;
  if (sh > 0 && height > sh) height = sh;
  if (width > INT32_MAX) width = INT32_MAX;
  if (height > INT32_MAX) height = INT32_MAX;
}

void HoldToScreen(int32_t& width, int32_t& height) {
  // The casts back lose nothing: the values began as 32-bit ones and the call can only lower them.
  int64_t w = width, h = height;
  HoldToScreen(w, h);
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
}

}  // namespace

namespace {

// With the window's name added this is the key for its saved placement. PersistPlacement writes
// under it, and Init and CreateNativeWindow read under it, so the three must build it alike.
const std::wstring kPersistRoot = L"//WINDOW/";

// Takes the addresses of the holders, so that ReleaseBitmap works on the window's own pointers and
// not on copies.
void ReleaseAll(std::initializer_list<IBitmap**> holders) {
  for (IBitmap** h : holders) IBitmap::ReleaseBitmap(*h);
}

}  // namespace

// ---- 1. life cycle and Init --------------------------------------------------------------

bool IWindow::CreateWindowObject(IWindow*& out) {
  CWindow* window = new CWindow();
  // The properties are declared before the window is handed out, so they exist by the time Init
  // imports values.
  window->DeclareProps();
  out = window;
  return true;
}

CWindow::CWindow() {
  // The rest of the class checks this pointer for null; without a platform window, place and size
  // are answered from the window's own fields.
  m_native = CreateNativeWindowObject();
  if (m_native) m_native->SetOwner(this);
}

CWindow::~CWindow() {
  // Comes first because it may ask the platform window for its position, which is destroyed next.
  PersistPlacement();
  if (m_native) {
    m_native->Destroy();
    m_native->Dispose();
    m_native = nullptr;
  }
  ReleaseAll({&m_background, &m_resizedBackground, &m_backBuffer, &m_zoneLeft, &m_zoneTop, &m_zoneRight, &m_zoneBottom,
              &m_zoneMove, &m_resizeRectImage});
  std::vector<IGuiObject*> objects;
  // The list is emptied and every pointer to an object is cleared before the first delete. An
  // object that calls back from its destructor, say into DropFocus, then finds no object that is
  // already gone.
  objects.swap(m_objects);
  m_idleObjects.clear();
  m_focused = m_hovered = m_captured = m_fileDropTarget = m_dragTarget = nullptr;
  m_focusRing = false;
  m_under.clear();
  for (IGuiObject* o : objects) delete o;
}

void CWindow::PersistPlacement() {
  // The name is part of the key, so a window without one saves nothing.
  if (!m_app || m_name.empty() || (!m_persistSizePos && !m_persistPos)) return;
  std::wstring path = kPersistRoot + m_name;
  GuiPoint position{m_x, m_y};
  int32_t w = m_width, h = m_height;
  // A maximized window saves the rectangle it would be restored to; otherwise the next start would
  // take the maximized size for the normal one.
  if (m_maximized) {
    position = {m_restoreRect.left, m_restoreRect.top};
    w = m_restoreRect.Width();
    h = m_restoreRect.Height();
  } else if (m_native && m_native->GetHandle()) {
    m_native->GetPosition(position);
  }
  m_app->SetPersistentInt(path, L"X0", position.x);
  m_app->SetPersistentInt(path, L"Y0", position.y);
  // The position is saved under either setting, the size only when the skin asks for both.
  if (m_persistSizePos) {
    m_app->SetPersistentInt(path, L"width", w);
    m_app->SetPersistentInt(path, L"height", h);
  }
  m_app->SetPersistentBool(path, L"hidden", m_hidden);
}

void CWindow::DeclareProps() {
  DeclareBool(L"ExitOnESC", &m_exitOnEsc,
              L"Set to true to exit the GUI (destroy all windows) when the <ESC> key is pressed.");
  DeclareBool(L"ShutdownOnClose", &m_shutdownOnClose,
              L"Set to true to shutdown the program when this window is closed.");
}

bool CWindow::LoadBackground(const std::wstring& file) {
  // The stretched copy came from the old picture. With the record left valid, a new picture at the
  // same size and rectangle would go on showing the old copy.
  m_resizedFrom.valid = false;
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  if (!IBitmap::LoadImageFile(m_background, dir, file, false)) return false;
  // The window takes the picture's size. Init lets explicit sizes override it afterwards, and
  // ReceiveAction puts the old size back.
  m_width = m_background->GetWidth();
  m_height = m_background->GetHeight();
  return true;
}

// The colour is kept premultiplied.
void CWindow::ReadBackgroundColor(const CPropBag& bag) {
  GuiColor bg;
  if (!bag.GetColor(L"bgcolor", bg)) return;
  // A red of 200 at alpha 128 is kept as 200 * 128 / 255 = 100. The division cuts off the
  // fraction, so no channel ends up above its alpha.
  bg.r = static_cast<uint8_t>(bg.r * bg.a / 255);
  bg.g = static_cast<uint8_t>(bg.g * bg.a / 255);
  bg.b = static_cast<uint8_t>(bg.b * bg.a / 255);
  m_bgColor = bg;
}

void CWindow::ReadBackgroundAttributes(const CPropBag& bag) {
  // The rectangle includes its right and bottom edges, hence the - 1. A picture 100 wide with
  // margins of 10 and 20 gives left 10 and right 79, a stretchable middle of 70.
  if (bag.GetQuad(L"resize_margins", m_resizeMargins) && m_background && !m_background->IsEmpty())
    m_resizeRect =
        GuiRect(m_resizeMargins.left, m_resizeMargins.top, m_background->GetWidth() - m_resizeMargins.right - 1,
                m_background->GetHeight() - m_resizeMargins.bottom - 1);
}

bool CWindow::Init(const CPropBag& bag) {
  // Attributes whose names begin with an underscore become string values of this window.
  for (const auto& [name, value] : bag)
    if (!name.empty() && name[0] == L'_') AddStringValue(name, value);
  ImportValues(bag);

  bag.GetString(L"name", m_name);
  bag.GetString(L"title", m_title);
  bag.GetString(L"parent_window", m_parentName);
  // Starts from the present place, so a window without the attribute keeps it.
  GuiPoint position{m_x, m_y};
  if (bag.GetPoint(L"position", position)) {
    m_x = position.x;
    m_y = position.y;
  }
  ReadBackgroundColor(bag);
  bag.GetQuad(L"inside_margins", m_insideMargins);
  bag.GetQuad(L"opaque_margins", m_opaqueMargins);
  bag.GetInt(L"MinimumWidth", m_minimumWidthAttr);
  bag.GetInt(L"MinimumHeight", m_minimumHeightAttr);
  bag.GetBool(L"minimum_size", m_minimumSize);
  bag.GetBool(L"persist_window_size_pos", m_persistSizePos);
  bag.GetBool(L"persist_window_pos", m_persistPos);
  bag.GetBool(L"hidden", m_hidden);
  bag.GetBool(L"fullscreen", m_fullscreen);
  bag.GetBool(L"no_move", m_noMove);
  bag.GetBool(L"no_resize", m_noResize);
  bag.GetBool(L"disable_all_keyboard_input", m_disableKeyboard);
  bag.GetBool(L"ShutdownOnClose", m_shutdownOnClose);
  const struct {
    const wchar_t* name;
    ICursor** cursor;
  } kCursors[] = {{L"cursor_resize_right", &m_cursorRight},
                  {L"cursor_resize_bottom", &m_cursorBottom},
                  {L"cursor_resize_bottom_right", &m_cursorBottomRight},
                  {L"cursor_resize_bottom_left", &m_cursorBottomLeft},
                  {L"cursor_drag_and_drop", &m_cursorDragAndDrop},
                  {L"drag_and_drop_cursor", &m_cursorCanDrop},
                  {L"cant_drag_and_drop_cursor", &m_cursorCannotDrop}};
  // Cursors are looked up by control name at this moment, so the controls must already be known to
  // the app. A name that is not found leaves its cursor as it was.
  for (const auto& c : kCursors) {
    std::wstring name;
    if (!bag.GetString(c.name, name) || !m_app) continue;
    ICursorControl* control = static_cast<ICursorControl*>(m_app->GetControl(name, IID_ICursorControl));
    if (control) *c.cursor = control->GetCursor();
  }
  if (m_app && !m_name.empty()) m_app->RegisterName(m_name, this);

  // A size above 0 is enough for CreateNativeWindow to accept the window; the platform window is
  // told there that it is full screen.
  if (m_fullscreen) m_width = m_height = 1;
  std::wstring file;
  // Sizes are settled from weak to strong: the picture, then width and height from the skin, then
  // the saved size, and last the least size the picture's fixed parts need.
  if (bag.GetString(L"file_bgimage", file) && LoadBackground(file)) ReadBackgroundAttributes(bag);
  int32_t n;
  if (bag.GetInt(L"width", n)) m_width = m_declaredWidth = n;
  if (bag.GetInt(L"height", n)) m_height = m_declaredHeight = n;
  HoldToScreen(m_width, m_height);

  if (m_app && (m_persistSizePos || m_persistPos)) {
    std::wstring path = kPersistRoot + m_name;
    if (m_persistSizePos) {
      int32_t screenW, screenH;
      GetScreenSize(screenW, screenH);
      // A size saved on a larger screen is cut to this one: 2560 saved, 1920 here, gives 1920.
      if (m_app->GetPersistentInt(path, L"width", n)) m_width = n < screenW ? n : screenW;
      if (m_app->GetPersistentInt(path, L"height", n)) m_height = n < screenH ? n : screenH;
    }
    m_app->GetPersistentBool(path, L"hidden", m_hidden);
  }

  bool ok = true;
  if (!m_resizeRect.IsEmpty() && m_background) {
    int32_t fixedW, fixedH;
    // The parts outside the stretched middle keep their size, so a smaller window, perhaps a saved
    // one, is raised until they fit.
    if (m_background->GetFixedSize(m_resizeRect, fixedW, fixedH)) {
      if (m_width < fixedW) m_width = fixedW;
      if (m_height < fixedH) m_height = fixedH;
    }
    // A window without a stretchable picture does not come here and gets its first back buffer in
    // CreateNativeWindow.
    ok = RebuildResizedBackground();
    NewBackBuffer();
  }
  ReadZoneImages(bag, true);
  return ok;
}

// Works from m_width and m_height, so callers set the new size first.
void CWindow::NewBackBuffer() {
  // A load asks for one at its window's size several times over (attributes, native window,
  // the rebuild after the build); every caller repaints it whole, so one of that size that no
  // one else holds serves again, without new memory to clear.
  if (m_backBuffer && m_backBuffer->GetRefCount() == 1 && !m_backBuffer->IsEmpty() &&
      m_backBuffer->GetWidth() == m_width && m_backBuffer->GetHeight() == m_height)
    return;
  IBitmap::CreateBitmap(m_backBuffer);
  // The second try, at the same size with the last argument off, is made only when the first one
  // fails.
  if (!m_backBuffer->Create(m_width, m_height, true)) m_backBuffer->Create(m_width, m_height, false);
}

void CWindow::ReadZoneImages(const CPropBag& bag, bool withMove) {
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring(), file;
  const struct {
    const wchar_t* name;
    IBitmap** image;
  } kZones[] = {{L"file_resize_left", &m_zoneLeft},
                {L"file_resize_top", &m_zoneTop},
                {L"file_resize_right", &m_zoneRight},
                {L"file_resize_bottom", &m_zoneBottom},
                {L"file_move", &m_zoneMove}};
  for (const auto& z : kZones) {
    // The move picture is read by Init alone; a later action passes false and leaves it as it is.
    if ((!withMove && z.image == &m_zoneMove) || !bag.GetString(z.name, file)) continue;
    IBitmap::CreateBitmap(*z.image);
    (*z.image)->LoadPngFrom(dir, file, false, true);
  }
}

bool CWindow::RebuildResizedBackground() {
  if (!m_background || m_resizeRect.IsEmpty()) return true;
  // Stretching is skipped when rectangle and size are those of the last success. The picture
  // itself is not compared, which is why LoadBackground has to drop the record.
  const ResizedFrom now{true, m_resizeRect, m_width, m_height};
  if (m_resizedFrom.valid && m_resizedFrom.rect == now.rect && m_resizedFrom.width == now.width &&
      m_resizedFrom.height == now.height && m_resizedBackground && !m_resizedBackground->IsEmpty())
    return true;
  // The record stays invalid until the stretch has succeeded, so after a failure the next call
  // tries again.
  m_resizedFrom.valid = false;
  IBitmap::CreateBitmap(m_resizedBackground);
  if (!m_resizedBackground->Create(m_width, m_height, true) && !m_resizedBackground->Create(m_width, m_height, false))
    return false;
  if (!m_background->ResizeNineGridTo(m_resizedBackground, m_resizeRect, true)) return false;
  m_resizedFrom = now;
  return true;
}

// A quarter of the way into the work area, measured from its own corner: on a monitor that does
// not start at 0 the window stays on that monitor.
void KeepOnWorkArea(int32_t& x, int32_t& y, const GuiRect& area) {
  // With a work area from 1920 to 3839, an x of 5000 becomes 1920 + 1920 / 4 = 2400. An x up to
  // 3829 is kept, so part of the window may hang over the edge.
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  if (x > area.right - 10) x = area.left + (area.right - area.left + 1) / 4;
  if (y > area.bottom - 10) y = area.top + (area.bottom - area.top + 1) / 4;
}

bool CWindow::CreateNativeWindow(IWindow* parent) {
  // Read before the work area is applied, so a place saved on a monitor that is no longer there is
  // pulled back into view.
  if (m_app && (m_persistSizePos || m_persistPos)) {
    std::wstring path = kPersistRoot + m_name;
    int32_t n;
    if (m_app->GetPersistentInt(path, L"X0", n)) m_x = n;
    if (m_app->GetPersistentInt(path, L"Y0", n)) m_y = n;
  }
  // At least one pixel each way, so that the work area is looked up for a real rectangle even when
  // no size is set yet.
  GuiRect own = GuiRect::FromXYWH(m_x, m_y, m_width > 0 ? m_width : 1, m_height > 0 ? m_height : 1);
  GuiRect area;
  GetWorkArea(&own, area);
  KeepOnWorkArea(m_x, m_y, area);
  if (m_width <= 0 || m_height <= 0 || m_name.empty() || !m_native) return false;
  // A parent passed by the caller wins over the one the skin names.
  if (!parent && !m_parentName.empty() && m_app) parent = m_app->FindWindow(m_parentName);
  m_parent = parent;
  if (!m_native->Create(m_title, parent, m_x, m_y, m_width, m_height, m_fullscreen)) return false;
  // The first paint is only prepared here: the whole window is marked dirty and an update is asked
  // for.
  NewBackBuffer();
  m_backBuffer->Fill(m_bgColor);
  InvalidateAll();
  return true;
}

void CWindow::DestroyNativeWindow() {
  if (m_native) m_native->Destroy();
}

void CWindow::Show(bool show) {
  if (m_native) m_native->Show(show);
}

// ---- 2. sizes, layout and buffers --------------------------------------------------------

void CWindow::GetMinimumSize(int32_t& width, int32_t& height) {
  // Held in 64 bits, because an object's extent plus the margins can pass the int range before
  // HoldToScreen cuts it.
  int64_t wide = 0, high = 0;
  for (IGuiObject* o : m_objects) {
    int32_t ow, oh;
    // The largest width and the largest height count, perhaps from different objects; their
    // positions are not added. Measuring also sets the extents that Layout reads afterwards, so
    // this call cannot be dropped there.
    o->MeasureSize(ow, oh);
    if (ow > wide) wide = ow;
    if (oh > high) high = oh;
  }
  wide += int64_t(m_insideMargins.left) + m_insideMargins.right;
  high += int64_t(m_insideMargins.top) + m_insideMargins.bottom;
  HoldToScreen(wide, high);
  int32_t w = static_cast<int32_t>(wide), h = static_cast<int32_t>(high);
  // A stretchable picture allows shrinking down to its fixed parts, and its contents count only
  // for a window that follows them. Without a picture the current size is the floor, and with a
  // plain picture the picture's size is.
  if (!m_resizeRect.IsEmpty() && m_background) {
    int32_t f = 0, g = 0;
    m_background->GetFixedSize(m_resizeRect, f, g);
    if (m_minimumSize) {
      w = w > f ? w : f;
      h = h > g ? h : g;
    } else {
      w = f;
      h = g;
    }
  } else if (!m_background || m_background->IsEmpty()) {
    w = w > m_width ? w : m_width;
    h = h > m_height ? h : m_height;
  } else {
    if (w < m_background->GetWidth()) w = m_background->GetWidth();
    if (h < m_background->GetHeight()) h = m_background->GetHeight();
  }
  HoldToScreen(w, h);
  m_minWidth = w;
  m_minHeight = h;
  // The skin's minimum raises the limit for resizing but not the size returned. If 210 was worked
  // out and the skin asks for 400, m_minWidth is 400 and the caller gets 210. A negative attribute
  // means none was given.
  if (!m_minimumSize) {
    if (m_minimumWidthAttr >= 0 && m_minWidth < m_minimumWidthAttr) m_minWidth = m_minimumWidthAttr;
    if (m_minimumHeightAttr >= 0 && m_minHeight < m_minimumHeightAttr) m_minHeight = m_minimumHeightAttr;
    HoldToScreen(m_minWidth, m_minHeight);
  }
  width = w;
  height = h;
}

bool CWindow::Layout() {
  // Counts as success: there is nothing to place, or placing is held back for now.
  if (m_layoutDisabled || m_destroying || m_objects.empty()) return true;
  // Repaint refuses while this is set, so an object that asks for one while being placed does not
  // paint a half-placed window.
  m_inLayout = true;
  int32_t w, h;
  GetMinimumSize(w, h);
  // The fields are set directly, since SetSize would lead back into Layout through RebuildBuffers.
  if (m_minimumSize && (m_width != m_minWidth || m_height != m_minHeight)) {
    m_width = m_minWidth;
    m_height = m_minHeight;
    FireSizeEvents();
  }
  for (IGuiObject* o : m_objects) {
    GuiPoint p;
    o->GetPosition(p);
    GuiRect r;
    o->GetRect(r);
    // The measure above left each object's extents in its axes, which GetRect reports.
    // Sums in 64 bits, held to 32: a skin may give an object any extent the attributes allow.
    int32_t left = SaturateInt32(int64_t(m_insideMargins.left) + p.x);
    // Edges are inclusive: a top of 5 and a height of 10 give a bottom of 14.
    int32_t top = SaturateInt32(int64_t(m_insideMargins.top) + p.y);
    int32_t right = SaturateInt32(int64_t(left) + r.Width() - 1);
    int32_t bottom = SaturateInt32(int64_t(top) + r.Height() - 1);
    GuiAxisSpec* ax = o->GetAxis(0);
    GuiAxisSpec* ay = o->GetAxis(1);
    // An axis that is not fixed stretches to the inner margin: a window 300 wide with a right
    // margin of 5 gives a right edge of 294.
    if (ax && !ax->IsFixed()) right = SaturateInt32(int64_t(m_width) - m_insideMargins.right - 1);
    if (ay && !ay->IsFixed()) bottom = SaturateInt32(int64_t(m_height) - m_insideMargins.bottom - 1);
    o->SetRect(GuiRect(left, top, right, bottom));
  }
  m_inLayout = false;
  return true;
}

void CWindow::LayoutIfDirty() {
  if (!m_layoutDirty) return;
  // Cleared before the work, so a flag set again during Layout survives for the next call.
  m_layoutDirty = false;
  Layout();
}

void CWindow::FireSizeEvents() {
  // A negative minimum means the skin gave none, and the events that compare with it are left out.
  // The event with the actual numbers is fired in any case, after the others.
  if (m_minimumWidthAttr >= 0)
    FireEvent(m_width == m_minimumWidthAttr ? L"window.is.minimum.width" : L"window.not.minimum.width", nullptr);
  if (m_minimumHeightAttr >= 0)
    FireEvent(m_height == m_minimumHeightAttr ? L"window.is.minimum.height" : L"window.not.minimum.height", nullptr);
  if (m_minimumWidthAttr >= 0 && m_minimumHeightAttr >= 0)
    FireEvent(m_width == m_minimumWidthAttr && m_height == m_minimumHeightAttr ? L"window.is.minimum.size"
                                                                               : L"window.not.minimum.size",
              nullptr);
  CPropBag bag;
  bag.SetInt(L"width", m_width);
  bag.SetInt(L"height", m_height);
  FireEvent(L"window.size", &bag);
}

void CWindow::SetSize(int32_t width, int32_t height) {
  // The minimum is applied first and the screen last, so the screen wins when they disagree: a
  // minimum of 400 on a screen 320 wide gives 320.
  if (width < m_minWidth) width = m_minWidth;
  if (height < m_minHeight) height = m_minHeight;
  HoldToScreen(width, height);
  // Ends repeated requests without events or new buffers. The fields are set before the platform
  // window is resized, so a report of the same size through OnSized stops at the same test there.
  if (width == m_width && height == m_height) return;
  m_width = width;
  m_height = height;
  FireSizeEvents();
  if (m_native) m_native->Resize(width, height);
  RebuildBuffers();
}

void CWindow::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < m_minWidth) width = m_minWidth;
  if (height < m_minHeight) height = m_minHeight;
  HoldToScreen(width, height);
  if (width == m_width && height == m_height) return;
  m_width = width;
  m_height = height;
  FireSizeEvents();
  // Picture, buffer and layout are ready at the new size before the platform window changes, and
  // Repaint then shows them.
  if (m_background) RebuildResizedBackground();
  NewBackBuffer();
  Layout();
  InvalidateAll();
  if (m_native) m_native->SetRect(x, y, width, height);
  Repaint();
}

// The back buffer follows every size, a window without a resized background included: a
// platform window larger than its back buffer would show nothing past it.
void CWindow::OnSized(int32_t width, int32_t height) {
  if (width < m_minWidth) width = m_minWidth;
  if (height < m_minHeight) height = m_minHeight;
  HoldToScreen(width, height);
  if (width == m_width && height == m_height) return;
  m_width = width;
  m_height = height;
  FireSizeEvents();
  // Before the first back buffer exists, the size is just recorded and reported through events.
  if (m_backBuffer) {
    if (m_background && m_resizedBackground) RebuildResizedBackground();
    NewBackBuffer();
    InvalidateAll();
    Layout();
    // Called directly and not through Repaint, which would refuse while layout is disabled and
    // leave the resized window without a picture.
    Compose();
    Present();
  }
}

bool CWindow::RebuildBuffers() {
  // A window that has not been created yet has no buffer to rebuild; its size is already in the
  // fields.
  if (!m_backBuffer || m_destroying) return false;
  if (m_background && m_resizedBackground) RebuildResizedBackground();
  NewBackBuffer();
  InvalidateAll();
  Layout();
  Compose();
  // Comes after Layout, which may have changed the size of a window that follows its contents.
  if (m_native) m_native->Resize(m_width, m_height);
  Present();
  return true;
}

bool CWindow::UserResizable() const {
  // The user needs something to stretch and something to grip: a picture with a stretchable
  // middle, and below that at least one loaded zone picture.
  if (m_fullscreen || m_noResize || m_minimumSize || m_resizeRect.IsEmpty() || !m_background || m_background->IsEmpty())
    return false;
  for (IBitmap* zone : {m_zoneLeft, m_zoneTop, m_zoneRight, m_zoneBottom})
    if (zone && !zone->IsEmpty()) return true;
  return false;
}

bool CWindow::SwapDxDy() {
  if (!m_fullscreen || !m_backBuffer) return false;
  m_backBuffer->SwapDxDy();
  // The turned size becomes the minimum before SetSize applies it. Going from 240 by 320 to 320 by
  // 240, the old minimum height of 320 would hold the window tall.
  m_minWidth = m_backBuffer->GetWidth();
  m_minHeight = m_backBuffer->GetHeight();
  SetSize(m_minWidth, m_minHeight);
  Layout();
  Repaint();
  return true;
}

// ---- 3. invalidation and repainting ------------------------------------------------------

void CWindow::InvalidateAll() { Invalidate(GuiRect(0, 0, m_width - 1, m_height - 1)); }

// Keeps the list short: a rectangle already covered is dropped, ones the new rectangle covers are
// removed, and ones in the same columns that overlap it are joined to it.
void CWindow::Invalidate(const GuiRect& rect) {
  if (rect.IsEmpty()) return;
  GuiRect r = rect;
  for (auto it = m_dirty.begin(); it != m_dirty.end();) {
    const GuiRect& n = it->rect;
    if (n.Contains(r)) return;
    bool remove = false;
    if (r.Contains(n)) {
      remove = true;
    } else if (n.left == r.left && n.right == r.right) {
      // With equal left and right edges the union is a rectangle again: rows 0 to 10 joined to
      // rows 5 to 20 become rows 0 to 20, and no pixel is added that neither had.
      if (r.top < n.top && n.top <= r.bottom) {
        r.bottom = n.bottom;
        remove = true;
      } else if (r.top < n.bottom && n.bottom <= r.bottom) {
        r.top = n.top;
        remove = true;
      }
    }
    // A node being painted stays; the new rectangle still covers its area.
    if (remove && it->inUse == 0)
      it = m_dirty.erase(it);
    else
      ++it;
  }
  // Added at the end, so a Compose under way still reaches it in the same pass.
  m_dirty.push_back(DirtyNode{r, 0});
  AskForUpdate();
}

void CWindow::AskForUpdate() {
  // No request while composing, since the running pass picks up new rectangles itself, and none
  // from a window on its way out.
  if (m_native && !m_composing && !m_destroying) m_native->RequestUpdate();
}

void CWindow::Compose() {
  // Paints into the back buffer alone. The dirty list is kept, because Present needs it to know
  // what to copy.
  if (!m_backBuffer) return;
  GuiRect full;
  m_backBuffer->GetRect(full);
  // Objects are clipped to the area inside the margins, while the background also covers the
  // margins.
  GuiRect inside(m_insideMargins.left, m_insideMargins.top, m_width - m_insideMargins.right - 1,
                 m_height - m_insideMargins.bottom - 1);
  m_composing = true;
  for (auto it = m_dirty.begin(); it != m_dirty.end(); ++it) {
    // Marks the node so that an Invalidate from within a Draw does not erase the one this loop
    // stands on.
    ++it->inUse;
    GuiRect r = it->rect.Intersect(full);
    if (!r.IsEmpty()) {
      // Each rectangle is built from the bottom up: colour, picture, then objects in list order,
      // the later ones on top. Without the fill, see-through parts would be blended over the
      // previous picture.
      m_backBuffer->FillRect(r, m_bgColor);
      IBitmap* background = m_resizedBackground && !m_resizedBackground->IsEmpty() ? m_resizedBackground : m_background;
      if (background && !background->IsEmpty()) {
        GuiRect source;
        background->GetRect(source);
        background->BlendToClipped(m_backBuffer, r, r, source, 255);
      }
      // Objects outside the cut are still called and are given the clip. The index loop below
      // reads the size anew each time, so it holds up if a Draw adds an object.
      GuiRect cut = r.Intersect(inside);
      if (!cut.IsEmpty())
        for (size_t i = 0; i < m_objects.size(); ++i) m_objects[i]->Draw(m_backBuffer, cut);
    }
    --it->inUse;
  }
  m_composing = false;
}

void CWindow::Present() {
  // Returns with the dirty list untouched, so nothing marked is lost while there is nowhere to
  // show it.
  if (!m_native || !m_backBuffer) return;
  GuiRect outer;
  m_native->GetRect(outer);
  GuiRect platform = GuiRect::FromXYWH(m_insideMargins.left, m_insideMargins.top, outer.Width(), outer.Height());
  for (const DirtyNode& node : m_dirty) {
    GuiRect r = node.rect.Intersect(platform);
    if (!r.IsEmpty()) PresentRect(r.left, r.top, r.Width(), r.Height(), m_backBuffer, r.left, r.top);
  }
  // The list is emptied only after its rectangles have been copied out, which makes Compose
  // followed by Present the order to keep.
  m_dirty.clear();
}

bool CWindow::Repaint() {
  // A refusal leaves the dirty rectangles in place for a later call; false tells the caller that
  // nothing was painted.
  if (m_layoutDisabled || m_destroying || m_inLayout || !m_backBuffer || m_dirty.empty()) return false;
  Compose();
  Present();
  return true;
}

void CWindow::PresentRect(int32_t x, int32_t y, int32_t width, int32_t height, IBitmap* bitmap, int32_t sx,
                          int32_t sy) {
  if (m_native) m_native->Present(x, y, width, height, bitmap, sx, sy);
}

void CWindow::ScrollRect(const GuiRect& rect, int32_t dx, int32_t dy) {
  if (m_native) m_native->ScrollRect(rect.left, rect.top, rect.Width(), rect.Height(), dx, dy);
}

void CWindow::SetDesaturate(bool desaturate) {
  m_desaturate = desaturate;
  InvalidateAll();
}

// ---- 4. actions --------------------------------------------------------------------------

GuiRect CWindow::OpaqueBox(IBitmap* image) {
  // Reads one column and one row through the middle, so the box must cross both. A pixel counts
  // from alpha 100 up: a middle row opaque from x 10 to 49 gives left 10 and right 49.
  int32_t w = image->GetWidth(), h = image->GetHeight();
  int32_t top = -1, bottom = -1, left = -1, right = -1;
  for (int32_t y = 0; y < h && top < 0; ++y)
    if (image->GetAlpha(w / 2, y) >= 100) top = y;
  for (int32_t y = h - 1; y >= 0 && bottom < 0; --y)
    if (image->GetAlpha(w / 2, y) >= 100) bottom = y;
  for (int32_t x = 0; x < w && left < 0; ++x)
    if (image->GetAlpha(x, h / 2) >= 100) left = x;
  for (int32_t x = w - 1; x >= 0 && right < 0; --x)
    if (image->GetAlpha(x, h / 2) >= 100) right = x;
  // No opaque middle: no box.
  if (top < 0 || left < 0) return GuiRect();
  return GuiRect(left, top, right, bottom);
}

// Handles the command first and then the attributes, so one bag can carry both. An unknown command
// is passed over. The modal loop comes last, because this call does not return until that loop
// ends.
bool CWindow::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  if (bag.GetString(L"fire.event", command)) {
    if (command == L"SwapDxDy") {
      SwapDxDy();
    } else if (command == L"Layout") {
      Layout();
    } else if (command == L"report.size") {
      // The answer to a report command is an event carrying the numbers, for the skin's actions to
      // pick up.
      CPropBag b;
      b.SetInt(L"width", m_width);
      b.SetInt(L"height", m_height);
      FireEvent(L"reporting.size", &b);
    } else if (command == L"report.minsize") {
      CPropBag b;
      b.SetInt(L"minwidth", m_minWidth);
      b.SetInt(L"minheight", m_minHeight);
      FireEvent(L"reporting.minsize", &b);
    } else if (command == L"bring.to.foreground") {
      BringToForeground();
    } else if (command == L"close.window") {
      if (m_native) m_native->DestroyAll();
    } else if (command == L"minimize.window") {
      if (m_native) m_native->Minimize();
    } else if (command == L"maximize.window") {
      if (m_native) m_native->ToggleMaximize();
    } else if (command == L"center.on.parent") {
      if (m_parent) {
        GuiRect p, w;
        m_parent->GetScreenRect(p);
        GetScreenRect(w);
        // A parent at 100 that is 800 wide and a window 300 wide give 100 + 400 - 150 = 350.
        MoveTo(GuiPoint{p.left + p.Width() / 2 - w.Width() / 2, p.top + p.Height() / 2 - w.Height() / 2});
      }
    }
  }
  bool ok = true;
  bool flag;
  if (bag.GetBool(L"desaturate", flag) && flag != m_desaturate) SetDesaturate(flag);
  if (bag.GetBool(L"disable", flag)) Enable(!flag);
  if (bag.GetBool(L"always_on_top", flag)) SetAlwaysOnTop(flag);
  if (bag.GetBool(L"layout.disabled", flag) && flag != m_layoutDisabled) {
    m_layoutDisabled = flag;
    // Makes up for the layouts refused while the flag was set.
    if (!flag) Layout();
  }
  // Whether the attribute was given is kept apart from its value: false closes a modal loop, while
  // a missing attribute leaves modality alone.
  bool modal = false, modalGiven = bag.GetBool(L"modal", modal);
  if (modalGiven && m_app) m_app->SetModalWindow(modal ? this : nullptr);
  if (bag.GetBool(L"hidden", flag) && flag != m_hidden) {
    m_hidden = flag;
    if (flag) FocusObject(nullptr, false);  // a dialog shown again starts with no focus
    Show(!flag);
    // A hidden window must not stay the modal one, or the app would still hold a modal window that
    // cannot be seen.
    if (flag && m_app && m_app->GetModalWindow() == this) m_app->SetModalWindow(nullptr);
  }
  ReadBackgroundColor(bag);
  std::wstring file;
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  // Fits the window to a new picture or a new stretch rectangle. Called only with a picture
  // loaded, since it reads that picture's size at once.
  auto rebuildForImage = [&] {
    int32_t fixedW = 0, fixedH = 0;
    int32_t w = m_background->GetWidth(), h = m_background->GetHeight();
    if (!m_resizeRect.IsEmpty() && m_background->GetFixedSize(m_resizeRect, fixedW, fixedH)) {
      w = w > fixedW ? w : fixedW;
      h = h > fixedH ? h : fixedH;
    }
    if (!RebuildResizedBackground()) ok = false;
    NewBackBuffer();
    SetSize(w, h);
    InvalidateAll();  // a new picture at the same size as well
  };
  if (bag.GetString(L"file_bgimage", file)) {
    // LoadBackground overwrites the size with the picture's. With the old size put back, SetSize
    // can see the difference and do its events, resizing and buffers.
    int32_t oldW = m_width, oldH = m_height;
    bool loaded = LoadBackground(file);
    m_width = oldW;
    m_height = oldH;
    if (loaded) ReadBackgroundAttributes(bag);
    bag.GetQuad(L"inside_margins", m_insideMargins);
    bag.GetQuad(L"opaque_margins", m_opaqueMargins);
    if (loaded) rebuildForImage();
  }
  ReadZoneImages(bag, false);
  if (bag.GetString(L"file_resize_rect", file)) {
    IBitmap::CreateBitmap(m_resizeRectImage);
    if (m_resizeRectImage->LoadPngFrom(dir, file, false, true)) {
      // The new rectangle no longer matches the record of the last stretch, so the background is
      // stretched again.
      m_resizeRect = OpaqueBox(m_resizeRectImage);
      if (m_background && !m_background->IsEmpty()) rebuildForImage();
    }
  }
  GuiPoint position;
  if (bag.GetPoint(L"position", position) && m_native) m_native->Move(position.x, position.y);
  // Starts from the present size, so a bag with just a width keeps the height.
  int32_t w = m_width, h = m_height;
  bool sized = bag.GetInt(L"width", w);
  // GetInt stands first in the expression, so the height is read even when a width was already
  // found.
  sized = bag.GetInt(L"height", h) || sized;
  if (sized) SetSize(w, h);

  if (modalGiven && modal) {
    // Counts the loops still to be ended, so a close sent when none is open posts no quit.
    ++m_modalDepth;
    // Blocks here while messages are handled. The action that closes the window reaches this same
    // method from inside the loop and takes the branch below.
    bool result = m_native ? WhileAPersonAnswers([this] { return m_native->RunMessageLoop(); }) : false;
    bool wantResult = false;
    // The result goes to the app only if the action that opened the window asked for it.
    if (bag.GetBool(L"do.return.value", wantResult) && wantResult && m_app) m_app->PushModalResult(result);
  } else if (modalGiven && !modal && m_modalDepth > 0) {
    // Lowered by the closing action and not when the loop returns, so a second close arriving
    // before the loop has ended does not post a second quit.
    --m_modalDepth;
    bool value = false;
    bag.GetBool(L"return.value", value);
    if (m_native) m_native->PostQuit(value ? 1 : 0);
  }
  return ok;
}

bool CWindow::FireEvent(const std::wstring& event, const CPropBag* attributes) {
  return m_actions.FireEvent(event, m_app, this, attributes);
}

IActionObject* CWindow::FindByName(const std::wstring& name) {
  // The window's own name comes before its objects', and among the objects the first hit in list
  // order wins.
  if (name == m_name) return this;
  for (IGuiObject* o : m_objects)
    if (IActionObject* hit = o->FindByName(name)) return hit;
  return nullptr;
}

bool CWindow::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name != L"!name") return false;
  out = m_name;
  return true;
}

void CWindow::PostInit() {
  // The objects are ready before the size events go out, as actions tied to those events may reach
  // them.
  for (IGuiObject* o : m_objects) o->PostInit();
  FireSizeEvents();
}

void CWindow::OnPersistentDataLoaded() {
  for (IGuiObject* o : m_objects) o->OnPersistentDataLoaded();
}

// ---- 5. small operations -----------------------------------------------------------------

void* CWindow::GetControl(const std::wstring& name, const GUID& iid) {
  // The window offers no control under its own name, and its objects are not asked for one either.
  if (name == m_name) return nullptr;
  for (IGuiObject* o : m_objects)
    if (void* control = o->GetControl(&name, iid)) return control;
  return nullptr;
}

void CWindow::GetScreenPosition(GuiPoint& out) {
  // The platform window knows where it really is; m_x and m_y answer only until it has a handle.
  if (m_native && m_native->GetHandle())
    m_native->GetPosition(out);
  else
    out = GuiPoint{m_x, m_y};
}

void CWindow::MoveTo(const GuiPoint& point) {
  if (m_native) m_native->Move(point.x, point.y);
}

void CWindow::GetSize(int32_t& width, int32_t& height) {
  width = m_width;
  height = m_height;
}

void CWindow::GetScreenRect(GuiRect& out) {
  // As with the position, the platform window's own rectangle comes first and the fields stand in
  // before it exists.
  if (m_native && m_native->GetHandle())
    m_native->GetRect(out);
  else
    out = GuiRect::FromXYWH(m_x, m_y, m_width, m_height);
}

void CWindow::RegisterChildWindow(HWND child, IGuiObject* object) {
  if (m_native) m_native->RegisterChildWindow(child, object);
}

void CWindow::SetCursor(ICursor* cursor) {
  if (m_native) m_native->SetCursor(cursor);
}

void CWindow::SetAlwaysOnTop(bool onTop) {
  m_alwaysOnTop = onTop;
  if (m_native) m_native->SetAlwaysOnTop(onTop);
}

void CWindow::SetMaximized(bool maximized) {
  // Recorded before the event goes out; PersistPlacement later uses the flag to choose between the
  // restored and the current rectangle.
  m_maximized = maximized;
  FireEvent(maximized ? L"window.maximized" : L"window.restored", nullptr);
}

void CWindow::BringToForeground() {
  if (m_native) m_native->BringToForeground();
}

void CWindow::Enable(bool enable) {
  if (m_native) m_native->Enable(enable);
}

void CWindow::OnIdle() {
  // Works on a copy, so an object may add or remove entries in m_idleObjects from its OnIdle
  // without upsetting the loop.
  std::vector<IGuiObject*> idle = m_idleObjects;
  for (IGuiObject* o : idle) o->OnIdle();
}

void CWindow::RequestIdle() {
  if (m_native) m_native->StartIdle();
}

bool CWindow::NeedsIdle() {
  // One object that still wants idle time is enough.
  for (IGuiObject* o : m_idleObjects)
    if (o->NeedsIdle()) return true;
  return false;
}

void CWindow::DropFocus(IGuiObject* object) {
  // Does nothing unless this object holds the focus, so an object can call it without checking
  // first.
  if (m_focused != object) return;
  // The ring is taken off while m_focused still names the object. The null test matters because a
  // null argument gets past the line above when nothing has the focus.
  if (m_focusRing && object) object->ShowFocusRing(false);
  m_focusRing = false;
  m_focused = nullptr;
}

}  // namespace GuiLib
