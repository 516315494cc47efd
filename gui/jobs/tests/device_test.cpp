// The portable's jobs over the real device manager and a simulated player kept in the sandbox:
// the sync of pending changes (with a cancel, a refused copy, a disconnect and a second
// device), the copy back to the PC, and the shutdown's cancel while a sync waits.
#include "gui/jobs/DeviceJobs.h"
#include "gui/jobs/JobMgr.h"
#include "gui/jobs/tests/JobRig.h"
#include "portable/mtpdevice.h"
#include "portable/tests/DeviceRecorder.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

using lumetra::CJob;
using lumetra::CJobMgr;
using lumetra::testing::DeviceRecorder;
using lumetra::testing::ProgressOf;
using lumetra::testing::PumpUntil;
using lumetra::testing::RawDb;
using lumetra::testing::ReadFile;
using lumetra::testing::StatusOf;
using lumetra::testing::W;

class DeviceJobTest : public lumetra::testing::JobTest {
protected:
  void SetUp() override {
    JobTest::SetUp();
    portable = MakePortable();
    jukebox.deviceLibrary = portable.get();
    player = AddPlayer("player");
    mgr = lumetra::factory::CreateDeviceMgr(&app);
    jukebox.deviceMgr = mgr;
    recorder = std::make_unique<DeviceRecorder>(*mgr);
    mgr->Connect(L"", L"", L"", L"");
    ASSERT_TRUE(recorder->WaitFor(L"Connect"));
    device = recorder->Connected();
    ASSERT_NE(nullptr, device);
    deviceFeeder = std::make_unique<lumetra::testing::TestDeviceFeeder>(portable.get(), helper.get(), gui.get());
    deviceFeeder->deviceMgr = mgr;
    deviceFeeder->device = device;
  }
  void TearDown() override {
    manager.reset();
    deviceFeeder.reset();
    // a waiting call runs after every queued one: no event is being raised once it returns
    if (mgr) mgr->GetNumDevices();
    recorder.reset();
    if (mgr) lumetra::factory::DestroyDeviceMgr(mgr);
    for (int id : players) LumetraSimPlayerRemove(id);
    portable.reset();
    JobTest::TearDown();
  }
  int AddPlayer(const std::string& folder) {
    LumetraSimPlayerConfig config;
    config.folder = W(sandbox_.Path(folder));
    int id = LumetraSimPlayerCreate(config);
    LumetraSimPlayerPlug(id);
    players.push_back(id);
    return id;
  }
  std::string PcFile(int i, size_t size) {
    std::string path = sandbox_.Path("pc/track " + std::to_string(i) + ".mp3");
    fs::create_directories(fs::path(path).parent_path());
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + i * 7) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // adds PC files as pending adds and device tracks as pending deletes of the portable library
  void Pending(int adds, int deletes, size_t size = 5000) {
    for (int i = 0; i < deletes; ++i) {
      std::string source = PcFile(900 + i, 3000);
      mgr->CopyToDevice(device, W(source), L"device:/Music/Old", {}, false);
    }
    ASSERT_TRUE(recorder->WaitFor(L"TransferEnd", static_cast<size_t>(deletes)));
    recorder->Clear();
    std::vector<std::map<std::wstring, std::wstring>> rows;
    for (int i = 0; i < deletes; ++i)
      rows.push_back({{L"URL", L"device:/Music/Old/track " + std::to_wstring(900 + i) + L".mp3"}});
    if (!rows.empty()) AddRows(portable.get(), lumetra::kPortableView, rows);
    std::set<int> ids;
    for (auto& row : RawDb(deviceDbPath).Rows("select MEDIA_ID from MEDIA")) ids.insert(std::stoi(row[0]));
    if (!ids.empty()) portable->DeleteMediaIDs(lumetra::kPortableView, ids, 2);
    std::vector<std::wstring> files;
    for (int i = 0; i < adds; ++i) {
      sources.push_back(PcFile(i, size));
      files.push_back(W(sources.back()));
    }
    if (!files.empty()) portable->Add(lumetra::kPortableView, files, 1);
    portable->ReleaseTransaction();
  }
  void RunJob(CJob* job) {
    job->AddRef();
    manager = std::make_unique<CJobMgr>();
    manager->AddJob(job, true, true);
    ASSERT_TRUE(
        PumpUntil([&] { return (job->IsDone() || job->IsCancelled() || job->IsError()) && job->HasThreadEnded(); }));
  }
  std::string OnPlayer(const std::string& relative) { return sandbox_.Path("player/" + relative); }
  int PendingCount(const char* mark) {
    return RawDb(deviceDbPath).Count(std::string("select count(*) from MEDIA where PENDING = '") + mark + "'");
  }

  lumetra::testing::LibraryPtr portable;
  int player = 0;
  std::vector<int> players;
  lumetra::IDeviceMgr* mgr = nullptr;
  std::unique_ptr<DeviceRecorder> recorder;
  lumetra::CMtpDevice* device = nullptr;
  std::unique_ptr<lumetra::testing::TestDeviceFeeder> deviceFeeder;
  std::unique_ptr<CJobMgr> manager;
  std::vector<std::string> sources;
};

// 20 adds and 5 deletes: every added file is on the player byte for byte, the deleted ones are
// gone, nothing stays pending, the skin hears the sync begin and end. The add phase's deletes
// name the PC files: no object on the player is deleted by one.
TEST_F(DeviceJobTest, SyncOfAddsAndDeletes) {
  Pending(20, 5);
  ASSERT_TRUE(fs::exists(OnPlayer("Music/Old/track 900.mp3")));
  // an object on the player whose path reads like a pending add's PC file: no delete reaches it
  const std::wstring lookalike = W(sources[0].substr(1));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(player, lookalike, false, "keep", {}, {}));
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  RunJob(job);
  EXPECT_EQ(L"Save pending changes - Done", StatusOf(job));
  EXPECT_EQ(100.0, ProgressOf(job));
  job->Release();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(ReadFile(sources[i]), ReadFile(OnPlayer("Music/Jobs/track " + std::to_string(i) + ".mp3"))) << i;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fs::exists(OnPlayer("Music/Old/track " + std::to_string(900 + i) + ".mp3")));
  // the job may see the last end before the recorder, which hears it after the job
  ASSERT_TRUE(recorder->WaitFor(L"TransferEnd", 20));
  EXPECT_EQ(20u, recorder->Count(L"TransferEnd"));
  for (const auto& e : recorder->Of(L"TransferEnd")) EXPECT_EQ(S_OK, e.result);
  EXPECT_EQ(0, PendingCount("2"));
  EXPECT_EQ(20, deviceFeeder->DeleteCalls() - 5);
  // each add's delete goes to the device layer with the PC file's path, which it refuses
  ASSERT_TRUE(recorder->WaitFor(L"Delete", 25));
  int refused = 0;
  for (const auto& e : recorder->Of(L"Delete")) refused += e.result == E_INVALIDARG;
  EXPECT_EQ(20, refused);
  EXPECT_EQ((std::vector<std::wstring>{L"OnMTPBegin", L"OnMTPEnd"}), gui->SkinEvents());
  ASSERT_TRUE(PumpUntil([&] { return deviceFeeder->Refreshes() >= 1; }));
  for (const std::string& source : sources) EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ("keep", ReadFile(OnPlayer(sources[0].substr(1))));
}

// A pending delete whose object is no longer on the player is logged; the sync goes on.
TEST_F(DeviceJobTest, FailedDeleteIsLogged) {
  Pending(1, 2);
  fs::remove(OnPlayer("Music/Old/track 900.mp3"));
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  int failed = 0;
  for (const std::wstring& line : app.DiagLines())
    failed += line.rfind(L"Failed to delete file: device:/Music/Old/track 900.mp3 (-", 0) == 0;
  EXPECT_EQ(1, failed);
  EXPECT_FALSE(fs::exists(OnPlayer("Music/Old/track 901.mp3")));
  EXPECT_EQ(ReadFile(sources[0]), ReadFile(OnPlayer("Music/Jobs/track 0.mp3")));
}

// A feeder failure in the middle of a sync ends the job in error with its hooks and its
// transaction released: later events of the player reach nothing, the tick drops the job.
TEST_F(DeviceJobTest, FailureReleasesHooksAndTransaction) {
  Pending(3, 0);
  deviceFeeder->beforeCopy = [](int number) {
    if (number == 2) throw std::runtime_error("feeder failed");
  };
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  RunJob(job);
  EXPECT_TRUE(job->IsError());
  double progress = ProgressOf(job);
  mgr->OnMediaTransferEnd.Raise(device, L"late", false, S_OK);
  mgr->OnMediaDelete.Raise(device, L"device:/late", S_OK);
  EXPECT_EQ(progress, ProgressOf(job)) << "unhooked";
  ASSERT_TRUE(PumpUntil([&] {
    LumetraTimerClockAdvance(CJobMgr::kTimerPeriod);
    return manager->GetTotals(nullptr, nullptr, nullptr, nullptr) == 0;
  }));
  job->Release();
  // the transaction was released: another writer commits
  portable->Add(lumetra::kPortableView, {L"/m/after.mp3"}, 1);
  portable->ReleaseTransaction();
  EXPECT_EQ(1, RawDb(deviceDbPath).Count("select count(*) from MEDIA where URL = '/m/after.mp3'"));
}

TEST_F(DeviceJobTest, NothingPendingEndsAtOnceWithoutEvents) {
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  EXPECT_TRUE(gui->SkinEvents().empty());
}

// A cancel at the second copy: that copy is cancelled at its next progress, the rest dropped
// from the pending adds, the first stays on the player, every PC file stays.
TEST_F(DeviceJobTest, CancelAtTheSecondCopy) {
  Pending(4, 0, 100000);
  LumetraSimPlayerSetChunk(player, 4096);
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  std::atomic<int> begins{0};
  auto cookie = mgr->OnMediaTransferBegin.Hook([&](lumetra::CMtpDevice*, const std::wstring&, bool) {
    if (++begins == 2) job->Cancel();
  });
  RunJob(job);
  mgr->OnMediaTransferBegin.Unhook(cookie);
  EXPECT_EQ(L"Save pending changes - Cancelled", StatusOf(job));
  job->Release();
  ASSERT_TRUE(recorder->WaitFor(L"TransferEnd", 2));
  auto ends = recorder->Of(L"TransferEnd");
  ASSERT_EQ(2u, ends.size());
  EXPECT_EQ(S_OK, ends[0].result);
  EXPECT_EQ(WMDM_E_USER_CANCELLED, ends[1].result);
  EXPECT_EQ(ReadFile(sources[0]), ReadFile(OnPlayer("Music/Jobs/track 0.mp3")));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(fs::exists(OnPlayer("Music/Jobs/track " + std::to_string(i) + ".mp3")));
  EXPECT_EQ(0, PendingCount("1")) << "the rest dropped";
  for (const std::string& source : sources) EXPECT_TRUE(fs::exists(source));
}

// A copy the player refuses is logged and counted as ended; the sync goes on.
TEST_F(DeviceJobTest, RefusedCopyIsLoggedAndTheSyncGoesOn) {
  Pending(3, 0);
  LumetraSimPlayerScript(player, L"IWMDMStorageControl::Insert", {E_ACCESSDENIED});
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  int failed = 0;
  for (const std::wstring& line : app.DiagLines()) failed += line.rfind(L"Failed to transfer file: ", 0) == 0;
  EXPECT_EQ(1, failed);
  int onPlayer = 0;
  for (int i = 0; i < 3; ++i) onPlayer += fs::exists(OnPlayer("Music/Jobs/track " + std::to_string(i) + ".mp3"));
  EXPECT_EQ(2, onPlayer);
}

// The player goes away while a copy is at the gate: the sync ends at once, cancelled, not done;
// nothing hangs, and the entries it never reached stay pending for the next sync.
TEST_F(DeviceJobTest, DisconnectMidSync) {
  Pending(5, 0, 20000);
  LumetraSimPlayerHoldTransfers(player, true);
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  job->AddRef();
  manager = std::make_unique<CJobMgr>();
  manager->AddJob(job, true, true);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player, 120000));
  // pulled out: the manager's disconnect event comes while the copy still waits at the gate
  mgr->OnDisconnect.Raise(device);
  EXPECT_EQ(L"Save pending changes - Cancelled", StatusOf(job));
  LumetraSimPlayerUnplug(player);
  LumetraSimPlayerHoldTransfers(player, false);
  ASSERT_TRUE(PumpUntil([&] { return job->IsCancelled() && job->HasThreadEnded(); }));
  EXPECT_EQ(L"Save pending changes - Cancelled", StatusOf(job));
  job->Release();
  EXPECT_EQ(1u, recorder->Count(L"Disconnect"));
  EXPECT_EQ(1, deviceFeeder->DeleteCalls()) << "the sync stopped at the disconnect";
  // the entry in flight was handed to the feeder, which took its row; the others stay
  EXPECT_EQ(4, PendingCount("1")) << "not dropped: the next sync does the rest";
  for (const std::string& source : sources) EXPECT_TRUE(fs::exists(source));
}

// Events of a second player, its disconnect too, change neither the count nor the progress of
// the sync, nor end it.
TEST_F(DeviceJobTest, SecondDevicesEventsAreIgnored) {
  int second = AddPlayer("player2");
  mgr->Connect(L"", L"", L"", L"");
  ASSERT_TRUE(recorder->WaitFor(L"Connect", 2));
  lumetra::CMtpDevice* other = recorder->Of(L"Connect").back().device;
  ASSERT_NE(other, device);
  (void)second;
  Pending(2, 0);
  LumetraSimPlayerHoldTransfers(player, true);
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  job->AddRef();
  manager = std::make_unique<CJobMgr>();
  manager->AddJob(job, true, true);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player, 120000));
  double before = ProgressOf(job);
  std::wstring text = StatusOf(job);
  mgr->OnMediaTransferEnd.Raise(other, L"x", false, S_OK);
  mgr->OnMediaDelete.Raise(other, L"device:/x", S_OK);
  double percent = 50;
  mgr->OnMediaTransferProgress.Raise(other, L"x", false, percent);
  mgr->OnDisconnect.Raise(other);
  EXPECT_EQ(before, ProgressOf(job));
  EXPECT_EQ(text, StatusOf(job));
  EXPECT_TRUE(job->IsRunning());
  LumetraSimPlayerHoldTransfers(player, false);
  ASSERT_TRUE(PumpUntil([&] { return job->IsDone() && job->HasThreadEnded(); }));
  EXPECT_EQ(L"Save pending changes - Done", StatusOf(job));
  job->Release();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ReadFile(sources[i]), ReadFile(OnPlayer("Music/Jobs/track " + std::to_string(i) + ".mp3")));
}

// Shutdown while a sync waits for a held transfer: CancelAll returns (the watchdog only guards
// against a hang) and the job ends.
TEST_F(DeviceJobTest, CancelAllWhileASyncWaits) {
  Pending(3, 0);
  LumetraSimPlayerHoldTransfers(player, true);
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  manager = std::make_unique<CJobMgr>();
  manager->AddJob(job, true, true);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player, 120000));
  std::atomic<bool> returned{false};
  std::thread shutdown([&] {
    manager->CancelAll();
    returned = true;
  });
  // the sync's cancel refreshes the grid: the GUI thread keeps pumping meanwhile
  bool ended = PumpUntil([&] { return returned.load(); });
  LumetraSimPlayerHoldTransfers(player, false);
  shutdown.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(0, manager->GetTotals(nullptr, nullptr, nullptr, nullptr));
}

// Three tracks from the player: byte-identical files in the music folder and their rows; the
// first begin reads "(1 of 3)" and the job ends done at 100.
TEST_F(DeviceJobTest, CopyFromDevice) {
  std::vector<std::wstring> paths = lumetra::testing::FillPlayer(player, 3);
  std::string music = sandbox_.Path("Music");
  fs::create_directories(music);
  feeder->musicFolder = W(music);
  feeder->deviceMgr = mgr;
  feeder->device = device;
  std::vector<std::wstring> texts;
  std::mutex lock;
  // a PC folder that a device path would name, read as relative to the working folder
  fs::path here = fs::current_path();
  fs::current_path(sandbox_.Root());
  fs::create_directories("device:/Music/Artist 0");
  std::ofstream("device:/Music/Artist 0/local.mp3") << "x";
  std::vector<std::wstring> items = paths;
  items.push_back(L"device:/Music/Artist 0");
  CJob* job = new lumetra::CJobAddFromDeviceTracks(deviceFeeder.get(), feeder.get(), &jukebox, items);
  auto cookie = mgr->OnMediaTransferBegin.Hook([&](lumetra::CMtpDevice*, const std::wstring&, bool) {
    std::lock_guard<std::mutex> hold(lock);
    texts.push_back(StatusOf(job));
  });
  RunJob(job);
  fs::current_path(here);
  mgr->OnMediaTransferBegin.Unhook(cookie);
  EXPECT_EQ(L"Copying Files from Portable - Done", StatusOf(job));
  EXPECT_EQ(100.0, ProgressOf(job));
  job->Release();
  ASSERT_EQ(3u, texts.size());
  EXPECT_EQ(L"Copying Songs from Portable (1 of 3)", texts[0]);
  EXPECT_EQ(L"Copying Songs from Portable (3 of 3)", texts[2]);
  for (int i = 0; i < 3; ++i) {
    std::string name = "Track " + std::to_string(i) + ".mp3";
    EXPECT_EQ(std::string(64, static_cast<char>('a' + i)), ReadFile(music + "/" + name)) << name;
  }
  EXPECT_EQ(3, RawDb(dbPath).Count("select count(*) from MEDIA where LIBRARY_VIEW = 1"));
  EXPECT_EQ(0, RawDb(dbPath).Count("select count(*) from MEDIA where URL like '%local.mp3'"))
      << "device paths are never walked as PC folders";
}

// An end with the device manager's complete-all answer ends a to-portable playlist job at once;
// a job whose work raises no event never waits.
TEST_F(DeviceJobTest, ToPortablePlaylistCompletesAndEmptyJobsNeverWait) {
  std::string a = PcFile(1, 3000), b = PcFile(2, 3000);
  LumetraSimPlayerHoldTransfers(player, true);
  CJob* job = new lumetra::CJobAddToDevicePlaylists(deviceFeeder.get(), &jukebox, {L"Mix", W(a), W(b)});
  job->AddRef();
  manager = std::make_unique<CJobMgr>();
  manager->AddJob(job, true, true);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player, 120000));
  mgr->OnMediaTransferEnd.Raise(device, W(a), false, lumetra::CJobAddToDevicePlaylists::kCompleteAll);
  ASSERT_TRUE(PumpUntil([&] { return job->IsDone(); }));
  LumetraSimPlayerHoldTransfers(player, false);
  ASSERT_TRUE(PumpUntil([&] { return job->HasThreadEnded(); }));
  job->Release();
  manager.reset();

  CJob* empty = new lumetra::CJobAddFromDeviceTracks(deviceFeeder.get(), feeder.get(), &jukebox, {});
  RunJob(empty);
  EXPECT_TRUE(empty->IsDone());
  empty->Release();
}

// Pending deletes whose addresses name their objects in another spelling (trailing slashes):
// the device reports each deletion under the object's own path, and the sync still pairs it.
TEST_F(DeviceJobTest, DeletePathsMatchTheirEventsInAnySpelling) {
  Pending(0, 0);
  const std::wstring spellings[] = {L"/", L"//"};
  std::vector<std::map<std::wstring, std::wstring>> rows;
  for (int i = 0; i < 2; ++i) {
    mgr->CopyToDevice(device, W(PcFile(900 + i, 3000)), L"device:/Music/Old", {}, false);
    rows.push_back({{L"URL", L"device:/Music/Old/track " + std::to_wstring(900 + i) + L".mp3" + spellings[i]}});
  }
  ASSERT_TRUE(recorder->WaitFor(L"TransferEnd", 2));
  AddRows(portable.get(), lumetra::kPortableView, rows);
  std::set<int> ids;
  for (auto& row : RawDb(deviceDbPath).Rows("select MEDIA_ID from MEDIA")) ids.insert(std::stoi(row[0]));
  portable->DeleteMediaIDs(lumetra::kPortableView, ids, 2);
  portable->ReleaseTransaction();
  CJob* job = new lumetra::CJobSaveDeviceLibraryPendingChanges(deviceFeeder.get(), &jukebox);
  RunJob(job);
  EXPECT_EQ(L"Save pending changes - Done", StatusOf(job));
  job->Release();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(fs::exists(OnPlayer("Music/Old/track " + std::to_string(900 + i) + ".mp3")));
}

// Two transfer jobs on one player: the second waits for the first to end, so neither ends on
// the other's transfers. Each end of a job's own copy finds that job not yet done.
TEST_F(DeviceJobTest, TransferJobsOnOnePlayerTakeTurns) {
  struct Watch {
    std::mutex lock;
    std::map<std::wstring, CJob*> owner;  // file -> the job that copies it
    std::vector<std::wstring> early;      // ends that came after their job was already done
  };
  auto watch = std::make_shared<Watch>();
  std::wstring a1 = W(PcFile(1, 3000)), a2 = W(PcFile(2, 3000)), b1 = W(PcFile(3, 3000)), b2 = W(PcFile(4, 3000));
  CJob* first = new lumetra::CJobAddToDevicePlaylists(deviceFeeder.get(), &jukebox, {L"One", a1, a2});
  CJob* second = new lumetra::CJobAddToDevicePlaylists(deviceFeeder.get(), &jukebox, {L"Two", b1, b2});
  watch->owner = {{a1, first}, {a2, first}, {b1, second}, {b2, second}};
  // the player's own end event, which the manager passes on to the jobs: it is heard here first
  auto cookie = device->OnMediaTransferEnd.Hook([watch](lumetra::CMtpDevice*, const std::wstring& file, bool, HRESULT) {
    std::lock_guard<std::mutex> hold(watch->lock);
    auto it = watch->owner.find(file);
    if (it != watch->owner.end() && (it->second->IsDone() || it->second->IsCancelled())) watch->early.push_back(file);
  });
  first->AddRef();
  second->AddRef();
  LumetraSimPlayerHoldTransfers(player, true);
  manager = std::make_unique<CJobMgr>();
  manager->AddJob(first, true, true);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player, 120000));
  manager->AddJob(second, true, true);
  ASSERT_TRUE(PumpUntil([&] { return second->IsRunning() && StatusOf(second) == L"Copying 2 Song(s) to Portable."; }));
  LumetraSimPlayerHoldTransfers(player, false);
  ASSERT_TRUE(PumpUntil(
      [&] { return first->IsDone() && second->IsDone() && first->HasThreadEnded() && second->HasThreadEnded(); }));
  device->OnMediaTransferEnd.Unhook(cookie);
  mgr->GetNumDevices();  // a waiting call: no end is being raised once it returns
  {
    std::lock_guard<std::mutex> hold(watch->lock);
    EXPECT_TRUE(watch->early.empty()) << "a job ended on another's transfers";
    watch->owner.clear();
  }
  first->Release();
  second->Release();
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(ReadFile(sandbox_.Path("pc/track " + std::to_string(i) + ".mp3")),
              ReadFile(OnPlayer("Music/Jobs/track " + std::to_string(i) + ".mp3")))
        << i;
}

// A dropped item that is a portable's playlist path is never read as a PC playlist file, even
// when one of that name is there: it is handed over as a file, and the device layer refuses it.
TEST_F(DeviceJobTest, ToPortableNeverReadsADevicePathOnThePc) {
  std::string a = PcFile(1, 3000), b = PcFile(2, 3000);
  fs::path here = fs::current_path();
  fs::current_path(sandbox_.Root());
  fs::create_directories("device:/Music");
  std::ofstream("device:/Music/list.m3u") << b << "\n";
  CJob* job =
      new lumetra::CJobAddToDevicePlaylists(deviceFeeder.get(), &jukebox, {L"Mix", W(a), L"device:/Music/list.m3u"});
  RunJob(job);
  fs::current_path(here);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  ASSERT_TRUE(recorder->WaitFor(L"TransferEnd", 2));
  auto ends = recorder->Of(L"TransferEnd");
  ASSERT_EQ(2u, ends.size());
  EXPECT_EQ(S_OK, ends[0].result);
  EXPECT_EQ(E_INVALIDARG, ends[1].result);
  EXPECT_EQ(L"device:/Music/list.m3u", ends[1].text);
  EXPECT_EQ(ReadFile(a), ReadFile(OnPlayer("Music/Jobs/track 1.mp3")));
  EXPECT_FALSE(fs::exists(OnPlayer("Music/Jobs/track 2.mp3")));
}

// Copies from the player that never start (an object not there, a PC path) each end with one
// failed event: the job counts them with the copy that worked and ends, with that one's row.
TEST_F(DeviceJobTest, CopiesFromDeviceThatNeverStartEndOnce) {
  std::vector<std::wstring> paths = lumetra::testing::FillPlayer(player, 1);
  std::string music = sandbox_.Path("Music");
  fs::create_directories(music);
  feeder->musicFolder = W(music);
  feeder->deviceMgr = mgr;
  feeder->device = device;
  std::vector<std::wstring> items = {paths[0], L"device:/Music/none.mp3", W(PcFile(5, 3000))};
  CJob* job = new lumetra::CJobAddFromDeviceTracks(deviceFeeder.get(), feeder.get(), &jukebox, items);
  RunJob(job);
  EXPECT_EQ(L"Copying Files from Portable - Done", StatusOf(job));
  EXPECT_EQ(100.0, ProgressOf(job));
  job->Release();
  auto ends = recorder->Of(L"TransferEnd");
  ASSERT_EQ(3u, ends.size());
  EXPECT_EQ(S_OK, ends[0].result);
  EXPECT_TRUE(FAILED(ends[1].result));
  EXPECT_EQ(E_INVALIDARG, ends[2].result);
  EXPECT_EQ(1, RawDb(dbPath).Count("select count(*) from MEDIA where LIBRARY_VIEW = 1"));
  EXPECT_FALSE(fs::exists(music + "/track 5.mp3"));
}

}  // namespace
