// A skin window (IWindow, implemented by CWindow) and the platform window under it
// (INativeWindow, implemented by CW32Window).
#pragma once

#include "gui/guilib/model/IActionObject.h"

#include <win/base.h>

#include <cstdint>
#include <string>

namespace GuiLib {

class IAppGui;
class IBitmap;
class ICursor;
class IGuiObject;
class IWindow;

// The notification (the high word of WM_COMMAND's wParam) an edit box of a W32_EDITBOX sends its
// window when Return is pressed in it.
constexpr WORD kEditReturnNotification = 0x4200;

class INativeWindow {
public:
  virtual ~INativeWindow() {}
  // Called by the owner in place of delete: a platform object others may still hold a
  // reference to lives until they let go.
  virtual void Dispose() { delete this; }
  virtual void SetOwner(IWindow* owner) = 0;
  // x, y, width, height and fullscreen may be changed by the platform.
  virtual bool Create(const std::wstring& title, IWindow* parent, int32_t& x, int32_t& y, int32_t& width,
                      int32_t& height, bool& fullscreen) = 0;
  virtual bool Destroy() = 0;
  virtual void Show(bool show) = 0;
  virtual void Present(int32_t x, int32_t y, int32_t width, int32_t height, IBitmap* bitmap, int32_t sx,
                       int32_t sy) = 0;
  virtual void ScrollRect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dx, int32_t dy) = 0;
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;
  virtual void GetPosition(GuiPoint& out) = 0;
  virtual void GetRect(GuiRect& out) = 0;
  virtual void Move(int32_t x, int32_t y) = 0;
  virtual void Resize(int32_t width, int32_t height) = 0;
  virtual void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void DestroyAll() = 0;
  virtual void Minimize() = 0;
  virtual void ToggleMaximize() = 0;
  virtual void Restore() = 0;
  virtual void SetCursor(ICursor* cursor) = 0;
  virtual void RegisterChildWindow(HWND child, IGuiObject* object) = 0;
  virtual bool IsForeground() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
  virtual void BringToForeground() = 0;
  virtual bool RunMessageLoop() = 0;
  virtual void PostQuit(int32_t code) = 0;
  virtual void Enable(bool enable) = 0;
  // The main window's handle (null before Create).
  virtual HWND GetHandle() = 0;
  // Runs the owner's idle pass every 33 ms from now until the owner needs it no more.
  virtual void StartIdle() = 0;
  // Something of the owner changed outside the main window's messages (a player's timer, a
  // command another window received): the owner lays out and repaints soon, as after a message.
  virtual void RequestUpdate() = 0;
  // A move with the pointer (the left button held since the press at the start of the move),
  // the window already where the pointer puts it: true when the desktop moves the window on from
  // here until the button is released, false when the window is to follow the pointer itself.
  virtual bool MoveWithDesktop(int32_t x, int32_t y) = 0;
};

class IWindow : public virtual IActionObject, public virtual IEventReceiver, public virtual INamedValueContainer {
public:
  virtual void SetApp(IAppGui* app) = 0;
  virtual IAppGui* GetApp() = 0;
  virtual bool Init(const CPropBag& bag) = 0;
  virtual void* GetControl(const std::wstring& name, const GUID& iid) = 0;
  virtual bool CreateNativeWindow(IWindow* parent) = 0;
  virtual void DestroyNativeWindow() = 0;
  virtual void Show(bool show) = 0;
  virtual void PresentRect(int32_t x, int32_t y, int32_t width, int32_t height, IBitmap* bitmap, int32_t sx,
                           int32_t sy) = 0;
  virtual void ScrollRect(const GuiRect& rect, int32_t dx, int32_t dy) = 0;
  virtual void AddObject(IGuiObject* object) = 0;
  virtual void GetMinimumSize(int32_t& width, int32_t& height) = 0;
  virtual bool Layout() = 0;
  virtual void SetLayoutDirty() = 0;
  virtual void LayoutIfDirty() = 0;
  virtual void Invalidate(const GuiRect& rect) = 0;
  virtual bool Repaint() = 0;
  virtual void GetScreenPosition(GuiPoint& out) = 0;
  virtual void MoveTo(const GuiPoint& point) = 0;
  virtual void GetSize(int32_t& width, int32_t& height) = 0;
  virtual void SetSize(int32_t width, int32_t height) = 0;
  virtual void OnSized(int32_t width, int32_t height) = 0;
  virtual void GetScreenRect(GuiRect& out) = 0;
  virtual void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual bool IsShiftDown() = 0;
  virtual bool IsCtrlDown() = 0;
  virtual bool IsAltDown() = 0;
  // The payload is pointer-sized, so an object's address survives it.
  virtual void BeginDrag(intptr_t payload) = 0;
  virtual void RegisterChildWindow(HWND child, IGuiObject* object) = 0;
  virtual bool IsHidden() = 0;
  virtual void OnActivated() = 0;
  virtual void OnDeactivated() = 0;
  virtual IBitmap* GetBackground() = 0;
  virtual IBitmap* GetBackBuffer() = 0;
  virtual GuiQuad GetOpaqueMargins() = 0;
  virtual void SetCursor(ICursor* cursor) = 0;
  virtual void SetMouseCapture(IGuiObject* object) = 0;
  virtual void ReleaseMouseCapture(IGuiObject* object) = 0;
  virtual void ResetInput() = 0;
  virtual bool RebuildBuffers() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
  virtual void SetMaximized(bool maximized) = 0;
  virtual bool IsMaximized() = 0;
  virtual void SetRestoreRect(const GuiRect& rect) = 0;
  virtual void BringToForeground() = 0;
  virtual void Enable(bool enable) = 0;
  virtual void SetDestroying(bool destroying) = 0;
  virtual bool IsDestroying() = 0;
  virtual void AddIdleObject(IGuiObject* object) = 0;
  virtual void OnIdle() = 0;
  // An idle object that has work for the coming idle passes (it started a timer) asks for them.
  virtual void RequestIdle() = 0;
  // Whether an idle object still needs the idle passes.
  virtual bool NeedsIdle() = 0;
  virtual void SetDesaturate(bool desaturate) = 0;
  virtual void DropFocus(IGuiObject* object) = 0;
  virtual bool SwapDxDy() = 0;

  virtual const std::wstring& GetWindowName() = 0;
  virtual INativeWindow* GetNativeWindow() = 0;

  // Makes a new CWindow with its platform window object.
  static bool CreateWindowObject(IWindow*& out);
};

}  // namespace GuiLib
