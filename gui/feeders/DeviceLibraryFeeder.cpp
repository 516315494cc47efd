// The portable library's feeder and the player's connection.
#include "gui/feeders/DeviceLibraryFeeder.h"

#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"
#include "gui/jobs/DeleteJobs.h"
#include "gui/jobs/DeviceJobs.h"
#include "gui/jobs/ImportJobs.h"
#include "library/IMediaEditor.h"
#include "portable/devicepath.h"
#include "shared/IApp.h"
#include "shared/IDeviceMgr.h"
#include "shared/IJukebox.h"
#include "shared/IMediaHelper.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/base.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <sstream>
#include <utility>

namespace lumetra {

namespace {

void DebugLine(const std::wstring& text) { OutputDebugStringW((text + L"\n").c_str()); }
std::wstring Handle(CMtpDevice* device) { return std::to_wstring(reinterpret_cast<uintptr_t>(device)); }

void Log(IApp* app, int type, const std::wstring& text) {
  if (app) app->GetLogStream(type) << text + L"\n";
}

const wchar_t* const kMediaKeys[] = {L"ALBUM_NAME",
                                     L"ALBUM_ID",
                                     L"ALBUM_MEDIA_COUNT",
                                     L"ALBUM_SORTFIELD",
                                     L"ALBUM_CONDUCTOR_ID",
                                     L"ALBUM_COMPOSER_ID",
                                     L"ALBUM_DURATION_MSECS",
                                     L"ALBUM_LIBRARY_VIEW",
                                     L"ALBUM_SIZE_BYTES",
                                     L"ALBUMART",
                                     L"ALBUM_ARTIST_ID",
                                     L"ALBUMARTIST_ID",
                                     L"ALBUMARTIST_ALBUM_ID",
                                     L"ALBUMARTIST_ARTIST_ID",
                                     L"ALBUMARTIST_MEDIA_COUNT",
                                     L"ARTIST_NAME",
                                     L"ARTIST_ID",
                                     L"ARTIST_ALBUM_COUNT",
                                     L"ARTIST_MEDIA_COUNT",
                                     L"ARTIST_SORTFIELD",
                                     L"ARTIST_DURATION_MSECS",
                                     L"ARTIST_LIBRARY_VIEW",
                                     L"ARTIST_SIZE_BYTES",
                                     L"AUTHOR",
                                     L"BEATS_PER_MINUTE",
                                     L"BITRATE_KBPS",
                                     L"BITS_PER_SAMPLE",
                                     L"COMMENT",
                                     L"COMPOSER_ID",
                                     L"COMPOSER_NAME",
                                     L"COMPOSER_LIBRARY_VIEW",
                                     L"COMPOSER_MEDIA_COUNT",
                                     L"COMPOSER_SORTFIELD",
                                     L"CONDUCTOR_ID",
                                     L"CONDUCTOR_LIBRARY_VIEW",
                                     L"CONDUCTOR_NAME",
                                     L"CONDUCTOR_MEDIA_COUNT",
                                     L"CONDUCTOR_SORTFIELD",
                                     L"CONTENT_PROVIDER",
                                     L"COPYRIGHT",
                                     L"CUSTOM1",
                                     L"CUSTOM2",
                                     L"CUSTOM3",
                                     L"DATE_ADDED",
                                     L"PROTECTED",
                                     L"DURATION_MSECS",
                                     L"EXPLICIT",
                                     L"FILE_ID",
                                     L"FORMAT_NAME",
                                     L"FORMAT_ID",
                                     L"FORMAT_LIBRARY_VIEW",
                                     L"FORMAT_MEDIA_COUNT",
                                     L"GENRE_NAME",
                                     L"GENRE_ID",
                                     L"GENRE_LIBRARY_VIEW",
                                     L"GENRE_MEDIA_COUNT",
                                     L"LABEL_ID",
                                     L"LABEL_LIBRARY_VIEW",
                                     L"LABEL_MEDIA_COUNT",
                                     L"LABEL_NAME",
                                     L"LANGUAGE",
                                     L"LAST_MODIFIED",
                                     L"LAST_PLAYED",
                                     L"LIBRARY_VIEW",
                                     L"MACHINEID",
                                     L"MOOD_NAME",
                                     L"MOOD_ID",
                                     L"MOOD_LIBRARY_VIEW",
                                     L"MOOD_MEDIA_COUNT",
                                     L"MEDIAARTIST_ID",
                                     L"MEDIA_ALBUM_ID",
                                     L"MEDIAARTIST_ARTIST_ID",
                                     L"MEDIAARTIST_MEDIA_ID",
                                     L"MEDIA_COMPOSER_ID",
                                     L"MEDIA_CONDUCTOR_ID",
                                     L"MEDIA_FORMAT_ID",
                                     L"MEDIA_LABEL_ID",
                                     L"MEDIAGENRE_ID",
                                     L"MEDIAGENRE_GENRE_ID",
                                     L"MEDIAGENRE_MEDIA_ID",
                                     L"MEDIA_ARTIST_ID",
                                     L"MEDIAMOOD_ID",
                                     L"MEDIAMOOD_MEDIA_ID",
                                     L"MEDIAMOOD_MOOD_ID",
                                     L"MEDIA_ID",
                                     L"EQ_SETTINGS",
                                     L"NUM_CHANNELS",
                                     L"PARENTAL_RATING",
                                     L"PERFORMANCE_ID",
                                     L"PERIOD",
                                     L"PLAY_COUNT",
                                     L"PLAYLIST_MEDIA_COUNT",
                                     L"PLAYLIST_ID",
                                     L"PLAYLIST_NAME",
                                     L"PLAYLISTMEDIA_ID",
                                     L"PLAYLISTMEDIA_PLAYLIST_ID",
                                     L"PLAYLISTMEDIA_MEDIA_ID",
                                     L"PLAYLISTMEDIA_ORDER",
                                     L"RATING",
                                     L"RELEASE_YEAR",
                                     L"SAMPLE_RATE_HZ",
                                     L"SIZE_BYTES",
                                     L"SKIP",
                                     L"SONG_ID",
                                     L"SORTFIELD",
                                     L"SUBTITLE",
                                     L"TITLE",
                                     L"TRACK_ID",
                                     L"TRACK_NUMBER",
                                     L"TYPE",
                                     L"DBSTATE",
                                     L"DB_VERSION",
                                     L"MEDIA_USER"};

// One name of a path on the player: no separator, not "." or "..", never empty.
std::wstring SafeName(const std::wstring& text) {
  std::wstring name;
  for (wchar_t c : text) name += (c == L'/' || c == L'\\' || c < 32) ? L'_' : c;
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  if (name.empty() || name == L"." || name == L"..") return L"Unknown";
  return name;
}

// A folder named after a tag: the characters of an address (& ? / : =) become "_" too.
std::wstring FolderName(const std::wstring& text) { return SafeName(lumetra::str::CanonicalizeURL(text)); }

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring Trim(const std::wstring& text) {
  size_t a = text.find_first_not_of(L" \t\r\n"), b = text.find_last_not_of(L" \t\r\n");
  return a == std::wstring::npos ? std::wstring() : text.substr(a, b - a + 1);
}

}  // namespace

CDeviceLibraryFeeder::CDeviceLibraryFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid,
                                           IJukebox* jukebox, IDeviceMgr* deviceMgr)
    : CDatabaseControlFeeder(app, host, grid, jukebox), m_deviceMgr(deviceMgr) {
  SetTableKind(kPortableView);
  Attach();
  if (jukebox && jukebox->GetLibrary())
    m_mediaEditor = lumetra::factory::CreateMediaEditor(app, jukebox->GetArtCacheMgr(), jukebox->GetLibrary());
  if (jukebox) SetLibrary(jukebox->GetDeviceLibrary());
  if (!m_deviceMgr) return;
  IDeviceMgr* m = m_deviceMgr;
  m_cookies = {
      m->OnConnect.Hook([this](CMtpDevice* d, const std::wstring& name, const std::wstring& id, uint32_t v) {
        OnConnect(d, name, id, v);
      }),
      m->OnConnectFailed.Hook([this](const std::wstring& reason, uint32_t v) { OnConnectFailed(reason, v); }),
      m->OnDeviceArrival.Hook([this](const std::wstring& name) { OnDeviceArrival(name); }),
      m->OnDeviceRemoval.Hook([this](const std::wstring& name) { OnDeviceRemoval(name); }),
      m->OnDisconnect.Hook([this](CMtpDevice* d) { OnDisconnect(d); }),
      m->OnScanBegin.Hook([this](CMtpDevice* d) { OnScanBegin(d); }),
      m->OnScanProgress.Hook(
          [this](CMtpDevice* d, const std::wstring& path, bool playlist, const std::vector<std::wstring>& text,
                 const AttributeMap& attributes) { OnScanProgress(d, path, playlist, text, attributes); }),
      m->OnScanEnd.Hook([this](CMtpDevice* d) { OnScanEnd(d); }),
      m->OnMediaTransferBegin.Hook(
          [this](CMtpDevice* d, const std::wstring& path, bool flag) { OnMediaTransferBegin(d, path, flag); }),
      m->OnMediaTransferProgress.Hook([this](CMtpDevice* d, const std::wstring& path, bool flag, const double& p) {
        OnMediaTransferProgress(d, path, flag, p);
      }),
      m->OnMediaTransferEnd.Hook([this](CMtpDevice* d, const std::wstring& path, bool flag, HRESULT result) {
        OnMediaTransferEnd(d, path, flag, result);
      }),
      m->OnDeviceProperties.Hook([this](CMtpDevice* d, const AttributeMap& p) { OnDeviceProperties(d, p); }),
      m->OnSizeStatistics.Hook([this](CMtpDevice* d, const uint64_t& t, const uint64_t& f, const uint64_t& b) {
        OnSizeStatistics(d, t, f, b);
      }),
  };
}

CDeviceLibraryFeeder::~CDeviceLibraryFeeder() {
  if (m_mediaEditor) lumetra::factory::DestroyMediaEditor(m_mediaEditor);
  m_mediaEditor = nullptr;
  Unhook();
  if (m_deviceMgr)
    if (CMtpDevice* device = m_device.exchange(nullptr)) m_deviceMgr->Disconnect(device);
  if (m_grid) m_grid->DetachFeeder();
}

void CDeviceLibraryFeeder::Unhook() {
  CDatabaseControlFeeder::Unhook();
  if (!m_deviceMgr || m_cookies.size() != 13) return;
  IDeviceMgr* m = m_deviceMgr;
  m->OnConnect.Unhook(m_cookies[0]);
  m->OnConnectFailed.Unhook(m_cookies[1]);
  m->OnDeviceArrival.Unhook(m_cookies[2]);
  m->OnDeviceRemoval.Unhook(m_cookies[3]);
  m->OnDisconnect.Unhook(m_cookies[4]);
  m->OnScanBegin.Unhook(m_cookies[5]);
  m->OnScanProgress.Unhook(m_cookies[6]);
  m->OnScanEnd.Unhook(m_cookies[7]);
  m->OnMediaTransferBegin.Unhook(m_cookies[8]);
  m->OnMediaTransferProgress.Unhook(m_cookies[9]);
  m->OnMediaTransferEnd.Unhook(m_cookies[10]);
  m->OnDeviceProperties.Unhook(m_cookies[11]);
  m->OnSizeStatistics.Unhook(m_cookies[12]);
  m_cookies.clear();
}

void CDeviceLibraryFeeder::DeleteSelected() { m_host->AddJob(new CJobDelete(this, m_jukebox, 2)); }

void CDeviceLibraryFeeder::DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>& paths) {
  m_host->AddJob(new CJobAddDriveTracks(this, m_jukebox, paths, 1));
  UpdateMetrics();
}

void CDeviceLibraryFeeder::Help() { m_host->PostDialog(L"DeviceLibraryManagerHelpDiag"); }

std::wstring CDeviceLibraryFeeder::GetCapacityText() {
  std::lock_guard<std::mutex> hold(m_nameLock);
  return m_capacityText;
}

void CDeviceLibraryFeeder::Save() {
  if (m_overCapacity.load())
    m_host->ShowDeviceLibraryManagerFull(GetCapacityText());
  else
    m_host->PostDialog(L"DeviceLibraryManagerSaveDiag");
}

void CDeviceLibraryFeeder::Cancel() {
  m_host->AddJob(new CJobCancelDeviceLibraryPendingChanges(this, m_jukebox));
  UpdateMetrics();
}

void CDeviceLibraryFeeder::ShowPortableMustSync() { m_host->PostDialog(L"DeviceLibraryManagerPortableMustSyncDiag"); }

void CDeviceLibraryFeeder::UpdateMetrics() {
  CDatabaseControlFeeder::UpdateMetrics();
  if (m_deviceMgr && m_device.load()) m_deviceMgr->GetSizeStatistics(m_device.load());
}

void CDeviceLibraryFeeder::LookForDevice() {
  if (m_connected.load() || m_connectPending.exchange(true)) return;
  m_host->AddGuiCommand(cmd::MakeCall([this] { InternalDeviceArrival(std::wstring()); }));
}

void CDeviceLibraryFeeder::SavePendingChanges() {
  if (!m_connected.load()) return;
  m_host->AddJob(new CJobSaveDeviceLibraryPendingChanges(this, m_jukebox));
  UpdateMetrics();
}

// ---- connection ------------------------------------------------------------------------------

void CDeviceLibraryFeeder::OnDeviceArrival(const std::wstring& name) {
  Log(m_app, IApp::LOGGER_DIAG, L"CDeviceLibraryFeeder::OnDeviceArrival(" + name + L")");
  m_host->AddGuiCommand(cmd::MakeCall([this, name] { InternalDeviceArrival(name); }));
}

void CDeviceLibraryFeeder::InternalDeviceArrival(const std::wstring& name) {
  DebugLine(L"InternalDeviceArrival()");
  if (m_connected.load() || !m_deviceMgr) return;
  lumetra::settings::CGlobalSettings settings;
  std::wstring vendor = settings.FindString(L"PORTABLE_VENDORID", L"7d5e");
  std::wstring product = settings.FindString(L"PORTABLE_PRODUCTID", L"fabf");
  std::wstring maker = settings.FindString(L"PORTABLE_MANUFACTURER", L"lumetra inc.");
  m_deviceMgr->Connect(name, vendor, product, maker);
}

std::wstring CDeviceLibraryFeeder::GetDeviceId() {
  std::lock_guard<std::mutex> hold(m_nameLock);
  return m_deviceId;
}

bool CDeviceLibraryFeeder::AccountMatches(const std::wstring& deviceId) {
  if (m_host->GetUserLevel() == -1) {
    Log(m_app, IApp::LOGGER_DIAG,
        L"User not logged in, will allow the portable to be used to transfer local tracks only");
    return true;
  }
  IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  std::wstring expected = radio ? radio->GetDeviceId() : std::wstring();
  Log(m_app, IApp::LOGGER_DIAG, L"OnConnect Expected Portable ID: " + expected);
  return !expected.empty() && (deviceId.empty() || deviceId == expected);
}

void CDeviceLibraryFeeder::ReopenLibrary(bool reopen) {
  ILibrary* library = m_library;
  if (!library) return;
  // No row query or tree operation may use the library while it is closed and opened again:
  // their locks, in their order.
  CSafeDbLock db(library);
  lumetra::thread::CLock tree(s_TreeLock);
  lumetra::win32::CStopwatch watch;
  library->Close();
  Log(m_app, IApp::LOGGER_PERF, std::to_wstring(watch.elapsed()) + L" secs to close local temp device database.");
  std::wstring path = m_app ? m_app->GetAppDataFile(L"devicelibrary.db") : std::wstring();
  if (!path.empty() && lumetra::file::DoesFileExist(path) && !DeleteFileW(path.c_str()))
    Log(m_app, IApp::LOGGER_DIAG, L"unable to delete device library: " + path);
  if (!reopen || path.empty()) return;
  lumetra::win32::CStopwatch open;
  library->Open(path);
  SetLibrary(library);
  Log(m_app, IApp::LOGGER_PERF, std::to_wstring(open.elapsed()) + L" secs to open local temp device database.");
}

void CDeviceLibraryFeeder::OnConnect(CMtpDevice* device, const std::wstring& name, const std::wstring& deviceId,
                                     uint32_t) {
  if (m_connected.load()) return;
  Log(m_app, IApp::LOGGER_DIAG, L"OnConnect Actual Portable ID: " + deviceId);
  bool match = AccountMatches(deviceId);
  {
    std::lock_guard<std::mutex> hold(m_nameLock);
    m_canonicalName = name;
  }
  m_connected = true;
  m_connectPending = false;
  m_host->FireDeviceConnectionEvent(true);
  ReopenLibrary(true);
  m_device = device;
  {
    std::lock_guard<std::mutex> hold(m_nameLock);
    m_deviceId = deviceId;
  }
  if (m_deviceMgr) m_deviceMgr->Scan(device);
  m_host->PostSkinEvent(L"OnDeviceChange", {{L"deviceconnected", L"1"}, {L"accountmatch", match ? L"1" : L"0"}});
  RefreshFull();
}

void CDeviceLibraryFeeder::OnConnectFailed(const std::wstring&, uint32_t version) {
  if (version < 0x80000) m_host->PostDialog(L"DeviceLibraryManagerWindowsMediaVersionDiag");
  m_connectPending = false;
}

void CDeviceLibraryFeeder::OnDeviceRemoval(const std::wstring& name) {
  Log(m_app, IApp::LOGGER_DIAG, L"CDeviceLibraryFeeder::OnDeviceRemoval(" + name + L")");
  m_host->AddGuiCommand(cmd::MakeCall([this, name] { InternalDeviceRemoval(name); }));
}

void CDeviceLibraryFeeder::InternalDeviceRemoval(const std::wstring& name) {
  DebugLine(L"InternalDeviceRemoval()");
  bool same;
  {
    std::lock_guard<std::mutex> hold(m_nameLock);
    same = name == m_canonicalName;
  }
  if (!m_connected.load() || !same) return;
  m_connected = false;
  if (m_deviceMgr) m_deviceMgr->Disconnect(m_device.load());
}

void CDeviceLibraryFeeder::OnDisconnect(CMtpDevice* device) {
  if (m_grid) m_host->AddGuiCommand(new cmd::CCommandScrollTo(m_grid, 0, 0));
  if (!device || device != m_device.load()) return;
  m_host->FireDeviceConnectionEvent(false);
  ReopenLibrary(false);
  m_device = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_nameLock);
    m_deviceId.clear();
  }
  m_host->PostSkinEvent(L"OnDeviceChange", {{L"deviceconnected", L"0"}});
  RefreshFull();
  m_connected = false;
  m_connectPending = false;
  m_host->PostSkinEvent(L"OnDismissPortableDialogs", {});
}

// ---- scan ------------------------------------------------------------------------------------

void CDeviceLibraryFeeder::OnScanBegin(CMtpDevice* device) {
  if (device != m_device.load()) return;
  DebugLine(L"OnScanBegin( " + Handle(device) + L")");
  GetLibrary()->GetTransaction(L"OnScanBegin()");
  m_host->PostSkinEvent(L"OnMTPBegin", {});
  // This scan's own completion: an earlier signal can never stand for it.
  m_scanDone = std::make_shared<CCompletion>();
  m_scannedPlaylists.clear();
  m_host->ShowSavedRadioTracksOnPortable(m_scanDone);
}

void CDeviceLibraryFeeder::AddMediaRowsAndRefresh(const std::wstring& url, const AttributeMap& attributes) {
  GetLibrary()->AddRadioTracks(m_tableKind, url, attributes);
  RefreshAndWait(true);
}

void CDeviceLibraryFeeder::OnScanProgress(CMtpDevice* device, const std::wstring& path, bool playlist,
                                          const std::vector<std::wstring>& references, const AttributeMap& attributes) {
  if (device != m_device.load()) return;
  if (playlist) {
    // the player's own playlist (path is its object's name): its title, else (none, or a path)
    // that name without its extension; listed at the scan's end, after the tracks it names
    auto title = attributes.find(L"TITLE");
    std::wstring name = title == attributes.end() ? std::wstring() : Trim(title->second);
    if (name.empty() || name.find(L'/') != std::wstring::npos) {
      size_t dot = path.find_last_of(L'.');
      name = dot == std::wstring::npos || dot == 0 ? path : path.substr(0, dot);
    }
    DebugLine(L"Device playlist: " + name + L", " + std::to_wstring(references.size()) + L" entries");
    if (!name.empty() && !references.empty()) m_scannedPlaylists.emplace_back(name, references);
    return;
  }
  IMediaHelper* helper = m_jukebox ? m_jukebox->GetMediaHelper() : nullptr;
  if (!helper || !helper->IsSupportedMedia(path, true)) return;
  AttributeMap map = attributes;
  size_t slash = path.find_last_of(L'/');
  std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = file.find_last_of(L'.');
  std::wstring title = dot == std::wstring::npos ? file : file.substr(0, dot);
  auto it = map.find(L"TITLE");
  std::wstring given = it == map.end() ? std::wstring() : Trim(it->second);
  if (it == map.end() || given.empty() || Lower(given) == L"n.a.") map[L"TITLE"] = title;
  map[L"URL"] = path;
  DebugLine(L"Adding device library file: " + path + L", title = " + map[L"TITLE"] + L", file title: " + title);
  AddMediaRowsAndRefresh(path, map);
  RefreshFull();
}

void CDeviceLibraryFeeder::OnScanEnd(CMtpDevice* device) {
  if (device != m_device.load()) return;
  // Bounded: a service that never answers must not hold the device worker and its transaction.
  std::shared_ptr<CCompletion> done = m_scanDone;
  if (done && !WaitFor(done, m_scanEndWait))
    Log(m_app, IApp::LOGGER_DIAG, L"OnScanEnd: the saved radio tracks did not arrive in time");
  DebugLine(L"OnScanEnd( " + Handle(device) + L")");
  for (const auto& [name, paths] : std::exchange(m_scannedPlaylists, {})) {
    try {
      GetLibrary()->AddPlaylist(name, paths);
    } catch (const err::CException& e) {
      // one of that name is listed already: the first stands
      Log(m_app, IApp::LOGGER_DIAG,
          L"OnScanEnd: the player's playlist " + name + L" is not listed: " + e.GetErrorString());
    }
  }
  try {
    GetLibrary()->ReleaseTransaction();
  } catch (...) {
    Log(m_app, IApp::LOGGER_DIAG, L"OnScanEnd: the scan's transaction could not be committed");
  }
  if (m_playlistFeeder) m_playlistFeeder->RefreshFull();
  m_host->PostSkinEvent(L"OnMTPEnd", {});
  if (m_deviceMgr) m_deviceMgr->GetSizeStatistics(device);
}

void CDeviceLibraryFeeder::OnDeviceProperties(CMtpDevice* device, const AttributeMap& properties) {
  if (device != m_device.load()) return;
  std::wstring text = L"==========================\nLumetra Portable Info     \n";
  for (const auto& [name, value] : properties) text += name + L" = " + value + L"\n";
  text += L"==========================";
  Log(m_app, IApp::LOGGER_ENV, text);
}

void CDeviceLibraryFeeder::OnSizeStatistics(CMtpDevice* device, uint64_t total, uint64_t freeBytes, uint64_t) {
  if (device != m_device.load() || !m_connected.load() || !m_library) return;
  const double gib = 1024.0 * 1024.0 * 1024.0;
  double totalGb = static_cast<double>(total) / gib, free = static_cast<double>(freeBytes);
  std::set<int> deletes;
  m_library->GetPendingDeletes(deletes);
  auto sizeOf = [&](const std::vector<int>& ids) {
    std::vector<std::vector<std::pair<int, std::wstring>>> filters;
    int32_t last = LevelCount() > 0 ? LevelCount() - 1 : 0;
    for (int id : ids) filters.push_back({{last, std::to_wstring(id)}});
    QueryResult result;
    m_library->GetMetrics(m_tableKind, {{L"MEDIA", L"SIZE_BYTES"}}, filters, result);
    return result.rows.empty() || result.rows[0].empty() ? 0.0 : std::wcstod(result.rows[0][0].c_str(), nullptr);
  };
  if (!deletes.empty()) free += sizeOf(std::vector<int>(deletes.begin(), deletes.end()));
  std::map<int, std::wstring> adds;
  m_library->GetPendingAdds(adds);
  if (!adds.empty()) {
    std::vector<int> ids;
    for (const auto& entry : adds) ids.push_back(entry.first);
    free -= sizeOf(ids);
  }
  double freeGb = free / gib, usedGb = totalGb - freeGb;
  double percent = totalGb != 0 ? usedGb / totalGb * 100.0 : 0.0;
  percent = std::max(0.0, percent);
  usedGb = std::max(0.0, usedGb);
  freeGb = std::max(0.0, freeGb);
  totalGb = std::max(0.0, totalGb);
  m_overCapacity = percent > 100.0;
  std::wostringstream capacity;
  capacity << totalGb << L" GB";
  {
    std::lock_guard<std::mutex> hold(m_nameLock);
    m_capacityText = capacity.str();
  }
  m_host->PostSkinEvent(L"OnDeviceLibraryStorageStatistics", {{L"percent", std::to_wstring(percent)},
                                                              {L"used", std::to_wstring(usedGb)},
                                                              {L"free", std::to_wstring(freeGb)},
                                                              {L"total", std::to_wstring(totalGb)}});
}

// ---- transfers -------------------------------------------------------------------------------

void CDeviceLibraryFeeder::GetMediaAttributes(AttributeMap& map, const std::wstring& source) {
  map.clear();
  for (const wchar_t* key : kMediaKeys) map[key] = std::wstring();
  IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  bool isRadio = radio && radio->IsRadioTrackUrl(source);
  if (m_mediaEditor) m_mediaEditor->GetAttributes(source, map, isRadio);
  if (isRadio) map[L"MEDIA_USER"] = m_host->GetUserName() + L"," + radio->GetDomain();
}

std::wstring CDeviceLibraryFeeder::GetDeviceFolder(const AttributeMap& map) {
  auto read = [&](const wchar_t* key) {
    auto it = map.find(key);
    return FolderName(it == map.end() ? std::wstring() : it->second);
  };
  return lumetra::portable::kDeviceRoot + L"Music/" + read(L"ARTIST_NAME") + L"/" + read(L"ALBUM_NAME");
}

std::wstring CDeviceLibraryFeeder::GetDevicePath(const AttributeMap& map, const std::wstring& source) {
  size_t slash = source.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? source : source.substr(slash + 1);
  return GetDeviceFolder(map) + L"/" + SafeName(name);
}

AttributeMap CDeviceLibraryFeeder::GetTrackNames(const std::wstring& devicePath) {
  AttributeMap names;
  ILibrary* library = m_library;
  if (!library || !m_connected.load()) return names;
  QueryParams params;
  params.levels = {{L"MEDIA", L"ARTIST_NAME", L"ALBUM_NAME"}};
  QueryResult result;
  try {
    library->Query(result, 0, nullptr, {{L"URL", devicePath}}, m_tableKind, params, std::wstring());
  } catch (const lumetra::err::CException& e) {
    Log(m_app, IApp::LOGGER_DIAG, L"GetTrackNames: " + e.GetErrorString());
    return names;
  }
  if (result.rows.empty() || result.rows[0].size() < 2) return names;
  names[L"ARTIST_NAME"] = result.rows[0][0];
  names[L"ALBUM_NAME"] = result.rows[0][1];
  return names;
}

int CDeviceLibraryFeeder::CopyToDevice(const std::vector<std::wstring>& sources) {
  if (!m_deviceMgr) return 0;
  CMtpDevice* device = m_device.load();
  IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  int handed = 0;
  for (const auto& source : sources) {
    if (radio && radio->IsRadioUrl(source)) {
      NoteTransfer(source);
      m_deviceMgr->OnMediaTransferBegin.Raise(device, source, false);
      m_host->CopySavedRadioTrackToPortable(source);
      m_deviceMgr->OnMediaTransferProgress.Raise(device, source, false, 100.0);
      m_deviceMgr->OnMediaTransferEnd.Raise(device, source, false, 0);
      ++handed;
      continue;
    }
    AttributeMap map;
    GetMediaAttributes(map, source);
    std::wstring ext = Lower(lumetra::str::GetExt(source));
    if (!ext.empty() && ext[0] == L'.') ext.erase(0, 1);
    static const std::map<std::wstring, std::wstring> kFormats = {
        {L"aac", L"47360"}, {L"mp3", L"12297"}, {L"wav", L"12296"}, {L"wma", L"47361"}};
    auto format = kFormats.find(ext);
    map[L"FORMAT_NAME"] = format == kFormats.end() ? std::wstring() : format->second;
    NoteTransfer(source);
    m_deviceMgr->CopyToDevice(device, source, GetDeviceFolder(map), map, true);
    ++handed;
  }
  RefreshFull();
  return handed;
}

std::vector<std::wstring> CDeviceLibraryFeeder::DeleteFromDevice(const std::vector<int>& ids, bool savedRadioTracks) {
  std::vector<std::wstring> handed;
  if (!m_deviceMgr) return handed;
  CMtpDevice* device = m_device.load();
  ILibrary* library = GetLibrary();
  m_selectedCount -= static_cast<int32_t>(ids.size());
  if (m_selectedCount.load() < 0) m_selectedCount = 0;
  IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  for (const auto& url : library->TranslateMediaIdToUrl(std::set<int>(ids.begin(), ids.end()))) {
    if (!radio || !radio->IsRadioTrackUrl(url)) {
      m_deviceMgr->Delete(device, url, true);
      m_deviceMgr->GetSizeStatistics(device);
      handed.push_back(url);
    } else if (savedRadioTracks) {
      m_host->RemoveRadioTrackFromPortable(url);
    }
  }
  for (int id : ids) library->DeleteMediaIDs(m_tableKind, {id}, 0);
  RefreshFull();
  return handed;
}

void CDeviceLibraryFeeder::OnMediaTransferBegin(CMtpDevice* device, const std::wstring& path, bool flag) {
  if (!IsOwnTransfer(device, path, flag, false)) return;
  DebugLine(L"CDeviceLibraryFeeder::OnMediaTransferBegin( " + Handle(device) + L", " + path + L")");
}

void CDeviceLibraryFeeder::OnMediaTransferProgress(CMtpDevice* device, const std::wstring& path, bool flag,
                                                   double progress) {
  if (!IsOwnTransfer(device, path, flag, false)) return;
  DebugLine(L"CDeviceLibraryFeeder::OnMediaTransferProgress( " + Handle(device) + L", " + path + L", " +
            std::to_wstring(progress) + L")");
}

void CDeviceLibraryFeeder::OnMediaTransferEnd(CMtpDevice* device, const std::wstring& path, bool flag, HRESULT result) {
  // Only the copies this feeder handed to the player (a saved radio track's among them): their
  // events name the PC source, which becomes the row of its place on the player. A copy from
  // the player is the library's.
  if (!IsOwnTransfer(device, path, flag, true)) return;
  IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  bool radioTrack = radio && radio->IsRadioTrackUrl(path);
  DebugLine(L"CDeviceLibraryFeeder::OnMediaTransferEnd( " + Handle(device) + L", " + path + L", " +
            std::to_wstring(result) + L")");
  if (result >= 0) {
    AttributeMap map;
    GetMediaAttributes(map, path);
    std::wstring url = radioTrack ? path : GetDevicePath(map, path);
    ILibrary* library = GetLibrary();
    library->GetTransaction(L"CDeviceLibraryFeeder::OnMediaTransferEnd Add");
    try {
      AddMediaRowsAndRefresh(url, map);
    } catch (...) {
      library->ReleaseTransaction();
      throw;
    }
    library->ReleaseTransaction();
  }
  if (m_deviceMgr) m_deviceMgr->GetSizeStatistics(device);
}

}  // namespace lumetra
