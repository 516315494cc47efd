// The skin command table's rig: a row is a command name, the bag the skin gives it and the
// effects it must have; RunCommandRow fires the name the way the skin does (an action with
// "execute.command" to the skin's application object, on the GUI thread) or as the exported
// command that reaches the same dispatch, runs what it posted, and checks each effect: a skin
// event and its bag, a command posted to a queue, a dialog, the command's own bag afterwards,
// or any state (player, playlist, feeder, page, service) through a check of the row's own.
// The rows are run by one fixture, over the delivered Slate skin and the real application
// object, with one of three worlds: a scripted player, the real player, or the real player with
// a station of the test's own radio service playing.
#pragma once

#include "gui/controller/GuiCommands.h"
#include "gui/controller/tests/GuiRig.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IEffects.h"
#include "shared/IJukebox.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "testing/FakeRadioService.h"
#include "testing/NullPlayer.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/lumetra_test_hooks.h>
#include <win/time.h>
#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

enum class Queue { kGui, kNet, kQuery };

const char* QueueName(Queue queue);

// A command's class name without its namespace ("CCommandPlay").
std::string CommandType(const lumetra::cmd::CCommand& command);
std::string JobType(const lumetra::CJob& job);

std::string Narrow(const std::wstring& text);
std::wstring Wide(const std::string& text);
std::string DescribeAttributes(const Attributes& attributes);
bool BagHolds(const GuiLib::CPropBag& bag, const Attributes& attributes);

struct PostedCommand {
  Queue queue;
  std::string type;
};

// A page message as its handler gave it to the page bridge.
struct PageMessage {
  std::wstring text;
  bool sync, strip, force;
  // The text with the ways it was sent other than the usual one: " [async]", " [unstripped]",
  // " [forced]".
  std::wstring Described() const;
};

struct DialogRecord {
  GuiLib::CPropBag bag;
  bool onGuiThread;
};

// Marks the end of what a row posted; never recorded.
class QueueMarker : public lumetra::cmd::CCommand {
public:
  explicit QueueMarker(std::atomic<bool>& done) : m_done(done) {}
  void Execute() override { m_done = true; }

private:
  std::atomic<bool>& m_done;
};

// The user interface of the command table: besides the skin events and dialogs it records
// every command posted to its queues, every page message its handlers hand the page bridge
// (which then applies its own rules: held until the page is ready, dropped signed out), each
// dialog's bag and thread, the title of each radio track handed over for saving and each
// address handed to the desktop's web browser. Commands whose type is in held are recorded and
// dropped unrun (for those whose running would leave the machine or wait on a person).
// What the command table's interface records, made before the interface and gone after it
// (see RecordingGuiRecords).
struct CommandGuiRecords {
  std::mutex m_recordLock;
  std::vector<PostedCommand> m_posted;
  std::vector<std::string> m_jobs;
  std::vector<PageMessage> m_pages;
  std::vector<DialogRecord> m_dialogRecords;
  std::vector<std::wstring> m_saved;
  std::vector<std::wstring> m_launched;
  std::set<std::string> held;
};

class CommandGui : private CommandGuiRecords, public RecordingGui {
public:
  using RecordingGui::RecordingGui;

  void AddGuiCommand(lumetra::cmd::CCommand* command) override;
  void AddNetCommand(lumetra::cmd::CCommand* command) override;
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override;
  void SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) override;
  void ShowDialog(GuiLib::CPropBag& bag) override;
  int32_t AddJob(CJob* job) override;

  std::vector<PostedCommand> Posted();
  // The class names of the jobs handed to the job manager, in order.
  std::vector<std::string> JobsAdded();
  std::vector<PageMessage> Pages();
  bool PageHas(const std::wstring& part);
  void ClearPages();
  std::vector<DialogRecord> DialogRecords();
  // The last dialog of that id holds the attributes.
  bool DialogHolds(const std::wstring& id, const Attributes& attributes);
  std::vector<std::wstring> Saved();
  // The addresses opened since ForgetLaunched.
  std::vector<std::wstring> Launched();
  void ForgetLaunched();

  using CommandGuiRecords::held;

private:
  // False when the command was dropped.
  bool Record(Queue queue, lumetra::cmd::CCommand* command);
};

// A new command-table user interface over the application object and jukebox on this thread
// (the GUI thread); null and the error text when the skin would not load.
std::unique_ptr<CommandGui> MakeCommandGui(IApp* app, IJukebox* jukebox, const std::wstring& skin = L"",
                                           std::wstring* error = nullptr);
inline std::unique_ptr<CommandGui> MakeCommandGui(GuiWorld& world, const std::wstring& skin = L"",
                                                  std::wstring* error = nullptr) {
  return MakeCommandGui(world.App(), world.Jukebox(), skin, error);
}

// Runs what the three queues hold so far (each waits behind a marker), twice over: a command
// may post the next.
void DrainQueues(CommandGui& gui, int rounds = 2);

// Waits until the jobs earlier rows started have ended, the job timer has reported and
// released them, and the interface's own job timer has made its last "empty" report and
// stopped (their status events are not the next row's); then runs what the queues hold.
void Settle(CommandGui& gui, int watchdogMs);

// One effect a row must have.
struct Probe {
  enum Kind {
    kNothing,  // no skin event, posted command or dialog at all
    kEvent,    // a skin event of that name whose bag holds the attributes
    kNoEvent,  // no skin event of that name
    kPosted,   // a command of that type posted to the queue
    kNotPosted,
    kPostedTimes,  // exactly count commands of that type posted to the queue
    kDialog,       // a dialog of that id raised
    kBag,          // the command's bag holds the attributes once it ran (the skin's path only)
    kCheck,        // check() answers "" (else what it found instead)
  };
  Kind kind = kNothing;
  std::wstring name;
  Attributes attributes;
  Queue queue = Queue::kGui;
  std::string type;
  size_t count = 0;
  std::function<std::string(CommandGui&)> check;
  // When set, the probe holds only where this answers true (asked once the command ran).
  std::function<bool(CommandGui&)> only;
};

Probe Nothing();
Probe Event(const std::wstring& name, Attributes attributes = {});
Probe NoEvent(const std::wstring& name);
Probe Posted(Queue queue, const std::string& type);
Probe NotPosted(Queue queue, const std::string& type);
Probe PostedTimes(Queue queue, const std::string& type, size_t count);
Probe Dialog(const std::wstring& id);
Probe BagHas(Attributes attributes);
Probe Check(std::function<std::string(CommandGui&)> check);
Probe When(std::function<bool(CommandGui&)> only, Probe probe);
// With the feeder of that grid bound, whenBound; else otherwise.
std::vector<Probe> WithFeeder(CGui::GridIndex grid, Probe whenBound, Probe otherwise);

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

// Fires the row's command and checks its effects; the failure names the command and the probe.
// What earlier rows started is settled first and their page messages and launches forgotten.
::testing::AssertionResult RunCommandRow(CommandGui& gui, const CommandRow& row, int watchdogMs = 20000);

// ---- the fixture's worlds

class RecordingEqualizer : public lumetra::IEqualizer {
public:
  int GetBandCount() override { return 0; }
  bool GetBypass() override { return false; }
  void SetBypass(bool bypass) override { calls.push_back(bypass ? L"bypass on" : L"bypass off"); }
  double GetBalance() override { return 0; }
  void SetBalance(const double&) override {}
  void SetBandGain(int, const double&) override {}
  double GetBandGain(int) override { return 0; }
  void GetBandInfo(int, double*, double*, double*) override {}
  std::vector<std::wstring> calls;
};

class RecordingVisualizer : public lumetra::IVisualizer {
public:
  int GetEffectCount() override { return 2; }
  int GetPresetCount() override { return 1; }
  void SetEffectByName(const std::wstring&, int) override {}
  void SetEffect(int, int) override {}
  int GetCurrentEffect() override { return 0; }
  int GetCurrentPreset() override { return 0; }
  std::wstring GetEffectName(int) override { return L""; }
  std::wstring GetPresetName(int, int) override { return L""; }
  void NextEffect() override { ++next; }
  void NextPreset() override {}
  void PreviousEffect() override { ++previous; }
  void PreviousPreset() override {}
  int next = 0, previous = 0;
};

// A player whose state the row sets (radio or local, playing, paused or stopped, the current
// entry of the jukebox's real now-playing list) and whose calls are recorded.
class ScriptedPlayer : public NullPlayer {
public:
  int GetPlayState() override { return playing ? 3 : paused ? 2 : 1; }
  int GetCurrentIndex() override { return current; }
  void SetCurrentIndex(int index) override;
  lumetra::IMedia* GetCurrentMedia() override;
  lumetra::IPlaylist* GetLocalPlaylist() override { return list; }
  lumetra::IPlaylist* GetPlaylist() override { return list; }
  void SetMute(bool mute) override { Note(L"SetMute " + std::to_wstring(mute)); }
  void SetVolume(const double& volume) override { Note(L"SetVolume " + lumetra::str::ToStr(volume)); }
  void SetRepeat(bool repeat) override { Note(L"SetRepeat " + std::to_wstring(repeat)); }
  lumetra::IEqualizer* GetEqualizer() override { return equalizer; }
  lumetra::IVisualizer* GetVisualizer() override { return &visualizer; }
  void SetMode(int mode) override;
  void Next() override { Note(L"Next"); }
  void Previous() override { Note(L"Previous"); }
  void Pause() override { Note(L"Pause"); }
  void Play() override { Note(L"Play"); }
  void PlayAt(int index) override { Note(L"PlayAt " + std::to_wstring(index)); }
  void PlayStation(const std::wstring& id, const std::wstring& name) override {
    Note(L"PlayStation " + id + L" " + name);
  }
  void UpdateStation(const std::wstring& id, const std::wstring& name) override {
    Note(L"UpdateStation " + id + L" " + name);
  }
  void Skip() override { Note(L"Skip"); }
  void Stop() override { Note(L"Stop"); }
  void StopMedia() override { Note(L"StopMedia"); }
  double GetPosition(double* seconds, double* length) override;
  bool IsPaused() override { return paused; }
  bool IsPlaying() override { return playing; }
  bool IsRadio() override { return radio; }
  bool IsStopped() override { return !playing && !paused; }

  void Note(const std::wstring& call) { calls.push_back(call); }
  bool Called(const std::wstring& call) const;

  lumetra::IPlaylist* list = nullptr;  // the jukebox's
  lumetra::IEqualizer* equalizer = nullptr;
  RecordingVisualizer visualizer;
  bool radio = false, playing = false, paused = false;
  int current = -1;
  double position = 0;
  std::vector<std::wstring> calls;
};

// The real jukebox's libraries, radio client and device manager with the scripted player and a
// now-playing list of its own (the real player's would ask its control, which nobody made here).
using ScriptedJukebox = OwnPlayerJukebox<ScriptedPlayer>;

// The worlds a group of rows runs in.
enum class World {
  kScriptedPlayer,  // the scripted player and its own now-playing list
  kRealPlayer,      // the real jukebox
  kPlayingStation,  // the real jukebox, signed in, the station "Jazz" (st1) playing
};

// A named part of the table: its rows run in order over one user interface.
struct CommandGroup {
  std::string name;
  World world;
  std::vector<CommandRow> rows;
};

// Every service address is the test's own radio service on 127.0.0.1; the application object,
// the real jukebox and the user interface are made by Start.
class CommandTableTest : public SandboxTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // The whole table, group by group (command_table_test.cpp).
  std::vector<CommandGroup> Table();
  // Makes the user interface over the world and runs the rows of the group named so.
  void RunGroup(const std::string& name);
  // Makes the user interface over the world; what its construction posted is run and forgotten.
  void Start(World world);

  ScriptedPlayer& player() { return scripted_->player; }
  lumetra::IPlaylist* list() { return scripted_->GetPlaylist(); }

  // The scripted now-playing list of n entries, the given ones marked, and the player's state.
  void Scene(int n, bool radio, bool playing, int current, std::vector<int> marked = {});
  // Scene as a row's arrangement, with the user level.
  std::function<void(CommandGui&)> Arrange(int n, bool radio, bool playing, int current, std::vector<int> marked = {},
                                           int level = -1);
  // Signed in to the service, the station "Jazz" (st1) plays; its first two entries get the
  // artist and album ids the service's tracks leave out.
  void PlayStation();
  // The account resets the service was asked for.
  size_t Resets();
  // A plain window of the test's own, for a named browser to live in.
  HWND Panel();
  // Holds Shift and Ctrl down (released by TearDown).
  void HoldShiftAndCtrl(bool down);

  // ---- probes on the fixture's world
  // The scripted player was (not) asked to do this.
  Probe PlayerDid(const std::wstring& call);
  Probe PlayerDidNot(const std::wstring& call);
  Probe EntryAttribute(int index, const std::wstring& name, const std::wstring& value);
  Probe Count(int expected);
  // A page message holding this text was sent (or held until the page is ready).
  Probe PageWith(const std::wstring& part);
  // The page command of that exact text, and no other command.
  Probe PageSent(const std::wstring& text);
  Probe PageSent(std::function<std::wstring(CommandGui&)> text);
  Probe NoPage();
  // The last radio track handed over for saving has this title.
  Probe Saved(const std::wstring& title);
  // A posted command that needs a feeder: there when the feeder is, else nothing is posted.
  Probe PostedWithFeeder(CGui::GridIndex grid, Queue queue, const std::string& type);
  // Jobs handed to the job manager when the library feeder is there; none without it.
  Probe JobsWithFeeder();
  Probe Jobs(int expected);
  // An address handed to the desktop's web browser (recorded by the headless shell).
  Probe Launched(const std::wstring& url);
  // The same with the application's address under that key.
  Probe LaunchedUrlOf(const std::wstring& key);
  Probe LastLibraryView(int expected);
  Probe Resets(size_t expected);

  FakeRadioService fake_;
  // The station's tracks play at the pace of the clock (no sound device, as on a machine that
  // has none), so that the station plays on through its rows however slowly they run.
  std::unique_ptr<ScopedEnv> pacedSink_;
  std::unique_ptr<GuiWorld> world_;
  std::unique_ptr<ScriptedJukebox> scripted_;
  RecordingEqualizer equalizer_;
  std::unique_ptr<CommandGui> gui_;
  World worldKind_ = World::kRealPlayer;
  HWND panel_ = nullptr;
  bool keysHeld_ = false;
  std::vector<LumetraMessageBoxRecord> boxes_;  // the reset questions of the row
  bool mediaServed_ = false;
  int shuffles_ = 0;
  boost::signals2::connection shuffleHook_;
};

// Page message texts: <command name="N"/> and <command name="N"><params><param .../></params>.
std::wstring Command(const std::wstring& name);
std::wstring Command(const std::wstring& name, const Attributes& params, const std::wstring& element = L"command");
int JobCount(CommandGui& gui);

}  // namespace lumetra::testing
