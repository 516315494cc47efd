// CURSOR, a mouse cursor from an image of the skin that other objects name, and FONT_LOADER,
// which registers a font family from the skin's font files.
#pragma once

#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"

namespace GuiLib {

class CCursorGuiObj : public CGuiObject, public ICursorControl {
public:
  CCursorGuiObj();
  ~CCursorGuiObj() override;
  bool Init(const CPropBag& bag) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  ICursor* GetCursor() override { return m_cursor; }

private:
  ICursor* m_cursor = nullptr;
};

class CFontLoadedGuiObj : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
};

class CCursorGuiObjCreator : public CCreatorOf<CCursorGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CCursorGuiObjCreator>(factory, L"CURSOR"); }
};
class CFontLoadedGuiObjCreator : public CCreatorOf<CFontLoadedGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CFontLoadedGuiObjCreator>(factory, L"FONT_LOADER");
  }
};

}  // namespace GuiLib
