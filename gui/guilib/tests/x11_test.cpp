// The test skin in real X windows: the test starts its own Xvfb on a free display number,
// loads the skin with the Xlib back end, and compares what XGetImage reads from the root window
// with the same probes as the headless screenshot; an edit box and a popup menu take synthetic
// input there. Skipped only when no X server can start.
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/tests/TestSkin.h"
#include "gui/guilib/widgets/ResizedImageGuiObj.h"
#include "gui/guilib/widgets/W32GuiObj.h"
#include "gui/guilib/widgets/tests/SlateScreen.h"
#include "testing/ChildProcess.h"
#include "testing/Images.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"

#include <win/display.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace GuiLib {
namespace {

using lumetra::testing::PumpPending;
using lumetra::testing::Xvfb;

// One server for a suite, of the given screen: the layer opens its display once per process.
template <const char* kScreen>
class X11SuiteOnScreen : public lumetra::testing::SandboxTest {
public:
  static void SetUpTestSuite() { server_ = new Xvfb(90, kScreen); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

protected:
  static inline Xvfb* server_ = nullptr;
};

constexpr char kDesktopScreen[] = "1280x1024x24";
class X11Test : public X11SuiteOnScreen<kDesktopScreen> {};

TEST_F(X11Test, TheTestSkinShowsInARealWindow) {
  Xvfb& server = *server_;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  std::string dir = sandbox_.Root() + "/skin";
  std::filesystem::create_directories(dir);
  testskin::WriteTestSkin(dir);
  CW32AppGui gui;
  testskin::RegisterTestCreators(gui.GetFactory());
  std::vector<std::string> commands;
  gui.OnExecuteCommand.Hook([&](const std::wstring& c, CPropBag&) { commands.push_back(WideToUtf8(c)); });
  ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir + "/main.xml")));
  ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  struct Probe {
    const char* label;
    int x, y;
    std::array<int, 3> bgr;
  } probes[] = {
      {"inner background", 100 + 180, 100 + 20, {0, 200, 0}},
      {"band, top", 100 + 50, 100 + 3, {127, 0, 0}},
      {"band, left", 100 + 2, 100 + 60, {127, 0, 0}},
      {"outside", 95, 95, {0, 0, 0}},
      {"image", 100 + 25, 100 + 25, {0, 0, 255}},
      {"button", 100 + 110, 100 + 70, {0, 255, 255}},
  };
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  // The server takes the drawing and answers the exposures in its own time: read the screen
  // until every probe holds or a deadline far beyond any loaded machine passes.
  std::vector<std::string> misses;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    PumpPending();
    GdiFlush();
    XImage* image = XGetImage(display, DefaultRootWindow(display), 90, 90, 220, 140, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    misses.clear();
    for (const Probe& p : probes) {
      unsigned long pixel = XGetPixel(image, p.x - 90, p.y - 90);
      int got[3] = {int(pixel & 0xFF), int((pixel >> 8) & 0xFF), int((pixel >> 16) & 0xFF)};
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - p.bgr[c]) > 2)
          misses.push_back(std::string(p.label) + " channel " + std::to_string(c) + ": " + std::to_string(got[c]));
    }
    XDestroyImage(image);
    if (misses.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  EXPECT_TRUE(misses.empty()) << ::testing::PrintToString(misses);

  // Input goes through the same routing as headless.
  LumetraDisplayMovePointer(100 + 110, 100 + 70);
  LumetraDisplayButton(1, true);
  LumetraDisplayButton(1, false);
  PumpPending();
  EXPECT_EQ(commands, std::vector<std::string>{"PlayerPlay"});
}

// Reads the screen until the pixel at (x, y) is the colour (blue, green, red) or a deadline far
// beyond any loaded machine passes.
bool ScreenShows(Display* display, int x, int y, std::array<int, 3> bgr) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    PumpPending();
    GdiFlush();
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    int got[3] = {int(pixel & 0xFF), int((pixel >> 8) & 0xFF), int((pixel >> 16) & 0xFF)};
    if (std::abs(got[0] - bgr[0]) <= 2 && std::abs(got[1] - bgr[1]) <= 2 && std::abs(got[2] - bgr[2]) <= 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A skin window at (100, 100) with an edit box "E" at (10, 10) in it, 150 x 24, and a popup menu
// "M" whose second item tells "Log"; the skin's file.
std::string WriteEditSkin(const std::string& root) {
  std::string dir = root + "/skin";
  std::filesystem::create_directories(dir);
  lumetra::testing::WriteFile(
      dir + "/edit.xml",
      "<APPGUI name='App'><WINDOW name='W' position='(100,100)' width='200' height='100'>"
      "<GROUP name='G' position='(0,0)' width='200' height='100' color='(0,200,0,255)'>"
      "<W32_EDITBOX name='E' position='(10,10)' width='150' height='24' font_name='DejaVu Sans' "
      "bg_color='(0,0,255,255)' font_color='(255,255,255,255)'/>"
      "<W32_POPUPMENU name='M'><MENU_ITEM name='One' fire.event='DoOne'/><MENU_ITEM name='Two' fire.event='DoTwo'/>"
      "<ACTION on.event='DoTwo' send.to='Log' seen='two'/></W32_POPUPMENU></GROUP>"
      "<RECORDER name='Log' width='1' height='1' interactive='F'/></WINDOW></APPGUI>");
  return dir + "/edit.xml";
}

// The edit skin in real windows of the suite's server, and a connection of the test's own to it;
// false when no server could start.
bool ShowEditSkin(Xvfb& server, const std::string& root, CW32AppGui& gui, Display*& display) {
  if (!server.Running()) return false;
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  testskin::RegisterRecorder(gui.GetFactory());
  EXPECT_TRUE(gui.LoadSkin(Utf8ToWide(WriteEditSkin(root))));
  EXPECT_STREQ(LumetraDisplayBackendName(), "xlib");
  display = XOpenDisplay(server.Name().c_str());
  EXPECT_NE(display, nullptr);
  return true;
}

TEST_F(X11Test, AnEditBoxAndAPopupMenuTakeInputInRealWindows) {
  CW32AppGui gui;
  Display* display = nullptr;
  if (!ShowEditSkin(*server_, sandbox_.Root(), gui, display)) GTEST_SKIP() << "no X server could start";
  ASSERT_NE(display, nullptr);
  // the edit control is an X subwindow at its place in the skin window, in its own colours
  EXPECT_TRUE(ScreenShows(display, 100 + 140, 100 + 20, {255, 0, 0}));
  EXPECT_TRUE(ScreenShows(display, 100 + 180, 100 + 20, {0, 200, 0}));

  // a click gives it the focus; typing goes into it
  LumetraDisplayMovePointer(100 + 100, 100 + 20);
  LumetraDisplayButton(1, true);
  LumetraDisplayButton(1, false);
  PumpPending();
  for (wchar_t c : std::wstring(L"hi")) {
    LumetraDisplayKey(c - 32, true, c);
    LumetraDisplayKey(c - 32, false, 0);
  }
  PumpPending();
  std::wstring value;
  ASSERT_TRUE(gui.GetApp()->FindByName(L"E")->GetRunTimePropValue(L"!value", value));
  EXPECT_EQ(value, L"hi");

  // the menu shows as a real window; the second item is chosen by keys
  LumetraPopupMenuSetAnswers({{{L"key", VK_DOWN, 0}, {L"key", VK_DOWN, 0}, {L"key", VK_RETURN, 0}}});
  CPropBag show;
  show.SetString(L"fire.event", L"show.menu");
  show.SetString(L"position", L"(400,300)");
  gui.GetApp()->SendAction(L"M", show);
  auto* log = dynamic_cast<testskin::CRecorder*>(gui.GetApp()->FindByName(L"Log"));
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(log->received.size(), 1u);
  EXPECT_EQ(*log->received[0].GetStringPtr(L"seen"), L"two");
  XCloseDisplay(display);
}

// Keys of any character typed at the X server arrive in an edit box whole, through the input
// method: a letter of Latin Extended-A, a CJK ideograph, a Latin-1 letter and one beyond the
// basic plane (two UTF-16 units on the way), each on a key the test maps to its keysym in its
// own server.
TEST_F(X11Test, KeysOfAnyCharacterArriveWholeInAnEditBox) {
  CW32AppGui gui;
  Display* display = nullptr;
  if (!ShowEditSkin(*server_, sandbox_.Root(), gui, display)) GTEST_SKIP() << "no X server could start";
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(ScreenShows(display, 100 + 140, 100 + 20, {255, 0, 0})) << "the edit box on screen";
  // keys of no keysym, for the characters
  const KeySym symbols[] = {XK_omacron, 0x1006771 /* U+6771 */, XK_eacute, 0x101D11E /* U+1D11E */};
  std::vector<KeyCode> keys;
  int first = 0, last = 0, perKey = 0;
  XDisplayKeycodes(display, &first, &last);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey);
  ASSERT_NE(map, nullptr);
  for (int code = last; code >= first && keys.size() < std::size(symbols); --code)
    if (std::all_of(map + (code - first) * perKey, map + (code - first + 1) * perKey,
                    [](KeySym s) { return s == NoSymbol; }))
      keys.push_back(static_cast<KeyCode>(code));
  XFree(map);
  ASSERT_EQ(keys.size(), std::size(symbols)) << "free keys in the server's keyboard";
  for (size_t i = 0; i < keys.size(); ++i) {
    KeySym both[2] = {symbols[i], symbols[i]};
    XChangeKeyboardMapping(display, keys[i], 2, both, 1);
  }
  XSync(display, False);
  // a click gives the box the keyboard; then a letter, and the keys
  auto value = [&] {
    std::wstring text;
    gui.GetApp()->FindByName(L"E")->GetRunTimePropValue(L"!value", text);
    return text;
  };
  auto typed = [&](const std::wstring& expected) {
    for (int attempt = 0; attempt < 1500 && value() != expected; ++attempt) {
      PumpPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return value();
  };
  auto* box = dynamic_cast<CW32EditBoxWndGuiObj*>(gui.GetApp()->FindByName(L"E"));
  ASSERT_NE(box, nullptr);
  lumetra::testing::Click(display, 100 + 100, 100 + 20);
  for (int attempt = 0; attempt < 1500 && GetFocus() != box->GetEditHandle(); ++attempt) {
    PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(GetFocus(), box->GetEditHandle()) << "the click gave the box the keyboard";
  lumetra::testing::Key(display, XK_a);
  EXPECT_EQ(typed(L"a"), L"a");
  for (KeyCode key : keys) {
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
  }
  XFlush(display);
  EXPECT_EQ(typed(L"a\u014D\u6771\u00E9\U0001D11E"), L"a\u014D\u6771\u00E9\U0001D11E");
  for (KeyCode key : keys) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display, key, 2, none, 1);
  }
  XCloseDisplay(display);
}

TEST_F(X11Test, TheDefaultSkinsMainWindowShowsItsStateOnScreen) {
  Xvfb& server = *server_;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  std::string dir = sandbox_.Root() + "/Slate";
  ASSERT_TRUE(slate::CopySkin(dir, false));
  std::unique_ptr<widgettest::RecordingFeeder> feeder;  // outlives the grid it feeds
  CW32AppGui gui;
  ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir + "/playertest.xml")));
  ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  std::vector<slate::Probe> probes = slate::PrepareScreen(gui, feeder);
  ASSERT_FALSE(probes.empty());
  GuiPoint origin{40, 40};  // where the skin puts the window
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  // Read the screen until every probe holds or a deadline far beyond any loaded machine passes.
  std::vector<std::string> misses;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    PumpPending();
    GdiFlush();
    XImage* image = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, 800, 600, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    misses = slate::Misses(probes, [&](int32_t x, int32_t y) {
      if (x < 0 || y < 0 || x >= 800 || y >= 600) return std::array<int, 3>{-100, -100, -100};
      unsigned long pixel = XGetPixel(image, x, y);
      return std::array<int, 3>{int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
    });
    XDestroyImage(image);
    if (misses.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  EXPECT_TRUE(misses.empty()) << ::testing::PrintToString(misses);
}

// The shown windows at the top of the X tree, as (x, y, width, height), in stacking order.
std::vector<std::array<int, 4>> ShownTopWindows(Display* display) {
  std::vector<std::array<int, 4>> shown;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
      shown.push_back({a.x, a.y, a.width, a.height});
  }
  if (children) XFree(children);
  return shown;
}

// Where the X screen differs from the same area as the display composes it for the headless
// screenshot, on a grid of points every `step` pixels; empty when they agree.
std::vector<std::string> DifferencesFromHeadless(Display* display, const GuiRect& area, int step) {
  std::vector<std::string> differences;
  int w = area.Width(), h = area.Height();
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.left, area.top, w, h, AllPlanes, ZPixmap);
  if (!image) return {"no image of the screen"};
  std::vector<uint8_t> composed = LumetraDisplayScreenshot(RECT{area.left, area.top, area.right + 1, area.bottom + 1});
  for (int y = 0; y < h; y += step)
    for (int x = 0; x < w; x += step) {
      unsigned long pixel = XGetPixel(image, x, y);
      const uint8_t* c = &composed[(size_t(y) * w + x) * 4];
      int got[3] = {int(pixel & 0xFF), int((pixel >> 8) & 0xFF), int((pixel >> 16) & 0xFF)};
      if (std::abs(got[0] - c[0]) > 2 || std::abs(got[1] - c[1]) > 2 || std::abs(got[2] - c[2]) > 2)
        differences.push_back("(" + std::to_string(area.left + x) + "," + std::to_string(area.top + y) + ") X " +
                              std::to_string(got[2]) + "," + std::to_string(got[1]) + "," + std::to_string(got[0]) +
                              " headless " + std::to_string(c[2]) + "," + std::to_string(c[1]) + "," +
                              std::to_string(c[0]));
    }
  XDestroyImage(image);
  return differences;
}

// Windows of the default skin shown after loading (they start hidden) draw on the X screen as
// the display composes them headless, and each skin window is one X window: no band of its
// frame lies over its edges.
TEST_F(X11Test, TheDefaultSkinsWindowsShowOnScreenAsTheyDoHeadless) {
  Xvfb& server = *server_;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  struct Row {
    const char* label;
    const wchar_t* window;  // shown after loading, or null
    const wchar_t* button;  // the button that shows it, or null to show it directly
  } rows[] = {
      {"the main window alone", nullptr, nullptr},
      {"the feedback window", L"FeedbackWindow", L"FeedbackButton"},
      {"the settings window", L"SettingsWindow", L"SettingsButton"},
      {"a dialog the application opens", L"AddFileSettings", nullptr},
  };
  std::string dir = sandbox_.Root() + "/Slate";
  ASSERT_TRUE(slate::CopySkin(dir, false));
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::unique_ptr<widgettest::RecordingFeeder> feeder;  // outlives the grid it feeds
    CW32AppGui gui;
    ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir + "/playertest.xml")));
    ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
    ASSERT_FALSE(slate::PrepareScreen(gui, feeder).empty());
    std::vector<const wchar_t*> names = {L"JukeboxWindow"};
    if (row.window) names.push_back(row.window);
    if (row.button) {
      GuiRect b = slate::RectOf(gui, row.button);
      IGuiObject* button = dynamic_cast<IGuiObject*>(gui.GetApp()->FindByName(row.button));
      ASSERT_NE(button, nullptr);
      int32_t x = b.left + b.Width() / 2, y = b.top + b.Height() / 2;
      button->OnMouseOver(x, y);
      button->OnButtonDown(x, y, 1);
      button->OnButtonUp(x, y, 1);
    } else if (row.window) {
      CPropBag show;
      show.SetString(L"hidden", L"F");
      gui.GetApp()->SendAction(row.window, show);
    }
    std::vector<std::array<int, 4>> expected;
    std::vector<GuiRect> areas;
    for (const wchar_t* name : names) {
      IWindow* window = gui.GetApp()->FindWindow(name);
      ASSERT_NE(window, nullptr);
      GuiRect r;
      window->GetScreenRect(r);
      areas.push_back(r);
      expected.push_back({r.left, r.top, r.Width(), r.Height()});
    }
    // The server takes the drawing in its own time: compare until the screens agree or a
    // watchdog far beyond any loaded machine passes (it keeps a broken run within the
    // program's time-out).
    std::vector<std::string> differences;
    auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < watchdog) {
      PumpPending();
      GdiFlush();
      XSync(display, False);
      differences.clear();
      for (const GuiRect& area : areas)
        for (std::string& d : DifferencesFromHeadless(display, area, 7)) differences.push_back(std::move(d));
      if (differences.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (differences.size() > 12) differences.resize(12);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    // The shown window is no black rectangle headless either: its middle holds the dialog's
    // colour.
    if (row.window) {
      std::vector<uint8_t> middle = LumetraDisplayScreenshot(
          RECT{areas[1].left + 8, areas[1].bottom - 8, areas[1].left + 9, areas[1].bottom - 7});
      EXPECT_GT(int(middle[0]) + middle[1] + middle[2], 60) << "the dialog's corner is drawn";
    }
    EXPECT_EQ(ShownTopWindows(display), expected) << "the skin's windows in stacking order, and nothing else";
  }
  XCloseDisplay(display);
}

// What the sized window below has been given to show, in order: rectangles of one colour.
struct Drawn {
  int x, y, w, h;
  std::array<uint8_t, 3> bgr;
};
std::vector<Drawn> g_drawn;

// Draws one rectangle of one colour (blue, green, red) into a device context with BitBlt.
void BlitRectangle(HDC target, const Drawn& d) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = d.w;
  info.bmiHeader.biHeight = -d.h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC memory = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib) return;
  auto* p = static_cast<uint8_t*>(bits);
  for (int i = 0; i < d.w * d.h; ++i, p += 4) p[0] = d.bgr[0], p[1] = d.bgr[1], p[2] = d.bgr[2], p[3] = 255;
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(target, d.x, d.y, d.w, d.h, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(dib);
}

// Exposures show again everything drawn so far.
LRESULT CALLBACK SizedWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, w, l);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  for (const Drawn& d : g_drawn) BlitRectangle(dc, d);
  EndPaint(window, &paint);
  return 0;
}

// A window of the layer drawn with BitBlt at one size, then at another, then in part: the screen
// shows each picture where it was drawn (the pixels reach the server through a shared segment
// the size of the window, made anew when the size changes; a part sends only itself).
TEST_F(X11Test, AWindowShowsWhatIsDrawnAfterItsSizeChangesAndInPart) {
  Xvfb& server = *server_;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = SizedWindowProc;
  windowClass.lpszClassName = L"X11SizedWindow";
  RegisterClassW(&windowClass);
  g_drawn.clear();
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 600, 500, 80, 60, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  auto draw = [&](int x, int y, int w, int h, std::array<uint8_t, 3> bgr) {
    g_drawn.push_back({x, y, w, h, bgr});
    HDC screen = GetDC(window);
    BlitRectangle(screen, g_drawn.back());
    ReleaseDC(window, screen);
  };
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  draw(0, 0, 80, 60, {0, 0, 255});
  EXPECT_TRUE(ScreenShows(display, 600 + 40, 500 + 30, {0, 0, 255})) << "red at the first size";
  SetWindowPos(window, nullptr, 600, 500, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
  draw(0, 0, 200, 150, {255, 0, 0});
  EXPECT_TRUE(ScreenShows(display, 600 + 170, 500 + 130, {255, 0, 0})) << "blue where the window grew";
  EXPECT_TRUE(ScreenShows(display, 600 + 40, 500 + 30, {255, 0, 0})) << "blue over the first picture";
  draw(100, 50, 30, 20, {0, 255, 0});
  EXPECT_TRUE(ScreenShows(display, 600 + 110, 500 + 60, {0, 255, 0})) << "green in the part drawn";
  EXPECT_TRUE(ScreenShows(display, 600 + 90, 500 + 60, {255, 0, 0})) << "blue beside it";
  EXPECT_TRUE(ScreenShows(display, 600 + 170, 500 + 130, {255, 0, 0})) << "blue far from it";
  XCloseDisplay(display);
  DestroyWindow(window);
}

// Many parts drawn one after another without a flush, some over parts just drawn, all show; a
// window made again at the size of one destroyed (which may take over its segment) shows only
// what it draws itself.
TEST_F(X11Test, PartsDrawnInARowAndAWindowMadeAgainShowOnlyTheirOwnPixels) {
  Xvfb& server = *server_;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = SizedWindowProc;
  windowClass.lpszClassName = L"X11RowWindow";
  RegisterClassW(&windowClass);
  auto make = [&] {
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 700, 100, 160, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
  };
  auto draw = [&](HWND window, const Drawn& d) {
    g_drawn.push_back(d);
    HDC screen = GetDC(window);
    BlitRectangle(screen, d);
    ReleaseDC(window, screen);
  };
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  g_drawn.clear();
  HWND first = make();
  ASSERT_NE(first, nullptr);
  ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  // a checkerboard of 10 x 10 cells, each drawn red and at once again green or blue
  for (int row = 0; row < 10; ++row)
    for (int column = 0; column < 10; ++column) {
      Drawn cell{column * 16, row * 10, 16, 10, {0, 0, 255}};
      draw(first, cell);
      cell.bgr = (row + column) % 2 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 255, 0};
      draw(first, cell);
    }
  EXPECT_TRUE(ScreenShows(display, 700 + 8, 100 + 5, {0, 255, 0})) << "the first cell";
  EXPECT_TRUE(ScreenShows(display, 700 + 24, 100 + 5, {255, 0, 0})) << "the second cell";
  EXPECT_TRUE(ScreenShows(display, 700 + 152, 100 + 95, {0, 255, 0})) << "the last cell";
  EXPECT_TRUE(ScreenShows(display, 700 + 136, 100 + 95, {255, 0, 0})) << "the cell before the last";
  DestroyWindow(first);
  PumpPending();

  g_drawn.clear();
  HWND again = make();
  ASSERT_NE(again, nullptr);
  draw(again, {0, 0, 80, 100, {0, 200, 200}});
  EXPECT_TRUE(ScreenShows(display, 700 + 40, 100 + 50, {0, 200, 200})) << "the half it drew";
  EXPECT_TRUE(ScreenShows(display, 700 + 152, 100 + 95, {0, 0, 0})) << "no cell of the window before";
  EXPECT_TRUE(ScreenShows(display, 700 + 120, 100 + 5, {0, 0, 0})) << "no cell of the window before";
  XCloseDisplay(display);
  DestroyWindow(again);
}

// A laptop's screen (its own process, as every suite: the layer opens its display once).
constexpr char kLaptopScreen[] = "1366x768x24";
class X11LaptopScreenTest : public X11SuiteOnScreen<kLaptopScreen> {};

// The images' budget follows the screen, but a cover as stores sell it (3000 x 3000, a
// progressive JPEG of the usual ten scans) shows on a laptop's screen as on any other.
TEST_F(X11LaptopScreenTest, AnAlbumsCoverAsStoresSellItShows) {
  Xvfb& server = *server_;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  std::string dir = sandbox_.Root() + "/Slate";
  ASSERT_TRUE(slate::CopySkin(dir, false));
  lumetra::testing::WriteFile(sandbox_.Path("cover.jpg"), lumetra::testing::ProgressiveJpeg(3000, 3000, 0));
  lumetra::testing::WriteFile(sandbox_.Path("broken.jpg"), "no picture");
  CW32AppGui gui;
  ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir + "/playertest.xml")));
  ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
  int32_t width = 0, height = 0;
  GetScreenSize(width, height);
  ASSERT_EQ(width, 1366) << "the suite's own screen";
  auto* art = dynamic_cast<CAlbumArtGuiObj*>(gui.GetApp()->FindByName(L"AlbumArt"));
  ASSERT_NE(art, nullptr);
  auto* control = static_cast<IImageControl*>(gui.GetApp()->GetControl(L"AlbumArt", IID_IImageControl));
  ASSERT_NE(control, nullptr);
  control->SetImage(Utf8ToWide(sandbox_.Path("broken.jpg")));
  ASSERT_EQ(art->Shown(), nullptr) << "a picture that does not load shows nothing";
  GuiTakeSkinProblem();
  control->SetImage(Utf8ToWide(sandbox_.Path("cover.jpg")));
  EXPECT_NE(art->Shown(), nullptr) << WideToUtf8(GuiTakeSkinProblem());
}

}  // namespace
}  // namespace GuiLib
