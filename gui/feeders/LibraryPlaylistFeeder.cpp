// The playlists feeder of the local library.
#include "gui/feeders/LibraryPlaylistFeeder.h"

#include "gui/jobs/DeleteJobs.h"
#include "shared/IJukebox.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

namespace lumetra {

// Feeds the playlists grid, with one top node per playlist, and turns selections into ids, a name
// or a delete job. Methods that read the nodes take the database lock before the tree lock; the
// reverse order could deadlock against another thread. Saving holds both locks through the write
// and leaves the grid's refresh to the GUI queue.
CLibraryPlaylistFeeder::CLibraryPlaylistFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid,
                                               IJukebox* jukebox)
    : CDatabaseControlFeeder(app, host, grid, jukebox) {
  SetTableKind(kPlaylistView);
  Attach();
  if (jukebox) SetLibrary(jukebox->GetLibrary());
}

void CLibraryPlaylistFeeder::DeleteSelected() {
  if (GetSelectedCount() > 0) m_host->AddJob(new CJobDeletePlaylist(this, m_jukebox));
}

std::vector<int> CLibraryPlaylistFeeder::GetSelectedIds(bool selectNext) {
  std::vector<int> ids;
  if (!m_library) return ids;
  CSafeDbLock db(m_library);
  lumetra::thread::CLock tree(s_TreeLock);
  int32_t last = -1;
  for (size_t i = 0; i < m_top.size(); ++i) {
    if (!m_top[i]->IsSelected()) continue;
    last = static_cast<int32_t>(i);
    // A selected node without a key adds no id but still counts as the last selected one.
    if (m_top[i]->HasKey()) ids.push_back(lumetra::str::ToInt(m_top[i]->GetKey()));
  }
  if (selectNext && last >= 0) {
    int32_t row = 0;
    // Expanded nodes span several rows, so the row is a sum: with counts 1, 3 and 1 and the third
    // node selected, it is 4.
    for (int32_t i = 0; i < last; ++i) row += m_top[i]->GetRowCount();
    SelectNextAfter({m_top[last].get(), 0, row});
  }
  return ids;
}

std::wstring CLibraryPlaylistFeeder::GetSelectedPlaylistName() {
  std::wstring name;
  if (!m_library) return name;
  CSafeDbLock db(m_library);
  lumetra::thread::CLock tree(s_TreeLock);
  bool found = false;
  for (auto& node : m_top) {
    if (!node->IsSelected()) continue;
    // A second selected node makes the answer empty, just as when nothing is selected.
    if (found) return std::wstring();
    found = true;
    name = ReadPlaylistName(node.get());
  }
  return name;
}

void CLibraryPlaylistFeeder::SavePlaylist(const std::wstring& name, const std::vector<std::wstring>& urls,
                                          bool overwrite) {
  ILibrary* library = GetLibrary();
  // The query state and the lists are the "query" worker's too: its locks, in its order.
  CSafeDbLock db(library);
  lumetra::thread::CLock tree(s_TreeLock);
  ApplyQueryParams();
  library->GetTransaction(L"Save Playlist");
  try {
    library->AddPlaylist(name, urls);
    // Reached only if AddPlaylist didn't throw, so a refused name announces no change.
    m_host->PostPlaylistChange(name);
    m_host->PostSkinEvent(L"OnLibraryPlaylistAdded", {{L"playlist_name", name}, {L"current", L"T"}});
  } catch (const lumetra::err::CException& e) {
    // Code 1 is handled as a name already in use: overwrite replaces the playlist, otherwise the
    // skin is told.
    if (e.GetErrorCodeInt() == 1) {
      if (overwrite) {
        try {
          ReplacePlaylist(name, urls);
          m_host->PostPlaylistChange(name);
        } catch (...) {
          // the old playlist stands; a failed save ends without an event
        }
      } else {
        m_host->PostSkinEvent(L"OnLibraryPlaylistAlreadyExists", {{L"num_tracks", name}});
      }
    }
  }
  library->ReleaseTransaction();
  // Queued rather than run here, where both locks are still held.
  m_host->AddGuiCommand(new cmd::CCommandRefresh(this, true));
}

}  // namespace lumetra
