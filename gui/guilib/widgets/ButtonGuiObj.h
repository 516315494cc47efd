// BUTTON: a clickable button with one image per state (normal, hover, down, disabled) and
// selection; its events ("ButtonReleased" above all) carry skin commands to the application.
#pragma once

#include "gui/guilib/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

namespace GuiLib {

class IBitmap;

class CButtonGuiObj : public CGuiObject, public IGuiControl {
public:
  enum State { kNormal = 0, kHover = 1, kDown = 2, kDisabled = 3 };
  ~CButtonGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void OnMouseOver(int32_t x, int32_t y) override;
  void OnMouseOut(int32_t x, int32_t y) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnKey(int32_t key) override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  int32_t GetState() const { return m_state; }
  bool IsSelected() override { return m_selected; }
  // The image the state and selection show, by the fall-back rule.
  IBitmap* CurrentImage() const;

private:
  void SetState(int32_t state);
  void Select(bool selected);
  bool InsideParent();

  int32_t m_state = kNormal;
  bool m_selected = false, m_focus = false, m_pressed = false, m_disabled = false;
  IBitmap* m_images[4][2] = {};
  IBitmap* m_focusImage = nullptr;
  IBitmap* m_hitTest = nullptr;
  bool m_drawClipped = true;
};

class CButtonGuiObjCreator : public CCreatorOf<CButtonGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CButtonGuiObjCreator>(factory, L"BUTTON"); }
};

}  // namespace GuiLib
