// Buttons.
#include "gui/guilib/widgets/ButtonGuiObj.h"

#include "gui/guilib/IAppGui.h"
#include "gui/guilib/IBitmap.h"
#include "gui/guilib/IWindow.h"

namespace GuiLib {

namespace {

const wchar_t* const kStateFiles[4][2] = {{L"file_normal", L"file_normal_selected"},
                                          {L"file_hover", L"file_hover_selected"},
                                          {L"file_down", L"file_down_selected"},
                                          {L"file_disabled", L"file_disabled_selected"}};

bool Usable(IBitmap* b) { return b && !b->IsEmpty(); }

// The pixel's alpha at (x, y) of the bitmap, 0 outside it.
int Alpha(IBitmap* b, int32_t x, int32_t y) {
  if (!Usable(b) || x < 0 || y < 0 || x >= b->GetWidth() || y >= b->GetHeight()) return 0;
  const uint8_t* p = b->ConstPixelAt(x, y);
  return b->GetBitsPerPixel() == 8 ? p[0] : p[3];
}

}  // namespace

CButtonGuiObj::~CButtonGuiObj() {
  for (auto& pair : m_images)
    for (IBitmap*& b : pair) IBitmap::ReleaseBitmap(b);
  IBitmap::ReleaseBitmap(m_focusImage);
  IBitmap::ReleaseBitmap(m_hitTest);
}

IBitmap* CButtonGuiObj::CurrentImage() const {
  int s = m_state, sel = m_selected ? 1 : 0;
  if (Usable(m_images[s][sel])) return m_images[s][sel];
  if (sel && Usable(m_images[kNormal][1])) return m_images[kNormal][1];
  if (Usable(m_images[s][0])) return m_images[s][0];
  return Usable(m_images[kNormal][0]) ? m_images[kNormal][0] : nullptr;
}

bool CButtonGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  bag.GetBool(L"draw_clipped_button", m_drawClipped);
  bag.GetBool(L"selected", m_selected);
  bag.GetBool(L"disabled", m_disabled);
  bag.GetBool(L"focus", m_focus);
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring(), file;
  for (int s = 0; s < 4; ++s)
    for (int sel = 0; sel < 2; ++sel)
      if (bag.GetString(kStateFiles[s][sel], file)) IBitmap::LoadImageFile(m_images[s][sel], dir, file, false);
  if (bag.GetString(L"file_focus", file)) IBitmap::LoadImageFile(m_focusImage, dir, file, false);
  if (bag.GetString(L"file_hittest", file)) IBitmap::LoadImageFile(m_hitTest, dir, file, false);
  if (!Usable(m_images[kNormal][0])) return false;
  m_state = m_disabled ? kDisabled : kNormal;
  IBitmap* image = CurrentImage();
  m_axis[0].size = image ? image->GetWidth() : 0;
  m_axis[1].size = image ? image->GetHeight() : 0;
  return true;
}

void CButtonGuiObj::SetState(int32_t state) {
  if (state == m_state) return;
  Invalidate();
  m_state = state;
  IBitmap* image = CurrentImage();
  SetSize(image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
  Invalidate();
  LayoutDirty();
}

void CButtonGuiObj::Select(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  FireEvent(selected ? L"selected" : L"deselected", nullptr);
  Invalidate();
}

bool CButtonGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  if (bag.GetString(L"fire.event", command) && (command == L"toggleSelected" || command == L"toggle.select"))
    Select(!m_selected);
  if (!CGuiObject::ReceiveAction(bag)) return false;
  bool flag;
  if (bag.GetBool(L"selected", flag)) Select(flag);
  if (bag.GetBool(L"disabled", flag) && flag != m_disabled) {
    m_disabled = flag;
    SetState(flag ? kDisabled : kNormal);
    Invalidate();
  }
  return true;
}

bool CButtonGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (CGuiObject::GetRunTimePropValue(name, out)) return true;
  if (name != L"!selected") return false;
  out = m_selected ? L"T" : L"F";
  return true;
}

bool CButtonGuiObj::InsideParent() {
  if (!m_parent) return true;
  GuiRect p, r;
  m_parent->GetRect(p);
  GetRect(r);
  return p.IsEmpty() || p.Contains(r);
}

IGuiObject* CButtonGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (m_disabled || IsHidden() || IsCollapsed() || !m_interactive) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  int32_t bx = x - r.left, by = y - r.top;
  if (Usable(m_hitTest)) return Alpha(m_hitTest, bx, by) >= 128 ? this : nullptr;
  if (m_hitTestUseAlpha) return Alpha(CurrentImage(), bx, by) >= 128 ? this : nullptr;
  (void)under;
  return this;
}

void CButtonGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  if (!InsideParent() && !m_drawClipped) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r);
  IBitmap* image = CurrentImage();
  if (!image || cut.IsEmpty()) return;
  GuiRect source;
  image->GetRect(source);
  GuiRect dest = GuiRect::FromXYWH(r.left + dx, r.top + dy, source.Width(), source.Height());
  image->BlendToClipped(target, dest, source, cut.Offset(dx, dy), m_alpha);
  if (m_focus && Usable(m_focusImage)) {
    m_focusImage->GetRect(source);
    dest = GuiRect::FromXYWH(r.left + dx, r.top + dy, source.Width(), source.Height());
    m_focusImage->BlendToClipped(target, dest, source, cut.Offset(dx, dy), m_alpha);
  }
}

void CButtonGuiObj::OnMouseOver(int32_t, int32_t) {
  if (m_disabled) return;
  SetState(m_pressed ? kDown : kHover);
  FireEvent(L"MouseOver", nullptr);
}

void CButtonGuiObj::OnMouseOut(int32_t, int32_t) {
  if (m_disabled) return;
  SetState(kNormal);
  FireEvent(L"MouseLeave", nullptr);
}

void CButtonGuiObj::OnButtonDown(int32_t, int32_t, int32_t button) {
  if (m_disabled || !m_interactive) return;
  if (button == 1) {
    SetState(kDown);
    if (m_window) m_window->SetMouseCapture(this);
    m_pressed = true;
    FireEvent(L"MouseLButtonDown", nullptr);
    FireEvent(L"ButtonPressed", nullptr);
  } else if (button == 2) {
    FireEvent(L"MouseRButtonDown", nullptr);
  }
}

void CButtonGuiObj::OnButtonUp(int32_t x, int32_t y, int32_t button) {
  if (button == 1) {
    if (m_window) m_window->ReleaseMouseCapture(this);
    bool wasPressed = m_pressed;
    m_pressed = false;
    if (m_disabled) return;
    if (HitTest(x, y, nullptr) == this) {
      if (wasPressed) {
        FireEvent(L"MouseLButtonUp", nullptr);
        FireEvent(L"ButtonReleased", nullptr);
      }
      SetState(kHover);
    } else {
      SetState(kNormal);
    }
  } else if (button == 2 && !m_disabled && HitTest(x, y, nullptr) == this) {
    FireEvent(L"MouseRButtonUp", nullptr);
  }
}

void CButtonGuiObj::OnKey(int32_t key) {
  if (key == 13 || key == 32) {
    int32_t before = m_state;
    SetState(kDown);
    FireEvent(L"ButtonPressed", nullptr);
    SetState(before);
    FireEvent(L"ButtonReleased", nullptr);
    return;
  }
  CGuiObject::OnKey(key);
}

}  // namespace GuiLib
