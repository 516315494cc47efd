// The feeder commands' bodies and the completion they may carry.
#include "gui/feeders/FeederCommands.h"

#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/StationFeederBase.h"

#include <chrono>

namespace lumetra {

// Runs the work queued for a grid: a command passes the arguments it copied to a feeder or grid it
// does not own, which must therefore outlive it. Commands built on CCompletingCommand may also
// carry a completion, on which another thread can wait for the outcome. Finish keeps only the
// first outcome it is told, so the destructor can report failure every time without undoing an
// earlier success.
void CCompletion::Finish(bool ran) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_finished) return;
  m_finished = true;
  m_ran = ran;
  m_changed.notify_all();
}

// The predicate covers both a command that finished before the wait began and a spurious wakeup. A
// timeout and a failed command both return false; IsFinished tells them apart.
bool CCompletion::Wait(unsigned timeoutMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (timeoutMs == 0)
    m_changed.wait(hold, [this] { return m_finished; });
  else if (!m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; }))
    return false;
  return m_ran;
}

bool CCompletion::IsFinished() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_finished;
}

namespace cmd {

// Serial 3 gives 0x10003, so feeders with different serials get different types.
int RowQueryType(int serial) { return 0x10000 + serial; }

CCompletingCommand::~CCompletingCommand() {
  // Deleted unrun (a killed queue) or after a throw: the waiter learns it failed.
  if (m_completion) m_completion->Finish(false);
}

void CCompletingCommand::Execute() {
  try {
    Body();
  } catch (...) {
    if (m_completion) m_completion->Finish(false);
    // The waiter has been told of the failure; the exception still goes on to whoever runs the
    // command.
    throw;
  }
  if (m_completion) m_completion->Finish(true);
}

CCommandQuery::CCommandQuery(CDatabaseControlFeeder* feeder, int32_t first, int32_t count)
    : m_feeder(feeder), m_first(first), m_count(count) {}

void CCommandQuery::Execute() { m_feeder->InternalQuery(m_first, m_count); }
// The type is asked of the feeder at each call, so the feeder must be alive even while the query
// is only queued.
int CCommandQuery::GetTypeID() { return m_feeder->RowQueryType(); }

void CCommandSetSchema::Execute() { m_feeder->InternalSetSchema(m_schema); }
void CCommandSetSortOrder::Execute() { m_feeder->InternalSetSortOrder(m_order); }
void CCommandSetSearchText::Execute() { m_feeder->InternalSetSearchText(m_text); }

void CCommandDoubleClick::Execute() { m_feeder->InternalDoubleClick(m_row, m_displayRow); }
void CCommandFeederExecute::Execute() { m_feeder->InternalExecute(); }
void CCommandExpand::Execute() { m_feeder->InternalExpand(m_row, m_displayRow); }
void CCommandCollapse::Execute() { m_feeder->InternalCollapse(m_row); }
void CCommandExpandAll::Execute() { m_feeder->InternalExpandAll(); }
void CCommandCollapseAll::Execute() { m_feeder->InternalCollapseAll(); }
void CCommandShowLocation::Execute() { m_feeder->InternalShowLocation(); }
void CCommandShufflePlayAll::Execute() { m_feeder->InternalShufflePlayAll(); }

void CCommandSelectRows::Execute() { m_feeder->InternalSelectRows(m_a, m_b, m_c, m_d, m_refresh); }

void CCommandRefresh::Body() {
  // Without a feeder Body still returns normally, so a waiter is told that the command ran.
  if (m_feeder) m_feeder->InternalRefresh(m_full);
}

void CCommandPlaylistRename::Execute() { m_feeder->InternalRenamePlaylist(m_oldName, m_newName, m_urls, m_overwrite); }

void CCommandHelp::Execute() {
  if (m_feeder) m_feeder->Help();
}
void CCommandSave::Execute() {
  if (m_feeder) m_feeder->Save();
}
void CCommandCancel::Execute() {
  if (m_feeder) m_feeder->Cancel();
}

void CCommandScrollTo::Body() {
  if (m_grid) m_grid->EnsureVisible(m_row, m_position);
}

void CCommandUpdateGrid::Execute() {
  // The cast gives null for a null grid as well as for one without the second interface; the rows
  // are then dropped.
  auto* grid = dynamic_cast<GuiLib::IDatabaseControl2*>(m_grid);
  if (grid) grid->SetRowsAndCount(1, m_rowCount, m_first, m_count, m_rows);
}

CCommandStationQuery::CCommandStationQuery(CStationFeederBase* feeder, int32_t first, int32_t count)
    : m_feeder(feeder), m_first(first), m_count(count) {}

void CCommandStationQuery::Execute() { m_feeder->FetchRows(m_first, m_count); }
int CCommandStationQuery::GetTypeID() { return m_feeder->RowQueryType(); }

void CCommandStationSetSchema::Execute() { m_feeder->ApplySchema(m_schema); }

void CCommandStationSetSortOrder::Execute() {
  // The order must be in place before the full refresh is posted, or the rows could be rebuilt in
  // the old one.
  m_feeder->ApplySortOrder(m_order);
  m_feeder->PostRefresh(true);
}

void CCommandStationExpand::Execute() { m_feeder->ExpandRow(m_row, m_displayRow); }
void CCommandStationCollapse::Execute() { m_feeder->CollapseRow(m_row, m_displayRow); }
void CCommandStationSelectRows::Execute() { m_feeder->SelectRowsOnCommand(m_a, m_b, m_c, m_d, m_refresh); }

void CCommandStationRefresh::Body() {
  if (m_feeder) m_feeder->RefreshGrid(m_full);
}

}  // namespace cmd
}  // namespace lumetra
