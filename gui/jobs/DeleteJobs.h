// The jobs that delete the selected rows of a grid: tracks, local playlists and portable
// playlists, in chunks inside one library transaction.
#pragma once

#include "gui/jobs/FeederJobs.h"
#include "gui/jobs/Job.h"

#include <functional>
#include <string>
#include <vector>

namespace lumetra {

class IJukebox;
class ILibrary;

// The one shape of the three kinds: the ids in chunks (10 above 100 ids, else 1) inside one
// library transaction, the count done reported after each chunk.
class CDeleteJob : public CJob {
public:
  using CJob::CJob;

protected:
  struct Steps {
    const wchar_t* what;          // "File(s)." or "Playlist(s)."
    const wchar_t* progressText;  // before " (position of n)"
    ILibrary* library;
    const wchar_t* transaction;
    const wchar_t* perfTail;  // the end of the performance line
    std::function<void(const std::vector<int>&)> deleteChunk;
    std::function<void()> after;  // once the work is done; may be empty
  };
  void RunDelete(const std::vector<int>& ids, const Steps& steps);
};

// Made on the GUI thread: the rows are the ones selected when the user asked, not those
// selected when the job gets its turn.
class CJobDelete : public CDeleteJob {
public:
  CJobDelete(IFeederJobs* feeder, IJukebox* jukebox, int32_t deleteMode);
  // The thread walks the ids: it ends before they go.
  ~CJobDelete() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  IFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;    // not owned
  std::vector<int> m_ids;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
  int32_t m_deleteMode;
};

class CJobDeletePlaylist : public CDeleteJob {
public:
  CJobDeletePlaylist(IFeederJobs* feeder, IJukebox* jukebox);
  ~CJobDeletePlaylist() override;
  // Only the progress bar goes back to 0: the deletion runs to its end.
  void Cancel() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  IFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;    // not owned
  std::vector<int> m_ids;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
  int32_t m_unused = 0;
};

class CJobDeleteDevicePlaylists : public CDeleteJob {
public:
  CJobDeleteDevicePlaylists(IDevicePlaylistFeederJobs* feeder, IJukebox* jukebox);
  ~CJobDeleteDevicePlaylists() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  IDevicePlaylistFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;                  // not owned
  std::vector<int> m_ids;
  std::vector<std::wstring> m_playlistNames;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
};

}  // namespace lumetra
