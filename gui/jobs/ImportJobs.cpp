// Files, folders, playlists, drives and saved radio tracks into a library, in chunks inside one
// transaction, each chunk waiting for the grid's refresh.
#include "gui/jobs/ImportJobs.h"

#include "gui/jobs/JobSupport.h"
#include "portable/devicepath.h"
#include "shared/IJukebox.h"
#include "shared/IMediaHelper.h"
#include "shared/IPlayer.h"
#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/file.h>
#include <win/shell.h>

#include <filesystem>
#include <functional>

namespace lumetra {

using jobs::PerfLine;
using jobs::Seconds;

namespace {

// The constructors of all four jobs below pass this one name, so the name alone does not tell the
// jobs apart.
const wchar_t kAddName[] = L"Adding files";

// UTF-8 here has to match the code page with which Resolved turns the canonical path back, or
// names outside ASCII would no longer compare equal.
std::string Narrow(const std::wstring& text) { return lumetra::str::ConvertW2A(text, CP_UTF8); }

// The mount point of the file system a path lives on; empty when it cannot be told.
std::wstring VolumeOf(const std::wstring& path) {
  // A mount point too long for the buffer makes the call fail and so counts as unknown. Callers
  // treat an empty answer as "cannot tell": Walk then refuses nothing on account of its volume,
  // and IgnoredFolders leaves out the search for mounts.
  wchar_t volume[MAX_PATH] = {};
  return GetVolumePathNameW(path.c_str(), volume, MAX_PATH) ? std::wstring(volume) : std::wstring();
}

// A portable's path ("device:/..."): never opened as a PC file or folder, whatever one of that
// name holds here. Its tracks are kept as they are (the copy-from-device jobs collect them);
// its folders are not walked and its playlists not expanded.

// The folder with its links resolved; empty when that fails (gone, unreadable).
std::wstring Resolved(const std::wstring& path) {
  // The overload with an error code reports a missing or unreadable path by value, where the other
  // one would throw out of the walk.
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(Narrow(path)), error);
  return error ? std::wstring() : lumetra::str::ConvertA2W(real.string(), CP_UTF8);
}

// True for the folder itself and for what lies below it. The slash is added before the comparison
// so that "/music2/a" is not taken to be inside "/music"; a folder of "/" already ends in one and
// is used as it is. An empty path, the result of a failed Resolved, is inside nothing.
bool IsInside(const std::wstring& path, const std::wstring& folder) {
  if (path.empty() || folder.empty()) return false;
  if (path == folder) return true;
  return jobs::StartsWith(path, folder.back() == L'/' ? folder : folder + L"/");
}

// A chunk of files position to position + count - 1.
template <class T>
std::vector<T> Slice(const std::vector<T>& items, size_t position, size_t count) {
  // There is no bounds check: position + count must not go past the end of items. The chunk is a
  // copy, so the full list stays intact for the chunks that follow.
  return std::vector<T>(items.begin() + static_cast<std::ptrdiff_t>(position),
                        items.begin() + static_cast<std::ptrdiff_t>(position + count));
}

// Builds the status text, for example "Adding Files (20 of 45)".
std::wstring Counted(const wchar_t* what, size_t done, size_t n) {
  return std::wstring(what) + L" (" + std::to_wstring(done) + L" of " + std::to_wstring(n) + L")";
}

double Percent(size_t done, size_t n) { return static_cast<double>(done) * 100.0 / static_cast<double>(n); }

// The file chunks of the two file adds, each handed to the feeder, which waits for the grid.
void AddFileChunks(IFeederJobs* feeder, const std::vector<std::wstring>& files, size_t step, int32_t pending,
                   const std::function<bool()>& stopRequested, const std::function<void(size_t done)>& report) {
  // The pending value reaches the feeder unchanged with each chunk: CJobAdd passes 0,
  // CJobAddDriveTracks the mode it was constructed with.
  jobs::WalkChunks(
      files.size(), step, stopRequested, true,
      [&](size_t position, size_t count) { feeder->AddAndRefresh(Slice(files, position, count), pending); }, report);
}

}  // namespace

// ---- collection ----------------------------------------------------------------------------

void CFileCollector::Expand(const std::wstring& playlist) {
  // Both lists grow together, so entry i of playlistContents belongs to entry i of playlistFiles;
  // CJobAdd::Run relies on that pairing. A playlist that expands to nothing is recorded too, with
  // empty contents. The entries stay out of files, which holds only tracks found or named on their
  // own.
  std::vector<std::wstring> entries;
  m_helper->ExpandPlaylist(playlist, entries, true);
  playlistContents.push_back(entries);
  playlistFiles.push_back(playlist);
}

// Appends to the three result lists in the order of the given paths and does not look for
// duplicates: a file named both by itself and through its folder is listed twice.
void CFileCollector::Collect(const std::vector<std::wstring>& paths) {
  files.reserve(paths.size());
  for (const std::wstring& path : paths) {
    // A stop keeps what was collected so far; CJobAdd::Run asks for the stop again before it
    // writes any of it.
    if (m_job->IsStopRequested()) break;
    // Has to come ahead of the directory and playlist tests, since those would look the path up on
    // the PC.
    if (portable::IsDevicePath(path)) {
      if (!m_helper->IsPlaylistFile(path) && m_helper->IsSupportedMedia(path, false)) files.push_back(path);
      continue;
    }
    if (lumetra::file::IsDirectory(path)) {
      lumetra::file::CFinder finder(path, false, true);
      // An empty string from the finder ends the walk. The stop is asked for at each file because
      // a single folder can hold a whole collection.
      for (std::wstring found = finder.Next(); !found.empty() && !m_job->IsStopRequested(); found = finder.Next()) {
        // Inside a folder the media test comes first, so a playlist is expanded only when the
        // helper also counts it as supported media. A playlist named directly is expanded without
        // that test.
        if (!m_helper->IsSupportedMedia(found, false)) continue;
        if (m_helper->IsPlaylistFile(found))
          Expand(found);
        else
          files.push_back(found);
      }
    } else if (m_helper->IsPlaylistFile(path)) {
      Expand(path);
    } else if (m_helper->IsSupportedMedia(path, false)) {
      files.push_back(path);
    }
  }
}

// ---- CJobAdd -------------------------------------------------------------------------------

CJobAdd::CJobAdd(IFeederJobs* feeder, IJukebox* jukebox, const std::vector<std::wstring>& paths)
    : CJob(kAddName), m_feeder(feeder), m_jukebox(jukebox), m_paths(paths) {
  // Read once per job: a changed setting takes effect with the next job constructed, not with one
  // already waiting.
  lumetra::settings::CGlobalSettings settings;
  m_chunkSize = settings.FindInt(L"debug.AddChunkSize", 10);
  m_chunkThreshold = settings.FindInt(L"debug.AddChunkThreshold", 100);
  SetState(Pending);
  SetProgress(0.0);
}

// The worker thread uses this class's members and overrides, so it must end here, while they still
// exist; the base destructor would be too late. The other jobs' destructors do the same for the
// same reason.
CJobAdd::~CJobAdd() { KillThread(); }

void CJobAdd::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  m_files.clear();
  CFileCollector collector(m_feeder->GetMediaHelper(), this);
  collector.Collect(m_paths);
  m_files = std::move(collector.files);
  m_playlistContents = std::move(collector.playlistContents);
  m_playlistFiles = std::move(collector.playlistFiles);
  // The paths are used up: a second Init would collect from nothing and leave the job empty.
  m_paths.clear();
  PerfLine(Seconds(watch) + L" secs to initialize add job.");
}

void CJobAdd::Run() {
  // Playlists without any loose files are work enough. With neither, or after a stop, the job ends
  // without entering Running and without a transaction.
  if ((m_files.empty() && m_playlistContents.empty()) || IsStopRequested()) {
    Finish();
    return;
  }
  const size_t n = m_files.size();
  const size_t step = static_cast<size_t>(jobs::ChunkStep(n, m_chunkSize, m_chunkThreshold));
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Adding " + std::to_wstring(n) + L" File(s).");
  // Covers the file chunks and the playlists after them.
  jobs::CTransactionScope transaction(m_jukebox->GetLibrary(), L"Add Job");
  AddFileChunks(
      m_feeder, m_files, step, 0, [this] { return IsStopRequested(); },
      [&](size_t done) {
        SetStatusText(Counted(L"Adding Files", done, n));
        SetProgress(Percent(done, n));
      });
  // Playlists follow the files and are not part of n, so the counts and the percentage speak of
  // loose files only. The check against both sizes keeps the loop within the shorter list.
  if (!m_playlistContents.empty() && !m_playlistFiles.empty())
    for (size_t i = 0; i < m_playlistContents.size() && i < m_playlistFiles.size(); ++i)
      m_feeder->AddPlaylistAndRefresh(m_playlistContents[i], m_playlistFiles[i]);
  // Released ahead of Finish, so that the job does not count as finished while it still holds the
  // transaction.
  transaction.Release();
  Finish();
  PerfLine(Seconds(watch) + L" secs to add " + std::to_wstring(n) + L" tracks to database.");
}

// ---- CJobAddDriveTracks --------------------------------------------------------------------

CJobAddDriveTracks::CJobAddDriveTracks(IFeederJobs* feeder, IJukebox* jukebox, const std::vector<std::wstring>& roots,
                                       int32_t pendingMode)
    : CJob(kAddName),
      m_feeder(feeder),
      m_jukebox(jukebox),
      m_roots(roots),
      m_pendingMode(pendingMode),
      m_volumeOf(VolumeOf) {
  SetState(Pending);
  SetProgress(0.0);
}

CJobAddDriveTracks::~CJobAddDriveTracks() { KillThread(); }

// Collects the folders a walk of root must not enter: the shell's special folders and the mounts
// below root. The mounts carry no closing slash, and root itself is not added as one.
std::vector<std::wstring> CJobAddDriveTracks::IgnoredFolders(const std::wstring& root) {
  std::vector<std::wstring> folders;
  // the recycle bin, the system and program folders, the history and internet caches, the
  // internet (no folder), the roaming and local application data, where the shell has them
  for (int csidl : {CSIDL_BITBUCKET, CSIDL_WINDOWS, CSIDL_PROGRAM_FILES, CSIDL_HISTORY, CSIDL_INTERNET_CACHE,
                    CSIDL_INTERNET, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA}) {
    // Cleared on each pass, so the test of the first character cannot see the previous folder's
    // path. FALSE asks the shell not to create a folder that is missing.
    wchar_t folder[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE) && folder[0]) folders.push_back(folder);
  }
  // Every other volume mounted below the root: a walk stays on the root's file system.
  std::wstring base = root;
  while (base.size() > 1 && base.back() == L'/') base.pop_back();
  std::wstring volume = VolumeOf(base);
  wchar_t point[MAX_PATH] = {};
  // An unknown volume and a volume without mount points both end up as the invalid handle, and
  // then only the shell's folders are returned.
  HANDLE search = volume.empty() ? INVALID_HANDLE_VALUE : FindFirstVolumeMountPointW(volume.c_str(), point, MAX_PATH);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Mount points come relative to their volume: volume "/" and point "mnt/usb/" join to
      // "/mnt/usb/", which the next line trims to "/mnt/usb".
      std::wstring mounted = volume + point;
      while (mounted.size() > 1 && mounted.back() == L'/') mounted.pop_back();
      // Only mounts strictly below the root count. For base "/music", "/music/usb" is kept while
      // "/musical" and "/mnt/usb" are not. The root "/" needs its own case because base + "/"
      // would be "//", which no mounted path starts with.
      if (mounted != base && (base == L"/" || jobs::StartsWith(mounted, base + L"/"))) folders.push_back(mounted);
    } while (FindNextVolumeMountPointW(search, point, MAX_PATH));
    FindVolumeMountPointClose(search);
  }
  return folders;
}

// Appends to m_files the supported files below one folder. Folders are held back twice, by name
// through the finder's ignore list and by their real location through the folder filter; files are
// then tested for type, size and volume.
void CJobAddDriveTracks::Walk(const std::wstring& given) {
  // "/music/" walks as "/music": the ignored folders are named without a closing slash
  std::wstring root = given;
  while (root.size() > 1 && root.back() == L'/') root.pop_back();
  IMediaHelper* helper = m_feeder->GetMediaHelper();
  lumetra::file::CFinder finder(root, false, true);
  // Needed to recognise an ignored folder that contains the root. With root "/windows/media",
  // keeping "/windows" in realIgnored would make the filter refuse every folder below the root. If
  // the root cannot be resolved, no ignored folder is dropped for this reason.
  const std::wstring realRoot = Resolved(root);
  std::vector<std::wstring> realIgnored;
  for (const std::wstring& folder : IgnoredFolders(root)) {
    finder.Ignore(folder);
    finder.Ignore(L"/" + folder);  // the form a walk of "/" builds
    std::wstring real = Resolved(folder);
    // one that holds the root itself leaves the walk alone, as the finder's own list does
    if (!real.empty() && !IsInside(realRoot, real)) realIgnored.push_back(real);
  }
  // Asked through the member, which the constructor sets to VolumeOf. IgnoredFolders calls
  // VolumeOf directly, so giving the member another function does not change the list of mounts.
  const std::wstring rootVolume = m_volumeOf(root);
  auto elsewhere = [&](const std::wstring& path) {
    // An unknown volume, of the root here or of the path below, counts as the same one: a failed
    // query must not drop music from the walk.
    if (rootVolume.empty()) return false;
    std::wstring volume = m_volumeOf(path);
    return !volume.empty() && volume != rootVolume;
  };
  // The finder follows linked folders: each folder is judged by where it leads, so a link into
  // an ignored folder or onto another mount is passed over like its target.
  finder.SetFolderFilter([&](const std::wstring& folder) {
    if (elsewhere(folder)) return false;
    // A folder that cannot be resolved gives an empty string, which IsInside answers with false,
    // so the ignored list does not refuse it.
    std::wstring real = Resolved(folder);
    for (const std::wstring& ignored : realIgnored)
      if (IsInside(real, ignored)) return false;
    return true;
  });
  for (std::wstring found = finder.Next(); !found.empty() && !IsStopRequested(); found = finder.Next()) {
    if (!helper->IsSupportedMedia(found, false)) continue;
    // A file of exactly the minimum size is kept. The limit holds for walked files only; one given
    // directly as a root is taken by Init whatever its size.
    if (lumetra::file::GetFileSizeBytes(found) < m_minimumSize) continue;
    // a linked file may lead onto another file system
    if (elsewhere(found)) continue;
    if (jobs::StartsWith(found, L"//")) found.erase(0, 1);  // a walk of "/" doubles the first slash
    m_files.push_back(found);
  }
}

// The roots are kept and m_files is emptied first, so running Init again builds the list afresh
// instead of doubling it.
void CJobAddDriveTracks::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  m_files.clear();
  IMediaHelper* helper = m_feeder->GetMediaHelper();
  for (const std::wstring& root : m_roots) {
    if (IsStopRequested()) break;
    if (portable::IsDevicePath(root)) {
      if (!helper->IsPlaylistFile(root) && helper->IsSupportedMedia(root, false)) m_files.push_back(root);
      continue;
    }
    if (lumetra::file::IsDirectory(root)) {
      Walk(root);
    } else if (helper->IsPlaylistFile(root)) {
      // The entries join the plain tracks in m_files: unlike CJobAdd, this job creates no playlist
      // in the library, and the entries do not pass Walk's size and volume tests.
      helper->ExpandPlaylist(root, m_files, true);
    } else if (helper->IsSupportedMedia(root, false)) {
      m_files.push_back(root);
    }
  }
  PerfLine(Seconds(watch) + L" secs to initialize add job.");
}

void CJobAddDriveTracks::Run() {
  // Returns before the begin event is posted, so a job without work raises neither of the two skin
  // events.
  if (m_files.empty() || IsStopRequested()) {
    Finish();
    return;
  }
  const size_t n = m_files.size();
  const size_t step = static_cast<size_t>(jobs::ChunkStep(n, m_chunkSize, m_chunkThreshold));
  lumetra::win32::CStopwatch watch;
  jobs::PostSkinEvent(m_feeder->GetJobHost(), L"OnAddDriveTracksBegin");
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Adding " + std::to_wstring(n) + L" Song(s).");
  {
    jobs::CTransactionScope transaction(m_feeder->GetLibrary(), L"Add Job");
    AddFileChunks(
        m_feeder, m_files, step, m_pendingMode, [this] { return IsStopRequested(); },
        [&](size_t done) {
          SetStatusText(Counted(L"Adding Files", done, n));
          SetProgress(Percent(done, n));
        });
    transaction.Release();
  }
  // Posted after the inner scope has closed the transaction. A stop only cuts the chunk walk short
  // and still comes through here, so a begin event is followed by its end event in that case too.
  jobs::PostSkinEvent(m_feeder->GetJobHost(), L"OnAddDriveTracksEnd");
  Finish();
  PerfLine(Seconds(watch) + L" secs to add " + std::to_wstring(n) + L" song(s) to database.");
}

// ---- CJobAddRadioTrack ---------------------------------------------------------------------

CJobAddRadioTrack::CJobAddRadioTrack(IFeederJobs* feeder, IJukebox* jukebox, const std::wstring& url,
                                     const FeederAttributes& attributes)
    : CJob(kAddName), m_feeder(feeder), m_jukebox(jukebox), m_url(url), m_attributes(attributes) {
  SetState(Pending);
  SetProgress(0.0);
}

CJobAddRadioTrack::~CJobAddRadioTrack() { KillThread(); }

// Nothing to collect: the address and its attributes came with the constructor.
void CJobAddRadioTrack::Init() { SetState(Initializing); }

void CJobAddRadioTrack::Run() {
  if (m_url.empty()) {
    Finish();
    return;
  }
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Adding 1 Song.");
  jobs::CTransactionScope transaction(m_jukebox->GetLibrary(), L"Add Job");
  // One call does the whole write and returns after the refresh, so there are no chunks and no
  // progress between the start and Finish.
  m_feeder->AddRadioTracksAndRefresh(m_attributes, m_url);
  transaction.Release();
  Finish();
  PerfLine(Seconds(watch) + L" secs to add 1 song to database.");
}

// ---- CJobAddSavedRadioTracks ---------------------------------------------------------------

CJobAddSavedRadioTracks::CJobAddSavedRadioTracks(IFeederJobs* feeder, IJukebox* jukebox, IRadio* radio,
                                                 const std::wstring& user)
    : CJob(kAddName), m_feeder(feeder), m_jukebox(jukebox), m_radio(radio), m_user(user) {
  SetState(Pending);
  SetProgress(0.0);
}

CJobAddSavedRadioTracks::~CJobAddSavedRadioTracks() { KillThread(); }

// Works from its arguments alone. The stream has no file to measure, so the size is estimated at
// 128,000 bits a second: a track of 200 seconds gets 200,000 ms and 200 * 128000 / 8 = 3,200,000
// bytes.
FeederAttributes CJobAddSavedRadioTracks::TrackAttributes(IRadio* radio, const std::wstring& user,
                                                          const SavedRadioTrack& track) {
  // Widened before the products are formed: in 32 bits, seconds * 128000 would overflow from
  // 16,778 seconds on.
  int64_t seconds = track.length;
  return {{L"MEDIA_USER", user},
          {L"URL", radio->GetRadioTrackUrl(track.tid)},
          {L"ARTIST_NAME", track.artist},
          {L"ALBUM_NAME", track.album},
          {L"TITLE", track.title},
          {L"TYPE", L"radio"},
          {L"DURATION_MSECS", std::to_wstring(seconds * 1000)},
          {L"SIZE_BYTES", std::to_wstring(seconds * 128000 / 8)}};
}

void CJobAddSavedRadioTracks::Init() {
  SetState(Initializing);
  lumetra::win32::CComInit com;  // the service request runs on this thread
  // Taken before the request and only stored once Run is through. A time taken after the answer
  // could skip over changes made while the request was running.
  m_syncTime = lumetra::date::GetLastModifiedTime();
  // The key holds the user's name, so each user has a separate sync time; StoreSyncTime must build
  // the same key.
  std::wstring last = lumetra::settings::CUserSettings().FindString((m_user + L",lmtime").c_str(), L"");
  m_radio->GetSavedTracks(m_saved, m_deleted, last, false);
}

// Writes the time Init noted, not the time of this call.
void CJobAddSavedRadioTracks::StoreSyncTime() {
  lumetra::settings::CUserSettings().SetString((m_user + L",lmtime").c_str(), m_syncTime.c_str());
}

void CJobAddSavedRadioTracks::Run() {
  lumetra::win32::CStopwatch watch;
  // Copied into vectors because the chunk walk addresses its items by position.
  std::vector<SavedRadioTrack> saved(m_saved.begin(), m_saved.end());
  std::vector<SavedRadioTrack> deleted(m_deleted.begin(), m_deleted.end());
  const size_t a = saved.size(), d = deleted.size();
  // An empty answer still moves the sync time on, but opens no transaction and leaves the player's
  // state alone.
  if (a == 0 && d == 0) {
    Finish();
    StoreSyncTime();
    return;
  }
  SetState(Running);
  SetProgress(0.0);
  {
    jobs::CTransactionScope transaction(m_jukebox->GetLibrary(), L"Updating saved radio tracks");
    // Shared by both walks, so a stop that arrives during the adds is seen by the deletes as well.
    auto stop = [this] { return IsStopRequested(); };
    if (a > 0) {
      SetStatusText(L"Adding " + std::to_wstring(a) + L" Song(s).");
      jobs::WalkChunks(
          a, static_cast<size_t>(jobs::ChunkStep(a, m_chunkSize, m_chunkThreshold)), stop, true,
          [&](size_t position, size_t count) {
            std::vector<FeederAttributes> items;
            for (size_t i = position; i < position + count; ++i)
              items.push_back(TrackAttributes(m_radio, m_user, saved[i]));
            if (!items.empty()) m_feeder->AddMetadataAndRefresh(items);
          },
          [&](size_t done) {
            SetStatusText(Counted(L"Adding Songs", done, a));
            SetProgress(Percent(done, a));
          });
    }
    if (d > 0) {
      SetStatusText(L"Deleting " + std::to_wstring(d) + L" Song(s).");
      jobs::WalkChunks(
          d, static_cast<size_t>(jobs::ChunkStep(d, m_chunkSize, m_chunkThreshold)), stop, true,
          [&](size_t position, size_t count) {
            // Built by the same call that fills the URL attribute in TrackAttributes, so a
            // deletion names the address under which the track was added.
            std::vector<std::wstring> urls;
            for (size_t i = position; i < position + count; ++i)
              urls.push_back(m_radio->GetRadioTrackUrl(deleted[i].tid));
            m_feeder->DeleteUrlsAndRefresh(urls);
          },
          [&](size_t done) {
            // Counted against d alone: when there were adds before, the progress starts over for
            // the deletions.
            SetStatusText(Counted(L"Deleting Songs", done, d));
            SetProgress(Percent(done, d));
          });
    }
    transaction.Release();
  }
  // Runs after the transaction is released, and also when a stop cut the walks short, since some
  // chunks may already have been written. Without a player there is nothing to reset.
  if (IPlayer* player = m_jukebox->GetPlayer()) player->ResetLocalPlayState();
  // Must precede the test below, because IsDone reads the state in which Finish leaves the job.
  Finish();
  // A cancelled or killed sync leaves tracks behind: only a complete one moves the time of the
  // next ask (a kill ends the job done, so done alone does not say it ran to its end).
  if (IsDone() && !IsStopRequested()) StoreSyncTime();
  PerfLine(Seconds(watch) + L" secs to update " + std::to_wstring(a + d) + L" song(s) to database.");
}

}  // namespace lumetra
