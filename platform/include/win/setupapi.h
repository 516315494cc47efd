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

// ---- the driver store ------------------------------------------------------------------------
// An emulated store in the machine data folder ("driverstore/"): a package's INF file is kept
// there as "oem<N>.inf" (the lowest free N), nothing is installed on the system.
#define SPOST_NONE 0
#define SPOST_PATH 1
#define SP_COPY_NOOVERWRITE 0x0000008
#define SUOI_FORCEDELETE 0x0001
#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
// Stores the INF at sourceInfFileName (a full path). An INF whose bytes are already stored
// fails with ERROR_FILE_EXISTS and still gives the stored name; destination receives the
// stored name (destinationSize characters with the zero, else ERROR_INSUFFICIENT_BUFFER;
// *requiredSize the characters needed); *destinationInfFileNameComponent, when asked for,
// points at it in destination. ERROR_FILE_NOT_FOUND for an INF that cannot be read,
// ERROR_INVALID_PARAMETER for a path that is not absolute.
WINAPI_EXPORT BOOL SetupCopyOEMInfW(LPCWSTR sourceInfFileName, LPCWSTR oemSourceMediaLocation, DWORD oemSourceMediaType,
                                    DWORD copyStyle, LPWSTR destinationInfFileName, DWORD destinationInfFileNameSize,
                                    DWORD* requiredSize, LPWSTR* destinationInfFileNameComponent);
// Removes a stored INF by its stored name ("oem<N>.inf"); ERROR_FILE_NOT_FOUND when the store
// holds none of that name, ERROR_INVALID_PARAMETER for a name of another form.
WINAPI_EXPORT BOOL SetupUninstallOEMInfW(LPCWSTR infFileName, DWORD flags, void* reserved);
