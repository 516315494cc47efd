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
