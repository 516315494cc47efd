// The screen of an Xvfb the test starts itself, taken through GDI with the Xlib back end (the
// root window's image), the right-hand Ctrl, Shift and Alt keys pressed through XTest as a
// person would, told from the left-hand ones, clicks that keep their order while two threads
// pump, and the keyboard as the server gives it: to a window made active, at once, and never
// for the wheel. Skipped only when no X server can start.
#include "platform/display/tests/CaptureChecks.h"
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace lumetra::testing::capture;
using lumetra::testing::PumpPending;
using lumetra::testing::PumpUntil;
using lumetra::testing::Xvfb;

// One server for the program: the layer opens its display once per process.
class CaptureX11Test : public ::testing::Test {
public:
  static void SetUpTestSuite() {
    server_ = new Xvfb(170, "640x480x24");
    if (!server_->Running()) return;
    setenv("DISPLAY", server_->Name().c_str(), 1);
    setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

protected:
  void SetUp() override {
    if (!server_->Running()) GTEST_SKIP() << "no X server could start";
    ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  }
  static Xvfb* server_;
};
Xvfb* CaptureX11Test::server_ = nullptr;

TEST_F(CaptureX11Test, TheRootWindowsImageIsTakenWithTheWindowsLayeredOnesIncluded) {
  CheckCaptureOfTheScreen(640, 480, nullptr);
}

TEST_F(CaptureX11Test, TheRightHandModifierKeysArriveAsThemselves) {
  HWND window = PlainWindow(20, 20, 100, 60, RGB(0, 0, 255));
  PumpPending();
  Display* display = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(display, nullptr);
  struct Key {
    KeySym sym;
    int vk, other;
  } keys[] = {
      {XK_Control_R, VK_RCONTROL, VK_LCONTROL}, {XK_Shift_R, VK_RSHIFT, VK_LSHIFT}, {XK_Alt_R, VK_RMENU, VK_LMENU}};
  auto down = [](int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
  // The server hands the keys to the focused window in its own time: the test pumps until the
  // key is seen.
  for (const Key& k : keys) {
    KeyCode code = XKeysymToKeycode(display, k.sym);
    if (!code) continue;  // the server's keymap has no such key
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(PumpUntil([&] { return down(k.vk); })) << k.vk;
    EXPECT_FALSE(down(k.other)) << k.other;
  }
  for (const Key& k : keys) {
    KeyCode code = XKeysymToKeycode(display, k.sym);
    if (!code) continue;
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(PumpUntil([&] { return !down(k.vk); })) << k.vk;
  }
  XCloseDisplay(display);
  DestroyWindow(window);
  PumpPending();
}

// The left button's presses ('d') and releases ('u') that reached the windows of the class, in
// the order they came.
std::mutex g_buttonsLock;
std::string g_buttons;  // guarded by g_buttonsLock

LRESULT CALLBACK ButtonsProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_LBUTTONDOWN && message != WM_LBUTTONUP) return DefWindowProcW(hwnd, message, wParam, lParam);
  std::lock_guard<std::mutex> hold(g_buttonsLock);
  g_buttons += message == WM_LBUTTONDOWN ? 'd' : 'u';
  return 0;
}

TEST_F(CaptureX11Test, ClicksKeepTheirOrderWhileAnotherThreadPumpsToo) {
  WNDCLASSW c{};
  c.lpfnWndProc = ButtonsProc;
  c.lpszClassName = L"ButtonOrderTestWindow";
  RegisterClassW(&c);
  HWND windows[2];
  for (int i = 0; i < 2; ++i) {
    windows[i] = CreateWindowExW(0, L"ButtonOrderTestWindow", L"", WS_POPUP, 20 + 200 * i, 20, 100, 60, nullptr,
                                 nullptr, nullptr, nullptr);
    ShowWindow(windows[i], SW_SHOW);
  }
  PumpPending();
  {
    std::lock_guard<std::mutex> hold(g_buttonsLock);
    g_buttons.clear();
  }
  // Any thread that looks at its messages takes the server's events and hands them on; this one
  // does nothing else.
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    MSG m;
    while (!stop) {
      PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
      std::this_thread::yield();
    }
  });
  Display* display = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(display, nullptr);
  // Clicks on one window and the other, each press activating its window, all sent at once.
  const int clicks = 200;
  for (int i = 0; i < clicks; ++i) {
    XTestFakeMotionEvent(display, -1, i % 2 ? 270 : 70, 50, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  }
  XFlush(display);
  auto seen = [] {
    std::lock_guard<std::mutex> hold(g_buttonsLock);
    return g_buttons;
  };
  PumpUntil([&] { return seen().size() >= 2 * clicks; });
  stop = true;
  other.join();
  std::string expected;
  for (int i = 0; i < clicks; ++i) expected += "du";
  EXPECT_EQ(seen(), expected);
  XCloseDisplay(display);
  for (HWND w : windows) DestroyWindow(w);
  PumpPending();
}

// The window that has the keyboard, as the server tells the test's own connection.
Window Focused(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// Waits on the test's own connection, pumping nothing of the program's, until the window has
// the keyboard (it selects the focus changes of the window, so the server's news wakes the
// wait); the bound only guards against a hang.
bool GetsTheKeyboard(Display* display, Window window) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (Focused(display) == window) return true;
    bool news = false;  // read meanwhile, with the answer: look again before waiting
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      news = true;
    }
    if (news) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
}

// A window made active has the keyboard for the server at once: its request goes out then, not
// with whatever request the program makes next (the test's thread makes none meanwhile).
TEST_F(CaptureX11Test, AWindowMadeActiveHasTheKeyboardAtOnce) {
  HWND first = PlainWindow(20, 20, 101, 61, RGB(0, 0, 255));
  HWND second = PlainWindow(200, 20, 103, 63, RGB(255, 0, 0));
  PumpPending();
  Display* display = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(display, nullptr);
  const Window firstX = lumetra::testing::FindWindowOfSize(display, 101, 61);
  const Window secondX = lumetra::testing::FindWindowOfSize(display, 103, 63);
  ASSERT_NE(firstX, 0u);
  ASSERT_NE(secondX, 0u);
  XSelectInput(display, firstX, FocusChangeMask);
  XSelectInput(display, secondX, FocusChangeMask);
  XSync(display, False);
  const struct {
    HWND window;
    Window x;
  } steps[] = {{first, firstX}, {second, secondX}, {first, firstX}};
  for (const auto& step : steps) {
    SetFocus(step.window);
    EXPECT_TRUE(GetsTheKeyboard(display, step.x)) << step.x;
  }
  XCloseDisplay(display);
  DestroyWindow(first);
  DestroyWindow(second);
  PumpPending();
}

// The last pointer move the window of the wheel test saw, in its client area.
std::atomic<long> g_movedX{-1}, g_movedY{-1};

LRESULT CALLBACK MovesProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEMOVE) {
    g_movedY = static_cast<short>(HIWORD(lParam));
    g_movedX = static_cast<short>(LOWORD(lParam));
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The wheel's buttons over one of the program's windows scroll and leave the keyboard where it
// was (with another client's window here); a press of the left button takes it, as before.
// GetCursorPos over a window of ours is where the core saw the pointer (the server is not asked);
// over another program's window, which the core never sees, the server's, also right after the
// pointer left ours.
TEST_F(CaptureX11Test, TheCursorIsTheCoresOverOurWindowsAndTheServersOverOthers) {
  WNDCLASSW c{};
  c.lpfnWndProc = MovesProc;
  c.lpszClassName = L"CursorTestWindow";
  RegisterClassW(&c);
  HWND window =
      CreateWindowExW(0, L"CursorTestWindow", L"", WS_POPUP, 40, 40, 163, 91, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(window, SW_SHOW);
  PumpPending();
  Display* display = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_NE(lumetra::testing::FindWindowOfSize(display, 163, 91), 0u);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window other = XCreateWindow(display, DefaultRootWindow(display), 400, 300, 50, 50, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(display, other);
  XSync(display, False);
  auto cursorAt = [](int x, int y) {
    POINT p{};
    return GetCursorPos(&p) && p.x == x && p.y == y;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    XTestFakeMotionEvent(display, -1, 90 + round, 70, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(PumpUntil([&] { return g_movedX == 50 + round && g_movedY == 30; }, std::chrono::minutes(1)));
    // the core's own idea, set by hand, is what it tells while the pointer is over ours
    LumetraDisplayMovePointer(95, 75);
    EXPECT_TRUE(cursorAt(95, 75));
    XTestFakeMotionEvent(display, -1, 420 + round, 320, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(PumpUntil([&] { return cursorAt(420 + round, 320); }, std::chrono::minutes(1)))
        << "over the other window";
  }
  XDestroyWindow(display, other);
  XCloseDisplay(display);
  DestroyWindow(window);
  PumpPending();
}

TEST_F(CaptureX11Test, TheWheelOverAWindowLeavesTheKeyboardWhereItWas) {
  WNDCLASSW c{};
  c.lpfnWndProc = MovesProc;
  c.lpszClassName = L"WheelTestWindow";
  RegisterClassW(&c);
  HWND window =
      CreateWindowExW(0, L"WheelTestWindow", L"", WS_POPUP, 40, 40, 157, 97, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(window, SW_SHOW);
  PumpPending();
  Display* display = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(display, nullptr);
  const Window own = lumetra::testing::FindWindowOfSize(display, 157, 97);
  ASSERT_NE(own, 0u);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window other = XCreateWindow(display, DefaultRootWindow(display), 400, 300, 50, 50, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(display, other);
  XSync(display, False);
  unsigned char map[32];
  const int buttons = XGetPointerMapping(display, map, 32);
  // the server reads a button it does not have as an error, and the row as nothing
  ASSERT_GE(buttons, 7) << "the server's pointer has fewer buttons than a wheel that tilts";
  const struct {
    unsigned button;
    bool takes;
  } rows[] = {{4, false}, {5, false}, {6, false}, {7, false}, {1, true}};
  int x = 60;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.button);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_EQ(Focused(display), other);
    x += 10;
    XTestFakeMotionEvent(display, -1, x, 70, CurrentTime);
    XTestFakeButtonEvent(display, row.button, True, CurrentTime);
    XTestFakeButtonEvent(display, row.button, False, CurrentTime);
    // a move after the press: once the window has seen it, the program has handled the press
    XTestFakeMotionEvent(display, -1, x, 71, CurrentTime);
    XFlush(display);
    PumpUntil([&] { return g_movedX == x - 40 && g_movedY == 31; }, std::chrono::minutes(1));
    ASSERT_EQ(g_movedX, x - 40);
    ASSERT_EQ(g_movedY, 31);
    // the screen read back: the server has done whatever the program asked of it before
    TakeScreen();
    EXPECT_EQ(Focused(display), row.takes ? own : other);
  }
  XDestroyWindow(display, other);
  XCloseDisplay(display);
  DestroyWindow(window);
  PumpPending();
}

}  // namespace
