// A person at an X display for the tests that start their own Xvfb: finding top-level windows,
// and synthetic pointer and key input through XTest. Include only where Xlib and XTest are
// linked.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {

// Windows come and go while a test walks the tree: an error about one that is gone is no reason
// for Xlib's default handler to end the test program.
inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The top-level windows as a person sees them: the root's children, and under a window
// manager the client inside each frame (the window it gave WM_STATE).
inline Window ClientIn(Display* display, Window window, Atom state, int depth = 0) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool has = XGetWindowProperty(display, window, state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                &data) == Success &&
             type != None;
  if (data) XFree(data);
  if (has || depth > 3) return has ? window : 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && !found; ++i) found = ClientIn(display, children[i], state, depth + 1);
  if (children) XFree(children);
  return found;
}

inline std::vector<Window> TopLevels(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
  Atom state = XInternAtom(display, "WM_STATE", False);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool managed = XGetWindowProperty(display, root, check, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                          &after, &data) == Success &&
                       type != None;
  if (data) XFree(data);
  for (unsigned i = 0; i < count; ++i) {
    Window client = ClientIn(display, children[i], state);
    // Under a window manager, a frame whose client it has not yet given WM_STATE is no window of
    // the client's yet (it has none of the client's properties); only override-redirect windows
    // (menus, tooltips) are top-level windows of their own there.
    XWindowAttributes a;
    if (!client && managed && XGetWindowAttributes(display, children[i], &a) && !a.override_redirect) continue;
    out.push_back(client ? client : children[i]);
  }
  if (children) XFree(children);
  return out;
}

// A viewable top-level window of that size, or 0.
inline Window FindWindowOfSize(Display* display, unsigned width, unsigned height) {
  for (Window w : TopLevels(display)) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable && static_cast<unsigned>(a.width) == width &&
        static_cast<unsigned>(a.height) == height)
      return w;
  }
  return 0;
}

// A viewable top-level window with that title, or 0.
inline Window FindTitled(Display* display, const std::string& title) {
  for (Window w : TopLevels(display)) {
    XWindowAttributes a;
    char* name = nullptr;
    bool match = false;
    if (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable && XFetchName(display, w, &name) && name) {
      match = title == name;
      XFree(name);
    }
    if (match) return w;
  }
  return 0;
}

// Whether the keyboard is in the window or a window inside it.
inline bool HasKeyboard(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (int depth = 0; focus && focus != PointerRoot && depth < 16; ++depth) {
    if (focus == window) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

// Where the window's (x, y) is on the screen.
inline void ToScreen(Display* display, Window window, int x, int y, int& screenX, int& screenY) {
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &screenX, &screenY, &child);
}

// A left-button drag between two screen points: the press, a move past a drag's threshold, a
// move half the way, the release at the end. The server hands them on in that order.
inline void Drag(Display* display, int fromX, int fromY, int toX, int toY) {
  XTestFakeMotionEvent(display, -1, fromX, fromY, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeMotionEvent(display, -1, fromX, fromY + 8, 0);
  XTestFakeMotionEvent(display, -1, (fromX + toX) / 2, (fromY + toY) / 2, 0);
  XTestFakeMotionEvent(display, -1, toX, toY, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

// A left click at a screen point, at a person's pace.
inline void Click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, True, 0);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

// A left double click: both clicks reach the server together, so however loaded the machine,
// the program reads them as one double click.
inline void DoubleClick(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
  }
  XFlush(display);
}

// One key, with the modifiers held around it, at a typist's pace.
inline void Key(Display* display, KeySym symbol, std::vector<KeySym> held = {}) {
  auto fake = [&](KeySym key, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, 0);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  };
  for (KeySym m : held) fake(m, true);
  fake(symbol, true);
  fake(symbol, false);
  for (auto m = held.rbegin(); m != held.rend(); ++m) fake(*m, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// Text of letters, digits and the characters of a path.
inline void Type(Display* display, const std::string& text) {
  for (char c : text) {
    KeySym symbol = c == '/'   ? XK_slash
                    : c == '.' ? XK_period
                    : c == '-' ? XK_minus
                    : c == '_' ? XK_underscore
                               : XStringToKeysym(std::string(1, c).c_str());
    bool shift = c == '_' || (c >= 'A' && c <= 'Z');
    Key(display, symbol, shift ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{});
  }
}

}  // namespace lumetra::testing
