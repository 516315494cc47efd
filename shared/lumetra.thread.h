// Threads and synchronisation: events with plain and message-pumping waits, mutexes with a
// scoped lock, suspended-at-birth threads and the thread task that every worker derives from.
#pragma once

#include <win/thread.h>
#include <win/window.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace lumetra::thread {

// Names the calling thread for a debugger.
void SetCurrentThreadName(const std::wstring& name);

// The thread that runs the user interface's message loop: the main program marks its main
// thread at start (0: none), so that a call that would block it can be held shorter.
void SetGuiThread(DWORD threadId);
bool IsGuiThread();

class CEvent {
public:
  // Unsignalled; auto-reset unless manualReset. The name is kept for diagnostics only: the
  // event itself is unnamed, so two events of one name are two events.
  CEvent(const std::wstring& name, bool manualReset);
  virtual ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  virtual void Set();
  virtual void Reset();
  // 0 signalled, 258 timed out, 0xFFFFFFFF failed; kept as the last result.
  virtual DWORD Wait(DWORD timeout);
  // Like MsgWait below, but stops at the first window message, which is left in msg (neither
  // translated nor dispatched) with the result 258; msg.message is non-zero then.
  virtual DWORD MsgWait(MSG& msg, DWORD timeout);
  // Waits while dispatching the calling thread's window messages: 0 signalled, 258 timed out.
  // Leaves the last result as it was.
  virtual DWORD MsgWait(DWORD timeout);
  // About the last Wait; read them on the thread that waited.
  virtual bool DidSignal();
  virtual bool DidTimeout();

private:
  std::wstring m_name;
  HANDLE m_handle;
  // Read by the waiting thread (see DidSignal); Set and Reset from any thread clear it.
  std::atomic<DWORD> m_lastResult{0xFFFFFFFF};
};

class CLock;

// Taken only through CLock; re-entrant on one thread.
class CMutex {
public:
  CMutex();
  virtual ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

private:
  friend class CLock;
  void Acquire();
  void Release();

  CRITICAL_SECTION m_section;
};

class CLock {
public:
  explicit CLock(CMutex& mutex);
  CLock(CMutex& mutex, const std::wstring& name, int32_t number);
  virtual ~CLock();
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

private:
  std::wstring m_name;
  int32_t m_number;
  CMutex* m_mutex;
};

class CThread {
public:
  typedef unsigned(__stdcall* StartFunction)(void*);

  // Starts the thread suspended; it runs once Resume is called.
  CThread(const std::wstring& name, StartFunction start, void* argument);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  virtual std::wstring GetName();
  virtual HANDLE GetHandle();
  virtual DWORD GetID();

  // A thread that is already running is not stopped by Pause here: the suspend count rises
  // and the thread goes on (the platform cannot stop a thread at an unknown point).
  void Pause();
  void Resume();
  bool IsPaused();
  // Throws "expression failed." (code 1) unless the thread ended within the time-out.
  void Wait(DWORD timeout);
  // Waits for the end while dispatching window messages; never throws of its own.
  void MsgWait(DWORD timeout);

private:
  std::wstring m_name;
  HANDLE m_handle;
  DWORD m_id = 0;
  std::atomic<bool> m_paused{true};
};

class CThreadTask {
public:
  // The worker thread is created suspended; Resume starts it.
  explicit CThreadTask(const std::wstring& name);
  // Kills the task. A failure to end the thread is logged, never thrown.
  virtual ~CThreadTask();
  CThreadTask(const CThreadTask&) = delete;
  CThreadTask& operator=(const CThreadTask&) = delete;

  virtual bool IsPaused();
  virtual void Pause();
  virtual void Resume();
  virtual void Cancel();
  // Raises the cancel count, calls Quit and waits for the thread without limit. A task that was
  // never started ends without running Init or Run. On the task's own thread it does not wait.
  virtual void Kill();
  // The same, dispatching window messages while it waits.
  virtual void MsgKill();

protected:
  // Init and Run run on the task's thread, Quit on the caller's and must make Run return soon.
  virtual void Init();
  virtual void Run();
  virtual void Quit();

  static unsigned __stdcall ThreadFunc(void* argument);

  std::atomic<int32_t> m_cancelCount{0};  // raised by other threads, polled by Run
  CThread m_thread;

private:
  void ReleaseUnstarted();

  std::atomic<bool> m_entered{false};   // set by the thread when it starts
  std::atomic<bool> m_resumed{false};   // set by Resume
  std::atomic<bool> m_skipBody{false};  // set by Kill on a task that was never resumed
};

// Writes the diagnostics line for the exception being handled (call only inside a catch
// block): "error (com) in threadtask: ", "error (cexception) in threadtask: " or
// "error (...) in threadtask: " with the task's or queue's name. Writes nothing when no
// application object is registered; never throws.
void LogTaskException(const std::wstring& name);

}  // namespace lumetra::thread
