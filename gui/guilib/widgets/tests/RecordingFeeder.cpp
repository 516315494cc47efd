/*
 * Backs a grid in tests with rows held in memory and writes the grid's calls to a log as text. The
 * constructor fills the model; fetches read from it and selection requests are written back into
 * it, so a later fetch shows the new selection. Take hands the log over and empties it, which lets
 * a test look at the calls one step at a time.
 */
#include "gui/guilib/widgets/tests/RecordingFeeder.h"

#include "gui/guilib/base/GuiUtil.h"

namespace GuiLib::widgettest {

namespace {

std::string Pair(int32_t a, int32_t b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; }

}  // namespace

RecordingFeeder::RecordingFeeder(int32_t count, std::vector<int32_t> levels) {
  for (int32_t i = 0; i < count; ++i) {
    DbGridRow row;
    // The levels repeat in turn: {0, 1} gives rows 0, 1 and 2 the levels 0, 1 and 0. The list must
    // not be empty when count is above zero, since the remainder divides by its size.
    row.level = levels[i % levels.size()];
    row.values = {L"r" + std::to_wstring(i)};
    if (row.level == 1) row.values.push_back(L"t" + std::to_wstring(i));
    model.push_back(row);
  }
}

bool RecordingFeeder::SetSchema(const DbGridSchema& s) {
  schema = s;
  Note("SetSchema");
  return true;
}

void RecordingFeeder::SetSortOrder(const DbGridSortOrder& order) {
  sortOrder = order;
  std::string text = "SetSortOrder(";
  for (const auto& level : order) {
    // A first level sorted by Name up and Year down, followed by an empty level, is logged as
    // "SetSortOrder(+Name -Year //)".
    for (const auto& key : level) text += (key.ascending ? "+" : "-") + WideToUtf8(key.name) + " ";
    text += "/";
  }
  Note(text + ")");
}

int32_t RecordingFeeder::GetRowCount() {
  Note("GetRowCount");
  return unknownCount ? -1 : static_cast<int32_t>(model.size());
}

bool RecordingFeeder::SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count, std::vector<DbGridRow>& rows) {
  Note("Sync" + Pair(first, count));
  // The call is logged even when it is refused, and rows is left untouched.
  if (!synchronous) return false;
  rows.clear();
  // The block is cut at the end of the model: with 20 rows, asking for 5 from row 18 gives rows 18
  // and 19.
  for (int32_t i = first; i < first + count && i < static_cast<int32_t>(model.size()); ++i) rows.push_back(model[i]);
  return true;
}

void RecordingFeeder::DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) {
  std::string text = "Dropped" + Pair(column, row);
  for (const auto& p : paths) text += " " + WideToUtf8(p);
  Note(text);
}

void RecordingFeeder::DoubleClick(int32_t row, int32_t displayRow) { Note("DoubleClick" + Pair(row, displayRow)); }

int32_t RecordingFeeder::Expand(int32_t row, int32_t displayRow) {
  Note("Expand" + Pair(row, displayRow));
  return 0;
}

int32_t RecordingFeeder::Collapse(int32_t row, int32_t displayRow) {
  Note("Collapse" + Pair(row, displayRow));
  return 0;
}

void RecordingFeeder::SelectRows(int32_t sf, int32_t sc, int32_t df, int32_t dc, bool refresh, bool rightClick) {
  Note("SelectRows(" + std::to_string(sf) + "," + std::to_string(sc) + "," + std::to_string(df) + "," +
       std::to_string(dc) + (refresh ? ",T" : ",F") + (rightClick ? ",T)" : ",F)"));
  auto in = [](int32_t i, int32_t first, int32_t count) { return count > 0 && i >= first && i < first + count; };
  for (int32_t i = 0; i < static_cast<int32_t>(model.size()); ++i) {
    // Deselecting comes first, so a row in both ranges ends up selected: deselecting 0 to 7 while
    // selecting row 2 leaves row 2 alone selected.
    if (in(i, df, dc)) model[i].selected = false;
    if (in(i, sf, sc)) model[i].selected = true;
  }
}

void RecordingFeeder::OnDisplayChanged(int32_t oldTop, int32_t oldRows, int32_t newTop, int32_t newRows) {
  Note("OnDisplayChanged" + Pair(oldTop, oldRows) + Pair(newTop, newRows));
}

int32_t RecordingFeeder::Query(int32_t first, int32_t count) {
  Note("Query" + Pair(first, count));
  return 1;
}

void RecordingFeeder::ExecuteCommand(const std::wstring& command, CPropBag&) {
  Note("ExecuteCommand(" + WideToUtf8(command) + ")");
}

std::vector<std::string> RecordingFeeder::Take(bool all) {
  std::vector<std::string> out;
  for (const std::string& call : log) {
    bool noisy = call == "GetRowCount" || call == "SetSchema" || call.rfind("OnDisplayChanged", 0) == 0 ||
                 call.rfind("OnRowsChanged", 0) == 0 || call.rfind("SetSortOrder", 0) == 0;
    if (all || !noisy) out.push_back(call);
  }
  // The filtered calls go too; a later Take(true) does not bring them back.
  log.clear();
  return out;
}

}  // namespace GuiLib::widgettest
