// Tests of lumetra::thread: events and their last result, message-pumping waits, locks,
// threads, and thread tasks whose failures are logged on their own thread.
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.thread.h"
#include "shared/lumetra.win32.h"

#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>
#include <win/comdef.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using lumetra::thread::CEvent;
using lumetra::thread::CLock;
using lumetra::thread::CMutex;
using lumetra::thread::CThread;
using lumetra::thread::CThreadTask;

namespace {

class ThreadTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { SetApp(&app_); }
  void TearDown() override { SetApp(nullptr); }
  int CountLines(const std::wstring& start) { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, start); }
  lumetra::testing::RecordingApp app_;
};

// Runs fn on another thread; a run that does not end in time fails the test and ends the
// process rather than hanging it.
void RunBounded(const std::function<void()>& fn, DWORD milliseconds, const char* what) {
  CEvent done(L"bounded", true);
  std::thread runner([&] {
    fn();
    done.Set();
  });
  if (done.Wait(milliseconds) != WAIT_OBJECT_0) {
    ADD_FAILURE() << what << " did not end";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  runner.join();
}

// Polls until the condition holds; false when the watchdog ran out (a hang, not a slow run).
bool WaitUntil(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A window on the test thread that counts the WM_USER messages it is given.
class CountingWindow {
public:
  CountingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"lumetra.test.counting";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, L"lumetra.test.counting", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
  }
  ~CountingWindow() {
    DestroyWindow(hwnd);
    UnregisterClassW(L"lumetra.test.counting", nullptr);
  }
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<CountingWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == WM_USER) {
      ++self->count;
      if (self->ack) self->ack->Set();
      return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  HWND hwnd = nullptr;
  std::atomic<int> count{0};
  CEvent* ack = nullptr;
};

TEST_F(ThreadTest, EventLastResult) {
  CEvent event(L"e", false);
  EXPECT_FALSE(event.DidSignal());
  EXPECT_FALSE(event.DidTimeout());
  EXPECT_EQ(event.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(event.DidTimeout());
  event.Set();
  EXPECT_FALSE(event.DidSignal()) << "Set forgets the last result";
  EXPECT_FALSE(event.DidTimeout());
  EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(event.DidSignal());
  event.Reset();
  EXPECT_FALSE(event.DidSignal());
}

TEST_F(ThreadTest, AutoResetReleasesOneWaiterManualResetReleasesAll) {
  struct Row {
    const char* label;
    bool manual;
    int released;
  };
  for (const Row& row : {Row{"auto-reset", false, 1}, Row{"manual-reset", true, 3}}) {
    CEvent event(L"shared.name", row.manual);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // The waits' time-out is only a watchdog; a set that comes before a waiter waits stays set
    // for it, so the count does not hang on when the waiters get to run.
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { released += event.Wait(120000) == WAIT_OBJECT_0; });
    Sleep(50);  // a head start into the waits: when too short the test proves less, never fails
    event.Set();
    ASSERT_TRUE(WaitUntil([&] { return released.load() >= row.released; })) << row.label;
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // a chance for a wrong extra release
    EXPECT_EQ(released.load(), row.released) << row.label;
    // an auto-reset event lets the others go one set at a time
    for (int more = row.released; more < 3; ++more) {
      event.Set();
      ASSERT_TRUE(WaitUntil([&] { return released.load() >= more + 1; })) << row.label;
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 3) << row.label;
  }
}

TEST_F(ThreadTest, MsgWaitWithZeroTimeOutTestsOnce) {
  CEvent event(L"e", true);
  EXPECT_EQ(event.MsgWait(0), static_cast<DWORD>(WAIT_TIMEOUT));
  event.Set();
  event.Wait(0);
  EXPECT_EQ(event.MsgWait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(event.DidSignal()) << "MsgWait leaves the last result alone";
}

TEST_F(ThreadTest, MsgWaitWithRecordStopsAtTheFirstMessageUndispatched) {
  CountingWindow window;
  CEvent event(L"e", false);
  PostMessageW(window.hwnd, WM_USER, 7, 0);
  MSG msg{};
  EXPECT_EQ(event.MsgWait(msg, 5000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(window.count.load(), 0);
  EXPECT_EQ(event.MsgWait(msg, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(msg.message, 0u) << "a real time-out leaves no message";
}

TEST_F(ThreadTest, MessagePumpingWaitKeepsDispatchingWhileItWaits) {
  CountingWindow window;
  CEvent ack(L"ack", false);
  window.ack = &ack;
  CEvent done(L"done", true);
  const int kMessages = 50;
  std::atomic<int> acknowledged{0};
  std::thread poster([&] {
    // Each message must be dispatched by the waiting thread before the next one is posted.
    for (int i = 0; i < kMessages; ++i) {
      PostMessageW(window.hwnd, WM_USER, 0, 0);
      if (ack.Wait(5000) != WAIT_OBJECT_0) break;
      ++acknowledged;
    }
    done.Set();
  });
  EXPECT_EQ(done.MsgWait(20000), WAIT_OBJECT_0);
  poster.join();
  EXPECT_EQ(acknowledged.load(), kMessages);
  EXPECT_EQ(window.count.load(), kMessages);
}

// Asleep between messages, the wait still wakes for what is not posted: a timer of its thread
// falling due and a message another thread sends.
TEST_F(ThreadTest, MessagePumpingWaitRunsTimersAndSentMessagesWhileItWaits) {
  CountingWindow window;
  static CEvent* fired = nullptr;
  CEvent timerFired(L"timer", true);
  fired = &timerFired;
  ASSERT_NE(SetTimer(window.hwnd, 1, 20, [](HWND, UINT, UINT_PTR, DWORD) { fired->Set(); }), 0u);
  // the bound only catches a wait that never wakes
  EXPECT_EQ(timerFired.MsgWait(60000), WAIT_OBJECT_0) << "the timer's procedure ran on the waiting thread";
  KillTimer(window.hwnd, 1);
  fired = nullptr;

  CEvent answered(L"answered", true);
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] {
    answer = SendMessageW(window.hwnd, WM_USER, 0, 0);
    answered.Set();
  });
  EXPECT_EQ(answered.MsgWait(60000), WAIT_OBJECT_0) << "the sent message was handled by the waiting thread";
  // a wait that never took the message leaves the sender waiting for its answer: give it one
  for (MSG m; answered.Wait(0) != WAIT_OBJECT_0; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  sender.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(window.count.load(), 1);
}

TEST_F(ThreadTest, LockIsExclusiveAndReentrant) {
  CMutex mutex;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CLock outer(mutex);
      CLock inner(mutex, L"inner", 2);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

unsigned __stdcall WaitForEvent(void* argument) {
  static_cast<CEvent*>(argument)->Wait(INFINITE);
  return 0;
}

TEST_F(ThreadTest, ThreadWaitThrowsWhileTheThreadRuns) {
  CEvent release(L"release", true);
  CThread thread(L"waiter", WaitForEvent, &release);
  EXPECT_TRUE(thread.IsPaused());
  EXPECT_EQ(thread.GetName(), L"waiter");
  EXPECT_NE(thread.GetHandle(), nullptr);
  thread.Resume();
  EXPECT_FALSE(thread.IsPaused());
  try {
    thread.Wait(50);
    ADD_FAILURE() << "no exception";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeInt(), 1);
    EXPECT_EQ(e.GetDisplayString(), L"expression failed.");
  }
  release.Set();
  EXPECT_NO_THROW(thread.Wait(5000));
}

// A task whose Run waits for Quit, as the workers of the system do.
class WaitingTask : public CThreadTask {
public:
  WaitingTask() : CThreadTask(L"waiting.task"), m_quit(L"quit", true) {}
  ~WaitingTask() override { Kill(); }
  std::atomic<int> inits{0};
  std::atomic<int> runs{0};

protected:
  void Init() override { ++inits; }
  void Run() override {
    ++runs;
    while (m_cancelCount == 0) m_quit.Wait(INFINITE);
  }
  void Quit() override { m_quit.Set(); }

private:
  CEvent m_quit;
};

TEST_F(ThreadTest, TaskRunsAfterResumeAndKillEndsIt) {
  WaitingTask task;
  EXPECT_TRUE(task.IsPaused());
  task.Resume();
  EXPECT_NO_THROW(task.Resume()) << "resuming a running task is a success";
  task.Pause();  // cannot stop a running thread here: only the count and the flag change
  EXPECT_TRUE(task.IsPaused());
  task.Resume();
  RunBounded([&] { task.Kill(); }, 10000, "Kill");
  EXPECT_EQ(task.inits.load(), 1);
  EXPECT_EQ(task.runs.load(), 1);
}

TEST_F(ThreadTest, TaskNeverStartedIsReleasedWithoutRunning) {
  std::atomic<int> runs{0};
  RunBounded(
      [&] {
        WaitingTask task;
        task.Pause();  // held twice over
        runs = task.runs.load();
      },
      10000, "destroying a task that never started");
  EXPECT_EQ(runs.load(), 0);
}

class ThrowingTask : public CThreadTask {
public:
  explicit ThrowingTask(int kind) : CThreadTask(L"throwing.task." + std::to_wstring(kind)), m_kind(kind) {}
  ~ThrowingTask() override { Kill(); }

protected:
  void Run() override {
    if (m_kind == 0) LUMETRA_THROW_MSG(L"task failed.");
    if (m_kind == 1) throw _com_error(E_FAIL);
    throw 42;
  }

private:
  int m_kind;
};

TEST_F(ThreadTest, EscapingExceptionsAreLoggedOnTheTasksThread) {
  struct Row {
    const char* label;
    int kind;
    std::wstring line;
  };
  const Row rows[] = {
      {"CException", 0, L"error (cexception) in threadtask: throwing.task.0, error: task failed.\n"},
      {"_com_error", 1, L"error (com) in threadtask: throwing.task.1, error: \n"},
      {"anything else", 2, L"error (...) in threadtask: throwing.task.2\n"},
  };
  for (const auto& row : rows) {
    {
      ThrowingTask task(row.kind);
      task.Resume();
      RunBounded([&] { task.Kill(); }, 10000, row.label);
    }
    int matches = 0;
    for (const auto& line : app_.DiagLines()) matches += line == row.line;
    EXPECT_EQ(matches, 1) << row.label;
  }
  EXPECT_EQ(app_.DiagLines().size(), 3u);
}

TEST_F(ThreadTest, EscapingExceptionWithoutApplicationObjectWritesNowhere) {
  SetApp(nullptr);
  ThrowingTask task(0);
  task.Resume();
  RunBounded([&] { task.Kill(); }, 10000, "Kill");
  EXPECT_TRUE(app_.DiagLines().empty());
}

// A task that loses its thread handle: killing it fails, which its destructor must survive.
class LostHandleTask : public CThreadTask {
public:
  LostHandleTask() : CThreadTask(L"lost.handle") {}
  void LoseHandle() {
    WaitForSingleObject(m_thread.GetHandle(), 5000);  // the thread must be done with the task
    CloseHandle(m_thread.GetHandle());
  }
};

TEST_F(ThreadTest, TaskDestructorLogsAFailedKillInsteadOfThrowing) {
  {
    LostHandleTask task;
    task.Resume();
    task.LoseHandle();
  }
  EXPECT_EQ(CountLines(L"error (cexception) in threadtask: lost.handle, error: "), 1);
}

// A task that sends to a window of the killing thread as it ends: a plain wait there would
// never see the message, MsgKill dispatches it.
class SendingTask : public CThreadTask {
public:
  explicit SendingTask(HWND target) : CThreadTask(L"sending.task"), m_target(target), m_quit(L"quit", true) {}
  ~SendingTask() override { Kill(); }
  std::atomic<LRESULT> answer{0};

protected:
  void Run() override {
    while (m_cancelCount == 0) m_quit.Wait(INFINITE);
    answer = SendMessageW(m_target, WM_USER, 0, 0);
  }
  void Quit() override { m_quit.Set(); }

private:
  HWND m_target;
  CEvent m_quit;
};

TEST_F(ThreadTest, MsgKillDispatchesWhatTheEndingTaskSends) {
  CountingWindow window;
  SendingTask task(window.hwnd);
  task.Resume();
  task.MsgKill();
  EXPECT_EQ(task.answer.load(), 1);
  EXPECT_EQ(window.count.load(), 1);
}

TEST_F(ThreadTest, SetCurrentThreadNameIsHarmless) {
  std::thread named([] { lumetra::thread::SetCurrentThreadName(L"a.rather.long.thread.name"); });
  named.join();
}

}  // namespace
