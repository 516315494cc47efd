// The skin command tables' shared part: a row is a command name, the bag the skin gives it and
// the effects it must have; RunCommandRow fires the name the way the skin does (an action with
// "execute.command" to the skin's application object, on the GUI thread) or as the exported
// command that reaches the same dispatch, runs what it posted, and checks each effect: a skin
// event and its bag, a command posted to a queue, a dialog, the command's own bag afterwards,
// or any state (player, playlist, feeder) through a check of the row's own.
#pragma once

#include "gui/controller/GuiCommands.h"
#include "gui/controller/tests/GuiRig.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/window/W32AppGui.h"
#include "gui/jobs/JobMgr.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/time.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace lumetra::testing {

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

enum class Queue { kGui, kNet, kQuery };

inline const char* QueueName(Queue queue) {
  return queue == Queue::kGui ? "gui" : queue == Queue::kNet ? "net" : "query";
}

// A command's class name without its namespace ("CCommandPlay").
inline std::string CommandType(const lumetra::cmd::CCommand& command) {
  const char* mangled = typeid(command).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

struct PostedCommand {
  Queue queue;
  std::string type;
};

// Marks the end of what a row posted; never recorded.
class QueueMarker : public lumetra::cmd::CCommand {
public:
  explicit QueueMarker(std::atomic<bool>& done) : m_done(done) {}
  void Execute() override { m_done = true; }

private:
  std::atomic<bool>& m_done;
};

// The user interface of the command tables: besides the skin events and dialogs, it records
// every command posted to its queues. Commands whose type is in held are recorded and dropped
// unrun (for those whose running would leave the machine or wait on a person).
class CommandGui : public RecordingGui {
public:
  using RecordingGui::RecordingGui;

  void AddGuiCommand(lumetra::cmd::CCommand* command) override {
    if (Record(Queue::kGui, command)) CGui::AddGuiCommand(command);
  }
  void AddNetCommand(lumetra::cmd::CCommand* command) override {
    if (Record(Queue::kNet, command)) CGui::AddNetCommand(command);
  }
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override {
    if (Record(Queue::kQuery, command)) CGui::AddQueryCommand(command, replace);
  }

  std::vector<PostedCommand> Posted() {
    std::lock_guard<std::mutex> hold(m_postedLock);
    return m_posted;
  }

  std::set<std::string> held;

private:
  // False when the command was dropped.
  bool Record(Queue queue, lumetra::cmd::CCommand* command) {
    if (!command || dynamic_cast<QueueMarker*>(command)) return true;
    std::string type = CommandType(*command);
    std::lock_guard<std::mutex> hold(m_postedLock);
    m_posted.push_back({queue, type});
    if (!held.count(type)) return true;
    delete command;
    return false;
  }

  std::mutex m_postedLock;
  std::vector<PostedCommand> m_posted;
};

// A new command-table user interface over the world's application object and jukebox on this
// thread (the GUI thread); null when the skin would not load.
inline std::unique_ptr<CommandGui> MakeCommandGui(GuiWorld& world, const std::wstring& skin = L"",
                                                  std::wstring* error = nullptr) {
  // an earlier interface's window posted the quit that would end this one's loop
  MSG stale;
  PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  try {
    return std::make_unique<CommandGui>(world.App(), world.Jukebox(), skin);
  } catch (const lumetra::err::CException& e) {
    if (error) *error = e.GetErrorString();
    return nullptr;
  }
}

// Runs what the three queues hold so far (each waits behind a marker), twice over: a command
// may post the next.
inline void DrainQueues(CommandGui& gui, int rounds = 2) {
  for (int round = 0; round < rounds; ++round) {
    std::atomic<bool> net{false}, query{false}, ui{false};
    gui.AddNetCommand(new QueueMarker(net));
    gui.AddQueryCommand(new QueueMarker(query), false);
    PumpUntil([&] { return net.load() && query.load(); });
    gui.AddGuiCommand(new QueueMarker(ui));
    PumpUntil([&] { return ui.load(); });
  }
}

// Waits until the jobs earlier rows started have ended, the job timer has reported and
// released them, and the interface's own job timer has made its last "empty" report and
// stopped (their status events are not the next row's); then runs what the queues hold.
inline void Settle(CommandGui& gui, int watchdogMs) {
  DWORD start = GetTickCount();
  auto busy = [&gui] {
    auto* jobs = gui.GetJobMgr();
    if (jobs && (jobs->GetTotals(nullptr, nullptr, nullptr, nullptr) > 0 || jobs->CountPendingAdds() > 0)) return true;
    return gui.IsJobTimerRunning();
  };
  DrainQueues(gui);
  while (busy() && GetTickCount() - start < static_cast<DWORD>(watchdogMs)) {
    PumpFor(50);
    DrainQueues(gui);
  }
  DrainQueues(gui);
}

// One effect a row must have.
struct Probe {
  enum Kind {
    kNothing,  // no skin event, posted command or dialog at all
    kEvent,    // a skin event of that name whose bag holds the attributes
    kNoEvent,  // no skin event of that name
    kPosted,   // a command of that type posted to the queue
    kNotPosted,
    kDialog,  // a dialog of that id raised
    kBag,     // the command's bag holds the attributes once it ran (the skin's path only)
    kCheck,   // check() answers "" (else what it found instead)
  };
  Kind kind = kNothing;
  std::wstring name;
  Attributes attributes;
  Queue queue = Queue::kGui;
  std::string type;
  std::function<std::string(CommandGui&)> check;
};

inline Probe MakeProbe(Probe::Kind kind, const std::wstring& name = L"", Attributes attributes = {}) {
  Probe probe;
  probe.kind = kind;
  probe.name = name;
  probe.attributes = std::move(attributes);
  return probe;
}
inline Probe Nothing() { return Probe(); }
inline Probe Event(const std::wstring& name, Attributes attributes = {}) {
  return MakeProbe(Probe::kEvent, name, std::move(attributes));
}
inline Probe NoEvent(const std::wstring& name) { return MakeProbe(Probe::kNoEvent, name); }
inline Probe Posted(Queue queue, const std::string& type) {
  Probe probe = MakeProbe(Probe::kPosted);
  probe.queue = queue;
  probe.type = type;
  return probe;
}
inline Probe NotPosted(Queue queue, const std::string& type) {
  Probe probe = Posted(queue, type);
  probe.kind = Probe::kNotPosted;
  return probe;
}
inline Probe Dialog(const std::wstring& id) { return MakeProbe(Probe::kDialog, id); }
inline Probe BagHas(Attributes attributes) { return MakeProbe(Probe::kBag, L"", std::move(attributes)); }
inline Probe Check(std::function<std::string(CommandGui&)> check) {
  Probe probe = MakeProbe(Probe::kCheck);
  probe.check = std::move(check);
  return probe;
}

// {command, bag, effects}, then what the row needs besides: CommandRow{...}.Answer(L"T").
struct CommandRow {
  enum Path {
    kSkin,      // an action with "execute.command" to the skin's application object
    kExported,  // a CCommandExecute on the "gui" queue, as the command line sends it
  };
  CommandRow(std::wstring name, Attributes attributes, std::vector<Probe> effects)
      : command(std::move(name)), bag(std::move(attributes)), expect(std::move(effects)) {}
  CommandRow& Arrange(std::function<void(CommandGui&)> work) {
    arrange = std::move(work);
    return *this;
  }
  CommandRow& Answer(const std::wstring& answer) {
    dialogAnswer = answer;
    return *this;
  }
  CommandRow& Exported() {
    path = kExported;
    return *this;
  }
  CommandRow& Hold(std::set<std::string> types) {
    held = std::move(types);
    return *this;
  }

  std::wstring command;
  Attributes bag;
  std::vector<Probe> expect;
  // Runs before the command (its own effects are not the row's).
  std::function<void(CommandGui&)> arrange;
  // What the dialogs the command raises answer ("T", "F" or none).
  std::wstring dialogAnswer;
  Path path = kSkin;
  // Types posted by this row that are dropped unrun.
  std::set<std::string> held;
};

inline std::string Narrow(const std::wstring& text) { return lumetra::str::ConvertW2UTF8(text); }

inline std::string DescribeAttributes(const Attributes& attributes) {
  std::string text;
  for (const auto& [key, value] : attributes) text += " " + Narrow(key) + "=" + Narrow(value);
  return text;
}

inline bool BagHolds(const GuiLib::CPropBag& bag, const Attributes& attributes) {
  for (const auto& [key, value] : attributes) {
    const std::wstring* found = bag.GetStringPtr(key);
    if (!found || *found != value) return false;
  }
  return true;
}

// Fires the row's command and checks its effects; the failure names the command and the probe.
inline ::testing::AssertionResult RunCommandRow(CommandGui& gui, const CommandRow& row, int watchdogMs = 20000) {
  Settle(gui, watchdogMs);
  if (row.arrange) {
    row.arrange(gui);
    Settle(gui, watchdogMs);
  }
  gui.held = row.held;
  gui.dialogAnswer = row.dialogAnswer;
  size_t events = gui.Events().size(), dialogs = gui.Dialogs().size(), posted = gui.Posted().size();

  GuiLib::CPropBag bag;
  for (const auto& [key, value] : row.bag) bag.SetString(key, value);
  if (row.path == CommandRow::kSkin) {
    bag.SetString(L"execute.command", row.command);
    gui.GetSkin()->GetApp()->ReceiveAction(bag);
  } else {
    std::vector<std::wstring> arguments{row.command};
    for (const auto& [key, value] : row.bag) {
      arguments.push_back(key);
      arguments.push_back(value);
    }
    gui.AddGuiCommand(new lumetra::cmd::CCommandExecute(&gui, arguments));
  }
  DrainQueues(gui);

  auto newEvents = [&] {
    std::vector<std::wstring> names = gui.Events();
    return names.size() > events ? std::vector<std::wstring>(names.begin() + events, names.end())
                                 : std::vector<std::wstring>{};
  };
  auto eventHolds = [&](const Probe& probe) {
    // the bags of this row's events of that name: the last ones recorded
    size_t earlier = 0;
    std::vector<std::wstring> before = gui.Events();
    for (size_t i = 0; i < events && i < before.size(); ++i)
      if (before[i] == probe.name) ++earlier;
    std::vector<GuiLib::CPropBag> named = gui.EventsNamed(probe.name);
    for (size_t i = earlier; i < named.size(); ++i)
      if (BagHolds(named[i], probe.attributes)) return true;
    return false;
  };
  auto newPosted = [&](Queue queue, const std::string& type) {
    std::vector<PostedCommand> all = gui.Posted();
    for (size_t i = posted; i < all.size(); ++i)
      if (all[i].queue == queue && all[i].type == type) return true;
    return false;
  };
  auto newDialog = [&](const std::wstring& id) {
    std::vector<std::wstring> all = gui.Dialogs();
    for (size_t i = dialogs; i < all.size(); ++i)
      if (all[i] == id) return true;
    return false;
  };
  auto describeSeen = [&] {
    std::string text = " [events:";
    for (const std::wstring& name : newEvents()) text += " " + Narrow(name);
    text += "; posted:";
    std::vector<PostedCommand> all = gui.Posted();
    for (size_t i = posted; i < all.size(); ++i) text += std::string(" ") + QueueName(all[i].queue) + ":" + all[i].type;
    text += "; dialogs:";
    std::vector<std::wstring> shown = gui.Dialogs();
    for (size_t i = dialogs; i < shown.size(); ++i) text += " " + Narrow(shown[i]);
    return text + "]";
  };

  std::string command = Narrow(row.command) + DescribeAttributes(row.bag);
  for (const Probe& probe : row.expect) {
    switch (probe.kind) {
      case Probe::kNothing:
        if (!newEvents().empty() || gui.Posted().size() != posted || gui.Dialogs().size() != dialogs)
          return ::testing::AssertionFailure() << command << ": expected no effect" << describeSeen();
        break;
      case Probe::kEvent:
        if (!PumpUntil([&] { return eventHolds(probe); }, watchdogMs))
          return ::testing::AssertionFailure() << command << ": no skin event " << Narrow(probe.name)
                                               << DescribeAttributes(probe.attributes) << describeSeen();
        break;
      case Probe::kNoEvent:
        if (eventHolds(MakeProbe(Probe::kEvent, probe.name)))
          return ::testing::AssertionFailure()
                 << command << ": unexpected skin event " << Narrow(probe.name) << describeSeen();
        break;
      case Probe::kPosted:
        if (!PumpUntil([&] { return newPosted(probe.queue, probe.type); }, watchdogMs))
          return ::testing::AssertionFailure() << command << ": nothing of type " << probe.type << " posted to "
                                               << QueueName(probe.queue) << describeSeen();
        break;
      case Probe::kNotPosted:
        if (newPosted(probe.queue, probe.type))
          return ::testing::AssertionFailure() << command << ": unexpected " << probe.type << " posted to "
                                               << QueueName(probe.queue) << describeSeen();
        break;
      case Probe::kDialog:
        if (!PumpUntil([&] { return newDialog(probe.name); }, watchdogMs))
          return ::testing::AssertionFailure() << command << ": no dialog " << Narrow(probe.name) << describeSeen();
        break;
      case Probe::kBag:
        if (!BagHolds(bag, probe.attributes))
          return ::testing::AssertionFailure() << command << ": the bag lacks" << DescribeAttributes(probe.attributes);
        break;
      case Probe::kCheck: {
        std::string found;
        if (!PumpUntil([&] { return (found = probe.check(gui)).empty(); }, watchdogMs))
          return ::testing::AssertionFailure() << command << ": " << found << describeSeen();
        break;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lumetra::testing
