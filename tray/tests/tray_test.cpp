// The tray program as real processes: a copy of it in a folder of its own (with blanks) beside
// a stand-in main program that notes its start, driven from this test as the shell and the
// user-interface library drive it (its window found by class and title, messages posted to
// it); under an Xvfb of its own docked in a system tray this test keeps and in trayer; on a
// session bus of its own as a StatusNotifierItem, its balloons notifications.
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/shellnotify.h>
#include <win/window.h>

#include "shared/lumetra.settings.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Sandbox.h"

#ifdef LUMETRA_TRAY_X11_TEST
#include "testing/Trayer.h"
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#endif
#ifdef LUMETRA_TRAY_DBUS_TEST
#include "testing/FakeDesktopBus.h"
#endif

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::ProgramFolder;

const wchar_t kClass[] = L"lumetra.tray.msgclass";
const wchar_t kTitle[] = L"lumetra.tray.app";

using lumetra::testing::CopyProgram;
using lumetra::testing::WaitFor;
using lumetra::testing::WriteScript;

class TrayTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    folder_ = sandbox_.Path("Program Files/Lumetra Tray");
    CopyProgram("lumetra.tray", folder_);
    fs::copy_file(ProgramFolder() + "/logging.cfg", folder_ + "/logging.cfg");
    marker_ = sandbox_.Path("jukebox.started");
    // the stand-in main program notes its arguments; a main program of the same name on the
    // search path must never be the one started
    WriteScript(folder_ + "/lumetra.jukebox", "#!/bin/sh\necho \"started $*\" >> '" + marker_ + "'\n");
    setenv("LD_LIBRARY_PATH", ProgramFolder().c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      HWND window = FindWindowW(kClass, kTitle);
      if (window) PostMessageW(window, WM_CLOSE, 0, 0);
      if (lumetra::testing::WaitForExit(pid, 20000) == -1) ADD_FAILURE() << "a tray did not end";
    }
    unsetenv("LD_LIBRARY_PATH");
  }

  pid_t Start(const std::vector<std::string>& args) {
    pid_t pid = lumetra::testing::StartProgram(folder_ + "/lumetra.tray", args);
    EXPECT_GT(pid, 0);
    return pid;
  }
  // The first tray of the test; it is ended in TearDown.
  HWND StartFirst() {
    started_.push_back(Start({}));
    HWND window = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (window = FindWindowW(kClass, kTitle)) != nullptr; }));
    return window;
  }
  static std::vector<LumetraNotifyIconRecord> Icons() { return LumetraNotifyIconRecords(); }
  static bool IconShown() {
    for (const auto& icon : Icons())
      if (icon.id == 102) return true;
    return false;
  }
  static DWORD PluginValue(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\MediaPlayer\\UIPlugins\\{81f1c618-d687-48ef-83ea-9c08cfad744c}", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
      return 99;
    DWORD value = 99, size = sizeof(value);
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
  }

  std::string folder_, marker_;
  std::vector<pid_t> started_;
};

TEST_F(TrayTest, ShowsItsIconAndObeysItsCommands) {
  lumetra::settings::CUserSettings().SetInt(L"RecheckScrobbler", 50);
  HWND tray = StartFirst();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(WaitFor(IconShown));
  std::vector<LumetraNotifyIconRecord> icons = Icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, L"Lumetra");
  EXPECT_TRUE(icons[0].hasIcon);
  EXPECT_EQ(icons[0].callbackMessage, RegisterWindowMessageW(L"lumetra.tray.app"));

  // the user-interface library's tray link
  const UINT command = RegisterWindowMessageW(L"TrayAppCommand");
  ASSERT_TRUE(PostMessageW(tray, command, 1, 0));
  EXPECT_TRUE(WaitFor([] { return !IconShown(); })) << "hidden by TrayAppCommand (1, 0)";
  ASSERT_TRUE(PostMessageW(tray, command, 1, 1));
  EXPECT_TRUE(WaitFor(IconShown)) << "shown by TrayAppCommand (1, 1)";

  // the menu's "Show Icon" hides it and leaves the setting alone
  ASSERT_TRUE(PostMessageW(tray, WM_COMMAND, 40012, 0));
  EXPECT_TRUE(WaitFor([] { return !IconShown(); }));
  EXPECT_TRUE(lumetra::settings::CUserSettings().FindBool(L"TrayAppShowIcon", true));

  // the plug-in is switched on by the timer
  EXPECT_TRUE(WaitFor([] { return PluginValue(L"Running") == 1 && PluginValue(L"AttemptedAutoRun") == 1; }));

  // a double click on the icon starts the main program of the tray's own folder
  ASSERT_TRUE(PostMessageW(tray, RegisterWindowMessageW(L"lumetra.tray.app"), 102, WM_LBUTTONDBLCLK));
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }));

  ASSERT_TRUE(PostMessageW(tray, WM_COMMAND, 40001, 0));  // "Exit"
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// SIGTERM, SIGINT and SIGHUP end the tray in order, as its "Exit" does: it returns 0 and its
// icon is gone.
TEST_F(TrayTest, SignalsEndTheTrayInOrder) {
  const struct {
    const char* label;
    int signal;
  } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP, the terminal closed", SIGHUP}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    pid_t pid = Start({});
    ASSERT_TRUE(WaitFor(IconShown));
    ASSERT_EQ(kill(pid, row.signal), 0);
    EXPECT_EQ(lumetra::testing::WaitForExit(pid, 20000), 0);
    EXPECT_FALSE(IconShown()) << "the icon's record is left behind";
    EXPECT_EQ(FindWindowW(kClass, kTitle), nullptr);
  }
}

TEST_F(TrayTest, ASecondCopyExitsAndShowIconReachesTheFirst) {
  HWND tray = StartFirst();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(WaitFor(IconShown));
  ASSERT_TRUE(PostMessageW(tray, RegisterWindowMessageW(L"TrayAppCommand"), 1, 0));
  ASSERT_TRUE(WaitFor([] { return !IconShown(); }));
  lumetra::settings::CUserSettings().SetBool(L"TrayAppShowIcon", false);

  struct Row {
    const char* label;
    std::vector<std::string> args;
    bool shows;
  } rows[] = {
      {"no argument changes nothing", {}, false},
      {"SHOWICON in any case shows the first copy's icon", {"SHOWICON"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(lumetra::testing::WaitForExit(Start(row.args), 20000), 255) << "the second copy returns -1";
    if (row.shows) {
      EXPECT_TRUE(WaitFor(IconShown));
      EXPECT_TRUE(lumetra::settings::CUserSettings().FindBool(L"TrayAppShowIcon", false));
    } else {
      EXPECT_FALSE(IconShown());
      EXPECT_FALSE(lumetra::settings::CUserSettings().FindBool(L"TrayAppShowIcon", true));
    }
  }
}

// The main program is the one in the tray's folder even when another of the same name comes
// first on the search path or sits in the current folder.
TEST_F(TrayTest, StartsTheMainProgramOfItsOwnFolderNeverOneOnThePath) {
  const std::string decoys = sandbox_.Path("decoys"), decoyMarker = sandbox_.Path("decoy.started");
  fs::create_directories(decoys);
  WriteScript(decoys + "/lumetra.jukebox", "#!/bin/sh\necho decoy >> '" + decoyMarker + "'\n");
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  const fs::path oldFolder = fs::current_path();
  setenv("PATH", (decoys + ":" + savedPath).c_str(), 1);
  fs::current_path(decoys);
  HWND tray = StartFirst();
  fs::current_path(oldFolder);
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_TRUE(tray);
  ASSERT_TRUE(PostMessageW(tray, RegisterWindowMessageW(L"lumetra.tray.app"), 102, WM_LBUTTONDBLCLK));
  ASSERT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }));
  ASSERT_TRUE(PostMessageW(tray, WM_COMMAND, 40001, 0));  // "Exit"
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
  // the real one has run to its end by now; the decoy would have written before it too
  EXPECT_EQ(lumetra::testing::ReadFile(decoyMarker), "");
}

// A tray whose application object cannot start (no data folder) tells the user and returns
// -1, with what it had made given back (the sanitizer build checks that nothing leaks).
TEST_F(TrayTest, AFailedStartReturnsMinusOne) {
  lumetra::testing::WriteFile(sandbox_.Path("blocked"), "not a folder");
  setenv("XDG_DATA_HOME", "/blocked/data", 1);
  pid_t pid = Start({});
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(lumetra::testing::WaitForExit(pid, 60000), 255);
  EXPECT_FALSE(IconShown());
}

// Whether the tray's icon is there and shown docked (or not).
bool TrayIconDocked(bool docked) {
  for (const auto& record : LumetraNotifyIconRecords())
    if (record.id == 102) return record.docked == docked;
  return false;
}

#ifdef LUMETRA_TRAY_X11_TEST
// A system tray of the test's own on the Xvfb screen, as strict as real ones: it takes the
// selection (with a 32-bit visual for its icons when asked), takes only dock requests sent as
// the system-tray protocol has them (the event's window its own, the icon in data.l[2] a window
// that has _XEMBED_INFO), embeds the icon at 24 by 24 pixels and answers with clicks on it.
constexpr unsigned long kTrayBackground = 0x336699;
constexpr int kTrayX = 400, kTrayY = 456, kDockedSize = 24;

class TestTrayManager {
public:
  explicit TestTrayManager(const std::string& display, bool alpha = false) {
    XSetErrorHandler(lumetra::testing::IgnoreXErrors);  // a request may name a window that is gone
    m_display = XOpenDisplay(display.c_str());
    if (!m_display) return;
    Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, kTrayX, kTrayY, 200, kDockedSize, 0, 0, kTrayBackground);
    Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
    XVisualInfo info;
    if (alpha && XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &info)) {
      unsigned long visual = info.visualid;
      XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&visual), 1);
    }
    XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
    // a tray that starts tells the clients already waiting for one
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(m_window);
    XSendEvent(m_display, root, False, StructureNotifyMask, &announce);
    XSync(m_display, False);
  }
  ~TestTrayManager() {
    if (m_display) XCloseDisplay(m_display);
  }
  bool Owns() const {
    return m_display && XGetSelectionOwner(m_display, XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False)) == m_window;
  }
  Window Own() const { return m_window; }
  // The window a well-formed dock request names; None when none came. Malformed ones are
  // counted and left unanswered, as real trays leave them.
  Window WaitForDock() {
    Atom opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0)
          continue;
        Window icon = static_cast<Window>(event.xclient.data.l[2]);
        if (event.xclient.window == m_window && event.xclient.format == 32 && HasXEmbedInfo(icon)) return icon;
        ++m_refused;
      }
      poll(&watch, 1, 100);
    }
    return None;
  }
  int Refused() const { return m_refused; }
  // The text of the next balloon message (its data messages put together), its timeout and
  // whether it came at all.
  bool WaitForBalloon(std::string& text, long& timeout) {
    Atom opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    Atom data = XInternAtom(m_display, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
    long length = -1;
    text.clear();
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != ClientMessage) continue;
        if (event.xclient.message_type == opcode && event.xclient.data.l[1] == 1) {
          timeout = event.xclient.data.l[2];
          length = event.xclient.data.l[3];
        } else if (event.xclient.message_type == data && length >= 0) {
          size_t take = std::min<size_t>(20, static_cast<size_t>(length) - text.size());
          text.append(event.xclient.data.b, take);
        }
        if (length >= 0 && text.size() == static_cast<size_t>(length)) return true;
      }
      poll(&watch, 1, 100);
    }
    return false;
  }
  void Dock(Window icon) {
    XReparentWindow(m_display, icon, m_window, 0, 0);
    XResizeWindow(m_display, icon, kDockedSize, kDockedSize);
    XMapWindow(m_display, icon);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
  }
  // The icon's pixels as 0xAARRGGBB (alpha 0xFF for a visual without one); empty when unread.
  std::vector<unsigned long> Pixels(Window icon) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_display, icon, &a)) return {};
    XImage* image = XGetImage(m_display, icon, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> pixels;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(image, x, y) & 0xFFFFFFFFul;
        pixels.push_back(a.depth == 32 ? p : (p | 0xFF000000ul));
      }
    XDestroyImage(image);
    return pixels;
  }
  void DoubleClick(Window icon) {
    Time at = 1000;
    for (int press = 0; press < 2; ++press)
      for (int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = icon;
        event.xbutton.button = Button1;
        event.xbutton.time = at;
        at += 40;
        XSendEvent(m_display, icon, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
      }
    XSync(m_display, False);
  }

private:
  bool HasXEmbedInfo(Window icon) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom info = XInternAtom(m_display, "_XEMBED_INFO", False);
    bool has = XGetWindowProperty(m_display, icon, info, 0, 2, False, info, &type, &format, &count, &after, &data) ==
                   Success &&
               type == info && count == 2;
    if (data) XFree(data);
    return has;
  }

  Display* m_display = nullptr;
  Window m_window = None;
  int m_refused = 0;
};

TEST_F(TrayTest, DocksInTheXSystemTrayAndGetsItsClick) {
  lumetra::testing::Xvfb server;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  TestTrayManager manager(server.Name());
  ASSERT_TRUE(manager.Owns());
  setenv("DISPLAY", server.Name().c_str(), 1);
  HWND tray = StartFirst();
  unsetenv("DISPLAY");
  ASSERT_TRUE(tray);
  Window icon = manager.WaitForDock();
  ASSERT_NE(icon, static_cast<Window>(None)) << "the icon never asked to dock";
  manager.Dock(icon);
  ASSERT_TRUE(WaitFor([] {
    for (const auto& record : LumetraNotifyIconRecords())
      if (record.id == 102 && record.docked) return true;
    return false;
  }));
  manager.DoubleClick(icon);
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }));
  // ended while its X server is still there
  ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// The tray starts before any system tray: its icon waits, and docks when one appears.
TEST_F(TrayTest, DocksWithATrayThatStartsAfterIt) {
  lumetra::testing::Xvfb server(160);
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  setenv("DISPLAY", server.Name().c_str(), 1);
  HWND tray = StartFirst();
  unsetenv("DISPLAY");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(false); })) << "the icon is kept undocked";
  TestTrayManager manager(server.Name());
  ASSERT_TRUE(manager.Owns());
  Window icon = manager.WaitForDock();
  ASSERT_NE(icon, static_cast<Window>(None)) << "the icon never asked to dock";
  manager.Dock(icon);
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(true); }));
  manager.DoubleClick(icon);
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }));
  ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// A system tray that ends takes the icon it embedded along; the tray program lives on, and
// its icon docks again with the next system tray.
TEST_F(TrayTest, OutlivesItsSystemTrayAndDocksWithTheNext) {
  lumetra::testing::Xvfb server(180);
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  auto first = std::make_unique<TestTrayManager>(server.Name());
  ASSERT_TRUE(first->Owns());
  setenv("DISPLAY", server.Name().c_str(), 1);
  HWND tray = StartFirst();
  unsetenv("DISPLAY");
  ASSERT_TRUE(tray);
  Window icon = first->WaitForDock();
  ASSERT_NE(icon, static_cast<Window>(None));
  first->Dock(icon);
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(true); }));
  first.reset();  // its windows go, the embedded icon with them
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(false); }));

  TestTrayManager second(server.Name());
  ASSERT_TRUE(second.Owns());
  Window again = second.WaitForDock();
  ASSERT_NE(again, static_cast<Window>(None)) << "the icon never asked the second tray";
  second.Dock(again);
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(true); }));
  second.DoubleClick(again);
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }));
  // hiding the icon and ending both still work, and end the program normally
  ASSERT_TRUE(PostMessageW(tray, RegisterWindowMessageW(L"TrayAppCommand"), 1, 0));
  ASSERT_TRUE(WaitFor([] { return !IconShown(); }));
  ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// A balloon on a docked icon reaches the system tray as its balloon messages.
TEST_F(TrayTest, BalloonsReachTheSystemTray) {
  lumetra::testing::Xvfb server(200);
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  TestTrayManager manager(server.Name());
  ASSERT_TRUE(manager.Owns());
  setenv("DISPLAY", server.Name().c_str(), 1);
  pid_t probe = lumetra::testing::StartProgram(ProgramFolder() + "/lumetra.notify.probe", {});
  unsetenv("DISPLAY");
  ASSERT_GT(probe, 0);
  struct End {  // the probe never outlives the test, however it ends
    pid_t pid;
    bool reaped = false;
    ~End() {
      if (reaped) return;
      kill(pid, SIGKILL);
      lumetra::testing::WaitForExit(pid, 60000);
    }
  } end{probe};
  Window icon = manager.WaitForDock();
  ASSERT_NE(icon, static_cast<Window>(None));
  manager.Dock(icon);
  ASSERT_TRUE(WaitFor([] {
    for (const auto& record : LumetraNotifyIconRecords())
      if (record.id == 5 && record.docked) return true;
    return false;
  }));
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"lumetra.notify.probe", L"probe")) != nullptr; }));
  ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
  std::string text;
  long timeout = 0;
  ASSERT_TRUE(manager.WaitForBalloon(text, timeout)) << "no balloon came";
  EXPECT_EQ(text, "Lumetra Portable\nConnected");
  EXPECT_EQ(timeout, 7000);
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(probe, 20000), 0);
  end.reaped = true;
}

// A started program that never outlives the test, however it ends.
struct Ended {
  pid_t pid;
  bool reaped = false;
  ~Ended() {
    if (reaped || pid <= 0) return;
    kill(pid, SIGKILL);
    lumetra::testing::WaitForExit(pid, 60000);
  }
};

// The fake tray itself takes only what real trays take: a dock request whose event names the
// icon instead of the tray is left unanswered.
TEST_F(TrayTest, TheTestTrayRefusesAMalformedDockRequest) {
  lumetra::testing::Xvfb server(220);
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  TestTrayManager manager(server.Name());
  ASSERT_TRUE(manager.Owns());
  Display* client = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(client, nullptr);
  Window icon = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 16, 16, 0, 0, 0);
  Atom info = XInternAtom(client, "_XEMBED_INFO", False);
  unsigned long flags[2] = {0, 1};
  XChangeProperty(client, icon, info, info, 32, PropModeReplace, reinterpret_cast<unsigned char*>(flags), 2);
  for (Window named : {icon, manager.Own()}) {  // the fault first, then the protocol's form
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = named;
    event.xclient.message_type = XInternAtom(client, "_NET_SYSTEM_TRAY_OPCODE", False);
    event.xclient.format = 32;
    event.xclient.data.l[1] = 0;
    event.xclient.data.l[2] = static_cast<long>(icon);
    XSendEvent(client, manager.Own(), False, NoEventMask, &event);
  }
  XSync(client, False);
  EXPECT_EQ(manager.WaitForDock(), icon);
  EXPECT_EQ(manager.Refused(), 1);
  XCloseDisplay(client);
}

// The docked icon shows the icon's own pixels at the size the tray gave it, with its alpha in
// the tray's 32-bit visual and over the tray's background in the default one.
TEST_F(TrayTest, TheDockedIconShowsItsPixelsAtTheTraysSize) {
  const struct {
    const char* label;
    bool alpha;
    unsigned long seeThrough;  // what the icon's transparent quarter reads back as
  } rows[] = {{"the tray's 32-bit visual", true, 0x00000000ul},
              {"the default visual", false, 0xFF000000ul | kTrayBackground}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::Xvfb server(240);
    if (!server.Running()) GTEST_SKIP() << "no X server could start";
    TestTrayManager manager(server.Name(), row.alpha);
    ASSERT_TRUE(manager.Owns());
    setenv("DISPLAY", server.Name().c_str(), 1);
    pid_t probe = lumetra::testing::StartProgram(ProgramFolder() + "/lumetra.notify.probe", {});
    unsetenv("DISPLAY");
    ASSERT_GT(probe, 0);
    Ended end{probe};
    Window icon = manager.WaitForDock();
    ASSERT_NE(icon, static_cast<Window>(None));
    manager.Dock(icon);
    // red, green, blue and see-through quarters, each 12 pixels at 24 by 24
    const unsigned long want[4] = {0xFFFF0000ul, 0xFF00FF00ul, 0xFF0000FFul, row.seeThrough};
    auto quarter = [](const std::vector<unsigned long>& pixels, int q) {
      int x = (q % 2) * 12 + 6, y = (q / 2) * 12 + 6;
      return pixels[size_t(y) * kDockedSize + x];
    };
    std::vector<unsigned long> pixels;
    EXPECT_TRUE(WaitFor([&] {
      pixels = manager.Pixels(icon);
      if (pixels.size() != size_t(kDockedSize) * kDockedSize) return false;
      for (int q = 0; q < 4; ++q)
        if (quarter(pixels, q) != want[q]) return false;
      return true;
    })) << std::hex
        << (pixels.empty() ? 0 : quarter(pixels, 0)) << " " << (pixels.empty() ? 0 : quarter(pixels, 3));
    HWND window = FindWindowW(L"lumetra.notify.probe", L"probe");
    ASSERT_TRUE(window);
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(lumetra::testing::WaitForExit(probe, 20000), 0);
    end.reaped = true;
  }
}

// The open menu: a viewable override-redirect window of the screen that is neither the tray,
// nor a tip, nor as large as the screen.
bool FindMenu(Display* display, Window tray, XWindowAttributes& found) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  bool any = false;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  for (unsigned i = 0; i < count && !any; ++i) {
    XWindowAttributes a;
    if (children[i] == tray || !XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable ||
        !a.override_redirect || a.width >= DisplayWidth(display, 0))
      continue;
    char* name = nullptr;
    bool tip = XFetchName(display, children[i], &name) && name && std::string(name) == "lumetra notification tip";
    if (name) XFree(name);
    if (tip) continue;
    found = a;
    any = true;
  }
  if (children) XFree(children);
  return any;
}

// The tray's icon as a person uses it: its tip shows while the pointer rests on it; a right
// click opens its menu with the bottom right corner at the pointer, which closes on Escape and
// on a press elsewhere on the screen, and a click on an item chooses it.
TEST_F(TrayTest, ShowsItsTipAndItsMenuAtThePointerWhichClosesOnEscapeAnOutsideClickAndAChoice) {
  lumetra::testing::Xvfb server(260);
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  TestTrayManager manager(server.Name());
  ASSERT_TRUE(manager.Owns());
  // a person is at this display: the tray's windows are on it and its menu waits for them
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
  unsetenv("LUMETRA_HEADLESS");
  HWND tray = StartFirst();
  setenv("LUMETRA_HEADLESS", "1", 1);
  unsetenv("LUMETRA_DISPLAY_BACKEND");
  unsetenv("DISPLAY");
  ASSERT_TRUE(tray);
  Window icon = manager.WaitForDock();
  ASSERT_NE(icon, static_cast<Window>(None));
  manager.Dock(icon);
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(true); }));

  Display* person = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(person, nullptr);
  const int pointerX = kTrayX + 12, pointerY = kTrayY + 12;
  auto rightClick = [&] {
    XTestFakeMotionEvent(person, -1, pointerX, pointerY, 0);
    XTestFakeButtonEvent(person, 3, True, 0);
    XTestFakeButtonEvent(person, 3, False, 0);
    XFlush(person);
  };
  // open, and holding the keyboard (someone else's grab is refused), which it takes after the
  // pointer: what a person does next reaches it
  auto open = [&](XWindowAttributes& menu) {
    return WaitFor([&] {
      if (!FindMenu(person, manager.Own(), menu)) return false;
      int grab = XGrabKeyboard(person, DefaultRootWindow(person), False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (grab == GrabSuccess) XUngrabKeyboard(person, CurrentTime);
      XSync(person, False);
      return grab == AlreadyGrabbed;
    });
  };
  auto closed = [&] {
    XWindowAttributes unused;
    return WaitFor([&] { return !FindMenu(person, manager.Own(), unused); });
  };

  // the tip shows while the pointer rests on the icon, beside it, and goes when it leaves
  XTestFakeMotionEvent(person, -1, pointerX, pointerY, 0);
  XFlush(person);
  Window tip = None;
  XWindowAttributes tipShown{};
  EXPECT_TRUE(WaitFor([&] {
    tip = lumetra::testing::FindTitled(person, "lumetra notification tip");
    return tip != None && XGetWindowAttributes(person, tip, &tipShown);
  })) << "no tip showed";
  EXPECT_LT(std::abs(tipShown.x + tipShown.width / 2 - pointerX), tipShown.width);
  EXPECT_GT(tipShown.width, 20) << "its text";
  XTestFakeMotionEvent(person, -1, 40, 40, 0);
  XFlush(person);
  EXPECT_TRUE(WaitFor([&] { return lumetra::testing::FindTitled(person, "lumetra notification tip") == None; }))
      << "the tip stayed";

  XWindowAttributes menu{};
  rightClick();
  ASSERT_TRUE(open(menu)) << "no menu opened";
  EXPECT_EQ(menu.x + menu.width, pointerX) << "its right edge at the pointer";
  EXPECT_EQ(menu.y + menu.height, pointerY) << "its bottom at the pointer";
  EXPECT_GT(menu.height, 5 * 12) << "five items";
  XTestFakeKeyEvent(person, XKeysymToKeycode(person, XK_Escape), True, 0);
  XTestFakeKeyEvent(person, XKeysymToKeycode(person, XK_Escape), False, 0);
  XFlush(person);
  EXPECT_TRUE(closed()) << "Escape leaves it open";

  rightClick();
  ASSERT_TRUE(open(menu));
  XTestFakeMotionEvent(person, -1, 40, 40, 0);
  XTestFakeButtonEvent(person, 1, True, 0);
  XTestFakeButtonEvent(person, 1, False, 0);
  XFlush(person);
  EXPECT_TRUE(closed()) << "a press elsewhere leaves it open";
  EXPECT_EQ(lumetra::testing::ReadFile(marker_), "");

  rightClick();
  ASSERT_TRUE(open(menu));
  lumetra::testing::Click(person, menu.x + 40, menu.y + 10);  // "Start Lumetra Software Player"
  EXPECT_TRUE(closed());
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }));
  XCloseDisplay(person);
  ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// A window of that name anywhere under the root (a tray embeds its icons deep down), or None.
Window FindNamed(Display* display, Window under, const char* wanted) {
  char* name = nullptr;
  bool match = XFetchName(display, under, &name) && name && std::string(name) == wanted;
  if (name) XFree(name);
  if (match) return under;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) found = FindNamed(display, children[i], wanted);
  if (children) XFree(children);
  return found;
}

// The screen's pixels (0xRRGGBB) of a rectangle, as the server shows them.
std::vector<unsigned long> ScreenPixels(Display* display, int x, int y, int width, int height) {
  std::vector<unsigned long> pixels;
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) pixels.push_back(XGetPixel(image, px, py) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

// The whole screen as a PNG file, for a person to look at.
void WriteScreenshot(Display* display, const std::string& path) {
  const int width = DisplayWidth(display, 0), height = DisplayHeight(display, 0);
  std::vector<unsigned long> pixels = ScreenPixels(display, 0, 0, width, height);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || pixels.empty()) {
    if (file) std::fclose(file);
    return;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long p = pixels[size_t(y) * width + x];
      row[size_t(x) * 3] = png_byte(p >> 16), row[size_t(x) * 3 + 1] = png_byte(p >> 8),
                      row[size_t(x) * 3 + 2] = png_byte(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The tray beside a real system tray from the desktop (trayer, GTK's tray widget) on an Xvfb of
// the test's own, and a person's hand on that display.
class TrayerTest : public TrayTest {
protected:
  void SetUp() override {
    TrayTest::SetUp();
    server_ = std::make_unique<lumetra::testing::Xvfb>(280);
    if (!server_->Running()) GTEST_SKIP() << "no X server could start";
    panel_.pid = lumetra::testing::StartTrayer(server_->Name());
    if (panel_.pid <= 0) GTEST_SKIP() << "trayer is not installed";
    person_ = XOpenDisplay(server_->Name().c_str());
    ASSERT_NE(person_, nullptr);
    XSetErrorHandler(lumetra::testing::IgnoreXErrors);
    selection_ = XInternAtom(person_, "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(person_, selection_) != None; })) << "trayer took no tray";
    setenv("DISPLAY", server_->Name().c_str(), 1);
    setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
    unsetenv("LUMETRA_HEADLESS");
    tray_ = StartFirst();
    setenv("LUMETRA_HEADLESS", "1", 1);
    unsetenv("LUMETRA_DISPLAY_BACKEND");
    unsetenv("DISPLAY");
    ASSERT_TRUE(tray_);
    ASSERT_TRUE(WaitFor([] { return TrayIconDocked(true); }));
    // docked: the icon's window inside the tray's, viewable
    ASSERT_TRUE(WaitFor([&] {
      icon_ = FindNamed(person_, DefaultRootWindow(person_), "lumetra notification icon");
      return icon_ != None && XGetWindowAttributes(person_, icon_, &docked_) && docked_.map_state == IsViewable;
    }));
    lumetra::testing::ToScreen(person_, icon_, 0, 0, iconX_, iconY_);
    // and drawn: the badge's slate inside it
    const int side = std::min(docked_.width, docked_.height);
    ASSERT_TRUE(WaitFor([&] {
      std::vector<unsigned long> pixel =
          ScreenPixels(person_, iconX_ + docked_.width / 2, iconY_ + (docked_.height - side) / 2 + side / 5, 1, 1);
      return !pixel.empty() && Near(pixel[0], kSlate);
    })) << "the icon's picture was never drawn";
  }
  static constexpr unsigned long kSlate = 0x282C34;  // the badge of the program's picture
  // Within two steps of each channel: the picture is drawn from a larger one.
  static bool Near(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
    return true;
  }
  void TearDown() override {
    if (person_) XCloseDisplay(person_);
    if (tray_ && !started_.empty()) {
      PostMessageW(tray_, WM_CLOSE, 0, 0);
      EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
      started_.clear();
    }
    TrayTest::TearDown();
  }

  // The open menu over the tray: the override-redirect window of the screen's top that is not
  // the tray's own.
  bool MenuOpen(XWindowAttributes& menu) {
    Window trayWindow = XGetSelectionOwner(person_, selection_);
    Window top = None, up = 0, root = 0, *kids = nullptr;
    unsigned n = 0;
    for (Window w = trayWindow; w != None && w != DefaultRootWindow(person_); w = up) {
      top = w;
      if (!XQueryTree(person_, w, &root, &up, &kids, &n)) break;
      if (kids) XFree(kids);
    }
    return FindMenu(person_, top, menu) && menu.width > 100;
  }
  // A right click at the screen point, and the menu it opens, drawn (its light face between the
  // rows' texts); false when none opens.
  bool RightClickOpens(int x, int y, XWindowAttributes& menu) {
    XTestFakeMotionEvent(person_, -1, x, y, 0);
    XTestFakeButtonEvent(person_, 3, True, 0);
    XTestFakeButtonEvent(person_, 3, False, 0);
    XFlush(person_);
    return WaitFor([&] {
      if (!MenuOpen(menu)) return false;
      std::vector<unsigned long> edge = ScreenPixels(person_, menu.x + 4, menu.y + menu.height / 2, 1, 1);
      return !edge.empty() && edge[0] == 0xF2F2F2;
    });
  }
  bool MenuClosed() {
    XWindowAttributes unused;
    return WaitFor([&] { return !MenuOpen(unused); });
  }

  std::unique_ptr<lumetra::testing::Xvfb> server_;
  Ended panel_{-1};
  Display* person_ = nullptr;
  Atom selection_ = None;
  HWND tray_ = nullptr;
  Window icon_ = None;
  XWindowAttributes docked_{};
  int iconX_ = 0, iconY_ = 0;
};

// The docked icon shows the program's picture as large as fits, centred, over the tray's own
// background: its corners, outside the round badge, show the tray's colour, its middle the
// badge's slate; its menu opens over the tray at the pointer. With LUMETRA_TEST_SCREENSHOTS
// naming a folder, the screen is kept there as "tray-trayer.png".
TEST_F(TrayerTest, TheDockedIconsCornersShowTheTraysBackground) {
  const int side = std::min(docked_.width, docked_.height);
  const int left = iconX_ + (docked_.width - side) / 2, top = iconY_ + (docked_.height - side) / 2;
  struct Probe {
    const char* label;
    int x, y;  // in the picture
    unsigned long want;
  } probes[] = {{"top left", 0, 0, lumetra::testing::kTrayerColour},
                {"top right", side - 1, 0, lumetra::testing::kTrayerColour},
                {"bottom left", 0, side - 1, lumetra::testing::kTrayerColour},
                {"bottom right", side - 1, side - 1, lumetra::testing::kTrayerColour},
                {"inside the badge above the play mark", side / 2, side / 5, kSlate}};
  std::string seen;
  EXPECT_TRUE(WaitFor([&] {
    seen.clear();
    bool all = true;
    for (const Probe& probe : probes) {
      std::vector<unsigned long> pixel = ScreenPixels(person_, left + probe.x, top + probe.y, 1, 1);
      bool right = !pixel.empty() && Near(pixel[0], probe.want);
      all = all && right;
      if (!right && !pixel.empty()) seen += std::string(probe.label) + ": " + std::to_string(pixel[0]) + "; ";
    }
    return all;
  })) << seen
      << " at " << docked_.width << "x" << docked_.height;
  Window parent = 0, root = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(person_, icon_, &root, &parent, &children, &count);
  if (children) XFree(children);
  EXPECT_NE(parent, DefaultRootWindow(person_)) << "the icon is not embedded";

  const int pointerX = iconX_ + docked_.width / 2, pointerY = iconY_ + docked_.height / 2;
  XWindowAttributes menu{};
  ASSERT_TRUE(RightClickOpens(pointerX, pointerY, menu)) << "no menu opened";
  EXPECT_EQ(menu.x + menu.width, pointerX);
  EXPECT_EQ(menu.y + menu.height, pointerY);
  if (const char* folder = std::getenv("LUMETRA_TEST_SCREENSHOTS"))
    WriteScreenshot(person_, std::string(folder) + "/tray-trayer.png");
  XTestFakeKeyEvent(person_, XKeysymToKeycode(person_, XK_Escape), True, 0);
  XTestFakeKeyEvent(person_, XKeysymToKeycode(person_, XK_Escape), False, 0);
  XFlush(person_);
  EXPECT_TRUE(MenuClosed());
}

// A click away from the tray's menu closes it; the menus opened after it open at the pointer
// each time (not where the click away was), nothing of a closed menu stays on the screen, and a
// click on the row drawn under the pointer chooses that row.
TEST_F(TrayerTest, MenusAfterAClickAwayOpenAtThePointerAndAClickChoosesTheRowDrawnThere) {
  const int left = iconX_ + 2, right = iconX_ + std::max(docked_.width - 3, 3);
  const int middle = iconY_ + docked_.height / 2;
  const int width = DisplayWidth(person_, 0), height = DisplayHeight(person_, 0);
  const std::vector<unsigned long> before = ScreenPixels(person_, 0, 0, width, height);
  XWindowAttributes menu{};
  ASSERT_TRUE(RightClickOpens(left, middle, menu)) << "no menu opened";
  const XWindowAttributes first = menu;
  EXPECT_EQ(menu.x + menu.width, left);
  EXPECT_EQ(menu.y + menu.height, middle);
  // away: a press on the bare screen, far from the tray
  lumetra::testing::Click(person_, 60, 60);
  ASSERT_TRUE(MenuClosed()) << "a press elsewhere left it open";
  for (int x : {right, left}) {
    SCOPED_TRACE(x == right ? "the second menu" : "the third menu");
    ASSERT_TRUE(RightClickOpens(x, middle, menu)) << "no menu opened";
    EXPECT_EQ(menu.x + menu.width, x) << "not at the pointer";
    EXPECT_EQ(menu.y + menu.height, middle) << "not at the pointer";
    if (x == left) break;
    lumetra::testing::Click(person_, 200, 200);
    ASSERT_TRUE(MenuClosed()) << "a press elsewhere left it open";
  }
  // the first row, "Start Lumetra Software Player", where its text is drawn: the row's middle
  lumetra::testing::Click(person_, menu.x + 40, menu.y + 1 + menu.height / 10);
  EXPECT_TRUE(MenuClosed());
  // where the menus were, the screen shows what it did before them
  auto area = [&](const std::vector<unsigned long>& screen) {
    std::vector<unsigned long> out;
    for (int y = std::min(first.y, menu.y); y < std::max(first.y + first.height, menu.y + menu.height); ++y)
      for (int x = std::min(first.x, menu.x); x < std::max(first.x + first.width, menu.x + menu.width); ++x)
        out.push_back(screen[size_t(y) * width + x]);
    return out;
  };
  EXPECT_TRUE(WaitFor([&] { return area(ScreenPixels(person_, 0, 0, width, height)) == area(before); }))
      << "a menu stayed drawn";
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }))
      << "the row under the click was not the one chosen";
}
#endif

#ifdef LUMETRA_TRAY_DBUS_TEST
// With a StatusNotifierWatcher on the session bus the tray's icon is an item there: the host
// reads its picture and tip, activates it (the player starts, as on a double click), lists its
// menu (the program's own, as its right click makes it) and chooses from it; hiding the icon
// takes the item off, showing it brings it back.
TEST_F(TrayTest, IsAStatusNotifierItemWithItsPictureTipMenuAndClicks) {
  lumetra::testing::TestSessionBus bus(sandbox_.Path("session"));
  if (!bus.Running()) GTEST_SKIP() << "no session bus could start";
  lumetra::testing::FakeWatcher watcher(bus);
  ASSERT_TRUE(watcher.Owns());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("LUMETRA_NOTIFY_DBUS", "1", 1);
  HWND tray = StartFirst();
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(WaitFor([&] { return watcher.Items().size() == 1; })) << "the item never registered";
  const std::string item = watcher.Items()[0];
  EXPECT_TRUE(WaitFor([] { return TrayIconDocked(true); }));

  lumetra::testing::BusClient host(bus);
  ASSERT_TRUE(host.Connected());
  DBusMessageIter value;
  ASSERT_TRUE(host.Get(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap", value));
  {
    DBusMessageIter pixmaps;
    dbus_message_iter_recurse(&value, &pixmaps);
    std::vector<int> sizes;
    while (dbus_message_iter_get_arg_type(&pixmaps) == DBUS_TYPE_STRUCT) {
      DBusMessageIter pixmap, bytes;
      dbus_message_iter_recurse(&pixmaps, &pixmap);
      int width = 0, height = 0;
      dbus_message_iter_get_basic(&pixmap, &width);
      dbus_message_iter_next(&pixmap);
      dbus_message_iter_get_basic(&pixmap, &height);
      dbus_message_iter_next(&pixmap);
      dbus_message_iter_recurse(&pixmap, &bytes);
      const unsigned char* data = nullptr;
      int length = 0;
      dbus_message_iter_get_fixed_array(&bytes, &data, &length);
      SCOPED_TRACE(width);
      ASSERT_EQ(length, width * height * 4);
      // not blank: seen pixels, and more than one colour among them
      int seen = 0;
      bool varied = false;
      for (int i = 0; i < length; i += 4) {
        seen += data[i] != 0;  // alpha first, network byte order
        varied = varied || std::memcmp(data + i, data, 4) != 0;
      }
      EXPECT_GT(seen, width * height / 4);
      EXPECT_TRUE(varied);
      // the picture's own alpha: clear in its corners, outside the round badge, solid in its middle
      EXPECT_EQ(data[0], 0);
      EXPECT_EQ(data[(size_t(width) * (height - 1) + width - 1) * 4], 0);
      EXPECT_EQ(data[(size_t(width) * (height / 2) + width / 5) * 4], 255);
      EXPECT_EQ(height, width);
      sizes.push_back(width);
      dbus_message_iter_next(&pixmaps);
    }
    // each of the panels' usual sizes drawn, so the host takes one of the size it shows
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
  }
  ASSERT_TRUE(host.Get(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip", value));
  {
    DBusMessageIter tip;
    dbus_message_iter_recurse(&value, &tip);
    dbus_message_iter_next(&tip);  // icon name
    dbus_message_iter_next(&tip);  // icon pixmaps
    EXPECT_EQ(lumetra::testing::IterString(&tip), "Lumetra");
  }
  ASSERT_TRUE(host.Get(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu", value));
  const std::string menuPath = lumetra::testing::IterString(&value);
  ASSERT_FALSE(menuPath.empty());

  auto xy = [](DBusMessageIter* it) {
    int32_t zero = 0;
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &zero);
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &zero);
  };
  if (DBusMessage* reply = host.Call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", xy))
    dbus_message_unref(reply);
  EXPECT_TRUE(WaitFor([this] { return lumetra::testing::ReadFile(marker_).find("started") != std::string::npos; }))
      << "Activate did not start the player";

  // the host opens the menu: it asks first, then reads the layout
  DBusMessage* shown =
      host.Call(item, menuPath.c_str(), "com.canonical.dbusmenu", "AboutToShow", [](DBusMessageIter* it) {
        int32_t root = 0;
        dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &root);
      });
  ASSERT_TRUE(shown);
  dbus_message_unref(shown);
  DBusMessage* layout =
      host.Call(item, menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout", [](DBusMessageIter* it) {
        int32_t root = 0, depth = -1;
        dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &root);
        dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &depth);
        DBusMessageIter names;
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &names);
        dbus_message_iter_close_container(it, &names);
      });
  ASSERT_TRUE(layout);
  std::vector<lumetra::testing::MenuRow> rows = lumetra::testing::LayoutRows(layout);
  dbus_message_unref(layout);
  std::vector<std::string> labels;
  for (const auto& row : rows)
    if (row.depth == 0) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Start Lumetra Software Player", "Reset Lumetra Portable Connection",
                                              "Show Icon", "_Help", "Exit"}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].toggle, 1) << "\"Show Icon\" is checked";
  for (const auto& row : rows) EXPECT_TRUE(row.enabled) << row.label;

  // a click on "Start Lumetra Software Player" is the program's menu choice
  const int32_t start = rows[0].id;
  if (DBusMessage* reply =
          host.Call(item, menuPath.c_str(), "com.canonical.dbusmenu", "Event", [start](DBusMessageIter* it) {
            const char* clicked = "clicked";
            dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &start);
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &clicked);
            DBusMessageIter data;
            dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &data);
            int32_t zero = 0;
            dbus_message_iter_append_basic(&data, DBUS_TYPE_INT32, &zero);
            dbus_message_iter_close_container(it, &data);
            uint32_t time = 0;
            dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &time);
          }))
    dbus_message_unref(reply);
  EXPECT_TRUE(WaitFor([this] {
    std::string started = lumetra::testing::ReadFile(marker_);
    return std::count(started.begin(), started.end(), '\n') == 2;
  })) << "the menu's choice did not start the player";

  const UINT command = RegisterWindowMessageW(L"TrayAppCommand");
  ASSERT_TRUE(PostMessageW(tray, command, 1, 0));
  EXPECT_TRUE(WaitFor([&] { return watcher.Items().empty(); })) << "the hidden icon is still an item";
  ASSERT_TRUE(PostMessageW(tray, command, 1, 1));
  EXPECT_TRUE(WaitFor([&] { return watcher.Items().size() == 1; })) << "the shown icon is no item again";

  ASSERT_TRUE(PostMessageW(tray, WM_COMMAND, 40001, 0));  // "Exit"
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// A watcher that starts after the tray gets its item; one that ends and another that takes its
// place gets it again, and meanwhile the icon is not shown as docked.
TEST_F(TrayTest, RegistersWithEachStatusNotifierWatcherThatStarts) {
  lumetra::testing::TestSessionBus bus(sandbox_.Path("session"));
  if (!bus.Running()) GTEST_SKIP() << "no session bus could start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("LUMETRA_NOTIFY_DBUS", "1", 1);
  HWND tray = StartFirst();
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(WaitFor(IconShown));
  EXPECT_TRUE(TrayIconDocked(false)) << "docked with no watcher and no X tray";
  auto first = std::make_unique<lumetra::testing::FakeWatcher>(bus);
  ASSERT_TRUE(first->Owns());
  EXPECT_TRUE(WaitFor([&] { return first->Items().size() == 1; })) << "no item for the watcher that came later";
  EXPECT_TRUE(WaitFor([] { return TrayIconDocked(true); }));
  first.reset();
  EXPECT_TRUE(WaitFor([] { return TrayIconDocked(false); }));
  lumetra::testing::FakeWatcher second(bus);
  ASSERT_TRUE(second.Owns());
  EXPECT_TRUE(WaitFor([&] { return second.Items().size() == 1; })) << "no item for the next watcher";
  ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}

// Balloons are the session's notifications, with their title, text, icon and time-out; the
// notification's click and its expiry come back to the icon's owner as the balloon's click and
// time-out (a closing after a click is no time-out).
TEST_F(TrayTest, BalloonsAreNotificationsWhoseClickAndExpiryComeBack) {
  lumetra::testing::TestSessionBus bus(sandbox_.Path("session"));
  if (!bus.Running()) GTEST_SKIP() << "no session bus could start";
  lumetra::testing::FakeNotificationServer notifications(bus);
  ASSERT_TRUE(notifications.Owns());
  const std::string log = sandbox_.Path("probe.log");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("LUMETRA_NOTIFY_DBUS", "1", 1);
  pid_t probe = lumetra::testing::StartProgram(ProgramFolder() + "/lumetra.notify.probe", {log});
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_GT(probe, 0);
  struct End {
    pid_t pid;
    bool reaped = false;
    ~End() {
      if (reaped) return;
      kill(pid, SIGKILL);
      lumetra::testing::WaitForExit(pid, 60000);
    }
  } end{probe};
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"lumetra.notify.probe", L"probe")) != nullptr; }));

  ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return notifications.Notes().size() == 1; })) << "no notification came";
  auto note = notifications.Notes()[0];
  EXPECT_EQ(note.summary, "Lumetra Portable");
  EXPECT_EQ(note.body, "Connected");
  EXPECT_EQ(note.icon, "dialog-information");
  EXPECT_EQ(note.timeout, 7000);
  EXPECT_NE(std::find(note.actions.begin(), note.actions.end(), "default"), note.actions.end());
  // The click's close reaches the tray only after its next balloon went out, as on a busy bus.
  const uint32_t clicked = note.id;
  notifications.Invoke(clicked);
  EXPECT_TRUE(WaitFor([&] { return lumetra::testing::ReadFile(log) == std::to_string(NIN_BALLOONUSERCLICK) + "\n"; }))
      << lumetra::testing::ReadFile(log);

  ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return notifications.Notes().size() == 2; }));
  note = notifications.Notes()[1];
  EXPECT_EQ(note.replaces, 0u) << "the clicked one is gone; a new one is no replacement";
  notifications.Closes(clicked, 2);
  notifications.Closes(note.id, 1);
  EXPECT_TRUE(WaitFor([&] {
    return lumetra::testing::ReadFile(log) ==
           std::to_string(NIN_BALLOONUSERCLICK) + "\n" + std::to_string(NIN_BALLOONTIMEOUT) + "\n";
  })) << lumetra::testing::ReadFile(log);

  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(probe, 20000), 0);
  end.reaped = true;
}

// The notification server the session bus of the test below starts when a notification is sent:
// each notification it takes is a line of the file LUMETRA_TEST_NOTES names (application, desktop
// entry, summary, body); it ends with the bus.
TEST(ActivatedNotificationServerChild, Run) {
  const char* notes = std::getenv("LUMETRA_TEST_NOTES");
  const char* address = std::getenv("DBUS_STARTER_ADDRESS");
  if (!notes || !address) GTEST_SKIP() << "started by the session bus of the notification test only";
  {
    lumetra::testing::TestSessionBus bus(lumetra::testing::TestSessionBus::Attached{address});
    lumetra::testing::FakeNotificationServer server(bus);
    size_t written = 0;
    // the bound only ends one whose bus never goes
    for (int i = 0; i < 6000 && !server.Ended(); ++i) {
      auto all = server.Notes();
      for (; written < all.size(); ++written) {
        const auto& note = all[written];
        std::ofstream(notes, std::ios::app)
            << note.app << "\t" << note.desktopEntry << "\t" << note.summary << "\t" << note.body << "\n";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::fflush(nullptr);
  _exit(0);
}

// No notification server runs, but the session bus starts one when a call names it: a balloon
// reaches it, named by the program's desktop entry (its file name, the hint) and the entry's name.
TEST_F(TrayTest, BalloonsReachANotificationServerTheBusStartsNamedByTheProgramsEntry) {
  const std::string services = sandbox_.Path("services"), notes = sandbox_.Path("notes");
  fs::create_directories(services);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  lumetra::testing::WriteFile(services + "/org.freedesktop.Notifications.service",
                              "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + std::string(self) +
                                  " --gtest_filter=ActivatedNotificationServerChild.Run\n");
  setenv("LUMETRA_TEST_NOTES", notes.c_str(), 1);
  lumetra::testing::TestSessionBus bus(sandbox_.Path("session"), services);
  unsetenv("LUMETRA_TEST_NOTES");
  if (!bus.Running()) GTEST_SKIP() << "no session bus could start";
  // the probe's installed entry, in the data folder it reads
  lumetra::testing::WriteFile(
      sandbox_.Path("xdg/applications/lumetra.notify.probe.desktop"),
      "[Desktop Entry]\nType=Application\nName=Probe Player\nExec=" + ProgramFolder() + "/lumetra.notify.probe %f\n");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("LUMETRA_NOTIFY_DBUS", "1", 1);
  setenv("XDG_DATA_HOME", "/xdg", 1);
  pid_t probe = lumetra::testing::StartProgram(ProgramFolder() + "/lumetra.notify.probe", {sandbox_.Path("probe.log")});
  unsetenv("XDG_DATA_HOME");
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_GT(probe, 0);
  struct End {
    pid_t pid;
    bool reaped = false;
    ~End() {
      if (reaped) return;
      kill(pid, SIGKILL);
      lumetra::testing::WaitForExit(pid, 60000);
    }
  } end{probe};
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(L"lumetra.notify.probe", L"probe")) != nullptr; }));
  ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return !lumetra::testing::ReadFile(notes).empty(); })) << "no notification came";
  EXPECT_EQ(lumetra::testing::ReadFile(notes), "Probe Player\tlumetra.notify.probe\tLumetra Portable\tConnected\n");
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(probe, 20000), 0);
  end.reaped = true;
}

#ifdef LUMETRA_TRAY_X11_TEST
// The session bus ends while the tray runs: its icon goes to the X system tray, and what the tray
// does with its icon afterwards reaches that tray.
TEST_F(TrayTest, GoesOnWithTheXSystemTrayWhenTheSessionBusEnds) {
  lumetra::testing::Xvfb server;
  if (!server.Running()) GTEST_SKIP() << "no X server could start";
  TestTrayManager manager(server.Name());
  ASSERT_TRUE(manager.Owns());
  auto bus = std::make_unique<lumetra::testing::TestSessionBus>(sandbox_.Path("session"));
  if (!bus->Running()) GTEST_SKIP() << "no session bus could start";
  auto watcher = std::make_unique<lumetra::testing::FakeWatcher>(*bus);
  ASSERT_TRUE(watcher->Owns());
  setenv("DISPLAY", server.Name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
  setenv("LUMETRA_NOTIFY_DBUS", "1", 1);
  HWND tray = StartFirst();
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(WaitFor([&] { return watcher->Items().size() == 1; })) << "the item never registered";
  bus.reset();  // the bus, not the watcher, goes first
  watcher.reset();
  Window icon = manager.WaitForDock();
  ASSERT_NE(icon, static_cast<Window>(None)) << "the icon never went to the X tray";
  manager.Dock(icon);
  ASSERT_TRUE(WaitFor([] { return TrayIconDocked(true); }));
  const UINT command = RegisterWindowMessageW(L"TrayAppCommand");
  ASSERT_TRUE(PostMessageW(tray, command, 1, 0));
  ASSERT_TRUE(WaitFor([] { return !IconShown(); }));
  ASSERT_TRUE(PostMessageW(tray, command, 1, 1));
  Window again = manager.WaitForDock();
  EXPECT_NE(again, static_cast<Window>(None)) << "the icon shown again never reached the X tray";
  EXPECT_NE(again, icon);
  ASSERT_TRUE(PostMessageW(tray, WM_CLOSE, 0, 0));
  EXPECT_EQ(lumetra::testing::WaitForExit(started_[0], 20000), 0);
  started_.clear();
}
#endif
#endif

}  // namespace
