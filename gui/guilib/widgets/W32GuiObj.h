// The kinds backed by platform windows: HWND (a child window that hosts a foreign window),
// W32_EDITBOX (an edit control inside the skin window), W32_POPUPMENU (a popup menu built from
// its MENU_ITEM, SUB_MENU and MENU_DIVIDER children) and W32_FILE_EXT_ASSOC (one event per file
// type from a file-association report). The Win32 application object registers their creators
// after the built-in ones.
#pragma once

#include "gui/guilib/base/GuiEvent.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"

#include <win/gdi.h>
#include <win/window.h>

#include <vector>

namespace GuiLib {

constexpr GUID IID_IChildWndControl = {0x997C1168, 0xE673, 0x4FE2, {0x92, 0x7A, 0xF8, 0xEA, 0x6A, 0x8D, 0xB6, 0x7A}};
constexpr GUID IID_IEditBoxWndControl = {0x439EC525, 0x87F1, 0x4A8B, {0x87, 0x3B, 0x98, 0x5A, 0x8E, 0xB8, 0x75, 0xF3}};

class IChildWndControl {
public:
  virtual ~IChildWndControl() {}
  virtual HWND GetHwnd() = 0;
  virtual void SetEraseBackground(bool erase) = 0;
  virtual void SetFireWindowChanging(bool fire) = 0;
  // Destroys the native window and forgets it; false when there was none.
  virtual bool DestroyChildWindow() = 0;

  // (x, y, width, height) of the rectangle the native window gets, x and y 0.
  CGuiEvent<int32_t, int32_t, int32_t, int32_t> OnWindowChanging;
};

class IEditBoxWndControl {
public:
  virtual ~IEditBoxWndControl() {}
  // A null text empties the control; nothing happens before the control exists.
  virtual void SetText(const wchar_t* text) = 0;

  // The control's current text, at each change while "send.changes.to.feeder" is set.
  CGuiEvent<const std::wstring&> OnValueChanging;
};

// The skin window's native window, and the offset of its client area from the skin window's
// own coordinates (what native child windows are placed by).
HWND NativeWindowOf(IWindow* window);
GuiPoint NativeOriginOf(IWindow* window);

class CW32ChildWndGuiObj : public CGuiObject, public IChildWndControl {
public:
  CW32ChildWndGuiObj();
  ~CW32ChildWndGuiObj() override;

  bool Init(const CPropBag& bag) override;
  bool SetRect(const GuiRect& rect) override;
  void SetCollapsed(bool collapsed) override;
  void OnParentCollapsed(bool collapsed) override;
  void PostInit() override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  HWND GetHwnd() override { return m_hwnd; }
  void SetEraseBackground(bool erase) override { m_erase = erase; }
  void SetFireWindowChanging(bool fire) override { m_fireChanging = fire; }
  bool DestroyChildWindow() override;

private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd = nullptr;
  bool m_erase = true;
  bool m_fireChanging = false;
};

class CW32EditBoxWndGuiObj : public CGuiObject, public IEditBoxWndControl {
public:
  CW32EditBoxWndGuiObj();
  ~CW32EditBoxWndGuiObj() override;

  void DeclareProps() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  bool SetRect(const GuiRect& rect) override;
  void SetCollapsed(bool collapsed) override;
  void OnParentCollapsed(bool collapsed) override;
  void PostInit() override;
  void Draw(IBitmap*, const GuiRect&, int32_t = 0, int32_t = 0) override {}
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetText(const wchar_t* text) override;

  HWND GetEditHandle() const { return m_hwnd; }

private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  bool InsideParent();
  // The control's text as the platform window's commands see it (at most 511 characters).
  std::wstring SeenText();
  std::wstring ControlText();

  GuiColor m_fontColor = GuiColor::RGBA(0, 0, 0, 255);
  GuiColor m_bgColor = GuiColor::RGBA(255, 255, 255, 255);
  HWND m_hwnd = nullptr;
  HFONT m_font = nullptr;
  bool m_multiline = false;
  WNDPROC m_oldProc = nullptr;
  std::wstring m_text;
  bool m_returnKey = false;
  bool m_sendChanges = false;
  std::wstring m_fontName = L"Arial";
  int32_t m_fontHeight = 12;
  std::wstring m_hint;  // shown in the box while it is empty and has no focus
};

class CW32PopupMenuGuiObj : public CGuiObject {
public:
  struct MenuItem {
    std::wstring name, value, fireEvent, itemId;
    bool checked = false, disabled = false;
  };

  ~CW32PopupMenuGuiObj() override;
  bool Init(const CPropBag& bag) override;
  void PostInit() override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  bool SetRect(const GuiRect&) override { return true; }
  void Draw(IBitmap*, const GuiRect&, int32_t = 0, int32_t = 0) override {}

  const std::vector<MenuItem>& Items() const { return m_items; }
  HMENU GetMenu() const { return m_menu; }

private:
  void AddItems(HMENU menu, IGuiObject* parent, UINT& id, int depth);
  void ShowMenu(CPropBag& bag);
  void ChangeItem(const CPropBag& bag);

  HMENU m_menu = nullptr;
  int32_t m_selected = 0;
  std::vector<MenuItem> m_items;
};

class CW32FileExtAssoc : public CGuiObject {
public:
  bool ReceiveAction(CPropBag& bag) override;
};

class CW32ChildWndGuiObjCreator : public CCreatorOf<CW32ChildWndGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CW32ChildWndGuiObjCreator>(factory, L"HWND");
  }
};
class CW32EditBoxWndGuiObjCreator : public CCreatorOf<CW32EditBoxWndGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CW32EditBoxWndGuiObjCreator>(factory, L"W32_EDITBOX");
  }
};
class CW32PopupMenuGuiObjCreator : public CCreatorOf<CW32PopupMenuGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CW32PopupMenuGuiObjCreator>(factory, L"W32_POPUPMENU");
  }
};
class CW32FileExtAssocCreator : public CCreatorOf<CW32FileExtAssoc> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CW32FileExtAssocCreator>(factory, L"W32_FILE_EXT_ASSOC");
  }
};

}  // namespace GuiLib
