// The call protocol: the shared write transaction and its count, failures carried back to the
// caller, delete events on the worker, calls refused on the worker itself, a refused commit,
// and the lock-order paths between the row writer, the media editor, media items and the
// worker, each driven to the point where a wrong order would hang, under a watchdog.
#include "library/LibraryBase.h"
#include "library/MediaKeys.h"
#include "library/tests/LibraryFixture.h"
#include "shared/IMedia.h"
#include "shared/lumetra.error.h"

#include <win/base.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using lumetra::ILibrary;
using lumetra::kLibraryView;
using lumetra::kPlaylistView;
using lumetra::kPortableView;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::RunWithWatchdog;
using lumetra::testing::W;

// Passed to RunWithWatchdog by the tests whose failure would be a hang and not a wrong value.
const int kWatchdogSeconds = 120;

// TITLE is in the map even when no title is given: Track(L"/m/a.mp3") passes an empty title, not a
// missing one.
std::map<std::wstring, std::wstring> Track(const std::wstring& url, const std::wstring& title = L"") {
  return {{L"URL", url}, {L"TITLE", title}};
}

// Has no limit of its own: a condition that stays false loops for good, so the calls in these
// tests happen inside a RunWithWatchdog body. The condition reads what other threads change, so it
// must go through an atomic or a locked getter.
void WaitUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class ProtocolTest : public lumetra::testing::LibraryTest {
public:
  // Opens its own connection for each call, so it counts committed rows: a row the library has
  // added but not yet released does not show here. The tests tell "written" from "committed" by
  // this.
  int LocalRows() { return RawDb(dbPath).Count("select count(*) from MEDIA"); }
  int PortableRows() { return RawDb(deviceDbPath).Count("select count(*) from MEDIA"); }
};

TEST_F(ProtocolTest, ReleaseWithNothingBegunDoesNothing) {
  auto library = MakeLocal();
  // No operation has opened a transaction yet. The add that follows must still begin one, which
  // the counts 0 and then 1 show.
  library->ReleaseTransaction();
  library->AddMetadata(kLibraryView, {Track(L"/m/a.mp3")});
  EXPECT_EQ(LocalRows(), 0) << "not committed before the release";
  library->ReleaseTransaction();
  EXPECT_EQ(LocalRows(), 1);
}

// The names given to GetTransaction do not nest: after two calls the first release already
// commits. The second finds nothing open and must not upset the count for the add that follows.
TEST_F(ProtocolTest, FirstOfTwoReleasesCommits) {
  auto library = MakeLocal();
  library->GetTransaction(L"one");
  library->GetTransaction(L"two");
  library->AddMetadata(kLibraryView, {Track(L"/m/a.mp3")});
  library->ReleaseTransaction();
  EXPECT_EQ(LocalRows(), 1);
  library->ReleaseTransaction();
  // This add has to open a fresh transaction by itself; if the extra release had left the count
  // off, the last release would not bring the file from 1 row to 2.
  library->AddMetadata(kLibraryView, {Track(L"/m/b.mp3")});
  library->ReleaseTransaction();
  EXPECT_EQ(LocalRows(), 2);
}

// The same URL goes into both libraries, so the two counts can differ only through which
// transaction was committed.
TEST_F(ProtocolTest, ReleasingOneLibraryNeverCommitsTheOther) {
  auto local = MakeLocal();
  auto portable = MakePortable();
  local->AddMetadata(kLibraryView, {Track(L"/m/a.mp3")});
  portable->AddMetadata(kPortableView, {Track(L"/m/a.mp3")});
  portable->ReleaseTransaction();
  EXPECT_EQ(PortableRows(), 1);
  EXPECT_EQ(LocalRows(), 0);
  local->ReleaseTransaction();
  EXPECT_EQ(LocalRows(), 1);
}

TEST_F(ProtocolTest, FailureReachesTheCallerAndTheNextOperationRuns) {
  auto library = MakeLocal();
  try {
    // 9 is not a view the call accepts. The exception has to arrive on this thread with its text
    // intact, and the comparison is exact, down to the trailing space.
    library->DeleteAll(9, 0);
    ADD_FAILURE() << "no failure";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), L"Database View not set for DeleteAll() ");
  }
  library->AddMetadata(kLibraryView, {Track(L"/m/a.mp3")});
  library->ReleaseTransaction();
  EXPECT_EQ(library->GetTableCount(kLibraryView, L"MEDIA"), 1);
}

TEST_F(ProtocolTest, DestroyingCommitsTheHeldTransaction) {
  auto library = MakeLocal();
  library->AddMetadata(kLibraryView, {Track(L"/m/a.mp3")});
  // Destroys the library with its transaction still open and no release called; the row is then
  // looked up in the file.
  library.reset();
  EXPECT_EQ(LocalRows(), 1);
}

TEST_F(ProtocolTest, RefusedCommitIsAnErrorAndLosesOnlyItsOwnRows) {
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  auto library = MakeLocal();
  library->AddMetadata(kLibraryView, {Track(L"/m/lost.mp3")});
  {
    RawDb reader(dbPath);
    // The select is what makes the open transaction hold its read lock. It stays held until the
    // "commit;" below, so the library's release runs into it.
    reader.Exec("begin; select count(*) from MEDIA;");  // a read lock the commit must wait for
    EXPECT_THROW(library->ReleaseTransaction(), lumetra::err::CException);
    // Ends the read first, or the release of the second row would be refused as well.
    reader.Exec("commit;");
  }
  EXPECT_EQ(LocalRows(), 0);
  // The refused transaction must be gone by now: a new add begins another one, and committing it
  // must not bring /m/lost.mp3 back.
  library->AddMetadata(kLibraryView, {Track(L"/m/kept.mp3")});
  library->ReleaseTransaction();
  EXPECT_EQ(RawDb(dbPath).Value("select URL from MEDIA"), "/m/kept.mp3");
}

TEST_F(ProtocolTest, DeleteEventsRunOnTheWorkerNewestHandlerFirstAndMayNotCallBack) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {Track(L"/m/a.mp3")});
  // Read before the deletion, since the row and its id are gone when the handler's record is
  // checked. Count serves here to fetch a single integer.
  const int id = RawDb(dbPath).Count("select MEDIA_ID from MEDIA");
  std::vector<std::string> order;
  std::vector<DWORD> threads;
  std::wstring refusal;
  library->OnDelete.Hook([&](const std::wstring& url, int mediaId) {
    order.push_back("first " + N(url) + " " + std::to_string(mediaId));
    threads.push_back(GetCurrentThreadId());
  });
  library->OnDelete.Hook([&](const std::wstring&, int) {
    order.push_back("second");
    // The refusal is caught inside the handler and its text kept, so the remaining handler still
    // runs and the deletion goes on to its commit.
    try {
      library->GetTableCount(kLibraryView, L"MEDIA");  // would wait for the worker it runs on
    } catch (const lumetra::err::CException& e) {
      refusal = e.GetErrorCodeString();
    }
  });
  RunWithWatchdog(kWatchdogSeconds, [&] {
    library->DeleteUrls(kLibraryView, {L"/m/a.mp3"});
    library->ReleaseTransaction();
  });
  // The handler hooked last runs first, so "second" comes before the entry of the first one, which
  // also carries the URL and the id read earlier.
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first /m/a.mp3 " + std::to_string(id)}));
  // An ASSERT, because the next line indexes threads[0]. One deleted row means one event, so one
  // entry.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], GetCurrentThreadId());
  EXPECT_NE(refusal.find(L"would wait for itself"), std::wstring::npos) << N(refusal);
  EXPECT_EQ(LocalRows(), 0);
}

// A name already taken fails before anything is stored, and an empty list of URLs creates no
// playlist and raises no error.
TEST_F(ProtocolTest, ExistingPlaylistNameFailsWithCodeOneAndWritesNothing) {
  auto library = MakeLocal();
  library->AddPlaylist(L"Mix", {L"/m/a.mp3"});
  library->ReleaseTransaction();
  try {
    library->AddPlaylist(L"Mix", {L"/m/b.mp3"});
    ADD_FAILURE() << "no failure";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeInt(), 1);
    EXPECT_EQ(e.GetErrorCodeString(), L"AddPlaylist() failed.");
  }
  library->AddPlaylist(L"Empty", {});
  // Commits whatever the two calls above may have left in the transaction, so that the counts
  // below would show it: one playlist, one entry and no row for /m/b.mp3.
  library->ReleaseTransaction();
  RawDb raw(dbPath);
  EXPECT_EQ(raw.Count("select count(*) from PLAYLIST"), 1);
  EXPECT_EQ(raw.Count("select count(*) from PLAYLISTMEDIA"), 1);
  EXPECT_EQ(raw.Count("select count(*) from MEDIA where URL = '/m/b.mp3'"), 0);
}

TEST_F(ProtocolTest, TranslatedIdsSeeUncommittedRowsAndSkipMissingOnes) {
  auto library = MakeLocal();
  EXPECT_TRUE(library->TranslateMediaIdToUrl({}).empty());
  library->AddMetadata(kLibraryView, {Track(L"/m/a.mp3"), Track(L"/m/b.mp3")});
  // Ids 1 and 2 are the first two rows of a new file. 99 has no row and yields no entry, not an
  // empty one. The result is sorted before comparing, so its order is not part of the check.
  std::vector<std::wstring> urls = library->TranslateMediaIdToUrl({1, 2, 99});
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::wstring>{L"/m/a.mp3", L"/m/b.mp3"}));
  library->ReleaseTransaction();
}

TEST_F(ProtocolTest, EachDestroyFunctionIgnoresTheOtherKind) {
  auto portable = MakePortable();
  // The pointer still owns the library afterwards. Had this call destroyed it, the add and the
  // count below would run on a dead object.
  lumetra::factory::DestroyLibrary(portable.get());
  AddRows(portable.get(), kPortableView, {Track(L"/m/a.mp3")});
  EXPECT_EQ(portable->GetTableCount(kPortableView, L"MEDIA"), 1);
  auto local = MakeLocal();
  lumetra::factory::DestroyDeviceLibrary(local.get());
  EXPECT_EQ(local->GetTableCount(kLibraryView, L"MEDIA"), 0);
}

// ---- lock-order paths -------------------------------------------------------------------------

class LockOrderTest : public ProtocolTest {
public:
  // The tests pass this URL again with an empty attribute map, so a title or artist found later
  // must come from the row stored by StoreRadioTrack.
  const std::wstring kRadio = L"radio:track/42";
  // A saved radio track of the user "u", kept only for a playlist (view 0).
  void StoreRadioTrack(ILibrary* library) {
    // The user is set before the add and equals MEDIA_USER below, so the saved track belongs to
    // the current user when it is looked up.
    library->SetUser(L"u");
    library->AddRadioTracks(kPlaylistView, kRadio,
                            {{L"TITLE", L"Song"},
                             {L"ARTIST_NAME", L"Band"},
                             {L"ALBUM_NAME", L"Record"},
                             {L"MEDIA_USER", L"u"},
                             {L"DURATION_MSECS", L"1234"}});
    library->ReleaseTransaction();
  }
};

TEST_F(LockOrderTest, RowWriterReadsTheStoredRadioTrackOnItsOwnWorker) {
  auto local = MakeLocal();
  StoreRadioTrack(local.get());
  RunWithWatchdog(kWatchdogSeconds, [&] {
    // The row writer, on the local worker, asks the media editor for the stored values, and the
    // editor reads them from this very library.
    local->AddRadioTracks(kLibraryView, kRadio, {});
    // No row is stored for this URL, so the lookup finds nothing and the title falls back to the
    // last part of the URL, "new".
    local->Add(kLibraryView, {L"radio:track/new"}, 0);
    local->ReleaseTransaction();
  });
  RawDb raw(dbPath);
  // One row is expected: adding the stored track to the library view changes its view from 0 to 1,
  // keeps the title and artist, and makes no second row.
  EXPECT_EQ(raw.Rows("select TITLE, ARTIST_NAME, TYPE, LIBRARY_VIEW from MEDIA where URL = 'radio:track/42'"),
            (std::vector<std::vector<std::string>>{{"Song", "Band", "radio", "1"}}));
  EXPECT_EQ(raw.Rows("select TITLE, TYPE from MEDIA where URL = 'radio:track/new'"),
            (std::vector<std::vector<std::string>>{{"new", "radio"}}));
}

TEST_F(LockOrderTest, PortableRowWriterReadsTheLocalLibrary) {
  auto local = MakeLocal();
  auto portable = MakePortable();
  StoreRadioTrack(local.get());
  RunWithWatchdog(kWatchdogSeconds, [&] {
    // The map is empty, so "Song" can reach the device file only by way of the local library's
    // stored row.
    portable->AddRadioTracks(kPortableView, kRadio, {});
    portable->ReleaseTransaction();
  });
  EXPECT_EQ(RawDb(deviceDbPath).Value("select TITLE from MEDIA where URL = 'radio:track/42'"), "Song");
}

TEST_F(LockOrderTest, ItemLoadingThroughTheLibraryNeverHoldsUpALockHolderReadingTheItem) {
  auto local = MakeLocal();
  StoreRadioTrack(local.get());
  // GetApiLockWaiters belongs to the base class. The tests use it to know that the other thread
  // has really reached the lock, where a sleep would only guess.
  auto* base = dynamic_cast<lumetra::CLibraryBase*>(local.get());
  ASSERT_NE(base, nullptr);
  lumetra::IMedia* item = lumetra::factory::CreateMedia(kRadio);
  std::wstring jobTitle, guiArtist, guiName;
  RunWithWatchdog(kWatchdogSeconds, [&] {
    // Declared outside the lock's scope so that the join comes after the lock is released. Joining
    // inside would hang, since the job needs that same lock to finish.
    std::thread job;
    {
      // This thread holds the library's lock, as a caller may across several operations.
      lumetra::CSafeDbLock lock(local.get());
      job = std::thread([&] { jobTitle = item->GetAttribute(L"TITLE", 0); });
      // The job's lazy read now waits for the lock; it must not hold the item meanwhile.
      WaitUntil([&] { return base->GetApiLockWaiters() > 0; });
      // Both reads happen while the job is stuck waiting. If it held the item during its wait,
      // this thread would wait for the item and the job for the library.
      guiArtist = item->GetAttribute(L"ARTIST_NAME", 0);
      guiName = item->GetName();
    }
    job.join();
  });
  EXPECT_EQ(jobTitle, L"Song");
  EXPECT_EQ(guiArtist, L"Band");
  EXPECT_EQ(guiName, L"\"Song\" by Band");
  lumetra::factory::DestroyMedia(item);
}

TEST_F(LockOrderTest, DeleteHandlerTouchesAnItemThatAnotherThreadIsLoading) {
  auto local = MakeLocal();
  StoreRadioTrack(local.get());
  AddRows(local.get(), kLibraryView, {Track(L"/m/gone.mp3")});
  auto* base = dynamic_cast<lumetra::CLibraryBase*>(local.get());
  lumetra::IMedia* item = lumetra::factory::CreateMedia(kRadio);
  // Sets the title on the item itself, so the handler can read it without going through the
  // library, which refuses calls on its worker. "Shown" differs from the stored "Song", so the
  // check tells which one was read.
  item->SetAttribute(L"TITLE", L"Shown", 0);
  // Joined after the deletion and not in the handler: the loader waits for a lock that the
  // deleting caller keeps until the worker is done. A single URL is deleted, so the handler
  // assigns this thread once; assigning over a running one would end the process.
  std::thread loader;
  std::wstring loaded, touched;
  local->OnDelete.Hook([&](const std::wstring&, int) {
    // On the worker, while the deleting caller holds the library's lock: another thread starts
    // loading the item through the library and waits for that lock.
    loader = std::thread([&] { loaded = item->GetAttribute(L"ALBUM_NAME", 0); });
    WaitUntil([&] { return base->GetApiLockWaiters() > 0; });
    touched = item->GetAttribute(L"TITLE", 0);
  });
  RunWithWatchdog(kWatchdogSeconds, [&] {
    local->DeleteUrls(kLibraryView, {L"/m/gone.mp3"});
    local->ReleaseTransaction();
    loader.join();
  });
  EXPECT_EQ(touched, L"Shown");
  EXPECT_EQ(loaded, L"Record");
  lumetra::factory::DestroyMedia(item);
}

TEST_F(LockOrderTest, ImportAndItemReadsRunTogether) {
  auto local = MakeLocal();
  StoreRadioTrack(local.get());
  std::atomic<bool> importing{true};
  std::atomic<int> reads{0};
  RunWithWatchdog(kWatchdogSeconds, [&] {
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
        while (importing) {
          lumetra::IMedia* item = lumetra::factory::CreateMedia(kRadio);
          // Counts just the reads that got both title and artist, so a half-loaded item does not
          // pass for a good one.
          if (item->GetName() == L"\"Song\" by Band") ++reads;
          item->LoadAttributes({L"ARTIST_NAME", L"DURATION_MSECS"}, false);
          item->GetDuration();
          lumetra::factory::DestroyMedia(item);
        }
      });
    }
    for (int batch = 0; batch < 10; ++batch) {
      std::vector<std::wstring> urls;
      for (int i = 0; i < 30; ++i)
        urls.push_back(L"/m/" + std::to_wstring(batch) + L"/" + std::to_wstring(i) + L".mp3");
      urls.push_back(L"radio:track/b" + std::to_wstring(batch));
      local->GetTransaction(L"Add Job");
      local->Add(kLibraryView, urls, 0);
      local->AddRadioTracks(kLibraryView, kRadio, {});
      local->ReleaseTransaction();
    }
    // Waits for one good read before the flag is cleared; otherwise a fast import could end with
    // the readers having checked nothing.
    WaitUntil([&] { return reads.load() > 0; });
    importing = false;
    for (auto& reader : readers) reader.join();
  });
  // Each batch adds 30 files and one new radio track, 31 rows, so ten give 310. The stored radio
  // track is the one more: adding it ten times must not duplicate it.
  EXPECT_EQ(LocalRows(), 10 * 31 + 1);
}

TEST_F(LockOrderTest, ViewChangesOnACallersThreadMeetNoRunningQuery) {
  auto local = MakeLocal();
  AddRows(local.get(), kLibraryView, {Track(L"/m/a.mp3", L"A"), Track(L"/m/b.mp3", L"B")});
  local->SetQueryParams(kLibraryView, {{{L"MEDIA", L"TITLE"}}, {{{true, L"TITLE"}}}});
  local->SetQueryParams(kPlaylistView, {{{L"PLAYLIST", L"PLAYLIST_NAME"}, {L"PLAYLISTMEDIA", L"TITLE"}}, {}});
  std::atomic<bool> running{true};
  RunWithWatchdog(kWatchdogSeconds, [&] {
    std::thread viewer([&] {
      // Switches between the two views without pause, even counts to the playlist view and odd
      // ones to the library view, until the flag is cleared.
      for (int i = 0; running; ++i) local->SetView(i % 2 ? kLibraryView : kPlaylistView);
    });
    for (int i = 0; i < 200; ++i) {
      lumetra::QueryResult result;
      const int paging[2] = {0, 10};
      local->QueryMetadata(kLibraryView, result, 0, paging, {});
      // The query names its view, so a switch made by the other thread in the middle must change
      // neither its parameters nor its two rows.
      EXPECT_EQ(result.rows.size(), 2u);
    }
    // Must come before the join, since the viewer's loop has no other end.
    running = false;
    viewer.join();
  });
}

}  // namespace
