// The support mail's picture of the screen on an Xvfb the test starts itself: what another
// client drew on the root window is what the bitmap file that SaveScreenshot writes holds, with
// its two headers and its rows bottom-up. Skipped only when no X server can start.
#include "gui/controller/ScreenAndMail.h"
#include "shared/lumetra.string.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/Xvfb.h"

#include <win/lumetra_test_hooks.h>

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace x11_screen_test {

using lumetra::testing::ScopedEnv;
using lumetra::testing::Xvfb;

// One server for the program: the layer opens its display once per process.
class ScreenshotX11Test : public lumetra::testing::SandboxTest {
public:
  static void SetUpTestSuite() {
    server_ = new Xvfb(175, "640x480x24");
    if (!server_->Running()) return;
    display_ = new ScopedEnv("DISPLAY", server_->Name().c_str());
    backend_ = new ScopedEnv("LUMETRA_DISPLAY_BACKEND", "xlib");
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete display_;
    delete server_;
    backend_ = display_ = nullptr;
    server_ = nullptr;
  }

protected:
  void SetUp() override {
    if (!server_->Running()) GTEST_SKIP() << "no X server could start";
  }

  // Fills the rectangle of the root window with the colour (0xRRGGBB) as another client does.
  static void Fill(Display* x, int left, int top, int width, int height, unsigned long rgb) {
    GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
    XSetForeground(x, gc, rgb);
    XFillRectangle(x, DefaultRootWindow(x), gc, left, top, unsigned(width), unsigned(height));
    XFreeGC(x, gc);
  }

  static Xvfb* server_;
  static ScopedEnv* display_;
  static ScopedEnv* backend_;
};
Xvfb* ScreenshotX11Test::server_ = nullptr;
ScopedEnv* ScreenshotX11Test::display_ = nullptr;
ScopedEnv* ScreenshotX11Test::backend_ = nullptr;

TEST_F(ScreenshotX11Test, TheRootWindowsPictureIsSavedAsABottomUpBitmapFile) {
  Display* x = XOpenDisplay(server_->Name().c_str());
  ASSERT_NE(x, nullptr);
  // blue everywhere, a red rectangle at (100, 50, 200 x 100), a green one over its corner at
  // (250, 120, 60 x 40); the server has drawn them all before the screen is taken
  Fill(x, 0, 0, 640, 480, 0x0000FF);
  Fill(x, 100, 50, 200, 100, 0xFF0000);
  Fill(x, 250, 120, 60, 40, 0x00FF00);
  XSync(x, False);

  const std::string path = sandbox_.Path("screen.bmp");
  lumetra::testing::WriteFile(path, "an older file");
  ASSERT_TRUE(lumetra::SaveScreenshot(lumetra::str::ConvertUTF82W(path)));
  ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  XCloseDisplay(x);

  const std::string file = lumetra::testing::ReadFile(path);
  const int w = 640, h = 480;
  ASSERT_EQ(file.size(), size_t(54 + w * h * 4));
  auto u16 = [&](size_t at) { return unsigned(uint8_t(file[at])) | unsigned(uint8_t(file[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(u16(0), 0x4D42u) << "BM";
  EXPECT_EQ(u32(2), unsigned(file.size()));
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), unsigned(w));
  EXPECT_EQ(u32(22), unsigned(h)) << "positive: rows bottom-up";
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 32u);
  EXPECT_EQ(u32(30), 0u) << "uncompressed";
  EXPECT_EQ(u32(34), unsigned(w * h * 4));

  // the blue, green and red of the screen point (x, y), which is in row h - 1 - y
  auto at = [&](int px, int py) {
    size_t p = 54 + (size_t(h - 1 - py) * w + px) * 4;
    return std::array<int, 3>{uint8_t(file[p]), uint8_t(file[p + 1]), uint8_t(file[p + 2])};
  };
  const struct {
    const char* label;
    int x, y;
    std::array<int, 3> bgr;
  } probes[] = {
      {"the top left corner", 0, 0, {255, 0, 0}},
      {"the red rectangle", 150, 80, {0, 0, 255}},
      {"its first pixel", 100, 50, {0, 0, 255}},
      {"its last row", 120, 149, {0, 0, 255}},
      {"left of it", 99, 80, {255, 0, 0}},
      {"below it", 120, 150, {255, 0, 0}},
      {"the green one over it", 260, 125, {0, 255, 0}},
      {"the green one alone", 300, 150, {0, 255, 0}},
      {"below the green one", 300, 160, {255, 0, 0}},
      {"the bottom right corner", 639, 479, {255, 0, 0}},
  };
  for (const auto& probe : probes) EXPECT_EQ(at(probe.x, probe.y), probe.bgr) << probe.label;
}

}  // namespace x11_screen_test
