// The headless back end: a virtual desktop of one monitor (1920x1080, a 40-pixel task bar).
// The core keeps every window's pixels and composes the screen from them (the screenshot test
// hook, and what a capture of the screen reads); input comes only from the test hooks.
#include "platform/display/display_core.h"

namespace lumetra::platform::display {

namespace {

class Headless : public IDisplayBackend {
public:
  const char* Name() const override { return "headless"; }
  void Screen(RECT& monitor, RECT& work) override {
    monitor = RECT{0, 0, 1920, 1080};
    work = RECT{0, 0, 1920, 1040};
  }
  void WindowCreated(HWND, const RECT&, bool) override {}
  void WindowDestroyed(HWND) override {}
  void WindowShown(HWND, bool) override {}
  void WindowMoved(HWND, const RECT&) override {}
  void Restacked(const std::vector<HWND>&) override {}
  void Present(HWND, Surface&, const RECT&) override {}
  void CursorChanged(HCURSOR) override {}
  void PointerGrabbed(HWND, bool) override {}
  void Activated(HWND) override {}
  void Flush() override {}
  void Pump() override {}
  bool ReadScreen(const RECT& area, std::vector<uint8_t>& pixels) override {
    pixels = ComposeScreen(area);
    return true;
  }
};

}  // namespace

std::unique_ptr<IDisplayBackend> MakeHeadlessBackend() { return std::make_unique<Headless>(); }

#ifndef LUMETRA_DISPLAY_XLIB
std::unique_ptr<IDisplayBackend> MakeXlibBackend() { return nullptr; }
#endif

}  // namespace lumetra::platform::display
