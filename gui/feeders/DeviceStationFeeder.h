// The feeder of "DeviceStationGrid": the stations chosen for the portable player, numbered, up
// to the player's capacity. Closing a row removes its station; Save sends the list to the
// service.
#pragma once

#include "gui/feeders/StationFeederBase.h"

#include <set>
#include <utility>

namespace lumetra {

class CStationFeeder;

class CDeviceStationFeeder : public CStationFeederBase {
public:
  CDeviceStationFeeder(GuiLib::IDatabaseControl* grid, IApp* app, IFeederHost* host, IJukebox* jukebox);
  ~CDeviceStationFeeder() override;

  void SetPartner(CStationFeeder* partner) { m_partner = partner; }
  void ExpandRow(int32_t, int32_t) override {}
  void CollapseRow(int32_t row, int32_t displayRow) override;
  void SelectRowsOnCommand(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh) override;
  void Help() override;
  void Save() override;
  void Cancel() override { RefreshBoth(); }

  // Appends the station when the user may fill the list and it is not on it (force: it may
  // be, and the list may be full to the capacity); a full list shows the "full" dialog.
  bool AddStation(const std::wstring& name, const std::wstring& id, bool force = false);
  bool RemoveStation(const std::wstring& name);
  bool Contains(const std::wstring& name);
  // Reloads both lists from the service and refreshes both grids.
  void RefreshBoth();
  std::vector<int> GetSelectedStationIds();
  // Moves the stations at the rows, as one block in row order, to where the target row's
  // station stood (the end when it lies past the last row).
  void MoveRows(std::vector<int> rows, int target);
  std::vector<std::pair<std::wstring, std::wstring>> Stations();
  int Capacity() const { return m_capacity.load(); }

protected:
  void InitialLoad() override;
  TreeNodes MakeTopLevelRows() override;
  GuiLib::DbGridRow FillCells(CTreeNode* node, int32_t level, int32_t row) override;
  void AfterFetch() override;

private:
  CStationFeeder* m_partner = nullptr;
  std::vector<std::pair<std::wstring, std::wstring>> m_stations;  // (name, id), guarded by m_stationLock
  std::set<int> m_chosen;                                         // guarded by m_feederLock
  std::atomic<int> m_capacity{15};
};

}  // namespace lumetra
