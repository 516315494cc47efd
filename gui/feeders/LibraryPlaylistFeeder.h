// The feeder of "PlaylistsGrid": the saved playlists of the local library with their tracks.
// Drops are ignored; deleting removes the selected playlists; it saves the now-playing list
// under a name.
#pragma once

#include "gui/feeders/DatabaseControlFeeder.h"

namespace lumetra {

class CLibraryPlaylistFeeder : public CDatabaseControlFeeder {
public:
  CLibraryPlaylistFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox);

  void DeleteSelected() override;
  void DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>&) override {}
  // The ids of the selected playlists.
  std::vector<int> GetSelectedIds(bool selectNext) override;
  // The name of the one selected playlist; empty when none or more than one is selected.
  virtual std::wstring GetSelectedPlaylistName();
  // On the GUI thread. An existing name is replaced only with overwrite; a replacement that
  // fails leaves the old playlist as it was.
  virtual void SavePlaylist(const std::wstring& name, const std::vector<std::wstring>& urls, bool overwrite);
};

}  // namespace lumetra
