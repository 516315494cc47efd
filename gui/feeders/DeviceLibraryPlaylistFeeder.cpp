// The portable library's playlists.
#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"

#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/jobs/DeleteJobs.h"
#include "gui/jobs/DeviceJobs.h"
#include "shared/IDeviceMgr.h"
#include "shared/IJukebox.h"

namespace lumetra {

// Shows the portable library's playlists in a grid and turns deletes and drops into jobs that are
// handed this feeder. Whatever concerns the player itself, its handle, its manager and the
// copying, is passed on to the linked library feeder, so SetLibraryFeeder must have run before a
// copy can do anything. The base is built with a null grid, so the constructor sets the grid,
// table kind and library itself before it attaches.
CDeviceLibraryPlaylistFeeder::CDeviceLibraryPlaylistFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid,
                                                           IJukebox* jukebox)
    : CLibraryPlaylistFeeder(app, host, nullptr, jukebox) {
  // The base attached to no grid: this one shows the portable library.
  m_grid = grid;
  SetTableKind(kPlaylistView);
  SetLibrary(jukebox ? jukebox->GetDeviceLibrary() : nullptr);
  Attach();
}

CDeviceLibraryPlaylistFeeder::~CDeviceLibraryPlaylistFeeder() = default;

void CDeviceLibraryPlaylistFeeder::DeleteSelected() {
  if (GetTreeRowCount() > 0) m_host->AddJob(new CJobDeleteDevicePlaylists(this, m_jukebox));
}

void CDeviceLibraryPlaylistFeeder::DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>& paths) {
  m_host->AddJob(new CJobAddToDevicePlaylists(this, m_jukebox, paths));
}

CMtpDevice* CDeviceLibraryPlaylistFeeder::GetConnectedDevice() {
  return m_libraryFeeder ? m_libraryFeeder->GetConnectedDevice() : nullptr;
}

IDeviceMgr* CDeviceLibraryPlaylistFeeder::GetDeviceMgr() {
  return m_libraryFeeder ? m_libraryFeeder->GetDeviceMgr() : nullptr;
}

void CDeviceLibraryPlaylistFeeder::RemoveDevicePlaylists(const std::vector<int>& ids) {
  RemovePlaylistsAndRefresh(ids);
}

int CDeviceLibraryPlaylistFeeder::CopyPlaylistToDevice(const std::wstring& name,
                                                       const std::vector<std::wstring>& files) {
  // Without a library feeder nothing is copied or recorded, and the result is 0.
  if (!m_libraryFeeder) return 0;
  int ends = m_libraryFeeder->CopyToDevice(files);
  // The copy's result is only handed back; it does not decide whether the playlist is added.
  GetLibrary()->AddPlaylist(name, files);
  RefreshFull();
  return ends;
}

}  // namespace lumetra
