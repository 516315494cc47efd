// The feeder of "DeviceLibraryGrid": the connected portable player's contents, kept in a
// temporary portable library rebuilt at every connect. It follows the player's connection
// (arrival, connect, scan, removal), reports its storage, and copies to and deletes from the
// player for the sync job.
#pragma once

#include "gui/feeders/DatabaseControlFeeder.h"
#include "shared/IDeviceMgr.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra {

class IMediaEditor;
class CDeviceLibraryPlaylistFeeder;

class CDeviceLibraryFeeder : public CDatabaseControlFeeder, public virtual IDeviceFeederJobs {
public:
  CDeviceLibraryFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox,
                       IDeviceMgr* deviceMgr);
  ~CDeviceLibraryFeeder() override;
  // Also drops the device manager's events; the connected player stays until destruction.
  void Unhook() override;

  void DeleteSelected() override;
  void DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) override;
  void ScanAddFiles() override {}
  void Help() override;
  void Save() override;
  void Cancel() override;
  void UpdateMetrics() override;
  void OnMediaTransferBegin(CMtpDevice* device, const std::wstring& path, bool flag) override;
  void OnMediaTransferProgress(CMtpDevice* device, const std::wstring& path, bool flag, double progress) override;
  void OnMediaTransferEnd(CMtpDevice* device, const std::wstring& path, bool flag, HRESULT result) override;

  // Asks for a connect unless connected or asking already ("PortableRefresh").
  void LookForDevice();
  void SavePendingChanges();
  void SetPlaylistFeeder(CDeviceLibraryPlaylistFeeder* feeder) { m_playlistFeeder = feeder; }

  // The device manager's events (its threads).
  void OnConnect(CMtpDevice* device, const std::wstring& canonicalName, const std::wstring& deviceId, uint32_t version);
  void OnConnectFailed(const std::wstring& reason, uint32_t version);
  void OnDeviceArrival(const std::wstring& canonicalName);
  void OnDeviceRemoval(const std::wstring& canonicalName);
  void OnDisconnect(CMtpDevice* device);
  void OnScanBegin(CMtpDevice* device);
  void OnScanProgress(CMtpDevice* device, const std::wstring& path, bool playlist, const std::vector<std::wstring>&,
                      const AttributeMap& attributes);
  void OnScanEnd(CMtpDevice* device);
  void OnDeviceProperties(CMtpDevice* device, const AttributeMap& properties);
  void OnSizeStatistics(CMtpDevice* device, uint64_t total, uint64_t free, uint64_t bad);
  // The GUI-thread halves of arrival and removal.
  void InternalDeviceArrival(const std::wstring& canonicalName);
  void InternalDeviceRemoval(const std::wstring& canonicalName);

  // ---- IDeviceFeederJobs (the sync job's thread)
  CMtpDevice* GetConnectedDevice() override { return m_device.load(); }
  IDeviceMgr* GetDeviceMgr() override { return m_deviceMgr; }
  std::vector<std::wstring> DeleteFromDevice(const std::vector<int>& ids, bool savedRadioTracks) override;
  int CopyToDevice(const std::vector<std::wstring>& urls) override;
  void ShowPortableMustSync() override;

  void GetMediaAttributes(AttributeMap& map, const std::wstring& source);
  static std::wstring GetDeviceFolder(const AttributeMap& map);
  static std::wstring GetDevicePath(const AttributeMap& map, const std::wstring& source);
  // The "ARTIST_NAME" and "ALBUM_NAME" the portable library holds for a track on the player;
  // empty when it has no row for it (or cannot be read).
  AttributeMap GetTrackNames(const std::wstring& devicePath);
  // "1" when the player may be used with the signed-in account.
  bool AccountMatches(const std::wstring& deviceId);
  bool IsConnected() const { return m_connected.load(); }
  // The connected player's id (empty when none); any thread.
  std::wstring GetDeviceId();
  bool IsOverCapacity() const { return m_overCapacity.load(); }
  std::wstring GetCapacityText();
  // How long the scan's end waits for the saved radio tracks before it lets the scan go.
  void SetScanEndWait(unsigned milliseconds) { m_scanEndWait = milliseconds; }

private:
  void AddMediaRowsAndRefresh(const std::wstring& url, const AttributeMap& attributes);
  void ReopenLibrary(bool reopen);

  std::atomic<CMtpDevice*> m_device{nullptr};
  std::wstring m_deviceId;  // guarded by m_nameLock
  IDeviceMgr* m_deviceMgr;
  IMediaEditor* m_mediaEditor = nullptr;  // owned
  CDeviceLibraryPlaylistFeeder* m_playlistFeeder = nullptr;
  std::mutex m_nameLock;
  std::wstring m_canonicalName;  // guarded by m_nameLock
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_connectPending{false};
  std::shared_ptr<CCompletion> m_scanDone;  // the saved radio tracks of the running scan
  // The playlist objects the running scan met (name, the device paths they list), listed once
  // their tracks are in; the device manager's worker only.
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> m_scannedPlaylists;
  std::atomic<bool> m_overCapacity{false};
  std::wstring m_capacityText;  // guarded by m_nameLock
  unsigned m_scanEndWait = 120000;
  std::vector<int> m_cookies;
};

}  // namespace lumetra
