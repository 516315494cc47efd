// The stations chosen for the portable player.
#include "gui/feeders/DeviceStationFeeder.h"

#include "gui/feeders/StationFeeder.h"
#include "shared/lumetra.date.h"

#include <algorithm>
#include <list>

namespace lumetra {

// Keeps an ordered list of stations up to a capacity, fills it from the radio service and shows it
// as numbered grid rows. Changes to the list are made under m_stationLock, while the row, move and
// save code works on a copy taken through Stations(). The selection is held apart from it, as row
// numbers under m_feederLock. Edits stay local until Save sends the whole list, after which both
// grids are loaded again. The partner must be set before stations can be added, because AddStation
// asks it whether there is a portable.
CDeviceStationFeeder::CDeviceStationFeeder(GuiLib::IDatabaseControl* grid, IApp* app, IFeederHost* host,
                                           IJukebox* jukebox)
    : CStationFeederBase(grid, app, host, jukebox) {
  if (m_grid) m_grid->SetFeeder(this);
}

CDeviceStationFeeder::~CDeviceStationFeeder() = default;

void CDeviceStationFeeder::InitialLoad() {
  if (!Radio()) return;
  {
    lumetra::thread::CLock hold(m_stationLock);
    m_stations.clear();
  }
  m_capacity = 15;
  try {
    if (m_host->GetUserLevel() > 0) {
      // Read before the presets are added, since AddStation checks every one of them against this
      // capacity. At user level 0 the list stays empty and the capacity 15.
      m_capacity = Radio()->GetDeviceCapacity();
      std::list<StationNode> presets;
      Radio()->GetDeviceStations(presets);
      for (const StationNode& preset : presets) AddStation(preset.name, preset.sid);
    }
  } catch (...) {
    // an empty list; the capacity stays what the service last said or 15
  }
}

bool CDeviceStationFeeder::Contains(const std::wstring& name) {
  lumetra::thread::CLock hold(m_stationLock);
  for (const auto& station : m_stations)
    if (station.first == name) return true;
  return false;
}

bool CDeviceStationFeeder::AddStation(const std::wstring& name, const std::wstring& id, bool force) {
  if (!m_partner || !m_partner->HasPortable()) return false;
  if (!force && Contains(name)) return false;
  {
    lumetra::thread::CLock hold(m_stationLock);
    // A negative capacity counts as 0; cast directly to size_t it would become a huge limit.
    size_t capacity = static_cast<size_t>(std::max(0, m_capacity.load()));
    // With a capacity of 15, a plain call still appends at 14 stations, a forced one also at 15.
    if (m_stations.size() < capacity || (force && m_stations.size() <= capacity)) {
      m_stations.emplace_back(name, id);
      return true;
    }
  }
  m_host->PostDialog(L"DeviceStationManagerFullDiag");
  return false;
}

bool CDeviceStationFeeder::RemoveStation(const std::wstring& name) {
  lumetra::thread::CLock hold(m_stationLock);
  for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
    // Only the first station of that name goes; a later one with the same name stays.
    if (it->first != name) continue;
    m_stations.erase(it);
    return true;
  }
  return false;
}

std::vector<std::pair<std::wstring, std::wstring>> CDeviceStationFeeder::Stations() {
  lumetra::thread::CLock hold(m_stationLock);
  return m_stations;
}

TreeNodes CDeviceStationFeeder::MakeTopLevelRows() {
  TreeNodes nodes;
  for (const auto& [name, id] : Stations()) {
    auto node = std::make_unique<CTreeNode>();
    node->SetText(name);
    node->SetKey(id);
    node->SetLoaded();
    nodes.push_back(std::move(node));
  }
  return nodes;
}

GuiLib::DbGridRow CDeviceStationFeeder::FillCells(CTreeNode* node, int32_t level, int32_t row) {
  GuiLib::DbGridRow r;
  r.level = level;
  r.selected = m_chosen.count(row) != 0;
  size_t columns = !m_levels.empty() && !m_levels[0].empty() ? m_levels[0].size() - 1 : 1;
  // Row numbers start at 0, so row 0 shows as "1. " and the name. The resize cuts or pads the
  // cells to the column count, and padded cells then get the placeholder.
  r.values = {std::to_wstring(row + 1) + L". " + node->GetText(), node->GetKey()};
  r.values.resize(columns);
  for (auto& value : r.values)
    if (value.empty()) value = L"(Unknown)";
  return r;
}

void CDeviceStationFeeder::AfterFetch() {
  // Three stations at a capacity of 15 give "3 of 15 stations".
  m_host->PostSkinEvent(L"OnDeviceStationMetrics",
                        {{L"parameter_label", std::to_wstring(Stations().size()) + L" of " +
                                                  std::to_wstring(m_capacity.load()) + L" stations"}});
}

void CDeviceStationFeeder::CollapseRow(int32_t row, int32_t) {
  std::vector<std::pair<std::wstring, std::wstring>> stations = Stations();
  // The row is turned into a name through the copy, and the removal goes by that name. A row
  // outside the list removes nothing, but the row count and the partner's grid are still brought
  // up to date.
  bool removed = row >= 0 && static_cast<size_t>(row) < stations.size() && RemoveStation(stations[row].first);
  {
    lumetra::thread::CLock hold(m_feederLock);
    m_rowCount = static_cast<int32_t>(Stations().size());
  }
  if (m_partner) m_partner->PostRefresh(false);
  if (removed) PostRefresh(true);
}

// Selects the b rows from a and deselects the d rows from c; a count that is negative or too large
// becomes the whole list. Deselection comes first for each row, so a row in both ranges ends up
// selected. With 10 rows, a=2, b=3, c=0 and d=10 leave exactly rows 2 to 4 chosen.
void CDeviceStationFeeder::SelectRowsOnCommand(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh) {
  {
    lumetra::thread::CLock hold(m_feederLock);
    // Takes m_stationLock while m_feederLock is held; code that needs both must keep this order.
    int32_t n = static_cast<int32_t>(Stations().size());
    if (b < 0 || b > n) b = n;
    if (d < 0 || d > n) d = n;
    int32_t end = std::min(n, std::max(a + b, c + d));
    for (int32_t row = std::max(0, std::min(a, c)); row < end; ++row) {
      if (d > 0 && row >= c && row < c + d) m_chosen.erase(row);
      if (b > 0 && row >= a && row < a + b && !m_chosen.count(row)) {
        if (!m_partner || !m_partner->HasPortable()) continue;
        if (static_cast<int>(m_chosen.size()) >= m_capacity.load()) {
          m_host->PostDialog(L"DeviceStationManagerFullDiag");
          break;
        }
        m_chosen.insert(row);
      }
    }
  }
  if (refresh) PostRefresh(false);
}

std::vector<int> CDeviceStationFeeder::GetSelectedStationIds() {
  lumetra::thread::CLock hold(m_feederLock);
  return std::vector<int>(m_chosen.begin(), m_chosen.end());
}

void CDeviceStationFeeder::MoveRows(std::vector<int> rows, int target) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<std::pair<std::wstring, std::wstring>> stations = Stations(), block, rest;
  std::set<int> moved(rows.begin(), rows.end());
  int before = 0;
  for (int i = 0; i < static_cast<int>(stations.size()); ++i) {
    if (moved.count(i)) {
      block.push_back(stations[i]);
      if (i < target) ++before;
    } else {
      rest.push_back(stations[i]);
    }
  }
  if (block.empty()) return;
  // Taking the block out shifts the target down by the moved rows that stood before it. Moving
  // rows 1 and 2 of A B C D E to target 4 gives 4 - 2 = 2, so the block enters A D E at 2: A D B C
  // E.
  int at = target - before;
  if (at < 0) at = 0;
  if (target >= static_cast<int>(stations.size()) || at > static_cast<int>(rest.size()))
    at = static_cast<int>(rest.size());
  rest.insert(rest.begin() + at, block.begin(), block.end());
  {
    lumetra::thread::CLock hold(m_stationLock);
    m_stations.clear();
  }
  // Forced, so that stations sharing a name are not dropped on the way back in.
  for (const auto& [name, id] : rest) AddStation(name, id, true);
  PostRefresh(true);
}

void CDeviceStationFeeder::Help() { m_host->PostDialog(L"DeviceStationManagerHelpDiag"); }

void CDeviceStationFeeder::Save() {
  std::list<StationNode> presets;
  int order = 1;
  std::wstring now = lumetra::date::GetLastModifiedTime();
  for (const auto& [name, id] : Stations()) {
    StationNode node;
    node.name = name;
    node.sid = id;
    node.label = id;
    node.lmtime = now;
    // Numbered from 1 in list order, so the ids carry the order the user arranged.
    node.id = order++;
    presets.push_back(node);
  }
  if (Radio()) Radio()->SetDeviceStations(presets);
  RefreshBoth();
  m_host->PostDialog(L"DeviceStationManagerSaveDiag");
}

void CDeviceStationFeeder::RefreshBoth() {
  {
    lumetra::thread::CLock hold(m_feederLock);
    // Chosen rows are mere numbers and would point at other stations once the list is reloaded.
    m_chosen.clear();
  }
  if (m_partner) m_partner->Init();
  Init();
  if (m_partner) m_partner->PostRefresh(true);
  PostRefresh(true);
}

}  // namespace lumetra
