// Building the grids' feeders in order and binding them.
#include "gui/feeders/Feeders.h"

#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/feeders/StationFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/guilib/model/IAppGui.h"
#include "shared/IJukebox.h"
#include "shared/lumetra.error.h"

#include <initializer_list>
#include <utility>

namespace lumetra {

// Looks up eight grids by name, builds one feeder for each and owns them until destruction.
// GridsOf supplies the lookup for a loaded skin, while the constructor accepts any function of
// that shape. Feeders that work in pairs hold plain pointers to each other, set once both exist.
// InitStations relies on the constructor having finished; Unhook cuts event subscriptions but
// leaves the feeders alive, and only the destructor frees them.
CFeeders::GridLookup CFeeders::GridsOf(GuiLib::IAppGui* app) {
  return [app](const std::wstring& name) -> GuiLib::IDatabaseControl* {
    if (!app) return nullptr;
    return static_cast<GuiLib::IDatabaseControl*>(app->GetControl(name, GuiLib::IID_IDatabaseControl));
  };
}

CFeeders::CFeeders(IApp* app, IFeederHost* host, IJukebox* jukebox, CJobMgr* jobMgr, const GridLookup& grids)
    : m_jukebox(jukebox) {
  // The row order is a contract with the numbered uses of found below: "LibraryGrid" is row 3 and
  // reaches CLibraryFeeder as found[3]. Moving a row means changing its index there too.
  static const std::pair<const wchar_t*, const wchar_t*> kGrids[] = {
      {L"NowPlayingList", L"unable to create gui playlist."},
      {L"StationGrid", L"unable to create gui station."},
      {L"DeviceStationGrid", L"unable to create gui device station."},
      {L"LibraryGrid", L"unable to create gui library."},
      {L"DeviceLibraryGrid", L"unable to create gui device library."},
      {L"PlaylistsGrid", L"unable to create gui library playlist."},
      {L"DevicePlaylistsGrid", L"unable to create gui device library playlist."},
      {L"TaskList", L"unable to create task manager."},
  };
  // The array size and the loop bound must both grow with the table.
  GuiLib::IDatabaseControl* found[8] = {};
  for (size_t i = 0; i < 8; ++i) {
    // An empty lookup function counts as a missing grid, so it throws with the first row's
    // message.
    found[i] = grids ? grids(kGrids[i].first) : nullptr;
    if (!found[i]) LUMETRA_THROW_MSG_IN("CGui::CGui", kGrids[i].second);
  }
  m_nowPlaying = std::make_unique<CPlaylistFeeder>(app, host, found[0], jukebox);
  m_stations = std::make_unique<CStationFeeder>(found[1], app, host, jukebox);
  m_deviceStations = std::make_unique<CDeviceStationFeeder>(found[2], app, host, jukebox);
  // Neither constructor can take the other feeder, as one of them is always built first; hence the
  // two setters.
  m_stations->SetPartner(m_deviceStations.get());
  m_deviceStations->SetPartner(m_stations.get());
  m_library = std::make_unique<CLibraryFeeder>(app, host, found[3], jukebox);
  m_deviceLibrary =
      std::make_unique<CDeviceLibraryFeeder>(app, host, found[4], jukebox, jukebox ? jukebox->GetDeviceMgr() : nullptr);
  m_playlists = std::make_unique<CLibraryPlaylistFeeder>(app, host, found[5], jukebox);
  m_devicePlaylists = std::make_unique<CDeviceLibraryPlaylistFeeder>(app, host, found[6], jukebox);
  m_deviceLibrary->SetPlaylistFeeder(m_devicePlaylists.get());
  m_devicePlaylists->SetLibraryFeeder(m_deviceLibrary.get());
  m_taskList = std::make_unique<CTaskMgrFeeder>(found[7], jobMgr);
}

// The order is spelled out because members would otherwise die in reverse order of declaration,
// which puts the task list first instead of last.
CFeeders::~CFeeders() {
  // The portable and library feeders first, the task list last; each detaches from its grid so
  // no grid keeps a dangling feeder.
  m_devicePlaylists.reset();
  m_playlists.reset();
  m_deviceLibrary.reset();
  m_library.reset();
  m_deviceStations.reset();
  m_stations.reset();
  m_nowPlaying.reset();
  m_taskList.reset();
}

// Works in two passes: waits are ended on all five database feeders, then the unhooking runs one
// by one. Merging the passes could leave an early Unhook waiting on a handler that a later feeder
// still holds up.
void CFeeders::Unhook() {
  // Every feeder's waits give up before any unhook waits for a handler: a handler of one
  // feeder may wait for another's refresh (a copied playlist refreshes the playlists grid).
  for (CDatabaseControlFeeder* feeder : std::initializer_list<CDatabaseControlFeeder*>{
           m_nowPlaying.get(), m_library.get(), m_deviceLibrary.get(), m_playlists.get(), m_devicePlaylists.get()})
    if (feeder) feeder->GiveUpWaits();
  if (m_nowPlaying) m_nowPlaying->Unhook();
  if (m_stations) m_stations->Unhook();
  if (m_deviceStations) m_deviceStations->Unhook();
  if (m_library) m_library->Unhook();
  if (m_deviceLibrary) m_deviceLibrary->Unhook();
  if (m_playlists) m_playlists->Unhook();
  if (m_devicePlaylists) m_devicePlaylists->Unhook();
}

void CFeeders::InitStations() {
  m_stations->Init();
  m_deviceStations->Init();
}

// Defined here because turning the pointer into its base class needs the full type, which the
// header only declares.
CDatabaseControlFeeder* CFeeders::PlaylistsFeeder() const { return m_playlists.get(); }

// Gives null once the destructor has reset the portable library's feeder.
IDeviceMgr* CFeeders::DeviceMgr() const { return m_deviceLibrary ? m_deviceLibrary->GetDeviceMgr() : nullptr; }

CMtpDevice* CFeeders::ConnectedDevice() const {
  return m_deviceLibrary ? m_deviceLibrary->GetConnectedDevice() : nullptr;
}

}  // namespace lumetra
