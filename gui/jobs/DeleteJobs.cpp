// Tracks and playlists deleted in chunks of 10 above 100 rows, one by one below.
#include "gui/jobs/DeleteJobs.h"

#include "gui/jobs/JobSupport.h"
#include "jukebox/IJukebox.h"

#include <functional>

namespace lumetra {

using jobs::PerfLine;
using jobs::Seconds;

namespace {

// The chunk walk shared by the three kinds; stops before a chunk when asked to.
void WalkChunks(CJob& job, const std::vector<int>& ids, const std::wstring& progressText,
                const std::function<bool()>& stopRequested, const std::function<void(const std::vector<int>&)>& handle,
                const std::function<void(const std::wstring&, double)>& report) {
  const size_t n = ids.size();
  const size_t step = n > 100 ? 10 : 1;
  size_t position = 0;
  (void)job;
  for (;;) {
    if (stopRequested()) break;
    size_t count = step;
    bool last = position + step >= n;
    if (last) count = n - position;
    if (count == 0) break;
    handle(std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(position),
                            ids.begin() + static_cast<std::ptrdiff_t>(position + count)));
    position += count;
    report(progressText + L" (" + std::to_wstring(position) + L" of " + std::to_wstring(n) + L")",
           static_cast<double>(position) * 100.0 / static_cast<double>(n));
    if (last) break;
  }
}

void InitLine(lumetra::win32::CStopwatch& watch) { PerfLine(Seconds(watch) + L" secs to initialize delete job."); }

}  // namespace

// ---- CJobDelete ----------------------------------------------------------------------------

CJobDelete::CJobDelete(CDatabaseControlFeeder* feeder, IJukebox* jukebox, int32_t deleteMode)
    : CJob(L"Deleting files"), m_feeder(feeder), m_jukebox(jukebox), m_deleteMode(deleteMode) {
  m_ids = m_feeder->GetSelectedIds();
  SetState(Pending);
  SetProgress(0.0);
}

void CJobDelete::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  InitLine(watch);
}

void CJobDelete::Run() {
  if (m_ids.empty()) {
    Finish();
    return;
  }
  const size_t n = m_ids.size();
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Deleting " + std::to_wstring(n) + L" File(s).");
  {
    jobs::CTransactionScope transaction(m_feeder->GetLibrary(), L"Delete Job");
    WalkChunks(
        *this, m_ids, L"Deleting Files", [this] { return IsStopRequested(); },
        [this](const std::vector<int>& chunk) { m_feeder->DeleteMediaIds(chunk, m_deleteMode); },
        [this](const std::wstring& text, double progress) {
          SetStatusText(text);
          SetProgress(progress);
        });
    transaction.Release();
  }
  Finish();
  PerfLine(Seconds(watch) + L" secs to delete " + std::to_wstring(n) + L" songs from the database.");
  m_feeder->RefreshFull();
}

// ---- CJobDeletePlaylist --------------------------------------------------------------------

CJobDeletePlaylist::CJobDeletePlaylist(CDatabaseControlFeeder* feeder, IJukebox* jukebox)
    : CJob(L"Deleting files"), m_feeder(feeder), m_jukebox(jukebox) {
  m_ids = m_feeder->GetSelectedIds();
  SetState(Pending);
  SetProgress(0.0);
}

void CJobDeletePlaylist::Cancel() { SetProgress(0.0); }

void CJobDeletePlaylist::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  InitLine(watch);
}

void CJobDeletePlaylist::Run() {
  if (m_ids.empty()) {
    Finish();
    return;
  }
  const size_t n = m_ids.size();
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Deleting " + std::to_wstring(n) + L" Playlist(s).");
  {
    jobs::CTransactionScope transaction(m_jukebox->GetLibrary(), L"Delete Playlist");
    WalkChunks(
        *this, m_ids, L"Deleting Files", [this] { return IsStopRequested(); },
        [this](const std::vector<int>& chunk) { m_feeder->RemovePlaylistsAndRefresh(chunk); },
        [this](const std::wstring& text, double progress) {
          SetStatusText(text);
          SetProgress(progress);
        });
    transaction.Release();
  }
  Finish();
  PerfLine(Seconds(watch) + L" secs to delete " + std::to_wstring(n) + L" playlists from the database.");
}

// ---- CJobDeleteDevicePlaylists -------------------------------------------------------------

CJobDeleteDevicePlaylists::CJobDeleteDevicePlaylists(CDeviceLibraryPlaylistFeeder* feeder, IJukebox* jukebox)
    : CJob(L"Deleting playlists"), m_feeder(feeder), m_jukebox(jukebox) {
  m_ids = m_feeder->GetSelectedIds();
  m_playlistNames.push_back(m_feeder->GetSelectedPlaylistName());
  SetState(Pending);
  SetProgress(0.0);
}

void CJobDeleteDevicePlaylists::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  InitLine(watch);
}

void CJobDeleteDevicePlaylists::Run() {
  if (m_ids.empty()) {
    Finish();
    return;
  }
  const size_t n = m_ids.size();
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Deleting " + std::to_wstring(n) + L" Playlist(s).");
  {
    jobs::CTransactionScope transaction(m_jukebox->GetDeviceLibrary(), L"Delete Job");
    WalkChunks(
        *this, m_ids, L"Deleting Playlist", [this] { return IsStopRequested(); },
        [this](const std::vector<int>& chunk) { m_feeder->RemoveDevicePlaylists(chunk); },
        [this](const std::wstring& text, double progress) {
          SetStatusText(text);
          SetProgress(progress);
        });
    transaction.Release();
  }
  Finish();
  PerfLine(Seconds(watch) + L" secs to delete " + std::to_wstring(n) + L" playlist from the database.");
  m_feeder->RefreshFull();
}

}  // namespace lumetra
