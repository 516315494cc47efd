// The portable feeders over the real device manager and a simulated player kept in the
// sandbox: a connect fills the portable library and playlist grids, tracks copy to the player
// and back (a player's hostile metadata stays inside the music folder), and a player pulled out
// in the middle of a copy to it ends the job as cancelled while every feeder still answers.
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/feeders/tests/FeederRig.h"
#include "gui/feeders/tests/LibraryTap.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/jobs/DeviceJobs.h"
#include "portable/tests/DeviceRecorder.h"
#include "shared/IDeviceMgr.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.thread.h"
#include "shared/lumetra.win32.h"
#include "testing/AudioFiles.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;

class SimPortableTest : public FeederTest {
protected:
  void SetUp() override {
    FeederTest::SetUp();
    LumetraSimPlayerConfig config;
    config.folder = W(sandbox_.Path("player"));
    // the ids and maker the feeder asks the device manager for by default
    config.canonicalName = L"\\\\?\\usb#vid_7d5e&pid_fabf#SIM0001#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
    config.manufacturer = L"Lumetra Inc.";
    player = LumetraSimPlayerCreate(config);
    devicePaths = FillPlayer(player, 20, 10, 1);
    mgr = lumetra::factory::CreateDeviceMgr(&app);
    jukebox.deviceMgr = mgr;
  }
  void TearDown() override {
    FeederTest::TearDown();
    // a waiting call runs after every queued one: no event is being raised once it returns
    if (mgr) mgr->GetNumDevices();
    if (mgr) lumetra::factory::DestroyDeviceMgr(mgr);
    LumetraSimPlayerRemove(player);
  }
  bool HasEvent(const std::wstring& name) {
    for (const auto& call : Calls(L"event"))
      if (call.name == name) return true;
    return false;
  }
  void Connect() {
    BuildFeeders();
    LumetraSimPlayerPlug(player);
    feeders->DeviceLibrary()->LookForDevice();
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(L"OnMTPEnd"); })) << "the scan ended";
    Settle();
  }
  // Runs the jobs handed to the manager until none is left; false when the watchdog ran out.
  bool RunJobs() {
    return PumpUntil([&] { return jobMgr->CountPendingAdds() == 0 && feeders->TaskList()->GetRowCount() == 0; },
                     std::chrono::minutes(5));
  }
  std::string OnPlayer(const std::string& relative) { return sandbox_.Path("player/" + relative); }
  std::string PcTrack(const std::string& name, const std::string& artist) {
    std::string path = sandbox_.Path("pc/" + name);
    fs::create_directories(fs::path(path).parent_path());
    // 16 s at 64 kbit/s: a file the drive walk takes (100,000 bytes or more)
    EXPECT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=500:duration=16 -c:a libmp3lame -b:a 64k -metadata artist='" +
                       artist + "' -metadata album='Tour' -metadata title='" + name + "' '" + path + "'"));
    return path;
  }

  int player = 0;
  std::vector<std::wstring> devicePaths;
  IDeviceMgr* mgr = nullptr;
};

TEST_F(SimPortableTest, AConnectFillsThePortableGridsAndTracksCopyBothWays) {
  Connect();
  ASSERT_NE(feeders->ConnectedDevice(), nullptr);
  EXPECT_EQ(Calls(L"connection").size(), 1u);
  EXPECT_EQ(Shown(L"DeviceLibraryGrid"), (std::vector<std::wstring>{L"Artist 0", L"Artist 1"}));
  feeders->DeviceLibrary()->ExpandAll();
  Settle();
  EXPECT_EQ(Grid(L"DeviceLibraryGrid")->GetRowCount(), 2 + 20) << "two artists, twenty tracks";
  // The player's own playlist is listed with the tracks it names (its title is a path: its
  // object's name without the extension), which are the scanned rows themselves.
  EXPECT_EQ(Shown(L"DevicePlaylistsGrid"), (std::vector<std::wstring>{L"Mix 0"}));
  EXPECT_EQ(RawDb(deviceDbPath).Value("select PLAYLIST_MEDIA_COUNT from PLAYLIST where PLAYLIST_NAME = 'Mix 0'"), "20");
  EXPECT_EQ(RawDb(deviceDbPath).Count("select count(*) from MEDIA"), 20) << "a row of its own for an entry";

  // To the player: PC files dropped on the portable grid become pending adds, the save copies them.
  std::string one = PcTrack("one.mp3", "Road Band"), two = PcTrack("two.mp3", "Road Band");
  feeders->DeviceLibrary()->DroppedDbRequestItems(0, 0, {W(sandbox_.Path("pc"))});
  ASSERT_TRUE(RunJobs());
  feeders->DeviceLibrary()->SavePendingChanges();
  ASSERT_TRUE(RunJobs());
  std::vector<std::string> copied;
  for (auto& entry : fs::recursive_directory_iterator(sandbox_.Path("player/Music")))
    if (entry.path().filename() == "one.mp3" || entry.path().filename() == "two.mp3")
      copied.push_back(entry.path().string());
  ASSERT_EQ(copied.size(), 2u) << "both files are on the player";
  for (const auto& path : copied)
    EXPECT_EQ(ReadFile(path), ReadFile(path.find("one") != std::string::npos ? one : two));
  EXPECT_EQ(RawDb(deviceDbPath).Count("select count(*) from MEDIA where PENDING <> ''"), 0);

  // Back to the PC, one of them with an artist that would lead out of the music folder.
  LumetraSimPlayerPut(player, L"Music/Odd/x.mp3", false, std::string(64, 'x'),
                      {{L"WMDM/FormatCode", WMDM_TYPE_DWORD, L"12297"},
                       {L"WMDM/Title", WMDM_TYPE_STRING, L"x"},
                       {L"WMDM/AlbumArtist", WMDM_TYPE_STRING, L".."},
                       {L"WMDM/AlbumTitle", WMDM_TYPE_STRING, L"/"},
                       {L"WMDM/FileSize", WMDM_TYPE_QWORD, L"64"}},
                      {});
  std::vector<std::wstring> back = {devicePaths[0], devicePaths[15], L"device:/Music/Odd/x.mp3"};
  AddJob(new CJobAddFromDeviceTracks(feeders->DeviceLibrary(), feeders->Library(), &jukebox, back));
  ASSERT_TRUE(RunJobs());
  std::string music = N(lumetra::win32::GetAppMusicPath() + L"/" + app.GetCompanyName());
  std::vector<std::string> urls;
  for (auto& row : RawDb(dbPath).Rows("select URL from MEDIA where LIBRARY_VIEW = 1")) urls.push_back(row[0]);
  EXPECT_EQ(urls.size(), 3u);
  for (const auto& url : urls) {
    EXPECT_EQ(url.rfind(music + "/", 0), 0u) << url;
    EXPECT_EQ(url.find("/../"), std::string::npos) << url;
    EXPECT_TRUE(fs::is_regular_file(url)) << url;
  }
  EXPECT_EQ(ReadFile(urls.front()).size(), 64u);
  Settle();
  EXPECT_FALSE(Shown(L"LibraryGrid").empty());
}

// Tracks of the same file name copied back to the PC: each keeps its own file and its own
// library row. A track goes under the artist and album the scan gave it; those without share
// "Unknown/Unknown", where a taken name (one of the user's own files too) gets the next free
// "Name (k)"; the very same track copied again reuses its file.
TEST_F(SimPortableTest, TracksOfOneNameCopiedFromThePlayerEachKeepTheirOwnFileAndRow) {
  struct Track {
    std::wstring path;  // on the player, below "Music/"
    std::wstring artist, album;
    std::string bytes;
    std::string file;  // where it lands, below the music folder's company folder
  } tracks[] = {
      {L"Band A/First/01 Intro.mp3", L"Band A", L"First", std::string(100, 'A'), "Band A/First/01 Intro.mp3"},
      {L"Band B/Second/01 Intro.mp3", L"Band B", L"Second", std::string(120, 'B'), "Band B/Second/01 Intro.mp3"},
      {L"Loose/One/01 Intro.mp3", L"", L"", std::string(100, 'C'), "Unknown/Unknown/01 Intro.mp3"},
      // as large as the one before it: only its bytes tell it apart
      {L"Loose/Two/01 Intro.mp3", L"", L"", std::string(100, 'D'), "Unknown/Unknown/01 Intro (2).mp3"},
      {L"Loose/Three/03 Own.mp3", L"", L"", std::string(80, 'E'), "Unknown/Unknown/03 Own (2).mp3"},
  };
  std::vector<std::wstring> paths;
  for (const Track& t : tracks) {
    std::vector<LumetraSimPlayerItem> items = {{L"WMDM/FormatCode", WMDM_TYPE_DWORD, L"12297"},
                                               {L"WMDM/Title", WMDM_TYPE_STRING, L"Intro"},
                                               {L"WMDM/FileSize", WMDM_TYPE_QWORD, std::to_wstring(t.bytes.size())}};
    if (!t.artist.empty()) items.push_back({L"WMDM/AlbumArtist", WMDM_TYPE_STRING, t.artist});
    if (!t.album.empty()) items.push_back({L"WMDM/AlbumTitle", WMDM_TYPE_STRING, t.album});
    ASSERT_EQ(LumetraSimPlayerPut(player, L"Music/" + t.path, false, t.bytes, items, {}), S_OK);
    paths.push_back(L"device:/Music/" + t.path);
  }
  std::string music = N(lumetra::win32::GetAppMusicPath() + L"/" + app.GetCompanyName());
  // the user's own file, in no library, where the last track would go
  fs::create_directories(music + "/Unknown/Unknown");
  WriteFile(music + "/Unknown/Unknown/03 Own.mp3", "mine");
  Connect();
  ASSERT_NE(feeders->ConnectedDevice(), nullptr);

  auto filesInMusic = [&] {
    std::map<std::string, std::string> files;  // below the company folder -> bytes
    for (auto& entry : fs::recursive_directory_iterator(music))
      if (entry.is_regular_file())
        files[entry.path().string().substr(music.size() + 1)] = ReadFile(entry.path().string());
    return files;
  };
  auto libraryRows = [&] {
    std::map<std::string, int> urls;
    for (auto& row : RawDb(dbPath).Rows("select URL from MEDIA where LIBRARY_VIEW = 1")) ++urls[row[0]];
    return urls;
  };
  std::map<std::string, std::string> expectedFiles = {{"Unknown/Unknown/03 Own.mp3", "mine"}};
  std::map<std::string, int> expectedRows;
  for (const Track& t : tracks) {
    expectedFiles[t.file] = t.bytes;
    expectedRows[music + "/" + t.file] = 1;
  }

  AddJob(new CJobAddFromDeviceTracks(feeders->DeviceLibrary(), feeders->Library(), &jukebox, paths));
  ASSERT_TRUE(RunJobs());
  EXPECT_EQ(filesInMusic(), expectedFiles) << "every track in its own file, the user's file untouched";
  EXPECT_EQ(libraryRows(), expectedRows) << "one row for each, on its own file";

  // Again, the very same tracks: no file and no row more.
  AddJob(new CJobAddFromDeviceTracks(feeders->DeviceLibrary(), feeders->Library(), &jukebox,
                                     {paths[0], paths[2], paths[3], paths[4]}));
  ASSERT_TRUE(RunJobs());
  EXPECT_EQ(filesInMusic(), expectedFiles);
  EXPECT_EQ(libraryRows(), expectedRows);
}

TEST_F(SimPortableTest, APlayerPulledOutInTheMiddleOfACopyCancelsTheJobAndEveryFeederAnswers) {
  // Once the player is pulled out, the copy under way fails at its next step, and its end would
  // wake the sync at once: the sync could then hand the device manager's worker its last entry
  // before the worker even took the removal (it takes window messages only between its
  // commands), see that entry end too and finish before the disconnect. So the copy's end waits
  // on the worker, taking the worker's messages, until the feeder has asked for the disconnect;
  // the worker raises the disconnect before anything the sync hands it after.
  auto disconnectAsked = std::make_shared<lumetra::thread::CEvent>(L"disconnect asked", true);
  // On the GUI thread, a feeder shown disconnected while the worker still holds the copy's end
  // can only be inside the removal's wait for its disconnect, which it has queued by then.
  struct CWhenDisconnectAsked : public lumetra::cmd::CCommand {
    CWhenDisconnectAsked(lumetra::cmd::CCommandGuiSerializer* queue, std::function<bool()> connected,
                         std::shared_ptr<lumetra::thread::CEvent> done)
        : queue(queue), connected(std::move(connected)), done(std::move(done)) {}
    void Execute() override {
      if (connected())
        queue->Add(new CWhenDisconnectAsked(queue, connected, done));  // the removal is still to come
      else
        done->Set();
    }
    lumetra::cmd::CCommandGuiSerializer* queue;
    std::function<bool()> connected;
    std::shared_ptr<lumetra::thread::CEvent> done;
  };
  // Hooked before the feeders, so it runs after their removal handler has posted the removal.
  int32_t removal = mgr->OnDeviceRemoval.Hook([this, disconnectAsked](const std::wstring&) {
    guiQueue->Add(new CWhenDisconnectAsked(
        guiQueue.get(), [this] { return feeders->DeviceLibrary()->IsConnected(); }, disconnectAsked));
  });
  int32_t endHeld = 0;
  struct Unhook {
    IDeviceMgr* mgr;
    std::shared_ptr<lumetra::thread::CEvent> release;
    int32_t& removal;
    int32_t& end;
    ~Unhook() {
      release->Set();  // on every way out: the worker never stays held
      mgr->OnMediaTransferEnd.Unhook(end);
      mgr->OnDeviceRemoval.Unhook(removal);
    }
  } unhook{mgr, disconnectAsked, removal, endHeld};
  Connect();
  ASSERT_NE(feeders->ConnectedDevice(), nullptr);
  PcTrack("one.mp3", "Road Band");
  PcTrack("two.mp3", "Road Band");
  feeders->DeviceLibrary()->DroppedDbRequestItems(0, 0, {W(sandbox_.Path("pc"))});
  ASSERT_TRUE(RunJobs());
  LumetraSimPlayerSetChunk(player, 4096);
  LumetraSimPlayerHoldTransfers(player, true);
  holdJobs = true;
  size_t jobsBefore = addedJobs.size();
  feeders->DeviceLibrary()->SavePendingChanges();
  holdJobs = false;
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player, 120000)) << "a copy to the player is under way";
  // The sync hooked its events before it handed the copy over: hooked last, this runs first.
  endHeld = mgr->OnMediaTransferEnd.Hook(
      [disconnectAsked](CMtpDevice*, const std::wstring&, bool, HRESULT) { disconnectAsked->MsgWait(INFINITE); });
  std::set<std::wstring> texts;  // every listed job's text on the way
  // Pulled out while the copy waits at the gate.
  LumetraSimPlayerUnplug(player);
  ASSERT_TRUE(PumpUntil([&] { return !feeders->DeviceLibrary()->IsConnected() && !feeders->ConnectedDevice(); }));
  EXPECT_EQ(disconnectAsked->Wait(0), 0u) << "the copy's end came after the disconnect was asked for";
  LumetraSimPlayerHoldTransfers(player, false);
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (int32_t i = 0, n = jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr); i < n; ++i) {
          std::wstring text;
          double progress = 0;
          jobMgr->GetJobText(i, text, progress);
          texts.insert(text);
        }
        return feeders->TaskList()->GetRowCount() == 0;
      },
      std::chrono::minutes(5)));
  // the save's last state, read from the job itself: the list may let it go between two looks
  ASSERT_EQ(addedJobs.size(), jobsBefore + 1);
  std::wstring last;
  addedJobs.back()->GetStatusText(last);
  EXPECT_EQ(last, L"Save pending changes - Cancelled");
  EXPECT_EQ(texts.count(L"Save pending changes - Done"), 0u);
  EXPECT_EQ(feeders->ConnectedDevice(), nullptr);
  EXPECT_EQ(Calls(L"connection").back().name, L"F");
  // every feeder still answers its grid
  for (const wchar_t* name : {L"NowPlayingList", L"StationGrid", L"DeviceStationGrid", L"LibraryGrid",
                              L"DeviceLibraryGrid", L"PlaylistsGrid", L"DevicePlaylistsGrid", L"TaskList"})
    Grid(name)->Refresh();
  Settle();
  EXPECT_TRUE(Shown(L"DeviceLibraryGrid").empty()) << "nothing of the player is left";
  EXPECT_EQ(RawDb(dbPath).Value("pragma integrity_check"), "ok");
}

TEST_F(SimPortableTest, TheFeedersLetGoWhileAScannedTrackWaitsForItsGridAndNoHandlerOutlivesThem) {
  BuildFeeders();
  // From here on the GUI thread runs no more refreshes, as while the program stops.
  holdGui = true;
  LumetraSimPlayerPlug(player);
  feeders->DeviceLibrary()->InternalDeviceArrival(L"");
  // The connect posts one refresh; the first scanned track posts the next and waits for it.
  ASSERT_TRUE(PumpUntil([&] { return HasEvent(L"OnMTPBegin") && HeldRefreshes() >= 2; }));
  auto unhooked = std::async(std::launch::async, [this] { feeders->Unhook(); });
  // A guard against a hang, not a time limit of the work.
  bool ended = unhooked.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!ended) {
    ReleaseHeldGui();
    PumpUntil([&] { return unhooked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
  ASSERT_TRUE(ended) << "the unhook waited for a handler that waited for the GUI thread";
  // The feeders go while the player's worker may still be scanning: nothing of theirs runs.
  guiQueue->Kill();
  DropHeldGui();
  feeders.reset();
  mgr->GetNumDevices();
  EXPECT_EQ(Calls(L"connection").size(), 1u);
}

TEST_F(SimPortableTest, TheScanEndWaitsWithABoundAndReleasesTheScansTransactionOnEveryPath) {
  auto& tap = *new LibraryTap(deviceLibrary.get());
  overlays.emplace_back(&tap);
  jukebox.deviceLibrary = &tap;
  Connect();
  CDeviceLibraryFeeder* feeder = feeders->DeviceLibrary();
  CMtpDevice* device = feeders->ConnectedDevice();
  ASSERT_NE(device, nullptr);
  feeder->SetScanEndWait(50);  // the path that never gets its answer ends there
  // The player's worker still reads the library after the test's body: the switch outlives it.
  auto failCommit = std::make_shared<std::atomic<bool>>(false);
  tap.before = [failCommit](const std::string& operation) {
    if (*failCommit && operation == "ReleaseTransaction") LUMETRA_THROW_MSG(L"the commit was refused");
  };
  auto count = [&](const std::wstring& what) {
    int n = 0;
    for (const auto& call : Calls(L"event")) n += call.name == what;
    return n;
  };
  struct Row {
    const char* label;
    bool answer, succeed, failCommit;
  } rows[] = {
      {"the saved radio tracks arrive", true, true, false}, {"their fetch fails", true, false, false},
      {"no answer ever comes", false, true, false},         {"the commit at the end fails", true, true, true},
      {"a scan after all that", true, true, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    answerSavedTracks = r.answer;
    savedTracksSucceed = r.succeed;
    *failCommit = r.failCommit;
    const std::wstring path = L"device:/Music/Tap/Band/song" + std::to_wstring(++n) + L".mp3";
    const std::string url = N(path);
    int begun = tap.Calls("GetTransaction"), released = tap.Calls("ReleaseTransaction");
    int begins = count(L"OnMTPBegin"), ends = count(L"OnMTPEnd");
    std::atomic<bool> scanned{false};
    auto end = std::make_shared<lumetra::CCompletion>();
    // As the device manager's worker raises them.
    std::thread worker([&] {
      feeder->OnScanBegin(device);
      feeder->OnScanProgress(device, path, false, {}, {{L"TITLE", L"Song"}, {L"ARTIST_NAME", L"Band"}});
      scanned = true;
      end->Wait();
      feeder->OnScanEnd(device);
    });
    ASSERT_TRUE(PumpUntil([&] { return scanned.load(); }));
    EXPECT_EQ(RawDb(deviceDbPath).Count("select count(*) from MEDIA where URL = '" + url + "'"), 0)
        << "the scan's rows wait in its transaction";
    end->Finish(true);
    ASSERT_TRUE(PumpUntil([&] { return count(L"OnMTPEnd") == ends + 1; }));
    worker.join();
    EXPECT_EQ(count(L"OnMTPBegin"), begins + 1);
    EXPECT_EQ(tap.Calls("GetTransaction"), begun + 1);
    EXPECT_EQ(tap.Calls("ReleaseTransaction"), released + 1) << "released once";
    EXPECT_EQ(RawDb(deviceDbPath).Count("select count(*) from MEDIA where URL = '" + url + "'"), 1)
        << "and its rows are in the file";
  }
  *failCommit = false;
  Settle();
  EXPECT_EQ(RawDb(deviceDbPath).Value("pragma integrity_check"), "ok");
}

}  // namespace
}  // namespace lumetra::testing
