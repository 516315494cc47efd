// Periodic callbacks: CMsgTimer calls back on the creating thread through a window timer of a
// hidden window; CThreadTimer calls back on a worker thread of its own.
#pragma once

#include "shared/lumetra.thread.h"

#include <win/base.h>
#include <win/window.h>

namespace lumetra::win32 {

typedef void(__stdcall* TimerCallback)(void* userData);

class CMsgTimer {
public:
  // Registers the window class "lumetra.class.name" and creates the hidden window; throws
  // lumetra::err::CException with the system's text when the class cannot be registered (so
  // a second CMsgTimer in the process fails while the first exists).
  CMsgTimer(TimerCallback callback, int interval, void* userData);
  // May run inside this timer's own callback.
  virtual ~CMsgTimer();
  CMsgTimer(const CMsgTimer&) = delete;
  CMsgTimer& operator=(const CMsgTimer&) = delete;

  // Calls back every interval while the creating thread dispatches its messages.
  void start();
  void stop();

protected:
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
  HWND m_window = nullptr;
  ATOM m_atom = 0;
  int m_interval;
  void* m_userData;
  TimerCallback m_callback;
};

class CThreadTimer : public lumetra::thread::CThreadTask {
public:
  // Starts the worker thread, which waits for start.
  CThreadTimer(TimerCallback callback, int interval, void* userData);
  // Kills the task. From inside its own callback it ends the calling loop without waiting for
  // itself; the worker then returns without touching the object again.
  virtual ~CThreadTimer();

  // Starts calling: the first call comes one interval later. Does nothing while running.
  void start();
  // Ends calling and returns after the worker has left its calling loop; a pause under way is
  // cut short and no call follows it. Returns at once when not running.
  void stop();
  bool running();

protected:
  void Init() override;
  void Run() override;
  void Quit() override;

private:
  enum { kStopped = 0, kRunning = 1, kLeft = 2 };
  bool OnOwnThread();

  int m_interval;
  void* m_userData;
  lumetra::thread::CEvent m_wake;       // start (and Quit) wake the worker
  lumetra::thread::CEvent m_interrupt;  // cuts the pause short; set by stop, cleared by the worker
  lumetra::thread::CMutex m_lock;       // guards m_state, m_stoppedInside and m_destroyed
  int m_state = kStopped;
  bool m_stoppedInside = false;  // stop ran inside a callback: the loop's end goes straight to 0
  bool* m_destroyed = nullptr;   // points at the worker's flag while a callback runs
  TimerCallback m_callback;
};

}  // namespace lumetra::win32
