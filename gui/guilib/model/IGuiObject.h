// The interface of every skin object: tree links, the layout record of each axis, geometry,
// pointer and key input, drawing and invalidation. CGuiObject implements it.
#pragma once

#include "gui/guilib/model/IActionObject.h"

#include <win/base.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace GuiLib {

class IAppGui;
class IWindow;
class IBitmap;
class ICursor;

// The generic control interface every object answers for.
constexpr GUID IID_IGuiControl = {0xFDE23DDB, 0xFFBA, 0x420E, {0xAA, 0xD5, 0x07, 0x5C, 0x4F, 0x31, 0x1C, 0x0E}};
// The control interface of a CURSOR element.
constexpr GUID IID_ICursorControl = {0x462A3BF2, 0xC6F2, 0x4F0E, {0x83, 0xA1, 0x36, 0x04, 0x2B, 0x96, 0x97, 0x33}};

// The key codes of OnKey: a character as it is, and the skin's own codes for the keys that give
// none (the arrows, paging, delete and the keypad signs).
enum GuiKeyCode : int32_t {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyUp = 17,
  kKeyDown = 18,
  kKeyLeft = 19,
  kKeyRight = 20,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyDelete = 127,
  kKeyPadMinus = 0xFDD0,
  kKeyPadPlus = 0xFDD1,
  kKeyPageUp = 0xFDD2,
  kKeyPageDown = 0xFDD3,
};

class IGuiControl {
public:
  virtual ~IGuiControl() {}
  // Sends the object {hidden = "T" or "F"}: the hidden flag, not the collapsed state.
  virtual void SetHidden(bool hidden) = 0;
};

class ICursorControl {
public:
  virtual ~ICursorControl() {}
  // The element's cursor, or null before its image has loaded.
  virtual ICursor* GetCursor() = 0;
};

// One axis of an object's layout: declared values from the skin, working copies changed at run
// time, and the origin and extent of the last layout.
struct GuiAxisSpec {
  int32_t declaredStretch = 0, declaredMin = 0, declaredMax = -1, declaredSize = 0;
  int32_t position = 0;
  bool collapsed = false;
  int32_t stretch = 0, min = 0, max = -1, size = 0;
  int32_t origin = 0, extent = 0;

  bool IsFixed() const { return collapsed || stretch == 0; }
  // 0 collapsed; the minimum when stretchable; the larger of minimum and size when fixed.
  int32_t Measure() const {
    if (collapsed) return 0;
    if (!IsFixed()) return min;
    return min > size ? min : size;
  }
};

class IGuiObject : public virtual IEventReceiver, public virtual INamedValueContainer, public virtual IActionObject {
public:
  virtual void SetTag(const std::wstring& tag) = 0;
  virtual const std::wstring& GetTag() = 0;
  virtual IAppGui* GetApp() = 0;
  virtual void SetApp(IAppGui* app) = 0;
  virtual bool Init(const CPropBag& bag) = 0;
  virtual const std::wstring& GetName() = 0;
  virtual GuiAxisSpec* GetAxis(int axis) = 0;
  virtual void GetPosition(GuiPoint& out) = 0;
  virtual void MeasureSize(int32_t& width, int32_t& height) = 0;
  virtual void Layout(int32_t width, int32_t height) = 0;
  virtual bool SetRect(const GuiRect& rect) = 0;
  virtual void SetParent(IGuiObject* parent) = 0;
  virtual IGuiObject* GetParent() = 0;
  virtual void SetNextSibling(IGuiObject* next) = 0;
  virtual IGuiObject* GetNextSibling() = 0;
  virtual void SetPrevSibling(IGuiObject* prev) = 0;
  virtual IGuiObject* GetPrevSibling() = 0;
  virtual IGuiObject* GetFirstChild() = 0;
  virtual void AddChild(IGuiObject* child) = 0;
  // A control interface by its identifier; name null or equal to the object's name.
  virtual void* GetControl(const std::wstring* name, const GUID& iid) = 0;
  virtual void SetWindow(IWindow* window) = 0;
  virtual IWindow* GetWindow() = 0;
  virtual void SetOrigin(int32_t x, int32_t y) = 0;
  virtual void GetRect(GuiRect& out) = 0;
  virtual bool IsInteractive() = 0;
  virtual IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) = 0;
  virtual void OnKey(int32_t character) = 0;
  virtual void OnMouseOver(int32_t x, int32_t y) = 0;
  virtual void OnMouseEnter() = 0;
  virtual void OnMouseLeave() = 0;
  virtual void OnMouseOut(int32_t x, int32_t y) = 0;
  virtual void OnButtonDown(int32_t x, int32_t y, int32_t button) = 0;
  virtual void OnButtonUp(int32_t x, int32_t y, int32_t button) = 0;
  virtual void OnDoubleClick(int32_t x, int32_t y, int32_t button) = 0;
  virtual void OnWheel(int32_t x, int32_t y, int32_t notches) = 0;
  // The pointer moved over the object (or while it holds the capture).
  virtual void OnSetCursor(int32_t x, int32_t y) = 0;
  virtual void OnDragEnter(int32_t x, int32_t y) = 0;
  virtual void OnDragOver(int32_t x, int32_t y) = 0;
  virtual void OnDragLeave() = 0;
  virtual void OnFilesDropped(int32_t x, int32_t y, const std::vector<std::wstring>& files) = 0;
  // An internal drag ended over the object; the payload is pointer-sized.
  virtual void OnObjectDropped(int32_t x, int32_t y, intptr_t payload) = 0;
  // Draws into the target within the clip; offsets shift the drawing.
  virtual void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) = 0;
  virtual void Invalidate() = 0;
  virtual int32_t GetAlign() = 0;
  virtual bool IsDropTarget(int32_t x, int32_t y) = 0;
  virtual void SetCollapsed(bool collapsed) = 0;
  virtual void OnParentCollapsed(bool collapsed) = 0;
  virtual bool IsCollapsed() = 0;
  virtual bool IsHidden() = 0;
  // The keyboard focus came or went.
  virtual void OnActivate() = 0;
  virtual void OnDeactivate() = 0;
  // Whether an internal drag's payload may be dropped here.
  virtual bool CanAcceptDrop(int32_t x, int32_t y, intptr_t payload) = 0;
  // A state query of the kinds; false in the base.
  virtual bool IsSelected() = 0;
  virtual void OnIdle() = 0;
  // Whether the window's coming idle passes have work for the object (a timer of its running,
  // or a tick not yet delivered): the window runs them only while one of its idle objects says
  // so.
  virtual bool NeedsIdle() { return false; }
  // Whether Tab may give the object the keyboard focus in a dialog, and the ring that shows a
  // person where Tab left it.
  virtual bool TakesTabFocus() { return false; }
  virtual void ShowFocusRing(bool) {}
};

}  // namespace GuiLib
