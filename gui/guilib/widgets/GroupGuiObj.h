// GROUP, a container whose children sit at their own positions inside it, RECT, a coloured
// rectangle less margins, and SPLITTER, a grip in a box that shares the box's room between its
// two neighbours as it is dragged.
#pragma once

#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

namespace GuiLib {

// Declares skin objects that share CGuiObject's measure, layout, hit-test and draw calls, and the
// creators that register them under their tags. The group also offers IGuiControl, so other code
// can find it by name through GetControl and hide it. The splitter owns no layout data: it borrows
// its parent's box interface and its neighbours' axis specs for a drag.
class CGuiObjectGroup : public CGuiObject, public IGuiControl {
public:
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  void MeasureSize(int32_t& width, int32_t& height) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  // Goes through ReceiveAction, so hiding from code takes the same path as a "hidden" action and
  // also invalidates the children.
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }
  // Stores the hidden flag; a change invalidates and fires "hidden" or "shown".
  virtual void SetHiddenFlag(bool hidden);

private:
  GuiColor m_color = GuiColor::RGBA(0, 0, 0, 255);
  // Tells a given colour from the default black; without one the group paints no background.
  bool m_hasColor = false;
  GuiColor m_gradient0 = GuiColor::RGBA(0, 0, 0, 255), m_gradient1 = GuiColor::RGBA(0, 0, 0, 255);
  bool m_hasGradient = false;
};

class CRectGuiObj : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;

private:
  GuiColor m_color = GuiColor::RGBA(0, 0, 0, 255);
  GuiQuad m_margins;
};

class CSplitterGuiObj : public CGuiObject {
public:
  ~CSplitterGuiObj() override;
  bool Init(const CPropBag& bag) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnSetCursor(int32_t x, int32_t y) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;

  bool IsDragging() const { return m_dragging; }

private:
  // Owned by the splitter and released in its destructor.
  IBitmap* m_grip = nullptr;
  IBoxControl* m_box = nullptr;
  // These two point into the neighbouring objects, so the neighbours must outlive the drag.
  GuiAxisSpec* m_first = nullptr;
  GuiAxisSpec* m_second = nullptr;
  bool m_dragging = false;
  bool m_horizontal = true;
  int32_t m_startX = 0, m_startY = 0;
  // The neighbours' stretches when the button went down; each move is reckoned from them.
  int32_t m_firstStart = 0, m_secondStart = 0;
  // The last move applied, kept so that an unchanged pointer position causes no new layout.
  int32_t m_offset = 0;
};

class CGuiObjectGroupCreator : public CCreatorOf<CGuiObjectGroup> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CGuiObjectGroupCreator>(factory, L"GROUP");
  }
};
class CRectGuiObjCreator : public CCreatorOf<CRectGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CRectGuiObjCreator>(factory, L"RECT"); }
};

class CSplitterGuiObjCreator : public CCreatorOf<CSplitterGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CSplitterGuiObjCreator>(factory, L"SPLITTER");
  }
};

}  // namespace GuiLib
