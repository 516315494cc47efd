// Window geometry: rectangles and their changes, the Z order requests handed to the display,
// client coordinates, minimised state, and the display's monitors.
#include "platform/window/window_core.h"

#include <win/display.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

using namespace lumetra::platform;

namespace {
// Sums and differences of coordinates taken from callers (any int) stay in the int range.
int Saturate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The display's monitors, the primary first; without a display one of 1920x1080 less a task bar
// of 40 pixels. A monitor's handle is a fixed non-null value for its place in the list.
std::vector<MonitorArea> Monitors() {
  std::vector<MonitorArea> out;
  if (auto* backend = WindowBackend()) backend->Monitors(out);
  if (out.empty()) out.push_back(MonitorArea{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}});
  return out;
}

constexpr uintptr_t kFirstMonitor = 0x10001;
HMONITOR MonitorHandle(size_t index) { return reinterpret_cast<HMONITOR>(kFirstMonitor + index); }

void Screen(RECT& monitor, RECT& work) {
  MonitorArea primary = Monitors().front();
  monitor = primary.monitor;
  work = primary.work;
}

// How far apart two rectangles are (0 when they touch or overlap), squared.
int64_t Distance(const RECT& a, const RECT& b) {
  int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
  int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

int64_t Overlap(const RECT& a, const RECT& b) {
  int64_t w = std::min<int64_t>(a.right, b.right) - std::max<int64_t>(a.left, b.left);
  int64_t h = std::min<int64_t>(a.bottom, b.bottom) - std::max<int64_t>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

bool Holds(const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The screen offset of a window's client area (children sit in their parents' client areas).
bool ClientOrigin(HWND window, POINT& origin) {
  origin = POINT{0, 0};
  for (int depth = 0; window && depth < 64; ++depth) {
    WindowFacts facts;
    if (!QueryWindowFacts(window, facts)) return depth > 0;
    origin.x = Saturate(int64_t(origin.x) + facts.rect.left);
    origin.y = Saturate(int64_t(origin.y) + facts.rect.top);
    window = (facts.style & WS_CHILD) ? facts.parent : nullptr;
  }
  return true;
}

struct DeferredPositions {
  struct Entry {
    HWND window, insertAfter;
    int x, y, width, height;
    UINT flags;
  };
  std::vector<Entry> entries;
};
}  // namespace

HDWP BeginDeferWindowPos(int) { return reinterpret_cast<HDWP>(new DeferredPositions()); }

HDWP DeferWindowPos(HDWP positions, HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  if (!positions) return nullptr;
  reinterpret_cast<DeferredPositions*>(positions)->entries.push_back({window, insertAfter, x, y, width, height, flags});
  return positions;
}

BOOL EndDeferWindowPos(HDWP positions) {
  if (!positions) return FALSE;
  auto* deferred = reinterpret_cast<DeferredPositions*>(positions);
  BOOL ok = TRUE;
  for (const auto& e : deferred->entries)
    if (!SetWindowPos(e.window, e.insertAfter, e.x, e.y, e.width, e.height, e.flags)) ok = FALSE;
  delete deferred;
  return ok;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  POINT origin;
  if (!point || !ClientOrigin(window, origin)) return FALSE;
  point->x = Saturate(int64_t(point->x) - origin.x);
  point->y = Saturate(int64_t(point->y) - origin.y);
  return TRUE;
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT r;
  if (!GetWindowRect(window, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorHandle(0);
  return MonitorFromRect(&r, flags);
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (window == kDesktopWindow && rect) {
    RECT work;
    Screen(*rect, work);
    return TRUE;
  }
  auto record = FindWindowRecord(window);
  if (!record || !rect) {
    SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  *rect = record->rect;
  return TRUE;
}

BOOL IsIconic(HWND window) {
  auto record = FindWindowRecord(window);
  if (!record) return FALSE;
  std::lock_guard<std::mutex> guard(KernelLock());
  return (record->style & WS_MINIMIZE) ? TRUE : FALSE;
}

// The monitor the rectangle overlaps most (the first of them on a tie; an empty rectangle, a
// point, is on the monitor that holds its corner); else, as the flags say, none, the primary or
// the nearest.
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorHandle(0);
  std::vector<MonitorArea> monitors = Monitors();
  size_t best = 0;
  int64_t most = 0;
  for (size_t i = 0; i < monitors.size(); ++i)
    if (int64_t area = Overlap(*rect, monitors[i].monitor); area > most) {
      most = area;
      best = i;
    }
  if (most > 0) return MonitorHandle(best);
  for (size_t i = 0; i < monitors.size(); ++i)
    if (Holds(monitors[i].monitor, rect->left, rect->top)) return MonitorHandle(i);
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags != MONITOR_DEFAULTTONEAREST) return MonitorHandle(0);
  for (size_t i = 1; i < monitors.size(); ++i)
    if (Distance(*rect, monitors[i].monitor) < Distance(*rect, monitors[best].monitor)) best = i;
  return MonitorHandle(best);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  std::vector<MonitorArea> monitors = Monitors();
  uintptr_t handle = reinterpret_cast<uintptr_t>(monitor);
  if (handle < kFirstMonitor || handle - kFirstMonitor >= monitors.size() || !info ||
      info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t index = handle - kFirstMonitor;
  info->rcMonitor = monitors[index].monitor;
  info->rcWork = monitors[index].work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

// A child window's rectangle is kept in its parent's client coordinates; a window has no frame
// here, so its client area is its whole rectangle and its origin sits at the rectangle's corner.
BOOL GetClientRect(HWND window, RECT* rect) {
  RECT outer{};
  if (!GetWindowRect(window, &outer)) return FALSE;
  *rect = RECT{0, 0, Saturate(int64_t(outer.right) - outer.left), Saturate(int64_t(outer.bottom) - outer.top)};
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!FindWindowRecord(window) && window != kDesktopWindow) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // walk up the parent chain, adding each origin; the depth bound guards a corrupt chain
  for (int depth = 0; window && window != kDesktopWindow && depth < 64; ++depth) {
    auto record = FindWindowRecord(window);
    if (!record) break;
    std::lock_guard<std::mutex> guard(KernelLock());
    point->x = Saturate(int64_t(point->x) + record->rect.left);
    point->y = Saturate(int64_t(point->y) + record->rect.top);
    window = record->parent;
  }
  return TRUE;
}

HWND SetParent(HWND child, HWND parent) {
  auto record = FindWindowRecord(child);
  if (!record || (parent && !FindWindowRecord(parent))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  HWND old = record->parent ? record->parent : kDesktopWindow;
  record->parent = parent;
  if (parent) record->style |= WS_CHILD;
  return old;
}

namespace {
// Moves and sizes a window; a new size is announced with WM_SIZE, as the window manager would.
BOOL Place(HWND window, int x, int y, int cx, int cy, bool move, bool size) {
  auto record = FindWindowRecord(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool resized = false, changed = false;
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    RECT& r = record->rect;
    int oldWidth = Saturate(int64_t(r.right) - r.left), oldHeight = Saturate(int64_t(r.bottom) - r.top);
    width = size ? cx : oldWidth;
    height = size ? cy : oldHeight;
    int left = move ? x : r.left;
    int top = move ? y : r.top;
    resized = width != oldWidth || height != oldHeight;
    RECT now{left, top, Saturate(int64_t(left) + width), Saturate(int64_t(top) + height)};
    changed = now.left != r.left || now.top != r.top || now.right != r.right || now.bottom != r.bottom;
    r = now;
  }
  // The display hears only of a change: asked again for the place it has (a Z order change, say),
  // it would ask the window manager again for a place that may be out of date by now.
  if (auto* backend = WindowBackend(); backend && changed) backend->WindowMoved(window);
  if (resized) SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return TRUE;
}
}  // namespace

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  return Place(window, x, y, width, height, true, true);
}

// The Z order is the display's: it hears of every request; topmost-ness is kept in the
// window's extended style.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  if (!Place(window, x, y, width, height, !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE))) return FALSE;
  if (!(flags & SWP_NOZORDER)) {
    if (auto record = FindWindowRecord(window)) {
      std::lock_guard<std::mutex> guard(KernelLock());
      if (insertAfter == HWND_TOPMOST) record->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) record->exStyle &= ~WS_EX_TOPMOST;
    }
    if (auto* backend = WindowBackend()) backend->WindowRestacked(window, insertAfter);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  return TRUE;
}
