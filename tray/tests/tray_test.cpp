// The tray program as real processes: a copy of it in a folder of its own (with blanks) beside
// a stand-in main program that notes its start, driven from this test as the shell and the
// user-interface library drive it (its window found by class and title, messages posted to
// it), and under an Xvfb of its own docked in a system tray this test keeps.
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/window.h>

#include "shared/lumetra.settings.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Sandbox.h"

#ifdef LUMETRA_TRAY_X11_TEST
#include "testing/Xvfb.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#endif

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

#ifdef LUMETRA_TRAY_X11_TEST
// A system tray of the test's own on the Xvfb screen: it takes the selection, waits for a dock
// request and answers it with a double click on the docked icon.
class TestTrayManager {
public:
  explicit TestTrayManager(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (!m_display) return;
    Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, 0, 0, 200, 24, 0, 0, 0);
    Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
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
  // The window a dock request names; None when none came.
  Window WaitForDock() {
    Atom opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0)
          return static_cast<Window>(event.xclient.data.l[2]);
      }
      poll(&watch, 1, 100);
    }
    return None;
  }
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
    XMapWindow(m_display, icon);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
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
  Display* m_display = nullptr;
  Window m_window = None;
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
bool TrayIconDocked(bool docked) {
  for (const auto& record : LumetraNotifyIconRecords())
    if (record.id == 102) return record.docked == docked;
  return false;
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
#endif

}  // namespace
