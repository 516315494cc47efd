// Contract tests of the thread facility: events, waits, mutexes (named ones across processes),
// threads with suspend counts, handles and Interlocked operations.
#include <win/lumetra_test_hooks.h>
#include <win/thread.h>

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Closes its handle at the end of the scope, so a failed ASSERT, which returns early, leaks
// nothing. A null handle is skipped, and copying is deleted because two copies would close the
// same handle twice.
struct Handle {
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE h;
};

// Each row waits twice without blocking, which shows whether a successful wait uses up the signal.
// An auto-reset event created signalled gives WAIT_OBJECT_0 and then WAIT_TIMEOUT, because
// TryAcquire clears the flag. A manual one gives WAIT_OBJECT_0 both times.
TEST(ThreadFacility, EventStatesAndWaitResults) {
  struct Row {
    const char* label;
    BOOL manual;
    BOOL initial;
    DWORD first;   // result of the first Wait(0)
    DWORD second;  // result of a second Wait(0)
  };
  const Row rows[] = {
      {"auto, unsignalled", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, signalled", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, unsignalled", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, signalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
  };
  for (const auto& row : rows) {
    Handle event(CreateEventW(nullptr, row.manual, row.initial, L"ignored.name"));
    ASSERT_NE(event.h, nullptr) << row.label;
    EXPECT_EQ(WaitForSingleObject(event.h, 0), row.first) << row.label;
    EXPECT_EQ(WaitForSingleObject(event.h, 0), row.second) << row.label;
    // The reset matters for the last row, whose event is still signalled here. In the other rows
    // the event is already unsignalled, and resetting it must still succeed.
    ASSERT_TRUE(ResetEvent(event.h)) << row.label;
    EXPECT_EQ(WaitForSingleObject(event.h, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << row.label;
  }
}

// CreateEventW ignores the name and makes a new object on each call, so setting the first event
// must leave the second unsignalled. Mutexes differ: equal names there lead to one object.
TEST(ThreadFacility, EventsOfOneNameAreDistinct) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, L"same"));
  Handle b(CreateEventW(nullptr, TRUE, FALSE, L"same"));
  SetEvent(a.h);
  EXPECT_EQ(WaitForSingleObject(b.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(ThreadFacility, AutoResetReleasesOneWaiterManualReleasesAll) {
  for (BOOL manual : {FALSE, TRUE}) {
    Handle event(CreateEventW(nullptr, manual, FALSE, nullptr));
    // Counts the waits that ended because of the event. A wait that runs into its time-out adds 0,
    // so a missed wake-up shows as a low count.
    std::atomic<int> released{0};
    // The time-outs are only watchdogs: a set that comes before a waiter waits stays set for it.
    std::thread a([&] { released += WaitForSingleObject(event.h, 120000) == WAIT_OBJECT_0; });
    std::thread b([&] { released += WaitForSingleObject(event.h, 120000) == WAIT_OBJECT_0; });
    Sleep(50);  // a head start into the waits: when too short the test proves less, never fails
    SetEvent(event.h);
    // One set satisfies one waiter of an auto-reset event, since the first to acquire it clears
    // the flag. A manual event stays set, so both waiters get through.
    const int expected = manual ? 2 : 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (released.load() < expected && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // a chance for a wrong extra release
    EXPECT_EQ(released.load(), expected) << (manual ? "manual" : "auto");
    // Without this second set, the join of the remaining waiter would last until its 120 second
    // time-out and the final count would stay at 1.
    if (!manual) SetEvent(event.h);  // the other waiter of the auto-reset event goes now
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2) << (manual ? "manual" : "auto");
  }
}

// Both events are manual-reset, so no wait here changes their state and the checks can build on
// each other. With only the second event set, waiting for any gives index 1 and waiting for all
// times out. Once both are set, waiting for any reports the lowest index, 0.
TEST(ThreadFacility, WaitForMultipleObjectsAnyAndAll) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE both[] = {a.h, b.h};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(a.h);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
}

// An auto-reset event named twice could never satisfy a wait for all, because taking it once
// clears the signal needed for the second take. The call must therefore fail at once, even with an
// INFINITE time-out; if it blocked instead, this test would hang.
TEST(ThreadFacility, AWaitForAllNamingAnObjectTwiceIsRefused) {
  Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  struct Row {
    const char* label;
    HANDLE first, second;
  } rows[] = {{"one event twice", event.h, event.h}, {"one mutex twice", mutex.h, mutex.h}};
  for (const Row& row : rows) {
    HANDLE twice[] = {row.first, row.second};
    // Clears the error left by earlier calls, so the code read below comes from the refused wait.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, INFINITE), WAIT_FAILED) << row.label;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << row.label;
    EXPECT_EQ(MsgWaitForMultipleObjects(2, twice, TRUE, INFINITE, QS_ALLINPUT), WAIT_FAILED) << row.label;
    // waiting for any of them is fine
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << row.label;
  }
  // nothing was taken by the refused waits: the mutex is free for another thread
  ReleaseMutex(mutex.h);
  // The check needs a second thread: the mutex is recursive, so this thread could take it again
  // even if a refused wait had left a count behind.
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex.h);
  });
  other.join();
}

TEST(ThreadFacility, InvalidAndClosedHandlesFail) {
  // A raw HANDLE is used because the Handle wrapper would close it once more at the end of the
  // scope.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_FALSE(SetEvent(nullptr));
}

// Creation with initial ownership sets the recursion count to 1 and the wait raises it to 2. Two
// releases therefore succeed and the third fails with ERROR_NOT_OWNER, as the mutex then has no
// owner.
TEST(ThreadFacility, MutexIsRecursiveAndOwnedByOneThread) {
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_NE(mutex.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0);  // second level
  DWORD other = 0xDEAD;
  DWORD otherRelease = 0;
  // While the count is above 0, another thread can neither take the mutex nor release it. The
  // results go into locals whose starting values differ from the expected ones, and they are read
  // after the join.
  std::thread t([&] {
    other = WaitForSingleObject(mutex.h, 0);
    SetLastError(0);
    ReleaseMutex(mutex.h);
    otherRelease = GetLastError();
  });
  t.join();
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(otherRelease, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(mutex.h));
  EXPECT_TRUE(ReleaseMutex(mutex.h));
  EXPECT_FALSE(ReleaseMutex(mutex.h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// When the thread ends, the destructor of its thread-local list of owned mutexes calls Abandon.
// The join returns after that clean-up, so the mark is already set. The next wait reports
// WAIT_ABANDONED but still takes ownership and clears the mark, so it needs a release and the wait
// after it is an ordinary success.
TEST(ThreadFacility, MutexLeftByEndedThreadIsAbandoned) {
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  std::thread t([&] { WaitForSingleObject(mutex.h, 0); });
  t.join();
  EXPECT_EQ(WaitForSingleObject(mutex.h, 1000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(mutex.h));
  EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex.h));
}

// The counter shows whether the body has run, and 42 is a recognisable exit code for
// GetExitCodeThread to return.
unsigned CountingThread(void* argument) {
  auto* counter = static_cast<std::atomic<int>*>(argument);
  ++*counter;
  return 42;
}

TEST(ThreadFacility, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<int> counter{0};
  unsigned id = 0;
  // The id is known even though the thread is suspended: ThreadMain publishes it before stopping
  // at the start gate, and StartThread waits for it before returning.
  Handle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CountingThread, &counter, CREATE_SUSPENDED, &id)));
  ASSERT_NE(thread.h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread.h), id);
  // A thread handle becomes signalled when the thread has finished, so a thread held at the gate
  // must let this wait time out.
  EXPECT_EQ(WaitForSingleObject(thread.h, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(counter.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.h, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(SuspendThread(thread.h), 1u);  // counts: 1 -> 2
  // Both calls return the count from before the change. The first goes from 2 to 1 and the body
  // stays held; the second goes from 1 to 0, which opens the gate.
  EXPECT_EQ(ResumeThread(thread.h), 2u);
  EXPECT_EQ(ResumeThread(thread.h), 1u);
  EXPECT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(counter.load(), 1);
  ASSERT_TRUE(GetExitCodeThread(thread.h, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(thread.h), 0u);  // resuming a thread that is not held is a success
}

DWORD OwnId(LPVOID argument) {
  *static_cast<DWORD*>(argument) = GetCurrentThreadId();
  return 0;
}

TEST(ThreadFacility, CreateThreadReportsTheThreadsOwnId) {
  DWORD seen = 0;
  DWORD id = 0;
  Handle thread(CreateThread(nullptr, 0, OwnId, &seen, 0, &id));
  ASSERT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
}

// The id is kept per thread; the one thread of a forked child has an id of its own.
TEST(ThreadFacility, AForkedChildReportsItsOwnThreadId) {
  const DWORD parent = GetCurrentThreadId();
  ASSERT_EQ(parent, static_cast<DWORD>(gettid()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const DWORD own = GetCurrentThreadId();
    // The child reports through its exit status, 0 when both conditions hold. It uses _exit so
    // that the forked copy does not go on into the remaining tests or run the parent's exit
    // handlers.
    _exit(own == static_cast<DWORD>(gettid()) && own != parent ? 0 : 1);
  }
  lumetra::testing::Child child(pid);
  EXPECT_EQ(child.Wait(20000), 0);
}

// The gate keeps the thread waiting while its handle is closed, so the done event can be set only
// by a thread that outlived its handle.
TEST(ThreadFacility, ThreadRunsOnAfterItsHandleIsClosed) {
  Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Lives on this test's stack. The thread last reads it just before setting done, and the test
  // waits for done before leaving.
  struct Pair {
    HANDLE gate, done;
  } pair{gate.h, done.h};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* pair = static_cast<Pair*>(p);
        WaitForSingleObject(pair->gate, 5000);
        SetEvent(pair->done);
        return 0;
      },
      &pair, 0, nullptr);
  ASSERT_TRUE(CloseHandle(thread));
  SetEvent(gate.h);
  EXPECT_EQ(WaitForSingleObject(done.h, 5000), WAIT_OBJECT_0);
}

TEST(ThreadFacility, PriorityIsKept) {
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  std::atomic<int> counter{0};
  Handle thread(
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CountingThread, &counter, CREATE_SUSPENDED, nullptr)));
  // The thread is still suspended, so the value is just stored; ThreadMain applies it once the
  // gate opens.
  ASSERT_TRUE(SetThreadPriority(thread.h, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(thread.h), THREAD_PRIORITY_LOWEST);
  // 7 is none of the accepted priority levels, so it is refused and the stored priority stays as
  // it was.
  EXPECT_FALSE(SetThreadPriority(thread.h, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Closing the handle would not end the thread, so it is resumed and waited for before the
  // counter it uses goes out of scope.
  ResumeThread(thread.h);
  EXPECT_EQ(WaitForSingleObject(thread.h, 5000), WAIT_OBJECT_0);
}

// Increment and decrement return the new value, while the exchange functions return the old one.
// The value runs 5, 6, 5, 9, 12, stays 12 when the comparand 7 does not match, and ends at 1.
TEST(ThreadFacility, InterlockedResults) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
}

using NamedMutexTest = lumetra::testing::SandboxTest;

TEST_F(NamedMutexTest, SecondCreateInProcessFindsTheSameObject) {
  Handle first(CreateMutexW(nullptr, TRUE, L"Global\\lumetra.test.one"));
  ASSERT_NE(first.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asking for initial ownership has no effect when the name already exists, so the count stays at
  // 1. That is why one release through either handle frees the mutex and the next one fails.
  Handle second(CreateMutexW(nullptr, TRUE, L"Global\\lumetra.test.one"));
  ASSERT_NE(second.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Handle local(CreateMutexW(nullptr, FALSE, L"lumetra.test.one"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "Local and Global are two namespaces";
  EXPECT_TRUE(ReleaseMutex(second.h));  // the same object, owned once by this thread
  EXPECT_FALSE(ReleaseMutex(first.h));
}

// Reads one byte from fd within the time limit.
bool ReadByte(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  // A time-out or an error of poll counts as failure. If the writing side has closed without
  // sending anything, poll returns 1 but read gives 0 bytes, which is a failure too.
  if (poll(&p, 1, milliseconds) != 1) return false;
  char c;
  return read(fd, &c, 1) == 1;
}

// SIGKILL runs no destructors, so the evidence of the dead owner is what it leaves in the shared
// owner file: the lock is gone but the byte is still '1'.
TEST_F(NamedMutexTest, MutexOfKilledProcessIsAcquiredAsAbandoned) {
  const wchar_t* name = L"Global\\lumetra.test.killed";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    HANDLE mine = CreateMutexW(nullptr, TRUE, name);
    char ok = (mine && GetLastError() == ERROR_SUCCESS) ? 'y' : 'n';
    // Sent after the mutex has been created, so the parent does not open the name before the child
    // has it.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies early ends the pipe and the
  // read below fails at once instead of waiting out its limit.
  close(ready[1]);
  // Ends and reaps the child on every way out of the test, including a failed ASSERT. The second
  // kill after the one in the test body is harmless, because the pid stays reserved until waitpid
  // collects it.
  struct Reaper {
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid_t pid;
  } reaper{child};
  ASSERT_TRUE(ReadByte(ready[0], 10000)) << "the child did not report";
  close(ready[0]);

  // The child's shared lock on the reference file shows that the name exists, so this call opens
  // the mutex without taking it, despite asking for ownership.
  Handle mutex(CreateMutexW(nullptr, TRUE, name));
  ASSERT_NE(mutex.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(mutex.h, 100), static_cast<DWORD>(WAIT_TIMEOUT));

  kill(child, SIGKILL);
  // No wake-up comes from another process, so the waiter polls every 5 ms. Once the kernel has
  // dropped the dead child's lock, a poll takes it, finds the byte '1' and reports abandonment.
  EXPECT_EQ(WaitForSingleObject(mutex.h, 10000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(mutex.h));
  EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0) << "released cleanly, no longer abandoned";
  EXPECT_TRUE(ReleaseMutex(mutex.h));
}

// The ending thread drops the file lock but leaves the byte at '1', and this process also sets its
// own abandoned flag. For a named mutex the byte alone decides, so after the child's clean release
// the stale local flag must not cause a second report.
TEST_F(NamedMutexTest, AbandonmentIsReportedOnceWhicheverProcessTakesItNext) {
  const wchar_t* name = L"Global\\lumetra.test.abandoned.once";
  Handle mutex(CreateMutexW(nullptr, FALSE, name));
  ASSERT_NE(mutex.h, nullptr);
  std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0); });  // ends owning it
  owner.join();
  // another process takes it (abandoned), then releases it cleanly
  pid_t child = lumetra::testing::StartSelf("NamedMutexChild.TakeAndRelease", "LUMETRA_TEST_MUTEX_CHILD", "1");
  EXPECT_EQ(lumetra::testing::WaitForExit(child), 0) << "1: not reported abandoned to the other process";
  EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0) << "the other process cleared the abandonment";
  EXPECT_TRUE(ReleaseMutex(mutex.h));
}

// Started only by the test above.
TEST(NamedMutexChild, TakeAndRelease) {
  // An ordinary run of the test program also reaches this test, where no abandoned mutex has been
  // prepared for it.
  if (!std::getenv("LUMETRA_TEST_MUTEX_CHILD")) GTEST_SKIP() << "started by the named mutex tests only";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\lumetra.test.abandoned.once");
  // Exit code 2 means the mutex could not be opened, which keeps it apart from 1, a wait that did
  // not report abandonment.
  if (!mutex) std::_Exit(2);
  int code = WaitForSingleObject(mutex, 5000) == WAIT_ABANDONED ? 0 : 1;
  // The release writes '0' to the owner file, and the parent's last wait depends on that.
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  std::_Exit(code);
}

TEST_F(NamedMutexTest, NameIsFreeAgainWhenEveryHandleIsClosed) {
  const wchar_t* name = L"Global\\lumetra.test.reuse";
  {
    // The handle is closed while the mutex is still owned, so the owner byte stays '1'. That does
    // not keep the name in use: with the reference lock gone, the next process counts as the
    // creator and resets the byte.
    Handle first(CreateMutexW(nullptr, TRUE, name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  }
  int status = lumetra::testing::RunInChild([&] {
    HANDLE h = CreateMutexW(nullptr, TRUE, name);
    return (h && GetLastError() == ERROR_SUCCESS) ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "a process that closed its handles leaves the name free";
}

TEST_F(NamedMutexTest, RuntimeFolderIsPrivate) {
  char folder[4096];
  DWORD n = LumetraGetRuntimeFolder(folder, sizeof(folder));
  ASSERT_GT(n, 0u);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // folder path begins with the sandbox root.
  EXPECT_EQ(std::string(folder).rfind(sandbox_.Root(), 0), 0u) << folder;
  struct stat info {};
  ASSERT_EQ(stat(folder, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Three bytes cannot hold the path, so the call must return 0 and set the error rather than
  // return a shortened path.
  EXPECT_EQ(LumetraGetRuntimeFolder(folder, 3), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CriticalSection, IsRecursiveAndExcludesOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Starts as true, so only a refused attempt by the other thread can turn it false.
  bool otherGot = true;
  std::thread t([&] { otherGot = TryEnterCriticalSection(&cs) != FALSE; });
  t.join();
  EXPECT_FALSE(otherGot);
  // One leave for each of the two successful entries; with one missing, the threads below would
  // block forever.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        EnterCriticalSection(&cs);
        // A plain int on purpose: if two threads were ever inside together, increments could be
        // lost and the total would fall short of 4 times 10000.
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

}  // namespace
