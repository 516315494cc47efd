// The jobs that delete the selected rows of a grid: tracks, local playlists and portable
// playlists, in chunks inside one library transaction.
#pragma once

#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/jobs/Job.h"

#include <string>
#include <vector>

namespace lumetra {

class IJukebox;

// Made on the GUI thread: the rows are the ones selected when the user asked, not those
// selected when the job gets its turn.
class CJobDelete : public CJob {
public:
  CJobDelete(CDatabaseControlFeeder* feeder, IJukebox* jukebox, int32_t deleteMode);
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  CDatabaseControlFeeder* m_feeder;  // not owned
  IJukebox* m_jukebox;               // not owned
  std::vector<int> m_ids;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
  int32_t m_deleteMode;
};

class CJobDeletePlaylist : public CJob {
public:
  CJobDeletePlaylist(CDatabaseControlFeeder* feeder, IJukebox* jukebox);
  // Only the progress bar goes back to 0: the deletion runs to its end.
  void Cancel() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  CDatabaseControlFeeder* m_feeder;  // not owned
  IJukebox* m_jukebox;               // not owned
  std::vector<int> m_ids;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
  int32_t m_unused = 0;
};

class CJobDeleteDevicePlaylists : public CJob {
public:
  CJobDeleteDevicePlaylists(CDeviceLibraryPlaylistFeeder* feeder, IJukebox* jukebox);
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  CDeviceLibraryPlaylistFeeder* m_feeder;  // not owned
  IJukebox* m_jukebox;                     // not owned
  std::vector<int> m_ids;
  std::vector<std::wstring> m_playlistNames;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
};

}  // namespace lumetra
