// The columns and tree levels of a database grid, read from the skin: a grid's DBGRID_VIEW
// children name the levels (DB_SCHEMA, DB_LEVEL, DB_METADATA) and the columns (GRID_LAYOUT with
// COLUMN objects); DbGridView holds what the grid builds from them and its rows on screen.
#pragma once

#include "gui/guilib/base/GuiTypes.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/DbGridTypes.h"

#include <string>
#include <vector>

namespace GuiLib {

constexpr GUID IID_IColumnControl = {0xAEB6E15E, 0xBD89, 0x419A, {0xA5, 0xBB, 0x28, 0x80, 0x44, 0x1B, 0x9B, 0xD0}};

class IColumnControl {
public:
  virtual ~IColumnControl() {}
  virtual const std::wstring& GetName() = 0;
  virtual const std::wstring& GetHeaderLabel() = 0;
  virtual const std::wstring& GetType() = 0;
  virtual bool IsSortable() = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetYOffset() = 0;
};

// COLUMN: a grid column's header and kind; it takes no room and draws nothing itself.
class CColumnGuiObj : public CGuiObject, public IColumnControl {
public:
  bool Init(const CPropBag& bag) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  const std::wstring& GetName() override { return m_name; }
  const std::wstring& GetHeaderLabel() override { return m_headerLabel; }
  const std::wstring& GetType() override { return m_type; }
  bool IsSortable() override { return m_sortable; }
  int32_t GetWidth() override { return m_width; }
  int32_t GetYOffset() override { return m_yoffset; }

private:
  std::wstring m_type;
  std::wstring m_headerLabel;
  bool m_sortable = false;
  bool m_editable = false;
  bool m_resizable = false;
  int32_t m_width = 0;
  int32_t m_yoffset = 0;
};

class CColumnGuiObjCreator : public CCreatorOf<CColumnGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CColumnGuiObjCreator>(factory, L"COLUMN"); }
};

struct DbGridColumnWidth {
  bool proportional = false;
  int32_t width = 0;
};

// Rows are indexes among the rows on screen unless said otherwise.
class DbGridView {
public:
  // From the grid's DBGRID_VIEW of that name (the first one for an empty name); false, and
  // nothing changed, when there is no such view or it has no schema or layout.
  bool BuildLevels(IGuiObject* grid, const std::wstring& view);
  bool BuildColumns(IGuiObject* grid, const std::wstring& view);
  // Fixed columns take their widths, proportional ones share the rest; false without columns.
  bool LayoutColumns(const GuiRect& area);
  void SetSortColumn(int32_t column);
  void ResizeColumn(int32_t column, int32_t x);

  size_t ColumnCount() const { return columns.size(); }
  bool Value(int32_t row, int32_t column, std::wstring& out) const;
  bool SecondValue(int32_t row, int32_t column, std::wstring& out) const;
  bool HasSecondLine(int32_t row) const;
  int32_t Valign(int32_t row, int32_t column) const;
  const std::wstring* Suffix(int32_t row, int32_t column) const;
  const std::wstring* IconName(int32_t level, int32_t column) const;
  bool IsBranch(int32_t row) const;
  bool IsExpanded(int32_t row) const { return OnScreen(row) && rows[row].expanded; }
  bool IsSelected(int32_t row) const { return OnScreen(row) && rows[row].selected; }
  bool Select(int32_t row);
  bool Deselect(int32_t row);
  int32_t FirstSelected() const;
  bool RowsFitSchema() const;
  bool Proportional(int32_t column) const { return IsColumn(column) && widths[column].proportional; }
  bool Sortable(int32_t column) const { return IsColumn(column) && sortable[column]; }
  std::wstring HeaderLabel(int32_t column) const;
  std::wstring Type(int32_t column) const;
  int32_t YOffset(int32_t column) const;
  bool OnScreen(int32_t row) const { return row >= 0 && row < static_cast<int32_t>(rows.size()); }
  bool IsColumn(int32_t column) const { return column >= 0 && column < static_cast<int32_t>(columns.size()); }

  DbGridSchema levels;
  DbGridSortOrder sortOrder;
  std::vector<std::vector<DbGridColumnDef>> columnDefs;
  std::vector<DbGridColumnWidth> widths;
  std::vector<bool> sortable;
  std::vector<std::vector<int32_t>> nameIndexes;
  std::vector<std::vector<int32_t>> name2Indexes;
  std::vector<std::vector<std::wstring>> iconNames;
  std::vector<GuiRect> columnRects;
  std::vector<IColumnControl*> columns;
  std::vector<bool> ascending;
  int32_t sortColumn = -1;
  std::vector<DbGridRow> rows;

private:
  bool ValueAt(const std::vector<std::vector<int32_t>>& indexes, int32_t row, int32_t column, std::wstring& out) const;
  const DbGridColumnDef* DefByPosition(int32_t row, int32_t column) const;
};

}  // namespace GuiLib
