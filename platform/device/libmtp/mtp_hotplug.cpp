// The plug events of MTP players from udev: a monitor on the usb subsystem, and an enumeration of
// the usb devices when the watch starts. An MTP interface may be told apart only once its
// device's interfaces are there, so an interface's own event also counts as its player's plug.
#include "platform/device/libmtp/mtp_hotplug.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace lumetra::device::mtp {
namespace {

constexpr int kReceiveBuffer = 4 * 1024 * 1024;

bool Is(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

unsigned long Number(const char* text, int base) { return text ? std::strtoul(text, nullptr, base) : 0; }

bool IsUsbDevice(udev_device* device) { return Is(udev_device_get_devtype(device), "usb_device"); }

MtpMark InterfaceMark(udev_device* interface) {
  if (Is(udev_device_get_sysattr_value(interface, "interface"), "MTP")) return MtpMark::kMtp;
  if (Is(udev_device_get_sysattr_value(interface, "bInterfaceClass"), "06") &&
      Is(udev_device_get_sysattr_value(interface, "bInterfaceSubClass"), "01") &&
      Is(udev_device_get_sysattr_value(interface, "bInterfaceProtocol"), "01"))
    return MtpMark::kStillImage;
  return MtpMark::kNone;
}

UsbPlug PlugOf(udev_device* device) {
  UsbPlug plug;
  plug.syspath = udev_device_get_syspath(device);
  plug.bus = static_cast<uint32_t>(Number(udev_device_get_sysattr_value(device, "busnum"), 10));
  plug.devnum = static_cast<uint8_t>(Number(udev_device_get_sysattr_value(device, "devnum"), 10));
  plug.vendorId = static_cast<uint16_t>(Number(udev_device_get_sysattr_value(device, "idVendor"), 16));
  plug.productId = static_cast<uint16_t>(Number(udev_device_get_sysattr_value(device, "idProduct"), 16));
  return plug;
}

}  // namespace

MtpMark MtpMarkOf(udev_device* device) {
  if (!device || !IsUsbDevice(device)) return MtpMark::kNone;
  if (Is(udev_device_get_property_value(device, "ID_MTP_DEVICE"), "1")) return MtpMark::kMtp;
  udev_enumerate* interfaces = udev_enumerate_new(udev_device_get_udev(device));
  if (!interfaces) return MtpMark::kNone;
  udev_enumerate_add_match_parent(interfaces, device);
  udev_enumerate_add_match_subsystem(interfaces, "usb");
  udev_enumerate_scan_devices(interfaces);
  MtpMark mark = MtpMark::kNone;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(interfaces)) {
    udev_device* child = udev_device_new_from_syspath(udev_device_get_udev(device), udev_list_entry_get_name(entry));
    if (!child) continue;
    if (Is(udev_device_get_devtype(child), "usb_interface")) mark = std::max(mark, InterfaceMark(child));
    udev_device_unref(child);
    if (mark == MtpMark::kMtp) break;
  }
  udev_enumerate_unref(interfaces);
  return mark;
}

bool HotplugWatch::Start(Handler added, Handler removed) {
  Stop();
  m_added = std::move(added);
  m_removed = std::move(removed);
  m_udev = udev_new();
  if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // room for a burst of events (a hub of devices plugged at once), so none is dropped; where
  // the system does not allow it the default stays
  if (m_monitor) udev_monitor_set_receive_buffer_size(m_monitor, kReceiveBuffer);
  // the monitor listens before the enumeration, so a player plugged in between is not missed
  if (!m_monitor || m_stop < 0 || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    Stop();
    return false;
  }
  m_thread = std::thread([this] { Run(); });
  return true;
}

void HotplugWatch::Stop() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    m_thread.join();
  }
  if (m_monitor) udev_monitor_unref(m_monitor);
  if (m_udev) udev_unref(m_udev);
  if (m_stop >= 0) ::close(m_stop);
  m_monitor = nullptr;
  m_udev = nullptr;
  m_stop = -1;
}

void HotplugWatch::Run() {
  std::map<std::string, UsbPlug> players;  // by syspath
  auto add = [&](udev_device* device) {
    MtpMark mark = MtpMarkOf(device);
    if (mark == MtpMark::kNone) return;
    UsbPlug plug = PlugOf(device);
    plug.sure = mark == MtpMark::kMtp;
    auto known = players.find(plug.syspath);
    if (known != players.end()) {
      if (known->second.bus == plug.bus && known->second.devnum == plug.devnum) return;  // told of again
      // another device at that port: the remove of the one before was lost
      UsbPlug gone = known->second;
      players.erase(known);
      m_removed(gone);
    }
    players.emplace(plug.syspath, plug);
    m_added(plug);
  };

  udev_enumerate* present = udev_enumerate_new(m_udev);
  if (present) {
    udev_enumerate_add_match_subsystem(present, "usb");
    udev_enumerate_add_match_property(present, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(present);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(present)) {
      udev_device* device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
      if (!device) continue;
      add(device);
      udev_device_unref(device);
    }
    udev_enumerate_unref(present);
  }

  for (;;) {
    pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (!device) continue;
    const char* action = udev_device_get_action(device);
    if (Is(action, "remove") && IsUsbDevice(device)) {
      auto known = players.find(udev_device_get_syspath(device));
      if (known != players.end()) {
        UsbPlug plug = known->second;
        players.erase(known);
        m_removed(plug);
      }
    } else if (Is(action, "add") || Is(action, "bind") || Is(action, "change")) {
      if (IsUsbDevice(device)) {
        add(device);
      } else if (Is(udev_device_get_devtype(device), "usb_interface") && InterfaceMark(device) != MtpMark::kNone) {
        add(udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"));
      }
    }
    udev_device_unref(device);
  }
}

}  // namespace lumetra::device::mtp
