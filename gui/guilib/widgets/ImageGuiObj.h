// IMAGE: a skin image, resized nine-slice, clipped, fitted with its aspect ratio, drawn with a
// blend mode, mirrored as a reflection, and given new files at run time; PICTURE: a picture that
// keeps its aspect ratio inside its space, with margins and a default picture standing in.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

#include <memory>

namespace GuiLib {

constexpr GUID IID_IImageControl = {0x7F994FC2, 0x5152, 0x4C2E, {0x9E, 0x86, 0x6B, 0x5A, 0xD4, 0xD9, 0x92, 0xE2}};

// An IMAGE is drawn "N" times over itself at most this often. With the normal blend, or at full
// opacity, each draw moves every byte of the target toward a fixed point and never past it, so
// after 255 draws no byte changes: a larger N draws the same picture, only slower.
constexpr int32_t kMaxDrawCount = 255;

class IImageControl {
public:
  // Sends the object {file_image = file}.
  virtual void SetImage(const std::wstring& file) = 0;

protected:
  ~IImageControl() = default;
};

class CImageGuiObj : public CGuiObject, public IImageControl, public IGuiControl {
public:
  CImageGuiObj();
  ~CImageGuiObj() override;
  void DeclareProps() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void Invalidate() override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetImage(const std::wstring& file) override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  // What is drawn: the resized bitmap, or the source when no resizing was needed.
  IBitmap* Drawn() const;
  GuiPoint ImageOffset() const { return m_offset; }

private:
  void Size();
  void FitTo(int32_t width, int32_t height);
  void MakeReflection();

  std::unique_ptr<CGuiResizableImage> m_image;
  IBitmap* m_reflection = nullptr;
  int32_t m_width = -1, m_height = -1;
  std::wstring m_file;
  bool m_scaleToFit = false;
  GuiPoint m_offset;
  bool m_noCache = false, m_keepAspect = false;
  std::wstring m_blendModeName = L"Normal";
  int32_t m_blendMode = 0;
  int32_t m_drawCount = 1;
  bool m_reflect = false;
  double m_reflectionHeight = 50.0;
  int32_t m_reflectionTop = 128, m_reflectionBottom = 0;
  GuiRect m_clip;
  bool m_useSource = true;
};

class CPictureGuiObj : public CGuiObject {
public:
  ~CPictureGuiObj() override;
  void DeclareProps() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;

  // What is drawn: the scaled picture in scaled mode, else the picture, else the default one.
  IBitmap* Drawn() const;

private:
  IBitmap* Current() const;
  bool StretchesBoth();
  void NaturalSize();
  void Scale();

  IBitmap* m_picture = nullptr;
  IBitmap* m_default = nullptr;
  IBitmap* m_scaledPicture = nullptr;
  std::wstring m_file, m_defaultFile;
  bool m_scaled = false;
  bool m_noCache = false;
  GuiQuad m_margins;
};

class CImageGuiObjCreator : public CCreatorOf<CImageGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CImageGuiObjCreator>(factory, L"IMAGE"); }
};

class CPictureGuiObjCreator : public CCreatorOf<CPictureGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CPictureGuiObjCreator>(factory, L"PICTURE");
  }
};

}  // namespace GuiLib
