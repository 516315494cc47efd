// The notification area on an X display: each icon is a small window docked in the screen's
// system tray (freedesktop.org system-tray protocol: a dock request to the owner of
// "_NET_SYSTEM_TRAY_S<screen>", the window embedded by XEmbed), balloons are the tray's balloon
// messages, and presses on an icon come back as the owner window's callback message. One
// connection and one thread of its own serve every icon of the process.
#include "platform/shell/notify_host.h"

#include "platform/core/text.h"

#include <win/window.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lumetra::platform::shell {

namespace {

constexpr long kDockRequest = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kBeginMessage = 1;    // SYSTEM_TRAY_BEGIN_MESSAGE
constexpr unsigned kDoubleClickMs = 500;
constexpr int kIconSize = 16;

struct Docked {
  HWND window = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  Time lastPress = 0;
};

class XTray : public NotifyHost {
public:
  bool Open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    XInitThreads();
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return false;
    m_screen = DefaultScreen(m_display);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(m_screen);
    m_selection = XInternAtom(m_display, selection.c_str(), False);
    m_opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_messageData = XInternAtom(m_display, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    m_xembedInfo = XInternAtom(m_display, "_XEMBED_INFO", False);
    std::thread([this] { Run(); }).detach();  // lives as long as the process
    return true;
  }

  bool Add(HWND window, UINT id, UINT callbackMessage) override {
    std::lock_guard<std::mutex> hold(m_lock);
    XLockDisplay(m_display);
    Window tray = XGetSelectionOwner(m_display, m_selection);
    if (tray == None) {
      XUnlockDisplay(m_display);
      return false;
    }
    Window root = RootWindow(m_display, m_screen);
    Window icon = XCreateSimpleWindow(m_display, root, 0, 0, kIconSize, kIconSize, 0, BlackPixel(m_display, m_screen),
                                      WhitePixel(m_display, m_screen));
    XSelectInput(m_display, icon, ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask);
    unsigned long info[2] = {0, 1};  // XEmbed version 0, mapped
    XChangeProperty(m_display, icon, m_xembedInfo, m_xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(info), 2);
    XStoreName(m_display, icon, "lumetra notification icon");
    SendOpcode(tray, icon, kDockRequest, static_cast<long>(icon), 0, 0);
    XFlush(m_display);
    XUnlockDisplay(m_display);
    m_icons[icon] = Docked{window, id, callbackMessage, 0};
    return true;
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
        XDestroyWindow(m_display, it->first);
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
      if (docked.window == window && docked.id == id) icon = x;
    if (icon == None) return;
    std::string bytes = lumetra::platform::Utf8(title.empty() ? text : title + L"\n" + text);
    XLockDisplay(m_display);
    Window tray = XGetSelectionOwner(m_display, m_selection);
    if (tray != None) {
      long messageId = ++m_lastMessage;
      SendOpcode(tray, icon, kBeginMessage, static_cast<long>(timeout), static_cast<long>(bytes.size()), messageId);
      for (size_t at = 0; at < bytes.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = icon;
        event.xclient.message_type = m_messageData;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, bytes.data() + at, std::min<size_t>(20, bytes.size() - at));
        XSendEvent(m_display, tray, False, NoEventMask, &event);
      }
      XFlush(m_display);
    }
    XUnlockDisplay(m_display);
  }

private:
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

  void Run() {
    pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
    for (;;) {
      XLockDisplay(m_display);
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        XUnlockDisplay(m_display);
        if (event.type == ButtonPress || event.type == ButtonRelease) Deliver(event);
        XLockDisplay(m_display);
      }
      XUnlockDisplay(m_display);
      if (poll(&watch, 1, 1000) < 0 && errno != EINTR) return;
    }
  }

  Display* m_display = nullptr;
  int m_screen = 0;
  Atom m_selection = None, m_opcode = None, m_messageData = None, m_xembedInfo = None;
  std::mutex m_lock;                // guards m_icons and m_lastMessage
  std::map<Window, Docked> m_icons;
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
