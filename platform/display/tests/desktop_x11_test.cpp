// The layer's windows as the desktop's windows, on an Xvfb the test starts itself, once under a
// real window manager (Debian's openbox, started by the test) and once with none: a top-level
// window's title, class, process, machine, protocols, icon and frameless hint; the window
// manager's close reaching the window as WM_CLOSE and its ping answered; an owned window
// transient for its owner and stacked above it; "keep on top" as _NET_WM_STATE_ABOVE; menus
// left to the layer (override-redirect); the keyboard given to a window shown; the work area
// and the resolution the desktop sets; a move and size made outside the program followed by the
// window's rectangle, WM_MOVE and WM_SIZE; a move with the pointer the window manager's own,
// exact to the pointer; the monitors RandR gives, each with its part of the work area. Skipped
// only when no X server (or, for the window manager's suite, no openbox) can start.
// gtest first: Xlib's macros (None) would meet its names
#include <gtest/gtest.h>

#include "testing/MessagePump.h"
#include "testing/Monitors.h"
#include "testing/Openbox.h"
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"

#include <win/display.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lumetra::testing::ClientList;
using lumetra::testing::HasAtom;
using lumetra::testing::Openbox;
using lumetra::testing::PropertyLongs;
using lumetra::testing::PropertyText;
using lumetra::testing::PumpPending;
using lumetra::testing::PumpUntil;
using lumetra::testing::SendToRoot;
using lumetra::testing::Xvfb;

std::vector<UINT> g_closes;         // the WM_CLOSE messages the windows heard, by the test's thread
std::vector<POINT> g_moves;         // the client origins WM_MOVE told
std::vector<SIZE> g_sizes;          // the client sizes WM_SIZE told
std::vector<UINT> g_sizeMoves;      // WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE in their order
std::vector<POINT> g_pointer;       // the client points of WM_MOUSEMOVE
int g_presses = 0, g_releases = 0;  // of the left button

LRESULT CALLBACK Recording(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) g_closes.push_back(message);
  if (message == WM_MOVE)
    g_moves.push_back(POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)});
  if (message == WM_SIZE) g_sizes.push_back(SIZE{LONG(lParam & 0xFFFF), LONG((lParam >> 16) & 0xFFFF)});
  if (message == WM_ENTERSIZEMOVE || message == WM_EXITSIZEMOVE) g_sizeMoves.push_back(message);
  if (message == WM_MOUSEMOVE)
    g_pointer.push_back(POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)});
  if (message == WM_LBUTTONDOWN) ++g_presses;
  if (message == WM_LBUTTONUP) ++g_releases;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// One server (and window manager) for the program: the layer opens its display once per process.
class Desktop : public ::testing::Test {
public:
  static void Start(bool windowManager) {
    wanted_ = windowManager;
    if (server_) {
      if (windowManager && server_->Running()) wm_ = new Openbox(server_->Name());
      return;
    }
    // kept for the program's life: the layer stays on it
    static std::unique_ptr<Xvfb> server = std::make_unique<Xvfb>(230, "800x600x24");
    server_ = server.get();
    if (!server_->Running()) return;
    // the resolution the desktop's settings give, read by the layer when it opens the display
    if (Display* d = XOpenDisplay(server_->Name().c_str())) {
      const char* resources = "Xft.dpi:\t120\n";
      XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(resources), int(std::strlen(resources)));
      XCloseDisplay(d);
    }
    if (windowManager) wm_ = new Openbox(server_->Name());
    setenv("DISPLAY", server_->Name().c_str(), 1);
    setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
  }

protected:
  void SetUp() override {
    if (!server_->Running()) GTEST_SKIP() << "no X server could start";
    if (wanted_ && !(wm_ && wm_->Running())) GTEST_SKIP() << "openbox could not start";
    ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
    m_x = XOpenDisplay(server_->Name().c_str());
    ASSERT_NE(m_x, nullptr);
    XSetErrorHandler(lumetra::testing::IgnoreXErrors);
    WNDCLASSW info{};
    info.lpfnWndProc = Recording;
    info.lpszClassName = L"DesktopTestWindow";
    RegisterClassW(&info);
    g_closes.clear();
    g_moves.clear();
    g_sizes.clear();
    g_sizeMoves.clear();
    g_pointer.clear();
    g_presses = g_releases = 0;
  }
  void TearDown() override {
    for (HWND w : m_windows)
      if (IsWindow(w)) DestroyWindow(w);
    PumpPending();
    if (m_x) XCloseDisplay(m_x);
  }

  HWND Make(const wchar_t* title, DWORD exStyle, HWND owner, int x, int y, int width, int height) {
    HWND w = CreateWindowExW(exStyle, L"DesktopTestWindow", title, WS_POPUP, x, y, width, height, owner, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    m_windows.push_back(w);
    return w;
  }

  // Pumps the layer's messages, once at least, until the condition holds; the bound only catches
  // a hang.
  static bool Until(const std::function<bool()>& done) {
    PumpPending();
    return PumpUntil(done, std::chrono::seconds(30));
  }

  Window XOf(HWND hwnd) {
    Window w = 0;
    Until([&] {
      for (Window top : lumetra::testing::TopLevels(m_x))
        if (PropertyLongs(m_x, top, "_NET_WM_PID") == std::vector<long>{long(getpid())} &&
            PropertyText(m_x, top, "_NET_WM_NAME") == Title(hwnd)) {
          XWindowAttributes a;
          if (XGetWindowAttributes(m_x, top, &a) && a.map_state == IsViewable) w = top;
        }
      return w != 0;
    });
    return w;
  }

  static std::string Title(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    std::string out;
    for (const wchar_t* p = text; *p; ++p) out.push_back(char(*p));  // ASCII titles
    return out;
  }

  // The window where the server and the layer both have it.
  bool Placed(HWND hwnd, Window w, int x, int y) {
    int sx = 0, sy = 0;
    lumetra::testing::ToScreen(m_x, w, 0, 0, sx, sy);
    RECT r{};
    GetWindowRect(hwnd, &r);
    return sx == x && sy == y && r.left == x && r.top == y;
  }

  // A window of the test shown at its place, and its X window once both have it there (0 if not).
  Window ShownAt(HWND hwnd, int x, int y) {
    ShowWindow(hwnd, SW_SHOW);
    Window w = XOf(hwnd);
    return w && Until([&] { return Placed(hwnd, w, x, y); }) ? w : 0;
  }

  // The left button pressed at a screen point, once the window has heard of it; let go at the
  // latest when the test ends.
  struct Press {
    explicit Press(Display* display) : x(display) {}
    Press(const Press&) = delete;
    Press& operator=(const Press&) = delete;
    Display* x;
    bool down = true;
    void Release() {
      if (std::exchange(down, false)) XTestFakeButtonEvent(x, 1, False, 0);
      XFlush(x);
    }
    ~Press() { Release(); }
  };
  std::unique_ptr<Press> PressAt(int x, int y) {
    XTestFakeMotionEvent(m_x, -1, x, y, 0);
    XTestFakeButtonEvent(m_x, 1, True, 0);
    XFlush(m_x);
    auto press = std::make_unique<Press>(m_x);
    if (!Until([] { return g_presses > 0; })) press.reset();
    return press;
  }

  // Where the server has the window.
  std::pair<int, int> OnScreen(Window w) {
    int x = 0, y = 0;
    lumetra::testing::ToScreen(m_x, w, 0, 0, x, y);
    return {x, y};
  }

  // The pointer brought to a screen point, again each turn until the condition holds: the motion
  // a window manager needs to see once it holds the pointer comes however late it takes it.
  bool PointerTo(int x, int y, const std::function<bool()>& done) {
    return Until([&] {
      XTestFakeMotionEvent(m_x, -1, x + 1, y + 1, 0);
      XTestFakeMotionEvent(m_x, -1, x, y, 0);
      XFlush(m_x);
      return done();
    });
  }

  bool Managed(Window w) {
    std::vector<Window> list = ClientList(m_x);
    return std::find(list.begin(), list.end(), w) != list.end();
  }

  // Lower in the stacking order than the other (the window manager's, else the server's).
  bool Beneath(Window lower, Window upper) {
    std::vector<Window> order;
    if (wanted_) {
      order = ClientList(m_x, true);
    } else {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &n)) order.assign(children, children + n);
      if (children) XFree(children);
    }
    auto a = std::find(order.begin(), order.end(), lower), b = std::find(order.begin(), order.end(), upper);
    return a != order.end() && b != order.end() && a < b;
  }

  static Xvfb* server_;
  static Openbox* wm_;
  static bool wanted_;
  Display* m_x = nullptr;
  std::vector<HWND> m_windows;

public:
  // The cases, each run with and without the window manager.
  void WindowsDescribeThemselves();
  void TheWindowManagersCloseIsTheWindowsClose();
  void OwnedWindowsAreTransientAndAboveTheirOwner();
  void KeepOnTopIsTheDesktopsAbove();
  void MenusAreLeftToTheLayer();
  void AShownWindowHasTheKeyboard();
  void TheScreenIsTheDesktops();
  void TheWindowManagersMovesAreTheWindows();
  void AMoveWithThePointerIsTheDesktops();
  void TheMonitorsAreRandRsEachWithItsWorkArea();
};
Xvfb* Desktop::server_ = nullptr;
Openbox* Desktop::wm_ = nullptr;
bool Desktop::wanted_ = false;

void Desktop::WindowsDescribeThemselves() {
  HWND main = Make(L"Desktop main", 0, nullptr, 40, 30, 300, 200);
  ShowWindow(main, SW_SHOW);
  Window w = XOf(main);
  ASSERT_NE(w, 0u) << "the window was never mapped";
  if (wanted_) {
    EXPECT_TRUE(Until([&] { return Managed(w); })) << "not in _NET_CLIENT_LIST";
  }
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(m_x, w, &a));
  EXPECT_FALSE(a.override_redirect);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(m_x, w, &name));
  EXPECT_STREQ(name, "Desktop main");
  XFree(name);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(PropertyText(m_x, w, "WM_CLASS"), program + std::string("\0Lumetra\0", 9));
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(PropertyText(m_x, w, "WM_CLIENT_MACHINE"), host);
  for (const char* protocol : {"WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
    EXPECT_TRUE(HasAtom(m_x, w, "WM_PROTOCOLS", protocol)) << protocol;
  // no frame: decorations given, none
  std::vector<long> motif = PropertyLongs(m_x, w, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0] & 2, 2);
  EXPECT_EQ(motif[2], 0);
  EXPECT_TRUE(HasAtom(m_x, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL"));
  // the icon at every size from 16 to 256, each width, height and its pixels, the middle opaque
  std::vector<long> icon = PropertyLongs(m_x, w, "_NET_WM_ICON");
  std::vector<long> sizes;
  for (size_t at = 0; at + 2 <= icon.size();) {
    long width = icon[at], height = icon[at + 1];
    ASSERT_GT(width, 0);
    ASSERT_LE(at + 2 + size_t(width * height), icon.size());
    sizes.push_back(width);
    EXPECT_EQ(width, height);
    EXPECT_EQ((icon[at + 2 + size_t(height / 2 * width + width / 2)] >> 24) & 0xFF, 255);
    at += 2 + size_t(width * height);
  }
  EXPECT_EQ(sizes, (std::vector<long>{16, 24, 32, 48, 64, 128, 256}));
  // the title follows the window's text
  SetWindowTextW(main, L"Desktop renamed \u00e9\u266b");
  EXPECT_TRUE(Until([&] { return PropertyText(m_x, w, "_NET_WM_NAME") == "Desktop renamed \xc3\xa9\xe2\x99\xab"; }));
  ASSERT_TRUE(XFetchName(m_x, w, &name));
  EXPECT_STREQ(name, "Desktop renamed \xe9?");
  XFree(name);
  if (wanted_) {
    // nothing framed around it
    EXPECT_TRUE(Until([&] { return PropertyLongs(m_x, w, "_NET_FRAME_EXTENTS") == std::vector<long>(4, 0); }));
  }
}

void Desktop::TheWindowManagersCloseIsTheWindowsClose() {
  HWND main = Make(L"Desktop close", 0, nullptr, 60, 60, 200, 150);
  ShowWindow(main, SW_SHOW);
  Window w = XOf(main);
  ASSERT_NE(w, 0u);
  // the ping is answered to the root, where the window manager hears it
  XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
  Atom protocols = XInternAtom(m_x, "WM_PROTOCOLS", False), ping = XInternAtom(m_x, "_NET_WM_PING", False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(ping);
  event.xclient.data.l[1] = 4242;
  event.xclient.data.l[2] = long(w);
  XSendEvent(m_x, w, False, NoEventMask, &event);
  XFlush(m_x);
  bool answered = Until([&] {
    while (XPending(m_x)) {
      XEvent e;
      XNextEvent(m_x, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols && Atom(e.xclient.data.l[0]) == ping &&
          e.xclient.data.l[1] == 4242 && e.xclient.window == DefaultRootWindow(m_x))
        return true;
    }
    return false;
  });
  EXPECT_TRUE(answered) << "the ping was not answered";
  // a task bar's close goes through the window manager; with none, the close it would send
  auto close = [&] {
    if (wanted_) {
      SendToRoot(m_x, w, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    } else {
      event.xclient.data.l[0] = long(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(m_x, w, False, NoEventMask, &event);
      XFlush(m_x);
    }
  };
  // While a modal dialog has the window disabled its close is refused. A move asked after the
  // close comes after it: once the window has moved, the close has been heard. (The window
  // manager hears both only for a window it manages.)
  if (wanted_) {
    ASSERT_TRUE(Until([&] { return Managed(w); })) << "not in _NET_CLIENT_LIST";
  }
  EnableWindow(main, FALSE);
  close();
  if (wanted_) {
    SendToRoot(m_x, w, "_NET_MOVERESIZE_WINDOW", {(1 << 8) | (1 << 9) | (2 << 12), 90, 80, 0, 0});
  } else {
    XMoveWindow(m_x, w, 90, 80);
    XFlush(m_x);
  }
  EXPECT_TRUE(Until([&] {
    RECT r{};
    GetWindowRect(main, &r);
    return r.left == 90 && r.top == 80;
  })) << "the move after the close was not heard";
  PumpPending();
  EXPECT_TRUE(g_closes.empty()) << "a disabled window took the close";
  EnableWindow(main, TRUE);
  close();
  EXPECT_TRUE(Until([&] { return !g_closes.empty(); })) << "no WM_CLOSE";
  EXPECT_EQ(g_closes.size(), 1u);
  EXPECT_TRUE(Until([&] { return !IsWindow(main); })) << "the default close did not destroy the window";
}

void Desktop::OwnedWindowsAreTransientAndAboveTheirOwner() {
  HWND main = Make(L"Desktop owner", 0, nullptr, 20, 20, 400, 300);
  ShowWindow(main, SW_SHOW);
  Window owner = XOf(main);
  ASSERT_NE(owner, 0u);
  HWND dialog = Make(L"Desktop dialog", 0, main, 100, 100, 200, 100);
  ShowWindow(dialog, SW_SHOW);
  Window d = XOf(dialog);
  ASSERT_NE(d, 0u);
  Window transient = 0;
  ASSERT_TRUE(XGetTransientForHint(m_x, d, &transient));
  EXPECT_EQ(transient, owner);
  EXPECT_TRUE(HasAtom(m_x, d, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_TRUE(Until([&] { return Beneath(owner, d); })) << "the dialog is not above its owner";
  // the owner brought forward keeps its dialog above it
  SetForegroundWindow(main);
  PumpPending();
  EXPECT_TRUE(Until([&] { return Beneath(owner, d); })) << "the owner came above its dialog";
  // a tool window stays off the task bar
  HWND tool = Make(L"Desktop tool", WS_EX_TOOLWINDOW, main, 300, 50, 80, 80);
  ShowWindow(tool, SW_SHOWNA);
  Window t = XOf(tool);
  ASSERT_NE(t, 0u);
  EXPECT_TRUE(HasAtom(m_x, t, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_TRUE(Until([&] { return HasAtom(m_x, t, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"); }));
}

void Desktop::KeepOnTopIsTheDesktopsAbove() {
  HWND main = Make(L"Desktop on top", 0, nullptr, 30, 30, 200, 150);
  ShowWindow(main, SW_SHOW);
  Window w = XOf(main);
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(HasAtom(m_x, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
  SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(Until([&] { return HasAtom(m_x, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); })) << "not set";
  // another window shown later stays below it
  HWND other = Make(L"Desktop other", 0, nullptr, 60, 60, 200, 150);
  ShowWindow(other, SW_SHOW);
  Window o = XOf(other);
  ASSERT_NE(o, 0u);
  EXPECT_TRUE(Until([&] { return Beneath(o, w); })) << "a later window came above the one kept on top";
  SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(Until([&] { return !HasAtom(m_x, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); })) << "not cleared";
}

void Desktop::MenusAreLeftToTheLayer() {
  HWND main = Make(L"Desktop menu owner", 0, nullptr, 30, 30, 200, 150);
  ShowWindow(main, SW_SHOW);
  ASSERT_NE(XOf(main), 0u);
  HWND menu = Make(L"", WS_EX_TOPMOST | WS_EX_TOOLWINDOW, main, 50, 50, 120, 90);
  ShowWindow(menu, SW_SHOWNA);
  Window m = 0;
  ASSERT_TRUE(Until([&] { return (m = lumetra::testing::FindWindowOfSize(m_x, 120, 90)) != 0; }));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(m_x, m, &a));
  EXPECT_TRUE(a.override_redirect);
  EXPECT_FALSE(Managed(m));
  // placed where the layer put it
  int x = 0, y = 0;
  lumetra::testing::ToScreen(m_x, m, 0, 0, x, y);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
}

void Desktop::AShownWindowHasTheKeyboard() {
  HWND first = Make(L"Desktop first", 0, nullptr, 10, 10, 200, 150);
  ShowWindow(first, SW_SHOW);
  Window a = XOf(first);
  ASSERT_NE(a, 0u);
  auto focused = [&](Window w) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x, &focus, &revert);
    return focus == w;
  };
  EXPECT_TRUE(Until([&] { return focused(a); })) << "the shown window has no keyboard";
  HWND second = Make(L"Desktop second", 0, nullptr, 250, 10, 200, 150);
  ShowWindow(second, SW_SHOW);
  Window b = XOf(second);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(Until([&] { return focused(b) && GetActiveWindow() == second; }));
  // given back by the desktop (a person clicking it, a task bar): the layer's active window follows
  if (wanted_) {
    SendToRoot(m_x, a, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  } else {
    XSetInputFocus(m_x, a, RevertToParent, CurrentTime);
    XFlush(m_x);
  }
  EXPECT_TRUE(Until([&] { return focused(a) && GetActiveWindow() == first; })) << "the layer did not follow";
}

void Desktop::TheScreenIsTheDesktops() {
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 120);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 120);
  ReleaseDC(nullptr, dc);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  auto work = [&] {
    GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcWork;
  };
  work();
  EXPECT_EQ(info.rcMonitor.right, 800);
  EXPECT_EQ(info.rcMonitor.bottom, 600);
  if (!wanted_) {
    EXPECT_EQ(work().top, 0);
    EXPECT_EQ(work().bottom, 600);
    return;
  }
  // a panel along the top that keeps 32 pixels for itself: the window manager's work area leaves
  // them out, and the layer's with it
  Window panel = lumetra::testing::MapTopPanel(m_x, 0, 800, 32);
  EXPECT_TRUE(Until([&] { return work().top == 32; })) << "the work area did not leave the panel out";
  EXPECT_EQ(work().bottom, 600);
  XDestroyWindow(m_x, panel);
  XFlush(m_x);
  EXPECT_TRUE(Until([&] { return work().top == 0; })) << "the work area did not come back";
}

void Desktop::TheWindowManagersMovesAreTheWindows() {
  HWND main = Make(L"Desktop moved", 0, nullptr, 40, 50, 200, 150);
  ShowWindow(main, SW_SHOW);
  Window w = XOf(main);
  ASSERT_NE(w, 0u);
  auto at = [&](RECT want) {
    RECT r{};
    GetWindowRect(main, &r);
    return r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom;
  };
  // the program's own place is kept, and heard of no more than once
  EXPECT_TRUE(Until([&] {
    int x = 0, y = 0;
    lumetra::testing::ToScreen(m_x, w, 0, 0, x, y);
    return x == 40 && y == 50;
  }));
  EXPECT_TRUE(at(RECT{40, 50, 240, 200}));
  g_moves.clear();
  // moved and sized from outside the program: by the window manager (as a pager or a keyboard
  // move asks it), else by another client as a window manager would
  if (wanted_) {
    long flags = (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12);  // x y w h, from a pager
    SendToRoot(m_x, w, "_NET_MOVERESIZE_WINDOW", {flags, 310, 220, 260, 170});
  } else {
    XMoveResizeWindow(m_x, w, 310, 220, 260, 170);
    XFlush(m_x);
  }
  EXPECT_TRUE(Until([&] { return at(RECT{310, 220, 570, 390}); })) << "the rectangle did not follow";
  ASSERT_FALSE(g_moves.empty()) << "no WM_MOVE";
  EXPECT_EQ(g_moves.back().x, 310);
  EXPECT_EQ(g_moves.back().y, 220);
  ASSERT_FALSE(g_sizes.empty()) << "no WM_SIZE";
  EXPECT_EQ(g_sizes.back().cx, 260);
  EXPECT_EQ(g_sizes.back().cy, 170);
  // and the program's next move starts from there
  SetWindowPos(main, nullptr, 100, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(Until([&] {
    int x = 0, y = 0;
    lumetra::testing::ToScreen(m_x, w, 0, 0, x, y);
    return x == 100 && y == 90;
  }));
  PumpPending();
  EXPECT_TRUE(at(RECT{100, 90, 360, 260}));
}

// A move with the pointer (the system's move a press on a caption starts) is the window
// manager's where one takes it: the window hears WM_ENTERSIZEMOVE, follows the pointer exactly
// (measured from the press, so moves made before the window manager took the pointer count),
// hears of its places as WM_MOVE, and WM_EXITSIZEMOVE once the release, which the window manager
// keeps, has ended it. Without one nothing takes it: the window moves itself.
void Desktop::AMoveWithThePointerIsTheDesktops() {
  HWND main = Make(L"Desktop dragged", 0, nullptr, 60, 70, 200, 150);
  Window w = ShownAt(main, 60, 70);
  ASSERT_NE(w, 0u) << "the window was not shown at its place";
  auto press = PressAt(110, 120);
  ASSERT_TRUE(press) << "the press did not reach the window";
  g_moves.clear();
  SendMessageW(main, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(110, 120));
  if (!wanted_) {
    EXPECT_TRUE(g_sizeMoves.empty()) << "a move was taken with no window manager";
    XTestFakeMotionEvent(m_x, -1, 190, 170, 0);
    press->Release();
    EXPECT_TRUE(Until([] { return g_releases > 0; })) << "the release did not reach the window";
    EXPECT_TRUE(Placed(main, w, 60, 70)) << "something moved the window";
    return;
  }
  ASSERT_EQ(g_sizeMoves, std::vector<UINT>{WM_ENTERSIZEMOVE});
  // 80 to the right and 50 down: the window manager moves the window on the screen, and tells
  // where it is when the release ends the move
  EXPECT_TRUE(PointerTo(190, 170, [&] { return OnScreen(w) == std::make_pair(140, 120); }))
      << "the window did not follow the pointer exactly";
  press->Release();
  EXPECT_TRUE(Until([&] { return Placed(main, w, 140, 120); })) << "the window's rectangle did not follow";
  ASSERT_FALSE(g_moves.empty()) << "no WM_MOVE";
  EXPECT_EQ(g_moves.back().x, 140);
  EXPECT_EQ(g_moves.back().y, 120);
  EXPECT_TRUE(Until([] { return g_sizeMoves.size() == 2; })) << "no WM_EXITSIZEMOVE";
  EXPECT_EQ(g_sizeMoves.back(), UINT(WM_EXITSIZEMOVE));
  EXPECT_EQ(g_releases, 0) << "the release the window manager keeps reached the window";
  // the pointer is the window's again, and moving it moves nothing
  g_pointer.clear();
  XTestFakeMotionEvent(m_x, -1, 250, 200, 0);
  XFlush(m_x);
  EXPECT_TRUE(Until([] { return !g_pointer.empty() && g_pointer.back().x == 110 && g_pointer.back().y == 80; }))
      << "the window did not get the pointer back";
  EXPECT_TRUE(Placed(main, w, 140, 120));
}

// The monitors RandR gives (two side by side, the left one primary), each with the part of the
// work area on it: a rectangle is on the monitor it overlaps most, else the nearest; a panel
// along the top of the right one leaves that monitor's top out.
void Desktop::TheMonitorsAreRandRsEachWithItsWorkArea() {
  const std::vector<std::string> names{"DESKTOP-LEFT", "DESKTOP-RIGHT"};
  ASSERT_TRUE(lumetra::testing::SetMonitorsSideBySide(m_x, names, 400, 600, 100, 150));
  struct Monitors {
    Display* x;
    const std::vector<std::string>& names;
    ~Monitors() { lumetra::testing::DeleteMonitors(x, names); }
  } gone{m_x, names};
  auto info = [](HMONITOR monitor) {
    MONITORINFO out{};
    out.cbSize = sizeof out;
    if (!GetMonitorInfoW(monitor, &out)) out.rcMonitor = RECT{-1, -1, -1, -1};
    return out;
  };
  auto on = [](RECT r, DWORD flags = MONITOR_DEFAULTTONEAREST) { return MonitorFromRect(&r, flags); };
  ASSERT_TRUE(Until([&] { return GetSystemMetrics(SM_CMONITORS) == 2; })) << "the layer did not see two monitors";
  HMONITOR left = on(RECT{10, 10, 100, 100}), right = on(RECT{500, 10, 600, 100});
  EXPECT_NE(left, right);
  EXPECT_EQ(info(left).rcMonitor.right, 400);
  EXPECT_EQ(info(left).dwFlags, DWORD(MONITORINFOF_PRIMARY));
  EXPECT_EQ(info(right).rcMonitor.left, 400);
  EXPECT_EQ(info(right).rcMonitor.right, 800);
  EXPECT_EQ(info(right).dwFlags, 0u);
  struct Row {
    const char* label;
    RECT rect;
    DWORD flags;
    HMONITOR want;
  } rows[] = {
      {"mostly on the right", RECT{300, 0, 700, 100}, MONITOR_DEFAULTTONULL, right},
      {"half on each: the first", RECT{300, 0, 500, 100}, MONITOR_DEFAULTTONULL, left},
      {"a point on the right", RECT{450, 50, 450, 50}, MONITOR_DEFAULTTONULL, right},
      {"off to the right: the nearest", RECT{900, 100, 950, 150}, MONITOR_DEFAULTTONEAREST, right},
      {"off to the right, the primary asked", RECT{900, 100, 950, 150}, MONITOR_DEFAULTTOPRIMARY, left},
      {"off to the right, none asked", RECT{900, 100, 950, 150}, MONITOR_DEFAULTTONULL, nullptr},
      {"above the left one", RECT{100, -300, 200, -200}, MONITOR_DEFAULTTONEAREST, left},
  };
  for (const Row& row : rows) EXPECT_EQ(on(row.rect, row.flags), row.want) << row.label;
  EXPECT_FALSE(info(reinterpret_cast<HMONITOR>(reinterpret_cast<uintptr_t>(right) + 1)).rcMonitor.right > 0)
      << "a third monitor answered";
  if (!wanted_) {
    EXPECT_EQ(info(right).rcWork.top, 0);
    EXPECT_EQ(info(right).rcWork.right, 800);
    return;
  }
  Window panel = lumetra::testing::MapTopPanel(m_x, 400, 400, 32);
  EXPECT_TRUE(Until([&] { return info(right).rcWork.top == 32; })) << "the right monitor's work area kept the panel";
  EXPECT_EQ(info(right).rcWork.left, 400);
  EXPECT_EQ(info(right).rcWork.right, 800);
  EXPECT_EQ(info(right).rcWork.bottom, 600);
  EXPECT_EQ(info(left).rcWork.left, 0);
  EXPECT_EQ(info(left).rcWork.right, 400);
  XDestroyWindow(m_x, panel);
  XFlush(m_x);
  EXPECT_TRUE(Until([&] { return info(right).rcWork.top == 0; })) << "the work area did not come back";
}

// The same cases on a desktop with a window manager and on a bare X server.
class DesktopWithWindowManagerX11Test : public Desktop {
public:
  static void SetUpTestSuite() { Start(true); }
};
class DesktopWithoutWindowManagerX11Test : public Desktop {
public:
  static void SetUpTestSuite() { Start(false); }
};

#define DESKTOP_CASE(name)                                                 \
  TEST_F(DesktopWithWindowManagerX11Test, name) { this->Desktop::name(); } \
  TEST_F(DesktopWithoutWindowManagerX11Test, name) { this->Desktop::name(); }

DESKTOP_CASE(WindowsDescribeThemselves)
DESKTOP_CASE(TheWindowManagersCloseIsTheWindowsClose)
DESKTOP_CASE(OwnedWindowsAreTransientAndAboveTheirOwner)
DESKTOP_CASE(KeepOnTopIsTheDesktopsAbove)
DESKTOP_CASE(MenusAreLeftToTheLayer)
DESKTOP_CASE(AShownWindowHasTheKeyboard)
DESKTOP_CASE(TheScreenIsTheDesktops)
DESKTOP_CASE(TheWindowManagersMovesAreTheWindows)
DESKTOP_CASE(AMoveWithThePointerIsTheDesktops)
DESKTOP_CASE(TheMonitorsAreRandRsEachWithItsWorkArea)

// Released before the window manager took the pointer (here it is held up meanwhile): the move
// it has not begun is called off, so it does not move the window with the pointer until the next
// click, and the window is where the release would have left it.
TEST_F(DesktopWithWindowManagerX11Test, AMoveReleasedBeforeTheWindowManagerTookThePointerIsCalledOff) {
  HWND main = Make(L"Desktop let go", 0, nullptr, 60, 70, 200, 150);
  Window w = ShownAt(main, 60, 70);
  ASSERT_NE(w, 0u) << "the window was not shown at its place";
  // pressed, and the press handed to the window first: the window manager's own bindings hold it
  // until it lets it go on
  auto press = PressAt(110, 120);
  ASSERT_TRUE(press);
  ASSERT_EQ(kill(wm_->Pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{wm_->Pid()};
  SendMessageW(main, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(110, 120));
  ASSERT_EQ(g_sizeMoves, std::vector<UINT>{WM_ENTERSIZEMOVE});
  // 40 to the right and 20 down, and let go
  XTestFakeMotionEvent(m_x, -1, 150, 140, 0);
  press->Release();
  EXPECT_TRUE(Until([] { return g_releases > 0 && g_sizeMoves.size() == 2; })) << "the release did not end the move";
  ASSERT_EQ(kill(wm_->Pid(), SIGCONT), 0);
  EXPECT_TRUE(Until([&] { return Placed(main, w, 100, 90); })) << "the window is not where the release left it";
  // once the window manager has read what came before (a state asked after it is set), the
  // pointer is the window's and moves nothing
  SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(Until([&] { return HasAtom(m_x, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); }));
  g_pointer.clear();
  XTestFakeMotionEvent(m_x, -1, 190, 170, 0);
  XFlush(m_x);
  EXPECT_TRUE(Until([] { return !g_pointer.empty() && g_pointer.back().x == 90 && g_pointer.back().y == 80; }))
      << "the window manager kept the pointer";
  EXPECT_TRUE(Placed(main, w, 100, 90)) << "the window manager moved the window after the release";
}

}  // namespace
