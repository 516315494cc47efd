// Private to the usb facility: the real machine's USB plugs for the windows registered for USB
// device interfaces, heard from udev (udev_plugs.cpp, a back end built with libudev).
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::platform::usb {

// The interface path Windows gives a USB device: \\?\usb#vid_xxxx&pid_xxxx#<serial>#{GUID of
// USB devices}, the serial lower-cased (the bus's own functions are named alike).
std::wstring UsbInterfacePath(WORD vendor, WORD product, const std::wstring& serial);

// Starts, once per process, udev's monitor on the usb subsystem: each USB device plugged in from
// then on is broadcast to this process's registered windows as DBT_DEVICEARRIVAL, each pulled
// out as DBT_DEVICEREMOVECOMPLETE (those there at the start are not: Windows tells of none
// either). Headless runs (the test runner's) leave the machine's bus alone unless
// LUMETRA_USB_UDEV=1. Without udev, nothing.
void WatchRealPlugs();

// The bus's side: a real plug's broadcast to the registered windows of this process.
void BroadcastRealPlug(WPARAM event, const std::wstring& path);

}  // namespace lumetra::platform::usb
