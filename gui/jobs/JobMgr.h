// The job manager: the list of background jobs, at most five running at once, started as
// places free up and dropped once finished, on a 500 ms tick of a message-only window of the
// GUI thread. Adding a job is a command of the manager's own "jobmgr" queue.
#pragma once

#include "gui/jobs/Job.h"
#include "shared/lumetra.cmd.h"

#include <win/window.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {

class CJobMgr;

class CCommandAddJob : public lumetra::cmd::CCommand {
public:
  CCommandAddJob(CJobMgr* manager, int32_t jobId, CJob* job, bool flag, bool startNow)
      : m_manager(manager), m_jobId(jobId), m_job(job), m_flag(flag), m_startNow(startNow) {}
  // A command the killed queue deletes unrun releases its job, never started.
  ~CCommandAddJob() override;
  void Execute() override;

private:
  CJobMgr* m_manager;  // not owned
  int32_t m_jobId;
  CJob* m_job;  // the caller's reference, handed to the manager by Execute
  bool m_flag;
  bool m_startNow;
};

class CJobMgr : public lumetra::cmd::CCommandSerializer {
public:
  // On the GUI thread: the tick runs on the thread that builds the manager.
  CJobMgr();
  ~CJobMgr() override;

  // Closes the manager to new jobs, stops the queue's worker, then cancels every job, ends its
  // thread (whoever else still holds the job) and releases it: once it returns no job's work
  // runs, so what the jobs use may go.
  void Kill() override;
  // Takes over the caller's reference; returns the new job's id (1, 2, ...) at once. Once the
  // manager is killed the job is released unrun.
  virtual int32_t AddJob(CJob* job, bool flag, bool startNow);
  virtual void ReservedA(void* unused);
  virtual void ReservedB(void* unused);
  virtual void ReservedC(void* unused);
  // Cancels every job, ends its thread and releases it; the manager takes new jobs after.
  virtual void CancelAll();
  virtual void CancelFirst();
  virtual int32_t ReservedD(void* unused);
  virtual int32_t CountRunning();
  virtual int32_t GetMaxRunning();
  virtual int32_t GetTotals(int32_t* running, int32_t* waiting, int32_t* finished, int32_t* maximum);
  virtual int32_t GetJobId(int32_t index);
  virtual void GetJobText(int32_t index, std::wstring& text, double& progress);
  // The status text and progress of every job neither done nor cancelled, in list order, read
  // at one moment (the list may still hold finished jobs until the next tick).
  virtual void GetUnfinishedJobTexts(std::vector<std::pair<std::wstring, double>>& jobs);

  void TimerStart();
  void TimerStop();
  void OnTimer();
  int32_t NextJobId();
  void InsertJob(CJob* job, int32_t jobId);
  void ExecuteAddJob(int32_t jobId, CJob* job, bool flag, bool startNow);
  // Adds posted to the "jobmgr" queue whose jobs are not listed yet: a list read as empty
  // while this is not 0 may still get a job.
  int32_t CountPendingAdds() const { return m_pendingAdds.load(); }

  HWND GetWindow() const { return m_window; }
  // Whether the tick's timer runs (for the task list and the tests).
  bool IsTimerRunning();

  static const UINT_PTR kTimerId = 100;
  static const UINT kTimerPeriod = 500;

private:
  struct Entry {
    CJob* job;  // the manager's reference
    int32_t id;
  };

  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Empties the list under the manager lock and hands back the jobs, cancelled, for release
  // outside it.
  std::vector<CJob*> CancelAndTakeAll();
  static void ReleaseAll(const std::vector<CJob*>& jobs);
  // Ends each job's thread, then releases it: a reference kept elsewhere keeps the job, not its
  // work. Never under the manager lock (the waits dispatch the caller's messages).
  static void EndAndReleaseAll(const std::vector<CJob*>& jobs);
  int32_t CountRunningLocked();

  std::list<Entry> m_jobs;
  UINT_PTR m_timerId = 0;
  HWND m_window = nullptr;
  int32_t m_maxRunning = 5;
  int32_t m_lastJobId = 0;
  std::atomic<int32_t> m_pendingAdds{0};
  std::atomic<bool> m_closed{false};      // set by Kill: no job is listed or started after it
  lumetra::thread::CMutex m_idLock;       // guards m_lastJobId
  lumetra::thread::CMutex m_managerLock;  // guards m_jobs and m_timerId
};

}  // namespace lumetra
