// The feeder of "StationGrid": the service's station categories, then their stations. Opening
// a station puts it on the list for the portable player.
#pragma once

#include "gui/feeders/StationFeederBase.h"

namespace lumetra {

class CDeviceStationFeeder;

class CStationFeeder : public CStationFeederBase {
public:
  CStationFeeder(GuiLib::IDatabaseControl* grid, IApp* app, IFeederHost* host, IJukebox* jukebox);
  ~CStationFeeder() override;

  void SetPartner(CDeviceStationFeeder* partner) { m_partner = partner; }
  void ExpandRow(int32_t row, int32_t displayRow) override;
  void CollapseRow(int32_t row, int32_t displayRow) override;
  // A signed-in user with a registered player may fill the player's list.
  bool HasPortable() const { return m_hasPortable.load(); }

protected:
  void InitialLoad() override;
  TreeNodes MakeTopLevelRows() override;
  TreeNodes MakeChildren(CTreeNode* node) override;
  GuiLib::DbGridRow FillCells(CTreeNode* node, int32_t level, int32_t row) override;

private:
  CDeviceStationFeeder* m_partner = nullptr;
  StationNode m_root;  // guarded by m_stationLock
  std::atomic<bool> m_hasPortable{false};
};

}  // namespace lumetra
