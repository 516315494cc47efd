// The feeder commands' bodies and the completion they may carry.
#include "gui/feeders/FeederCommands.h"

#include "gui/feeders/DatabaseControlFeeder.h"

#include <chrono>

namespace lumetra {

void CCompletion::Finish(bool ran) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_finished) return;
  m_finished = true;
  m_ran = ran;
  m_changed.notify_all();
}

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
    throw;
  }
  if (m_completion) m_completion->Finish(true);
}

CCommandQuery::CCommandQuery(CDatabaseControlFeeder* feeder, int32_t first, int32_t count)
    : m_feeder(feeder), m_first(first), m_count(count) {}

void CCommandQuery::Execute() { m_feeder->InternalQuery(m_first, m_count); }
int CCommandQuery::GetTypeID() { return m_feeder->RowQueryType(); }

void CCommandSetSchema::Execute() { m_feeder->InternalSetSchema(m_schema); }
void CCommandSetSortOrder::Execute() { m_feeder->InternalSetSortOrder(m_order); }
void CCommandSetSearchText::Execute() { m_feeder->InternalSetSearchText(m_text); }

void CCommandRowAction::Execute() {
  switch (m_action) {
    case kDoubleClick:
      m_feeder->InternalDoubleClick(m_row, m_displayRow);
      break;
    case kExecute:
      m_feeder->InternalExecute();
      break;
    case kExpand:
      m_feeder->InternalExpand(m_row, m_displayRow);
      break;
    case kCollapse:
      m_feeder->InternalCollapse(m_row);
      break;
    case kExpandAll:
      m_feeder->InternalExpandAll();
      break;
    case kCollapseAll:
      m_feeder->InternalCollapseAll();
      break;
    case kShowLocation:
      m_feeder->InternalShowLocation();
      break;
    case kShufflePlayAll:
      m_feeder->InternalShufflePlayAll();
      break;
  }
}

void CCommandSelectRows::Execute() { m_feeder->InternalSelectRows(m_a, m_b, m_c, m_d, m_refresh); }

void CCommandRefresh::Body() {
  if (m_feeder) m_feeder->InternalRefresh(m_full);
}

void CCommandPlaylistRename::Execute() { m_feeder->InternalRenamePlaylist(m_oldName, m_newName, m_urls, m_overwrite); }

void CCommandFeederVerb::Execute() {
  switch (m_verb) {
    case kHelp:
      m_feeder->Help();
      break;
    case kSave:
      m_feeder->Save();
      break;
    case kCancel:
      m_feeder->Cancel();
      break;
  }
}

void CCommandScrollTo::Body() {
  if (m_grid) m_grid->EnsureVisible(m_row, m_position);
}

void CCommandUpdateGrid::Execute() {
  auto* grid = dynamic_cast<GuiLib::IDatabaseControl2*>(m_grid);
  if (grid) grid->SetRowsAndCount(1, m_rowCount, m_first, m_count, m_rows);
}

}  // namespace cmd
}  // namespace lumetra
