// Resized images and icons.
#include "gui/guilib/widgets/ResizedImageGuiObj.h"

#include "gui/guilib/IAppGui.h"
#include "gui/guilib/IBitmap.h"

namespace GuiLib {

bool CResizedImageGuiObj::Init(const CPropBag& bag) {
  if (m_app) m_image.SetImageDirectory(m_app->GetSkinDirectory());
  if (!CGuiObject::Init(bag) || !m_image.Load(bag, nullptr)) return false;
  int32_t minimum[2] = {m_image.GetMinWidth(), m_image.GetMinHeight()};
  for (int axis = 0; axis < 2; ++axis) {
    GuiAxisSpec& a = m_axis[axis];
    int32_t& field = a.IsFixed() ? a.size : a.min;
    if (field < minimum[axis]) field = minimum[axis];
    if (a.IsFixed() && field == 0) field = axis == 0 ? m_image.GetImageWidth() : m_image.GetImageHeight();
  }
  m_image.Resize(m_axis[0].IsFixed() ? m_axis[0].size : m_axis[0].min,
                 m_axis[1].IsFixed() ? m_axis[1].size : m_axis[1].min);
  return true;
}

bool CResizedImageGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  // Smaller than the image's fixed borders: the last resized bitmap stays.
  if (!rect.IsEmpty()) m_image.Resize(rect.Width(), rect.Height());
  return ok;
}

IBitmap* CResizedImageGuiObj::Shown() const {
  IBitmap* resized = m_image.GetResized();
  return resized && !resized->IsEmpty() ? resized : nullptr;
}

IGuiObject* CResizedImageGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>*) {
  if (IsHidden() || IsCollapsed() || !m_interactive) return nullptr;
  GuiRect r;
  GetRect(r);
  IBitmap* shown = Shown();
  if (!r.Contains(x, y) || !shown) return nullptr;
  int32_t bx = x - r.left, by = y - r.top;
  if (bx >= shown->GetWidth() || by >= shown->GetHeight()) return nullptr;
  return shown->ConstPixelAt(bx, by)[3] >= 128 ? this : nullptr;
}

void CResizedImageGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  IBitmap* shown = Shown();
  if (IsHidden() || IsCollapsed() || !target || !shown) return;
  GuiRect r, source;
  GetRect(r);
  shown->GetRect(source);
  shown->BlendToClipped(target, GuiRect::FromXYWH(r.left + dx, r.top + dy, source.Width(), source.Height()), source,
                        clip.Offset(dx, dy), m_alpha);
}

CIconGuiObj::~CIconGuiObj() { IBitmap::ReleaseBitmap(m_bitmap); }

bool CIconGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  m_interactive = false;
  m_hidden = true;
  for (GuiAxisSpec& a : m_axis) a.size = a.min = a.max = a.extent = 0;
  std::wstring file;
  if (!bag.GetString(L"file_image", file)) return false;
  if (!IBitmap::LoadImageFile(m_bitmap, m_app ? m_app->GetSkinDirectory() : std::wstring(), file, false))
    IBitmap::CreateBitmap(m_bitmap);  // a file that does not load leaves the bitmap empty
  return ok;
}

void* CIconGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if ((name && *name != m_name) || iid != IID_IIconControl) return nullptr;
  return static_cast<IIconControl*>(this);
}

}  // namespace GuiLib
