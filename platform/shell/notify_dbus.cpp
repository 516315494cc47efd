// The notification area on the session bus: each icon is a StatusNotifierItem (a name
// "org.kde.StatusNotifierItem-<pid>-<n>" of its own, the item at /StatusNotifierItem) registered
// with org.kde.StatusNotifierWatcher while one runs; its picture as pixmaps (and the program's
// installed icon by name, until the picture changes), its tip, its clicks (Activate is a double
// click, ContextMenu a right click, SecondaryActivate a middle click) and its menu at /MenuBar
// (com.canonical.dbusmenu): when the host asks for the menu, the owner is sent a right click and
// the menu its TrackPopupMenu is given goes to the host (core/menu_seam.h), the host's choice
// coming back as TrackPopupMenu's. Hiding an icon gives its name up, which takes it off the
// host. Balloons are org.freedesktop.Notifications, named by the program's desktop entry; their
// click and their closing come back as NIN_BALLOONUSERCLICK and NIN_BALLOONTIMEOUT. While no
// watcher runs the icons go to the fallback host (the X system tray), and so do balloons while no
// notification server runs nor can be started by the bus. One private connection and one thread
// of its own serve it all; other threads hand it work through a queue. Signals are taken only
// from the names' present owners.
//
// Divisions:
//   writing and reading messages [Container, Pixmaps, ReadString]
//   the host [BusTray: Open, Add, Update, Remove, Balloon, Take], and its parts:
//     the thread [Queue, Run, Expire, Disconnected]
//     blocking calls, before the thread runs or for names [NameOwner]
//     sending [Send, Call]
//     icons [AddItem, Register, UpdateItem, RemoveItem]
//     balloons [ShowBalloon, CloseNotification]
//     the menu [AskForMenu, Publish, Layout, MenuEvent]
//     incoming [Handle, HandleSignal, HandleCommon, HandleItemCall, HandleMenuCall]
//     state
//   making the host [SessionBusTray]
#include "platform/shell/notify_host.h"

#include "platform/core/menu_seam.h"
#include "platform/core/native_window_seam.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"
#include "platform/shell/desktop_defaults.h"

#include <win/shellnotify.h>
#include <win/window.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::platform::shell {

namespace {

using Clock = std::chrono::steady_clock;

const char kWatcher[] = "org.kde.StatusNotifierWatcher";
const char kNotifications[] = "org.freedesktop.Notifications";
const char kItemPath[] = "/StatusNotifierItem";
const char kMenuPath[] = "/MenuBar";
const char kItemInterface[] = "org.kde.StatusNotifierItem";
const char kMenuInterface[] = "com.canonical.dbusmenu";
const char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr auto kMenuWait = std::chrono::seconds(2);            // for the owner to track its menu
constexpr auto kMenuLate = std::chrono::seconds(30);           // its menu still goes to the host
constexpr auto kClosedGrace = std::chrono::milliseconds(500);  // a click may follow "closed"
// the panels' usual sizes, HiDPI ones among them
const int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// ---- writing and reading messages ----------------------------------------------------------

using Iter = DBusMessageIter;

void String(Iter* it, const std::string& text) {
  const char* p = text.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}
void Path(Iter* it, const char* path) { dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &path); }
void Int(Iter* it, int32_t value) { dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &value); }
void Uint(Iter* it, uint32_t value) { dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &value); }
void Bool(Iter* it, bool value) {
  dbus_bool_t b = value ? TRUE : FALSE;
  dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
}
template <typename F>
void Container(Iter* it, int type, const char* signature, F body) {
  Iter sub;
  dbus_message_iter_open_container(it, type, signature, &sub);
  body(&sub);
  dbus_message_iter_close_container(it, &sub);
}
template <typename F>
void Variant(Iter* it, const char* signature, F body) {
  Container(it, DBUS_TYPE_VARIANT, signature, body);
}
template <typename F>
void Entry(Iter* it, const std::string& key, const char* signature, F body) {
  Container(it, DBUS_TYPE_DICT_ENTRY, nullptr, [&](Iter* e) {
    String(e, key);
    Variant(e, signature, body);
  });
}

// The picture as the items' pixmaps: (width, height, ARGB32 in network byte order) at each size.
void Pixmaps(Iter* it, const IconImage& image) {
  Container(it, DBUS_TYPE_ARRAY, "(iiay)", [&](Iter* array) {
    if (image.Empty()) return;
    for (int size : kPixmapSizes) {
      IconImage scaled = image.Scaled(size, size);
      std::vector<uint8_t> argb(scaled.bgra.size());
      for (size_t i = 0; i + 3 < scaled.bgra.size(); i += 4) {
        argb[i] = scaled.bgra[i + 3];
        argb[i + 1] = scaled.bgra[i + 2];
        argb[i + 2] = scaled.bgra[i + 1];
        argb[i + 3] = scaled.bgra[i];
      }
      Container(array, DBUS_TYPE_STRUCT, nullptr, [&](Iter* s) {
        Int(s, size);
        Int(s, size);
        Container(s, DBUS_TYPE_ARRAY, "y", [&](Iter* bytes) {
          const uint8_t* data = argb.data();
          dbus_message_iter_append_fixed_array(bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(argb.size()));
        });
      });
    }
  });
}

// A menu text as dbusmenu labels take it: "_" marks the mnemonic, "__" is an underscore.
std::string Label(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != L'&') out += L'_';
    }
    if (text[i] == L'_') out += L'_';
    out += text[i];
  }
  return Utf8(out);
}

std::string ReadString(Iter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return {};
  const char* p = nullptr;
  dbus_message_iter_get_basic(it, &p);
  return p ? p : "";
}

// ---- the host ---------------------------------------------------------------------------------

struct MenuNode {
  const ExportedMenuItem* item = nullptr;  // null for the root
  std::vector<int> children;
};

struct Waiting {  // a host's call answered once the owner's menu is there
  DBusMessage* call;
  int parent;
  int depth;
};

struct Item {
  HWND window = nullptr;
  UINT id = 0;
  IconLook look;
  std::string iconName;  // the installed icon named for hosts, while the picture is the first
  std::string name;
  enum Mode { kNone, kPending, kRegistered, kFallback } mode = kNone;
  bool named = false;
  // the menu the host shows
  std::vector<ExportedMenuItem> menu;
  std::vector<MenuNode> nodes;
  uint32_t revision = 0;
  std::shared_ptr<MenuChoice> choice;
  Clock::time_point closeAt = Clock::time_point::max();
  std::vector<Waiting> waiting;
  Clock::time_point menuDeadline = Clock::time_point::max();
  bool showing = false;  // the host shows the menu asked for, not only reads its layout
  bool late = false;     // the waiting calls were answered before the owner's menu came
  // the balloon shown
  uint32_t notification = 0;
};

void Settle(const std::shared_ptr<MenuChoice>& choice, HWND owner, UINT_PTR chosen) {
  if (!choice) return;
  {
    std::lock_guard<std::mutex> hold(choice->lock);
    if (choice->done) return;
    choice->done = true;
    choice->chosen = chosen;
  }
  PostMessageW(owner, WM_NULL, 0, 0);  // wakes the tracking loop
}

void PostClicks(const Item& item, std::initializer_list<LPARAM> what) {
  if (!item.look.callbackMessage) return;
  for (LPARAM message : what) PostMessageW(item.window, item.look.callbackMessage, item.id, message);
}

class BusTray : public NotifyHost, public IMenuExporter {
public:
  explicit BusTray(NotifyHost* fallback) : m_fallback(fallback) {}

  bool Open() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    if (Headless()) {
      const char* wanted = std::getenv("LUMETRA_NOTIFY_DBUS");
      if (!wanted || std::strcmp(wanted, "1") != 0) return false;
    }
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    m_bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!m_bus) {
      dbus_error_free(&error);
      return false;
    }
    dbus_connection_set_exit_on_disconnect(m_bus, FALSE);
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      dbus_connection_close(m_bus);
      dbus_connection_unref(m_bus);
      m_bus = nullptr;
      return false;
    }
    for (const char* rule : {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.freedesktop.Notifications'",
                             "type='signal',interface='org.freedesktop.Notifications'"}) {
      dbus_bus_add_match(m_bus, rule, &error);
      dbus_error_free(&error);
    }
    m_watcherOwner = NameOwner(kWatcher);
    m_notifierOwner = NameOwner(kNotifications);
    m_notifierActivatable = Activatable(kNotifications);
    dbus_connection_add_filter(m_bus, &BusTray::Filter, this, nullptr);
    MenuExporterSlot().store(this);
    std::thread([this] { Run(); }).detach();  // lives as long as the process
    return true;
  }

  bool Add(HWND window, UINT id, const IconLook& look) override {
    Queue([=, this] { AddItem(window, id, look); },
          [=, this] {
            if (m_fallback) m_fallback->Add(window, id, look);
          });
    return false;  // docking is reported when the host has it
  }
  void Update(HWND window, UINT id, const IconLook& look) override {
    Queue([=, this] { UpdateItem(window, id, look); },
          [=, this] {
            if (m_fallback) m_fallback->Update(window, id, look);
          });
  }
  void Remove(HWND window, UINT id) override {
    Queue([=, this] { RemoveItem(window, id); },
          [=, this] {
            if (m_fallback) m_fallback->Remove(window, id);
          });
  }
  void Balloon(HWND window, UINT id, const std::wstring& title, const std::wstring& text, DWORD flags,
               UINT timeout) override {
    Queue([=, this] { ShowBalloon(window, id, title, text, flags, timeout); },
          [=, this] {
            if (m_fallback) m_fallback->Balloon(window, id, title, text, flags, timeout);
          });
  }

  bool Take(HWND owner, const std::vector<ExportedMenuItem>& items, std::shared_ptr<MenuChoice> choice) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto wanted = m_menuWanted.find(owner);
      if (wanted == m_menuWanted.end()) return false;
      bool due = wanted->second >= Clock::now();
      m_menuWanted.erase(wanted);
      if (!due) return false;
    }
    Queue([=, this] { Publish(owner, items, choice); }, [=] { Settle(choice, owner, 0); });
    return true;
  }

private:
  // ---- the thread ----

  // A task for the bus's thread, or what stands for it once the bus has gone.
  void Queue(std::function<void()> task, std::function<void()> closed) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_closed) {
        closed();  // under the lock, in order with the hand-over
        return;
      }
      m_tasks.push_back({std::move(task), std::move(closed)});
    }
    char byte = 1;
    if (write(m_wake[1], &byte, 1) < 0) {
      // the pipe is full: the thread has wake-ups enough waiting
    }
  }

  void Run() {
    int fd = -1;
    dbus_connection_get_unix_fd(m_bus, &fd);
    for (;;) {
      std::deque<Task> tasks;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        tasks.swap(m_tasks);
      }
      for (auto& task : tasks) task.run();
      while (dbus_connection_dispatch(m_bus) == DBUS_DISPATCH_DATA_REMAINS) {}
      Expire();
      dbus_connection_flush(m_bus);
      if (!dbus_connection_get_is_connected(m_bus)) {
        Disconnected();
        return;
      }
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_tasks.empty()) continue;
      }
      pollfd watch[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(watch, 2, NextWait()) < 0 && errno != EINTR) {
        Disconnected();
        return;
      }
      if (watch[0].revents) dbus_connection_read_write(m_bus, 0);
      char drain[64];
      while (read(m_wake[0], drain, sizeof(drain)) > 0) {}
    }
  }

  // Until the next deadline of an item, or for as long as nothing comes (the bus and the task
  // queue wake the thread): an icon at rest does not wake the process.
  int NextWait() {
    Clock::time_point next = Clock::time_point::max();
    for (auto& [n, item] : m_items) next = std::min({next, item.menuDeadline, item.closeAt});
    if (next == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, INT_MAX));
  }

  void Expire() {
    const Clock::time_point now = Clock::now();
    for (auto& [n, item] : m_items) {
      if (item.menuDeadline <= now) {
        // the owner showed no menu in time: the host gets the one there was, and the owner's
        // menu when it comes still goes to the host, never to a popup of its own
        item.menuDeadline = Clock::time_point::max();
        item.late = true;
        {
          std::lock_guard<std::mutex> hold(m_lock);
          auto wanted = m_menuWanted.find(item.window);
          if (wanted != m_menuWanted.end()) wanted->second = now + kMenuLate;
        }
        AnswerWaiting(item);
      }
      if (item.closeAt <= now) {
        item.closeAt = Clock::time_point::max();
        Settle(item.choice, item.window, 0);
        item.choice.reset();
      }
    }
  }

  // The bus went: the icons go to the fallback, and balloons with them.
  // What was queued meanwhile and what comes later goes there too.
  void Disconnected() {
    MenuExporterSlot().store(nullptr);
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    m_menuWanted.clear();
    for (auto& [n, item] : m_items) {
      Settle(item.choice, item.window, 0);
      if (item.mode != Item::kFallback && m_fallback) m_fallback->Add(item.window, item.id, item.look);
    }
    for (auto& task : m_tasks) task.closed();
    m_tasks.clear();
  }

  // ---- blocking calls, before the thread runs or for names ----

  std::string NameOwner(const char* name) {
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetNameOwner");
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_bus, call, 5000, &error);
    dbus_message_unref(call);
    std::string owner;
    if (reply) {
      const char* p = nullptr;
      if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID) && p) owner = p;
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    return owner;
  }

  // Whether the bus starts a server of that name when a call asks for it (D-Bus activation).
  bool Activatable(const char* name) {
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ListActivatableNames");
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_bus, call, 5000, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    bool found = false;
    Iter it, names;
    if (reply && dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&it, &names);
      for (; !found && dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING; dbus_message_iter_next(&names))
        found = ReadString(&names) == name;
    }
    if (reply) dbus_message_unref(reply);
    return found;
  }

  // ---- sending ----

  void Send(DBusMessage* message, std::function<void(DBusMessage*)> onReply = nullptr) {
    dbus_uint32_t serial = 0;
    if (dbus_connection_send(m_bus, message, &serial) && onReply) m_replies[serial] = std::move(onReply);
    dbus_message_unref(message);
  }

  DBusMessage* Call(const std::string& to, const char* path, const char* interface, const char* method) {
    DBusMessage* call = dbus_message_new_method_call(to.c_str(), path, interface, method);
    dbus_message_set_auto_start(call, FALSE);  // nothing is started for us
    return call;
  }

  void Signal(const Item& item, const char* path, const char* interface, const char* name,
              const std::function<void(Iter*)>& args = nullptr) {
    if (item.mode != Item::kRegistered) return;
    DBusMessage* signal = dbus_message_new_signal(path, interface, name);
    if (args) {
      Iter it;
      dbus_message_iter_init_append(signal, &it);
      args(&it);
    }
    Send(signal);
  }

  // ---- icons ----

  Item* Find(HWND window, UINT id) {
    for (auto& [n, item] : m_items)
      if (item.window == window && item.id == id) return &item;
    return nullptr;
  }

  void AddItem(HWND window, UINT id, const IconLook& look) {
    RemoveItem(window, id);  // a newer add replaces what an earlier one left
    Item& item = m_items[++m_lastItem];
    item.window = window;
    item.id = id;
    item.look = look;
    item.iconName = desktop::InstalledIconName(program_invocation_short_name);
    item.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(m_lastItem);
    if (!m_watcherOwner.empty())
      Register(item);
    else
      ToFallback(item);
  }

  void Register(Item& item) {
    if (!item.named) {
      DBusError error;
      dbus_error_init(&error);
      int got = dbus_bus_request_name(m_bus, item.name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
      dbus_error_free(&error);
      if (got != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        ToFallback(item);
        return;
      }
      item.named = true;
    }
    if (item.mode == Item::kFallback && m_fallback) m_fallback->Remove(item.window, item.id);
    item.mode = Item::kPending;
    DBusMessage* call = Call(m_watcherOwner, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem");
    const char* name = item.name.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    HWND window = item.window;
    UINT id = item.id;
    Send(call, [this, window, id](DBusMessage* reply) {
      Item* found = Find(window, id);
      if (!found || found->mode != Item::kPending) return;
      if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        ToFallback(*found);
        return;
      }
      found->mode = Item::kRegistered;
      SetDocked(window, id, true);
    });
  }

  void ToFallback(Item& item) {
    bool was = item.mode == Item::kRegistered;
    item.mode = Item::kFallback;
    if (was) SetDocked(item.window, item.id, false);
    if (m_fallback) m_fallback->Add(item.window, item.id, item.look);
  }

  void UpdateItem(HWND window, UINT id, const IconLook& look) {
    Item* item = Find(window, id);
    if (!item) return;
    bool picture = item->look.image.bgra != look.image.bgra, tip = item->look.tip != look.tip;
    item->look = look;
    if (picture) item->iconName.clear();  // a host would show the named icon before the pixmaps
    if (item->mode == Item::kFallback) {
      if (m_fallback) m_fallback->Update(window, id, look);
      return;
    }
    if (picture) Signal(*item, kItemPath, kItemInterface, "NewIcon");
    if (tip) {
      Signal(*item, kItemPath, kItemInterface, "NewToolTip");
      Signal(*item, kItemPath, kItemInterface, "NewTitle");
    }
  }

  void RemoveItem(HWND window, UINT id) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
      Item& item = it->second;
      if (item.window != window || item.id != id) continue;
      Settle(item.choice, item.window, 0);
      AnswerWaiting(item);
      if (item.notification) CloseNotification(item.notification);
      if (item.mode == Item::kFallback && m_fallback) m_fallback->Remove(window, id);
      if (item.named) {
        // the watcher drops an item whose name goes
        DBusError error;
        dbus_error_init(&error);
        dbus_bus_release_name(m_bus, item.name.c_str(), &error);
        dbus_error_free(&error);
      }
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_menuWanted.erase(window);
      }
      m_items.erase(it);
      return;
    }
  }

  // ---- balloons ----

  void ShowBalloon(HWND window, UINT id, const std::wstring& title, const std::wstring& text, DWORD flags,
                   UINT timeout) {
    Item* item = Find(window, id);
    if (!item) return;
    if (m_notifierOwner.empty() && !m_notifierActivatable) {
      if (m_fallback) m_fallback->Balloon(window, id, title, text, flags, timeout);
      return;
    }
    if (text.empty()) {
      if (item->notification) CloseNotification(item->notification);
      item->notification = 0;
      return;
    }
    // to the name, which the bus starts a server for when none runs yet
    DBusMessage* call =
        dbus_message_new_method_call(kNotifications, "/org/freedesktop/Notifications", kNotifications, "Notify");
    static const desktop::ProgramEntry entry = desktop::EntryOfProgram("/proc/self/exe");
    Iter it;
    dbus_message_iter_init_append(call, &it);
    // the application as the desktop names it: its entry's name, else the icon's tip, else its file
    String(&it, !entry.name.empty()       ? entry.name
                : !item->look.tip.empty() ? Utf8(item->look.tip)
                                          : std::string(program_invocation_short_name));
    Uint(&it, item->notification);  // a balloon replaces the one before it
    const DWORD kind = flags & 0xF;
    String(&it, kind == NIIF_INFO      ? "dialog-information"
                : kind == NIIF_WARNING ? "dialog-warning"
                : kind == NIIF_ERROR   ? "dialog-error"
                                       : "");
    String(&it, Utf8(title));
    String(&it, Markup(text));
    Container(&it, DBUS_TYPE_ARRAY, "s", [](Iter* actions) {
      String(actions, "default");
      String(actions, "");
    });
    Container(&it, DBUS_TYPE_ARRAY, "{sv}", [&](Iter* hints) {
      if (!entry.id.empty()) Entry(hints, "desktop-entry", "s", [&](Iter* v) { String(v, entry.id); });
    });
    Int(&it, timeout ? static_cast<int32_t>(std::min<UINT>(timeout, 0x7FFFFFFF)) : -1);
    Send(call, [this, window, id, title, text, flags, timeout](DBusMessage* reply) {
      Item* found = Find(window, id);
      if (!found) return;
      uint32_t number = 0;
      if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        // no server could be started: the balloon goes where it would without one
        if (m_notifierOwner.empty() && m_fallback) m_fallback->Balloon(window, id, title, text, flags, timeout);
        return;
      }
      if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID))
        found->notification = number;
    });
  }

  // A body text as servers that read markup show it as it is.
  static std::string Markup(const std::wstring& text) {
    std::string out;
    for (char c : Utf8(text)) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else
        out += c;
    }
    return out;
  }

  void CloseNotification(uint32_t number) {
    if (m_notifierOwner.empty()) return;
    DBusMessage* call = Call(m_notifierOwner, "/org/freedesktop/Notifications", kNotifications, "CloseNotification");
    dbus_message_append_args(call, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID);
    Send(call);
  }

  Item* ItemOfNotification(uint32_t number) {
    if (!number) return nullptr;
    for (auto& [n, item] : m_items)
      if (item.notification == number) return &item;
    return nullptr;
  }

  // ---- the menu ----

  // The owner is asked for its menu as by a right click; the host's call (if any) waits for it.
  // A menu asked for its layout only is not held open: its TrackPopupMenu returns at once.
  void AskForMenu(Item& item, DBusMessage* call, int parent, int depth, bool show) {
    if (call) {
      dbus_message_ref(call);
      item.waiting.push_back({call, parent, depth});
    }
    if (item.menuDeadline != Clock::time_point::max()) {  // asked already
      item.showing = item.showing || show;
      return;
    }
    Settle(item.choice, item.window, 0);  // a menu still open is over
    item.choice.reset();
    item.showing = show;
    item.late = false;
    item.menuDeadline = Clock::now() + kMenuWait;
    bool asked;  // a late menu of the owner's is still to come: no second click
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto wanted = m_menuWanted.find(item.window);
      asked = wanted != m_menuWanted.end() && wanted->second >= Clock::now();
      m_menuWanted[item.window] = item.menuDeadline;
    }
    if (!asked) PostClicks(item, {WM_RBUTTONDOWN, WM_RBUTTONUP});
  }

  void Publish(HWND owner, const std::vector<ExportedMenuItem>& items, std::shared_ptr<MenuChoice> choice) {
    Item* item = nullptr;
    for (auto& [n, candidate] : m_items)
      if (candidate.window == owner && (!item || candidate.menuDeadline != Clock::time_point::max() || candidate.late))
        item = &candidate;
    if (!item) {
      Settle(choice, owner, 0);
      return;
    }
    Settle(item->choice, owner, 0);
    item->menu = items;
    item->nodes.clear();
    item->nodes.push_back(MenuNode{});
    Number(*item, item->menu, 0);
    ++item->revision;
    // a menu the host only read, or one that came too late for the host's call, is not open:
    // a click on it later reaches the owner as WM_COMMAND
    if (item->showing && !item->late)
      item->choice = std::move(choice);
    else
      Settle(choice, owner, 0);
    item->showing = item->late = false;
    item->closeAt = Clock::time_point::max();
    item->menuDeadline = Clock::time_point::max();
    AnswerWaiting(*item);
    uint32_t revision = item->revision;
    Signal(*item, kMenuPath, kMenuInterface, "LayoutUpdated", [revision](Iter* it) {
      Uint(it, revision);
      Int(it, 0);
    });
  }

  // Gives the items their dbusmenu ids, depth first from 1.
  void Number(Item& item, const std::vector<ExportedMenuItem>& items, int parent) {
    for (const ExportedMenuItem& entry : items) {
      int id = static_cast<int>(item.nodes.size());
      item.nodes.push_back(MenuNode{&entry, {}});
      item.nodes[size_t(parent)].children.push_back(id);
      if (!entry.children.empty()) Number(item, entry.children, id);
    }
  }

  void AnswerWaiting(Item& item) {
    for (Waiting& waiting : item.waiting) {
      DBusMessage* reply = dbus_message_new_method_return(waiting.call);
      Iter it;
      dbus_message_iter_init_append(reply, &it);
      const char* member = dbus_message_get_member(waiting.call);
      if (std::strcmp(member, "AboutToShow") == 0) {
        Bool(&it, true);
      } else if (std::strcmp(member, "AboutToShowGroup") == 0) {
        Container(&it, DBUS_TYPE_ARRAY, "i", [](Iter* a) { Int(a, 0); });
        Container(&it, DBUS_TYPE_ARRAY, "i", [](Iter*) {});
      } else {
        Layout(&it, item, waiting.parent, waiting.depth);
      }
      Send(reply);
      dbus_message_unref(waiting.call);
    }
    item.waiting.clear();
  }

  void NodeProperties(Iter* it, const Item& item, int id) {
    Container(it, DBUS_TYPE_ARRAY, "{sv}", [&](Iter* props) {
      const MenuNode& node = item.nodes[size_t(id)];
      if (!node.item) {
        Entry(props, "children-display", "s", [](Iter* v) { String(v, "submenu"); });
        return;
      }
      const ExportedMenuItem& entry = *node.item;
      if (entry.separator) {
        Entry(props, "type", "s", [](Iter* v) { String(v, "separator"); });
        return;
      }
      Entry(props, "label", "s", [&](Iter* v) { String(v, Label(entry.text)); });
      Entry(props, "enabled", "b", [&](Iter* v) { Bool(v, entry.enabled); });
      Entry(props, "visible", "b", [](Iter* v) { Bool(v, true); });
      if (entry.checked) {
        Entry(props, "toggle-type", "s", [](Iter* v) { String(v, "checkmark"); });
        Entry(props, "toggle-state", "i", [](Iter* v) { Int(v, 1); });
      }
      if (!entry.children.empty()) Entry(props, "children-display", "s", [](Iter* v) { String(v, "submenu"); });
    });
  }

  void Node(Iter* it, const Item& item, int id, int depth) {
    Container(it, DBUS_TYPE_STRUCT, nullptr, [&](Iter* s) {
      Int(s, id);
      NodeProperties(s, item, id);
      Container(s, DBUS_TYPE_ARRAY, "v", [&](Iter* children) {
        if (depth == 0) return;
        for (int child : item.nodes[size_t(id)].children)
          Variant(children, "(ia{sv}av)", [&](Iter* v) { Node(v, item, child, depth < 0 ? -1 : depth - 1); });
      });
    });
  }

  void Layout(Iter* it, Item& item, int parent, int depth) {
    if (item.nodes.empty()) item.nodes.push_back(MenuNode{});
    if (parent < 0 || size_t(parent) >= item.nodes.size()) parent = 0;
    Uint(it, item.revision);
    Node(it, item, parent, depth);
  }

  // A dbusmenu event: a click chooses, "closed" ends the menu unless a click follows soon.
  void MenuEvent(Item& item, int id, const std::string& event) {
    if (event == "clicked") {
      if (id <= 0 || size_t(id) >= item.nodes.size() || !item.nodes[size_t(id)].item) return;
      const ExportedMenuItem& entry = *item.nodes[size_t(id)].item;
      if (entry.separator || !entry.enabled || !entry.children.empty()) return;
      if (item.choice) {
        Settle(item.choice, item.window, entry.id);
        item.choice.reset();
      } else {
        PostMessageW(item.window, WM_COMMAND, entry.id, 0);  // the tracking ended before the click came
      }
      item.closeAt = Clock::time_point::max();
    } else if (event == "closed" && id == 0) {
      if (item.choice) item.closeAt = Clock::now() + kClosedGrace;
    } else if (event == "opened" && id == 0) {
      item.closeAt = Clock::time_point::max();
      // shown without AboutToShow: the owner's menu as it is now
      if (!item.choice && item.menuDeadline == Clock::time_point::max()) AskForMenu(item, nullptr, 0, -1, true);
    }
  }

  // ---- incoming ----

  static DBusHandlerResult Filter(DBusConnection*, DBusMessage* message, void* self) {
    return static_cast<BusTray*>(self)->Handle(message);
  }

  DBusHandlerResult Handle(DBusMessage* message) {
    const int type = dbus_message_get_type(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
      auto found = m_replies.find(dbus_message_get_reply_serial(message));
      if (found == m_replies.end()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      auto onReply = std::move(found->second);
      m_replies.erase(found);
      onReply(message);
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (type == DBUS_MESSAGE_TYPE_SIGNAL) {
      HandleSignal(message);
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* path = dbus_message_get_path(message);
    if (!path || (std::strcmp(path, kItemPath) != 0 && std::strcmp(path, kMenuPath) != 0))
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    Item* item = ItemOfCall(message);
    if (!item) {
      Fail(message, DBUS_ERROR_UNKNOWN_OBJECT, "no such item");
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (std::strcmp(path, kItemPath) == 0)
      HandleItemCall(*item, message);
    else
      HandleMenuCall(*item, message);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  void HandleSignal(DBusMessage* message) {
    const char* sender = dbus_message_get_sender(message);
    if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
      if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0) return;
      const char *name = nullptr, *before = nullptr, *after = nullptr;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING,
                                 &after, DBUS_TYPE_INVALID))
        return;
      if (std::strcmp(name, kWatcher) == 0) {
        m_watcherOwner = after;
        for (auto& [n, item] : m_items) {
          if (!m_watcherOwner.empty())
            Register(item);  // a new watcher knows no items yet
          else if (item.mode != Item::kFallback)
            ToFallback(item);
        }
      } else if (std::strcmp(name, kNotifications) == 0) {
        m_notifierOwner = after;
        for (auto& [n, item] : m_items) item.notification = 0;
      }
      return;
    }
    if (!sender || m_notifierOwner.empty() || m_notifierOwner != sender) return;
    if (dbus_message_is_signal(message, kNotifications, "ActionInvoked")) {
      uint32_t number = 0;
      const char* key = nullptr;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_STRING, &key,
                                 DBUS_TYPE_INVALID))
        return;
      Item* item = ItemOfNotification(number);
      if (!item || std::strcmp(key, "default") != 0) return;
      // Clicked, the balloon is done: its close, which may come after the next balloon went out,
      // is no time-out, and the next balloon replaces nothing.
      item->notification = 0;
      PostClicks(*item, {NIN_BALLOONUSERCLICK});
    } else if (dbus_message_is_signal(message, kNotifications, "NotificationClosed")) {
      uint32_t number = 0, reason = 0;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_UINT32, &reason,
                                 DBUS_TYPE_INVALID))
        return;
      Item* item = ItemOfNotification(number);
      if (!item) return;
      // expired or dismissed; one we closed ourselves (3) is no news to the owner
      if (reason == 1 || reason == 2) PostClicks(*item, {NIN_BALLOONTIMEOUT});
      item->notification = 0;
    }
  }

  Item* ItemOfCall(DBusMessage* message) {
    const char* to = dbus_message_get_destination(message);
    for (auto& [n, item] : m_items)
      if (to && item.name == to && item.mode != Item::kFallback) return &item;
    // by the connection's own name: the only item there is
    Item* only = nullptr;
    int count = 0;
    for (auto& [n, item] : m_items)
      if (item.mode != Item::kFallback) only = &item, ++count;
    return count == 1 ? only : nullptr;
  }

  void Fail(DBusMessage* call, const char* name, const char* text) {
    if (dbus_message_get_no_reply(call)) return;
    Send(dbus_message_new_error(call, name, text));
  }

  void Reply(DBusMessage* call, const std::function<void(Iter*)>& body = nullptr) {
    if (dbus_message_get_no_reply(call)) return;
    DBusMessage* reply = dbus_message_new_method_return(call);
    if (body) {
      Iter it;
      dbus_message_iter_init_append(reply, &it);
      body(&it);
    }
    Send(reply);
  }

  // Appends the property's value (as a variant); false for one the interface lacks.
  bool ItemProperty(const Item& item, const std::string& name, Iter* it) {
    auto text = [&](const std::string& value) { Variant(it, "s", [&](Iter* v) { String(v, value); }); };
    std::string program = program_invocation_short_name;
    if (name == "Category")
      text("ApplicationStatus");
    else if (name == "Id")
      text(program + "-" + std::to_string(item.id));
    else if (name == "Title")
      text(item.look.tip.empty() ? program : Utf8(item.look.tip));
    else if (name == "Status")
      text("Active");
    else if (name == "WindowId")
      Variant(it, "i", [](Iter* v) { Int(v, 0); });
    else if (name == "IconName")
      text(item.iconName);
    else if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName" ||
             name == "IconThemePath")
      text("");
    else if (name == "IconPixmap")
      Variant(it, "a(iiay)", [&](Iter* v) { Pixmaps(v, item.look.image); });
    else if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      Variant(it, "a(iiay)", [](Iter* v) { Pixmaps(v, IconImage{}); });
    else if (name == "ToolTip")
      Variant(it, "(sa(iiay)ss)", [&](Iter* v) {
        Container(v, DBUS_TYPE_STRUCT, nullptr, [&](Iter* s) {
          String(s, "");
          Pixmaps(s, IconImage{});
          String(s, Utf8(item.look.tip));
          String(s, "");
        });
      });
    else if (name == "ItemIsMenu")
      Variant(it, "b", [](Iter* v) { Bool(v, false); });
    else if (name == "Menu")
      Variant(it, "o", [](Iter* v) { Path(v, kMenuPath); });
    else
      return false;
    return true;
  }

  bool MenuProperty(const std::string& name, Iter* it) {
    if (name == "Version")
      Variant(it, "u", [](Iter* v) { Uint(v, 3); });
    else if (name == "TextDirection")
      Variant(it, "s", [](Iter* v) { String(v, "ltr"); });
    else if (name == "Status")
      Variant(it, "s", [](Iter* v) { String(v, "normal"); });
    else if (name == "IconThemePath")
      Variant(it, "as", [](Iter* v) { Container(v, DBUS_TYPE_ARRAY, "s", [](Iter*) {}); });
    else
      return false;
    return true;
  }

  // org.freedesktop.DBus.Properties and Introspectable, for either object.
  bool HandleCommon(const Item& item, DBusMessage* call, bool menu) {
    const char* interfaceName = menu ? kMenuInterface : kItemInterface;
    const char* introspect =
        menu ? "<node><interface name=\"com.canonical.dbusmenu\"><method name=\"GetLayout\"><arg type=\"i\" "
               "direction=\"in\"/><arg type=\"i\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/><arg "
               "type=\"u\" direction=\"out\"/><arg type=\"(ia{sv}av)\" direction=\"out\"/></method><method "
               "name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/><arg type=\"as\" "
               "direction=\"in\"/><arg type=\"a(ia{sv})\" direction=\"out\"/></method><method "
               "name=\"GetProperty\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg "
               "type=\"v\" direction=\"out\"/></method><method name=\"Event\"><arg type=\"i\" "
               "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"v\" direction=\"in\"/><arg "
               "type=\"u\" direction=\"in\"/></method><method name=\"EventGroup\"><arg type=\"a(isvu)\" "
               "direction=\"in\"/><arg type=\"ai\" direction=\"out\"/></method><method name=\"AboutToShow\"><arg "
               "type=\"i\" direction=\"in\"/><arg type=\"b\" direction=\"out\"/></method><method "
               "name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/><arg type=\"ai\" "
               "direction=\"out\"/><arg type=\"ai\" direction=\"out\"/></method><signal "
               "name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal><property name=\"Version\" "
               "type=\"u\" access=\"read\"/><property name=\"Status\" type=\"s\" "
               "access=\"read\"/></interface></node>"
             : "<node><interface name=\"org.kde.StatusNotifierItem\"><method name=\"Activate\"><arg type=\"i\" "
               "direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method><method "
               "name=\"SecondaryActivate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" "
               "direction=\"in\"/></method><method name=\"ContextMenu\"><arg type=\"i\" direction=\"in\"/><arg "
               "type=\"i\" direction=\"in\"/></method><method name=\"Scroll\"><arg type=\"i\" "
               "direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method><signal name=\"NewIcon\"/><signal "
               "name=\"NewToolTip\"/><signal name=\"NewTitle\"/><property name=\"Id\" type=\"s\" "
               "access=\"read\"/><property name=\"Title\" type=\"s\" access=\"read\"/><property "
               "name=\"IconName\" type=\"s\" access=\"read\"/><property name=\"IconPixmap\" type=\"a(iiay)\" "
               "access=\"read\"/><property name=\"ToolTip\" "
               "type=\"(sa(iiay)ss)\" access=\"read\"/><property name=\"Menu\" type=\"o\" "
               "access=\"read\"/></interface></node>";
    if (dbus_message_is_method_call(call, "org.freedesktop.DBus.Introspectable", "Introspect")) {
      Reply(call, [&](Iter* it) { String(it, introspect); });
      return true;
    }
    if (dbus_message_is_method_call(call, kProperties, "Get")) {
      const char *interface = nullptr, *name = nullptr;
      if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                 DBUS_TYPE_INVALID)) {
        Fail(call, DBUS_ERROR_INVALID_ARGS, "interface and name wanted");
        return true;
      }
      DBusMessage* reply = dbus_message_new_method_return(call);
      Iter it;
      dbus_message_iter_init_append(reply, &it);
      bool known = std::strcmp(interface, interfaceName) == 0 &&
                   (menu ? MenuProperty(name, &it) : ItemProperty(item, name, &it));
      if (!known) {
        dbus_message_unref(reply);
        Fail(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
        return true;
      }
      Send(reply);
      return true;
    }
    if (dbus_message_is_method_call(call, kProperties, "GetAll")) {
      const char* interface = nullptr;
      if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
        Fail(call, DBUS_ERROR_INVALID_ARGS, "interface wanted");
        return true;
      }
      static const char* const kItemNames[] = {"Category", "Id",         "Title",   "Status",     "WindowId",
                                               "IconName", "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"};
      static const char* const kMenuNames[] = {"Version", "TextDirection", "Status", "IconThemePath"};
      Reply(call, [&](Iter* it) {
        Container(it, DBUS_TYPE_ARRAY, "{sv}", [&](Iter* all) {
          if (std::strcmp(interface, interfaceName) != 0) return;
          auto each = [&](const char* name) {
            Container(all, DBUS_TYPE_DICT_ENTRY, nullptr, [&](Iter* e) {
              String(e, name);
              if (menu)
                MenuProperty(name, e);
              else
                ItemProperty(item, name, e);
            });
          };
          if (menu)
            for (const char* name : kMenuNames) each(name);
          else
            for (const char* name : kItemNames) each(name);
        });
      });
      return true;
    }
    if (dbus_message_is_method_call(call, kProperties, "Set")) {
      Fail(call, DBUS_ERROR_PROPERTY_READ_ONLY, "read only");
      return true;
    }
    return false;
  }

  void HandleItemCall(Item& item, DBusMessage* call) {
    if (HandleCommon(item, call, false)) return;
    // the host's click gives where it was (0, 0 from hosts that do not tell): a menu the owner
    // shows itself opens there
    int32_t x = 0, y = 0;
    if (dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID) && (x || y))
      PointerSeenElsewhere(x, y, 0);
    if (dbus_message_is_method_call(call, kItemInterface, "Activate"))
      PostClicks(item, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP});
    else if (dbus_message_is_method_call(call, kItemInterface, "ContextMenu"))
      PostClicks(item, {WM_RBUTTONDOWN, WM_RBUTTONUP});
    else if (dbus_message_is_method_call(call, kItemInterface, "SecondaryActivate"))
      PostClicks(item, {WM_MBUTTONDOWN, WM_MBUTTONUP});
    else if (!dbus_message_is_method_call(call, kItemInterface, "Scroll")) {
      Fail(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
      return;
    }
    Reply(call);
  }

  void HandleMenuCall(Item& item, DBusMessage* call) {
    if (HandleCommon(item, call, true)) return;
    Iter args;
    bool hasArgs = dbus_message_iter_init(call, &args);
    if (dbus_message_is_method_call(call, kMenuInterface, "GetLayout")) {
      int32_t parent = 0, depth = -1;
      if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INT32, &depth, DBUS_TYPE_INVALID)) {
        Fail(call, DBUS_ERROR_INVALID_ARGS, "parent and depth wanted");
        return;
      }
      if (item.revision == 0 || item.menuDeadline != Clock::time_point::max()) {
        AskForMenu(item, call, parent, depth, false);  // no menu yet: the owner's comes first
        return;
      }
      Reply(call, [&](Iter* it) { Layout(it, item, parent, depth); });
    } else if (dbus_message_is_method_call(call, kMenuInterface, "AboutToShow")) {
      int32_t id = 0;
      if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID)) {
        Fail(call, DBUS_ERROR_INVALID_ARGS, "id wanted");
        return;
      }
      if (id == 0)
        AskForMenu(item, call, 0, -1, true);
      else
        Reply(call, [](Iter* it) { Bool(it, false); });
    } else if (dbus_message_is_method_call(call, kMenuInterface, "AboutToShowGroup")) {
      bool root = false;
      if (hasArgs && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
        Iter ids;
        dbus_message_iter_recurse(&args, &ids);
        while (dbus_message_iter_get_arg_type(&ids) == DBUS_TYPE_INT32) {
          int32_t id = 0;
          dbus_message_iter_get_basic(&ids, &id);
          root = root || id == 0;
          dbus_message_iter_next(&ids);
        }
      }
      if (root) {
        AskForMenu(item, call, 0, -1, true);
        return;
      }
      Reply(call, [](Iter* it) {
        Container(it, DBUS_TYPE_ARRAY, "i", [](Iter*) {});
        Container(it, DBUS_TYPE_ARRAY, "i", [](Iter*) {});
      });
    } else if (dbus_message_is_method_call(call, kMenuInterface, "GetGroupProperties")) {
      std::vector<int32_t> ids;
      if (hasArgs && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
        Iter list;
        dbus_message_iter_recurse(&args, &list);
        while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_INT32) {
          int32_t id = 0;
          dbus_message_iter_get_basic(&list, &id);
          ids.push_back(id);
          dbus_message_iter_next(&list);
        }
      }
      if (item.nodes.empty()) item.nodes.push_back(MenuNode{});
      Reply(call, [&](Iter* it) {
        Container(it, DBUS_TYPE_ARRAY, "(ia{sv})", [&](Iter* all) {
          for (int32_t id : ids) {
            if (id < 0 || size_t(id) >= item.nodes.size()) continue;
            Container(all, DBUS_TYPE_STRUCT, nullptr, [&](Iter* s) {
              Int(s, id);
              NodeProperties(s, item, id);
            });
          }
        });
      });
    } else if (dbus_message_is_method_call(call, kMenuInterface, "GetProperty")) {
      int32_t id = 0;
      const char* name = nullptr;
      if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
          id <= 0 || size_t(id) >= item.nodes.size() || !item.nodes[size_t(id)].item ||
          std::strcmp(name, "label") != 0) {
        Fail(call, DBUS_ERROR_INVALID_ARGS, "no such item or property");
        return;
      }
      std::string label = Label(item.nodes[size_t(id)].item->text);
      Reply(call, [&](Iter* it) { Variant(it, "s", [&](Iter* v) { String(v, label); }); });
    } else if (dbus_message_is_method_call(call, kMenuInterface, "Event")) {
      int32_t id = 0;
      std::string event;
      if (hasArgs && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32) {
        dbus_message_iter_get_basic(&args, &id);
        dbus_message_iter_next(&args);
        event = ReadString(&args);
      }
      MenuEvent(item, id, event);
      Reply(call);
    } else if (dbus_message_is_method_call(call, kMenuInterface, "EventGroup")) {
      if (hasArgs && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
        Iter list;
        dbus_message_iter_recurse(&args, &list);
        while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
          Iter entry;
          dbus_message_iter_recurse(&list, &entry);
          int32_t id = 0;
          if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_INT32) {
            dbus_message_iter_get_basic(&entry, &id);
            dbus_message_iter_next(&entry);
            MenuEvent(item, id, ReadString(&entry));
          }
          dbus_message_iter_next(&list);
        }
      }
      Reply(call, [](Iter* it) { Container(it, DBUS_TYPE_ARRAY, "i", [](Iter*) {}); });
    } else {
      Fail(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
  }

  // ---- state ----

  NotifyHost* m_fallback;
  DBusConnection* m_bus = nullptr;
  int m_wake[2] = {-1, -1};
  std::mutex m_lock;  // guards the queue and the menus wanted
  struct Task {
    std::function<void()> run, closed;
  };
  std::deque<Task> m_tasks;
  bool m_closed = false;                           // the bus went: the fallback has the icons
  std::map<HWND, Clock::time_point> m_menuWanted;  // owners asked for their menu, until when
  // the thread's own
  std::map<int, Item> m_items;
  int m_lastItem = 0;
  std::string m_watcherOwner, m_notifierOwner;  // unique names; empty while nobody has them
  bool m_notifierActivatable = false;           // the bus starts a notification server
  std::map<dbus_uint32_t, std::function<void(DBusMessage*)>> m_replies;
};

}  // namespace

// ---- making the host ----------------------------------------------------------------------------

NotifyHost* SessionBusTray(NotifyHost* fallback) {
  auto* made = new BusTray(fallback);  // one connection for the process's life
  if (made->Open()) return made;
  delete made;
  return nullptr;
}

}  // namespace lumetra::platform::shell
