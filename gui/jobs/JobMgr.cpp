// The job manager's list, its tick on the GUI thread and the add-job command.
#include "gui/jobs/JobMgr.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

namespace lumetra {

namespace {
const wchar_t kWindowClass[] = L"jobmgrWndClass";
}

CCommandAddJob::~CCommandAddJob() {
  if (m_job) m_job->Release();
}

void CCommandAddJob::Execute() {
  CJob* job = m_job;
  m_job = nullptr;  // the manager's from here, whatever the add meets
  m_manager->ExecuteAddJob(m_jobId, job, m_flag, m_startNow);
}

CJobMgr::CJobMgr() : CCommandSerializer(L"jobmgr", false) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &CJobMgr::WndProc;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) LUMETRA_THROW_FAILED();
  m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
  LUMETRA_CHECK(m_window != nullptr);
}

CJobMgr::~CJobMgr() {
  // The releases below dispatch the GUI thread's messages while jobs end: no tick may reach a
  // manager on its way out, so the window forgets it first.
  SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  Kill();
  {
    lumetra::thread::CLock hold(m_managerLock);
    if (m_timerId) KillTimer(m_window, kTimerId);
    m_timerId = 0;
  }
  DestroyWindow(m_window);  // fails on another thread than the GUI thread; the window then stays inert
}

void CJobMgr::Kill() {
  // Closed first: an add still queued, or one handed over while the jobs below end (a command
  // the GUI thread runs while it waits for them), would otherwise start a job after the kill,
  // working on with what its owner is about to delete.
  m_closed = true;
  CCommandSerializer::Kill();
  EndAndReleaseAll(CancelAndTakeAll());
}

int32_t CJobMgr::AddJob(CJob* job, bool flag, bool startNow) {
  int32_t id = NextJobId();
  if (m_closed) {
    if (job) job->Release();
    return id;
  }
  ++m_pendingAdds;  // before the post: the worker may run the add at once
  Add(new CCommandAddJob(this, id, job, flag, startNow));
  return id;
}

void CJobMgr::ReservedA(void*) {}
void CJobMgr::ReservedB(void*) {}
void CJobMgr::ReservedC(void*) {}
int32_t CJobMgr::ReservedD(void*) { return 0; }

void CJobMgr::CancelAll() {
  std::vector<CJob*> jobs;
  {
    lumetra::thread::CLock hold(m_managerLock);
    // A timer that cannot be stopped must not keep the jobs running through the shutdown.
    try {
      TimerStop();
    } catch (...) {
      lumetra::thread::LogTaskException(L"jobmgr");
    }
    jobs = CancelAndTakeAll();
  }
  EndAndReleaseAll(jobs);
}

std::vector<CJob*> CJobMgr::CancelAndTakeAll() {
  lumetra::thread::CLock hold(m_managerLock);
  std::vector<CJob*> jobs;
  for (const Entry& entry : m_jobs) {
    entry.job->Cancel();
    jobs.push_back(entry.job);
  }
  m_jobs.clear();
  return jobs;
}

void CJobMgr::ReleaseAll(const std::vector<CJob*>& jobs) {
  for (CJob* job : jobs) job->Release();
}

void CJobMgr::EndAndReleaseAll(const std::vector<CJob*>& jobs) {
  for (CJob* job : jobs) {
    try {
      job->Kill();
    } catch (...) {
      lumetra::thread::LogTaskException(L"jobmgr");
    }
    job->Release();
  }
}

void CJobMgr::CancelFirst() {
  lumetra::thread::CLock hold(m_managerLock);
  if (!m_jobs.empty()) m_jobs.front().job->Cancel();
}

int32_t CJobMgr::CountRunning() {
  lumetra::thread::CLock hold(m_managerLock);
  return CountRunningLocked();
}

int32_t CJobMgr::CountRunningLocked() {
  int32_t count = 0;
  for (const Entry& entry : m_jobs) {
    int32_t state = entry.job->GetState();
    count += state == Initializing || state == Running || state == Cancelling || state == Done;
  }
  return count;
}

int32_t CJobMgr::GetMaxRunning() {
  lumetra::thread::CLock hold(m_managerLock);
  return m_maxRunning;
}

int32_t CJobMgr::GetTotals(int32_t* running, int32_t* waiting, int32_t* finished, int32_t* maximum) {
  lumetra::thread::CLock hold(m_managerLock);
  int32_t r = 0, w = 0, f = 0;
  for (const Entry& entry : m_jobs) {
    int32_t state = entry.job->GetState();
    if (state == Running)
      ++r;
    else if (state == Cancelled || state == Done)
      ++f;
    else
      ++w;
  }
  if (running) *running = r;
  if (waiting) *waiting = w;
  if (finished) *finished = f;
  if (maximum) *maximum = m_maxRunning;
  return static_cast<int32_t>(m_jobs.size());
}

int32_t CJobMgr::GetJobId(int32_t index) {
  lumetra::thread::CLock hold(m_managerLock);
  if (index < 0 || index >= static_cast<int32_t>(m_jobs.size())) return -1;
  auto it = m_jobs.begin();
  std::advance(it, index);
  return it->id;
}

void CJobMgr::GetJobText(int32_t index, std::wstring& text, double& progress) {
  lumetra::thread::CLock hold(m_managerLock);
  if (index < 0 || index >= static_cast<int32_t>(m_jobs.size())) {
    text = L"(empty)";
    progress = 0.0;
    return;
  }
  auto it = m_jobs.begin();
  std::advance(it, index);
  it->job->GetStatusText(text);
  it->job->GetProgress(progress);
}

void CJobMgr::GetUnfinishedJobTexts(std::vector<std::pair<std::wstring, double>>& jobs) {
  jobs.clear();
  lumetra::thread::CLock hold(m_managerLock);
  for (const Entry& entry : m_jobs) {
    int32_t state = entry.job->GetState();
    if (state == Cancelled || state == Done) continue;
    jobs.emplace_back();
    entry.job->GetStatusText(jobs.back().first);
    entry.job->GetProgress(jobs.back().second);
  }
}

bool CJobMgr::IsTimerRunning() {
  lumetra::thread::CLock hold(m_managerLock);
  return m_timerId != 0;
}

void CJobMgr::TimerStart() {
  lumetra::thread::CLock hold(m_managerLock);
  if (m_timerId) return;
  m_timerId = SetTimer(m_window, kTimerId, kTimerPeriod, nullptr);
}

void CJobMgr::TimerStop() {
  lumetra::thread::CLock hold(m_managerLock);
  if (!m_timerId) return;
  if (!KillTimer(m_window, kTimerId))
    throw lumetra::err::CException(lumetra::win32::FormatLastError(), "JobMgr", "CJobMgr::TimerStop", 270);
  m_timerId = 0;
}

void CJobMgr::OnTimer() {
  std::vector<CJob*> finished;
  {
    lumetra::thread::CLock hold(m_managerLock);
    if (m_jobs.empty()) {
      TimerStop();
      return;
    }
    int32_t running = 0;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      CJob* job = it->job;
      if (job->IsRunning()) {
        ++running;
        ++it;
      } else if ((job->IsDone() || job->IsCancelled() || job->IsError() || job->GetState() == Cancelling) &&
                 job->HasThreadEnded()) {
        // A job finished early (a disconnect) may still be working: it waits for a later tick.
        // One cancelled after its work ended, or before it ever started, stays Cancelling with
        // nothing left to move it on: it goes too.
        finished.push_back(job);
        it = m_jobs.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = m_jobs.begin(); it != m_jobs.end() && running < m_maxRunning && !m_closed; ++it) {
      if (!it->job->IsPending()) continue;
      it->job->Start();
      ++running;
    }
  }
  // Releasing may run a destructor that waits for the job's thread: never under the lock.
  ReleaseAll(finished);
}

int32_t CJobMgr::NextJobId() {
  lumetra::thread::CLock hold(m_idLock);
  return ++m_lastJobId;
}

void CJobMgr::InsertJob(CJob* job, int32_t jobId) { m_jobs.push_back(Entry{job, jobId}); }

void CJobMgr::ExecuteAddJob(int32_t jobId, CJob* job, bool, bool startNow) {
  // lowered only once the job is listed (or the add failed), however this ends
  struct PendingDrop {
    CJobMgr* manager;
    ~PendingDrop() { --manager->m_pendingAdds; }
  } drop{this};
  if (!job) return;
  if (m_closed) {  // the worker's last run after the kill: never listed, never started
    job->Release();
    return;
  }
  lumetra::thread::CLock hold(m_managerLock);
  InsertJob(job, jobId);
  if (startNow && CountRunningLocked() < m_maxRunning) job->Start();
  TimerStart();
}

LRESULT CALLBACK CJobMgr::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return 0;
  }
  if (message == WM_TIMER) {
    auto* manager = reinterpret_cast<CJobMgr*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (manager) {
      try {
        manager->OnTimer();
      } catch (...) {
        lumetra::thread::LogTaskException(L"jobmgr");
      }
    }
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace lumetra
