// The Xlib back end: top-level windows are the desktop's windows, managed by the window manager
// (title, class, icon, process, the close and ping protocols, no frame for a window without a
// caption, owned windows transient for their owners, "keep on top" as _NET_WM_STATE_ABOVE,
// activation through _NET_ACTIVE_WINDOW); only menus and other top-most tool windows, and the
// bands of a skin's margins, are override-redirect. Layered windows are in a 32-bit ARGB visual
// so their band pixels keep their alpha; pixels sent from the core's surfaces through a shared
// memory segment per window (MIT-SHM) on a server that takes one, else with XPutImage; the
// pointer grab of SetCapture, cursors made with XRender; the screen read back from the root
// window; the monitors (RandR), their work areas (_NET_WORKAREA) and the resolution (Xft.dpi); a
// move with the pointer handed to the window manager (_NET_WM_MOVERESIZE). X
// input is read on the thread that looks at its queue (the left and right Shift, Ctrl and Alt
// keys told apart), typed text through an input method (the desktop's, else Xlib's own, which
// composes and gives any keysym's character) and an input context per top-level window; a
// waker thread watches the connection and nudges that thread. With no window manager the layer
// stacks its windows and gives the keyboard itself.
//
// Divisions (the back end is one class, XlibBackend; its interface first, then its own parts):
//   the program's facts [IconProperty, ProgramName, ResourceDpi]
//   the connection and the screen [XlibBackend, Screen, Monitors]
//   windows [WindowCreated, WindowShown, WindowMoved, Restacked]
//   presenting, the pointer and the keyboard [Present, PointerGrabbed, KeyboardGrabbed]
//   activation, moves with the pointer, the screen read, the pump [Activated, MoveWithPointer,
//     ReadScreen, Pump]
//   window records and their properties [Entry, Describe, SetState]
//   the window manager and the screen [WindowManagerRunning, ReadScreenGeometry]
//   shared memory segments [PresentShared, Attach, TakeSpare, Release]
//   windows by handle, cursors and keys [Find, MakeCursor, VirtualKey]
//   the keyboard and the input method [TakeKeyboard, OpenInputMethod, TypedText]
//   events [Handle, Configured, WmMoveEnded, Protocol]
//   the waker [Watch]
//   state
//   making the back end [MakeXlibBackend]
#include "platform/display/display_core.h"

#include "platform/core/native_window_seam.h"
#include "platform/core/text.h"
#include "platform/core/window_seam.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <limits.h>
#include <png.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumetra::platform::display {

namespace {

// ---- the program's facts ------------------------------------------------------------------------

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

#include "ProgramIcon.inc"

// The program's icon as _NET_WM_ICON wants it: for each size its width, height and ARGB pixels,
// one CARDINAL (a long for Xlib) each.
std::vector<long> IconProperty() {
  std::vector<long> out;
  for (const auto& icon : kIcons) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, icon.png, icon.size)) continue;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
      png_image_free(&image);
      continue;
    }
    out.push_back(long(image.width));
    out.push_back(long(image.height));
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
      out.push_back(long((uint32_t(pixels[i + 3]) << 24) | (uint32_t(pixels[i + 2]) << 16) |
                         (uint32_t(pixels[i + 1]) << 8) | pixels[i]));
  }
  return out;
}

// The program's file name, the instance part of WM_CLASS.
std::string ProgramName() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("lumetra") : self.filename().string();
}

// Xft.dpi from the server's resources, or 0 when it is not set.
int ResourceDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return 0;
  std::string text = resources;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 8, "Xft.dpi:") != 0) continue;
    double dpi = std::strtod(line.c_str() + 8, nullptr);
    if (dpi >= 24 && dpi <= 960) return int(dpi + 0.5);
  }
  return 0;
}

// Set by the handler that stands in while a segment is attached; read under the back end's lock.
bool g_attachFailed = false;
int TrapAttachError(Display*, XErrorEvent*) {
  g_attachFailed = true;
  return 0;
}

// ---- the connection and the screen --------------------------------------------------------------

class XlibBackend : public IDisplayBackend {
public:
  explicit XlibBackend(Display* display) : m_display(display) {
    m_screen = DefaultScreen(display);
    m_root = RootWindow(display, m_screen);
    XVisualInfo info;
    if (XMatchVisualInfo(display, m_screen, 32, TrueColor, &info)) {
      m_argb = info.visual;
      m_argbColormap = XCreateColormap(display, m_root, m_argb, AllocNone);
    }
    XSetErrorHandler(IgnoreErrors);
    m_shared = XShmQueryExtension(display);
    static const char* const kNames[kAtomCount] = {"WM_PROTOCOLS",
                                                   "WM_DELETE_WINDOW",
                                                   "WM_TAKE_FOCUS",
                                                   "_NET_WM_PING",
                                                   "_NET_WM_NAME",
                                                   "UTF8_STRING",
                                                   "_NET_WM_PID",
                                                   "_NET_WM_ICON",
                                                   "_MOTIF_WM_HINTS",
                                                   "_NET_WM_WINDOW_TYPE",
                                                   "_NET_WM_WINDOW_TYPE_NORMAL",
                                                   "_NET_WM_WINDOW_TYPE_DIALOG",
                                                   "_NET_WM_WINDOW_TYPE_UTILITY",
                                                   "_NET_WM_STATE",
                                                   "_NET_WM_STATE_ABOVE",
                                                   "_NET_WM_STATE_SKIP_TASKBAR",
                                                   "_NET_WM_STATE_SKIP_PAGER",
                                                   "_NET_ACTIVE_WINDOW",
                                                   "_NET_SUPPORTING_WM_CHECK",
                                                   "_NET_WORKAREA",
                                                   "_NET_CURRENT_DESKTOP",
                                                   "_NET_SUPPORTED",
                                                   "_NET_WM_MOVERESIZE"};
    XInternAtoms(display, const_cast<char**>(kNames), kAtomCount, False, m_atoms);
    m_program = ProgramName();
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, HOST_NAME_MAX) == 0) m_host = host;
    m_dpi = ResourceDpi(display);
    int eventBase = 0, errorBase = 0;
    m_randr = XRRQueryExtension(display, &eventBase, &errorBase);
    if (m_randr) {
      m_randrEvent = eventBase + RRScreenChangeNotify;
      XRRSelectInput(display, m_root, RRScreenChangeNotifyMask);
    }
    // the work area and the window manager come and go, and monitors set by hand change the
    // root's configuration: the root tells of it
    XSelectInput(display, m_root, PropertyChangeMask | StructureNotifyMask);
    OpenInputMethod();
    std::thread([this] { Watch(); }).detach();
  }

  const char* Name() const override { return "xlib"; }

  void Screen(RECT& monitor, RECT& work) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_screenStale) ReadScreenGeometry();
    monitor = m_monitors.front().monitor;
    work = m_monitors.front().work;
  }

  void Monitors(std::vector<MonitorArea>& out) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_screenStale) ReadScreenGeometry();
    out = m_monitors;
  }

  int Dpi() override { return m_dpi > 0 ? m_dpi : 96; }

  // ---- windows ----------------------------------------------------------------------------------

  void WindowCreated(HWND hwnd, const RECT& rect, bool layered) override {
    std::wstring title = WindowTitle(hwnd);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_guiThread) m_guiThread = GetWindowThreadProcessId(hwnd, nullptr);
    WindowFacts facts;
    bool known = QueryWindowFacts(hwnd, facts);
    // A child window is a subwindow of its parent's, placed in the parent's client area as its
    // rectangle is.
    Window parent = m_root;
    bool child = known && (facts.style & WS_CHILD) && facts.parent;
    if (child)
      if (Entry* p = Find(facts.parent)) parent = p->window;
    // Menus and other top-most tool windows, and the bands around a skin window (layered, owned,
    // untitled, no caption), come and go with what they belong to: the window manager leaves
    // them be.
    bool popup = !child && known &&
                 (((facts.exStyle & WS_EX_TOOLWINDOW) && (facts.exStyle & WS_EX_TOPMOST)) ||
                  (layered && facts.owner && title.empty() && !(facts.style & WS_CAPTION)));
    bool managed = !child && !popup;
    XSetWindowAttributes a{};
    a.override_redirect = popup ? True : False;
    a.background_pixel = 0;
    a.border_pixel = 0;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                   ExposureMask | EnterWindowMask | LeaveWindowMask;
    // the window manager's moves and sizes come back as ConfigureNotify
    if (managed) a.event_mask |= FocusChangeMask | StructureNotifyMask;
    unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask;
    Visual* visual = DefaultVisual(m_display, m_screen);
    int depth = DefaultDepth(m_display, m_screen);
    bool argb = layered && m_argb;
    if (argb) {
      visual = m_argb;
      depth = 32;
      a.colormap = m_argbColormap;
      mask |= CWColormap;
    }
    Window w = XCreateWindow(m_display, parent, rect.left, rect.top, Extent(rect.right - rect.left),
                             Extent(rect.bottom - rect.top), 0, depth, InputOutput, visual, mask, &a);
    Entry entry;
    entry.window = w;
    // keys typed into a subwindow are read through its top-level window's input context
    entry.top = w;
    if (child)
      if (Entry* p = Find(facts.parent)) entry.top = p->top;
    if (!child) entry.ic = MakeInputContext(w, a.event_mask);
    entry.visual = visual;
    entry.depth = depth;
    entry.managed = managed;
    entry.above = (facts.exStyle & WS_EX_TOPMOST) != 0;
    entry.owned = facts.owner != nullptr;
    m_windows[hwnd] = std::move(entry);
    m_byX[w] = hwnd;
    if (m_cursor) XDefineCursor(m_display, w, m_cursor);
    if (managed) Describe(m_windows[hwnd], facts, rect, title);
  }

  void WindowTextChanged(HWND hwnd) override {
    std::wstring title = WindowTitle(hwnd);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e || !e->managed) return;
    SetTitle(e->window, title);
    XFlush(m_display);
  }

  void WindowDestroyed(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    Release(it->second.segment);
    if (it->second.ic) XDestroyIC(it->second.ic);
    XDestroyWindow(m_display, it->second.window);
    m_byX.erase(it->second.window);
    m_windows.erase(it);
    XFlush(m_display);
  }

  void WindowShown(HWND hwnd, bool visible) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e) return;
    if (visible) {
      // the icon is sent once, when a window of the taskbar first shows
      if (e->managed && !e->owned && !e->iconSent) {
        if (m_icon.empty()) m_icon = IconProperty();
        if (!m_icon.empty())
          XChangeProperty(m_display, e->window, m_atoms[kNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(m_icon.data()), int(m_icon.size()));
        e->iconSent = true;
      }
      if (!e->mapped) XMapWindow(m_display, e->window);
    } else if (e->mapped) {
      // a managed window is withdrawn, so the window manager forgets it
      if (e->managed)
        XWithdrawWindow(m_display, e->window, m_screen);
      else
        XUnmapWindow(m_display, e->window);
    }
    e->mapped = visible;
    XFlush(m_display);
  }

  void WindowMoved(HWND hwnd, const RECT& rect) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e || m_placing == hwnd) return;  // where the window manager put it
    e->moveSerial = NextRequest(m_display);
    if (e->managed && (e->asked.empty() || !Same(e->asked.back(), rect))) {
      e->asked.push_back(rect);
      if (e->asked.size() > kAskedPlaces) e->asked.erase(e->asked.begin());
    }
    XMoveResizeWindow(m_display, e->window, rect.left, rect.top, Extent(rect.right - rect.left),
                      Extent(rect.bottom - rect.top));
  }

  void Restacked(const std::vector<HWND>& bottomToTop) override {
    // "keep on top" (the extended style the window facility keeps) goes to the window manager
    std::vector<std::pair<HWND, bool>> above;
    for (HWND hwnd : bottomToTop) {
      WindowFacts facts;
      if (QueryWindowFacts(hwnd, facts)) above.emplace_back(hwnd, (facts.exStyle & WS_EX_TOPMOST) != 0);
    }
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (auto [hwnd, on] : above)
      if (Entry* e = Find(hwnd); e && e->managed && e->above != on) {
        e->above = on;
        SetState(*e, m_atoms[kNetWmStateAbove], on);
      }
    // The window manager stacks the windows it manages (transient ones above their owners, those
    // kept on top above the rest); the layer stacks the others, and every one when none runs.
    bool wm = WindowManagerRunning();
    std::vector<Window> topToBottom;
    for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it)
      if (Entry* e = Find(*it); e && (!wm || !e->managed)) topToBottom.push_back(e->window);
    if (wm)
      for (auto it = topToBottom.rbegin(); it != topToBottom.rend(); ++it) XRaiseWindow(m_display, *it);
    else if (!topToBottom.empty())
      XRestackWindows(m_display, topToBottom.data(), static_cast<int>(topToBottom.size()));
    XFlush(m_display);
  }

  // ---- presenting, the pointer and the keyboard -------------------------------------------------

  void Present(HWND hwnd, Surface& surface, const RECT& area) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    // An unmapped window keeps no pixels: it is painted whole when it is shown.
    if (!e || !e->mapped || surface.width <= 0 || surface.height <= 0) return;
    if (m_shared && PresentShared(*e, surface, area)) return;
    // The surface's BGRA rows are the little-endian 32-bit pixels both visuals take.
    XImage* image =
        XCreateImage(m_display, e->visual, e->depth, ZPixmap, 0, reinterpret_cast<char*>(surface.pixels.data()),
                     surface.width, surface.height, 32, surface.width * 4);
    if (!image) return;
    GC gc = XCreateGC(m_display, e->window, 0, nullptr);
    XPutImage(m_display, e->window, gc, image, area.left, area.top, area.left, area.top, area.right - area.left,
              area.bottom - area.top);
    XFreeGC(m_display, gc);
    image->data = nullptr;  // the surface keeps its pixels
    XDestroyImage(image);
  }

  void CursorChanged(HCURSOR handle) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Cursor cursor = MakeCursor(handle);
    if (!cursor) return;
    m_cursor = cursor;
    for (auto& [hwnd, e] : m_windows) XDefineCursor(m_display, e.window, cursor);
    XFlush(m_display);
  }

  void PointerGrabbed(HWND hwnd, bool grabbed) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (grabbed && e && e->mapped)
      XGrabPointer(m_display, e->window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                   GrabModeAsync, None, None, CurrentTime);
    else if (!grabbed)
      XUngrabPointer(m_display, CurrentTime);
    XFlush(m_display);
  }

  void KeyboardGrabbed(HWND hwnd, bool grabbed) override {
    if (!grabbed) {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      XUngrabKeyboard(m_display, CurrentTime);
      XFlush(m_display);
      return;
    }
    // another client may hold it a moment longer (the press that opened a menu, say); the
    // waits between tries leave the back end to the other threads
    for (int tries = 0; tries < 20; ++tries) {
      if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      Entry* e = Find(hwnd);
      if (!e || !e->mapped) return;
      if (XGrabKeyboard(m_display, e->window, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
        XFlush(m_display);
        return;
      }
    }
  }

  bool QueryPointer(POINT& point) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // over a window of ours the core sees the pointer move: no round trip (the root's child is a
    // window manager's frame, so it tells nothing)
    if (m_pointerOurs) return false;
    if (!XQueryPointer(m_display, m_root, &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
    // over a window of ours the core saw the pointer come (and tests may move it there by hand)
    if (child && m_byX.count(child)) return false;
    point = POINT{rootX, rootY};
    return true;
  }

  // ---- activation, moves with the pointer, the screen read, the pump ----------------------------

  void Activated(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e || !e->mapped || m_activating == hwnd) return;
    if (e->managed && WindowManagerRunning()) {
      // the window manager raises it and gives it the keyboard (WM_TAKE_FOCUS comes back)
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = e->window;
      ev.xclient.message_type = m_atoms[kNetActiveWindow];
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 1;                     // from an application
      ev.xclient.data.l[1] = long(LastUserTime());  // the user's action it answers
      XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      XSetInputFocus(m_display, e->window, RevertToParent, CurrentTime);
    }
    XFlush(m_display);  // else the keyboard moves only with the next request that goes out
  }

  bool MoveWithPointer(HWND hwnd, POINT at) override {
    WindowFacts facts;
    if (!QueryWindowFacts(hwnd, facts)) return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e || !e->managed || !e->mapped || !WindowManagerRunning() || !m_wmMoves) return false;
    // A window manager handed the move after the button went up would move the window with the
    // pointer until the next click: only while it is still down.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(m_display, m_root, &root, &child, &rootX, &rootY, &x, &y, &mask) || !(mask & Button1Mask))
      return false;
    // the press's grab (and a capture's) is let go: the window manager takes the pointer
    XUngrabPointer(m_display, CurrentTime);
    SendMoveResize(e->window, at, kMoveResizeMove);
    m_movedByWm = hwnd;
    m_moveFrom = at;
    m_moveOrigin = POINT{facts.rect.left, facts.rect.top};
    m_wmHoldsPointer = false;
    return true;
  }

  void Flush() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The requests go out; waiting for the server here would cost a round trip for every
    // present and every text drawn into memory. A segment's pixels are kept until the server
    // has read them: a write over an area it has not read yet, or a release, waits for that.
    XFlush(m_display);
  }

  unsigned long NativeWindow(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e) return 0;
    XSync(m_display, False);  // the window exists for the server before another client names it
    return e->window;
  }

  // The root window's image: what the server shows, every client's windows included.
  bool ReadScreen(const RECT& area, std::vector<uint8_t>& pixels) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    int w = area.right - area.left, h = area.bottom - area.top;
    if (w <= 0 || h <= 0) return false;
    XImage* image = XGetImage(m_display, m_root, area.left, area.top, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return false;
    pixels.assign(size_t(w) * h * 4, 255);
    bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                 image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < h; ++y) {
      uint8_t* out = pixels.data() + size_t(y) * w * 4;
      if (plain) {
        const auto* in = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * image->bytes_per_line;
        for (int x = 0; x < w; ++x) std::memcpy(out + x * 4, in + x * 4, 3);
        continue;
      }
      for (int x = 0; x < w; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        out[x * 4 + 0] = Channel(pixel, image->blue_mask);
        out[x * 4 + 1] = Channel(pixel, image->green_mask);
        out[x * 4 + 2] = Channel(pixel, image->red_mask);
      }
    }
    XDestroyImage(image);
    return true;
  }

  void Pump() override {
    // Any thread that looks at its messages pumps, but one at a time hands the server's events
    // on, in the order they came: handled side by side, a release could be posted before the
    // press that came first. Another thread meanwhile leaves them to it; the same thread may come
    // back in from a handler.
    std::unique_lock<std::recursive_mutex> handing(m_handLock, std::try_to_lock);
    if (!handing.owns_lock()) return;
    for (;;) {
      XEvent event;
      HWND hwnd = nullptr;
      {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (!XPending(m_display)) break;
        XNextEvent(m_display, &event);
        // the input method sees every event first; what it takes (a key of a composition) goes
        // no further
        if (FilteredByInputMethod(event)) continue;
        auto it = m_byX.find(event.xany.window);
        if (it != m_byX.end()) hwnd = it->second;
      }
      Handle(event, hwnd);
    }
    std::lock_guard<std::mutex> hold(m_wakeLock);
    m_drained = true;
    m_wake.notify_all();
  }

  // ---- window records and their properties ------------------------------------------------------

private:
  // A window's shared segment and the image over it, the size of the window's surface.
  struct Segment {
    // The image refers to its info by address: the info stays put as the segment passes from
    // a window to the spares and on.
    std::shared_ptr<XShmSegmentInfo> info;
    XImage* image = nullptr;
    std::vector<RECT> unread;  // the areas of puts the server may not have read yet
  };
  struct Entry {
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool mapped = false;
    Segment segment;
    bool managed = false;  // the window manager's (else a subwindow or override-redirect)
    bool owned = false;
    bool above = false;  // _NET_WM_STATE_ABOVE asked
    bool iconSent = false;
    bool framed = false;           // reparented into a window manager's frame
    unsigned long moveSerial = 0;  // of the last move asked of the server
    std::vector<RECT> asked;       // the places asked of the window manager it has not told of yet
    XIC ic = nullptr;              // a top-level window's input context
    Window top = 0;                // the top-level window whose input context reads its keys
  };

  enum AtomIndex {
    kWmProtocols,
    kWmDeleteWindow,
    kWmTakeFocus,
    kNetWmPing,
    kNetWmName,
    kUtf8String,
    kNetWmPid,
    kNetWmIcon,
    kMotifWmHints,
    kNetWmWindowType,
    kNetWmWindowTypeNormal,
    kNetWmWindowTypeDialog,
    kNetWmWindowTypeUtility,
    kNetWmState,
    kNetWmStateAbove,
    kNetWmStateSkipTaskbar,
    kNetWmStateSkipPager,
    kNetActiveWindow,
    kNetSupportingWmCheck,
    kNetWorkarea,
    kNetCurrentDesktop,
    kNetSupported,
    kNetWmMoveresize,
    kAtomCount
  };

  static std::wstring WindowTitle(HWND hwnd) {
    int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) return L"";
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(hwnd, text.data(), length + 1)));
    return text;
  }

  // WM_NAME in Latin-1 (what it cannot hold is a question mark), _NET_WM_NAME in UTF-8.
  void SetTitle(Window w, const std::wstring& title) {
    std::string latin;
    for (wchar_t c : title) latin.push_back(c > 0 && c < 256 ? char(c) : '?');
    XChangeProperty(m_display, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin.data()), int(latin.size()));
    std::string utf8 = ToUtf8(title);
    XChangeProperty(m_display, w, m_atoms[kNetWmName], m_atoms[kUtf8String], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
  }

  // What the window manager reads of a top-level window before it maps it.
  void Describe(Entry& e, const WindowFacts& facts, const RECT& rect, const std::wstring& title) {
    Window w = e.window;
    SetTitle(w, title);
    XClassHint hint;
    std::string klass = "Lumetra";
    hint.res_name = m_program.data();
    hint.res_class = klass.data();
    XSetClassHint(m_display, w, &hint);
    if (!m_host.empty()) {
      XTextProperty machine;
      char* host = m_host.data();
      if (XStringListToTextProperty(&host, 1, &machine)) {
        XSetWMClientMachine(m_display, w, &machine);
        XFree(machine.value);
      }
    }
    long pid = long(getpid());
    XChangeProperty(m_display, w, m_atoms[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom protocols[] = {m_atoms[kWmDeleteWindow], m_atoms[kWmTakeFocus], m_atoms[kNetWmPing]};
    XSetWMProtocols(m_display, w, protocols, 3);
    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    XSetWMHints(m_display, w, &wmHints);
    // the place the program gives is kept
    XSizeHints size{};
    size.flags = USPosition | USSize | PPosition | PSize;
    size.x = int(rect.left);
    size.y = int(rect.top);
    size.width = int(Extent(rect.right - rect.left));
    size.height = int(Extent(rect.bottom - rect.top));
    XSetWMNormalHints(m_display, w, &size);
    if (!(facts.style & WS_CAPTION)) {
      // a skin draws its own frame: flags (decorations given), functions, decorations (none)
      long motif[5] = {2, 0, 0, 0, 0};
      XChangeProperty(m_display, w, m_atoms[kMotifWmHints], m_atoms[kMotifWmHints], 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(motif), 5);
    }
    if (facts.owner)
      if (Entry* owner = Find(facts.owner)) XSetTransientForHint(m_display, w, owner->window);
    bool tool = (facts.exStyle & WS_EX_TOOLWINDOW) != 0;
    Atom type = !facts.owner ? m_atoms[kNetWmWindowTypeNormal]
                : tool       ? m_atoms[kNetWmWindowTypeUtility]
                             : m_atoms[kNetWmWindowTypeDialog];
    XChangeProperty(m_display, w, m_atoms[kNetWmWindowType], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    std::vector<Atom> state;
    if (e.above) state.push_back(m_atoms[kNetWmStateAbove]);
    if (tool) state.insert(state.end(), {m_atoms[kNetWmStateSkipTaskbar], m_atoms[kNetWmStateSkipPager]});
    if (!state.empty())
      XChangeProperty(m_display, w, m_atoms[kNetWmState], XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(state.data()), int(state.size()));
  }

  // A state of a managed window: asked of the window manager while it is mapped, else written
  // for it to read at the map.
  void SetState(Entry& e, Atom which, bool on) {
    if (e.mapped && WindowManagerRunning()) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = e.window;
      ev.xclient.message_type = m_atoms[kNetWmState];
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = on ? 1 : 0;  // add, remove
      ev.xclient.data.l[1] = long(which);
      ev.xclient.data.l[3] = 1;  // from an application
      XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      return;
    }
    std::vector<Atom> state = Atoms(e.window, m_atoms[kNetWmState]);
    state.erase(std::remove(state.begin(), state.end(), which), state.end());
    if (on) state.push_back(which);
    XChangeProperty(m_display, e.window, m_atoms[kNetWmState], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()), int(state.size()));
  }

  std::vector<Atom> Atoms(Window w, Atom property) {
    std::vector<Atom> out;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
      out.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
    if (data) XFree(data);
    return out;
  }

  // The CARDINALs of a property of the window (as longs), none when it has none.
  std::vector<long> Cardinals(Window w, Atom property, Atom type = XA_CARDINAL) {
    std::vector<long> out;
    Atom actual;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, w, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data) XFree(data);
    return out;
  }

  // ---- the window manager and the screen --------------------------------------------------------

  // A window manager that follows the freedesktop.org hints runs: the root names its check
  // window, which names itself. Read again after the root's property changes.
  bool WindowManagerRunning() {
    if (!m_wmStale) return m_wm;
    m_wmStale = false;
    m_wm = false;
    std::vector<long> check = Cardinals(m_root, m_atoms[kNetSupportingWmCheck], XA_WINDOW);
    if (!check.empty() && check[0]) {
      std::vector<long> self = Cardinals(Window(check[0]), m_atoms[kNetSupportingWmCheck], XA_WINDOW);
      m_wm = !self.empty() && self[0] == check[0];
      // the check window goes with its window manager
      if (m_wm) {
        m_wmCheck = Window(check[0]);
        XSelectInput(m_display, m_wmCheck, StructureNotifyMask);
      }
    }
    std::vector<Atom> supported = m_wm ? Atoms(m_root, m_atoms[kNetSupported]) : std::vector<Atom>{};
    m_wmMoves = std::find(supported.begin(), supported.end(), m_atoms[kNetWmMoveresize]) != supported.end();
    return m_wm;
  }

  // The monitors (RandR's, the primary first; else the whole screen), each with its part of the
  // work area the window manager gives (_NET_WORKAREA of the current desktop; else all of it).
  void ReadScreenGeometry() {
    m_screenStale = false;
    m_monitors.clear();
    if (m_randr) {
      int count = 0;
      if (XRRMonitorInfo* monitors = XRRGetMonitors(m_display, m_root, True, &count)) {
        for (int i = 0; i < count; ++i) {
          const XRRMonitorInfo& m = monitors[i];
          if (m.width <= 0 || m.height <= 0) continue;
          MonitorArea area{RECT{m.x, m.y, m.x + m.width, m.y + m.height}, {}};
          if (m.primary)
            m_monitors.insert(m_monitors.begin(), area);
          else
            m_monitors.push_back(area);
        }
        XRRFreeMonitors(monitors);
      }
    }
    if (m_monitors.empty())
      m_monitors.push_back(
          MonitorArea{RECT{0, 0, DisplayWidth(m_display, m_screen), DisplayHeight(m_display, m_screen)}, {}});
    std::vector<long> area = Cardinals(m_root, m_atoms[kNetWorkarea]);
    std::vector<long> desktop = Cardinals(m_root, m_atoms[kNetCurrentDesktop]);
    size_t at = desktop.empty() ? 0 : size_t(desktop[0]) * 4;
    if (at + 4 > area.size()) at = 0;
    bool given = area.size() >= at + 4 && area[at + 2] > 0 && area[at + 3] > 0;
    for (MonitorArea& m : m_monitors) {
      m.work = m.monitor;
      if (!given) continue;
      RECT cut{std::max<LONG>(m.monitor.left, LONG(area[at])), std::max<LONG>(m.monitor.top, LONG(area[at + 1])),
               std::min<LONG>(m.monitor.right, LONG(area[at] + area[at + 2])),
               std::min<LONG>(m.monitor.bottom, LONG(area[at + 1] + area[at + 3]))};
      if (cut.left < cut.right && cut.top < cut.bottom) m.work = cut;
    }
  }

  static bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  static unsigned Extent(long v) { return v > 0 ? static_cast<unsigned>(v) : 1u; }

  // A pixel's channel under its mask, scaled to eight bits.
  static uint8_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift, value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(value * 255 / max);
  }

  // ---- shared memory segments -------------------------------------------------------------------

  // Copies the area into the window's segment and has the server take it from there; false
  // when no segment can be had (the server is remote or refuses it), which ends the use of
  // segments for good.
  bool PresentShared(Entry& e, Surface& surface, const RECT& area) {
    Segment& segment = e.segment;
    if (!segment.image || segment.image->width != surface.width || segment.image->height != surface.height) {
      Release(segment);
      if (!TakeSpare(segment, e.depth, surface.width, surface.height) &&
          !Attach(segment, e, surface.width, surface.height)) {
        m_shared = false;
        return false;
      }
    }
    // The server reads a segment's area when it gets to the put: an area not read yet must not
    // change. Other areas may (a repaint puts many small ones).
    if (segment.unread.size() >= kUnreadAreas || Overlaps(segment.unread, area)) Sync();
    const size_t bytes = size_t(area.right - area.left) * 4;
    for (long row = area.top; row < area.bottom; ++row)
      std::memcpy(segment.image->data + size_t(row) * segment.image->bytes_per_line + size_t(area.left) * 4,
                  surface.Row(int(row)) + size_t(area.left) * 4, bytes);
    GC gc = XCreateGC(m_display, e.window, 0, nullptr);
    XShmPutImage(m_display, e.window, gc, segment.image, area.left, area.top, area.left, area.top,
                 Extent(area.right - area.left), Extent(area.bottom - area.top), False);
    XFreeGC(m_display, gc);
    segment.unread.push_back(area);
    return true;
  }

  bool Attach(Segment& segment, const Entry& e, int width, int height) {
    segment.info = std::make_shared<XShmSegmentInfo>();
    segment.image = XShmCreateImage(m_display, e.visual, e.depth, ZPixmap, nullptr, segment.info.get(), width, height);
    if (!segment.image) {
      segment = Segment{};
      return false;
    }
    segment.info->shmid = shmget(IPC_PRIVATE, size_t(segment.image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* memory = segment.info->shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment.info->shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      if (segment.info->shmid >= 0) shmctl(segment.info->shmid, IPC_RMID, nullptr);
      segment.image->data = nullptr;
      XDestroyImage(segment.image);
      segment = Segment{};
      return false;
    }
    segment.info->shmaddr = segment.image->data = static_cast<char*>(memory);
    segment.info->readOnly = False;
    // A server that cannot reach the segment says so only with an error, which the sync brings.
    g_attachFailed = false;
    XSetErrorHandler(TrapAttachError);
    XShmAttach(m_display, segment.info.get());
    Sync();
    XSetErrorHandler(IgnoreErrors);
    shmctl(segment.info->shmid, IPC_RMID, nullptr);  // freed once both sides let go of it
    if (g_attachFailed) {
      shmdt(segment.info->shmaddr);
      segment.image->data = nullptr;
      XDestroyImage(segment.image);
      segment = Segment{};
      return false;
    }
    return true;
  }

  // A window made again at a size had before (a skin loaded again, a dialog opened again)
  // takes a segment kept from then: no new memory to fault in on both sides, no attach.
  bool TakeSpare(Segment& segment, int depth, int width, int height) {
    for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
      if (it->image->depth == depth && it->image->width == width && it->image->height == height) {
        segment = std::move(*it);
        m_spare.erase(it);
        return true;
      }
    return false;
  }

  // Keeps the segment for a window of its size to come, up to a few; the oldest goes.
  void Release(Segment& segment) {
    if (!segment.image) return;
    m_spare.push_back(std::move(segment));
    segment = Segment{};
    if (m_spare.size() > kSpareSegments) {
      Detach(m_spare.front());
      m_spare.erase(m_spare.begin());
    }
  }

  void Detach(Segment& segment) {
    if (!segment.image) return;
    XShmDetach(m_display, segment.info.get());
    Sync();
    shmdt(segment.info->shmaddr);
    segment.image->data = nullptr;
    XDestroyImage(segment.image);
    segment = Segment{};
  }

  static bool Overlaps(const std::vector<RECT>& areas, const RECT& area) {
    for (const RECT& r : areas)
      if (r.left < area.right && area.left < r.right && r.top < area.bottom && area.top < r.bottom) return true;
    return false;
  }

  // Waits for the server to have taken every request, so every segment has been read.
  void Sync() {
    XSync(m_display, False);
    for (auto& [hwnd, e] : m_windows) e.segment.unread.clear();
    for (Segment& spare : m_spare) spare.unread.clear();
  }

  // ---- windows by handle, cursors and keys ------------------------------------------------------

  Entry* Find(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
  }

  Cursor MakeCursor(HCURSOR handle) {
    auto it = m_cursors.find(handle);
    if (it != m_cursors.end()) return it->second;
    Cursor cursor = 0;
    if (const CursorImage* image = CursorOf(handle)) {
      Pixmap pixmap = XCreatePixmap(m_display, m_root, image->width, image->height, 32);
      XImage* x = XCreateImage(m_display, m_argb ? m_argb : DefaultVisual(m_display, m_screen), 32, ZPixmap, 0,
                               const_cast<char*>(reinterpret_cast<const char*>(image->pixels.data())), image->width,
                               image->height, 32, image->width * 4);
      GC gc = XCreateGC(m_display, pixmap, 0, nullptr);
      XPutImage(m_display, pixmap, gc, x, 0, 0, 0, 0, image->width, image->height);
      XFreeGC(m_display, gc);
      x->data = nullptr;
      XDestroyImage(x);
      XRenderPictFormat* format = XRenderFindStandardFormat(m_display, PictStandardARGB32);
      Picture picture = XRenderCreatePicture(m_display, pixmap, format, 0, nullptr);
      cursor = XRenderCreateCursor(m_display, picture, image->hotX, image->hotY);
      XRenderFreePicture(m_display, picture);
      XFreePixmap(m_display, pixmap);
    } else {
      // The system cursors by their ids.
      unsigned shape = XC_left_ptr;
      if (handle == LoadCursorW(nullptr, IDC_NO)) shape = XC_X_cursor;
      if (handle == LoadCursorW(nullptr, IDC_WAIT)) shape = XC_watch;
      if (handle == LoadCursorW(nullptr, IDC_IBEAM)) shape = XC_xterm;
      if (handle == LoadCursorW(nullptr, IDC_HAND)) shape = XC_hand2;
      cursor = XCreateFontCursor(m_display, shape);
    }
    m_cursors[handle] = cursor;
    return cursor;
  }

  static int VirtualKey(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return int('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return int(sym);
    if (sym >= XK_0 && sym <= XK_9) return int(sym);
    if (sym >= XK_F1 && sym <= XK_F12) return VK_F1 + int(sym - XK_F1);
    switch (sym) {
      case XK_BackSpace:
        return VK_BACK;
      case XK_Tab:
        return VK_TAB;
      case XK_Return:
      case XK_KP_Enter:
        return VK_RETURN;
      case XK_Shift_L:
        return VK_LSHIFT;
      case XK_Shift_R:
        return VK_RSHIFT;
      case XK_Control_L:
        return VK_LCONTROL;
      case XK_Control_R:
        return VK_RCONTROL;
      case XK_Alt_L:
        return VK_LMENU;
      case XK_Alt_R:
        return VK_RMENU;
      case XK_Pause:
        return VK_PAUSE;
      case XK_Caps_Lock:
        return VK_CAPITAL;
      case XK_Escape:
        return VK_ESCAPE;
      case XK_space:
        return VK_SPACE;
      case XK_Prior:
        return VK_PRIOR;
      case XK_Next:
        return VK_NEXT;
      case XK_End:
        return VK_END;
      case XK_Home:
        return VK_HOME;
      case XK_Left:
        return VK_LEFT;
      case XK_Up:
        return VK_UP;
      case XK_Right:
        return VK_RIGHT;
      case XK_Down:
        return VK_DOWN;
      case XK_Delete:
        return VK_DELETE;
      case XK_KP_Add:
        return VK_ADD;
      case XK_KP_Subtract:
        return VK_SUBTRACT;
      default:
        return 0;
    }
  }

  // ---- the keyboard and the input method --------------------------------------------------------

  // A press in one of the layer's windows brings the keyboard to its top-level window: with no
  // window manager nothing else takes it back from another client's window that had it (a page
  // drawn inside the layer's window), and the layer hands the keys on to its own focus.
  void TakeKeyboard(HWND hwnd, Time time) {
    WindowFacts facts;
    for (int depth = 0; depth < 64 && QueryWindowFacts(hwnd, facts) && (facts.style & WS_CHILD) && facts.parent;
         ++depth)
      hwnd = facts.parent;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e || !e->mapped) return;
    XSetInputFocus(m_display, e->window, RevertToParent, time);
    XFlush(m_display);
  }

  // The desktop's input method (XMODIFIERS), else Xlib's own; none when Xlib has no support for
  // the locale. Its contexts show no preedit or status of their own: a composition is the input
  // method's window's, the window gets what it commits.
  void OpenInputMethod() {
    if (!XSupportsLocale()) return;
    if (XSetLocaleModifiers("")) m_im = XOpenIM(m_display, nullptr, nullptr, nullptr);
    if (!m_im && XSetLocaleModifiers("@im=none")) m_im = XOpenIM(m_display, nullptr, nullptr, nullptr);
    if (!m_im) return;
    XIMCallback gone{reinterpret_cast<XPointer>(this), &XlibBackend::InputMethodGone};
    XSetIMValues(m_im, XNDestroyCallback, &gone, nullptr);
  }

  // The input method's server went away: its contexts with it, and keys are read without one.
  static void InputMethodGone(XIM, XPointer self, XPointer) {
    auto* backend = reinterpret_cast<XlibBackend*>(self);
    std::lock_guard<std::recursive_mutex> hold(backend->m_lock);
    backend->m_im = nullptr;
    for (auto& [hwnd, entry] : backend->m_windows) entry.ic = nullptr;
  }

  // An input context for a top-level window, which also selects the events its input method
  // asks for; null without an input method.
  XIC MakeInputContext(Window w, long eventMask) {
    if (!m_im) return nullptr;
    XIC ic = XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow, w,
                       nullptr);
    long wanted = 0;
    if (ic && !XGetICValues(ic, XNFilterEvents, &wanted, nullptr) && (wanted & ~eventMask))
      XSelectInput(m_display, w, eventMask | wanted);
    return ic;
  }

  // Under m_lock: the input context the keys of an X window of the layer are read through.
  XIC InputContextOf(Window w) {
    auto it = m_byX.find(w);
    Entry* e = it == m_byX.end() ? nullptr : Find(it->second);
    if (!e) return nullptr;
    auto top = m_byX.find(e->top);
    Entry* t = top == m_byX.end() ? nullptr : Find(top->second);
    return t ? t->ic : nullptr;
  }

  // Under m_lock. A key goes to the input method of its top-level window's context.
  bool FilteredByInputMethod(XEvent& event) {
    if (!m_im) return false;
    Window focus = None;
    if (event.type == KeyPress || event.type == KeyRelease) {
      auto it = m_byX.find(event.xkey.window);
      if (Entry* e = it == m_byX.end() ? nullptr : Find(it->second)) focus = e->top;
    }
    return XFilterEvent(&event, focus) == True;
  }

  // What a key press types, and its keysym: the input method's text (UTF-8); without a context,
  // the key's own character, as ISO 8859-1 from XLookupString or from a Unicode keysym.
  std::wstring TypedText(XKeyEvent& key, KeySym& sym) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    sym = NoSymbol;
    if (XIC ic = InputContextOf(key.window)) {
      std::string utf8(64, '\0');
      Status status = 0;
      int n = Xutf8LookupString(ic, &key, utf8.data(), static_cast<int>(utf8.size()), &sym, &status);
      if (status == XBufferOverflow && n > 0) {
        utf8.resize(static_cast<size_t>(n));
        n = Xutf8LookupString(ic, &key, utf8.data(), n, &sym, &status);
      }
      if (status != XLookupKeySym && status != XLookupBoth) sym = NoSymbol;
      if (status != XLookupChars && status != XLookupBoth) n = 0;
      utf8.resize(static_cast<size_t>(std::max(n, 0)));
      return FromUtf8(utf8);
    }
    char bytes[8] = {};
    int n = XLookupString(&key, bytes, sizeof(bytes), &sym, nullptr);
    if (sym >= 0x01000100 && sym <= 0x0110FFFF) return std::wstring(1, static_cast<wchar_t>(sym - 0x01000000));
    return n == 1 ? std::wstring(1, static_cast<wchar_t>(static_cast<unsigned char>(bytes[0]))) : std::wstring();
  }

  // ---- events -----------------------------------------------------------------------------------

  // The wheel's buttons (up, down, left, right) scroll: they leave the keyboard where it is.
  static bool IsWheel(unsigned button) { return button >= Button4 && button <= 7; }

  void Handle(XEvent& event, HWND hwnd) {
    if (m_randr && event.type == m_randrEvent) {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      XRRUpdateConfiguration(&event);
      m_screenStale = true;
      return;
    }
    WmMoveEnded(event);
    switch (event.type) {
      case ReparentNotify:
        if (hwnd) {
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          if (Entry* e = Find(hwnd)) e->framed = event.xreparent.parent != m_root;
        }
        break;
      case PropertyNotify:
        if (event.xproperty.window == m_root) {
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          if (event.xproperty.atom == m_atoms[kNetSupportingWmCheck] || event.xproperty.atom == m_atoms[kNetSupported])
            m_wmStale = true;
          if (event.xproperty.atom == m_atoms[kNetWorkarea] || event.xproperty.atom == m_atoms[kNetCurrentDesktop])
            m_screenStale = true;
        }
        break;
      case DestroyNotify:
        if (!hwnd) {
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          if (m_wmCheck && event.xdestroywindow.window == m_wmCheck) {
            m_wmStale = true;
            m_wmCheck = 0;
          }
        }
        break;
      case ClientMessage:
        if (hwnd && event.xclient.message_type == m_atoms[kWmProtocols]) Protocol(event, hwnd);
        break;
      case ConfigureNotify:
        if (hwnd && event.xconfigure.window == event.xany.window) Configured(event.xconfigure, hwnd);
        if (event.xconfigure.window == m_root) {
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          m_screenStale = true;
        }
        break;
      case FocusIn:
        // the window manager gave a window the keyboard: it is the active one
        if (hwnd && event.xfocus.mode != NotifyGrab && event.xfocus.detail != NotifyPointer) {
          {
            std::lock_guard<std::recursive_mutex> hold(m_lock);
            m_activating = hwnd;
          }
          InputActivate(hwnd);
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          m_activating = nullptr;
        }
        if (hwnd) {
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          if (XIC ic = InputContextOf(event.xfocus.window)) XSetICFocus(ic);
        }
        break;
      case FocusOut:
        if (hwnd) {
          std::lock_guard<std::recursive_mutex> hold(m_lock);
          if (XIC ic = InputContextOf(event.xfocus.window)) XUnsetICFocus(ic);
        }
        break;
      case MappingNotify:
        // a keyboard changed its layout: keys are read by the new one
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case MotionNotify:
        InputPointerMove(event.xmotion.x_root, event.xmotion.y_root);
        break;
      case EnterNotify:
        m_pointerOurs = hwnd != nullptr;
        break;
      case LeaveNotify:
        if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior) {
          m_pointerOurs = false;
          InputPointerLeft();  // the windows that wait for the pointer's leave hear of it
        } else if (event.xcrossing.mode == NotifyUngrab && event.xcrossing.detail != NotifyInferior) {
          // a menu's grab ended with the pointer elsewhere (a press outside it): where it is now
          // is asked of the server, until it comes back onto a window of ours
          m_pointerOurs = false;
        }
        break;
      case ButtonPress:
      case ButtonRelease: {
        bool down = event.type == ButtonPress;
        NoteTime(event.xbutton.time);
        if (down && hwnd && !IsWheel(event.xbutton.button)) TakeKeyboard(hwnd, event.xbutton.time);
        InputPointerMove(event.xbutton.x_root, event.xbutton.y_root);
        unsigned b = event.xbutton.button;
        if (b == Button4 || b == Button5) {
          if (down) InputWheel(b == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
        } else if (b >= Button1 && b <= Button3) {
          // X numbers the middle button 2; the core, as Windows, the right one.
          InputButton(b == Button1 ? 1 : b == Button2 ? 3 : 2, down);
        }
        break;
      }
      case KeyPress:
      case KeyRelease: {
        NoteTime(event.xkey.time);
        const bool down = event.type == KeyPress;
        KeySym sym = NoSymbol;
        std::wstring text;
        if (down) {
          text = TypedText(event.xkey, sym);
        } else {
          char ignored[8];
          XLookupString(&event.xkey, ignored, sizeof(ignored), &sym, nullptr);
        }
        int vk = VirtualKey(XLookupKeysym(&event.xkey, 0));
        if (!vk) vk = VirtualKey(sym);
        if (!down) {
          if (vk) InputKey(vk, false, 0);
        } else if (vk && (text.empty() || (text.size() == 1 && text[0] < 0x10000))) {
          // a key of its own code that types a character of the basic plane, as on Windows
          InputKey(vk, true, text.empty() ? 0 : text[0]);
        } else {
          // the key (if it has a code), then what it typed as characters of their own: a
          // composition's text, a letter of a key no code names, a character beyond the plane
          if (vk) InputKey(vk, true, 0);
          InputText(text);
        }
        break;
      }
      case Expose:
        if (hwnd) {
          RECT r{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                 event.xexpose.y + event.xexpose.height};
          InvalidateRect(hwnd, &r, FALSE);
        }
        break;
      default:
        break;
    }
  }

  // A managed window moved or sized by the window manager (a move with the keyboard or Alt and
  // the pointer, its placement): the window's rectangle follows, and it hears WM_MOVE and WM_SIZE.
  // The window manager's own notice is in root coordinates; the server's is in the parent's, the
  // root's for a window on the root. Inside a frame the server's notice of the size alone is no
  // news (the window manager tells of a move itself; the frame's place read later than the notice
  // was made may be that of another moment, such as the screen's corner while the window manager
  // frames the window); of a new size, where the window is now is asked.
  void Configured(const XConfigureEvent& c, HWND hwnd) {
    RECT was;
    if (!GetWindowRect(hwnd, &was)) return;
    RECT now{c.x, c.y, c.x + c.width, c.y + c.height};
    {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      Entry* e = Find(hwnd);
      // a move of ours the server had not done yet: a later notice tells where it went
      if (!e || !e->managed || c.serial < e->moveSerial) return;
      if (!c.send_event && e->framed) {
        if (was.right - was.left == c.width && was.bottom - was.top == c.height) return;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(m_display, e->window, m_root, 0, 0, &x, &y, &child)) return;
        now = RECT{x, y, x + c.width, y + c.height};
      }
      // the window manager tells of the program's moves in their turn: one before the last asked
      // is already behind
      auto asked = std::find_if(e->asked.begin(), e->asked.end(), [&](const RECT& r) { return Same(r, now); });
      if (asked != e->asked.end()) {
        bool last = asked + 1 == e->asked.end();
        e->asked.erase(e->asked.begin(), asked + 1);
        if (!last) return;
      }
    }
    if (Same(was, now)) return;
    {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      m_placing = hwnd;
    }
    SetWindowPos(hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      m_placing = nullptr;
    }
    if (was.left != now.left || was.top != now.top) TellMoved(hwnd);
  }

  // WM_MOVE, with the client area's new corner, as a window moved by the system hears it.
  static void TellMoved(HWND hwnd) {
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    SendMessageW(hwnd, WM_MOVE, 0, LPARAM((uint32_t(uint16_t(client.y)) << 16) | uint16_t(client.x)));
  }

  static constexpr long kMoveResizeMove = 8, kMoveResizeCancel = 11;

  void SendMoveResize(Window w, POINT at, long direction) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = m_atoms[kNetWmMoveresize];
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = at.x;
    ev.xclient.data.l[1] = at.y;
    ev.xclient.data.l[2] = direction;
    ev.xclient.data.l[3] = Button1;
    ev.xclient.data.l[4] = 1;  // from an application
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(m_display);
  }

  // The window manager's move with the pointer ends when it lets go of it: after its grab began
  // (the window left for the grab), the first pointer event that reaches the program again, or a
  // new press. A release that reaches the program came before the window manager took the
  // pointer: the move it has not begun is called off (it would move the window with the pointer
  // until the next click) and the layer puts the window where the release would have left it.
  // The window hears WM_EXITSIZEMOVE.
  void WmMoveEnded(const XEvent& event) {
    HWND moved = nullptr;
    bool finish = false;
    POINT to{};
    {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      if (!m_movedByWm) return;
      bool crossing = event.type == EnterNotify || event.type == LeaveNotify;
      if (crossing && event.xcrossing.mode == NotifyGrab) {
        m_wmHoldsPointer = true;
        return;
      }
      bool pointer = crossing || event.type == MotionNotify || event.type == ButtonRelease;
      finish = event.type == ButtonRelease && !m_wmHoldsPointer;
      if (finish) {
        if (Entry* e = Find(m_movedByWm))
          SendMoveResize(e->window, POINT{event.xbutton.x_root, event.xbutton.y_root}, kMoveResizeCancel);
        to = POINT{m_moveOrigin.x + event.xbutton.x_root - m_moveFrom.x,
                   m_moveOrigin.y + event.xbutton.y_root - m_moveFrom.y};
      } else if (event.type != ButtonPress && !(m_wmHoldsPointer && pointer)) {
        return;
      }
      moved = std::exchange(m_movedByWm, nullptr);
      m_wmHoldsPointer = false;
    }
    if (finish) {
      SetWindowPos(moved, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      TellMoved(moved);
    }
    PostMessageW(moved, WM_EXITSIZEMOVE, 0, 0);
  }

  void NoteTime(Time time) {
    HandOverUserTime(time);  // the user's latest action, for what this process brings forward
  }

  // The window manager's protocols: its close is the window's WM_CLOSE (the program's own close
  // path), refused while a modal dialog has the window disabled, as a disabled window's close
  // button does nothing; the keyboard given where it asks, its ping answered.
  void Protocol(XEvent& event, HWND hwnd) {
    Atom which = Atom(event.xclient.data.l[0]);
    if (which == m_atoms[kWmDeleteWindow]) {
      if (IsWindowEnabled(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return;
    }
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (which == m_atoms[kWmTakeFocus]) {
      Entry* e = Find(hwnd);
      if (e && e->mapped && IsWindowEnabled(hwnd))
        XSetInputFocus(m_display, e->window, RevertToParent, Time(event.xclient.data.l[1]));
    } else if (which == m_atoms[kNetWmPing]) {
      XEvent reply = event;
      reply.xclient.window = m_root;
      XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &reply);
    }
    XFlush(m_display);
  }

  // ---- the waker --------------------------------------------------------------------------------

  // Waits for the connection to have something to read, nudges the GUI thread to pump, and
  // waits for the pump before it looks again. Nothing to read, it sleeps: a program at rest
  // wakes for nothing.
  void Watch() {
    int fd = ConnectionNumber(m_display);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) <= 0) continue;
      DWORD thread;
      {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        thread = m_guiThread;
      }
      if (!thread) continue;
      std::unique_lock<std::mutex> hold(m_wakeLock);
      m_drained = false;
      PostThreadMessageW(thread, WM_NULL, 0, 0);
      m_wake.wait_for(hold, std::chrono::milliseconds(200), [this] { return m_drained; });
    }
  }

  // ---- state ------------------------------------------------------------------------------------

  Display* m_display;
  XIM m_im = nullptr;  // under m_lock
  int m_screen = 0;
  Window m_root = 0;
  Visual* m_argb = nullptr;
  Colormap m_argbColormap = 0;
  Cursor m_cursor = 0;
  // All guarded by m_lock; the connection too.
  std::recursive_mutex m_lock;
  std::recursive_mutex m_handLock;  // held by the thread handing the events on
  std::map<HWND, Entry> m_windows;
  std::map<Window, HWND> m_byX;
  std::atomic<bool> m_pointerOurs{false};  // the pointer is over a window of ours
  std::map<HCURSOR, Cursor> m_cursors;
  DWORD m_guiThread = 0;
  Atom m_atoms[kAtomCount] = {};
  std::string m_program, m_host;
  std::vector<long> m_icon;  // _NET_WM_ICON, made at the first window shown
  int m_dpi = 0;
  bool m_randr = false;
  int m_randrEvent = -1;
  bool m_screenStale = true;
  std::vector<MonitorArea> m_monitors{MonitorArea{}};  // the primary first; never empty
  bool m_wmStale = true, m_wm = false;
  bool m_wmMoves = false;              // the window manager takes _NET_WM_MOVERESIZE
  HWND m_movedByWm = nullptr;          // moved by the window manager with the pointer, until it lets go
  bool m_wmHoldsPointer = false;       // and its grab of the pointer has begun
  POINT m_moveFrom{}, m_moveOrigin{};  // where the pointer and the window were when it was handed over
  Window m_wmCheck = 0;
  HWND m_activating = nullptr;   // being activated because the server gave it the keyboard
  HWND m_placing = nullptr;      // taking the place the window manager gave it
  bool m_shared = false;         // segments are in use: the server has MIT-SHM and took the last one
  std::vector<Segment> m_spare;  // attached, of no window, oldest first
  static constexpr size_t kSpareSegments = 2;
  static constexpr size_t kAskedPlaces = 8;
  static constexpr size_t kUnreadAreas = 64;  // past so many puts without a wait, wait
  std::mutex m_wakeLock;
  std::condition_variable m_wake;
  bool m_drained = true;  // guarded by m_wakeLock
};

}  // namespace

// ---- making the back end ------------------------------------------------------------------------

std::unique_ptr<IDisplayBackend> MakeXlibBackend() {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<XlibBackend>(display);
}

}  // namespace lumetra::platform::display
