// The base class of every skin object: tree links, the common attributes, initialisation from
// a skin element, the actions and run-time properties every object understands, the pointer
// and key events it fires, hiding, collapsing, drawing of its children and invalidation.
#pragma once

#include "gui/guilib/model/ActionMap.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/model/NamedValues.h"

#include <string>

namespace GuiLib {

class CGuiObject : public virtual IGuiObject, public CNamedValueContainer, public CActionBindings {
public:
  CGuiObject();
  ~CGuiObject() override;
  CGuiObject(const CGuiObject&) = delete;
  CGuiObject& operator=(const CGuiObject&) = delete;

  // IEventReceiver
  bool FireEvent(const std::wstring& event, const CPropBag* attributes) override;

  // IActionObject
  bool ReceiveAction(CPropBag& bag) override;
  IActionObject* FindByName(const std::wstring& name) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnPersistentDataLoaded() override;
  bool NameEquals(const std::wstring& name) override { return name == m_name; }
  void DeclareProps() override;

  // IGuiObject
  void SetTag(const std::wstring& tag) override { m_tag = tag; }
  const std::wstring& GetTag() override { return m_tag; }
  IAppGui* GetApp() override { return m_app; }
  void SetApp(IAppGui* app) override { m_app = app; }
  bool Init(const CPropBag& bag) override;
  const std::wstring& GetName() override { return m_name; }
  GuiAxisSpec* GetAxis(int axis) override { return axis == 0 || axis == 1 ? &m_axis[axis] : nullptr; }
  void GetPosition(GuiPoint& out) override { out = m_position; }
  void MeasureSize(int32_t& width, int32_t& height) override;
  void Layout(int32_t, int32_t) override {}
  bool SetRect(const GuiRect& rect) override;
  void SetParent(IGuiObject* parent) override { m_parent = parent; }
  IGuiObject* GetParent() override { return m_parent; }
  void SetNextSibling(IGuiObject* next) override { m_next = next; }
  IGuiObject* GetNextSibling() override { return m_next; }
  void SetPrevSibling(IGuiObject* prev) override { m_prev = prev; }
  IGuiObject* GetPrevSibling() override { return m_prev; }
  IGuiObject* GetFirstChild() override { return m_firstChild; }
  void AddChild(IGuiObject* child) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  void SetWindow(IWindow* window) override { m_window = window; }
  IWindow* GetWindow() override { return m_window; }
  void SetOrigin(int32_t x, int32_t y) override;
  void GetRect(GuiRect& out) override;
  bool IsInteractive() override { return m_interactive; }
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void OnKey(int32_t character) override;
  void OnMouseOver(int32_t x, int32_t y) override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  void OnMouseOut(int32_t x, int32_t y) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnDoubleClick(int32_t x, int32_t y, int32_t button) override;
  void OnWheel(int32_t, int32_t, int32_t) override {}
  void OnSetCursor(int32_t x, int32_t y) override;
  void OnDragEnter(int32_t, int32_t) override {}
  void OnDragOver(int32_t, int32_t) override {}
  void OnDragLeave() override {}
  void OnFilesDropped(int32_t x, int32_t y, const std::vector<std::wstring>& files) override;
  void OnObjectDropped(int32_t, int32_t, intptr_t) override {}
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void Invalidate() override;
  int32_t GetAlign() override { return m_align; }
  bool IsDropTarget(int32_t, int32_t) override { return m_dropTarget; }
  void SetCollapsed(bool collapsed) override;
  void OnParentCollapsed(bool collapsed) override;
  bool IsCollapsed() override;
  bool IsHidden() override;
  void OnActivate() override { m_active = true; }
  void OnDeactivate() override { m_active = false; }
  bool CanAcceptDrop(int32_t, int32_t, intptr_t) override { return false; }
  bool IsSelected() override { return false; }
  void OnIdle() override {}

  // Containers and widgets: a new size for both axes (the working size of a fixed axis, the
  // working minimum of a stretchable one).
  void SetSize(int32_t width, int32_t height);
  uint8_t GetAlpha() const { return m_alpha; }
  bool HitTestUsesAlpha() const { return m_hitTestUseAlpha; }
  ICursor* GetCursorHandle() const { return m_cursor; }

protected:
  void SetHiddenFlag(bool hidden, const CPropBag* attributes);
  void LayoutDirty();

  std::wstring m_tag;
  std::wstring m_name;
  IAppGui* m_app = nullptr;
  IWindow* m_window = nullptr;
  IGuiObject* m_parent = nullptr;
  IGuiObject* m_prev = nullptr;
  IGuiObject* m_next = nullptr;
  IGuiObject* m_firstChild = nullptr;
  // Children are only ever appended (and all deleted together): the last one is kept so that
  // an append does not walk the list, which made a skin of many siblings quadratic to build.
  IGuiObject* m_lastChild = nullptr;

  // Common attributes.
  bool m_dropTarget = false;
  bool m_hitTestUseAlpha = true;
  GuiPoint m_position;
  bool m_hidden = false;
  bool m_interactive = true;
  uint8_t m_alpha = 255;
  int32_t m_align = 0;
  bool m_collapsed = false;
  bool m_enterLeaveEvents = false;
  int32_t m_mark = -1;

  bool m_scriptedInput = true;
  bool m_active = false;
  ICursor* m_cursor = nullptr;
  std::wstring m_droppedFile;
  GuiRect m_rect;
  GuiAxisSpec m_axis[2];
};

}  // namespace GuiLib
