// Message queues: one per thread, made on first need and gone with the thread; posting,
// sending across threads, retrieval in Windows' order, window timers and the
// message-pumping waits.
#include "platform/window/window_core.h"

#include <algorithm>

namespace lumetra::platform {

namespace {

// Internal wake bit: a reply to this thread's SendMessage arrived.
constexpr DWORD kQsReply = 0x80000000;
constexpr UINT kMinimumTimerInterval = 10;  // USER_TIMER_MINIMUM
constexpr UINT kMaximumTimerInterval = 0x7FFFFFFF;

// Queues by thread id. The map is read and changed under KernelLock, so hold it for as long as the
// reference or an iterator into the map is in use.
std::map<DWORD, std::shared_ptr<MessageQueue>>& Queues() {
  static Immortal<std::map<DWORD, std::shared_ptr<MessageQueue>>> queues;
  return queues.Get();
}

// When the thread ends its queue goes: senders waiting on it get 0, its windows vanish.
struct QueueHolder {
  ~QueueHolder() {
    if (!queue) return;
    ForgetWindowsOfThread(queue->threadId);
    std::lock_guard<std::mutex> guard(KernelLock());
    // Window records and senders may still share this queue after the thread ends. They see alive
    // go false under the same lock and stop adding to it.
    queue->alive = false;
    auto& queues = Queues();
    auto it = queues.find(queue->threadId);
    // The entry is erased only while it still names this queue; one put there by another queue
    // under the same thread id stays.
    if (it != queues.end() && it->second == queue) queues.erase(it);
    // done is set before the wake, both under the lock, so a sender in SendMessageW's loop finds
    // its answer when it looks again. A message from SendNotifyMessageW has no sender to wake.
    for (auto& sent : queue->sent) {
      sent->done = true;
      if (!sent->sender) continue;
      sent->sender->newBits |= kQsReply;
      sent->sender->WakeWaiters();
    }
    queue->sent.clear();
    queue->posted.clear();
    queue->timers.clear();
  }
  std::shared_ptr<MessageQueue> queue;
};
thread_local QueueHolder tQueue;

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  // 0 and 0 mean no filter. Otherwise both ends are included: 0x100 to 0x109 lets 0x109 through,
  // and a minimum above the maximum lets nothing through.
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

bool MatchesWindow(HWND messageWindow, HWND filter) {
  if (!filter) return true;
  // A filter of -1 asks for messages posted to the thread itself, which carry no window.
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return messageWindow == nullptr;
  return messageWindow == filter;
}

// Runs messages other threads sent to this one, each answered even when its procedure throws.
void DeliverSentMessages(const std::shared_ptr<MessageQueue>& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    WNDPROC procedure = nullptr;
    {
      // The lock covers just the taking of one message and the lookup of its procedure. The
      // procedure runs without it, since it may post or send, which takes the same non-recursive
      // mutex.
      std::lock_guard<std::mutex> guard(KernelLock());
      if (queue->sent.empty()) return;
      sent = queue->sent.front();
      queue->sent.pop_front();
      auto& table = WindowTable();
      auto it = table.find(sent->hwnd);
      if (it != table.end()) procedure = it->second->procedure;
    }
    // The answer is given by the destructor, so it goes out on a normal return and while an
    // exception unwinds; in the latter case the result is still 0. It must be declared after sent,
    // which it refers to.
    struct Reply {
      ~Reply() {
        std::lock_guard<std::mutex> guard(KernelLock());
        sent->result = result;
        sent->done = true;
        if (!sent->sender) return;
        sent->sender->newBits |= kQsReply;
        sent->sender->WakeWaiters();
      }
      std::shared_ptr<SentMessage>& sent;
      LRESULT result = 0;
    } reply{sent};
    // A window destroyed between the send and this point has no procedure any more; its sender
    // gets 0.
    if (procedure) reply.result = CallWindowProcW(procedure, sent->hwnd, sent->message, sent->wParam, sent->lParam);
  }
}

// Waits on the calling thread's queue for the given input; KernelLock held by lock.
DWORD WaitOnQueue(std::unique_lock<std::mutex>& lock, MessageQueue& queue, KernelObject* const* objects, DWORD count,
                  bool all, DWORD milliseconds, DWORD mask, DWORD flags) {
  // TryAcquire and PollAt read the mask and flags from the queue while WaitLocked runs. The former
  // values are put back afterwards, so a wait inside another leaves the outer one's settings as
  // they were.
  DWORD savedMask = queue.waitMask;
  DWORD savedFlags = queue.waitFlags;
  queue.waitMask = mask;
  queue.waitFlags = flags;
  DWORD result = WaitLocked(lock, objects, count, all, milliseconds, &queue);
  queue.waitMask = savedMask;
  queue.waitFlags = savedFlags;
  return result;
}

// Callers hold KernelLock. A screen point marks a pointer message, whose lParam PeekMessageW works
// out when the message is fetched; other messages take the point from MessagePoint.
BOOL PostToQueue(MessageQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 const POINT* screen = nullptr) {
  if (!queue.alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // The limit applies to posted messages alone; sent messages, timers, paint and quit are kept
  // outside this list and cannot be refused here.
  if (queue.posted.size() >= MessageQueue::kPostLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  PostedMessage msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  msg.pt = screen ? *screen : MessagePoint();
  msg.pointer = screen != nullptr;
  queue.Post(msg);
  return TRUE;
}

}  // namespace

// Tells whether the queue ends a wait. Normally only news counts: bits set since PeekMessageW last
// cleared them, and timers that fell due after lastLook. With MWMO_INPUTAVAILABLE, input that is
// already lying in the queue counts too. No bit is consumed here.
bool MessageQueue::TryAcquire(DWORD, bool&) {
  Clock::time_point now = TimerNow();
  DWORD bits = newBits & waitMask;
  if (waitFlags & MWMO_INPUTAVAILABLE) {
    bits |= PendingBits(now) & waitMask;
  } else if (waitMask & QS_TIMER) {
    // With a last look at 100 ms, a timer due at 105 ends the wait at 110. If a look at 110 then
    // leaves it unfetched, it no longer counts as news.
    for (const auto& timer : timers)
      if (timer.due <= now && timer.due > lastLook) bits |= QS_TIMER;
  }
  return bits != 0;
}

// Gives the earliest moment at which a timer could end the wait, converted from the timer clock to
// the real one; false means no timer can.
bool MessageQueue::PollAt(Clock::time_point& when) {
  if (!(waitMask & QS_TIMER)) return false;
  bool any = false;
  for (const auto& timer : timers) {
    // Timers seen as due at the last look are passed over, in step with TryAcquire: a deadline in
    // the past that it ignores would be no use to the waiter.
    if (!(waitFlags & MWMO_INPUTAVAILABLE) && timer.due <= lastLook) continue;
    Clock::time_point real = TimerToReal(timer.due);
    if (!any || real < when) when = real;
    any = true;
  }
  return any;
}

// What the queue holds at this moment, seen or not, in contrast to newBits, which records
// arrivals. A pending quit counts as a posted message.
DWORD MessageQueue::PendingBits(Clock::time_point now) const {
  DWORD bits = 0;
  if (!posted.empty() || quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!sent.empty()) bits |= QS_SENDMESSAGE;
  if (paintPending) bits |= QS_PAINT;
  for (const auto& timer : timers)
    if (timer.due <= now) bits |= QS_TIMER;
  return bits;
}

// The caller holds KernelLock, and has already checked alive and the limit.
void MessageQueue::Post(const PostedMessage& message) {
  posted.push_back(message);
  newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  WakeWaiters();
}

// Call this without KernelLock: the thread's first call takes the lock to register the queue, and
// the mutex is not recursive. Later calls return the thread's own pointer without locking.
std::shared_ptr<MessageQueue> CurrentQueue() {
  if (!tQueue.queue) {
    auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
    std::lock_guard<std::mutex> guard(KernelLock());
    Queues()[queue->threadId] = queue;
    tQueue.queue = std::move(queue);
  }
  return tQueue.queue;
}

// The caller holds KernelLock. Null means that the thread has not yet needed a queue, or has
// ended.
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId) {
  auto& queues = Queues();
  auto it = queues.find(threadId);
  return it == queues.end() ? nullptr : it->second;
}

void SetPaintPending(DWORD threadId, bool pending) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto queue = QueueOfThread(threadId);
  // Only a change from not pending to pending wakes the thread; repeated requests add no news.
  if (!queue || queue->paintPending == pending) return;
  queue->paintPending = pending;
  if (pending) {
    queue->newBits |= QS_PAINT;
    queue->WakeWaiters();
  }
}

namespace {

// A move of the timer clock may make timers due: every waiting queue looks again.
void WakeAllQueues() {
  std::lock_guard<std::mutex> guard(KernelLock());
  for (auto& [thread, queue] : Queues()) {
    // The bit is set whether or not a timer is due, so a wait for timers may end with none to
    // fetch. GetMessageW then simply looks and waits again.
    queue->newBits |= QS_TIMER;
    queue->WakeWaiters();
  }
}

// Registers the listener during static initialisation, through the constructor of the global
// below.
struct ClockListenerRegistration {
  ClockListenerRegistration() { AddTimerClockListener(WakeAllQueues); }
} gClockListener;

}  // namespace

}  // namespace lumetra::platform

using namespace lumetra::platform;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(KernelLock());
  // A thread that has not yet made its queue cannot be posted to; the call fails and nothing is
  // held for later.
  auto queue = QueueOfThread(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueue(*queue, nullptr, message, wParam, lParam);
}

namespace lumetra::platform {

// The message keeps its screen point and a zero lParam. Client coordinates are computed on
// retrieval, so they fit where the window is by then.
BOOL PostPointerMessage(HWND hwnd, UINT message, WPARAM wParam, POINT screen) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto it = WindowTable().find(hwnd);
  if (it == WindowTable().end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostToQueue(*it->second->queue, hwnd, message, wParam, 0, &screen);
}

// Makes the checks a post to a top-level window would meet and returns the error code, without
// posting or setting the last error. The answer holds only while the lock does: the queue may fill
// up or end right after.
DWORD CheckPostToTopLevel(HWND hwnd) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto it = WindowTable().find(hwnd);
  if (it == WindowTable().end() || it->second->messageOnly || (it->second->style & WS_CHILD))
    return ERROR_INVALID_WINDOW_HANDLE;
  if (!it->second->queue->alive) return ERROR_INVALID_THREAD_ID;
  if (it->second->queue->posted.size() >= MessageQueue::kPostLimit) return ERROR_NOT_ENOUGH_QUOTA;
  return ERROR_SUCCESS;
}

}  // namespace lumetra::platform

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) {
    // Makes the thread's queue if it has none yet, as PostThreadMessageW would otherwise fail to
    // find it.
    CurrentQueue();
    return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  }
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto& table = WindowTable();
    // Goes to the top-level windows of this process. A full or ended queue does not stop the
    // others from getting the message, and the result is TRUE either way.
    if (window == HWND_BROADCAST) {
      for (auto& [hwnd, record] : table)
        if (!record->messageOnly && !(record->style & WS_CHILD))
          PostToQueue(*record->queue, hwnd, message, wParam, lParam);
      return TRUE;
    }
    auto it = table.find(window);
    if (it != table.end()) return PostToQueue(*it->second->queue, window, message, wParam, lParam);
  }
  // another process's window; asked without the lock held
  if (IsProxyWindow(window)) return PostRemoteMessage(window, message, wParam, lParam);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// Within one thread the procedure is called directly. For another thread's window the message is
// queued there, and this thread waits for the answer while still serving messages sent to it.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto me = CurrentQueue();
  std::shared_ptr<SentMessage> sent;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto& table = WindowTable();
    auto it = table.find(window);
    if (it == table.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The message is queued in the same locked stretch that finds the window alive, so the owner's
    // queue cannot end in between and leave it unanswered.
    if (it->second->threadId != me->threadId) {
      auto target = it->second->queue;
      if (!target->alive) return 0;
      sent = std::make_shared<SentMessage>();
      sent->hwnd = window;
      sent->message = message;
      sent->wParam = wParam;
      sent->lParam = lParam;
      sent->sender = me;
      target->sent.push_back(sent);
      target->newBits |= QS_SENDMESSAGE;
      target->WakeWaiters();
    }
  }
  // The procedure is looked up and then called with the lock released, as it may call back into
  // these functions.
  if (!sent) {
    WNDPROC procedure = nullptr;
    {
      std::lock_guard<std::mutex> guard(KernelLock());
      auto record = WindowTable().find(window);
      if (record != WindowTable().end()) procedure = record->second->procedure;
    }
    return procedure ? CallWindowProcW(procedure, window, message, wParam, lParam) : 0;
  }
  // Each turn checks done under the lock that the replying thread holds when it sets done and the
  // reply bit, so an answer cannot slip in unseen between the check and the wait.
  for (;;) {
    std::unique_lock<std::mutex> lock(KernelLock());
    // The reply bit only wakes this loop; done is what counts (a nested send may take the bit).
    me->newBits &= ~kQsReply;
    if (sent->done) return sent->result;
    // Two threads may send to each other: A sends to B, and B's procedure sends back to A before
    // it answers. A must run that message here, or both would wait for ever.
    if (!me->sent.empty()) {
      lock.unlock();
      DeliverSentMessages(me);
      continue;
    }
    WaitOnQueue(lock, *me, nullptr, 0, false, INFINITE, QS_SENDMESSAGE | kQsReply, MWMO_INPUTAVAILABLE);
  }
}

// For another thread's window this queues the message and returns at once. It sets no sender, so
// the procedure's result goes to nobody. On the window's own thread the procedure runs before the
// call returns.
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto& table = WindowTable();
    auto it = table.find(window);
    if (it == table.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (it->second->threadId == GetCurrentThreadId()) {
      procedure = it->second->procedure;
    } else {
      auto target = it->second->queue;
      if (!target->alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
      }
      auto sent = std::make_shared<SentMessage>();
      sent->hwnd = window;
      sent->message = message;
      sent->wParam = wParam;
      sent->lParam = lParam;
      target->sent.push_back(std::move(sent));
      target->newBits |= QS_SENDMESSAGE;
      target->WakeWaiters();
      return TRUE;
    }
  }
  if (procedure) CallWindowProcW(procedure, window, message, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(KernelLock());
  // Quit is a flag, not a queued message, so it can wait behind the posted messages and is not
  // subject to their limit. A second call before it is fetched replaces the exit code.
  queue->quit = true;
  queue->quitCode = exitCode;
  queue->newBits |= QS_POSTMESSAGE;
  queue->WakeWaiters();
}

// Looks in a fixed order: sent messages are run first, then a posted message, quit, paint and last
// a due timer is returned. The first match wins. Without PM_REMOVE a posted message, the quit flag
// or a timer's deadline stays as it was.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  auto queue = CurrentQueue();
  IWindowBackend* backend = WindowBackend();
  if (backend) backend->PumpInput();
  {
    // Cleared before the sent messages are looked at: one sent after that look sets its bit
    // again, and the next wait wakes for it instead of sleeping with it queued.
    std::lock_guard<std::mutex> guard(KernelLock());
    // The reply bit is kept, since a SendMessageW further up this thread's stack may be the one
    // waiting for it.
    queue->newBits &= kQsReply;
  }
  DeliverSentMessages(queue);

  std::unique_lock<std::mutex> lock(KernelLock());
  Clock::time_point now = TimerNow();
  // Timers due by now count as seen from here on; a later wait for news ignores them until they
  // are fetched and set again.
  queue->lastLook = now;
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
    if (!MatchesWindow(it->hwnd, window) || !InRange(it->message, filterMin, filterMax)) continue;
    // The copy is taken before the erase and before the lock is dropped; the iterator is not used
    // after either.
    PostedMessage got = *it;
    if (remove) queue->posted.erase(it);
    if (got.pointer) {
      lock.unlock();
      // With the client origin at 200,100 a screen point of 250,140 becomes 50,40, giving an
      // lParam of 0x00280032. A point left of the origin is negative and wraps in its word: -1
      // becomes 0xFFFF. If the conversion fails, lParam stays as posted, 0.
      POINT local = got.pt;
      if (ScreenToClient(got.hwnd, &local))
        got.lParam = static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(local.y)) << 16) |
                                         static_cast<uint16_t>(local.x));
    }
    if (message) *message = got;
    return TRUE;
  }
  if (queue->quit) {
    // WM_QUIT comes whatever the filter, once the posted messages are gone.
    if (message) {
      *message = MSG{};
      message->message = WM_QUIT;
      message->wParam = static_cast<WPARAM>(queue->quitCode);
      message->time = GetTickCount();
    }
    if (remove) queue->quit = false;
    return TRUE;
  }
  if (queue->paintPending && backend && InRange(WM_PAINT, filterMin, filterMax)) {
    // WM_PAINT stays until the window validates its update region; it is never removed.
    lock.unlock();
    // The display picks the window to paint, without the lock held. With no target for this filter
    // the search goes on to the timers.
    HWND target = backend->PaintTarget(queue->threadId, window);
    if (target) {
      if (message) {
        *message = MSG{};
        message->hwnd = target;
        message->message = WM_PAINT;
        message->time = GetTickCount();
      }
      return TRUE;
    }
    // Time has passed, and other threads may have changed the timers, while the lock was free;
    // hence the clock is read again.
    lock.lock();
    now = TimerNow();
  }
  if (InRange(WM_TIMER, filterMin, filterMax)) {
    // WM_TIMER is made up at the moment of the look, not queued when the timer falls due, so a
    // timer has at most one message waiting however late the thread is.
    for (auto& timer : queue->timers) {
      if (timer.due > now || !MatchesWindow(timer.hwnd, window)) continue;
      if (message) {
        *message = MSG{};
        message->hwnd = timer.hwnd;
        message->message = WM_TIMER;
        message->wParam = timer.id;
        message->lParam = reinterpret_cast<LPARAM>(timer.procedure);
        message->time = GetTickCount();
      }
      // The next deadline counts from this fetch, not from the missed one. A 100 ms timer due at
      // 1000 and fetched at 1350 is next due at 1450; the periods between are dropped.
      if (remove) timer.due = now + std::chrono::milliseconds(timer.interval);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (window && window != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // A bad window gives -1, which is neither 0 nor a message; a loop that tests only for non-zero
    // would run on.
    return -1;
  }
  auto queue = CurrentQueue();
  for (;;) {
    // Fetched into a local, so that WM_QUIT is recognised even when the caller passes no place for
    // the message.
    MSG got{};
    if (PeekMessageW(&got, window, filterMin, filterMax, PM_REMOVE)) {
      if (message) *message = got;
      return got.message != WM_QUIT;
    }
    std::unique_lock<std::mutex> lock(KernelLock());
    // Waits for news only. A message that the filter leaves in the queue does not end the wait
    // again and again, while one that came after the look has set its bit and ends it at once.
    WaitOnQueue(lock, *queue, nullptr, 0, false, INFINITE, QS_ALLINPUT, 0);
  }
}

BOOL TranslateMessage(const MSG* message) {
  IWindowBackend* backend = WindowBackend();
  return message && backend && backend->Translate(*message) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message) return 0;
  if (message->message == WM_TIMER && message->lParam) {
    // Only a procedure of one of this thread's timers is called: a posted WM_TIMER must not be
    // a way to run any address.
    auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    bool known = false;
    {
      auto queue = CurrentQueue();
      std::lock_guard<std::mutex> guard(KernelLock());
      for (const auto& timer : queue->timers)
        if (timer.hwnd == message->hwnd && timer.id == message->wParam && timer.procedure == procedure) known = true;
    }
    // Called after the lock is released, so the procedure may itself set or kill timers. If the
    // timer was killed after its message was fetched, nothing is called.
    if (known) procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (!message->hwnd) return 0;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto& table = WindowTable();
    auto it = table.find(message->hwnd);
    if (it == table.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window's procedure is run by its own thread; a message fetched on one thread and
    // dispatched on another is refused.
    if (it->second->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    procedure = it->second->procedure;
  }
  return CallWindowProcW(procedure, message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WaitMessage() { return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) != WAIT_FAILED; }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> held;  // keeps every object alive during the wait
  std::vector<KernelObject*> objects;
  if (!LookupWaitables(count, handles, held, objects)) return WAIT_FAILED;
  if ((flags & MWMO_WAITALL) && !CheckWaitAll(objects)) return WAIT_FAILED;
  // The queue is obtained before the lock is taken, because CurrentQueue may need that lock
  // itself.
  auto queue = CurrentQueue();
  std::unique_lock<std::mutex> lock(KernelLock());
  return WaitOnQueue(lock, *queue, objects.data(), count, (flags & MWMO_WAITALL) != 0, milliseconds, wakeMask, flags);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// A window's timer is known by its window and id; a timer without a window belongs to the calling
// thread and gets its id here. A result of 0 means failure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  static UINT_PTR nextThreadTimer = 0x7FEA;  // guarded by KernelLock
  // An interval of 0 or 5 ms becomes 10 ms; the other end of the range is 0x7FFFFFFF.
  elapse = std::clamp(elapse, kMinimumTimerInterval, kMaximumTimerInterval);
  std::shared_ptr<MessageQueue> queue = window ? nullptr : CurrentQueue();
  std::lock_guard<std::mutex> guard(KernelLock());
  if (window) {
    auto& table = WindowTable();
    auto it = table.find(window);
    if (it == table.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Any thread of the process may time a window; WM_TIMER goes to the owner thread's queue.
    queue = it->second->queue;
  }
  // Setting a timer that exists replaces it. Id 0 without a window asks for a new timer and so
  // matches none; with a window, 0 is an id like any other.
  auto existing = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const WindowTimer& timer) {
    return timer.hwnd == window && timer.id == id && (window || id != 0);
  });
  WindowTimer timer;
  timer.hwnd = window;
  timer.id = id;
  timer.interval = elapse;
  timer.procedure = procedure;
  timer.due = TimerNow() + std::chrono::milliseconds(elapse);
  // A replaced timer takes the new interval and procedure and starts its period afresh.
  if (existing != queue->timers.end()) {
    *existing = timer;
  } else {
    // An id passed without a window counts only if such a timer exists; otherwise it is ignored
    // and the next free number is given out.
    if (!window) timer.id = nextThreadTimer++;
    queue->timers.push_back(timer);
  }
  queue->WakeWaiters();  // a waiting owner re-reads its next deadline
  if (!window) return timer.id;
  // An id of 0 is reported as 1, so that success is not taken for failure. The timer itself is
  // still kept under 0, the id that WM_TIMER carries and KillTimer looks for.
  return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  // Without a window the search covers the calling thread's queue, so a thread timer can be killed
  // only by the thread that set it. A window's timer may be killed from another thread.
  std::shared_ptr<MessageQueue> queue = window ? nullptr : CurrentQueue();
  std::lock_guard<std::mutex> guard(KernelLock());
  if (window) {
    auto& table = WindowTable();
    auto it = table.find(window);
    if (it == table.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    queue = it->second->queue;
  }
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const WindowTimer& timer) { return timer.hwnd == window && timer.id == id; });
  if (it == queue->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  queue->timers.erase(it);
  return TRUE;
}
