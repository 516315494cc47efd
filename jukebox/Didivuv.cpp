// The jukebox object: the main program's core components, made in dependency order with a
// timing line for each on the performance log, and taken down in the reverse order.
#include "jukebox/Didivuv.h"

#include "jukebox/ArtCacheMgr.h"
#include "jukebox/radio/Radio.h"
#include "shared/IDeviceMgr.h"
#include "shared/ILibrary.h"
#include "shared/IPlayer.h"
#include "shared/MediaHelper.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.win32.h"

#include <memory>

namespace lumetra {

namespace {
// Builds the components one at a time into raw pointers and hands them out through getters. Later
// components are given earlier ones: both libraries take the art cache, the device library takes
// the device manager, and the player takes the radio. The same pointers record how far
// construction got, so Teardown() serves both the destructor and a constructor that fails midway.
// A component's getter returns null until that component is built.
const int kDiagnostics = 1;
const int kPerformance = 2;
}  // namespace

CJukebox::CJukebox(IApp* app, const std::wstring& databasePath, const std::wstring& deviceDatabasePath)
    : m_app(app), m_databasePath(databasePath), m_deviceDatabasePath(deviceDatabasePath) {
  try {
    lumetra::win32::CStopwatch stopwatch;
    m_artCache = std::make_unique<CArtCacheMgr>().release();
    lumetra::logger::CLogStream perf = m_app->GetLogStream(kPerformance);

    m_library = lumetra::factory::CreateLibrary(m_app, m_artCache);
    if (!m_library) LUMETRA_THROW_MSG(L"bad lib ptr.");
    perf << stopwatch.elapsed() << L" secs to create library: " << L"\n";
    stopwatch.reset();

    // The device manager has no timing line of its own, so its cost is counted in the device
    // library's figure.
    m_deviceMgr = lumetra::factory::CreateDeviceMgr(m_app);
    if (!m_deviceMgr) LUMETRA_THROW_MSG(L"unable to create device manager.");
    m_deviceLibrary = lumetra::factory::CreateDeviceLibrary(m_app, m_artCache, m_deviceMgr);
    if (!m_deviceLibrary) LUMETRA_THROW_MSG(L"bad device lib ptr.");
    perf << stopwatch.elapsed() << L" secs to create device library: " << L"\n";
    stopwatch.reset();

    if (m_databasePath.empty()) m_databasePath = m_app->GetAppDataFile(L"library.db");
    // Written before Open(), so when the open throws, the file it was trying has already been
    // named.
    m_app->GetLogStream(kDiagnostics) << L"loaded database file: " << m_databasePath << L"\n";
    m_library->Open(m_databasePath);
    perf << stopwatch.elapsed() << L" secs to open database." << L"\n";
    stopwatch.reset();

    if (m_deviceDatabasePath.empty()) m_deviceDatabasePath = m_app->GetAppDataFile(L"devicelibrary.db");
    m_app->GetLogStream(kDiagnostics) << L"loaded device database file: " << m_deviceDatabasePath << L"\n";
    m_deviceLibrary->Open(m_deviceDatabasePath);
    perf << stopwatch.elapsed() << L" secs to open device database." << L"\n";
    stopwatch.reset();

    // The helper receives this object half-built: its constructor must not count on GetRadio() or
    // GetPlayer(), which are both still null here.
    m_mediaHelper = std::make_unique<CMediaHelper>(this).release();
    if (!m_mediaHelper) LUMETRA_THROW_MSG(L"bad media helper ptr.");
    perf << stopwatch.elapsed() << L" secs to create media helper." << L"\n";
    stopwatch.reset();

    m_radio = std::make_unique<CRadio>(m_app).release();
    if (!m_radio) LUMETRA_THROW_MSG(L"bad radio ptr.");

    m_player = lumetra::factory::CreatePlayer(m_app, m_radio, nullptr);
    if (!m_player) LUMETRA_THROW_MSG(L"bad player ptr.");
    perf << stopwatch.elapsed() << L" secs to create player." << L"\n";
    stopwatch.reset();
  } catch (...) {
    // no destructor runs for a half-built object: without this every component made so far
    // (open databases, the radio client's threads) would be left behind
    Teardown();
    // Teardown() swallows the failures of its own steps, so the caller gets the exception that
    // stopped construction.
    throw;
  }
}

CJukebox::~CJukebox() { Teardown(); }

// Each block runs only for a pointer that is set, so this works from any stage of construction. If
// CreateDeviceLibrary() returns null, for example, the player, radio, helper and device library
// blocks are skipped, and the library, device manager and art cache are taken down.
void CJukebox::Teardown() {
  // A failing step must neither stop the ones after it nor leave a destructor.
  auto step = [](auto&& run) {
    try {
      run();
    } catch (...) {
      OutputDebugStringW(L"lumetra.jukebox: a tear-down step of the jukebox object failed\n");
    }
  };
  if (m_player) {
    step([this] { lumetra::factory::DestroyPlayer(m_player); });
    // Cleared even when the step failed, so a component is never destroyed twice; while the step
    // runs, GetPlayer() still returns the old pointer.
    m_player = nullptr;
  }
  if (m_radio) {
    step([this] { std::unique_ptr<IRadio> owned(m_radio); });
    m_radio = nullptr;
  }
  if (m_mediaHelper) {
    step([this] { std::unique_ptr<IMediaHelper> owned(m_mediaHelper); });
    m_mediaHelper = nullptr;
  }
  if (m_library) {
    // Close and destroy are separate steps, so a throw from Close() does not keep the library from
    // being destroyed.
    step([this] { m_library->Close(); });
    step([this] { lumetra::factory::DestroyLibrary(m_library); });
    m_library = nullptr;
  }
  if (m_deviceLibrary) {
    step([this] { m_deviceLibrary->Close(); });
    step([this] { lumetra::factory::DestroyDeviceLibrary(m_deviceLibrary); });
    m_deviceLibrary = nullptr;
  }
  if (m_deviceMgr) {
    step([this] { lumetra::factory::DestroyDeviceMgr(m_deviceMgr); });
    m_deviceMgr = nullptr;
  }
  if (m_artCache) {
    // The art cache goes last because both libraries were given its pointer.
    step([this] { std::unique_ptr<IArtCacheMgr> owned(m_artCache); });
    m_artCache = nullptr;
  }
}

// null before the player exists (the media helper is built first)
IPlaylist* CJukebox::GetPlaylist() { return m_player ? m_player->GetPlaylist() : nullptr; }

IMedia* CJukebox::GetMedia() {
  IPlayer* player = GetPlayer();
  if (!player) LUMETRA_THROW_MSG(L"bad player ptr.");
  IPlaylist* playlist = GetPlaylist();
  if (!playlist) LUMETRA_THROW_MSG(L"bad playlist ptr.");
  int index = player->GetCurrentIndex();
  // An index of -1 means there is no current item, an ordinary state answered with null; a missing
  // player or playlist throws instead.
  if (index == -1) return nullptr;
  return playlist->GetMedia(index);
}

}  // namespace lumetra
