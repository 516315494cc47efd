// Inside the platform layer: the seam between the message box (window) and the desktop's dialogs
// (shell), which show it on the X11 display through the helper program lumetra.chooser.
#pragma once

#include <win/window.h>

#include <string>

namespace lumetra::platform {

// Whether boxes go to the desktop: the X11 display is in use (a box then fails when the helper
// is not there).
bool DesktopMessageBoxAvailable();

// Shows the box, modal for the owner (disabled meanwhile, the calling thread's messages still
// dispatched), and gives the ID of the button pressed; 0 when it could not be shown.
// ended, when given, tells whether a quit message closed the box (posted again for the loop
// outside): the program is ending and nobody answered.
int RunDesktopMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                         bool* ended = nullptr);

}  // namespace lumetra::platform
