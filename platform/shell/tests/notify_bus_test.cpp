// The notification area on a session bus of the test's own, in this process: an icon's menu
// goes to the panel as dbusmenu items with the menu's separators, greyed and checked items,
// sub-menus and mnemonics, and the panel's click is what the owner's TrackPopupMenu returns;
// its picture is kept from when it was given. A program whose icon is installed names it.
#include <win/cursor.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/menu.h>
#include <win/shellnotify.h>
#include <win/window.h>

#include "testing/ChildProcess.h"
#include "testing/FakeDesktopBus.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::PumpUntil;

constexpr UINT kCallback = WM_APP + 7;

HMENU g_menu = nullptr;
std::atomic<int> g_chosen{-1};    // what TrackPopupMenu returned, -1 before it did
std::atomic<bool> g_busy{false};  // the owner is busy and tracks its menu only once it is over

LRESULT CALLBACK Owner(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCallback && lParam == WM_RBUTTONUP) {
    while (g_busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_chosen = static_cast<int>(TrackPopupMenu(g_menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, window, nullptr));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class NotifyBusTest : public lumetra::testing::SandboxTest {};

// Runs the thread's messages until done, as the owner's loop would; the bound only catches a hang.
// Makes the bus this process's notification area, with no X display to fall back to; the first
// icon of a process decides where its icons go.
void UseBus(const lumetra::testing::TestSessionBus& bus) {
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("LUMETRA_NOTIFY_DBUS", "1", 1);
  unsetenv("DISPLAY");
}

// The icons' owner: a window of a class of its own with the procedure; null when it cannot be
// made.
HWND OwnerWindow(const wchar_t* className, WNDPROC procedure) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.lpszClassName = className;
  if (!RegisterClassW(&wc)) return nullptr;
  return CreateWindowExW(0, className, L"owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Gives the icon a picture of size x size pixels, every byte of each pixel the level (the
// picture is destroyed once given, as owners do); false when it cannot be made or given.
bool GivePicture(NOTIFYICONDATAW& data, int size, unsigned char level) {
  BITMAPINFO bits{};
  bits.bmiHeader.biSize = sizeof(bits.bmiHeader);
  bits.bmiHeader.biWidth = size;
  bits.bmiHeader.biHeight = -size;
  bits.bmiHeader.biPlanes = 1;
  bits.bmiHeader.biBitCount = 32;
  bits.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &bits, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!colour) return false;
  std::memset(pixels, level, static_cast<size_t>(size) * size * 4);
  ICONINFO made{};
  made.fIcon = TRUE;
  made.hbmColor = colour;
  HICON picture = CreateIconIndirect(&made);
  DeleteObject(colour);
  if (!picture) return false;
  data.uFlags = NIF_ICON;
  data.hIcon = picture;
  bool given = Shell_NotifyIconW(NIM_MODIFY, &data);
  DestroyIcon(picture);
  return given;
}

TEST_F(NotifyBusTest, AnIconsMenuGoesToThePanelWithItsItemsAndTheClickComesBack) {
  lumetra::testing::TestSessionBus bus(sandbox_.Path("session"));
  if (!bus.Running()) GTEST_SKIP() << "no session bus could start";
  lumetra::testing::FakeWatcher watcher(bus);
  ASSERT_TRUE(watcher.Owns());
  UseBus(bus);

  HWND window = OwnerWindow(L"NotifyBusTestOwner", Owner);
  ASSERT_TRUE(window);
  HMENU more = CreatePopupMenu();
  AppendMenuW(more, MF_STRING, 8, L"Deep");
  g_menu = CreatePopupMenu();
  AppendMenuW(g_menu, MF_STRING, 1, L"&Open");
  AppendMenuW(g_menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(g_menu, MF_STRING | MF_GRAYED, 3, L"Greyed");
  AppendMenuW(g_menu, MF_STRING | MF_CHECKED, 4, L"Chec&ked");
  AppendMenuW(g_menu, MF_STRING, 5, L"Save && &Quit");
  AppendMenuW(g_menu, MF_STRING, 6, L"Under_score");
  AppendMenuW(g_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(more), L"More");

  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kCallback;
  std::wcscpy(data.szTip, L"owner");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  ASSERT_TRUE(PumpUntil([&] { return watcher.Items().size() == 1; })) << "the item never registered";
  const std::string item = watcher.Items()[0];
  LumetraPopupMenuTakeRecords();
  using Rows = std::vector<lumetra::testing::MenuRow>;
  auto readLayout = [&](lumetra::testing::BusClient& host) {
    Rows read;
    if (DBusMessage* layout = host.GetLayout(item, "/MenuBar")) {
      read = lumetra::testing::LayoutRows(layout);
      dbus_message_unref(layout);
    }
    return read;
  };

  // a panel reads the layout as the item registers: the owner's menu is not held open for it
  {
    Rows read;
    std::atomic<bool> done{false};
    std::thread panel([&] {
      lumetra::testing::BusClient host(bus);
      read = readLayout(host);
      done = true;
    });
    bool ended = PumpUntil([&] { return done && g_chosen >= 0; });
    panel.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(read.size(), 8u);
    EXPECT_EQ(g_chosen, 0) << "TrackPopupMenu returned without a menu shown";
  }
  // an owner too busy to track its menu in time: the panel's call is answered, and the late menu
  // still goes to the panel, never to a popup of the layer's own
  {
    g_chosen = -1;
    g_busy = true;
    std::atomic<bool> answered{false};
    std::thread panel([&] {
      lumetra::testing::BusClient host(bus);
      host.AboutToShow(item, "/MenuBar");
      answered = true;
      g_busy = false;
    });
    bool ended = PumpUntil([&] { return answered && g_chosen >= 0; });
    panel.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(g_chosen, 0);
    EXPECT_TRUE(LumetraPopupMenuTakeRecords().empty()) << "the late menu opened as a popup of its own";
  }
  g_chosen = -1;

  // the panel on a thread of its own: this one is the owner's, which must go on running
  std::vector<lumetra::testing::MenuRow> rows;
  std::string failure;
  std::atomic<bool> panelDone{false};
  std::thread panel([&] {
    lumetra::testing::BusClient host(bus);
    if (!host.AboutToShow(item, "/MenuBar")) failure = "AboutToShow failed";
    if (DBusMessage* layout = host.GetLayout(item, "/MenuBar")) {
      rows = lumetra::testing::LayoutRows(layout);
      dbus_message_unref(layout);
    }
    for (const auto& row : rows) {
      // a greyed item takes no click; the sub-menu's item does
      if (row.label == "Greyed") host.Clicked(item, "/MenuBar", row.id);
      if (row.label == "Deep") host.Clicked(item, "/MenuBar", row.id);
    }
    panelDone = true;
  });
  bool ended = PumpUntil([&] { return panelDone && g_chosen >= 0; });
  panel.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(g_chosen, 8) << "the click on \"Deep\"";

  struct Want {
    int depth;
    const char* label;
    const char* type;
    bool enabled, checked;
    const char* childrenDisplay;
  } const want[] = {
      {0, "_Open", "", true, false, ""},        {0, "", "separator", true, false, ""},
      {0, "Greyed", "", false, false, ""},      {0, "Chec_ked", "", true, true, ""},
      {0, "Save & _Quit", "", true, false, ""}, {0, "Under__score", "", true, false, ""},
      {0, "More", "", true, false, "submenu"},  {1, "Deep", "", true, false, ""},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(rows[i].depth, want[i].depth);
    EXPECT_EQ(rows[i].label, want[i].label);
    EXPECT_EQ(rows[i].type, want[i].type);
    EXPECT_EQ(rows[i].enabled, want[i].enabled);
    EXPECT_EQ(rows[i].checkmark && rows[i].toggle == 1, want[i].checked);
    EXPECT_EQ(rows[i].childrenDisplay, want[i].childrenDisplay);
  }

  // the picture given at the add stays when only the tip changes, the icon since destroyed
  ASSERT_TRUE(GivePicture(data, 4, 0xC0));
  data.uFlags = NIF_TIP;
  std::wcscpy(data.szTip, L"changed");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  lumetra::testing::BusClient host(bus);
  auto readBack = [&](std::string& tip, int& sizes) {
    DBusMessageIter value, list, field;
    sizes = 0;
    if (host.Get(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap", value)) {
      dbus_message_iter_recurse(&value, &list);
      while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) ++sizes, dbus_message_iter_next(&list);
    }
    if (host.Get(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip", value)) {
      dbus_message_iter_recurse(&value, &field);
      dbus_message_iter_next(&field);
      dbus_message_iter_next(&field);
      tip = lumetra::testing::IterString(&field);
    }
  };
  std::string tip;
  int sizes = 0;
  EXPECT_TRUE(PumpUntil([&] {
    readBack(tip, sizes);
    return tip == "changed";
  })) << tip;
  EXPECT_GT(sizes, 0) << "the picture went with the tip's change";

  // taken off the panel with the icon
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_TRUE(PumpUntil([&] { return watcher.Items().empty(); }));
  DestroyMenu(g_menu);
  DestroyWindow(window);
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// An icon of the hicolor theme named as the program, where the install rule puts the tray's: the
// item names it for the host (which then shows the theme's picture at the panel's size) until
// the picture changes. The first icon of a process decides where its icons go, so the case runs
// in a child of its own.
TEST_F(NotifyBusTest, AProgramWhoseIconIsInstalledNamesItUntilThePictureChanges) {
  if (!std::getenv("LUMETRA_NOTIFY_NAME_CHILD")) {
    pid_t child = lumetra::testing::StartSelf("NotifyBusTest.AProgramWhoseIconIsInstalledNamesItUntilThePictureChanges",
                                              "LUMETRA_NOTIFY_NAME_CHILD", "1");
    EXPECT_EQ(lumetra::testing::WaitForExit(child, 120000), 0);
    return;
  }
  lumetra::testing::TestSessionBus bus(sandbox_.Path("session"));
  if (!bus.Running()) GTEST_SKIP() << "no session bus could start";
  lumetra::testing::FakeWatcher watcher(bus);
  ASSERT_TRUE(watcher.Owns());
  UseBus(bus);
  const std::string program = program_invocation_short_name;
  setenv("XDG_DATA_HOME", "/home/someone/.local/share", 1);
  setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  const std::string user = sandbox_.Path("home/someone/.local/share"), local = sandbox_.Path("usr/local/share");

  struct Row {
    const char* label;
    std::string file;  // the icon file put in place, none when empty
    bool named;
  } const rows[] = {
      {"no icon", "", false},
      {"installed under /usr/local", local + "/icons/hicolor/16x16/apps/" + program + ".png", true},
      {"the user's own, scalable", user + "/icons/hicolor/scalable/apps/" + program + ".svg", true},
      {"another program's", local + "/icons/hicolor/16x16/apps/lumetra.other.png", false},
      {"not an application icon", local + "/icons/hicolor/16x16/devices/" + program + ".png", false},
      {"another theme's", local + "/icons/Adwaita/16x16/apps/" + program + ".png", false},
  };

  HWND window = OwnerWindow(L"NotifyBusNameOwner", DefWindowProcW);
  ASSERT_TRUE(window);
  lumetra::testing::BusClient host(bus);
  auto iconName = [&](const std::string& item) {
    DBusMessageIter value;
    return host.Get(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconName", value)
               ? lumetra::testing::IterString(&value)
               : std::string("(no property)");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (!row.file.empty()) {
      std::filesystem::create_directories(std::filesystem::path(row.file).parent_path());
      lumetra::testing::WriteFile(row.file, "an icon");
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    std::wcscpy(data.szTip, L"owner");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_TRUE(PumpUntil([&] { return watcher.Items().size() == 1; })) << "the item never registered";
    const std::string item = watcher.Items()[0];
    EXPECT_EQ(iconName(item), row.named ? program : "");

    // the owner's own picture from now on
    ASSERT_TRUE(GivePicture(data, 2, 0x80));
    EXPECT_TRUE(PumpUntil([&] { return iconName(item).empty(); })) << iconName(item);

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_TRUE(PumpUntil([&] { return watcher.Items().empty(); }));
    if (!row.file.empty()) std::filesystem::remove(row.file);
  }
  DestroyWindow(window);
  unsetenv("LUMETRA_NOTIFY_DBUS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
