// A desktop's session bus for the notification-area tests: a dbus-daemon of the test's own (its
// own configuration: nothing of the machine's; services started on demand only from a folder the
// test gives), a StatusNotifierWatcher that notes the items that register and drops those whose
// name goes, a notification server that notes each notification and sends its click or closing
// when told, and a client connection for the test's own calls as a panel makes them, with the
// dbusmenu layout it reads. Each server answers on a thread of its own. Include only where
// libdbus-1 is linked.
#pragma once

#include "testing/ChildProcess.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {

class TestSessionBus {
public:
  // services: a folder of D-Bus service files whose servers the bus starts when a call names
  // them (their environment this process's); none when empty.
  explicit TestSessionBus(const std::string& folder, const std::string& services = "") {
    std::filesystem::create_directories(folder);
    // An abstract socket, unique on the machine: the folder lies in the caller's temp folder,
    // whose path may be longer than a socket's address holds.
    const std::string socket = "lumetra-test-bus-" + std::to_string(getpid()) + "-" + std::to_string(Unique());
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:abstract="
                          << socket << "</listen>"
                          << (services.empty() ? "" : "<servicedir>" + services + "</servicedir>")
                          << "<auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
    m_pid = StartProgram("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"});
    m_address = "unix:abstract=" + socket;
    dbus_threads_init_default();
    // the daemon is there when its socket takes a connection, and will not be once it ended;
    // the bound only catches a hang
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_pid > 0 && std::chrono::steady_clock::now() < giveUp) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      DBusError error;
      dbus_error_init(&error);
      DBusConnection* probe = dbus_connection_open_private(m_address.c_str(), &error);
      dbus_error_free(&error);
      if (probe) {
        dbus_connection_close(probe);
        dbus_connection_unref(probe);
        m_running = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The bus of that address, run by another process (the one that started this one).
  struct Attached {
    std::string address;
  };
  explicit TestSessionBus(const Attached& attached) : m_address(attached.address), m_running(true) {
    dbus_threads_init_default();
  }
  ~TestSessionBus() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    WaitForExit(m_pid, 20000);
  }
  TestSessionBus(const TestSessionBus&) = delete;
  TestSessionBus& operator=(const TestSessionBus&) = delete;

  bool Running() const { return m_running; }
  const std::string& Address() const { return m_address; }

  // A connection of the test's own on the bus, registered (it has its unique name).
  DBusConnection* Connect() const {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(m_address.c_str(), &error);
    if (connection && !dbus_bus_register(connection, &error)) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      connection = nullptr;
    }
    dbus_error_free(&error);
    if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
  }

private:
  static unsigned Unique() {
    static std::atomic<unsigned> made{0};
    return ++made;
  }

  pid_t m_pid = -1;
  std::string m_address;
  bool m_running = false;
};

// Waits for a condition another process brings about; the bound only catches a hang.
inline bool BusWaitFor(const std::function<bool()>& done) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A name on the bus served on a thread of its own; Handle answers what comes.
class BusServer {
public:
  BusServer(const TestSessionBus& bus, const char* name, const char* match) {
    m_connection = bus.Connect();
    if (!m_connection) return;
    DBusError error;
    dbus_error_init(&error);
    m_owned = dbus_bus_request_name(m_connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&error);
    if (match) {
      dbus_bus_add_match(m_connection, match, &error);
      dbus_error_free(&error);
    }
    dbus_connection_add_filter(m_connection, &BusServer::Filter, this, nullptr);
  }
  virtual ~BusServer() { Stop(); }
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  bool Owns() const { return m_owned; }
  void Start() {
    m_thread = std::thread([this] {
      while (!m_stop && dbus_connection_read_write_dispatch(m_connection, 50)) {}
      m_ended = true;
    });
  }
  // The thread ended: stopped, or the bus went.
  bool Ended() const { return m_ended; }
  // Ends the thread and the connection (the name goes with it).
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_connection) {
      dbus_connection_close(m_connection);
      dbus_connection_unref(m_connection);
      m_connection = nullptr;
    }
  }

protected:
  virtual bool Handle(DBusMessage* message) = 0;
  void Send(DBusMessage* message) {
    dbus_connection_send(m_connection, message, nullptr);
    dbus_connection_flush(m_connection);
    dbus_message_unref(message);
  }
  std::mutex m_lock;  // over what a server notes

private:
  static DBusHandlerResult Filter(DBusConnection*, DBusMessage* message, void* self) {
    return static_cast<BusServer*>(self)->Handle(message) ? DBUS_HANDLER_RESULT_HANDLED
                                                          : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  DBusConnection* m_connection = nullptr;
  bool m_owned = false;
  std::atomic<bool> m_stop{false}, m_ended{false};
  std::thread m_thread;
};

// org.kde.StatusNotifierWatcher as a desktop's panel runs it.
class FakeWatcher : public BusServer {
public:
  explicit FakeWatcher(const TestSessionBus& bus)
      : BusServer(bus, "org.kde.StatusNotifierWatcher",
                  "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'") {
    Start();
  }
  // The names of the items registered now.
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items;
  }

private:
  bool Handle(DBusMessage* message) override {
    if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
      const char *name = nullptr, *before = nullptr, *after = nullptr;
      if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING,
                                &after, DBUS_TYPE_INVALID) &&
          !*after) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::erase(m_items, std::string(name));
      }
      return false;
    }
    if (dbus_message_is_method_call(message, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem")) {
      const char* service = nullptr;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID)) return false;
      // a path names an object of the caller's own connection
      std::string item = service[0] == '/' ? dbus_message_get_sender(message) : service;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_items.push_back(item);
      }
      Send(dbus_message_new_method_return(message));
      return true;
    }
    if (dbus_message_is_method_call(message, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost")) {
      Send(dbus_message_new_method_return(message));
      return true;
    }
    return false;
  }

  std::vector<std::string> m_items;
};

// org.freedesktop.Notifications as a desktop's notification daemon runs it.
class FakeNotificationServer : public BusServer {
public:
  struct Note {
    uint32_t id;
    std::string app, icon, summary, body;
    uint32_t replaces;
    int32_t timeout;
    std::vector<std::string> actions;
    std::string desktopEntry;  // the hint
  };
  explicit FakeNotificationServer(const TestSessionBus& bus)
      : BusServer(bus, "org.freedesktop.Notifications", nullptr) {
    Start();
  }
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_notes;
  }
  std::vector<uint32_t> Closed() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closed;
  }
  // The user clicks the notification: its default action, then it closes (dismissed).
  void Click(uint32_t id) {
    Invoke(id);
    Closes(id, 2);
  }
  // The default action alone, for a test that sends the close later.
  void Invoke(uint32_t id) {
    Emit("ActionInvoked", [&](DBusMessage* signal) {
      const char* key = "default";
      dbus_message_append_args(signal, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
    });
  }
  // It closes: 1 expired, 2 dismissed, 3 closed by a call.
  void Closes(uint32_t id, uint32_t reason) {
    Emit("NotificationClosed", [&](DBusMessage* signal) {
      dbus_message_append_args(signal, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason, DBUS_TYPE_INVALID);
    });
  }

private:
  void Emit(const char* name, const std::function<void(DBusMessage*)>& args) {
    DBusMessage* signal =
        dbus_message_new_signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", name);
    args(signal);
    Send(signal);
  }

  bool Handle(DBusMessage* message) override {
    const char* kInterface = "org.freedesktop.Notifications";
    if (dbus_message_is_method_call(message, kInterface, "Notify")) {
      Note note{};
      DBusMessageIter it;
      dbus_message_iter_init(message, &it);
      auto text = [&](std::string& out) {
        const char* p = "";
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&it, &p);
        out = p;
        dbus_message_iter_next(&it);
      };
      text(note.app);
      if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(&it, &note.replaces);
      dbus_message_iter_next(&it);
      text(note.icon);
      text(note.summary);
      text(note.body);
      if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
        DBusMessageIter actions;
        dbus_message_iter_recurse(&it, &actions);
        while (dbus_message_iter_get_arg_type(&actions) == DBUS_TYPE_STRING) {
          const char* p = nullptr;
          dbus_message_iter_get_basic(&actions, &p);
          note.actions.push_back(p);
          dbus_message_iter_next(&actions);
        }
      }
      dbus_message_iter_next(&it);
      if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
        DBusMessageIter hints, entry, value;
        dbus_message_iter_recurse(&it, &hints);
        for (; dbus_message_iter_get_arg_type(&hints) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&hints)) {
          dbus_message_iter_recurse(&hints, &entry);
          const char* key = "";
          if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&entry, &key);
          dbus_message_iter_next(&entry);
          if (std::strcmp(key, "desktop-entry") != 0 || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
          dbus_message_iter_recurse(&entry, &value);
          const char* text = "";
          if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&value, &text);
          note.desktopEntry = text;
        }
      }
      dbus_message_iter_next(&it);
      if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&it, &note.timeout);
      {
        std::lock_guard<std::mutex> hold(m_lock);
        note.id = note.replaces ? note.replaces : ++m_last;
      }
      DBusMessage* reply = dbus_message_new_method_return(message);
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &note.id, DBUS_TYPE_INVALID);
      Send(reply);
      // seen by the test only once its id is on the way: a click the test makes then comes after
      // the reply, as a person's click after the notification showed
      std::lock_guard<std::mutex> hold(m_lock);
      m_notes.push_back(note);
      return true;
    }
    if (dbus_message_is_method_call(message, kInterface, "CloseNotification")) {
      uint32_t id = 0;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed.push_back(id);
      }
      Send(dbus_message_new_method_return(message));
      Closes(id, 3);
      return true;
    }
    if (dbus_message_is_method_call(message, kInterface, "GetCapabilities")) {
      DBusMessage* reply = dbus_message_new_method_return(message);
      const char* capabilities[] = {"actions", "body"};
      const char** list = capabilities;
      dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, 2, DBUS_TYPE_INVALID);
      Send(reply);
      return true;
    }
    return false;
  }

  std::vector<Note> m_notes;
  std::vector<uint32_t> m_closed;
  uint32_t m_last = 0;
};

// What a host reads of an item: a method's reply, parsed by the test.
class BusClient {
public:
  explicit BusClient(const TestSessionBus& bus) : m_connection(bus.Connect()) {}
  ~BusClient() {
    if (m_held) dbus_message_unref(m_held);
    if (!m_connection) return;
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;
  bool Connected() const { return m_connection != nullptr; }
  // A call with arguments appended by args; the reply (to unref) or null, with what failed.
  DBusMessage* Call(const std::string& to, const char* path, const char* interface, const char* method,
                    const std::function<void(DBusMessageIter*)>& args = nullptr, std::string* failure = nullptr) {
    DBusMessage* call = dbus_message_new_method_call(to.c_str(), path, interface, method);
    if (args) {
      DBusMessageIter it;
      dbus_message_iter_init_append(call, &it);
      args(&it);
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_connection, call, 30000, &error);
    if (!reply && failure) *failure = std::string(method) + ": " + (error.message ? error.message : "no reply");
    dbus_error_free(&error);
    dbus_message_unref(call);
    return reply;
  }
  // A property's variant, entered; the reply holding it is kept until the next Get.
  bool Get(const std::string& to, const char* path, const char* interface, const char* name, DBusMessageIter& value) {
    if (m_held) dbus_message_unref(m_held);
    m_held = Call(to, path, "org.freedesktop.DBus.Properties", "Get", [&](DBusMessageIter* it) {
      dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &interface);
      dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &name);
    });
    DBusMessageIter top;
    if (!m_held || !dbus_message_iter_init(m_held, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT)
      return false;
    dbus_message_iter_recurse(&top, &value);
    return true;
  }
  // The dbusmenu calls a panel makes: AboutToShow(0), GetLayout(0, -1, []), Event(id, "clicked").
  bool AboutToShow(const std::string& to, const char* path) {
    DBusMessage* reply = Call(to, path, "com.canonical.dbusmenu", "AboutToShow", [](DBusMessageIter* it) {
      int32_t root = 0;
      dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &root);
    });
    if (reply) dbus_message_unref(reply);
    return reply != nullptr;
  }
  DBusMessage* GetLayout(const std::string& to, const char* path) {
    return Call(to, path, "com.canonical.dbusmenu", "GetLayout", [](DBusMessageIter* it) {
      int32_t root = 0, depth = -1;
      dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &root);
      dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &depth);
      DBusMessageIter names;
      dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &names);
      dbus_message_iter_close_container(it, &names);
    });
  }
  bool Clicked(const std::string& to, const char* path, int32_t id) {
    DBusMessage* reply = Call(to, path, "com.canonical.dbusmenu", "Event", [id](DBusMessageIter* it) {
      const char* clicked = "clicked";
      dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &id);
      dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &clicked);
      DBusMessageIter data;
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &data);
      int32_t zero = 0;
      dbus_message_iter_append_basic(&data, DBUS_TYPE_INT32, &zero);
      dbus_message_iter_close_container(it, &data);
      uint32_t time = 0;
      dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &time);
    });
    if (reply) dbus_message_unref(reply);
    return reply != nullptr;
  }

private:
  DBusConnection* m_connection;
  DBusMessage* m_held = nullptr;
};

inline std::string IterString(DBusMessageIter* it) {
  const char* p = "";
  int type = dbus_message_iter_get_arg_type(it);
  if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) dbus_message_iter_get_basic(it, &p);
  return p;
}

// An item of a dbusmenu layout, depth first; depth 0 for the root's own items.
struct MenuRow {
  int id = 0;
  int depth = 0;
  std::string label, type, childrenDisplay;
  int toggle = 0;
  bool checkmark = false;
  bool enabled = true;
};

inline void LayoutNode(DBusMessageIter* node, int depth, std::vector<MenuRow>& rows) {
  DBusMessageIter children;
  if (depth >= 0) {
    MenuRow row;
    row.depth = depth;
    dbus_message_iter_get_basic(node, &row.id);
    dbus_message_iter_next(node);
    DBusMessageIter props;
    dbus_message_iter_recurse(node, &props);
    while (dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry, value;
      dbus_message_iter_recurse(&props, &entry);
      std::string key = IterString(&entry);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &value);
      if (key == "label") row.label = IterString(&value);
      if (key == "type") row.type = IterString(&value);
      if (key == "children-display") row.childrenDisplay = IterString(&value);
      if (key == "toggle-type") row.checkmark = IterString(&value) == "checkmark";
      if (key == "toggle-state") dbus_message_iter_get_basic(&value, &row.toggle);
      if (key == "enabled") {
        dbus_bool_t b = TRUE;
        dbus_message_iter_get_basic(&value, &b);
        row.enabled = b;
      }
      dbus_message_iter_next(&props);
    }
    rows.push_back(row);
  } else {
    dbus_message_iter_next(node);  // the root's id
  }
  dbus_message_iter_next(node);  // its properties
  dbus_message_iter_recurse(node, &children);
  while (dbus_message_iter_get_arg_type(&children) == DBUS_TYPE_VARIANT) {
    DBusMessageIter variant, child;
    dbus_message_iter_recurse(&children, &variant);
    dbus_message_iter_recurse(&variant, &child);
    LayoutNode(&child, depth + 1, rows);
    dbus_message_iter_next(&children);
  }
}

// The items of a GetLayout reply (revision, root), depth first.
inline std::vector<MenuRow> LayoutRows(DBusMessage* reply) {
  std::vector<MenuRow> rows;
  DBusMessageIter it, root;
  if (!dbus_message_iter_init(reply, &it)) return rows;
  dbus_message_iter_next(&it);  // the revision
  dbus_message_iter_recurse(&it, &root);
  LayoutNode(&root, -1, rows);
  return rows;
}

}  // namespace lumetra::testing
