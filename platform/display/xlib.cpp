// The Xlib back end: every window an override-redirect X window at its screen rectangle (no
// window manager decorates or moves it), layered ones in a 32-bit ARGB visual so their band
// pixels keep their alpha; pixels sent from the core's surfaces through a shared memory segment
// per window (MIT-SHM) on a server that takes one, else with XPutImage; the Z order, the
// pointer grab of SetCapture, cursors made with XRender; the screen read back from the root
// window. X input is read on the thread that looks at its queue (the left and right Shift, Ctrl
// and Alt keys told apart); a waker thread watches the connection and nudges that thread.
#include "platform/display/display_core.h"

#include "platform/core/window_seam.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace lumetra::platform::display {

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Set by the handler that stands in while a segment is attached; read under the back end's lock.
bool g_attachFailed = false;
int TrapAttachError(Display*, XErrorEvent*) {
  g_attachFailed = true;
  return 0;
}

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
    std::thread([this] { Watch(); }).detach();
  }

  const char* Name() const override { return "xlib"; }

  void Screen(RECT& monitor, RECT& work) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    monitor = RECT{0, 0, DisplayWidth(m_display, m_screen), DisplayHeight(m_display, m_screen)};
    work = monitor;
  }

  void WindowCreated(HWND hwnd, const RECT& rect, bool layered) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_guiThread) m_guiThread = GetWindowThreadProcessId(hwnd, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    a.border_pixel = 0;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                   ExposureMask | EnterWindowMask | LeaveWindowMask;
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
    // A child window is a subwindow of its parent's, placed in the parent's client area as its
    // rectangle is.
    Window parent = m_root;
    WindowFacts facts;
    if (QueryWindowFacts(hwnd, facts) && (facts.style & WS_CHILD) && facts.parent)
      if (Entry* p = Find(facts.parent)) parent = p->window;
    Window w = XCreateWindow(m_display, parent, rect.left, rect.top, Extent(rect.right - rect.left),
                             Extent(rect.bottom - rect.top), 0, depth, InputOutput, visual, mask, &a);
    m_windows[hwnd] = Entry{w, visual, depth, false, Segment{}};
    m_byX[w] = hwnd;
    if (m_cursor) XDefineCursor(m_display, w, m_cursor);
  }

  void WindowDestroyed(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    Release(it->second.segment);
    XDestroyWindow(m_display, it->second.window);
    m_byX.erase(it->second.window);
    m_windows.erase(it);
    XFlush(m_display);
  }

  void WindowShown(HWND hwnd, bool visible) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e) return;
    if (visible)
      XMapWindow(m_display, e->window);
    else
      XUnmapWindow(m_display, e->window);
    e->mapped = visible;
    XFlush(m_display);
  }

  void WindowMoved(HWND hwnd, const RECT& rect) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e) return;
    XMoveResizeWindow(m_display, e->window, rect.left, rect.top, Extent(rect.right - rect.left),
                      Extent(rect.bottom - rect.top));
  }

  void Restacked(const std::vector<HWND>& bottomToTop) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::vector<Window> topToBottom;
    for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it)
      if (Entry* e = Find(*it)) topToBottom.push_back(e->window);
    if (!topToBottom.empty()) XRestackWindows(m_display, topToBottom.data(), static_cast<int>(topToBottom.size()));
  }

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

  void Activated(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Entry* e = Find(hwnd);
    if (!e || !e->mapped) return;
    XSetInputFocus(m_display, e->window, RevertToParent, CurrentTime);
    XFlush(m_display);  // else the keyboard moves only with the next request that goes out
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
        auto it = m_byX.find(event.xany.window);
        if (it != m_byX.end()) hwnd = it->second;
      }
      Handle(event, hwnd);
    }
    std::lock_guard<std::mutex> hold(m_wakeLock);
    m_drained = true;
    m_wake.notify_all();
  }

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
    Window window;
    Visual* visual;
    int depth;
    bool mapped;
    Segment segment;
  };

  static unsigned Extent(long v) { return v > 0 ? static_cast<unsigned>(v) : 1u; }

  // A pixel's channel under its mask, scaled to eight bits.
  static uint8_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift, value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(value * 255 / max);
  }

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

  // The wheel's buttons (up, down, left, right) scroll: they leave the keyboard where it is.
  static bool IsWheel(unsigned button) { return button >= Button4 && button <= 7; }

  void Handle(XEvent& event, HWND hwnd) {
    switch (event.type) {
      case MotionNotify:
        InputPointerMove(event.xmotion.x_root, event.xmotion.y_root);
        break;
      case EnterNotify:
        m_pointerOurs = hwnd != nullptr;
        break;
      case LeaveNotify:
        if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior) m_pointerOurs = false;
        break;
      case ButtonPress:
      case ButtonRelease: {
        bool down = event.type == ButtonPress;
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
        char text[8] = {};
        KeySym sym = 0;
        int n = XLookupString(&event.xkey, text, sizeof(text), &sym, nullptr);
        int vk = VirtualKey(XLookupKeysym(&event.xkey, 0));
        if (!vk) vk = VirtualKey(sym);
        wchar_t character = n == 1 ? static_cast<wchar_t>(static_cast<unsigned char>(text[0])) : 0;
        if (vk) InputKey(vk, event.type == KeyPress, character);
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

  // Waits for the connection to have something to read, nudges the GUI thread to pump, and
  // waits for the pump before it looks again.
  void Watch() {
    int fd = ConnectionNumber(m_display);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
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

  Display* m_display;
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
  bool m_shared = false;         // segments are in use: the server has MIT-SHM and took the last one
  std::vector<Segment> m_spare;  // attached, of no window, oldest first
  static constexpr size_t kSpareSegments = 2;
  static constexpr size_t kUnreadAreas = 64;  // past so many puts without a wait, wait
  std::mutex m_wakeLock;
  std::condition_variable m_wake;
  bool m_drained = true;  // guarded by m_wakeLock
};

}  // namespace

std::unique_ptr<IDisplayBackend> MakeXlibBackend() {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<XlibBackend>(display);
}

}  // namespace lumetra::platform::display
