// A grid feeder for tests: a flat model of rows answered at once (or later, or with an unknown
// count), keeping the selection as the grid asks, and every call written to a log as text.
#pragma once

#include "gui/guilib/widgets/DbGridTypes.h"

#include <string>
#include <vector>

namespace GuiLib::widgettest {

class RecordingFeeder : public IDatabaseControlFeeder {
public:
  // count rows; row i has level levels[i % levels.size()] and the values "r<i>" and "t<i>".
  explicit RecordingFeeder(int32_t count = 20, std::vector<int32_t> levels = {1});

  bool SetSchema(const DbGridSchema& schema) override;
  void SetSortOrder(const DbGridSortOrder& order) override;
  int32_t GetRowCount() override;
  void DeleteSelected() override { Note("DeleteSelected"); }
  bool SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count, std::vector<DbGridRow>& rows) override;
  void OnRowsChanged(int32_t tag) override { Note("OnRowsChanged(" + std::to_string(tag) + ")"); }
  void MoveSelectedRows(int32_t index) override { Note("MoveSelectedRows(" + std::to_string(index) + ")"); }
  void DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) override;
  void DoubleClick(int32_t row, int32_t displayRow) override;
  void Execute() override { Note("Execute"); }
  int32_t Expand(int32_t row, int32_t displayRow) override;
  int32_t Collapse(int32_t row, int32_t displayRow) override;
  void CollapseAll() override { Note("CollapseAll"); }
  void ExpandAll() override { Note("ExpandAll"); }
  void SelectRows(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount, bool refresh,
                  bool rightClick) override;
  void SelectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void DeselectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void OnDisplayChanged(int32_t oldTop, int32_t oldRows, int32_t newTop, int32_t newRows) override;
  int32_t Query(int32_t first, int32_t count) override;
  void ExecuteCommand(const std::wstring& command, CPropBag& bag) override;

  // The calls since the last Take, without the ones every refresh makes (row count, display
  // changes, schema, sort order and rows-changed notes) unless all is set.
  std::vector<std::string> Take(bool all = false);
  void Note(const std::string& call) { log.push_back(call); }

  std::vector<DbGridRow> model;
  bool synchronous = true;
  bool unknownCount = false;
  DbGridSchema schema;
  DbGridSortOrder sortOrder;
  std::vector<std::string> log;
};

}  // namespace GuiLib::widgettest
