// A window manager of a test's own (Debian's openbox) on the test's Xvfb, and what a test reads
// of the desktop it manages: the client list, the clients' properties, their stacking. Running()
// is false when none could start (openbox is not installed); the manager is ended with its scope.
// Include only where Xlib is linked.
#pragma once

#include "testing/ChildProcess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {

// The 32-bit items of a window's property (windows, atoms, cardinals), none when it has none.
inline std::vector<long> PropertyLongs(Display* display, Window window, const char* name, Atom type = AnyPropertyType) {
  std::vector<long> out;
  Atom actual;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return out;
}

// A text property as its bytes (WM_CLASS holds two texts, each ended by a null byte).
inline std::string PropertyText(Display* display, Window window, const char* name) {
  std::string out;
  Atom actual;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, AnyPropertyType,
                         &actual, &format, &count, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

inline bool HasAtom(Display* display, Window window, const char* property, const char* atom) {
  std::vector<long> atoms = PropertyLongs(display, window, property, XA_ATOM);
  return std::find(atoms.begin(), atoms.end(), long(XInternAtom(display, atom, False))) != atoms.end();
}

// The windows the window manager manages, bottom to top when stacking.
inline std::vector<Window> ClientList(Display* display, bool stacking = false) {
  std::vector<long> list = PropertyLongs(display, DefaultRootWindow(display),
                                         stacking ? "_NET_CLIENT_LIST_STACKING" : "_NET_CLIENT_LIST", XA_WINDOW);
  return std::vector<Window>(list.begin(), list.end());
}

// A client message to the root window, as pagers and task bars send them.
inline void SendToRoot(Display* display, Window window, const char* type, std::vector<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

class Openbox {
public:
  explicit Openbox(const std::string& displayName) {
    const char* program = "/usr/bin/openbox";
    if (!std::filesystem::exists(program)) return;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return;
    // a window manager that ran there before left these on the root: only this one's count
    Window root = DefaultRootWindow(display);
    XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False));
    XSync(display, False);
    std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", displayName.c_str(), 1);
    m_pid = StartProgram(program, {"--sm-disable"});
    if (previous.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", previous.c_str(), 1);
    // ready once it names its check window on the root and has given the work area, the last
    // of its start; the bound only catches a hang
    for (int i = 0; i < 1200 && m_pid > 0 && !m_running; ++i) {
      std::vector<long> check = PropertyLongs(display, root, "_NET_SUPPORTING_WM_CHECK");
      m_running = !check.empty() && check[0] != 0 && !PropertyLongs(display, root, "_NET_WORKAREA").empty();
      int status;
      if (!m_running && waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
      if (!m_running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
  }
  ~Openbox() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    WaitForExit(m_pid, 10000);
  }
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;
  bool Running() const { return m_running; }
  pid_t Pid() const { return m_pid; }

private:
  pid_t m_pid = -1;
  bool m_running = false;
};

}  // namespace lumetra::testing
