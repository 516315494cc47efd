// Buttons.
#include "gui/guilib/widgets/ButtonGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

namespace GuiLib {

// Turns pointer, key and skin-action input into one of four button states plus a selected flag,
// and paints the image that pair picks. The input handlers of CButtonBaseGuiObj go through the
// virtual SetState and fire events, and the two kinds differ in how they size and draw. Init has
// to succeed first, because it proves that the normal unselected image exists, which is the last
// fallback of PickButtonSlot. A text button adds a chain in which RenderLabel makes the label
// bitmap, Resize measures it, and ResizeBackgrounds fits the images to the result. Press tracking
// relies on m_pressed and the window's mouse capture, which OnButtonDown takes and OnButtonUp
// gives back.
const wchar_t* const kButtonStateFiles[4][2] = {{L"file_normal", L"file_normal_selected"},
                                                {L"file_hover", L"file_hover_selected"},
                                                {L"file_down", L"file_down_selected"},
                                                {L"file_disabled", L"file_disabled_selected"}};

namespace {

// Indexed [state][selected] like kButtonStateFiles, so the rows must stay in the order of the
// State enum.
const wchar_t* const kIconFiles[4][2] = {{L"file_icon_normal", L"file_icon_normal_selected"},
                                         {L"file_icon_hover", L"file_icon_hover_selected"},
                                         {L"file_icon_down", L"file_icon_down_selected"},
                                         {L"file_icon_disabled", L"file_icon_disabled_selected"}};

// An empty bitmap counts as no image, so PickButtonSlot passes over it to the next slot.
bool Usable(IBitmap* b) { return b && !b->IsEmpty(); }

int32_t Alpha(IBitmap* b, int32_t x, int32_t y) { return ButtonPixelAlpha(b, x, y); }

}  // namespace

int32_t ButtonPixelAlpha(IBitmap* b, int32_t x, int32_t y) {
  // The bounds are tested before the pixel is fetched. A point past the image reads as
  // transparent, so a mask smaller than its button makes the uncovered part unclickable.
  if (!Usable(b) || x < 0 || y < 0 || x >= b->GetWidth() || y >= b->GetHeight()) return 0;
  const uint8_t* p = b->ConstPixelAt(x, y);
  // An 8-bit bitmap holds one byte per pixel and that byte is the alpha; any other depth is read
  // as having its alpha in the fourth byte.
  return b->GetBitsPerPixel() == 8 ? p[0] : p[3];
}

// ---- what both kinds share -------------------------------------------------------------------

CButtonBaseGuiObj::~CButtonBaseGuiObj() {
  IBitmap::ReleaseBitmap(m_focusImage);
  IBitmap::ReleaseBitmap(m_hitTest);
}

// The selection is written straight to the member instead of through Select, so loading a selected
// button fires no "selected" event.
void CButtonBaseGuiObj::ReadCommon(const CPropBag& bag) {
  bag.GetBool(L"draw_clipped_button", m_drawClipped);
  bag.GetBool(L"selected", m_selected);
  bag.GetBool(L"focus", m_focus);
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring(), file;
  if (bag.GetString(L"file_focus", file)) IBitmap::LoadImageFile(m_focusImage, dir, file, false);
  if (bag.GetString(L"file_hittest", file)) IBitmap::LoadImageFile(m_hitTest, dir, file, false);
}

void CButtonBaseGuiObj::SetState(int32_t state) {
  // Repeated pointer moves ask for the state already shown, and this test spares them a repaint.
  if (state == m_state) return;
  m_state = state;
  Invalidate();
}

void CButtonBaseGuiObj::Select(bool selected) {
  if (selected == m_selected) return;
  // Set before the event goes out, so a handler that asks for the same selection again returns at
  // the test above instead of looping.
  m_selected = selected;
  FireEvent(selected ? L"selected" : L"deselected", nullptr);
  SelectionChanged();
  Invalidate();
}

bool CButtonBaseGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  // The toggle runs before the base class is asked, so it stands even when the base refuses the
  // bag.
  if (bag.GetString(L"fire.event", command) && command == L"toggle.select") Select(!m_selected);
  if (!CGuiObject::ReceiveAction(bag)) return false;
  bool flag;
  // Comes after the toggle, so an explicit value wins. An unselected button sent both the toggle
  // and selected=false becomes selected, then deselected, and fires both events.
  if (bag.GetBool(L"selected", flag)) Select(flag);
  if (bag.GetBool(L"disabled", flag) && flag != m_disabled) {
    m_disabled = flag;
    // Enabling returns to normal even with the pointer on the button; the next OnMouseOver brings
    // the hover back.
    SetState(flag ? kDisabled : kNormal);
    Invalidate();
  }
  return true;
}

bool CButtonBaseGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  // The base class answers first, so "!selected" is looked at only when the base does not know the
  // name.
  if (CGuiObject::GetRunTimePropValue(name, out)) return true;
  if (name != L"!selected") return false;
  out = m_selected ? L"T" : L"F";
  return true;
}

bool CButtonBaseGuiObj::InsideParent() {
  // Without a parent, or with a parent whose rectangle is still empty, there is nothing to be
  // outside of, so the button counts as inside.
  if (!m_parent) return true;
  GuiRect p, r;
  m_parent->GetRect(p);
  GetRect(r);
  return p.IsEmpty() || p.Contains(r);
}

IGuiObject* CButtonBaseGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>*) {
  if (!Hittable()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  // The masks are read in button coordinates with no scaling, so pixel (0, 0) of the mask lies on
  // the button's top left corner.
  int32_t bx = x - r.left, by = y - r.top;
  // A usable mask decides alone, before the shown image's alpha is considered. Half opaque is the
  // limit: alpha 128 is a hit and 127 is a miss.
  if (Usable(m_hitTest)) return Alpha(m_hitTest, bx, by) >= 128 ? this : nullptr;
  if (m_hitTestUseAlpha) return Alpha(ShownImage(), bx, by) >= 128 ? this : nullptr;
  return this;
}

void CButtonBaseGuiObj::DrawFocus(IBitmap* target, int32_t left, int32_t top, const GuiRect& cut) {
  IBitmap* image = FocusImage();
  // m_focus is the skin's own setting and m_ring is Tab's, kept apart so that hiding the ring
  // leaves the skin's focus image on.
  if (!(m_focus || m_ring) || !Usable(image)) return;
  GuiRect source;
  image->GetRect(source);
  image->BlendToClipped(target, GuiRect::FromXYWH(left, top, source.Width(), source.Height()), source, cut, m_alpha);
}

void CButtonBaseGuiObj::ShowFocusRing(bool shown) {
  if (shown == m_ring) return;
  m_ring = shown;
  Invalidate();
}

void CButtonBaseGuiObj::OnMouseOver(int32_t, int32_t) {
  if (m_disabled) return;
  // A press survives the pointer leaving, since OnMouseOut does not clear m_pressed. Coming back
  // with the button still held shows down again, and releasing there still counts as a click.
  SetState(m_pressed ? kDown : kHover);
  FireEvent(L"MouseOver", nullptr);
}

void CButtonBaseGuiObj::OnMouseOut(int32_t, int32_t) {
  if (m_disabled) return;
  SetState(kNormal);
  FireEvent(L"MouseLeave", nullptr);
}

void CButtonBaseGuiObj::OnButtonDown(int32_t, int32_t, int32_t button) {
  if (m_disabled) return;
  if (button == 1) {
    SetState(kDown);
    // Capture brings the release here even when the pointer has left the button; without it
    // m_pressed could stay set.
    if (m_window) m_window->SetMouseCapture(this);
    m_pressed = true;
    FireEvent(L"MouseLButtonDown", nullptr);
    FireEvent(L"ButtonPressed", nullptr);
    // The hook runs after both events, so a text button's listener hears of the press after the
    // skin does.
    Pressed();
  } else if (button == 2) {
    FireEvent(L"MouseRButtonDown", nullptr);
  }
}

void CButtonBaseGuiObj::OnButtonUp(int32_t x, int32_t y, int32_t button) {
  if (button != 1) return;
  // Capture and m_pressed are cleared before the disabled test, so a button disabled in the middle
  // of a press does not keep the mouse.
  if (m_window) m_window->ReleaseMouseCapture(this);
  // Copied because the member is cleared before the events run. A release whose press began
  // elsewhere gets the hover state but fires nothing.
  bool wasPressed = m_pressed;
  m_pressed = false;
  if (m_disabled) return;
  // HitTest also applies Hittable, so a button hidden during the press takes the other branch and
  // runs no command.
  if (HitTest(x, y, nullptr) == this) {
    // Hovered before its command runs: a command that takes the window's input away (a window
    // it opens takes the focus) leaves the button at rest, not hovered for good.
    SetState(kHover);
    if (wasPressed) {
      FireEvent(L"MouseLButtonUp", nullptr);
      FireEvent(L"ButtonReleased", nullptr);
      Released();
    }
  } else {
    SetState(kNormal);
  }
}

void CButtonBaseGuiObj::OnKey(int32_t key) {
  // A disabled button keeps the focus it had but runs nothing from the keyboard either.
  if (key == kKeyEnter || key == kKeySpace) {
    if (m_disabled) return;
    // The earlier state is put back before ButtonReleased, the event that carries commands, so the
    // down image lasts only while ButtonPressed is handled. The mouse events and the Pressed and
    // Released hooks belong to the pointer and are not run here.
    int32_t before = m_state;
    SetState(kDown);
    FireEvent(L"ButtonPressed", nullptr);
    SetState(before);
    FireEvent(L"ButtonReleased", nullptr);
    return;
  }
  CGuiObject::OnKey(key);
}

// ---- BUTTON -----------------------------------------------------------------------------------

CButtonGuiObj::~CButtonGuiObj() {
  for (auto& pair : m_images)
    for (IBitmap*& b : pair) IBitmap::ReleaseBitmap(b);
}

// With only normal and hover images, a selected hovered button tries hover selected, normal
// selected, then hover unselected, and shows the last. If a normal selected image exists it wins
// over the plain hover one, so the selection stays visible.
IBitmap* CButtonGuiObj::CurrentImage() const {
  int32_t s, sel;
  PickButtonSlot(
      m_state, m_selected, [&](int32_t a, int32_t b) { return Usable(m_images[a][b]); }, s, sel);
  return s < 0 ? nullptr : m_images[s][sel];
}

bool CButtonGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  ReadCommon(bag);
  bag.GetBool(L"disabled", m_disabled);
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring(), file;
  for (int s = 0; s < 4; ++s)
    for (int sel = 0; sel < 2; ++sel)
      if (bag.GetString(kButtonStateFiles[s][sel], file)) IBitmap::LoadImageFile(m_images[s][sel], dir, file, false);
  // This slot ends the search in PickButtonSlot, so requiring it here means CurrentImage finds an
  // image in whatever state comes later.
  if (!Usable(m_images[kNormal][0])) return false;
  // Assigned directly because SetState would repaint and mark the layout dirty during loading. It
  // must precede CurrentImage so that a disabled button takes the size of its disabled image.
  m_state = m_disabled ? kDisabled : kNormal;
  IBitmap* image = CurrentImage();
  m_axis[0].size = image ? image->GetWidth() : 0;
  m_axis[1].size = image ? image->GetHeight() : 0;
  return true;
}

// Each state's image may have its own size.
void CButtonGuiObj::SetState(int32_t state) {
  if (state == m_state) return;
  // Invalidated once at the old size and again at the new one. Going from a 24 pixel image to a 20
  // pixel one would otherwise leave the outer strip unpainted, and LayoutDirty lets the
  // surroundings adjust to the new size.
  Invalidate();
  m_state = state;
  IBitmap* image = CurrentImage();
  SetSize(image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
  Invalidate();
  LayoutDirty();
}

bool CButtonGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  // A second spelling of the toggle, known to BUTTON only. The base compares with a different
  // string, so one command toggles once.
  if (bag.GetString(L"fire.event", command) && command == L"toggleSelected") Select(!m_selected);
  return CButtonBaseGuiObj::ReceiveAction(bag);
}

bool CButtonGuiObj::Hittable() { return !m_disabled && !IsHidden() && !IsCollapsed() && m_interactive; }

void CButtonGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  // BUTTON starts with m_drawClipped true and is drawn cut at its parent's edge. TEXT_BUTTON
  // starts with it false and disappears entirely as soon as part of it lies outside;
  // "draw_clipped_button" can change either.
  if (!InsideParent() && !m_drawClipped) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r);
  IBitmap* image = CurrentImage();
  if (!image || cut.IsEmpty()) return;
  GuiRect source;
  image->GetRect(source);
  // The image is drawn at its own size and not stretched; dx and dy move both it and the cut from
  // layout to target coordinates.
  GuiRect dest = GuiRect::FromXYWH(r.left + dx, r.top + dy, source.Width(), source.Height());
  image->BlendToClipped(target, dest, source, cut.Offset(dx, dy), m_alpha);
  DrawFocus(target, r.left + dx, r.top + dy, cut.Offset(dx, dy));
}

void CButtonGuiObj::OnButtonDown(int32_t x, int32_t y, int32_t button) {
  // Only the press depends on m_interactive. OnButtonUp passes the left release on regardless, so
  // a button that stops being interactive while held still gives up the capture.
  if (m_interactive) CButtonBaseGuiObj::OnButtonDown(x, y, button);
}

void CButtonGuiObj::OnButtonUp(int32_t x, int32_t y, int32_t button) {
  // The base ignores the right button's release, so it is handled here, and only when it happens
  // over the button.
  if (button == 2 && !m_disabled && HitTest(x, y, nullptr) == this) FireEvent(L"MouseRButtonUp", nullptr);
  CButtonBaseGuiObj::OnButtonUp(x, y, button);
}

// ---- TEXT_BUTTON ----------------------------------------------------------------------------

CTextButtonGuiObj::~CTextButtonGuiObj() {
  for (auto& pair : m_backgrounds)
    for (Background& b : pair) {
      IBitmap::ReleaseBitmap(b.source);
      IBitmap::ReleaseBitmap(b.resized);
    }
  for (auto& pair : m_icons)
    for (IBitmap*& b : pair) IBitmap::ReleaseBitmap(b);
  IBitmap::ReleaseBitmap(m_label);
  IBitmap::ReleaseBitmap(m_focusResized);
}

IBitmap* CTextButtonGuiObj::FocusImage() const { return Usable(m_focusResized) ? m_focusResized : m_focusImage; }

IBitmap* CTextButtonGuiObj::CurrentBackground() const {
  int32_t s, sel;
  // Slots are judged by their source image, since a resized copy may be missing. In that case the
  // source is shown at its own size.
  PickButtonSlot(
      m_state, m_selected, [&](int32_t a, int32_t b) { return Usable(m_backgrounds[a][b].source); }, s, sel);
  if (s < 0) return nullptr;
  const Background& b = m_backgrounds[s][sel];
  return Usable(b.resized) ? b.resized : b.source;
}

IBitmap* CTextButtonGuiObj::CurrentIcon() const {
  int32_t s, sel;
  PickButtonSlot(
      m_state, m_selected, [&](int32_t a, int32_t b) { return Usable(m_icons[a][b]); }, s, sel);
  return s < 0 ? nullptr : m_icons[s][sel];
}

void CTextButtonGuiObj::GetMargins(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
  left = m_marginLeft;
  top = m_marginTop;
  right = m_marginRight;
  bottom = m_marginBottom;
}

bool CTextButtonGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  // Saved before Resize(false) at the end of Init writes the content size into the min of a
  // stretchable axis.
  m_minimum[0] = m_axis[0].min;
  m_minimum[1] = m_axis[1].min;
  bag.GetBool(L"ellipsis", m_ellipsis);
  bag.GetInt(L"label_align", m_labelAlign);
  ReadCommon(bag);
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring(), file;
  for (int s = 0; s < 4; ++s)
    for (int sel = 0; sel < 2; ++sel) {
      if (bag.GetString(kButtonStateFiles[s][sel], file))
        IBitmap::LoadImageFile(m_backgrounds[s][sel].source, dir, file, false);
      if (bag.GetString(kIconFiles[s][sel], file)) IBitmap::LoadImageFile(m_icons[s][sel], dir, file, false);
    }
  IBitmap* normal = m_backgrounds[kNormalState][0].source;
  // Resize reads this image's size without a null test when there is no content, so a button
  // lacking it must fail to load.
  if (!Usable(normal)) return false;
  const int32_t w = normal->GetWidth(), h = normal->GetHeight();
  // Rectangles include their right and bottom edges, hence w - 1 and h - 1. With no usable
  // resize_rect the whole image is taken.
  if (!bag.GetRect(L"resize_rect", m_resizeRect) || m_resizeRect.IsEmpty()) m_resizeRect = GuiRect(0, 0, w - 1, h - 1);
  // The inside rectangle is in the image's pixels: what reaches past the image is cut off, so
  // no margin is negative.
  GuiRect inside;
  if (bag.GetRect(L"inside_rect", inside)) inside = inside.Intersect(GuiRect(0, 0, w - 1, h - 1));
  if (!inside.IsEmpty()) {
    m_insideRect = inside;
    // The margins are what surrounds the inside rectangle. For an image 100 wide and an inside
    // running from 10 to 89, the left margin is 10 and the right one is 100 - 89 - 1 = 10.
    m_marginLeft = m_insideRect.left;
    m_marginTop = m_insideRect.top;
    m_marginRight = w - m_insideRect.right - 1;
    m_marginBottom = h - m_insideRect.bottom - 1;
  } else {
    // The margins stay zero here; the rectangle is still needed because Draw places the icon at
    // its top.
    m_insideRect = m_resizeRect;
  }
  if (bag.GetString(L"text", m_text) && m_text.empty()) m_text = L" ";
  m_style.Load(bag, nullptr, false);
  m_state = kNormalState;
  // The order matters: the label's width limit needs the margins, and Resize measures the finished
  // label.
  RenderLabel();
  Resize(false);
  return true;
}

void CTextButtonGuiObj::RenderLabel() {
  IBitmap::ReleaseBitmap(m_label);
  // The first rendering has no limit, to learn the label's natural width. The limit is lifted
  // again at the end because m_style is kept between calls.
  m_style.SetMaxWidth(0);
  if (!m_style.MakeTextBitmap(m_label, m_text, m_selected)) {
    IBitmap::ReleaseBitmap(m_label);
    return;
  }
  const int32_t maxX = m_axis[0].max;
  // With a maximum of 120 and margins of 10 on both sides the limit is 100, so a label 140 wide is
  // rendered a second time at 100. A maximum no larger than the margins gives zero or less, and no
  // cut is made.
  m_labelWidthLimit = maxX - m_marginLeft - m_marginRight;
  if (m_ellipsis && m_labelWidthLimit > 0 && m_label->GetWidth() > m_labelWidthLimit) {
    m_style.SetMaxWidth(m_labelWidthLimit);
    if (!m_style.MakeTextBitmap(m_label, m_text, m_selected)) IBitmap::ReleaseBitmap(m_label);
    m_style.SetMaxWidth(0);
  }
}

// Each state's background and the focus image, nine-part to the size, never below their fixed
// borders.
void CTextButtonGuiObj::ResizeBackgrounds(int32_t width, int32_t height) {
  auto resize = [&](IBitmap* source, IBitmap*& resized) {
    if (!Usable(source)) return;
    GuiRect rect = m_resizeRect;
    int32_t minW = 0, minH = 0;
    // When the skin's rectangle does not suit this image, the whole image serves as the rectangle;
    // if that fails too, the image is left alone.
    if (!source->GetFixedSize(rect, minW, minH)) {
      rect = GuiRect(0, 0, source->GetWidth() - 1, source->GetHeight() - 1);
      if (!source->GetFixedSize(rect, minW, minH)) return;
    }
    // Below the fixed borders the copy keeps their size: a button 30 wide with borders of 40 gets
    // an image 40 wide, which Draw cuts to the button.
    int32_t w = width < minW ? minW : width, h = height < minH ? minH : height;
    if (w <= 0 || h <= 0) return;
    // Both Resize and SetRect come here, often with the same size, and this avoids stretching the
    // images again.
    if (Usable(resized) && resized->GetWidth() == w && resized->GetHeight() == h) return;
    IBitmap::CreateBitmap(resized);
    // A copy that fails is dropped, and CurrentBackground or FocusImage then falls back to the
    // source.
    if (!resized->Create(w, h, false) || !source->ResizeNineGridTo(resized, rect, false))
      IBitmap::ReleaseBitmap(resized);
  };
  for (auto& pair : m_backgrounds)
    for (Background& b : pair) resize(b.source, b.resized);
  resize(m_focusImage, m_focusResized);
}

void CTextButtonGuiObj::Resize(bool relayout) {
  IBitmap* icon = CurrentIcon();
  // The sums are done in 64 bits so that large images and margins cannot overflow before the clamp
  // below.
  const int64_t iconW = icon ? icon->GetWidth() : 0, iconH = icon ? icon->GetHeight() : 0;
  const int64_t labelW = m_label ? m_label->GetWidth() : 0, labelH = m_label ? m_label->GetHeight() : 0;
  const int64_t contentW = iconW + labelW, contentH = iconH > labelH ? iconH : labelH;
  int64_t across, down;
  // With neither icon nor label there is nothing to fit, so the button takes the size of its
  // normal background.
  if (contentW == 0 || contentH == 0) {
    IBitmap* normal = m_backgrounds[kNormalState][0].source;
    across = normal->GetWidth();
    down = normal->GetHeight();
  } else {
    const int64_t lr = int64_t(m_marginLeft) + m_marginRight, tb = int64_t(m_marginTop) + m_marginBottom;
    // What the minimum has beyond the margins is added to the content. With margins totalling 20,
    // a minimum of 50 and content 60 wide, the result is 20 + 30 + 60 = 110; a minimum of 15 adds
    // nothing and gives 80.
    const int64_t padW = m_minimum[0] - lr, padH = m_minimum[1] - tb;
    across = lr + (padW > 0 ? padW : 0) + contentW;
    down = tb + (padH > 0 ? padH : 0) + contentH;
  }
  for (int axis = 0; axis < 2; ++axis) {
    int64_t& value = axis == 0 ? across : down;
    // The declared size of a fixed axis is a floor, not a cap: declared 90 with content needing
    // 110 gives 110.
    if (m_axis[axis].IsFixed() && value < m_axis[axis].declaredSize) value = m_axis[axis].declaredSize;
    if (value > INT32_MAX) value = INT32_MAX;
  }
  ResizeBackgrounds(static_cast<int32_t>(across), static_cast<int32_t>(down));
  if (relayout) {
    SetSize(static_cast<int32_t>(across), static_cast<int32_t>(down));
    return;
  }
  for (int axis = 0; axis < 2; ++axis) {
    int32_t value = static_cast<int32_t>(axis == 0 ? across : down);
    // At load the axes are filled in directly. A fixed axis gets its final size, while a
    // stretchable one gets only a minimum, which layout may exceed.
    if (m_axis[axis].IsFixed())
      m_axis[axis].size = value;
    else
      m_axis[axis].min = value;
  }
}

bool CTextButtonGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  // Layout can give a size other than the one Resize asked for, so the backgrounds follow the
  // final rectangle. An empty one leaves the existing copies in place.
  if (!rect.IsEmpty()) ResizeBackgrounds(rect.Width(), rect.Height());
  return ok;
}

// Selection set by program code is silent: unlike Select it fires no event. The label is rendered
// again because its bitmap depends on the selection.
void CTextButtonGuiObj::SetSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  RenderLabel();
  Invalidate();
}

bool CTextButtonGuiObj::ToggleSelected() {
  m_selected = !m_selected;
  RenderLabel();
  Invalidate();
  return m_selected;
}

void CTextButtonGuiObj::SetText(const std::wstring& text) {
  CPropBag bag;
  // Sent as an action so that new text takes the same route as a skin's change: render, resize,
  // repaint.
  bag.SetString(L"text", text);
  ReceiveAction(bag);
}

bool CTextButtonGuiObj::ReceiveAction(CPropBag& bag) {
  // The base goes first, and if it refuses the bag no text, minimum or style change is applied.
  if (!CButtonBaseGuiObj::ReceiveAction(bag)) return false;
  bool flag, relabel = false;
  int32_t n;
  for (int axis = 0; axis < 2; ++axis)
    if (bag.GetInt(axis == 0 ? L"minX" : L"minY", n)) {
      m_minimum[axis] = n;
      relabel = true;
    }
  // Only the presence of the value matters here, since RenderLabel takes its limit from
  // m_axis[0].max.
  if (bag.GetInt(L"maxX", n)) relabel = true;  // the ellipsis cuts at the new width
  if (bag.GetBool(L"ellipsis", flag) && flag != m_ellipsis) {
    m_ellipsis = flag;
    relabel = true;
  }
  if (bag.GetBool(L"focus", flag)) {
    m_focus = flag;
    Invalidate();
  }
  std::wstring text;
  if (bag.GetString(L"text", text)) {
    m_text = text.empty() ? L" " : text;
    relabel = true;
  }
  if (m_style.Load(bag, nullptr, true)) relabel = true;
  if (relabel) {
    // All changes in the bag share one rendering. The area is invalidated before and after Resize,
    // because the old and new rectangles may differ.
    Invalidate();
    RenderLabel();
    Resize(true);
    Invalidate();
  }
  return true;
}

void* CTextButtonGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  // A null name matches any button.
  if (name && *name != m_name) return nullptr;
  // The casts matter because the result is a void pointer and the bases lie at different
  // addresses; the caller must convert it back to exactly the interface it asked for.
  if (iid == IID_ITextButtonControl) return static_cast<ITextButtonControl*>(this);
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  return nullptr;
}

int32_t CTextButtonGuiObj::ContentLeft() const {
  IBitmap* background = CurrentBackground();
  IBitmap* icon = CurrentIcon();
  const int64_t bgW = background ? background->GetWidth() : 0;
  const int64_t iconW = icon ? icon->GetWidth() : 0, labelW = m_label ? m_label->GetWidth() : 0;
  int64_t x0;
  if (m_labelAlign < 0)
    x0 = m_marginLeft;
  else if (m_labelAlign == 0)
    x0 = m_marginLeft + (bgW - m_marginLeft - m_marginRight) / 2 - iconW / 2 - labelW / 2;
  else
    x0 = bgW - m_marginRight - iconW - labelW;
  return static_cast<int32_t>(x0);
}

void CTextButtonGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  if (!InsideParent() && !m_drawClipped) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r).Offset(dx, dy);
  if (cut.IsEmpty()) return;
  const int32_t left = r.left + dx, top = r.top + dy;
  GuiRect source;
  IBitmap* background = CurrentBackground();
  if (background) {
    background->GetRect(source);
    background->BlendToClipped(target, GuiRect::FromXYWH(left, top, source.Width(), source.Height()), source, cut,
                               m_alpha);
  }
  const int32_t bgH = background ? background->GetHeight() : r.Height();
  int32_t x = left + ContentLeft();
  if (IBitmap* icon = CurrentIcon()) {
    icon->GetRect(source);
    // The icon hangs from the top of the inside rectangle and is not centred vertically; the label
    // starts where the icon ends.
    icon->BlendToClipped(target, GuiRect::FromXYWH(x, top + m_insideRect.top, source.Width(), source.Height()), source,
                         cut, m_alpha);
    x += source.Width();
  }
  if (Usable(m_label)) {
    m_label->GetRect(source);
    const int32_t inner = bgH - m_marginTop - m_marginBottom;
    // With a background 40 high, margins of 5 and a label 16 high, the label starts 5 + (30 - 16)
    // / 2 = 12 below the top. A taller label starts higher and is cut by the clip below.
    const int32_t y = top + m_marginTop + (inner - source.Height()) / 2;
    GuiRect inside(left + m_marginLeft, top + m_marginTop, left + r.Width() - m_marginRight - 1,
                   top + bgH - m_marginBottom - 1);
    // The label alone is confined to the area within the margins, so long text does not run over
    // the border.
    GuiRect labelClip = cut.Intersect(inside);
    if (!labelClip.IsEmpty()) {
      GuiRect dest = GuiRect::FromXYWH(x, y, source.Width(), source.Height());
      const GuiColor& colour = m_selected ? m_style.selectedColor : m_style.color;
      // An 8-bit label is only a mask and gets its colour here, with the colour's alpha scaled by
      // the button's: 128 and 128 give 128 * 128 / 255 = 64. Other depths already carry their
      // colours.
      if (m_label->GetBitsPerPixel() == 8)
        m_label->MaskToClipped(target, dest, source, labelClip, colour, static_cast<uint8_t>(colour.a * m_alpha / 255));
      else
        m_label->BlendToClipped(target, dest, source, labelClip, m_alpha);
    }
  }
  // Drawn last so that the focus image lies over the background, icon and label.
  DrawFocus(target, left, top, cut);
}

}  // namespace GuiLib
