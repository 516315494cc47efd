// The delete jobs on a real library: chunks, the rows chosen when the job was made, cancels.
#include "gui/jobs/DeleteJobs.h"
#include "gui/jobs/JobMgr.h"
#include "gui/jobs/tests/JobRig.h"

#include "shared/lumetra.thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using lumetra::CJob;
using lumetra::CJobMgr;
using lumetra::testing::ProgressOf;
using lumetra::testing::PumpUntil;
using lumetra::testing::RawDb;
using lumetra::testing::StatusOf;

class DeleteTest : public lumetra::testing::JobTest {
protected:
  void TearDown() override {
    manager.reset();
    JobTest::TearDown();
  }
  std::vector<int> AddTracks(int count) {
    std::vector<std::map<std::wstring, std::wstring>> rows;
    for (int i = 0; i < count; ++i) rows.push_back({{L"URL", L"/m/" + std::to_wstring(i) + L".mp3"}});
    AddRows(library.get(), lumetra::kLibraryView, rows);
    std::vector<int> ids;
    for (auto& row : RawDb(dbPath).Rows("select MEDIA_ID from MEDIA order by MEDIA_ID"))
      ids.push_back(std::stoi(row[0]));
    return ids;
  }
  int Tracks() { return RawDb(dbPath).Count("select count(*) from MEDIA"); }
  void RunJob(CJob* job) {
    job->AddRef();
    manager = std::make_unique<CJobMgr>();
    manager->AddJob(job, true, true);
    ASSERT_TRUE(
        PumpUntil([&] { return (job->IsDone() || job->IsCancelled() || job->IsError()) && job->HasThreadEnded(); }));
  }
  std::unique_ptr<CJobMgr> manager;
};

TEST_F(DeleteTest, ChunksByCount) {
  struct Row {
    int tracks;
    std::vector<size_t> chunks;
  };
  const Row rows[] = {{250, std::vector<size_t>(25, 10)}, {100, std::vector<size_t>(100, 1)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tracks);
    RawDb(dbPath).Exec("delete from MEDIA");
    std::vector<int> ids = AddTracks(row.tracks);
    feeder =
        std::make_unique<lumetra::testing::TestFeeder>(library.get(), lumetra::kLibraryView, helper.get(), gui.get());
    feeder->Select(ids);
    CJob* job = new lumetra::CJobDelete(feeder.get(), &jukebox, 0);
    RunJob(job);
    EXPECT_EQ(L"Deleting files - Done", StatusOf(job));
    EXPECT_EQ(row.chunks, feeder->Chunks());
    job->Release();
    manager.reset();
    EXPECT_EQ(0, Tracks());
  }
}

TEST_F(DeleteTest, NothingSelectedIsDoneAtOnce) {
  CJob* job = new lumetra::CJobDelete(feeder.get(), &jukebox, 0);
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  EXPECT_EQ(100.0, ProgressOf(job));
  job->Release();
}

// The rows deleted are those selected when the user asked, whatever is selected when the job
// gets its turn.
TEST_F(DeleteTest, TheSelectionOfTheRequestIsDeleted) {
  std::vector<int> ids = AddTracks(6);
  feeder->Select({ids[0], ids[1]});
  CJob* job = new lumetra::CJobDelete(feeder.get(), &jukebox, 0);
  feeder->Select({ids[2], ids[3], ids[4], ids[5]});
  RunJob(job);
  job->Release();
  auto left = RawDb(dbPath).Rows("select URL from MEDIA order by MEDIA_ID");
  ASSERT_EQ(4u, left.size());
  EXPECT_EQ("/m/2.mp3", left[0][0]);
}

// A cancel after the third chunk keeps the other rows; the job ends cancelled and the grid is
// refreshed.
TEST_F(DeleteTest, CancelAfterTheThirdChunk) {
  std::vector<int> ids = AddTracks(8);
  feeder->Select(ids);
  CJob* job = new lumetra::CJobDelete(feeder.get(), &jukebox, 0);
  feeder->afterChunk = [job](int number) {
    if (number == 3) job->Cancel();
  };
  RunJob(job);
  EXPECT_EQ(L"Deleting files - Cancelled", StatusOf(job));
  job->Release();
  EXPECT_EQ(5, Tracks());
  ASSERT_TRUE(PumpUntil([&] { return feeder->Refreshes() >= 1; }));
}

// Cancelling the playlist delete only resets its progress: every playlist goes.
TEST_F(DeleteTest, PlaylistDeleteRunsToItsEnd) {
  for (int i = 0; i < 4; ++i) library->AddPlaylist(L"P" + std::to_wstring(i), {L"/m/a.mp3"});
  library->ReleaseTransaction();
  std::vector<int> ids;
  for (auto& row : RawDb(dbPath).Rows("select PLAYLIST_ID from PLAYLIST")) ids.push_back(std::stoi(row[0]));
  feeder->Select(ids);
  CJob* job = new lumetra::CJobDeletePlaylist(feeder.get(), &jukebox);
  feeder->afterChunk = [job](int number) {
    if (number == 1) job->Cancel();
  };
  RunJob(job);
  EXPECT_EQ(L"Deleting files - Done", StatusOf(job));
  EXPECT_EQ(100.0, ProgressOf(job));
  job->Release();
  EXPECT_EQ(0, RawDb(dbPath).Count("select count(*) from PLAYLIST"));
}

// The manager goes (on the GUI thread, as at quitting) while each kind is in its second chunk:
// the job ends after that chunk and before its ids go. The playlist delete waits there for its
// grid refresh, which only a GUI thread that keeps dispatching can run.
TEST_F(DeleteTest, ManagerGoesWhileAJobIsInAChunk) {
  enum Kind { TrackRows, PlaylistRows, PortablePlaylistRows };
  struct Row {
    const char* label;
    Kind kind;
  };
  const Row rows[] = {{"tracks", TrackRows}, {"playlists", PlaylistRows}, {"portable playlists", PortablePlaylistRows}};
  jukebox.deviceLibrary = library.get();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RawDb(dbPath).Exec("delete from MEDIA");
    RawDb(dbPath).Exec("delete from PLAYLIST");
    std::vector<int> ids;
    if (row.kind == TrackRows) {
      ids = AddTracks(6);
    } else {
      for (int i = 0; i < 6; ++i) library->AddPlaylist(L"P" + std::to_wstring(i), {L"/m/a.mp3"});
      library->ReleaseTransaction();
      for (auto& r : RawDb(dbPath).Rows("select PLAYLIST_ID from PLAYLIST")) ids.push_back(std::stoi(r[0]));
    }
    feeder =
        std::make_unique<lumetra::testing::TestFeeder>(library.get(), lumetra::kLibraryView, helper.get(), gui.get());
    auto device = std::make_unique<lumetra::testing::TestDeviceFeeder>(library.get(), helper.get(), gui.get());
    lumetra::testing::TestFeeder* used = row.kind == PortablePlaylistRows ? device.get() : feeder.get();
    used->Select(ids);
    CJob* job = nullptr;
    if (row.kind == TrackRows) job = new lumetra::CJobDelete(feeder.get(), &jukebox, 0);
    if (row.kind == PlaylistRows) job = new lumetra::CJobDeletePlaylist(feeder.get(), &jukebox);
    if (row.kind == PortablePlaylistRows) job = new lumetra::CJobDeleteDevicePlaylists(device.get(), &jukebox);
    // The second chunk holds on until the manager's cancel or kill reaches the job, which lives
    // as long as its thread does.
    // (what it touches is shared, so a failed row leaves nothing it could reach freed)
    auto inChunk = std::make_shared<std::atomic<bool>>(false);
    auto never = std::make_shared<lumetra::thread::CEvent>(L"never", true);
    used->afterChunk = [inChunk, never, job](int number) {
      if (number != 2) return;
      *inChunk = true;
      for (int i = 0; i < 12000 && !job->IsStopRequested(); ++i) never->Wait(10);  // a two-minute watchdog
    };
    manager = std::make_unique<CJobMgr>();
    manager->AddJob(job, true, true);
    bool reached = PumpUntil([&] { return inChunk->load(); });
    manager.reset();  // cancels and releases the job, whose thread ends before this returns
    ASSERT_TRUE(reached) << "the second chunk never came";
    int left = row.kind == TrackRows ? Tracks() : RawDb(dbPath).Count("select count(*) from PLAYLIST");
    EXPECT_EQ(4, left) << "the chunk in progress completes, no other";
    if (row.kind == PlaylistRows) {
      EXPECT_EQ(2, used->Refreshes()) << "both chunks' refreshes ran";
    }
    used->afterChunk = nullptr;
  }
}

}  // namespace
