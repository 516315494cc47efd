// What the two station grids share: a tree of their own rows (the tree feeders' nodes, walk
// and node-state memory), the row paging to the grid, and the station commands. The station
// feeder shows the service's categories and stations; the device station feeder the list of
// stations for the portable player.
#pragma once

#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/FeederHost.h"
#include "gui/feeders/TreeNode.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "shared/IRadio.h"
#include "shared/lumetra.thread.h"

#include <atomic>
#include <string>
#include <vector>

namespace lumetra {

class IApp;
class IJukebox;

class CStationFeederBase : public GuiLib::IDatabaseControlFeeder {
public:
  CStationFeederBase(GuiLib::IDatabaseControl* grid, IApp* app, IFeederHost* host, IJukebox* jukebox);
  ~CStationFeederBase() override;
  CStationFeederBase(const CStationFeederBase&) = delete;
  CStationFeederBase& operator=(const CStationFeederBase&) = delete;
  // Drops the radio's sign-in events; the destructor does it too.
  void Unhook();

  bool SetSchema(const GuiLib::DbGridSchema& schema) override;
  void SetSortOrder(const GuiLib::DbGridSortOrder& order) override;
  int32_t GetRowCount() override { return GetTreeRowCount(); }
  void DeleteSelected() override {}
  // The rows come with the query: the grid asks through Query.
  bool SyncGetConsecutiveDbRequestRows(int32_t, int32_t, std::vector<GuiLib::DbGridRow>&) override { return false; }
  void OnRowsChanged(int32_t) override {}
  void MoveSelectedRows(int32_t) override {}
  void DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>&) override {}
  void DoubleClick(int32_t, int32_t) override {}
  void Execute() override {}
  int32_t Expand(int32_t row, int32_t displayRow) override;
  int32_t Collapse(int32_t row, int32_t displayRow) override;
  void CollapseAll() override {}
  void ExpandAll() override {}
  void SelectRows(int32_t a, int32_t b, int32_t c, int32_t d, bool refresh, bool rightClick) override;
  void SelectRange(int32_t first, int32_t count, int32_t, int32_t, std::vector<bool>&) override;
  void DeselectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void OnDisplayChanged(int32_t, int32_t, int32_t, int32_t) override {}
  int32_t Query(int32_t first, int32_t count) override;
  void ExecuteCommand(const std::wstring&, GuiLib::CPropBag&) override {}

  // Loads the list from the service and marks the feeder initialised (once, by the controller).
  void Init();
  // A refresh of this grid posted to the "gui" queue; with reset the rows are rebuilt.
  void PostRefresh(bool reset = true);

  // The bodies of the station commands.
  void ApplySchema(const GuiLib::DbGridSchema& schema);
  void ApplySortOrder(const GuiLib::DbGridSortOrder& order);
  void RefreshGrid(bool reset);
  void FetchRows(int32_t first, int32_t count);
  virtual void ExpandRow(int32_t row, int32_t displayRow) = 0;
  virtual void CollapseRow(int32_t row, int32_t displayRow) = 0;
  virtual void SelectRowsOnCommand(int32_t, int32_t, int32_t, int32_t, bool) {}
  virtual void Help() {}
  virtual void Save() {}
  virtual void Cancel() {}

  int32_t GetTreeRowCount();
  int32_t GetLevelCount();
  bool IsInitialised() const { return m_initialised.load(); }
  // The type of this grid's row queries.
  int RowQueryType() const { return m_rowQueryType; }

protected:
  virtual void InitialLoad() = 0;
  // One node per top-level row of the feeder's own data (under the feeder lock).
  virtual TreeNodes MakeTopLevelRows() = 0;
  // The children of a top-level node; none in a flat list.
  virtual TreeNodes MakeChildren(CTreeNode*) { return {}; }
  // The cells of a row as the grid shows them.
  virtual GuiLib::DbGridRow FillCells(CTreeNode* node, int32_t level, int32_t row) = 0;
  // After the rows were handed over (the device list posts its metrics).
  virtual void AfterFetch() {}

  void SetTreeRowCount(int32_t n);
  void CreateTopLevelTree();
  void LoadChildren(CTreeNode* node);
  IRadio* Radio() const { return m_radio; }

  GuiLib::IDatabaseControl* m_grid;
  IApp* m_app;
  IFeederHost* m_host;
  IJukebox* m_jukebox;
  IRadio* m_radio = nullptr;
  lumetra::thread::CMutex m_feederLock;   // guards every operation's state
  lumetra::thread::CMutex m_stationLock;  // guards the derived feeder's station data
  GuiLib::DbGridSchema m_levels;
  GuiLib::DbGridSortOrder m_sortOrder;
  TreeNodes m_top;
  CNodeStateMemory m_memory;
  int32_t m_rowCount = -1;  // guarded by m_feederLock
  // Init runs on the GUI thread and, for a page's request, on the browser's
  std::atomic<bool> m_initialised{false};
  int m_rowQueryType;

private:
  CNativeEvent<>::Cookie m_loginCookie = 0, m_logoutCookie = 0;
  std::atomic<bool> m_unhooked{false};
};

}  // namespace lumetra
