// The few process-wide platform functions of the skin engine: the forced full-screen size, the
// monitor work area, the alert box, the user's name and the screen size.
#pragma once

#include "gui/guilib/base/GuiTypes.h"

#include <string>

namespace GuiLib {

// -1, -1: none (the default).
void SetForcedFullScreenSize(int32_t width, int32_t height);
void GetForcedFullScreenSize(int32_t& width, int32_t& height);
// The work area of the monitor nearest the rectangle (inclusive); without a rectangle, or when
// that fails, the primary screen.
void GetWorkArea(const GuiRect* rect, GuiRect& out);
// A message box without owner, caption "Alert", information icon.
void ShowAlert(const std::wstring& text);
// The name of the user running the process, at most 256 characters.
const wchar_t* GetCurrentUserName();
// The screen's size in pixels.
void GetScreenSize(int32_t& width, int32_t& height);

}  // namespace GuiLib
