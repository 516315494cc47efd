// CW32Window: the platform side of a skin window: a popup for the inner area and, around it,
// four layered windows showing the translucent band of the opaque margins; presenting the back
// buffer, moving and sizing the set together, turning window messages into the skin window's
// input calls, the idle timer, and message loops. The idle timer runs only while an idle object
// needs it (a skin timer of its running), and the pointer's leave comes as WM_MOUSELEAVE: a
// window at rest gets no message at all. The desktop sizes a window only as its skin lets a
// person size it (a sizing frame and the skin's limits), and the skin follows a size the desktop
// gives; a window's visible dialogs move with it.
//
// Divisions: 1. classes and creation  2. presenting  3. geometry  4. the window procedures
//            5. files dropped on the window
#include "gui/guilib/w32/W32Window.h"

#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/timer/TimerCursor.h"
#include "gui/guilib/window/Window.h"

#include <win/cursor.h>
#include <win/display.h>
#include <win/edit.h>
#include <win/gdi.h>
#include <win/module.h>
#include <win/shellapi.h>
#include <win/window.h>

#include <algorithm>
#include <vector>

namespace GuiLib {

namespace {

constexpr wchar_t kMainClass[] = L"GuiLibWindowClass";
constexpr wchar_t kFrameClass[] = L"GuiLibFrameWindowClass";
constexpr UINT_PTR kIdleTimer = 42;
constexpr UINT kIdlePeriod = 33;
// Posted to the main window to lay out and repaint what changed outside its messages.
constexpr UINT kUpdateMessage = WM_USER + 0x55;
constexpr UINT kMaxDroppedName = 520;
// Places, sizes and margins a window takes, in pixels either way from 0.
constexpr int32_t kCoordinateLimit = 1 << 24;
bool g_classesRegistered = false;
// Every platform window of the skin's, for the dialogs that move with their owner (GUI thread).
std::vector<CW32Window*>& AllWindows() {
  static std::vector<CW32Window*> windows;
  return windows;
}

int32_t LowWord(LPARAM v) { return static_cast<int16_t>(v & 0xFFFF); }
int32_t HighWord(LPARAM v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }
bool IsModifier(int32_t vk) { return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU; }

}  // namespace

// ---- 1. classes and creation -------------------------------------------------------------

CW32Window::CW32Window() { AllWindows().push_back(this); }

CW32Window::~CW32Window() {
  DestroyAll();
  std::vector<CW32Window*>& all = AllWindows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void CW32Window::Dispose() {
  DestroyAll();
  m_owner = nullptr;
  Release();
}

void CW32Window::SetOwner(IWindow* owner) { m_owner = dynamic_cast<CWindow*>(owner); }

bool CW32Window::AppValueIsTrue(const wchar_t* name) {
  const std::wstring* own = m_owner ? m_owner->GetStringValue(name) : nullptr;
  if (own) return *own == L"T";
  IAppGui* app = m_owner ? m_owner->GetApp() : nullptr;
  const std::wstring* shared = app ? app->GetStringValue(name) : nullptr;
  return shared && *shared == L"T";
}

void CW32Window::RegisterClasses() {
  if (g_classesRegistered) return;
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW main{};
  main.cbSize = sizeof(main);
  main.style = CS_HREDRAW | CS_VREDRAW | (AppValueIsTrue(L"_DisableWindowsDoubleClickMessages") ? 0 : CS_DBLCLKS);
  main.lpfnWndProc = &CW32Window::MainProc;
  main.hInstance = module;
  main.hIcon = LoadIconW(module, MAKEINTRESOURCEW(101));
  main.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  main.lpszClassName = kMainClass;
  RegisterClassExW(&main);
  WNDCLASSEXW frame = main;
  frame.lpfnWndProc = &CW32Window::FrameProc;
  frame.hIcon = nullptr;
  frame.lpszClassName = kFrameClass;
  RegisterClassExW(&frame);
  g_classesRegistered = true;
}

bool CW32Window::Create(const std::wstring& title, IWindow* parent, int32_t& x, int32_t& y, int32_t& width,
                        int32_t& height, bool& fullscreen) {
  RegisterClasses();
  m_mouseDisabled = AppValueIsTrue(L"_DisableMouse");
  if (fullscreen) {
    HDC screen = GetDC(GetDesktopWindow());
    int32_t sw = screen ? GetDeviceCaps(screen, HORZRES) : 0, sh = screen ? GetDeviceCaps(screen, VERTRES) : 0;
    if (screen) ReleaseDC(GetDesktopWindow(), screen);
    if (sw <= 0 || sh <= 0) {
      fullscreen = false;
    } else {
      int32_t fw, fh;
      GetForcedFullScreenSize(fw, fh);
      if (fw < 0 || fh < 0) {
        x = y = 0;
        width = sw;
        height = sh;
        m_fixed = true;
      } else {
        x = (sw - fw) / 2;
        y = (sh - fh) / 2;
        width = fw;
        height = fh;
        m_fixed = !(fw < sw && fh < sh);
      }
    }
  }
  m_margins = m_owner->GetOpaqueMargins();
  if (fullscreen) m_margins = GuiQuad();
  for (int32_t* side : {&m_margins.left, &m_margins.top, &m_margins.right, &m_margins.bottom})
    *side = std::clamp(*side, 0, kCoordinateLimit);
  Keep(x, y, width, height);
  HWND ownerWindow = parent && parent->GetNativeWindow() ? parent->GetNativeWindow()->GetHandle() : nullptr;
  m_ownerMain = ownerWindow;
  // A window a person may size through the skin's zones may be sized and maximized by the
  // desktop as well; any other keeps the size the skin gives it.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  if (!fullscreen && m_owner->UserResizable()) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  m_main = CreateWindowExW(0, kMainClass, title.c_str(), style, m_x, m_y, m_width > 0 ? m_width : 1,
                           m_height > 0 ? m_height : 1, ownerWindow, nullptr, GetModuleHandleW(nullptr), this);
  if (!m_main) return false;
  // Files come by OLE drags and by the shell's older drop, which goes only to windows that say
  // they take files.
  m_dropRegistered = SUCCEEDED(RegisterDragDrop(m_main, this));
  DragAcceptFiles(m_main, TRUE);
  m_frameMode = !fullscreen;
  if (m_frameMode) {
    for (HWND& frame : m_frames)
      frame = CreateWindowExW(WS_EX_LAYERED, kFrameClass, L"", WS_POPUP, 0, 0, 1, 1, m_main, nullptr,
                              GetModuleHandleW(nullptr), this);
    UpdateFrames();
  }
  m_ready = true;
  if (m_owner->NeedsIdle()) StartIdle();  // a timer started before the window was made
  return true;
}

bool CW32Window::Destroy() {
  if (!m_main) return false;
  HWND main = m_main;
  if (m_dropRegistered) RevokeDragDrop(main);
  m_dropRegistered = false;
  DestroyWindow(main);  // the frames are owned by it and go first
  m_main = nullptr;
  for (HWND& f : m_frames) f = nullptr;
  return true;
}

void CW32Window::DestroyAll() {
  for (HWND& f : m_frames) {
    if (f) DestroyWindow(f);
    f = nullptr;
  }
  if (m_main) {
    if (m_dropRegistered) RevokeDragDrop(m_main);
    DestroyWindow(m_main);
  }
  m_dropRegistered = false;
  m_main = nullptr;
  m_ready = false;
}

void CW32Window::Show(bool show) {
  if (!m_main) return;
  for (HWND f : m_frames)
    if (f) ShowWindow(f, show ? SW_SHOWNOACTIVATE : SW_HIDE);
  ShowWindow(m_main, show ? SW_SHOW : SW_HIDE);
  if (show) SetFocus(m_main);
}

// ---- 2. presenting -----------------------------------------------------------------------

void CW32Window::Present(int32_t x, int32_t y, int32_t width, int32_t height, IBitmap* bitmap, int32_t sx, int32_t sy) {
  if (!m_main || !bitmap || !bitmap->GetNative()) return;
  GuiRect r = GuiRect::FromXYWH(x, y, width, height);
  int32_t dx = 0, dy = 0;
  if (m_frameMode) {
    GuiRect inner(m_margins.left, m_margins.top, bitmap->GetWidth() - m_margins.right - 1,
                  bitmap->GetHeight() - m_margins.bottom - 1);
    GuiRect cut = r.Intersect(inner);
    if (cut.IsEmpty()) return;
    sx += cut.left - r.left;
    sy += cut.top - r.top;
    r = cut;
    dx = -m_margins.left;
    dy = -m_margins.top;
  }
  HDC window = GetDC(m_main);
  HDC memory = CreateCompatibleDC(window);
  HGDIOBJ old = SelectObject(memory, static_cast<HBITMAP>(bitmap->GetNative()->GetSurfaceHandle()));
  BitBlt(window, r.left + dx, r.top + dy, r.Width(), r.Height(), memory, sx, sy, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(m_main, window);
  GdiFlush();
}

void CW32Window::UpdateFrames() {
  IBitmap* back = m_owner ? m_owner->GetBackBuffer() : nullptr;
  if (!m_frameMode || !back || !back->GetNative()) return;
  int32_t bw = back->GetWidth(), bh = back->GetHeight();
  const GuiQuad& m = m_margins;
  struct Band {
    int32_t x, y, w, h, sx, sy;
  } bands[4] = {
      {m_x - m.left, m_y, m.left, bh - m.bottom - m.top, 0, m.top},
      {m_x - m.left, m_y - m.top, bw, m.top, 0, 0},
      {m_x + m_width, m_y, m.right, bh - m.bottom - m.top, bw - m.right, m.top},
      {m_x - m.left, m_y + m_height, bw, m.bottom, 0, bh - m.bottom},
  };
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, static_cast<HBITMAP>(back->GetNative()->GetSurfaceHandle()));
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  for (int i = 0; i < 4; ++i) {
    const Band& b = bands[i];
    if (!m_frames[i] || b.w <= 0 || b.h <= 0) continue;
    POINT to{b.x, b.y}, from{b.sx, b.sy};
    SIZE size{b.w, b.h};
    UpdateLayeredWindow(m_frames[i], screen, &to, &size, memory, &from, 0, &blend, ULW_ALPHA);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

void CW32Window::ScrollRect(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dx, int32_t dy) {
  IBitmap* back = m_owner ? m_owner->GetBackBuffer() : nullptr;
  if (!back) return;
  back->CopyTo(back, x + dx, y + dy, width, height, x, y);
  Present(x + dx, y + dy, width, height, back, x + dx, y + dy);
}

// ---- 3. geometry -------------------------------------------------------------------------

void CW32Window::CaptureMouse() {
  if (!m_main) return;
  SetCapture(m_main);
  m_mouseCaptured = true;
}

void CW32Window::ReleaseMouse() {
  if (m_mouseCaptured || GetCapture() == m_main) ReleaseCapture();
  m_mouseCaptured = false;
}

void CW32Window::GetPosition(GuiPoint& out) { out = GuiPoint{m_x - m_margins.left, m_y - m_margins.top}; }

void CW32Window::GetRect(GuiRect& out) {
  out = GuiRect::FromXYWH(m_x - m_margins.left, m_y - m_margins.top, m_width + m_margins.left + m_margins.right,
                          m_height + m_margins.top + m_margins.bottom);
}

void CW32Window::PlaceAll(bool size, bool main) {
  UINT flags = SWP_NOACTIVATE | SWP_NOZORDER | (size ? 0 : SWP_NOSIZE);
  const GuiQuad& m = m_margins;
  if (!m_frameMode) {
    SetWindowPos(m_main, nullptr, m_x, m_y, m_width, m_height, flags);
    return;
  }
  int32_t ow = m_width + m.left + m.right;
  HWND self = main ? m_main : nullptr;  // else the main window stays where it is
  struct Place {
    HWND hwnd;
    int32_t x, y, w, h;
  } places[5] = {
      {m_frames[0], m_x - m.left, m_y, m.left, m_height},
      {m_frames[1], m_x - m.left, m_y - m.top, ow, m.top},
      {m_frames[2], m_x + m_width, m_y, m.right, m_height},
      {m_frames[3], m_x - m.left, m_y + m_height, ow, m.bottom},
      {self, m_x, m_y, m_width, m_height},
  };
  HDWP defer = BeginDeferWindowPos(5);
  for (const Place& p : places)
    if (p.hwnd) defer = DeferWindowPos(defer, p.hwnd, nullptr, p.x, p.y, p.w > 0 ? p.w : 1, p.h > 0 ? p.h : 1, flags);
  EndDeferWindowPos(defer);
}

// The skin may ask for any place and size; kept within kCoordinateLimit, the sums of places,
// sizes and margins below stay within an int.
void CW32Window::Keep(int32_t x, int32_t y, int32_t width, int32_t height) {
  m_x = std::clamp(x, -kCoordinateLimit, kCoordinateLimit) + m_margins.left;
  m_y = std::clamp(y, -kCoordinateLimit, kCoordinateLimit) + m_margins.top;
  m_width = std::clamp(width, 0, kCoordinateLimit) - m_margins.left - m_margins.right;
  m_height = std::clamp(height, 0, kCoordinateLimit) - m_margins.top - m_margins.bottom;
}

void CW32Window::Move(int32_t x, int32_t y) {
  if (m_fixed || !m_main) return;
  int32_t oldX = m_x, oldY = m_y;
  Keep(x, y, m_width + m_margins.left + m_margins.right, m_height + m_margins.top + m_margins.bottom);
  if (m_x == oldX && m_y == oldY) return;
  PlaceAll(false);
  CarryDialogs(m_x - oldX, m_y - oldY);
}

// The dialogs shown over the window keep their place on it, as the window moves.
void CW32Window::CarryDialogs(int32_t dx, int32_t dy) {
  if (!m_main || (dx == 0 && dy == 0)) return;
  const std::vector<CW32Window*> all = AllWindows();  // a move may make or end none, but stays safe
  for (CW32Window* w : all) {
    if (w == this || w->m_ownerMain != m_main || !w->m_main || !IsWindowVisible(w->m_main)) continue;
    GuiPoint p;
    w->GetPosition(p);
    w->Move(p.x + dx, p.y + dy);
  }
}

// The system's move with the pointer, as a press on a caption starts it: on a desktop whose
// window manager takes it, the window manager's own (its snapping, its screens), which holds the
// pointer until the release; the window hears of its places as WM_MOVE. A window with bands in
// its margins keeps moving itself: the window manager would move the main window alone and tell
// of its place only at the end, the bands left behind meanwhile.
bool CW32Window::MoveWithDesktop(int32_t x, int32_t y) {
  const GuiQuad& m = m_margins;
  if (m_fixed || !m_main || (m_frameMode && (m.left > 0 || m.top > 0 || m.right > 0 || m.bottom > 0))) return false;
  m_movedByDesktop = false;
  SendMessageW(m_main, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(x, y));
  if (!m_movedByDesktop) return false;
  m_movedByDesktop = false;
  ReleaseMouse();  // the press's capture goes with the move
  return true;
}

void CW32Window::Resize(int32_t width, int32_t height) {
  GuiPoint p;
  GetPosition(p);
  SetRect(p.x, p.y, width, height);
}

void CW32Window::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (m_fixed || !m_main) return;
  Keep(x, y, width, height);
  PlaceAll(true);
  InvalidateRect(m_main, nullptr, FALSE);
  UpdateWindow(m_main);
  UpdateFrames();
}

void CW32Window::Minimize() {
  for (HWND f : m_frames)
    if (f) ShowWindow(f, SW_HIDE);
  if (m_main) ShowWindow(m_main, SW_MINIMIZE);
}

void CW32Window::Restore() {
  for (HWND f : m_frames)
    if (f) ShowWindow(f, SW_SHOWNOACTIVATE);
  if (m_main) ShowWindow(m_main, SW_RESTORE);
}

void CW32Window::ToggleMaximize() {
  if (!m_owner) return;
  if (m_maximized) {
    m_maximized = false;
    m_owner->SetMaximized(false);
    m_owner->SetBounds(m_saved.left, m_saved.top, m_saved.Width(), m_saved.Height());
    return;
  }
  GetRect(m_saved);
  m_owner->SetRestoreRect(m_saved);
  m_maximized = true;
  m_owner->SetMaximized(true);
  GuiRect area;
  GetWorkArea(&m_saved, area);
  const GuiQuad& m = m_margins;
  m_owner->SetBounds(area.left - m.left, area.top - m.top, area.Width() + m.left + m.right,
                     area.Height() + m.top + m.bottom);
}

void CW32Window::SetCursor(ICursor* cursor) {
  HCURSOR handle = cursor && cursor->GetNative() ? CursorHandle(cursor->GetNative()) : nullptr;
  ::SetCursor(handle ? handle : LoadCursorW(nullptr, IDC_ARROW));
}

bool CW32Window::IsForeground() { return m_main && GetForegroundWindow() == m_main; }

void CW32Window::SetAlwaysOnTop(bool onTop) {
  m_alwaysOnTop = onTop;
  if (m_main)
    SetWindowPos(m_main, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CW32Window::BringToForeground() {
  if (m_main) SetForegroundWindow(m_main);
}

bool CW32Window::RunMessageLoop() {
  MSG msg{};
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if (msg.message != 0 && msg.message == s_shutdownMessage.load()) {
      // The program's shutdown is for its own loop, which this dialog holds up: the dialog ends
      // and the message goes back where it was posted.
      if (msg.hwnd)
        PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
      else
        PostThreadMessageW(GetCurrentThreadId(), msg.message, msg.wParam, msg.lParam);
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (got == 0 && !m_endingModal) {
    // Not this dialog's end but the program's quit: it ends the loop outside as well.
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  m_endingModal = false;
  return got == 0 && msg.wParam != 0;
}

void CW32Window::SetShutdownMessage(UINT message) { s_shutdownMessage = message; }

void CW32Window::PostQuit(int32_t code) {
  m_endingModal = true;
  PostQuitMessage(code ? 1 : 0);
}

void CW32Window::Enable(bool enable) {
  if (m_main) EnableWindow(m_main, enable);
}

// ---- 4. the window procedures ------------------------------------------------------------

bool CW32Window::Blocked() {
  IAppGui* app = m_owner ? m_owner->GetApp() : nullptr;
  IWindow* modal = app ? app->GetModalWindow() : nullptr;
  return modal && modal != m_owner;
}

GuiPoint CW32Window::ScreenPoint(LPARAM lParam) {
  POINT p{LowWord(lParam), HighWord(lParam)};
  ClientToScreen(m_main, &p);
  return GuiPoint{p.x, p.y};
}

// Virtual keys to the skin's key codes: modifiers set their flags; pause, caps lock and F16 (whose
// code is the skin's delete) end here; the arrows, paging, delete and the keypad signs get the
// skin's own codes.
void CW32Window::KeyDown(WPARAM key) {
  int32_t vk = static_cast<int32_t>(key);
  if (IsModifier(vk)) {
    m_owner->OnModifierKey(vk, true);
    return;
  }
  if (vk == VK_PAUSE || vk == VK_CAPITAL || vk == VK_F16) return;
  static const struct {
    int32_t vk, code;
  } kMap[] = {{VK_PRIOR, kKeyPageUp},  {VK_NEXT, kKeyPageDown}, {VK_LEFT, kKeyLeft},
              {VK_UP, kKeyUp},         {VK_RIGHT, kKeyRight},   {VK_DOWN, kKeyDown},
              {VK_DELETE, kKeyDelete}, {VK_ADD, kKeyPadPlus},   {VK_SUBTRACT, kKeyPadMinus}};
  for (const auto& k : kMap)
    if (k.vk == vk) {
      vk = k.code;
      break;
    }
  m_owner->OnKey(vk);
}

LRESULT CALLBACK CW32Window::MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<CW32Window*>(create->lpCreateParams)->m_main = hwnd;
  }
  auto* self = reinterpret_cast<CW32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->m_owner) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = self->HandleMain(hwnd, message, wParam, lParam);
  // The skin window lays out and repaints after every message but the last.
  if (message != WM_DESTROY && message != WM_NCDESTROY && self->m_ready && !self->m_owner->IsDestroying()) {
    self->m_owner->LayoutIfDirty();
    self->m_owner->Repaint();
  }
  return result;
}

LRESULT CW32Window::HandleMain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindow* owner = m_owner;
  bool blocked = Blocked();
  // The pointer left while another window was modal: its objects let go of it once this window
  // takes input again, unless the pointer came back meanwhile.
  if (m_leavePending && !blocked && !m_pointerInside && !owner->IsDestroying()) {
    m_leavePending = false;
    owner->OnPointerLeft();
  }
  switch (message) {
    case WM_CREATE:
      ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return 0;
    case WM_DESTROY:
      OnDestroy(hwnd);
      return 0;
    case WM_ACTIVATE:
      OnActivate(hwnd, wParam);
      return 0;
    case WM_SETFOCUS:
      OnSetFocus();
      return 0;
    case WM_KILLFOCUS:
      owner->ResetInput();
      return 0;
    case WM_PAINT:
      OnPaint(hwnd);
      return 0;
    case WM_CLOSE:
      OnClose(blocked);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!blocked) KeyDown(wParam);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!blocked && IsModifier(static_cast<int32_t>(wParam)))
        owner->OnModifierKey(static_cast<int32_t>(wParam), false);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR:
      if (!blocked && wParam == VK_ESCAPE) OnEscape(hwnd);
      return 0;
    case WM_SIZE:
      OnSize(hwnd, lParam);
      return 0;
    case WM_ENTERSIZEMOVE:
      m_movedByDesktop = true;
      return 0;
    case WM_MOVE:
      OnMove(hwnd);
      return 0;
    case WM_COMMAND:
      OnCommand(wParam, lParam);
      return 0;
    case WM_CTLCOLOREDIT:
      return OnCtlColorEdit(hwnd, message, wParam, lParam);
    case WM_TIMER:
      if (wParam == kIdleTimer) OnIdleTimer(hwnd);
      return 0;
    case kUpdateMessage:
      m_updatePosted = false;  // the layout and repaint follow this message
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave(hwnd, blocked);
      return 0;
    case WM_MOUSEMOVE:
      if (m_mouseDisabled) {
        ::SetCursor(LoadCursorW(nullptr, IDC_NO));
        return 0;
      }
      if (!blocked) OnMouseMove(hwnd, lParam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      if (!m_mouseDisabled && !blocked) OnMouseButton(hwnd, message, lParam);
      return 0;
    case WM_DROPFILES:
      if (!m_mouseDisabled && !blocked) FilesDropped(reinterpret_cast<HDROP>(wParam));
      DragFinish(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(hwnd, reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_MOUSEWHEEL:
      if (m_mouseDisabled || blocked) return 0;
      owner->OnMouseWheel(LowWord(lParam), HighWord(lParam), static_cast<int16_t>((wParam >> 16) & 0xFFFF) / 120);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void CW32Window::OnDestroy(HWND hwnd) {
  IAppGui* app = m_owner->GetApp();
  bool* appShutdown = nullptr;
  if (m_owner->WantsShutdownOnClose() && app && app->GetBool(L"ShutdownOnClose", appShutdown) && *appShutdown)
    PostQuitMessage(0);
  KillTimer(hwnd, kIdleTimer);
  m_idleArmed = false;
  if (hwnd == m_main) m_ready = false;
}

void CW32Window::OnActivate(HWND hwnd, WPARAM wParam) {
  int state = static_cast<int>(wParam & 0xFFFF);
  if (state == WA_INACTIVE) {
    m_owner->OnDeactivated();
    return;
  }
  if (state == WA_ACTIVE && IsWindowVisible(hwnd)) {
    SetAlwaysOnTop(m_alwaysOnTop);
    for (HWND f : m_frames)
      if (f) ShowWindow(f, SW_SHOWNOACTIVATE);
  } else if (state == WA_CLICKACTIVE) {
    SetAlwaysOnTop(m_alwaysOnTop);
  }
  m_owner->OnActivated();
}

// The focus goes on to the modal window of the program, if another window is.
void CW32Window::OnSetFocus() {
  IAppGui* app = m_owner->GetApp();
  IWindow* modal = app ? app->GetModalWindow() : nullptr;
  if (modal && modal != m_owner && modal->GetNativeWindow() && modal->GetNativeWindow()->GetHandle())
    SetFocus(modal->GetNativeWindow()->GetHandle());
}

void CW32Window::OnPaint(HWND hwnd) {
  // Whatever happens, the update region is validated, or the paint message comes back
  // for ever; the skin window repaints after this message.
  PAINTSTRUCT paint;
  BeginPaint(hwnd, &paint);
  if (!m_owner->IsDestroying()) {
    GuiRect r(paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - 1, paint.rcPaint.bottom - 1);
    if (m_frameMode) r = r.Offset(m_margins.left, m_margins.top);
    m_owner->Invalidate(r);
  }
  EndPaint(hwnd, &paint);
}

// Escape closes a window that exits on it, else tells the skin.
void CW32Window::OnEscape(HWND hwnd) {
  if (m_owner->ExitOnEsc())
    DestroyWindow(hwnd);
  else
    m_owner->FireEvent(L"ESC_pressed", nullptr);
}

void CW32Window::OnMove(HWND hwnd) {
  // moved by the desktop (its window manager, a move handed to it): the bands and the dialogs
  // follow
  RECT r;
  if (GetWindowRect(hwnd, &r) && (r.left != m_x || r.top != m_y)) {
    int32_t dx = r.left - m_x, dy = r.top - m_y;
    m_x = r.left;
    m_y = r.top;
    if (m_frameMode) PlaceAll(false, false);
    CarryDialogs(dx, dy);
  }
}

// Sized by the desktop (its window manager's sizing or maximizing): a window a person may size
// takes the size, lays itself out and paints all of it. A size the skin window does not take (a
// window of fixed size, or past its limits) is put back, so the platform window never shows
// more than the skin draws. A size the window gave itself is no news.
void CW32Window::OnSize(HWND hwnd, LPARAM lParam) {
  const int32_t width = static_cast<int32_t>(lParam & 0xFFFF), height = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
  if (width == m_width && height == m_height) return;
  const GuiQuad& m = m_margins;
  GuiPoint at;
  RECT r;
  if (GetWindowRect(hwnd, &r)) {
    m_x = r.left;
    m_y = r.top;
  }
  GetPosition(at);
  if (GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME) {
    m_width = width;
    m_height = height;
    if (m_frameMode) PlaceAll(true, false);
    m_owner->OnSized(width + m.left + m.right, height + m.top + m.bottom);
  }
  int32_t skinWidth = 0, skinHeight = 0;
  m_owner->GetSize(skinWidth, skinHeight);
  if (skinWidth != width + m.left + m.right || skinHeight != height + m.top + m.bottom) {
    Keep(at.x, at.y, skinWidth, skinHeight);
    PlaceAll(true);
  }
  UpdateFrames();
}

// A close asked while another window of the skin is modal is that window's to answer first: it
// comes forward, and the close is not done.
void CW32Window::OnClose(bool blocked) {
  if (!blocked) {
    m_owner->FireEvent(L"close.window", nullptr);
    return;
  }
  IAppGui* app = m_owner->GetApp();
  IWindow* modal = app ? app->GetModalWindow() : nullptr;
  if (modal) modal->BringToForeground();
}

// An edit child's change or return, as an event of its object.
void CW32Window::OnCommand(WPARAM wParam, LPARAM lParam) {
  auto it = m_children.find(reinterpret_cast<HWND>(lParam));
  if (it == m_children.end()) return;
  int code = static_cast<int>((wParam >> 16) & 0xFFFF);
  if (code == EN_CHANGE || code == kEditReturnNotification) {
    CPropBag bag;
    bag.SetString(L"fire.event", code == EN_CHANGE ? L"w32.en_change" : L"w32.hit.return");
    it->second->ReceiveAction(bag);
  }
}

// An edit child's colours: its object's font and background colours.
LRESULT CW32Window::OnCtlColorEdit(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = m_children.find(reinterpret_cast<HWND>(lParam));
  if (it == m_children.end()) return DefWindowProcW(hwnd, message, wParam, lParam);
  GuiColor text = GuiColor::RGBA(0, 0, 0, 255), back = GuiColor::RGBA(255, 255, 255, 255);
  GuiColor* value = nullptr;
  if (it->second->GetColor(L"font_color", value)) text = *value;
  if (it->second->GetColor(L"bg_color", value)) back = *value;
  HDC dc = reinterpret_cast<HDC>(wParam);
  SetTextColor(dc, RGB(text.r, text.g, text.b));
  SetBkColor(dc, RGB(back.r, back.g, back.b));
  return 0;
}

void CW32Window::OnMouseLeave(HWND hwnd, bool blocked) {
  m_leaveTracked = false;
  // a leave that overtook a press holding the pointer comes again when the press ends
  if (m_mouseCaptured || GetCapture() == hwnd)
    TrackLeave(hwnd);
  else if (m_pointerInside)
    PointerLeft(blocked);
}

void CW32Window::OnMouseMove(HWND hwnd, LPARAM lParam) {
  // Where the pointer was when it moved, not where it is by now: moves queued behind a press
  // or each other keep their order and their points, so a quick drag stays a drag.
  POINT local{LowWord(lParam), HighWord(lParam)};
  RECT client;
  GetClientRect(hwnd, &client);
  m_pointerInside =
      local.x >= client.left && local.x < client.right && local.y >= client.top && local.y < client.bottom;
  m_leavePending = false;
  if (m_pointerInside && !m_leaveTracked) TrackLeave(hwnd);
  GuiPoint cursor = ScreenPoint(lParam);
  if (cursor.x != m_lastPointer.x || cursor.y != m_lastPointer.y) {
    m_lastPointer = cursor;
    m_owner->OnMouseMove(cursor.x, cursor.y);
  }
}

// A press, release or double click of the left, right or middle button.
void CW32Window::OnMouseButton(HWND hwnd, UINT message, LPARAM lParam) {
  int32_t button = message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK   ? 1
                   : message == WM_RBUTTONDOWN || message == WM_RBUTTONUP || message == WM_RBUTTONDBLCLK ? 2
                                                                                                         : 3;
  GuiPoint p = ScreenPoint(lParam);
  if (message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP) {
    m_owner->OnButtonUp(p.x, p.y, button);
  } else if (message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK) {
    SetFocus(hwnd);
    m_owner->OnDoubleClick(p.x, p.y, button);
  } else {
    SetFocus(hwnd);
    m_owner->OnButtonDown(p.x, p.y, button);
  }
}

// Maximized, the window fills the work area of its monitor. Sized by the desktop, it stays
// between the skin window's minimum and the screen, which the skin window never grows past.
void CW32Window::OnGetMinMaxInfo(HWND hwnd, MINMAXINFO* info) {
  RECT r;
  GetWindowRect(hwnd, &r);
  GuiRect own(r.left, r.top, r.right - 1, r.bottom - 1), area;
  GetWorkArea(&own, area);
  info->ptMaxSize = POINT{area.Width(), area.Height()};
  info->ptMaxPosition = POINT{area.left, area.top};
  const GuiQuad& m = m_margins;
  int32_t minW = 0, minH = 0, screenW = 0, screenH = 0;
  m_owner->GetMinimum(minW, minH);
  GetScreenSize(screenW, screenH);
  info->ptMinTrackSize = POINT{std::max(1, minW - m.left - m.right), std::max(1, minH - m.top - m.bottom)};
  info->ptMaxTrackSize = POINT{std::max<LONG>(info->ptMinTrackSize.x, screenW - m.left - m.right),
                               std::max<LONG>(info->ptMinTrackSize.y, screenH - m.top - m.bottom)};
}

void CW32Window::StartIdle() {
  if (m_idleArmed || !m_main || !m_ready) return;
  m_idleArmed = SetTimer(m_main, kIdleTimer, kIdlePeriod, nullptr) != 0;
}

void CW32Window::RequestUpdate() {
  // One message for any number of changes; a change made while a message of the main window
  // is handled is laid out and repainted after it anyway, the message then costs a pass with
  // nothing to do.
  if (m_updatePosted || !m_main || !m_ready) return;
  m_updatePosted = PostMessageW(m_main, kUpdateMessage, 0, 0) != FALSE;
}

void CW32Window::OnIdleTimer(HWND hwnd) {
  if (m_alwaysOnTop && IsWindowVisible(hwnd) && !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST))
    SetAlwaysOnTop(true);
  if (m_owner->IsDestroying()) return;
  m_owner->OnIdle();
  if (!m_owner->NeedsIdle()) {
    KillTimer(hwnd, kIdleTimer);
    m_idleArmed = false;
  }
}

void CW32Window::TrackLeave(HWND hwnd) {
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
  m_leaveTracked = TrackMouseEvent(&track) != FALSE;
}

void CW32Window::PointerLeft(bool blocked) {
  if (m_owner->IsDestroying()) return;
  m_pointerInside = false;
  m_lastPointer = GuiPoint{INT32_MIN, INT32_MIN};  // coming back to the same point is a move
  if (blocked) {
    m_leavePending = true;
    return;
  }
  m_leavePending = false;
  m_owner->OnPointerLeft();
}

LRESULT CALLBACK CW32Window::FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CW32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE:
      ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_CLOSE:
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      if (!self || !self->m_owner || self->m_mouseDisabled || self->Blocked()) return 0;
      POINT cursor;
      GetCursorPos(&cursor);
      if (message == WM_MOUSEMOVE)
        self->m_owner->OnMouseMove(cursor.x, cursor.y);
      else if (message == WM_LBUTTONDOWN)
        self->m_owner->OnButtonDown(cursor.x, cursor.y, 1);
      else
        self->m_owner->OnButtonUp(cursor.x, cursor.y, 1);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ---- 5. files dropped on the window -------------------------------------------------------

HRESULT CW32Window::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDropTarget) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CW32Window::Release() {
  ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// A drag counts only while the left button alone is held; then the owner decides by the object
// under the point.
DWORD CW32Window::DragEffect(DWORD keys, POINTL point) {
  if (!m_owner || keys != MK_LBUTTON) return DROPEFFECT_NONE;
  DWORD effect = m_owner->CanDropFiles(point.x, point.y) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  m_owner->OnFileDragOver(point.x, point.y);
  return effect;
}

HRESULT CW32Window::DragEnter(IDataObject*, DWORD keys, POINTL point, DWORD* effect) {
  DWORD answer = DragEffect(keys, point);
  if (effect) *effect = answer;
  return S_OK;
}

HRESULT CW32Window::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  DWORD answer = DragEffect(keys, point);
  if (effect) *effect = answer;
  return S_OK;
}

HRESULT CW32Window::DragLeave() {
  if (m_owner) m_owner->OnFileDragLeave();
  return S_OK;
}

namespace {

// The names of a drop block, each cut to the longest name a drop carries.
std::vector<std::wstring> DroppedNames(HDROP drop) {
  std::vector<std::wstring> files;
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    wchar_t name[kMaxDroppedName + 1];
    UINT length = DragQueryFileW(drop, i, name, kMaxDroppedName + 1);
    files.emplace_back(name, length);
  }
  return files;
}

}  // namespace

HRESULT CW32Window::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  DWORD answer = DROPEFFECT_NONE;
  if (m_owner && data && m_owner->CanDropFiles(point.x, point.y)) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    std::vector<std::wstring> files;
    if (SUCCEEDED(data->GetData(&format, &medium))) {
      files = DroppedNames(static_cast<HDROP>(medium.hGlobal));
      ReleaseStgMedium(&medium);
    }
    m_owner->OnFileDragLeave();
    m_owner->OnFilesDropped(point.x, point.y, files);
    answer = DROPEFFECT_COPY;
  }
  if (effect) *effect = answer;
  return S_OK;
}

// The shell's drop: the point comes in client coordinates.
void CW32Window::FilesDropped(HDROP drop) {
  POINT point{0, 0};
  DragQueryPoint(drop, &point);
  ClientToScreen(m_main, &point);
  m_owner->OnFilesDropped(point.x, point.y, DroppedNames(drop));
}

INativeWindow* CreateNativeWindowObject() { return new CW32Window(); }

}  // namespace GuiLib
