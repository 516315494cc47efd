// The controller's grid feeders over the real application object, jukebox and the delivered
// Slate skin, headless: every grid has its feeder, the library and now-playing grids fill, the
// now-playing rows follow adds, moves and deletes while a track plays through the test sink,
// the tracks of the fixed drives are added by jobs, and no job works on once the feeders go.
#include "gui/controller/Gui.h"
#include "gui/controller/tests/GuiRig.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/feeders/tests/LibraryTap.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/jobs/DeviceJobs.h"
#include "gui/jobs/JobMgr.h"
#include "portable/tests/DeviceRecorder.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "testing/AudioFiles.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <thread>

namespace gui_feeders_test {

using lumetra::CGui;
using lumetra::ILibrary;
using lumetra::IPlayer;
using lumetra::testing::GuiWorld;
using lumetra::testing::PumpUntil;
using lumetra::testing::RecordingGui;

std::wstring W(const std::string& s) { return lumetra::str::ConvertUTF82W(s); }

class GuiFeedersTest : public lumetra::testing::SandboxTest {
protected:
  GuiLib::CDbGridGuiObj* Grid(CGui* gui, const wchar_t* name) {
    return dynamic_cast<GuiLib::CDbGridGuiObj*>(gui->GetSkin()->GetApp()->FindByName(name));
  }
  // The first value of each row the grid shows, indented by level.
  std::vector<std::wstring> Shown(CGui* gui, const wchar_t* name, size_t column = 0) {
    std::vector<std::wstring> shown;
    for (const auto& row : Grid(gui, name)->GetView().rows)
      shown.push_back(std::wstring(static_cast<size_t>(row.level) * 2, L' ') +
                      (row.values.size() > column ? row.values[column] : L""));
    return shown;
  }
  // A real MP3 of a tone, tagged.
  std::string Track(const std::string& name, const std::string& artist, const std::string& title, double seconds) {
    std::string path = sandbox_.Path("music/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(lumetra::testing::Ffmpeg(
        "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
        "\" -ac 2 -c:a libmp3lame -b:a 64k -metadata artist=\"" + artist + "\" -metadata title=\"" + title + "\" \"" +
        path + "\""));
    return path;
  }
  std::unique_ptr<GuiWorld> world_ = std::make_unique<GuiWorld>();
};

TEST_F(GuiFeedersTest, EveryGridHasItsFeederAndTheLibraryAndNowPlayingGridsFill) {
  ILibrary* library = world_->Jukebox()->GetLibrary();
  ASSERT_NE(library, nullptr);
  library->GetTransaction(L"test");
  library->AddMetadata(
      lumetra::kLibraryView,
      {{{L"URL", L"/m/1.mp3"}, {L"ARTIST_NAME", L"Abba"}, {L"ALBUM_NAME", L"Gold"}, {L"TITLE", L"Waterloo"}},
       {{L"URL", L"/m/2.mp3"}, {L"ARTIST_NAME", L"Cure"}, {L"ALBUM_NAME", L"Wish"}, {L"TITLE", L"Friday"}}});
  library->ReleaseTransaction();
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  ASSERT_NE(gui->GetFeeders(), nullptr);
  for (int i = 0; i < CGui::kGridCount; ++i) {
    auto index = static_cast<CGui::GridIndex>(i);
    ASSERT_NE(gui->GetFeeder(index), nullptr) << i;
    auto* grid = dynamic_cast<GuiLib::CDbGridGuiObj*>(gui->GetGrid(index));
    ASSERT_NE(grid, nullptr) << i;
  }
  EXPECT_EQ(gui->GetFeeder(CGui::kLibrary), gui->GetFeeders()->Library());
  EXPECT_EQ(gui->GetFeeder(CGui::kTaskList),
            static_cast<GuiLib::IDatabaseControlFeeder*>(gui->GetFeeders()->TaskList()));
  EXPECT_TRUE(PumpUntil([&] {
    return Shown(gui.get(), L"LibraryGrid") == std::vector<std::wstring>{L"Abba", L"Cure"};
  })) << "the library grid shows the library's artists";

  std::list<std::wstring> urls{W(sandbox_.Path("a.mp3")), W(sandbox_.Path("b.mp3"))};
  gui->GetPlaylist()->AddGroup(urls);
  gui->PostPlaylistMetrics();
  EXPECT_TRUE(PumpUntil([&] { return Shown(gui.get(), L"NowPlayingList", 1).size() == 2; }));
  auto texts = Shown(gui.get(), L"NowPlayingList", 1);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find(L"a"), std::wstring::npos) << "a file's name until its tags are read";
  EXPECT_NE(texts[1].find(L"b"), std::wstring::npos);
}

TEST_F(GuiFeedersTest, NowPlayingRowsFollowAddsMovesAndDeletesWhileATrackPlays) {
  // The track plays at the clock's pace (no sound device), so it plays on through every step
  // however long a loaded machine takes over them; the silent test output runs ahead of it.
  lumetra::testing::ScopedEnv paced("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(
        Track("t" + std::to_string(i) + ".mp3", "Artist " + std::to_string(i), "Song " + std::to_string(i), 120));
  std::string added = Track("added.mp3", "Added", "New Song", 30);
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  std::list<std::wstring> urls;
  for (const auto& f : files) urls.push_back(W(f));
  gui->GetPlaylist()->AddGroup(urls);
  IPlayer* player = gui->GetPlayer();
  player->PlayAt(1);
  ASSERT_TRUE(PumpUntil([&] { return player->IsPlaying(); })) << "the second track plays";
  lumetra::CPlaylistFeeder* feeder = gui->GetFeeders()->NowPlaying();
  const std::wstring playing = W(files[1]);
  // The row marked "current" in the first column, -1 when none.
  auto currentRow = [&] {
    gui->PostPlaylistMetrics();
    std::vector<std::wstring> marks;
    PumpUntil([&] {
      marks = Shown(gui.get(), L"NowPlayingList");
      return static_cast<int>(marks.size()) == gui->GetPlaylist()->GetCount(true);
    });
    for (size_t i = 0; i < marks.size(); ++i)
      if (marks[i] == L"current") return static_cast<int>(i);
    return -1;
  };
  EXPECT_EQ(currentRow(), 1);
  struct Step {
    const char* label;
    std::function<void()> act;
    int count, current;
  } steps[] = {
      {"a file dropped on the first row", [&] { feeder->DroppedDbRequestItems(0, 0, {W(added)}); }, 4, 2},
      {"the playing row moved to the top",
       [&] {
         feeder->SelectRows(2, 1, 0, -1, false, false);
         feeder->MoveSelectedRows(0);
       },
       4, 0},
      {"the last row deleted",
       [&] {
         feeder->SelectRows(3, 1, 0, -1, false, false);
         feeder->DeleteSelected();
       },
       3, 0},
      {"another row moved to the end",
       [&] {
         feeder->SelectRows(1, 1, 0, -1, false, false);
         feeder->MoveSelectedRows(99);
       },
       3, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.act();
    EXPECT_TRUE(PumpUntil([&] { return gui->GetPlaylist()->GetCount(true) == s.count; }));
    EXPECT_EQ(currentRow(), s.current);
    ASSERT_NE(player->GetCurrentMedia(), nullptr);
    EXPECT_EQ(player->GetCurrentMedia()->GetUrl(), playing) << "the same track plays on";
    EXPECT_TRUE(player->IsPlaying());
  }
  player->Stop();
}

TEST_F(GuiFeedersTest, TheTracksOfEveryFixedDriveAreAddedByAJob) {
  // A drive walk takes files of 100,000 bytes and more: 16 s at 64 kbit/s.
  Track("drive/one.mp3", "Drive Artist", "One", 16);
  Track("drive/two.mp3", "Drive Artist", "Two", 16);
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  // The sandbox is the one fixed drive there is.
  gui->GetFeeders()->Library()->AddDataDriveTracks();
  EXPECT_TRUE(PumpUntil([&] {
    auto shown = Shown(gui.get(), L"LibraryGrid");
    return std::find(shown.begin(), shown.end(), L"Drive Artist") != shown.end();
  }));
  // The drive job's own events reached the skin, each once.
  EXPECT_TRUE(PumpUntil([&] { return gui->EventsNamed(L"OnAddDriveTracksEnd").size() == 1; }));
  EXPECT_EQ(gui->EventsNamed(L"OnAddDriveTracksBegin").size(), 1u);
}

TEST_F(GuiFeedersTest, ThePortableFeedersFullDialogOpensThroughTheUserInterface) {
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  // Asked from the player's worker: the dialog opens on the GUI thread.
  std::thread([&] { gui->GetFeeders()->DeviceLibrary()->GetHost()->ShowDeviceLibraryManagerFull(L"8 GB"); }).join();
  EXPECT_TRUE(PumpUntil([&] {
    auto dialogs = gui->Dialogs();
    return std::find(dialogs.begin(), dialogs.end(), L"DeviceLibraryManagerFullDiag") != dialogs.end();
  }));
  EXPECT_TRUE(gui->EventsNamed(L"Dialog").empty()) << "no skin event stands for the dialog";
}

TEST_F(GuiFeedersTest, TheInterfaceGoesWhileAPlayersScanWaitsForItsGrid) {
  LumetraSimPlayerConfig config;
  config.folder = W(sandbox_.Path("player"));
  // the ids and maker the portable feeder asks the device manager for by default
  config.canonicalName = L"\\\\?\\usb#vid_7d5e&pid_fabf#SIM0002#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  config.manufacturer = L"Lumetra Inc.";
  int player = LumetraSimPlayerCreate(config);
  lumetra::testing::FillPlayer(player, 80, 10, 2);
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  LumetraSimPlayerPlug(player);
  gui->GetFeeders()->DeviceLibrary()->LookForDevice();
  // Each scanned track waits for its grid's refresh: once the first rows show, the scan is under
  // way and from here the GUI thread runs no more of them.
  EXPECT_TRUE(PumpUntil([&] { return !Shown(gui.get(), L"DeviceLibraryGrid").empty(); }));
  std::promise<void> gone;
  std::future<void> goneFuture = gone.get_future();
  // A guard against a hang, not a time limit: a destruction that never ends stops the test.
  std::thread watchdog([&] {
    if (goneFuture.wait_for(std::chrono::seconds(300)) == std::future_status::ready) return;
    std::fprintf(stderr, "the interface's destruction waited for a handler that waited for the GUI thread\n");
    std::abort();
  });
  gui.reset();
  gone.set_value();
  watchdog.join();
  LumetraSimPlayerRemove(player);
}

// The real jukebox's parts, with a portable library of the job's own in front of the real one.
class PortableTapJukebox : public lumetra::IJukebox {
public:
  PortableTapJukebox(lumetra::IJukebox* real, lumetra::ILibrary* portable) : m_real(real), m_portable(portable) {}
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return m_real->GetArtCacheMgr(); }
  lumetra::IPlayer* GetPlayer() override { return m_real->GetPlayer(); }
  lumetra::IPlaylist* GetPlaylist() override { return m_real->GetPlaylist(); }
  lumetra::ILibrary* GetLibrary() override { return m_real->GetLibrary(); }
  lumetra::ILibrary* GetDeviceLibrary() override { return m_portable; }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return m_real->GetMediaHelper(); }
  lumetra::IRadio* GetRadio() override { return m_real->GetRadio(); }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return m_real->GetDeviceMgr(); }
  lumetra::IApp* GetApp() override { return m_real->GetApp(); }

private:
  lumetra::IJukebox* m_real;
  lumetra::ILibrary* m_portable;
};

// The portable sync, telling when it is killed.
class KillNotedSave : public lumetra::CJobSaveDeviceLibraryPendingChanges {
public:
  KillNotedSave(lumetra::IDeviceFeederJobs* feeder, lumetra::IJukebox* jukebox, lumetra::thread::CEvent* killed)
      : CJobSaveDeviceLibraryPendingChanges(feeder, jukebox), m_killed(killed) {}
  ~KillNotedSave() override { Kill(); }
  void Quit() override {
    m_killed->Set();
    CJobSaveDeviceLibraryPendingChanges::Quit();
  }

private:
  lumetra::thread::CEvent* m_killed;
};

// A portable sync that another holder keeps too waits at its next call of the portable feeder
// while the interface goes: the interface ends the job's work before its feeders go, so the job
// never reaches a feeder that is gone (it waits there until it is killed).
TEST_F(GuiFeedersTest, TheInterfaceEndsASyncWaitingToCallItsFeederBeforeTheFeedersGo) {
  ILibrary* portable = world_->Jukebox()->GetDeviceLibrary();
  ASSERT_NE(portable, nullptr);
  std::string pc = sandbox_.Path("pc/song.mp3");
  std::filesystem::create_directories(std::filesystem::path(pc).parent_path());
  std::ofstream(pc, std::ios::binary) << std::string(5000, 'x');
  portable->Add(lumetra::kPortableView, {W(pc)}, 1);  // one pending add: the sync has work
  portable->ReleaseTransaction();
  auto gui = world_->MakeGui(L"");
  ASSERT_NE(gui, nullptr);
  lumetra::thread::CEvent reached(L"sync reached its feeder call", true), killed(L"sync killed", true);
  lumetra::testing::LibraryTap tap(portable);
  // The add phase's transaction comes right before the sync's next call of its feeder.
  tap.before = [&](const std::string& operation) {
    if (operation != "GetTransaction") return;
    reached.Set();
    killed.Wait(INFINITE);
  };
  PortableTapJukebox jukebox(world_->Jukebox(), &tap);
  auto* job = new KillNotedSave(gui->GetFeeders()->DeviceLibrary(), &jukebox, &killed);
  job->AddRef();  // the other holder
  gui->AddJob(job);
  ASSERT_TRUE(PumpUntil([&] { return reached.Wait(0) == 0; })) << "the sync is under way";
  gui.reset();
  EXPECT_TRUE(job->HasThreadEnded()) << "the sync worked on once the interface and its feeders were gone";
  job->Release();
}

}  // namespace gui_feeders_test
