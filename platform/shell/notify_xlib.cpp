// The notification area on an X display: each icon is a small window docked in the screen's
// system tray (freedesktop.org system-tray protocol: a dock request to the owner of
// "_NET_SYSTEM_TRAY_S<screen>", the window embedded by XEmbed), balloons are the tray's balloon
// messages, and presses on an icon come back as the owner window's callback message. One
// connection and one thread of its own serve every icon of the process. Icons are kept while
// no tray runs and dock when one appears (its "MANAGER" message on the root window), again
// after a tray goes away and another takes its place.
#include "platform/shell/notify_host.h"

#include "platform/core/text.h"

#include <win/window.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::platform::shell {

namespace {

constexpr long kDockRequest = 0;   // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kBeginMessage = 1;  // SYSTEM_TRAY_BEGIN_MESSAGE
constexpr unsigned kDoubleClickMs = 500;
constexpr int kIconSize = 16;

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

struct Docked {
  HWND window = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  Time lastPress = 0;
  bool docked = false;  // a dock request went to the tray there is now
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
    m_xembedInfo = XInternAtom(m_display, "_XEMBED_INFO", False);
    // a tray that starts announces itself to the root window's structure listeners
    XSelectInput(m_display, m_root, StructureNotifyMask);
    XFlush(m_display);
    std::thread([this] { Run(); }).detach();  // lives as long as the process
    return true;
  }

  bool Add(HWND window, UINT id, UINT callbackMessage) override {
    std::lock_guard<std::mutex> hold(m_lock);
    XLockDisplay(m_display);
    // one icon per owner and id: a newer add replaces what an earlier one left
    for (auto it = m_icons.begin(); it != m_icons.end(); ++it)
      if (it->second.window == window && it->second.id == id) {
        XDestroyWindow(m_display, it->first);
        m_icons.erase(it);
        break;
      }
    Window icon = MakeIconWindow();
    m_icons[icon] = Docked{window, id, callbackMessage, 0, false};
    Sync();
    bool docked = m_icons[icon].docked;
    XFlush(m_display);
    XUnlockDisplay(m_display);
    Report();
    return docked;
  }

  void SetCallback(HWND window, UINT id, UINT callbackMessage) override {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& [x, icon] : m_icons)
      if (icon.window == window && icon.id == id) icon.callbackMessage = callbackMessage;
  }

  void Remove(HWND window, UINT id) override {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_icons.begin(); it != m_icons.end(); ++it)
      if (it->second.window == window && it->second.id == id) {
        XLockDisplay(m_display);
        XDestroyWindow(m_display, it->first);  // may be gone with its tray already
        XFlush(m_display);
        XUnlockDisplay(m_display);
        m_icons.erase(it);
        return;
      }
  }

  // The title and the text as one message: the protocol carries text only.
  void Balloon(HWND window, UINT id, const std::wstring& title, const std::wstring& text, UINT timeout) override {
    std::lock_guard<std::mutex> hold(m_lock);
    Window icon = None;
    for (auto& [x, docked] : m_icons)
      if (docked.window == window && docked.id == id && docked.docked) icon = x;
    if (icon == None || m_tray == None) return;
    std::string bytes = lumetra::platform::Utf8(title.empty() ? text : title + L"\n" + text);
    XLockDisplay(m_display);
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
    XFlush(m_display);
    XUnlockDisplay(m_display);
  }

private:
  // With m_lock and the display held.
  Window MakeIconWindow() {
    Window icon = XCreateSimpleWindow(m_display, m_root, 0, 0, kIconSize, kIconSize, 0, BlackPixel(m_display, m_screen),
                                      WhitePixel(m_display, m_screen));
    XSelectInput(m_display, icon, ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask);
    unsigned long info[2] = {0, 1};  // XEmbed version 0, mapped
    XChangeProperty(m_display, icon, m_xembedInfo, m_xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(info), 2);
    XStoreName(m_display, icon, "lumetra notification icon");
    return icon;
  }

  // Follows the selection to the tray there is now (with m_lock and the display held): a new
  // tray is watched for its end and gets a dock request for every icon; without one no icon is
  // docked. Changed icons are noted for Report.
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
    }
    if (m_tray == None) return;
    for (auto& [x, icon] : m_icons)
      if (!icon.docked) {
        SendOpcode(m_tray, x, kDockRequest, static_cast<long>(x), 0, 0);
        icon.docked = true;
        m_changes.push_back({icon.window, icon.id, true});
      }
  }

  // Tells the notification area of docking changes, in order, with m_lock held (its lock is
  // always taken after ours).
  void Report() {
    for (const Change& change : m_changes) SetDocked(change.window, change.id, change.docked);
    m_changes.clear();
  }

  void SendOpcode(Window tray, Window icon, long opcode, long a, long b, long c) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = icon;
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
    if (what && icon.callbackMessage) PostMessageW(icon.window, icon.callbackMessage, icon.id, what);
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
        m_icons.erase(found);
        if (icon.docked) m_changes.push_back({icon.window, icon.id, false});
        icon.docked = false;
        icon.lastPress = 0;
        m_icons[MakeIconWindow()] = icon;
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

  void Run() {
    pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
    for (;;) {
      XLockDisplay(m_display);
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        XUnlockDisplay(m_display);
        if (event.type == ButtonPress || event.type == ButtonRelease)
          Deliver(event);
        else if (IsStructure(event))
          Structure(event);
        XLockDisplay(m_display);
      }
      XUnlockDisplay(m_display);
      if (poll(&watch, 1, 1000) < 0 && errno != EINTR) return;
    }
  }

  struct Change {
    HWND window;
    UINT id;
    bool docked;
  };

  Display* m_display = nullptr;
  int m_screen = 0;
  Window m_root = None;
  Atom m_selection = None, m_manager = None, m_opcode = None, m_messageData = None, m_xembedInfo = None;
  std::mutex m_lock;  // guards what follows
  std::map<Window, Docked> m_icons;
  Window m_tray = None;  // the tray the icons were sent to, watched for its end
  std::vector<Change> m_changes;
  long m_lastMessage = 0;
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
