// Grid views through the real library: a skin's DBGRID with a view built here, bound to a tree
// feeder over a library file of generated tracks, hands its levels and sort order to the
// library's query builder; the rows that come back must fit the view, follow its parents and
// its sort order.
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/tests/RecordingFeeder.h"
#include "gui/guilib/window/Window.h"
#include "library/tests/GeneratedLibrary.h"
#include "library/tests/LibraryFixture.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace GuiLib::widgettest {
namespace {

// Runs skin-defined grid views against a generated library and compares what the grid shows with
// direct queries. The feeder keeps two parallel lists, the inherited rows and m_paths, and fills
// them on demand: a new sort order empties both, the next row count loads the top level, and an
// expansion inserts children below their parent. The fixture writes the tracks to a library file
// and loads a skin around one view; the test then opens the first branch level by level and
// re-sorts through header clicks. The grid works on a feeder it does not own, so it is detached
// before the feeder goes out of scope.
const int kAll[2] = {0, 0};

// A tree feeder as the library grids have one: the top level from the library, children
// fetched when a row is expanded, every node's key asked of the library by its place.
class LibraryFeeder : public RecordingFeeder {
public:
  LibraryFeeder(lumetra::ILibrary* library, int kind) : RecordingFeeder(0), m_library(library), m_kind(kind) {}

  // The schema has to be set before the sort order, because the query levels are copied from it
  // here.
  void SetSortOrder(const DbGridSortOrder& order) override {
    RecordingFeeder::SetSortOrder(order);
    lumetra::QueryParams params;
    params.levels = schema;
    for (const auto& level : order) {
      // Each level gets its own list, even an empty one, so that the index of a sort list matches
      // the index of its level.
      params.sorts.emplace_back();
      for (const DbGridSortKey& key : level) params.sorts.back().emplace_back(key.ascending, key.name);
    }
    m_library->SetQueryParams(m_kind, params);
    // Emptying both lists makes the next GetRowCount query again in the new order; children of
    // expanded rows are dropped along with the rest.
    model.clear();
    m_paths.clear();
  }
  // Loads the top level when nothing is held yet. A table without rows leaves the model empty, so
  // the next call queries again.
  int32_t GetRowCount() override {
    if (model.empty() && !schema.empty()) {
      int count = m_library->GetTableCount(m_kind, schema[0][0]);
      lumetra::QueryResult r;
      // The query names level 0 alone, with that level's sort keys, since deeper rows arrive
      // through Expand.
      lumetra::QueryParams top{{schema[0]}, {m_library ? SortsOf(0) : std::vector<lumetra::SortEntry>()}};
      m_library->Query(r, 0, kAll, {}, m_kind, top, L"");
      EXPECT_EQ(static_cast<int>(r.rows.size()), count) << "the count and the rows agree";
      for (size_t i = 0; i < r.rows.size(); ++i) Add(model.size(), 0, r.rows[i], {}, static_cast<int>(i));
    }
    return static_cast<int32_t>(model.size());
  }
  int32_t Expand(int32_t row, int32_t displayRow) override {
    RecordingFeeder::Expand(row, displayRow);
    // A copy is needed: Add inserts into m_paths below, which can move the elements a reference
    // would point to.
    std::vector<std::wstring> path = m_paths[row].first;
    std::vector<std::wstring> ids;
    // The pair is a start and a count: for the fourth sibling it is {3, 1}, so one key is expected
    // back.
    const int place[2] = {m_paths[row].second, 1};
    m_library->QueryTableIDs(m_kind, ids, model[row].level, place, path);
    // Without exactly one key the children cannot be asked for, so no rows are added.
    if (ids.size() != 1) return 0;
    path.push_back(ids[0]);
    lumetra::QueryResult r;
    m_library->QueryMetadataForParent(m_kind, r, model[row].level + 1, kAll, path);
    model[row].expanded = true;
    // Children go directly below their parent in query order: three children of row 4 become rows
    // 5, 6 and 7. Inserting behind the row keeps its index valid throughout the loop.
    for (size_t j = 0; j < r.rows.size(); ++j)
      Add(row + 1 + j, model[row].level + 1, r.rows[j], path, static_cast<int>(j));
    return 0;
  }
  // The key path of a row's parent.
  const std::vector<std::wstring>& ParentPath(size_t row) const { return m_paths[row].first; }

private:
  std::vector<lumetra::SortEntry> SortsOf(size_t level) {
    std::vector<lumetra::SortEntry> keys;
    if (level < sortOrder.size())
      for (const DbGridSortKey& k : sortOrder[level]) keys.emplace_back(k.ascending, k.name);
    return keys;
  }
  // Both lists take the new entry at the same index; if they drifted apart, ParentPath and Expand
  // would use another row's keys.
  void Add(size_t at, int32_t level, const std::vector<std::wstring>& values, std::vector<std::wstring> path,
           int sibling) {
    DbGridRow row;
    row.level = level;
    row.values = values;
    model.insert(model.begin() + at, row);
    m_paths.insert(m_paths.begin() + at, {std::move(path), sibling});
  }

  lumetra::ILibrary* m_library;
  int m_kind;
  // Runs parallel to the model: the keys from the top level down to the row's parent, and the
  // row's place among its siblings. Top-level rows have an empty path.
  std::vector<std::pair<std::vector<std::wstring>, int>> m_paths;
};

class GridLibraryTest : public lumetra::testing::LibraryTest {
protected:
  // The tracks are generated once for the suite, while SetUp writes them to the library file anew
  // for each test.
  static void SetUpTestSuite() { s_tracks = lumetra::testing::GenerateTracks(5000); }
  void SetUp() override {
    LibraryTest::SetUp();
    library = MakeLocal();
    ASSERT_EQ(lumetra::testing::WriteTracks(dbPath, s_tracks), "");
  }
  void TearDown() override {
    gui.reset();
    library.reset();
    LibraryTest::TearDown();
  }
  // A grid of 20 rows of 10 pixels with the given view.
  CDbGridGuiObj* LoadGrid(const std::string& view) {
    std::string dir = sandbox_.Path("skin");
    std::filesystem::create_directories(dir);
    lumetra::testing::WriteFile(dir + "/skin.xml",
                                "<APPGUI name='App'><WINDOW name='W' width='300' height='260'>"
                                "<DBGRID name='G' position='(0,0)' width='300' height='230' row_height='10' "
                                "font_name='DejaVu Sans' font_height='8' header_font_name='DejaVu Sans' "
                                "header_font_height='8'>" +
                                    view + "</DBGRID></WINDOW></APPGUI>");
    gui = std::make_unique<CW32AppGui>();
    if (!gui->LoadSkin(Utf8ToWide(dir + "/skin.xml"))) return nullptr;
    // Null when the skin does not load or G is no grid, so callers check the result before using
    // it.
    return dynamic_cast<CDbGridGuiObj*>(gui->GetApp()->FindByName(L"G"));
  }

  void Open() {
    CPropBag bag;
    bag.SetString(L"fire.event", L"open");
    gui->GetApp()->SendAction(L"G", bag);
  }
  // Takes x in window coordinates and adds the window's screen origin, as the window's button
  // handlers expect screen points. One pixel below the grid's top lies in the header, and pressing
  // and releasing at the same point makes it a click, not a drag.
  void HeaderClick(int32_t x) {
    auto* grid = dynamic_cast<IGuiObject*>(gui->GetApp()->FindByName(L"G"));
    auto* window = dynamic_cast<CWindow*>(grid->GetWindow());
    GuiRect r;
    grid->GetRect(r);
    GuiPoint origin;
    window->GetScreenPosition(origin);
    window->OnButtonDown(origin.x + x, origin.y + r.top + 1, 1);
    window->OnButtonUp(origin.x + x, origin.y + r.top + 1, 1);
  }

  static std::vector<lumetra::testing::GeneratedTrack> s_tracks;
  lumetra::testing::LibraryPtr library;
  std::unique_ptr<CW32AppGui> gui;
};
std::vector<lumetra::testing::GeneratedTrack> GridLibraryTest::s_tracks;

// The order of the names is the order of the values in a row of that level, which the test's
// column indexes depend on.
std::string Level(const std::string& node, std::initializer_list<const char*> names) {
  std::string text = "<DB_LEVEL name='" + node + "'>";
  for (const char* n : names) text += std::string("<DB_METADATA name='") + n + "'/>";
  return text + "</DB_LEVEL>";
}

std::string Column(const std::string& label, std::initializer_list<std::pair<const char*, const char*>> defs,
                   const std::string& extra = "") {
  std::string text = "<COLUMN name='" + label + "' header_label='" + label + "' sortable='T' " + extra + ">";
  for (const auto& [table, name] : defs)
    text += std::string("<DB_METADATA table='") + table + "' name='" + name + "'/>";
  return text + "</COLUMN>";
}

TEST_F(GridLibraryTest, EachLibraryGridsViewRunsThroughTheQueryBuilder) {
  struct Row {
    const char* label;
    int kind;
    std::string view;
    // For the library the child level is ALBUM with ALBUM_NAME and ARTIST_NAME, so 1 picks the
    // artist; -1 skips the check where the child rows carry no parent key.
    int checkColumn;  // the column of the child rows that must equal the expanded parent's key
  } rows[] = {
      {"the library: artists, albums, tracks", lumetra::kLibraryView,
       "<DBGRID_VIEW name='library'><DB_SCHEMA>" + Level("ARTIST", {"ARTIST_NAME"}) +
           Level("ALBUM", {"ALBUM_NAME", "ARTIST_NAME"}) +
           Level("MEDIA", {"TITLE", "ARTIST_NAME", "ALBUM_NAME", "DURATION_MSECS"}) + "</DB_SCHEMA><GRID_LAYOUT>" +
           Column("Name", {{"ARTIST", "ARTIST_NAME"}, {"ALBUM", "ALBUM_NAME"}, {"MEDIA", "TITLE"}}) +
           Column("Time", {{"MEDIA", "DURATION_MSECS"}}, "width='60'") + "</GRID_LAYOUT></DBGRID_VIEW>",
       1},
      {"the playlists: names and their tracks", lumetra::kPlaylistView,
       "<DBGRID_VIEW name='playlists'><DB_SCHEMA>" + Level("PLAYLIST", {"PLAYLIST_NAME"}) +
           Level("PLAYLISTMEDIA", {"TITLE", "PLAYLISTMEDIA_ORDER"}) + "</DB_SCHEMA><GRID_LAYOUT>" +
           Column("Name", {{"PLAYLIST", "PLAYLIST_NAME"}, {"PLAYLISTMEDIA", "TITLE"}}) + "</GRID_LAYOUT></DBGRID_VIEW>",
       -1},
      {"the portable library: genres and tracks", lumetra::kPortableView,
       "<DBGRID_VIEW name='device'><DB_SCHEMA>" + Level("GENRE", {"GENRE_NAME"}) +
           Level("MEDIA", {"TITLE", "GENRE_NAME", "URL"}) + "</DB_SCHEMA><GRID_LAYOUT>" +
           Column("Name", {{"GENRE", "GENRE_NAME"}, {"MEDIA", "TITLE"}}) + "</GRID_LAYOUT></DBGRID_VIEW>",
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    CDbGridGuiObj* grid = LoadGrid(r.view);
    ASSERT_NE(grid, nullptr);
    LibraryFeeder feeder(library.get(), r.kind);
    grid->SetFeeder(&feeder);
    const DbGridView& view = grid->GetView();
    ASSERT_GT(grid->GetRowCount(), 0);
    ASSERT_EQ(view.rows.size(), static_cast<size_t>(std::min(grid->GetRowCount(), grid->GetDisplayRowCount())))
        << "every row fits the view";
    // Copied, because the reference to the view shows new rows after each refresh.
    std::wstring first = view.rows[0].values[0];
    // Open the first node and, where there is one, the first node below it.
    for (int32_t depth = 0; depth + 1 < static_cast<int32_t>(view.levels.size()); ++depth) {
      // Depth serves as both row index and level: opening row 0 puts its first child at row 1,
      // which the next round opens.
      ASSERT_TRUE(view.IsBranch(depth)) << depth;
      for (DbGridRow& m : feeder.model) m.selected = false;
      feeder.model[depth].selected = true;
      // The first refresh brings the selection flag into the view before the open action; the one
      // after it fetches the inserted children.
      grid->Refresh();
      Open();
      grid->Refresh();
      ASSERT_FALSE(view.rows.empty()) << "the children fit the view";
      ASSERT_GT(view.rows.size(), static_cast<size_t>(depth + 1));
      const DbGridRow& child = view.rows[depth + 1];
      EXPECT_EQ(child.level, depth + 1);
      // The check column holds the top level's key, so it fits the first expansion alone; one
      // level deeper the parent is an album, not an artist.
      if (r.checkColumn >= 0 && depth == 0) {
        EXPECT_EQ(child.values[r.checkColumn], feeder.ParentPath(depth + 1).back()) << "children of their parent";
      }
    }
    // Sorted the other way by the first column, the top level starts where it ended.
    std::wstring last;
    {
      lumetra::QueryResult all;
      // Entry 0 of a level is its table name, so entry 1 is the first metadata name, the one whose
      // value stands first in a row.
      library->Query(all, 0, kAll, {}, r.kind, {{view.levels[0]}, {{{true, view.levels[0][1]}}}}, L"");
      last = all.rows.back()[0];
    }
    // Two clicks must end in descending order. Sorting also empties the feeder's model, so row 0
    // is a top-level row again and not a leftover child.
    HeaderClick(view.columnRects[0].left + 20);
    HeaderClick(view.columnRects[0].left + 20);
    ASSERT_FALSE(view.rows.empty());
    EXPECT_EQ(view.sortOrder[0][0].ascending, false);
    EXPECT_EQ(view.rows[0].values[0], last);
    // With a single row the first and the last value are the same, so they can differ only when
    // there are more.
    if (grid->GetRowCount() > 1) {
      EXPECT_NE(view.rows[0].values[0], first);
    }
    // The feeder is local to this round, so the grid lets go of it here; the gui is then dropped
    // before the next view is loaded.
    grid->DetachFeeder();
    gui.reset();
  }
}

}  // namespace
}  // namespace GuiLib::widgettest
