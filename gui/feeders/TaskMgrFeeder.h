// The feeder of "TaskList": one row per background job that has not finished, with its status
// text and its progress in whole percent, read from the job manager at every request.
#pragma once

#include "gui/guilib/widgets/DbGridTypes.h"

namespace lumetra {

class CJobMgr;

class CTaskMgrFeeder : public GuiLib::IDatabaseControlFeeder {
public:
  CTaskMgrFeeder(GuiLib::IDatabaseControl* grid, CJobMgr* jobMgr);
  ~CTaskMgrFeeder() override;

  bool SetSchema(const GuiLib::DbGridSchema&) override { return true; }
  void SetSortOrder(const GuiLib::DbGridSortOrder&) override {}
  int32_t GetRowCount() override;
  void DeleteSelected() override {}
  bool SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count, std::vector<GuiLib::DbGridRow>& rows) override;
  void OnRowsChanged(int32_t) override {}
  void MoveSelectedRows(int32_t) override {}
  void DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>&) override {}
  void DoubleClick(int32_t, int32_t) override {}
  void Execute() override {}
  int32_t Expand(int32_t, int32_t) override { return 0; }
  int32_t Collapse(int32_t, int32_t) override { return 0; }
  void CollapseAll() override {}
  void ExpandAll() override {}
  void SelectRows(int32_t, int32_t, int32_t, int32_t, bool, bool) override {}
  void SelectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void DeselectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void OnDisplayChanged(int32_t, int32_t, int32_t, int32_t) override {}
  int32_t Query(int32_t, int32_t) override { return 0; }
  void ExecuteCommand(const std::wstring&, GuiLib::CPropBag&) override {}

private:
  GuiLib::IDatabaseControl* m_grid;  // not owned
  CJobMgr* m_jobMgr;                 // not owned
};

}  // namespace lumetra
