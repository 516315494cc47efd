// SLIDER: an image slider with a value from 0 to 100 (a track, a left-reveal image up to the
// knob, and a knob), dragged by the user, stepped by the skin, read and set by the application.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

namespace GuiLib {

constexpr GUID IID_ISliderControl = {0x39DA5608, 0x8DF6, 0x414D, {0x98, 0x3A, 0xEC, 0x80, 0x92, 0x4A, 0x55, 0x9C}};

class ISliderControlListener {
public:
  virtual ~ISliderControlListener() {}
  virtual void OnSlideStart(double value) = 0;
  virtual void OnSlide(double value) = 0;
  virtual void OnValueSet(double value) = 0;
};

class ISliderControl {
public:
  virtual void SetListener(ISliderControlListener* listener) = 0;
  virtual void SetValue(double value) = 0;
  virtual double GetValue() = 0;

protected:
  ~ISliderControl() = default;
};

class CSliderGuiObj : public ISliderControl, public CGuiObject, public IGuiControl {
public:
  ~CSliderGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnPersistentDataLoaded() override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  // The pointer moved over the slider or, while it is dragged, anywhere.
  void OnSetCursor(int32_t x, int32_t y) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetListener(ISliderControlListener* listener) override { m_listener = listener; }
  void SetValue(double value) override;
  double GetValue() override { return Outside(m_value); }
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  GuiPoint KnobPosition() const { return GuiPoint{m_knobX, m_knobY}; }
  int32_t Travel();

private:
  double Outside(double internal) const { return m_reverse ? 100.0 - internal : internal; }
  void Store(double internal);        // invalidates, stores, places the knob, fires "slide"
  void SetInternal(double internal);  // Store, with the listener told
  void PlaceKnob();
  void ValueFromPointer(int32_t x, int32_t y);
  void LoadStored();
  std::wstring Path() const { return L"//WINDOW/SLIDER/" + m_name; }

  CGuiResizableImage m_track, m_reveal;
  IBitmap* m_knob = nullptr;
  ISliderControlListener* m_listener = nullptr;
  bool m_ready = false, m_horizontal = true, m_reverse = false;
  int32_t m_trackMin = 0, m_trackMax = 0, m_trackCenter = 0;
  int32_t m_kx = 0, m_ky = 0;
  int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
  int32_t m_knobX = 0, m_knobY = 0;
  double m_value = 0;
  bool m_dragging = false, m_persist = false, m_drawKnob = true;
  int32_t m_incSteps = 50;
};

class CSliderGuiObjCreator : public CCreatorOf<CSliderGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CSliderGuiObjCreator>(factory, L"SLIDER"); }
};

}  // namespace GuiLib
