// Grid views: the levels and columns a grid reads from its DBGRID_VIEW children, the column
// layout, the sort order and the values of the rows on screen.
#include "gui/guilib/widgets/DbGridView.h"

#include <algorithm>

namespace GuiLib {

// ---- COLUMN ----------------------------------------------------------------------------------

bool CColumnGuiObj::Init(const CPropBag& bag) {
  // The base reads the bag first; when it fails, no column attribute is read.
  if (!CGuiObject::Init(bag)) return false;
  bag.GetString(L"header_label", m_headerLabel);
  bag.GetString(L"type", m_type);
  bag.GetBool(L"sortable", m_sortable);
  bag.GetBool(L"editable", m_editable);
  bag.GetBool(L"resizable", m_resizable);
  bag.GetInt(L"width", m_width);
  bag.GetInt(L"yoffset", m_yoffset);
  // The grid draws the column; the object itself takes no room.
  m_hidden = true;
  m_interactive = false;
  // Keeps only the position of each axis and clears the rest, so no other axis setting read by the
  // base survives.
  for (GuiAxisSpec& a : m_axis) a = GuiAxisSpec{0, 0, 0, 0, a.position, false, 0, 0, 0, 0, 0, 0};
  return true;
}

// A null name matches any column, which is how BuildColumns asks. The cast matters because the
// result travels as void*: the caller casts it back to IColumnControl*, so it must point at
// exactly that base.
void* CColumnGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (iid != IID_IColumnControl || (name && *name != m_name)) return nullptr;
  return static_cast<IColumnControl*>(this);
}

// ---- Building from the skin ------------------------------------------------------------------

namespace {

// A missing attribute and an empty one both come back as an empty string.
std::wstring Attribute(IGuiObject* object, const wchar_t* name) {
  const std::wstring* v = object->GetStringValue(name);
  return v ? *v : std::wstring();
}

// Looks at direct children only. A null parent gives null, so the result of FindView can be passed
// in unchecked.
IGuiObject* FirstChildTagged(IGuiObject* parent, const wchar_t* tag) {
  for (IGuiObject* c = parent ? parent->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
    if (c->GetTag() == tag) return c;
  return nullptr;
}

// An empty view name picks the first DBGRID_VIEW; a name that matches none gives null.
IGuiObject* FindView(IGuiObject* grid, const std::wstring& view) {
  for (IGuiObject* c = grid ? grid->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
    if (c->GetTag() == L"DBGRID_VIEW" && (view.empty() || c->GetName() == view)) return c;
  return nullptr;
}

}  // namespace

// Must run before BuildColumns, which sizes and fills its index tables from levels. Without a
// schema the old levels stay, but a schema with no usable level leaves them empty and answers
// false.
bool DbGridView::BuildLevels(IGuiObject* grid, const std::wstring& view) {
  IGuiObject* schema = FirstChildTagged(FindView(grid, view), L"DB_SCHEMA");
  if (!schema) return false;
  levels.clear();
  for (IGuiObject* level = schema->GetFirstChild(); level; level = level->GetNextSibling()) {
    if (level->GetTag() != L"DB_LEVEL" || level->GetName().empty()) continue;
    std::vector<std::wstring> names{level->GetName()};
    for (IGuiObject* m = level->GetFirstChild(); m; m = m->GetNextSibling())
      if (m->GetTag() == L"DB_METADATA") names.push_back(m->GetName());
    // A level with a table name but no metadata is dropped, so level numbers count only the kept
    // ones: if the first of two is dropped, the second becomes level 0.
    if (names.size() > 1) levels.push_back(std::move(names));
  }
  if (levels.empty()) return false;
  sortOrder.clear();
  for (const auto& level : levels) {
    std::vector<DbGridSortKey> keys;
    // Starts at 1 because slot 0 holds the table name. The default order is thus every metadata
    // name, ascending, in schema order.
    for (size_t i = 1; i < level.size(); ++i) keys.push_back({true, level[i]});
    sortOrder.push_back(std::move(keys));
  }
  return true;
}

bool DbGridView::BuildColumns(IGuiObject* grid, const std::wstring& view) {
  IGuiObject* layout = FirstChildTagged(FindView(grid, view), L"GRID_LAYOUT");
  if (!layout) return false;
  columns.clear();
  columnDefs.clear();
  for (IGuiObject* c = layout->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetTag() != L"COLUMN" || !c->GetFirstChild()) continue;
    std::vector<DbGridColumnDef> defs;
    for (IGuiObject* m = c->GetFirstChild(); m; m = m->GetNextSibling()) {
      if (m->GetTag() != L"DB_METADATA") continue;
      defs.emplace_back(Attribute(m, L"table"), m->GetName(), Attribute(m, L"name2"), Attribute(m, L"icon"),
                        Attribute(m, L"valign"), Attribute(m, L"suffix"));
    }
    if (defs.empty()) continue;
    auto* control = static_cast<IColumnControl*>(c->GetControl(nullptr, IID_IColumnControl));
    if (!control) continue;
    // Both lists grow together, after the last check that can skip a column, so one index fits
    // both.
    columns.push_back(control);
    columnDefs.push_back(std::move(defs));
  }
  if (columns.empty()) return false;
  size_t n = columns.size();
  widths.assign(n, {});
  sortable.assign(n, false);
  ascending.assign(n, true);
  columnRects.assign(n, GuiRect());
  for (size_t k = 0; k < n; ++k) {
    int32_t w = columns[k]->GetWidth();
    // A width of 0 in the skin makes the column proportional with weight 100; any other value is a
    // fixed width.
    widths[k] = {w == 0, w == 0 ? 100 : w};
    sortable[k] = columns[k]->IsSortable();
  }
  sortColumn = -1;
  nameIndexes.assign(levels.size(), std::vector<int32_t>(n, -1));
  name2Indexes.assign(levels.size(), std::vector<int32_t>(n, -1));
  iconNames.assign(levels.size(), std::vector<std::wstring>(n));
  auto position = [](const std::vector<std::wstring>& level, const std::wstring& name) {
    // Skips the table name and returns an index into DbGridRow::values: in {T, a, b}, b is found
    // at 2 and gives 1. A name that is not there gives -1.
    auto it = std::find(level.begin() + 1, level.end(), name);
    return it == level.end() ? -1 : static_cast<int32_t>(it - level.begin() - 1);
  };
  for (size_t i = 0; i < levels.size(); ++i) {
    for (size_t j = 0; j < n; ++j) {
      // The loop does not stop at a match, so the last definition for a level's table wins.
      for (const DbGridColumnDef& d : columnDefs[j]) {
        if (d.table != levels[i][0]) continue;
        iconNames[i][j] = d.icon;
        nameIndexes[i][j] = position(levels[i], d.name);
        name2Indexes[i][j] = position(levels[i], d.name2);
      }
    }
  }
  return true;
}

// ---- Layout, sorting and resizing ------------------------------------------------------------

bool DbGridView::LayoutColumns(const GuiRect& area) {
  if (columns.empty()) return false;
  columnRects.resize(columns.size());
  int64_t fixed = 0, proportional = 0;
  for (const DbGridColumnWidth& w : widths) (w.proportional ? proportional : fixed) += std::max(w.width, 0);
  // A grid narrower than its fixed columns leaves nothing to share, never a negative width.
  int64_t rest = std::max<int64_t>(int64_t(area.Width()) - fixed, 0);
  int64_t x = area.left;
  for (size_t k = 0; k < columns.size(); ++k) {
    int64_t w = std::max(widths[k].width, 0);
    if (widths[k].proportional) {
      // Dividing what is left by the weight that is left spreads the rounding, so no pixel is
      // lost: 100 pixels over three weights of 100 give 33, then 67 * 100 / 200 = 33, then 34. The
      // test avoids a division by zero when all weights are 0.
      int64_t share = proportional > 0 ? w * rest / proportional : 0;
      rest -= share;
      proportional -= w;
      w = share;
    }
    // Right edges are inclusive, hence the -1; a column of width 0 ends one pixel before it
    // starts.
    columnRects[k] = GuiRect(SaturateInt32(x), area.top, SaturateInt32(x + w - 1), area.bottom);
    x += w;
  }
  return true;
}

// Uses ascending[c] as it stands and does not flip it, so the caller sets the direction first. An
// invalid column changes nothing.
void DbGridView::SetSortColumn(int32_t c) {
  if (!IsColumn(c)) return;
  sortColumn = c;
  sortOrder.clear();
  for (size_t i = 0; i < levels.size(); ++i) {
    const auto& level = levels[i];
    int32_t d = i < nameIndexes.size() && size_t(c) < nameIndexes[i].size() ? nameIndexes[i][c] : -1;
    if (d + 1 >= static_cast<int32_t>(level.size())) d = -1;
    std::vector<DbGridSortKey> keys;
    // The column's own key leads and alone takes its direction: for {T, a, b, c} and d = 1 the
    // order is b, a, c. With d = -1 the level keeps schema order, ascending.
    if (d != -1) keys.push_back({ascending[c], level[d + 1]});
    for (size_t m = 1; m < level.size(); ++m)
      if (int32_t(m) - 1 != d) keys.push_back({true, level[m]});
    sortOrder.push_back(std::move(keys));
  }
}

// Moves the border between columns a and a + 1 to x. The last column has no right neighbour, so
// its border cannot move.
void DbGridView::ResizeColumn(int32_t a, int32_t x) {
  if (a < 0 || a + 1 >= static_cast<int32_t>(columnRects.size())) return;
  GuiRect& left = columnRects[a];
  GuiRect& right = columnRects[a + 1];
  left.right = std::max(x, left.left + 9);
  right.left = left.right + 1;
  // Pushes the border back when the right column gets under 10 pixels: if it ends at 50 and x is
  // 45, it would start at 46, so it starts at 41 and the left one ends at 40.
  if (right.Width() < 10) {
    right.left = right.right - 9;
    left.right = right.left - 1;
  }
  // The proportional flags stay as they are, so for such a column the new pixel width serves as
  // its weight in the next LayoutColumns.
  widths[a].width = left.Width();
  widths[a + 1].width = right.Width();
}

// ---- Values of the rows on screen ------------------------------------------------------------

bool DbGridView::ValueAt(const std::vector<std::vector<int32_t>>& indexes, int32_t row, int32_t column,
                         std::wstring& out) const {
  out.clear();
  // A row outside the fetched ones yields the text NULL and true, unlike a column with no value at
  // this level, which yields false and an empty string.
  if (!OnScreen(row)) {
    out = L"NULL";
    return true;
  }
  const DbGridRow& r = rows[row];
  if (r.level < 0 || r.level >= static_cast<int32_t>(indexes.size()) || !IsColumn(column)) return false;
  int32_t index = indexes[r.level][column];
  if (index == -1) return false;
  // A row with too few values also shows NULL, while a value that is present but empty answers
  // false.
  out = index < static_cast<int32_t>(r.values.size()) ? r.values[index] : L"NULL";
  return !out.empty();
}

bool DbGridView::Value(int32_t row, int32_t column, std::wstring& out) const {
  return ValueAt(nameIndexes, row, column, out);
}

bool DbGridView::SecondValue(int32_t row, int32_t column, std::wstring& out) const {
  return ValueAt(name2Indexes, row, column, out);
}

bool DbGridView::HasSecondLine(int32_t row) const {
  std::wstring v;
  for (size_t c = 0; c < columns.size(); ++c)
    if (SecondValue(row, static_cast<int32_t>(c), v)) return true;
  return false;
}

// The column's definitions are matched to levels by position here (the first for level 0).
const DbGridColumnDef* DbGridView::DefByPosition(int32_t row, int32_t column) const {
  if (!OnScreen(row) || !IsColumn(column)) return nullptr;
  int32_t level = rows[row].level;
  // A column with a single definition has none for level 1, so Valign then gives 0 and Suffix
  // gives null.
  if (level < 0 || level >= static_cast<int32_t>(columnDefs[column].size())) return nullptr;
  return &columnDefs[column][level];
}

int32_t DbGridView::Valign(int32_t row, int32_t column) const {
  const DbGridColumnDef* d = DefByPosition(row, column);
  return d ? d->valign : 0;
}

const std::wstring* DbGridView::Suffix(int32_t row, int32_t column) const {
  const DbGridColumnDef* d = DefByPosition(row, column);
  return d ? &d->suffix : nullptr;
}

// The name may be empty, when no definition of the column matches the level's table. The pointer
// is good only until BuildColumns refills iconNames.
const std::wstring* DbGridView::IconName(int32_t level, int32_t column) const {
  if (level < 0 || level >= static_cast<int32_t>(iconNames.size()) || !IsColumn(column)) return nullptr;
  return &iconNames[level][column];
}

// Goes by depth alone: with two levels, every row of level 0 is a branch, whether or not it has
// children.
bool DbGridView::IsBranch(int32_t row) const {
  return OnScreen(row) && rows[row].level + 1 < static_cast<int32_t>(levels.size());
}

// True only when the flag changed, so a caller can skip needless work. It marks just the copy on
// screen; the feeder is not told.
bool DbGridView::Select(int32_t row) {
  if (!OnScreen(row) || rows[row].selected) return false;
  rows[row].selected = true;
  return true;
}

bool DbGridView::Deselect(int32_t row) {
  if (!OnScreen(row) || !rows[row].selected) return false;
  rows[row].selected = false;
  return true;
}

// The index counts from the first fetched row, not from the start of the list.
int32_t DbGridView::FirstSelected() const {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].selected) return static_cast<int32_t>(i);
  return -1;
}

bool DbGridView::RowsFitSchema() const {
  for (const DbGridRow& r : rows) {
    if (r.level < 0 || r.level >= static_cast<int32_t>(levels.size())) return false;
    // The table name takes one slot of the level, so {T, a, b} calls for exactly two values.
    // BuildLevels keeps no level shorter than two, so the subtraction cannot wrap.
    if (r.values.size() != levels[r.level].size() - 1) return false;
  }
  return true;
}

// A column out of range gives an empty label instead of an error.
std::wstring DbGridView::HeaderLabel(int32_t column) const {
  return IsColumn(column) ? columns[column]->GetHeaderLabel() : std::wstring();
}

std::wstring DbGridView::Type(int32_t column) const {
  return IsColumn(column) ? columns[column]->GetType() : std::wstring();
}

int32_t DbGridView::YOffset(int32_t column) const { return IsColumn(column) ? columns[column]->GetYOffset() : 0; }

}  // namespace GuiLib
