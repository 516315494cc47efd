// The jukebox object over stand-in factories defined here (this executable links none of the
// component libraries): build order, timing lines, database paths, failures and teardown.
#include "jukebox/Didivuv.h"

#include "portable/nulldevicemgr.h"
#include "shared/ILibrary.h"
#include "shared/IPlayer.h"
#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/NullPlayer.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the stand-ins did, in order, and what the next factory calls yield.
std::vector<std::wstring> g_calls;
// Each flag makes its factory return null after the call has been recorded, so a test sees both
// the attempt and the clean-up that follows it.
bool g_nullLibrary = false, g_nullDeviceMgr = false, g_nullDeviceLibrary = false, g_nullPlayer = false;
bool g_failClose = false;
bool g_noPlaylist = false;
// Read afresh on every GetCurrentIndex call, so a test can move the player's place while the
// jukebox object lives; -1 stands for no current item.
int g_currentIndex = -1;

class FakeMedia : public lumetra::testing::NullMedia {};

// Holds its two items by value, so a test can compare the address of an item with the pointer the
// jukebox object returns.
class FakePlaylist : public lumetra::testing::NullPlaylist {
public:
  // Indexes 0 and 1 give the item's address; -1 and 2 both give null, which the rows just outside
  // the range rely on.
  lumetra::IMedia* GetMedia(int index) override { return index >= 0 && index < 2 ? &items[index] : nullptr; }
  FakeMedia items[2];
};

// Owns its playlist as a member, so pointers to the list or its items are valid only until
// DestroyPlayer deletes the player.
class FakePlayer : public lumetra::testing::NullPlayer {
public:
  int GetCurrentIndex() override { return g_currentIndex; }
  lumetra::IPlaylist* GetPlaylist() override { return g_noPlaylist ? nullptr : &playlist; }
  bool IsRadio() override { return false; }
  FakePlaylist playlist;
};

// Serves as both the main and the device library; the name given by the factory goes into the open
// and close entries and tells the two apart in g_calls.
class FakeLibrary : public lumetra::ILibrary {
public:
  explicit FakeLibrary(std::wstring name) : m_name(std::move(name)) {}
  void Open(const std::wstring& path) override { g_calls.push_back(L"open " + m_name + L" " + path); }
  void Close() override {
    // Recorded before the possible throw, so a close that fails still shows up in the order of
    // calls.
    g_calls.push_back(L"close " + m_name);
    if (g_failClose) LUMETRA_THROW_MSG(L"close failed.");
  }
  // The jukebox object opens and closes its libraries, nothing more.
  void Backup(const std::wstring&, const std::wstring&) override {}
  void WaitForIdle(const std::wstring&) override {}
  void WaitForIdle2(const std::wstring&) override {}
  void Restore() override {}
  bool CheckDatabase(const std::wstring&) override { return true; }
  void Add(int, const std::vector<std::wstring>&, int) override {}
  void AddMetadata(int, const std::vector<std::map<std::wstring, std::wstring>>&) override {}
  void AddRadioTracks(int, const std::wstring&, const std::map<std::wstring, std::wstring>&) override {}
  void DeleteNodeIds(int, int, const std::vector<std::wstring>&) override {}
  void DeleteMediaIDs(int, const std::set<int>&, int) override {}
  void DeleteUrls(int, const std::vector<std::wstring>&) override {}
  void DeleteAll(int, int) override {}
  std::vector<std::wstring> TranslateMediaIdToUrl(const std::set<int>&) override { return {}; }
  void SetQueryParams(int, const lumetra::QueryParams&) override {}
  void SetQuerySearchText(int, const std::wstring&) override {}
  void SetUser(const std::wstring&) override {}
  std::wstring GetTableNameID(int, int) override { return L""; }
  int GetTableCount(int, const std::wstring&) override { return 0; }
  void GetMetrics(int, const std::vector<std::vector<std::wstring>>&,
                  const std::vector<std::vector<std::pair<int, std::wstring>>>&, lumetra::QueryResult&) override {}
  void SetView(int, int, int, int, int, int) override {}
  void QueryTableIDs(int, std::vector<std::wstring>&, int, const int*, const std::vector<std::wstring>&) override {}
  void QueryMetadataForParent(int, lumetra::QueryResult&, int, const int*, const std::vector<std::wstring>&) override {}
  void QueryMetadata(int, lumetra::QueryResult&, int, const int*, const lumetra::ConditionList&) override {}
  void Query(lumetra::QueryResult&, int, const int*, const lumetra::ConditionList&, int, const lumetra::QueryParams&,
             const std::wstring&) override {}
  void AddPlaylist(const std::wstring&, const std::vector<std::wstring>&) override {}
  void RemovePlaylistByName(const std::wstring&) override {}
  void RemovePlaylist(int) override {}
  void GetPendingDeletes(std::set<int>&) override {}
  void GetPendingAdds(std::map<int, std::wstring>&) override {}
  void CancelPendingChanges() override {}
  lumetra::CDbTransaction* BeginTransaction() override { return nullptr; }
  void EndTransaction(lumetra::CDbTransaction*) override {}
  void Lock() override {}
  void Unlock() override {}
  lumetra::CDbTransaction* GetTransaction(const std::wstring&) override { return nullptr; }
  void ReleaseTransaction() override {}
  std::wstring m_name;
};

class FakeDeviceMgr : public lumetra::CNullDeviceMgr {};

}  // namespace

namespace lumetra::factory {

// Notes in the entry which optional arguments came in non-null. The expected "create player with
// radio" therefore also checks that no playlist was passed, as " with list" would have been added.
IPlayer* CreatePlayer(IApp*, IRadio* radio, IPlaylist* playlist) {
  g_calls.push_back(std::wstring(L"create player") + (radio ? L" with radio" : L"") + (playlist ? L" with list" : L""));
  // release() hands the object over as a bare pointer; from then on only DestroyPlayer deletes it,
  // and the other create and destroy pairs work the same way.
  return g_nullPlayer ? nullptr : std::make_unique<FakePlayer>().release();
}
void DestroyPlayer(IPlayer* player) {
  g_calls.push_back(L"destroy player");
  std::unique_ptr<IPlayer> owned(player);
}
ILibrary* CreateLibrary(IApp*, IArtCacheMgr* artCache) {
  g_calls.push_back(std::wstring(L"create library") + (artCache ? L" with art" : L""));
  return g_nullLibrary ? nullptr : std::make_unique<FakeLibrary>(L"library").release();
}
ILibrary* CreateDeviceLibrary(IApp*, IArtCacheMgr* artCache, IDeviceMgr* deviceMgr) {
  // The suffix needs both pointers: with either one null the entry is just "create device
  // library", and the comparison with the expected list fails.
  g_calls.push_back(std::wstring(L"create device library") + (artCache && deviceMgr ? L" with art and manager" : L""));
  return g_nullDeviceLibrary ? nullptr : std::make_unique<FakeLibrary>(L"device").release();
}
void DestroyLibrary(ILibrary* library) {
  g_calls.push_back(L"destroy library");
  std::unique_ptr<ILibrary> owned(library);
}
void DestroyDeviceLibrary(ILibrary* library) {
  g_calls.push_back(L"destroy device library");
  std::unique_ptr<ILibrary> owned(library);
}
IDeviceMgr* CreateDeviceMgr(IApp*) {
  g_calls.push_back(L"create device manager");
  return g_nullDeviceMgr ? nullptr : std::make_unique<FakeDeviceMgr>().release();
}
// Takes the pointer by reference and sets the caller's copy to null once ownership has moved to
// the local unique_ptr, which deletes the manager on return.
void DestroyDeviceMgr(IDeviceMgr*& deviceMgr) {
  g_calls.push_back(L"destroy device manager");
  std::unique_ptr<IDeviceMgr> owned(deviceMgr);
  deviceMgr = nullptr;
}

}  // namespace lumetra::factory

namespace {

using lumetra::testing::RecordingApp;

class DidivuvTest : public lumetra::testing::SandboxTest {
protected:
  // The switches and the call list are globals that outlive a test, so they are put back before
  // each test and also before each row of the missing-component test, which runs several
  // constructions in one fixture.
  static void Reset() {
    g_calls.clear();
    g_nullLibrary = g_nullDeviceMgr = g_nullDeviceLibrary = g_nullPlayer = false;
    g_failClose = false;
    g_noPlaylist = false;
    g_currentIndex = -1;
  }
  void SetUp() override {
    Reset();
    app.SetAppPath(L"artcache", lumetra::str::ConvertUTF82W(sandbox_.Path("artcache")));
    // These paths are only text to compare: FakeLibrary::Open records its path and touches no
    // file, so /data need not exist.
    app.SetAppDataFile(L"library.db", L"/data/library.db");
    app.SetAppDataFile(L"devicelibrary.db", L"/data/devicelibrary.db");
    // Keeps the application object that was set before, so that TearDown can put it back before
    // this fixture's app is destroyed.
    previous = SetApp(&app);
  }
  void TearDown() override { SetApp(previous); }

  // The performance lines, each cut after the seconds value.
  std::vector<std::wstring> PerfTexts() {
    // The seconds differ from run to run, so the text before " secs" is dropped along with
    // trailing newlines: "0.012 secs to create player.\n" becomes " secs to create player.". A
    // line without " secs" is kept whole, so an unexpected line still breaks the comparison.
    std::vector<std::wstring> texts;
    for (const auto& line : app.PerfLines()) {
      size_t at = line.find(L" secs");
      std::wstring text = at == std::wstring::npos ? line : line.substr(at);
      while (!text.empty() && text.back() == L'\n') text.pop_back();
      texts.push_back(text);
    }
    return texts;
  }

  // Gives the position of the first matching entry, or g_calls.size() if there is none; callers
  // test for presence by checking that the result is less than the size.
  size_t IndexOf(const std::wstring& call) { return std::find(g_calls.begin(), g_calls.end(), call) - g_calls.begin(); }

  // Declared ahead of app, so it is constructed first and destroyed last among these members, and
  // COM stays initialised around the jukebox objects that the test bodies create.
  lumetra::win32::CComInit com;  // the radio client's requests are COM objects
  RecordingApp app;
  lumetra::IApp* previous = nullptr;
};

TEST_F(DidivuvTest, BuildsInOrderWithTimingLinesAndTearsDownInReverse) {
  {
    // Lives in an inner block so that its destructor runs before the test ends and the teardown
    // calls can be checked after the brace. The empty paths lead to the two data files registered
    // in SetUp.
    lumetra::CJukebox jukebox(&app, L"", L"");
    EXPECT_NE(jukebox.GetArtCacheMgr(), nullptr);
    EXPECT_NE(jukebox.GetMediaHelper(), nullptr);
    EXPECT_NE(jukebox.GetRadio(), nullptr);
    EXPECT_EQ(jukebox.GetApp(), &app);
    EXPECT_EQ(jukebox.GetPlaylist(), jukebox.GetPlayer()->GetPlaylist());
    std::vector<std::wstring> built = {L"create library with art",
                                       L"create device manager",
                                       L"create device library with art and manager",
                                       L"open library /data/library.db",
                                       L"open device /data/devicelibrary.db",
                                       L"create player with radio"};
    // Compares the whole list, so an extra, missing or swapped call fails. Both libraries are
    // created before either is opened, and the player comes last.
    EXPECT_EQ(g_calls, built);
    std::vector<std::wstring> perf = {L" secs to create library: ",     L" secs to create device library: ",
                                      L" secs to open database.",       L" secs to open device database.",
                                      L" secs to create media helper.", L" secs to create player."};
    EXPECT_EQ(PerfTexts(), perf);
    EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"loaded database file: /data/library.db"), 1);
    EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"loaded device database file: /data/devicelibrary.db"), 1);
    // Drops the construction entries, leaving only what the destructor records for the check
    // below.
    g_calls.clear();
  }
  // The player goes first and the device manager last, after the device library that was handed
  // it. The main library goes before the device library although it was also created before it, so
  // this is not a strict mirror of the build order.
  std::vector<std::wstring> down = {L"destroy player", L"close library",          L"destroy library",
                                    L"close device",   L"destroy device library", L"destroy device manager"};
  EXPECT_EQ(g_calls, down);
}

TEST_F(DidivuvTest, AFailingCloseStopsNeitherTheTearDownNorLeavesTheDestructor) {
  auto jukebox = std::make_unique<lumetra::CJukebox>(&app, L"", L"");
  g_calls.clear();
  // Set only after construction, so that the failures fall in the destructor; both libraries read
  // the flag, so both closes throw.
  g_failClose = true;
  // A destructor is noexcept by default, so an exception escaping it would normally terminate the
  // test program rather than be reported by this macro.
  EXPECT_NO_THROW(jukebox.reset());
  std::vector<std::wstring> down = {L"destroy player", L"close library",          L"destroy library",
                                    L"close device",   L"destroy device library", L"destroy device manager"};
  // The same list as for a teardown without failures: each library is still destroyed after its
  // close threw, and the steps after it still run.
  EXPECT_EQ(g_calls, down);
}

TEST_F(DidivuvTest, GivenDatabasePathsAreOpenedAndLogged) {
  lumetra::CJukebox jukebox(&app, L"/given/a.db", L"/given/b.db");
  EXPECT_LT(IndexOf(L"open library /given/a.db"), g_calls.size());
  EXPECT_LT(IndexOf(L"open device /given/b.db"), g_calls.size());
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"loaded database file: /given/a.db"), 1);
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"loaded device database file: /given/b.db"), 1);
}

TEST_F(DidivuvTest, CurrentMediaFollowsThePlayersIndex) {
  lumetra::CJukebox jukebox(&app, L"", L"");
  // The cast holds because the player factory above makes a FakePlayer, whose list is a
  // FakePlaylist; it is needed to reach the items' addresses.
  auto* playlist = static_cast<FakePlaylist*>(jukebox.GetPlaylist());
  struct Row {
    const char* label;
    int index;
    lumetra::IMedia* expected;
  } rows[] = {{"no current item", -1, nullptr},
              {"first", 0, &playlist->items[0]},
              {"second", 1, &playlist->items[1]},
              {"past the end", 2, nullptr}};
  for (const Row& row : rows) {
    // One jukebox object serves all the rows, so a media pointer remembered from an earlier call
    // would fail the next row.
    g_currentIndex = row.index;
    EXPECT_EQ(jukebox.GetMedia(), row.expected) << row.label;
  }
  // A missing list is an error, unlike an index outside the list, which gives null. The index is
  // still 2 here, left by the last row.
  g_noPlaylist = true;
  try {
    jukebox.GetMedia();
    ADD_FAILURE() << "no playlist must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorString(), L"bad playlist ptr.");
  }
}

TEST_F(DidivuvTest, MissingComponentEndsWithItsMessageAndLeavesNothingBehind) {
  struct Row {
    const char* label;
    bool* flag;
    const wchar_t* message;
    // The entry of the factory call that yields null; whatever is recorded after it is the
    // clean-up, which must equal destroyed.
    const wchar_t* lastCreate;
    std::vector<std::wstring> destroyed;
  } rows[] = {
      {"library", &g_nullLibrary, L"bad lib ptr.", L"create library with art", {}},
      {"device manager",
       &g_nullDeviceMgr,
       L"unable to create device manager.",
       L"create device manager",
       {L"close library", L"destroy library"}},
      {"device library",
       &g_nullDeviceLibrary,
       L"bad device lib ptr.",
       L"create device library with art and manager",
       {L"close library", L"destroy library", L"destroy device manager"}},
      {"player",
       &g_nullPlayer,
       L"bad player ptr.",
       L"create player with radio",
       {L"close library", L"destroy library", L"close device", L"destroy device library", L"destroy device manager"}},
  };
  for (const Row& row : rows) {
    // Has to come before the row's flag is set, since it clears all the flags, including the one
    // the row before left on.
    Reset();
    // The app is shared by the rows, so lines from an earlier construction would otherwise be
    // mixed into the check at the end of this one.
    app.ClearLines(lumetra::IApp::LOGGER_PERF);
    *row.flag = true;
    try {
      lumetra::CJukebox jukebox(&app, L"", L"");
      ADD_FAILURE() << row.label << ": no exception";
    } catch (const lumetra::err::CException& e) {
      EXPECT_EQ(e.GetErrorString(), row.message) << row.label;
      // rfind with start position 0 can match only at the beginning, so this checks that the file
      // name starts with "Didivuv", whatever its extension.
      EXPECT_EQ(e.GetFile().rfind(L"Didivuv", 0), 0u) << row.label;
      EXPECT_NE(e.GetFunction().find(L"CJukebox::CJukebox"), std::wstring::npos) << row.label;
    }
    size_t last = IndexOf(row.lastCreate);
    ASSERT_LT(last, g_calls.size()) << row.label;
    // For the device manager row the calls are create library, create device manager, close
    // library, destroy library: last is 1 and the two entries from index 2 on are compared. The
    // library is closed there even though it was never opened, as opening comes after all three
    // creations.
    std::vector<std::wstring> after(g_calls.begin() + last + 1, g_calls.end());
    EXPECT_EQ(after, row.destroyed) << row.label;
    // The player is the last part built, so its timing line must be absent in every row, including
    // the one where the player factory itself returned null.
    for (const auto& line : PerfTexts()) EXPECT_NE(line, L" secs to create player.") << row.label;
  }
}

}  // namespace
