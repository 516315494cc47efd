// The real program as scripts/run.sh starts it, in a sandbox, on an Xvfb of the test's own:
// its "JukeboxWindow" is mapped, a screenshot of it is kept in the build tree, and a synthetic
// click on its close button ends the program with exit code 0 and its state saved. Skipped
// only when no X server can start.
#include "shared/lumetra.settings.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A viewable top-level window of that size, or 0.
Window FindWindowOfSize(Display* display, unsigned width, unsigned height) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
        static_cast<unsigned>(a.width) == width && static_cast<unsigned>(a.height) == height)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((n >> s) & 0xFF);
  std::string body = std::string(type, 4) + data;
  png += body;
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((crc >> s) & 0xFF);
}

// The window's pixels as a PNG file.
bool SaveScreenshot(Display* display, Window window, const std::string& path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a)) return false;
  XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  std::string raw;
  for (int y = 0; y < a.height; ++y) {
    raw += '\0';
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  XDestroyImage(image);
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               raw.size()) != Z_OK)
    return false;
  packed.resize(size);
  std::string header;
  for (uint32_t v : {static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.height)})
    for (int s = 24; s >= 0; s -= 8) header += static_cast<char>((v >> s) & 0xFF);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  lumetra::testing::WriteFile(path, png);
  return true;
}

void Click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, True, 0);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

class JukeboxX11Test : public lumetra::testing::SandboxTest {};

TEST_F(JukeboxX11Test, TheJukeboxWindowShowsAndItsCloseButtonEndsTheProgramWithZero) {
  lumetra::testing::Xvfb server(170, "1024x768x24");
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  lumetra::testing::ScopedEnv display("DISPLAY", server.Name().c_str());
  lumetra::testing::ScopedEnv headless("LUMETRA_HEADLESS", nullptr);
  lumetra::testing::ScopedEnv backend("LUMETRA_DISPLAY_BACKEND", "xlib");
  // On X11 the program carries GTK's and WebKit's own allocations for its lifetime, which have no
  // frames of theirs to suppress by; our code's leaks are checked by the headless tests.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  std::string lsanOptions = std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") + "detect_leaks=0";
  lumetra::testing::ScopedEnv leaks("LSAN_OPTIONS", lsanOptions.c_str());
  lumetra::testing::ScopedEnv accessibility("NO_AT_BRIDGE", "1");
  pid_t pid = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                             {"-no_tray_app", "-no_crash_check"});
  ASSERT_GT(pid, 0);
  Display* x = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(x, nullptr);
  Window window = 0;
  // the bound only catches a hang: a loaded machine may take long to start the program
  for (int i = 0; i < 1200 && !window; ++i) {
    window = FindWindowOfSize(x, 800, 600);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its first paint
  std::string shot = lumetra::testing::ProgramFolder() + "/../jukebox-window.png";
  EXPECT_TRUE(SaveScreenshot(x, window, shot));
  // An empty library offers once to look for music, in a modal dialog over the window: "Later".
  Window offer = 0;
  for (int i = 0; i < 200 && !offer; ++i) {
    offer = FindWindowOfSize(x, 360, 120);
    if (!offer) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(offer, 0u) << "the empty library's offer was never shown";
  int rootX = 0, rootY = 0;
  Window child;
  XTranslateCoordinates(x, offer, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
  Click(x, rootX + 303, rootY + 90);
  for (int i = 0; i < 200 && FindWindowOfSize(x, 360, 120); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(FindWindowOfSize(x, 360, 120), 0u) << "the offer was answered";
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
  // the close button at (768, 8), 24 pixels square
  Click(x, rootX + 778, rootY + 18);
  int code = lumetra::testing::WaitForExit(pid, 60000);
  EXPECT_EQ(code, 0);
  // the shutdown saved the player's state for the next start
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"local");
  XCloseDisplay(x);
}

}  // namespace
