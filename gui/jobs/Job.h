// A background job of the user interface: one long operation on a worker thread of its own,
// with a state, a status text and a progress that the task list reads through the job manager.
#pragma once

#include "shared/lumetra.thread.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace lumetra {

enum eJobState {
  Pending = 0,
  Initializing = 1,
  Paused = 2,
  Running = 3,
  Cancelling = 4,
  Error = 5,
  Cancelled = 6,
  Done = 7,
};

class CJob;

// The worker thread of one job; named after it. The job owns the thread.
class CJobThread : public lumetra::thread::CThreadTask {
public:
  CJobThread(CJob* job, const std::wstring& name);
  ~CJobThread() override;

  CJob* GetJob() const { return m_job; }
  bool IsCancelRequested() const { return m_cancelCount.load() > 0; }
  // True once the thread has run its course (or was never resumed and has been let go).
  bool HasEnded();

protected:
  void Init() override;
  void Run() override;
  void Quit() override;

private:
  // A failure of the job's Init or Run: the job ends Error and stays droppable.
  void Failed();

  CJob* m_job;  // not owned
  std::atomic<bool> m_failed{false};
};

class CJob {
public:
  explicit CJob(const std::wstring& name);
  CJob(const CJob&) = delete;
  CJob& operator=(const CJob&) = delete;

  virtual int32_t AddRef();
  virtual int32_t Release();
  virtual ~CJob();
  virtual void Start();
  virtual void Pause();
  virtual void Resume();
  virtual bool IsStopRequested();
  virtual bool IsError();
  virtual bool ReservedA();
  virtual bool IsPaused();
  virtual bool IsPending();
  virtual bool IsRunning();
  virtual bool IsCancelled();
  virtual bool IsDone();
  virtual void GetName(std::wstring& name);
  virtual int32_t ReservedB();
  virtual void GetProgress(double& progress);
  virtual void GetStatusText(std::wstring& text);
  virtual void Cancel();
  virtual void Kill();
  // 0 when the done event came within the time-out, 258 when not.
  virtual DWORD WaitDone(DWORD milliseconds);
  virtual void Init();
  virtual void Run();
  virtual void Quit();

  // For the job manager: whether the worker thread has ended (true when there is none), so
  // that releasing the job never waits for work in progress.
  bool HasThreadEnded();
  // Set by the worker thread when Init or Run ended by an exception.
  void SetFailed();

protected:
  friend class CJobMgr;
  int32_t GetState();
  // Any value: one outside eJobState gives the "Unknown Job State: " text.
  void SetState(int32_t state);
  void SetProgress(double percent);
  void SetStatusText(const std::wstring& text);
  void Finish();
  // Ends the worker thread, dispatching the calling thread's messages while it waits; the kinds
  // whose thread uses their own members call it from their own destructor first.
  void KillThread();

private:
  CJobThread* m_thread = nullptr;  // owned
  int32_t m_reservedValue = 0;
  double m_progress = 0.0;
  bool m_reservedFlag = false;
  int32_t m_state = Pending;
  int32_t m_previousState = Pending;
  std::wstring m_name;
  std::wstring m_statusText;
  lumetra::thread::CMutex m_lock;  // guards every field above
  lumetra::thread::CEvent m_doneEvent;
  std::atomic<int32_t> m_refCount{1};
};

}  // namespace lumetra
