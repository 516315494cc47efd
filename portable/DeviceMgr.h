// CDeviceMgr: the device manager behind lumetra::IDeviceMgr. Every operation is a command on
// the worker "CDeviceMgr"; the Internal... operations are what the commands run there.
#pragma once

#include <win/mswmdm.h>

#include "shared/IDeviceMgr.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.error.h"

#include <atomic>
#include <map>
#include <memory>

namespace lumetra {

// Gives the application one object through which to connect, scan, copy to and from, query and
// disconnect portable devices. A public operation has an Internal counterpart that takes nearly
// the same arguments. The CMtpDevice pointer handed between them is both the caller's handle and
// the key into m_devices and m_relays. Set-up belongs before device work, because m_setupFailed
// makes Off() true and turns later operations into immediate answers. The Reserved members return
// fixed values and touch no device.
class CMtpNotificationHandler;
class CSecureChannelClient;

class CDeviceMgr : public IDeviceMgr {
public:
  explicit CDeviceMgr(IApp* app);
  // Defined out of line because m_handler and m_channel are unique_ptrs to classes that are only
  // forward-declared here; deleting them needs the complete types.
  ~CDeviceMgr() override;

  int GetDeviceMgrVersion() override;
  int GetNumDevices() override;
  bool ReservedA(int) override { return false; }
  void Connect(const std::wstring& canonicalName, const std::wstring& vendorId, const std::wstring& productId,
               const std::wstring& manufacturer) override;
  void ConnectByIndex(int index, const std::wstring& canonicalName, const std::wstring& vendorId,
                      const std::wstring& productId, const std::wstring& manufacturer) override;
  void Disconnect(CMtpDevice* device) override;
  bool IsBusy(CMtpDevice* device) override;
  void Scan(CMtpDevice* device) override;
  bool Exist(CMtpDevice* device, const std::wstring& path) override;
  AttributeMap ReservedB(CMtpDevice*, const std::wstring&) override { return {}; }
  void CopyToDevice(CMtpDevice* device, const std::wstring& sourcePath, const std::wstring& deviceFolder,
                    const AttributeMap& attributes, bool overwrite) override;
  void CopyToPC(CMtpDevice* device, const std::wstring& devicePath, const std::wstring& pcPath,
                bool overwrite) override;
  void ReservedC(CMtpDevice*, const std::wstring&, const std::wstring&, bool) override {}
  std::vector<std::wstring> ReservedD(CMtpDevice*, const std::wstring&) override { return {}; }
  // The flag goes no further than this call: InternalDelete has no parameter for it.
  void Delete(CMtpDevice* device, const std::wstring& path, bool unused) override;
  void CancelTransfer(CMtpDevice* device) override;
  void SendCommand(CMtpDevice* device, const std::vector<unsigned int>& parameters, const void* data,
                   uint32_t length) override;
  void GetDeviceProperties(CMtpDevice* device) override;
  void GetSizeStatistics(CMtpDevice* device) override;
  virtual void SwitchToICS(CMtpDevice* device);

  // Run on the worker by the commands.
  void InternalSetup();
  void InternalShutdown();
  int InternalGetDeviceMgrVersion();
  int InternalGetNumDevices();
  void InternalConnect(int index, const std::wstring& canonicalName, const std::wstring& vendorId,
                       const std::wstring& productId, const std::wstring& manufacturer);
  void InternalDisconnect(CMtpDevice* device);
  bool InternalIsBusy(CMtpDevice* device);
  bool InternalExist(CMtpDevice* device, const std::wstring& path);
  void InternalScan(CMtpDevice* device);
  void InternalCopyToDevice(CMtpDevice* device, const std::wstring& sourcePath, const std::wstring& deviceFolder,
                            const AttributeMap& attributes, bool overwrite);
  void InternalCopyToPC(CMtpDevice* device, const std::wstring& devicePath, const std::wstring& pcPath, bool overwrite);
  void InternalDelete(CMtpDevice* device, const std::wstring& path);
  // The reply goes into the caller's raw memory and length is a reference, so both must stay alive
  // until the call returns.
  void InternalSendCommand(CMtpDevice* device, const std::vector<unsigned int>& parameters, void* reply,
                           uint32_t& length);
  void InternalGetDeviceProperties(CMtpDevice* device, AttributeMap& properties);
  void InternalGetSizeStatistics(CMtpDevice* device);
  void InternalSwitchToICS(CMtpDevice* device);

  // Has to cope with handles of devices that are already gone, so look the pointer up in m_devices
  // before following it.
  bool IsPlugged(CMtpDevice* device);
  // Static, so it depends on its arguments alone. The four wanted values come first and the four
  // of the device follow in the same order; all eight are wstrings, so a swapped pair still
  // compiles.
  static bool DeviceMatch(const std::wstring& canonicalName, const std::wstring& vendorId,
                          const std::wstring& productId, const std::wstring& manufacturer,
                          const std::wstring& deviceCanonicalName, const std::wstring& deviceVendorId,
                          const std::wstring& deviceProductId, const std::wstring& deviceManufacturer);

  IApp* App() const { return m_app; }
  void Log(const std::wstring& line);

private:
  // Disabled by the setting, or after a set-up that failed: every operation answers at once.
  bool Off() const { return m_disabled || m_setupFailed; }
  void InternalScanRecursive(CMtpDevice* device, class CMtpMedia& object);
  // Takes the device into the map and relays its transfer events; returns it.
  CMtpDevice* ConnectDevice(std::unique_ptr<CMtpDevice> device);
  bool Failed(CMtpDevice* device, const std::wstring& prefix, const err::CException& e);
  void Queue(cmd::CCommand* command);

  // One number per relayed event kind, stored for each device in m_relays under the same key as in
  // m_devices.
  struct Relays {
    int32_t begin, progress, end, remove;
  };

  bool m_disabled = false;
  IApp* m_app;
  // A raw COM pointer: no smart pointer releases it, so its reference has to be given back
  // explicitly.
  IWMDeviceManager3* m_manager = nullptr;
  std::unique_ptr<CMtpNotificationHandler> m_handler;
  std::unique_ptr<CSecureChannelClient> m_channel;
  // Members are destroyed in reverse order, so m_devices goes before this worker; a command still
  // running at that point would find its devices gone.
  std::unique_ptr<cmd::CCommandSerializer> m_worker;
  // 0 means the image codec is not started, and StopImageCodec does nothing for that value.
  ULONG_PTR m_gdiplusToken = 0;
  // Every device this manager connected; the entry stays, empty, once the device is gone, so a
  // stale handle is known as unplugged.
  std::map<CMtpDevice*, std::unique_ptr<CMtpDevice>> m_devices;
  std::map<CMtpDevice*, Relays> m_relays;
  std::atomic<bool> m_setupFailed{false};
};

}  // namespace lumetra
