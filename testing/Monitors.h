// The desktop a test sets up on its Xvfb: monitors side by side as RandR gives them, and a panel
// along the top that keeps its height for itself (a dock with a partial strut, at its own place).
// Include only where Xlib and Xrandr are linked.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

namespace lumetra::testing {

// Monitors of one size side by side from the screen's left edge, the first one primary, named as
// given. The first takes the server's one output, so the server's own monitor of that output
// gives way to them. False when the server has no output to give.
inline bool SetMonitorsSideBySide(Display* display, const std::vector<std::string>& names, int width, int height,
                                  int mmWidth, int mmHeight) {
  Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (!resources || resources->noutput <= 0) {
    if (resources) XRRFreeScreenResources(resources);
    return false;
  }
  RROutput output = resources->outputs[0];
  XRRFreeScreenResources(resources);
  for (size_t i = 0; i < names.size(); ++i) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
    if (i == 0) monitor->outputs[0] = output;
    monitor->name = XInternAtom(display, names[i].c_str(), False);
    monitor->primary = i == 0;
    monitor->x = width * int(i);
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = mmWidth;
    monitor->mheight = mmHeight;
    XRRSetMonitor(display, root, monitor);
    XRRFreeMonitors(monitor);
  }
  XSync(display, False);
  return true;
}

inline void DeleteMonitors(Display* display, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name.c_str(), False));
  XFlush(display);
}

// A panel of the given height along the top of the screen from x over width pixels, mapped; the
// window manager leaves its rows out of the work area there.
inline Window MapTopPanel(Display* display, int x, int width, int height, unsigned long color = 0) {
  Window panel = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, width, height, 0, 0, color);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;  // its own place, not one the window manager picks
  hints.x = x;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, panel, &hints);
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dock), 1);
  long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, x, x + width - 1, 0, 0};
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
  XMapWindow(display, panel);
  XFlush(display);
  return panel;
}

}  // namespace lumetra::testing
