// The real machine's USB plugs (see udev_plugs.h): a monitor on udev's "usb" subsystem on a
// thread of its own, for the life of the process.
#include "platform/usb/udev_plugs.h"

#include <win/dbt.h>

#include "platform/core/immortal.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <libudev.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace lumetra::platform::usb {

namespace {

bool Is(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

WORD Hex(const char* text) { return text ? static_cast<WORD>(std::strtoul(text, nullptr, 16)) : 0; }

// The device's interface path: its serial number, else its place on the bus (udev's name).
std::wstring PathOf(udev_device* device) {
  const char* serial = udev_device_get_sysattr_value(device, "serial");
  std::string instance = serial && *serial ? serial : udev_device_get_sysname(device);
  for (char& c : instance)
    if (c == '#' || c == '\\' || c == '/') c = '_';
  return UsbInterfacePath(Hex(udev_device_get_sysattr_value(device, "idVendor")),
                          Hex(udev_device_get_sysattr_value(device, "idProduct")), Wide(instance));
}

bool IsUsbDevice(udev_device* device) { return Is(udev_device_get_devtype(device), "usb_device"); }

struct Watch {
  std::once_flag started;
};

using Known = std::map<std::string, std::wstring>;  // interface path by syspath

// The USB devices there now.
Known Present(udev* context) {
  Known known;
  if (udev_enumerate* present = udev_enumerate_new(context)) {
    udev_enumerate_add_match_subsystem(present, "usb");
    udev_enumerate_add_match_property(present, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(present);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(present)) {
      if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
        known[udev_device_get_syspath(device)] = PathOf(device);
        udev_device_unref(device);
      }
    }
    udev_enumerate_unref(present);
  }
  return known;
}

// Tells of the monitor's plugs; known holds the devices there, remembered for their removal.
void Run(udev_monitor* monitor, Known known) {
  for (;;) {
    pollfd fd{udev_monitor_get_fd(monitor), POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device) continue;
    if (IsUsbDevice(device)) {
      const char* action = udev_device_get_action(device);
      const std::string syspath = udev_device_get_syspath(device);
      if (Is(action, "add")) {
        // an add for a device known at that place is none, unless another came there (the
        // first one's remove was lost)
        std::wstring path = PathOf(device);
        auto found = known.find(syspath);
        if (found == known.end() || found->second != path) {
          if (found != known.end()) BroadcastRealPlug(DBT_DEVICEREMOVECOMPLETE, found->second);
          known[syspath] = path;
          BroadcastRealPlug(DBT_DEVICEARRIVAL, path);
        }
      } else if (Is(action, "remove")) {
        auto found = known.find(syspath);
        if (found != known.end()) {
          std::wstring path = found->second;
          known.erase(found);
          BroadcastRealPlug(DBT_DEVICEREMOVECOMPLETE, path);
        }
      }
    }
    udev_device_unref(device);
  }
}

}  // namespace

void WatchRealPlugs() {
  static Immortal<Watch> watch;
  std::call_once(watch.Get().started, [] {
    const char* asked = std::getenv("LUMETRA_USB_UDEV");
    if (Headless() && !(asked && std::strcmp(asked, "1") == 0)) return;
    udev* context = udev_new();
    // the devices there are no arrivals; looked at before the monitor listens, so each add it
    // hears is one that was not there (one plugged in between the two is missed, as if there)
    Known known = context ? Present(context) : Known{};
    udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
      OutputDebugStringW(L"usb: udev cannot be watched; devices plugged in are not told of\n");
      if (monitor) udev_monitor_unref(monitor);
      if (context) udev_unref(context);
      return;
    }
    try {
      // the monitor and its context live as long as the process, as the thread does
      std::thread([monitor, known = std::move(known)]() mutable { Run(monitor, std::move(known)); }).detach();
    } catch (const std::system_error&) {
      udev_monitor_unref(monitor);
      udev_unref(context);
    }
  });
}

}  // namespace lumetra::platform::usb
