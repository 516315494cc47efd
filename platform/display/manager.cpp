// The display core: window states, the Z order, showing, enabling, activation and focus,
// capture, update regions and WM_PAINT, hit testing (layered pixels of alpha 0 let clicks
// through), and input turned into messages (double clicks for classes that ask, keys for
// TranslateMessage). The window facility reaches it through the seam of core/window_seam.h.
//
// Divisions: 1. state and back end  2. the seam  3. showing, activation, focus, capture
//            4. painting  5. input  6. test hooks
#include "platform/display/display_core.h"

#include "platform/core/clock.h"
#include "platform/core/native_window_seam.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"
#include "platform/core/window_seam.h"

#include <win/lumetra_test_hooks.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace lumetra::platform::display {

// Posts WM_MOUSELEAVE to each window that asked for it and that the pointer is no longer over
// (none that holds the capture).
void PostLeaves();

// The most of a window a surface holds a side: more than any screen shows, and with it a window
// sized from a wild number costs no more than 256 MB.
constexpr int64_t kMaxSurfaceSide = 8192;

// ---- 1. state and back end ---------------------------------------------------------------

namespace {

struct WindowState {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  HWND owner = nullptr;
  HWND parent = nullptr;
  bool topLevel = false;
  bool layered = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  RECT restore{};  // the rectangle before maximizing
  bool enabled = true;
  bool topmost = false;
  UINT classStyle = 0;
  Surface surface;
  bool hasUpdate = false;
  RECT update{};
};

// Everything below is guarded by DisplayLock().
struct Core {
  std::map<HWND, WindowState> windows;
  std::vector<HWND> zorder;  // top-level windows, bottom to top
  HWND active = nullptr, focus = nullptr, capture = nullptr;
  // The window a press went to, while a button is down and no capture was set or let go since:
  // the pointer's moves and the release go to it as the server's grab of a press sends them,
  // also those read before the window took the capture its press handler takes.
  HWND pressed = nullptr;
  POINT pointer{0, 0};
  bool keys[256] = {};
  wchar_t characters[256] = {};
  // The last press, for double clicks.
  int lastButton = 0;
  HWND lastWindow = nullptr;
  Clock::time_point lastTime;
  POINT lastPoint{0, 0};
  bool lastWasDouble = false;
  // Windows that asked for WM_MOUSELEAVE (TrackMouseEvent) while the pointer was over them.
  std::set<HWND> leaveTracked;
  bool pointerOurs = true;  // false while the pointer is over another program's window
};

Core& State() {
  static Immortal<Core> core;
  return core.Get();
}

WindowState* Find(HWND hwnd) {
  auto& w = State().windows;
  auto it = w.find(hwnd);
  return it == w.end() ? nullptr : &it->second;
}

// A layered window shows nothing until UpdateLayeredWindow gives it pixels: a back end shows it
// only from then on, as the headless screen composes it.
bool HasPixels(const WindowState& w) { return !w.layered || (w.surface.width > 0 && w.surface.height > 0); }

constexpr int kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 2;  // half of the double-click rectangle's 4 pixels

LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// A message to a window: sent when it belongs to this thread, else posted. Never with the
// display lock held.
void Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool send) {
  DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  if (send && thread == GetCurrentThreadId())
    SendMessageW(hwnd, message, wParam, lParam);
  else
    PostMessageW(hwnd, message, wParam, lParam);
}

void UpdatePaintPending(DWORD threadId) {
  bool any = false;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    for (auto& [hwnd, w] : State().windows)
      if (w.threadId == threadId && w.hasUpdate) any = true;
  }
  SetPaintPending(threadId, any);
}

// Topmost itself, or owned by a topmost window: the windows a topmost window owns stay above it,
// so they are in its band.
bool InTopmostBand(const WindowState* w) {
  for (int depth = 0; w && depth < 16; ++depth) {
    if (w->topmost) return true;
    w = w->owner ? Find(w->owner) : nullptr;
  }
  return false;
}

// Places a top-level window at the top of its band (topmost windows above the others) and its
// owned windows above it.
void Raise(HWND hwnd, int depth = 0) {
  Core& core = State();
  WindowState* w = Find(hwnd);
  if (!w || !w->topLevel || depth > 16) return;
  auto& z = core.zorder;
  z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
  auto at = z.end();
  if (!InTopmostBand(w))
    at = std::find_if(z.begin(), z.end(), [](HWND h) {
      WindowState* o = Find(h);
      return o && InTopmostBand(o);
    });
  z.insert(at, hwnd);
  std::vector<HWND> owned;
  for (HWND h : z)
    if (WindowState* o = Find(h); o && o->owner == hwnd) owned.push_back(h);
  for (HWND h : owned) Raise(h, depth + 1);
}

HWND TopLevelOf(HWND hwnd) {
  for (int depth = 0; depth < 64; ++depth) {
    WindowState* w = Find(hwnd);
    if (!w) return nullptr;
    if (w->topLevel || !w->parent) return hwnd;
    hwnd = w->parent;
  }
  return nullptr;
}

}  // namespace

std::recursive_mutex& DisplayLock() {
  static Immortal<std::recursive_mutex> lock;
  return lock.Get();
}

IDisplayBackend& Backend() {
  static std::once_flag once;
  static IDisplayBackend* backend = nullptr;
  std::call_once(once, [] {
    const char* asked = std::getenv("LUMETRA_DISPLAY_BACKEND");
    bool wantX = asked ? std::strcmp(asked, "xlib") == 0 : !Headless();
    std::unique_ptr<IDisplayBackend> chosen;
    if (wantX) chosen = MakeXlibBackend();
    if (!chosen) chosen = MakeHeadlessBackend();
    backend = chosen.release();  // lives as long as the process
  });
  return *backend;
}

bool IsLayered(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  WindowState* w = Find(hwnd);
  return w && w->layered;
}

bool WindowRect(HWND hwnd, RECT& rect) { return GetWindowRect(hwnd, &rect) != FALSE; }

void WriteSurface(HWND hwnd, int x, int y, int width, int height, const uint8_t* src, int srcStride, bool layered,
                  int layeredWidth, int layeredHeight) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  WindowState* w = Find(hwnd);
  if (!w) return;
  Surface& s = w->surface;
  bool hadPixels = HasPixels(*w);
  int64_t sw = layeredWidth, sh = layeredHeight;
  if (!layered) {
    RECT r;
    if (!WindowRect(hwnd, r)) return;
    sw = int64_t(r.right) - r.left;
    sh = int64_t(r.bottom) - r.top;
  }
  // Of a window larger than a surface holds, the surface keeps the top left.
  sw = std::clamp<int64_t>(sw, 0, kMaxSurfaceSide);
  sh = std::clamp<int64_t>(sh, 0, kMaxSurfaceSide);
  if (s.width != sw || s.height != sh) {
    Surface resized;
    resized.width = int(sw);
    resized.height = int(sh);
    resized.pixels.assign(size_t(resized.width) * resized.height * 4, 0);
    // a surface 0 pixels wide has no rows to copy (nor any memory behind them)
    int kept = std::min(s.width, resized.width);
    for (int row = 0; kept > 0 && row < std::min(s.height, resized.height); ++row)
      std::memcpy(resized.Row(row), s.Row(row), size_t(kept) * 4);
    s = std::move(resized);
  }
  // A layered window is shown from its first pixels on.
  if (layered && !hadPixels && HasPixels(*w) && w->visible) Backend().WindowShown(hwnd, true);
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = int(std::min<int64_t>(int64_t(x) + width, s.width)),
      y1 = int(std::min<int64_t>(int64_t(y) + height, s.height));
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row) {
    const uint8_t* from = src + size_t(row - y) * srcStride + size_t(x0 - x) * 4;
    uint8_t* to = s.Row(row) + size_t(x0) * 4;
    std::memcpy(to, from, size_t(x1 - x0) * 4);
    if (!layered)
      for (int i = 0; i < x1 - x0; ++i) to[i * 4 + 3] = 255;  // a window's own pixels are opaque
  }
  Backend().Present(hwnd, s, RECT{x0, y0, x1, y1});
}

namespace {

// The screen offset of a window's client area.
POINT ClientOrigin(HWND hwnd) {
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  return p;
}

// The shown children of a window, bottom to top (in the order they were made).
std::vector<HWND> ShownChildren(HWND parent) {
  std::vector<HWND> out;
  for (auto& [hwnd, w] : State().windows)
    if (w.parent == parent && !w.topLevel && w.visible) out.push_back(hwnd);
  return out;
}

// Copies a window's pixels onto the screen image (clip in screen pixels), then its children
// inside it.
void ComposeWindow(HWND hwnd, WindowState& win, const RECT& clip, const RECT& area, std::vector<uint8_t>& out,
                   int depth) {
  RECT r;
  if (depth > 32 || !WindowRect(hwnd, r)) return;
  POINT at = win.topLevel ? POINT{r.left, r.top} : ClientOrigin(hwnd);
  RECT box{std::max<LONG>(clip.left, at.x), std::max<LONG>(clip.top, at.y),
           std::min<LONG>(clip.right, at.x + (r.right - r.left)),
           std::min<LONG>(clip.bottom, at.y + (r.bottom - r.top))};
  if (box.left >= box.right || box.top >= box.bottom) return;
  int w = area.right - area.left, h = area.bottom - area.top;
  Surface& s = win.surface;
  for (int y = std::max<LONG>(box.top, at.y); y < std::min<LONG>(box.bottom, at.y + s.height); ++y) {
    int sy = y - area.top;
    if (sy < 0 || sy >= h) continue;
    for (int x = std::max<LONG>(box.left, at.x); x < std::min<LONG>(box.right, at.x + s.width); ++x) {
      int sx = x - area.left;
      if (sx < 0 || sx >= w) continue;
      const uint8_t* p = s.Row(y - at.y) + size_t(x - at.x) * 4;
      uint8_t* d = &out[(size_t(sy) * w + sx) * 4];
      if (!win.layered) {
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
      } else {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(255, p[c] + d[c] * (255 - p[3]) / 255));
      }
    }
  }
  for (HWND child : ShownChildren(hwnd))
    if (WindowState* c = Find(child)) ComposeWindow(child, *c, box, area, out, depth + 1);
}

// A window has something to paint only while it and every window it lies in are shown.
bool Drawable(HWND hwnd) {
  for (int depth = 0; depth < 64; ++depth) {
    WindowState* w = Find(hwnd);
    if (!w || !w->visible) return false;
    if (w->topLevel || !w->parent) return true;
    hwnd = w->parent;
  }
  return false;
}

// The shown windows inside a window, at every depth.
void ShownDescendants(HWND hwnd, std::vector<HWND>& out, int depth = 0) {
  if (depth > 32) return;
  for (HWND child : ShownChildren(hwnd)) {
    out.push_back(child);
    ShownDescendants(child, out, depth + 1);
  }
}

// The deepest shown child of a window that holds the screen point (the last made on top).
HWND ChildAtPoint(HWND hwnd, int x, int y, int depth = 0) {
  if (depth > 32) return hwnd;
  std::vector<HWND> children = ShownChildren(hwnd);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    RECT r;
    if (!WindowRect(*it, r)) continue;
    POINT at = ClientOrigin(*it);
    if (x >= at.x && x < at.x + (r.right - r.left) && y >= at.y && y < at.y + (r.bottom - r.top))
      return ChildAtPoint(*it, x, y, depth + 1);
  }
  return hwnd;
}

}  // namespace

std::vector<uint8_t> ComposeScreen(const RECT& area) {
  int w = area.right - area.left, h = area.bottom - area.top;
  std::vector<uint8_t> out(size_t(std::max(w, 0)) * std::max(h, 0) * 4, 0);
  for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  for (HWND hwnd : State().zorder) {
    WindowState* win = Find(hwnd);
    if (!win || !win->visible || win->minimized) continue;
    ComposeWindow(hwnd, *win, area, area, out, 0);
  }
  return out;
}

// ---- 2. the seam -------------------------------------------------------------------------

namespace {

class Seam : public IWindowBackend {
public:
  void WindowCreated(HWND hwnd) override {
    WindowFacts facts;
    if (!QueryWindowFacts(hwnd, facts)) return;
    {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      WindowState& w = State().windows[hwnd];
      w.hwnd = hwnd;
      w.threadId = facts.threadId;
      w.owner = facts.owner;
      w.parent = facts.parent;
      w.topLevel = !facts.messageOnly && !(facts.style & WS_CHILD);
      w.layered = (facts.exStyle & WS_EX_LAYERED) != 0;
      w.topmost = (facts.exStyle & WS_EX_TOPMOST) != 0;
      w.enabled = !(facts.style & WS_DISABLED);
      w.visible = (facts.style & WS_VISIBLE) != 0;
      w.classStyle = facts.classStyle;
      if (facts.messageOnly) return;
      if (w.topLevel) Raise(hwnd);
    }
    Backend().WindowCreated(hwnd, facts.rect, (facts.exStyle & WS_EX_LAYERED) != 0);
  }

  void WindowDestroyed(HWND hwnd) override {
    DWORD thread = 0;
    bool known = false;
    {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      Core& core = State();
      auto it = core.windows.find(hwnd);
      if (it == core.windows.end()) return;
      thread = it->second.threadId;
      known = it->second.topLevel || it->second.parent;
      core.windows.erase(it);
      core.zorder.erase(std::remove(core.zorder.begin(), core.zorder.end(), hwnd), core.zorder.end());
      if (core.active == hwnd) core.active = nullptr;
      if (core.focus == hwnd) core.focus = nullptr;
      if (core.capture == hwnd) core.capture = nullptr;
      if (core.pressed == hwnd) core.pressed = nullptr;
      if (core.lastWindow == hwnd) core.lastWindow = nullptr;
      core.leaveTracked.erase(hwnd);
    }
    if (known) Backend().WindowDestroyed(hwnd);
    UpdatePaintPending(thread);
  }

  void WindowMoved(HWND hwnd) override {
    RECT r;
    if (!WindowRect(hwnd, r)) return;
    bool invalidate = false;
    {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      WindowState* w = Find(hwnd);
      if (!w) return;
      int64_t width = std::clamp<int64_t>(int64_t(r.right) - r.left, 0, kMaxSurfaceSide);
      int64_t height = std::clamp<int64_t>(int64_t(r.bottom) - r.top, 0, kMaxSurfaceSide);
      invalidate = !w->layered && (w->surface.width != width || w->surface.height != height) &&
                   (w->classStyle & (CS_HREDRAW | CS_VREDRAW));
    }
    Backend().WindowMoved(hwnd, r);
    if (invalidate) InvalidateRect(hwnd, nullptr, FALSE);
  }

  void WindowRestacked(HWND hwnd, HWND insertAfter) override {
    std::vector<HWND> order;
    {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      WindowState* w = Find(hwnd);
      if (!w || !w->topLevel) return;
      auto& z = State().zorder;
      if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        w->topmost = insertAfter == HWND_TOPMOST;
        Raise(hwnd);
      } else if (insertAfter == HWND_TOP) {
        Raise(hwnd);
      } else if (insertAfter == HWND_BOTTOM) {
        z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
        z.insert(z.begin(), hwnd);
      } else if (Find(insertAfter)) {
        z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
        z.insert(std::find(z.begin(), z.end(), insertAfter), hwnd);
      }
      order = z;
    }
    Backend().Restacked(order);
  }

  void WindowTextChanged(HWND hwnd) override { Backend().WindowTextChanged(hwnd); }
  void WindowToForeground(HWND hwnd) override { ToForeground(hwnd); }

  void PumpInput() override { Backend().Pump(); }

  HWND PaintTarget(DWORD threadId, HWND filter) override {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    for (auto& [hwnd, w] : State().windows) {
      if (w.threadId != threadId || !w.hasUpdate) continue;
      if (filter && filter != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && filter != hwnd) continue;
      return hwnd;
    }
    return nullptr;
  }

  bool Translate(const MSG& message) override {
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
    wchar_t character = 0;
    if (message.wParam == VK_PACKET) {
      character = static_cast<wchar_t>((static_cast<uint64_t>(message.lParam) >> 32) & 0xFFFF);
    } else {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      character = State().characters[message.wParam & 0xFF];
    }
    if (!character) return false;
    PostMessageW(message.hwnd, WM_CHAR, character, message.lParam);
    return true;
  }

  void Screen(RECT& monitor, RECT& work) override { Backend().Screen(monitor, work); }

  void Monitors(std::vector<MonitorArea>& out) override { Backend().Monitors(out); }

  bool MoveWithPointer(HWND hwnd, POINT at) override {
    {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      WindowState* w = Find(hwnd);
      if (!w || !w->topLevel || !w->visible || !State().keys[VK_LBUTTON]) return false;
    }
    if (!Backend().MoveWithPointer(hwnd, at)) return false;
    // the button's release goes to the window manager, not to the program
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    State().keys[VK_LBUTTON] = false;
    State().pressed = nullptr;
    return true;
  }

  void EnsureSystemClass(LPCWSTR className) override {
    if (className && AsciiEqualNoCase(std::wstring(className), L"EDIT")) RegisterEditClass();
  }
};

struct SeamRegistration {
  SeamRegistration() {
    static Seam seam;
    SetWindowBackend(&seam);
  }
} gSeam;

}  // namespace

}  // namespace lumetra::platform::display

using namespace lumetra::platform;
using namespace lumetra::platform::display;

// ---- 3. showing, activation, focus, capture ----------------------------------------------

namespace {

// Makes a top-level window the active one: WM_ACTIVATE to the old and the new, then the focus.
void Activate(HWND hwnd, int how) {
  HWND old = nullptr, oldFocus = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    Core& core = State();
    WindowState* w = Find(hwnd);
    if (!w || !w->topLevel || core.active == hwnd) return;
    old = core.active;
    oldFocus = core.focus;
    core.active = hwnd;
    core.focus = hwnd;
    Raise(hwnd);
  }
  Backend().Activated(hwnd);
  {
    std::vector<HWND> order;
    {
      std::lock_guard<std::recursive_mutex> hold(DisplayLock());
      order = State().zorder;
    }
    Backend().Restacked(order);
  }
  if (old && IsWindow(old)) Deliver(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd), true);
  Deliver(hwnd, WM_ACTIVATE, static_cast<WPARAM>(how), reinterpret_cast<LPARAM>(old), true);
  if (oldFocus && oldFocus != hwnd && IsWindow(oldFocus))
    Deliver(oldFocus, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0, true);
  if (oldFocus != hwnd) Deliver(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(oldFocus), 0, true);
}

void InvalidateWhole(HWND hwnd) { InvalidateRect(hwnd, nullptr, FALSE); }

// A window shown is painted whole, with the shown windows inside it; hidden, none of them keeps
// anything to paint.
void ShownOrHidden(HWND hwnd, bool shown) {
  std::vector<HWND> windows{hwnd};
  DWORD thread = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    ShownDescendants(hwnd, windows);
    if (!shown)
      for (HWND h : windows)
        if (WindowState* w = Find(h)) {
          w->hasUpdate = false;
          thread = w->threadId;
        }
  }
  if (shown)
    for (HWND h : windows) InvalidateWhole(h);
  else if (thread)
    UpdatePaintPending(thread);
}

}  // namespace

namespace {

// Maximizing asks the window for its largest size and place (WM_GETMINMAXINFO, starting from its
// monitor's whole rectangle) and puts it there; restoring gives back the rectangle it had.
void Maximize(HWND window, bool maximize) {
  RECT now{};
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    if (!w || !w->topLevel || w->maximized == maximize || !WindowRect(window, now)) return;
  }
  RECT target;
  if (maximize) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& m = monitor.rcMonitor;
    MINMAXINFO info{};
    info.ptMaxSize = POINT{m.right - m.left, m.bottom - m.top};
    info.ptMaxPosition = POINT{m.left, m.top};
    info.ptMinTrackSize = POINT{1, 1};
    info.ptMaxTrackSize = info.ptMaxSize;
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    target = RECT{info.ptMaxPosition.x, info.ptMaxPosition.y, info.ptMaxPosition.x + info.ptMaxSize.x,
                  info.ptMaxPosition.y + info.ptMaxSize.y};
  }
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    if (!w) return;
    if (maximize)
      w->restore = now;
    else
      target = w->restore;
    w->maximized = maximize;
  }
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE,
                    maximize ? (style | WS_MAXIMIZE) : (style & ~static_cast<LONG_PTR>(WS_MAXIMIZE)));
  SetWindowPos(window, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

BOOL ShowWindow(HWND window, int command) {
  if (command == SW_SHOWMAXIMIZED) Maximize(window, true);
  if (command == SW_RESTORE || command == SW_SHOWNORMAL) Maximize(window, false);
  bool wasVisible = false, show = command != SW_HIDE, activate = false, shown = false;
  HWND deactivated = nullptr, unfocused = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = w->visible;
    w->visible = show;
    shown = show && HasPixels(*w);
    w->minimized = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
    if (command == SW_RESTORE) w->minimized = false;
    activate = show && !w->minimized && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && w->topLevel;
    Core& core = State();
    if ((!show || w->minimized) && core.active == window) {
      deactivated = window;
      core.active = nullptr;
    }
    if ((!show || w->minimized) && core.focus == window) {
      unfocused = window;
      core.focus = nullptr;
    }
  }
  Backend().WindowShown(window, shown);
  // A layered window is never asked to paint: what UpdateLayeredWindow gave it before it was
  // shown goes to the screen now.
  if (shown) {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    if (w && w->layered && HasPixels(*w))
      Backend().Present(window, w->surface, RECT{0, 0, w->surface.width, w->surface.height});
  }
  if (deactivated) Deliver(deactivated, WM_ACTIVATE, WA_INACTIVE, 0, true);
  if (unfocused) Deliver(unfocused, WM_KILLFOCUS, 0, 0, true);
  if (show != wasVisible) ShownOrHidden(window, show);
  if (activate) Activate(window, WA_ACTIVE);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  WindowState* w = Find(window);
  return w && w->visible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  WindowState* w = Find(window);
  if (!w) return FALSE;
  bool wasDisabled = !w->enabled;
  w->enabled = enable != FALSE;
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  WindowState* w = Find(window);
  return w && w->enabled ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
  HWND old, top = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    old = State().focus;
    if (window && !Find(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (window) top = TopLevelOf(window);
  }
  if (top && top != GetActiveWindow()) Activate(top, WA_ACTIVE);
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    HWND now = State().focus;
    if (now == window) return old;
    State().focus = window;
    old = now;
  }
  if (old && IsWindow(old)) Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0, true);
  if (window) Deliver(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0, true);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  return State().focus;
}

HWND GetActiveWindow() {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  return State().active;
}

HWND SetCapture(HWND window) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    if (!Find(window)) return nullptr;
    old = State().capture;
    State().capture = window;
    State().pressed = nullptr;
  }
  Backend().PointerGrabbed(window, true);
  if (old && old != window && IsWindow(old)) Deliver(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window), true);
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    old = State().capture;
    State().capture = nullptr;
    State().pressed = nullptr;
  }
  if (!old) return TRUE;
  Backend().PointerGrabbed(old, false);
  if (IsWindow(old)) Deliver(old, WM_CAPTURECHANGED, 0, 0, true);
  PostLeaves();
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  return State().capture;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT) || (track->dwFlags & ~(TME_LEAVE | TME_CANCEL)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    if (!Find(track->hwndTrack)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!(track->dwFlags & TME_LEAVE)) return TRUE;
    if (track->dwFlags & TME_CANCEL) {
      State().leaveTracked.erase(track->hwndTrack);
      return TRUE;
    }
    State().leaveTracked.insert(track->hwndTrack);
  }
  PostLeaves();  // a window the pointer is not over hears of it at once
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  // the pointer may be over another program's window, whose input the core never saw
  POINT asked{};
  if (Backend().QueryPointer(asked)) {
    *point = asked;
    return TRUE;
  }
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  *point = State().pointer;
  return TRUE;
}

namespace {
// Written by the input path only; read by GetAsyncKeyState on any thread.
std::atomic<bool> g_asyncKeys[256];
}  // namespace

SHORT GetAsyncKeyState(int virtualKey) {
  return g_asyncKeys[virtualKey & 0xFF].load(std::memory_order_relaxed) ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetKeyState(int virtualKey) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  return State().keys[virtualKey & 0xFF] ? static_cast<SHORT>(0x8000) : 0;
}

// ---- 4. painting -------------------------------------------------------------------------

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  DWORD thread;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    RECT r;
    if (!w || !WindowRect(window, r)) return FALSE;
    if (!Drawable(window)) return TRUE;  // painted whole when it is shown
    RECT client{0, 0, r.right - r.left, r.bottom - r.top};
    RECT add = rect ? *rect : client;
    add.left = std::max(add.left, client.left);
    add.top = std::max(add.top, client.top);
    add.right = std::min(add.right, client.right);
    add.bottom = std::min(add.bottom, client.bottom);
    if (add.left >= add.right || add.top >= add.bottom) return TRUE;
    if (!w->hasUpdate) {
      w->update = add;
    } else {
      w->update.left = std::min(w->update.left, add.left);
      w->update.top = std::min(w->update.top, add.top);
      w->update.right = std::max(w->update.right, add.right);
      w->update.bottom = std::max(w->update.bottom, add.bottom);
    }
    w->hasUpdate = true;
    thread = w->threadId;
  }
  SetPaintPending(thread, true);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  DWORD thread;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    if (!w) return FALSE;
    const RECT& u = w->update;
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom))
      w->hasUpdate = false;
    thread = w->threadId;
  }
  UpdatePaintPending(thread);
  return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  WindowState* w = Find(window);
  if (!w) return FALSE;
  if (rect) *rect = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
  return w->hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  bool pending;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(window);
    if (!w) return FALSE;
    pending = w->hasUpdate;
  }
  if (pending) SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  GetUpdateRect(window, &paint->rcPaint, FALSE);
  ValidateRect(window, nullptr);
  paint->hdc = GetDC(window);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) ReleaseDC(window, paint->hdc);
  return TRUE;
}

// ---- 5. input ----------------------------------------------------------------------------

namespace lumetra::platform::display {

namespace {

// The top-level window under a screen point: the highest visible one whose rectangle holds it,
// except a layered one whose pixel there has alpha 0.
HWND HitWindow(int x, int y) {
  Core& core = State();
  for (auto it = core.zorder.rbegin(); it != core.zorder.rend(); ++it) {
    WindowState* w = Find(*it);
    RECT r;
    if (!w || !w->visible || w->minimized || !WindowRect(*it, r)) continue;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
    if (w->layered) {
      int sx = x - r.left, sy = y - r.top;
      if (sx >= w->surface.width || sy >= w->surface.height || w->surface.Row(sy)[size_t(sx) * 4 + 3] == 0) continue;
    }
    return *it;
  }
  return nullptr;
}

// The window a press or move at the screen point goes to: the top-level window there, or its
// child under the point.
HWND InputTarget(int x, int y) {
  HWND top = HitWindow(x, y);
  return top ? ChildAtPoint(top, x, y) : nullptr;
}

WPARAM MouseKeys() {
  Core& core = State();
  WPARAM k = 0;
  if (core.keys[VK_LBUTTON]) k |= MK_LBUTTON;
  if (core.keys[VK_RBUTTON]) k |= MK_RBUTTON;
  if (core.keys[VK_MBUTTON]) k |= MK_MBUTTON;
  if (core.keys[VK_SHIFT]) k |= MK_SHIFT;
  if (core.keys[VK_CONTROL]) k |= MK_CONTROL;
  return k;
}

}  // namespace

HWND WindowAtPoint(int x, int y) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  return HitWindow(x, y);
}

HWND InputWindowAtPoint(int x, int y) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  return InputTarget(x, y);
}

void SetPointer(int x, int y) {
  std::lock_guard<std::recursive_mutex> hold(DisplayLock());
  State().pointer = POINT{x, y};
  SetMessagePoint(POINT{x, y});
}

namespace {

// The windows whose leave is due, taken off the list (under DisplayLock()).
std::vector<HWND> DueLeaves() {
  Core& core = State();
  HWND under = core.pointerOurs ? InputTarget(core.pointer.x, core.pointer.y) : nullptr;
  std::vector<HWND> due;
  for (auto it = core.leaveTracked.begin(); it != core.leaveTracked.end();) {
    if (*it == under || *it == core.capture) {
      ++it;
      continue;
    }
    due.push_back(*it);
    it = core.leaveTracked.erase(it);
  }
  return due;
}

}  // namespace

void PostLeaves() {
  std::vector<HWND> due;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    due = DueLeaves();
  }
  for (HWND hwnd : due) PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
}

void InputPointerMove(int x, int y) {
  HWND target;
  WPARAM keys;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    State().pointer = POINT{x, y};
    State().pointerOurs = true;
    SetMessagePoint(POINT{x, y});
    target = State().capture ? State().capture : State().pressed ? State().pressed : InputTarget(x, y);
    WindowState* w = Find(target);
    if (!w || !w->enabled) target = nullptr;
    keys = MouseKeys();
  }
  PostLeaves();
  if (target) PostPointerMessage(target, WM_MOUSEMOVE, keys, POINT{x, y});
}

void InputPointerLeft() {
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    State().pointerOurs = false;
  }
  PostLeaves();
}

void InputButton(int button, bool down) {
  static const int kVk[4] = {0, VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const UINT kDown[4] = {0, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT kUp[4] = {0, WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static const UINT kDouble[4] = {0, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  if (button < 1 || button > 3) return;
  HWND target, top = nullptr;
  POINT at;
  bool activate = false;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    Core& core = State();
    auto held = [&] { return core.keys[VK_LBUTTON] || core.keys[VK_RBUTTON] || core.keys[VK_MBUTTON]; };
    if (down && !held()) core.pressed = nullptr;  // a first press: the last one's window is not its
    core.keys[kVk[button]] = down;
    at = core.pointer;
    target = core.capture ? core.capture : core.pressed ? core.pressed : InputTarget(at.x, at.y);
    if (!held()) core.pressed = nullptr;
    WindowState* w = Find(target);
    if (!w || !w->enabled) return;
    if (down) {
      if (!core.capture) core.pressed = target;
      top = TopLevelOf(target);
      activate = top && top != core.active;
    }
  }
  if (activate) Activate(top, WA_CLICKACTIVE);
  UINT message;
  WPARAM keys;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    Core& core = State();
    WindowState* w = Find(target);
    if (!w) return;
    keys = MouseKeys();
    if (!down) {
      message = kUp[button];
    } else {
      Clock::time_point now = TimerNow();
      bool isDouble = (w->classStyle & CS_DBLCLKS) && !core.lastWasDouble && core.lastButton == button &&
                      core.lastWindow == target && now - core.lastTime <= std::chrono::milliseconds(kDoubleClickMs) &&
                      std::abs(at.x - core.lastPoint.x) <= kDoubleClickSlop &&
                      std::abs(at.y - core.lastPoint.y) <= kDoubleClickSlop;
      message = isDouble ? kDouble[button] : kDown[button];
      core.lastWasDouble = isDouble;
      core.lastButton = button;
      core.lastWindow = target;
      core.lastTime = now;
      core.lastPoint = at;
    }
  }
  PostPointerMessage(target, message, keys, at);
}

void InputWheel(int delta) {
  HWND target;
  POINT at;
  WPARAM keys;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    Core& core = State();
    at = core.pointer;
    target = core.focus ? core.focus : HitWindow(at.x, at.y);
    WindowState* w = Find(target);
    if (!w || !w->enabled) return;
    keys = MouseKeys();
  }
  WPARAM wParam = (static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16) | keys;
  PostMessageW(target, WM_MOUSEWHEEL, wParam, PackPoint(at.x, at.y));
}

void InputKey(int virtualKey, bool down, wchar_t character) {
  HWND target;
  bool alt;
  // A side's Shift, Ctrl or Alt is kept as itself and as the key of either side; messages carry
  // that one (VK_SHIFT, VK_CONTROL, VK_MENU), as on Windows.
  static const struct {
    int left, right, either;
  } kSides[] = {
      {VK_LSHIFT, VK_RSHIFT, VK_SHIFT}, {VK_LCONTROL, VK_RCONTROL, VK_CONTROL}, {VK_LMENU, VK_RMENU, VK_MENU}};
  bool sided = false, held = down;
  for (const auto& side : kSides) {
    if (virtualKey != side.left && virtualKey != side.right) continue;
    g_asyncKeys[virtualKey].store(down, std::memory_order_relaxed);
    bool other = g_asyncKeys[virtualKey == side.left ? side.right : side.left].load(std::memory_order_relaxed);
    virtualKey = side.either;
    held = down || other;
    g_asyncKeys[side.either].store(held, std::memory_order_relaxed);
    sided = true;
    break;
  }
  if (!sided) {
    g_asyncKeys[virtualKey & 0xFF].store(down, std::memory_order_relaxed);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    Core& core = State();
    core.keys[virtualKey & 0xFF] = held;
    // Kept after the key goes up: TranslateMessage may meet its WM_KEYDOWN later.
    if (down) core.characters[virtualKey & 0xFF] = character;
    // an open menu holds the keyboard of a thread whose windows have no focus
    target = core.focus ? core.focus : core.active ? core.active : core.capture;
    WindowState* w = Find(target);
    if (!w || !w->enabled) return;
    alt = core.keys[VK_MENU];
  }
  UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  PostMessageW(target, message, static_cast<WPARAM>(virtualKey), down ? 1 : static_cast<LPARAM>(0xC0000001));
}

static_assert(sizeof(LPARAM) >= 8, "a VK_PACKET key carries its character above the key flags");

void InputText(const std::wstring& text) {
  HWND target;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    Core& core = State();
    target = core.focus ? core.focus : core.active ? core.active : core.capture;
    WindowState* w = Find(target);
    if (!w || !w->enabled) return;
  }
  auto post = [target](uint32_t unit) {
    const auto packet = static_cast<LPARAM>(static_cast<uint64_t>(unit) << 32);
    PostMessageW(target, WM_KEYDOWN, VK_PACKET, packet | 1);
    PostMessageW(target, WM_KEYUP, VK_PACKET, packet | static_cast<LPARAM>(0xC0000001));
  };
  for (wchar_t w : text) {
    const auto c = static_cast<uint32_t>(w);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      post(0xD800 + ((c - 0x10000) >> 10));
      post(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else if (c < 0xD800 || (c >= 0xE000 && c < 0x10000)) {
      post(c);
    }
  }
}

void InputActivate(HWND hwnd) {
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(hwnd);
    if (!w || !w->topLevel || !w->visible || w->minimized || !w->enabled || State().active == hwnd) return;
  }
  Activate(hwnd, WA_ACTIVE);
}

void ToForeground(HWND hwnd) {
  std::vector<HWND> order;
  {
    std::lock_guard<std::recursive_mutex> hold(DisplayLock());
    WindowState* w = Find(hwnd);
    if (!w || !w->topLevel || !w->visible || w->minimized || !w->enabled) return;
    if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) return;
    if (State().active == hwnd) {
      Raise(hwnd);
      order = State().zorder;
    }
  }
  if (order.empty()) {
    Activate(hwnd, WA_ACTIVE);
    return;
  }
  Backend().Restacked(order);
  Backend().Activated(hwnd);
}

}  // namespace lumetra::platform::display

namespace lumetra::platform {

void PointerSeenElsewhere(int x, int y, unsigned long time) {
  display::SetPointer(x, y);
  display::InputPointerLeft();  // off the layer's windows: they hear of it as of any leave
  HandOverUserTime(time);
}

namespace {

// The time of a start by a user's action, from the launcher's startup id ("..._TIME<time>").
unsigned long StartTime() {
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  const char* at = id ? std::strstr(id, "_TIME") : nullptr;
  if (!at) return 0;
  char* end = nullptr;
  unsigned long time = std::strtoul(at + 5, &end, 10);
  return end != at + 5 && *end == 0 ? time : 0;
}

std::atomic<unsigned long>& UserTime() {
  static std::atomic<unsigned long> time{StartTime()};
  return time;
}

}  // namespace

unsigned long LastUserTime() { return UserTime().load(); }

void HandOverUserTime(unsigned long time) {
  // server times are 32 bits and wrap: a time is later when it is less than half the range on
  time &= 0xFFFFFFFFul;
  unsigned long now = UserTime().load();
  while (time && (now == 0 || static_cast<int32_t>(static_cast<uint32_t>(time - now)) > 0) &&
         !UserTime().compare_exchange_weak(now, time)) {}
}

unsigned long NativeWindowOf(HWND hwnd) {
  // A window made visible that nothing showed yet (a control's host, created visible) is put on
  // the screen for what is drawn inside it, and so are the visible child windows it sits in (a
  // skin's window for a control): a toolkit's window inside an unshown one would never be seen.
  std::vector<HWND> shown;
  {
    std::lock_guard<std::recursive_mutex> hold(display::DisplayLock());
    // up to the top-level window, whose showing stays ShowWindow's
    for (display::WindowState* w = display::Find(hwnd); w && w->visible && display::HasPixels(*w);
         w = w->topLevel ? nullptr : display::Find(w->parent)) {
      if (w->topLevel && w->hwnd != hwnd) break;
      shown.push_back(w->hwnd);
    }
  }
  for (HWND window : shown) display::Backend().WindowShown(window, true);
  return display::Backend().NativeWindow(hwnd);
}
const char* DisplayBackendName() { return display::Backend().Name(); }
void DisplayScreenSize(int& width, int& height) {
  RECT monitor, work;
  display::Backend().Screen(monitor, work);
  width = monitor.right - monitor.left;
  height = monitor.bottom - monitor.top;
}

int DisplayMonitorCount() {
  std::vector<MonitorArea> monitors;
  display::Backend().Monitors(monitors);
  return monitors.empty() ? 1 : int(monitors.size());
}

}  // namespace lumetra::platform

// ---- 6. test hooks -------------------------------------------------------------------------

const char* LumetraDisplayBackendName() { return Backend().Name(); }
void LumetraDisplayMovePointer(int x, int y) { InputPointerMove(x, y); }
void LumetraDisplayButton(int button, bool down) { InputButton(button, down); }
void LumetraDisplayWheel(int delta) { InputWheel(delta); }
void LumetraDisplayKey(int virtualKey, bool down, wchar_t character) { InputKey(virtualKey, down, character); }
void LumetraDisplayText(const wchar_t* text) { InputText(text ? text : L""); }
std::vector<uint8_t> LumetraDisplayScreenshot(RECT area) { return ComposeScreen(area); }
