// The two library objects: the user's local library, which also owns the process-wide media
// editor and backs itself up when destroyed, and the portable-mirror library, which follows the
// device manager's connection events.
#pragma once

#include "library/LibraryBase.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace lumetra {

class IArtCacheMgr;
class IDeviceMgr;

class CLibrary : public CLibraryBase {
public:
  CLibrary(IApp* app, IArtCacheMgr* artCache);
  ~CLibrary() override;

private:
  void ShutdownBackup();

  IMediaEditor* m_editor = nullptr;  // owned; the process-wide editor when this library made it
};

class CDeviceLibrary : public CLibraryBase {
public:
  CDeviceLibrary(IApp* app, IArtCacheMgr* artCache, IDeviceMgr* deviceMgr);
  ~CDeviceLibrary() override;

  std::wstring GetDbKey() override;
  std::wstring GetBackupPathKey() override;

  // The device manager's connection events; the handle of the connected device is kept and read
  // by nothing else.
  void OnDeviceConnect(void* device, const std::wstring& canonicalName, const std::wstring& portableId,
                       uint32_t revision);
  void OnDeviceConnectFailed(const std::wstring& canonicalName, uint32_t revision);
  void OnDeviceDisconnect(void* device);
  void* GetConnectedDevice() const { return m_connectedDevice.load(); }

private:
  IDeviceMgr* m_deviceMgr;  // not owned; outlives this library
  std::atomic<void*> m_connectedDevice{nullptr};
};

}  // namespace lumetra
