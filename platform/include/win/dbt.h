// Device-change broadcasts: the WM_DEVICECHANGE records and the registration of a window for
// the arrivals and removals of device interfaces.
#pragma once

#include <win/base.h>

#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_VOLUME 0x00000002
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000

typedef struct _DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

// The name runs on past the record's end; a broadcast's record is valid only during the call.
typedef struct _DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_W, *PDEV_BROADCAST_DEVICEINTERFACE_W;

typedef void* HDEVNOTIFY;

// The USB device interface class every device on the bus exposes.
inline const GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

// recipient: a window (DEVICE_NOTIFY_WINDOW_HANDLE); filter: a DEV_BROADCAST_DEVICEINTERFACE_W
// of type DBT_DEVTYP_DEVICEINTERFACE with the class whose arrivals and removals the window gets,
// sent as WM_DEVICECHANGE on the window's thread. Null with ERROR_INVALID_WINDOW_HANDLE or
// ERROR_INVALID_DATA. The registration ends with UnregisterDeviceNotification or the window.
WINAPI_EXPORT HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
WINAPI_EXPORT BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
