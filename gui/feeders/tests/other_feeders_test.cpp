// The now-playing, station and portable feeders: now-playing rows from a real playlist while
// the list changes under them, tag reads dropped at destruction; the station grids' list for
// the player (capacity, duplicates, signed out, moves, save); the portable's account match,
// storage figures and copies from a player whose metadata would lead outside the music folder.
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/feeders/StationFeeder.h"
#include "gui/feeders/tests/FeederRig.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/jobs/tests/FakeRadio.h"
#include "portable/nulldevicemgr.h"
#include "shared/IMedia.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.win32.h"
#include "testing/NullPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumetra::testing {
namespace {

// The player's state is held in plain fields that a test can set directly, and Play only counts
// its calls. The initial index of -1 matches no row.
class TestPlayer : public NullPlayer {
public:
  int GetCurrentIndex() override { return current; }
  void SetCurrentIndex(int index) override { current = index; }
  bool IsRadio() override { return radio; }
  void Play() override { ++plays; }
  int current = -1;
  bool radio = false;
  int plays = 0;
};

// The fixture supplies the playlist and player but does not build the feeders; each test calls
// BuildFeeders itself.
class NowPlayingTest : public FeederTest {
protected:
  void SetUp() override {
    FeederTest::SetUp();
    playlist = lumetra::factory::CreatePlaylist(L"");
    jukebox.playlist = playlist;
    jukebox.player = &player;
  }
  void TearDown() override {
    // The base teardown goes first so that the playlist outlives whatever the rig still shuts
    // down.
    FeederTest::TearDown();
    lumetra::factory::DestroyPlaylist(playlist);
  }
  // With a title, the item gets its texts and state 2, as if its tags had been read, so its row
  // text is predictable. Without one it stays unread and the feeder has to fall back on the file
  // name.
  IMedia* Add(const std::wstring& url, const std::wstring& title = L"", const std::wstring& artist = L"") {
    IMedia* media = lumetra::factory::CreateMedia(url);
    if (!title.empty()) {
      media->SetAttribute(L"TITLE", title, 0);
      media->SetAttribute(L"ARTIST_NAME", artist, 0);
      media->SetAttribute(L"PLAYLISTTEXT", L"\"" + title + L"\" by " + artist, 0);
      media->SetState(2);
    }
    playlist->Add(media);
    return media;
  }
  std::vector<std::vector<std::wstring>> Rows(int32_t first, int32_t count) {
    std::vector<GuiLib::DbGridRow> rows;
    // The call must succeed even when the window holds no rows; the size of the result is left for
    // the caller to check.
    EXPECT_TRUE(feeders->NowPlaying()->SyncGetConsecutiveDbRequestRows(first, count, rows));
    std::vector<std::vector<std::wstring>> values;
    for (const auto& r : rows) values.push_back(r.values);
    return values;
  }
  IPlaylist* playlist = nullptr;
  TestPlayer player;
};

TEST_F(NowPlayingTest, RowsFollowTheListTheCurrentTrackAndRadioMode) {
  BuildFeeders();
  Add(L"/music/a/song one.mp3");
  Add(L"/music/b/two.mp3", L"Two", L"Bee");
  Add(L"/music/c/three.mp3", L"Three", L"Cee");
  player.current = 1;
  // The view's columns: CURRENTTRACK, PLAYLISTTEXT, ARTIST_NAME, DURATION_MSECS.
  auto rows = Rows(0, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], L"audio");
  EXPECT_EQ(rows[0][1], L"song one") << "a file name until its tags are read";
  EXPECT_EQ(rows[1][0], L"current");
  EXPECT_EQ(rows[1][1], L"\"Two\" by Bee");
  EXPECT_EQ(rows[2][2], L"Cee");
  // The steps share one list and build on each other. Remove(2) leaves two tracks, so a fetch of
  // 10 gives 2 and a fetch from row 5 gives 0; the last step then swaps the two that remain.
  struct Step {
    const char* label;
    std::function<void()> act;
    int32_t first, count;
    size_t rows;
  } steps[] = {
      {"a fetch past a shrunk list stops at its end", [&] { playlist->Remove(2); }, 0, 10, 2},
      {"a fetch that starts past the end gives nothing", [] {}, 5, 3, 0},
      {"a move to past the end puts the rows last",
       [&] {
         // The first row is selected and moved to 99, far past the end. It lands last, which puts
         // "Two" in row 0 and "song one" in row 1 for the checks after the loop.
         feeders->NowPlaying()->SelectRows(0, 1, 0, 0, false, false);
         feeders->NowPlaying()->MoveSelectedRows(99);
       },
       0, 2, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.act();
    EXPECT_EQ(Rows(s.first, s.count).size(), s.rows);
  }
  // Its tags may have been read by now: its text holds its name either way.
  EXPECT_NE(Rows(0, 2)[1][1].find(L"song one"), std::wstring::npos) << "moved to the end";
  // Radio mode: the quoted title, and the up-next row.
  player.radio = true;
  // The track and the playlist carry different up-next texts, so the expected row proves that the
  // track's own value is preferred.
  playlist->GetMedia(0)->SetAttribute(L"RADIOUPNEXT", L"Next Song", 0);
  playlist->SetAttribute(L"RADIOUPNEXT", L"the playlist's own", 0);
  rows = Rows(0, 2);
  EXPECT_EQ(rows[0][1], L"\"Two\" by Bee");
  EXPECT_EQ(rows[1][0], L"none");
  EXPECT_EQ(rows[1][1], L"Up Next: Next Song");
  EXPECT_EQ(rows[1][2], L"");
  // Earlier calls are dropped so that the playat counts below start from zero.
  ClearCalls();
  feeders->NowPlaying()->DoubleClick(0, 0);
  feeders->NowPlaying()->Execute();
  EXPECT_TRUE(Calls(L"playat").empty()) << "nothing in radio mode";
  EXPECT_EQ(player.plays, 0);
  player.radio = false;
  // The same double click now gives exactly one playat, which shows that radio mode was what held
  // it back before.
  feeders->NowPlaying()->DoubleClick(0, 0);
  EXPECT_EQ(Calls(L"playat").size(), 1u);
}

TEST_F(NowPlayingTest, QueuedTagReadsAreDroppedWhenTheFeederGoes) {
  BuildFeeders();
  std::vector<IMedia*> items;
  for (int i = 0; i < 60; ++i) {
    IMedia* media = Add(L"/music/none/" + std::to_wstring(i) + L".mp3");
    // The extra reference keeps each item alive for the state check after the feeders are gone;
    // the Release in the counting loop pairs with it.
    media->AddRef();
    items.push_back(media);
  }
  Rows(0, 60);  // notes every item for reading, the first visible first
  // Destroying the feeders has to drop the reads still queued rather than work through them. State
  // 0 marks an item that was never read.
  feeders.reset();
  int unread = 0;
  for (IMedia* media : items) {
    if (media->GetState() == 0) ++unread;
    media->Release();
  }
  // Each read paces the next by 10 ms: sixty cannot all have run before the destruction.
  EXPECT_GT(unread, 0);
}

// A radio client with a station tree and the player's list in memory.
class StationRadio : public FakeRadio {
public:
  // The tree is rebuilt from scratch on each call: two categories of three stations, six in all. A
  // station's name has a space and its id has none ("Jazz 1", "Jazz1"), so a check can tell the
  // two cells apart.
  void GetStationTree(StationNode& root) override {
    root.children.clear();
    std::vector<std::wstring> categories = {L"Jazz", L"Rock"};
    if (emptyCategory) categories.push_back(L"");
    for (const std::wstring& category : categories) {
      StationNode c;
      c.name = category;
      c.sid = std::wstring(L"c-") + category;
      for (int i = 1; i <= 3; ++i) {
        StationNode s;
        s.name = std::wstring(category) + L" " + std::to_wstring(i);
        s.sid = std::wstring(category) + std::to_wstring(i);
        c.children.push_back(s);
      }
      root.children.push_back(c);
    }
  }
  void GetDeviceStations(std::list<StationNode>& presets) override { presets = saved; }
  // Saving replaces the whole stored list, and GetDeviceStations hands the same list back.
  void SetDeviceStations(const std::list<StationNode>& presets) override { saved = presets; }
  std::wstring GetDeviceId() override { return L"dev1"; }
  int GetDeviceCapacity() override { return capacity; }
  std::list<StationNode> saved;
  // Smaller than the six stations of the tree, so a test can fill the list and still have a
  // station left to be refused.
  int capacity = 4;
  bool emptyCategory = false;  // a third category without a name
};

class StationTest : public FeederTest {
protected:
  void SetUp() override {
    FeederTest::SetUp();
    jukebox.radio = &radio;
  }
  // The user level and the skin have to be settled before the feeders are built and the first
  // refresh is posted. The tests use 10 for a signed-in user and -1 for a signed-out one.
  void Start(int level, const std::string& skinFile = "") {
    userLevel = level;
    BuildFeeders(skinFile);
    feeders->InitStations();
    feeders->Stations()->PostRefresh(true);
    Settle();
  }
  StationRadio radio;
};

TEST_F(StationTest, ThePlayersListFillsToItsCapacityMovesAndSaves) {
  Start(10);
  CStationFeeder* stations = feeders->Stations();
  CDeviceStationFeeder* device = feeders->DeviceStations();
  EXPECT_EQ(Shown(L"StationGrid"), (std::vector<std::wstring>{L"Jazz", L"Rock"}));
  // Opening row 0 inserts Jazz's three stations as rows 1 to 3 and pushes Rock from row 1 to row
  // 4. The row numbers used later in this test rest on that layout.
  stations->Expand(0, 0);
  Settle();
  EXPECT_EQ(Shown(L"StationGrid"),
            (std::vector<std::wstring>{L"Jazz", L"  AddIcon", L"  AddIcon", L"  AddIcon", L"Rock"}));
  const auto& open = Grid(L"StationGrid")->GetView().rows;
  ASSERT_GT(open.size(), 1u);
  EXPECT_EQ(open[1].values,
            (std::vector<std::wstring>{L"AddIcon", L"station_list_add_disabled_font", L"Jazz 1", L"Jazz1"}));
  EXPECT_FALSE(open[1].expanded) << "not on the list";
  // Each step adds to the list left by the one before. Opening a station row puts that station on
  // the player's list, and opening it a second time must not add a duplicate.
  struct Step {
    const char* label;
    int32_t row;  // a station row of the grid to open
    std::vector<std::wstring> list;
    size_t fullDialogs;
  } steps[] = {
      {"the first station", 1, {L"1. Jazz 1"}, 0},
      {"the same station again: nothing", 1, {L"1. Jazz 1"}, 0},
      {"two more", 2, {L"1. Jazz 1", L"2. Jazz 2"}, 0},
      {"", 3, {L"1. Jazz 1", L"2. Jazz 2", L"3. Jazz 3"}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    stations->Expand(s.row, s.row);
    Settle();
    EXPECT_EQ(Shown(L"DeviceStationGrid"), s.list);
    // Recorded dialogs are not cleared between steps, so this is a running total.
    EXPECT_EQ(Calls(L"dialog").size(), s.fullDialogs);
  }
  EXPECT_EQ(Shown(L"StationGrid")[1], L"  AddDisabledIcon") << "a chosen station shows it is on the list";
  // A station row's cells: the add icon with its font, the name, the id.
  const auto& chosen = Grid(L"StationGrid")->GetView().rows;
  ASSERT_GT(chosen.size(), 1u);
  EXPECT_EQ(chosen[1].values,
            (std::vector<std::wstring>{L"AddDisabledIcon", L"station_list_add_font", L"Jazz 1", L"Jazz1"}));
  EXPECT_TRUE(chosen[1].expanded) << "on the list";
  // Rock's stations: the fourth fits, the fifth finds the list full.
  stations->Expand(4, 4);
  Settle();
  // With Rock open, rows 5 and 6 are Rock 1 and Rock 2. Three Jazz stations plus Rock 1 reach the
  // capacity of 4, so Rock 2 is refused and brings up the dialog.
  stations->Expand(5, 5);
  Settle();
  stations->Expand(6, 6);
  Settle();
  EXPECT_EQ(device->Stations().size(), 4u);
  ASSERT_EQ(Calls(L"dialog").size(), 1u);
  EXPECT_EQ(Calls(L"dialog")[0].name, L"DeviceStationManagerFullDiag");
  // Moves: a block to the front, then past the end.
  device->MoveRows({2, 3}, 0);
  Settle();
  // Jazz 1, Jazz 2, Jazz 3, Rock 1 becomes Jazz 3, Rock 1, Jazz 1, Jazz 2: the moved block keeps
  // its inner order, and the number in front of each name follows the new position.
  EXPECT_EQ(Shown(L"DeviceStationGrid"),
            (std::vector<std::wstring>{L"1. Jazz 3", L"2. Rock 1", L"3. Jazz 1", L"4. Jazz 2"}));
  // A target past the end means last place, so Jazz 3 goes from first to fourth and Rock 1 takes
  // the front.
  device->MoveRows({0}, 99);
  Settle();
  EXPECT_EQ(Shown(L"DeviceStationGrid").back(), L"4. Jazz 3");
  // Closing a row takes its station off; Save sends the rest numbered from 1.
  device->Collapse(0, 0);
  Settle();
  // Row 0 was Rock 1 after the last move, so the three Jazz stations remain.
  EXPECT_EQ(device->Stations().size(), 3u);
  device->Save();
  Settle();
  ASSERT_EQ(radio.saved.size(), 3u);
  // The ids have to be 1, 2, 3 in the order sent, and each label carries the station's id instead
  // of its display name.
  int order = 1;
  for (const auto& s : radio.saved) {
    EXPECT_EQ(s.id, order++);
    EXPECT_EQ(s.label, s.sid);
  }
  // The event's label gives the stations saved against the capacity: three left of four.
  bool metrics = false;
  for (const auto& e : Calls(L"event"))
    if (e.name == L"OnDeviceStationMetrics" && e.bag.at(L"parameter_label") == L"3 of 4 stations") metrics = true;
  EXPECT_TRUE(metrics);
}

// The category still opens for a signed-out user, but opening a station in it changes neither the
// list nor the icon, and no dialog explains the refusal.
TEST_F(StationTest, SignedOutNothingGoesOnThePlayersList) {
  Start(-1);
  feeders->Stations()->Expand(0, 0);
  Settle();
  feeders->Stations()->Expand(1, 1);
  Settle();
  EXPECT_TRUE(feeders->DeviceStations()->Stations().empty());
  EXPECT_EQ(Shown(L"StationGrid")[1], L"  AddIcon");
  EXPECT_TRUE(Calls(L"dialog").empty());
}

// A skin whose category level names a second value: a category has a name only, so each of
// its other cells shows "(Unknown)", as its name does when it has none.
TEST_F(StationTest, ACategoryRowShowsUnknownInEveryEmptyCell) {
  // The skin is copied into the sandbox so that the edit below leaves the default skin untouched.
  const std::string folder = sandbox_.Path("skin");
  std::filesystem::copy(DefaultSkinFolder(), folder, std::filesystem::copy_options::recursive);
  std::string grids = ReadFile(folder + "/grids.xml");
  const std::string level = "<DB_LEVEL name=\"CATEGORY\"><DB_METADATA name=\"CATEGORY_NAME\"/>";
  const size_t at = grids.find(level);
  // The edit depends on this exact markup. If the default skin words the level differently, the
  // test stops here instead of inserting at a wrong position.
  ASSERT_NE(at, std::string::npos);
  // Inserted straight after the name, the new value becomes the second cell of a category row.
  grids.insert(at + level.size(), "<DB_METADATA name=\"CATEGORY_ID\"/>");
  WriteFile(folder + "/grids.xml", grids);
  // Set before Start, whose refresh reads the station tree.
  radio.emptyCategory = true;
  Start(10, folder + "/playertest.xml");
  // This reference follows the live view: after the Expand below, rows[1] is the first Jazz
  // station and no longer Rock.
  const auto& rows = Grid(L"StationGrid")->GetView().rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].values, (std::vector<std::wstring>{L"Jazz", L"(Unknown)"}));
  EXPECT_EQ(rows[1].values, (std::vector<std::wstring>{L"Rock", L"(Unknown)"}));
  EXPECT_EQ(rows[2].values, (std::vector<std::wstring>{L"(Unknown)", L"(Unknown)"}));
  feeders->Stations()->Expand(0, 0);
  Settle();
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[1].values,
            (std::vector<std::wstring>{L"AddIcon", L"station_list_add_disabled_font", L"Jazz 1", L"Jazz1"}))
      << "a station row keeps its own cells";
}

// A player that answers with the attributes the test gives and records the copies.
class RecordingDeviceMgr : public CNullDeviceMgr {
public:
  // A path the test has set nothing for gets an empty map.
  AttributeMap ReservedB(CMtpDevice*, const std::wstring& path) override { return attributes[path]; }
  // The copy is only noted, so the test can check the target paths without any file being written.
  void CopyToPC(CMtpDevice*, const std::wstring& devicePath, const std::wstring& pcPath, bool) override {
    copies.emplace_back(devicePath, pcPath);
  }
  // Does nothing, so the storage figures come solely from a test's own OnSizeStatistics calls.
  void GetSizeStatistics(CMtpDevice*) override {}
  std::map<std::wstring, AttributeMap> attributes;
  std::vector<std::pair<std::wstring, std::wstring>> copies;
};

class PortableTest : public FeederTest {
protected:
  void SetUp() override {
    FeederTest::SetUp();
    jukebox.deviceMgr = &mgr;
    jukebox.radio = &radio;
  }
  CMtpDevice* Device() { return reinterpret_cast<CMtpDevice*>(&mgr); }
  RecordingDeviceMgr mgr;
  StationRadio radio;
};

TEST_F(PortableTest, ACopyFromThePlayerStaysInsideTheMusicFolderWhateverItsMetadataSays) {
  BuildFeeders();
  feeders->DeviceLibrary()->OnConnect(Device(), L"player", L"", 0);
  Settle();
  ASSERT_EQ(feeders->ConnectedDevice(), Device());
  // Each name has to end up as a single folder. Separators become "_" and trailing dots go, so
  // "x/../../y" turns into "x_.._.._y" and "Live..." into "Live". An artist of ".." has nothing
  // left and becomes "Unknown", while a file name of dots becomes "track".
  struct Row {
    const char* label;
    std::wstring path, artist, album;
    std::wstring folder;  // below the music folder's company folder; empty: not copied
  } rows[] = {
      {"plain", L"device:/Music/a.mp3", L"Abba", L"Gold", L"/Abba/Gold/a.mp3"},
      {"no artist or album", L"device:/Music/b.mp3", L"", L"", L"/Unknown/Unknown/b.mp3"},
      {"dot-dot artist and a separator in the album", L"device:/Music/c.mp3", L"..", L"x/../../y",
       L"/Unknown/x_.._.._y/c.mp3"},
      {"a backslash and trailing dots", L"device:/Music/d.mp3", L"..\\..\\etc", L"Live...", L"/.._.._etc/Live/d.mp3"},
      {"a file name of dots", L"device:/Music/..", L"A", L"B", L"/A/B/track"},
      {"a PC path is no object on the player", L"/etc/passwd", L"A", L"B", L""},
  };
  std::vector<std::wstring> paths;
  for (const Row& r : rows) {
    mgr.attributes[r.path] = {{L"ARTIST_NAME", r.artist}, {L"ALBUM_NAME", r.album}};
    paths.push_back(r.path);
  }
  // The return value counts the tracks handed over for copying: five of the six, as the PC path is
  // left out.
  int handed = feeders->Library()->CopyTracksFromDevice(paths);
  std::wstring base = lumetra::win32::GetAppMusicPath() + L"/" + app.GetCompanyName();
  std::vector<std::wstring> expected;
  for (const Row& r : rows)
    if (!r.folder.empty()) expected.push_back(base + r.folder);
  EXPECT_EQ(handed, static_cast<int>(expected.size()));
  ASSERT_EQ(mgr.copies.size(), expected.size());
  // Index i fits both rows and expected because the one row that is not copied stands last. A new
  // row with an empty folder has to go at the end too, or the labels will name the wrong case.
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(mgr.copies[i].second, expected[i]);
    // A search anchored at position 0 is a starts-with test. The added slash keeps a sibling
    // folder whose name merely begins the same from passing.
    EXPECT_EQ(mgr.copies[i].second.rfind(base + L"/", 0), 0u);
  }
}

// The folders a copy to the player goes to: /Music/artist/album, each name with the characters
// of an address (& ? / : =) made "_"; the file keeps its own name.
TEST(PortableFolderTest, CopiesGoToMusicArtistAlbumWithAddressCharactersCanonicalized) {
  struct Case {
    const char* label;
    std::wstring artist, album, source;
    std::wstring path;  // where the copy goes
  } cases[] = {
      {"plain", L"Abba", L"Gold", L"/pc/Waterloo.mp3", L"device:/Music/Abba/Gold/Waterloo.mp3"},
      {"no artist or album", L"", L"", L"/pc/a.mp3", L"device:/Music/Unknown/Unknown/a.mp3"},
      {"an ampersand and a slash", L"Simon & Garfunkel", L"AC/DC", L"/pc/b.mp3",
       L"device:/Music/Simon _ Garfunkel/AC_DC/b.mp3"},
      {"a question mark, a colon and an equals sign", L"Who?", L"Live: a=b", L"/pc/c.mp3",
       L"device:/Music/Who_/Live_ a_b/c.mp3"},
      {"the file name keeps its own characters", L"A", L"B", L"/pc/Rock & Roll?.mp3",
       L"device:/Music/A/B/Rock & Roll?.mp3"},
      {"names that would leave the folder", L"..", L"Live...", L"/pc/d.mp3", L"device:/Music/Unknown/Live/d.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AttributeMap map;
    // An empty name leaves its key out of the map, so this covers a missing attribute, where the
    // copy test above passes an empty value.
    if (!c.artist.empty()) map[L"ARTIST_NAME"] = c.artist;
    if (!c.album.empty()) map[L"ALBUM_NAME"] = c.album;
    EXPECT_EQ(CDeviceLibraryFeeder::GetDevicePath(map, c.source), c.path);
    // The folder comes without a trailing slash: "device:/Music/Abba/Gold" plus "/Waterloo.mp3",
    // cut from the expected path at its last slash, must give the full path again.
    EXPECT_EQ(CDeviceLibraryFeeder::GetDeviceFolder(map) + c.path.substr(c.path.rfind(L'/')), c.path);
  }
}

TEST_F(PortableTest, TheAccountMatchAndTheStorageFigures) {
  BuildFeeders();
  CDeviceLibraryFeeder* portable = feeders->DeviceLibrary();
  // A signed-out user matches whatever is reported. A signed-in one needs a registered id: an
  // empty reported id then passes, and any other has to be equal including case, so "DEV1" fails
  // against "dev1".
  struct Match {
    int level;
    const wchar_t* expected;  // the registered player's id
    const wchar_t* reported;
    bool match;
  } matches[] = {
      {-1, L"dev1", L"other", true}, {10, L"", L"", false},        {10, L"dev1", L"", true},
      {10, L"dev1", L"DEV1", false}, {10, L"dev1", L"dev1", true},
  };
  for (const Match& m : matches) {
    userLevel = m.level;
    // StationRadio's fixed id would not do here, since each row needs its own registered id.
    struct IdRadio : StationRadio {
      std::wstring id;
      std::wstring GetDeviceId() override { return id; }
    };
    IdRadio r;
    r.id = m.expected;
    jukebox.radio = &r;
    EXPECT_EQ(portable->AccountMatches(m.reported), m.match) << m.level << " " << N(m.expected) << " " << N(m.reported);
    // The local radio ends with this pass of the loop, so the jukebox is pointed back at the
    // fixture's radio first.
    jukebox.radio = &radio;
  }
  portable->OnConnect(Device(), L"player", L"", 0);
  Settle();
  // The ull suffix keeps the arithmetic in 64 bits; 8 GiB would not fit in 32.
  const uint64_t gib = 1024ull * 1024 * 1024;
  ClearCalls();
  // A total of 8 GiB with 2 free leaves 6 used, and 6 / 8 is the 75 percent expected below. The
  // total is reported in GiB.
  portable->OnSizeStatistics(Device(), 8 * gib, 2 * gib, 0);
  std::map<std::wstring, std::wstring> stats;
  for (const auto& e : Calls(L"event"))
    if (e.name == L"OnDeviceLibraryStorageStatistics") stats = e.bag;
  // to_wstring writes a double with six decimals, so the event has to carry "75.000000" and not
  // "75".
  EXPECT_EQ(stats[L"percent"], std::to_wstring(75.0));
  EXPECT_EQ(stats[L"total"], std::to_wstring(8.0));
  EXPECT_FALSE(portable->IsOverCapacity());
  portable->OnSizeStatistics(Device(), 0, 0, 0);
  // The first event is still on record, but each match overwrites stats, so the latest figures are
  // the ones kept. A total of 0 has to give 0 percent instead of a division by zero.
  for (const auto& e : Calls(L"event"))
    if (e.name == L"OnDeviceLibraryStorageStatistics") stats = e.bag;
  EXPECT_EQ(stats[L"percent"], std::to_wstring(0.0)) << "a total of 0";
  // The second connect while connected changes nothing; a look while connected asks nothing.
  size_t connections = Calls(L"connection").size();
  portable->OnConnect(Device(), L"player", L"", 0);
  portable->LookForDevice();
  Settle();
  // The count is compared with the one taken just before, so any connection call made by the
  // repeated connect or by LookForDevice would show.
  EXPECT_EQ(Calls(L"connection").size(), connections);
}

}  // namespace
}  // namespace lumetra::testing
