// The feeders between threads: a handler that waits for a grid lets go when the feeders unhook
// (the GUI thread stopping the program runs no more refreshes); every path that reads a tree or
// the query state waits for the library's lock the "query" worker holds; a tag read pauses with
// the feeder lock free; the portable's transfer events pass one filter; the portable's "full"
// dialog goes to the user interface.
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/feeders/tests/FeederRig.h"
#include "gui/jobs/tests/FakeRadio.h"
#include "library/LibraryBase.h"
#include "library/MediaKeys.h"
#include "portable/nulldevicemgr.h"
#include "shared/IMedia.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"
#include "testing/AudioFiles.h"
#include "testing/RecordingApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace lumetra::testing {
namespace {

// Until done() holds, without running any queue; false when the watchdog (a guard against a
// hang, not a time limit of the work) ran out first.
bool Until(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A player that answers with the attributes the test gives and records what it is asked.
class RecordingMgr : public CNullDeviceMgr {
public:
  AttributeMap ReservedB(CMtpDevice*, const std::wstring& path) override { return attributes[path]; }
  void CopyToPC(CMtpDevice*, const std::wstring& devicePath, const std::wstring& pcPath, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    copies.emplace_back(devicePath, pcPath);
  }
  void CopyToDevice(CMtpDevice*, const std::wstring& source, const std::wstring&, const AttributeMap&, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    sent.push_back(source);
  }
  void GetSizeStatistics(CMtpDevice*) override { ++statistics; }
  std::mutex lock;
  std::map<std::wstring, AttributeMap> attributes;
  std::vector<std::pair<std::wstring, std::wstring>> copies;  // guarded by lock
  std::vector<std::wstring> sent;                             // guarded by lock
  std::atomic<int> statistics{0};
};

// The app the feeders see: the fixture's data files, and a look at each one asked for.
class ProbeApp : public RecordingApp {
public:
  explicit ProbeApp(IApp* inner) : m_inner(inner) {}
  std::wstring GetAppDataFile(const std::wstring& key) override {
    if (probe) probe(key);
    return m_inner->GetAppDataFile(key);
  }
  std::function<void(const std::wstring&)> probe;

private:
  IApp* m_inner;
};

class FeederThreadsTest : public FeederTest {
protected:
  void PostPlaylistChange(const std::wstring& name) override {
    if (playlistChangeProbe) playlistChangeProbe();
    FeederTest::PostPlaylistChange(name);
  }
  std::function<void()> playlistChangeProbe;
  void SetUp() override {
    FeederTest::SetUp();
    jukebox.deviceMgr = &mgr;
    jukebox.radio = &radio;
  }
  CMtpDevice* Device() { return reinterpret_cast<CMtpDevice*>(&mgr); }
  void Connect() {
    BuildFeeders();
    feeders->DeviceLibrary()->OnConnect(Device(), L"player", L"", 0);
    Settle();
    ASSERT_EQ(feeders->ConnectedDevice(), Device());
  }
  bool Noted(const std::wstring& what, const std::wstring& name) {
    for (const auto& call : Calls(what))
      if (call.name == name) return true;
    return false;
  }
  // Lets the jobs handed over so far run out.
  bool RunJobs() {
    return PumpUntil([&] { return jobMgr->CountPendingAdds() == 0 && feeders->TaskList()->GetRowCount() == 0; },
                     std::chrono::minutes(5));
  }
  // The portable library's file once a connect has opened it afresh.
  std::string PortableFile() { return N(app.GetAppDataFile(L"devicelibrary.db")); }

  RecordingMgr mgr;
  FakeRadio radio;
};

TEST_F(FeederThreadsTest, AHandlerWaitingForItsGridLetsGoWhenTheFeedersUnhookAndLaterWaitsEndAtOnce) {
  Connect();
  mgr.attributes[L"device:/Music/a.mp3"] = {{L"ARTIST_NAME", L"Abba"}, {L"ALBUM_NAME", L"Gold"}};
  ASSERT_EQ(feeders->Library()->CopyTracksFromDevice({L"device:/Music/a.mp3"}), 1);
  std::wstring destination;
  {
    std::lock_guard<std::mutex> hold(mgr.lock);
    ASSERT_EQ(mgr.copies.size(), 1u);
    destination = mgr.copies[0].second;
  }
  // From here on the GUI thread runs no more refreshes, as while the program stops. The copy's
  // end, on the player's worker, adds the file and waits for the library grid.
  holdGui = true;
  std::promise<std::string> raised;
  std::thread worker([&] {
    try {
      mgr.OnMediaTransferEnd.Raise(Device(), destination, false, 0);
      raised.set_value("returned");
    } catch (const lumetra::err::CException& e) {
      raised.set_value(N(e.GetErrorString()));
    }
  });
  ASSERT_TRUE(Until([&] { return HeldRefreshes() >= 1; })) << "the handler waits for its refresh";
  auto unhooked = std::async(std::launch::async, [this] { feeders->Unhook(); });
  bool ended = unhooked.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!ended) {
    ReleaseHeldGui();
    PumpUntil([&] { return unhooked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
  worker.join();
  ASSERT_TRUE(ended) << "the unhook waited for a handler that waited for the GUI thread";
  EXPECT_NE(raised.get_future().get().find("did not run"), std::string::npos);
  // A job's wait after the unhook gives up at once instead of waiting for a GUI thread that is gone.
  EXPECT_THROW(feeders->Library()->AddAndRefresh({}, 0), lumetra::err::CException);
  holdGui = false;
  DropHeldGui();
  feeders.reset();
}

TEST_F(FeederThreadsTest, TheMetricsOfADropACancelOrASaveReadTheTreeUnderItsLocks) {
  Connect();
  CDeviceLibraryFeeder* portable = feeders->DeviceLibrary();
  std::vector<std::vector<std::wstring>> tracks = {
      {L"Abba", L"Gold", L"Waterloo"}, {L"Cure", L"Wish", L"Friday"}, {L"Dido", L"No Angel", L"Hunter"}};
  AddTracks(library.get(), kLibraryView, tracks);
  AddTracks(portable->GetLibrary(), kPortableView, tracks);
  struct Row {
    const char* label;
    CDatabaseControlFeeder* feeder;
    std::function<void()> call;
    const wchar_t* metrics;
  } rows[] = {
      {"a drop on the library grid", feeders->Library(), [&] { feeders->Library()->DroppedDbRequestItems(0, 0, {}); },
       L"OnLibraryMetrics"},
      {"a drop on the portable grid", portable, [&] { portable->DroppedDbRequestItems(0, 0, {}); },
       L"OnDeviceLibraryMetrics"},
      {"a cancel of the portable's changes", portable, [&] { portable->Cancel(); }, L"OnDeviceLibraryMetrics"},
      {"a save of the portable's changes", portable, [&] { portable->SavePendingChanges(); },
       L"OnDeviceLibraryMetrics"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    r.feeder->RefreshFull();
    Settle();
    // Two artists selected: the figures are read per selected row.
    r.feeder->InternalSelectRows(0, 2, 0, 0, false);
    Settle();
    ClearCalls();
    ILibrary* target = r.feeder->GetLibrary();
    auto* base = dynamic_cast<CLibraryBase*>(target);
    ASSERT_NE(base, nullptr);
    std::thread call;
    {
      // This thread is the "query" worker: it holds the library's lock and rebuilds the tree,
      // whose nodes go, while the call asks for the figures.
      CSafeDbLock lock(target);
      call = std::thread(r.call);
      EXPECT_TRUE(Until([&] { return base->GetApiLockWaiters() > 0; }));
      r.feeder->InternalRefresh(true);
    }
    call.join();
    EXPECT_TRUE(Noted(L"event", r.metrics));
    ASSERT_TRUE(RunJobs());
    Settle();
  }
}

TEST_F(FeederThreadsTest, ASavedPlaylistAndThePortableLibraryOpenedAfreshHoldTheLibraryLock) {
  ProbeApp probeApp(&app);
  feederApp = &probeApp;
  BuildFeeders();
  std::vector<std::thread> askers;
  // Whether the lock is held now by someone else than a thread that asks for it.
  auto held = [&](ILibrary* target) {
    auto* base = dynamic_cast<CLibraryBase*>(target);
    auto got = std::make_shared<std::atomic<bool>>(false);
    int before = base->GetApiLockWaiters();
    askers.emplace_back([target, got] {
      CSafeDbLock lock(target);
      *got = true;
    });
    EXPECT_TRUE(Until([&] { return *got || base->GetApiLockWaiters() > before; }));
    return !got->load();
  };
  ILibrary* portable = feeders->DeviceLibrary()->GetLibrary();
  int reopenProbes = 0, reopenHeld = 0;
  probeApp.probe = [&](const std::wstring& key) {
    if (key != L"devicelibrary.db") return;
    ++reopenProbes;
    if (held(portable)) ++reopenHeld;
  };
  int changeProbes = 0, changeHeld = 0;
  playlistChangeProbe = [&] {
    ++changeProbes;
    if (held(library.get())) ++changeHeld;
  };
  // A connect closes the portable library, deletes its file and opens it again.
  feeders->DeviceLibrary()->OnConnect(Device(), L"player", L"", 0);
  Settle();
  feeders->Playlists()->SavePlaylist(L"Road", {W(sandbox_.Root()) + L"/m/1.mp3"}, false);
  Settle();
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(reopenProbes, 1);
  EXPECT_EQ(reopenHeld, 1) << "no row query reaches the library while it is closed";
  EXPECT_EQ(changeProbes, 1);
  EXPECT_EQ(changeHeld, 1) << "the query state is changed under the lock";
  probeApp.probe = nullptr;
  playlistChangeProbe = nullptr;
  feeders.reset();
}

TEST_F(FeederThreadsTest, ATagReadPausesWithTheFeederLockFree) {
  IPlaylist* playlist = lumetra::factory::CreatePlaylist(L"");
  jukebox.playlist = playlist;
  BuildFeeders();
  CPlaylistFeeder* feeder = feeders->NowPlaying();
  std::atomic<int> pauses{0}, free{0};
  feeder->SetTagReadPause([&] {
    ++pauses;
    // Another thread takes the feeder lock meanwhile, as the grid's calls on the GUI thread do.
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> done = taken->get_future();
    std::thread([feeder, taken] {
      lumetra::thread::CLock hold(feeder->Lock());
      taken->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(120)) == std::future_status::ready) ++free;
  });
  for (int i = 0; i < 3; ++i)
    playlist->Add(lumetra::factory::CreateMedia(L"/music/none/" + std::to_wstring(i) + L".mp3"));
  std::vector<GuiLib::DbGridRow> rows;
  ASSERT_TRUE(feeder->SyncGetConsecutiveDbRequestRows(0, 3, rows));
  ASSERT_TRUE(PumpUntil([&] { return pauses.load() == 3 && feeder->PendingTagReads() == 0; }));
  EXPECT_EQ(free.load(), 3);
  feeders.reset();
  jukebox.playlist = nullptr;
  lumetra::factory::DestroyPlaylist(playlist);
}

TEST_F(FeederThreadsTest, TheTransferEventsOfBothPortableFeedersPassOneFilter) {
  Connect();
  CDeviceLibraryFeeder* portable = feeders->DeviceLibrary();
  std::wstring pc = W(sandbox_.Path("pc/one.mp3"));
  // Handed to the player: a PC file, a path that is already the player's, a saved radio track.
  portable->CopyToDevice({pc, L"device:/Music/two.mp3", L"radio:track/5"});
  // Asked of the player by the library: one file comes to the PC.
  mgr.attributes[L"device:/Music/b.mp3"] = {{L"ARTIST_NAME", L"Abba"}, {L"ALBUM_NAME", L"Gold"}};
  ASSERT_EQ(feeders->Library()->CopyTracksFromDevice({L"device:/Music/b.mp3"}), 1);
  std::wstring fromPlayer;
  {
    std::lock_guard<std::mutex> hold(mgr.lock);
    ASSERT_EQ(mgr.copies.size(), 1u);
    fromPlayer = mgr.copies[0].second;
  }
  // What the player would have written there: a real track.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=500:duration=2 -c:a libmp3lame -b:a 64k '" + N(fromPlayer) + "'"));
  Settle();
  auto portableRows = [&] { return RawDb(PortableFile()).Count("select count(*) from MEDIA"); };
  auto libraryRows = [&] { return RawDb(dbPath).Count("select count(*) from MEDIA where LIBRARY_VIEW = 1"); };
  struct Row {
    const char* label;
    CMtpDevice* device;
    std::wstring path;
    bool playlist;
    int portableAdds, libraryAdds;
  } rows[] = {
      {"another player's", reinterpret_cast<CMtpDevice*>(&radio), pc, false, 0, 0},
      {"a playlist's", Device(), pc, true, 0, 0},
      {"a path on the player, even one handed over", Device(), L"device:/Music/two.mp3", false, 0, 0},
      {"a saved radio track nobody here handed over", Device(), L"radio:track/9", false, 0, 0},
      {"the PC file handed to the player", Device(), pc, false, 1, 0},
      {"its end once more", Device(), pc, false, 0, 0},
      {"the saved radio track handed to the player", Device(), L"radio:track/5", false, 1, 0},
      {"the file a copy from the player brought", Device(), fromPlayer, false, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    int portableBefore = portableRows(), libraryBefore = libraryRows();
    // On the player's worker: the end of a copy waits for its grid.
    std::atomic<bool> back{false};
    std::thread worker([&] {
      mgr.OnMediaTransferEnd.Raise(r.device, r.path, r.playlist, 0);
      back = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return back.load(); }));
    worker.join();
    Settle();
    EXPECT_EQ(portableRows() - portableBefore, r.portableAdds);
    EXPECT_EQ(libraryRows() - libraryBefore, r.libraryAdds);
  }
}

TEST_F(FeederThreadsTest, AFullPortableAsksTheUserInterfaceForItsFullDialog) {
  Connect();
  // One pending add of 3 GiB on a player of 8 GiB with 2 GiB free: 112.5 % used.
  const uint64_t gib = 1024ull * 1024 * 1024;
  AddRows(feeders->DeviceLibrary()->GetLibrary(), kPortableView,
          {{{L"URL", L"/m/big.mp3"},
            {L"ARTIST_NAME", L"A"},
            {L"TITLE", L"big"},
            {L"SIZE_BYTES", std::to_wstring(3 * gib)}}});
  RawDb(PortableFile()).Exec(std::string("update MEDIA set PENDING = '") + N(keys::PENDING_ADD) + "'");
  feeders->DeviceLibrary()->OnSizeStatistics(Device(), 8 * gib, 2 * gib, 0);
  ASSERT_TRUE(feeders->DeviceLibrary()->IsOverCapacity());
  ClearCalls();
  feeders->DeviceLibrary()->Save();
  auto dialogs = Calls(L"dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].name, L"DeviceLibraryManagerFullDiag");
  EXPECT_EQ(dialogs[0].bag[L"device_capacity"], L"8 GB");
  EXPECT_FALSE(Noted(L"event", L"Dialog")) << "a skin event opens no dialog";
}

}  // namespace
}  // namespace lumetra::testing
