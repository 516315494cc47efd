// The service's stations by category.
#include "gui/feeders/StationFeeder.h"

#include "gui/feeders/DeviceStationFeeder.h"

namespace lumetra {

CStationFeeder::CStationFeeder(GuiLib::IDatabaseControl* grid, IApp* app, IFeederHost* host, IJukebox* jukebox)
    : CStationFeederBase(grid, app, host, jukebox) {
  // The grid gets the feeder here and not in the base constructor, where calls to the functions
  // overridden in this class would not reach them yet.
  if (m_grid) m_grid->SetFeeder(this);
}

CStationFeeder::~CStationFeeder() = default;

void CStationFeeder::InitialLoad() {
  lumetra::thread::CLock hold(m_stationLock);
  // The old tree and flag are dropped first, so without a radio no categories of an earlier load
  // remain.
  m_root.children.clear();
  m_hasPortable = false;
  try {
    if (!Radio()) return;
    Radio()->GetStationTree(m_root);
    m_hasPortable = m_host->GetUserLevel() > 0 && !Radio()->GetDeviceId().empty();
  } catch (...) {
    // the grid stays empty; the service is asked again at the next sign-in
  }
}

TreeNodes CStationFeeder::MakeTopLevelRows() {
  lumetra::thread::CLock hold(m_stationLock);
  TreeNodes nodes;
  for (const StationNode& category : m_root.children) {
    auto node = std::make_unique<CTreeNode>();
    node->SetText(category.name);
    // A category without an id is known by its name. MakeChildren applies the same rule to find it
    // again, so the two must change together.
    node->SetKey(category.sid.empty() ? category.name : category.sid);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

TreeNodes CStationFeeder::MakeChildren(CTreeNode* parent) {
  lumetra::thread::CLock hold(m_stationLock);
  TreeNodes nodes;
  for (const StationNode& category : m_root.children) {
    if ((category.sid.empty() ? category.name : category.sid) != parent->GetKey()) continue;
    for (const StationNode& station : category.children) {
      auto node = std::make_unique<CTreeNode>();
      node->SetText(station.name);
      node->SetKey(station.sid);
      // Stations have no children; marked as loaded, they make LoadChildren return at once.
      node->SetLoaded();
      nodes.push_back(std::move(node));
    }
    // The first category with the key supplies the stations; a later one with the same key is not
    // looked at.
    break;
  }
  return nodes;
}

GuiLib::DbGridRow CStationFeeder::FillCells(CTreeNode* node, int32_t level, int32_t) {
  GuiLib::DbGridRow row;
  row.level = level;
  row.selected = node->IsSelected();
  // One cell fewer than the level has entries: five entries give four cells. A level missing from
  // the schema, or empty, gets one cell.
  size_t columns =
      static_cast<size_t>(level) < m_levels.size() && !m_levels[level].empty() ? m_levels[level].size() - 1 : 1;
  if (level == 0) {
    row.expanded = node->IsExpanded();
    // A category has a name only: every other cell of its row is empty, and shows so.
    row.values.assign(columns, L"(Unknown)");
    if (!row.values.empty() && !node->GetText().empty()) row.values[0] = node->GetText();
    return row;
  }
  bool chosen = m_partner && m_partner->Contains(node->GetText());
  // A station on the player's list shows it is there: its add icon is the disabled one. The
  // font goes with the icon, each as the skin names them.
  row.values = {chosen ? L"AddDisabledIcon" : L"AddIcon",
                chosen ? L"station_list_add_font" : L"station_list_add_disabled_font", node->GetText(), node->GetKey()};
  // Cuts or pads the four values to the grid's columns; with six columns the last two are empty.
  row.values.resize(columns);
  row.expanded = chosen;
  return row;
}

// Opens a category, or adds a station to the partner's list if it is not there yet, and then
// rebuilds the tree.
void CStationFeeder::ExpandRow(int32_t row, int32_t) {
  bool added = false;
  {
    lumetra::thread::CLock hold(m_feederLock);
    int32_t level = 0;
    CTreeNode* node = CTreeRowIterator::Find(m_top, row, &level);
    if (!node) return;
    if (level == 0) {
      LoadChildren(node);
      node->Expand();
    } else if (m_partner && !m_partner->Contains(node->GetText())) {
      added = m_partner->AddStation(node->GetText(), node->GetKey());
    }
    m_rowCount = CTreeRowIterator::CountRows(m_top);
    m_memory.SetLevels(m_levels.size());
    // The open nodes must be saved before the tree is cleared, as CreateTopLevelTree restores them
    // from this memory. After the clear, node points to nothing valid.
    m_memory.Save(m_top);
    m_top.clear();
  }
  CreateTopLevelTree();
  PostRefresh(true);
  if (added && m_partner) m_partner->PostRefresh(true);
}

void CStationFeeder::CollapseRow(int32_t row, int32_t) {
  {
    lumetra::thread::CLock hold(m_feederLock);
    int32_t level = 0;
    CTreeNode* node = CTreeRowIterator::Find(m_top, row, &level);
    if (!node) return;
    node->Collapse();
    // Without this, a later rebuild would restore the category as open.
    m_memory.ClearExpanded(node, level);
    m_rowCount = CTreeRowIterator::CountRows(m_top);
  }
  PostRefresh(false);
}

}  // namespace lumetra
