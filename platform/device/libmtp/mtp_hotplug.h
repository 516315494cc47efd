// Inside the libmtp back end: the plug events of MTP players, from udev's monitor on the usb
// subsystem (as the Windows device notifications tell of a device interface), and the players
// udev knows of when the watch starts.
#pragma once

#include <libudev.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace lumetra::device::mtp {

// A USB device with an MTP interface, as udev describes it.
struct UsbPlug {
  std::string syspath;
  uint32_t bus = 0;
  uint8_t devnum = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// Whether the usb_device is an MTP player: libmtp's udev rules mark one with ID_MTP_DEVICE=1;
// else one of its interfaces is of class 6, subclass 1, protocol 1 (still image, MTP), or
// names itself "MTP".
bool IsMtpDevice(udev_device* device);

// Watches udev on a thread of its own. Start hands each MTP player present to added, then, as
// they come and go, each one plugged to added and each one pulled out to removed, all on the
// watch's thread. False when udev cannot be watched.
class HotplugWatch {
public:
  using Handler = std::function<void(const UsbPlug&)>;
  ~HotplugWatch() { Stop(); }
  bool Start(Handler added, Handler removed);
  void Stop();
  bool Running() const { return m_thread.joinable(); }

private:
  void Run();

  Handler m_added, m_removed;
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  int m_stop = -1;
  std::thread m_thread;
};

}  // namespace lumetra::device::mtp
