// Cursor and font loader.
#include "gui/guilib/widgets/ResourceGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/timer/ICursor.h"

namespace GuiLib {

CCursorGuiObj::CCursorGuiObj() { ICursor::CreateCursor(m_cursor); }

CCursorGuiObj::~CCursorGuiObj() { ICursor::DestroyCursor(m_cursor); }

bool CCursorGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  // A resource: no room, no drawing, no input.
  m_hidden = true;
  m_interactive = false;
  for (GuiAxisSpec& a : m_axis) a.min = a.size = a.extent = 0;
  std::wstring file;
  if (!ok || !bag.GetString(L"file_image", file) || !m_app || !m_cursor) return false;
  return m_cursor->LoadFrom(m_app->GetSkinDirectory(), file);
}

void* CCursorGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if ((name && *name != m_name) || iid != IID_ICursorControl) return nullptr;
  return static_cast<ICursorControl*>(this);
}

bool CFontLoadedGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  std::wstring family, regular;
  if (!bag.GetString(L"font_name", family) || !bag.GetString(L"file_regular", regular)) return ok;
  // Font files are the skin's, named relative to its folder like every file of a skin: the
  // renderer reads them from the image directory, which is the skin's.
  auto name = [&](const wchar_t* attribute) {
    std::wstring file;
    bag.GetString(attribute, file);
    return file;
  };
  IBitmap::RegisterFontFamily(family, name(L"file_regular"), name(L"file_bold"), name(L"file_italic"),
                              name(L"file_bold_italic"));
  return ok;
}

}  // namespace GuiLib
