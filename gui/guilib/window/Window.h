// CWindow: a skin's WINDOW. It holds the window's top-level objects, paints its background
// (a colour, an image stretched as a nine-grid), lays the objects out inside its margins, keeps
// a minimum size, restores and saves its placement, runs the window commands skins send it,
// drives modal loops, and repaints by composing the invalidated areas into a back buffer that
// the platform window shows. Its input handling is in WindowInput.cpp; in a dialog (a window with
// a parent) Tab and Shift+Tab move the keyboard focus among the objects that take it, with a
// ring on the focused one.
#pragma once

#include "gui/guilib/model/ActionMap.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/model/NamedValues.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace GuiLib {

class IGuiObject;

class CWindow : public virtual IWindow, public CNamedValueContainer, public CActionBindings {
public:
  CWindow();
  ~CWindow() override;
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;

  // IWindow
  void SetApp(IAppGui* app) override { m_app = app; }
  IAppGui* GetApp() override { return m_app; }
  bool Init(const CPropBag& bag) override;
  void* GetControl(const std::wstring& name, const GUID& iid) override;
  bool CreateNativeWindow(IWindow* parent) override;
  void DestroyNativeWindow() override;
  void Show(bool show) override;
  void PresentRect(int32_t x, int32_t y, int32_t width, int32_t height, IBitmap* bitmap, int32_t sx,
                   int32_t sy) override;
  void ScrollRect(const GuiRect& rect, int32_t dx, int32_t dy) override;
  void AddObject(IGuiObject* object) override { m_objects.push_back(object); }
  void GetMinimumSize(int32_t& width, int32_t& height) override;
  bool Layout() override;
  void SetLayoutDirty() override {
    m_layoutDirty = true;
    AskForUpdate();
  }
  void LayoutIfDirty() override;
  void Invalidate(const GuiRect& rect) override;
  bool Repaint() override;
  void GetScreenPosition(GuiPoint& out) override;
  void MoveTo(const GuiPoint& point) override;
  void GetSize(int32_t& width, int32_t& height) override;
  void SetSize(int32_t width, int32_t height) override;
  void OnSized(int32_t width, int32_t height) override;
  void GetScreenRect(GuiRect& out) override;
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  bool IsShiftDown() override { return m_shift; }
  bool IsCtrlDown() override { return m_ctrl; }
  bool IsAltDown() override { return m_alt; }
  void BeginDrag(intptr_t payload) override;
  void RegisterChildWindow(HWND child, IGuiObject* object) override;
  bool IsHidden() override { return m_hidden; }
  void OnActivated() override { FireEvent(L"Activated", nullptr); }
  void OnDeactivated() override;
  IBitmap* GetBackground() override { return m_resizedBackground; }
  IBitmap* GetBackBuffer() override { return m_backBuffer; }
  GuiQuad GetOpaqueMargins() override { return m_opaqueMargins; }
  void SetCursor(ICursor* cursor) override;
  void SetMouseCapture(IGuiObject* object) override;
  void ReleaseMouseCapture(IGuiObject* object) override;
  void ResetInput() override;
  bool RebuildBuffers() override;
  void SetAlwaysOnTop(bool onTop) override;
  void SetMaximized(bool maximized) override;
  bool IsMaximized() override { return m_maximized; }
  void SetRestoreRect(const GuiRect& rect) override { m_restoreRect = rect; }
  void BringToForeground() override;
  void Enable(bool enable) override;
  void SetDestroying(bool destroying) override { m_destroying = destroying; }
  bool IsDestroying() override { return m_destroying; }
  void AddIdleObject(IGuiObject* object) override { m_idleObjects.push_back(object); }
  void OnIdle() override;
  void RequestIdle() override;
  bool NeedsIdle() override;
  void SetDesaturate(bool desaturate) override;
  void DropFocus(IGuiObject* object) override;
  bool SwapDxDy() override;
  const std::wstring& GetWindowName() override { return m_name; }
  INativeWindow* GetNativeWindow() override { return m_native; }

  // IActionObject and IEventReceiver
  bool FireEvent(const std::wstring& event, const CPropBag* attributes) override;
  bool ReceiveAction(CPropBag& bag) override;
  IActionObject* FindByName(const std::wstring& name) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnPersistentDataLoaded() override;
  bool NameEquals(const std::wstring& name) override { return name == m_name; }
  void DeclareProps() override;

  // Input from the platform window; positions in screen coordinates.
  void OnButtonDown(int32_t x, int32_t y, int32_t button);
  void OnButtonUp(int32_t x, int32_t y, int32_t button);
  void OnDoubleClick(int32_t x, int32_t y, int32_t button);
  void OnMouseWheel(int32_t x, int32_t y, int32_t notches);
  void OnMouseMove(int32_t x, int32_t y);
  void OnPointerLeft();
  bool CanDropFiles(int32_t x, int32_t y);
  void OnFileDragOver(int32_t x, int32_t y);
  void OnFileDragLeave();
  void OnFilesDropped(int32_t x, int32_t y, const std::vector<std::wstring>& files);
  // Shift, ctrl and alt (VK_SHIFT, VK_CONTROL, VK_MENU) down or up.
  void OnModifierKey(int32_t code, bool down);
  void OnKey(int32_t code);

  bool IsFullscreen() const { return m_fullscreen; }
  // Whether a person may size the window through the zones of its background.
  bool UserResizable() const;
  // The least size the window takes, as its last layout computed it (its objects' minimum and
  // the skin's own minimum width and height).
  void GetMinimum(int32_t& width, int32_t& height) const {
    width = m_minWidth;
    height = m_minHeight;
  }
  bool ExitOnEsc() const { return m_exitOnEsc; }
  bool WantsShutdownOnClose() const { return m_shutdownOnClose; }
  const std::vector<IGuiObject*>& Objects() const { return m_objects; }
  int32_t ModalDepth() const { return m_modalDepth; }
  bool IsMousePressCaptured() const { return m_pressCapture; }
  std::vector<GuiRect> DirtyRects() const {
    std::vector<GuiRect> out;
    for (const DirtyNode& n : m_dirty) out.push_back(n.rect);
    return out;
  }

private:
  struct DirtyNode {
    GuiRect rect;
    int inUse = 0;
  };

  void FireSizeEvents();
  // A change to lay out or repaint: the native window brings the pass that does it (what the
  // drawing itself invalidates waits for the next change).
  void AskForUpdate();
  bool LoadBackground(const std::wstring& file);
  bool RebuildResizedBackground();
  void Compose();
  void Present();
  void InvalidateAll();
  GuiRect OpaqueBox(IBitmap* image);
  void PersistPlacement();
  void ReadBackgroundAttributes(const CPropBag& bag);
  void ReadBackgroundColor(const CPropBag& bag);
  void ReadZoneImages(const CPropBag& bag, bool withMove);
  void NewBackBuffer();

  // Input (WindowInput.cpp).
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under);
  void UpdateHover(IGuiObject* hit, int32_t x, int32_t y);
  // The keyboard focus to the object (null: none), its ring shown when Tab brought it.
  void FocusObject(IGuiObject* object, bool ring);
  void MoveTabFocus(bool back);
  bool ZoneTest(int32_t x, int32_t y);
  void ShowResizeCursor();
  void ClearZones() { m_moving = m_resizeLeft = m_resizeTop = m_resizeRight = m_resizeBottom = false; }
  bool Resizing() const { return m_resizeLeft || m_resizeTop || m_resizeRight || m_resizeBottom; }

  IAppGui* m_app = nullptr;
  INativeWindow* m_native = nullptr;
  IWindow* m_parent = nullptr;
  std::wstring m_name, m_title, m_parentName;
  int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  int32_t m_declaredWidth = 0, m_declaredHeight = 0;
  GuiRect m_restoreRect;
  GuiColor m_bgColor;
  IBitmap* m_background = nullptr;
  IBitmap* m_resizedBackground = nullptr;
  // What the resized background was last made from: loading a skin asks for it again at the
  // same size, with the same pixels as the answer.
  struct ResizedFrom {
    bool valid = false;
    GuiRect rect;
    int32_t width = 0, height = 0;
  } m_resizedFrom;
  IBitmap* m_backBuffer = nullptr;
  IBitmap* m_zoneLeft = nullptr;
  IBitmap* m_zoneTop = nullptr;
  IBitmap* m_zoneRight = nullptr;
  IBitmap* m_zoneBottom = nullptr;
  IBitmap* m_zoneMove = nullptr;
  IBitmap* m_resizeRectImage = nullptr;
  GuiRect m_resizeRect;
  GuiQuad m_resizeMargins, m_insideMargins, m_opaqueMargins;
  int32_t m_minWidth = 0, m_minHeight = 0;
  int32_t m_minimumWidthAttr = -1, m_minimumHeightAttr = -1;
  ICursor* m_cursorRight = nullptr;
  ICursor* m_cursorBottom = nullptr;
  ICursor* m_cursorBottomRight = nullptr;
  ICursor* m_cursorBottomLeft = nullptr;
  ICursor* m_cursorDragAndDrop = nullptr;
  ICursor* m_cursorCanDrop = nullptr;
  ICursor* m_cursorCannotDrop = nullptr;
  std::vector<IGuiObject*> m_objects;
  std::vector<IGuiObject*> m_idleObjects;
  std::list<DirtyNode> m_dirty;

  bool m_fullscreen = false, m_persistSizePos = false, m_persistPos = false, m_hidden = false;
  bool m_minimumSize = false, m_noMove = false, m_noResize = false, m_disableKeyboard = false;
  bool m_layoutDisabled = false, m_layoutDirty = false, m_inLayout = false, m_destroying = false;
  bool m_composing = false;  // Compose draws the objects
  bool m_maximized = false, m_modal = false, m_desaturate = false, m_alwaysOnTop = false;
  int32_t m_modalDepth = 0;
  bool m_exitOnEsc = false, m_shutdownOnClose = false;

  // Input state (cleared by ResetInput).
  IGuiObject* m_focused = nullptr;
  bool m_focusRing = false;  // the focused object shows its ring
  IGuiObject* m_hovered = nullptr;
  IGuiObject* m_captured = nullptr;
  IGuiObject* m_fileDropTarget = nullptr;
  IGuiObject* m_dragTarget = nullptr;
  std::set<IGuiObject*> m_under;
  bool m_shift = false, m_ctrl = false, m_alt = false;
  bool m_moving = false, m_resizeLeft = false, m_resizeTop = false, m_resizeRight = false, m_resizeBottom = false;
  // The platform capture a press outside every object took; released on the next release.
  bool m_pressCapture = false;
  GuiPoint m_startPointer, m_startPosition;
  GuiRect m_startRect;
  bool m_dragging = false;
  intptr_t m_dragPayload = 0;
};

// The platform window maker (the Win32 window), null where there is none.
INativeWindow* CreateNativeWindowObject();

// Where a window is placed when its position lies off the work area (an inclusive rectangle):
// left or above it, at its edge; within 10 pixels of its right or bottom edge or past it, a
// quarter of its width or height in from its left or top.
void KeepOnWorkArea(int32_t& x, int32_t& y, const GuiRect& area);

}  // namespace GuiLib
