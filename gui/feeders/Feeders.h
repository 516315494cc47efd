// The feeders of the default skin's eight grids, built in the controller's order and bound to
// the grids of a loaded skin; the controller keeps one CFeeders for its lifetime and deletes
// it before the skin.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace GuiLib {
class IAppGui;
class IDatabaseControl;
}  // namespace GuiLib

namespace lumetra {

class IApp;
class IDeviceMgr;
class IFeederHost;
class IJukebox;
class CJobMgr;
class CMtpDevice;
class CDatabaseControlFeeder;
class CPlaylistFeeder;
class CStationFeeder;
class CDeviceStationFeeder;
class CLibraryFeeder;
class CDeviceLibraryFeeder;
class CLibraryPlaylistFeeder;
class CDeviceLibraryPlaylistFeeder;
class CTaskMgrFeeder;

class CFeeders {
public:
  // The grid of a name, or null when the skin has none.
  typedef std::function<GuiLib::IDatabaseControl*(const std::wstring& name)> GridLookup;

  // Builds and binds every feeder: "NowPlayingList", "StationGrid", "DeviceStationGrid",
  // "LibraryGrid", "DeviceLibraryGrid", "PlaylistsGrid", "DevicePlaylistsGrid", "TaskList".
  // A missing grid throws lumetra::err::CException with its message ("unable to create gui
  // library." and the like) before any feeder is made.
  CFeeders(IApp* app, IFeederHost* host, IJukebox* jukebox, CJobMgr* jobMgr, const GridLookup& grids);
  ~CFeeders();
  CFeeders(const CFeeders&) = delete;
  CFeeders& operator=(const CFeeders&) = delete;

  // The grids of a loaded skin by name, through its control lookup.
  static GridLookup GridsOf(GuiLib::IAppGui* app);
  // The station feeders load their lists from the service; the controller calls it once.
  void InitStations();
  // Every feeder drops its subscriptions to other threads' events (radio, device manager).
  void Unhook();

  CPlaylistFeeder* NowPlaying() const { return m_nowPlaying.get(); }
  CStationFeeder* Stations() const { return m_stations.get(); }
  CDeviceStationFeeder* DeviceStations() const { return m_deviceStations.get(); }
  CLibraryFeeder* Library() const { return m_library.get(); }
  CDeviceLibraryFeeder* DeviceLibrary() const { return m_deviceLibrary.get(); }
  CLibraryPlaylistFeeder* Playlists() const { return m_playlists.get(); }
  CDeviceLibraryPlaylistFeeder* DevicePlaylists() const { return m_devicePlaylists.get(); }
  CTaskMgrFeeder* TaskList() const { return m_taskList.get(); }
  CDatabaseControlFeeder* PlaylistsFeeder() const;
  // The portable library feeder's device manager and connected device (null when none).
  IDeviceMgr* DeviceMgr() const;
  CMtpDevice* ConnectedDevice() const;

private:
  std::unique_ptr<CPlaylistFeeder> m_nowPlaying;
  std::unique_ptr<CStationFeeder> m_stations;
  std::unique_ptr<CDeviceStationFeeder> m_deviceStations;
  std::unique_ptr<CLibraryFeeder> m_library;
  std::unique_ptr<CDeviceLibraryFeeder> m_deviceLibrary;
  std::unique_ptr<CLibraryPlaylistFeeder> m_playlists;
  std::unique_ptr<CDeviceLibraryPlaylistFeeder> m_devicePlaylists;
  std::unique_ptr<CTaskMgrFeeder> m_taskList;
  IJukebox* m_jukebox;
};

}  // namespace lumetra
