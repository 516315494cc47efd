// Tests of lumetra::cmd: order, front insertion and replacement on the worker queue, failing
// commands, kills with commands pending, the GUI-thread queue, and a many-producer load on
// both queues with a live-object count that shows nothing leaks.
#include "shared/IApp.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

#include "testing/MessagePump.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using lumetra::cmd::CCommand;
using lumetra::cmd::CCommandGuiSerializer;
using lumetra::cmd::CCommandSerializer;
using lumetra::testing::PumpPending;
using lumetra::testing::PumpUntil;
using lumetra::thread::CEvent;

namespace {

// Commands alive right now, of every kind below.
std::atomic<int> gLive{0};

// What ran and what was deleted unrun, in order; shared by the commands of one test.
struct Journal {
  // Called from Execute on whichever thread runs the queue, so the append takes the lock. The
  // overload without an argument reads the same list.
  void Ran(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    ran.push_back(name);
  }
  // Each NamedCommand destructor calls this, but a command that was executed adds nothing here. A
  // name therefore lands in unrun only when its queue dropped the command.
  void Deleted(const std::string& name, bool didRun) {
    std::lock_guard<std::mutex> guard(lock);
    if (!didRun) unrun.push_back(name);
  }
  // Returns a copy made under the lock, so a test can poll or compare it while a worker thread is
  // still appending.
  std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> guard(lock);
    return ran;
  }
  std::vector<std::string> Unrun() {
    std::lock_guard<std::mutex> guard(lock);
    return unrun;
  }
  std::mutex lock;
  std::vector<std::string> ran;    // guarded by lock
  std::vector<std::string> unrun;  // guarded by lock
};

// A command that reports its run and its deletion to the journal. It keeps a reference, so the
// journal has to be declared before the queue that holds the command and so be destroyed after it.
class NamedCommand : public CCommand {
public:
  NamedCommand(Journal& journal, std::string name, int type = -1, std::function<void()> body = {})
      : m_journal(journal), m_name(std::move(name)), m_type(type), m_body(std::move(body)) {
    ++gLive;
  }
  ~NamedCommand() override {
    m_journal.Deleted(m_name, m_ran);
    --gLive;
  }
  void Execute() override {
    // The flag and the journal entry come before the body, so a command whose body throws still
    // counts as run and is not listed as unrun when it is deleted.
    m_ran = true;
    m_journal.Ran(m_name);
    if (m_body) m_body();
  }
  int GetTypeID() override { return m_type; }

private:
  Journal& m_journal;
  std::string m_name;
  int m_type;
  std::function<void()> m_body;
  bool m_ran = false;
};

// Registers a recording application object for each test, so that what the queues log can be
// counted, and checks at the end that no command is left alive.
class CmdTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // Starts from zero so that a leak in one test does not fail the tests after it.
    gLive = 0;
    SetApp(&app_);
  }
  // Runs after the locals of the test body are gone, so the queues have already been destroyed and
  // whatever they still held must have been deleted by then.
  void TearDown() override {
    SetApp(nullptr);
    EXPECT_EQ(gLive.load(), 0) << "every command was deleted";
  }
  int CountLines(const std::wstring& start) { return app_.CountLines(lumetra::IApp::LOGGER_DIAG, start); }
  lumetra::testing::RecordingApp app_;
};

// One step of a script: a command added to a worker queue held by a blocker.
struct Step {
  const char* name;
  // The type id the command reports. With replace set, queued commands of the same type are
  // dropped, except for -1, which matches nothing.
  int type;
  bool atFront;
  bool replace;
};

// Each script gets a fresh queue whose worker is held by a blocker, so all its steps are queued
// before the first of them can run. In "replace same type" the queue holds X1, Y, X2 when X3
// arrives with type 5 and replace set: X1 and X2 are deleted, X3 goes to the end, and Y, X3 run.
TEST_F(CmdTest, AddScripts) {
  struct Script {
    const char* label;
    std::vector<Step> steps;
    std::vector<std::string> ran;
    std::vector<std::string> unrun;
  };
  const Script scripts[] = {
      {"in order", {{"A", -1, false, false}, {"B", -1, false, false}, {"C", -1, false, false}}, {"A", "B", "C"}, {}},
      {"replace same type",
       {{"X1", 5, false, false}, {"Y", -1, false, false}, {"X2", 5, false, false}, {"X3", 5, false, true}},
       {"Y", "X3"},
       {"X1", "X2"}},
      {"type -1 replaces nothing",
       {{"Y1", -1, false, false}, {"Y2", -1, false, false}, {"Y3", -1, false, true}},
       {"Y1", "Y2", "Y3"},
       {}},
      {"other types stay", {{"P", 1, false, false}, {"Q", 2, false, false}, {"R", 1, false, true}}, {"Q", "R"}, {"P"}},
      {"front insertions run in reverse order",
       {{"B", -1, false, false}, {"F1", -1, true, false}, {"F2", -1, true, false}},
       {"F2", "F1", "B"},
       {}},
  };
  for (const auto& script : scripts) {
    Journal journal;
    CEvent started(L"started", true);
    CEvent gate(L"gate", true);
    {
      CCommandSerializer queue(L"script", false);
      queue.Add(new NamedCommand(journal, "blocker", -1, [&] {
        started.Set();
        // The wait is limited to ten seconds, so a test that stops early at the assertion below
        // still ends.
        gate.Wait(10000);
      }));
      // Once this returns, the blocker has left the queue and is running. Without the wait, a step
      // inserted at the front could get ahead of it and run before the other steps are queued.
      ASSERT_EQ(started.Wait(10000), WAIT_OBJECT_0) << script.label;
      for (const auto& step : script.steps)
        queue.Add(new NamedCommand(journal, step.name, step.type), step.atFront, step.replace);
      // Opened only after the last step is queued. Kill then lets the worker finish what is left,
      // so the journal is complete when it is compared.
      gate.Set();
      queue.Kill();
    }
    std::vector<std::string> ran = script.ran;
    // The tables leave the blocker out, although it runs first in every script.
    ran.insert(ran.begin(), "blocker");
    EXPECT_EQ(journal.Ran(), ran) << script.label;
    EXPECT_EQ(journal.Unrun(), script.unrun) << script.label;
  }
}

// The front means the front of what is still waiting: D overtakes B and C but not A, which is
// already running.
TEST_F(CmdTest, FrontInsertionWhileTheFirstCommandRuns) {
  Journal journal;
  CEvent started(L"started", true);
  CEvent gate(L"gate", true);
  CCommandSerializer queue(L"front", false);
  queue.Add(new NamedCommand(journal, "A", -1, [&] {
    started.Set();
    gate.Wait(10000);
  }));
  queue.Add(new NamedCommand(journal, "B"));
  queue.Add(new NamedCommand(journal, "C"));
  // B and C may be added before A starts, as they queue up behind it anyway. D may not, because a
  // front insertion before this point could put it ahead of A.
  ASSERT_EQ(started.Wait(10000), WAIT_OBJECT_0);
  queue.Add(new NamedCommand(journal, "D"), true);
  gate.Set();
  queue.Kill();
  EXPECT_EQ(journal.Ran(), (std::vector<std::string>{"A", "D", "B", "C"}));
}

// Two kinds of failure take two log forms: a CException is logged with its message, anything else
// as "(...)". Neither stops the worker. Leaving the inner scope destroys the queue, which first
// runs all three commands, so the checks need no further waiting.
TEST_F(CmdTest, FailingCommandIsLoggedWithTheQueueNameAndTheNextRuns) {
  Journal journal;
  {
    CCommandSerializer queue(L"net", false);
    queue.Add(new NamedCommand(journal, "bad", -1, [] { LUMETRA_THROW_MSG(L"no network."); }));
    queue.Add(new NamedCommand(journal, "bad too", -1, [] { throw 1; }));
    queue.Add(new NamedCommand(journal, "good"));
  }
  EXPECT_EQ(journal.Ran(), (std::vector<std::string>{"bad", "bad too", "good"}));
  EXPECT_EQ(CountLines(L"error (cexception) in threadtask: net, error: no network."), 1);
  EXPECT_EQ(CountLines(L"error (...) in threadtask: net"), 1);
}

// The first round calls Kill and then lets the destructor follow it, the second relies on the
// destructor alone. Both must run the blocker and the ten commands behind it, 11 in all.
TEST_F(CmdTest, KillAndDestructorRunEveryPendingCommand) {
  for (bool explicitKill : {true, false}) {
    Journal journal;
    CEvent gate(L"gate", true);
    {
      CCommandSerializer queue(L"pending", true);
      queue.Add(new NamedCommand(journal, "blocker", -1, [&] { gate.Wait(10000); }));
      for (int i = 0; i < 10; ++i) queue.Add(new NamedCommand(journal, "c" + std::to_string(i)));
      // Has to come before Kill, which waits for the blocker to finish.
      gate.Set();
      if (explicitKill) {
        queue.Kill();
        // Checked inside the scope to show that Kill itself returns only after the last command
        // has run.
        EXPECT_EQ(journal.Ran().size(), 11u) << "after Kill";
      }
    }
    EXPECT_EQ(journal.Ran().size(), 11u) << (explicitKill ? "Kill" : "destructor alone");
  }
}

TEST_F(CmdTest, CommandsAddedAfterKillAreDeletedUnrun) {
  Journal journal;
  {
    CCommandSerializer queue(L"late", false);
    queue.Kill();
    // Add takes ownership even though the worker is finished, so the queue has to delete the
    // command itself.
    queue.Add(new NamedCommand(journal, "late"));
  }
  EXPECT_TRUE(journal.Ran().empty());
  EXPECT_EQ(journal.Unrun(), (std::vector<std::string>{"late"}));
}

// Calling Add from inside Execute must not deadlock. The second command signals the event, and
// because a name is journaled before its body runs, both names are present once the wait ends.
TEST_F(CmdTest, CommandMayAddToItsOwnQueueAndCallersWaitSynchronously) {
  Journal journal;
  CCommandSerializer queue(L"self", false);
  CEvent done(L"done", false);
  DWORD workerThread = 0;
  queue.Add(new NamedCommand(journal, "first", -1, [&] {
    workerThread = GetCurrentThreadId();
    queue.Add(new NamedCommand(journal, "second", -1, [&] { done.Set(); }));
  }));
  ASSERT_EQ(done.Wait(10000), WAIT_OBJECT_0);
  // Reading the plain variable is in order here: it was written before the second command was
  // queued, and that command set the event this thread waited for.
  EXPECT_NE(workerThread, GetCurrentThreadId());
  EXPECT_EQ(journal.Ran(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(CmdTest, GuiQueueRunsOnTheCreatingThreadInOrder) {
  Journal journal;
  CCommandGuiSerializer queue(L"lumetra.test.gui");
  std::atomic<int> wrongThread{0};
  DWORD me = GetCurrentThreadId();
  std::thread producer([&] {
    for (int i = 0; i < 20; ++i)
      queue.Add(new NamedCommand(journal, "g" + std::to_string(i), -1, [&, me] {
        if (GetCurrentThreadId() != me) ++wrongThread;
      }));
  });
  // Nothing pumps messages on this thread yet, so the join also shows that Add does not wait for
  // the thread that created the queue.
  producer.join();
  // The commands run inside this call, as it dispatches the messages the queue posted to its
  // window.
  ASSERT_TRUE(PumpUntil([&] { return journal.Ran().size() == 20; }, std::chrono::seconds(30)));
  EXPECT_EQ(wrongThread.load(), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(journal.Ran()[static_cast<size_t>(i)], "g" + std::to_string(i));
}

// Unlike the worker queue's Kill, this one drops what is pending instead of running it, yet leaves
// the queue usable: c, added afterwards, still runs.
TEST_F(CmdTest, GuiQueueKillDeletesUnrunAndLaterMessagesDoNothing) {
  Journal journal;
  CCommandGuiSerializer queue(L"lumetra.test.gui");
  queue.Add(new NamedCommand(journal, "a"));
  queue.Add(new NamedCommand(journal, "b"));
  queue.Kill();
  // Checked before any message is pumped, so the deletion has to happen inside Kill.
  EXPECT_EQ(gLive.load(), 0);
  EXPECT_EQ(journal.Unrun(), (std::vector<std::string>{"a", "b"}));
  PumpPending();  // the two posted messages arrive and find nothing
  queue.Add(new NamedCommand(journal, "c"));
  ASSERT_TRUE(PumpUntil([&] { return journal.Ran().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(journal.Ran(), (std::vector<std::string>{"c"}));
}

// A closed queue is for good: what it held and what comes later are deleted unrun.
TEST_F(CmdTest, GuiQueueCloseDeletesWhatItHoldsAndWhatComesLater) {
  Journal journal;
  CCommandGuiSerializer queue(L"lumetra.test.gui");
  queue.Add(new NamedCommand(journal, "a"));
  queue.Close();
  queue.Add(new NamedCommand(journal, "b"));
  // Also checked before pumping: a goes in Close and b inside the Add that follows it.
  EXPECT_EQ(gLive.load(), 0);
  EXPECT_EQ(journal.Unrun(), (std::vector<std::string>{"a", "b"}));
  PumpPending();  // the posted message arrives and finds nothing
  EXPECT_TRUE(journal.Ran().empty());
}

TEST_F(CmdTest, GuiQueueFailingCommandIsLoggedAndTheLoopGoesOn) {
  Journal journal;
  CCommandGuiSerializer queue(L"lumetra.test.gui");
  queue.Add(new NamedCommand(journal, "bad", -1, [] { LUMETRA_THROW_MSG(L"skin gone."); }));
  queue.Add(new NamedCommand(journal, "good"));
  // The failing command counts towards the two, since it is journaled before it throws.
  ASSERT_TRUE(PumpUntil([&] { return journal.Ran().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(CountLines(L"error (cexception) in threadtask: lumetra.test.gui, error: skin gone."), 1);
}

// A queue whose window cannot be made (no class may have an empty name) runs nothing: the
// failure is logged with the queue's name and the system's reason; a good queue logs nothing.
TEST_F(CmdTest, AGuiQueueWhoseWindowCannotBeMadeSaysSo) {
  Journal journal;
  { CCommandGuiSerializer good(L"lumetra.test.gui"); }
  EXPECT_EQ(CountLines(L"unable to create the window of gui queue:"), 0);
  {
    CCommandGuiSerializer queue(L"");
    queue.Add(new NamedCommand(journal, "never"));
  }
  EXPECT_EQ(CountLines(L"unable to create the window of gui queue: , error: "), 1);
  EXPECT_TRUE(journal.Ran().empty());
  EXPECT_EQ(journal.Unrun(), (std::vector<std::string>{"never"}));  // deleted with the queue
}

// The second queue is created and destroyed while the first is alive. The first must go on
// receiving messages afterwards, so the end of one queue may not take the shared window class from
// the other.
TEST_F(CmdTest, TwoGuiQueuesOfOneClassNameBothWork) {
  Journal journal;
  CCommandGuiSerializer first(L"lumetra.test.gui");
  {
    CCommandGuiSerializer second(L"lumetra.test.gui");
    second.Add(new NamedCommand(journal, "second"));
    ASSERT_TRUE(PumpUntil([&] { return journal.Ran().size() == 1; }, std::chrono::seconds(10)));
  }
  first.Add(new NamedCommand(journal, "first"));
  ASSERT_TRUE(PumpUntil([&] { return journal.Ran().size() == 2; }, std::chrono::seconds(10)));
}

// The locals go in reverse order: the worker queue first, which runs its blocker and 100 commands,
// 101 in all, then the GUI queue, which was never pumped and deletes its 100 unrun.
TEST_F(CmdTest, DestroyingQueuesWithCommandsPendingLeaksNothing) {
  Journal journal;
  CEvent gate(L"gate", true);  // outlives the worker, whose destructor still runs the blocker
  {
    CCommandGuiSerializer gui(L"lumetra.test.gui");
    for (int i = 0; i < 100; ++i) gui.Add(new NamedCommand(journal, "gui"));
    CCommandSerializer worker(L"worker", false);
    worker.Add(new NamedCommand(journal, "blocker", -1, [&] { gate.Wait(10000); }));
    for (int i = 0; i < 100; ++i) worker.Add(new NamedCommand(journal, "worker"));
    gate.Set();
  }
  EXPECT_EQ(gLive.load(), 0);
  EXPECT_EQ(journal.Ran().size(), 101u) << "the worker queue runs what it holds; the GUI queue drops it";
  EXPECT_EQ(journal.Unrun().size(), 100u);
}

// ---- many producers ------------------------------------------------------------------------

constexpr int kProducers = 8;
constexpr int kPerProducerPerQueue = 6250;  // 8 x 2 x 6250 = 100,000 commands
// Must divide kPerProducerPerQueue evenly for the last-tick check to hold: 6250 / 625 gives ten
// ticks per producer, at 0, 625 and so on up to 5625.
constexpr int kTickEvery = 625;

// Appends (producer, sequence) to the list of its queue; each list is written only by the one
// thread that runs that queue's commands.
class SequencedCommand : public CCommand {
public:
  SequencedCommand(std::vector<std::vector<int>>& lists, int producer, int sequence)
      : m_lists(lists), m_producer(producer), m_sequence(sequence) {
    ++gLive;
  }
  ~SequencedCommand() override { --gLive; }
  // Needs no lock: the outer vector has its full size from the start and is never resized, and one
  // thread does all the appending to a given set of lists.
  void Execute() override { m_lists[static_cast<size_t>(m_producer)].push_back(m_sequence); }

private:
  std::vector<std::vector<int>>& m_lists;
  int m_producer;
  int m_sequence;
};

// One per producer type: each replaces the producer's earlier ticks still queued.
class TickCommand : public SequencedCommand {
public:
  // A type of its own for each producer, 100 to 107, so that a tick replaces only earlier ticks of
  // the same producer.
  TickCommand(std::vector<std::vector<int>>& lists, int producer, int sequence)
      : SequencedCommand(lists, producer, sequence), m_type(100 + producer) {}
  int GetTypeID() override { return m_type; }

private:
  int m_type;
};

// Eight threads feed both queues at once while this thread pumps the GUI queue. Afterwards each
// list must hold its producer's numbers 0 to 6249 in order, which rules out lost, doubled and
// reordered commands.
TEST_F(CmdTest, ManyProducersOnAWorkerQueueAndAGuiQueue) {
  std::vector<std::vector<int>> workerRuns(kProducers), guiRuns(kProducers), tickRuns(kProducers);
  std::atomic<int> producersDone{0};
  {
    CCommandGuiSerializer gui(L"lumetra.test.gui.load");
    {
      CCommandSerializer worker(L"load", false);
      std::vector<std::thread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
          for (int i = 0; i < kPerProducerPerQueue; ++i) {
            worker.Add(new SequencedCommand(workerRuns, p, i));
            gui.Add(new SequencedCommand(guiRuns, p, i));
            if (i % kTickEvery == 0) worker.Add(new TickCommand(tickRuns, p, i), false, true);
          }
          ++producersDone;
        });
      }
      // Reads the lists without a lock because the GUI commands that fill them run on this same
      // thread, between two checks of the condition.
      auto guiTotal = [&] {
        size_t n = 0;
        for (const auto& list : guiRuns) n += list.size();
        return n;
      };
      bool finished = PumpUntil([&] {
        return producersDone.load() == kProducers && guiTotal() == size_t{kProducers} * kPerProducerPerQueue;
      });
      // Joined even when the pump timed out, since destroying a joinable thread ends the process.
      // It also has to come before Kill, as commands added after that would be deleted unrun.
      for (auto& producer : producers) producer.join();
      EXPECT_TRUE(finished) << "GUI commands run: " << guiTotal();
      // Finishes the worker's backlog, so the lists it fills are complete and no longer written
      // when they are read below.
      worker.Kill();
    }
  }
  EXPECT_EQ(gLive.load(), 0);
  for (int p = 0; p < kProducers; ++p) {
    for (const auto* runs : {&workerRuns, &guiRuns}) {
      const auto& list = (*runs)[static_cast<size_t>(p)];
      ASSERT_EQ(list.size(), static_cast<size_t>(kPerProducerPerQueue)) << "producer " << p;
      for (int i = 0; i < kPerProducerPerQueue; ++i)
        ASSERT_EQ(list[static_cast<size_t>(i)], i) << "producer " << p << ": each command once, in order";
    }
    const auto& ticks = tickRuns[static_cast<size_t>(p)];
    // The number of ticks that ran depends on timing, as a waiting tick is dropped when the next
    // one comes. What is certain is that some ran, in rising order, and that the last did.
    ASSERT_FALSE(ticks.empty());
    // 6250 - 625 = 5625, the last multiple of 625 below 6250.
    EXPECT_EQ(ticks.back(), kPerProducerPerQueue - kTickEvery) << "the last tick is never replaced";
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i - 1], ticks[i]) << "producer " << p;
  }
}

}  // namespace
