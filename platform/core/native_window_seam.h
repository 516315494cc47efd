// Inside the platform layer: the seam between the display and the facilities that show a
// toolkit's drawing inside a window of the layer (the web browser control), that tell what
// the display is (the system metrics), or that see the pointer on windows of their own (the
// notification icons). The display facility implements it.
#pragma once

#include <win/base.h>

namespace lumetra::platform {

// The X window behind a window of the layer under the X11 display, its creation already seen by
// the server (another connection may use it at once); 0 when the layer's windows are not on a
// real display, or for a window the display does not know.
unsigned long NativeWindowOf(HWND hwnd);

// The pointer was seen at (x, y) on the screen over a window of another connection of this
// process (a notification icon's), pressed or let go at the server time `time`: GetCursorPos
// answers that until it moves onto a window of the layer's.
void PointerSeenElsewhere(int x, int y, unsigned long time);

// The display server's time of the latest user action this process knows of: its own input, the
// action that started it (DESKTOP_STARTUP_ID's "_TIME"), or one handed over with a request from
// another process; 0 for none. Window managers let a window come forward for an action this
// recent (their focus-stealing prevention).
unsigned long LastUserTime();
void HandOverUserTime(unsigned long time);

// The name of the display back end in use ("xlib", "headless").
const char* DisplayBackendName();

// The size of the display's primary monitor in pixels.
void DisplayScreenSize(int& width, int& height);
// How many monitors the display has.
int DisplayMonitorCount();

}  // namespace lumetra::platform
