// The station grids' shared tree, paging and commands.
#include "gui/feeders/StationFeederBase.h"

#include "shared/IJukebox.h"

#include <algorithm>

namespace lumetra {

namespace {
// Gives each station feeder its own row query type, 0x8001 for the first and 0x8002 for the
// second, so a query of one grid does not replace those of another.
std::atomic<int> s_stationSerial{0};
}

CStationFeederBase::CStationFeederBase(GuiLib::IDatabaseControl* grid, IApp* app, IFeederHost* host, IJukebox* jukebox)
    : m_grid(grid),
      m_app(app),
      m_host(host),
      m_jukebox(jukebox),
      m_rowQueryType(cmd::RowQueryType(0x8000 + ++s_stationSerial)) {
  m_radio = jukebox ? jukebox->GetRadio() : nullptr;
  if (m_radio) {
    // Both handlers capture this, so they must be unhooked before the object is gone.
    m_loginCookie = m_radio->OnLogin.Hook([this] { PostRefresh(true); });
    m_logoutCookie = m_radio->OnLogout.Hook([this] { PostRefresh(true); });
  }
}

CStationFeederBase::~CStationFeederBase() {
  Unhook();
  lumetra::thread::CLock hold(m_feederLock);
  if (m_grid) m_grid->DetachFeeder();
}

void CStationFeederBase::Unhook() {
  // Not under the feeder lock: an unhook waits for a handler still running, which may take it.
  if (!m_radio || m_unhooked.exchange(true)) return;
  m_radio->OnLogin.Unhook(m_loginCookie);
  m_radio->OnLogout.Unhook(m_logoutCookie);
}

void CStationFeederBase::Init() {
  InitialLoad();
  // Set after the load, so whoever reads true finds the load finished; if InitialLoad throws, it
  // stays false.
  m_initialised = true;
}

// True means the command was queued; the new levels apply only when ApplySchema runs.
bool CStationFeederBase::SetSchema(const GuiLib::DbGridSchema& schema) {
  m_host->AddQueryCommand(new cmd::CCommandStationSetSchema(this, schema), false);
  return true;
}

void CStationFeederBase::SetSortOrder(const GuiLib::DbGridSortOrder& order) {
  m_host->AddQueryCommand(new cmd::CCommandStationSetSortOrder(this, order), false);
}

int32_t CStationFeederBase::Expand(int32_t row, int32_t displayRow) {
  m_host->AddQueryCommand(new cmd::CCommandStationExpand(this, row, displayRow), false);
  return 0;
}

int32_t CStationFeederBase::Collapse(int32_t row, int32_t displayRow) {
  m_host->AddQueryCommand(new cmd::CCommandStationCollapse(this, row, displayRow), false);
  return 0;
}

void CStationFeederBase::SelectRows(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh, bool) {
  m_host->AddGuiCommand(new cmd::CCommandStationSelectRows(this, a, b, c, d, refresh));
}

// The deselect count of 0 leaves rows outside the range to the command as they are.
void CStationFeederBase::SelectRange(int32_t first, int32_t count, int32_t, int32_t, std::vector<bool>&) {
  m_host->AddGuiCommand(new cmd::CCommandStationSelectRows(this, first, count, 0, 0, true));
}

int32_t CStationFeederBase::Query(int32_t first, int32_t count) {
  // Replaces only this grid's older row queries.
  m_host->AddQueryCommand(new cmd::CCommandStationQuery(this, first, count), true);
  return 1;
}

void CStationFeederBase::PostRefresh(bool reset) {
  m_host->AddGuiCommand(new cmd::CCommandStationRefresh(this, reset));
}

int32_t CStationFeederBase::GetTreeRowCount() {
  lumetra::thread::CLock hold(m_feederLock);
  return m_rowCount;
}

void CStationFeederBase::SetTreeRowCount(int32_t n) {
  lumetra::thread::CLock hold(m_feederLock);
  m_rowCount = n;
}

int32_t CStationFeederBase::GetLevelCount() {
  lumetra::thread::CLock hold(m_feederLock);
  return static_cast<int32_t>(m_levels.size());
}

// An unchanged schema keeps the tree and its open nodes. A different one also forgets the saved
// node states, unlike a new sort order, which saves them for the rebuild.
void CStationFeederBase::ApplySchema(const GuiLib::DbGridSchema& schema) {
  lumetra::thread::CLock hold(m_feederLock);
  if (schema == m_levels) return;
  m_top.clear();
  m_memory.Forget();
  m_levels = schema;
  // A negative count makes the next FetchRows build the tree again.
  m_rowCount = -1;
}

void CStationFeederBase::ApplySortOrder(const GuiLib::DbGridSortOrder& order) {
  lumetra::thread::CLock hold(m_feederLock);
  if (order == m_sortOrder) return;
  m_memory.SetLevels(m_levels.size());
  m_memory.Save(m_top);
  m_top.clear();
  m_rowCount = -1;
  m_sortOrder = order;
}

void CStationFeederBase::RefreshGrid(bool reset) {
  {
    lumetra::thread::CLock hold(m_feederLock);
    if (reset) {
      m_rowCount = -1;
      m_memory.SetLevels(m_levels.size());
      m_memory.Save(m_top);
      m_top.clear();
    }
  }
  // Called after the lock is released, so the feeder is not locked while the grid refreshes.
  // Without reset the tree stays as it is.
  if (m_grid) m_grid->Refresh();
}

// Fills a node once; later calls return at once. It reads m_levels, so the caller holds the feeder
// lock.
void CStationFeederBase::LoadChildren(CTreeNode* node) {
  if (node->IsLoaded()) return;
  TreeNodes children = MakeChildren(node);
  // With at most two levels the children are the last level, so they are marked loaded and not
  // asked for children of their own.
  for (auto& child : children)
    if (m_levels.size() <= 2) child->SetLoaded();
  node->SetChildren(std::move(children));
}

// Restoring the saved states opens nodes and loads their children through LoadChildren, so the
// rows are counted only afterwards.
void CStationFeederBase::CreateTopLevelTree() {
  lumetra::thread::CLock hold(m_feederLock);
  if (m_levels.empty()) return;
  m_top = MakeTopLevelRows();
  if (m_levels.size() == 1)
    for (auto& node : m_top) node->SetLoaded();
  if (m_memory.HasLevels()) m_memory.Restore(m_top, [this](CTreeNode* node, int32_t) { LoadChildren(node); });
  m_rowCount = CTreeRowIterator::CountRows(m_top);
}

void CStationFeederBase::FetchRows(int32_t first, int32_t count) {
  std::vector<GuiLib::DbGridRow> rows;
  int32_t n;
  {
    lumetra::thread::CLock hold(m_feederLock);
    if (m_levels.empty()) return;
    // An empty tree is built again on each fetch, so a list that was empty is picked up once its
    // data is there.
    if (m_top.empty() || m_rowCount < 0) CreateTopLevelTree();
    n = m_rowCount < 0 ? 0 : m_rowCount;
    if (first < 0) first = 0;
    // With 10 rows, first 8 and count 5 become count 2 and last 9. A first of 12 makes the count
    // -2, which is raised to 0, and no row is delivered.
    if (first + count > n) count = n - first;
    if (count < 0) count = 0;
    int32_t last = first + count - 1;
    CTreeRowIterator::Walk(m_top, [&](const CTreeRowIterator::Row& r) {
      // Returning false ends the walk, so rows below the requested page are not visited.
      if (r.row > last) return false;
      if (r.row >= first) rows.push_back(FillCells(r.node, r.level, r.row));
      return true;
    });
  }
  // The total goes along with the rows, both taken under one hold of the lock, so the grid gets a
  // count that fits them. The command is posted after the lock is released.
  m_host->AddGuiCommand(new cmd::CCommandUpdateGrid(m_grid, n, first, count, std::move(rows)));
  AfterFetch();
}

}  // namespace lumetra
