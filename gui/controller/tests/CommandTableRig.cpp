/*
 * Runs skin commands from a table against a user interface that records their effects, and checks
 * each row's probes against the records. RunGroup finds a group, Start builds its world, and
 * RunCommandRow settles earlier work, sends one command through the skin or the GUI queue and
 * looks at what was recorded since. CommandGui's overrides note posted commands, page messages,
 * dialogs and jobs before passing them on, except for command types a row holds back. Worker
 * threads may post as well, so these records share one lock.
 */
#include "gui/controller/tests/CommandTableRig.h"

#include "gui/controller/commands/RadioTrackCommands.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.thread.h"
#include "testing/AudioFiles.h"
#include "testing/StandInSettings.h"

#include <chrono>
#include <win/display.h>
#include <win/msgbox.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace lumetra::testing {

const char* QueueName(Queue queue) { return queue == Queue::kGui ? "gui" : queue == Queue::kNet ? "net" : "query"; }

namespace {

// A class's name without its namespace.
std::string PlainClassName(const std::type_info& type) {
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free below. On failure the pointer is
  // null, the raw name is used, and freeing null does nothing.
  char* plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : type.name();
  std::free(plain);
  // Cuts after the last separator: lumetra::cmd::CCommandTransfer becomes CCommandTransfer, and a
  // name without a namespace is left whole.
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

// The typeid of a reference to a polymorphic object names the class it was created as, so rows can
// name the concrete command although the queues take base pointers.
std::string CommandType(const lumetra::cmd::CCommand& command) { return PlainClassName(typeid(command)); }

std::string JobType(const lumetra::CJob& job) { return PlainClassName(typeid(job)); }

std::string Narrow(const std::wstring& text) { return lumetra::str::ConvertW2UTF8(text); }
std::wstring Wide(const std::string& text) { return lumetra::str::ConvertUTF82W(text); }

std::string DescribeAttributes(const Attributes& attributes) {
  std::string text;
  for (const auto& [key, value] : attributes) text += " " + Narrow(key) + "=" + Narrow(value);
  return text;
}

// Each attribute must be there with exactly that text. Other keys in the bag do not matter, and an
// empty list matches any bag, which the kNoEvent probe uses to match by name alone.
bool BagHolds(const GuiLib::CPropBag& bag, const Attributes& attributes) {
  for (const auto& [key, value] : attributes) {
    const std::wstring* found = bag.GetStringPtr(key);
    if (!found || *found != value) return false;
  }
  return true;
}

// Only departures from sync, stripped and unforced are marked: a message sent with true, true,
// false reads as its bare text, one with sync off ends in [async]. PageSent compares with this
// form.
std::wstring PageMessage::Described() const {
  return text + (sync ? L"" : L" [async]") + (strip ? L"" : L" [unstripped]") + (force ? L" [forced]" : L"");
}

// ---- the rig's user interface

void CommandGui::AddGuiCommand(lumetra::cmd::CCommand* command) {
  // On false Record has already deleted the command, so it must not be touched again here; the two
  // queues below follow the same rule.
  if (Record(Queue::kGui, command)) CGui::AddGuiCommand(command);
}

void CommandGui::AddNetCommand(lumetra::cmd::CCommand* command) {
  if (Record(Queue::kNet, command)) CGui::AddNetCommand(command);
}

void CommandGui::AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) {
  if (Record(Queue::kQuery, command)) CGui::AddQueryCommand(command, replace);
}

void CommandGui::SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) {
  {
    // The lock covers only the push. The base call runs outside it, because the mutex is not
    // recursive and that call may come back into a recording method.
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_pages.push_back({text, sync, strip, force});
  }
  CGui::SendPageCommand(text, sync, strip, force);
}

void CommandGui::ShowDialog(GuiLib::CPropBag& bag) {
  {
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_dialogRecords.push_back({bag, lumetra::thread::IsGuiThread()});
  }
  RecordingGui::ShowDialog(bag);
}

int32_t CommandGui::AddJob(CJob* job) {
  // The type name is taken before the job is handed over; after that this code does not touch the
  // job. A null job is passed on unrecorded.
  if (job) {
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_jobs.push_back(JobType(*job));
  }
  return RecordingGui::AddJob(job);
}

std::vector<std::string> CommandGui::JobsAdded() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  return m_jobs;
}

// Returns whether the caller should queue the command. Null and the rig's own markers pass
// unrecorded, so draining the queues does not look like something a row posted. A type listed in
// held is noted, then deleted here and never run.
bool CommandGui::Record(Queue queue, lumetra::cmd::CCommand* command) {
  if (!command || dynamic_cast<QueueMarker*>(command)) return true;
  std::string type = CommandType(*command);
  std::lock_guard<std::mutex> hold(m_recordLock);
  m_posted.push_back({queue, type});
  // The title is read now, from the item the command holds: once queued, the command may run and
  // be deleted at any time.
  if (auto* save = dynamic_cast<lumetra::cmd::CCommandSaveRadioTrack*>(command))
    m_saved.push_back(save->GetMedia() ? save->GetMedia()->GetAttribute(L"TITLE", 0) : L"");
  if (!held.count(type)) return true;
  delete command;
  return false;
}

// Returns a copy made under the lock, so a caller can walk through it while other threads go on
// recording.
std::vector<PostedCommand> CommandGui::Posted() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  return m_posted;
}

std::vector<PageMessage> CommandGui::Pages() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  return m_pages;
}

bool CommandGui::PageHas(const std::wstring& part) {
  std::lock_guard<std::mutex> hold(m_recordLock);
  for (const PageMessage& page : m_pages)
    if (page.text.find(part) != std::wstring::npos) return true;
  return false;
}

void CommandGui::ClearPages() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  m_pages.clear();
}

std::vector<DialogRecord> CommandGui::DialogRecords() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  return m_dialogRecords;
}

bool CommandGui::DialogHolds(const std::wstring& id, const Attributes& attributes) {
  std::lock_guard<std::mutex> hold(m_recordLock);
  // Goes from the newest back, and the first bag with this id decides: an older dialog of the same
  // id is not looked at, even if it would match.
  for (auto it = m_dialogRecords.rbegin(); it != m_dialogRecords.rend(); ++it) {
    const std::wstring* found = it->bag.GetStringPtr(L"id");
    if (found && *found == id) return BagHolds(it->bag, attributes);
  }
  return false;
}

std::vector<std::wstring> CommandGui::Saved() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  return m_saved;
}

std::vector<std::wstring> CommandGui::Launched() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  // Newly taken launch records are gathered in m_launched, so a probe that asks again and again
  // still sees the earlier ones.
  for (const auto& record : LumetraShellExecuteTakeRecords()) m_launched.push_back(record.file);
  return m_launched;
}

void CommandGui::ForgetLaunched() {
  std::lock_guard<std::mutex> hold(m_recordLock);
  // Records not yet gathered are taken and dropped too; otherwise the next call of Launched would
  // bring back launches from before this point.
  LumetraShellExecuteTakeRecords();
  m_launched.clear();
}

// A CException from the construction becomes a null result, with its text in error when the caller
// passed one. Other exceptions go through.
std::unique_ptr<CommandGui> MakeCommandGui(IApp* app, IJukebox* jukebox, const std::wstring& skin,
                                           std::wstring* error) {
  DropStaleQuit();
  try {
    return std::make_unique<CommandGui>(app, jukebox, skin);
  } catch (const lumetra::err::CException& e) {
    if (error) *error = e.GetErrorString();
    return nullptr;
  }
}

// Relies on each queue running its commands in order: once a marker has run, so has what was
// queued before it. The worker queues go first, since their commands may post to the GUI queue;
// GUI commands may post to the workers in turn, which is why there are rounds.
void DrainQueues(CommandGui& gui, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    // The markers refer to these locals, so each round waits for all three before they go out of
    // scope.
    std::atomic<bool> net{false}, query{false}, ui{false};
    gui.AddNetCommand(new QueueMarker(net));
    gui.AddQueryCommand(new QueueMarker(query), false);
    PumpUntil([&] { return net.load() && query.load(); });
    gui.AddGuiCommand(new QueueMarker(ui));
    PumpUntil([&] { return ui.load(); });
  }
}

// Drains the queues, then goes on in steps of 50 ms while jobs, pending adds or the job timer
// remain, and drains once more for what the last job posted. At the watchdog it just returns, so a
// return does not prove that all work has ended.
void Settle(CommandGui& gui, int watchdogMs) {
  // real time: the tick count follows the timer clock, which a test may hold still
  const auto start = std::chrono::steady_clock::now();
  auto busy = [&gui] {
    auto* jobs = gui.GetJobMgr();
    if (jobs && (jobs->GetTotals(nullptr, nullptr, nullptr, nullptr) > 0 || jobs->CountPendingAdds() > 0)) return true;
    return gui.IsJobTimerRunning();
  };
  DrainQueues(gui);
  while (busy() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(watchdogMs)) {
    PumpFor(50);
    DrainQueues(gui);
  }
  DrainQueues(gui);
}

// ---- probes

namespace {

Probe MakeProbe(Probe::Kind kind, const std::wstring& name = L"", Attributes attributes = {}) {
  Probe probe;
  probe.kind = kind;
  probe.name = name;
  probe.attributes = std::move(attributes);
  return probe;
}

}  // namespace

Probe Nothing() { return Probe(); }
Probe Event(const std::wstring& name, Attributes attributes) {
  return MakeProbe(Probe::kEvent, name, std::move(attributes));
}
Probe NoEvent(const std::wstring& name) { return MakeProbe(Probe::kNoEvent, name); }
Probe Posted(Queue queue, const std::string& type) {
  Probe probe = MakeProbe(Probe::kPosted);
  probe.queue = queue;
  probe.type = type;
  return probe;
}
Probe NotPosted(Queue queue, const std::string& type) {
  Probe probe = Posted(queue, type);
  probe.kind = Probe::kNotPosted;
  return probe;
}
// The count is exact: with 2 expected, one post fails the row and so do three.
Probe PostedTimes(Queue queue, const std::string& type, size_t count) {
  Probe probe = Posted(queue, type);
  probe.kind = Probe::kPostedTimes;
  probe.count = count;
  return probe;
}
Probe Dialog(const std::wstring& id) { return MakeProbe(Probe::kDialog, id); }
Probe BagHas(Attributes attributes) { return MakeProbe(Probe::kBag, L"", std::move(attributes)); }
Probe Check(std::function<std::string(CommandGui&)> check) {
  Probe probe = MakeProbe(Probe::kCheck);
  probe.check = std::move(check);
  return probe;
}

// The condition is asked when the probe's turn comes, and false skips the probe without failing
// the row. It replaces a condition the probe already had.
Probe When(std::function<bool(CommandGui&)> only, Probe probe) {
  probe.only = std::move(only);
  return probe;
}

// The two conditions are opposites, so a row can state what happens with and without a feeder and
// only the fitting probe is checked. Both probes lose a condition of their own, as When overwrites
// it.
std::vector<Probe> WithFeeder(CGui::GridIndex grid, Probe whenBound, Probe otherwise) {
  return {When([grid](CommandGui& gui) { return gui.GetFeeder(grid) != nullptr; }, std::move(whenBound)),
          When([grid](CommandGui& gui) { return gui.GetFeeder(grid) == nullptr; }, std::move(otherwise))};
}

::testing::AssertionResult RunCommandRow(CommandGui& gui, const CommandRow& row, int watchdogMs) {
  // Work left over from the previous row ends first, and its pages and launches are forgotten, so
  // they are not counted as this row's.
  Settle(gui, watchdogMs);
  gui.ClearPages();
  gui.ForgetLaunched();
  if (row.arrange) {
    row.arrange(gui);
    Settle(gui, watchdogMs);
  }
  // Set after the arrangement has settled, so this row's values do not affect its own preparation;
  // until here the previous row's are in force.
  gui.held = row.held;
  gui.dialogAnswer = row.dialogAnswer;
  // These records are not cleared between rows, so the sizes mark where the row's own entries
  // begin: with 12 posts so far, its first is at index 12.
  size_t events = gui.Events().size(), dialogs = gui.Dialogs().size(), posted = gui.Posted().size();

  GuiLib::CPropBag bag;
  for (const auto& [key, value] : row.bag) bag.SetString(key, value);
  // On the skin path the command travels inside the bag, the same one the kBag probes look into
  // later. The other path sends only a list of strings, so there the bag stays as the row filled
  // it.
  if (row.path == CommandRow::kSkin) {
    bag.SetString(L"execute.command", row.command);
    gui.GetSkin()->GetApp()->ReceiveAction(bag);
  } else {
    // Flattened to the name followed by key and value in turn: a command X with a=1 and b=2
    // becomes X, a, 1, b, 2.
    std::vector<std::wstring> arguments{row.command};
    for (const auto& [key, value] : row.bag) {
      arguments.push_back(key);
      arguments.push_back(value);
    }
    gui.AddGuiCommand(new lumetra::cmd::CCommandExecute(&gui, arguments));
  }
  // The probes for absence below look only once, so what the command queued has to run before them
  // or they would pass too early.
  DrainQueues(gui);

  auto newEvents = [&] {
    std::vector<std::wstring> names = gui.Events();
    return names.size() > events ? std::vector<std::wstring>(names.begin() + events, names.end())
                                 : std::vector<std::wstring>{};
  };
  auto eventHolds = [&](const std::wstring& name, const Attributes& attributes) {
    // the bags of this row's events of that name: the last ones recorded
    size_t earlier = 0;
    // The bags by name include those of earlier rows, so the earlier events of that name are
    // counted and skipped: with three before the row and four bags in all, only index 3 is looked
    // at.
    std::vector<std::wstring> before = gui.Events();
    for (size_t i = 0; i < events && i < before.size(); ++i)
      if (before[i] == name) ++earlier;
    std::vector<GuiLib::CPropBag> named = gui.EventsNamed(name);
    for (size_t i = earlier; i < named.size(); ++i)
      if (BagHolds(named[i], attributes)) return true;
    return false;
  };
  auto timesPosted = [&](Queue queue, const std::string& type) {
    std::vector<PostedCommand> all = gui.Posted();
    size_t times = 0;
    for (size_t i = posted; i < all.size(); ++i) times += all[i].queue == queue && all[i].type == type;
    return times;
  };
  auto newDialog = [&](const std::wstring& id) {
    std::vector<std::wstring> all = gui.Dialogs();
    for (size_t i = dialogs; i < all.size(); ++i)
      if (all[i] == id) return true;
    return false;
  };
  // Lists what was recorded since the row began, so a failed probe also shows what happened
  // instead.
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
  // Checked in the order of the row; the first failure ends it, and later probes are not looked
  // at.
  for (const Probe& probe : row.expect) {
    if (probe.only && !probe.only(gui)) continue;
    switch (probe.kind) {
      case Probe::kNothing:
        if (!newEvents().empty() || gui.Posted().size() != posted || gui.Dialogs().size() != dialogs)
          return ::testing::AssertionFailure() << command << ": expected no effect" << describeSeen();
        break;
      case Probe::kEvent:
        // An expected effect may still be on its way from a job or a worker after the drain, so it
        // gets until the watchdog to appear.
        if (!PumpUntil([&] { return eventHolds(probe.name, probe.attributes); }, std::chrono::milliseconds(watchdogMs)))
          return ::testing::AssertionFailure() << command << ": no skin event " << Narrow(probe.name)
                                               << DescribeAttributes(probe.attributes) << describeSeen();
        break;
      case Probe::kNoEvent:
        if (eventHolds(probe.name, {}))
          return ::testing::AssertionFailure()
                 << command << ": unexpected skin event " << Narrow(probe.name) << describeSeen();
        break;
      case Probe::kPosted:
        if (!PumpUntil([&] { return timesPosted(probe.queue, probe.type) > 0; }, std::chrono::milliseconds(watchdogMs)))
          return ::testing::AssertionFailure() << command << ": nothing of type " << probe.type << " posted to "
                                               << QueueName(probe.queue) << describeSeen();
        break;
      case Probe::kNotPosted:
        if (timesPosted(probe.queue, probe.type) > 0)
          return ::testing::AssertionFailure() << command << ": unexpected " << probe.type << " posted to "
                                               << QueueName(probe.queue) << describeSeen();
        break;
      case Probe::kPostedTimes:
        // Waiting for at least the count and then asking for equality lets an overshoot fail at
        // once instead of using up the watchdog time.
        if (!PumpUntil([&] { return timesPosted(probe.queue, probe.type) >= probe.count; },
                       std::chrono::milliseconds(watchdogMs)) ||
            timesPosted(probe.queue, probe.type) != probe.count)
          return ::testing::AssertionFailure() << command << ": not " << probe.count << " of type " << probe.type
                                               << " posted to " << QueueName(probe.queue) << describeSeen();
        break;
      case Probe::kDialog:
        if (!PumpUntil([&] { return newDialog(probe.name); }, std::chrono::milliseconds(watchdogMs)))
          return ::testing::AssertionFailure() << command << ": no dialog " << Narrow(probe.name) << describeSeen();
        break;
      case Probe::kBag:
        // Looked at once, so a handler must have filled the bag by the end of the drain.
        if (!BagHolds(bag, probe.attributes))
          return ::testing::AssertionFailure() << command << ": the bag lacks" << DescribeAttributes(probe.attributes);
        break;
      case Probe::kCheck: {
        std::string found;
        // A check returns an empty string when it holds and otherwise says what is wrong; the text
        // of the last try ends up in the failure message.
        if (!PumpUntil([&] { return (found = probe.check(gui)).empty(); }, std::chrono::milliseconds(watchdogMs)))
          return ::testing::AssertionFailure() << command << ": " << found << describeSeen();
        break;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- the worlds

void ScriptedPlayer::SetCurrentIndex(int index) {
  current = index;
  Note(L"SetCurrentIndex " + std::to_wstring(index));
}

// Null without a list or when the index lies outside it, -1 included: with three entries only 0 to
// 2 give an item.
lumetra::IMedia* ScriptedPlayer::GetCurrentMedia() {
  return list && current >= 0 && current < list->GetCount(true) ? list->GetMedia(current) : nullptr;
}

void ScriptedPlayer::SetMode(int mode) {
  // Mode 2 is the radio, the number PlayStation also passes to SetPlayerMode; any other mode
  // switches the flag off.
  radio = mode == 2;
  Note(L"SetMode " + std::to_wstring(mode));
}

// The length is fixed at 200, so half the position is the percentage played: position 50 returns
// 25. Either pointer may be null.
double ScriptedPlayer::GetPosition(double* seconds, double* length) {
  if (seconds) *seconds = position;
  if (length) *length = 200;
  return position / 2;
}

// Compares whole entries, so SetMode alone does not match a call noted as SetMode 2.
bool ScriptedPlayer::Called(const std::wstring& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// ---- the fixture

void CommandTableTest::SetUp() {
  lumetra::testing::PointRadioAddressesAt(fake_.Host());  // the fake service speaks plain HTTP
}

// The order matters: a real player is stopped first, then the interface goes before the panel, the
// scripted jukebox and the world it was built on. The sink setting goes last, since the player's
// threads read it.
void CommandTableTest::TearDown() {
  shuffleHook_.disconnect();
  // Held keys and message box answers live outside the fixture and would otherwise carry over into
  // the next test.
  if (keysHeld_) HoldShiftAndCtrl(false);
  LumetraMessageBoxSetAnswers({});
  if (gui_ && worldKind_ != World::kScriptedPlayer && gui_->GetPlayer()) gui_->GetPlayer()->Stop();
  gui_.reset();
  if (panel_) DestroyWindow(panel_);
  scripted_.reset();
  world_.reset();
  pacedSink_.reset();
}

void CommandTableTest::Start(World world) {
  worldKind_ = world;
  // before the player exists: the variable is read on its threads
  if (world == World::kPlayingStation)
    pacedSink_ = std::make_unique<ScopedEnv>("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  world_ = std::make_unique<GuiWorld>();
  // Made in each world, but handed to the interface only in kScriptedPlayer; otherwise the
  // interface gets the world's own jukebox.
  scripted_ = std::make_unique<ScriptedJukebox>(world_->Jukebox());
  IJukebox* jukebox = world == World::kScriptedPlayer ? static_cast<IJukebox*>(scripted_.get()) : world_->Jukebox();
  std::wstring error;
  gui_ = MakeCommandGui(world_->App(), jukebox, L"", &error);
  ASSERT_NE(gui_, nullptr) << Narrow(error);
  player().equalizer = &equalizer_;
  // what the construction posted is not a row's
  DrainQueues(*gui_);
  LumetraShellExecuteTakeRecords();
  LumetraMessageBoxTakeRecords();
  if (world == World::kPlayingStation) PlayStation();
}

// The rows of a group share one interface and run in order, so a row can meet the state left by
// the one before. A row that fails or throws a CException is reported and the next one still runs.
// An unknown group name fails the test rather than passing with nothing run.
void CommandTableTest::RunGroup(const std::string& name) {
  for (const CommandGroup& group : Table()) {
    if (group.name != name) continue;
    Start(group.world);
    // A failed ASSERT inside Start only returns from Start, so the rows must be stopped here.
    if (HasFatalFailure()) return;
    for (const CommandRow& row : group.rows) {
      try {
        EXPECT_TRUE(RunCommandRow(*gui_, row)) << "in the group " << name;
      } catch (const lumetra::err::CException& e) {
        ADD_FAILURE() << Narrow(row.command) << " threw " << Narrow(e.GetErrorString()) << " in the group " << name;
      }
    }
    return;
  }
  FAIL() << "no group " << name;
}

// Rebuilds the list with n items, numbered from 0 in their titles and from 100 in their track ids:
// n = 3 gives Song 0 to Song 2 with ids 100 to 102. The marked indexes must be below n.
void CommandTableTest::Scene(int n, bool radio, bool playing, int current, std::vector<int> marked) {
  list()->Clear();
  for (int i = 0; i < n; ++i) {
    lumetra::IMedia* media = lumetra::factory::CreateMedia(Wide(sandbox_.Path("t" + std::to_string(i) + ".mp3")));
    media->SetAttribute(L"TRACK_ID", std::to_wstring(100 + i), 0);
    media->SetAttribute(L"TITLE", L"Song " + std::to_wstring(i), 0);
    list()->Add(media);
  }
  for (int i : marked) list()->GetMedia(i)->SetMark(true);
  player().radio = radio;
  player().playing = playing;
  player().paused = false;
  player().current = current;
  player().position = 0;
  // Cleared so that PlayerDid and PlayerDidNot judge only the calls made after this scene.
  player().calls.clear();
  equalizer_.calls.clear();
}

std::function<void(CommandGui&)> CommandTableTest::Arrange(int n, bool radio, bool playing, int current,
                                                           std::vector<int> marked, int level) {
  // The arguments are copied, because the arrangement runs later, with its row; the fixture is
  // held by pointer and must still exist then.
  return [=, this](CommandGui& gui) {
    Scene(n, radio, playing, current, marked);
    gui.SetUserLevel(level);
  };
}

void CommandTableTest::PlayStation() {
  if (!mediaServed_) {
    // the station tracks of the test's service are long MP3 tones
    std::string tone = sandbox_.Path("tone.mp3");
    ASSERT_TRUE(MakeTone(tone, "libmp3lame -b:a 64k", 90, 440));
    // Each of the six handlers keeps its own copy of these bytes, since the local is gone by the
    // time the requests come.
    std::string mp3 = ReadFile(tone);
    for (int n = 1; n <= 6; ++n)
      fake_.Server().Handle("GET", "/media/" + std::to_string(n) + ".mp3",
                            [mp3](const HttpRequestRecord&) { return HttpReply::Text(200, mp3, "audio/mpeg"); });
    mediaServed_ = true;
  }
  lumetra::IRadio* radio = gui_->GetRadio();
  radio->SetFormat(L"MP3_128");
  radio->Login(L"alice", L"s3cret!");
  gui_->SetStation(L"Jazz", L"st1", L"2");
  gui_->SetPlayerMode(2);
  gui_->GetPlayer()->PlayStation(L"st1", L"Jazz");
  // Playing alone is not enough: the loop below labels the current item and the one after it, so
  // two entries must have arrived.
  ASSERT_TRUE(PumpUntil([&] { return gui_->IsRadioPlaying() && gui_->GetPlaylist()->GetCount(true) >= 2; },
                        std::chrono::minutes(1)));
  DrainQueues(*gui_);
  // Fixed values let the rows expect exact texts: the current item gets A1, AL1 and Ann, the next
  // one A2, AL2 and Bob.
  const wchar_t* ids[][2] = {{L"A1", L"AL1"}, {L"A2", L"AL2"}};
  for (int i = 0; i < 2; ++i) {
    lumetra::IMedia* media = gui_->GetPlaylist()->GetMedia(gui_->GetPlayer()->GetCurrentIndex() + i);
    ASSERT_NE(media, nullptr);
    media->SetAttribute(L"ARTIST_ID", ids[i][0], 0);
    media->SetAttribute(L"ALBUM_ID", ids[i][1], 0);
    media->SetAttribute(L"ARTIST_NAME", i == 0 ? L"Ann" : L"Bob", 0);
    media->SetAttribute(L"action", L"click-1", 0);
  }
}

// Only the beginning of the request target is compared, so whatever follows the reset path does
// not matter.
size_t CommandTableTest::Resets() {
  size_t count = 0;
  for (const auto& request : fake_.Requests())
    if (request.raw.target.find(FakeRadioService::kReset) == 0) ++count;
  return count;
}

// Created at the first call and then reused until TearDown destroys it; it is never shown, having
// no visible style.
HWND CommandTableTest::Panel() {
  if (panel_) return panel_;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"SkinCommandsPanel";
  // The result is not looked at: if an earlier test in this process registered the class,
  // registering fails and the window uses the class already there.
  RegisterClassW(&wc);
  panel_ = CreateWindowExW(0, L"SkinCommandsPanel", L"panel", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                           nullptr);
  return panel_;
}

// keysHeld_ lets TearDown release the keys when a test ends with them down. The short pump gives
// the key messages time to be handled before the caller goes on.
void CommandTableTest::HoldShiftAndCtrl(bool down) {
  LumetraDisplayKey(VK_SHIFT, down, 0);
  LumetraDisplayKey(VK_CONTROL, down, 0);
  PumpFor(20);
  keysHeld_ = down;
}

// Being a check, it is asked again until the call is noted or the watchdog runs out.
Probe CommandTableTest::PlayerDid(const std::wstring& call) {
  return Check([this, call](CommandGui&) {
    return player().Called(call) ? std::string() : "the player was not asked " + Narrow(call);
  });
}

// Passes at the first look that finds no such call, which comes after the drain; it does not wait
// to see whether one follows.
Probe CommandTableTest::PlayerDidNot(const std::wstring& call) {
  return Check([this, call](CommandGui&) {
    return !player().Called(call) ? std::string() : "the player was asked " + Narrow(call);
  });
}

// The index must name an existing entry, as the item is used directly.
Probe CommandTableTest::EntryAttribute(int index, const std::wstring& name, const std::wstring& value) {
  return Check([this, index, name, value](CommandGui&) {
    std::wstring found = list()->GetMedia(index)->GetAttribute(name, 0);
    return found == value ? std::string()
                          : "entry " + std::to_string(index) + " " + Narrow(name) + " is " + Narrow(found);
  });
}

Probe CommandTableTest::Count(int expected) {
  return Check([this, expected](CommandGui&) {
    int n = list()->GetCount(true);
    return n == expected ? std::string() : "the list holds " + std::to_string(n);
  });
}

Probe CommandTableTest::PageWith(const std::wstring& part) {
  return Check(
      [part](CommandGui& gui) { return gui.PageHas(part) ? std::string() : "no page message with " + Narrow(part); });
}

namespace {

// The handlers' own page messages: the player's events tell the page of a stop on their own.
bool IsCommandPage(const std::wstring& text) {
  // A search from the back limited to position 0 tests the beginning only, so a message that
  // merely contains one of these texts further in is not taken.
  return text.rfind(L"<command", 0) == 0 || text.rfind(L"<event name=\"OnAdClick\"", 0) == 0;
}

}  // namespace

Probe CommandTableTest::PageSent(const std::wstring& text) {
  return PageSent([text](CommandGui&) { return text; });
}

// The expected text is worked out anew at each try, so it may depend on state the command changes.
// There must be exactly one command page, and its description must match with its marks, such as a
// closing [async].
Probe CommandTableTest::PageSent(std::function<std::wstring(CommandGui&)> expected) {
  return Check([expected](CommandGui& gui) -> std::string {
    std::wstring text = expected(gui);
    std::vector<std::wstring> pages;
    for (const PageMessage& page : gui.Pages())
      if (IsCommandPage(page.text)) pages.push_back(page.Described());
    if (pages.size() == 1 && pages[0] == text) return "";
    std::string seen = "page commands:";
    for (const std::wstring& page : pages) seen += " " + Narrow(page);
    return seen;
  });
}

Probe CommandTableTest::NoPage() {
  return Check([](CommandGui& gui) -> std::string {
    for (const PageMessage& page : gui.Pages())
      if (IsCommandPage(page.text)) return "unexpected page command " + Narrow(page.Described());
    return "";
  });
}

// Only the newest save counts, because the record also keeps the titles of earlier rows.
Probe CommandTableTest::Saved(const std::wstring& title) {
  return Check([title](CommandGui& gui) {
    std::vector<std::wstring> saved = gui.Saved();
    return !saved.empty() && saved.back() == title ? std::string() : "not saved: " + Narrow(title);
  });
}

Probe CommandTableTest::PostedWithFeeder(CGui::GridIndex grid, Queue queue, const std::string& type) {
  return Check([grid, queue, type](CommandGui& gui) {
    bool posted = false;
    // Goes through the posts since the interface was made, unlike the kPosted probe, which starts
    // at the row's own.
    for (const PostedCommand& p : gui.Posted()) posted |= p.queue == queue && p.type == type;
    bool feeder = gui.GetFeeder(grid) != nullptr;
    return posted == feeder ? std::string() : type + (feeder ? " not posted" : " posted without a feeder");
  });
}

// Jobs and a library feeder must be there together or missing together, so one row holds whether
// or not the skin binds that grid.
Probe CommandTableTest::JobsWithFeeder() {
  return Check([](CommandGui& gui) {
    bool jobs = JobCount(gui) > 0;
    bool feeder = gui.GetFeeder(CGui::kLibrary) != nullptr;
    return jobs == feeder ? std::string() : feeder ? "no job" : "a job without a feeder";
  });
}

Probe CommandTableTest::Jobs(int expected) {
  return Check([expected](CommandGui& gui) -> std::string {
    int count = JobCount(gui);
    return count == expected ? "" : std::to_string(count) + " jobs";
  });
}

namespace {

// Launches are forgotten at the start of a row, so a match was made by its arrangement or its
// command. A failure names the first launch found.
Probe LaunchedAddress(std::function<std::wstring(CommandGui&)> address) {
  return Check([address](CommandGui& gui) -> std::string {
    std::wstring url = address(gui);
    std::vector<std::wstring> launched = gui.Launched();
    for (const std::wstring& file : launched)
      if (file == url) return "";
    return "no launch of " + Narrow(url) + (launched.empty() ? " (none)" : " (got " + Narrow(launched[0]) + ")");
  });
}

}  // namespace

Probe CommandTableTest::Launched(const std::wstring& url) {
  return LaunchedAddress([url](CommandGui&) { return url; });
}

Probe CommandTableTest::LaunchedUrlOf(const std::wstring& key) {
  return LaunchedAddress([key](CommandGui& gui) { return gui.GetApp()->GetURL(key); });
}

Probe CommandTableTest::LastLibraryView(int expected) {
  return Check([expected](CommandGui& gui) -> std::string {
    int view = gui.GetLastLibraryView();
    return view == expected ? "" : "last library view " + std::to_string(view);
  });
}

// Compares the total of the requests the service holds so far, not the number made by one row.
Probe CommandTableTest::Resets(size_t expected) {
  return Check([this, expected](CommandGui&) -> std::string {
    return Resets() == expected ? "" : std::to_string(Resets()) + " resets made";
  });
}

std::wstring Command(const std::wstring& name) { return L"<command name=\"" + name + L"\"/>"; }

// Parameters come in the order Attributes gives them, and nothing is escaped: a value with a quote
// or an ampersand must be passed in already escaped.
std::wstring Command(const std::wstring& name, const Attributes& params, const std::wstring& element) {
  std::wstring text = L"<" + element + L" name=\"" + name + L"\"><params>";
  for (const auto& [key, value] : params) text += L"<param name=\"" + key + L"\" value=\"" + value + L"\"/>";
  return text + L"</params></" + element + L">";
}

// The nulls leave out the detailed totals and only the returned count is used. Unlike the test in
// Settle, this needs the job manager to exist.
int JobCount(CommandGui& gui) { return gui.GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr); }

}  // namespace lumetra::testing
