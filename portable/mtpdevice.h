// CMtpDevice: one connected media device. It reads and caches the device's identity,
// capabilities, power and storage state, answers whether it is busy, hands out storage objects
// by device path, passes the 0x9701 vendor operation, and raises the transfer events that its
// progress object reports.
#pragma once

#include <win/mswmdm.h>

#include "shared/NativeEvent.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lumetra {

class IApp;
class CMtpMedia;
class CMtpProgress;

// Writes a device property's value as text (see the table in mtpdevice.cpp).
void PropVariantToString(std::wostream& out, const PROPVARIANT& value);

class CMtpDevice {
public:
  // Throws CException(E_POINTER) for a null device; reads the portable id at once.
  CMtpDevice(IApp* app, IWMDMDevice* device);
  virtual ~CMtpDevice();
  CMtpDevice(const CMtpDevice&) = delete;
  CMtpDevice& operator=(const CMtpDevice&) = delete;

  std::wstring Name();
  std::wstring Manufacturer();
  std::wstring CanonicalName();
  uint32_t Version();
  std::wstring SerialNumber();
  uint32_t VendorID();
  std::wstring PortableId();
  bool OnBatteryPower();
  bool OnExternalPower();
  int BatteryRemaining();
  HICON Icon();
  uint32_t RefreshType();
  bool IsTypePlayback() { return TypeBit(0); }
  bool IsTypeRecord() { return TypeBit(1); }
  bool IsTypeDecode() { return TypeBit(2); }
  bool IsTypeEncode() { return TypeBit(3); }
  bool IsTypeStorage() { return TypeBit(4); }
  bool IsTypeVirtual() { return TypeBit(5); }
  bool IsTypeSdmi() { return TypeBit(6); }
  bool IsTypeNonSdmi() { return TypeBit(7); }
  bool IsTypeNonReentrant() { return TypeBit(8); }
  bool IsTypeFileListResync() { return TypeBit(9); }
  bool IsTypeViewPrefMetadataView() { return TypeBit(10); }
  std::wstring FriendlyName();
  std::wstring DeviceModelName();
  std::wstring DeviceVendorExtension();
  uint32_t DeviceFirmwareVersion();
  std::vector<std::wstring> SupportedDeviceProperties();
  std::vector<uint32_t> SupportedDeviceFormats();
  // Never throws: empty when there is no device 3 or the read fails.
  std::wstring GetPropertyText(const std::wstring& name);
  void RefreshFormats();
  std::vector<_WAVEFORMATEX> GetAudioFormats();
  std::vector<std::wstring> GetMimeTypes();
  uint64_t GetTotalSize();
  uint64_t GetTotalFree();
  uint64_t GetTotalBad();
  bool IsBusy();
  HRESULT RefreshStorage();
  // The object at a device path ("device:/Music/..."; empty or "device:/" is the root).
  CMtpMedia GetMedia(const std::wstring& path, bool create);
  // The device-property list, in its order.
  void GetProperties(std::map<std::wstring, std::wstring>& properties);

  // The 0x9701 vendor operation (length: capacity in, bytes copied out).
  void SendCommand(uint32_t& length, const std::vector<unsigned int>& parameters, void* buffer);
  void SwitchToICS();
  void RefreshPortableId();

  void CancelTransfer();
  bool IsConnected() const { return m_connected; }
  void SetDisconnected() { m_connected = false; }

  // Called by the progress object; each answers the platform's callback.
  HRESULT TransferBegin(uint32_t estimatedTicks, const std::wstring& name);
  HRESULT TransferProgress(const std::wstring& name, uint32_t transpiredTicks);
  HRESULT TransferEnd(const std::wstring& name, HRESULT result);
  HRESULT DeleteEnd(const std::wstring& name, HRESULT result);

  CMtpProgress* Progress() const { return m_progress; }
  IApp* App() const { return m_app; }
  void SetPlaylistFlag(bool on) { m_playlist = on; }

  CNativeEvent<CMtpDevice*, const std::wstring&, bool> OnMediaTransferBegin;
  CNativeEvent<CMtpDevice*, const std::wstring&, bool, const double&> OnMediaTransferProgress;
  CNativeEvent<CMtpDevice*, const std::wstring&, bool, HRESULT> OnMediaTransferEnd;
  CNativeEvent<CMtpDevice*, const std::wstring&, HRESULT> OnMediaDelete;

private:
  bool TypeBit(int bit) { return (RefreshType() >> bit) & 1u; }
  void RefreshSerialNumber();
  void RefreshPower(DWORD& source, DWORD& percent);
  IWMDMStorage* FirstStorage();  // with a reference for the caller; null when there is none
  IWMDMStorageGlobals* FirstGlobals();
  bool ReadProperty(const wchar_t* name, PROPVARIANT& value);

  bool m_playlist = false;
  IApp* m_app;
  IWMDMDevice* m_device = nullptr;
  IWMDMDevice2* m_device2 = nullptr;
  IWMDMDevice3* m_device3 = nullptr;
  IWMDMEnumStorage* m_storages = nullptr;
  HICON m_icon = nullptr;
  std::vector<_WAVEFORMATEX> m_audioFormats;
  std::vector<std::wstring> m_mimeTypes;
  std::wstring m_manufacturer, m_name, m_portableId;
  WMDMID m_serial = {};
  std::wstring m_serialNumber;
  uint32_t m_vendorId = 0, m_type = 0, m_version = 0;
  std::wstring m_canonicalName;
  std::vector<std::wstring> m_supportedProperties;
  std::vector<uint32_t> m_supportedFormats;
  std::wstring m_friendlyName, m_modelName;
  uint32_t m_firmwareVersion = 0;
  std::wstring m_vendorExtension;
  CMtpProgress* m_progress = nullptr;
  uint32_t m_estimatedTotal = 0;
  std::atomic<bool> m_cancel{false};  // set by any thread, taken by the worker's progress report
  bool m_connected = true;
};

}  // namespace lumetra
