// What the USB bus's tests share: a window of its own class that hears the broadcasts for USB
// device interfaces.
#pragma once

#include <win/dbt.h>
#include <win/setupapi.h>
#include <win/window.h>

namespace lumetra::testing {

// Registers the class (the procedure under that name), makes its window and registers it for
// USB device interfaces; the window, with notify the registration, or null for either.
inline HWND ListenForUsbDevices(const wchar_t* className, WNDPROC procedure, HDEVNOTIFY& notify) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  notify = nullptr;
  if (!window) return nullptr;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  notify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return window;
}

}  // namespace lumetra::testing
