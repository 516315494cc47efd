// Process-wide platform functions of the skin engine.
#include "gui/guilib/base/W32Platform.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/PersonWait.h"

#include <win/msgbox.h>
#include <win/sysinfo.h>
#include <win/window.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace GuiLib {

namespace {
int32_t g_forcedWidth = -1, g_forcedHeight = -1;
}

void SetForcedFullScreenSize(int32_t width, int32_t height) {
  g_forcedWidth = width;
  g_forcedHeight = height;
}

void GetForcedFullScreenSize(int32_t& width, int32_t& height) {
  width = g_forcedWidth;
  height = g_forcedHeight;
}

namespace {

// The monitor nearest the rectangle, or the primary one; false without a display.
bool Monitor(const GuiRect* rect, MONITORINFO& info) {
  // inclusive edges to exclusive ones, held at the end of the range
  auto past = [](int32_t edge) { return edge < INT32_MAX ? edge + 1 : edge; };
  RECT r = rect ? RECT{rect->left, rect->top, past(rect->right), past(rect->bottom)} : RECT{0, 0, 1, 1};
  info = MONITORINFO{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = MonitorFromRect(&r, rect ? MONITOR_DEFAULTTONEAREST : MONITOR_DEFAULTTOPRIMARY);
  return monitor && GetMonitorInfoW(monitor, &info);
}

}  // namespace

// The display's primary monitor, which the system metrics may not know.
void GetScreenSize(int32_t& width, int32_t& height) {
  MONITORINFO info;
  if (Monitor(nullptr, info)) {
    width = info.rcMonitor.right - info.rcMonitor.left;
    height = info.rcMonitor.bottom - info.rcMonitor.top;
    return;
  }
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
}

void GetWorkArea(const GuiRect* rect, GuiRect& out) {
  MONITORINFO info;
  if (Monitor(rect, info)) {
    out = GuiRect(info.rcWork.left, info.rcWork.top, info.rcWork.right - 1, info.rcWork.bottom - 1);
    return;
  }
  int32_t w, h;
  GetScreenSize(w, h);
  out = GuiRect(0, 0, w - 1, h - 1);
}

void ShowAlert(const std::wstring& text) {
  WhileAPersonAnswers([&] { return MessageBoxW(nullptr, text.c_str(), L"Alert", MB_OK | MB_ICONINFORMATION); });
}

const wchar_t* GetCurrentUserName() {
  static wchar_t name[257];
  const char* user = std::getenv("USER");
  std::wstring wide = user ? Utf8ToWide(user) : std::wstring();
  wcsncpy(name, wide.c_str(), 256);
  name[256] = 0;
  return name;
}

}  // namespace GuiLib
