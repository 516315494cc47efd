// The two menu feeders.
#include "gui/feeders/FeederSupplier.h"

#include "shared/IEffects.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"

namespace lumetra {

namespace {

// Fills two menu lists from the jukebox and acts on a pick: an effect is switched on, a playlist
// is loaded and played. Each call fetches the visualizer or the library from the jukebox again, so
// a missing one throws instead of giving an empty list. The playlist side keeps the names it last
// handed out, and a pick is an index into them, so GetItems has to run before ItemSelected can
// succeed.
IVisualizer* VisualizerOf(IJukebox* jukebox, const char* function) {
  IPlayer* player = jukebox ? jukebox->GetPlayer() : nullptr;
  IVisualizer* visualizer = player ? player->GetVisualizer() : nullptr;
  if (!visualizer) LUMETRA_THROW_MSG_IN(function, L"bad vis ptr.");
  return visualizer;
}

ILibrary* LibraryOf(IJukebox* jukebox, const char* function) {
  ILibrary* library = jukebox ? jukebox->GetLibrary() : nullptr;
  if (!library) LUMETRA_THROW_MSG_IN(function, L"bad lib ptr.");
  return library;
}

}  // namespace

int CFeederVisualizer::GetNumItems() {
  return VisualizerOf(m_jukebox, "CFeederVisualizer::GetNumItems")->GetEffectCount();
}

bool CFeederVisualizer::GetItems(int first, int count, std::vector<std::wstring>& items) {
  IVisualizer* visualizer = VisualizerOf(m_jukebox, "CFeederVisualizer::GetItems");
  items.clear();
  int n = visualizer->GetEffectCount();
  // A negative first starts at 0 but the end stays first + count: -2 and 5 give effects 0 to 2.
  // With 10 effects, 8 and 5 give 8 and 9.
  for (int i = first < 0 ? 0 : first; i < first + count && i < n; ++i) items.push_back(visualizer->GetEffectName(i));
  return true;
}

bool CFeederVisualizer::ItemSelected(int index) {
  IVisualizer* visualizer = VisualizerOf(m_jukebox, "CFeederVisualizer::ItemSelected");
  if (index < 0 || index >= visualizer->GetEffectCount()) return false;
  visualizer->SetEffect(index, 0);
  return true;
}

int CFeederPlaylists::GetNumItems() {
  return LibraryOf(m_jukebox, "CFeederPlaylists::GetNumItems")->GetTableCount(kLibraryView, L"PLAYLIST");
}

bool CFeederPlaylists::GetItems(int first, int count, std::vector<std::wstring>& items) {
  ILibrary* library = LibraryOf(m_jukebox, "CFeederPlaylists::GetItems");
  QueryParams params;
  params.levels = {{L"PLAYLIST", L"PLAYLIST_NAME"}};
  QueryResult result;
  const int paging[2] = {first, count};
  // The view has a single level, the playlist's name, so each row's first column is the menu text.
  library->Query(result, 0, paging, {}, kLibraryView, params, std::wstring());
  if (!result.rows.empty()) {
    items.clear();
    for (const auto& row : result.rows)
      if (!row.empty()) items.push_back(row[0]);
  }
  m_names = items;
  return true;
}

bool CFeederPlaylists::ItemSelected(int index) {
  ILibrary* library = LibraryOf(m_jukebox, "CFeederPlaylists::ItemSelected");
  if (index < 0 || index >= static_cast<int>(m_names.size())) return false;
  QueryParams params;
  params.levels = {{L"PLAYLIST", L"URL"}};
  QueryResult result;
  // The remembered name is the filter and no paging is passed, so the query isn't cut to a page as
  // the menu's is.
  library->Query(result, 0, nullptr, {{L"PLAYLIST_NAME", m_names[index]}}, kLibraryView, params, std::wstring());
  IPlaylist* playlist = m_jukebox->GetPlaylist();
  if (!playlist) LUMETRA_THROW_MSG_IN("CFeederPlaylists::ItemSelected", L"bad playlist ptr.");
  IPlayer* player = m_jukebox->GetPlayer();
  if (!player) LUMETRA_THROW_MSG_IN("CFeederPlaylists::ItemSelected", L"bad player ptr.");
  // Clearing waits until both playlist and player are known to exist; a missing player throws with
  // the old list still intact.
  playlist->Clear();
  for (const auto& row : result.rows)
    if (!row.empty()) playlist->Add(lumetra::factory::CreateMedia(row.back()));
  player->PlayAt(0);
  return true;
}

}  // namespace lumetra
