// The grids' drag and drop over the real parts: the real library on its SQLite file, the real
// player and its lists playing through the test sink at the clock's pace, the feeders bound to
// the delivered Slate skin's grids, a station of the test's radio service, and a simulated
// portable player behind the real device manager. Each row is one drop, fired as the skin fires
// "GuiTransfer", with its scene; it checks the now-playing list, its selection, what plays, the
// player's mode, the libraries, the jobs started and the portable's transfers. Drags a person
// makes over the skin's grids through the headless display reach the same drops by the skin's
// own bindings.
#include "gui/controller/tests/CommandTableRig.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "library/tests/LibraryFixture.h"
#include "portable/tests/DeviceRecorder.h"
#include "shared/IDeviceMgr.h"
#include "shared/ILibrary.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.win32.h"
#include "testing/AudioFiles.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// What the skin's "GuiTransfer" carries.
struct Drop {
  std::wstring source, target;
  int dropRow;
  std::wstring select;
  bool clear;
  std::wstring play;
};

// One drop and its scene, and what must follow from it.
struct TransferCase {
  const char* label;
  Drop drop;
  std::function<void(CommandGui&)> setup;
  std::vector<Probe> expect;
};

const wchar_t kNowPlaying[] = L"NowPlayingList";
const wchar_t kLibrary[] = L"LibraryGrid";
const wchar_t kPlaylists[] = L"PlaylistsGrid";
const wchar_t kDeviceLibrary[] = L"DeviceLibraryGrid";
const wchar_t kDevicePlaylists[] = L"DevicePlaylistsGrid";
const wchar_t kStations[] = L"StationGrid";
const wchar_t kDeviceStations[] = L"DeviceStationGrid";

// "n0" for ".../n0.mp3", "Track 3" for "device:/.../Track 3.mp3".
std::string NameOf(const std::wstring& url) { return fs::path(Narrow(url)).stem().string(); }

std::string Join(const Names& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
  return "[" + text + "]";
}

class GridTransferTest : public CommandTableTest {
protected:
  void TearDown() override {
    playHook_.disconnect();
    recorder_.reset();
    CommandTableTest::TearDown();
    if (simPlayer_) LumetraSimPlayerRemove(simPlayer_);
  }

  // The world, a tone for every track, the library's tracks a (Artist A), b and c, and the
  // player's play starts counted.
  void Begin(World world) {
    // the tracks play at the clock's pace: a track goes on through every row of the table
    if (world != World::kPlayingStation)
      pacedSink_ = std::make_unique<ScopedEnv>("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
    tone_ = sandbox_.Path("tone.mp3");
    ASSERT_TRUE(MakeTone(tone_, "libmp3lame -b:a 32k", 240, 440));
    Start(world);
    ASSERT_FALSE(HasFatalFailure());
    playHook_ = gui_->GetPlayer()->OnPlayBegin.connect([this](lumetra::IMedia*, int) {
      std::lock_guard<std::mutex> hold(lock_);
      ++playBegins_;
    });
    ILibrary* library = gui_->GetLibrary();
    library->GetTransaction(L"test");
    library->AddMetadata(lumetra::kLibraryView, {Row("a", L"Artist A"), Row("b", L"Artist B"), Row("c", L"Artist C")});
    library->ReleaseTransaction();
    gui_->RefreshLibraryGrid();
    ASSERT_TRUE(PumpUntil([&] { return Library()->GetTreeRowCount() == 3; })) << "the library grid shows 3 artists";
  }

  std::map<std::wstring, std::wstring> Row(const std::string& name, const std::wstring& artist) {
    return {{L"URL", Wide(Track(name))}, {L"ARTIST_NAME", artist}, {L"ALBUM_NAME", L"Album"}, {L"TITLE", Wide(name)}};
  }

  // A playable file of that name (a copy of the tone).
  std::string Track(const std::string& name) {
    std::string path = sandbox_.Path("music/" + name + ".mp3");
    if (!fs::exists(path)) {
      fs::create_directories(fs::path(path).parent_path());
      fs::copy_file(tone_, path);
    }
    return path;
  }

  CLibraryFeeder* Library() { return gui_->GetFeeders()->Library(); }

  // The feeder's grid refreshed until its tree holds that many top rows.
  static void Refreshed(CommandGui& gui, CDatabaseControlFeeder* feeder, int rows) {
    gui.AddGuiCommand(new lumetra::cmd::CCommandRefresh(feeder, true));
    ASSERT_TRUE(PumpUntil([&] { return feeder->GetTreeRowCount() == rows; })) << rows << " rows in the grid";
  }

  // The row of the grid that shows this text in its first column; -1 when none does.
  static int RowShowing(CommandGui& gui, const wchar_t* grid, const std::wstring& text) {
    auto* shown = dynamic_cast<GuiLib::CDbGridGuiObj*>(gui.GetSkin()->GetApp()->FindByName(grid));
    if (!shown) return -1;
    const auto& rows = shown->GetView().rows;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].values.empty() && rows[i].values[0] == text) return shown->GetTopRow() + static_cast<int>(i);
    return -1;
  }

  // Selects exactly these top rows of a tree feeder's grid.
  static void SelectOnly(CommandGui& gui, GuiLib::IDatabaseControlFeeder* feeder, const std::vector<int>& rows) {
    feeder->SelectRows(0, 0, 0, -1, false, false);
    for (int row : rows) feeder->SelectRows(row, 1, 0, 0, false, false);
    DrainQueues(gui);
  }

  // The local list of the given entries n0, n1, ... (the marked ones selected), played from
  // entry playing (-1: stopped at the first entry), and the library artists' rows selected.
  std::function<void(CommandGui&)> Local(int listed, int playing, std::vector<int> marked = {},
                                         std::vector<int> library = {0, 1, 2}) {
    return [=, this](CommandGui& gui) {
      IPlayer* player = gui.GetPlayer();
      player->Stop();
      gui.SetPlayerMode(1);
      FillList(player->GetLocalPlaylist(), "n", listed, marked);
      // (asked for its current entry without one, the player takes the first)
      player->SetCurrentIndex(listed > 0 ? 0 : -1);
      SelectOnly(gui, Library(), library);
      if (playing >= 0) {
        player->PlayAt(playing);
        ASSERT_TRUE(PumpUntil([&] { return player->IsPlaying(); })) << "the scene's track plays";
      }
      Remember(gui);
    };
  }

  void FillList(lumetra::IPlaylist* list, const std::string& prefix, int listed, const std::vector<int>& marked) {
    list->Clear();
    for (int i = 0; i < listed; ++i) list->Add(lumetra::factory::CreateMedia(Wide(Track(prefix + std::to_string(i)))));
    for (int i : marked) list->GetMedia(i)->SetMark(true);
  }

  // What the row's probes compare with: the entry that plays, the jobs and transfers so far.
  void Remember(CommandGui& gui) {
    before_.current = CurrentUrl(gui);
    before_.playing = gui.GetPlayer()->IsPlaying();
    before_.jobs = gui.JobsAdded().size();
    before_.transfers = recorder_ ? recorder_->Of(L"TransferEnd").size() : 0;
    std::lock_guard<std::mutex> hold(lock_);
    playBegins_ = 0;
  }

  // ---- probes

  Probe ListIs(Names expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      Names names;
      lumetra::IPlaylist* list = gui.GetPlaylist();
      for (int i = 0; i < list->GetCount(true); ++i) names.push_back(NameOf(list->GetMedia(i)->GetUrl()));
      return names == expected ? "" : "the now-playing list is " + Join(names);
    });
  }

  Probe SelectedAre(std::vector<int> expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      std::vector<int> rows = gui.GetFeeders()->NowPlaying()->GetSelectedRows();
      if (rows == expected) return "";
      std::string text = "selected rows:";
      for (int row : rows) text += " " + std::to_string(row);
      return text;
    });
  }

  // The dropped entry at index started.
  Probe Plays(int index, const std::string& name) {
    return Check([this, index, name](CommandGui& gui) -> std::string {
      IPlayer* player = gui.GetPlayer();
      if (!player->IsPlaying()) return "nothing plays";
      lumetra::IMedia* current = player->GetCurrentMedia();
      if (!current) return "nothing plays";
      if (player->GetCurrentIndex() != index || NameOf(current->GetUrl()) != name)
        return "entry " + std::to_string(player->GetCurrentIndex()) + " " + NameOf(current->GetUrl()) + " plays";
      std::lock_guard<std::mutex> hold(lock_);
      return playBegins_ > 0 ? "" : "no play began after the drop";
    });
  }

  // The player's current entry, without making one: asked for it, a player without one takes
  // the first.
  static std::wstring CurrentUrl(CommandGui& gui) {
    IPlayer* player = gui.GetPlayer();
    if (player->GetCurrentIndex() < 0) return L"";
    lumetra::IMedia* current = player->GetCurrentMedia();
    return current ? current->GetUrl() : L"";
  }

  // The current entry stays, playing or not as it was; nothing was started.
  Probe StartsNothing() {
    return Check([this](CommandGui& gui) -> std::string {
      std::wstring current = CurrentUrl(gui);
      if (current != before_.current)
        return "the current entry is " + NameOf(current) + ", not " + NameOf(before_.current);
      if (gui.GetPlayer()->IsPlaying() != before_.playing) return before_.playing ? "it stopped" : "it plays";
      std::lock_guard<std::mutex> hold(lock_);
      return playBegins_ == 0 ? "" : "a track was started";
    });
  }

  Probe RadioMode(bool radio) {
    return Check([radio](CommandGui& gui) -> std::string {
      return gui.IsRadioMode() == radio ? "" : radio ? "not in radio mode" : "in radio mode";
    });
  }

  // The jobs handed to the job manager by the row, by class.
  Probe JobsStarted(Names expected) {
    return Check([this, expected](CommandGui& gui) -> std::string {
      std::vector<std::string> all = gui.JobsAdded();
      Names started(all.begin() + static_cast<std::ptrdiff_t>(before_.jobs), all.end());
      return started == expected ? "" : "jobs started: " + Join(started);
    });
  }

  // The rows of the library file (local or the portable's) that the query counts.
  Probe InDatabase(const wchar_t* file, const std::string& sql, int expected) {
    return Check([file, sql, expected](CommandGui& gui) -> std::string {
      RawDb db(Narrow(gui.GetApp()->GetAppDataFile(file)));
      int n = db.Count(sql);
      if (n == expected) return "";
      std::string urls;
      for (const auto& row : db.Rows("select URL, LIBRARY_VIEW from MEDIA")) urls += " " + row[0] + " (" + row[1] + ")";
      return std::to_string(n) + " rows for " + sql + "; the media:" + urls;
    });
  }
  Probe InLibrary(const std::string& sql, int expected) { return InDatabase(L"library.db", sql, expected); }
  Probe InPortableLibrary(const std::string& sql, int expected) {
    return InDatabase(L"devicelibrary.db", sql, expected);
  }

  // The portable's transfers ended since the row began, by the name of their file.
  Probe Transferred(Names expected) {
    return Check([this, expected](CommandGui&) -> std::string {
      std::vector<DeviceEvent> ends = recorder_->Of(L"TransferEnd");
      Names names;
      for (size_t i = before_.transfers; i < ends.size(); ++i) names.push_back(NameOf(ends[i].text));
      std::sort(names.begin(), names.end());
      return names == expected ? "" : "transfers: " + Join(names);
    });
  }

  Probe ListNamed(const std::wstring& name) {
    return Check([name](CommandGui& gui) -> std::string {
      std::wstring is = gui.GetPlaylist()->GetName();
      return is == name ? "" : "the now-playing list is named " + Narrow(is);
    });
  }

  // A probe waits for its effect up to watchdogMs (jobs take their time on a loaded machine).
  void RunCases(const std::vector<TransferCase>& cases, int watchdogMs = 60000) {
    for (const TransferCase& c : cases) {
      const Drop& d = c.drop;
      CommandRow row(L"GuiTransfer",
                     {{L"source", d.source},
                      {L"dest", d.target},
                      {L"dropline", std::to_wstring(d.dropRow)},
                      {L"select", d.select},
                      {L"clear", d.clear ? L"T" : L"F"},
                      {L"command", d.play}},
                     c.expect);
      row.Arrange(c.setup).Hold({"CCommandSaveRadioTrack"});
      try {
        EXPECT_TRUE(RunCommandRow(*gui_, row, watchdogMs)) << c.label;
      } catch (const lumetra::err::CException& e) {
        ADD_FAILURE() << c.label << ": threw " << Narrow(e.GetErrorString());
      }
    }
  }

  struct Before {
    std::wstring current;
    bool playing = false;
    size_t jobs = 0, transfers = 0;
  } before_;
  std::string tone_;
  std::mutex lock_;
  int playBegins_ = 0;  // guarded by lock_
  boost::signals2::connection playHook_;
  int simPlayer_ = 0;
  lumetra::IPlaylist* radioList_ = nullptr;  // the player's
  std::wstring radioName_;
  std::unique_ptr<DeviceRecorder> recorder_;
};

// ---- the local player

TEST_F(GridTransferTest, DropsOnTheLocalNowPlayingList) {
  Begin(World::kRealPlayer);
  ASSERT_FALSE(HasFatalFailure());
  auto saved = [this](CommandGui& gui) {
    ILibrary* library = gui.GetLibrary();
    library->GetTransaction(L"test");
    library->AddPlaylist(L"Mix", {Wide(Track("a")), Wide(Track("c"))});
    library->ReleaseTransaction();
    Refreshed(gui, gui.GetFeeders()->Playlists(), 1);
  };
  auto mixSelected = [this, saved](int listed, int playing) {
    return [this, saved, listed, playing](CommandGui& gui) {
      if (gui.GetFeeders()->Playlists()->GetTreeRowCount() < 1) saved(gui);
      SelectOnly(gui, gui.GetFeeders()->Playlists(), {0});
      Local(listed, playing, {}, {})(gui);
    };
  };
  const std::vector<TransferCase> cases = {
      {"three tracks dropped on row 2 of five go in at 2, 3 and 4, and are selected",
       {kLibrary, kNowPlaying, 2, L"selectdropped", false, L""},
       Local(5, 0, {0}),
       {ListIs({"n0", "n1", "a", "b", "c", "n2", "n3", "n4"}), SelectedAre({2, 3, 4}),
        Posted(Queue::kGui, "CCommandScrollTo"), Event(L"OnPlaylistMetrics", {{L"num_visible", L"8"}}), StartsNothing(),
        RadioMode(false)}},
      {"with no drop row they are appended at 5, 6 and 7, and the first of them plays",
       {kLibrary, kNowPlaying, -1, L"selectdropped", false, L"playfirstdropped"},
       Local(5, -1),
       {ListIs({"n0", "n1", "n2", "n3", "n4", "a", "b", "c"}), SelectedAre({5, 6, 7}), Plays(5, "a")}},
      {"a drop row past the end appends",
       {kLibrary, kNowPlaying, 9, L"selectdropped", false, L"playfirstdropped"},
       Local(5, -1),
       {ListIs({"n0", "n1", "n2", "n3", "n4", "a", "b", "c"}), SelectedAre({5, 6, 7}), Plays(5, "a")}},
      {"clear replaces the list and stops what played; the empty play mode then plays the first dropped",
       {kLibrary, kNowPlaying, -1, L"", true, L""},
       Local(5, 2),
       {ListIs({"a", "b", "c"}), SelectedAre({}), Plays(0, "a"), NotPosted(Queue::kGui, "CCommandScrollTo")}},
      {"clear with a drop row inserts into the empty list from its start",
       {kLibrary, kNowPlaying, 3, L"selectdropped", true, L"playfirstdropped"},
       Local(5, -1, {}, {2}),
       {ListIs({"c"}), SelectedAre({0}), Plays(0, "c")}},
      {"the empty play mode leaves what plays",
       {kLibrary, kNowPlaying, 0, L"", false, L""},
       Local(3, 1, {}, {1}),
       {ListIs({"b", "n0", "n1", "n2"}), StartsNothing()}},
      {"the empty play mode starts a stopped player",
       {kLibrary, kNowPlaying, 1, L"", false, L""},
       Local(3, -1, {}, {1}),
       {ListIs({"n0", "b", "n1", "n2"}), Plays(1, "b")}},
      {"\"playfirstdropped\" starts the dropped tracks over what plays",
       {kLibrary, kNowPlaying, 1, L"", false, L"playfirstdropped"},
       Local(3, 2, {}, {0, 2}),
       {ListIs({"n0", "a", "c", "n1", "n2"}), Plays(1, "a")}},
      {"\"playfirstdroppedifnotplaying\" leaves what plays",
       {kLibrary, kNowPlaying, -1, L"", false, L"playfirstdroppedifnotplaying"},
       Local(3, 0, {}, {2}),
       {ListIs({"n0", "n1", "n2", "c"}), StartsNothing()}},
      {"\"playfirstdroppedifnotplaying\" starts a stopped player",
       {kLibrary, kNowPlaying, -1, L"", false, L"playfirstdroppedifnotplaying"},
       Local(3, -1, {}, {2}),
       {ListIs({"n0", "n1", "n2", "c"}), Plays(3, "c")}},
      {"an unknown play mode plays nothing",
       {kLibrary, kNowPlaying, -1, L"", false, L"playall"},
       Local(3, -1, {}, {2}),
       {ListIs({"n0", "n1", "n2", "c"}), StartsNothing()}},
      {"\"selectfirstdropped\" leaves the selection as it was",
       {kLibrary, kNowPlaying, 0, L"selectfirstdropped", false, L"playfirstdroppedifnotplaying"},
       Local(2, 1, {1}, {0}),
       {ListIs({"a", "n0", "n1"}), SelectedAre({2}), NotPosted(Queue::kGui, "CCommandScrollTo"), StartsNothing()}},
      {"so does \"deselectall\"",
       {kLibrary, kNowPlaying, 0, L"deselectall", false, L"playfirstdroppedifnotplaying"},
       Local(2, 1, {0}, {0}),
       {ListIs({"a", "n0", "n1"}), SelectedAre({1}), NotPosted(Queue::kGui, "CCommandScrollTo")}},
      {"nothing selected in the library: nothing at all",
       {kLibrary, kNowPlaying, 1, L"selectdropped", true, L"playfirstdropped"},
       Local(3, 0, {1}, {}),
       {ListIs({"n0", "n1", "n2"}), SelectedAre({1}), StartsNothing(), NoEvent(L"OnPlayerMode"),
        NoEvent(L"OnPlaylistMetrics"), NotPosted(Queue::kGui, "CCommandRefresh")}},
      // a saved playlist's tracks; an empty list or a cleared one takes its name
      {"a playlist dropped with clear replaces the list and names it",
       {kPlaylists, kNowPlaying, -1, L"selectdropped", true, L""},
       mixSelected(3, -1),
       {ListIs({"a", "c"}), SelectedAre({0, 1}), Plays(0, "a"), Event(L"OnPlaylistChange", {{L"playlist", L"Mix"}}),
        ListNamed(L"Mix")}},
      {"a playlist dropped on a list with entries keeps the list's name",
       {kPlaylists, kNowPlaying, 1, L"", false, L""},
       [this, mixSelected](CommandGui& gui) {
         mixSelected(2, 0)(gui);
         gui.PostPlaylistChange(L"Mine");
       },
       {ListIs({"n0", "a", "c", "n1"}), ListNamed(L"Mine"), StartsNothing()}},
      // the list's own rows, before the drop row
      {"a reorder moves the selected rows before the drop row; what plays goes on",
       {kNowPlaying, kNowPlaying, 1, L"selectdropped", false, L""},
       Local(5, 0, {3, 4}),
       {ListIs({"n0", "n3", "n4", "n1", "n2"}), SelectedAre({1, 2}), StartsNothing(), Event(L"OnPlaylistMetrics")}},
      {"a reorder with no drop row moves the rows to the end",
       {kNowPlaying, kNowPlaying, -1, L"", false, L"playfirstdroppedifnotplaying"},
       Local(4, 3, {0}),
       {ListIs({"n1", "n2", "n3", "n0"}), StartsNothing()}},
      {"a reorder with clear keeps the list",
       {kNowPlaying, kNowPlaying, 0, L"", true, L"playfirstdroppedifnotplaying"},
       Local(3, 0, {2}),
       {ListIs({"n2", "n0", "n1"}), StartsNothing()}},
      {"a reorder with nothing selected does nothing",
       {kNowPlaying, kNowPlaying, 0, L"", false, L""},
       Local(3, -1),
       {ListIs({"n0", "n1", "n2"}), StartsNothing(), NoEvent(L"OnPlaylistMetrics")}},
      // to the library and the playlists
      {"library tracks dropped on the playlists become a playlist",
       {kLibrary, kPlaylists, -1, L"", false, L""},
       Local(3, -1, {}, {0, 1}),
       {Event(L"OnLibraryPlaylistAdded", {{L"playlist_name", L""}}),
        InLibrary("select count(*) from PLAYLISTMEDIA join PLAYLIST on PLAYLISTMEDIA_PLAYLIST_ID = PLAYLIST_ID "
                  "where PLAYLIST_NAME = ''",
                  2),
        ListIs({"n0", "n1", "n2"}), StartsNothing()}},
      {"now-playing entries dropped on the library are added to it",
       {kNowPlaying, kLibrary, -1, L"", false, L""},
       Local(3, 0, {1, 2}),
       {InLibrary("select count(*) from MEDIA where LIBRARY_VIEW = 1 and (URL like '%/n1.mp3' or URL like "
                  "'%/n2.mp3')",
                  2),
        Posted(Queue::kGui, "CCommandRefresh"), ListIs({"n0", "n1", "n2"}), StartsNothing(), NoEvent(L"OnPlayerMode")}},
      // the station grids take no drop of these
      {"nothing from the stations",
       {kStations, kNowPlaying, 0, L"selectdropped", true, L"playfirstdropped"},
       Local(2, 0, {}, {0}),
       {ListIs({"n0", "n1"}), StartsNothing(), NoEvent(L"OnPlaylistMetrics")}},
      {"nothing onto the stations",
       {kLibrary, kStations, 0, L"selectdropped", true, L"playfirstdropped"},
       Local(2, 0, {}, {0}),
       {ListIs({"n0", "n1"}), StartsNothing(), NoEvent(L"OnPlaylistMetrics")}},
  };
  RunCases(cases);
}

// ---- while a station plays

TEST_F(GridTransferTest, DropsWhileARadioStationPlays) {
  Begin(World::kPlayingStation);
  ASSERT_FALSE(HasFatalFailure());
  // The station plays (again) with the library's artists selected and the level given; the
  // local list holds one entry more than the radio's, so that an index of the one is no index
  // of the other.
  auto onAir = [this](std::vector<int> library, int level, bool markCurrent = false) {
    return [=, this](CommandGui& gui) {
      if (!gui.IsRadioPlaying()) PlayStation();
      IPlayer* player = gui.GetPlayer();
      FillList(player->GetLocalPlaylist(), "l", gui.GetPlaylist()->GetCount(true) + 1, {});
      SelectOnly(gui, Library(), library);
      gui.SetUserLevel(level);
      lumetra::IPlaylist* radio = gui.GetPlaylist();
      for (int i = 0; i < radio->GetCount(true); ++i) radio->GetMedia(i)->SetMark(false);
      if (markCurrent) player->GetCurrentMedia()->SetMark(true);
      Remember(gui);
    };
  };
  // the local list's names, then the dropped ones
  auto localThen = [this](Names dropped) {
    return Check([dropped](CommandGui& gui) -> std::string {
      lumetra::IPlaylist* list = gui.GetPlaylist();
      Names names;
      for (int i = 0; i < list->GetCount(true); ++i) names.push_back(NameOf(list->GetMedia(i)->GetUrl()));
      Names expected;
      for (size_t i = 0; i + dropped.size() < names.size(); ++i) expected.push_back("l" + std::to_string(i));
      expected.insert(expected.end(), dropped.begin(), dropped.end());
      return names == expected ? "" : "the now-playing list is " + Join(names);
    });
  };
  auto radioUntouched = [this] {
    return Check([](CommandGui& gui) -> std::string {
      if (!gui.IsRadioPlaying()) return "the station stopped";
      for (int i = 0; i < gui.GetPlaylist()->GetCount(true); ++i)
        if (NameOf(gui.GetPlaylist()->GetMedia(i)->GetUrl()).rfind("l", 0) == 0) return "a local entry in the list";
      return "";
    });
  };
  const std::vector<TransferCase> cases = {
      // saving the current radio track: the gate of "PlayerSave" (level 10 and up), the track
      // selected; nothing else happens for the pair
      {"level 15, the current track selected: saved",
       {kNowPlaying, kLibrary, -1, L"", false, L""},
       onAir({}, 15, true),
       {Posted(Queue::kNet, "CCommandSaveRadioTrack"), NotPosted(Queue::kGui, "CCommandRefresh"), RadioMode(true)}},
      {"level 20 saves as \"PlayerSave\" does",
       {kNowPlaying, kLibrary, -1, L"", false, L""},
       onAir({}, 20, true),
       {Posted(Queue::kNet, "CCommandSaveRadioTrack")}},
      {"level 9 saves nothing",
       {kNowPlaying, kLibrary, -1, L"", false, L""},
       onAir({}, 9, true),
       {NotPosted(Queue::kNet, "CCommandSaveRadioTrack"), NotPosted(Queue::kGui, "CCommandRefresh")}},
      {"the current track not selected: nothing saved",
       {kNowPlaying, kLibrary, -1, L"", false, L""},
       onAir({}, 15, false),
       {NotPosted(Queue::kNet, "CCommandSaveRadioTrack"), radioUntouched()}},
      {"the radio's list is not reordered",
       {kNowPlaying, kNowPlaying, 0, L"selectdropped", false, L"playfirstdropped"},
       [onAir](CommandGui& gui) {
         onAir({}, 2)(gui);
         gui.GetPlaylist()->GetMedia(1)->SetMark(true);
       },
       {radioUntouched(), NoEvent(L"OnPlaylistMetrics"), NoEvent(L"OnPlayerMode")}},
      {"nothing is saved as a playlist in radio mode",
       {kLibrary, kPlaylists, -1, L"", false, L""},
       onAir({0}, 2),
       {NoEvent(L"OnLibraryPlaylistAdded"), radioUntouched()}},
      {"the stations take no drop",
       {kStations, kNowPlaying, 0, L"", true, L"playfirstdropped"},
       onAir({0}, 2),
       {radioUntouched(), NoEvent(L"OnPlayerMode")}},
      {"nothing selected: the station plays on",
       {kLibrary, kNowPlaying, 0, L"", true, L"playfirstdropped"},
       onAir({}, 2),
       {radioUntouched(), NoEvent(L"OnPlayerMode")}},
      // tracks dropped on the list: local mode, appended to the local list whatever the row
      {"a drop switches to local mode and appends to the local list",
       {kLibrary, kNowPlaying, 1, L"selectdropped", false, L""},
       onAir({0, 1}, 2),
       {RadioMode(false), Event(L"OnPlayerMode", {{L"mode", L"local"}}), localThen({"a", "b"}),
        Check([](CommandGui& gui) -> std::string {
          // the first dropped entry is selected and plays, at its place in the local list
          int first = gui.GetPlaylist()->GetCount(true) - 2;
          std::vector<int> rows = gui.GetFeeders()->NowPlaying()->GetSelectedRows();
          if (rows != std::vector<int>{first, first + 1}) return "the dropped rows are not selected";
          IPlayer* player = gui.GetPlayer();
          if (!player->IsPlaying() || player->GetCurrentIndex() != first) return "the first dropped does not play";
          return NameOf(player->GetCurrentMedia()->GetUrl()) == "a" ? "" : "another entry plays";
        })}},
      {"with clear the dropped tracks replace the local list and play from its start",
       {kLibrary, kNowPlaying, 1, L"selectdropped", true, L"playfirstdropped"},
       onAir({1, 2}, 2),
       {RadioMode(false), ListIs({"b", "c"}), SelectedAre({0, 1}), Plays(0, "b")}},
      {"a playlist dropped with clear names the local list, the radio's keeps its name",
       {kPlaylists, kNowPlaying, -1, L"", true, L""},
       [this, onAir](CommandGui& gui) {
         ILibrary* library = gui.GetLibrary();
         library->GetTransaction(L"test");
         library->AddPlaylist(L"Road", {Wide(Track("b"))});
         library->ReleaseTransaction();
         Refreshed(gui, gui.GetFeeders()->Playlists(), 1);
         SelectOnly(gui, gui.GetFeeders()->Playlists(), {0});
         onAir({}, 2)(gui);
         radioList_ = gui.GetPlaylist();
         radioName_ = radioList_->GetName();
       },
       {RadioMode(false), ListIs({"b"}), ListNamed(L"Road"), Plays(0, "b"), Check([this](CommandGui&) {
          return radioList_->GetName() == radioName_ ? std::string()
                                                     : "the radio's list is named " + Narrow(radioList_->GetName());
        })}},
  };
  RunCases(cases);
}

// ---- a person's drags over the skin's grids

// Where a drag starts: rows clicked first (Ctrl held for all but the first), then the press on
// a row. Where it ends: the release on a row of the other grid, in its upper half (the drop goes
// before that row) or its lower half (after it).
struct Grab {
  const wchar_t* grid;
  std::vector<int> clicks;
  int row;
};
struct Release {
  const wchar_t* grid;
  int row;
  bool lowerHalf;
};
struct DragCase {
  const char* label;
  std::function<void(CommandGui&)> setup;
  Grab from;
  Release to;
  std::vector<Probe> expect;
};

// The drags go through the headless display as a person's hand gives them: pointer moves,
// button presses and releases, and the Ctrl key, routed to the main window by the display and
// turned into the grid's and window's drag by the skin engine, then into "GuiTransfer" by the
// skin's script.
class GridDragTest : public GridTransferTest {
protected:
  GuiLib::CDbGridGuiObj* Shown(const wchar_t* grid) {
    return dynamic_cast<GuiLib::CDbGridGuiObj*>(gui_->GetSkin()->GetApp()->FindByName(grid));
  }

  // The screen point of a grid's row: 60 pixels in from its left, dy below the row's top.
  GuiLib::GuiPoint At(const wchar_t* grid, int row, int dy) {
    GuiLib::CDbGridGuiObj* shown = Shown(grid);
    GuiLib::GuiRect r;
    shown->GetRect(r);
    GuiLib::GuiPoint origin;
    shown->GetWindow()->GetScreenPosition(origin);
    int top = r.top + shown->GetHeaderHeight() + (row - std::max(shown->GetTopRow(), 0)) * shown->GetRowHeight();
    return {origin.x + r.left + 60, origin.y + top + dy};
  }
  GuiLib::GuiPoint Middle(const wchar_t* grid, int row) { return At(grid, row, Shown(grid)->GetRowHeight() / 2); }

  // Each input step is a posted message; the queues' markers go behind it.
  void Settled() { DrainQueues(*gui_, 1); }
  void ClickRow(const wchar_t* grid, int row, bool ctrl) {
    LumetraTimerClockAdvance(1000);  // no two clicks pair into a double click
    GuiLib::GuiPoint p = Middle(grid, row);
    LumetraDisplayMovePointer(p.x, p.y);
    if (ctrl) LumetraDisplayKey(VK_CONTROL, true, 0);
    LumetraDisplayButton(1, true);
    LumetraDisplayButton(1, false);
    if (ctrl) LumetraDisplayKey(VK_CONTROL, false, 0);
    Settled();
  }

  // The drag itself comes in one go, as a quick hand gives it: the program looks at its first
  // step once the button is up again.
  void Drag(const Grab& from, const Release& to) {
    for (size_t i = 0; i < from.clicks.size(); ++i) ClickRow(from.grid, from.clicks[i], i > 0);
    LumetraTimerClockAdvance(1000);
    GuiLib::GuiPoint start = Middle(from.grid, from.row);
    int h = Shown(to.grid)->GetRowHeight();
    GuiLib::GuiPoint end = At(to.grid, to.row, to.lowerHalf ? h - 4 : 4);
    LumetraDisplayMovePointer(start.x, start.y);
    LumetraDisplayButton(1, true);
    // past the grid's threshold of 4 pixels: the drag starts; then over to the drop point
    LumetraDisplayMovePointer(start.x, start.y + 6);
    LumetraDisplayMovePointer((start.x + end.x) / 2, (start.y + end.y) / 2);
    LumetraDisplayMovePointer(end.x, end.y);
    LumetraDisplayButton(1, false);
    Settled();
  }

  // The grid shows its rows, none selected (the scenes select none), before the hand reaches
  // for it.
  void WaitShown(const wchar_t* grid, int rows) {
    ASSERT_TRUE(PumpUntil([&] {
      GuiLib::CDbGridGuiObj* shown = Shown(grid);
      if (!shown || shown->GetRowCount() != rows || static_cast<int>(shown->GetView().rows.size()) != rows)
        return false;
      for (const auto& row : shown->GetView().rows)
        if (row.selected) return false;
      return true;
    })) << Narrow(grid)
        << " shows " << rows << " rows, none selected";
  }

  void RunDrags(const std::vector<DragCase>& cases) {
    for (const DragCase& c : cases) {
      SCOPED_TRACE(c.label);
      Settle(*gui_, 60000);
      c.setup(*gui_);
      // the scene chose the library's selection behind its grid: the grid shows it again
      gui_->RefreshLibraryGrid();
      Settle(*gui_, 60000);
      WaitShown(kLibrary, 3);
      WaitShown(kNowPlaying, gui_->GetPlaylist()->GetCount(true));
      if (HasFatalFailure()) return;
      eventsBefore_ = gui_->Events().size();
      Drag(c.from, c.to);
      DrainQueues(*gui_);
      for (const Probe& probe : c.expect) {
        std::string found;
        EXPECT_TRUE(PumpUntil([&] { return (found = probe.check(*gui_)).empty(); }, std::chrono::minutes(1))) << found;
      }
    }
  }

  // A skin event of that name came after the drag began.
  Probe EventAfterDrag(const std::wstring& name) {
    return Check([this, name](CommandGui& gui) -> std::string {
      std::vector<std::wstring> events = gui.Events();
      bool came = std::find(events.begin() + static_cast<std::ptrdiff_t>(std::min(eventsBefore_, events.size())),
                            events.end(), name) != events.end();
      return came ? "" : "no skin event " + Narrow(name);
    });
  }

  size_t eventsBefore_ = 0;
};

TEST_F(GridDragTest, TracksDraggedOntoTheNowPlayingListLandAtTheDropRowAndItsRowsMove) {
  Begin(World::kRealPlayer);
  ASSERT_FALSE(HasFatalFailure());
  // the local list, nothing selected in the library
  auto noneSelected = [this](int listed, int playing) { return Local(listed, playing, {}, {}); };
  const std::vector<DragCase> cases = {
      {"an artist dropped on row 2 of five goes in at 2, selected, and plays: nothing did",
       noneSelected(5, -1),
       {kLibrary, {}, 1},
       {kNowPlaying, 2, false},
       {ListIs({"n0", "n1", "b", "n2", "n3", "n4"}), SelectedAre({2}), Plays(2, "b"), RadioMode(false)}},
      {"two artists, Ctrl-clicked, dropped in the lower half of row 0 go in after it; what plays goes on",
       noneSelected(3, 2),
       {kLibrary, {0, 2}, 2},
       {kNowPlaying, 0, true},
       {ListIs({"n0", "a", "c", "n1", "n2"}), SelectedAre({1, 2}), StartsNothing()}},
      {"dropped below the last row they are appended",
       noneSelected(2, 0),
       {kLibrary, {}, 0},
       {kNowPlaying, 3, false},
       {ListIs({"n0", "n1", "a"}), SelectedAre({2}), StartsNothing()}},
      {"a row of the list dragged into the lower half of row 3 moves after it; nothing starts",
       noneSelected(5, -1),
       {kNowPlaying, {}, 0},
       {kNowPlaying, 3, true},
       {ListIs({"n1", "n2", "n3", "n0", "n4"}), SelectedAre({3}), StartsNothing()}},
      {"two rows dragged up before row 0 move there; what plays goes on",
       noneSelected(5, 1),
       {kNowPlaying, {3, 4}, 4},
       {kNowPlaying, 0, false},
       {ListIs({"n3", "n4", "n0", "n1", "n2"}), SelectedAre({0, 1}), StartsNothing(),
        Check([](CommandGui& gui) -> std::string {
          return NameOf(gui.GetPlayer()->GetCurrentMedia()->GetUrl()) == "n1" ? "" : "the current entry changed";
        })}},
      {"an artist dropped on the playlists becomes a playlist",
       noneSelected(1, -1),
       {kLibrary, {}, 2},
       {kPlaylists, 0, false},
       {EventAfterDrag(L"OnLibraryPlaylistAdded"),
        InLibrary("select count(*) from PLAYLISTMEDIA join PLAYLIST on PLAYLISTMEDIA_PLAYLIST_ID = PLAYLIST_ID "
                  "where PLAYLIST_NAME = '' and PLAYLISTMEDIA_MEDIA_ID in (select MEDIA_ID from MEDIA where URL "
                  "like '%/c.mp3')",
                  1),
        ListIs({"n0"}), StartsNothing()}},
      {"a drag from the library that ends on the library drops nothing",
       noneSelected(2, -1),
       {kLibrary, {}, 0},
       {kLibrary, 2, false},
       {ListIs({"n0", "n1"}), StartsNothing()}},
      // (last: the library has one artist more then)
      {"an entry of the list dropped on the library joins it",
       noneSelected(3, -1),
       {kNowPlaying, {}, 2},
       {kLibrary, 0, false},
       {InLibrary("select count(*) from MEDIA where LIBRARY_VIEW = 1 and URL like '%/n2.mp3'", 1),
        ListIs({"n0", "n1", "n2"}), StartsNothing()}},
  };
  RunDrags(cases);
}

TEST_F(GridDragTest, APortableStationDraggedUpItsListMovesThere) {
  Begin(World::kPlayingStation);
  ASSERT_FALSE(HasFatalFailure());
  gui_->SetUserLevel(2);
  // the service's list for the player: "Rock &amp; Roll", then "Jazz"
  CDeviceStationFeeder* stations = gui_->GetFeeders()->DeviceStations();
  stations->RefreshBoth();
  ASSERT_TRUE(PumpUntil([&] { return stations->Stations().size() == 2; })) << "the player's stations";
  Settle(*gui_, 60000);
  ASSERT_TRUE(PumpUntil([&] { return Shown(kDeviceStations)->GetView().rows.size() == 2; }));
  Drag({kDeviceStations, {}, 1}, {kDeviceStations, 0, false});
  DrainQueues(*gui_);
  auto names = [&] {
    Names names;
    for (const auto& [name, id] : stations->Stations()) names.push_back(Narrow(name));
    return names;
  };
  EXPECT_TRUE(PumpUntil([&] { return names() == Names{"Jazz", "Rock &amp; Roll"}; })) << Join(names());
  EXPECT_TRUE(gui_->IsRadioPlaying());
}

// ---- the portable player and the station list for it

class PortableTransferTest : public GridTransferTest {
protected:
  void Plug() {
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    // the ids and maker the portable feeder asks the device manager for by default
    config.canonicalName = L"\\\\?\\usb#vid_7d5e&pid_fabf#SIM0003#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
    config.manufacturer = L"Lumetra Inc.";
    simPlayer_ = LumetraSimPlayerCreate(config);
    devicePaths_ = FillPlayer(simPlayer_, 20, 10, 1);
    Begin(World::kRealPlayer);
    ASSERT_FALSE(HasFatalFailure());
    recorder_ = std::make_unique<DeviceRecorder>(*gui_->GetJukebox()->GetDeviceMgr());
    LumetraSimPlayerPlug(simPlayer_);
    gui_->GetFeeders()->DeviceLibrary()->LookForDevice();
    ASSERT_TRUE(PumpUntil([&] { return !gui_->EventsNamed(L"OnMTPEnd").empty(); })) << "the scan ended";
    Settle(*gui_, 120000);
    ASSERT_NE(gui_->GetFeeders()->ConnectedDevice(), nullptr);
  }
  std::vector<std::wstring> devicePaths_;
};

TEST_F(PortableTransferTest, CopiesToAndFromThePortableGoThroughJobs) {
  Plug();
  ASSERT_FALSE(HasFatalFailure());
  std::string music = Narrow(lumetra::win32::GetAppMusicPath() + L"/" + gui_->GetApp()->GetCompanyName());
  auto deviceRows = [this](GuiLib::IDatabaseControlFeeder* (*feeder)(CommandGui&), std::vector<int> rows) {
    return [=, this](CommandGui& gui) {
      Local(1, -1, {}, {})(gui);
      SelectOnly(gui, feeder(gui), rows);
      Remember(gui);
    };
  };
  // the portable library's row of the player's first artist
  auto firstArtist = [this](CommandGui& gui) {
    Local(1, -1, {}, {})(gui);
    int row = RowShowing(gui, kDeviceLibrary, L"Artist 0");
    ASSERT_GE(row, 0) << "the portable grid shows Artist 0";
    SelectOnly(gui, gui.GetFeeders()->DeviceLibrary(), {row});
    Remember(gui);
  };
  auto deviceLibrary = [](CommandGui& gui) -> GuiLib::IDatabaseControlFeeder* {
    return gui.GetFeeders()->DeviceLibrary();
  };
  auto devicePlaylists = [](CommandGui& gui) -> GuiLib::IDatabaseControlFeeder* {
    return gui.GetFeeders()->DevicePlaylists();
  };
  // a playlist of the player's own tracks in the portable library, listed after the player's
  // own "Mix 0" that the scan listed
  auto roadOnThePortable = [this, deviceRows, devicePlaylists](CommandGui& gui) {
    ILibrary* portable = gui.GetDeviceLibrary();
    portable->GetTransaction(L"test");
    portable->AddPlaylist(L"Road", {devicePaths_[10], devicePaths_[11]});
    portable->ReleaseTransaction();
    Refreshed(gui, gui.GetFeeders()->DevicePlaylists(), 2);
    deviceRows(devicePlaylists, {1})(gui);
  };
  auto mixSelected = [this](CommandGui& gui) {
    ILibrary* library = gui.GetLibrary();
    library->GetTransaction(L"test");
    library->AddPlaylist(L"Mix", {Wide(Track("a")), Wide(Track("c"))});
    library->ReleaseTransaction();
    Refreshed(gui, gui.GetFeeders()->Playlists(), 1);
    Local(1, -1, {}, {})(gui);
    SelectOnly(gui, gui.GetFeeders()->Playlists(), {0});
    Remember(gui);
  };
  std::string inMusic = "select count(*) from MEDIA where LIBRARY_VIEW = 1 and URL like '" + music + "/%'";
  const std::vector<TransferCase> cases = {
      {"library tracks dropped on the portable become its pending adds",
       {kLibrary, kDeviceLibrary, -1, L"", false, L""},
       Local(1, -1, {}, {0, 2}),
       {JobsStarted({"CJobAddDriveTracks"}),
        InPortableLibrary("select count(*) from MEDIA where PENDING <> '' and (URL like '%/a.mp3' or URL like "
                          "'%/c.mp3')",
                          2),
        Posted(Queue::kGui, "CCommandRefresh"), Transferred({}), ListIs({"n0"}), NoEvent(L"OnPlayerMode")}},
      {"nothing selected on the portable: no copy",
       {kDeviceLibrary, kLibrary, -1, L"", false, L""},
       deviceRows(deviceLibrary, {}),
       {JobsStarted({}), Transferred({}), InLibrary(inMusic, 0)}},
      {"the portable's tracks dropped on the library are copied into the music folder and added",
       {kDeviceLibrary, kLibrary, -1, L"", false, L""},
       firstArtist,
       {JobsStarted({"CJobAddFromDeviceTracks"}),
        Transferred({"Track 0", "Track 1", "Track 2", "Track 3", "Track 4", "Track 5", "Track 6", "Track 7", "Track 8",
                     "Track 9"}),
        InLibrary(inMusic, 10), InLibrary("select count(*) from MEDIA where URL like 'device:%'", 0)}},
      // the playlist's own tracks go with it: copied and added as its tracks job's work
      {"a portable playlist dropped on the playlists copies its tracks",
       {kDevicePlaylists, kPlaylists, -1, L"", false, L""},
       roadOnThePortable,
       {JobsStarted({"CJobAddFromDeviceTracks", "CJobAddFromDevicePlaylists"}), Transferred({"Track 10", "Track 11"}),
        InLibrary(inMusic + " and (URL like '%/Track 10.mp3' or URL like '%/Track 11.mp3')", 2),
        Posted(Queue::kGui, "CCommandRefresh")}},
      {"a playlist dropped on the portable's playlists is sent to the player",
       {kPlaylists, kDevicePlaylists, -1, L"", false, L""},
       mixSelected,
       {JobsStarted({"CJobAddToDevicePlaylists"}), Transferred({"a", "c"}),
        InPortableLibrary("select count(*) from PLAYLIST where PLAYLIST_NAME = 'Mix'", 1),
        Check([this](CommandGui&) -> std::string {
          int copies = 0;
          for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Path("player")))
            copies += entry.path().filename() == "a.mp3" || entry.path().filename() == "c.mp3";
          return copies == 2 ? "" : std::to_string(copies) + " of the files on the player";
        })}},
  };
  RunCases(cases, 180000);
}

TEST_F(GridTransferTest, ThePortablesStationsAreReorderedOnTheirOwnGridOnly) {
  Begin(World::kPlayingStation);
  ASSERT_FALSE(HasFatalFailure());
  // the service's list for the player: "Rock &amp; Roll" (so the service names it), then "Jazz"
  auto chosen = [this](std::vector<int> rows) {
    return [this, rows](CommandGui& gui) {
      gui.SetUserLevel(2);
      CDeviceStationFeeder* stations = gui.GetFeeders()->DeviceStations();
      if (stations->Stations().size() != 2) {
        stations->RefreshBoth();
        ASSERT_TRUE(PumpUntil([&] { return stations->Stations().size() == 2; })) << "the player's stations";
      }
      stations->SelectRows(0, 0, 0, -1, false, false);
      for (int row : rows) stations->SelectRows(row, 1, 0, 0, false, false);
      DrainQueues(gui);
      Remember(gui);
    };
  };
  auto order = [](Names expected) {
    return Check([expected](CommandGui& gui) -> std::string {
      Names names;
      for (const auto& [name, id] : gui.GetFeeders()->DeviceStations()->Stations()) names.push_back(Narrow(name));
      return names == expected ? "" : "the player's stations are " + Join(names);
    });
  };
  const std::vector<TransferCase> cases = {
      {"a station moved before the drop row",
       {kDeviceStations, kDeviceStations, 0, L"", false, L""},
       chosen({1}),
       {order({"Jazz", "Rock &amp; Roll"}), Posted(Queue::kGui, "CCommandStationRefresh"), RadioMode(true)}},
      {"with no drop row it goes to the end",
       {kDeviceStations, kDeviceStations, -1, L"", false, L""},
       chosen({0}),
       {order({"Rock &amp; Roll", "Jazz"})}},
      {"none chosen: nothing moves",
       {kDeviceStations, kDeviceStations, 0, L"", false, L""},
       chosen({}),
       {order({"Rock &amp; Roll", "Jazz"}), NotPosted(Queue::kGui, "CCommandStationRefresh")}},
      {"onto the service's stations: nothing",
       {kDeviceStations, kStations, 0, L"", false, L""},
       chosen({1}),
       {order({"Rock &amp; Roll", "Jazz"}), NotPosted(Queue::kGui, "CCommandStationRefresh")}},
      {"onto the now-playing list: nothing",
       {kDeviceStations, kNowPlaying, 0, L"", true, L"playfirstdropped"},
       chosen({1}),
       {order({"Rock &amp; Roll", "Jazz"}), RadioMode(true), NoEvent(L"OnPlayerMode")}},
  };
  RunCases(cases);
}

}  // namespace
}  // namespace lumetra::testing
