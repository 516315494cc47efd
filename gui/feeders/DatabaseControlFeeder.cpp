// The base tree feeder: the row query, the node-state memory, selection, expand and collapse,
// the user actions, the metrics and the operations the jobs call.
//
// Divisions:
//   construction
//   accessors
//   grid slots: the grid's calls, posted to the command queue [SetSchema, Query, SetSearchText]
//   the query record [ApplyQueryParams]
//   building the tree [BuildTopLevel, LoadChildren, InternalQuery, InternalRefresh]
//   selection [InternalSelectRows, GetSelectedIds]
//   expand and collapse [InternalExpand, InternalCollapse]
//   user actions [InternalDoubleClick, InternalShufflePlayAll, ReplacePlaylist]
//   metrics [UpdateMetrics, ReadMetrics]
//   job operations [RefreshAndWait, AddAndRefresh]
//   copies from the portable [CopyOneFromDevice, CopyTracksFromDevice]
#include "gui/feeders/DatabaseControlFeeder.h"

#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/ShowLocation.h"
#include "gui/jobs/DeleteJobs.h"
#include "gui/jobs/ImportJobs.h"
#include "portable/devicepath.h"
#include "shared/IApp.h"
#include "shared/IDeviceMgr.h"
#include "shared/IJukebox.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/display.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace lumetra {

// One static lock guards the trees of all feeders, so work on one grid's tree holds up the others.
// UpdateMetrics takes it again while InternalQuery and InternalSelectRows already hold it, so the
// lock has to be re-entrant for its own thread.
lumetra::thread::CMutex CDatabaseControlFeeder::s_TreeLock;

namespace {

// Shown in place of an empty cell on the group levels; the deepest level leaves its empty cells
// blank.
const std::wstring kUnknown = L"(Unknown)";
// Incremented before use, so the first feeder gets number 1. It is atomic so that feeders built on
// different threads still get different row query types.
std::atomic<int> s_feederSerial{0};

// Holds the library lock, then the tree lock.
class CTreeScope {
public:
  explicit CTreeScope(ILibrary* library) : m_db(library), m_tree(CDatabaseControlFeeder::s_TreeLock) {}

private:
  // The declaration order is the lock order: m_db is built first and released last. Code that held
  // the tree lock and then asked for the library lock could deadlock against any holder of this
  // scope.
  CSafeDbLock m_db;
  lumetra::thread::CLock m_tree;
};

// The queries append the key as the last cell of a row, and this cuts it off again. With two
// columns, {A, B, key} becomes {A, B}, while a short row {A} is padded to {A, ""}, so a caller can
// index every column.
std::vector<std::wstring> WithoutKey(const std::vector<std::wstring>& row, size_t columns) {
  std::vector<std::wstring> values(row.begin(),
                                   row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), columns)));
  values.resize(columns);
  return values;
}

// The high bit tells whether the key is down at the moment of this call. The double click arrives
// through a command queue, so the key is tested when the command runs and not when the mouse was
// clicked.
bool LeftAltDown() { return (GetAsyncKeyState(VK_LMENU) & 0x8000) != 0; }

}  // namespace

// ---- construction -------------------------------------------------------------------------------

CDatabaseControlFeeder::CDatabaseControlFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid,
                                               IJukebox* jukebox)
    : m_app(app), m_host(host), m_grid(grid), m_jukebox(jukebox), m_rowQueryType(cmd::RowQueryType(++s_feederSerial)) {
  // The shuffle is held in a member, so InternalShufflePlayAll calls whatever function is set
  // there. This default seeds a new engine on each call, so two calls on the same list do not
  // repeat one fixed order.
  m_shuffle = [](std::vector<std::wstring>& urls) {
    std::random_device seed;
    std::mt19937 engine(seed());
    std::shuffle(urls.begin(), urls.end(), engine);
  };
}

// The hooked handlers capture this, so they have to be gone from the device manager before the
// feeder is.
CDatabaseControlFeeder::~CDatabaseControlFeeder() { UnhookTransferEvents(); }

void CDatabaseControlFeeder::Attach() {
  if (m_grid) m_grid->SetFeeder(this);
}

// ---- accessors -------------------------------------------------------------------------------

IApp* CDatabaseControlFeeder::GetApp() {
  // The answer comes through the jukebox and not from m_app, so this throws without a jukebox even
  // when the constructor was given an application.
  if (!m_jukebox) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::GetApp", L"bad jb ptr.");
  return m_jukebox->GetApp();
}

IPlaylist* CDatabaseControlFeeder::GetPlaylist() {
  if (!m_jukebox) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::GetPlaylist", L"bad jb ptr.");
  return m_jukebox->GetPlaylist();
}

IRadio* CDatabaseControlFeeder::GetRadio() {
  if (!m_jukebox) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::GetRadio", L"bad jb ptr.");
  return m_jukebox->GetRadio();
}

ILibrary* CDatabaseControlFeeder::GetLibrary() {
  if (!m_library) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::GetLibrary", L"bad jb ptr.");
  return m_library;
}

IMediaHelper* CDatabaseControlFeeder::GetMediaHelper() {
  if (!m_host || !m_jukebox) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::GetMediaHelper", L"bad gui ptr.");
  return m_jukebox->GetMediaHelper();
}

IJobHost* CDatabaseControlFeeder::GetJobHost() { return m_host ? m_host->GetJobHost() : nullptr; }

// The flag makes the next ApplyQueryParams send the schema, the sort order and the search text to
// the new library and ask it for its key columns.
void CDatabaseControlFeeder::SetLibrary(ILibrary* library) {
  m_library = library;
  m_queryParamsChanged = true;
}

int32_t CDatabaseControlFeeder::GetSelectedCount() { return m_selectedCount.load(); }

// This getter has a side effect: the first time a library or portable view is known to be empty,
// it asks the host to scan for files. The call is made after m_mutex is released, but callers such
// as InternalQuery still hold the library and tree locks around it.
int32_t CDatabaseControlFeeder::GetTreeRowCount() {
  bool offer = false;
  int32_t n;
  {
    lumetra::thread::CLock hold(m_mutex);
    n = m_treeRowCount;
    // Exactly 0 means counted and empty, while -1 means not counted yet and offers nothing. An
    // active search does not count as an empty library, and m_scanOffered keeps the offer from
    // being repeated.
    if ((m_tableKind == kLibraryView || m_tableKind == kPortableView) && n == 0 && m_searchText.empty() &&
        !m_scanOffered) {
      m_scanOffered = true;
      offer = true;
    }
  }
  if (offer) ScanAddFiles();
  return n;
}

void CDatabaseControlFeeder::SetTreeRowCount(int32_t n) {
  lumetra::thread::CLock hold(m_mutex);
  m_treeRowCount = n;
}

void CDatabaseControlFeeder::ScanAddFiles() {
  if (m_host) m_host->ScanAddFiles();
}

// ---- grid slots ------------------------------------------------------------------------------

bool CDatabaseControlFeeder::SetSchema(const GuiLib::DbGridSchema& schema) {
  // A true result says that the command was posted, not that the schema is in use;
  // InternalSetSchema does that work later. The other slots below answer before their work is done
  // in the same way.
  m_host->AddQueryCommand(new cmd::CCommandSetSchema(this, schema), false);
  return true;
}

void CDatabaseControlFeeder::SetSortOrder(const GuiLib::DbGridSortOrder& order) {
  m_host->AddQueryCommand(new cmd::CCommandSetSortOrder(this, order), false);
}

void CDatabaseControlFeeder::DeleteSelected() {
  if (m_selectedCount.load() <= 0) return;
  m_host->AddJob(new CJobDelete(this, m_jukebox, 0));
}

void CDatabaseControlFeeder::DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>& paths) {
  m_host->AddJob(new CJobAdd(this, m_jukebox, paths));
  UpdateMetrics();
}

void CDatabaseControlFeeder::DoubleClick(int32_t row, int32_t displayRow) {
  m_host->AddQueryCommand(new cmd::CCommandDoubleClick(this, row, displayRow), false);
}

void CDatabaseControlFeeder::Execute() { m_host->AddQueryCommand(new cmd::CCommandFeederExecute(this), false); }

// The 0 is no row count. The rows that the expansion adds reach the grid later, through the
// CCommandUpdateGrid that InternalQuery posts.
int32_t CDatabaseControlFeeder::Expand(int32_t row, int32_t displayRow) {
  m_host->AddQueryCommand(new cmd::CCommandExpand(this, row, displayRow), false);
  return 0;
}

int32_t CDatabaseControlFeeder::Collapse(int32_t row, int32_t displayRow) {
  m_host->AddQueryCommand(new cmd::CCommandCollapse(this, row, displayRow), false);
  return 0;
}

void CDatabaseControlFeeder::CollapseAll() { m_host->AddQueryCommand(new cmd::CCommandCollapseAll(this), false); }

void CDatabaseControlFeeder::ExpandAll() { m_host->AddQueryCommand(new cmd::CCommandExpandAll(this), false); }

// The numbers are two pairs of first row and count: a and b are the rows to select, c and d the
// rows to deselect. SelectRange fills the first pair and leaves the second at zero, and
// DeselectRange does the reverse.
void CDatabaseControlFeeder::SelectRows(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh, bool) {
  m_host->AddGuiCommand(new cmd::CCommandSelectRows(this, a, b, c, d, refresh));
}

void CDatabaseControlFeeder::SelectRange(int32_t first, int32_t count, int32_t, int32_t, std::vector<bool>&) {
  m_host->AddGuiCommand(new cmd::CCommandSelectRows(this, first, count, 0, 0, true));
}

void CDatabaseControlFeeder::DeselectRange(int32_t first, int32_t count, int32_t, int32_t, std::vector<bool>&) {
  m_host->AddGuiCommand(new cmd::CCommandSelectRows(this, 0, 0, first, count, true));
}

// The rows are not ready when this returns; InternalQuery hands them to the grid with a command of
// its own.
int32_t CDatabaseControlFeeder::Query(int32_t first, int32_t count) {
  m_host->AddQueryCommand(new cmd::CCommandQuery(this, first, count), true);
  return 1;
}

// Both commands go to the same queue, text first, so that the refresh asks for rows of the new
// search. The refresh need not be a full one, because InternalSetSearchText saves and clears the
// tree itself.
void CDatabaseControlFeeder::SetSearchText(const std::wstring& text) {
  m_host->AddGuiCommand(new cmd::CCommandSetSearchText(this, text));
  m_host->AddGuiCommand(new cmd::CCommandRefresh(this, false));
}

void CDatabaseControlFeeder::PostShowLocation() { m_host->AddQueryCommand(new cmd::CCommandShowLocation(this), false); }

void CDatabaseControlFeeder::PostShufflePlayAll() {
  m_host->AddQueryCommand(new cmd::CCommandShufflePlayAll(this), false);
}

void CDatabaseControlFeeder::PostRenamePlaylist(const std::wstring& oldName, const std::wstring& newName,
                                                const std::vector<std::wstring>& urls, bool overwrite) {
  m_host->AddQueryCommand(new cmd::CCommandPlaylistRename(this, oldName, newName, urls, overwrite), false);
}

void CDatabaseControlFeeder::PostFullRefresh() { m_host->AddGuiCommand(new cmd::CCommandRefresh(this, true)); }

void CDatabaseControlFeeder::PostScroll(int32_t row, int32_t position) {
  m_host->AddGuiCommand(new cmd::CCommandScrollTo(m_grid, row, position));
}

// ---- the query record ------------------------------------------------------------------------

std::wstring CDatabaseControlFeeder::KeyColumn(int32_t level) const {
  // A level without a known key column gives an empty name instead of an error. KeyedParams tests
  // for that and then asks for no key at that level.
  if (level < 0 || static_cast<size_t>(level) >= m_keyColumns.size()) return std::wstring();
  return m_keyColumns[level];
}

// Appends each level's key column behind its own columns: a level {T, A, B} with the key K is
// asked as {T, A, B, K}. The readers of the rows rely on that position and take the last cell as
// the key when a row has more cells than the schema's columns.
QueryParams CDatabaseControlFeeder::KeyedParams() const {
  QueryParams params;
  params.levels = m_schema;
  for (size_t i = 0; i < params.levels.size(); ++i) {
    if (i < m_keyColumns.size() && !m_keyColumns[i].empty()) params.levels[i].push_back(m_keyColumns[i]);
  }
  for (const auto& level : m_sortOrder) {
    params.sorts.emplace_back();
    for (const GuiLib::DbGridSortKey& key : level) params.sorts.back().emplace_back(key.ascending, key.name);
  }
  return params;
}

// Does nothing until a setter has marked the parameters as changed, so every tree operation can
// call it first at little cost. The flag is cleared last: if the library throws on the way, the
// next call sends everything again.
void CDatabaseControlFeeder::ApplyQueryParams() {
  if (!m_queryParamsChanged || !m_library) return;
  // The key columns come from the library for the plain view; the rows then carry them last.
  QueryParams plain;
  plain.levels = m_schema;
  m_library->SetQueryParams(m_tableKind, plain);
  m_keyColumns.clear();
  for (int32_t level = 0; level < LevelCount(); ++level)
    m_keyColumns.push_back(m_library->GetTableNameID(m_tableKind, level));
  // KeyedParams reads m_keyColumns, so this second setting has to follow the loop that fills them.
  m_library->SetQueryParams(m_tableKind, KeyedParams());
  m_library->SetQuerySearchText(m_tableKind, m_searchText);
  m_queryParamsChanged = false;
}

// Walks from the node up to its root and puts each key in front, so the index in the path equals
// the level. A node with the key 5 under a top node with the key 2 gives {2, 5}.
std::vector<std::wstring> CDatabaseControlFeeder::KeyPath(const CTreeNode* node) {
  std::vector<std::wstring> path;
  for (const CTreeNode* n = node; n; n = n->GetParent()) path.insert(path.begin(), n->GetKey());
  return path;
}

// ---- building the tree -------------------------------------------------------------------------

void CDatabaseControlFeeder::BuildTopLevel() {
  // The top level starts as bare nodes, one for each counted row, and their texts and keys are
  // read when a window of rows needs them. A large table thus costs one count here. The caller
  // holds the locks, and all pointers into the old tree die with this line.
  m_top.clear();
  ApplyQueryParams();
  if (m_schema.empty() || m_schema[0].empty()) {
    SetTreeRowCount(0);
    return;
  }
  int count = m_library->GetTableCount(m_tableKind, m_schema[0][0]);
  for (int i = 0; i < count; ++i) m_top.push_back(std::make_unique<CTreeNode>());
  // Remembered states are matched to nodes, which needs the texts and keys of the whole top level
  // first. Without anything remembered that reading is left out.
  if (m_memory.HasLevels() && count > 0) {
    LoadTopLevelTexts(0, m_top.size());
    RestoreNodeStates();
  }
  SetTreeRowCount(CTreeRowIterator::CountRows(m_top));
}

// Fills in the text, key and cells of the top nodes from start on, n of them, clamped to the end
// of the list. An empty tree returns before m_schema[0] is read, which matters because an empty
// schema leaves the tree empty.
void CDatabaseControlFeeder::LoadTopLevelTexts(size_t start, size_t n) {
  ApplyQueryParams();
  if (start >= m_top.size() || n == 0) return;
  n = std::min(n, m_top.size() - start);
  QueryResult result;
  const int paging[2] = {static_cast<int>(start), static_cast<int>(n)};
  m_library->Query(result, 0, paging, {}, m_tableKind, KeyedParams(), m_searchText);
  // The first entry of a schema level is the table name, so a level {T, A, B} has two columns. A
  // row with more than two cells then carries its key last; without one, the text serves as the
  // key.
  size_t columns = m_schema[0].size() - 1;
  for (size_t j = 0; j < result.rows.size() && start + j < m_top.size(); ++j) {
    CTreeNode* node = m_top[start + j].get();
    // A node that already has its text keeps it together with its key, since its children were
    // loaded by that key.
    if (node->HasText()) continue;
    const auto& row = result.rows[j];
    node->SetText(row.empty() ? std::wstring() : row[0]);
    node->SetKey(row.size() > columns ? row.back() : node->GetText());
    node->cells = WithoutKey(row, columns);
    // With a single level the top nodes are leaves, so they are marked as loaded and no query for
    // children is made.
    if (m_schema.size() == 1) node->SetLoaded();
  }
}

// Reads the children of a node once; a second call returns here at once. The level passed in is
// the node's own, and the node needs its key already, because KeyPath names the parent to the
// library.
void CDatabaseControlFeeder::LoadChildren(CTreeNode* node, int32_t level) {
  if (node->IsLoaded()) return;
  if (level + 1 >= LevelCount()) {
    node->SetLoaded();
    return;
  }
  QueryResult result;
  const int all[2] = {0, 0};
  m_library->QueryMetadataForParent(m_tableKind, result, level + 1, all, KeyPath(node));
  size_t columns = m_schema[level + 1].size() - 1;
  TreeNodes children;
  for (const auto& row : result.rows) {
    auto child = std::make_unique<CTreeNode>();
    child->SetText(row.empty() ? std::wstring() : row[0]);
    child->SetKey(row.size() > columns ? row.back() : child->GetText());
    child->cells = WithoutKey(row, columns);
    // True when the child stands on the deepest level. With three levels and a node on level 1, 1
    // + 2 equals 3, so its children on level 2 are leaves and count as loaded.
    if (level + 2 == LevelCount()) child->SetLoaded();
    children.push_back(std::move(child));
  }
  node->SetChildren(std::move(children));
}

void CDatabaseControlFeeder::SaveNodeStates() {
  // Callers run this before they clear m_top, because expansion and selection live in the nodes.
  // Called again on a tree already cleared, it leaves the states saved earlier in place.
  m_memory.SetLevels(m_schema.size());
  // A tree not built since the last save has nothing newer to remember.
  if (m_top.empty()) return;
  // Rows that a collapse hid left the count then; the rebuild counts the visible ones anew.
  m_memory.Save(m_top);
}

void CDatabaseControlFeeder::RestoreNodeStates() {
  if (!m_memory.HasLevels()) return;
  // The memory may have to open nodes whose children are not read yet, so it is given LoadChildren
  // to fetch them on the way. The selected count is replaced by what was restored, not added to.
  m_selectedCount = m_memory.Restore(m_top, [this](CTreeNode* node, int32_t level) { LoadChildren(node, level); });
}

// Rebuilds at once when both the schema and the sort order are known. Before that there is nothing
// to build from, so a full refresh is posted instead.
void CDatabaseControlFeeder::CreateTopLevelTree() {
  if (!m_schema.empty() && !m_sortOrder.empty()) {
    ApplyQueryParams();
    BuildTopLevel();
  } else {
    PostFullRefresh();
  }
}

namespace {

// Flattens the visible tree into the grid rows from first to last. It walks depth first with a
// running row number and steps over whole subtrees that end before the window. For example, take
// top nodes of 4, 1 and 3 rows and the window 5 to 7: the first node's children are jumped over,
// the second node is counted as row 4, and the third gives rows 5, 6 and 7.
struct RowBuilder {
  CDatabaseControlFeeder* feeder;
  std::function<void(CTreeNode*, int32_t, QueryResult&)> children;
  const GuiLib::DbGridSchema& schema;
  std::vector<GuiLib::DbGridRow>& rows;
  int32_t first, last;

  // The values are the freshly read rows of these nodes, with values[0] belonging to nodes[from].
  // The counter is shared by all the recursive calls, so on return it holds the number of the next
  // visible row.
  void Build(TreeNodes& nodes, size_t from, const std::vector<std::vector<std::wstring>>* values, int32_t level,
             int32_t& counter) {
    size_t columns = schema[level].size() - 1;
    bool lastLevel = level + 1 >= static_cast<int32_t>(schema.size());
    for (size_t i = from, j = 0; i < nodes.size(); ++i, ++j) {
      // Past the window nothing more is built; each level of the recursion meets this test and
      // returns in turn.
      if (counter > last) return;
      CTreeNode* node = nodes[i].get();
      if (counter >= first) {
        GuiLib::DbGridRow row;
        row.expanded = node->IsExpanded();
        row.selected = node->IsSelected();
        row.level = level;
        // Fresh values win over the cells kept in the node, and the kept cells fill in when the
        // query brought fewer rows. The resize below keeps the column count right for a node that
        // holds no cells.
        row.values = values && j < values->size() ? WithoutKey((*values)[j], columns) : node->cells;
        row.values.resize(columns);
        if (!lastLevel)
          for (auto& value : row.values)
            if (value.empty()) value = kUnknown;
        rows.push_back(std::move(row));
      }
      ++counter;
      if (node->IsExpanded() && node->HasChildren()) {
        int32_t below = node->GetRowCount() - 1;
        // The counter already stands on the first child here. If the subtree ends at or before the
        // first wanted row, its rows are added to the count without a query: with the counter at
        // 1, three rows below and first at 5, it moves to 4.
        if (counter + below <= first) {
          counter += below;
        } else {
          QueryResult result;
          children(node, level, result);
          Build(node->GetChildren(), 0, &result.rows, level + 1, counter);
        }
      }
    }
  }
};

}  // namespace

// Produces one window of rows for the grid. Under the locks it rebuilds the tree if another
// operation cleared it, narrows the window to the top nodes it touches and flattens those. After
// the locks are released it posts the rows with the total count, so that the grid is not called
// from inside them.
void CDatabaseControlFeeder::InternalQuery(int32_t first, int32_t count) {
  if (!m_library) return;
  std::vector<GuiLib::DbGridRow> rows;
  int32_t rowCount;
  std::optional<std::pair<int32_t, int32_t>> scroll;
  {
    CTreeScope scope(m_library);
    PrepareQuery();
    ApplyQueryParams();
    // Expanding, sorting, searching and a full refresh leave an empty tree behind, and the rebuild
    // happens here, with the remembered states put back.
    if (m_top.empty()) BuildTopLevel();
    int32_t n = GetTreeRowCount();
    if (first < 0) first = 0;
    // Cuts the window at the last row: with 10 rows, first 8 and count 5, the count becomes 2.
    // With first at 12 it becomes -2, which the test below turns into 0.
    if (n < first + count) count = n - first;
    // A window that starts past the end (the grid's top after a delete) holds no rows.
    if (count < 0) count = 0;
    int32_t last = first + count - 1;
    if (count > 0 && !m_top.empty() && !m_schema.empty()) {
      size_t start = 0;
      int32_t sum = 0;
      // Finds the top node that contains the first wanted row, with sum as the number of rows
      // before it. For row counts 4, 1 and 3 and first 5, it stops at the third node with sum 5.
      // The start + 1 test keeps the index on the last node at most.
      while (start + 1 < m_top.size() && sum + m_top[start]->GetRowCount() <= first)
        sum += m_top[start++]->GetRowCount();
      size_t end = start;
      // Adds up rows until the window is covered, so end is one past the last top node needed. For
      // the example above with last 6, the third node alone is enough and one top row is read.
      for (int32_t at = sum; end < m_top.size() && at <= last; ++end) at += m_top[end]->GetRowCount();
      QueryResult values;
      const int paging[2] = {static_cast<int>(start), static_cast<int>(end - start)};
      m_library->Query(values, 0, paging, {}, m_tableKind, KeyedParams(), m_searchText);
      size_t columns = m_schema[0].size() - 1;
      // The nodes need their keys before the builder runs, because the query for the children of
      // an expanded node is made from its key path.
      for (size_t j = 0; j < values.rows.size() && start + j < m_top.size(); ++j) {
        CTreeNode* node = m_top[start + j].get();
        if (node->HasText()) continue;
        const auto& row = values.rows[j];
        node->SetText(row.empty() ? std::wstring() : row[0]);
        node->SetKey(row.size() > columns ? row.back() : node->GetText());
        if (m_schema.size() == 1) node->SetLoaded();
      }
      RowBuilder builder{this,
                         [this](CTreeNode* node, int32_t level, QueryResult& out) {
                           const int all[2] = {0, 0};
                           m_library->QueryMetadataForParent(m_tableKind, out, level + 1, all, KeyPath(node));
                         },
                         m_schema,
                         rows,
                         first,
                         last};
      // The count starts at the rows skipped above, so the builder compares absolute row numbers
      // with first and last.
      int32_t counter = sum;
      builder.Build(m_top, start, &values.rows, 0, counter);
    }
    // The flag is cleared before the figures are read, so a change marked while they are being
    // read stays marked for the next query.
    if (m_metricsStale.exchange(false)) UpdateMetrics();
    rowCount = GetTreeRowCount();
    // Takes the pending scroll and leaves none behind, so one delivery of rows carries it.
    // InternalExpand sets it under the same locks.
    scroll.swap(m_scrollAfterRows);
  }
  m_host->AddGuiCommand(new cmd::CCommandUpdateGrid(m_grid, rowCount, first, count, std::move(rows)));
  // behind the rows on the same queue: the grid scrolls within the new row count
  if (scroll) PostScroll(scroll->first, scroll->second);
}

// Remembered states belong to the levels of the old schema, so they are forgotten and not saved.
// The same schema again returns early and keeps the tree. No refresh is posted from here.
void CDatabaseControlFeeder::InternalSetSchema(const GuiLib::DbGridSchema& schema) {
  lumetra::thread::CLock tree(s_TreeLock);
  if (schema == m_schema) return;
  m_top.clear();
  m_memory.Forget();
  m_selectedCount = 0;
  m_queryParamsChanged = true;
  m_metricsStale = true;
  m_schema = schema;
  SetTreeRowCount(-1);
}

void CDatabaseControlFeeder::InternalSetSortOrder(const GuiLib::DbGridSortOrder& order) {
  {
    lumetra::thread::CLock tree(s_TreeLock);
    if (!(order == m_sortOrder)) {
      // The states have to be saved before the clear below. They come back on the next build, so
      // the selection and the open nodes survive a new sort order.
      if (!m_top.empty()) SaveNodeStates();
      m_top.clear();
      m_queryParamsChanged = true;
      m_metricsStale = true;
      m_sortOrder = order;
    }
  }
  // Posted even when the order was unchanged, after the tree lock is released. A schema set just
  // before, which posts no refresh of its own, is then shown as well.
  PostFullRefresh();
}

void CDatabaseControlFeeder::InternalSetSearchText(const std::wstring& typed) {
  // The library searches for the text without its outer blanks; the rows, ids and figures
  // asked with this text must be the same search.
  const std::wstring text = lumetra::str::Trim(typed, true, true);
  {
    lumetra::thread::CLock tree(s_TreeLock);
    // -1 marks the count as unknown, so that nobody takes the old search's count for the new one
    // and no scan is offered before the next count.
    SetTreeRowCount(-1);
    SaveNodeStates();
    m_top.clear();
    m_queryParamsChanged = true;
    m_metricsStale = true;
    m_searchText = text;
  }
  // Called after the tree lock is released: a library lock taken while holding it would reverse
  // the order that CTreeScope keeps. ApplyQueryParams sends the text again at the next query,
  // since the parameters are marked as changed.
  if (m_library) m_library->SetQuerySearchText(m_tableKind, text);
}

// A full refresh saves the node states and throws the tree away, so the next row query reads
// everything from the library again. Otherwise the tree stays and the grid is just told to fetch
// its rows anew.
void CDatabaseControlFeeder::InternalRefresh(bool full) {
  if (!m_library) return;
  if (full) m_metricsStale = true;
  {
    CTreeScope scope(m_library);
    if (full) {
      SetTreeRowCount(-1);
      SaveNodeStates();
      m_top.clear();
    }
  }
  // No lock is held here, so a grid that asks for rows during its refresh does not do so from
  // inside the tree's locks.
  if (m_grid) m_grid->Refresh();
}

// ---- selection -------------------------------------------------------------------------------

void CDatabaseControlFeeder::InternalSelectRows(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh) {
  // Applies both ranges in one walk over the visible rows: a and b give the rows to select, c and
  // d those to deselect.
  if (!m_library) return;
  {
    CTreeScope scope(m_library);
    int32_t n = GetTreeRowCount();
    if (n < 0) n = 0;
    // A negative or too large count stands for the whole tree, so a count of -1 over 30 rows
    // becomes 30.
    if (b < 0 || b > n) b = n;
    if (d < 0 || d > n) d = n;
    // An empty range is moved onto the other one, so that its unused start does not lengthen the
    // walk: with a = 100, b = 0, c = 5 and d = 2 the walk ends at row 7 and not at 100.
    if (b == 0) a = c;
    if (d == 0) c = a;
    int32_t end = std::max(a + b, c + d);
    CTreeRowIterator::Walk(m_top, [&](const CTreeRowIterator::Row& r) {
      if (r.row >= end) return false;
      // Deselecting comes first, so a row in both ranges ends up selected. Deselecting everything
      // while selecting row 3 thus leaves row 3 alone. The count changes only when a node really
      // changes its state, which keeps it right for rows that were already as asked.
      if (r.row >= c && r.row < c + d && r.node->IsSelected()) {
        r.node->Deselect();
        --m_selectedCount;
      }
      if (r.row >= a && r.row < a + b && !r.node->IsSelected()) {
        r.node->Select();
        ++m_selectedCount;
      }
      return true;
    });
    UpdateMetrics();
  }
  if (refresh) m_host->AddGuiCommand(new cmd::CCommandRefresh(this, false));
}

std::vector<CTreeRowIterator::Row> CDatabaseControlFeeder::SelectedRows() {
  std::vector<CTreeRowIterator::Row> selected;
  // The rows below a selected row are covered by it.
  std::vector<CTreeNode*> covering;
  // A selected row is left out when any node above it is selected, at whatever distance, because
  // collecting from that node already brings its tracks. Without this test the same tracks would
  // be collected twice.
  CTreeRowIterator::Walk(m_top, [&](const CTreeRowIterator::Row& r) {
    if (!r.node->IsSelected()) return true;
    for (CTreeNode* p = r.node->GetParent(); p; p = p->GetParent())
      if (p->IsSelected()) return true;
    selected.push_back(r);
    return true;
  });
  return selected;
}

// Builds the filter that stands for a node in a query. On the top and the deepest level the node's
// own key is enough; in between, all keys from the root down are needed. On level 1 of three, the
// path {2, 5} gives the conditions K0 = 2 and K1 = 5.
ConditionList CDatabaseControlFeeder::NodeConditions(const CTreeNode* node, int32_t level) {
  ConditionList conditions;
  int32_t lastLevel = LevelCount() - 1;
  if (level == lastLevel || level == 0) {
    conditions.emplace_back(KeyColumn(level), node->GetKey());
    return conditions;
  }
  std::vector<std::wstring> path = KeyPath(node);
  for (int32_t l = 0; l <= level && l < static_cast<int32_t>(path.size()); ++l)
    conditions.emplace_back(KeyColumn(l), path[l]);
  return conditions;
}

// Reads the URLs of the deepest-level rows under a node, limited to the current search. The key
// columns have to be known by then, so callers run ApplyQueryParams first.
std::vector<std::wstring> CDatabaseControlFeeder::CollectNodeUrls(const CTreeNode* node, int32_t level) {
  std::vector<std::wstring> urls;
  if (m_schema.empty()) return urls;
  QueryParams params;
  params.levels = {{m_schema.back()[0], L"URL"}};
  // Uses the sort of the deepest level, so the URLs come in the order of the rows on that level. A
  // sort order that does not cover every level is left out.
  if (m_sortOrder.size() == m_schema.size()) {
    params.sorts.emplace_back();
    for (const auto& key : m_sortOrder.back()) params.sorts.back().emplace_back(key.ascending, key.name);
  }
  QueryResult result;
  m_library->Query(result, 0, nullptr, NodeConditions(node, level), m_tableKind, params, m_searchText);
  for (const auto& row : result.rows)
    if (!row.empty()) urls.push_back(row.back());
  return urls;
}

std::vector<int> CDatabaseControlFeeder::CollectNodeIds(const CTreeNode* node, int32_t level) {
  std::vector<int> ids;
  if (m_schema.empty()) return ids;
  int32_t lastLevel = LevelCount() - 1;
  // On the deepest level the node's key is the id itself, so no query is needed. For a group the
  // ids come from the key column of the deepest level.
  if (level == lastLevel) {
    ids.push_back(lumetra::str::ToInt(node->GetKey()));
    return ids;
  }
  QueryParams params;
  params.levels = {{m_schema.back()[0], KeyColumn(lastLevel)}};
  QueryResult result;
  m_library->Query(result, 0, nullptr, NodeConditions(node, level), m_tableKind, params, m_searchText);
  for (const auto& row : result.rows)
    if (!row.empty()) ids.push_back(lumetra::str::ToInt(row.back()));
  return ids;
}

std::vector<std::wstring> CDatabaseControlFeeder::GetSelectedMedia() {
  std::vector<std::wstring> urls;
  if (!m_library) return urls;
  CTreeScope scope(m_library);
  ApplyQueryParams();
  for (const auto& r : SelectedRows()) {
    auto more = CollectNodeUrls(r.node, r.level);
    urls.insert(urls.end(), more.begin(), more.end());
  }
  return urls;
}

std::vector<int> CDatabaseControlFeeder::GetSelectedIds(bool selectNext) {
  std::vector<int> ids;
  if (!m_library) return ids;
  CTreeScope scope(m_library);
  ApplyQueryParams();
  std::vector<CTreeRowIterator::Row> selected = SelectedRows();
  for (const auto& r : selected) {
    auto more = CollectNodeIds(r.node, r.level);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  // Runs after the ids are collected, so the newly selected row is not among those returned. The
  // selected rows come in row order, so back() is the lowest of them.
  if (selectNext && !selected.empty()) SelectNextAfter(selected.back());
  return ids;
}

// Selects the first row below the last selected one, so that the grid still has a selection once
// those rows are deleted. The walk is given last.level, and the memory is told the same level for
// the row found.
void CDatabaseControlFeeder::SelectNextAfter(const CTreeRowIterator::Row& last) {
  CTreeNode* next = nullptr;
  CTreeRowIterator::Walk(
      m_top,
      [&](const CTreeRowIterator::Row& r) {
        // Returning true goes on with the walk and false ends it, so next is the first row past
        // the last selected one, or stays null when there is none.
        if (r.row <= last.row) return true;
        next = r.node;
        return false;
      },
      last.level);
  if (!next || next->IsSelected()) return;
  next->Select();
  ++m_selectedCount;
  // The figures are left for the next row query, which reads them when it finds this flag.
  m_metricsStale = true;
  // The rebuild after the delete finds it in the memory, as it is now: selected, expanded or not.
  m_memory.SetLevels(m_schema.size());
  m_memory.Remember(next, last.level);
}

// ---- expand and collapse ----------------------------------------------------------------------

void CDatabaseControlFeeder::InternalExpand(int32_t row, int32_t displayRow) {
  if (!m_library) return;
  // Read before the locks are taken, so the grid is not called while they are held.
  const int32_t visible = m_grid ? m_grid->GetDisplayRowCount() : 0;
  {
    CTreeScope scope(m_library);
    ApplyQueryParams();
    int32_t level = 0;
    CTreeNode* node = CTreeRowIterator::Find(m_top, row, &level);
    if (!node) return;
    LoadChildren(node, level);
    // A node without children is not opened, and nothing is refreshed for it.
    if (!node->HasChildren()) return;
    node->Expand();
    // Copied now because the clear below destroys the node, while the scroll test after it still
    // needs the number. With 20 visible rows, the node on display row 15 and 6 rows in it, 15 + 6
    // reaches 20 and the node is scrolled to the top.
    const int32_t nodeRows = node->GetRowCount();
    SetTreeRowCount(CTreeRowIterator::CountRows(m_top));
    // Saves the expansion just made; the rebuild two lines below gets it back from the memory.
    SaveNodeStates();
    m_top.clear();
    CreateTopLevelTree();
    // The children below the grid's old last row exist for it only once the refresh below has
    // brought the new row count: the next rows the grid gets carry the scroll behind them.
    if (visible < nodeRows || displayRow + nodeRows >= visible) m_scrollAfterRows.emplace(row, 0);
  }
  PostFullRefresh();
}

void CDatabaseControlFeeder::InternalCollapse(int32_t row) {
  if (!m_library) return;
  int32_t n;
  {
    CTreeScope scope(m_library);
    int32_t level = 0;
    CTreeNode* node = CTreeRowIterator::Find(m_top, row, &level);
    if (!node) return;
    // Selected rows below it leave the visible selection.
    if (node->IsExpanded()) {
      // The hidden rows are taken off the count before the node closes, while they can still be
      // told as visible. If the node was already closed, they left the count earlier, hence the
      // test above.
      CTreeRowIterator::Walk(node->GetChildren(), [&](const CTreeRowIterator::Row& r) {
        if (r.node->IsSelected()) --m_selectedCount;
        return true;
      });
    }
    node->Collapse();
    m_metricsStale = true;
    // The full refresh below rebuilds the tree from the memory, which would open this node again
    // if its entry stayed.
    m_memory.ClearExpanded(node, level);
    n = CTreeRowIterator::CountRows(m_top);
    SetTreeRowCount(n);
  }
  int32_t visible = m_grid ? m_grid->GetDisplayRowCount() : 0;
  // When the rows from this one to the end fit in the grid, the last row is placed at the bottom
  // so that no empty space is left. With 30 rows, row 25 and 10 visible rows, row 29 goes to
  // position 9.
  if (visible >= n - row) PostScroll(n - 1, visible - 1);
  PostFullRefresh();
}

void CDatabaseControlFeeder::InternalCollapseAll() {
  if (!m_library || LevelCount() <= 1) return;
  {
    CTreeScope scope(m_library);
    for (auto& node : m_top) {
      node->Collapse();
      // Without this the full refresh would restore the open nodes from the memory.
      m_memory.ClearExpanded(node.get(), 0);
    }
    m_metricsStale = true;
    // With every group closed the top rows are the visible ones, so the selection is counted anew
    // from them instead of subtracting the hidden rows one at a time.
    int selected = 0;
    for (auto& node : m_top)
      if (node->IsSelected()) ++selected;
    m_selectedCount = selected;
    SetTreeRowCount(CTreeRowIterator::CountRows(m_top));
  }
  PostScroll(0, 0);
  PostFullRefresh();
}

void CDatabaseControlFeeder::InternalExpandAll() {
  if (!m_library || LevelCount() <= 1) return;
  {
    CTreeScope scope(m_library);
    ApplyQueryParams();
    if (m_top.empty()) BuildTopLevel();
    // LoadChildren asks by key, and bare top nodes get their keys here.
    LoadTopLevelTexts(0, m_top.size());
    // Each pass opens one level deeper, because the walk meets the children of a node once it is
    // expanded. Three levels take two passes; nodes opened by an earlier pass return from
    // LoadChildren at once.
    for (int32_t pass = 0; pass + 1 < LevelCount(); ++pass) {
      // The nodes are gathered before they are changed, since loading and expanding alter the tree
      // that is being walked.
      std::vector<std::pair<CTreeNode*, int32_t>> rows;
      CTreeRowIterator::Walk(m_top, [&](const CTreeRowIterator::Row& r) {
        if (r.level + 1 < LevelCount()) rows.emplace_back(r.node, r.level);
        return true;
      });
      for (auto& [node, level] : rows) {
        LoadChildren(node, level);
        if (node->HasChildren()) node->Expand();
      }
    }
    SetTreeRowCount(CTreeRowIterator::CountRows(m_top));
    // The full refresh calls SaveNodeStates again, but on an empty tree, which leaves this saved
    // state as it is. The next row query then rebuilds the tree with everything open.
    SaveNodeStates();
    m_top.clear();
  }
  PostFullRefresh();
}

// ---- user actions ----------------------------------------------------------------------------

std::wstring CDatabaseControlFeeder::ReadPlaylistName(const CTreeNode* node) {
  QueryParams params;
  params.levels = {{L"PLAYLIST", L"PLAYLIST_NAME"}};
  QueryResult result;
  // Asked without the search text, so an active search cannot hide the playlist. If no name comes
  // back, the text of the row is used.
  m_library->Query(result, 0, nullptr, {{KeyColumn(0), node->GetKey()}}, m_tableKind, params, std::wstring());
  if (result.rows.empty() || result.rows[0].empty()) return node->GetText();
  return result.rows[0][0];
}

void CDatabaseControlFeeder::InternalDoubleClick(int32_t row, int32_t displayRow) {
  if (!m_library) return;
  std::wstring playlistName;
  bool group = false, expanded = false;
  {
    CTreeScope scope(m_library);
    ApplyQueryParams();
    int32_t level = 0;
    CTreeNode* node = CTreeRowIterator::Find(m_top, row, &level);
    if (!node) return;
    // A row on the deepest level is played or queued. A group is opened or closed, unless the left
    // Alt key is down, which treats it like its tracks.
    if (LeftAltDown() || level == LevelCount() - 1) {
      std::vector<std::wstring> urls = CollectNodeUrls(node, level);
      if (level == 0 && m_tableKind == kPlaylistView) playlistName = ReadPlaylistName(node);
      if (!m_host) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::InternalDoubleClick", L"bad gui ptr.");
      m_host->SetPlayerMode(PLAYER_MODE_LOCAL);
      IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
      std::vector<std::wstring> kept;
      for (const auto& url : urls) {
        // A radio address without a track number of at least 1 is reported to the skin and
        // dropped; the remaining addresses go on.
        if (radio && radio->IsRadioUrl(url) && lumetra::str::ToInt(lumetra::str::GetUrlArg(url, L"tid")) < 1) {
          m_host->PostSkinEvent(L"OnPlayerError", {{L"message", L"Missing Track ID!"}});
          continue;
        }
        kept.push_back(url);
      }
      // Written per user by the settings dialog; a fresh install plays.
      lumetra::settings::CUserSettings settings;
      if (settings.FindBool(L"PlayOnDoubleClick", true))
        PlayUrls(kept);
      else
        EnqueueUrls(kept);
    } else {
      // The choice is noted here and carried out below, after the scope has ended. InternalExpand
      // and InternalCollapse look the node up again by its row under locks of their own.
      group = true;
      expanded = node->IsExpanded();
    }
  }
  if (group) {
    if (expanded)
      InternalCollapse(row);
    else
      InternalExpand(row, displayRow);
  }
  if (!playlistName.empty()) m_host->PostSkinEvent(L"OnPlaylistChange", {{L"playlist", playlistName}});
}

void CDatabaseControlFeeder::InternalExecute() {
  if (!m_library) return;
  std::vector<std::wstring> urls;
  std::wstring playlistName;
  {
    CTreeScope scope(m_library);
    ApplyQueryParams();
    for (const auto& r : SelectedRows()) {
      auto more = CollectNodeUrls(r.node, r.level);
      urls.insert(urls.end(), more.begin(), more.end());
      // With several playlists selected, the first one on the top level gives the name for the
      // event.
      if (playlistName.empty() && r.level == 0 && m_tableKind == kPlaylistView) playlistName = ReadPlaylistName(r.node);
    }
  }
  if (!urls.empty()) {
    if (!m_host) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::InternalExecute", L"bad gui ptr.");
    m_host->SetPlayerMode(PLAYER_MODE_LOCAL);
    PlayUrls(urls);
  }
  if (!playlistName.empty()) m_host->PostSkinEvent(L"OnPlaylistChange", {{L"playlist", playlistName}});
}

void CDatabaseControlFeeder::InternalShowLocation() {
  if (!m_library) return;
  std::vector<std::wstring> urls = GetSelectedMedia();
  if (!urls.empty()) feeders::ShowLocation(urls.front());
}

void CDatabaseControlFeeder::InternalShufflePlayAll() {
  if (!m_library) return;
  std::vector<std::wstring> urls;
  {
    CTreeScope scope(m_library);
    ApplyQueryParams();
    if (m_top.empty()) BuildTopLevel();
    // The top nodes may still be bare, and CollectNodeUrls builds its condition from their keys.
    LoadTopLevelTexts(0, m_top.size());
    lumetra::settings::CGlobalSettings settings;
    // A negative setting becomes 0 before the cast; as an unsigned number it would turn into a
    // huge limit.
    size_t limit = static_cast<size_t>(std::max(0, settings.FindInt(L"ShufflePlayAllMaxCount", 1000)));
    for (auto& node : m_top) {
      auto more = CollectNodeUrls(node.get(), 0);
      urls.insert(urls.end(), more.begin(), more.end());
      if (urls.size() > limit) break;
    }
  }
  if (urls.empty()) return;
  m_shuffle(urls);
  m_host->ShufflePlayUrls(urls);
}

void CDatabaseControlFeeder::EnqueueUrls(const std::vector<std::wstring>& urls) { m_host->EnqueueUrls(urls); }
void CDatabaseControlFeeder::PlayUrls(const std::vector<std::wstring>& urls) { m_host->PlayUrls(urls); }

// Reads the entries in their stored order, because ReplacePlaylist may have to write this same
// list back.
std::vector<std::wstring> CDatabaseControlFeeder::PlaylistUrls(const std::wstring& name) {
  QueryParams params;
  params.levels = {{L"PLAYLISTMEDIA", L"URL"}};
  params.sorts = {{{true, L"PLAYLISTMEDIA_ORDER"}}};
  QueryResult result;
  GetLibrary()->Query(result, 0, nullptr, {{L"PLAYLIST_NAME", name}}, kPlaylistView, params, std::wstring());
  std::vector<std::wstring> urls;
  for (const auto& row : result.rows)
    if (!row.empty()) urls.push_back(row.back());
  return urls;
}

void CDatabaseControlFeeder::ReplacePlaylist(const std::wstring& name, const std::vector<std::wstring>& urls) {
  ILibrary* library = GetLibrary();
  // The shared transaction cannot be rolled back alone (other writers may be in it), so the old
  // entries are kept aside and written back when the new ones do not get in.
  std::vector<std::wstring> old = PlaylistUrls(name);
  try {
    // The old list goes first because AddPlaylist reports a name that already exists as an error,
    // which InternalRenamePlaylist relies on.
    library->RemovePlaylistByName(name);
    library->AddPlaylist(name, urls);
  } catch (...) {
    try {
      library->RemovePlaylistByName(name);  // what the failed write left of the new list
      library->AddPlaylist(name, old);
    } catch (...) {
      if (m_app) m_app->GetLogStream(IApp::LOGGER_DIAG) << L"The playlist " + name + L" could not be written back.\n";
    }
    // Passes on the failure of the new list. An error while writing the old one back is logged in
    // the inner handler and does not take its place.
    throw;
  }
}

void CDatabaseControlFeeder::InternalRenamePlaylist(const std::wstring& oldName, const std::wstring& newName,
                                                    const std::vector<std::wstring>& urls, bool overwrite) {
  ILibrary* library = GetLibrary();
  // From here on every way out has to reach ReleaseTransaction, which is why the outer handler
  // catches everything, releases and throws again.
  library->GetTransaction(L"Rename (add) Playlist");
  try {
    if (!oldName.empty() && oldName == newName) {
      // A rename to its own name keeps the playlist: only its entries are written again.
      ReplacePlaylist(newName, urls);
      m_host->PostPlaylistChange(newName);
      m_host->PostSkinEvent(L"OnPlaylistChange", {{L"playlist", newName}});
    } else {
      try {
        // The new list is added before the old name is removed, so a failure leaves the old
        // playlist in place. An empty old name means that the playlist is new and nothing is
        // removed.
        library->AddPlaylist(newName, urls);
        if (!oldName.empty()) library->RemovePlaylistByName(oldName);
        m_host->PostPlaylistChange(newName);
        m_host->PostSkinEvent(L"OnPlaylistChange", {{L"playlist", newName}});
      } catch (const lumetra::err::CException& e) {
        // Error code 1 is handled as a name already in use: it leads to the overwrite or to the
        // question in the skin. Other errors go to the outer handler.
        if (e.GetErrorCodeInt() != 1) throw;
        if (overwrite) {
          // The old name goes only once the new list stands.
          ReplacePlaylist(newName, urls);
          if (!oldName.empty()) library->RemovePlaylistByName(oldName);
          m_host->PostPlaylistChange(newName);
        } else {
          m_host->PostSkinEvent(L"OnLibraryPlaylistAlreadyExists", {{L"num_tracks", newName}});
        }
      }
    }
  } catch (...) {
    library->ReleaseTransaction();
    m_host->RefreshPlaylistsGrid();
    throw;
  }
  library->ReleaseTransaction();
  m_host->RefreshPlaylistsGrid();
}

// ---- metrics ---------------------------------------------------------------------------------

void CDatabaseControlFeeder::UpdateMetrics() {
  if (!m_library) return;
  std::wstring event;
  SkinBag bag;
  {
    // The walk and the figures under the locks every tree operation takes, also when a drop,
    // a cancel or a save on the GUI thread asks while the "query" worker rebuilds the tree.
    CTreeScope scope(m_library);
    if (m_schema.empty()) return;
    event = ReadMetrics(bag);
  }
  // Posted outside the scope, so the skin's handlers do not run under the library and tree locks.
  // ReadMetrics gives an empty name for a view without figures, and then nothing is sent.
  if (!event.empty()) m_host->PostSkinEvent(event, bag);
  // A separate figure: the length of the playlist in the player, left out while radio is playing
  // or the list is a radio one.
  IPlaylist* playlist = m_jukebox ? m_jukebox->GetPlaylist() : nullptr;
  if (playlist && !m_host->IsRadioPlaying() && !playlist->IsRadio())
    m_host->PostSkinEvent(L"OnPlaylistMetrics", {{L"num_tracks", std::to_wstring(playlist->GetCount(true))}});
}

std::wstring CDatabaseControlFeeder::ReadMetrics(SkinBag& bag) {
  std::vector<std::vector<std::pair<int, std::wstring>>> filters;
  // An empty tree does not count as fully selected. With no row selected the filters stay empty
  // too, so the figures then cover the whole table, just as with all rows selected.
  bool all = !m_top.empty();
  for (auto& node : m_top) {
    if (!node->IsSelected()) {
      all = false;
      break;
    }
  }
  // With every row selected the figures are the whole table's: no term per id.
  if (!all && m_selectedCount.load() > 0) {
    int32_t lastLevel = LevelCount() - 1;
    for (const auto& r : SelectedRows())
      for (int id : CollectNodeIds(r.node, r.level)) filters.push_back({{lastLevel, std::to_wstring(id)}});
  }
  QueryResult result;
  if (m_tableKind == kPlaylistView) {
    m_library->GetMetrics(m_tableKind, {{L"PLAYLISTMEDIA", L"MEDIA_ID", L"DURATION_MSECS", L"SIZE_BYTES"}}, filters,
                          result);
    std::vector<std::wstring> v = result.rows.empty() ? std::vector<std::wstring>() : result.rows[0];
    // A missing or short answer becomes zeros, so the skin gets figures for an empty selection as
    // well.
    if (v.size() < 3) v.assign(3, L"0");
    // The sums are read as floating point and then cut to whole numbers, so a text with a fraction
    // is accepted. Milliseconds become whole seconds by dropping the rest: 215900 gives 215.
    bag = {{L"num_tracks", std::to_wstring(lumetra::str::ToInt(v[0]))},
           {L"length_secs", std::to_wstring(static_cast<int64_t>(std::wcstod(v[1].c_str(), nullptr)) / 1000)},
           {L"size_bytes", std::to_wstring(static_cast<int64_t>(std::wcstod(v[2].c_str(), nullptr)))}};
    return L"OnLibraryPlaylistMetrics";
  }
  if (m_tableKind == kLibraryView || m_tableKind == kPortableView) {
    m_library->GetMetrics(m_tableKind,
                          {{L"MEDIA", L"MEDIA_ID", L"ARTIST_NAME", L"ALBUM_NAME", L"DURATION_MSECS", L"SIZE_BYTES"}},
                          filters, result);
    std::vector<std::wstring> v = result.rows.empty() ? std::vector<std::wstring>() : result.rows[0];
    if (v.size() < 5) v.assign(5, L"0");
    // Kept as a double because the two views format it differently: the library view sends it with
    // six decimals, so 1024 becomes 1024.000000, and the portable view sends 1024.
    double size = std::wcstod(v[4].c_str(), nullptr);
    bag = {{L"num_tracks", std::to_wstring(lumetra::str::ToInt(v[0]))},
           {L"num_artist", std::to_wstring(lumetra::str::ToInt(v[1]))},
           {L"num_albums", std::to_wstring(lumetra::str::ToInt(v[2]))},
           {L"length_secs", std::to_wstring(static_cast<int64_t>(std::wcstod(v[3].c_str(), nullptr)) / 1000)},
           {L"size_bytes",
            m_tableKind == kLibraryView ? std::to_wstring(size) : std::to_wstring(static_cast<int64_t>(size))}};
    return m_tableKind == kLibraryView ? L"OnLibraryMetrics" : L"OnDeviceLibraryMetrics";
  }
  return std::wstring();
}

// ---- job operations --------------------------------------------------------------------------

void CDatabaseControlFeeder::AddDataDriveTracks() {
  std::map<std::wstring, int> drives;
  lumetra::file::GetDataDrives(drives);
  // One job for each fixed drive; removable, network and optical drives are left out.
  for (const auto& [root, type] : drives)
    if (type == DRIVE_FIXED) m_host->AddJob(new CJobAddDriveTracks(this, m_jukebox, {root}, 0));
}

// Blocks the calling job until the refresh command has run, and throws if it did not. It must not
// be called on the thread that runs the GUI queue, since the awaited command could not run there.
// The completion is shared with the command, so it stays valid if the command runs after the wait
// has ended.
void CDatabaseControlFeeder::RefreshAndWait(bool full) {
  auto done = std::make_shared<CCompletion>();
  m_host->AddGuiCommand(new cmd::CCommandRefresh(this, full, done));
  if (!WaitFor(done)) LUMETRA_THROW_MSG(L"The grid refresh did not run.");
}

bool CDatabaseControlFeeder::WaitFor(const CompletionPtr& done, unsigned timeoutMs) {
  {
    // The flag is tested and the wait entered under one lock. A wait thus either sees that waiting
    // was given up or is in the list that GiveUpWaits wakes.
    std::lock_guard<std::mutex> hold(m_waitLock);
    if (m_waitsGivenUp) return false;
    m_waits.push_back(done);
  }
  // The lock is not held during the wait, or GiveUpWaits could not get in to end it.
  bool ran = done->Wait(timeoutMs);
  std::lock_guard<std::mutex> hold(m_waitLock);
  auto it = std::find(m_waits.begin(), m_waits.end(), done);
  if (it != m_waits.end()) m_waits.erase(it);
  return ran;
}

// Ends the current waits with false and makes later ones fail at once, as nothing here resets the
// flag. A job inside RefreshAndWait then gets the exception instead of waiting out its time.
void CDatabaseControlFeeder::GiveUpWaits() {
  std::vector<CompletionPtr> waits;
  {
    std::lock_guard<std::mutex> hold(m_waitLock);
    m_waitsGivenUp = true;
    // The list is copied so that the waits are finished without the lock, which each woken WaitFor
    // takes again to remove its own entry.
    waits = m_waits;
  }
  for (const CompletionPtr& done : waits) done->Finish(false);
}

void CDatabaseControlFeeder::RefreshFull() { PostFullRefresh(); }

void CDatabaseControlFeeder::AddAndRefresh(const std::vector<std::wstring>& files, int pending) {
  GetLibrary()->Add(m_tableKind, files, pending);
  RefreshAndWait(true);
}

void CDatabaseControlFeeder::AddPlaylistAndRefresh(const std::vector<std::wstring>& contents,
                                                   const std::wstring& playlistFile) {
  std::wstring name = lumetra::str::GetBasename(playlistFile);
  GetLibrary()->AddPlaylist(name, contents);
  // The new list shows in the playlists grid, so that feeder is refreshed when there is one, and
  // this feeder otherwise.
  CFeeders* feeders = m_host->GetFeeders();
  CDatabaseControlFeeder* playlists = feeders ? feeders->PlaylistsFeeder() : nullptr;
  if (playlists)
    playlists->RefreshAndWait(true);
  else
    RefreshAndWait(true);
}

void CDatabaseControlFeeder::AddRadioTracksAndRefresh(const FeederAttributes& attributes, const std::wstring& url) {
  GetLibrary()->AddRadioTracks(m_tableKind, url, attributes);
  RefreshAndWait(true);
}

void CDatabaseControlFeeder::AddMetadataAndRefresh(const std::vector<FeederAttributes>& items) {
  GetLibrary()->AddMetadata(m_tableKind, items);
  RefreshAndWait(true);
}

void CDatabaseControlFeeder::DeleteUrlsAndRefresh(const std::vector<std::wstring>& urls) {
  {
    // The scope has to end before the wait below. The refresh takes the same two locks on another
    // thread and could not finish while this one held them.
    CTreeScope scope(GetLibrary());
    m_library->DeleteUrls(m_tableKind, urls);
  }
  RefreshAndWait(true);
}

void CDatabaseControlFeeder::DeleteMediaIds(const std::vector<int>& ids, int mode) {
  GetLibrary()->DeleteMediaIDs(m_tableKind, std::set<int>(ids.begin(), ids.end()), mode);
  // The ids can outnumber the selected rows, because a selected group stands for all its tracks:
  // one row with 12 ids would give -11, which is set to 0.
  m_selectedCount -= static_cast<int32_t>(ids.size());
  if (m_selectedCount.load() < 0) m_selectedCount = 0;
  InternalFitDisplay();
}

void CDatabaseControlFeeder::RemovePlaylistsAndRefresh(const std::vector<int>& ids) {
  for (int id : ids) GetLibrary()->RemovePlaylist(id);
  RefreshAndWait(true);
}

void CDatabaseControlFeeder::CancelPendingChangesAndRefresh() {
  GetLibrary()->CancelPendingChanges();
  RefreshAndWait(true);
}

void CDatabaseControlFeeder::InternalFitDisplay() {
  auto* grid2 = dynamic_cast<GuiLib::IDatabaseControl2*>(m_grid);
  if (!grid2) LUMETRA_THROW_MSG_IN("CDatabaseControlFeeder::InternalFitDisplay", L"pDbControl2");
  int32_t n, w, t;
  {
    CTreeScope scope(GetLibrary());
    n = GetTreeRowCount();
    // An unknown count gives nothing to fit, and nothing is posted.
    if (n < 0) return;
    w = grid2->GetWholeRowCount();
    t = m_grid->GetTopRow();
  }
  auto done = std::make_shared<CCompletion>();
  // Fewer rows from the top row to the end than the grid shows whole means empty space at the
  // bottom, so the last row is moved down there. With 30 rows, top row 25 and room for 10, row 29
  // goes to position 9. Otherwise a full refresh is enough.
  if (n - t < w && w > 1)
    m_host->AddGuiCommand(new cmd::CCommandScrollTo(m_grid, n - 1, w - 1, done));
  else
    m_host->AddGuiCommand(new cmd::CCommandRefresh(this, true, done));
  if (!WaitFor(done)) LUMETRA_THROW_MSG(L"The grid refresh did not run.");
}

// ---- copies from the portable ----------------------------------------------------------------

void CDatabaseControlFeeder::HookTransferEvents() {
  // Hooks once; a call made while there is no device manager changes nothing, so a later one tries
  // again.
  if (m_transferHooked.load()) return;
  CFeeders* feeders = m_host->GetFeeders();
  IDeviceMgr* mgr = feeders ? feeders->DeviceMgr() : nullptr;
  if (!mgr) return;
  // Kept because the cookies belong to this manager and have to be given back to the same one.
  m_hookedMgr = mgr;
  m_hookCookies[0] = mgr->OnMediaTransferBegin.Hook(
      [this](CMtpDevice* device, const std::wstring& path, bool flag) { OnMediaTransferBegin(device, path, flag); });
  m_hookCookies[1] = mgr->OnMediaTransferProgress.Hook(
      [this](CMtpDevice* device, const std::wstring& path, bool flag, const double& progress) {
        OnMediaTransferProgress(device, path, flag, progress);
      });
  m_hookCookies[2] =
      mgr->OnMediaTransferEnd.Hook([this](CMtpDevice* device, const std::wstring& path, bool flag, HRESULT result) {
        OnMediaTransferEnd(device, path, flag, result);
      });
  m_transferHooked = true;
}

void CDatabaseControlFeeder::UnhookTransferEvents() {
  // The exchange lets one caller through, so a second call does not unhook the same cookies again.
  if (!m_transferHooked.exchange(false) || !m_hookedMgr) return;
  m_hookedMgr->OnMediaTransferBegin.Unhook(m_hookCookies[0]);
  m_hookedMgr->OnMediaTransferProgress.Unhook(m_hookCookies[1]);
  m_hookedMgr->OnMediaTransferEnd.Unhook(m_hookCookies[2]);
  m_hookedMgr = nullptr;
}

namespace {

// One name from a player's metadata made safe as one folder or file name: no separators, no
// control characters, not "." or "..", no trailing dots or blanks, never empty.
std::wstring CleanComponent(const std::wstring& text, const std::wstring& fallback) {
  // Example: "AC/DC: Live. " becomes "AC_DC_ Live", with the slash and the colon replaced and the
  // trailing blank and dot removed. A name of dots alone ends up empty and gives the fallback.
  std::wstring name;
  for (wchar_t c : text) {
    if (c == L'/' || c == L'\\' || c < 32 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
        c == L'>' || c == L'|')
      name += L'_';
    else
      name += c;
  }
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  while (!name.empty() && name.front() == L' ') name.erase(name.begin());
  if (name.empty() || name == L"." || name == L"..") return fallback;
  return name;
}

bool Inside(const std::wstring& base, const std::wstring& path) {
  // Compares text without resolving ".." parts, which CleanComponent has already removed from the
  // names. The slash test tells a folder from a longer name: for the base /music/App,
  // /music/App2/a.mp3 is outside. The base itself, with or without a trailing slash, is not inside
  // either.
  return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == L'/';
}

// Any entry of that name takes it, a dangling link too: the copy would not replace it.
bool Taken(const std::wstring& path) {
  std::error_code ec;
  // An entry whose state cannot be read does not give not_found, so it counts as taken and the
  // name is avoided.
  return std::filesystem::symlink_status(lumetra::str::ConvertW2UTF8(path), ec).type() !=
         std::filesystem::file_type::not_found;
}

// "Name (k).ext" beside "Name.ext".
std::wstring Numbered(const std::wstring& path, int k) {
  size_t slash = path.find_last_of(L'/');
  size_t dot = path.find_last_of(L'.');
  size_t stem = slash == std::wstring::npos ? 0 : slash + 1;
  // A dot in a folder name or at the start of the file name begins no extension. /m/Song.mp3 with
  // 2 gives /m/Song (2).mp3, and /a.b/track gives /a.b/track (2).
  if (dot == std::wstring::npos || dot <= stem) dot = path.size();
  return path.substr(0, dot) + L" (" + std::to_wstring(k) + L")" + path.substr(dot);
}

// Two regular files of the same size and the same bytes.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  namespace fs = std::filesystem;
  std::string x = lumetra::str::ConvertW2UTF8(a), y = lumetra::str::ConvertW2UTF8(b);
  std::error_code ec;
  if (!fs::is_regular_file(x, ec) || !fs::is_regular_file(y, ec)) return false;
  // The sizes are compared first, which settles most differing files without reading them. Two
  // empty files skip the loop and count as the same.
  uintmax_t size = fs::file_size(x, ec);
  if (ec || fs::file_size(y, ec) != size || ec) return false;
  std::ifstream one(x, std::ios::binary), two(y, std::ios::binary);
  std::vector<char> left(1 << 16), right(1 << 16);
  for (uintmax_t done = 0; done < size;) {
    one.read(left.data(), static_cast<std::streamsize>(left.size()));
    two.read(right.data(), static_cast<std::streamsize>(right.size()));
    std::streamsize n = one.gcount();
    // A read that brings nothing before the full size is reached counts as a difference; this also
    // keeps the loop from running forever on a file that cannot be read or has shrunk.
    if (n <= 0 || n != two.gcount() || !std::equal(left.begin(), left.begin() + n, right.begin())) return false;
    done += static_cast<uintmax_t>(n);
  }
  return true;
}

// Names tried beside a taken one before the copy gives up.
constexpr int kMostNumbered = 999;

}  // namespace

std::wstring CDatabaseControlFeeder::SafeFolder(const std::wstring& base, const std::wstring& artist,
                                                const std::wstring& album) {
  return base + L"/" + CleanComponent(artist, L"Unknown") + L"/" + CleanComponent(album, L"Unknown");
}

// Hands one file of the connected player to the device manager for copying and returns the path it
// goes to, or an empty string when no copy was started. The folder comes from artist and album,
// the file name from the end of the device path.
std::wstring CDatabaseControlFeeder::CopyOneFromDevice(const std::wstring& devicePath, const std::wstring& base) {
  CFeeders* feeders = m_host->GetFeeders();
  IDeviceMgr* mgr = feeders ? feeders->DeviceMgr() : nullptr;
  CMtpDevice* device = feeders ? feeders->ConnectedDevice() : nullptr;
  if (!mgr || !device || !lumetra::portable::IsDevicePath(devicePath)) return std::wstring();
  AttributeMap attributes = mgr->ReservedB(device, devicePath);
  // The device manager may know nothing of the file: the scan put its names in the portable
  // library.
  AttributeMap scanned;
  if (CDeviceLibraryFeeder* portable = feeders->DeviceLibrary()) scanned = portable->GetTrackNames(devicePath);
  // The device manager's value comes first, then the scanned one, then "Unknown". An empty value
  // is passed over like a missing one.
  auto read = [&](const wchar_t* key) {
    for (const AttributeMap* map : {&attributes, &scanned}) {
      auto it = map->find(key);
      if (it != map->end() && !it->second.empty()) return it->second;
    }
    return std::wstring(L"Unknown");
  };
  std::wstring folder = SafeFolder(base, read(L"ARTIST_NAME"), read(L"ALBUM_NAME"));
  size_t slash = devicePath.find_last_of(L'/');
  std::wstring file = CleanComponent(slash == std::wstring::npos ? devicePath : devicePath.substr(slash + 1), L"track");
  std::wstring destination = folder + L"/" + file;
  // Never outside the music folder, whatever the player said.
  if (!Inside(base, destination)) return std::wstring();
  if (!lumetra::file::IsDirectory(folder)) lumetra::file::CreateDir(folder);
  if (Taken(destination)) return CopyBesideTaken(mgr, device, devicePath, destination);
  // Noted before the copy starts, because the transfer events can arrive while it runs and
  // IsOwnTransfer knows them by this path.
  NoteTransfer(destination);
  // Never over a file: one that turns up meanwhile fails the copy instead.
  mgr->CopyToPC(device, devicePath, destination, false);
  return destination;
}

std::wstring CDatabaseControlFeeder::CopyBesideTaken(IDeviceMgr* mgr, CMtpDevice* device,
                                                     const std::wstring& devicePath, const std::wstring& destination) {
  // Collects every name already used on the way to the first free one, so that the new copy can be
  // compared with each of them. With Song.mp3 and Song (2).mp3 present, the copy goes to Song
  // (3).mp3.
  std::vector<std::wstring> taken = {destination};
  std::wstring fresh;
  for (int k = 2; k <= kMostNumbered && fresh.empty(); ++k) {
    std::wstring name = Numbered(destination, k);
    if (Taken(name))
      taken.push_back(name);
    else
      fresh = name;
  }
  if (fresh.empty()) return std::wstring();
  // Not noted: the library hears of it only once it is known to be no copy of a file there.
  std::atomic<HRESULT> result{E_FAIL};
  // The handler refers to local variables, so it has to be unhooked before this method returns. It
  // compares device and path because other transfers raise the same event. A copy that has
  // reported no end by then keeps E_FAIL and counts as failed.
  auto cookie = mgr->OnMediaTransferEnd.Hook([&](CMtpDevice* d, const std::wstring& path, bool, HRESULT hr) {
    if (d == device && path == fresh) result = hr;
  });
  mgr->CopyToPC(device, devicePath, fresh, false);
  mgr->OnMediaTransferEnd.Unhook(cookie);
  if (FAILED(result.load())) return fresh;
  std::wstring kept = fresh;
  for (const auto& other : taken) {
    if (!SameFile(fresh, other)) continue;
    // The same track copied again: its file serves.
    lumetra::file::DeleteFileW(fresh);
    kept = other;
    break;
  }
  // The real end event came while the path was not yet noted, so the feeder did not know it as its
  // own. Noting the kept file and calling the handler directly makes up for that, with the older
  // file's path if the copy was a duplicate.
  NoteTransfer(kept);
  OnMediaTransferEnd(device, kept, false, S_OK);
  return kept;
}

void CDatabaseControlFeeder::NoteTransfer(const std::wstring& path) {
  // A path on the player is no end of a transfer this feeder could tell apart.
  if (lumetra::portable::IsDevicePath(path)) return;
  std::lock_guard<std::mutex> hold(m_transferLock);
  m_transfers.insert(path);
}

// Tells this feeder's own copies from other transfers: the event has to come from the connected
// device, with the flag false and a path on the computer that NoteTransfer stored.
bool CDatabaseControlFeeder::IsOwnTransfer(CMtpDevice* device, const std::wstring& path, bool flag, bool end) {
  CFeeders* feeders = m_host ? m_host->GetFeeders() : nullptr;
  if (!feeders || !device || device != feeders->ConnectedDevice() || flag) return false;
  if (lumetra::portable::IsDevicePath(path)) return false;
  return IsNotedTransfer(path, end);
}

bool CDatabaseControlFeeder::IsNotedTransfer(const std::wstring& path, bool end) {
  std::lock_guard<std::mutex> hold(m_transferLock);
  auto it = m_transfers.find(path);
  if (it == m_transfers.end()) return false;
  // The end takes the path out, so a second end event for it is no longer taken for this feeder's
  // own. Begin and progress events leave it in.
  if (end) m_transfers.erase(it);
  return true;
}

int CDatabaseControlFeeder::CopyTracksFromDevice(const std::vector<std::wstring>& devicePaths) {
  // Hooked before the first copy, so that its events are not missed.
  HookTransferEvents();
  std::wstring base =
      lumetra::win32::GetAppMusicPath() + L"/" + CleanComponent(m_app ? m_app->GetCompanyName() : L"", L"Lumetra");
  int handed = 0;
  for (const auto& path : devicePaths)
    if (!CopyOneFromDevice(path, base).empty()) ++handed;
  return handed;
}

// Copies the tracks of each playlist and then makes a playlist of the resulting local paths, in
// the same order. Tracks that got no destination are left out, and a playlist with none left is
// not created.
int CDatabaseControlFeeder::CopyPlaylistsFromDevice(const std::vector<std::vector<std::wstring>>& contents,
                                                    const std::vector<std::wstring>& playlistIds) {
  HookTransferEvents();
  std::wstring base =
      lumetra::win32::GetAppMusicPath() + L"/" + CleanComponent(m_app ? m_app->GetCompanyName() : L"", L"Lumetra");
  int handed = 0;
  for (size_t i = 0; i < contents.size(); ++i) {
    std::vector<std::wstring> destinations;
    for (const auto& path : contents[i]) {
      std::wstring destination = CopyOneFromDevice(path, base);
      if (destination.empty()) continue;
      destinations.push_back(destination);
      ++handed;
    }
    // Names are matched by position, and a playlist without an id is called "Playlist".
    // AddPlaylistAndRefresh uses the base name of what it is given.
    std::wstring name = i < playlistIds.size() ? playlistIds[i] : std::wstring(L"Playlist");
    if (!destinations.empty()) AddPlaylistAndRefresh(destinations, name);
  }
  return handed;
}

}  // namespace lumetra
