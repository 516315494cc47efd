// SetupAPI beyond the machine's device list of sysinfo.h: instance ids and the setup class of a
// device. Devices enumerated by "USB" are those on the USB bus (platform/usb).
#pragma once

#include <win/base.h>
#include <win/dbt.h>
#include <win/sysinfo.h>

#define SPDRP_CLASSGUID 0x00000008

inline const GUID GUID_DEVCLASS_USB = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline const GUID GUID_DEVCLASS_NET = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The device's instance id ("USB\VID_7D5E&PID_0108\SERIAL"); size and *required in
// characters with the terminating zero. A buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
WINAPI_EXPORT BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA data, LPWSTR id, DWORD size,
                                               LPDWORD required);
