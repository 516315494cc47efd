// The job's state machine and the job manager: places, the tick on the GUI thread, the drops,
// the texts, the shutdown's cancel and the kill that ends every job's work.
#include "gui/jobs/Job.h"
#include "gui/jobs/JobMgr.h"
#include "gui/jobs/tests/JobRig.h"
#include "shared/lumetra.error.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using lumetra::CJob;
using lumetra::CJobMgr;
using lumetra::testing::ProgressOf;
using lumetra::testing::PumpPending;
using lumetra::testing::PumpUntil;
using lumetra::testing::StatusOf;

std::atomic<int> g_deleted{0};
std::atomic<int> g_started{0};

// A job whose Run waits until the test lets it go (or it is stopped), and that can fail.
class GateJob : public CJob {
public:
  explicit GateJob(const std::wstring& name = L"Gate") : CJob(name), m_gate(L"gate", true) {
    SetState(lumetra::Pending);
    SetProgress(0.0);
  }
  ~GateJob() override {
    Kill();
    ++g_deleted;
  }
  void Open() { m_gate.Set(); }
  void Init() override {
    SetState(lumetra::Initializing);
    if (throwInInit) throw std::runtime_error("init failed");
  }
  void Run() override {
    SetState(lumetra::Running);
    started = true;
    ++g_started;
    if (finishEarly) Finish();
    if (deaf)
      m_gate.Wait(INFINITE);
    else
      while (!IsStopRequested() && m_gate.Wait(50) != 0) {}
    if (throwInRun) throw std::runtime_error("run failed");
    Finish();
  }
  void Quit() override {
    if (onKill) std::exchange(onKill, nullptr)();
    m_gate.Set();
    CJob::Quit();
  }
  void Set(int32_t state) { SetState(state); }
  int32_t State() { return GetState(); }
  void Progress(double value) { SetProgress(value); }
  void End() { Finish(); }

  std::atomic<bool> started{false};
  bool throwInInit = false;
  bool finishEarly = false;  // done while its thread still works, as a sync at a disconnect
  bool throwInRun = false;
  bool deaf = false;             // works on through a cancel: only a kill or the gate ends it
  std::function<void()> onKill;  // runs once, as the job is killed

private:
  lumetra::thread::CEvent m_gate;
};

class ManagerTest : public lumetra::testing::SandboxTest {
protected:
  // The manager's tick runs only when a test calls Tick: a real tick inside a wait would start
  // a job the test means to keep waiting.
  void SetUp() override {
    g_deleted = 0;
    g_started = 0;
    LumetraTimerClockFreeze(TRUE);
  }
  void TearDown() override { LumetraTimerClockFreeze(FALSE); }
  // Moves the tick's clock on by one period and lets the tick run.
  void Tick(CJobMgr& manager) {
    LumetraTimerClockAdvance(CJobMgr::kTimerPeriod);
    PumpPending();
    (void)manager;
  }
};

TEST(JobState, TransitionsAndTexts) {
  GateJob job;
  EXPECT_EQ(L"Pending...", StatusOf(&job));
  EXPECT_EQ(0.0, ProgressOf(&job));
  EXPECT_TRUE(job.IsPending());
  EXPECT_FALSE(job.ReservedA());
  EXPECT_EQ(0, job.ReservedB());
  struct Row {
    int32_t state;
    const wchar_t* text;
  };
  // without a thread the job has no name for the last three: they keep the text before
  const Row rows[] = {{1, L"Initializing..."},
                      {2, L"(Paused)"},
                      {3, L"Running"},
                      {5, L"Error"},
                      {4, L"Error"},
                      {6, L"Error"},
                      {7, L"Error"},
                      {0, L"Pending..."},
                      {9, L"Unknown Job State: 9"},
                      {-1, L"Unknown Job State: 4294967295"}};
  for (const Row& row : rows) {
    job.Set(row.state);
    EXPECT_EQ(row.text, StatusOf(&job)) << row.state;
  }
}

TEST(JobState, CancelWithoutThreadStaysCancellingAndFinishKeepsProgress) {
  GateJob job;
  job.Progress(40);
  job.Cancel();
  EXPECT_EQ(L"Pending...", StatusOf(&job)) << "no thread, no name";
  EXPECT_EQ(0.0, ProgressOf(&job));
  EXPECT_FALSE(job.IsCancelled());
  job.Progress(30);
  job.End();
  EXPECT_TRUE(job.IsCancelled());
  EXPECT_EQ(30.0, ProgressOf(&job)) << "a cancelled job keeps its progress";
  job.End();
  EXPECT_TRUE(job.IsDone());
  EXPECT_EQ(100.0, ProgressOf(&job));
}

TEST(JobState, StartTwiceThrowsAndCancelAfterRunEnds) {
  g_deleted = 0;
  auto* job = new GateJob(L"Gate");
  job->Start();
  EXPECT_THROW(job->Start(), lumetra::err::CException);
  EXPECT_TRUE(job->IsRunning()) << "the second start leaves Initializing";
  job->Open();
  ASSERT_EQ(0u, job->WaitDone(120000));
  EXPECT_EQ(L"Gate - Done", StatusOf(job));
  job->Cancel();
  EXPECT_EQ(L"Gate - Cancelling", StatusOf(job));
  job->Kill();  // the destructor's kill: Finish moves it on
  EXPECT_EQ(L"Gate - Cancelled", StatusOf(job));
  EXPECT_EQ(0, job->Release());
  EXPECT_EQ(1, g_deleted.load());
}

TEST(JobState, ReleaseDeletesAtZero) {
  g_deleted = 0;
  auto* job = new GateJob;
  EXPECT_EQ(2, job->AddRef());
  EXPECT_EQ(1, job->Release());
  EXPECT_EQ(0, g_deleted.load());
  EXPECT_EQ(0, job->Release());
  EXPECT_EQ(1, g_deleted.load());
}

// An exception out of Init or Run ends the job Error, and the tick drops it.
TEST_F(ManagerTest, FailedJobsEndErrorAndAreDropped) {
  CJobMgr manager;
  auto* initFails = new GateJob(L"A");
  initFails->throwInInit = true;
  auto* runFails = new GateJob(L"B");
  runFails->throwInRun = true;
  runFails->Open();
  manager.AddJob(initFails, true, true);
  manager.AddJob(runFails, true, true);
  ASSERT_TRUE(PumpUntil([&] { return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 2; }));
  ASSERT_TRUE(PumpUntil([&] {
    std::wstring a, b;
    double p = 0;
    manager.GetJobText(0, a, p);
    manager.GetJobText(1, b, p);
    return a == L"Error" && b == L"Error";
  }));
  EXPECT_EQ(0, manager.CountRunning()) << "a failed job holds no place";
  ASSERT_TRUE(PumpUntil([&] {
    Tick(manager);
    return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 0;
  }));
  EXPECT_EQ(2, g_deleted.load());
}

// Six jobs start five; the sixth starts at the tick after one of them is done; finished jobs
// stay visible until a tick drops them, and the first tick with an empty list stops the timer.
TEST_F(ManagerTest, FivePlacesTheTickAndTheTimer) {
  CJobMgr manager;
  std::vector<GateJob*> jobs;
  for (int i = 0; i < 6; ++i) jobs.push_back(new GateJob(L"J" + std::to_wstring(i)));
  std::vector<int32_t> ids;
  for (GateJob* job : jobs) ids.push_back(manager.AddJob(job, true, true));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), ids);
  ASSERT_TRUE(PumpUntil([&] { return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 6; }));
  ASSERT_TRUE(PumpUntil([&] {
    int n = 0;
    for (int i = 0; i < 5; ++i) n += jobs[i]->started ? 1 : 0;
    return n == 5;
  }));
  EXPECT_TRUE(manager.IsTimerRunning());
  EXPECT_TRUE(jobs[5]->IsPending());
  int32_t running = -1, waiting = -1, finished = -1, maximum = -1;
  EXPECT_EQ(6, manager.GetTotals(&running, &waiting, &finished, &maximum));
  EXPECT_EQ(5, running);
  EXPECT_EQ(1, waiting);
  EXPECT_EQ(0, finished);
  EXPECT_EQ(5, maximum);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i + 1, manager.GetJobId(i));
  EXPECT_EQ(-1, manager.GetJobId(6));
  std::wstring text;
  double progress = 7;
  manager.GetJobText(6, text, progress);
  EXPECT_EQ(L"(empty)", text);
  EXPECT_EQ(0.0, progress);

  jobs[0]->Open();
  ASSERT_EQ(0u, jobs[0]->WaitDone(120000));
  manager.GetTotals(&running, &waiting, &finished, nullptr);
  EXPECT_EQ(1, finished) << "visible until the tick";
  // the tick that starts the sixth may come before the first one's thread has ended, and keeps
  // the first until a later tick
  ASSERT_TRUE(PumpUntil([&] {
    Tick(manager);
    return jobs[5]->started && manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 5;
  }));
  EXPECT_EQ(L"J1", [&] {
    std::wstring name;
    jobs[1]->GetName(name);
    return name;
  }());
  for (int i = 1; i < 6; ++i) jobs[i]->Open();
  ASSERT_TRUE(PumpUntil([&] {
    Tick(manager);
    return !manager.IsTimerRunning();
  }));
  EXPECT_EQ(6, g_deleted.load());

  // a later add starts the timer again
  manager.AddJob(new GateJob, true, true);
  ASSERT_TRUE(PumpUntil([&] { return manager.IsTimerRunning(); }));
  manager.CancelAll();
  EXPECT_FALSE(manager.IsTimerRunning());
  EXPECT_EQ(7, g_deleted.load());
}

// A job that is done while its thread still works is not released by the tick (the release
// would wait for the thread on the GUI thread); once the thread ends, it is.
TEST_F(ManagerTest, TickReleasesOnlyJobsWhoseThreadHasEnded) {
  CJobMgr manager;
  auto* job = new GateJob(L"Early");
  job->finishEarly = true;
  job->AddRef();
  manager.AddJob(job, true, true);
  ASSERT_TRUE(PumpUntil([&] { return job->IsDone(); }));
  for (int i = 0; i < 3; ++i) Tick(manager);
  EXPECT_EQ(1, manager.GetTotals(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, manager.CountRunning()) << "it still holds its place";
  job->Open();
  ASSERT_TRUE(PumpUntil([&] {
    Tick(manager);
    return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 0;
  }));
  EXPECT_EQ(0, g_deleted.load());
  job->Release();
  EXPECT_EQ(1, g_deleted.load());
}

// A job cancelled once its work has ended, or before it ever started, stays Cancelling with
// nothing left to move it on: the tick drops it all the same and releases it (one that ran ends
// Cancelled on its way out; one never started has no thread to end and is simply deleted).
TEST_F(ManagerTest, TickDropsCancellingJobsWhoseThreadHasEnded) {
  struct Row {
    const char* label;
    bool started;
  };
  for (const Row& row : {Row{"done, then cancelled", true}, Row{"never started", false}}) {
    SCOPED_TRACE(row.label);
    g_deleted = 0;
    CJobMgr manager;
    auto* job = new GateJob(L"Late");
    job->Open();
    manager.AddJob(job, true, row.started);
    ASSERT_TRUE(PumpUntil([&] { return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 1; }));
    if (row.started) {
      ASSERT_TRUE(PumpUntil([&] { return job->IsDone() && job->HasThreadEnded(); }));
    }
    manager.CancelFirst();
    ASSERT_EQ(lumetra::Cancelling, job->State());
    ASSERT_TRUE(PumpUntil([&] {
      Tick(manager);
      return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 0;
    }));
    EXPECT_EQ(1, g_deleted.load());
  }
}

TEST_F(ManagerTest, NullJobTakesAnIdAndDoesNothing) {
  CJobMgr manager;
  EXPECT_EQ(1, manager.AddJob(nullptr, true, true));
  EXPECT_EQ(2, manager.AddJob(new GateJob, true, false));
  ASSERT_TRUE(PumpUntil([&] { return manager.GetTotals(nullptr, nullptr, nullptr, nullptr) == 1; }));
  EXPECT_EQ(2, manager.GetJobId(0));
  manager.CancelFirst();
  std::wstring text;
  double progress = 0;
  manager.GetJobText(0, text, progress);
  EXPECT_EQ(L"Pending...", text) << "never started: no name for the text";
  CJobMgr empty;
  empty.CancelFirst();
  EXPECT_EQ(0, empty.GetTotals(nullptr, nullptr, nullptr, nullptr));
}

// The shutdown thread cancels everything, also when the timer can no longer be stopped; a job
// whose release waits for its thread does not hold the manager lock meanwhile.
TEST_F(ManagerTest, CancelAllFromAnotherThreadEvenWhenTheTimerStopFails) {
  CJobMgr manager;
  auto* a = new GateJob(L"A");
  auto* b = new GateJob(L"B");
  manager.AddJob(a, true, true);
  manager.AddJob(b, true, true);
  ASSERT_TRUE(PumpUntil([&] { return a->started && b->started && manager.IsTimerRunning(); }));
  ASSERT_TRUE(KillTimer(manager.GetWindow(), CJobMgr::kTimerId));  // the stop will fail
  std::atomic<bool> finished{false};
  std::atomic<int> countDuring{-1};
  std::thread shutdown([&] {
    manager.CancelAll();
    finished = true;
  });
  // the GUI thread keeps reading the list while the jobs end
  bool ended = PumpUntil([&] {
    countDuring = manager.GetTotals(nullptr, nullptr, nullptr, nullptr);
    return finished.load();
  });
  shutdown.join();  // before any check: a joinable thread left behind ends the whole run
  ASSERT_TRUE(ended);
  EXPECT_EQ(2, g_deleted.load());
  EXPECT_EQ(0, manager.GetTotals(nullptr, nullptr, nullptr, nullptr));
}

// The kill that ends the user interface's jobs ends their work, whoever else still holds one:
// once it returns the job's thread has ended, so nothing the job uses is reached after it.
TEST_F(ManagerTest, KillEndsTheWorkOfAJobAnotherHolderKeeps) {
  CJobMgr manager;
  auto* job = new GateJob(L"Held");
  job->deaf = true;
  job->AddRef();
  manager.AddJob(job, true, true);
  ASSERT_TRUE(PumpUntil([&] { return job->started.load(); }));
  manager.Kill();
  EXPECT_TRUE(job->HasThreadEnded()) << "the kill returned while the job still worked";
  EXPECT_TRUE(job->IsStopRequested());
  EXPECT_EQ(0, manager.GetTotals(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, g_deleted.load()) << "the other holder still has it";
  job->Release();
  EXPECT_EQ(1, g_deleted.load());
}

// A job handed over while the kill waits for the jobs' ends (as by a command that the GUI thread
// runs meanwhile) or still on its way to the list is released without ever starting: started
// after the kill, it would work on with what its owner deletes next.
TEST_F(ManagerTest, AJobHandedOverWhileTheManagerIsKilledNeverStarts) {
  CJobMgr manager;
  auto* adder = new GateJob(L"Adder");
  adder->deaf = true;
  adder->onKill = [&manager] { manager.AddJob(new GateJob(L"Late"), true, true); };
  manager.AddJob(adder, true, true);
  ASSERT_TRUE(PumpUntil([&] { return adder->started.load(); }));
  manager.Kill();
  EXPECT_EQ(2, g_deleted.load()) << "both jobs are gone once the kill returns";
  EXPECT_EQ(1, g_started.load()) << "only the first one ever ran";
  EXPECT_EQ(0, manager.GetTotals(nullptr, nullptr, nullptr, nullptr));
  // handed over after the kill: released at once
  manager.AddJob(new GateJob(L"After"), true, true);
  EXPECT_EQ(3, g_deleted.load());
  EXPECT_EQ(1, g_started.load());
}

}  // namespace
