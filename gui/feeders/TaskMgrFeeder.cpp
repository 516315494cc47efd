// The task list's rows: the unfinished jobs themselves, so a finished job still listed until
// the manager's next tick never hides a running one.
#include "gui/feeders/TaskMgrFeeder.h"

#include "gui/jobs/JobMgr.h"

namespace lumetra {

CTaskMgrFeeder::CTaskMgrFeeder(GuiLib::IDatabaseControl* grid, CJobMgr* jobMgr) : m_grid(grid), m_jobMgr(jobMgr) {
  if (m_grid) m_grid->SetFeeder(this);
}

CTaskMgrFeeder::~CTaskMgrFeeder() = default;

int32_t CTaskMgrFeeder::GetRowCount() {
  if (!m_jobMgr) return 0;
  int32_t running = 0, waiting = 0;
  m_jobMgr->GetTotals(&running, &waiting, nullptr, nullptr);
  return running + waiting;
}

bool CTaskMgrFeeder::SyncGetConsecutiveDbRequestRows(int32_t, int32_t, std::vector<GuiLib::DbGridRow>& rows) {
  rows.clear();
  if (!m_jobMgr) return true;
  std::vector<std::pair<std::wstring, double>> jobs;
  m_jobMgr->GetUnfinishedJobTexts(jobs);
  for (const auto& [text, progress] : jobs) {
    GuiLib::DbGridRow row;
    row.values = {text, std::to_wstring(static_cast<int64_t>(progress))};
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace lumetra
