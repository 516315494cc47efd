// The records a database grid and its feeder exchange: the levels of the view's schema, the sort
// order per level and the rows on screen; and the interfaces between the grid and its feeder.
#pragma once

#include "gui/guilib/base/PropBag.h"
#include "gui/guilib/model/DbGridColumnDef.h"

#include <win/base.h>

#include <cstdint>
#include <string>
#include <vector>

namespace GuiLib {

class IGuiObject;
class IDatabaseControlFeeder;

// One list per level: the level's table name first, then its metadata names.
typedef std::vector<std::vector<std::wstring>> DbGridSchema;

struct DbGridSortKey {
  bool ascending = true;
  std::wstring name;
  bool operator==(const DbGridSortKey&) const = default;
};
// One list of keys per level of the schema, in the same order.
typedef std::vector<std::vector<DbGridSortKey>> DbGridSortOrder;

struct DbGridRow {
  bool expanded = false;
  bool selected = false;
  int32_t level = 0;
  // One per metadata name of the row's level, in schema order.
  std::vector<std::wstring> values;
};

constexpr GUID IID_IDatabaseControl = {0x8A418229, 0xACDA, 0x44C6, {0x92, 0x80, 0x61, 0xF6, 0x41, 0xB5, 0x55, 0xE6}};
constexpr GUID IID_IDatabaseControl2 = {0x2722AE1F, 0x29D8, 0x4B05, {0x90, 0x9C, 0x3C, 0x4C, 0x58, 0xC8, 0x1A, 0x0F}};
constexpr GUID IID_IDatabaseControl3 = {0xBFC23BED, 0xAE9E, 0x49F0, {0x9D, 0x70, 0x75, 0xFD, 0xB1, 0xD6, 0x19, 0xE4}};
// The service ids a grid looks its feeder up under ("DbFeeder" and the "feeder" action).
constexpr GUID IID_IDbFeederService = {0xDAAA263E, 0x82C0, 0x436F, {0xB7, 0x87, 0x81, 0x75, 0x79, 0x2A, 0x40, 0xD9}};
constexpr GUID IID_IDbFeederBinding = {0x7013A3E7, 0xFAB3, 0x4F2D, {0xB2, 0x89, 0x2B, 0x55, 0x09, 0x94, 0x3A, 0xFE}};

// How the application and the feeders drive a grid (no destructor slot).
class IDatabaseControl {
public:
  virtual void SetFeeder(IDatabaseControlFeeder* feeder) = 0;
  virtual void DetachFeeder() = 0;
  virtual void Refresh() = 0;
  virtual void RefreshRow(int32_t row) = 0;
  virtual void RefreshRows(int32_t first, int32_t count) = 0;
  virtual void RowChanged(int32_t tag, int32_t a, int32_t b) = 0;
  virtual void RowsChanged(int32_t tag, int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t GetDisplayRowCount() = 0;
  virtual int32_t EnsureVisible(int32_t row, int32_t position) = 0;
  virtual int32_t GetTopRow() = 0;
  virtual void SetRows(int32_t tag, int32_t a, int32_t b, const std::vector<DbGridRow>& rows) = 0;

protected:
  ~IDatabaseControl() = default;
};

class IDatabaseControl2 {
public:
  virtual void SetRowsAndCount(int32_t tag, int32_t rowCount, int32_t topRow, int32_t a,
                               const std::vector<DbGridRow>& rows) = 0;
  virtual int32_t GetWholeRowCount() = 0;

protected:
  ~IDatabaseControl2() = default;
};

class IDatabaseControl3 {
public:
  virtual IGuiObject* GetGuiObject() = 0;

protected:
  ~IDatabaseControl3() = default;
};

// A service that binds a grid to its feeder: asked with one of the grid's control interfaces
// and its id; true when it took it.
class IDbFeederService {
public:
  virtual bool Bind(void* control, const GUID& iid) = 0;
  virtual IDatabaseControlFeeder* GetFeeder() = 0;

protected:
  ~IDbFeederService() = default;
};

// The grid's source of rows, told of every selection, expansion, drop and command (GUI thread).
class IDatabaseControlFeeder {
public:
  virtual ~IDatabaseControlFeeder() {}
  virtual bool SetSchema(const DbGridSchema& schema) = 0;
  virtual void SetSortOrder(const DbGridSortOrder& order) = 0;
  // -1 when the feeder cannot tell.
  virtual int32_t GetRowCount() = 0;
  virtual void DeleteSelected() = 0;
  virtual int32_t ReservedA(int32_t) { return 0; }
  virtual int32_t ReservedB(int32_t, int32_t) { return 0; }
  // Fills the rows [first, first + count) at once, or answers false and delivers them later.
  virtual bool SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count, std::vector<DbGridRow>& rows) = 0;
  virtual void ReservedC(int32_t, int32_t, int32_t) {}
  virtual void ReservedD(int32_t, int32_t, int32_t) {}
  virtual void ReservedE(int32_t) {}
  virtual void OnRowsChanged(int32_t tag) = 0;
  virtual void MoveSelectedRows(int32_t insertionIndex) = 0;
  virtual void DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) = 0;
  virtual void DoubleClick(int32_t row, int32_t displayRow) = 0;
  virtual void Execute() = 0;
  virtual int32_t Expand(int32_t row, int32_t displayRow) = 0;
  virtual int32_t Collapse(int32_t row, int32_t displayRow) = 0;
  virtual void CollapseAll() = 0;
  virtual void ExpandAll() = 0;
  virtual void GetSelectedURLs(std::vector<std::wstring>&) {}
  virtual void SelectRows(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount,
                          bool refresh, bool rightClick) = 0;
  virtual void SelectRange(int32_t first, int32_t count, int32_t topRow, int32_t visibleRows,
                           std::vector<bool>& visibleSelection) = 0;
  virtual void DeselectRange(int32_t first, int32_t count, int32_t topRow, int32_t visibleRows,
                             std::vector<bool>& visibleSelection) = 0;
  virtual void OnDisplayChanged(int32_t oldTop, int32_t oldRows, int32_t newTop, int32_t newRows) = 0;
  virtual int32_t Query(int32_t first, int32_t count) = 0;
  virtual bool GetExtraRows(std::vector<DbGridRow>& rows) {
    rows.clear();
    return false;
  }
  virtual void ExecuteCommand(const std::wstring& command, CPropBag& bag) = 0;
};

}  // namespace GuiLib
