// The library and playlists feeders over real library files and the default skin's grids: the
// rows of a window, the node memory across refreshes, selection tuples, the scan offer, row
// queries that replace only their own grid's, metrics, double clicks and playlist saving.
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/StationFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/feeders/tests/FeederRig.h"
#include "gui/feeders/tests/LibraryTap.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/jobs/Job.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

namespace lumetra::testing {
namespace {

// Five tracks that make 12 rows when the whole tree is open: 3 artists, 4 albums and 5 tracks. The
// fourth track has no artist and no album, which gives the two "(Unknown)" groups. The row numbers
// and counts used below follow from this list, so a change here shifts them.
const std::vector<std::vector<std::wstring>> kTracks = {
    {L"Abba", L"Gold", L"Waterloo"},          {L"Abba", L"Gold", L"Intro"},
    {L"Abba", L"Arrival", L"Intro"},          {L"", L"", L"Lost"},
    {L"Cure", L"Disintegration", L"Lullaby"},
};

class LibraryFeederTest : public FeederTest {
protected:
  // The tracks go in before the feeders are built, so the first row query already finds them.
  // Built over an empty library, the feeders would offer a scan instead.
  void SetUp() override {
    FeederTest::SetUp();
    AddTracks(library.get(), kLibraryView, kTracks);
    BuildFeeders();
  }
  CLibraryFeeder* Feeder() { return feeders->Library(); }
  // Searches the rows in the grid's window, so the index is a row of the tree just while the grid
  // stands at its top. The text must carry its indent, two blanks for an album and four for a
  // track. The first match wins, and a row outside the window gives -1.
  int32_t RowOf(const std::wstring& text) {
    auto shown = Shown(L"LibraryGrid");
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] == text) return static_cast<int32_t>(i);
    return -1;
  }
};

// The steps build on each other: each starts from the tree the one before it left, so they can't
// be reordered or run alone. The unknown artist opened in the third step, for example, is still
// open after Abba is collapsed.
TEST_F(LibraryFeederTest, TheWindowShowsTheTreeOfTheViewWithUnknownGroups) {
  EXPECT_EQ(Shown(L"LibraryGrid"), (std::vector<std::wstring>{L"(Unknown)", L"Abba", L"Cure"}));
  struct Step {
    const char* label;
    std::function<void()> act;
    std::vector<std::wstring> shown;
  } steps[] = {
      {"expand an artist",
       [&] { Feeder()->Expand(RowOf(L"Abba"), 1); },
       {L"(Unknown)", L"Abba", L"  Arrival", L"  Gold", L"Cure"}},
      {"expand an album",
       [&] { Feeder()->Expand(RowOf(L"  Gold"), 3); },
       {L"(Unknown)", L"Abba", L"  Arrival", L"  Gold", L"    Intro", L"    Waterloo", L"Cure"}},
      {"expand the unknown artist: an unknown album, its track's title stays as it is",
       [&] { Feeder()->Expand(0, 0); },
       {L"(Unknown)", L"  (Unknown)", L"Abba", L"  Arrival", L"  Gold", L"    Intro", L"    Waterloo", L"Cure"}},
      {"a full refresh keeps every expanded node",
       [&] { Feeder()->RefreshFull(); },
       {L"(Unknown)", L"  (Unknown)", L"Abba", L"  Arrival", L"  Gold", L"    Intro", L"    Waterloo", L"Cure"}},
      {"collapse the artist",
       [&] { Feeder()->Collapse(RowOf(L"Abba"), 2); },
       {L"(Unknown)", L"  (Unknown)", L"Abba", L"Cure"}},
      {"collapse all", [&] { Feeder()->CollapseAll(); }, {L"(Unknown)", L"Abba", L"Cure"}},
      {"expand all (the window shows its first ten rows)",
       [&] { Feeder()->ExpandAll(); },
       {L"(Unknown)", L"  (Unknown)", L"    Lost", L"Abba", L"  Arrival", L"    Intro", L"  Gold", L"    Intro",
        L"    Waterloo", L"Cure"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.act();
    // The requests are posted to the query worker, so the window shows their effect after the
    // queues have run dry.
    Settle();
    EXPECT_EQ(Shown(L"LibraryGrid"), s.shown);
  }
  // The row count is that of the whole open tree, 3 + 4 + 5 = 12, though the window holds ten.
  // Lullaby is row 11, so it comes into view after a scroll and the row query that follows it.
  EXPECT_EQ(Grid(L"LibraryGrid")->GetRowCount(), 12);
  Grid(L"LibraryGrid")->ScrollToBottom();
  Settle();
  EXPECT_EQ(Shown(L"LibraryGrid").back(), L"    Lullaby");
}

// A library taller than its grid, scrolled to its end: a row opened there shows its children,
// the grid scrolled within the row count that the opened tree gives it, not the one it had
// (which kept them below the bottom).
class TallLibraryFeederTest : public FeederTest {
protected:
  // Twenty artists with three albums of one track each. Collapsed, that is 20 rows, and one open
  // artist makes it 23.
  void SetUp() override {
    FeederTest::SetUp();
    std::vector<std::vector<std::wstring>> tracks;
    for (int artist = 10; artist < 30; ++artist)
      for (const wchar_t* album : {L"First", L"Second", L"Third"})
        tracks.push_back({L"Artist " + std::to_wstring(artist), album, L"Track"});
    AddTracks(library.get(), kLibraryView, tracks);
    BuildFeeders();
  }
};

TEST_F(TallLibraryFeederTest, ARowOpenedAtTheGridsBottomBringsItsChildrenIntoView) {
  GuiLib::CDbGridGuiObj* grid = Grid(L"LibraryGrid");
  ASSERT_EQ(grid->GetRowCount(), 20);
  const int32_t page = grid->GetDisplayRowCount();
  // The opened artist and its three albums need four rows of the page, and a page of 20 or more
  // would leave nothing to scroll, so the test would prove nothing.
  ASSERT_GT(page, 4);
  ASSERT_LT(page, 20) << "the grid must not show the whole library";
  struct Case {
    const char* label;
    const wchar_t* artist;  // the row to open, on the grid's last page
  } cases[] = {
      {"the last row of the library", L"Artist 29"},
      {"the grid's bottom row above the last one", L"Artist 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CLibraryFeeder* feeder = feeders->Library();
    // Closes the artist the case before opened. Without it the second case would count 26 rows,
    // not 23.
    feeder->CollapseAll();
    Settle();
    grid->ScrollToBottom();
    Settle();
    std::vector<std::wstring> shown = Shown(L"LibraryGrid");
    auto at = std::find(shown.begin(), shown.end(), c.artist);
    ASSERT_NE(at, shown.end());
    const int32_t displayRow = static_cast<int32_t>(at - shown.begin());
    // The first argument is the row in the whole tree, the second its place in the window. With
    // the grid scrolled down the two differ by the top row.
    feeder->Expand(grid->GetTopRow() + displayRow, displayRow);
    Settle();
    EXPECT_EQ(grid->GetRowCount(), 23);
    // The expansion may have scrolled the grid, so the artist is looked up afresh in the new
    // window instead of at its old place.
    shown = Shown(L"LibraryGrid");
    at = std::find(shown.begin(), shown.end(), c.artist);
    ASSERT_NE(at, shown.end());
    // Fewer than four rows from the artist to the window's end would mean children below the
    // bottom. It also keeps the range at + 4 within the vector.
    ASSERT_GE(shown.end() - at, 4);
    EXPECT_EQ(std::vector<std::wstring>(at, at + 4),
              (std::vector<std::wstring>{c.artist, L"  First", L"  Second", L"  Third"}))
        << "the opened row with its three albums below it, all in view";
  }
}

// Titles alone can't tell these tracks apart. In the open tree row 5 is the Intro below Arrival
// (row 4) and row 7 the one below Gold (row 6), so the memory of the selection has to tell the
// album as well.
TEST_F(LibraryFeederTest, TwoTracksOfOneTitleInTwoAlbumsStayApartAcrossRefreshes) {
  Feeder()->ExpandAll();
  Settle();
  auto shown = Shown(L"LibraryGrid");
  ASSERT_GT(shown.size(), 5u);
  ASSERT_EQ(shown[5], L"    Intro");  // Gold's Intro; Arrival's is row 4
  Feeder()->SelectRows(5, 1, 0, 0, true, false);
  Settle();
  EXPECT_EQ(Feeder()->GetSelectedCount(), 1);
  std::vector<int> before = Feeder()->GetSelectedIds(false);
  ASSERT_EQ(before.size(), 1u);
  // Repeated, since each refresh takes the selection over from the tree before it, and a mix-up
  // could show after a later one.
  for (int i = 0; i < 3; ++i) {
    Feeder()->RefreshFull();
    Settle();
  }
  // The grid's own rows are checked as well as the feeder's ids: the first shows what is painted
  // as selected, the second what a delete would take. The grid stands at its top, so index 5 is
  // row 5.
  const auto& rows = Grid(L"LibraryGrid")->GetView().rows;
  std::vector<size_t> selected;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].selected) selected.push_back(i);
  EXPECT_EQ(selected, std::vector<size_t>{5}) << "the other album's Intro must not come back selected";
  EXPECT_EQ(Feeder()->GetSelectedIds(false), before) << "a delete now takes one track, not both";
}

// A tuple is a start and count to select, then a start and count to deselect. A negative count
// means up to the last row, and a count past the end is cut there. In the last case rows 1 and 2
// are selected and rows 2 to 4 deselected; 2 rows remain, so selecting wins on row 2.
TEST_F(LibraryFeederTest, SelectionTuplesAndTheirMetrics) {
  Feeder()->ExpandAll();
  Settle();
  // 12 rows; the tuples as the grid sends them.
  struct Row {
    const char* label;
    int32_t a, b, c, d;
    int32_t selected;
  } rows[] = {
      {"rows 2 to 4", 2, 3, 0, 0, 3},
      {"deselect all", 0, 0, 0, 12, 0},
      {"select all with a negative count", 0, -1, 0, 0, 12},
      {"deselect all with a count past the end", 0, 0, 0, 99, 0},
      {"a row in both ranges ends selected", 1, 2, 2, 3, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Clears what the case before selected, because a selection adds to the rows already selected.
    Feeder()->SelectRows(0, 0, 0, -1, false, false);
    Feeder()->SelectRows(r.a, r.b, r.c, r.d, true, false);
    Settle();
    EXPECT_EQ(Feeder()->GetSelectedCount(), r.selected);
  }
  // Everything selected: the figures are the whole table's.
  ClearCalls();
  Feeder()->SelectRows(0, -1, 0, 0, true, false);
  Settle();
  auto events = Calls(L"event");
  // Several metrics events may come; the last one holds the final figures. A figure that is absent
  // reads as an empty string and fails the comparison instead of throwing.
  std::map<std::wstring, std::wstring> metrics;
  for (const auto& e : events)
    if (e.name == L"OnLibraryMetrics") metrics = e.bag;
  // Twelve rows are selected, but a track counts once even though its album and artist rows are
  // selected too. The track without an artist counts as an artist of its own, which makes 3.
  EXPECT_EQ(metrics[L"num_tracks"], L"5");
  EXPECT_EQ(metrics[L"num_artist"], L"3");
  EXPECT_EQ(metrics[L"length_secs"], L"5");
}

// The tree stays collapsed, so rows and tracks differ: "Intro" shows the one row Abba, and
// selecting it must give the 2 tracks that match, not Abba's 3. The metrics, the ids and the media
// list have to agree on that number.
TEST_F(LibraryFeederTest, SelectAllDuringASearchIsTheSearchsRows) {
  struct Row {
    const char* label;
    const wchar_t* search;
    std::vector<std::wstring> shown;
    size_t tracks;
  } rows[] = {
      {"an artist", L"Abba", {L"Abba"}, 3},
      {"a title in two albums", L"Intro", {L"Abba"}, 2},
      {"blanks around the text, as typed", L" Abba ", {L"Abba"}, 3},
      {"a blank after a title", L"Lullaby ", {L"Cure"}, 1},
      {"no search", L"", {L"(Unknown)", L"Abba", L"Cure"}, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Feeder()->SetSearchText(r.search);
    Settle();
    EXPECT_EQ(Shown(L"LibraryGrid"), r.shown);
    ClearCalls();
    Feeder()->SelectRows(0, -1, 0, 0, true, false);
    Settle();
    std::map<std::wstring, std::wstring> metrics;
    for (const auto& e : Calls(L"event"))
      if (e.name == L"OnLibraryMetrics") metrics = e.bag;
    EXPECT_EQ(metrics[L"num_tracks"], std::to_wstring(r.tracks));
    // This counts the selected rows, here the artists shown, while the two checks below count the
    // tracks under them. Without a search that is 3 rows against 5 tracks.
    EXPECT_EQ(Feeder()->GetSelectedCount(), static_cast<int32_t>(r.shown.size()));
    EXPECT_EQ(Feeder()->GetSelectedIds(false).size(), r.tracks);
    EXPECT_EQ(Feeder()->GetSelectedMedia().size(), r.tracks);
    // Drops the selection while this search still applies, so the next case starts with nothing
    // selected.
    Feeder()->SelectRows(0, 0, 0, -1, true, false);
    Settle();
  }
}

TEST_F(LibraryFeederTest, ACollapseTakesTheSelectedRowsBelowOutOfTheCountOnce) {
  Feeder()->ExpandAll();
  Settle();
  ASSERT_EQ(RowOf(L"    Waterloo"), 8);
  // Rows 7 and 8; the row of Arrival is added to them below, which makes the count 3.
  Feeder()->SelectRows(7, 2, 0, 0, true, false);  // Gold's two tracks
  Feeder()->SelectRows(RowOf(L"  Arrival"), 1, 0, 0, true, false);
  Settle();
  ASSERT_EQ(Feeder()->GetSelectedCount(), 3);
  // The worker held, so the tree is not built again (and counted anew) in between.
  auto release = std::make_shared<lumetra::CCompletion>();
  // The call occupies the query worker until release is finished, so whatever is posted behind it
  // waits. The lambda holds its own reference to the completion.
  queryQueue->Add(lumetra::cmd::MakeCall([release] { release->Wait(); }));
  // Called directly on this thread, not posted, as the worker is blocked. The count goes from 3 to
  // 1 at once: the two hidden tracks leave it and Arrival remains.
  Feeder()->InternalCollapse(RowOf(L"  Gold"));
  EXPECT_EQ(Feeder()->GetSelectedCount(), 1) << "Arrival stays; Gold's tracks are hidden";
  // The hidden tracks were already taken out by the collapse. A refresh that subtracted them again
  // would bring the count to -1.
  Feeder()->InternalRefresh(true);
  EXPECT_EQ(Feeder()->GetSelectedCount(), 1) << "the refresh keeps the count";
  // Now the worker runs and the tree is built anew, so the last check compares a fresh count with
  // the one kept by subtraction.
  release->Finish(true);
  Settle();
  EXPECT_EQ(Feeder()->GetSelectedCount(), 1);
}

TEST_F(LibraryFeederTest, AWindowPastTheEndGivesNoRowsNeverANegativeCount) {
  ASSERT_EQ(Grid(L"LibraryGrid")->GetRowCount(), 3);
  // Asks for five rows from row 10 of a tree that has 3. Taken as the rows left after the start,
  // the count would be 3 - 10 = -7; the window must come back empty and the grid keep its 3 rows.
  Feeder()->InternalQuery(10, 5);
  Settle();
  EXPECT_EQ(Grid(L"LibraryGrid")->GetRowCount(), 3);
  EXPECT_TRUE(Grid(L"LibraryGrid")->GetView().rows.size() <= 3u);
}

TEST_F(LibraryFeederTest, ARowQueryReplacesOnlyOlderQueriesOfItsOwnGrid) {
  // Hold the worker so the queries wait.
  auto release = std::make_shared<lumetra::CCompletion>();
  // Without a busy worker the first query might run before the next is added, and nothing would be
  // left to replace.
  queryQueue->Add(lumetra::cmd::MakeCall([release] { release->Wait(); }));
  std::atomic<int> libraryRuns{0}, playlistRuns{0};
  auto* lib = Feeder();
  auto* lists = feeders->Playlists();
  // The last argument asks the queue to drop waiting commands of the same type. Of the three
  // library queries the second drops the first and the third drops the second, so one runs. The
  // playlists query has another type and outlives them.
  queryQueue->Add(lumetra::cmd::MakeTypedCall(lib->RowQueryType(), [&] { ++libraryRuns; }), false, true);
  queryQueue->Add(lumetra::cmd::MakeTypedCall(lists->RowQueryType(), [&] { ++playlistRuns; }), false, true);
  queryQueue->Add(lumetra::cmd::MakeTypedCall(lib->RowQueryType(), [&] { ++libraryRuns; }), false, true);
  queryQueue->Add(lumetra::cmd::MakeTypedCall(lib->RowQueryType(), [&] { ++libraryRuns; }), false, true);
  release->Finish(true);
  Settle();
  EXPECT_EQ(libraryRuns.load(), 1) << "the newest of the library grid's";
  EXPECT_EQ(playlistRuns.load(), 1) << "the playlists grid keeps its own";
}

// Three ways for a command to end without success: its queue is killed before it ran, it throws,
// or the kill comes while a job thread waits for it. In each the waiter must be woken and told of
// the failure, or it would hang.
TEST_F(LibraryFeederTest, ACompletionIsToldWhenItsCommandNeverRuns) {
  auto done = std::make_shared<lumetra::CCompletion>();
  auto failed = std::make_shared<lumetra::CCompletion>();
  {
    lumetra::cmd::CCommandGuiSerializer killed(L"lumetra.test.feeders.killed");
    killed.Add(new lumetra::cmd::CCommandRefresh(nullptr, true, done));
    killed.Kill();  // as at shutdown: deleted unrun
  }
  // Finished says that the outcome is known, and Wait then returns it: false, as the command did
  // not run.
  EXPECT_TRUE(done->IsFinished());
  EXPECT_FALSE(done->Wait());
  // A command that throws must not take the queue down with it; its completion is finished as
  // failed.
  guiQueue->Add(lumetra::cmd::MakeCall([] { throw std::runtime_error("refresh failed"); }, failed));
  ASSERT_TRUE(PumpUntil([&] { return failed->IsFinished(); }));
  EXPECT_FALSE(failed->Wait());
  // A job thread waiting on a refresh that the queue's kill at shutdown deletes learns it failed.
  std::wstring error;
  // Read before the thread starts. Once the number has moved, the refresh is in the queue and the
  // kill below has something to delete; a kill before that would test another case.
  int before = guiAdds.load();
  // RefreshAndWait blocks until its refresh has run on the GUI queue. This thread is the one that
  // pumps that queue, so the wait needs a thread of its own.
  std::thread job([&] {
    try {
      Feeder()->RefreshAndWait(true);
    } catch (const lumetra::err::CException&) {
      error = L"failed";
    }
  });
  while (guiAdds.load() == before) std::this_thread::yield();
  guiQueue->Kill();
  // The join comes before error is read, as the other thread writes it without a lock.
  job.join();
  EXPECT_EQ(error, L"failed");
}

// The first case needs a settings store without the value, so it must stay ahead of the cases that
// write it. Row 3 is Abba in the open tree, whose three tracks are played together when left Alt
// is held.
TEST_F(LibraryFeederTest, DoubleClicksPlayQueueOrOpen) {
  Feeder()->ExpandAll();
  Settle();
  const int32_t lullaby = 11;  // below the window: the feeder knows it all the same
  struct Row {
    const char* label;
    int setting;  // -1: not written (a fresh install)
    bool alt;
    int32_t row;
    const wchar_t* what;
    size_t urls;
  } rows[] = {
      {"a track on a fresh install plays", -1, false, lullaby, L"play", 1},
      {"a track with PlayOnDoubleClick off is queued", 0, false, lullaby, L"enqueue", 1},
      {"left Alt on an artist plays all its tracks", 1, true, 3, L"play", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    lumetra::settings::CUserSettings settings;
    if (r.setting < 0) {
      bool found = false;
      // The default passed in is true, so the returned value can't tell a stored setting from an
      // absent one; the found flag does.
      settings.FindBool(L"PlayOnDoubleClick", true, &found);
      ASSERT_FALSE(found) << "a fresh sandbox has no value";
    } else {
      settings.SetBool(L"PlayOnDoubleClick", r.setting == 1);
    }
    // The key is held until the posted double click has been dealt with, then let go, or the later
    // double clicks would count as Alt clicks too.
    if (r.alt) LumetraDisplayKey(VK_LMENU, true, 0);
    ClearCalls();
    Feeder()->DoubleClick(r.row, 0);
    Settle();
    if (r.alt) LumetraDisplayKey(VK_LMENU, false, 0);
    auto calls = Calls(r.what);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].urls.size(), r.urls);
    EXPECT_EQ(Calls(L"mode").size(), 1u);
  }
  // A group row without Alt opens and closes.
  Feeder()->CollapseAll();
  Settle();
  // The collapsed tree has Cure as its last row, so its album becomes the last row shown once it
  // opens.
  Feeder()->DoubleClick(RowOf(L"Cure"), 0);
  Settle();
  EXPECT_EQ(Shown(L"LibraryGrid").back(), L"  Disintegration");
}

// Keeps what the feeders post while capturing, dropping it unrun, so a request's own command
// shows without its effects.
class PostedCommandTest : public LibraryFeederTest {
protected:
  // What is kept of a command, copied out because the command itself is deleted right away.
  struct Posted {
    std::string queue, type;
    bool replace;
    int typeId;
  };
  // With capture off, commands go on to the fixture's real queues, so setting up and settling work
  // as in the other tests.
  void AddGuiCommand(lumetra::cmd::CCommand* command) override {
    if (!Keep(command, "gui", false)) LibraryFeederTest::AddGuiCommand(command);
  }
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override {
    if (!Keep(command, "query", replace)) LibraryFeederTest::AddQueryCommand(command, replace);
  }
  // Returns true when it has taken the command over and deleted it; on false the command is still
  // the caller's to pass on. The type is read through the object, which gives the derived class,
  // and so has to be read before the delete.
  bool Keep(lumetra::cmd::CCommand* command, const std::string& queue, bool replace) {
    if (!capture) return false;
    {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back({queue, typeid(*command).name(), replace, command->GetTypeID()});
    }
    delete command;
    return true;
  }
  // Settles first, so that commands still under way from earlier steps are not taken for the
  // request's own. It returns what was posted while request ran and leaves the list empty for the
  // next call.
  std::vector<Posted> Capture(const std::function<void()>& request) {
    Settle();
    capture = true;
    request();
    capture = false;
    std::lock_guard<std::mutex> hold(lock);
    return std::exchange(posted, {});
  }

  // Atomic because commands may be posted from the worker thread as well as from the test's.
  std::atomic<bool> capture{false};
  std::mutex lock;
  std::vector<Posted> posted;  // guarded by lock
};

// The expected side of the comparison: the same typeid name that Keep records.
template <typename Command>
std::string TypeOf() {
  return typeid(Command).name();
}

// The order of requests depends on this table. Those that change or read the tree go to the query
// queue, selections and the station refresh to the GUI queue. Row queries alone ask to replace,
// since an older window is worthless once a newer one is wanted, while a dropped expand would be
// lost.
TEST_F(PostedCommandTest, EachRequestIsPostedAsItsOwnCommandOnItsQueue) {
  using namespace lumetra::cmd;
  CLibraryFeeder* tree = Feeder();
  CStationFeederBase* stations = feeders->Stations();
  ASSERT_NE(stations, nullptr);
  GuiLib::DbGridSchema schema = {{L"Name", L"Name"}};
  GuiLib::DbGridSortOrder order;
  std::vector<bool> rows;
  struct Case {
    const char* request;
    std::function<void()> post;
    std::string type, queue;
    bool replace;
  };
  const std::vector<Case> cases = {
      {"double click", [&] { tree->DoubleClick(1, 1); }, TypeOf<CCommandDoubleClick>(), "query", false},
      {"enter", [&] { tree->Execute(); }, TypeOf<CCommandFeederExecute>(), "query", false},
      {"expand", [&] { tree->Expand(0, 0); }, TypeOf<CCommandExpand>(), "query", false},
      {"collapse", [&] { tree->Collapse(0, 0); }, TypeOf<CCommandCollapse>(), "query", false},
      {"expand all", [&] { tree->ExpandAll(); }, TypeOf<CCommandExpandAll>(), "query", false},
      {"collapse all", [&] { tree->CollapseAll(); }, TypeOf<CCommandCollapseAll>(), "query", false},
      {"show location", [&] { tree->PostShowLocation(); }, TypeOf<CCommandShowLocation>(), "query", false},
      {"shuffle play all", [&] { tree->PostShufflePlayAll(); }, TypeOf<CCommandShufflePlayAll>(), "query", false},
      {"row query", [&] { tree->Query(0, 3); }, TypeOf<CCommandQuery>(), "query", true},
      {"deselect", [&] { tree->DeselectRange(0, 1, 0, 0, rows); }, TypeOf<CCommandSelectRows>(), "gui", false},
      {"station row query", [&] { stations->Query(0, 3); }, TypeOf<CCommandStationQuery>(), "query", true},
      {"station schema", [&] { stations->SetSchema(schema); }, TypeOf<CCommandStationSetSchema>(), "query", false},
      {"station sort", [&] { stations->SetSortOrder(order); }, TypeOf<CCommandStationSetSortOrder>(), "query", false},
      {"station expand", [&] { stations->Expand(0, 0); }, TypeOf<CCommandStationExpand>(), "query", false},
      {"station collapse", [&] { stations->Collapse(0, 0); }, TypeOf<CCommandStationCollapse>(), "query", false},
      {"station select", [&] { stations->SelectRows(0, 1, 0, 0, true, false); }, TypeOf<CCommandStationSelectRows>(),
       "gui", false},
      {"station range", [&] { stations->SelectRange(0, 2, 0, 0, rows); }, TypeOf<CCommandStationSelectRows>(), "gui",
       false},
      {"station refresh", [&] { stations->PostRefresh(true); }, TypeOf<CCommandStationRefresh>(), "gui", false},
  };
  for (const Case& c : cases) {
    std::vector<Posted> got = Capture(c.post);
    // Exactly one: a request that did its work at once, or posted its follow-up too, would show
    // none or several.
    ASSERT_EQ(got.size(), 1u) << c.request;
    EXPECT_EQ(got[0].type, c.type) << c.request;
    EXPECT_EQ(got[0].queue, c.queue) << c.request;
    EXPECT_EQ(got[0].replace, c.replace) << c.request;
    // Only row queries have a type of their own; every other command keeps the base one.
    if (!c.replace) {
      // The queue replaces by type, so a command with a type of its own could be mistaken for
      // something replaceable. -1 is the base type.
      EXPECT_EQ(got[0].typeId, -1) << c.request;
    }
  }
}

TEST_F(PostedCommandTest, AStationGridsRowQueriesHaveATypeOfTheirOwnGrid) {
  // Generic because the feeders are of different classes. It gives -1, the type of ordinary
  // commands, when the request did not post exactly one command, which the check against -1 below
  // catches for the stations grid.
  auto typeOf = [&](auto* feeder) {
    std::vector<Posted> got = Capture([&] { feeder->Query(0, 3); });
    return got.size() == 1 ? got[0].typeId : -1;
  };
  int stations = typeOf(feeders->Stations());
  // The type must be the same from one query to the next, or a newer query could not replace the
  // older one. It must differ between grids, or scrolling one would drop the rows another waits
  // for.
  EXPECT_EQ(typeOf(feeders->Stations()), stations);
  EXPECT_NE(stations, -1);
  EXPECT_NE(typeOf(feeders->DeviceStations()), stations);
  EXPECT_NE(typeOf(Feeder()), stations);
  EXPECT_NE(typeOf(feeders->Playlists()), stations);
}

TEST_F(FeederTest, AnEmptyLibraryOffersToLookForMusicOnceAndNeverWithASearch) {
  BuildFeeders();
  // The library has no tracks, so building the feeders brings the one offer. The later full
  // refresh finds it just as empty and must not ask again.
  EXPECT_EQ(Calls(L"scan").size(), 1u);
  feeders->Library()->RefreshFull();
  Settle();
  EXPECT_EQ(Calls(L"scan").size(), 1u);
}

TEST_F(FeederTest, PlaylistsAreSavedAndRenamedWithoutLosingOne) {
  AddTracks(library.get(), kLibraryView, kTracks);
  BuildFeeders();
  auto* lists = feeders->Playlists();
  // The files as AddTracks names them: the folder is artist and album, the number the track's
  // place in kTracks counted from 1.
  const std::wstring a = W(sandbox_.Root()) + L"/music/Abba/Gold/1.mp3",
                     b = W(sandbox_.Root()) + L"/music/Cure/Disintegration/5.mp3";
  // Asks the library itself, past the feeders and grids, so it shows what was really stored. A
  // playlist that does not exist counts 0.
  auto count = [&](const std::wstring& name) {
    QueryParams params;
    params.levels = {{L"PLAYLISTMEDIA", L"URL"}};
    QueryResult result;
    library->Query(result, 0, nullptr, {{L"PLAYLIST_NAME", name}}, kPlaylistView, params, L"");
    return static_cast<int>(result.rows.size());
  };
  auto has = [&](const std::wstring& name) { return count(name) > 0; };
  // The cases run in order on the same two lists, and after gives the state once each has run. A
  // null event means that no event is checked for that case.
  struct Row {
    const char* label;
    std::function<void()> act;
    const wchar_t* event;
    std::vector<std::pair<std::wstring, int>> after;  // playlist, tracks
  } rows[] = {
      {"save A",
       [&] {
         lists->SavePlaylist(L"A", {a, b}, false);
       },
       L"OnLibraryPlaylistAdded",
       {{L"A", 2}}},
      {"save A again without overwrite",
       [&] { lists->SavePlaylist(L"A", {a}, false); },
       L"OnLibraryPlaylistAlreadyExists",
       {{L"A", 2}}},
      {"save A with overwrite", [&] { lists->SavePlaylist(L"A", {b}, true); }, nullptr, {{L"A", 1}}},
      {"save B",
       [&] {
         lists->SavePlaylist(L"B", {a, b}, false);
       },
       L"OnLibraryPlaylistAdded",
       {{L"A", 1}, {L"B", 2}}},
      {"rename A to A keeps it",
       [&] {
         feeders->Library()->InternalRenamePlaylist(L"A", L"A", {a, b}, true);
       },
       L"OnPlaylistChange",
       {{L"A", 2}, {L"B", 2}}},
      {"rename A to B without overwrite",
       [&] { feeders->Library()->InternalRenamePlaylist(L"A", L"B", {a}, false); },
       L"OnLibraryPlaylistAlreadyExists",
       {{L"A", 2}, {L"B", 2}}},
      {"rename A to B with overwrite",
       [&] { feeders->Library()->InternalRenamePlaylist(L"A", L"B", {a}, true); },
       nullptr,
       {{L"A", 0}, {L"B", 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ClearCalls();
    r.act();
    Settle();
    if (r.event) {
      bool seen = false;
      for (const auto& e : Calls(L"event")) seen = seen || e.name == r.event;
      // The other events a request raises on its way are allowed; the one named has to be among
      // them.
      EXPECT_TRUE(seen) << N(r.event);
    }
    for (const auto& [name, n] : r.after) EXPECT_EQ(count(name), n) << N(name);
  }
  EXPECT_FALSE(has(L"C"));
  EXPECT_EQ(Shown(L"PlaylistsGrid"), (std::vector<std::wstring>{L"B"}));
}

TEST_F(FeederTest, APlaylistReplacementThatFailsHalfWayKeepsTheOldList) {
  AddTracks(library.get(), kLibraryView, kTracks);
  auto& tap = *new LibraryTap(library.get());
  overlays.emplace_back(&tap);
  // Put in place before the feeders are built, so their calls to the library go through the tap,
  // where they are counted and can be made to fail. The checks below ask the real library
  // directly.
  jukebox.library = &tap;
  BuildFeeders();
  auto* lists = feeders->Playlists();
  auto track = [&](int n, const std::wstring& folder) {
    return W(sandbox_.Root()) + L"/music/" + folder + L"/" + std::to_wstring(n) + L".mp3";
  };
  const std::wstring a = track(1, L"Abba/Gold"), b = track(2, L"Abba/Gold"), c = track(5, L"Cure/Disintegration");
  // Sorted by the stored order, so a list that came back complete but shuffled fails too.
  auto entries = [&](const std::wstring& name) {
    QueryParams params;
    params.levels = {{L"PLAYLISTMEDIA", L"URL"}};
    params.sorts = {{{true, L"PLAYLISTMEDIA_ORDER"}}};
    QueryResult result;
    library->Query(result, 0, nullptr, {{L"PLAYLIST_NAME", name}}, kPlaylistView, params, L"");
    std::vector<std::wstring> urls;
    for (const auto& row : result.rows) urls.push_back(row.back());
    return urls;
  };
  lists->SavePlaylist(L"A", {a}, false);
  lists->SavePlaylist(L"B", {b, c}, false);
  Settle();
  // Armed, the first write of a list after a removal writes one entry, then fails.
  bool armed = false;
  int removals = 0;
  // Fails when a removal has been counted since the case began, thus at the worst moment: the old
  // list is gone and the new one has a single entry. It disarms itself before throwing, so one
  // failure is met per case and later writes pass.
  tap.addPlaylist = [&](const std::wstring& name, const std::vector<std::wstring>& urls) {
    if (armed && tap.Calls("RemovePlaylistByName") > removals) {
      armed = false;
      tap.Real()->AddPlaylist(name, {urls.front()});
      LUMETRA_THROW_MSG(L"the disk is full");
    }
    tap.Real()->AddPlaylist(name, urls);
  };
  struct Row {
    const char* label;
    std::function<void()> act;
    bool throws;
  } rows[] = {
      {"rename A to the existing B with overwrite",
       [&] {
         feeders->Library()->InternalRenamePlaylist(L"A", L"B", {c, a, b}, true);
       },
       true},
      {"rename B to its own name",
       [&] {
         feeders->Library()->InternalRenamePlaylist(L"B", L"B", {a, c}, true);
       },
       true},
      {"save B with overwrite",
       [&] {
         lists->SavePlaylist(L"B", {c, a}, true);
       },
       false},
  };
  // Each case is undone by its failure, so all three start from the same lists, A with a and B
  // with b and c. A case that leaked a change would also spoil the ones after it.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    armed = true;
    // The baseline for the hook: removals of earlier cases must not set it off.
    removals = tap.Calls("RemovePlaylistByName");
    int released = tap.Calls("ReleaseTransaction");
    bool threw = false;
    try {
      r.act();
    } catch (const lumetra::err::CException&) {
      threw = true;
    }
    Settle();
    EXPECT_FALSE(armed) << "the failure was met";
    // A rename passes the failure on to its caller; a save does not, so its result is seen in the
    // lists alone.
    EXPECT_EQ(threw, r.throws);
    // One more release, no less and no more: a transaction left open would hold back the writes
    // that follow.
    EXPECT_EQ(tap.Calls("ReleaseTransaction"), released + 1) << "the transaction is closed";
    EXPECT_EQ(entries(L"A"), std::vector<std::wstring>{a});
    EXPECT_EQ(entries(L"B"), (std::vector<std::wstring>{b, c})) << "the old list, whole and in order";
  }
  // Without a failure the same overwrite replaces B and takes A away.
  feeders->Library()->InternalRenamePlaylist(L"A", L"B", {c, a}, true);
  Settle();
  EXPECT_TRUE(entries(L"A").empty());
  EXPECT_EQ(entries(L"B"), (std::vector<std::wstring>{c, a}));
  EXPECT_EQ(RawDb(dbPath).Value("pragma integrity_check"), "ok");
}

TEST_F(FeederTest, ADeleteLeavesTheSelectionOnTheNextRowOfTheLevel) {
  // Track n of this list is the file n + 1 of AddTracks.
  AddTracks(library.get(), kLibraryView,
            {{L"Abba", L"Gold", L"Waterloo"},
             {L"Abba", L"Gold", L"Intro"},
             {L"Abba", L"Arrival", L"Intro"},
             {L"Cure", L"Disintegration", L"Lullaby"},
             {L"Doors", L"LA Woman", L"Riders"},
             {L"Eels", L"Beautiful", L"Novocaine"}});
  BuildFeeders();
  CLibraryFeeder* feeder = feeders->Library();
  auto url = [&](const std::wstring& folder, int file) {
    return W(sandbox_.Root()) + L"/music/" + folder + L"/" + std::to_wstring(file) + L".mp3";
  };
  // The cases delete from one library in turn, so each row number refers to the tree left by those
  // before. The second case takes Waterloo, the last track of Gold; the album goes with it, and
  // the selection passes over Cure and Disintegration to Lullaby.
  struct Row {
    const char* label;
    bool expanded;                       // the whole tree open, else only the artists
    int32_t row;                         // the one row selected and deleted
    std::vector<std::wstring> selected;  // the tracks of the rows selected after the delete
  } rows[] = {
      // Abba, Arrival, Intro(3), Gold, Intro(2), Waterloo(1), Cure, ...
      {"a track in the middle of its album: the album's next track", true, 4, {url(L"Abba/Gold", 1)}},
      // Abba, Arrival, Intro(3), Gold, Waterloo(1), Cure, Disintegration, Lullaby(4), ...
      {"the last track of an artist: the next track shown", true, 4, {url(L"Cure/Disintegration", 4)}},
      // Abba, Cure, Doors, Eels
      {"an artist: the next artist", false, 0, {url(L"Cure/Disintegration", 4)}},
      // Cure, Doors, Eels
      {"the last row: no row follows it", false, 2, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    if (r.expanded)
      feeder->ExpandAll();
    else
      feeder->CollapseAll();
    Settle();
    // Clears the row the last delete left selected. Otherwise it would be deleted together with
    // the row under test.
    feeder->SelectRows(0, 0, 0, -1, true, false);
    Settle();
    feeder->SelectRows(r.row, 1, 0, 0, true, false);
    Settle();
    ASSERT_EQ(feeder->GetSelectedCount(), 1);
    feeder->DeleteSelected();
    // Gone from the manager's list once its thread ended, so its last refresh is on its way.
    ASSERT_TRUE(PumpUntil(
        [&] { return jobMgr->CountPendingAdds() == 0 && jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr) == 0; }));
    Settle();
    // Compared by track: for a collapsed artist these are the files below it, so selecting Cure
    // gives Lullaby's file while the count of rows is 1.
    EXPECT_EQ(feeder->GetSelectedMedia(), r.selected);
    EXPECT_EQ(feeder->GetSelectedCount(), static_cast<int32_t>(r.selected.empty() ? 0 : 1));
  }
  EXPECT_EQ(Shown(L"LibraryGrid"), (std::vector<std::wstring>{L"Cure", L"Doors"}));
  // The playlists grid moves its selection the same way.
  CLibraryPlaylistFeeder* lists = feeders->Playlists();
  for (const wchar_t* name : {L"A", L"B", L"C"}) lists->SavePlaylist(name, {url(L"Cure/Disintegration", 4)}, false);
  Settle();
  // Selects A, the first of three lists; after the delete B has moved up and must be the one
  // selected.
  lists->SelectRows(0, 1, 0, 0, true, false);
  Settle();
  lists->DeleteSelected();
  ASSERT_TRUE(PumpUntil(
      [&] { return jobMgr->CountPendingAdds() == 0 && jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr) == 0; }));
  Settle();
  EXPECT_EQ(Shown(L"PlaylistsGrid"), (std::vector<std::wstring>{L"B", L"C"}));
  EXPECT_EQ(lists->GetSelectedPlaylistName(), L"B");
}

TEST_F(FeederTest, TheTaskListShowsTheUnfinishedJobsWhateverFinishedOnesTheListHolds) {
  BuildFeeders();
  // A job with a fixed state, text and progress, set in the constructor so that the task list has
  // figures to show without any work being done.
  struct StubJob : public CJob {
    StubJob(int state, const std::wstring& text, double progress) : CJob(L"stub"), m_state(state) {
      SetState(state);
      SetStatusText(text);
      SetProgress(progress);
    }
    void Init() override {}
    void Run() override {}
    int m_state;
  };
  // The manager lists them as they come; none of them is started.
  jobMgr->AddJob(new StubJob(Done, L"finished", 100), false, false);
  jobMgr->AddJob(new StubJob(Running, L"Adding files", 42.9), false, false);
  jobMgr->AddJob(new StubJob(Pending, L"Waiting", 0), false, false);
  // Jobs reach the manager's list with a delay. The total of 3 includes the finished one, so the 2
  // rows below come from the feeder's own choice, not from a job that has yet to arrive.
  ASSERT_TRUE(PumpUntil([&] { return jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr) == 3; }));
  CTaskMgrFeeder* tasks = feeders->TaskList();
  EXPECT_EQ(tasks->GetRowCount(), 2);
  std::vector<GuiLib::DbGridRow> rows;
  EXPECT_TRUE(tasks->SyncGetConsecutiveDbRequestRows(0, 2, rows));
  ASSERT_EQ(rows.size(), 2u);
  // The finished job stands first in the manager's list, so row 0 has to skip it. Progress is cut,
  // not rounded: 42.9 shows as 42.
  EXPECT_EQ(rows[0].values, (std::vector<std::wstring>{L"Adding files", L"42"}));
  EXPECT_EQ(rows[1].values, (std::vector<std::wstring>{L"Waiting", L"0"}));
}

}  // namespace
}  // namespace lumetra::testing
