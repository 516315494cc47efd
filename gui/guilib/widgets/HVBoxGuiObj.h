// HBOX and VBOX, the layout engine of skin windows (children side by side or one above the
// other, free space shared by stretch values within minima and maxima), and LAYER, which
// stacks its children on one rectangle.
#pragma once

#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"

namespace GuiLib {

constexpr GUID IID_IBoxControl = {0x2D133BD6, 0x5D41, 0x40A2, {0x83, 0x48, 0x13, 0xFF, 0x86, 0x92, 0x41, 0x32}};

class IBoxControl {
public:
  virtual bool IsHorizontal() = 0;
  virtual bool IsVertical() = 0;
  // The box's own stretch on its main axis; 0 while that axis is collapsed.
  virtual int32_t GetMainStretch() = 0;
  virtual void SetMainStretch(int32_t stretch) = 0;
  // Lays the children out again in the box's current rectangle.
  virtual void Relayout() = 0;

protected:
  ~IBoxControl() = default;
};

// Sends the object the one-attribute bag {hidden}.
void SendHidden(IActionObject& object, bool hidden);

class CHVBoxGuiObj : public CGuiObject, public IBoxControl, public IGuiControl {
public:
  explicit CHVBoxGuiObj(int32_t orientation = 0) : m_orientation(orientation) {}
  void DeclareProps() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  void MeasureSize(int32_t& width, int32_t& height) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  bool IsHorizontal() override { return m_orientation == 0; }
  bool IsVertical() override { return m_orientation == 1; }
  int32_t GetMainStretch() override;
  void SetMainStretch(int32_t stretch) override;
  void Relayout() override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  bool ClipsChildren() const { return m_clipChildren; }

private:
  void InvalidateChildren();

  int32_t m_orientation;
  GuiQuad m_margins;
  int32_t m_spacing = 0;
  GuiColor m_color = GuiColor::RGBA(0, 0, 0, 255);
  bool m_hasColor = false;
  GuiColor m_gradient0 = GuiColor::RGBA(0, 0, 0, 255), m_gradient1 = GuiColor::RGBA(0, 0, 0, 255);
  bool m_hasGradient = false;
  bool m_allowClipped = false;
  bool m_clipChildren = false;  // this layout's answer: the children do not fit and may be cut
};

class CLayerGuiObj : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  void MeasureSize(int32_t& width, int32_t& height) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
};

class CHVBoxGuiObjCreator : public IGuiObjectCreator {
public:
  explicit CHVBoxGuiObjCreator(int32_t orientation) : m_orientation(orientation) {}
  IGuiObject* Create(const std::wstring&) override { return new CHVBoxGuiObj(m_orientation); }
  static bool RegisterHBox(IGuiObjectFactory* factory);
  static bool RegisterVBox(IGuiObjectFactory* factory);

private:
  int32_t m_orientation;
};

class CLayerGuiObjCreator : public CCreatorOf<CLayerGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CLayerGuiObjCreator>(factory, L"LAYER"); }
};

// What the containers share.
// The children's control answers in order, for a name that is not the container's own.
void* ChildControl(IGuiObject* first, const std::wstring* name, const GUID& iid);
// The application's "ShowLayout": containers measure 6 pixels more and draw their frames.
bool ShowsLayout(IAppGui* app);
// A one-pixel frame along the rectangle's edges, within the clip.
void DrawLayoutFrame(IBitmap* target, const GuiRect& frame, const GuiRect& clip, int32_t dx, int32_t dy,
                     const GuiColor& color);
// A measured size becomes the base size of a fixed axis and the minimum of a stretching one
// (never below floor[axis] there), and the current extent; width and height report it.
void TakeMeasuredSize(GuiAxisSpec* axes, const int32_t size[2], const int32_t floor[2], int32_t& width,
                      int32_t& height);

}  // namespace GuiLib
