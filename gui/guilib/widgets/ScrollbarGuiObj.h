// SCROLLBAR: an image scrollbar fed the content's step, page, total and position, driving the
// content (the grid) through IScrollable.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

namespace GuiLib {

// Ties a scrollbar and its content together through two interfaces, one for each direction. The
// content finds the bar by this id through GetControl and reports its numbers with SetScrollInfo;
// the bar answers the mouse by calling the IScrollable it was given. Positions are in rows on both
// sides, and only the bar deals in pixels. The creator at the end makes the bar available to the
// factory as SCROLLBAR.
constexpr GUID IID_IScrollbarControl = {0xDECBDF0E, 0xA36C, 0x4086, {0x9D, 0x61, 0x96, 0x08, 0x73, 0xE3, 0xCE, 0x36}};

// What a scrollbar drives (slot 0 the destructor).
class IScrollable {
public:
  virtual ~IScrollable() {}
  // A knob drag passes a row from 0 to total - page, as last given to SetScrollInfo.
  virtual void ScrollTo(int32_t firstRow) = 0;
  virtual void PageDown() = 0;
  virtual void PageUp() = 0;
  virtual void StepDown() = 0;
  virtual void StepUp() = 0;
  // The grid's further moves; a content without them ignores them.
  virtual void ScrollToTop() {}
  virtual void ScrollToBottom() {}
  virtual void SelectDown() {}
  virtual void SelectUp() {}
};

class IScrollbarControl {
public:
  virtual void SetScrollInfo(int32_t step, int32_t page, int32_t total, int32_t position) = 0;
  virtual void SetScrollable(IScrollable* scrollable) = 0;
  // Slots 2 to 7 do nothing.
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual void Reserved7() {}

protected:
  // Protected and not virtual: the bar cannot be deleted through this interface, and the
  // destructor takes no slot, which leaves SetScrollInfo in slot 0.
  ~IScrollbarControl() = default;
};

class CScrollbarGuiObj : public IScrollbarControl, public CGuiObject, public IGuiControl {
public:
  bool Init(const CPropBag& bag) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnSetCursor(int32_t x, int32_t y) override;
  void OnWheel(int32_t x, int32_t y, int32_t notches) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetScrollInfo(int32_t step, int32_t page, int32_t total, int32_t position) override;
  // The pointer is kept but not owned. It may be null, which the mouse handlers check for;
  // otherwise the content must outlive the bar or be replaced here first.
  void SetScrollable(IScrollable* scrollable) override { m_scrollable = scrollable; }
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  int32_t KnobPosition() const { return m_horizontal ? m_knobX : m_knobY; }
  int32_t KnobLength() const { return m_knobLength; }

private:
  // The length of a rectangle in the scrolling direction.
  int32_t Along(const GuiRect& r) const { return m_horizontal ? r.Width() : r.Height(); }

  CGuiResizableImage m_track, m_knob;
  // The knob's corner relative to the bar's rectangle, not to the window; the coordinate across
  // the track stays 0.
  int32_t m_knobX = 0, m_knobY = 0;
  bool m_horizontal = false, m_dragging = false, m_ready = false;
  int32_t m_step = 0, m_page = 0, m_total = 0, m_position = 0;
  // Where the knob was grabbed, measured from its own corner; meaningful only while m_dragging is
  // set.
  int32_t m_dragX = 0, m_dragY = 0;
  IScrollable* m_scrollable = nullptr;
  // Derived by SetScrollInfo and not to be set elsewhere: the travel is the track's length less
  // the knob's.
  int32_t m_trackLength = 0, m_knobLength = 0, m_travel = 0;
};

class CScrollbarGuiObjCreator : public CCreatorOf<CScrollbarGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CScrollbarGuiObjCreator>(factory, L"SCROLLBAR");
  }
};

}  // namespace GuiLib
