// CW32Window: the Win32 side of a skin window (see W32Window.cpp).
#pragma once

#include "gui/guilib/model/IWindow.h"

#include <win/ole2.h>
#include <win/shellapi.h>
#include <win/window.h>

#include <atomic>
#include <map>

namespace GuiLib {

class CWindow;
class IGuiObject;
class INativeCursor;

// The platform cursor behind a skin cursor's platform object (null when it has none).
HCURSOR CursorHandle(INativeCursor* cursor);

class CW32Window : public IDropTarget, public INativeWindow {
public:
  CW32Window();
  ~CW32Window() override;
  // The owner's reference goes; a drag that still holds the object keeps it until it ends.
  void Dispose() override;

  // IDropTarget: files dragged onto the window.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

  void SetOwner(IWindow* owner) override;
  bool Create(const std::wstring& title, IWindow* parent, int32_t& x, int32_t& y, int32_t& width, int32_t& height,
              bool& fullscreen) override;
  bool Destroy() override;
  void Show(bool show) override;
  void Present(int32_t x, int32_t y, int32_t width, int32_t height, IBitmap* bitmap, int32_t sx, int32_t sy) override;
  void ScrollRect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dx, int32_t dy) override;
  void CaptureMouse() override;
  void ReleaseMouse() override;
  void GetPosition(GuiPoint& out) override;
  void GetRect(GuiRect& out) override;
  void Move(int32_t x, int32_t y) override;
  void Resize(int32_t width, int32_t height) override;
  void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DestroyAll() override;
  void Minimize() override;
  void ToggleMaximize() override;
  void Restore() override;
  void SetCursor(ICursor* cursor) override;
  void RegisterChildWindow(HWND child, IGuiObject* object) override { m_children[child] = object; }
  bool IsForeground() override;
  void SetAlwaysOnTop(bool onTop) override;
  void BringToForeground() override;
  bool RunMessageLoop() override;
  void PostQuit(int32_t code) override;
  // The program's shutdown message: a modal loop that meets it ends and posts it again.
  static void SetShutdownMessage(UINT message);
  void Enable(bool enable) override;
  HWND GetHandle() override { return m_main; }
  void StartIdle() override;
  void RequestUpdate() override;
  bool MoveWithDesktop(int32_t x, int32_t y) override;

  // The four band windows: left, top, right, bottom (null in full-screen mode).
  HWND GetFrame(int index) const { return m_frames[index]; }

private:
  static LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // HandleMain's longer cases: the main window's messages of those names.
  void OnDestroy(HWND hwnd);
  void OnActivate(HWND hwnd, WPARAM wParam);
  void OnSetFocus();
  void OnPaint(HWND hwnd);
  void OnEscape(HWND hwnd);  // WM_CHAR of VK_ESCAPE
  void OnMove(HWND hwnd);
  void OnSize(HWND hwnd, LPARAM lParam);
  void OnClose(bool blocked);
  void CarryDialogs(int32_t dx, int32_t dy);
  void OnCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnCtlColorEdit(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnMouseLeave(HWND hwnd, bool blocked);
  void OnMouseMove(HWND hwnd, LPARAM lParam);
  void OnMouseButton(HWND hwnd, UINT message, LPARAM lParam);
  void OnGetMinMaxInfo(HWND hwnd, MINMAXINFO* info);
  void OnIdleTimer(HWND hwnd);
  // The pointer left the main window: the owner's pointer-left handling, held while another
  // window is modal and run once this one takes input again.
  void PointerLeft(bool blocked);
  void TrackLeave(HWND hwnd);
  void RegisterClasses();
  bool AppValueIsTrue(const wchar_t* name);
  void UpdateFrames();
  void Keep(int32_t x, int32_t y, int32_t width, int32_t height);
  void PlaceAll(bool size, bool main = true);
  bool Blocked();
  GuiPoint ScreenPoint(LPARAM lParam);
  void KeyDown(WPARAM key);
  DWORD DragEffect(DWORD keys, POINTL point);
  void FilesDropped(HDROP drop);

  CWindow* m_owner = nullptr;
  HWND m_main = nullptr;
  HWND m_ownerMain = nullptr;  // the main window of the skin window this one is a dialog of
  HWND m_frames[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;  // the main window, on the screen
  GuiQuad m_margins;
  bool m_frameMode = false, m_fixed = false, m_maximized = false, m_alwaysOnTop = false;
  bool m_mouseCaptured = false, m_pointerInside = false, m_mouseDisabled = false, m_ready = false;
  bool m_idleArmed = false;     // the idle timer runs
  bool m_leaveTracked = false;  // the layer sends WM_MOUSELEAVE when the pointer goes
  bool m_leavePending = false;  // a leave met while another window was modal
  bool m_updatePosted = false;  // kUpdateMessage is on its way
  GuiRect m_saved;
  std::map<HWND, IGuiObject*> m_children;
  GuiPoint m_lastPointer{INT32_MIN, INT32_MIN};
  bool m_dropRegistered = false;
  bool m_endingModal = false;     // the quit the modal loop meets is the dialog's own end
  bool m_movedByDesktop = false;  // the system took the move with the pointer
  static inline std::atomic<UINT> s_shutdownMessage{0};
  std::atomic<ULONG> m_refs{1};  // the owner's
};

}  // namespace GuiLib
