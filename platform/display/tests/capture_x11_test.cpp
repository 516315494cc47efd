// The screen of an Xvfb the test starts itself, taken through GDI with the Xlib back end (the
// root window's image), and the right-hand Ctrl, Shift and Alt keys pressed through XTest as a
// person would, told from the left-hand ones. Skipped only when no X server can start.
#include "platform/display/tests/CaptureChecks.h"
#include "testing/Xvfb.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace lumetra::testing::capture;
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
  Pump();
  Display* display = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(display, nullptr);
  struct Key {
    KeySym sym;
    int vk, other;
  } keys[] = {
      {XK_Control_R, VK_RCONTROL, VK_LCONTROL}, {XK_Shift_R, VK_RSHIFT, VK_LSHIFT}, {XK_Alt_R, VK_RMENU, VK_LMENU}};
  auto down = [](int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
  // The server hands the keys to the focused window in its own time: the test pumps until the
  // key is seen or a watchdog far beyond a loaded machine runs out.
  auto until = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  for (const Key& k : keys) {
    KeyCode code = XKeysymToKeycode(display, k.sym);
    if (!code) continue;  // the server's keymap has no such key
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(until([&] { return down(k.vk); })) << k.vk;
    EXPECT_FALSE(down(k.other)) << k.other;
  }
  for (const Key& k : keys) {
    KeyCode code = XKeysymToKeycode(display, k.sym);
    if (!code) continue;
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(until([&] { return !down(k.vk); })) << k.vk;
  }
  XCloseDisplay(display);
  DestroyWindow(window);
  Pump();
}

}  // namespace
