// Contract tests of the window facility: classes, message-only windows and their creation and
// destruction messages, posted and sent messages across threads, retrieval order, timers,
// message-pumping waits and registered messages shared between processes.
#include <win/lumetra_test_hooks.h>
#include <win/process.h>
#include <win/window.h>

#include "testing/MessagePump.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the window facility through its public Win32 calls and checks results, error codes and
// message order. WindowTest registers a class whose procedure, RecordingProc, logs each message
// into the vector tSeen points at, so a test can compare what reached its windows with what it
// expected. Since tSeen is per thread, only messages handled on the test's own thread are logged.
// Tests across threads use RecordingProc's doubled reply to WM_USER + 1 as proof that a send was
// answered, and posted WM_USER + 9 messages to end pump loops. RegisteredMessageTest stands apart
// and compares message numbers between a parent and a child process.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x1234);

// Messages seen by the test window procedure, on whichever thread ran it.
thread_local std::vector<UINT>* tSeen = nullptr;

// Logs first, so even messages that get a special answer are recorded. Everything but WM_USER + 1
// ends in DefWindowProcW, whose TRUE for WM_NCCREATE is what lets creation go on.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (tSeen) tSeen->push_back(message);
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // Keeps the creation parameter in the window, which shows that it arrived with the first
    // message and that the handle is already usable then.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // The reply depends on the argument, 21 giving 42, so a sender can tell a real answer from the
  // zero that a failed send returns.
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
  // Each test gets a freshly registered class. Recording is switched on for the test's thread
  // alone; windows made on worker threads run the same procedure with a null tSeen.
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = kInstance;
    // Room for exactly one LONG_PTR, so index 0 is valid in WindowLongs and index 64 is out of
    // range.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.lpszClassName = L"lumetra.test.window";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    tSeen = &seen_;
  }
  // Recording stops before the windows go, so their destruction messages are not logged. The
  // windows must go before the class, because UnregisterClassW refuses a class that still has
  // windows.
  void TearDown() override {
    tSeen = nullptr;
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
    UnregisterClassW(L"lumetra.test.window", kInstance);
  }
  // Creates a window of the fixture's class, message-only unless another parent is given. The
  // handle is remembered even when a test destroys the window itself; TearDown skips handles that
  // are no longer windows.
  HWND Make(void* parameter = nullptr, HWND parent = HWND_MESSAGE) {
    HWND w = CreateWindowExW(0, L"lumetra.test.window", L"title", 0, 0, 0, 0, 0, parent, nullptr, kInstance, parameter);
    windows_.push_back(w);
    return w;
  }
  std::vector<UINT> seen_;
  std::vector<HWND> windows_;
};

// Each refusal is checked together with its error code. The duplicate goes through RegisterClassW
// in capitals, which also shows that the shorter structure reaches the same check as
// RegisterClassExW.
TEST_F(WindowTest, ClassRegistrationRules) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.hInstance = kInstance;
  wc.lpszClassName = L"LUMETRA.TEST.WINDOW";
  EXPECT_EQ(RegisterClassW(&wc), 0) << "names compare without case";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  HWND w = Make();
  ASSERT_NE(w, nullptr);
  // The window just made keeps the class's count at one, so unregistering must fail until TearDown
  // destroys it.
  EXPECT_FALSE(UnregisterClassW(L"lumetra.test.window", kInstance));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  EXPECT_FALSE(UnregisterClassW(L"no.such.class", kInstance));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  EXPECT_EQ(CreateWindowExW(0, L"no.such.class", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kInstance, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(WindowTest, CreationAndDestructionMessages) {
  int token = 0;
  HWND w = Make(&token);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&token));
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  wchar_t text[16];
  EXPECT_EQ(GetWindowTextW(w, text, 16), 5);
  EXPECT_EQ(std::wstring(text), L"title");

  // Posted but never pumped, so the procedure must not see it: it is missing from the expected
  // list below and has to vanish with the window.
  ASSERT_TRUE(PostMessageW(w, WM_USER + 7, 0, 0));
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  // The whole log is compared, so an additional message during creation or destruction fails the
  // test as surely as a missing or misplaced one.
  EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}), seen_);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "messages posted to the window went with it";
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, WindowLongs) {
  HWND w = Make();
  // Extra bytes start as zero, so the first set reports 0 as the previous value.
  EXPECT_EQ(SetWindowLongPtrW(w, 0, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, 0), 77);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
  // Zero is also a valid stored value, so the error code is cleared first to make sure that the
  // one read below comes from this call.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(w, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
}

// Right and bottom edges are sums of position and size, which can leave the range of int. The
// expected result is the sum held at INT_MAX or INT_MIN instead of wrapping round: INT_MAX - 5
// plus 100 gives INT_MAX, and INT_MIN + 1 minus 10 gives INT_MIN. INT_MIN plus INT_MAX fits and
// stays -1.
TEST_F(WindowTest, PlacementsAtTheEndsOfTheIntRangeStayInIt) {
  HWND parent = Make(nullptr, nullptr);
  HWND child =
      CreateWindowExW(0, L"lumetra.test.window", L"child", WS_CHILD, 0, 0, 10, 10, parent, nullptr, kInstance, nullptr);
  windows_.push_back(child);
  ASSERT_NE(child, nullptr);
  struct Row {
    const char* label;
    int x, y, width, height;
    RECT window;  // the parent's rectangle
  } rows[] = {
      {"a right edge past INT_MAX", INT_MAX - 5, 0, 100, 10, {INT_MAX - 5, 0, INT_MAX, 10}},
      {"a bottom edge past INT_MAX", 0, INT_MAX, 10, INT_MAX, {0, INT_MAX, 10, INT_MAX}},
      {"a width of INT_MAX from INT_MIN", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {INT_MIN, INT_MIN, -1, -1}},
      {"a negative width below INT_MIN", INT_MIN + 1, 0, -10, 10, {INT_MIN + 1, 0, INT_MIN, 10}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(MoveWindow(parent, r.x, r.y, r.width, r.height, FALSE));
    RECT got{};
    ASSERT_TRUE(GetWindowRect(parent, &got));
    EXPECT_EQ(got.left, r.window.left);
    EXPECT_EQ(got.top, r.window.top);
    EXPECT_EQ(got.right, r.window.right);
    EXPECT_EQ(got.bottom, r.window.bottom);
    // The same placement again through the second entry point, which leaves the parent at its
    // extreme position for the child's conversions below.
    ASSERT_TRUE(SetWindowPos(parent, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER));
    // the child's screen position adds its parent's; its client size is its own
    ASSERT_TRUE(SetWindowPos(child, nullptr, INT_MAX, INT_MIN, 10, 10, SWP_NOZORDER));
    // Conversions at the extremes are only required to succeed; the resulting point is not
    // compared, since a limited sum cannot be undone exactly.
    POINT p{INT_MAX, INT_MIN};
    EXPECT_TRUE(ClientToScreen(child, &p));
    EXPECT_TRUE(ScreenToClient(child, &p));
    RECT client{};
    EXPECT_TRUE(GetClientRect(child, &client));
    EXPECT_GE(client.right, 0);
    ASSERT_TRUE(SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOMOVE));
    EXPECT_TRUE(GetClientRect(parent, &client));
  }
}

TEST_F(WindowTest, RetrievalOrderPostedThenQuitThenTimer) {
  HWND w = Make();
  ASSERT_NE(SetTimer(w, 5, 10, nullptr), 0u);
  // Twice the timer's interval, so the timer is already due before anything is posted and still
  // has to come last.
  Sleep(20);
  // Called before both posts, yet WM_QUIT is expected after them: quitting is a state of the queue
  // that shows once the posted messages are gone.
  PostQuitMessage(3);
  PostMessageW(w, WM_USER + 2, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0);
  MSG msg{};
  // Looks without removing, so the same message must come back as the first entry of the table.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2)) << "PM_NOREMOVE leaves it";
  struct Expect {
    const char* label;
    UINT message;
    WPARAM wParam;
  };
  const Expect order[] = {{"posted to window", WM_USER + 2, 0},
                          {"posted to thread", WM_USER + 3, 0},
                          {"quit after posted", WM_QUIT, 3},
                          {"timer last", WM_TIMER, 5}};
  for (const auto& e : order) {
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << e.label;
    EXPECT_EQ(msg.message, e.message) << e.label;
    EXPECT_EQ(msg.wParam, e.wParam) << e.label;
  }
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "one WM_TIMER per interval";
  EXPECT_TRUE(KillTimer(w, 5));
  // The second kill fails because the first one removed the timer.
  EXPECT_FALSE(KillTimer(w, 5));
}

std::atomic<int> gTimerCalls{0};
// Counts only real WM_TIMER calls. The counter is shared by the whole process, so a test that uses
// it sets it to zero first.
void CountingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++gTimerCalls;
}

// A worker thread starts a timer of this thread's window and another stops it: the ticks come
// to the owner's queue, never to the threads that set or killed the timer.
TEST_F(WindowTest, TimerOfAnotherThreadsWindowTicksOnTheOwner) {
  HWND w = Make();
  UINT_PTR got = 0;
  DWORD setterQueueTimers = 0;
  std::thread setter([&] {
    got = SetTimer(w, 100, 10, nullptr);
    MSG msg{};
    // The setting thread looks at its own queue, where no timer message may turn up although it
    // made the call.
    setterQueueTimers = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) ? 1 : 0;
  });
  setter.join();
  ASSERT_EQ(100u, got);
  EXPECT_EQ(0u, setterQueueTimers);
  MSG msg{};
  // Blocks until the tick arrives, with no sleep to tune; the message must name the window and the
  // identifier given by the other thread.
  ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
  EXPECT_EQ(w, msg.hwnd);
  EXPECT_EQ(100u, msg.wParam);
  BOOL killed = FALSE;
  std::thread killer([&] { killed = KillTimer(w, 100); });
  killer.join();
  EXPECT_TRUE(killed);
  // Takes out whatever was retrievable before the kill, so that a message found after the clock
  // has moved on could only be a new tick.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
  // Moves far past the interval of 10, so a timer that had survived the kill would be due.
  LumetraTimerClockAdvance(1000);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "no tick after the kill";
}

TEST_F(WindowTest, TimerProcIsCalledByDispatchAndForgedOnesAreNot) {
  gTimerCalls = 0;
  // Without a window the identifier passed in is not used; the one returned is needed for
  // KillTimer and for the forged message.
  UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
  ASSERT_NE(id, 0u);
  MSG msg{};
  while (gTimerCalls < 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(gTimerCalls.load(), 2);
  EXPECT_TRUE(KillTimer(nullptr, id));
  // Carries the identifier and procedure of the killed timer, so only a check against the live
  // timers can keep DispatchMessageW from calling it. The count must stay at 2.
  MSG forged{};
  forged.message = WM_TIMER;
  forged.wParam = id;
  forged.lParam = reinterpret_cast<LPARAM>(&CountingTimerProc);
  DispatchMessageW(&forged);
  EXPECT_EQ(gTimerCalls.load(), 2) << "a killed timer's procedure is not called";
}

// The loop's bound of 20000 makes the test end even if no limit applied. The post that fails is
// the 10001st, and its error code is read straight after the loop.
TEST_F(WindowTest, PostQuotaIsTenThousand) {
  HWND w = Make();
  int posted = 0;
  while (posted < 20000 && PostMessageW(w, WM_USER, 0, 0)) ++posted;
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
}

// The sender posts WM_USER + 9 only after its send has returned, so the owner's loop cannot end
// before the answer, 21 doubled to 42, is stored.
TEST_F(WindowTest, SendFromAnotherThreadWaitsForTheOwnerToPump) {
  HWND w = Make();
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    answer = SendMessageW(w, WM_USER + 1, 21, 0);
    answered = true;
    PostMessageW(w, WM_USER + 9, 0, 0);
  });
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_USER + 9) DispatchMessageW(&msg);
  sender.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 5, 0), 10) << "same thread: a direct call";
}

// Each thread sends while the other may be sending too, so both must handle incoming sends while
// they wait for their own answer. The replies, 3 giving 6 and 4 giving 8, show which send was
// answered.
TEST_F(WindowTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND mine = Make();
  std::atomic<HWND> theirs{nullptr};
  std::atomic<LRESULT> fromThem{0};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD otherId = 0;
  std::thread other([&] {
    HWND w = CreateWindowExW(0, L"lumetra.test.window", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kInstance, nullptr);
    theirs = w;
    otherId = GetCurrentThreadId();
    // Set after the handle and the thread identifier are stored, so the main thread reads both
    // only once they are valid.
    SetEvent(ready);
    fromThem = SendMessageW(mine, WM_USER + 1, 4, 0);  // both threads send at once
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_USER + 9) DispatchMessageW(&msg);
    DestroyWindow(w);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 1, 3, 0), 6);
  // Their send may still wait in our queue: keep looking at it until it is answered.
  lumetra::testing::PumpUntil([&] { return fromThem.load() != 0; });
  // Posted only after the other thread has its answer; it ends that thread's loop, which then
  // destroys its window on the thread that owns it.
  PostThreadMessageW(otherId, WM_USER + 9, 0, 0);
  other.join();
  EXPECT_EQ(fromThem.load(), 8);
  CloseHandle(ready);
}

// A notification from another thread reaches an owner whose posted queue is full, before its
// posted messages, in a wait that only pumps (a modal loop's), and nobody waits for it.
TEST_F(WindowTest, SendNotifyPassesAFullQueueAndReturnsAtOnce) {
  HWND w = Make();
  seen_.clear();  // its creation's messages
  while (PostMessageW(w, WM_USER, 0, 0)) {}
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  std::atomic<bool> returned{false};
  std::thread notifier([&] {
    EXPECT_TRUE(SendNotifyMessageW(w, WM_USER + 2, 0, 0));
    returned = true;
  });
  // The owner does not pump while it joins, so a notification that waited to be handled would hang
  // here.
  notifier.join();  // returned while this thread looked at nothing
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(seen_.empty());
  // the modal loop's wait: woken by the notification, which the next look delivers
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The posted WM_USER is taken but never dispatched, so the log can hold only the notification,
  // delivered inside PeekMessageW.
  ASSERT_EQ(seen_.size(), 1u) << "delivered before the posted message taken";
  EXPECT_EQ(seen_[0], static_cast<UINT>(WM_USER + 2));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  // on the window's own thread it is a direct call; a window that is gone refuses it
  EXPECT_TRUE(SendNotifyMessageW(w, WM_USER + 3, 0, 0));
  EXPECT_EQ(seen_.back(), static_cast<UINT>(WM_USER + 3));
  std::atomic<HWND> theirs{nullptr};
  std::thread other([&] {
    theirs = CreateWindowExW(0, L"lumetra.test.window", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kInstance, nullptr);
  });
  // Once the thread has ended its window is gone, which makes the handle a stale one for the last
  // check.
  other.join();
  EXPECT_FALSE(SendNotifyMessageW(theirs, WM_USER + 2, 0, 0));
}

// Notifications from other threads, each sent as soon as its sender's one before was handled,
// so that they land wherever the owner's GetMessage loop happens to be, its look at the queue
// included: every one is delivered, none is left queued while the owner sleeps.
constexpr int kSenders = 4;
// One counter per sender, chosen by wParam, so each sender can wait for its own notification
// whatever the others do.
std::atomic<int> g_handled[kSenders];

// WM_USER + 5 adds to the counter of the sender named in wParam. WM_USER + 6 quits the owner's
// loop only with a nonzero lParam, which the last sender to finish supplies.
LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 5) {
    g_handled[wParam].fetch_add(1);
    return 0;
  }
  if (message == WM_USER + 6) {
    if (lParam) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(WindowTest, EveryNotificationReachesAnOwnerInItsMessageLoop) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = kInstance;
  wc.lpszClassName = L"lumetra.test.counting";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, L"lumetra.test.counting", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kInstance, nullptr);
  ASSERT_NE(w, nullptr);
  const int kEach = 10000;
  std::atomic<int> lost{0};
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    g_handled[sender] = 0;
    senders.emplace_back([&, sender] {
      // After its notification number i, counted from 0, a sender spins until its counter exceeds
      // i. Each therefore has at most one outstanding, and 40000 in all pass through the owner's
      // loop.
      for (int i = 0; i < kEach && lost.load() == 0; ++i) {
        SendNotifyMessageW(w, WM_USER + 5, static_cast<WPARAM>(sender), 0);
        // a bound that only catches a notification left in the queue
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A loss is stored as i + 1, so that losing the very first one still gives a nonzero
        // value. That value also stops the other senders.
        while (g_handled[sender].load() <= i && lost.load() == 0)
          if (std::chrono::steady_clock::now() > bound) lost = i + 1;
      }
      // the last one out ends the loop; a lost one is woken by it too
      PostMessageW(w, WM_USER + 6, 0, ++done == kSenders);
    });
  }
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(lost.load(), 0) << "a notification waited in the queue of a sleeping owner";
  DestroyWindow(w);
  UnregisterClassW(L"lumetra.test.counting", kInstance);
}

TEST_F(WindowTest, SendToWindowOfEndedThreadReturnsZero) {
  std::atomic<HWND> theirs{nullptr};
  DWORD threadId = 0;
  std::thread other([&] {
    theirs = CreateWindowExW(0, L"lumetra.test.window", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kInstance, nullptr);
    threadId = GetCurrentThreadId();
  });
  other.join();
  EXPECT_FALSE(IsWindow(theirs)) << "a thread's windows end with it";
  // The procedure would have answered 6, so 0 shows that it was not called.
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 1, 3, 0), 0);
  EXPECT_FALSE(PostThreadMessageW(threadId, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// Follows one posted message through its states: new, seen but still queued, and removed. With one
// handle waited for, WAIT_OBJECT_0 is the event and WAIT_OBJECT_0 + 1 stands for input.
TEST_F(WindowTest, MessageWaitWakesForPostedInput) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  DWORD me = GetCurrentThreadId();
  std::thread poster([&] {
    Sleep(30);
    PostThreadMessageW(me, WM_USER + 4, 0, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1)
      << "still news: nobody has looked at the queue";
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT))
      << "seen input is no longer news";
  // With MWMO_INPUTAVAILABLE, input that was already seen but is still queued satisfies the wait,
  // where the plain wait above timed out.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 4));
  // The queue is empty by now, so the wait can only be satisfied by the event, at index 0.
  SetEvent(never);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(never);
}

using RegisteredMessageTest = lumetra::testing::SandboxTest;

// Covers the number range, names compared without case, the refusal of an empty name, and
// agreement between processes.
TEST_F(RegisteredMessageTest, SameNumberForTheSameNameInEveryProcess) {
  UINT add = RegisterWindowMessageW(L"CCommandGuiSerializer.Add");
  UINT shutdown = RegisterWindowMessageW(L"LumetraShutdownMessage");
  EXPECT_GE(add, 0xC000u);
  EXPECT_LE(add, 0xFFFFu);
  EXPECT_NE(add, shutdown);
  EXPECT_EQ(RegisterWindowMessageW(L"ccommandguiserializer.add"), add) << "case is ignored";
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  // The child registers a name first; the parent then finds the child's number for it.
  int status = lumetra::testing::RunInChild([&] {
    // The child reports its number as an offset from 0xC000 in its status, with 255 standing for
    // failure: 0xC002 comes back as 2, and the parent adds 0xC000 again.
    UINT tray = RegisterWindowMessageW(L"TrayAppCommand");
    return tray >= 0xC000 ? static_cast<int>(tray - 0xC000) : 255;
  });
  ASSERT_LT(status, 255);
  EXPECT_EQ(RegisterWindowMessageW(L"TrayAppCommand"), 0xC000u + static_cast<UINT>(status));
  EXPECT_EQ(RegisterWindowMessageW(L"LumetraShutdownMessage"), shutdown);
}

}  // namespace
