// What a capture of the screen must show, for both screens (the headless one and an Xvfb): two
// windows of known colours, a plain one and a layered one, taken the way a screenshot of the
// desktop takes them (the screen's DC into a compatible bitmap with SRCCOPY | CAPTUREBLT, the
// format asked of GetDIBits, the rows read bottom-up), then looked at in known places.
#pragma once

#include "testing/MessagePump.h"

#include <win/display.h>
#include <win/gdi.h>
#include <win/sysinfo.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace lumetra::testing::capture {

// A 32-bit DIB of one colour (BGRA, alpha 255) in a memory DC.
struct Solid {
  Solid(int width, int height, COLORREF color) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* p = static_cast<uint8_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
      p[i * 4] = GetBValue(color);
      p[i * 4 + 1] = GetGValue(color);
      p[i * 4 + 2] = GetRValue(color);
      p[i * 4 + 3] = 255;
    }
    old = SelectObject(dc, dib);
  }
  ~Solid() {
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP dib;
  HGDIOBJ old;
};

// A plain window paints itself in the colour its user data holds, whenever it is asked to.
inline LRESULT CALLBACK SolidProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  Solid solid(client.right, client.bottom, static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
  BitBlt(dc, 0, 0, client.right, client.bottom, solid.dc, 0, 0, SRCCOPY);
  EndPaint(hwnd, &ps);
  return 0;
}

inline void RegisterPlainClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof(c);
  c.lpfnWndProc = SolidProc;
  c.lpszClassName = L"CaptureTestWindow";
  RegisterClassExW(&c);
  c.lpfnWndProc = DefWindowProcW;
  c.lpszClassName = L"CaptureTestLayered";
  RegisterClassExW(&c);
  registered = true;
}

// A shown popup window at the rectangle, all of it the colour.
inline HWND PlainWindow(int x, int y, int width, int height, COLORREF color) {
  RegisterPlainClass();
  HWND hwnd =
      CreateWindowExW(0, L"CaptureTestWindow", L"", WS_POPUP, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(color));
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  return hwnd;
}

// A shown layered window at the rectangle, opaque, all of it the colour.
inline HWND LayeredWindow(int x, int y, int width, int height, COLORREF color) {
  RegisterPlainClass();
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED, L"CaptureTestLayered", L"", WS_POPUP, x, y, width, height, nullptr,
                              nullptr, nullptr, nullptr);
  Solid solid(width, height, color);
  POINT at{x, y}, from{0, 0};
  SIZE size{width, height};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(hwnd, nullptr, &at, &size, solid.dc, &from, 0, &blend, ULW_ALPHA);
  ShowWindow(hwnd, SW_SHOWNA);
  return hwnd;
}

// The whole screen as a screenshot takes it: the header GetDIBits filled in and the rows.
struct Capture {
  BITMAPINFOHEADER header{};
  int queried = 0, read = 0;  // what the two GetDIBits calls returned
  std::vector<uint8_t> rows;
  // The blue, green and red of the screen point (rows bottom-up).
  std::array<int, 3> At(int x, int y) const {
    size_t row = size_t(header.biHeight - 1 - y), stride = size_t(header.biWidth) * 4;
    const uint8_t* p = rows.data() + row * stride + size_t(x) * 4;
    return {p[0], p[1], p[2]};
  }
};

inline Capture TakeScreen() {
  Capture capture;
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(GetDesktopWindow());
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  capture.queried = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), nullptr, &info, DIB_RGB_COLORS);
  capture.header = info.bmiHeader;
  capture.rows.resize(info.bmiHeader.biSizeImage);
  info.bmiHeader.biCompression = BI_RGB;
  capture.read = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), capture.rows.data(), &info, DIB_RGB_COLORS);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(GetDesktopWindow(), screen);
  return capture;
}

struct Probe {
  const char* label;
  int x, y;
  std::array<int, 3> bgr;
};

// The probes that miss in the capture, as text.
inline std::vector<std::string> Misses(const Capture& capture, const std::vector<Probe>& probes) {
  std::vector<std::string> misses;
  for (const Probe& p : probes) {
    std::array<int, 3> got = capture.At(p.x, p.y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(got[c] - p.bgr[c]) > 2)
        misses.push_back(std::string(p.label) + " channel " + std::to_string(c) + ": " + std::to_string(got[c]));
  }
  return misses;
}

// The screen of width x height with a red window at (100, 50, 200 x 100) under a green layered
// one at (250, 120, 60 x 40): the header, and the pixels inside each, where they overlap and
// outside both (black). A real display shows what it was sent in its own time: the screen is
// taken again until every probe holds or the watchdog (far beyond a loaded machine) runs out.
inline void CheckCaptureOfTheScreen(int width, int height, const std::function<void()>& settle) {
  HWND red = PlainWindow(100, 50, 200, 100, RGB(255, 0, 0));
  HWND green = LayeredWindow(250, 120, 60, 40, RGB(0, 255, 0));
  const std::vector<Probe> probes = {
      {"red window", 150, 80, {0, 0, 255}},
      {"red window, last row", 120, 149, {0, 0, 255}},
      {"layered window", 300, 150, {0, 255, 0}},
      {"layered over the red one", 260, 125, {0, 255, 0}},
      {"outside, left of the red window", 99, 80, {0, 0, 0}},
      {"outside, below the layered window", 300, 160, {0, 0, 0}},
  };
  Capture capture;
  std::vector<std::string> misses{"never taken"};
  for (int attempt = 0; attempt < 1000 && !misses.empty(); ++attempt) {
    PumpPending();
    GdiFlush();
    if (settle) settle();
    capture = TakeScreen();
    if (capture.read != height || capture.rows.size() != size_t(width) * height * 4) break;
    misses = Misses(capture, probes);
  }
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), height);
  EXPECT_EQ(capture.queried, height);
  EXPECT_EQ(capture.read, height);
  EXPECT_EQ(capture.header.biSize, 40u);
  EXPECT_EQ(capture.header.biWidth, width);
  EXPECT_EQ(capture.header.biHeight, height) << "positive: rows bottom-up";
  EXPECT_EQ(capture.header.biPlanes, 1);
  EXPECT_EQ(capture.header.biBitCount, 32);
  EXPECT_EQ(capture.header.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(capture.header.biSizeImage, static_cast<DWORD>(width * height * 4));
  EXPECT_TRUE(misses.empty()) << ::testing::PrintToString(misses);
  DestroyWindow(green);
  DestroyWindow(red);
  PumpPending();
}

}  // namespace lumetra::testing::capture
