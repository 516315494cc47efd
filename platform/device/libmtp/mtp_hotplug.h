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
  // libmtp's udev rules or the interface's name say it is an MTP player; else it is of the still
  // image class alone, which PTP cameras share
  bool sure = false;
};

// What udev says of a usb_device: an MTP player when libmtp's udev rules mark it with
// ID_MTP_DEVICE=1 or one of its interfaces names itself "MTP"; maybe one when an interface is of
// class 6, subclass 1, protocol 1 (still image: MTP players and PTP cameras alike).
enum class MtpMark { kNone, kStillImage, kMtp };
MtpMark MtpMarkOf(udev_device* device);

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
