// Inside the platform layer: the seam between the display and the facilities that show a
// toolkit's drawing inside a window of the layer (the web browser control), or that tell what
// the display is (the system metrics). The display facility implements it.
#pragma once

#include <win/base.h>

namespace lumetra::platform {

// The X window behind a window of the layer under the X11 display, its creation already seen by
// the server (another connection may use it at once); 0 when the layer's windows are not on a
// real display, or for a window the display does not know.
unsigned long NativeWindowOf(HWND hwnd);

// The name of the display back end in use ("xlib", "headless").
const char* DisplayBackendName();

// The size of the display's primary monitor in pixels.
void DisplayScreenSize(int& width, int& height);
// How many monitors the display has.
int DisplayMonitorCount();

}  // namespace lumetra::platform
