// The notification area on an X display: each icon is a small window docked in the screen's
// system tray (freedesktop.org system-tray protocol: a dock request to the owner of
// "_NET_SYSTEM_TRAY_S<screen>", the window embedded by XEmbed), drawn at the size the tray gives
// it in the visual the tray names ("_NET_SYSTEM_TRAY_VISUAL", with alpha when it has some; in
// one without, the picture blended over the tray's own background); its tip shows while the
// pointer rests on it; balloons are the tray's balloon messages, and presses on an icon come
// back as the owner window's callback message, the layer told where the pointer was. One
// connection and one thread of its own serve every icon of the process. Icons are kept while no
// tray runs and dock when one appears (its "MANAGER" message on the root window), again after a
// tray goes away and another takes its place.
#include "platform/shell/notify_host.h"

#include "platform/core/native_window_seam.h"
#include "platform/core/text.h"

#include <win/gdi.h>
#include <win/window.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::platform::shell {

namespace {

constexpr long kDockRequest = 0;    // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kBeginMessage = 1;   // SYSTEM_TRAY_BEGIN_MESSAGE
constexpr long kCancelMessage = 2;  // SYSTEM_TRAY_CANCEL_MESSAGE
constexpr unsigned kDoubleClickMs = 500;
constexpr int kIconSize = 22;  // until the tray gives a size
constexpr auto kTipDelay = std::chrono::milliseconds(600);

using Clock = std::chrono::steady_clock;

// A tray is another client: its windows (and the icons it embedded) can go at any moment, so a
// request naming one may fail. Xlib's default answer to such an error ends the process; errors
// on our own connection are counted and ignored, others go to the handler there was before.
std::atomic<Display*> g_ourDisplay{nullptr};
XErrorHandler g_previousHandler = nullptr;
std::atomic<unsigned long> g_ignoredErrors{0};

int OnXError(Display* display, XErrorEvent* error) {
  if (display == g_ourDisplay.load()) {
    ++g_ignoredErrors;
    return 0;
  }
  return g_previousHandler ? g_previousHandler(display, error) : 0;
}

// A value of 0..255 put into the bits of a visual's channel mask.
unsigned long IntoMask(unsigned value, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  unsigned long scaled = bits >= 8 ? (static_cast<unsigned long>(value) << (bits - 8)) : (value >> (8 - bits));
  return (scaled << shift) & mask;
}

// A visual's channel of a pixel as 0..255.
unsigned OutOfMask(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  unsigned long value = (pixel & mask) >> shift;
  return bits >= 8 ? unsigned(value >> (bits - 8)) : unsigned(value * 255 / ((1ul << bits) - 1));
}

struct Docked {
  HWND window = nullptr;
  UINT id = 0;
  IconLook look;
  Time lastPress = 0;
  bool docked = false;  // a dock request went to the tray there is now
  VisualID visual = 0;  // the visual the window was made in
  int width = kIconSize, height = kIconSize;
};

class XTray : public NotifyHost {
public:
  bool Open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    XInitThreads();
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return false;
    g_ourDisplay = m_display;
    g_previousHandler = XSetErrorHandler(OnXError);
    m_screen = DefaultScreen(m_display);
    m_root = RootWindow(m_display, m_screen);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(m_screen);
    m_selection = XInternAtom(m_display, selection.c_str(), False);
    m_manager = XInternAtom(m_display, "MANAGER", False);
    m_opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_messageData = XInternAtom(m_display, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    m_trayVisualAtom = XInternAtom(m_display, "_NET_SYSTEM_TRAY_VISUAL", False);
    m_xembedInfo = XInternAtom(m_display, "_XEMBED_INFO", False);
    UseVisual(XVisualIDFromVisual(DefaultVisual(m_display, m_screen)));
    // a tray that starts announces itself to the root window's structure listeners
    XSelectInput(m_display, m_root, StructureNotifyMask);
    XFlush(m_display);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Run(); }).detach();  // lives as long as the process
    return true;
  }

  bool Add(HWND window, UINT id, const IconLook& look) override {
    std::lock_guard<std::mutex> hold(m_lock);
    XLockDisplay(m_display);
    // one icon per owner and id: a newer add replaces what an earlier one left
    for (auto it = m_icons.begin(); it != m_icons.end(); ++it)
      if (it->second.window == window && it->second.id == id) {
        XDestroyWindow(m_display, it->first);
        m_icons.erase(it);
        break;
      }
    Docked icon;
    icon.window = window;
    icon.id = id;
    icon.look = look;
    Window x = MakeIconWindow(icon);
    m_icons[x] = icon;
    Sync();
    bool docked = m_icons.count(x) ? m_icons[x].docked : false;
    XFlush(m_display);
    LetGo();
    Report();
    return docked;
  }

  void Update(HWND window, UINT id, const IconLook& look) override {
    std::lock_guard<std::mutex> hold(m_lock);
    XLockDisplay(m_display);
    for (auto& [x, icon] : m_icons)
      if (icon.window == window && icon.id == id) {
        icon.look = look;
        Draw(x, icon);
      }
    XFlush(m_display);
    LetGo();
  }

  void Remove(HWND window, UINT id) override {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_icons.begin(); it != m_icons.end(); ++it)
      if (it->second.window == window && it->second.id == id) {
        XLockDisplay(m_display);
        if (m_tipFor == it->first) HideTip();
        XDestroyWindow(m_display, it->first);  // may be gone with its tray already
        XFlush(m_display);
        LetGo();
        m_icons.erase(it);
        return;
      }
  }

  // The title and the text as one message: the protocol carries text only.
  void Balloon(HWND window, UINT id, const std::wstring& title, const std::wstring& text, DWORD,
               UINT timeout) override {
    std::lock_guard<std::mutex> hold(m_lock);
    Window icon = None;
    for (auto& [x, docked] : m_icons)
      if (docked.window == window && docked.id == id && docked.docked) icon = x;
    if (icon == None || m_tray == None) return;
    XLockDisplay(m_display);
    if (m_lastMessage) SendOpcode(m_tray, icon, kCancelMessage, m_lastMessage, 0, 0);
    if (!text.empty()) {
      std::string bytes = lumetra::platform::Utf8(title.empty() ? text : title + L"\n" + text);
      long messageId = ++m_lastMessage;
      SendOpcode(m_tray, icon, kBeginMessage, static_cast<long>(timeout), static_cast<long>(bytes.size()), messageId);
      for (size_t at = 0; at < bytes.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = icon;
        event.xclient.message_type = m_messageData;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, bytes.data() + at, std::min<size_t>(20, bytes.size() - at));
        XSendEvent(m_display, m_tray, False, NoEventMask, &event);
      }
    } else {
      m_lastMessage = 0;
    }
    XFlush(m_display);
    LetGo();
  }

private:
  // Lets go of the display on another thread than the icons' own: a round trip made there may
  // have read events off the connection into Xlib's queue, where the thread's poll does not
  // see them, so the thread is woken for them.
  void LetGo() {
    const bool queued = XQLength(m_display) > 0;
    XUnlockDisplay(m_display);
    if (queued && m_wake >= 0) eventfd_write(m_wake, 1);
  }

  // Makes the visual of that id the one new icon windows get (with m_lock and the display
  // held, or before the thread runs).
  void UseVisual(VisualID id) {
    XVisualInfo wanted{};
    wanted.visualid = id;
    wanted.screen = m_screen;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(m_display, VisualIDMask | VisualScreenMask, &wanted, &count);
    if (!found || count == 0 || found->c_class != TrueColor) {
      if (found) XFree(found);
      if (id != XVisualIDFromVisual(DefaultVisual(m_display, m_screen)))
        UseVisual(XVisualIDFromVisual(DefaultVisual(m_display, m_screen)));
      return;
    }
    if (m_colormap && m_colormap != DefaultColormap(m_display, m_screen)) XFreeColormap(m_display, m_colormap);
    m_visual = found->visual;
    m_visualId = found->visualid;
    m_depth = found->depth;
    m_alpha = found->depth == 32;
    m_colormap = found->visual == DefaultVisual(m_display, m_screen)
                     ? DefaultColormap(m_display, m_screen)
                     : XCreateColormap(m_display, m_root, found->visual, AllocNone);
    XFree(found);
  }

  // With m_lock and the display held.
  Window MakeIconWindow(Docked& icon) {
    XSetWindowAttributes a{};
    a.event_mask =
        ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
    a.border_pixel = 0;
    a.colormap = m_colormap;
    unsigned long mask = CWEventMask | CWBorderPixel | CWColormap;
    if (m_alpha) {
      a.background_pixel = 0;  // see-through where the icon is
      mask |= CWBackPixel;
    } else {
      a.background_pixmap = ParentRelative;  // the tray's own background
      mask |= CWBackPixmap;
    }
    Window x =
        XCreateWindow(m_display, m_root, 0, 0, kIconSize, kIconSize, 0, m_depth, InputOutput, m_visual, mask, &a);
    unsigned long info[2] = {0, 1};  // XEmbed version 0, mapped
    XChangeProperty(m_display, x, m_xembedInfo, m_xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(info), 2);
    XStoreName(m_display, x, "lumetra notification icon");
    std::string program = program_invocation_short_name;
    XClassHint hint{program.data(), program.data()};
    XSetClassHint(m_display, x, &hint);
    XSizeHints size{};
    size.flags = PMinSize | PBaseSize;
    size.min_width = size.min_height = 16;
    size.base_width = size.base_height = kIconSize;
    XSetWMNormalHints(m_display, x, &size);
    icon.visual = m_visualId;
    icon.width = icon.height = kIconSize;
    return x;
  }

  // Draws the icon's picture over the window, as large as fits and centred (with m_lock and
  // the display held). In a visual with alpha the picture goes as it is; in one without, over
  // the tray's background that the window shows (its parent's), read back from the server; where
  // that cannot be read, the background shows where the picture is more than half see-through.
  void Draw(Window x, const Docked& icon) {
    const int w = icon.width, h = icon.height;
    if (w <= 0 || h <= 0) return;
    XClearWindow(m_display, x);
    int side = std::min(w, h);
    IconImage picture = icon.look.image.Scaled(side, side);
    if (picture.Empty()) return;
    XVisualInfo wanted{};
    wanted.visualid = icon.visual;
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(m_display, VisualIDMask, &wanted, &count);
    if (!info || count == 0) {
      if (info) XFree(info);
      return;
    }
    const bool alpha = info->depth == 32;
    const unsigned long alphaMask = alpha ? ~(info->red_mask | info->green_mask | info->blue_mask) & 0xFFFFFFFFul : 0;
    const int left = (w - side) / 2, top = (h - side) / 2;
    XImage* under =
        alpha ? nullptr : XGetImage(m_display, x, left, top, unsigned(side), unsigned(side), AllPlanes, ZPixmap);
    XImage* image = XCreateImage(m_display, info->visual, unsigned(info->depth), ZPixmap, 0, nullptr, unsigned(side),
                                 unsigned(side), 32, 0);
    if (!image) {
      if (under) XDestroyImage(under);
      XFree(info);
      return;
    }
    image->data = static_cast<char*>(std::calloc(size_t(image->bytes_per_line) * side, 1));
    const int stride = (side + 7) / 8;
    std::vector<char> mask(size_t(stride) * side, 0);
    for (int py = 0; py < side; ++py)
      for (int px = 0; px < side; ++px) {
        const uint8_t* p = &picture.bgra[(size_t(py) * side + px) * 4];
        unsigned a = p[3];
        unsigned r = p[2], g = p[1], b = p[0];
        if (alpha) {
          r = r * a / 255, g = g * a / 255, b = b * a / 255;  // the compositor takes them premultiplied
        } else if (under) {
          unsigned long behind = XGetPixel(under, px, py);
          r = (r * a + OutOfMask(behind, info->red_mask) * (255 - a) + 127) / 255;
          g = (g * a + OutOfMask(behind, info->green_mask) * (255 - a) + 127) / 255;
          b = (b * a + OutOfMask(behind, info->blue_mask) * (255 - a) + 127) / 255;
        }
        unsigned long pixel = IntoMask(r, info->red_mask) | IntoMask(g, info->green_mask) |
                              IntoMask(b, info->blue_mask) | IntoMask(a, alphaMask);
        XPutPixel(image, px, py, pixel);
        if (a >= 128) mask[size_t(py) * stride + px / 8] |= static_cast<char>(1 << (px % 8));
      }
    GC gc = XCreateGC(m_display, x, 0, nullptr);
    Pixmap clip = None;
    if (!alpha && !under) {
      clip = XCreateBitmapFromData(m_display, x, mask.data(), unsigned(side), unsigned(side));
      XSetClipMask(m_display, gc, clip);
      XSetClipOrigin(m_display, gc, left, top);
    }
    XPutImage(m_display, x, gc, image, 0, 0, left, top, unsigned(side), unsigned(side));
    XFreeGC(m_display, gc);
    if (clip) XFreePixmap(m_display, clip);
    if (under) XDestroyImage(under);
    XDestroyImage(image);
    XFree(info);
  }

  // Follows the selection to the tray there is now (with m_lock and the display held): a new
  // tray is watched for its end, its visual taken for the icons' windows and every icon sent a
  // dock request; without one no icon is docked. Changed icons are noted for Report.
  void Sync() {
    Window owner = XGetSelectionOwner(m_display, m_selection);
    if (owner != m_tray) {
      // the owner may go before our request reaches the server: asking again after it tells
      // whether the watch was set on a window that was still the tray
      while (owner != None) {
        XSelectInput(m_display, owner, StructureNotifyMask);
        Window again = XGetSelectionOwner(m_display, m_selection);
        if (again == owner) break;
        owner = again;
      }
      m_tray = owner;
      for (auto& [x, icon] : m_icons)
        if (icon.docked) {
          icon.docked = false;
          m_changes.push_back({icon.window, icon.id, false});
        }
      if (m_tray != None) {
        UseVisual(TrayVisual());
        // windows made for another visual are made again in this one before they dock
        std::vector<Window> stale;
        for (auto& [x, icon] : m_icons)
          if (icon.visual != m_visualId) stale.push_back(x);
        for (Window x : stale) {
          Docked icon = m_icons[x];
          m_icons.erase(x);
          if (m_tipFor == x) HideTip();
          XDestroyWindow(m_display, x);
          Window made = MakeIconWindow(icon);
          m_icons[made] = icon;
        }
      }
    }
    if (m_tray == None) return;
    for (auto& [x, icon] : m_icons)
      if (!icon.docked) {
        SendOpcode(m_tray, m_tray, kDockRequest, static_cast<long>(x), 0, 0);
        icon.docked = true;
        m_changes.push_back({icon.window, icon.id, true});
      }
  }

  // The visual the tray asks its icons to use; the screen's default when it names none.
  VisualID TrayVisual() {
    VisualID id = XVisualIDFromVisual(DefaultVisual(m_display, m_screen));
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, m_tray, m_trayVisualAtom, 0, 1, False, XA_VISUALID, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == XA_VISUALID && format == 32 && count == 1)
      id = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return id;
  }

  // Tells the notification area of docking changes, in order, with m_lock held (its lock is
  // always taken after ours).
  void Report() {
    for (const Change& change : m_changes) SetDocked(change.window, change.id, change.docked);
    m_changes.clear();
  }

  // An opcode message to the tray; `about` is the event's window: the tray for a dock request,
  // the icon for its balloons.
  void SendOpcode(Window tray, Window about, long opcode, long a, long b, long c) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = about;
    event.xclient.message_type = m_opcode;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = opcode;
    event.xclient.data.l[2] = a;
    event.xclient.data.l[3] = b;
    event.xclient.data.l[4] = c;
    XSendEvent(m_display, tray, False, NoEventMask, &event);
  }

  // What a press or release on an icon means to its owner, as the Windows shell reports it.
  void Deliver(const XEvent& event) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_icons.find(event.xany.window);
    if (found == m_icons.end()) return;
    if (event.type == ButtonPress) {
      XLockDisplay(m_display);
      HideTip();
      m_tipFor = None;
      XFlush(m_display);
      XUnlockDisplay(m_display);
    }
    Docked& icon = found->second;
    LPARAM what = 0;
    if (event.type == ButtonPress && event.xbutton.button == Button1) {
      bool twice = icon.lastPress && event.xbutton.time - icon.lastPress <= kDoubleClickMs;
      what = twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
      icon.lastPress = twice ? 0 : event.xbutton.time;
    } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
      what = WM_LBUTTONUP;
    } else if (event.type == ButtonPress && event.xbutton.button == Button3) {
      what = WM_RBUTTONDOWN;
    } else if (event.type == ButtonRelease && event.xbutton.button == Button3) {
      what = WM_RBUTTONUP;
    }
    // the layer's GetCursorPos, by which the owner places its menu, sees the pointer here
    PointerSeenElsewhere(event.xbutton.x_root, event.xbutton.y_root, event.xbutton.time);
    if (what && icon.look.callbackMessage) PostMessageW(icon.window, icon.look.callbackMessage, icon.id, what);
  }

  // The tray gave an icon its size, or part of it needs drawing again.
  void Geometry(const XEvent& event) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_icons.find(event.xany.window);
    if (found == m_icons.end()) return;
    XLockDisplay(m_display);
    if (event.type == ConfigureNotify) {
      bool changed = found->second.width != event.xconfigure.width || found->second.height != event.xconfigure.height;
      found->second.width = event.xconfigure.width;
      found->second.height = event.xconfigure.height;
      if (changed) Draw(found->first, found->second);
    } else if (event.xexpose.count == 0) {
      Draw(found->first, found->second);
    }
    XFlush(m_display);
    XUnlockDisplay(m_display);
  }

  // The pointer came onto an icon or left it: its tip shows after a short rest.
  void Crossing(const XEvent& event) {
    std::lock_guard<std::mutex> hold(m_lock);
    XLockDisplay(m_display);
    if (event.type == EnterNotify && m_icons.count(event.xcrossing.window)) {
      m_tipFor = event.xcrossing.window;
      m_tipAt = Clock::now() + kTipDelay;
      m_tipX = event.xcrossing.x_root;
      m_tipY = event.xcrossing.y_root;
    } else if (event.type == LeaveNotify && event.xcrossing.window == m_tipFor) {
      HideTip();
      m_tipFor = None;
    }
    XFlush(m_display);
    XUnlockDisplay(m_display);
  }

  // The tip of the icon under the pointer, drawn with the layer's own text into a window of its
  // own beside the pointer (with m_lock and the display held).
  void ShowTip() {
    auto found = m_icons.find(m_tipFor);
    if (found == m_icons.end() || found->second.look.tip.empty()) return;
    const std::wstring& tip = found->second.look.tip;
    HDC dc = CreateCompatibleDC(nullptr);
    static HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Sans");
    SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, tip.c_str(), static_cast<int>(tip.size()), &size);
    const int w = std::max<int>(size.cx + 10, 10), h = std::max<int>(size.cy + 6, 6);
    BITMAPINFO bits{};
    bits.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bits.bmiHeader.biWidth = w;
    bits.bmiHeader.biHeight = -h;
    bits.bmiHeader.biPlanes = 1;
    bits.bmiHeader.biBitCount = 32;
    bits.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bits, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!dib) {
      DeleteDC(dc);
      return;
    }
    HGDIOBJ old = SelectObject(dc, dib);
    auto* p = static_cast<uint8_t*>(pixels);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        uint8_t* q = p + (size_t(y) * w + x) * 4;
        q[0] = edge ? 100 : 225, q[1] = edge ? 100 : 255, q[2] = edge ? 100 : 255, q[3] = 255;
      }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutW(dc, 5, 3, tip.c_str(), static_cast<int>(tip.size()));
    GdiFlush();
    std::vector<uint8_t> copy(p, p + size_t(w) * h * 4);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);

    const int screenW = DisplayWidth(m_display, m_screen), screenH = DisplayHeight(m_display, m_screen);
    int x = std::clamp(m_tipX - w / 2, 0, std::max(0, screenW - w));
    int y = m_tipY + 20 + h <= screenH ? m_tipY + 20 : std::max(0, m_tipY - 20 - h);
    if (m_tipWindow == None) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = WhitePixel(m_display, m_screen);
      m_tipWindow = XCreateWindow(m_display, m_root, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XStoreName(m_display, m_tipWindow, "lumetra notification tip");
    }
    XMoveResizeWindow(m_display, m_tipWindow, x, y, unsigned(w), unsigned(h));
    XMapRaised(m_display, m_tipWindow);
    Visual* visual = DefaultVisual(m_display, m_screen);
    XImage* image = XCreateImage(m_display, visual, unsigned(DefaultDepth(m_display, m_screen)), ZPixmap, 0, nullptr,
                                 unsigned(w), unsigned(h), 32, 0);
    if (!image) return;
    image->data = static_cast<char*>(std::calloc(size_t(image->bytes_per_line) * h, 1));
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        const uint8_t* q = &copy[(size_t(py) * w + px) * 4];
        XPutPixel(
            image, px, py,
            IntoMask(q[2], visual->red_mask) | IntoMask(q[1], visual->green_mask) | IntoMask(q[0], visual->blue_mask));
      }
    GC gc = XCreateGC(m_display, m_tipWindow, 0, nullptr);
    XPutImage(m_display, m_tipWindow, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(m_display, gc);
    XDestroyImage(image);
    m_tipShown = true;
  }

  void HideTip() {
    m_tipAt = Clock::time_point::max();
    if (m_tipWindow != None && m_tipShown) XUnmapWindow(m_display, m_tipWindow);
    m_tipShown = false;
  }

  // A tray appeared or went, or one of our icons was destroyed with the tray that held it.
  void Structure(const XEvent& event) {
    std::lock_guard<std::mutex> hold(m_lock);
    XLockDisplay(m_display);
    if (event.type == DestroyNotify) {
      auto found = m_icons.find(event.xdestroywindow.window);
      if (found != m_icons.end()) {
        // a tray that did not keep it in its save set took it along: a new window stands in
        Docked icon = found->second;
        if (m_tipFor == found->first) {
          HideTip();
          m_tipFor = None;
        }
        m_icons.erase(found);
        if (icon.docked) m_changes.push_back({icon.window, icon.id, false});
        icon.docked = false;
        icon.lastPress = 0;
        Window made = MakeIconWindow(icon);
        m_icons[made] = icon;
      }
    }
    Sync();
    XFlush(m_display);
    XUnlockDisplay(m_display);
    Report();
  }

  bool IsStructure(const XEvent& event) const {
    if (event.type == ClientMessage)
      return event.xclient.window == m_root && event.xclient.message_type == m_manager &&
             static_cast<Atom>(event.xclient.data.l[1]) == m_selection;
    return event.type == DestroyNotify;
  }

  // How long the thread may sleep before a tip is due (milliseconds, -1 for no limit).
  int TipWait() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_tipAt == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_tipAt - Clock::now()).count();
    if (left > 0) return static_cast<int>(std::min<long long>(left + 1, INT_MAX));
    XLockDisplay(m_display);
    m_tipAt = Clock::time_point::max();
    ShowTip();
    XFlush(m_display);
    XUnlockDisplay(m_display);
    return -1;
  }

  // Sleeps until the connection has data, another thread left events in the queue or a tip is
  // due: an icon at rest does not wake the process.
  void Run() {
    pollfd watch[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
      XLockDisplay(m_display);
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        XUnlockDisplay(m_display);
        if (event.type == ButtonPress || event.type == ButtonRelease)
          Deliver(event);
        else if (event.type == Expose || event.type == ConfigureNotify)
          Geometry(event);
        else if (event.type == EnterNotify || event.type == LeaveNotify)
          Crossing(event);
        else if (IsStructure(event))
          Structure(event);
        XLockDisplay(m_display);
      }
      XUnlockDisplay(m_display);
      int wait = TipWait();
      // without the wake-up, events another thread left queued are found a second later
      if (m_wake < 0 && (wait < 0 || wait > 1000)) wait = 1000;
      if (poll(watch, m_wake >= 0 ? 2 : 1, wait) < 0 && errno != EINTR) return;
      eventfd_t drained;
      if (m_wake >= 0 && (watch[1].revents & POLLIN)) eventfd_read(m_wake, &drained);
    }
  }

  struct Change {
    HWND window;
    UINT id;
    bool docked;
  };

  Display* m_display = nullptr;
  int m_wake = -1;  // written when another thread left events queued
  int m_screen = 0;
  Window m_root = None;
  Atom m_selection = None, m_manager = None, m_opcode = None, m_messageData = None, m_trayVisualAtom = None,
       m_xembedInfo = None;
  std::mutex m_lock;  // guards what follows
  std::map<Window, Docked> m_icons;
  Window m_tray = None;        // the tray the icons were sent to, watched for its end
  Visual* m_visual = nullptr;  // what new icon windows are made in
  VisualID m_visualId = 0;
  int m_depth = 0;
  bool m_alpha = false;
  Colormap m_colormap = 0;
  std::vector<Change> m_changes;
  long m_lastMessage = 0;
  Window m_tipFor = None;  // the icon under the pointer
  Clock::time_point m_tipAt = Clock::time_point::max();
  int m_tipX = 0, m_tipY = 0;
  Window m_tipWindow = None;
  bool m_tipShown = false;
};

}  // namespace

NotifyHost* XSystemTray() {
  static XTray* tray = [] {
    auto* made = new XTray;  // one connection for the process's life
    if (made->Open()) return made;
    delete made;
    return static_cast<XTray*>(nullptr);
  }();
  return tray;
}

}  // namespace lumetra::platform::shell
