/*
 * Clears the now-playing list and deletes selected rows, then tells the skin what changed. The
 * now-playing commands edit the playlist themselves and post the notices, while the library and
 * device ones leave the deletion to the grid's feeder. A missing interface or feeder makes a
 * deletion do nothing.
 */
#include "gui/controller/commands/NowPlayingCommands.h"

#include "gui/controller/Gui.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.thread.h"

#include <algorithm>
#include <functional>

namespace lumetra::cmd {
namespace {

void DeleteSelectedOf(CGui* gui, CGui::GridIndex grid) {
  if (GuiLib::IDatabaseControlFeeder* feeder = gui ? gui->GetFeeder(grid) : nullptr) feeder->DeleteSelected();
}

}  // namespace

void CCommandClearPlaylist::Execute() {
  IPlaylist* playlist = m_gui ? m_gui->GetPlaylist() : nullptr;
  if (!playlist) return;
  playlist->Clear();
  m_gui->PostPlaylistChange(L"");
  m_gui->PostSkinEvent(L"OnPlaylistClear");
  m_gui->PostPlaylistMetrics();
}

void CCommandDeleteSelectedPlaylistTracks::Execute() {
  auto* feeder = m_gui ? dynamic_cast<CPlaylistFeeder*>(m_gui->GetFeeder(CGui::kNowPlaying)) : nullptr;
  IPlaylist* playlist = m_gui ? m_gui->GetPlaylist() : nullptr;
  if (!feeder || !playlist) return;
  // Held from reading the selection to the last removal, so the row numbers still fit the list.
  lumetra::thread::CLock hold(feeder->Lock());
  std::vector<int> rows = feeder->GetSelectedRows();
  // Highest row first, since each removal shifts the later rows down. For rows 1 and 3, removing 1
  // first would move the other to 2.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows) playlist->Remove(row);
  if (playlist->IsEmpty()) m_gui->PostPlaylistChange(L"");
  m_gui->PostPlaylistMetrics();
}

void CCommandDeleteSelectedLibraryTracks::Execute() { DeleteSelectedOf(m_gui, CGui::kLibrary); }

void CCommandDeleteSelectedDeviceLibraryTracks::Execute() { DeleteSelectedOf(m_gui, CGui::kDeviceLibrary); }

void CCommandDeleteSelectedLibraryPlaylists::Execute() {
  DeleteSelectedOf(m_gui, CGui::kPlaylists);
  // Added as a separate command after the deletion, whether or not any playlist was selected.
  if (auto* nowPlaying = m_gui ? dynamic_cast<CDatabaseControlFeeder*>(m_gui->GetFeeder(CGui::kNowPlaying)) : nullptr)
    m_gui->AddGuiCommand(new CCommandRefresh(nowPlaying, true));
}

void CCommandDeleteSelectedDeviceLibraryPlaylists::Execute() { DeleteSelectedOf(m_gui, CGui::kDevicePlaylists); }

}  // namespace lumetra::cmd
