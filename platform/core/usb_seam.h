// The seam between the USB bus (usb/) and the facilities that reach its devices: SetupAPI's
// device list (system/) and CreateFileW of a recovery pipe (file/).
#pragma once

#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include <vector>

namespace lumetra::platform {

struct UsbDevice {
  LumetraDeviceFact fact;
  std::wstring instanceId;
};
// The functions on the bus now, in plugging order.
std::vector<UsbDevice> UsbPresentDevices();

// From now on this process's registered windows hear the plugs of other processes of its user
// too (the service dispatcher asks for it); other processes hear only their own.
void UsbHearOtherProcesses();

// For "<interface path>\PIPE00" (read) or "\PIPE01" (write) of a plugged recovery function: a
// descriptor of the host's end of the pipe. -1 with the last error set when the path names a
// pipe of the bus that cannot be opened; -2 when the path is no pipe of the bus.
int UsbOpenPipe(const wchar_t* path, DWORD access);

}  // namespace lumetra::platform
