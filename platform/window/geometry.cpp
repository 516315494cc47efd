// Window geometry for the headless display: the rectangle a window was made with, its minimised
// state, and the one monitor there is.
#include "platform/window/window_core.h"

#include <mutex>

using namespace lumetra::platform;

namespace {
// The only monitor; its handle is a fixed non-null value.
HMONITOR const kMonitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x10001));
constexpr RECT kMonitorRect{0, 0, 1920, 1080};
constexpr RECT kWorkRect{0, 0, 1920, 1040};
}  // namespace

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (window == kDesktopWindow && rect) {
    *rect = kMonitorRect;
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

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return flags == MONITOR_DEFAULTTONULL ? nullptr : kMonitor;
  bool overlaps = rect->left < kMonitorRect.right && rect->right > kMonitorRect.left &&
                  rect->top < kMonitorRect.bottom && rect->bottom > kMonitorRect.top;
  if (overlaps || flags != MONITOR_DEFAULTTONULL) return kMonitor;
  return nullptr;
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  if (monitor != kMonitor || !info || info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = kMonitorRect;
  info->rcWork = kWorkRect;
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

// A child window's rectangle is kept in its parent's client coordinates; a window has no frame
// here, so its client area is its whole rectangle and its origin sits at the rectangle's corner.
BOOL GetClientRect(HWND window, RECT* rect) {
  RECT outer{};
  if (!GetWindowRect(window, &outer)) return FALSE;
  *rect = RECT{0, 0, outer.right - outer.left, outer.bottom - outer.top};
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
    point->x += record->rect.left;
    point->y += record->rect.top;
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
BOOL Place(HWND window, const RECT* position, bool move, bool size) {
  auto record = FindWindowRecord(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool resized = false;
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    RECT& r = record->rect;
    width = size ? position->right - position->left : r.right - r.left;
    height = size ? position->bottom - position->top : r.bottom - r.top;
    int left = move ? position->left : r.left;
    int top = move ? position->top : r.top;
    resized = width != r.right - r.left || height != r.bottom - r.top;
    r = RECT{left, top, left + width, top + height};
  }
  if (resized) SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return TRUE;
}
}  // namespace

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  RECT position{x, y, x + width, y + height};
  return Place(window, &position, true, true);
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  RECT position{x, y, x + width, y + height};
  return Place(window, &position, !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE));
}
