// The jobs that fill a library in the background: files, folders and playlists the user
// dropped or chose, whole drives, one saved radio track, and the account's saved radio tracks.
#pragma once

#include "gui/jobs/FeederJobs.h"
#include "gui/jobs/Job.h"
#include "shared/IRadio.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace lumetra {

class IJukebox;

// The shared collection of files and playlists from a list of paths.
class CFileCollector {
public:
  CFileCollector(IMediaHelper* helper, CJob* job) : m_helper(helper), m_job(job) {}
  // Folders walked (files only, recursively), playlists expanded, other accepted media kept.
  void Collect(const std::vector<std::wstring>& paths);
  std::vector<std::wstring> files;
  std::vector<std::vector<std::wstring>> playlistContents;
  std::vector<std::wstring> playlistFiles;

private:
  void Expand(const std::wstring& playlist);
  IMediaHelper* m_helper;  // not owned
  CJob* m_job;             // not owned; asked for stop requests
};

class CJobAdd : public CJob {
public:
  CJobAdd(IFeederJobs* feeder, IJukebox* jukebox, const std::vector<std::wstring>& paths);
  ~CJobAdd() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  IFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;    // not owned
  std::vector<std::wstring> m_paths;
  std::vector<std::wstring> m_files;
  int32_t m_chunkSize;
  int32_t m_chunkThreshold;
  std::vector<std::vector<std::wstring>> m_playlistContents;
  std::vector<std::wstring> m_playlistFiles;
};

class CJobAddDriveTracks : public CJob {
public:
  CJobAddDriveTracks(IFeederJobs* feeder, IJukebox* jukebox, const std::vector<std::wstring>& roots,
                     int32_t pendingMode);
  ~CJobAddDriveTracks() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

  // The folders a drive walk passes over, as the shell and the file system name them: the
  // shell's folders that hold no music, then every other volume mounted below the root.
  static std::vector<std::wstring> IgnoredFolders(const std::wstring& root);

  // The mount point of the file system a path lives on (empty when it cannot be told); a walk
  // stays on its root's.
  using VolumeLookup = std::function<std::wstring(const std::wstring& path)>;
  // Before the start: tests stand in for mounts they cannot make.
  void SetVolumeLookup(VolumeLookup lookup) { m_volumeOf = std::move(lookup); }

private:
  void Walk(const std::wstring& root);

  IFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;    // not owned
  std::vector<std::wstring> m_files;
  std::vector<std::wstring> m_roots;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
  int64_t m_minimumSize = 100000;
  int32_t m_pendingMode;
  VolumeLookup m_volumeOf;
};

class CJobAddRadioTrack : public CJob {
public:
  CJobAddRadioTrack(IFeederJobs* feeder, IJukebox* jukebox, const std::wstring& url,
                    const FeederAttributes& attributes);
  ~CJobAddRadioTrack() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  IFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;    // not owned
  std::wstring m_url;
  FeederAttributes m_attributes;
};

class CJobAddSavedRadioTracks : public CJob {
public:
  CJobAddSavedRadioTracks(IFeederJobs* feeder, IJukebox* jukebox, IRadio* radio, const std::wstring& user);
  ~CJobAddSavedRadioTracks() override;
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

  // The attribute map of one saved track for the library.
  static FeederAttributes TrackAttributes(IRadio* radio, const std::wstring& user, const SavedRadioTrack& track);

private:
  void StoreSyncTime();

  IFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;    // not owned
  IRadio* m_radio;        // not owned
  std::list<SavedRadioTrack> m_saved;
  std::list<SavedRadioTrack> m_deleted;
  std::wstring m_user;
  std::wstring m_syncTime;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
};

}  // namespace lumetra
