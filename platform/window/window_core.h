// Inside the window facility: message queues, window and class records, and the seam where a
// display back end will later attach. All state here is guarded by KernelLock.
#pragma once

#include "platform/core/clock.h"
#include "platform/core/kernel.h"
#include "platform/core/window_seam.h"

#include <win/process.h>
#include <win/time.h>
#include <win/window.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace lumetra::platform {

class MessageQueue;

struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<MessageQueue> sender;  // woken when done; none for a notification
};

struct WindowTimer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT interval = 0;
  TIMERPROC procedure = nullptr;
  Clock::time_point due;  // on the timer clock
};

// A posted message; the pointer's messages keep their screen point (pt) and get their client
// point when they are taken, as the window is then (a window moved since keeps under the pointer).
struct PostedMessage : MSG {
  bool pointer = false;
};

class MessageQueue : public KernelObject {
public:
  static constexpr size_t kPostLimit = 10000;

  explicit MessageQueue(DWORD threadId) : threadId(threadId) {}

  // Input of the kinds the owner's current wait asks for (waitMask, waitFlags).
  bool TryAcquire(DWORD, bool&) override;
  bool PollAt(Clock::time_point& when) override;

  // QS_* bits of what is queued now.
  DWORD PendingBits(Clock::time_point now) const;
  void Post(const PostedMessage& message);

  const DWORD threadId;
  bool alive = true;
  std::deque<PostedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<WindowTimer> timers;
  HWND active = nullptr;       // the thread's active window
  bool paintPending = false;   // a window of the thread has a non-empty update region
  DWORD newBits = 0;           // QS_* bits that arrived since the owner last looked at the queue
  Clock::time_point lastLook;  // timers due before the owner last looked are not news
  // What the owner's current wait asks for; only the owner waits on its queue.
  DWORD waitMask = 0;
  DWORD waitFlags = 0;
};

struct WindowClass {
  std::wstring name;
  HINSTANCE instance = nullptr;
  WNDCLASSEXW info{};
  ATOM atom = 0;
  int windows = 0;
};

struct Window {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<WindowClass> windowClass;
  std::shared_ptr<MessageQueue> queue;
  WNDPROC procedure = nullptr;
  LONG_PTR userData = 0;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // owned top-level windows
  bool messageOnly = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  HINSTANCE instance = nullptr;
  HMENU menu = nullptr;
  std::wstring text;
  RECT rect{};
  std::vector<unsigned char> extra;  // cbWndExtra bytes
  bool destroying = false;
};

// The desktop window: a fixed handle that is never in the window table.
HWND const kDesktopWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10002));

// The calling thread's queue, made on first need.
std::shared_ptr<MessageQueue> CurrentQueue();
// The queue of a live thread, or null.
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId);
// A live window, or null.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd);
std::map<HWND, std::shared_ptr<Window>>& WindowTable();
// Removes what a thread leaves behind when it ends: its windows, timers and classes' counts.
void ForgetWindowsOfThread(DWORD threadId);

// Top-level windows are the ones FindWindow and other processes see: neither message-only nor
// child windows. Names compare as window classes do, letters without case.
HWND FindTopLevelWindow(LPCWSTR className, LPCWSTR windowName);
// What posting to a top-level window would fail with now (ERROR_SUCCESS when it would not).
DWORD CheckPostToTopLevel(HWND hwnd);
bool IsTopLevelWindow(HWND hwnd, DWORD* threadId);

// Windows of the user's other processes (remote.cpp). Each process with a top-level window
// serves requests about its windows on a socket in the runtime folder; a window found there is
// known here by a proxy handle that never equals a handle of our own windows.
void EnsureWindowServer();
HWND FindRemoteWindow(LPCWSTR className, LPCWSTR windowName);
bool IsProxyWindow(HWND hwnd);
// Whether the proxied window still exists, with its thread and process.
bool QueryRemoteWindow(HWND proxy, DWORD* threadId, DWORD* processId);
BOOL PostRemoteMessage(HWND proxy, UINT message, WPARAM wParam, LPARAM lParam);
// The process and its own handle behind a proxy; false for other handles.
bool ProxyTarget(HWND proxy, DWORD& processId, HWND& remote);
HWND ProxyFor(DWORD processId, HWND remote);

// The seam to the display facility (IWindowBackend and the facts it asks for) is in
// core/window_seam.h.

}  // namespace lumetra::platform
