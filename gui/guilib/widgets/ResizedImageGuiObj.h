// RESIZED_IMAGE, one nine-part image stretched to its rectangle, ICON, an invisible holder of
// one bitmap that other objects (the grid's icon cells) fetch by name, and ALBUM_ART, a picture
// loaded at run time from any path, fitted to a box, with an optional fading reflection.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/ImageGuiObj.h"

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

class CAlbumArtGuiObj : public IImageControl, public CGuiObject, public IGuiControl {
public:
  ~CAlbumArtGuiObj() override;
  void DeclareProps() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetImage(const std::wstring& file) override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  // The picture as drawn (scaled or the source), or null; the reflection, or null.
  IBitmap* Shown() const;
  IBitmap* Reflection() const { return m_reflection; }

private:
  void Fit();
  void MakeReflection();
  void Size();

  CGuiResizableImage m_picture;
  IBitmap* m_scaled = nullptr;
  IBitmap* m_reflection = nullptr;
  int32_t m_boxWidth = -1, m_boxHeight = -1;
  int32_t m_shownWidth = 0, m_shownHeight = 0;
  std::wstring m_path;
  bool m_noCache = false, m_keepAspect = false, m_reflect = false;
  int32_t m_gap = 1;
  double m_reflectionHeight = 50.0;
  int32_t m_alphaTop = 128, m_alphaBottom = 0;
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

class CAlbumArtGuiObjCreator : public CCreatorOf<CAlbumArtGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CAlbumArtGuiObjCreator>(factory, L"ALBUM_ART");
  }
};

}  // namespace GuiLib
