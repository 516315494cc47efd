// Inside the platform layer: the seam between the OLE facility, which keeps every window's
// registered drop target, and the display, whose drag source hands drags to them.
#pragma once

#include <win/ole2.h>
#include <win/shellapi.h>

#include <string>
#include <vector>

namespace lumetra::platform {

// The drop target registered for the window, with a reference for the caller; null when the
// window has none or no longer exists.
IDropTarget* FindDropTarget(HWND window);

// The shell's block of dropped files (shellapi.h's DROPFILES and the names after it) in new
// global memory; null when memory runs out.
HDROP MakeDropFiles(const std::vector<std::wstring>& files, POINT point, bool nonClient);

}  // namespace lumetra::platform
