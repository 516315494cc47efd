// The job's state machine, status texts and worker thread.
#include "gui/jobs/Job.h"

#include "shared/lumetra.error.h"

#include <win/thread.h>

namespace lumetra {

// ---- CJobThread ----------------------------------------------------------------------------

CJobThread::CJobThread(CJob* job, const std::wstring& name) : CThreadTask(name), m_job(job) {}

// The job kills its thread before deleting it; the base's kill then only finds it ended.
CJobThread::~CJobThread() = default;

// Polls without blocking, since the zero time-out makes the wait return at once. A null handle
// counts as ended, so a caller never waits on a thread that is not there.
bool CJobThread::HasEnded() {
  HANDLE handle = m_thread.GetHandle();
  return !handle || WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

// Runs on the worker thread, inside the catch blocks of Init and Run. The flag it sets makes a
// later Run return at once, so a job whose Init threw does no work on half-prepared data.
void CJobThread::Failed() {
  lumetra::thread::LogTaskException(m_thread.GetName());
  m_failed = true;
  m_job->SetFailed();
}

void CJobThread::Init() {
  try {
    m_job->Init();
  } catch (...) {
    Failed();
  }
}

void CJobThread::Run() {
  if (m_failed) return;
  try {
    m_job->Run();
  } catch (...) {
    Failed();
  }
}

void CJobThread::Quit() { m_job->Quit(); }

// ---- CJob ----------------------------------------------------------------------------------

CJob::CJob(const std::wstring& name) : m_name(name), m_doneEvent(L"CJob", false) {}

// The thread calls back into this job through its own pointer, so it has to end before the thread
// object and the job's fields go.
CJob::~CJob() {
  KillThread();
  delete m_thread;
  m_thread = nullptr;
}

int32_t CJob::AddRef() { return ++m_refCount; }

int32_t CJob::Release() {
  // The count is kept in a local because the members are gone after the delete. A job starts with
  // one reference, so a single Release without an AddRef destroys it.
  int32_t count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

// Holds m_lock while SetState takes it again, so the mutex must be re-entrant. The worker's own
// state changes wait until this returns and cannot be overwritten by Initializing.
void CJob::Start() {
  lumetra::thread::CLock hold(m_lock);
  SetState(Initializing);
  if (m_thread) LUMETRA_THROW_MSG_IN("CJob::Start", L"expression failed.");
  m_thread = new CJobThread(this, m_name);
  m_thread->Resume();
}

void CJob::Pause() {
  lumetra::thread::CLock hold(m_lock);
  // A second Pause would save Paused as the previous state, and Resume could then never leave it.
  if (m_state == Paused) return;
  m_previousState = m_state;
  SetState(Paused);
  if (m_thread) m_thread->Pause();
}

void CJob::Resume() {
  lumetra::thread::CLock hold(m_lock);
  if (m_state != Paused) return;
  if (m_thread) m_thread->Resume();
  // Also replaces the "(Paused)" text with the standard text of the restored state; a text set
  // through SetStatusText before the pause does not come back.
  SetState(m_previousState);
}

bool CJob::IsStopRequested() { return m_thread && m_thread->IsCancelRequested(); }

bool CJob::IsError() { return GetState() == Error; }

bool CJob::ReservedA() {
  lumetra::thread::CLock hold(m_lock);
  return m_reservedFlag;
}

bool CJob::IsPaused() {
  lumetra::thread::CLock hold(m_lock);
  return m_thread && m_thread->IsPaused();
}

bool CJob::IsPending() { return GetState() == Pending; }

bool CJob::IsRunning() {
  int32_t state = GetState();
  return state == Initializing || state == Running;
}

bool CJob::IsCancelled() { return GetState() == Cancelled; }

bool CJob::IsDone() { return GetState() == Done; }

void CJob::GetName(std::wstring& name) {
  lumetra::thread::CLock hold(m_lock);
  name = m_name;
}

int32_t CJob::ReservedB() {
  lumetra::thread::CLock hold(m_lock);
  return m_reservedValue;
}

void CJob::GetProgress(double& progress) {
  lumetra::thread::CLock hold(m_lock);
  progress = m_progress;
}

void CJob::GetStatusText(std::wstring& text) {
  lumetra::thread::CLock hold(m_lock);
  text = m_statusText;
}

// Only asks for the stop: the work goes on until the job notices the request, and Finish then
// turns Cancelling into Cancelled.
void CJob::Cancel() {
  lumetra::thread::CLock hold(m_lock);
  SetState(Cancelling);
  SetProgress(0.0);
  if (m_thread) m_thread->Cancel();
}

void CJob::Kill() { KillThread(); }

void CJob::KillThread() {
  CJobThread* thread = nullptr;
  {
    // The lock covers only the copy of the pointer. Waiting under it would deadlock, as the worker
    // needs it to set its state and to finish.
    lumetra::thread::CLock hold(m_lock);
    thread = m_thread;
  }
  if (!thread) return;
  // A job may be waiting for a command of the calling thread's queue (a grid refresh on the
  // GUI thread): a wait for its end that did not dispatch messages would never return. A thread
  // that has ended needs no wait, so the tick's releases dispatch nothing while it drops jobs.
  if (thread->HasEnded())
    thread->Kill();
  else
    thread->MsgKill();
}

DWORD CJob::WaitDone(DWORD milliseconds) { return m_doneEvent.Wait(milliseconds); }

void CJob::Init() { SetState(Initializing); }

void CJob::Run() {}

void CJob::Quit() { Finish(); }

bool CJob::HasThreadEnded() {
  lumetra::thread::CLock hold(m_lock);
  return !m_thread || m_thread->HasEnded();
}

void CJob::SetFailed() {
  lumetra::thread::CLock hold(m_lock);
  SetState(Error);
  // Wakes those in WaitDone after a failure too.
  m_doneEvent.Set();
}

int32_t CJob::GetState() {
  lumetra::thread::CLock hold(m_lock);
  return m_state;
}

void CJob::SetState(int32_t state) {
  lumetra::thread::CLock hold(m_lock);
  m_state = state;
  std::wstring name;
  // The name stays empty until a thread exists, so cancelling a job that never started leaves its
  // text unchanged.
  if (m_thread) m_thread->GetJob()->GetName(name);
  switch (state) {
    case Pending:
      m_statusText = L"Pending...";
      break;
    case Initializing:
      m_statusText = L"Initializing...";
      break;
    case Paused:
      m_statusText = L"(Paused)";
      break;
    case Running:
      m_statusText = L"Running";
      break;
    case Error:
      m_statusText = L"Error";
      break;
    case Cancelling:
      if (!name.empty()) m_statusText = name + L" - Cancelling";
      break;
    case Cancelled:
      if (!name.empty()) m_statusText = name + L" - Cancelled";
      break;
    case Done:
      if (!name.empty()) m_statusText = name + L" - Done";
      break;
    default:
      // The cast shows negative values as unsigned: -1 reads 4294967295.
      m_statusText = L"Unknown Job State: " + std::to_wstring(static_cast<uint32_t>(state));
      break;
  }
}

void CJob::SetProgress(double percent) {
  lumetra::thread::CLock hold(m_lock);
  m_progress = percent;
}

void CJob::SetStatusText(const std::wstring& text) {
  lumetra::thread::CLock hold(m_lock);
  m_statusText = text;
}

// Check and change happen under one lock, so a Cancel from another thread falls wholly before or
// after them. A cancelled job keeps the 0.0 progress that Cancel set.
void CJob::Finish() {
  lumetra::thread::CLock hold(m_lock);
  if (m_state == Cancelling) {
    SetState(Cancelled);
  } else {
    SetState(Done);
    SetProgress(100.0);
  }
  m_doneEvent.Set();
}

}  // namespace lumetra
