// The headless screen taken through GDI as a screenshot takes it, the screen's DC as a copy's
// source with the edges clipped, GetDIBits in both row orders, and the left and right
// modifier keys told apart by GetAsyncKeyState.
#include "platform/display/tests/CaptureChecks.h"

#include <win/display.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace lumetra::testing::capture;
using lumetra::testing::PumpPending;

TEST(ScreenCapture, TheHeadlessScreenIsTakenWithItsWindowsLayeredOnesIncluded) {
  ASSERT_STREQ(LumetraDisplayBackendName(), "headless");
  CheckCaptureOfTheScreen(1920, 1080, nullptr);
}

TEST(ScreenCapture, ACopyOfTheScreenKeepsToTheScreenAndRowsComeInTheOrderAsked) {
  HWND red = PlainWindow(0, 0, 20, 20, RGB(255, 0, 0));
  PumpPending();
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 40);
  HGDIOBJ old = SelectObject(memory, bitmap);
  Solid blue(40, 40, RGB(0, 0, 255));
  ASSERT_TRUE(BitBlt(memory, 0, 0, 40, 40, blue.dc, 0, 0, SRCCOPY));
  // 10 pixels above and left of the screen: those stay blue, the screen lands at (10, 10)
  ASSERT_TRUE(BitBlt(memory, 0, 0, 40, 40, screen, -10, -10, SRCCOPY | CAPTUREBLT));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 40;
  info.bmiHeader.biHeight = -40;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<uint8_t> rows(40 * 40 * 4);
  ASSERT_EQ(GetDIBits(memory, bitmap, 0, 40, rows.data(), &info, DIB_RGB_COLORS), 40);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rows[(size_t(y) * 40 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(5, 5), (std::vector<int>{255, 0, 0})) << "off the screen: as it was";
  EXPECT_EQ(at(15, 15), (std::vector<int>{0, 0, 255})) << "the red window";
  EXPECT_EQ(at(35, 15), (std::vector<int>{0, 0, 0})) << "right of the red window";
  // bottom-up: the first row read is the bottom one
  info.bmiHeader.biHeight = 40;
  ASSERT_EQ(GetDIBits(memory, bitmap, 0, 1, rows.data(), &info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(at(15, 0), (std::vector<int>{0, 0, 0})) << "the bottom row, below the red window";
  // other formats are not given
  info.bmiHeader.biBitCount = 24;
  EXPECT_EQ(GetDIBits(memory, bitmap, 0, 40, rows.data(), &info, DIB_RGB_COLORS), 0);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DestroyWindow(red);
}

TEST(ModifierKeys, TheLeftAndRightShiftCtrlAndAltKeysAreToldApart) {
  struct Side {
    int left, right, either;
  } sides[] = {{VK_LSHIFT, VK_RSHIFT, VK_SHIFT}, {VK_LCONTROL, VK_RCONTROL, VK_CONTROL}, {VK_LMENU, VK_RMENU, VK_MENU}};
  auto down = [](int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
  for (const Side& s : sides) {
    SCOPED_TRACE(s.either);
    LumetraDisplayKey(s.right, true, 0);
    EXPECT_TRUE(down(s.right));
    EXPECT_TRUE(down(s.either));
    EXPECT_FALSE(down(s.left));
    EXPECT_TRUE(GetKeyState(s.either) < 0);
    // both sides, then the right one up: the key of either side is still held
    LumetraDisplayKey(s.left, true, 0);
    LumetraDisplayKey(s.right, false, 0);
    EXPECT_FALSE(down(s.right));
    EXPECT_TRUE(down(s.left));
    EXPECT_TRUE(down(s.either));
    EXPECT_TRUE(GetKeyState(s.either) < 0);
    LumetraDisplayKey(s.left, false, 0);
    EXPECT_FALSE(down(s.either));
    EXPECT_FALSE(GetKeyState(s.either) < 0);
    // the key of either side alone holds neither side
    LumetraDisplayKey(s.either, true, 0);
    EXPECT_FALSE(down(s.left));
    EXPECT_FALSE(down(s.right));
    LumetraDisplayKey(s.either, false, 0);
  }
  PumpPending();
}

}  // namespace
