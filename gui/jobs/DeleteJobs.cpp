// Tracks and playlists deleted in chunks of 10 above 100 rows, one by one below.
#include "gui/jobs/DeleteJobs.h"

#include "gui/jobs/JobSupport.h"
#include "shared/IJukebox.h"

namespace lumetra {

using jobs::PerfLine;
using jobs::Seconds;

namespace {

// The three Init methods do nothing else: the constructors have already gathered the ids.
void InitLine(lumetra::win32::CStopwatch& watch) { PerfLine(Seconds(watch) + L" secs to initialize delete job."); }

}  // namespace

// ---- CDeleteJob ----------------------------------------------------------------------------

void CDeleteJob::RunDelete(const std::vector<int>& ids, const Steps& steps) {
  // An empty selection ends the job without entering Running, opening a transaction or calling
  // steps.after, so no refresh follows.
  if (ids.empty()) {
    Finish();
    return;
  }
  const size_t n = ids.size();
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Deleting " + std::to_wstring(n) + L" " + steps.what);
  {
    // This block closes before Finish, so the scope no longer holds the transaction when the job
    // reports its end and steps.after runs.
    jobs::CTransactionScope transaction(steps.library, steps.transaction);
    // a chunk handed to the library is always reported: no stop test after it
    jobs::WalkChunks(
        n, static_cast<size_t>(jobs::ChunkStep(n, 10, 100)), [this] { return IsStopRequested(); }, false,
        [&](size_t position, size_t count) {
          // The range is half open: with 250 ids and a step of 10, position 20 and count 10 hand
          // over the ids at indices 20 to 29.
          steps.deleteChunk(std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(position),
                                             ids.begin() + static_cast<std::ptrdiff_t>(position + count)));
        },
        [&](size_t done) {
          SetStatusText(std::wstring(steps.progressText) + L" (" + std::to_wstring(done) + L" of " +
                        std::to_wstring(n) + L")");
          // 30 of 250 gives 12 percent; n cannot be 0 here because the empty case returned at the
          // top.
          SetProgress(static_cast<double>(done) * 100.0 / static_cast<double>(n));
        });
    transaction.Release();
  }
  Finish();
  PerfLine(Seconds(watch) + L" secs to delete " + std::to_wstring(n) + steps.perfTail);
  // Runs after Finish, so a refresh works on the final rows. An empty function is skipped, as for
  // the playlist job, which passes nullptr.
  if (steps.after) steps.after();
}

// ---- CJobDelete ----------------------------------------------------------------------------

CJobDelete::CJobDelete(IFeederJobs* feeder, IJukebox* jukebox, int32_t deleteMode)
    : CDeleteJob(L"Deleting files"), m_feeder(feeder), m_jukebox(jukebox), m_deleteMode(deleteMode) {
  m_ids = m_feeder->GetSelectedIds(true);
  SetState(Pending);
  SetProgress(0.0);
}

CJobDelete::~CJobDelete() { KillThread(); }

void CJobDelete::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  InitLine(watch);
}

void CJobDelete::Run() {
  // The lambdas capture this and the steps are a temporary; both hold because RunDelete makes its
  // calls before it returns.
  RunDelete(m_ids, {L"File(s).", L"Deleting Files", m_feeder->GetLibrary(), L"Delete Job", L" songs from the database.",
                    [this](const std::vector<int>& chunk) { m_feeder->DeleteMediaIds(chunk, m_deleteMode); },
                    [this] { m_feeder->RefreshFull(); }});
}

// ---- CJobDeletePlaylist --------------------------------------------------------------------

CJobDeletePlaylist::CJobDeletePlaylist(IFeederJobs* feeder, IJukebox* jukebox)
    : CDeleteJob(L"Deleting files"), m_feeder(feeder), m_jukebox(jukebox) {
  m_ids = m_feeder->GetSelectedIds(true);
  SetState(Pending);
  SetProgress(0.0);
}

// Killed here and not left to a base class: m_ids is destroyed before the base destructors run,
// while RunDelete reads it by reference.
CJobDeletePlaylist::~CJobDeletePlaylist() { KillThread(); }

// CJob::Cancel is not called, so the chunk walk goes on and the next chunk done overwrites this 0.
void CJobDeletePlaylist::Cancel() { SetProgress(0.0); }

void CJobDeletePlaylist::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  InitLine(watch);
}

void CJobDeletePlaylist::Run() {
  RunDelete(m_ids, {L"Playlist(s).", L"Deleting Files", m_jukebox->GetLibrary(), L"Delete Playlist",
                    L" playlists from the database.",
                    [this](const std::vector<int>& chunk) { m_feeder->RemovePlaylistsAndRefresh(chunk); }, nullptr});
}

// ---- CJobDeleteDevicePlaylists -------------------------------------------------------------

CJobDeleteDevicePlaylists::CJobDeleteDevicePlaylists(IDevicePlaylistFeederJobs* feeder, IJukebox* jukebox)
    : CDeleteJob(L"Deleting playlists"), m_feeder(feeder), m_jukebox(jukebox) {
  m_ids = m_feeder->GetSelectedIds(true);
  m_playlistNames.push_back(m_feeder->GetSelectedPlaylistName());
  SetState(Pending);
  SetProgress(0.0);
}

// Same rule as the other two jobs: the thread must end while m_ids still exists.
CJobDeleteDevicePlaylists::~CJobDeleteDevicePlaylists() { KillThread(); }

void CJobDeleteDevicePlaylists::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  InitLine(watch);
}

// The transaction is opened on the device library here, where CJobDelete uses its feeder's
// library.
void CJobDeleteDevicePlaylists::Run() {
  RunDelete(m_ids, {L"Playlist(s).", L"Deleting Playlist", m_jukebox->GetDeviceLibrary(), L"Delete Job",
                    L" playlist from the database.",
                    [this](const std::vector<int>& chunk) { m_feeder->RemoveDevicePlaylists(chunk); },
                    [this] { m_feeder->RefreshFull(); }});
}

}  // namespace lumetra
