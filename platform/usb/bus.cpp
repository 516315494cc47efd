// The simulated USB bus: the functions tests plug, the windows registered for device-interface
// broadcasts, and the recovery devices (one per interface path, kept with their scripts and
// records for the life of the process).
#include <win/dbt.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/window.h>

#include "platform/core/text.h"
#include "platform/core/usb_seam.h"
#include "platform/usb/usb_device.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

namespace {

using lumetra::platform::AsciiLowered;
using lumetra::platform::usb::RecoveryDevice;

constexpr const wchar_t* kLanInterfaceClass = L"{AD498944-762F-11D0-8DCB-00C04FC3358C}";

struct Registration {
  HWND window;
  GUID interfaceClass;
};

struct Bus {
  std::mutex lock;
  std::vector<LumetraUsbFunction> present;  // guarded by lock, as are the rest
  std::map<std::wstring, std::shared_ptr<RecoveryDevice>> recovery;  // by lower-case path
  std::map<uintptr_t, Registration> registrations;
  uintptr_t nextRegistration = 1;
  LumetraUsbPlugHook hook;
};

Bus& TheBus() {
  static Bus* bus = new Bus;  // outlives every thread that may still unplug
  return *bus;
}

std::shared_ptr<RecoveryDevice> DeviceLocked(Bus& bus, const std::wstring& path) {
  auto& device = bus.recovery[AsciiLowered(path)];
  if (!device) device = std::make_shared<RecoveryDevice>(path);
  return device;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return AsciiLowered(a) == AsciiLowered(b); }

// Sends the record to every registered window that is still a window; the record lives only
// for the call.
void Broadcast(WPARAM event, const std::vector<unsigned char>& record, DWORD deviceType) {
  std::vector<Registration> targets;
  {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    for (auto it = bus.registrations.begin(); it != bus.registrations.end();) {
      if (!IsWindow(it->second.window)) {
        it = bus.registrations.erase(it);
        continue;
      }
      if (deviceType != DBT_DEVTYP_DEVICEINTERFACE || it->second.interfaceClass == GUID_DEVINTERFACE_USB_DEVICE)
        targets.push_back(it->second);
      ++it;
    }
  }
  for (const Registration& target : targets) {
    std::vector<unsigned char> copy = record;  // a receiver may scribble on its copy
    SendMessageW(target.window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(copy.data()));
  }
}

void BroadcastInterface(WPARAM event, const std::wstring& path) {
  std::vector<unsigned char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + path.size() * sizeof(wchar_t));
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
  header->dbcc_size = static_cast<DWORD>(record.size());
  header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header->dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  std::memcpy(header->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  Broadcast(event, record, DBT_DEVTYP_DEVICEINTERFACE);
}

// Windows keeps a network function's adapter keys after the device is gone; so does the bus.
void WriteAdapterKeys(const LumetraUsbFunction& function) {
  std::wstring flat = function.instanceId;
  for (wchar_t& c : flat)
    if (c == L'\\') c = L'#';
  for (size_t i = 0; i < function.adapterGuids.size(); ++i) {
    std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") + kLanInterfaceClass +
                       L"\\##?#" + flat + L"#" + AsciiLowered(kLanInterfaceClass);
    if (i > 0) key += L"#" + std::to_wstring(i);
    HKEY interfaceKey = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &interfaceKey,
                        nullptr) != ERROR_SUCCESS)
      continue;
    RegSetValueExW(interfaceKey, L"DeviceInstance", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(function.instanceId.c_str()),
                   static_cast<DWORD>((function.instanceId.size() + 1) * sizeof(wchar_t)));
    for (const std::wstring& sub : {std::wstring(L"Control"), L"#" + function.adapterGuids[i]}) {
      HKEY subKey = nullptr;
      if (RegCreateKeyExW(interfaceKey, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &subKey, nullptr) ==
          ERROR_SUCCESS)
        RegCloseKey(subKey);
    }
    RegCloseKey(interfaceKey);
  }
}

std::wstring Hex4(WORD value, bool upper) {
  wchar_t text[8];
  std::swprintf(text, 8, upper ? L"%04X" : L"%04x", value);
  return text;
}

}  // namespace

LumetraUsbFunction LumetraUsbMakeFunction(WORD vid, WORD pid, const std::wstring& serial, const GUID& classGuid) {
  LumetraUsbFunction function;
  std::wstring upperSerial = serial;
  for (wchar_t& c : upperSerial)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  function.interfacePath = L"\\\\?\\usb#vid_" + Hex4(vid, false) + L"&pid_" + Hex4(pid, false) + L"#" +
                           AsciiLowered(serial) + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  std::wstring ids = L"USB\\VID_" + Hex4(vid, true) + L"&PID_" + Hex4(pid, true);
  function.instanceId = ids + L"\\" + upperSerial;
  function.classGuid = classGuid;
  function.hardwareIds = {ids + L"&REV_0001", ids};
  return function;
}

BOOL LumetraUsbPlug(const LumetraUsbFunction& function) {
  Bus& bus = TheBus();
  LumetraUsbPlugHook hook;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    for (const LumetraUsbFunction& other : bus.present)
      if (SamePath(other.interfacePath, function.interfacePath)) return FALSE;
    bus.present.push_back(function);
    if (function.recovery) DeviceLocked(bus, function.interfacePath)->Plugged();
    hook = bus.hook;
  }
  WriteAdapterKeys(function);
  BroadcastInterface(DBT_DEVICEARRIVAL, function.interfacePath);
  if (hook) hook(function, true);
  return TRUE;
}

BOOL LumetraUsbUnplug(const std::wstring& interfacePath) {
  Bus& bus = TheBus();
  LumetraUsbFunction function;
  std::shared_ptr<RecoveryDevice> device;
  LumetraUsbPlugHook hook;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    auto it = bus.present.begin();
    while (it != bus.present.end() && !SamePath(it->interfacePath, interfacePath)) ++it;
    if (it == bus.present.end()) return FALSE;
    function = *it;
    bus.present.erase(it);
    if (function.recovery) device = DeviceLocked(bus, function.interfacePath);
    hook = bus.hook;
  }
  if (device) device->Unplugged();
  BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, function.interfacePath);
  if (hook) hook(function, false);
  return TRUE;
}

void LumetraUsbSetPlugHook(LumetraUsbPlugHook hook) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  bus.hook = std::move(hook);
}

void LumetraDeviceChangeBroadcast(WPARAM event, DWORD deviceType) {
  std::vector<unsigned char> record(sizeof(DEV_BROADCAST_HDR) + 8);
  auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(record.data());
  header->dbch_size = static_cast<DWORD>(record.size());
  header->dbch_devicetype = deviceType;
  Broadcast(event, record, deviceType);
}

void LumetraUsbSetRecoveryScript(const std::wstring& interfacePath, const LumetraRecoveryScript& script) {
  Bus& bus = TheBus();
  std::shared_ptr<RecoveryDevice> device;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    device = DeviceLocked(bus, interfacePath);
  }
  device->SetScript(script);
}

LumetraRecoveryRecord LumetraUsbRecoveryRecord(const std::wstring& interfacePath) {
  Bus& bus = TheBus();
  std::shared_ptr<RecoveryDevice> device;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    device = DeviceLocked(bus, interfacePath);
  }
  return device->Record();
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  HWND window = static_cast<HWND>(recipient);
  if (flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  if (!record || record->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
      record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  uintptr_t id = bus.nextRegistration++;
  bus.registrations[id] = Registration{window, record->dbcc_classguid};
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  if (bus.registrations.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace lumetra::platform {

std::vector<UsbDevice> UsbPresentDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  std::vector<UsbDevice> devices;
  for (const LumetraUsbFunction& function : bus.present)
    devices.push_back(UsbDevice{LumetraDeviceFact{function.classGuid, function.hardwareIds}, function.instanceId});
  return devices;
}

int UsbOpenPipe(const wchar_t* path, DWORD access) {
  std::wstring text(path);
  const size_t suffix = 7;  // "\PIPE0n"
  if (text.size() <= suffix || AsciiLowered(text.substr(0, 8)) != L"\\\\?\\usb#") return -2;
  std::wstring pipe = AsciiLowered(text.substr(text.size() - suffix));
  bool write = pipe == L"\\pipe01";
  if (!write && pipe != L"\\pipe00") return -2;
  std::wstring interfacePath = text.substr(0, text.size() - suffix);
  Bus& bus = TheBus();
  std::shared_ptr<RecoveryDevice> device;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    for (const LumetraUsbFunction& function : bus.present)
      if (function.recovery && SamePath(function.interfacePath, interfacePath))
        device = DeviceLocked(bus, interfacePath);
  }
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  if ((access & (write ? GENERIC_WRITE : GENERIC_READ)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return device->Open(write);
}

}  // namespace lumetra::platform
