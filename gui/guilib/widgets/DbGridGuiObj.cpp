// The database grid. It holds only the rows on screen and asks its feeder again at every scroll;
// every selection change goes to the feeder first and then to the flags of the rows on screen.
//
// Divisions:
//   Init and actions [Init, ReceiveAction, BindService]
//   Geometry [RecomputePage, ScreenRowAt, ColumnAt, SetRect]
//   Feeder and rows [SetFeeder, Refresh, FetchRows, SetRows, UpdateScroll]
//   Scrolling [ScrollTo, OnWheel]
//   Selection [SelectStep, SelectYPos, ToggleBranch, SortClick]
//   Input [OnKey, OnButtonDown, OnButtonUp, OnDoubleClick, OnDragOver, OnObjectDropped]
//   Invalidation and drawing [Invalidate, Draw, DrawRow]
#include "gui/guilib/widgets/DbGridGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"
#include "gui/guilib/widgets/ResizedImageGuiObj.h"

#include <algorithm>
#include <cstdlib>

namespace GuiLib {

namespace {

const GuiColor kBlack = GuiColor::RGBA(0, 0, 0, 255);
const GuiColor kWhite = GuiColor::RGBA(255, 255, 255, 255);

// The built-in node signs: a 7 by 7 black plus, or minus.
void MakeNodeSign(IBitmap*& holder, bool plus) {
  IBitmap::CreateBitmap(holder);
  if (!holder->Create(7, 7, false)) return;
  holder->Fill(GuiColor());
  holder->FillRectXYWH(0, 3, 7, 1, kBlack);
  if (plus) holder->FillRectXYWH(3, 0, 1, 7, kBlack);
}

bool InRange(int32_t row, int32_t first, int32_t count) {
  return count > 0 && row >= first && int64_t(row) < int64_t(first) + count;
}

// A rendered text: a mask tinted with the colour, any other image blended.
void DrawText(IBitmap* image, IBitmap* target, int32_t x, int32_t y, const GuiRect& clip, const GuiColor& color,
              uint8_t alpha) {
  if (!image || image->IsEmpty()) return;
  GuiRect source;
  image->GetRect(source);
  GuiRect dest = GuiRect::FromXYWH(x, y, source.Width(), source.Height());
  if (image->GetBitsPerPixel() == 8)
    image->MaskToClipped(target, dest, source, clip, color, static_cast<uint8_t>(color.a * alpha / 255));
  else
    image->BlendToClipped(target, dest, source, clip, alpha);
}

void DrawImage(IBitmap* image, IBitmap* target, int32_t x, int32_t y, const GuiRect& clip, uint8_t alpha,
               bool dodge = false) {
  if (!image || image->IsEmpty()) return;
  GuiRect source;
  image->GetRect(source);
  GuiRect dest = GuiRect::FromXYWH(x, y, source.Width(), source.Height());
  if (dodge)
    image->DodgeToClipped(target, dest, source, clip, alpha);
  else
    image->BlendToClipped(target, dest, source, clip, alpha);
}

}  // namespace

CDbGridGuiObj::CDbGridGuiObj() {
  MakeNodeSign(m_openNode, true);
  MakeNodeSign(m_closeNode, false);
}

CDbGridGuiObj::~CDbGridGuiObj() {
  if (m_persistView && m_app && !m_name.empty())
    m_app->SetPersistentString(L"//WINDOW/DBGRID/" + m_name, L"view", m_currentView);
  IBitmap::ReleaseBitmap(m_textBitmap);
  IBitmap::ReleaseBitmap(m_text2Bitmap);
  IBitmap::ReleaseBitmap(m_openNode);
  IBitmap::ReleaseBitmap(m_closeNode);
  IBitmap::ReleaseBitmap(m_sortAscending);
  IBitmap::ReleaseBitmap(m_sortDescending);
  for (int i = 0; i < 10; ++i) {
    IBitmap::ReleaseBitmap(m_openNodes[i]);
    IBitmap::ReleaseBitmap(m_closeNodes[i]);
  }
}

// ---- Init and actions ------------------------------------------------------------------------

void CDbGridGuiObj::LoadNodeImages(const CPropBag& bag) {
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  auto load = [&](const std::wstring& attribute, IBitmap*& holder) {
    std::wstring file;
    if (!bag.GetString(attribute, file)) return;
    IBitmap* image = nullptr;
    if (IBitmap::LoadImageFile(image, dir, file, false) && !image->IsEmpty()) {
      IBitmap::ReleaseBitmap(holder);
      holder = image;
    } else {
      IBitmap::ReleaseBitmap(image);
    }
  };
  load(L"file_sort_ascending_image", m_sortAscending);
  load(L"file_sort_descending_image", m_sortDescending);
  load(L"file_open_node_image", m_openNode);
  load(L"file_close_node_image", m_closeNode);
  for (int i = 0; i < 10; ++i) {
    load(L"file_open_node_image" + std::to_wstring(i + 1), m_openNodes[i]);
    load(L"file_close_node_image" + std::to_wstring(i + 1), m_closeNodes[i]);
  }
}

void CDbGridGuiObj::ReadStyles(const CPropBag& bag, bool atInit) {
  bool changed = m_style.Load(bag, nullptr, !atInit);
  changed = m_line2Style.Load(bag, L"line2", !atInit) || changed;
  changed = m_specialStyle.Load(bag, L"special", !atInit) || changed;
  for (int i = 0; i < 10; ++i) {
    if (atInit) {
      m_expandedStyles[i] = m_style;
      m_expandedStyles[i].Load(bag, (L"expanded" + std::to_wstring(i)).c_str(), false);
    } else {
      m_expandedStyles[i].Load(bag, nullptr, true);
    }
  }
  m_defaultFontHeight = m_style.height;
  if (changed && !atInit) {
    RecomputePage();
    Invalidate();
    LayoutDirty();
  }
}

bool CDbGridGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  for (CGuiResizableImage* image :
       {&m_selectedRowImage, &m_inactiveSelectedRowImage, &m_backgroundImage, &m_headerImage, &m_headerSelectedImage})
    image->SetImageDirectory(dir);
  std::wstring text;
  if (bag.GetString(L"DbFeeder", text) && m_app) {
    if (auto* service = static_cast<IDbFeederService*>(m_app->QueryService(text, IID_IDbFeederService))) {
      m_feederService = service;
      service->Bind(static_cast<IDatabaseControl3*>(this), IID_IDatabaseControl3);
    }
  }
  bag.GetBool(L"use_scr_2_scr_blts", m_screenBlits);
  bag.GetBool(L"event_double_click_and_enter_key", m_eventsForDoubleClickAndEnter);
  bag.GetBool(L"do_not_clip_last_line", m_doNotClipLastLine);
  auto cursor = [&](const wchar_t* attribute, ICursor*& out) {
    std::wstring name;
    if (!bag.GetString(attribute, name) || !m_app) return;
    if (auto* control = static_cast<ICursorControl*>(m_app->GetControl(name, IID_ICursorControl)))
      out = control->GetCursor();
  };
  cursor(L"column_resize_cursor", m_resizeCursor);
  cursor(L"drag_and_drop_cursor", m_dragCursor);
  cursor(L"cant_drag_and_drop_cursor", m_noDragCursor);
  bag.GetInt(L"pre_leading_icon_space", m_iconSpaceBefore);
  bag.GetInt(L"post_leading_icon_space", m_iconSpaceAfter);
  bag.GetBool(L"persist_view", m_persistView);
  bag.GetInt(L"row_height", m_rowHeightAttribute);
  bag.GetBool(L"show_dnd_insertion_point", m_showInsertionPoint);
  bag.GetBool(L"allow_inter_drag_and_drop", m_allowInterDrop);
  bag.GetBool(L"allow_intra_drag_and_drop", m_allowIntraDrop);
  bag.GetInt(L"tree_offset", m_treeOffset);
  m_selectedRowImage.Load(bag, L"selected_row");
  m_inactiveSelectedRowImage.Load(bag, L"inactive_selected_row");
  m_backgroundImage.Load(bag, L"background");
  bag.GetString(L"current_view", m_currentView);
  LoadNodeImages(bag);
  bag.GetColor(L"BgColor", m_bgColor);
  bag.GetString(L"scrollbar", m_scrollbarName);
  m_headerImage.Load(bag, L"header");
  m_headerSelectedImage.Load(bag, L"header_selected");
  m_headerStyle.Load(bag, L"header", false);
  int32_t w = 0, h = 0;
  m_headerStyle.Measure(w, h, L"My", false);
  m_headerImage.AddInsideMargins(h, w);
  m_headerHeight = std::max(h, 0);
  ReadStyles(bag, true);
  int32_t row;
  if (bag.GetInt(L"selected_row", row)) {
    m_view.Select(row);
    m_anchorRow = std::max(m_topRow, 0) + row;
  }
  bag.GetBool(L"show_headers", m_showHeaders);
  bag.GetBool(L"use_late_binding_to_feeder", m_lateBinding);
  if (m_persistView && m_app && !m_name.empty())
    if (const std::wstring* stored = m_app->GetPersistentString(L"//WINDOW/DBGRID/" + m_name, L"view"))
      m_currentView = *stored;
  RecomputePage();
  Invalidate();
  return true;
}

void CDbGridGuiObj::PostInit() {
  CGuiObject::PostInit();
  Invalidate();
  m_view.rows.clear();
  if (m_feederService) SetFeeder(m_feederService->GetFeeder());
  if (!m_view.BuildLevels(this, m_currentView)) m_view.BuildLevels(this, L"");
  if (!m_view.BuildColumns(this, m_currentView)) m_view.BuildColumns(this, L"");
  GuiRect r;
  GetRect(r);
  m_view.LayoutColumns(GuiRect(r.left, r.top + GetHeaderHeight(), r.right, r.bottom));
}

bool CDbGridGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring event;
  if (bag.GetString(L"fire.event", event)) {
    int32_t f = m_view.FirstSelected();
    if (event == L"clearall") {
      DetachFeeder();
    } else if (event == L"pgup") {
      PageUp();
    } else if (event == L"pgdown") {
      PageDown();
    } else if (event == L"stepup") {
      StepUp();
    } else if (event == L"stepdown") {
      StepDown();
    } else if (event == L"selectup") {
      SelectUp();
    } else if (event == L"selectdown") {
      SelectDown();
    } else if (event == L"selectpagedown") {
      if (m_topRow < GetMaxTop()) SelectPage(std::max(std::min(m_topRow + m_pageRows, m_rowCount - m_pageRows), 0));
    } else if (event == L"selectpageup") {
      SelectPage(std::max(m_topRow - m_pageRows, 0));
    } else if (event == L"selectypos") {
      int32_t y;
      if (bag.GetInt(L"ypos", y)) SelectYPos(y);
    } else if (event == L"execute") {
      if (m_feeder) {
        if (m_view.IsBranch(f))
          ToggleBranch(f);
        else
          m_feeder->Execute();
      }
    } else if (event == L"delete") {
      if (m_feeder) m_feeder->DeleteSelected();
    } else if (event == L"open") {
      if (m_feeder && m_view.IsBranch(f) && !m_view.IsExpanded(f)) m_feeder->Expand(m_topRow + f, f);
    } else if (event == L"close") {
      if (m_feeder && m_view.IsBranch(f) && m_view.IsExpanded(f)) m_feeder->Collapse(m_topRow + f, f);
    } else if (event == L"toggle_open") {
      if (m_feeder && m_view.IsBranch(f)) ToggleBranch(f);
    } else if (event == L"SelectedRowIsSpecialRow") {
      int32_t old = m_specialRow;
      m_specialRow = m_topRow + f;
      RedrawRow(old - m_topRow);
      RedrawRow(m_specialRow - m_topRow);
    }
  }
  std::wstring text;
  if (bag.GetString(L"file_selected_row_image", text) && m_selectedRowImage.Load(bag, L"selected_row")) {
    GuiRect r;
    GetRect(r);
    m_selectedRowImage.Resize(r.Width(), m_rowHeight);
    for (int32_t i = 0; i < static_cast<int32_t>(m_view.rows.size()); ++i)
      if (m_view.rows[i].selected) RedrawRow(i);
  }
  if (bag.GetString(L"execute.command", text) && m_feeder) m_feeder->ExecuteCommand(text, bag);
  int32_t n;
  if (bag.GetInt(L"special_row", n)) m_specialRow = n;
  if (bag.GetString(L"feeder", text)) BindService(text);
  if (bag.GetString(L"current_view", text) && text != m_currentView) {
    m_currentView = text;
    m_topRow = 0;
    FullRefresh();
  }
  if (bag.GetInt(L"selected_row", n)) {
    m_view.Select(n);
    m_anchorRow = std::max(m_topRow, 0) + n;
  }
  bool flag;
  if (bag.GetBool(L"selected", flag) && flag != m_active) {
    m_active = flag;
    CGuiObject::Invalidate();
    if (flag && m_view.rows.empty()) FireEvent(L"selected.empty.grid", nullptr);
  }
  if (bag.GetInt(L"row_height", n) && n != m_rowHeightAttribute) {
    m_rowHeightAttribute = n;
    RecomputePage();
    Invalidate();
    LayoutDirty();
  }
  ReadStyles(bag, false);
  return CGuiObject::ReceiveAction(bag);
}

bool CDbGridGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (CGuiObject::GetRunTimePropValue(name, out)) return true;
  if (name == L"!drop.source") {
    out = m_dropSource;
  } else if (name == L"!drop.insertion.index") {
    out = CPropBag::FormatInt(m_dropInsertionIndex);
  } else if (name == L"!right.click.position") {
    GuiPoint screen;
    if (m_window) m_window->GetScreenPosition(screen);
    out = CPropBag::FormatPoint({m_rightClickPoint.x + screen.x, m_rightClickPoint.y + screen.y});
  } else {
    return false;
  }
  return true;
}

void* CDbGridGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  if (iid == IID_IDatabaseControl) return static_cast<IDatabaseControl*>(this);
  if (iid == IID_IDatabaseControl2) return static_cast<IDatabaseControl2*>(this);
  if (iid == IID_IDatabaseControl3) return static_cast<IDatabaseControl3*>(this);
  return nullptr;
}

void CDbGridGuiObj::SetHidden(bool hidden) { SendHidden(*this, hidden); }

void CDbGridGuiObj::BindService(const std::wstring& name) {
  auto* service = m_app ? static_cast<IDbFeederService*>(m_app->QueryService(name, IID_IDbFeederBinding)) : nullptr;
  if (!service) return;
  DetachFeeder();
  bool bound = service->Bind(static_cast<IDatabaseControl3*>(this), IID_IDatabaseControl3) ||
               service->Bind(static_cast<IDatabaseControl2*>(this), IID_IDatabaseControl2) ||
               service->Bind(static_cast<IDatabaseControl*>(this), IID_IDatabaseControl);
  m_feeder = bound ? service->GetFeeder() : nullptr;
  FullRefresh();
}

// ---- Geometry --------------------------------------------------------------------------------

// A row height of 0 (no "row_height" and a font of no height) gives no rows to show, and every
// position-to-row step below checks for it.
void CDbGridGuiObj::RecomputePage() {
  int32_t oldPage = m_pageRows;
  m_rowHeight = m_rowHeightAttribute > 0 ? m_rowHeightAttribute : m_defaultFontHeight;
  GuiRect r;
  GetRect(r);
  int64_t body = std::max<int64_t>(int64_t(r.Height()) - GetHeaderHeight(), 0);
  if (m_rowHeight <= 0) {
    m_pageRows = m_wholeRows = 0;
  } else {
    m_wholeRows = static_cast<int32_t>(body / m_rowHeight);
    m_pageRows = m_doNotClipLastLine ? m_wholeRows : static_cast<int32_t>((body + m_rowHeight - 1) / m_rowHeight);
  }
  if (m_feeder) m_feeder->OnDisplayChanged(m_topRow, oldPage, m_topRow, m_pageRows);
}

int32_t CDbGridGuiObj::GetMaxTop() const { return m_rowCount - (m_doNotClipLastLine ? m_pageRows : m_wholeRows); }

int32_t CDbGridGuiObj::LastVisible() const { return std::min(m_topRow + m_pageRows - 1, m_rowCount - 1); }

bool CDbGridGuiObj::InHeader(int32_t y) const {
  GuiRect r;
  const_cast<CDbGridGuiObj*>(this)->GetRect(r);
  return y >= r.top && y < r.top + GetHeaderHeight();
}

int32_t CDbGridGuiObj::ScreenRowAt(int32_t y) const {
  GuiRect r;
  const_cast<CDbGridGuiObj*>(this)->GetRect(r);
  int32_t offset = y - r.top - GetHeaderHeight();
  if (m_rowHeight <= 0 || offset < 0) return -1;
  return offset / m_rowHeight;
}

int32_t CDbGridGuiObj::ColumnAt(int32_t x) const {
  for (size_t k = 0; k < m_view.columnRects.size(); ++k)
    if (x >= m_view.columnRects[k].left && x <= m_view.columnRects[k].right) return static_cast<int32_t>(k);
  return -1;
}

int32_t CDbGridGuiObj::InsertionAt(int32_t y) const {
  if (m_view.rows.empty() || m_rowHeight <= 0 || m_topRow < 0) return -1;
  GuiRect r;
  const_cast<CDbGridGuiObj*>(this)->GetRect(r);
  int32_t offset = std::max(y - r.top - GetHeaderHeight(), 0);
  int32_t i = offset / m_rowHeight + m_topRow;
  int32_t last = LastVisible();
  if (last < i) return last + 1;
  return offset % m_rowHeight > m_rowHeight / 2 ? i + 1 : i;
}

int32_t CDbGridGuiObj::BorderAt(int32_t x) const {
  int32_t k = ColumnAt(x);
  if (k < 0) return -1;
  int32_t last = static_cast<int32_t>(m_view.columnRects.size()) - 1;
  const GuiRect& c = m_view.columnRects[k];
  int32_t border = -1;
  if (k > 0 && x - c.left < 5)
    border = k - 1;
  else if (k < last && c.right - x < 5)
    border = k;
  return border >= 0 && m_view.Proportional(border) ? border : -1;
}

IBitmap* CDbGridGuiObj::NodeImage(int32_t level, bool expanded) const {
  IBitmap* byLevel = level >= 0 && level < 10 ? (expanded ? m_closeNodes[level] : m_openNodes[level]) : nullptr;
  if (byLevel && !byLevel->IsEmpty()) return byLevel;
  return expanded ? m_closeNode : m_openNode;
}

bool CDbGridGuiObj::OnNodeImage(int32_t screenRow, int32_t x) {
  if (!m_view.IsBranch(screenRow)) return false;
  const DbGridRow& row = m_view.rows[screenRow];
  IBitmap* image = NodeImage(row.level, row.expanded);
  if (!image) return false;
  GuiRect r;
  GetRect(r);
  int32_t left = (m_view.columnRects.empty() ? r.left : m_view.columnRects[0].left) + m_treeOffset * row.level + 5;
  return x >= left && x < left + image->GetWidth();
}

bool CDbGridGuiObj::SetRect(const GuiRect& rect) {
  int32_t oldTop = m_topRow, oldPage = m_pageRows;
  bool lastWasVisible = m_rowCount > 0 && m_topRow >= 0 && m_topRow + m_pageRows >= m_rowCount;
  bool ok = CGuiObject::SetRect(rect);
  int32_t header = GetHeaderHeight();
  if (rect.Width() > 0 && rect.Height() - header > 0) m_backgroundImage.Resize(rect.Width(), rect.Height() - header);
  RecomputePage();
  if (m_rowHeight > 0) {
    m_selectedRowImage.Resize(rect.Width(), m_rowHeight);
    m_inactiveSelectedRowImage.Resize(rect.Width(), m_rowHeight);
  }
  if (m_pageRows > oldPage && lastWasVisible) m_topRow = std::max(0, m_rowCount - m_pageRows);
  UpdateScroll();
  m_view.LayoutColumns(GuiRect(rect.left, rect.top + header, rect.right, rect.bottom));
  // Rows are fetched again unless the same window of rows still fills the page.
  if (m_topRow != oldTop || m_pageRows != oldPage) Refresh();
  return ok;
}

// ---- Feeder and rows -------------------------------------------------------------------------

void CDbGridGuiObj::SetFeeder(IDatabaseControlFeeder* feeder) {
  DetachFeeder();
  m_feeder = feeder;
  FullRefresh();
}

void CDbGridGuiObj::DetachFeeder() {
  m_feeder = nullptr;
  m_rowCount = 0;
  m_topRow = -1;
  m_view.rows.clear();
  CGuiObject::Invalidate();
}

void CDbGridGuiObj::FullRefresh() {
  if (!m_feeder) return;
  CGuiObject::Invalidate();
  m_view.rows.clear();
  m_view.BuildLevels(this, m_currentView);
  m_view.BuildColumns(this, m_currentView);
  m_feeder->SetSchema(m_view.levels);
  if (m_feeder) m_feeder->SetSortOrder(m_view.sortOrder);
  GuiRect r;
  GetRect(r);
  m_view.LayoutColumns(GuiRect(r.left, r.top + GetHeaderHeight(), r.right, r.bottom));
  Refresh();
}

void CDbGridGuiObj::Refresh() {
  if (!m_feeder) return;
  CGuiObject::Invalidate();
  m_rowCount = m_feeder->GetRowCount();
  if (m_rowCount > 0) {
    if (m_topRow < 0) m_topRow = 0;
    // A list shorter than the page shows from its first row.
    int32_t maxTop = std::max(GetMaxTop(), 0);
    if (m_topRow > maxTop) m_topRow = maxTop;
  } else if (m_rowCount == 0) {
    m_view.rows.clear();
    UpdateScroll();
    return;
  }
  FetchRows();
}

void CDbGridGuiObj::FetchRows() {
  if (!m_feeder) return;
  if (m_rowCount > 0 && m_topRow >= 0) {
    int32_t count = std::min(m_pageRows, m_rowCount - m_topRow);
    if (count < 1) return;
    m_view.rows.clear();
    if (m_feeder->SyncGetConsecutiveDbRequestRows(m_topRow, count, m_view.rows))
      AcceptRows();
    else if (m_feeder)
      m_feeder->Query(m_topRow, count);
  } else if (m_rowCount == -1) {
    if (m_topRow < 0) m_topRow = 0;
    if (m_pageRows > 0) m_feeder->Query(m_topRow, m_pageRows);
  }
}

bool CDbGridGuiObj::AcceptRows() {
  if (m_view.RowsFitSchema()) {
    UpdateScroll();
    Invalidate();
    return true;
  }
  m_view.rows.clear();
  m_rowCount = 0;
  RecomputePage();
  CGuiObject::Invalidate();
  return false;
}

void CDbGridGuiObj::RowsDelivered(int32_t tag) {
  AcceptRows();
  if (m_feeder) m_feeder->OnRowsChanged(tag);
}

void CDbGridGuiObj::SetRows(int32_t tag, int32_t, int32_t, const std::vector<DbGridRow>& rows) {
  m_view.rows = rows;
  RowsDelivered(tag);
}

void CDbGridGuiObj::SetRowsAndCount(int32_t tag, int32_t rowCount, int32_t topRow, int32_t,
                                    const std::vector<DbGridRow>& rows) {
  m_rowCount = rowCount;
  m_topRow = topRow;
  m_view.rows = rows;
  RowsDelivered(tag);
}

void CDbGridGuiObj::RowChanged(int32_t tag, int32_t, int32_t) {
  CGuiObject::Invalidate();
  if (m_feeder) m_feeder->OnRowsChanged(tag);
}

int32_t CDbGridGuiObj::EnsureVisible(int32_t row, int32_t position) {
  if (row < m_rowCount && position < m_pageRows) ScrollTo(row - position);
  return position;
}

CPropBag CDbGridGuiObj::ScrollBag() const {
  CPropBag bag;
  bag.SetInt(L"top_displayed_row", m_topRow);
  bag.SetInt(L"num_displayable_rows", m_pageRows);
  bag.SetInt(L"first_selected_row", FirstSelectedAbsolute());
  return bag;
}

int32_t CDbGridGuiObj::FirstSelectedAbsolute() const {
  int32_t f = m_view.FirstSelected();
  return f >= 0 ? m_topRow + f : m_topRow - 1;
}

void CDbGridGuiObj::UpdateScroll() {
  if (!m_scrollbarName.empty() && m_app) {
    if (auto* bar = static_cast<IScrollbarControl*>(m_app->GetControl(m_scrollbarName, IID_IScrollbarControl))) {
      bar->SetScrollable(this);
      if (m_rowCount >= 0)
        bar->SetScrollInfo(1, m_pageRows, m_doNotClipLastLine ? m_rowCount : m_rowCount + 1, m_topRow);
    }
  }
  CPropBag bag = ScrollBag();
  const wchar_t* up = L"not.scrollable.up";
  const wchar_t* down = L"not.scrollable.down";
  if (m_rowCount >= 0) {
    GuiRect r;
    GetRect(r);
    int32_t body = std::max(r.Height() - GetHeaderHeight(), 0);
    int64_t n = m_rowCount;
    if (!m_doNotClipLastLine && m_rowHeight > 0 && body % m_rowHeight != 0) ++n;
    if (m_pageRows < n) {
      if (m_topRow >= 1) up = L"scrollable.up";
      if (int64_t(m_topRow) + m_pageRows < n) down = L"scrollable.down";
    }
  }
  FireEvent(up, &bag);
  FireEvent(down, &bag);
}

// ---- Scrolling -------------------------------------------------------------------------------

void CDbGridGuiObj::ScrollTo(int32_t row) {
  if (m_rowCount <= 0) return;
  row = std::clamp(row, 0, std::max(GetMaxTop(), 0));
  if (row == m_topRow) return;
  m_topRow = row;
  FetchRows();
}

void CDbGridGuiObj::PageUp() {
  if (m_topRow == 0)
    FireEvent(L"paged.off.top", nullptr);
  else
    ScrollTo(m_topRow - m_pageRows);
}

void CDbGridGuiObj::StepUp() {
  if (m_topRow == 0)
    FireEvent(L"stepped.off.top", nullptr);
  else
    ScrollTo(m_topRow - 1);
}

void CDbGridGuiObj::OnWheel(int32_t, int32_t, int32_t notches) {
  int32_t step = m_pageRows / 5;
  if (step < 1 || notches == 0) return;
  int64_t times = int64_t(std::abs(int64_t(notches))) * step;
  // A turn of more steps than the list has rows takes as many as it has, and one more.
  times = std::min<int64_t>(times, int64_t(std::max(m_rowCount, 0)) + 1);
  for (int64_t i = 0; i < times; ++i) notches > 0 ? StepUp() : StepDown();
}

// ---- Selection -------------------------------------------------------------------------------

void CDbGridGuiObj::Select(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount,
                           bool rightClick) {
  if (!m_feeder) return;
  m_feeder->SelectRows(selectFirst, selectCount, deselectFirst, deselectCount, false, rightClick);
  for (int32_t i = 0; i < static_cast<int32_t>(m_view.rows.size()); ++i) {
    DbGridRow& row = m_view.rows[i];
    bool was = row.selected;
    int32_t at = m_topRow + i;
    if (InRange(at, deselectFirst, deselectCount)) row.selected = false;
    if (InRange(at, selectFirst, selectCount)) row.selected = true;
    if (row.selected != was) RedrawRow(i);
  }
}

void CDbGridGuiObj::SelectStep(int32_t target) {
  m_anchorRow = target;
  Select(target, 1, 0, m_rowCount, false);
  if (target < m_topRow) {
    m_blitDown = m_screenBlits;
    ScrollTo(target);
  } else if (target > LastVisible()) {
    m_blitUp = m_screenBlits;
    ScrollTo(target - m_pageRows + 1);
  }
  m_blitUp = m_blitDown = false;
}

void CDbGridGuiObj::SelectDown() {
  if (m_rowCount <= 0) return;
  int32_t f = m_view.FirstSelected();
  // The selection on the last row of the list goes no further.
  if (f >= 0 && m_topRow + f >= m_rowCount - 1) {
    FireEvent(L"selected.off.bottom", nullptr);
    return;
  }
  SelectStep(std::min(f >= 0 ? m_topRow + f + 1 : m_topRow, m_rowCount - 1));
}

void CDbGridGuiObj::SelectUp() {
  if (m_rowCount <= 0) return;
  int32_t f = m_view.FirstSelected();
  if (m_topRow == 0 && f == 0) {
    FireEvent(L"selected.off.top", nullptr);
    return;
  }
  SelectStep(f >= 0 ? std::max(m_topRow + f - 1, 0) : m_topRow);
}

void CDbGridGuiObj::SelectPage(int32_t newTop) {
  Select(newTop, 1, FirstSelectedAbsolute(), 1, false);
  EnsureVisible(newTop, 0);
}

void CDbGridGuiObj::SelectYPos(int32_t y) {
  if (IsHidden() || m_topRow < 0 || m_rowHeight <= 0) return;
  GuiRect r;
  GetRect(r);
  int32_t left = m_view.columnRects.empty() ? r.left : m_view.columnRects[0].left;
  if (!r.Contains(left, y) || InHeader(y)) return;
  int32_t row = ScreenRowAt(y);
  if (row < 0 || int64_t(m_topRow) + row >= m_rowCount) return;
  CPropBag bag;
  bag.SetInt(L"row", row);
  bag.SetInt(L"level", m_view.OnScreen(row) ? m_view.rows[row].level : 0);
  bool opens = m_view.IsBranch(row);
  bag.SetBool(L"opens", opens);
  if (opens) bag.SetBool(L"open", m_view.IsExpanded(row));
  if (m_view.IsSelected(row)) {
    FireEvent(L"clicked.on.selected.row", &bag);
    return;
  }
  Select(m_topRow + row, 1, 0, m_rowCount, false);
  m_anchorRow = m_topRow + row;
  FireEvent(L"selected.row", &bag);
}

void CDbGridGuiObj::ToggleBranch(int32_t row) {
  if (!m_feeder || !m_view.IsBranch(row)) return;
  if (m_view.IsExpanded(row))
    m_feeder->Collapse(m_topRow + row, row);
  else
    m_feeder->Expand(m_topRow + row, row);
}

void CDbGridGuiObj::SortClick(int32_t column) {
  if (!m_feeder || !m_view.Sortable(column)) return;
  if (column == m_view.sortColumn) m_view.ascending[column] = !m_view.ascending[column];
  m_view.SetSortColumn(column);
  if (m_window) {
    GuiRect r;
    GetRect(r);
    m_window->Invalidate(GuiRect(r.left, r.top, r.right, r.top + GetHeaderHeight() - 1));
    m_window->Repaint();
  }
  m_feeder->SetSortOrder(m_view.sortOrder);
  Refresh();
}

// ---- Input -----------------------------------------------------------------------------------

void CDbGridGuiObj::OnKey(int32_t key) {
  if (key == kKeyEscape) {
    CGuiObject::OnKey(key);
    return;
  }
  if (!m_feeder) return;
  bool ctrl = m_window && m_window->IsCtrlDown();
  int32_t anchor = m_anchorRow - m_topRow;  // the anchor's place among the rows on screen
  switch (static_cast<uint16_t>(key)) {
    case kKeyBackspace:
    case kKeyDelete:
      m_feeder->DeleteSelected();
      break;
    case kKeyEnter:
      if (m_eventsForDoubleClickAndEnter)
        FireEvent(L"enter.pressed.row", nullptr);
      else
        m_feeder->Execute();
      break;
    case kKeyUp:
      SelectUp();
      break;
    case kKeyDown:
      SelectDown();
      break;
    case kKeyLeft:
    case kKeyPadMinus:
      if (m_anchorRow >= 0 && m_view.IsBranch(anchor) && m_view.IsExpanded(anchor))
        m_feeder->Collapse(m_anchorRow, anchor);
      break;
    case kKeyRight:
    case kKeyPadPlus:
      if (m_anchorRow >= 0 && m_view.IsBranch(anchor) && !m_view.IsExpanded(anchor))
        m_feeder->Expand(m_anchorRow, anchor);
      break;
    case 'A':
    case 'a':
      if (ctrl) Select(0, m_rowCount, 0, 0, false);
      break;
    case 'R':
    case 'r':
      if (ctrl) Select(0, 0, 0, m_rowCount, false);
      break;
    case kKeyPageUp:
      PageUp();
      break;
    case kKeyPageDown:
      PageDown();
      break;
    default:
      break;
  }
}

void CDbGridGuiObj::OnButtonDown(int32_t x, int32_t y, int32_t button) {
  if (!m_interactive) return;
  m_pressTaken = false;
  if (InHeader(y)) {
    m_pressTaken = true;
    int32_t border = button == 1 ? BorderAt(x) : -1;
    if (border >= 0) {
      m_resizingColumn = border;
      if (m_window) {
        m_window->SetMouseCapture(this);
        m_window->SetCursor(m_resizeCursor);
      }
    }
    return;
  }
  if (m_topRow < 0) return;
  int32_t row = ScreenRowAt(y);
  if (row < 0) return;
  int32_t clicked = m_topRow + row;
  if (button == 2) {
    if (!m_view.IsSelected(row)) {
      Select(clicked, 1, 0, m_rowCount, false);
      m_anchorRow = clicked;
    }
    m_rightClickPoint = {x, y};
    FireEvent(m_view.IsBranch(row) ? L"right.click.branch" : L"right.click.leaf", nullptr);
    Select(clicked, 1, 0, m_rowCount, true);
    return;
  }
  if (button != 1) return;
  if (OnNodeImage(row, x)) {
    ToggleBranch(row);
    m_pressTaken = true;
    return;
  }
  bool ctrl = m_window && m_window->IsCtrlDown();
  bool shift = m_window && m_window->IsShiftDown();
  if (shift && m_anchorRow >= 0) {
    Select(std::min(m_anchorRow, clicked), std::abs(m_anchorRow - clicked) + 1, 0, ctrl ? 0 : m_rowCount, false);
    m_anchorRow = clicked;
  } else if (!ctrl && !m_view.IsSelected(row)) {
    Select(clicked, 1, 0, m_rowCount, false);
    m_anchorRow = clicked;
  }
  if (!ctrl) {
    m_pressPoint = {x, y};
    m_buttonPressed = true;
  }
}

void CDbGridGuiObj::OnButtonUp(int32_t x, int32_t y, int32_t button) {
  if (button != 1) return;
  m_buttonPressed = false;
  if (m_resizingColumn >= 0) {
    m_resizingColumn = -1;
    if (m_window) {
      m_window->ReleaseMouseCapture(this);
      m_window->SetCursor(nullptr);
    }
    m_pressTaken = false;
    return;
  }
  if (m_dragging) {
    if (m_insertionIndex >= 0) {
      if (m_feeder) m_feeder->MoveSelectedRows(m_insertionIndex);
      RedrawAround(m_insertionIndex);
      m_insertionIndex = -1;
    }
    if (m_window) m_window->ReleaseMouseCapture(this);
    m_dragging = false;
    m_pressTaken = false;
    return;
  }
  if (InHeader(y)) {
    m_pressTaken = false;
    SortClick(ColumnAt(x));
    return;
  }
  bool taken = m_pressTaken;
  m_pressTaken = false;
  if (taken || m_topRow < 0) return;
  int32_t screen = ScreenRowAt(y);
  if (screen < 0) return;
  int32_t row = m_topRow + screen;
  bool ctrl = m_window && m_window->IsCtrlDown();
  bool shift = m_window && m_window->IsShiftDown();
  if (ctrl) {
    if (m_view.IsSelected(screen))
      Select(0, 0, row, 1, false);
    else
      Select(row, 1, 0, 0, false);
    m_anchorRow = row;
  } else if (!shift) {
    Select(row, 1, 0, m_rowCount, false);
  }
}

void CDbGridGuiObj::OnDoubleClick(int32_t x, int32_t y, int32_t button) {
  if (button != 1) {
    CGuiObject::OnDoubleClick(x, y, button);
    return;
  }
  if (!m_feeder || m_topRow < 0) return;
  if (InHeader(y)) {
    SortClick(ColumnAt(x));
    return;
  }
  int32_t row = ScreenRowAt(y);
  if (row < 0) return;
  if (m_view.IsBranch(row) && (m_eventsForDoubleClickAndEnter || OnNodeImage(row, x))) {
    ToggleBranch(row);
    return;
  }
  if (m_rowCount >= 1) FireEvent(L"MouseLButtonDown", nullptr);
  if (int64_t(m_topRow) + row < m_rowCount) {
    if (m_eventsForDoubleClickAndEnter)
      FireEvent(L"double.click.row", nullptr);
    else if (m_feeder)
      m_feeder->DoubleClick(m_topRow + row, row);
  }
}

void CDbGridGuiObj::OnSetCursor(int32_t x, int32_t y) {
  if (m_resizingColumn >= 0) {
    m_view.ResizeColumn(m_resizingColumn, x);
    CGuiObject::Invalidate();
    return;
  }
  if (m_buttonPressed && (std::abs(x - m_pressPoint.x) > 4 || std::abs(y - m_pressPoint.y) > 4)) {
    m_buttonPressed = false;
    m_dragging = true;
    if (m_window) {
      m_window->SetMouseCapture(this);
      m_window->BeginDrag(reinterpret_cast<intptr_t>(static_cast<IGuiObject*>(this)));
      m_window->SetCursor(m_allowInterDrop || m_allowIntraDrop ? m_dragCursor : m_noDragCursor);
    }
    return;
  }
  if (m_dragging) {
    OnDragOver(x, y);
    return;
  }
  if (InHeader(y) && BorderAt(x) >= 0 && m_window) {
    m_window->SetCursor(m_resizeCursor);
    return;
  }
  CGuiObject::OnSetCursor(x, y);
}

// An own drag always tracks its insertion point; an outside one only with the marker shown.
void CDbGridGuiObj::OnDragOver(int32_t, int32_t y) {
  if (!m_dragging && !m_showInsertionPoint) return;
  int32_t index = InsertionAt(y);
  if (index == m_insertionIndex) return;
  RedrawAround(m_insertionIndex);
  m_insertionIndex = index;
  RedrawAround(index);
}

void CDbGridGuiObj::OnDragLeave() {
  if (m_insertionIndex < 0) return;
  RedrawAround(m_insertionIndex);
  m_insertionIndex = -1;
}

bool CDbGridGuiObj::CanAcceptDrop(int32_t, int32_t, intptr_t payload) {
  return payload == reinterpret_cast<intptr_t>(static_cast<IGuiObject*>(this)) ? m_allowIntraDrop : m_allowInterDrop;
}

void CDbGridGuiObj::OnObjectDropped(int32_t, int32_t y, intptr_t payload) {
  auto* source = reinterpret_cast<IGuiObject*>(payload);
  int32_t index = InsertionAt(y);
  m_dropSource = source ? source->GetName() : std::wstring();
  m_dropInsertionIndex = index < 0 ? 0 : index;
  // The window leaves the grid before the drop; a drop of its own rows keeps the point for the
  // release that follows.
  if (source == static_cast<IGuiObject*>(this) && m_dragging) m_insertionIndex = index;
  FireEvent(L"internal.drop", nullptr);
}

void CDbGridGuiObj::OnFilesDropped(int32_t x, int32_t y, const std::vector<std::wstring>& files) {
  if (!m_feeder || m_rowHeight < 1) return;
  int32_t row = 0;
  if (!m_view.rows.empty() && m_topRow >= 0) {
    row = std::max(ScreenRowAt(y), 0) + m_topRow;
    row = std::min(row, LastVisible() + 1);
  }
  m_feeder->DroppedDbRequestItems(std::max(ColumnAt(x), 0), row, files);
}

void CDbGridGuiObj::OnActivate() {
  CGuiObject::OnActivate();
  CGuiObject::Invalidate();
}

void CDbGridGuiObj::OnDeactivate() {
  CGuiObject::OnDeactivate();
  CGuiObject::Invalidate();
}

// ---- Invalidation and drawing ----------------------------------------------------------------

void CDbGridGuiObj::RedrawRow(int32_t row) {
  if (!m_window || row < 0 || row >= m_pageRows || IsHidden() || IsCollapsed()) return;
  GuiRect r;
  GetRect(r);
  int32_t top = r.top + GetHeaderHeight() + row * m_rowHeight;
  m_window->Invalidate(GuiRect(r.left, top, r.right, top + m_rowHeight - 1).Intersect(r));
}

void CDbGridGuiObj::RedrawAround(int32_t index) {
  if (index < 0) return;
  RedrawRow(index - m_topRow - 1);
  RedrawRow(index - m_topRow);
}

void CDbGridGuiObj::Invalidate() {
  if ((m_blitUp || m_blitDown) && m_window && m_rowHeight > 0) {
    bool up = m_blitUp;
    m_blitUp = m_blitDown = false;
    GuiRect r;
    GetRect(r);
    GuiRect body(r.left, r.top + GetHeaderHeight(), r.right, r.bottom);
    // What is waiting to be drawn is drawn first, so that the copy moves a true image.
    m_window->Repaint();
    m_window->ScrollRect(body, 0, up ? -m_rowHeight : m_rowHeight);
    if (up) {
      RedrawRow(m_pageRows - 2);
      RedrawRow(m_pageRows - 1);
    } else {
      RedrawRow(0);
      RedrawRow(1);
    }
    return;
  }
  CGuiObject::Invalidate();
}

void CDbGridGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  GuiRect r;
  GetRect(r);
  GuiRect cut = clip.Intersect(r);
  if (cut.IsEmpty()) return;
  int32_t header = GetHeaderHeight();
  GuiRect body(r.left, r.top + header, r.right, r.bottom);
  GuiRect bodyOn = body.Intersect(cut).Offset(dx, dy);
  IBitmap* background = m_backgroundImage.GetResized();
  if (background && !background->IsEmpty())
    DrawImage(background, target, body.left + dx, body.top + dy, bodyOn, m_alpha, m_backgroundImage.IsColorDodge());
  else if (m_bgColor.a != 0 && !bodyOn.IsEmpty())
    target->FillRect(bodyOn, m_bgColor);

  if (m_showHeaders && header > 0) {
    for (int32_t c = 0; c < static_cast<int32_t>(m_view.columnRects.size()); ++c) {
      const GuiRect& column = m_view.columnRects[c];
      GuiRect cell(column.left, r.top, column.right, r.top + header - 1);
      if (cell.Width() <= 0) continue;
      GuiRect cellOn = cell.Intersect(cut).Offset(dx, dy);
      if (cellOn.IsEmpty()) continue;
      CGuiResizableImage& image = c == m_view.sortColumn ? m_headerSelectedImage : m_headerImage;
      int32_t insideLeft = 0, insideTop = 0, insideRight = 0;
      if (image.Resize(cell.Width(), header)) {
        DrawImage(image.GetResized(), target, cell.left + dx, cell.top + dy, cellOn, m_alpha, image.IsColorDodge());
        insideLeft = image.GetInsideRect().left;
        insideTop = image.GetInsideRect().top;
        insideRight = image.GetInsideRightMargin();
      }
      int32_t width = cell.Width() - insideLeft - insideRight;
      std::wstring label = m_view.HeaderLabel(c);
      if (width > 0 && !label.empty()) {
        m_headerStyle.SetMaxWidth(width);
        if (m_headerStyle.MakeTextBitmap(m_textBitmap, label, false))
          DrawText(m_textBitmap, target, cell.left + insideLeft + dx, cell.top + insideTop + dy, cellOn,
                   m_headerStyle.color, m_alpha);
      }
      if (c == m_view.sortColumn) {
        IBitmap* arrow = m_view.ascending[c] ? m_sortAscending : m_sortDescending;
        if (arrow && !arrow->IsEmpty())
          DrawImage(arrow, target, cell.right - insideRight - arrow->GetWidth() + 1 + dx,
                    cell.top + (header - arrow->GetHeight()) / 2 + dy, cellOn, m_alpha);
      }
    }
  }
  if (m_rowHeight <= 0 || bodyOn.IsEmpty()) return;

  CGuiResizableImage* selection = &m_selectedRowImage;
  if (!m_active && !m_inactiveSelectedRowImage.IsImageEmpty()) selection = &m_inactiveSelectedRowImage;
  int32_t shown = std::min<int32_t>(static_cast<int32_t>(m_view.rows.size()), m_pageRows);
  for (int32_t i = 0; i < shown; ++i)
    if (m_view.rows[i].selected)
      DrawImage(selection->GetResized(), target, r.left + dx, body.top + i * m_rowHeight + dy, bodyOn, m_alpha,
                selection->IsColorDodge());
  if (m_topRow >= 0)
    for (int32_t i = 0; i < shown; ++i) DrawRow(target, bodyOn, i, body.top + i * m_rowHeight, dx, dy);

  if (m_insertionIndex >= 0) {
    int32_t at = body.top + (m_insertionIndex - m_topRow) * m_rowHeight;
    if (m_insertionIndex >= m_topRow)
      target->FillRect(GuiRect(r.left, at, r.right, at).Offset(dx, dy).Intersect(bodyOn), kWhite);
    if (m_insertionIndex - 1 >= m_topRow)
      target->FillRect(GuiRect(r.left, at - 1, r.right, at - 1).Offset(dx, dy).Intersect(bodyOn), kWhite);
  }
}

void CDbGridGuiObj::DrawRow(IBitmap* target, const GuiRect& clip, int32_t i, int32_t y, int32_t dx, int32_t dy) {
  const DbGridRow& row = m_view.rows[i];
  int32_t level = row.level;
  const int32_t h = m_rowHeight;
  CGuiText* style = &m_style;
  if (m_topRow + i == m_specialRow)
    style = &m_specialStyle;
  else if (row.expanded && level >= 0 && level < 10)
    style = &m_expandedStyles[level];
  bool twoLines = m_view.HasSecondLine(i);
  bool lastLevel = level + 1 == static_cast<int32_t>(m_view.levels.size());
  auto icon = [&](const std::wstring& name) -> IBitmap* {
    if (name.empty() || !m_app) return nullptr;
    auto* control = static_cast<IIconControl*>(m_app->GetControl(name, IID_IIconControl));
    IBitmap* b = control ? control->GetBitmap() : nullptr;
    return b && !b->IsEmpty() ? b : nullptr;
  };
  for (int32_t c = 0; c < static_cast<int32_t>(m_view.columnRects.size()); ++c) {
    const GuiRect& column = m_view.columnRects[c];
    if (column.Width() <= 0) continue;
    GuiRect cellOn = GuiRect(column.left, y, column.right, y + h - 1).Offset(dx, dy).Intersect(clip);
    if (cellOn.IsEmpty()) continue;
    std::wstring type = m_view.Type(c);
    bool isIcon = type == L"GUI_ICON";
    std::wstring text, second;
    if (type == L"ROW_NUMBER")
      text = std::to_wstring(int64_t(m_topRow) + i + 1);
    else
      m_view.Value(i, c, text);
    m_view.SecondValue(i, c, second);
    const std::wstring* iconName = m_view.IconName(level, c);
    IBitmap* content = isIcon ? icon(iconName && !iconName->empty() ? *iconName : text) : nullptr;
    if (text.empty() && !content) continue;
    if (!text.empty())
      if (const std::wstring* suffix = m_view.Suffix(i, c)) text += *suffix;
    int32_t x = column.left + (c == 0 ? m_treeOffset * level : 0);
    int32_t offset = 0;
    if (c == 0 && m_view.IsBranch(i)) {
      if (IBitmap* node = NodeImage(level, row.expanded)) {
        DrawImage(node, target, x + 5 + dx, y + (h - node->GetHeight()) / 2 + dy, cellOn, m_alpha);
        offset = node->GetWidth() + 5;
      }
    }
    if (!isIcon) {
      IBitmap* leading = nullptr;
      if (c == 0 && lastLevel && m_view.levels.size() > 1 && !row.values.empty()) {
        leading = icon(row.values[0]);
        if (leading) x += 16;
      }
      if (!leading && iconName) leading = icon(*iconName);
      if (leading) {
        int32_t iy = twoLines ? (h - 2 * m_defaultFontHeight) / 2 : (h - leading->GetHeight()) / 2;
        DrawImage(leading, target, x + m_iconSpaceBefore + offset + 5 + dx, y + iy + dy, cellOn, m_alpha);
        x += leading->GetWidth() + m_iconSpaceBefore + m_iconSpaceAfter;
      }
    }
    int32_t left = x + offset + 5;
    if (isIcon) {
      // An icon column whose value names no icon of the skin shows nothing.
      if (!content) continue;
      int32_t ch = content->GetHeight();
      int32_t valign = m_view.Valign(i, c);
      int32_t cy = twoLines ? (h - 2 * ch) / 2 : valign < 0 ? (h / 2 - ch) / 2 : valign > 0 ? 0 : (h - ch) / 2;
      DrawImage(content, target, left + dx, y + cy + m_view.YOffset(c) + dy, cellOn, m_alpha);
      continue;
    }
    int32_t width = column.right - left + 1;
    if (width <= 0) continue;
    style->SetMaxWidth(width);
    if (!style->MakeTextBitmap(m_textBitmap, text, row.selected)) continue;
    int32_t ch = m_textBitmap->GetHeight();
    int32_t valign = m_view.Valign(i, c);
    int32_t cy = twoLines ? (h - 2 * ch) / 2 : valign < 0 ? (h / 2 - ch) / 2 : valign > 0 ? 0 : (h - ch) / 2;
    DrawText(m_textBitmap, target, left + dx, y + cy + dy, cellOn, row.selected ? style->selectedColor : style->color,
             m_alpha);
    if (!second.empty()) {
      m_line2Style.SetMaxWidth(width);
      if (m_line2Style.MakeTextBitmap(m_text2Bitmap, L"by " + second, row.selected)) {
        int32_t h2 = m_text2Bitmap->GetHeight();
        DrawText(m_text2Bitmap, target, left + dx, y + (h - 2 * h2) / 2 + h2 + dy, cellOn,
                 row.selected ? m_line2Style.selectedColor : m_line2Style.color, m_alpha);
      }
    }
  }
}

}  // namespace GuiLib
