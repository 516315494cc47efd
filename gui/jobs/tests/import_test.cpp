// The import jobs through the real job manager into a real library file, with the real media
// helper and media editor, over folder trees that ffmpeg and the test make in the sandbox.
#include "gui/jobs/ImportJobs.h"
#include "gui/jobs/JobMgr.h"
#include "gui/jobs/tests/FakeRadio.h"
#include "gui/jobs/tests/JobRig.h"
#include "shared/lumetra.settings.h"
#include "shared/tests/TrackHdrBuilder.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using lumetra::CJob;
using lumetra::CJobMgr;
using lumetra::testing::ProgressOf;
using lumetra::testing::PumpUntil;
using lumetra::testing::RawDb;
using lumetra::testing::StatusOf;
using lumetra::testing::W;

bool Ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " </dev/null").c_str()) == 0;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ImportTest : public lumetra::testing::JobTest {
protected:
  // Runs the job through the manager until it has ended, pumping the GUI thread.
  void RunJob(CJob* job) {
    job->AddRef();  // the test's own, so the job can be read after the manager dropped it
    manager = std::make_unique<CJobMgr>();
    manager->AddJob(job, true, true);
    ASSERT_TRUE(PumpUntil([&] { return job->IsDone() || job->IsCancelled() || job->IsError(); }));
    ASSERT_TRUE(PumpUntil([&] { return job->HasThreadEnded(); }));
  }
  void TearDown() override {
    manager.reset();
    JobTest::TearDown();
  }
  std::string Root(const std::string& relative) { return sandbox_.Path("music/" + relative); }
  std::map<std::string, std::vector<std::string>> Rows() {
    std::map<std::string, std::vector<std::string>> rows;
    for (auto& row : RawDb(dbPath).Rows("select URL, TITLE, ARTIST_NAME, ALBUM_NAME from MEDIA where LIBRARY_VIEW = 1"))
      rows[row[0]] = row;
    return rows;
  }
  // count empty files "<n>.mp3" in a folder of their own
  std::wstring ManyFiles(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) Write(Root(folder + "/" + std::to_string(1000 + i) + ".mp3"), "");
    return W(Root(folder));
  }
  std::unique_ptr<CJobMgr> manager;
};

// One drop of a whole tree: every media file is one row with its tags, the playlist with its
// relative entries is there, other files are passed over, and the job ends done.
TEST_F(ImportTest, TreeEndToEnd) {
  const std::string mp3 = Root("Ça va/été 日本/Première.mp3");
  const std::string wma = Root("Ça va/chanson.wma");
  const std::string wav = Root("wav/tone.wav");
  const std::string adts = Root("adts/stream.aac");
  const std::string m4a = Root("m4a/tone.m4a");
  const std::string cached = Root("cache/track.aac");
  fs::create_directories(fs::path(mp3).parent_path());
  for (const char* folder : {"wav", "adts", "m4a"}) fs::create_directories(Root(folder));
  const std::string tone = "-f lavfi -i sine=frequency=440:duration=1 ";
  ASSERT_TRUE(Ffmpeg(tone +
                     "-c:a libmp3lame -b:a 64k -metadata title='Première fois' -metadata artist='Zoë' "
                     "-metadata album='Été' " +
                     Quote(mp3)));
  ASSERT_TRUE(Ffmpeg(tone + "-c:a wmav2 -b:a 64k -metadata title='Chanson' -metadata artist='Auteur' " + Quote(wma)));
  ASSERT_TRUE(Ffmpeg(tone + "-c:a pcm_s16le " + Quote(wav)));
  ASSERT_TRUE(Ffmpeg(tone + "-c:a aac -b:a 64k -f adts " + Quote(adts)));
  ASSERT_TRUE(Ffmpeg(tone + "-c:a aac -b:a 64k " + Quote(m4a)));
  lumetra::testing::TrackHdrBuilder header;
  header.songName = "Saved Song";
  header.artistName = "Caf\xC3\xA9";
  header.albumName = "Cached Album";
  Write(cached, header.Build() + std::string(100, '\x11'));
  Write(Root("lists/mix.m3u"), "#EXTM3U\n../Ça va/été 日本/Première.mp3\n../wav/tone.wav\n");
  Write(Root("notes.txt"), "not media");
  Write(Root("Ça va/cover.jpg"), "\xFF\xD8 not really");

  std::vector<double> progress;
  std::mutex progressLock;
  CJob* job = new lumetra::CJobAdd(feeder.get(), &jukebox, {W(sandbox_.Path("music"))});
  feeder->afterChunk = [&](int) {
    // read on the job's thread after the chunk's refresh, before the job moves its progress
    std::lock_guard<std::mutex> hold(progressLock);
    progress.push_back(ProgressOf(job));
  };
  RunJob(job);
  EXPECT_EQ(L"Adding files - Done", StatusOf(job));
  EXPECT_EQ(100.0, ProgressOf(job));
  ASSERT_EQ((std::vector<size_t>{1, 1, 1, 1, 1, 1}), feeder->Chunks()) << "six files, one at a time";
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << "rising";
  job->Release();

  auto rows = Rows();
  ASSERT_EQ(6u, rows.size());
  EXPECT_EQ("Première fois", rows[mp3][1]);
  EXPECT_EQ("Zoë", rows[mp3][2]);
  EXPECT_EQ("Été", rows[mp3][3]);
  EXPECT_EQ("Chanson", rows[wma][1]);
  EXPECT_EQ("Auteur", rows[wma][2]);
  EXPECT_EQ("tone", rows[wav][1]);
  EXPECT_EQ("stream", rows[adts][1]);
  EXPECT_EQ("Saved Song", rows[cached][1]);
  EXPECT_EQ("Caf\xC3\xA9", rows[cached][2]);
  EXPECT_EQ("tone", rows[m4a][1]) << "our AAC source plays .m4a files, so the media helper takes them";
  RawDb raw(dbPath);
  EXPECT_EQ("mix", raw.Value("select PLAYLIST_NAME from PLAYLIST"));
  auto entries = raw.Rows(
      "select URL from PLAYLISTMEDIA join MEDIA on MEDIA_ID = PLAYLISTMEDIA_MEDIA_ID order by PLAYLISTMEDIA_ORDER");
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(mp3, entries[0][0]);
  EXPECT_EQ(wav, entries[1][0]);
  std::vector<std::wstring> perf = app.PerfLines();
  ASSERT_EQ(2u, perf.size());
  EXPECT_NE(std::wstring::npos, perf[0].find(L" secs to initialize add job.")) << perf[0];
  EXPECT_NE(std::wstring::npos, perf[1].find(L" secs to add 6 tracks to database.")) << perf[1];
}

// The chunk table: 100 files one at a time, 101 in tens with a last one, and the two settings.
TEST_F(ImportTest, ChunksFollowTheCountAndTheSettings) {
  struct Row {
    const char* label;
    int files;
    int chunkSize, threshold;  // 0: the defaults
    std::vector<size_t> chunks;
  };
  std::vector<size_t> hundredOnes(100, 1), tens(10, 10);
  tens.push_back(1);
  const Row rows[] = {
      {"100 files", 100, 0, 0, hundredOnes},
      {"101 files", 101, 0, 0, tens},
      {"settings 25 and 0", 60, 25, -1, {25, 25, 10}},
      {"one file with settings 25 and 0", 1, 25, -1, {1}},
  };
  int folder = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.chunkSize) {
      SetMachineInt(L"debug.AddChunkSize", row.chunkSize);
      SetMachineInt(L"debug.AddChunkThreshold", row.threshold < 0 ? 0 : row.threshold);
    }
    feeder =
        std::make_unique<lumetra::testing::TestFeeder>(library.get(), lumetra::kLibraryView, helper.get(), gui.get());
    CJob* job = new lumetra::CJobAdd(feeder.get(), &jukebox, {ManyFiles("set" + std::to_string(folder++), row.files)});
    RunJob(job);
    EXPECT_EQ(row.chunks, feeder->Chunks());
    EXPECT_EQ(L"Adding files - Done", StatusOf(job));
    job->Release();
    manager.reset();
  }
}

// A folder of playlists alone adds no file chunk; the playlists come in and the job is done.
TEST_F(ImportTest, OnlyPlaylists) {
  Write(Root("a.mp3"), "");
  Write(Root("lists/one.m3u"), "../a.mp3\n");
  Write(Root("lists/two.m3u"), "../a.mp3\n");
  CJob* job = new lumetra::CJobAdd(feeder.get(), &jukebox, {W(Root("lists"))});
  RunJob(job);
  EXPECT_TRUE(feeder->Chunks().empty());
  EXPECT_EQ(100.0, ProgressOf(job));
  EXPECT_EQ(L"Adding files - Done", StatusOf(job));
  job->Release();
  EXPECT_EQ(2, RawDb(dbPath).Count("select count(*) from PLAYLIST"));
}

// A cancel while a chunk is being added: that chunk is committed, the playlists are added,
// nothing more, and the job ends cancelled.
TEST_F(ImportTest, CancelDuringAChunk) {
  std::wstring folder = ManyFiles("many", 30);
  Write(Root("many/list.m3u"), "1000.mp3\n1001.mp3\n");
  CJob* job = new lumetra::CJobAdd(feeder.get(), &jukebox, {folder});
  feeder->afterChunk = [job](int number) {
    if (number == 3) job->Cancel();
  };
  RunJob(job);
  EXPECT_TRUE(job->IsCancelled());
  EXPECT_EQ(L"Adding files - Cancelled", StatusOf(job));
  EXPECT_EQ(3u, feeder->Chunks().size());
  job->Release();
  RawDb raw(dbPath);
  EXPECT_EQ(3, raw.Count("select count(*) from MEDIA where LIBRARY_VIEW = 1"));
  EXPECT_EQ(1, raw.Count("select count(*) from PLAYLIST"));
}

// A failure in the middle of an add ends the job in error; the transaction is released, so
// the chunks added so far are committed, and the tick drops the job.
TEST_F(ImportTest, FailureEndsErrorAndReleasesTheTransaction) {
  std::wstring folder = ManyFiles("fail", 5);
  feeder->afterChunk = [](int number) {
    if (number == 2) throw std::runtime_error("feeder failed");
  };
  CJob* job = new lumetra::CJobAdd(feeder.get(), &jukebox, {folder});
  RunJob(job);
  EXPECT_TRUE(job->IsError());
  EXPECT_EQ(L"Error", StatusOf(job));
  ASSERT_TRUE(PumpUntil([&] {
    LumetraTimerClockAdvance(CJobMgr::kTimerPeriod);
    return manager->GetTotals(nullptr, nullptr, nullptr, nullptr) == 0;
  }));
  job->Release();
  EXPECT_EQ(2, RawDb(dbPath).Count("select count(*) from MEDIA where LIBRARY_VIEW = 1"));
}

// A drive walk: the files of at least 100,000 bytes, none of an ignored folder (whether the
// root is given with a closing slash or not, whether the folder is reached through a link to
// it or into it), and a link back up the tree walked once.
TEST_F(ImportTest, DriveAddTakesLargeFilesAndEnds) {
  Write(Root("big.mp3"), std::string(100000, 'x'));
  Write(Root("small.mp3"), std::string(99999, 'x'));
  Write(Root("deep/er/big.wav"), std::string(150000, 'x'));
  Write(Root("deep/big.txt"), std::string(150000, 'x'));
  Write(Root("cache/ignored.mp3"), std::string(200000, 'x'));
  Write(Root("cache/sub/ignored.mp3"), std::string(200000, 'x'));
  fs::create_directory_symlink(Root(""), Root("deep/er/loop"));
  fs::create_directory_symlink(Root("cache"), Root("deep/tocache"));
  fs::create_directory_symlink(Root("cache/sub"), Root("deep/intocache"));
  // the shell's folders lie under the sandbox's root, so the cache folder is named from there
  lumetra::testing::ScopedEnv cache("XDG_CACHE_HOME", "/music/cache");
  for (const char* given : {"music", "music/", "music//"}) {
    SCOPED_TRACE(given);
    RawDb(dbPath).Exec("delete from MEDIA");
    gui = std::make_unique<lumetra::testing::TestGui>();
    feeder =
        std::make_unique<lumetra::testing::TestFeeder>(library.get(), lumetra::kLibraryView, helper.get(), gui.get());
    CJob* job = new lumetra::CJobAddDriveTracks(feeder.get(), &jukebox, {W(sandbox_.Path(given))}, 0);
    RunJob(job);
    EXPECT_EQ(L"Adding files - Done", StatusOf(job));
    job->Release();
    manager.reset();
    std::vector<std::string> urls;
    for (auto& row : Rows()) urls.push_back(row.first);
    EXPECT_EQ((std::vector<std::string>{Root("big.mp3"), Root("deep/er/big.wav")}), urls);
    EXPECT_EQ((std::vector<std::wstring>{L"OnAddDriveTracksBegin", L"OnAddDriveTracksEnd"}), gui->SkinEvents());
  }
}

// A folder or a linked file on another file system than the root's is passed over, whatever
// it holds; the rest of the walk goes on.
TEST_F(ImportTest, DriveAddStaysOnTheRootsFileSystem) {
  Write(Root("here.mp3"), std::string(100000, 'x'));
  Write(Root("sub/here.mp3"), std::string(100000, 'x'));
  Write(Root("mnt/there.mp3"), std::string(100000, 'x'));
  Write(Root("mnt/deeper/there.mp3"), std::string(100000, 'x'));
  Write(Root("target.mp3"), std::string(100000, 'x'));
  fs::create_symlink(Root("target.mp3"), Root("sub/far.mp3"));
  auto* job = new lumetra::CJobAddDriveTracks(feeder.get(), &jukebox, {W(sandbox_.Path("music"))}, 0);
  const std::wstring mount = W(Root("mnt")), far = W(Root("sub/far.mp3"));
  job->SetVolumeLookup([mount, far](const std::wstring& path) {
    return path == mount || path == far ? std::wstring(L"/elsewhere/") : std::wstring(L"/");
  });
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  std::vector<std::string> urls;
  for (auto& row : Rows()) urls.push_back(row.first);
  EXPECT_EQ((std::vector<std::string>{Root("here.mp3"), Root("sub/here.mp3"), Root("target.mp3")}), urls);
}

// A portable's playlist is never read as a PC file, even where a PC folder of that name holds
// one (a path relative to the working folder): neither a dropped one nor a drive root.
TEST_F(ImportTest, DevicePlaylistsAreNeverOpenedHere) {
  Write(Root("a.mp3"), std::string(100000, 'x'));
  struct WorkingFolder {
    fs::path before = fs::current_path();
    ~WorkingFolder() { fs::current_path(before); }
  } restore;
  fs::current_path(sandbox_.Root());
  Write("device:/Music/list.m3u", Root("a.mp3") + "\n");
  struct Row {
    const char* label;
    bool drive;
  };
  for (const Row& row : {Row{"dropped", false}, Row{"drive root", true}}) {
    SCOPED_TRACE(row.label);
    RawDb(dbPath).Exec("delete from MEDIA");
    RawDb(dbPath).Exec("delete from PLAYLIST");
    std::vector<std::wstring> paths{L"device:/Music/list.m3u"};
    CJob* job = row.drive ? static_cast<CJob*>(new lumetra::CJobAddDriveTracks(feeder.get(), &jukebox, paths, 0))
                          : new lumetra::CJobAdd(feeder.get(), &jukebox, paths);
    RunJob(job);
    EXPECT_TRUE(job->IsDone());
    job->Release();
    manager.reset();
    RawDb raw(dbPath);
    EXPECT_EQ(0, raw.Count("select count(*) from PLAYLIST"));
    EXPECT_EQ(0, raw.Count("select count(*) from MEDIA"));
  }
}

lumetra::SavedRadioTrack Saved(int tid, int seconds) {
  lumetra::SavedRadioTrack track;
  track.tid = tid;
  track.title = L"Song " + std::to_wstring(tid);
  track.artist = L"Artist";
  track.album = L"Album";
  track.length = seconds;
  return track;
}

std::wstring SyncTime() { return lumetra::settings::CUserSettings().FindString(L"listener,radio.example,lmtime", L""); }

// The account's saved tracks come in with their lengths, the deleted ones go, and the time of
// the sync is kept for the next one.
TEST_F(ImportTest, SavedRadioTracksSync) {
  AddRows(library.get(), lumetra::kLibraryView, {{{L"URL", L"radio:track/7"}, {L"TYPE", L"radio"}}});
  lumetra::testing::FakeRadio radio;
  radio.savedTracks = {Saved(1, 100), Saved(2, 200), Saved(3, 5)};
  radio.deletedTracks = {Saved(7, 1), Saved(8, 1)};
  CJob* job = new lumetra::CJobAddSavedRadioTracks(feeder.get(), &jukebox, &radio, L"listener,radio.example");
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  EXPECT_EQ(L"", radio.lastAsked) << "the first sync asks for everything";
  RawDb raw(dbPath);
  EXPECT_EQ("200000", raw.Value("select DURATION_MSECS from MEDIA where URL = 'radio:track/2'"));
  EXPECT_EQ("3200000", raw.Value("select SIZE_BYTES from MEDIA where URL = 'radio:track/2'"));
  EXPECT_EQ("listener,radio.example", raw.Value("select MEDIA_USER from MEDIA where URL = 'radio:track/1'"));
  EXPECT_EQ(0, raw.Count("select count(*) from MEDIA where URL = 'radio:track/7'"));
  std::wstring stored = SyncTime();
  EXPECT_FALSE(stored.empty());

  // nothing new: the new time is still stored
  radio.savedTracks.clear();
  radio.deletedTracks.clear();
  manager.reset();
  job = new lumetra::CJobAddSavedRadioTracks(feeder.get(), &jukebox, &radio, L"listener,radio.example");
  RunJob(job);
  EXPECT_TRUE(job->IsDone());
  job->Release();
  EXPECT_EQ(stored, radio.lastAsked);
  EXPECT_FALSE(SyncTime().empty());
}

// A cancelled sync keeps the previous time, so the tracks it did not add are asked for again;
// a failed request ends the job in error, droppable, and keeps it too.
TEST_F(ImportTest, SavedRadioTracksTimeOnlyAfterACompleteSync) {
  lumetra::settings::CUserSettings().SetString(L"listener,radio.example,lmtime", L"before");
  lumetra::testing::FakeRadio radio;
  radio.savedTracks = {Saved(1, 10), Saved(2, 10), Saved(3, 10)};
  CJob* job = new lumetra::CJobAddSavedRadioTracks(feeder.get(), &jukebox, &radio, L"listener,radio.example");
  feeder->afterChunk = [job](int number) {
    if (number == 1) job->Cancel();
  };
  RunJob(job);
  EXPECT_TRUE(job->IsCancelled());
  job->Release();
  EXPECT_EQ(L"before", SyncTime());
  EXPECT_EQ(1, RawDb(dbPath).Count("select count(*) from MEDIA"));

  // a kill without a cancel ends the job done, yet it stopped early all the same
  manager.reset();
  job = new lumetra::CJobAddSavedRadioTracks(feeder.get(), &jukebox, &radio, L"listener,radio.example");
  const int before = static_cast<int>(feeder->Chunks().size());
  feeder->afterChunk = [job, before](int number) {
    if (number == before + 1) job->Kill();
  };
  RunJob(job);
  job->Release();
  EXPECT_EQ(L"before", SyncTime());

  feeder->afterChunk = nullptr;
  manager.reset();
  radio.fail = true;
  job = new lumetra::CJobAddSavedRadioTracks(feeder.get(), &jukebox, &radio, L"listener,radio.example");
  RunJob(job);
  EXPECT_TRUE(job->IsError());
  EXPECT_EQ(L"Error", StatusOf(job));
  ASSERT_TRUE(PumpUntil([&] {
    LumetraTimerClockAdvance(CJobMgr::kTimerPeriod);
    return manager->GetTotals(nullptr, nullptr, nullptr, nullptr) == 0;
  }));
  job->Release();
  EXPECT_EQ(L"before", SyncTime());
}

// The walk passes over what the shell names, in its order (inside the sandbox, as every shell
// folder is there), and the volumes mounted below the root, which the file system names.
TEST(DriveFolders, IgnoredFoldersAreTheShellsFoldersAndTheMountsBelowTheRoot) {
  lumetra::testing::Sandbox sandbox;
  lumetra::testing::ScopedEnv home("HOME", "/home/u");
  lumetra::testing::ScopedEnv data("XDG_DATA_HOME", "");
  lumetra::testing::ScopedEnv config("XDG_CONFIG_HOME", "");
  lumetra::testing::ScopedEnv cache("XDG_CACHE_HOME", "");
  const std::string top = sandbox.Root();
  for (const char* folder : {"/home/u/.local/share/Trash", "/usr", "/home/u/.cache", "/home/u/.config"})
    fs::create_directories(top + folder);
  std::vector<std::wstring> folders = lumetra::CJobAddDriveTracks::IgnoredFolders(W(top + "/home/u/Music"));
  EXPECT_EQ((std::vector<std::wstring>{W(top + "/home/u/.local/share/Trash"), W(top + "/usr"),
                                       W(lumetra::testing::ProgramFolder()), W(top + "/home/u/.cache"),
                                       W(top + "/home/u/.cache"), W(top + "/home/u/.config"),
                                       W(top + "/home/u/.local/share")}),
            folders);
  // a shell folder that does not exist is no path to pass over
  fs::remove_all(top + "/usr");
  folders = lumetra::CJobAddDriveTracks::IgnoredFolders(W(top + "/home/u/Music"));
  EXPECT_EQ(0, std::count(folders.begin(), folders.end(), W(top + "/usr")));
  // from "/" every other volume is passed over, the root itself never
  std::vector<std::wstring> fromRoot = lumetra::CJobAddDriveTracks::IgnoredFolders(L"/");
  EXPECT_TRUE(std::count(fromRoot.begin(), fromRoot.end(), L"/proc"));
  EXPECT_FALSE(std::count(fromRoot.begin(), fromRoot.end(), L"/"));
}

}  // namespace
