// RESIZED_IMAGE, one nine-part image stretched to its rectangle, and ICON, an invisible holder
// of one bitmap that other objects (the grid's icon cells) fetch by name.
#pragma once

#include "gui/guilib/GuiObject.h"
#include "gui/guilib/ResizableImage.h"
#include "gui/guilib/widgets/Creators.h"

namespace GuiLib {

constexpr GUID IID_IIconControl = {0xFD236240, 0x0A44, 0x4985, {0x83, 0x8C, 0x4D, 0xFE, 0xD9, 0xFA, 0x64, 0x8F}};

class IIconControl {
public:
  virtual ~IIconControl() {}
  // The icon's bitmap, owned by the icon.
  virtual IBitmap* GetBitmap() = 0;
};

class CResizedImageGuiObj : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  IBitmap* Shown() const;

private:
  CGuiResizableImage m_image;
};

class CIconGuiObj : public IIconControl, public CGuiObject {
public:
  ~CIconGuiObj() override;
  bool Init(const CPropBag& bag) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  IGuiObject* HitTest(int32_t, int32_t, std::list<IGuiObject*>*) override { return nullptr; }
  void Draw(IBitmap*, const GuiRect&, int32_t = 0, int32_t = 0) override {}
  IBitmap* GetBitmap() override { return m_bitmap; }

private:
  IBitmap* m_bitmap = nullptr;
};

class CResizedImageGuiObjCreator : public CCreatorOf<CResizedImageGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CResizedImageGuiObjCreator>(factory, L"RESIZED_IMAGE");
  }
};
class CIconGuiObjCreator : public CCreatorOf<CIconGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CIconGuiObjCreator>(factory, L"ICON"); }
};

}  // namespace GuiLib
