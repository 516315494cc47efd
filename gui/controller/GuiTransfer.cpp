// The grids' drag and drop: the skin's "GuiTransfer" posts the drop, and on the GUI thread the
// pair of grid names decides what it means: tracks joining the now-playing list, a reorder of
// it or of the portable's stations, files added to the library or saved as a playlist, copies
// to and from the portable through jobs, or the current radio track saved.
#include "gui/controller/Gui.h"

#include "gui/controller/SkinCommandBag.h"
#include "gui/controller/commands/RadioTrackCommands.h"
#include "gui/controller/commands/TransferCommands.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/jobs/DeviceJobs.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"

#include <algorithm>

namespace lumetra {

namespace {

const wchar_t kNowPlayingList[] = L"NowPlayingList";
const wchar_t kStationGrid[] = L"StationGrid";
const wchar_t kDeviceStationGrid[] = L"DeviceStationGrid";
const wchar_t kLibraryGrid[] = L"LibraryGrid";
const wchar_t kDeviceLibraryGrid[] = L"DeviceLibraryGrid";
const wchar_t kPlaylistsGrid[] = L"PlaylistsGrid";
const wchar_t kDevicePlaylistsGrid[] = L"DevicePlaylistsGrid";

}  // namespace

void CGui::GuiTransfer(GuiLib::CPropBag& bag) {
  using namespace lumetra::skinbag;
  AddGuiCommand(new lumetra::cmd::CCommandTransfer(this, Text(bag, L"source"), Text(bag, L"dest"),
                                                   Int(bag, L"dropline", -1), Text(bag, L"select"), Bool(bag, L"clear"),
                                                   Text(bag, L"command")));
}

void CGui::TransferBetweenGrids(const std::wstring& source, const std::wstring& target, int dropRow,
                                const std::wstring& selectMode, bool clear, const std::wstring& playMode) {
  if (source == kStationGrid || target == kStationGrid) return;
  if (source == kDeviceStationGrid || target == kDeviceStationGrid) {
    if (source == target) MoveDeviceStations(dropRow);
    return;
  }
  const bool wasRadio = IsRadioMode();
  // the radio's list keeps its order
  if (wasRadio && source == kNowPlayingList && target == kNowPlayingList) return;
  if (wasRadio && source == kNowPlayingList && target == kLibraryGrid) {
    SaveDraggedRadioTrack();
    return;
  }

  // A drop on the now-playing list while the radio plays joins the local list, which the
  // switch below makes the current one: its count and name are the ones that matter.
  const bool joinsLocal = target == kNowPlayingList && wasRadio;
  IPlayer* player = GetPlayer();
  IPlaylist* joined = joinsLocal && player ? player->GetLocalPlaylist() : GetPlaylist();
  const int count = joined ? joined->GetCount(true) : 0;

  DraggedRows dragged = CollectDragged(source, target);
  // Nothing dragged: nothing at all, not even a mode switch. Besides a library grid with nothing
  // selected and a playlist without a name, this is the now-playing list with no row selected or
  // a playlist without tracks: for them the steps below would clear or rename the list, start it
  // from its top, or ask for an empty playlist to be saved, with nothing dropped.
  if (dragged.paths.empty() && dragged.rows.empty()) return;
  const bool takesName = !dragged.playlist.empty() && (clear || count == 0);
  if (takesName && !joinsLocal) PostPlaylistChange(dragged.playlist);

  if (target == kNowPlayingList) {
    if (wasRadio) {
      IPlaylist* radioList = GetPlaylist();
      PostPlaylistChange(radioList ? radioList->GetName() : std::wstring());
    }
    SetPlayerMode(PLAYER_MODE_LOCAL);
    if (takesName && joinsLocal) PostPlaylistChange(dragged.playlist);
  }
  if (target == kLibraryGrid && source != kDeviceLibraryGrid) {
    if (ILibrary* library = GetLibrary()) {
      library->GetTransaction(L"Add");
      try {
        library->Add(kLibraryView, dragged.paths, 0);
      } catch (...) {
        library->ReleaseTransaction();
        throw;
      }
      library->ReleaseTransaction();
    }
    RefreshLibraryGrid();
  }
  if (target == kPlaylistsGrid && source != kDevicePlaylistsGrid) SavePlaylistFromPaths(L"", dragged.paths, false);
  if (target == kNowPlayingList)
    DropOnNowPlaying(dragged, source == kNowPlayingList, dropRow, selectMode, clear, playMode, wasRadio);
  TransferWithPortable(source, target, dragged);
}

CGui::DraggedRows CGui::CollectDragged(const std::wstring& source, const std::wstring& target) {
  DraggedRows dragged;
  if (!m_feeders) return dragged;
  if (source == kLibraryGrid || source == kDeviceLibraryGrid) {
    CDatabaseControlFeeder* feeder = source == kLibraryGrid ? static_cast<CDatabaseControlFeeder*>(m_feeders->Library())
                                                            : m_feeders->DeviceLibrary();
    if (feeder) dragged.paths = feeder->GetSelectedMedia();
  } else if (source == kPlaylistsGrid || source == kDevicePlaylistsGrid) {
    CLibraryPlaylistFeeder* feeder = source == kPlaylistsGrid
                                         ? m_feeders->Playlists()
                                         : static_cast<CLibraryPlaylistFeeder*>(m_feeders->DevicePlaylists());
    if (!feeder) return dragged;
    dragged.playlist = feeder->GetSelectedPlaylistName();
    if (dragged.playlist.empty()) return dragged;
    dragged.paths = feeder->GetSelectedMedia();
  } else if (source == kNowPlayingList) {
    CPlaylistFeeder* feeder = m_feeders->NowPlaying();
    if (!feeder) return dragged;
    if (target == kNowPlayingList)
      dragged.rows = feeder->GetSelectedRows();
    else
      feeder->GetSelectedURLs(dragged.paths);
  }
  return dragged;
}

void CGui::DropOnNowPlaying(const DraggedRows& dragged, bool reorder, int dropRow, const std::wstring& selectMode,
                            bool clear, const std::wstring& playMode, bool wasRadio) {
  IPlaylist* playlist = GetPlaylist();
  IPlayer* player = GetPlayer();
  if (!playlist) return;
  // a reorder keeps the list: cleared first, its rows would be gone
  if (clear && !reorder) playlist->Clear();
  int first = 0;
  const int n = static_cast<int>(dragged.paths.size());
  const int size = playlist->GetCount(true);
  if (reorder) {
    // no row, or one past the end: after the last row
    playlist->Move(dragged.rows, dropRow < 0 || dropRow > size ? size : dropRow);
  } else if (n > 0) {
    // The first dropped entry's index is where it lands: a row past the end appends, and so
    // does every drop that came in radio mode.
    if (dropRow < 0 || dropRow > size || wasRadio) {
      first = size > 0 ? size : -1;
      for (const std::wstring& path : dragged.paths) playlist->Add(lumetra::factory::CreateMedia(path));
    } else {
      first = dropRow;
      for (int i = 0; i < n; ++i) playlist->Insert(lumetra::factory::CreateMedia(dragged.paths[i]), dropRow + i);
    }
    if (wasRadio && clear) first = 0;
  }

  if (selectMode == L"selectdropped" && n > 0) {
    if (CPlaylistFeeder* feeder = m_feeders ? m_feeders->NowPlaying() : nullptr)
      feeder->SelectRows(std::max(first, 0), n, 0, -1, true, false);
    GuiLib::IDatabaseControl* grid = GetGrid(kNowPlaying);
    int shown = grid ? grid->GetDisplayRowCount() : 0;
    if (shown > 0) AddGuiCommand(new lumetra::cmd::CCommandScrollTo(grid, std::max(first, 0), shown - 1));
  }
  const bool stopped = !IsPlaying();
  const bool play = (playMode.empty() && stopped) || playMode == L"playfirstdropped" ||
                    (playMode == L"playfirstdroppedifnotplaying" && stopped);
  PostPlaylistMetrics();
  if (play && player) player->PlayAt(first);
}

void CGui::TransferWithPortable(const std::wstring& source, const std::wstring& target, const DraggedRows& dragged) {
  if (!m_feeders) return;
  CDeviceLibraryFeeder* deviceLibrary = m_feeders->DeviceLibrary();
  CDeviceLibraryPlaylistFeeder* devicePlaylists = m_feeders->DevicePlaylists();
  if (source == kLibraryGrid && target == kDeviceLibraryGrid) {
    if (deviceLibrary) deviceLibrary->DroppedDbRequestItems(0, 0, dragged.paths);
    RefreshDeviceLibraryGrid();
  } else if (source == kDeviceLibraryGrid && target == kLibraryGrid) {
    if (deviceLibrary && m_feeders->Library())
      AddJob(new CJobAddFromDeviceTracks(deviceLibrary, m_feeders->Library(), m_jukebox, dragged.paths));
    RefreshLibraryGrid();
  } else if (source == kPlaylistsGrid && target == kDevicePlaylistsGrid) {
    std::vector<std::wstring> items{dragged.playlist};
    items.insert(items.end(), dragged.paths.begin(), dragged.paths.end());
    if (devicePlaylists) devicePlaylists->DroppedDbRequestItems(0, 0, items);
    RefreshDevicePlaylistsGrid();
  } else if (source == kDevicePlaylistsGrid && target == kPlaylistsGrid) {
    // The playlist's own tracks are what the user dragged: the tracks job copies them into the
    // music folder and the library, the playlists job then makes the playlist of them.
    if (deviceLibrary && m_feeders->Library())
      AddJob(new CJobAddFromDeviceTracks(deviceLibrary, m_feeders->Library(), m_jukebox, dragged.paths));
    if (devicePlaylists && m_feeders->Playlists())
      AddJob(new CJobAddFromDevicePlaylists(devicePlaylists, m_feeders->Playlists(), m_jukebox, {dragged.playlist}));
    RefreshPlaylistsGrid();
  }
}

void CGui::MoveDeviceStations(int dropRow) {
  CDeviceStationFeeder* stations = m_feeders ? m_feeders->DeviceStations() : nullptr;
  if (!stations) return;
  std::vector<int> rows = stations->GetSelectedStationIds();
  if (rows.empty()) return;
  // no row: after the last one; the move refreshes the grid
  stations->MoveRows(rows, dropRow < 0 ? static_cast<int>(stations->Stations().size()) : dropRow);
}

void CGui::SaveDraggedRadioTrack() {
  if (!MaySaveRadioTracks()) return;
  IPlayer* player = GetPlayer();
  IMedia* media = player && player->GetCurrentIndex() >= 0 ? player->GetCurrentMedia() : nullptr;
  if (media && media->GetMark()) AddNetCommand(new lumetra::cmd::CCommandSaveRadioTrack(this, media));
}

void CGui::SavePlaylistFromPaths(const std::wstring& name, const std::vector<std::wstring>& paths, bool force) {
  if (IsRadioMode()) return;
  if (CLibraryPlaylistFeeder* playlists = m_feeders ? m_feeders->Playlists() : nullptr)
    playlists->SavePlaylist(name, paths, force);
  RefreshLastLibraryView();
}

void CGui::AddTransferSkinCommands() { AddSkinCommands({{L"GuiTransfer", &CGui::GuiTransfer}}); }

}  // namespace lumetra
