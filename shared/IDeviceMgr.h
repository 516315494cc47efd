// Portable device support as the rest of the system sees it: the device manager, its events and
// the factory that makes and deletes it. Every operation runs on the manager's worker in call
// order; GetDeviceMgrVersion, GetNumDevices, Disconnect (serving the caller's window messages
// while they wait), IsBusy, Exist and CopyToPC (a plain wait) return when it has run, the others
// at once. Every event is raised on the worker: a handler must not call a waiting operation of
// the same manager. Device paths are written "device:/Music/..."; the root is "device:/". A copy
// or delete given a PC path in the place of a device path (or a device path in the place of a
// PC one) is refused, answered by its one failed end or delete event.
#pragma once

#include <win/base.h>

#include "shared/NativeEvent.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumetra {

class IApp;
class CMtpDevice;

typedef std::map<std::wstring, std::wstring> AttributeMap;

class IDeviceMgr {
public:
  virtual int GetDeviceMgrVersion() = 0;
  virtual int GetNumDevices() = 0;
  virtual bool ReservedA(int unused) = 0;
  // An empty criterion matches every device.
  virtual void Connect(const std::wstring& canonicalName, const std::wstring& vendorId, const std::wstring& productId,
                       const std::wstring& manufacturer) = 0;
  virtual void ConnectByIndex(int index, const std::wstring& canonicalName, const std::wstring& vendorId,
                              const std::wstring& productId, const std::wstring& manufacturer) = 0;
  virtual void Disconnect(CMtpDevice* device) = 0;
  virtual bool IsBusy(CMtpDevice* device) = 0;
  virtual void Scan(CMtpDevice* device) = 0;
  virtual bool Exist(CMtpDevice* device, const std::wstring& path) = 0;
  virtual AttributeMap ReservedB(CMtpDevice* device, const std::wstring& path) = 0;
  virtual void CopyToDevice(CMtpDevice* device, const std::wstring& sourcePath, const std::wstring& deviceFolder,
                            const AttributeMap& attributes, bool overwrite) = 0;
  virtual void CopyToPC(CMtpDevice* device, const std::wstring& devicePath, const std::wstring& pcPath,
                        bool overwrite) = 0;
  virtual void ReservedC(CMtpDevice* device, const std::wstring& a, const std::wstring& b, bool c) = 0;
  virtual std::vector<std::wstring> ReservedD(CMtpDevice* device, const std::wstring& playlistId) = 0;
  virtual void Delete(CMtpDevice* device, const std::wstring& path, bool unused) = 0;
  virtual void CancelTransfer(CMtpDevice* device) = 0;
  virtual void SendCommand(CMtpDevice* device, const std::vector<unsigned int>& parameters, const void* data,
                           uint32_t length) = 0;
  virtual void GetDeviceProperties(CMtpDevice* device) = 0;
  virtual void GetSizeStatistics(CMtpDevice* device) = 0;
  virtual ~IDeviceMgr() {}

  // The by-index forms of the connect events are OnConnect2 and OnConnectFailed2.
  CNativeEvent<const std::wstring&> OnDeviceArrival;
  CNativeEvent<const std::wstring&> OnDeviceRemoval;
  CNativeEvent<CMtpDevice*, const std::wstring&, const std::wstring&, uint32_t> OnConnect;
  CNativeEvent<CMtpDevice*, int, const std::wstring&, uint32_t> OnConnect2;
  CNativeEvent<const std::wstring&, uint32_t> OnConnectFailed;
  CNativeEvent<int, uint32_t> OnConnectFailed2;
  CNativeEvent<CMtpDevice*> OnDisconnect;
  CNativeEvent<CMtpDevice*> OnScanBegin;
  CNativeEvent<CMtpDevice*, const std::wstring&, bool, const std::vector<std::wstring>&, const AttributeMap&>
      OnScanProgress;
  CNativeEvent<CMtpDevice*> OnScanEnd;
  CNativeEvent<CMtpDevice*, const std::wstring&, bool> OnMediaTransferBegin;
  CNativeEvent<CMtpDevice*, const std::wstring&, bool, const double&> OnMediaTransferProgress;
  CNativeEvent<CMtpDevice*, const std::wstring&, bool, HRESULT> OnMediaTransferEnd;
  CNativeEvent<CMtpDevice*, const std::wstring&, HRESULT> OnMediaDelete;
  CNativeEvent<CMtpDevice*, const std::vector<unsigned int>&, const void*, uint32_t> OnCommandResult;
  CNativeEvent<CMtpDevice*, const AttributeMap&> OnDeviceProperties;
  CNativeEvent<CMtpDevice*, const uint64_t&, const uint64_t&, const uint64_t&> OnSizeStatistics;
};

}  // namespace lumetra

namespace lumetra::factory {

IDeviceMgr* CreateDeviceMgr(IApp* app);
// Deletes the manager and sets the caller's pointer to null.
void DestroyDeviceMgr(IDeviceMgr*& deviceMgr);

}  // namespace lumetra::factory
