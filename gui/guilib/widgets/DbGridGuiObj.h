// DBGRID: the list and tree view. It owns no data: it pulls the rows on screen from its feeder,
// shows them in the columns of its view, and turns clicks, keys, the wheel, drags and drops into
// feeder calls and skin events. Selection, expansion and sort order belong to the feeder.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/guilib/widgets/DbGridView.h"
#include "gui/guilib/widgets/ScrollbarGuiObj.h"

#include <string>
#include <vector>

namespace GuiLib {

// Turns a stream of scroll, key, mouse and drop calls into a window of rows from m_topRow held in
// m_view. Paging, stepping and jumps all end in ScrollTo, while the calls that name single rows to
// refresh fall back to one full Refresh. Feeders reach the grid through three control interfaces
// whose destructors are protected and non-virtual, so it cannot be deleted through any of them.
// Most row state starts at -1 or 0, which stands for nothing set yet, so code here must cope with
// a grid that has no feeder and no rows.
class CDbGridGuiObj : public CGuiObject,
                      public IScrollable,
                      public virtual IGuiControl,
                      public virtual IDatabaseControl,
                      public virtual IDatabaseControl2,
                      public virtual IDatabaseControl3 {
public:
  CDbGridGuiObj();
  ~CDbGridGuiObj() override;

  bool Init(const CPropBag& bag) override;
  void PostInit() override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  bool SetRect(const GuiRect& rect) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void Invalidate() override;
  void OnKey(int32_t key) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnDoubleClick(int32_t x, int32_t y, int32_t button) override;
  void OnWheel(int32_t x, int32_t y, int32_t notches) override;
  void OnSetCursor(int32_t x, int32_t y) override;
  // Entering is handled as the first move over the grid, so OnDragOver must not count on any setup
  // done on entry.
  void OnDragEnter(int32_t x, int32_t y) override { OnDragOver(x, y); }
  void OnDragOver(int32_t x, int32_t y) override;
  void OnDragLeave() override;
  void OnFilesDropped(int32_t x, int32_t y, const std::vector<std::wstring>& files) override;
  void OnObjectDropped(int32_t x, int32_t y, intptr_t payload) override;
  bool CanAcceptDrop(int32_t x, int32_t y, intptr_t payload) override;
  void OnActivate() override;
  void OnDeactivate() override;

  // IGuiControl
  void SetHidden(bool hidden) override;
  // IDatabaseControl
  void SetFeeder(IDatabaseControlFeeder* feeder) override;
  void DetachFeeder() override;
  void Refresh() override;
  // The row number is dropped: a change to one row costs the same as a full refresh.
  void RefreshRow(int32_t) override { Refresh(); }
  void RefreshRows(int32_t, int32_t) override { Refresh(); }
  void RowChanged(int32_t tag, int32_t, int32_t) override;
  // Only the tag goes on to RowChanged; the range is replaced by zeros, so RowChanged must not
  // read meaning into its last two arguments.
  void RowsChanged(int32_t tag, int32_t, int32_t, int32_t) override { RowChanged(tag, 0, 0); }
  int32_t GetDisplayRowCount() override { return m_pageRows; }
  int32_t EnsureVisible(int32_t row, int32_t position) override;
  // Answers -1 until a top row has been set, so callers must not use the result as an index
  // unchecked.
  int32_t GetTopRow() override { return m_topRow; }
  // A feeder may answer false to SyncGetConsecutiveDbRequestRows and deliver later, so rows can
  // arrive here well after they were asked for, when the grid may have scrolled on.
  void SetRows(int32_t tag, int32_t, int32_t, const std::vector<DbGridRow>& rows) override;
  // IDatabaseControl2
  void SetRowsAndCount(int32_t tag, int32_t rowCount, int32_t topRow, int32_t,
                       const std::vector<DbGridRow>& rows) override;
  int32_t GetWholeRowCount() override { return m_wholeRows; }
  // IDatabaseControl3
  IGuiObject* GetGuiObject() override { return this; }
  // IScrollable
  void ScrollTo(int32_t row) override;
  // Passes the plain sum without a limit: with top row 20 and 10 rows to a page it asks for row
  // 30, even if the list has only 25.
  void PageDown() override { ScrollTo(m_topRow + m_pageRows); }
  void PageUp() override;
  void StepDown() override { ScrollTo(m_topRow + 1); }
  void StepUp() override;
  void ScrollToTop() override { ScrollTo(0); }
  // Passes the row count, which is one past the last row, rather than the last useful top row; a
  // change to ScrollTo must keep accepting such targets.
  void ScrollToBottom() override { ScrollTo(m_rowCount); }
  void SelectDown() override;
  void SelectUp() override;

  // What tests and the bench read.
  int32_t GetRowCount() const { return m_rowCount; }
  int32_t GetRowHeight() const { return m_rowHeight; }
  // Zero while headers are hidden, although m_headerHeight keeps its value. Layout and hit tests
  // should ask here rather than read the field.
  int32_t GetHeaderHeight() const { return m_showHeaders ? m_headerHeight : 0; }
  int32_t GetAnchorRow() const { return m_anchorRow; }
  int32_t GetInsertionIndex() const { return m_insertionIndex; }
  int32_t GetMaxTop() const;
  const DbGridView& GetView() const { return m_view; }
  const std::wstring& GetCurrentView() const { return m_currentView; }

private:
  void RecomputePage();
  void FullRefresh();
  void FetchRows();
  void RowsDelivered(int32_t tag);
  bool AcceptRows();
  void UpdateScroll();
  // Takes the same two ranges as the feeder's SelectRows, each as a first row and a count, so
  // moving the selection from one row to another fits in one call.
  void Select(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount, bool rightClick);
  void SelectStep(int32_t target);
  void SelectPage(int32_t newTop);
  void SelectYPos(int32_t y);
  void ToggleFirstSelected(int mode);
  void ToggleBranch(int32_t row);
  void SortClick(int32_t column);
  void BindService(const std::wstring& name);
  void RedrawRow(int32_t row);
  void RedrawAround(int32_t index);
  CPropBag ScrollBag() const;
  int32_t FirstSelectedAbsolute() const;
  // The row on screen under y (may lie past the rows); -1 above the body or without a height.
  int32_t ScreenRowAt(int32_t y) const;
  int32_t ColumnAt(int32_t x) const;
  int32_t InsertionAt(int32_t y) const;
  int32_t BorderAt(int32_t x) const;
  bool InHeader(int32_t y) const;
  bool OnNodeImage(int32_t screenRow, int32_t x);
  IBitmap* NodeImage(int32_t level, bool expanded) const;
  int32_t LastVisible() const;
  void ReadStyles(const CPropBag& bag, bool atInit);
  void LoadNodeImages(const CPropBag& bag);
  void DrawRow(IBitmap* target, const GuiRect& clip, int32_t i, int32_t y, int32_t dx, int32_t dy);

  CGuiResizableImage m_selectedRowImage, m_inactiveSelectedRowImage, m_backgroundImage;
  // Null until a feeder is attached, so it has to be checked before a call.
  IDatabaseControlFeeder* m_feeder = nullptr;
  IDbFeederService* m_feederService = nullptr;
  int32_t m_rowCount = 0;
  // With the initial -1, StepDown asks for row 0, the first row.
  int32_t m_topRow = -1;
  int32_t m_pageRows = 0;
  int32_t m_wholeRows = 0;
  int32_t m_rowHeight = 0;
  CGuiText m_style, m_line2Style, m_specialStyle;
  IBitmap* m_textBitmap = nullptr;
  IBitmap* m_text2Bitmap = nullptr;
  GuiColor m_bgColor;
  // Ten fixed slots, valid indexes 0 to 9. DbGridView::BuildLevels sets no limit on the number of
  // levels, so a level needs a range check before it can index an array of this size.
  CGuiText m_expandedStyles[10];
  std::wstring m_scrollbarName;
  DbGridView m_view;
  int32_t m_anchorRow = -1;  // absolute
  bool m_dragging = false;
  GuiPoint m_pressPoint;
  int32_t m_insertionIndex = -1;
  CGuiResizableImage m_headerImage, m_headerSelectedImage;
  CGuiText m_headerStyle;
  int32_t m_headerHeight = 0;
  IBitmap* m_openNode = nullptr;
  IBitmap* m_closeNode = nullptr;
  // The empty braces set all ten pointers to null, so a level without its own image can be told
  // apart.
  IBitmap* m_openNodes[10] = {};
  IBitmap* m_closeNodes[10] = {};
  std::wstring m_currentView;
  int32_t m_treeOffset = 5;
  IBitmap* m_sortAscending = nullptr;
  IBitmap* m_sortDescending = nullptr;
  // The column left of the border being dragged, as DbGridView::ResizeColumn expects, or -1 for
  // none; ResizeColumn ignores a negative column.
  int32_t m_resizingColumn = -1;
  bool m_showHeaders = true;
  bool m_showInsertionPoint = false;
  int32_t m_rowHeightAttribute = 0;
  bool m_persistView = false;
  int32_t m_iconSpaceBefore = 0, m_iconSpaceAfter = 0;
  ICursor* m_resizeCursor = nullptr;
  ICursor* m_dragCursor = nullptr;
  ICursor* m_noDragCursor = nullptr;
  bool m_allowInterDrop = false, m_allowIntraDrop = false;
  std::wstring m_dropSource;
  int32_t m_dropInsertionIndex = -1;
  GuiPoint m_rightClickPoint;
  bool m_doNotClipLastLine = false;
  int32_t m_defaultFontHeight = 0;
  bool m_eventsForDoubleClickAndEnter = false;
  bool m_buttonPressed = false;
  bool m_lateBinding = false;
  bool m_screenBlits = false;
  bool m_blitUp = false, m_blitDown = false;
  int32_t m_specialRow = -1;
  // A press that a node image or the header took: its release selects nothing.
  bool m_pressTaken = false;
};

class CDbGridGuiObjCreator : public CCreatorOf<CDbGridGuiObj> {
public:
  // Has to run on a factory before that factory can create grids for the DBGRID tag.
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CDbGridGuiObjCreator>(factory, L"DBGRID"); }
};

}  // namespace GuiLib
