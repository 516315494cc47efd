// The feeder of "DevicePlaylistsGrid": the playlists of the portable library. Deleting removes
// the selected playlists from the player, a drop sends the files to the player as a playlist.
#pragma once

#include "gui/feeders/LibraryPlaylistFeeder.h"

namespace lumetra {

class CDeviceLibraryFeeder;

class CDeviceLibraryPlaylistFeeder : public CLibraryPlaylistFeeder, public virtual IDevicePlaylistFeederJobs {
public:
  CDeviceLibraryPlaylistFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox);
  ~CDeviceLibraryPlaylistFeeder() override;

  void DeleteSelected() override;
  void DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) override;
  void ScanAddFiles() override {}
  void SetLibraryFeeder(CDeviceLibraryFeeder* feeder) { m_libraryFeeder = feeder; }

  // ---- IDevicePlaylistFeederJobs
  std::wstring GetSelectedPlaylistName() override { return CLibraryPlaylistFeeder::GetSelectedPlaylistName(); }
  CMtpDevice* GetConnectedDevice() override;
  IDeviceMgr* GetDeviceMgr() override;
  void RemoveDevicePlaylists(const std::vector<int>& ids) override;
  int CopyPlaylistToDevice(const std::wstring& name, const std::vector<std::wstring>& files) override;

private:
  CDeviceLibraryFeeder* m_libraryFeeder = nullptr;
};

}  // namespace lumetra
