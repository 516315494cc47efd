// The database grid against a recording feeder: one table of selection, key, wheel, scroll-event
// and drop cases (each a fresh skin and feeder), the views and columns the grid reads from the
// skin, the header's sorting and column resizing, and the guards for a row height of 0, short
// lists and narrow grids.
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/tests/RecordingFeeder.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"
#include "gui/guilib/window/Window.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

namespace GuiLib::widgettest {
namespace grid_test {

// Drives the database grid with simulated input and actions and compares two records: the calls
// its feeder logged and the events its skin reported. A test loads a skin, binds a feeder,
// discards what the binding produced, acts, and then takes both records. Taking a record also
// empties it, so intermediate checks split a case into phases. Feeder calls are written as text
// with list rows counted from 0, while the input helpers take rows of the screen; the two differ
// once the grid is scrolled. Later tests check the view's own calculations, drawing, scrollbar
// link, services and persistence.
typedef std::vector<std::string> Calls;
typedef std::vector<std::wstring> Events;

const std::string kFont =
    " font_name='DejaVu Sans' font_height='8' header_font_name='DejaVu Sans' header_font_height='8' ";

// Two levels: artists (branches) and tracks (leaves); the first column shows either, the second
// (50 pixels) only tracks.
const std::string kView =
    "<DBGRID_VIEW name='tree'><DB_SCHEMA>"
    "<DB_LEVEL name='ARTIST'><DB_METADATA name='ARTIST_NAME'/></DB_LEVEL>"
    "<DB_LEVEL name='MEDIA'><DB_METADATA name='TITLE'/><DB_METADATA name='DURATION'/></DB_LEVEL>"
    "</DB_SCHEMA><GRID_LAYOUT>"
    "<COLUMN name='c1' header_label='Name' sortable='T'><DB_METADATA table='ARTIST' name='ARTIST_NAME'/>"
    "<DB_METADATA table='MEDIA' name='TITLE'/></COLUMN>"
    "<COLUMN name='c2' header_label='Time' width='50'><DB_METADATA table='MEDIA' name='DURATION'/></COLUMN>"
    "</GRID_LAYOUT></DBGRID_VIEW>";

// LoadGrid adds a note to the skin for each of these names and for the scroll events below, and
// the tests read the events back through Seen.
const char* const kEvents[] = {
    "selected.row",     "clicked.on.selected.row", "right.click.branch", "right.click.leaf", "enter.pressed.row",
    "selected.off.top", "selected.off.bottom",     "paged.off.top",      "stepped.off.top",  "internal.drop",
    "double.click.row", "MouseLButtonDown",        "selected.empty.grid"};
// All four contain the word scrollable, by which Fired tells them from the other events.
const char* const kScrollEvents[] = {"scrollable.up", "not.scrollable.up", "scrollable.down", "not.scrollable.down"};

class GridTest : public WidgetTest {
public:
  // The table rows act through a reference to the fixture.
  using WidgetTest::Send;
  // A 200-pixel grid of rows 10 high; without headers, 50 pixels show 5 rows.
  bool LoadGrid(const std::string& attributes = "", int height = 50, const std::string& view = kView) {
    std::string notes;
    for (const char* e : kEvents) notes += Note(e, e);
    for (const char* e : kScrollEvents) notes += Note(e, e);
    // The headers are switched off unless the caller mentions show_headers, so that the attribute
    // is not written twice in the same element.
    return Load("<DBGRID name='G' position='(0,0)' width='200' height='" + std::to_string(height) + "'" + kFont +
                " row_height='10' " +
                (attributes.find("show_headers") == std::string::npos ? "show_headers='F' " : "") + attributes + ">" +
                notes + view + "</DBGRID>");
  }
  CDbGridGuiObj* Grid() { return dynamic_cast<CDbGridGuiObj*>(Object(L"G")); }
  CWindow* Window() { return dynamic_cast<CWindow*>(Grid()->GetWindow()); }
  // Takes ownership of the feeder. The former one is destroyed before the grid gets the new one,
  // so the grid must no longer be using it. The calls and events of the binding itself are thrown
  // away, leaving a case with those of its own actions.
  void Bind(RecordingFeeder* feeder) {
    feeder_.reset(feeder);
    Grid()->SetFeeder(feeder);
    feeder->Take(true);
    Seen();
  }
  // Turns window coordinates into screen ones for the window's input handlers. Calls made directly
  // on the grid, such as OnDragOver, are given window coordinates without this step.
  GuiPoint Screen(int32_t x, int32_t y) {
    GuiPoint origin;
    Window()->GetScreenPosition(origin);
    return {origin.x + x, origin.y + y};
  }
  // The middle of a row of the screen: without a header, row 2 lies 25 pixels below the grid's
  // top. The tests add or subtract a few pixels to land above or below a row's middle.
  int32_t RowY(int32_t row) { return RectOf(L"G").top + Grid()->GetHeaderHeight() + 10 * row + 5; }
  // With kView the second column takes 50 of the 200 pixels, so the default of 100 lies in the
  // first column, 170 in the second, and 8 on the node image.
  int32_t X(int32_t dx = 100) { return RectOf(L"G").left + dx; }
  // These codes belong to the modifier handler; the same number 17 passed to OnKey means the up
  // arrow.
  void Modifiers(bool ctrl, bool shift) {
    Window()->OnModifierKey(17, ctrl);
    Window()->OnModifierKey(16, shift);
  }
  // An x of -1 stands for the default place in the first column. Button 2 is the right one.
  void Press(int32_t row, int32_t button = 1, int32_t x = -1) {
    GuiPoint p = Screen(x < 0 ? X() : x, RowY(row));
    Window()->OnButtonDown(p.x, p.y, button);
  }
  void Release(int32_t row, int32_t button = 1, int32_t x = -1) {
    GuiPoint p = Screen(x < 0 ? X() : x, RowY(row));
    Window()->OnButtonUp(p.x, p.y, button);
  }
  // The modifiers are held through both press and release, because the grid acts on both, and are
  // let go afterwards so that the next input starts without them.
  void Click(int32_t row, bool ctrl = false, bool shift = false) {
    Modifiers(ctrl, shift);
    Press(row);
    Release(row);
    Modifiers(false, false);
  }
  void Move(int32_t x, int32_t y) {
    GuiPoint p = Screen(x, y);
    Window()->OnMouseMove(p.x, p.y);
  }
  // Hands the key straight to the grid, so no case depends on which object has the focus.
  void Key(int32_t code, bool ctrl = false) {
    Modifiers(ctrl, false);
    Grid()->OnKey(code);
    Modifiers(false, false);
  }
  // The events since the last call, with or without the scroll events.
  Events Fired(bool scroll = false) {
    // Seen gives up both kinds of event at once, so the kind not asked for is lost to later calls.
    Events out;
    for (const std::wstring& e : Seen())
      if (scroll == (e.find(L"scrollable") != std::wstring::npos)) out.push_back(e);
    return out;
  }
  // Sets the flags in the model, not through SelectRows, and refreshes so that the view shows
  // them. The indexes are rows of the list; the refresh's own feeder calls are discarded.
  void PreSelect(std::initializer_list<int> rows) {
    for (int r : rows) feeder_->model[r].selected = true;
    Grid()->Refresh();
    feeder_->Take(true);
  }

  std::unique_ptr<RecordingFeeder> feeder_;
};

TEST_F(GridTest, InputBecomesFeederCallsAndEvents) {
  struct Row {
    const char* label;
    std::string attributes;
    int32_t rows;
    // The pattern repeats over the rows: {0, 1} makes row 0 a branch, row 1 a leaf and row 2 a
    // branch again.
    std::vector<int32_t> levels;
    std::function<void(GridTest&)> act;
    // SelectRows gives a start and count to select, then a start and count to deselect. In
    // (2,1,0,20,F,F) the ranges overlap, and row 2 has to stay selected for the row to end up
    // alone.
    Calls calls;
    Events events;
  } rows[] = {
      // Selection by the mouse.
      {"a click selects the row alone at the press and again at the release",
       "",
       20,
       {1},
       [](GridTest& t) { t.Click(2); },
       {"SelectRows(2,1,0,20,F,F)", "SelectRows(2,1,0,20,F,F)"},
       {}},
      {"shift extends from the anchor and keeps nothing else",
       "",
       20,
       {1},
       [](GridTest& t) { t.Click(1), t.Click(3, false, true); },
       {"SelectRows(1,1,0,20,F,F)", "SelectRows(1,1,0,20,F,F)", "SelectRows(1,3,0,20,F,F)"},
       {}},
      {"ctrl and shift add the range, the ctrl release toggles the row",
       "",
       20,
       {1},
       [](GridTest& t) { t.Click(1), t.Click(3, true, true); },
       {"SelectRows(1,1,0,20,F,F)", "SelectRows(1,1,0,20,F,F)", "SelectRows(1,3,0,0,F,F)", "SelectRows(0,0,3,1,F,F)"},
       {}},
      {"ctrl on a selected row deselects only that row",
       "",
       20,
       {1},
       [](GridTest& t) {
         // The press and release together give one call, which selects 0 rows and deselects 1 from
         // row 2, so row 1 stays selected.
         t.PreSelect({1, 2}), t.Click(2, true);
       },
       {"SelectRows(0,0,2,1,F,F)"},
       {}},
      {"ctrl on another row adds it",
       "",
       20,
       {1},
       [](GridTest& t) { t.PreSelect({1}), t.Click(3, true); },
       {"SelectRows(3,1,0,0,F,F)"},
       {}},
      {"a press inside a selection keeps it; the release reduces it",
       "",
       20,
       {1},
       [](GridTest& t) {
         // Three rows are selected before the press. Taking the log between press and release
         // shows that the reduction to row 2 belongs to the release.
         t.PreSelect({1, 2, 3});
         t.Press(2);
         EXPECT_EQ(t.feeder_->Take(), Calls{}) << "nothing at the press";
         t.Release(2);
       },
       {"SelectRows(2,1,0,20,F,F)"},
       {}},
      {"a right press selects the row alone, the last call with the flag",
       "",
       20,
       {1},
       [](GridTest& t) { t.Press(3, 2), t.Release(3, 2); },
       {"SelectRows(3,1,0,20,F,F)", "SelectRows(3,1,0,20,F,T)"},
       {L"right.click.leaf"}},
      {"a right press on a branch",
       "",
       20,
       {0, 1},
       [](GridTest& t) { t.Press(2, 2); },
       {"SelectRows(2,1,0,20,F,F)", "SelectRows(2,1,0,20,F,T)"},
       {L"right.click.branch"}},
      {"a click below the last row selects nothing the feeder has",
       "",
       3,
       {1},
       [](GridTest& t) {
         // The page has room for 5 rows but the list has 3, so row 4 is blank. The call still
         // names it, and the deselect range of 3 clears row 0, which leaves no selection.
         t.PreSelect({0});
         t.Click(4);
         EXPECT_EQ(t.Grid()->GetView().FirstSelected(), -1);
       },
       {"SelectRows(4,1,0,3,F,F)", "SelectRows(4,1,0,3,F,F)"},
       {}},
      {"the node image toggles a branch and selects nothing",
       "",
       20,
       {0},
       [](GridTest& t) {
         // On the node image the press and release give one Expand and no SelectRows.
         t.Press(1, 1, t.X(8));
         t.Release(1, 1, t.X(8));
       },
       {"Expand(1,1)"},
       {}},
      {"selectypos selects the row and tells which",
       "",
       20,
       {1},
       [](GridTest& t) {
         // The action's ypos is in window coordinates, as RowY returns them, and is passed as
         // text.
         t.Send(L"G", {{L"fire.event", L"selectypos"}, {L"ypos", std::to_wstring(t.RowY(2))}});
       },
       {"SelectRows(2,1,0,20,F,F)"},
       {L"selected.row"}},
      {"selectypos on a selected row only reports it",
       "",
       20,
       {1},
       [](GridTest& t) {
         // The row is selected already, so the action fires another event and leaves the feeder
         // alone.
         t.PreSelect({2});
         t.Send(L"G", {{L"fire.event", L"selectypos"}, {L"ypos", std::to_wstring(t.RowY(2))}});
       },
       {},
       {L"clicked.on.selected.row"}},
      {"a double click on a leaf",
       "",
       20,
       {1},
       [](GridTest& t) {
         GuiPoint p = t.Screen(t.X(), t.RowY(2));
         t.Window()->OnDoubleClick(p.x, p.y, 1);
       },
       {"DoubleClick(2,2)"},
       {L"MouseLButtonDown"}},
      {"a double click with events instead of calls",
       "event_double_click_and_enter_key='T'",
       20,
       {1},
       [](GridTest& t) {
         // With the attribute set the feeder gets no DoubleClick, and the skin receives
         // double.click.row instead.
         GuiPoint p = t.Screen(t.X(), t.RowY(2));
         t.Window()->OnDoubleClick(p.x, p.y, 1);
       },
       {},
       {L"MouseLButtonDown", L"double.click.row"}},
      // Keys.
      {"down with nothing selected takes the top row",
       "",
       20,
       {1},
       [](GridTest& t) { t.Key(18); },
       {"SelectRows(0,1,0,20,F,F)"},
       {}},
      {"down from the last row on screen scrolls by one",
       "",
       20,
       {1},
       [](GridTest& t) { t.PreSelect({4}), t.Key(18); },
       {"SelectRows(5,1,0,20,F,F)", "Sync(1,5)"},
       {}},
      {"up on the first row of the list",
       "",
       20,
       {1},
       [](GridTest& t) { t.PreSelect({0}), t.Key(17); },
       {},
       {L"selected.off.top"}},
      {"down on the last row of the list",
       "",
       20,
       {1},
       [](GridTest& t) {
         // The view holds just the 5 rows on screen, so row 19 can show as selected only from a
         // top row of 20 - 5 = 15.
         t.Grid()->ScrollTo(15);
         t.PreSelect({19});
         t.Key(18);
       },
       {},
       {L"selected.off.bottom"}},
      {"down on the last row of a short list",
       "",
       3,
       {1},
       [](GridTest& t) { t.PreSelect({2}), t.Key(18); },
       {},
       {L"selected.off.bottom"}},
      {"delete, backspace and return",
       "",
       20,
       {1},
       [](GridTest& t) { t.Key(127), t.Key(8), t.Key(13); },
       {"DeleteSelected", "DeleteSelected", "Execute"},
       {}},
      {"return as an event",
       "event_double_click_and_enter_key='T'",
       20,
       {1},
       [](GridTest& t) { t.Key(13); },
       {},
       {L"enter.pressed.row"}},
      {"ctrl+A and ctrl+R; plain A and R do nothing",
       "",
       20,
       {1},
       [](GridTest& t) { t.Key(65, true), t.Key(114, true), t.Key(65), t.Key(82); },
       {"SelectRows(0,20,0,0,F,F)", "SelectRows(0,0,0,20,F,F)"},
       {}},
      {"page down and page up",
       "",
       20,
       {1},
       [](GridTest& t) { t.Key(0xFDD3), t.Key(0xFDD2); },
       {"Sync(5,5)", "Sync(0,5)"},
       {}},
      {"page up at the top and step up at the top",
       "",
       20,
       {1},
       [](GridTest& t) { t.Key(0xFDD2), t.Grid()->StepUp(); },
       {},
       {L"paged.off.top", L"stepped.off.top"}},
      {"right and left act on the anchor's row when scrolled",
       "",
       20,
       {0},
       [](GridTest& t) {
         // With a top row of 10, screen row 2 is list row 12; the expected calls name both, as in
         // Expand(12,2).
         t.Grid()->ScrollTo(10);
         t.Click(2);
         t.feeder_->Take();
         t.Key(20);
         // The flag is set by hand and fetched by a refresh, which accounts for the Sync between
         // the two calls; the left arrow then finds an open branch to collapse.
         t.feeder_->model[12].expanded = true;
         t.Grid()->Refresh();
         t.Key(19);
         t.Key(0xFDD1);
       },
       {"Expand(12,2)", "Sync(10,5)", "Collapse(12,2)"},
       {}},
      {"the anchor given by the skin is a row of the screen",
       "selected_row='1'",
       20,
       {0},
       [](GridTest& t) {
         // The anchor comes from the skin without a click, and the key alone must then reach row
         // 1.
         EXPECT_EQ(t.Grid()->GetAnchorRow(), 1);
         t.Key(0xFDD1);
       },
       {"Expand(1,1)"},
       {}},
      {"arrows without an anchor do nothing", "", 20, {0}, [](GridTest& t) { t.Key(20), t.Key(19); }, {}, {}},
      {"a list shorter than the page shows from its first row and does not scroll",
       "",
       3,
       {1},
       [](GridTest& t) {
         // 3 rows fit on a page of 5, so each way of scrolling must leave the top row at 0 and ask
         // the feeder for nothing.
         EXPECT_EQ(t.Grid()->GetTopRow(), 0);
         t.Key(0xFDD3);
         t.Grid()->StepDown();
         t.Grid()->OnWheel(0, 0, -3);
         t.Send(L"G", {{L"fire.event", L"stepdown"}});
         EXPECT_EQ(t.Grid()->GetTopRow(), 0);
       },
       {},
       {}},
      // The wheel: a fifth of the page per notch.
      {"two notches down",
       "",
       20,
       {1},
       [](GridTest& t) { t.Window()->OnMouseWheel(t.Screen(t.X(), t.RowY(1)).x, t.Screen(t.X(), t.RowY(1)).y, -2); },
       {"Sync(1,5)", "Sync(2,5)"},
       {}},
      {"ten rows on the page, one notch down moves two",
       "",
       20,
       {1},
       [](GridTest& t) { t.Grid()->OnWheel(0, 0, -1); },
       {"Sync(1,10)", "Sync(2,10)"},
       {}},
      {"one notch up at the top",
       "",
       20,
       {1},
       [](GridTest& t) { t.Grid()->OnWheel(0, 0, 1); },
       {},
       {L"stepped.off.top"}},
      {"a turn of INT_MIN notches goes to the end and no further",
       "",
       20,
       {1},
       [](GridTest& t) {
         // INT_MIN has no positive counterpart in an int, so its sign cannot simply be turned
         // round. The move also has to stop at the end of the list instead of counting through the
         // notches.
         t.Grid()->OnWheel(0, 0, INT_MIN);
         EXPECT_EQ(t.Grid()->GetTopRow(), 15);
       },
       [] {
         // One notch on a page of 5 moves 5 / 5 = 1 row, and each step syncs: tops 1 to 15, the
         // last being 20 - 5.
         Calls c;
         for (int top = 1; top <= 15; ++top) c.push_back("Sync(" + std::to_string(top) + ",5)");
         return c;
       }(),
       {}},
      {"fewer than five rows on the page: the wheel does nothing",
       "",
       20,
       {1},
       [](GridTest& t) { t.Grid()->OnWheel(0, 0, -3); },
       {},
       {}},
      // Drops.
      {"files on a row of the first column",
       "droptarget='T'",
       20,
       {1},
       [](GridTest& t) {
         // The expected text gives the column first and then the row: column 0, row 2.
         GuiPoint p = t.Screen(t.X(), t.RowY(2));
         t.Window()->OnFilesDropped(p.x, p.y, {L"/a.mp3", L"/b.mp3"});
       },
       {"Dropped(0,2) /a.mp3 /b.mp3"},
       {}},
      {"files on the second column",
       "droptarget='T'",
       20,
       {1},
       [](GridTest& t) {
         // 170 lies past the first column's 150 pixels, so the drop reports column 1.
         GuiPoint p = t.Screen(t.X(170), t.RowY(1));
         t.Window()->OnFilesDropped(p.x, p.y, {L"/a.mp3"});
       },
       {"Dropped(1,1) /a.mp3"},
       {}},
      {"files below the last row go after it",
       "droptarget='T'",
       3,
       {1},
       [](GridTest& t) {
         // Screen row 4 is blank in a list of 3, so the index is held to 3, the place after the
         // last row.
         GuiPoint p = t.Screen(t.X(), t.RowY(4));
         t.Window()->OnFilesDropped(p.x, p.y, {L"/a.mp3"});
       },
       {"Dropped(0,3) /a.mp3"},
       {}},
      {"files on an empty list go first",
       "droptarget='T'",
       0,
       {1},
       [](GridTest& t) {
         GuiPoint p = t.Screen(t.X(), t.RowY(2));
         t.Window()->OnFilesDropped(p.x, p.y, {L"/a.mp3"});
       },
       {"Dropped(0,0) /a.mp3"},
       {}},
      {"rows dragged within the grid move to the insertion point",
       "allow_intra_drag_and_drop='T'",
       20,
       {1},
       [](GridTest& t) {
         // The press selects row 1 first, as the drop moves whatever is selected.
         t.Press(1);
         t.Move(t.X(), t.RowY(1) + 6);  // past the 4-pixel threshold: the drag starts
         t.Move(t.X(), t.RowY(3) + 3);  // below the middle of row 3
         // Row 3 spans 30 to 39 below the grid's top and the pointer is at 38, past the middle, so
         // the rows go in front of row 4.
         EXPECT_EQ(t.Grid()->GetInsertionIndex(), 4);
         GuiPoint p = t.Screen(t.X(), t.RowY(3) + 3);
         t.Window()->OnButtonUp(p.x, p.y, 1);
         EXPECT_EQ(t.Grid()->GetInsertionIndex(), -1);
         // The insertion index is back to -1 after the drop, but the run-time properties keep the
         // source and index, so a handler of internal.drop can still read them.
         std::wstring v;
         t.Grid()->GetRunTimePropValue(L"!drop.source", v);
         EXPECT_EQ(v, L"G");
         t.Grid()->GetRunTimePropValue(L"!drop.insertion.index", v);
         EXPECT_EQ(v, L"4");
       },
       {"SelectRows(1,1,0,20,F,F)", "MoveSelectedRows(4)"},
       {L"internal.drop"}},
      {"a drag the grid does not take moves nothing",
       "",
       20,
       {1},
       [](GridTest& t) {
         // Without the attribute the release neither moves the rows nor repeats SelectRows, as the
         // release of a plain click would.
         t.Press(1);
         t.Move(t.X(), t.RowY(3));
         t.Release(3);
       },
       {"SelectRows(1,1,0,20,F,F)"},
       {}},
      {"an outside drag shows the insertion point only when asked",
       "show_dnd_insertion_point='T'",
       20,
       {1},
       [](GridTest& t) {
         // The point is 23 pixels below the top, above row 2's middle at 25, so the index is 2 and
         // not 3.
         t.Grid()->OnDragOver(t.X(), t.RowY(2) - 2);
         EXPECT_EQ(t.Grid()->GetInsertionIndex(), 2);
         t.Grid()->OnDragLeave();
         EXPECT_EQ(t.Grid()->GetInsertionIndex(), -1);
       },
       {},
       {}},
      // Commands.
      {"execute on a branch toggles it, on a leaf runs the feeder",
       "",
       20,
       {0, 1},
       [](GridTest& t) {
         // Row 0 is a branch and row 1 a leaf. The log is taken after each phase so that Expand
         // and the click's selection calls stay out of the final comparison.
         t.PreSelect({0});
         t.Send(L"G", {{L"fire.event", L"execute"}});
         EXPECT_EQ(t.feeder_->Take(), Calls{"Expand(0,0)"});
         t.Click(1);
         t.feeder_->Take();
         t.Send(L"G", {{L"fire.event", L"execute"}});
         // One action can carry both an event and a command; the feeder gets the deletion first
         // and then the command.
         t.Send(L"G", {{L"fire.event", L"delete"}, {L"execute.command", L"Shuffle"}});
       },
       {"Execute", "DeleteSelected", "ExecuteCommand(Shuffle)"},
       {}},
      {"selectpagedown moves the selection a page",
       "",
       20,
       {1},
       [](GridTest& t) {
         // The selection goes to row 5, the top of the new page, not to 1 + 5 = 6, and row 1 alone
         // is deselected.
         t.PreSelect({1}), t.Send(L"G", {{L"fire.event", L"selectpagedown"}});
       },
       {"SelectRows(5,1,1,1,F,F)", "Sync(5,5)"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The height is picked by the text of the label, so renaming one of these two cases puts it
    // back on 50 pixels. At 100 pixels a notch moves 10 / 5 = 2 rows; at 40 it moves 4 / 5 = 0.
    ASSERT_TRUE(LoadGrid(r.attributes,
                         r.label == std::string("ten rows on the page, one notch down moves two")             ? 100
                         : r.label == std::string("fewer than five rows on the page: the wheel does nothing") ? 40
                                                                                                              : 50));
    Bind(new RecordingFeeder(r.rows, r.levels));
    r.act(*this);
    EXPECT_EQ(feeder_->Take(), r.calls);
    EXPECT_EQ(Fired(), r.events);
    // The next Bind destroys this feeder, so the grid that uses it is unloaded first.
    Unload();
  }
}

TEST_F(GridTest, ScrollEventsFollowTheRowsAndTheScrollbarKeepsInStep) {
  struct Row {
    const char* label;
    int32_t rows;
    bool unknown;
    // The top row expected after the refresh, which is also the one scrolled to. An empty list has
    // -1.
    int32_t top;
    Events events;
    Calls calls;
  } rows[] = {
      {"at the top of a long list", 20, false, 0, {L"not.scrollable.up", L"scrollable.down"}, {"Sync(0,5)"}},
      {"in the middle", 20, false, 7, {L"scrollable.up", L"scrollable.down"}, {"Sync(7,5)"}},
      {"at the end", 20, false, 15, {L"scrollable.up", L"not.scrollable.down"}, {"Sync(15,5)"}},
      {"a short list", 3, false, 0, {L"not.scrollable.up", L"not.scrollable.down"}, {"Sync(0,3)"}},
      {"an empty list", 0, false, -1, {L"not.scrollable.up", L"not.scrollable.down"}, {}},
      {"a count the feeder does not know asks for a page", 20, true, 0, {}, {"Query(0,5)"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(LoadGrid());
    Bind(new RecordingFeeder(r.rows));
    // The count is hidden after the binding, so the later refresh is what meets an unknown count.
    // It then asks for a page with Query and fires no scroll events.
    feeder_->unknownCount = r.unknown;
    Grid()->ScrollTo(r.top);
    // Scrolling may have fired events and calls of its own, so both records are emptied to leave
    // those of the refresh.
    Seen();
    feeder_->Take();
    Grid()->Refresh();
    EXPECT_EQ(Fired(true), r.events);
    EXPECT_EQ(feeder_->Take(), r.calls);
    EXPECT_EQ(Grid()->GetTopRow(), r.top);
    Unload();
  }
  // Rows delivered later, and rows that do not fit the schema.
  ASSERT_TRUE(LoadGrid());
  Bind(new RecordingFeeder(20));
  // The feeder no longer delivers during the Sync call, so the grid follows it with a Query for
  // the same rows.
  feeder_->synchronous = false;
  Grid()->ScrollTo(3);
  EXPECT_EQ(feeder_->Take(), (Calls{"Sync(3,5)", "Query(3,5)"}));
  // Copies list rows 3 to 7, the five the Query asked for. The 7 passed below is a different
  // number: it comes back to the feeder in OnRowsChanged(7).
  std::vector<DbGridRow> page(feeder_->model.begin() + 3, feeder_->model.begin() + 8);
  Grid()->SetRowsAndCount(7, 20, 3, 0, page);
  EXPECT_EQ(Grid()->GetView().rows.size(), 5u);
  EXPECT_EQ(feeder_->Take(true), Calls{"OnRowsChanged(7)"});
  // One row now has a value too few for its level. The grid drops the whole page and sets its
  // count to 0 instead of showing the rows that fit.
  page[1].values.pop_back();
  Grid()->SetRows(8, 0, 0, page);
  EXPECT_TRUE(Grid()->GetView().rows.empty()) << "a row short of values drops the page";
  EXPECT_EQ(Grid()->GetRowCount(), 0);
}

TEST_F(GridTest, TheMendedCasesDivideNothingAndStayInTheList) {
  // No row height: neither "row_height" nor a font height.
  ASSERT_TRUE(Load("<DBGRID name='G' position='(0,0)' width='200' height='50' show_headers='F' font_height='0'>" +
                   kView + "</DBGRID>"));
  // With a row height of 0 a point cannot be divided into a row number. The inputs below go
  // through the paths that look for a row under the pointer, and none may reach the feeder.
  Bind(new RecordingFeeder(20));
  EXPECT_EQ(Grid()->GetRowHeight(), 0);
  EXPECT_EQ(Grid()->GetDisplayRowCount(), 0);
  Press(1), Release(1), Press(1, 2);
  GuiPoint p = Screen(X(), 20);
  Window()->OnDoubleClick(p.x, p.y, 1);
  Grid()->OnFilesDropped(X(), 20, {L"/a.mp3"});
  Grid()->OnDragOver(X(), 20);
  Grid()->OnWheel(0, 0, -5);
  Send(L"G", {{L"fire.event", L"selectypos"}, {L"ypos", L"20"}});
  EXPECT_EQ(feeder_->Take(), Calls{}) << "no row is under any point";

  // A list that shrinks below the page shows from its first row.
  ASSERT_TRUE(LoadGrid());
  Bind(new RecordingFeeder(20));
  Grid()->ScrollTo(15);
  // The model shrinks without telling the grid, so the refresh is the first to see a top row of 15
  // in a list of 3.
  feeder_->model.resize(3);
  feeder_->Take();
  Grid()->Refresh();
  EXPECT_EQ(Grid()->GetTopRow(), 0);
  EXPECT_EQ(feeder_->Take(), Calls{"Sync(0,3)"});
  Grid()->ScrollTo(2);
  EXPECT_EQ(Grid()->GetTopRow(), 0) << "nothing to scroll";

  // A grid narrower than its fixed column gives no column a negative width.
  ASSERT_TRUE(LoadGrid("", 50, kView));
  // The rectangle's edges are inclusive, so 0 to 29 is 30 pixels wide, less than the fixed
  // column's 50. The proportional column gets 0, not -20.
  Grid()->SetRect(GuiRect(0, 0, 29, 49));
  for (const GuiRect& c : Grid()->GetView().columnRects) EXPECT_GE(c.Width(), 0);
  EXPECT_EQ(Grid()->GetView().columnRects[0].Width(), 0);
}

TEST_F(GridTest, TheHeaderSortsAndItsBordersResizeColumns) {
  const std::string view =
      "<DBGRID_VIEW><DB_SCHEMA><DB_LEVEL name='MEDIA'><DB_METADATA name='TITLE'/><DB_METADATA name='ARTIST_NAME'/>"
      "</DB_LEVEL></DB_SCHEMA><GRID_LAYOUT>"
      "<COLUMN name='a' sortable='T'><DB_METADATA table='MEDIA' name='TITLE'/></COLUMN>"
      "<COLUMN name='b' sortable='T'><DB_METADATA table='MEDIA' name='ARTIST_NAME'/></COLUMN>"
      "<COLUMN name='c' width='40'><DB_METADATA table='MEDIA' name='TITLE'/></COLUMN>"
      "</GRID_LAYOUT></DBGRID_VIEW>";
  ASSERT_TRUE(LoadGrid("show_headers='T'", 80, view));
  // The rows are built by hand, since this view wants a title and an artist in each. The view has
  // a single level, so they are on level 0.
  RecordingFeeder* feeder = new RecordingFeeder(0);
  for (int i = 0; i < 20; ++i) feeder->model.push_back({false, false, 0, {L"t" + std::to_wstring(i), L"a"}});
  Bind(feeder);
  int32_t header = Grid()->GetHeaderHeight();
  ASSERT_GT(header, 2) << "the header is as high as its text";
  GuiRect r = RectOf(L"G");
  // Kept as a reference, so the widths read after each drag are the current ones.
  const auto& columns = Grid()->GetView().columnRects;
  ASSERT_EQ(columns.size(), 3u);
  // The fixed column takes 40 of 200 pixels, and the two proportional ones share the other 160
  // equally.
  EXPECT_EQ(columns[0].Width(), 80);
  EXPECT_EQ(columns[1].Width(), 80);
  auto click = [&](int32_t x) {
    GuiPoint p = Screen(x, r.top + 1);
    Window()->OnButtonDown(p.x, p.y, 1);
    Window()->OnButtonUp(p.x, p.y, 1);
  };
  struct Row {
    const char* label;
    int32_t x;
    Calls calls;
  } sorts[] = {
      {"the second column ascending", r.left + 120, {"SetSortOrder(+ARTIST_NAME +TITLE /)", "Sync(0,7)"}},
      {"again: descending", r.left + 120, {"SetSortOrder(-ARTIST_NAME +TITLE /)", "Sync(0,7)"}},
      {"the first column", r.left + 40, {"SetSortOrder(+TITLE +ARTIST_NAME /)", "Sync(0,7)"}},
      {"the second keeps its direction", r.left + 120, {"SetSortOrder(-ARTIST_NAME +TITLE /)", "Sync(0,7)"}},
      {"a column that does not sort", r.left + 180, {}},
  };
  // Clicks build on one another, so the order of the cases matters. The clicked column's name
  // moves to the front and the other follows ascending; the slash ends a level. The second
  // column's descending direction is remembered while the first leads, and returns when it is
  // clicked again.
  for (const Row& s : sorts) {
    click(s.x);
    // The full log also holds other calls, so just the new order and the fetch that follows it are
    // compared.
    Calls calls;
    for (const std::string& c : feeder_->Take(true))
      if (c.rfind("SetSortOrder", 0) == 0 || c.rfind("Sync", 0) == 0) calls.push_back(c);
    EXPECT_EQ(calls, s.calls) << s.label;
  }
  // The border between the two proportional columns; it stops 10 pixels short of either side.
  auto drag = [&](int32_t from, int32_t to) {
    GuiPoint p = Screen(from, r.top + 1), q = Screen(to, r.top + 1);
    Window()->OnButtonDown(p.x, p.y, 1);
    Window()->OnMouseMove(q.x, q.y);
    Window()->OnButtonUp(q.x, q.y, 1);
  };
  // The grab is close to the border, not exactly on it. Dropped at 100, the first column covers 0
  // to 100, which is 101 pixels, and the second keeps 160 - 101 = 59.
  drag(r.left + 78, r.left + 100);
  EXPECT_EQ(columns[0].Width(), 101);
  EXPECT_EQ(columns[1].Width(), 59);
  drag(r.left + 100, r.left + 2);
  EXPECT_EQ(columns[0].Width(), 10);
  // The target lies inside the fixed column, so the limit comes from the second column's minimum
  // of 10 pixels; the first gets the other 150.
  drag(r.left + 8, r.left + 190);
  EXPECT_EQ(columns[1].Width(), 10);
  EXPECT_EQ(columns[1].right, columns[2].left - 1) << "the fixed column stays";
  int32_t before = columns[2].Width();
  drag(columns[2].left - 2, r.left + 20);
  EXPECT_EQ(columns[2].Width(), before) << "the border of a fixed column cannot be grabbed";
}

TEST_F(GridTest, ViewsGiveTheLevelsColumnsAndWidths) {
  const std::string view =
      "<DBGRID_VIEW name='first'><DB_SCHEMA><DB_LEVEL name='ONE'><DB_METADATA name='X'/></DB_LEVEL></DB_SCHEMA>"
      "<GRID_LAYOUT><COLUMN name='k'><DB_METADATA table='ONE' name='X'/></COLUMN></GRID_LAYOUT></DBGRID_VIEW>"
      "<DBGRID_VIEW name='second'><DB_SCHEMA>"
      "<DB_LEVEL name='GENRE'><DB_METADATA name='GENRE_NAME'/></DB_LEVEL>"
      "<DB_LEVEL name='NOMETA'/><DB_LEVEL><DB_METADATA name='ORPHAN'/></DB_LEVEL>"
      "<DB_LEVEL name='MEDIA'><DB_METADATA name='TITLE'/><DB_METADATA name='ARTIST_NAME'/></DB_LEVEL>"
      "</DB_SCHEMA><GRID_LAYOUT>"
      "<COLUMN name='p100'><DB_METADATA table='GENRE' name='GENRE_NAME' valign='top' icon='g'/>"
      "<DB_METADATA table='MEDIA' name='TITLE' name2='ARTIST_NAME' valign='-1' suffix=' kb'/></COLUMN>"
      "<COLUMN name='empty' width='30'/>"
      "<COLUMN name='p50' width='0'><DB_METADATA table='MEDIA' name='ARTIST_NAME' valign='1'/>"
      "<DB_METADATA table='NOWHERE' name='TITLE'/></COLUMN>"
      "</GRID_LAYOUT></DBGRID_VIEW>";
  ASSERT_TRUE(LoadGrid("current_view='second'", 50, view));
  Bind(new RecordingFeeder(0));
  const DbGridView& v = Grid()->GetView();
  EXPECT_EQ(v.levels, (DbGridSchema{{L"GENRE", L"GENRE_NAME"}, {L"MEDIA", L"TITLE", L"ARTIST_NAME"}}))
      << "levels without a name or metadata are no levels";
  // The feeder must get the cleaned levels, because the values it delivers are found by their
  // position in them.
  EXPECT_EQ(feeder_->schema, v.levels);
  EXPECT_EQ(feeder_->sortOrder, (DbGridSortOrder{{{true, L"GENRE_NAME"}}, {{true, L"TITLE"}, {true, L"ARTIST_NAME"}}}));
  ASSERT_EQ(v.ColumnCount(), 2u) << "a column without metadata is not a column";
  // Indexed by level and then column: on MEDIA, column 0 reads value 0 and column 1 reads value 1.
  // A -1 means the column shows nothing there, as column 1 does on GENRE.
  EXPECT_EQ(v.nameIndexes, (std::vector<std::vector<int32_t>>{{0, -1}, {0, 1}}));
  EXPECT_EQ(v.name2Indexes, (std::vector<std::vector<int32_t>>{{-1, -1}, {1, -1}}));
  EXPECT_EQ(*v.IconName(0, 0), L"g");
  // The column definitions are indexed the other way round, by column first and then by its
  // metadata entries.
  EXPECT_EQ(v.columnDefs[0][0].valign, 0) << "\"top\" is 0";
  EXPECT_EQ(v.columnDefs[0][1].valign, -1);
  EXPECT_EQ(v.columnDefs[1][0].valign, 1);
  // Values of rows on screen.
  DbGridView rows = v;
  // The second flag marks a row as selected, which is why FirstSelected gives 1. Row 1 has an
  // empty title but an artist, so its first line has nothing to show and its second line does.
  rows.rows = {{false, false, 0, {L"Rock"}}, {false, true, 1, {L"", L"Band"}}};
  std::wstring text;
  EXPECT_TRUE(rows.Value(0, 0, text));
  EXPECT_EQ(text, L"Rock");
  EXPECT_FALSE(rows.Value(0, 1, text)) << "the second column shows nothing on the first level";
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(rows.Value(1, 0, text));
  EXPECT_TRUE(rows.SecondValue(1, 0, text));
  EXPECT_EQ(text, L"Band");
  EXPECT_TRUE(rows.HasSecondLine(1));
  EXPECT_FALSE(rows.HasSecondLine(0));
  EXPECT_TRUE(rows.Value(5, 0, text));
  EXPECT_EQ(text, L"NULL") << "a row not on screen";
  EXPECT_EQ(*rows.Suffix(1, 0), L" kb");
  EXPECT_TRUE(rows.IsBranch(0));
  EXPECT_FALSE(rows.IsBranch(1));
  EXPECT_EQ(rows.FirstSelected(), 1);
  EXPECT_TRUE(rows.RowsFitSchema());
  // The view has levels 0 and 1, so a row on level 2 has no schema to match.
  rows.rows[1].level = 2;
  EXPECT_FALSE(rows.RowsFitSchema());

  // Widths: the proportional ones share what the fixed ones leave.
  struct Layout {
    const char* label;
    std::vector<DbGridColumnWidth> widths;
    int32_t area;
    std::vector<int32_t> expected;
  } layouts[] = {
      {"100 and 50 in 301", {{true, 100}, {true, 50}}, 301, {200, 101}},
      {"a fixed one first", {{false, 40}, {true, 100}, {true, 100}}, 141, {40, 50, 51}},
      {"narrower than the fixed ones", {{false, 40}, {true, 100}}, 30, {40, 0}},
      {"a negative fixed width", {{false, -20}, {true, 100}}, 50, {0, 50}},
  };
  for (const Layout& l : layouts) {
    DbGridView layout;
    layout.widths = l.widths;
    // The layout needs one column entry for each width; null entries will do, as no column object
    // is needed for this calculation.
    layout.columns.assign(l.widths.size(), nullptr);
    ASSERT_TRUE(layout.LayoutColumns(GuiRect(10, 0, 10 + l.area - 1, 9))) << l.label;
    std::vector<int32_t> got;
    for (const GuiRect& c : layout.columnRects) got.push_back(c.Width());
    EXPECT_EQ(got, l.expected) << l.label;
    EXPECT_EQ(layout.columnRects[0].left, 10) << l.label;
  }

  // The sort order by a column missing on a level, and the view switched by an action.
  DbGridView sorted = v;
  // Column 1 has no name on GENRE, so that level keeps its order, while on MEDIA the artist moves
  // ahead of the title and takes the descending flag.
  sorted.ascending[1] = false;
  sorted.SetSortColumn(1);
  EXPECT_EQ(sorted.sortOrder, (DbGridSortOrder{{{true, L"GENRE_NAME"}}, {{false, L"ARTIST_NAME"}, {true, L"TITLE"}}}));
  Send(L"G", {{L"current_view", L"first"}});
  EXPECT_EQ(feeder_->schema, (DbGridSchema{{L"ONE", L"X"}}));
  EXPECT_EQ(Grid()->GetView().ColumnCount(), 1u);
  Send(L"G", {{L"current_view", L"missing"}});
  EXPECT_EQ(Grid()->GetView().levels, (DbGridSchema{{L"ONE", L"X"}})) << "an unknown view keeps the last one";
}

TEST_F(GridTest, TheGridDrawsItsBodyHeaderSelectionNodesAndMarker) {
  // Returns a painter that ignores the position and fills each pixel with one opaque colour, so a
  // sampled pixel tells which image was drawn there.
  auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    return [=](int, int, unsigned char* p) { p[0] = r, p[1] = g, p[2] = b, p[3] = 255; };
  };
  testskin::WriteRgbaPng(dir_ + "/sel.png", 4, 4, solid(0, 0, 200));
  testskin::WriteRgbaPng(dir_ + "/head.png", 4, 4, solid(0, 150, 0));
  testskin::WriteRgbaPng(dir_ + "/track.png", 10, 20, solid(90, 90, 90));
  testskin::WriteRgbaPng(dir_ + "/knob.png", 10, 10, solid(200, 200, 200));
  ASSERT_TRUE(
      Load("<DBGRID name='G' position='(0,0)' width='200' height='100' row_height='10' show_headers='T' "
           "BgColor='(40,0,0,255)' file_selected_row_image='sel.png' file_header_image='head.png' "
           "show_dnd_insertion_point='T' scrollbar='SB'" +
           kFont + " font_color='(255,255,255,255)'>" + kView +
           "</DBGRID><SCROLLBAR name='SB' position='(210,0)' width='10' height='100' type='V' "
           "file_track_nomal='track.png' file_knob_nomal='knob.png'/>"));
  // Row 0 is a branch and rows 1 and 2 are leaves, which gives one node sign, a selected row and a
  // plain row to sample.
  Bind(new RecordingFeeder(30, {0, 1, 1}));
  PreSelect({1});
  Grid()->OnDragOver(X(), RowY(3) - 3);  // the marker above row 3
  auto* window = dynamic_cast<CWindow*>(gui_->GetApp()->FindWindow(L"W"));
  window->Repaint();
  IBitmap* image = window->GetBackBuffer();
  ASSERT_NE(image, nullptr);
  // The back buffer stores blue first, so the bytes are turned round to compare with colours
  // written as red, green, blue.
  auto pixel = [&](int32_t x, int32_t y) {
    const uint8_t* p = image->ConstPixelAt(x, y);
    return std::vector<int>{p[2], p[1], p[0]};
  };
  // Blending rounds: a channel within 3 of the colour drawn.
  auto near = [](std::vector<int> got, std::vector<int> want) {
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(got[c] - want[c]) > 3) return false;
    return true;
  };
  GuiRect r = RectOf(L"G");
  int32_t header = Grid()->GetHeaderHeight();
  // The sample points at 195 sit near the grid's right edge and have to miss the text, or the
  // background colours would not match.
  EXPECT_TRUE(near(pixel(r.left + 195, r.top + 1), {0, 150, 0})) << "the header cell";
  EXPECT_TRUE(near(pixel(r.left + 195, RowY(1)), {0, 0, 200})) << "the selected row";
  EXPECT_TRUE(near(pixel(r.left + 195, RowY(2)), {40, 0, 0})) << "the body";
  EXPECT_TRUE(near(pixel(r.left + 195, r.top + header + 30), {255, 255, 255})) << "the insertion marker";
  EXPECT_TRUE(near(pixel(r.left + 8, RowY(0)), {0, 0, 0})) << "the node sign of a branch";
  // Three pixels above the row's middle is on the upright stroke, which a minus would not have.
  EXPECT_TRUE(near(pixel(r.left + 8, RowY(0) - 3), {0, 0, 0})) << "a plus while collapsed";
  // The body's red is 40 and the text is white, so a red above 150 on the unselected row 2 can
  // come only from the letters. Counting such pixels avoids depending on exact glyph shapes.
  int lit = 0;
  for (int32_t x = r.left + 15; x < r.left + 60; ++x)
    for (int32_t y = RowY(2) - 4; y <= RowY(2) + 4; ++y) lit += pixel(x, y)[0] > 150;
  EXPECT_GT(lit, 5) << "the text of a row";

  // The scrollbar follows the grid and drives it.
  auto* bar = dynamic_cast<CScrollbarGuiObj*>(Object(L"SB"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->KnobPosition(), 0);
  Grid()->ScrollTo(10);
  EXPECT_GT(bar->KnobPosition(), 0);
  // The link works both ways: the grid's scrolling moved the knob, and a notch on the bar takes
  // the grid from row 10 to 11.
  bar->OnWheel(0, 0, -1);
  EXPECT_EQ(Grid()->GetTopRow(), 11);
}

TEST_F(GridTest, ScreenBlitsRedrawTwoRowsWhenTheSelectionScrollsByOne) {
  for (bool blits : {false, true}) {
    SCOPED_TRACE(blits ? "with blits" : "without");
    ASSERT_TRUE(LoadGrid(blits ? "use_scr_2_scr_blts='T'" : ""));
    Bind(new RecordingFeeder(20));
    PreSelect({4});
    auto* window = dynamic_cast<CWindow*>(gui_->GetApp()->FindWindow(L"W"));
    // Painting first uses up the areas marked by loading and selecting, so the later count covers
    // the key press.
    window->Repaint();
    Key(18);
    EXPECT_EQ(feeder_->Take(), (Calls{"SelectRows(5,1,0,20,F,F)", "Sync(1,5)"}));
    GuiRect r = RectOf(L"G");
    int32_t dirty = 0;
    // Adds up heights, cut to the grid's own rectangle so that areas elsewhere in the window do
    // not count. With blits the two rows are the one that lost the selection and the one that
    // gained it; the other three are moved as pixels.
    for (const GuiRect& d : window->DirtyRects()) dirty += d.Intersect(r).Height();
    EXPECT_EQ(dirty, blits ? 20 : 50) << "two rows of 10, or the whole grid";
    Unload();
  }
}

// A feeder service that takes the first control interface it is offered.
class Service : public IDbFeederService {
public:
  explicit Service(IDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  // Notes which interface was offered, as 3, 2 or 1, before answering, so refused offers are
  // recorded too.
  bool Bind(void* control, const GUID& iid) override {
    offered.push_back(iid == IID_IDatabaseControl3 ? 3 : iid == IID_IDatabaseControl2 ? 2 : 1);
    return control != nullptr && accept;
  }
  IDatabaseControlFeeder* GetFeeder() override { return m_feeder; }
  std::vector<int> offered;
  bool accept = true;

private:
  // Not owned: the feeder lives in the test and must outlive its use by the grid.
  IDatabaseControlFeeder* m_feeder;
};

TEST_F(GridTest, ServicesBindFeedersAndActionsSetTheGridsState) {
  ASSERT_TRUE(LoadGrid());
  RecordingFeeder feeder(20);
  Service service(&feeder);
  gui_->GetApp()->RegisterService(L"feeds", static_cast<IDbFeederService*>(&service), IID_IDbFeederBinding);
  // A name with no service registered must leave the feeder uncalled.
  Send(L"G", {{L"feeder", L"nothing.there"}});
  EXPECT_TRUE(feeder.log.empty());
  Send(L"G", {{L"feeder", L"feeds"}});
  // The newest interface is offered first, and acceptance ends the search.
  EXPECT_EQ(service.offered, std::vector<int>{3});
  // The order matters to feeders: the schema comes before the sort order that refers to it, and
  // the count before the rows.
  EXPECT_EQ(feeder.Take(true),
            (Calls{"SetSchema", "SetSortOrder(+ARTIST_NAME /+TITLE +DURATION /)", "GetRowCount", "Sync(0,5)"}));
  EXPECT_EQ(Grid()->GetView().rows.size(), 5u);
  service.accept = false;
  service.offered.clear();
  Send(L"G", {{L"feeder", L"feeds"}});
  EXPECT_EQ(service.offered, (std::vector<int>{3, 2, 1})) << "each interface in turn";
  // A refusal of each interface also releases the feeder bound earlier, and its rows go with it.
  EXPECT_TRUE(Grid()->GetView().rows.empty()) << "no feeder when none was taken";

  // An empty list has no row to select, so setting selected fires an event instead.
  Bind(new RecordingFeeder(0));
  Send(L"G", {{L"selected", L"T"}});
  EXPECT_EQ(Fired(), Events{L"selected.empty.grid"});
  auto* control = static_cast<IGuiControl*>(gui_->GetApp()->GetControl(L"G", IID_IGuiControl));
  ASSERT_NE(control, nullptr);
  control->SetHidden(true);
  EXPECT_TRUE(Grid()->IsHidden());
  Send(L"G", {{L"fire.event", L"clearall"}});
  EXPECT_EQ(Grid()->GetTopRow(), -1);
  EXPECT_EQ(Grid()->GetRowCount(), 0);
}

TEST_F(GridTest, ControlsAnswerByNameAndTheViewPersists) {
  ASSERT_TRUE(LoadGrid("persist_view='T' current_view='tree'"));
  IAppGui* app = gui_->GetApp();
  EXPECT_NE(app->GetControl(L"G", IID_IDatabaseControl), nullptr);
  EXPECT_NE(app->GetControl(L"G", IID_IDatabaseControl2), nullptr);
  auto* three = static_cast<IDatabaseControl3*>(app->GetControl(L"G", IID_IDatabaseControl3));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->GetGuiObject(), Object(L"G"));
  EXPECT_NE(Object(L"c1")->GetControl(nullptr, IID_IColumnControl), nullptr);
  EXPECT_EQ(Object(L"c1")->GetControl(nullptr, IID_IGuiControl), nullptr) << "a column answers only for its own id";
  // A column answers by name like other objects but has no area of its own; the drawn width is in
  // the view's columnRects.
  EXPECT_EQ(RectOf(L"c1").Width(), 0);
  // The skin has no view of this name. The name is stored all the same, as the reload below shows.
  Send(L"G", {{L"current_view", L"other"}});
  Unload();
  // No current_view is given this time, so the name can come only from what the first grid stored.
  ASSERT_TRUE(LoadGrid("persist_view='T'"));
  EXPECT_EQ(Grid()->GetCurrentView(), L"other");
}

}  // namespace grid_test
}  // namespace GuiLib::widgettest
