// What the network bridge and USB recovery share about a USB device named by an arrival: its
// PnP instance id and its entry in a SetupAPI device set.
#pragma once

#include "shared/IApp.h"

#include <win/setupapi.h>

#include <cstddef>

namespace lumetra::portable {

// Every text buffer of the device code holds this many characters with the terminating zero.
constexpr size_t kDeviceTextSize = 260;

// "\\?\usb#vid_7d5e&pid_0100#0123abc#{...}" (or an instance id) to "USB\VID_7D5E&PID_0100\0123ABC":
// a leading "\\?\" dropped, the text before the last '#' kept with every '#' turned into '\',
// upper-cased, cut to size - 1 characters. E_INVALIDARG for a null name or output.
HRESULT ParseOutPnPInstanceId(lumetra::IApp* app, const wchar_t* rawName, wchar_t* instanceId, size_t size);

// S_OK with the set's member whose instance id is exactly instanceId; S_FALSE when none is.
HRESULT FindDevice(lumetra::IApp* app, HDEVINFO set, const wchar_t* instanceId, SP_DEVINFO_DATA* device);

// The device's setup class (upper-cased braced text) and first hardware id (upper-cased); false
// when a property cannot be read ("SetupDiGetDeviceRegistryPropertyW() Failed" is logged).
bool ReadDeviceClassAndHardwareId(lumetra::IApp* app, HDEVINFO set, SP_DEVINFO_DATA* device, std::wstring& classGuid,
                                  std::wstring& hardwareId);

}  // namespace lumetra::portable
