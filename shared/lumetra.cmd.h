// The command queues: run commands in order on a worker thread of their own
// (CCommandSerializer) or on the thread that made the queue, through a message-only window
// (CCommandGuiSerializer). A queue owns every command added to it, runs it and deletes it.
#pragma once

#include "shared/lumetra.thread.h"

#include <deque>
#include <list>
#include <string>

namespace lumetra::cmd {

class CCommand {
public:
  virtual ~CCommand();
  virtual void Execute() = 0;
  // -1: never replaces and is never replaced. Like commands share a number other than -1.
  virtual int GetTypeID();
};

class CCommandSerializer : public lumetra::thread::CThreadTask {
public:
  // Starts the worker at once. With messageWait the worker dispatches its thread's window
  // messages while it waits for commands.
  CCommandSerializer(const std::wstring& name, bool messageWait);
  // Kills the queue (every command added before runs); commands added after the kill are
  // deleted unrun.
  ~CCommandSerializer() override;

  // The worker runs every command still queued before it ends.
  void Kill() override;
  // Queues the command at the back or the front; with replaceSameType, queued commands of the
  // same type (not -1) are deleted unrun first.
  virtual void Add(CCommand* command, bool atFront = false, bool replaceSameType = false);

protected:
  // For a derived queue that overrides Init or Run: with start false the worker waits until
  // the derived constructor, once complete, calls Resume.
  CCommandSerializer(const std::wstring& name, bool messageWait, bool start);

  void Init() override;
  void Run() override;
  void Quit() override;
  virtual void Flush();
  // The event that Add sets, for a derived queue's own wait.
  lumetra::thread::CEvent& QueueEvent() { return m_event; }

private:
  lumetra::thread::CEvent m_event;
  lumetra::thread::CMutex m_mutex;
  const bool m_messageWait;
  std::list<CCommand*> m_commands;  // guarded by m_mutex; each entry owned
};

class CCommandGuiSerializer {
public:
  // Runs its commands on the calling thread, which must dispatch messages.
  explicit CCommandGuiSerializer(const std::wstring& className);
  // Commands still queued are deleted unrun; owners call Kill first.
  virtual ~CCommandGuiSerializer();
  CCommandGuiSerializer(const CCommandGuiSerializer&) = delete;
  CCommandGuiSerializer& operator=(const CCommandGuiSerializer&) = delete;

  // From any thread: queues the command and posts one message for it.
  virtual void Add(CCommand* command);
  // Deletes every queued command without running it.
  virtual void Kill();
  // Kill, for good: every command added later is deleted unrun as well.
  void Close();

protected:
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
  // Runs the front command, if any (one per posted message).
  void RunOne();

  lumetra::thread::CMutex m_mutex;
  HWND m_window = nullptr;
  UINT m_message = 0;
  std::wstring m_className;
  std::deque<CCommand*> m_commands;  // guarded by m_mutex; each entry owned
  size_t m_unposted = 0;             // guarded by m_mutex; commands whose post failed
  bool m_closed = false;             // guarded by m_mutex
};

}  // namespace lumetra::cmd
