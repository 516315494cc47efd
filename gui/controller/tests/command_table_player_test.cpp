// The player's, now-playing list's and library's skin commands, one table of rows run the way
// the skin runs them (an "execute.command" action to the delivered Slate skin's application
// object) over the real application object and jukebox, with a player whose state each row
// sets and whose calls it records; the GUI commands those handlers post, run on the real
// queues; the dialogs; and a play error that leaves the item playing.
#include "gui/controller/commands/DialogCommands.h"
#include "gui/controller/commands/NowPlayingCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/RadioTrackCommands.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IEffects.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "testing/AudioFiles.h"
#include "testing/NullPlayer.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lumetra::testing;
using lumetra::CGui;

std::wstring W(const std::string& s) { return lumetra::str::ConvertUTF82W(s); }

// Records only the bypass switch, which is what the PlayerEqualizer rows look at; it has no bands,
// and the other setters do nothing.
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

// Counts the steps to the next and previous effect. Scene does not reset the counters, so within
// one test they add up.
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
  // Gives 3 for playing, 2 for paused and 1 for stopped. Playing wins if a row sets both flags,
  // while IsPaused would still say true, so a row that wants a paused player must leave playing
  // false.
  int GetPlayState() override { return playing ? 3 : paused ? 2 : 1; }
  int GetCurrentIndex() override { return current; }
  // Unlike Play, Pause and Stop, which are only noted, this also changes the state, so a handler
  // that reads the index afterwards sees the new one.
  void SetCurrentIndex(int index) override {
    current = index;
    Note(L"SetCurrentIndex " + std::to_wstring(index));
  }
  // Null without a list and for an index outside it, such as the -1 that rows with an empty list
  // set.
  lumetra::IMedia* GetCurrentMedia() override {
    return list && current >= 0 && current < list->GetCount(true) ? list->GetMedia(current) : nullptr;
  }
  lumetra::IPlaylist* GetLocalPlaylist() override { return list; }
  lumetra::IPlaylist* GetPlaylist() override { return list; }
  // A flag is written as 1 or 0, so a row expects the text "SetMute 1" and not "SetMute true".
  void SetMute(bool mute) override { Note(L"SetMute " + std::to_wstring(mute)); }
  void SetVolume(const double& volume) override { Note(L"SetVolume " + lumetra::str::ToStr(volume)); }
  void SetRepeat(bool repeat) override { Note(L"SetRepeat " + std::to_wstring(repeat)); }
  lumetra::IEqualizer* GetEqualizer() override { return equalizer; }
  lumetra::IVisualizer* GetVisualizer() override { return &visualizer; }
  // Mode 2 is radio and any other value is local. The flag changes at once, so what a handler does
  // after switching already meets the new mode.
  void SetMode(int mode) override {
    radio = mode == 2;
    Note(L"SetMode " + std::to_wstring(mode));
  }
  void Next() override { Note(L"Next"); }
  void Previous() override { Note(L"Previous"); }
  void Pause() override { Note(L"Pause"); }
  // Noted without touching the playing flag: the player stays in the state the row gave it,
  // however many commands are run on it.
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
  // The track is always 200 long and the result is the position as a percentage: 12 gives 12 / 2 =
  // 6. Either pointer may be null.
  double GetPosition(double* seconds, double* length) override {
    if (seconds) *seconds = position;
    if (length) *length = 200;
    return position / 2;
  }
  bool IsPaused() override { return paused; }
  bool IsPlaying() override { return playing; }
  bool IsRadio() override { return radio; }
  bool IsStopped() override { return !playing && !paused; }

  void Note(const std::wstring& call) { calls.push_back(call); }
  // Compares the whole text, arguments included, and accepts the call anywhere in the record; the
  // order of calls is not looked at.
  bool Called(const std::wstring& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

  // Made and destroyed by ScriptedJukebox; the player only points to it.
  lumetra::IPlaylist* list = nullptr;  // the jukebox's
  // Set by the fixture's SetUp. A null one is what the test of the missing equalizer uses.
  lumetra::IEqualizer* equalizer = nullptr;
  RecordingVisualizer visualizer;
  bool radio = false, playing = false, paused = false;
  int current = -1;
  double position = 0;
  std::vector<std::wstring> calls;
};

// The real jukebox with two parts exchanged: the player is the scripted one, and the playlist is
// that player's own list, so both ways to the list lead to the same object. It does not own the
// real jukebox, which must outlive it.
class ScriptedJukebox : public lumetra::IJukebox {
public:
  // A list of its own: the real player's would ask its control, which nobody made here.
  explicit ScriptedJukebox(lumetra::IJukebox* real) : m_real(real) {
    player.list = lumetra::factory::CreatePlaylist(L"");
  }
  ~ScriptedJukebox() override { lumetra::factory::DestroyPlaylist(player.list); }
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return m_real->GetArtCacheMgr(); }
  lumetra::IPlayer* GetPlayer() override { return &player; }
  lumetra::IPlaylist* GetPlaylist() override { return player.list; }
  lumetra::ILibrary* GetLibrary() override { return m_real->GetLibrary(); }
  lumetra::ILibrary* GetDeviceLibrary() override { return m_real->GetDeviceLibrary(); }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return m_real->GetMediaHelper(); }
  lumetra::IRadio* GetRadio() override { return m_real->GetRadio(); }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return m_real->GetDeviceMgr(); }
  lumetra::IApp* GetApp() override { return m_real->GetApp(); }
  ScriptedPlayer player;

private:
  lumetra::IJukebox* m_real;
};

// Also records the page messages (the tests' page never gets ready).
class PageGui : public CommandGui {
public:
  using CommandGui::CommandGui;
  // The text is recorded under the lock, but the call goes on without it, so nothing further down
  // can block on a lock this thread already holds.
  void SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) override {
    {
      std::lock_guard<std::mutex> hold(pageLock);
      pages.push_back(text);
    }
    CommandGui::SendPageCommand(text, sync, strip, force);
  }
  // The title of each radio track handed to the service for saving.
  void AddNetCommand(lumetra::cmd::CCommand* command) override {
    // Other commands pass through unrecorded. The title is read before the command is handed on,
    // so it does not depend on what the queue does with the command.
    if (auto* save = dynamic_cast<lumetra::cmd::CCommandSaveRadioTrack*>(command)) {
      std::lock_guard<std::mutex> hold(pageLock);
      // A save command without media is recorded with an empty title, so it still counts as one
      // handed over.
      saved.push_back(save->GetMedia() ? save->GetMedia()->GetAttribute(L"TITLE", 0) : L"");
    }
    CommandGui::AddNetCommand(command);
  }
  std::vector<std::wstring> saved;
  // Looks for the text anywhere in any page message since the interface was made. The record is
  // not emptied between rows, so a row should look for a text that no earlier row sends.
  bool PageHas(const std::wstring& part) {
    std::lock_guard<std::mutex> hold(pageLock);
    for (const std::wstring& page : pages)
      if (page.find(part) != std::wstring::npos) return true;
    return false;
  }
  std::mutex pageLock;
  std::vector<std::wstring> pages;
};

// Puts a recording interface over the real application object and the scripted jukebox. The
// helpers below come in two kinds: Scene and Arrange set up what a row starts from, and the others
// build the probes that judge what its command did.
class CommandTableTest : public SandboxTest {
protected:
  void SetUp() override {
    MSG stale;
    // A quit left in this thread's queue by an interface of an earlier test would end the message
    // loop of this one.
    PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    gui_ = std::make_unique<PageGui>(world_.App(), &jukebox_, L"");
    player().equalizer = &equalizer_;
    // Work that the interface posted while it was being made is finished first, so that it is not
    // taken for the effect of the first row.
    DrainQueues(*gui_);
  }
  // The interface goes first, while the jukebox, the player and the application object it was
  // given are still there.
  void TearDown() override { gui_.reset(); }

  ScriptedPlayer& player() { return jukebox_.player; }
  lumetra::IPlaylist* list() { return jukebox_.GetPlaylist(); }

  // The now-playing list of n entries, the given ones marked, and the player's state.
  void Scene(int n, bool radio, bool playing, int current, std::vector<int> marked = {}) {
    // Entries of the row before are dropped, so that the indexes and counts a row expects start
    // from nothing.
    list()->Clear();
    for (int i = 0; i < n; ++i) {
      // Only the address is made, in the sandbox; no file is written for it, so these entries suit
      // commands that do not have to open the track.
      lumetra::IMedia* media = lumetra::factory::CreateMedia(W(sandbox_.Path("t" + std::to_string(i) + ".mp3")));
      // The values follow the index, so a probe can tell which entry was used: entry 1 has the id
      // 101 and the title "Song 1".
      media->SetAttribute(L"TRACK_ID", std::to_wstring(100 + i), 0);
      media->SetAttribute(L"TITLE", L"Song " + std::to_wstring(i), 0);
      list()->Add(media);
    }
    // The marks are set after the list is filled, and each index must be below n because it is not
    // checked here.
    for (int i : marked) list()->GetMedia(i)->SetMark(true);
    player().radio = radio;
    player().playing = playing;
    // Scene always leaves the player unpaused, so a case that needs a paused one sets the flag
    // after calling it.
    player().paused = false;
    player().current = current;
    player().position = 0;
    // The records are emptied at the end, so they hold only what is asked of the player from here
    // on.
    player().calls.clear();
    equalizer_.calls.clear();
  }

  std::function<void(CommandGui&)> Arrange(int n, bool radio, bool playing, int current, std::vector<int> marked = {},
                                           int level = -1) {
    // Nothing happens yet: the row runs this later, when its turn comes. The arguments are copied
    // because they are gone by then.
    return [=, this](CommandGui& gui) {
      Scene(n, radio, playing, current, marked);
      gui.SetUserLevel(level);
    };
  }

  // The player was asked to do this.
  Probe PlayerDid(const std::wstring& call) {
    // A check returns an empty text for a pass and otherwise the words for the failure's message;
    // the probes below follow the same rule.
    return Check([this, call](CommandGui&) {
      return player().Called(call) ? std::string() : "the player was not asked " + Narrow(call);
    });
  }
  Probe PlayerDidNot(const std::wstring& call) {
    return Check([this, call](CommandGui&) {
      return !player().Called(call) ? std::string() : "the player was asked " + Narrow(call);
    });
  }
  Probe EntryAttribute(int index, const std::wstring& name, const std::wstring& value) {
    return Check([this, index, name, value](CommandGui&) {
      // The entry must exist, as the index is used unchecked. An attribute expected to be empty
      // shows that the command left that entry alone.
      std::wstring found = list()->GetMedia(index)->GetAttribute(name, 0);
      return found == value ? std::string()
                            : "entry " + std::to_string(index) + " " + Narrow(name) + " is " + Narrow(found);
    });
  }
  Probe Count(int expected) {
    return Check([this, expected](CommandGui&) {
      int n = list()->GetCount(true);
      return n == expected ? std::string() : "the list holds " + std::to_string(n);
    });
  }
  // A page message holding this text was sent (or held until the page is ready).
  Probe Page(const std::wstring& part) {
    return Check([this, part](CommandGui&) {
      return gui_->PageHas(part) ? std::string() : "no page message with " + Narrow(part);
    });
  }
  // The last radio track handed over for saving has this title.
  Probe Saved(const std::wstring& title) {
    return Check([this, title](CommandGui&) {
      // The same lock that guards the page messages guards the saved titles, which AddNetCommand
      // may be adding to from another thread.
      std::lock_guard<std::mutex> hold(gui_->pageLock);
      return !gui_->saved.empty() && gui_->saved.back() == title ? std::string() : "not saved: " + Narrow(title);
    });
  }
  // A posted command that needs a feeder: there when the feeder is, else nothing is posted.
  Probe PostedWithFeeder(CGui::GridIndex grid, Queue queue, const std::string& type) {
    return Check([grid, queue, type](CommandGui& gui) {
      bool posted = false;
      for (const PostedCommand& p : gui.Posted()) posted |= p.queue == queue && p.type == type;
      bool feeder = gui.GetFeeder(grid) != nullptr;
      // Passes when both are there or both are missing, so the row holds with or without the
      // feeder; a command posted without its feeder is as wrong as one left out.
      return posted == feeder ? std::string() : type + (feeder ? " not posted" : " posted without a feeder");
    });
  }

  // The order matters: the jukebox below is built from this world's real one, and members are
  // destroyed from the last to the first, so the world outlives all that uses it.
  GuiWorld world_;
  ScriptedJukebox jukebox_{world_.Jukebox()};
  RecordingEqualizer equalizer_;
  std::unique_ptr<PageGui> gui_;
  int shuffles_ = 0;
  // Kept as a member because one row connects it, a later row relies on it still counting, and the
  // end of the test disconnects it.
  boost::signals2::connection shuffleHook_;
};

// Runs every row on the one interface of the fixture. The rows pin how arguments are read: a
// volume of 50 reaches the player as 0.5 and a missing one as 0, the mode must be exactly "radio"
// to give mode 2, and mute switches on with "T" but not with "true".
TEST_F(CommandTableTest, PlayerAndPlaylistCommandsHaveTheirEffects) {
  // These two commands would call the service. Rows that post them hold them back, so the test
  // sees them in the queue while they are not run. The saving rows show the level that is needed:
  // 10 saves a radio track and 9 does not.
  const std::set<std::string> kService = {"CCommandRateTrack", "CCommandSaveRadioTrack"};
  // A row names a command, its attributes and its probes. One without an Arrange starts from the
  // list and player state that the row before it left, so moving such a row, or putting one before
  // it, can change what it meets.
  std::vector<CommandRow> rows = {
      // names are compared exactly
      CommandRow{L"playerplay", {}, {Nothing()}}.Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PLAYERNEXT", {}, {Nothing()}}.Arrange(Arrange(3, false, true, 0)),
      CommandRow{L"NoSuchCommand", {{L"a", L"1"}}, {Nothing()}},
      // playing
      CommandRow{L"PlayerPlay", {}, {Posted(Queue::kGui, "CCommandPlay"), PlayerDid(L"Play")}}.Arrange(
          Arrange(3, false, false, 0)),
      CommandRow{L"PlayerPlay", {}, {Nothing(), PlayerDidNot(L"Play")}}.Arrange(Arrange(3, true, false, 0, {}, -1)),
      CommandRow{L"PlayerPlay",
                 {},
                 {Posted(Queue::kGui, "CCommandSetStation"), Event(L"OnRadioTuning"), PlayerDid(L"PlayStation 77 Jazz"),
                  NotPosted(Queue::kGui, "CCommandPlay"),
                  Page(L"<command name=\"OnChangeStation\"><params><param name=\"sid\" value=\"77\"/>")}}
          .Arrange([this](CommandGui& gui) {
            // Radio, stopped, at level 1 and with a station known: play has to tune to that
            // station instead of posting a plain play. The row before, at level -1, does nothing,
            // and the row after, with radio already playing, posts the plain play.
            Scene(3, true, false, 0);
            gui.SetUserLevel(1);
            // The arguments are the name, the id and the preset; the id and name come back in
            // "PlayStation 77 Jazz", and the id again in the page message.
            gui.SetStation(L"Jazz", L"77", L"2");
          }),
      CommandRow{L"PlayerPlay", {}, {Posted(Queue::kGui, "CCommandPlay")}}.Arrange(Arrange(3, true, true, 0, {}, 1)),
      CommandRow{L"PlayerPause", {}, {Posted(Queue::kGui, "CCommandPause"), PlayerDid(L"Pause")}}.Arrange(
          Arrange(3, false, true, 0)),
      CommandRow{L"PlayerNext", {}, {Posted(Queue::kGui, "CCommandNext"), PlayerDid(L"Next")}}.Arrange(
          Arrange(3, false, true, 0)),
      CommandRow{L"PlayerPrev", {}, {Posted(Queue::kGui, "CCommandPrev"), PlayerDid(L"Previous")}}.Arrange(
          Arrange(3, false, true, 1)),
      CommandRow{L"PlayerNextVis", {}, {Posted(Queue::kGui, "CCommandNextVis"), Check([this](CommandGui&) {
                                          // Exactly one step is expected, which works because the
                                          // counter starts at zero with the fixture and no other
                                          // row of this table steps forward.
                                          return player().visualizer.next == 1 ? "" : std::string("no next effect");
                                        })}},
      CommandRow{L"PlayerPrevVis", {}, {Posted(Queue::kGui, "CCommandPrevVis"), Check([this](CommandGui&) {
                                          return player().visualizer.previous == 1 ? ""
                                                                                   : std::string("no previous effect");
                                        })}},
      CommandRow{L"PlayerVolume",
                 {{L"volume", L"50"}},
                 {Posted(Queue::kGui, "CCommandSetVolume"), PlayerDid(L"SetVolume 0.5")}}
          .Arrange(Arrange(3, false, true, 0)),
      CommandRow{L"PlayerVolume", {}, {PlayerDid(L"SetVolume 0")}}.Arrange(Arrange(3, false, true, 0)),
      CommandRow{L"PlayerSetMode",
                 {{L"mode", L"radio"}},
                 {PlayerDid(L"SetMode 2"), Event(L"OnPlayerMode", {{L"mode", L"radio"}})}}
          .Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PlayerSetMode",
                 {{L"mode", L"Radio"}},
                 {PlayerDid(L"SetMode 1"), Event(L"OnPlayerMode", {{L"mode", L"local"}})}}
          .Arrange(Arrange(3, true, false, 0)),
      CommandRow{L"PlayerMute",
                 {{L"mute", L"T"}},
                 {PlayerDid(L"SetMute 1"),
                  Page(L"<command name=\"Mute\"><params><param name=\"value\" value=\"true\"/></params></command>")}}
          .Arrange(Arrange(3, false, true, 0)),
      CommandRow{L"PlayerMute", {{L"mute", L"true"}}, {PlayerDid(L"SetMute 0")}}.Arrange(Arrange(3, false, true, 0)),
      CommandRow{L"PlayerEqualizer", {{L"on", L"F"}}, {Check([this](CommandGui&) {
                   // Switching the equalizer off means switching its bypass on. Comparing the
                   // whole list also catches a second, unwanted call.
                   return equalizer_.calls == std::vector<std::wstring>{L"bypass on"} ? ""
                                                                                      : std::string("not bypassed");
                 })}}
          .Arrange(Arrange(3, false, true, 0)),
      CommandRow{L"PlayerEqualizer", {}, {Check([this](CommandGui&) {
                   // Without the attribute the equalizer counts as switched on, so the bypass goes
                   // off.
                   return equalizer_.calls == std::vector<std::wstring>{L"bypass off"} ? "" : std::string("bypassed");
                 })}}
          .Arrange(Arrange(3, false, true, 0)),
      // rating and saving, only while radio plays; the service calls are held back
      CommandRow{L"PlayerRate",
                 {{L"rating", L"4"}},
                 {Posted(Queue::kNet, "CCommandRateTrack"), EntryAttribute(1, L"TRACK_RATING", L"4")}}
          .Arrange(Arrange(3, true, true, 1, {}, 1))
          .Hold(kService),
      CommandRow{L"FavTrackSettings",
                 {{L"rating", L"2"}, {L"index", L"0"}},
                 {Posted(Queue::kNet, "CCommandRateTrack"), EntryAttribute(0, L"TRACK_RATING", L"2")}}
          .Arrange(Arrange(3, true, true, 1, {}, 1))
          .Hold(kService),
      CommandRow{L"PlayerRate", {{L"rating", L"4"}}, {Nothing(), EntryAttribute(1, L"TRACK_RATING", L"")}}
          .Arrange(Arrange(3, false, true, 1, {}, 1))
          .Hold(kService),
      CommandRow{L"PlayerRate",
                 {{L"rating", L"5"}, {L"save", L"T"}},
                 {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Posted(Queue::kNet, "CCommandRateTrack"),
                  NoEvent(L"OnLibrarySaveRadioSong")}}
          .Arrange(Arrange(3, true, true, 1, {}, 10))
          .Hold(kService),
      CommandRow{L"PlayerRate",
                 {{L"rating", L"5"}, {L"save", L"T"}},
                 {NotPosted(Queue::kNet, "CCommandSaveRadioTrack"), Posted(Queue::kNet, "CCommandRateTrack")}}
          .Arrange(Arrange(3, true, true, 1, {}, 9))
          .Hold(kService),
      CommandRow{L"PlayerRateSelected",
                 {{L"rating", L"3"}},
                 {Posted(Queue::kNet, "CCommandRateTrack"), EntryAttribute(0, L"TRACK_RATING", L"3"),
                  EntryAttribute(1, L"TRACK_RATING", L""), EntryAttribute(2, L"TRACK_RATING", L"")}}
          .Arrange(Arrange(4, true, true, 1, {0, 2}, 1))
          .Hold(kService),
      CommandRow{L"PlayerRateSelected", {{L"rating", L"3"}}, {Nothing()}}.Arrange(
          Arrange(4, false, true, 3, {0, 2}, 1)),
      CommandRow{L"PlayerSave",
                 {{L"index", L"9"}},
                 {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Saved(L"Song 1"), Event(L"OnLibrarySaveRadioSong")}}
          .Arrange(Arrange(3, true, true, 1, {}, 10))
          .Hold(kService),
      CommandRow{L"PlayerSave",
                 {{L"rating", L"3"}, {L"index", L"2"}},
                 {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Saved(L"Song 2"), NoEvent(L"OnLibrarySaveRadioSong")}}
          .Arrange(Arrange(3, true, true, 1, {}, 10))
          .Hold(kService),
      CommandRow{L"PlayerSave", {}, {Nothing()}}.Arrange(Arrange(3, true, true, 1, {}, 9)).Hold(kService),
      // the now-playing list
      CommandRow{L"PlaylistAdd", {}, {Nothing()}},
      CommandRow{L"PlaylistCreate", {}, {Nothing()}},
      CommandRow{L"PlaylistTransfer", {}, {Nothing()}},
      CommandRow{L"PlaylistClear",
                 {},
                 {Posted(Queue::kGui, "CCommandClearPlaylist"), Event(L"OnPlaylistClear"), Event(L"OnPlaylistMetrics"),
                  Count(0)}}
          .Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PlaylistClear", {}, {Nothing(), Count(3)}}.Arrange(Arrange(3, true, false, 0)),
      CommandRow{
          L"PlaylistCurrent", {}, {PlayerDid(L"SetMode 1"), Event(L"OnPlaylistMetrics", {{L"num_tracks", L"3"}})}}
          .Arrange(Arrange(3, true, false, 0)),
      CommandRow{L"PlaylistDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedPlaylistTracks")}},
      CommandRow{L"PlaylistPlaySelected",
                 {},
                 {Posted(Queue::kGui, "CCommandSetCurrent"), Posted(Queue::kGui, "CCommandPlay"), PlayerDid(L"Play")}}
          .Arrange(Arrange(3, false, false, 2)),
      CommandRow{
          L"PlaylistRepeat", {{L"repeat", L"T"}}, {Posted(Queue::kGui, "CCommandRepeat"), PlayerDid(L"SetRepeat 1")}},
      CommandRow{L"PlaylistRepeat", {}, {PlayerDid(L"SetRepeat 0")}}.Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PlaylistRename",
                 {{L"fromplaylist", L"a"}, {L"toplaylist", L"b"}},
                 {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandPlaylistRename")}}
          .Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PlaylistSendToDevice", {}, {Event(L"OnGotoDeviceLibrary")}}.Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PlaylistShuffle", {}, {Check([this](CommandGui&) {
                   // The list's signal is counted instead of comparing orders, since a shuffle of
                   // five entries can by chance leave them as they were.
                   return shuffles_ == 1 ? "" : std::string("not shuffled");
                 })}}
          .Arrange([this](CommandGui& gui) {
            // Arrange only returns a function, so it is called here at once to set the scene
            // before the counter is prepared.
            Arrange(5, false, false, 0)(gui);
            shuffles_ = 0;
            // The connection outlives this row; the next shuffle row uses it again and must not
            // connect a second time, or each shuffle would count twice.
            shuffleHook_ = list()->OnShuffle.connect([this](const std::vector<int>&) { ++shuffles_; });
          }),
      CommandRow{L"PlaylistShuffle", {}, {Check([this](CommandGui&) {
                   return shuffles_ == 0 ? "" : std::string("shuffled");
                 })}}
          .Arrange([this](CommandGui& gui) {
            // In radio mode the list must stay as it is. The hook of the row before is still
            // connected, so a shuffle would show as a count of 1.
            Arrange(5, true, false, 0)(gui);
            shuffles_ = 0;
          }),
      CommandRow{L"PlaylistSaveDefault", {}, {Check([this](CommandGui& gui) {
                   std::vector<std::wstring> saved;
                   lumetra::file::LoadFileToStringVec(gui.GetApp()->GetAppDataFile(L"playlist.default"), saved);
                   // The scene has two entries, so two lines are expected, and the second must be
                   // the address of t1.mp3; this checks the order as well as the number.
                   return saved.size() == 2 && saved[1] == W(sandbox_.Path("t1.mp3")) ? "" : std::string("not saved");
                 })}}
          .Arrange(Arrange(2, false, false, 0)),
      // saving needs a name and entries, and never in radio mode
      CommandRow{L"PlaylistSave", {{L"playlist", L""}}, {Nothing()}}.Arrange(Arrange(3, false, false, 0)),
      CommandRow{L"PlaylistSave", {{L"playlist", L"Mix"}}, {Nothing()}}.Arrange(Arrange(0, false, false, -1)),
      CommandRow{L"PlaylistSave", {{L"playlist", L"Mix"}}, {Nothing()}}.Arrange(Arrange(3, true, false, 0)),
      CommandRow{L"PlaylistSaveAs", {{L"playlist", L"Mix"}}, {NoEvent(L"OnLibraryPlaylistAdded")}}.Arrange(
          Arrange(3, true, false, 0)),
      // "save as" passes an empty name and an empty list on to the playlists feeder
      CommandRow{L"PlaylistSaveAs", {}, {Event(L"OnLibraryPlaylistAdded")}}.Arrange(Arrange(0, false, false, -1)),
      // an answer nobody asked for answers nothing
      CommandRow{L"UsbRecoveryStart", {{L"recover", L"T"}}, {Nothing()}},
      CommandRow{L"Settings", {{L"DefaultPlayerForMP3", L"T"}}, {Check([](CommandGui&) {
                   // The skin's name for the setting differs from the stored one. The fallback is
                   // false, so a setting that was not written fails the row.
                   return lumetra::settings::CUserSettings().FindBool(L"FileAssociationMP3", false)
                              ? std::string()
                              : std::string("not stored");
                 })}},
      // the skin's commands also come from the command line
      CommandRow{L"PlayerVolume",
                 {{L"volume", L"20"}},
                 {Posted(Queue::kGui, "CCommandSetVolume"), PlayerDid(L"SetVolume 0.2")}}
          .Arrange(Arrange(3, false, true, 0))
          .Exported(),
      CommandRow{L"playervolume", {{L"volume", L"20"}}, {PlayerDidNot(L"SetVolume 0.2")}}
          .Arrange(Arrange(3, false, true, 0))
          .Exported(),
  };
  for (const CommandRow& row : rows) {
    try {
      // EXPECT and the catch below keep one bad row from ending the loop: the remaining rows still
      // run, and the failure names the command that threw.
      EXPECT_TRUE(RunCommandRow(*gui_, row));
    } catch (const lumetra::err::CException& e) {
      ADD_FAILURE() << Narrow(row.command) << " threw " << Narrow(e.GetErrorString());
    }
  }
  // The hook's function writes to the fixture, so it is cut off as soon as no row needs it.
  shuffleHook_.disconnect();
}

TEST_F(CommandTableTest, AnEmptyCommandNameThrowsAndAMissingEqualizerNamesItself) {
  GuiLib::CPropBag bag;
  // An empty name is an error to the caller, unlike an unknown one, which the table above shows
  // being passed over without effect.
  EXPECT_THROW(gui_->GuiEventOnExecuteCommand(L"", bag), lumetra::err::CException);
  // Takes away what SetUp provided, for this test alone, since each test gets a fixture of its
  // own.
  player().equalizer = nullptr;
  try {
    gui_->GuiEventOnExecuteCommand(L"PlayerEqualizer", bag);
    // Reached only when the command did not throw; without this line the test would then pass
    // without having checked anything.
    ADD_FAILURE() << "no throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorString().find(L"bad eq. ptr."), std::wstring::npos);
  }
}

}  // namespace

namespace {

// The GUI commands themselves, posted to the "gui" queue as the handlers, the feeders and the
// main program post them.
TEST_F(CommandTableTest, TheGuiCommandsDoWhatTheyAreFor) {
  using namespace lumetra::cmd;
  // The file's name without its extension is what the list is expected to be called later, "mix".
  // The two tracks it names are never written, so adding them must not depend on their being
  // there.
  std::string m3u = sandbox_.Path("mix.m3u");
  WriteFile(m3u, sandbox_.Path("m1.mp3") + "\n" + sandbox_.Path("m2.mp3") + "\n");
  // Looks through all the events of that name recorded so far and compares the value as text, so
  // it suits values the bag keeps as strings. An event without the key is passed over.
  auto eventHas = [this](const std::wstring& name, const std::wstring& key, const std::wstring& value) {
    for (const GuiLib::CPropBag& bag : gui_->EventsNamed(name)) {
      const std::wstring* found = bag.GetStringPtr(key);
      if (found && *found == value) return true;
    }
    return false;
  };
  // Compares the complete record, in order, so an extra call fails as well as a missing one; the
  // message then lists what was really called.
  auto calls = [this](std::vector<std::wstring> expected) {
    return player().calls == expected ? std::string() : "calls were " + [this] {
      std::string text;
      for (const std::wstring& c : player().calls) text += " [" + Narrow(c) + "]";
      return text;
    }();
  };
  // A case runs from left to right: arrange sets the scene, make builds the commands, and check
  // returns an empty text when all is well. The commands are created with new and not deleted
  // here; they are handed to the interface.
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::function<std::vector<CCommand*>(CGui*)> make;
    std::function<std::string()> check;
  } cases[] = {
      {"two commands of one class both run, in order", [this] { Scene(3, false, true, 0); },
       [](CGui* g) {
         // Both volumes must arrive: the queue may not drop the first command because a newer one
         // of the same class is waiting.
         return std::vector<CCommand*>{new CCommandSetVolume(g, 0.25), new CCommandSetVolume(g, 0.5)};
       },
       [&] {
         return calls({L"SetVolume 0.25", L"SetVolume 0.5"});
       }},
      {"a lumetra web command plays nothing", [this] { Scene(3, false, true, 0); },
       [](CGui* g) {
         // The name in the address becomes the page command, and the rest of the query its
         // parameters: view=library turns into a param element with that name and value.
         return std::vector<CCommand*>{
             new CCommandAddAndPlay(g, L"lumetra://command=WebCommand?name=SetView&view=library", false)};
       },
       [&] {
         // Each part adds its own words when it fails and nothing when it holds, so a failure
         // names everything that is wrong at once.
         return calls({}) + (list()->GetCount(true) == 3 ? "" : " the list changed") +
                (gui_->PageHas(
                     L"<command name=\"SetView\"><params><param name=\"view\" value=\"library\"/></params></command>")
                     ? ""
                     : " the page was not told");
       }},
      {"another lumetra address does nothing at all", [this] { Scene(3, false, true, 0); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandAddAndPlay(g, L"lumetra://other", true)}; },
       [&] { return calls({}) + (list()->GetCount(true) == 3 ? "" : " the list changed"); }},
      {"the web command among two entries is media", [this] { Scene(3, false, true, 0); },
       [this](CGui* g) {
         // Given in a list with another entry, the web address is not run as a command; the player
         // is started as for ordinary media.
         return std::vector<CCommand*>{new CCommandAddAndPlay(
             g, std::vector<std::wstring>{L"lumetra://command=WebCommand?name=SetView", W(sandbox_.Path("x.mp3"))},
             false)};
       },
       [&] {
         // Three entries were there, so the first new one has index 3. The count of 4 means that
         // one of the two addresses was added.
         return calls({L"SetMode 1", L"Stop", L"PlayAt 3"}) + (list()->GetCount(true) == 4 ? "" : " not added");
       }},
      {"clear on a playing list starts at the first new entry", [this] { Scene(3, false, true, 1); },
       [this](CGui* g) { return std::vector<CCommand*>{new CCommandAddAndPlay(g, W(sandbox_.Path("y.mp3")), true)}; },
       [&] {
         // The three old entries are gone and the new one is alone. After a clear the player is
         // asked for -1 and not for an index in the list.
         return calls({L"SetMode 1", L"Stop", L"PlayAt -1"}) + (list()->GetCount(true) == 1 ? "" : " not replaced") +
                (eventHas(L"OnPlaylistClear", L"fire.event", L"OnPlaylistClear") ? "" : " no clear event");
       }},
      {"a playlist file names the list and adds its entries", [this] { Scene(0, false, false, -1); },
       [&](CGui* g) { return std::vector<CCommand*>{new CCommandAddAndPlay(g, W(m3u), false)}; },
       [&] {
         return std::string(list()->GetCount(true) == 2 ? "" : "the entries were not added") +
                (eventHas(L"OnPlaylistChange", L"playlist", L"mix") ? "" : " the list was not named");
       }},
      {"Add expands and switches to local mode", [this] { Scene(1, true, false, 0); },
       [&](CGui* g) {
         // One entry was there; the playlist file gives two, the track one and the unknown type
         // none: 1 + 2 + 1 = 4.
         return std::vector<CCommand*>{new CCommandAdd(g, {W(m3u), W(sandbox_.Path("z.mp3")), L"nothing.xyz"})};
       },
       [&] { return calls({L"SetMode 1"}) + (list()->GetCount(true) == 4 ? "" : " not added"); }},
      {"Execute runs the skin command with its pairs", [this] { Scene(3, false, true, 0); },
       [](CGui* g) {
         // The first word is the command and the others are taken in pairs, so volume becomes 30
         // and the last word, which has no partner, is left out.
         return std::vector<CCommand*>{new CCommandExecute(g, {L"PlayerVolume", L"volume", L"30", L"trailing"})};
       },
       [&] { return calls({L"SetVolume 0.3"}); }},
      {"Next of a track that may not be skipped is denied",
       [this] {
         Scene(3, true, true, 1);
         // The attribute is put on entry 1 because that is the current one; the denial depends on
         // the track being left, not on the one to come.
         list()->GetMedia(1)->SetAttribute(L"SKIP", L"false", 0);
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandNext(g)}; },
       [&] { return calls({}) + (gui_->EventsNamed(L"OnPlayerNextDenied").empty() ? " not denied" : ""); }},
      {"Next paused on the last local entry wraps",
       [this] {
         // Entry 2 is the last of three. Paused, the command cannot just ask the player for its
         // next track but stops, selects entry 0 and plays.
         Scene(3, false, false, 2);
         player().paused = true;
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandNext(g)}; },
       [&] {
         return calls({L"Stop", L"SetCurrentIndex 0", L"Play"});
       }},
      {"Prev early in a track goes back",
       [this] {
         Scene(3, false, true, 1);
         // Only the position differs between this case and the next: at 3 the player is asked for
         // the previous track, at 12 the same track is stopped and started again. The limit lies
         // somewhere between the two.
         player().position = 3;
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandPrev(g)}; }, [&] { return calls({L"Previous"}); }},
      {"Prev later in a track starts it again",
       [this] {
         Scene(3, false, true, 1);
         player().position = 12;
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandPrev(g)}; },
       [&] {
         return calls({L"Stop", L"Play"});
       }},
      {"Prev paused on the first of five wraps to the last",
       [this] {
         Scene(5, false, false, 0);
         player().paused = true;
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandPrev(g)}; },
       [&] {
         // The reverse of the wrap above: from entry 0 of five, going back leads to index 5 - 1 =
         // 4.
         return calls({L"Stop", L"SetCurrentIndex 4", L"Play"});
       }},
      {"SetCurrent beyond the list selects the first", [this] { Scene(3, false, false, 1); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandSetCurrent(g, 7)}; },
       [&] { return calls({L"SetCurrentIndex 0"}); }},
      {"SetCurrent on an empty list selects none", [this] { Scene(0, false, false, -1); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandSetCurrent(g, 0)}; },
       [&] { return calls({L"SetCurrentIndex -1"}); }},
      {"Replay plays the last entry", [this] { Scene(4, true, false, 0); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandReplay(g)}; },
       [&] { return calls({L"PlayAt 3"}) + (gui_->EventsNamed(L"OnPlaylistMetrics").empty() ? " no metrics" : ""); }},
      {"SetStation tunes in radio mode", [this] { Scene(0, false, false, -1); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandSetStation(g, L"Jazz", L"77", L"3")}; },
       [&] {
         // The order counts: the mode is switched first, then the index is set to 0, although the
         // list is empty, and last the station is played.
         return calls({L"SetMode 2", L"SetCurrentIndex 0", L"PlayStation 77 Jazz"}) +
                (gui_->GetStationId() == L"77" && gui_->GetStationPreset() == L"3" ? "" : " not stored") +
                (gui_->EventsNamed(L"OnRadioTuning").empty() ? " no tuning event" : "");
       }},
      {"UpdateStation in radio mode leaves the mode", [this] { Scene(2, true, true, 0); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandUpdateStation(g, L"Rock", L"8", L"", L"true")}; },
       [&] { return calls({L"UpdateStation 8 Rock"}) + (gui_->GetStationName() == L"Rock" ? "" : " not stored"); }},
      {"StopPlayback stops only the control", [this] { Scene(2, true, true, 0); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandStopPlayback(g)}; },
       [&] { return calls({L"StopMedia"}); }},
      {"DeletePlaylistUrl removes every entry of the address, case counted",
       [this] {
         // Start from an empty list, because the four entries added next are counted exactly.
         Scene(0, false, false, -1);
         // Three entries are equal and one differs only in case. Two of the equal ones lie side by
         // side, which would show a loop that steps over the entry after one it has removed.
         for (const char* name : {"same.mp3", "same.mp3", "SAME.mp3", "same.mp3"})
           list()->Add(lumetra::factory::CreateMedia(W(sandbox_.Path(name))));
       },
       [this](CGui* g) {
         return std::vector<CCommand*>{new CCommandDeletePlaylistUrl(g, W(sandbox_.Path("same.mp3")))};
       },
       [&] {
         return list()->GetCount(true) == 1 && list()->GetMedia(0)->GetUrl() == W(sandbox_.Path("SAME.mp3"))
                    ? ""
                    : std::string("wrong entries left");
       }},
      {"ClearPlaylist empties the list and tells the skin", [this] { Scene(3, false, false, 0); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandClearPlaylist(g)}; },
       [&] {
         // The change event carries an empty playlist name, which tells the skin that the list no
         // longer has one.
         return std::string(list()->GetCount(true) == 0 ? "" : "not cleared") +
                (eventHas(L"OnPlaylistChange", L"playlist", L"") ? "" : " no change event");
       }},
      {"a skin event from a bag takes its own name", [] {},
       [](CGui* g) {
         GuiLib::CPropBag bag;
         // The bag arrives with another event's name in it, as one does that is passed on from an
         // earlier event. The command's name must replace it, while the pair beside it is kept.
         bag.SetString(L"fire.event", L"A");
         bag.SetString(L"k", L"v");
         return std::vector<CCommand*>{new CCommandSkinEvent(g, L"B", bag)};
       },
       [&] {
         return eventHas(L"B", L"k", L"v") && gui_->EventsNamed(L"A").empty() ? "" : std::string("not fired as B");
       }},
      {"skin events of every value type", [] {},
       [](CGui* g) {
         return std::vector<CCommand*>{
             new CCommandSkinEvent(g, L"I", L"n", 5), new CCommandSkinEvent(g, L"T", L"b", true),
             new CCommandSkinEvent(g, L"D", L"r", 2.5), new CCommandSkinEvent(g, L"C", L"s", L"text")};
       },
       [&] {
         // In the bag the number 5 reads back as the text "5" and true as "T", so these can be
         // compared as strings; the fraction is read through GetDouble instead.
         return eventHas(L"I", L"n", L"5") && eventHas(L"T", L"b", L"T") && eventHas(L"C", L"s", L"text") &&
                        [&] {
                          double r = 0;
                          auto bags = gui_->EventsNamed(L"D");
                          // 2.5 has an exact binary form, so comparing with == is sound here; a
                          // value such as 0.1 would not be as good a choice.
                          return !bags.empty() && bags.back().GetDouble(L"r", r) && r == 2.5;
                        }()
                    ? ""
                    : std::string("a value is wrong");
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    // What the arranging set off is run to its end and then wiped from the record, so that check
    // sees only the calls made by the case's own commands.
    DrainQueues(*gui_);
    player().calls.clear();
    // All commands of a case are posted before the queues are drained, so they wait there
    // together; the case of the two volumes depends on it.
    for (CCommand* command : c.make(gui_.get())) gui_->AddGuiCommand(command);
    DrainQueues(*gui_);
    EXPECT_EQ(c.check(), "") << c.label;
  }
}

// A reset given while nobody is signed in is made at the next sign-in, and only then.
TEST_F(CommandTableTest, AnAccountResetWaitsForTheNextSignIn) {
  // Start with nobody signed in, so that the reset has to be kept for later.
  gui_->SetUserLevel(-1);
  // the main program's switch, posted before the sign-in completed
  auto count = [this] {
    // Counts every posting so far, so the numbers below are totals: 1 is the posting made here,
    // and 2 means that the interface posted it once more by itself.
    int n = 0;
    for (const PostedCommand& p : gui_->Posted()) n += p.type == "CCommandResetAccount";
    return n;
  };
  gui_->AddGuiCommand(new lumetra::cmd::CCommandResetAccount(gui_.get()));
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 1);
  // Set only now, because the first command had to run in order to be remembered. From here on a
  // repeated one is still recorded as posted but does nothing.
  gui_->held = {"CCommandResetAccount"};  // the service is not there: the reset itself is not run
  gui_->SetUserLevel(0);
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 1) << "level 0 is nobody signed in";
  // The change from 0 to 1 is the sign-in, and it must bring the total from 1 to 2.
  gui_->SetUserLevel(1);
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 2) << "the held reset runs at the sign-in";
  // Another change of level while signed in must not post it again: the reset was used up by the
  // sign-in.
  gui_->SetUserLevel(2);
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 2) << "once";
}

}  // namespace

namespace {

// Without a sound device the control tells of it while the track plays on in silence: the user
// hears of it, but the track is not skipped (in radio mode that would use up one of the user's
// skips) and the run of failures does not grow.
TEST_F(SandboxTest, APlayErrorWhileTheTrackPlaysOnSkipsNothing) {
  // Set before the world is made and, as the first object here, undone after the world and its
  // player have gone.
  lumetra::testing::ScopedEnv sink("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  std::vector<std::string> files = {sandbox_.Path("a.mp3"), sandbox_.Path("b.mp3")};
  // Real files are needed because the real player decodes them. There are two, so that a wrong
  // skip would have a track to go to.
  for (const std::string& file : files) ASSERT_TRUE(MakeTone(file, "libmp3lame -b:a 128k", 4.0, 440));
  GuiWorld world;
  auto gui = MakeCommandGui(world);
  ASSERT_NE(gui, nullptr);
  gui->GetPlaylist()->AddGroup({W(files[0]), W(files[1])});
  gui->GetPlayer()->PlayAt(0);
  // The error comes while messages are being handled, so the test has to pump and cannot simply
  // sleep until it is there.
  ASSERT_TRUE(PumpUntil([&] { return !gui->EventsNamed(L"OnPlayerError").empty(); }));
  // Lets the reactions to the error be posted and run first; looking at the queue sooner could
  // miss a skip that was still on its way.
  DrainQueues(*gui);
  std::wstring message = *gui->EventsNamed(L"OnPlayerError").front().GetStringPtr(L"message");
  EXPECT_NE(message.find(L"No sound device"), std::wstring::npos) << Narrow(message);
  for (const PostedCommand& posted : gui->Posted()) {
    EXPECT_NE(posted.type, "CCommandSkip");
    EXPECT_NE(posted.type, "CCommandStop");
  }
  // The first track is still the current one, which also rules out a change made without either of
  // the two commands.
  EXPECT_EQ(gui->GetPlayer()->GetCurrentIndex(), 0);
  EXPECT_NE(world.DiagLog().find("play error: error description = No sound device"), std::string::npos);
  // The track is still playing in silence, so it is stopped, and what that posts is run, before
  // the interface and then the world are destroyed.
  gui->GetPlayer()->Stop();
  DrainQueues(*gui);
}

}  // namespace

namespace {

// Jobs handed to the job manager when the library feeder is there; none without it.
Probe JobsWithFeeder() {
  return Check([](CommandGui& gui) {
    bool jobs = gui.GetJobMgr()->GetTotals(nullptr, nullptr, nullptr, nullptr) > 0;
    bool feeder = gui.GetFeeder(CGui::kLibrary) != nullptr;
    // Passes when both are there or both are missing; otherwise the message says which of the two
    // stood alone.
    return jobs == feeder ? std::string() : feeder ? "no job" : "a job without a feeder";
  });
}

TEST_F(CommandTableTest, LibraryCommandsHaveTheirEffects) {
  std::string folder = sandbox_.Path("music");
  std::filesystem::create_directories(folder + "/sub");
  // One track at the top, one in a subfolder and a file that is no music. Their contents are a few
  // letters, as no row plays them.
  for (const char* name : {"a.mp3", "notes.txt", "sub/c.mp3"}) WriteFile(folder + "/" + name, "ID3");
  // Choosers are given their answers beforehand through the test hooks, since a real one would
  // wait for a person. An empty path stands for a cancelled folder chooser and an empty list for a
  // cancelled file chooser.
  std::vector<CommandRow> rows = {
      CommandRow{L"LibraryAddFolder", {{L"parent", L"JukeboxWindow"}, {L"title", L"Add a folder"}}, {JobsWithFeeder()}}
          .Arrange([&](CommandGui&) { LumetraFolderDialogSetAnswers({W(folder)}); }),
      // a cancelled chooser adds nothing
      CommandRow{L"LibraryAddFolder", {}, {Nothing()}}.Arrange(
          [](CommandGui&) { LumetraFolderDialogSetAnswers({L""}); }),
      // a cancelled chooser hands no add job over (the folder's job still refreshes the grid)
      CommandRow{
          L"LibraryAddFiles", {{L"title", L"Add files"}, {L"filter", L"Music:*.mp3"}}, {Check([](CommandGui& gui) {
            return gui.GetJobMgr()->CountPendingAdds() == 0 ? std::string() : std::string("an add job");
          })}}
          .Arrange([](CommandGui&) { LumetraFileDialogSetAnswers({}); }),
      CommandRow{L"LibraryCollapseAll", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandRowAction")}},
      CommandRow{L"LibraryExpandAll", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandRowAction")}},
      CommandRow{L"LibraryDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedLibraryTracks")}},
      CommandRow{L"LibraryDeletePlaylist", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedLibraryPlaylists")}},
      CommandRow{L"LibraryShowLocation", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandShowLocation")}},
      CommandRow{L"ShufflePlayAll", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandShufflePlayAll")}},
      // the answers of the add-files offer and of the radio-track deletion
      CommandRow{L"AddFilesSettings", {{L"ManuallyAddFiles", L"F"}, {L"ScanDrives", L"F"}}, {Nothing()}},
      CommandRow{L"AddFilesSettings", {{L"ManuallyAddFiles", L"T"}}, {Check([](CommandGui& gui) {
                   // The file chooser is set to return nothing, so asking to add files by hand
                   // must leave no add job behind.
                   return gui.GetJobMgr()->CountPendingAdds() == 0 ? std::string() : std::string("an add job");
                 })}}
          .Arrange([](CommandGui&) { LumetraFileDialogSetAnswers({}); }),
      CommandRow{L"DeleteRadioTracksSettings", {}, {JobsWithFeeder()}},
      CommandRow{L"SetSearchText",
                 {{L"text", L"jazz"}},
                 {PostedWithFeeder(CGui::kLibrary, Queue::kGui, "CCommandSetSearchText")}},
      CommandRow{L"SetSearchText",
                 {{L"text", L"jazz"}, {L"browser", L"T"}},
                 {Page(L"<command name=\"Search\"><params><param name=\"search-text\" value=\"jazz\"/>")}},
      CommandRow{L"ViewAlbumArt", {}, {Page(L"<command name=\"AlbumArt\"><params>")}}.Arrange(
          Arrange(2, false, true, 0)),
  };
  for (const CommandRow& row : rows) {
    try {
      // As in the player's table, a failing or throwing row is reported under its command's name
      // and the loop goes on.
      EXPECT_TRUE(RunCommandRow(*gui_, row));
    } catch (const lumetra::err::CException& e) {
      ADD_FAILURE() << Narrow(row.command) << " threw " << Narrow(e.GetErrorString());
    }
  }
}

// Records on which thread each dialog opened, with its bag.
class DialogGui : public CommandGui {
public:
  using CommandGui::CommandGui;
  // The bag and the thread are noted under one lock, so the same position in both lists belongs to
  // the same dialog. The lock is released before the call goes on, which may take its own.
  void ShowDialog(GuiLib::CPropBag& bag) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      bags.push_back(bag);
      onGuiThread.push_back(lumetra::thread::IsGuiThread());
    }
    CommandGui::ShowDialog(bag);
  }
  std::mutex lock;
  std::vector<GuiLib::CPropBag> bags;
  std::vector<bool> onGuiThread;
};

TEST_F(SandboxTest, EachDialogOpensOnTheGuiThreadWithItsAttributes) {
  GuiWorld world;
  MSG stale;
  PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  // Declared after the world, so it is destroyed before the application object and jukebox it
  // uses. This test takes the real jukebox, since no player state matters to it.
  DialogGui gui(world.App(), world.Jukebox(), L"");
  using Opener = std::function<void(CGui&)>;
  using namespace lumetra::cmd;
  // A row opens its dialog either through the interface's own method or through a posted command,
  // and both must end in ShowDialog with the given id and attributes.
  struct Row {
    Opener open;
    const wchar_t* id;
    Attributes attributes;
  } rows[] = {
      {[](CGui& g) { g.ShowAddFileSettings(); }, L"AddFileSettings", {}},
      {[](CGui& g) { g.ShowDeleteRadioTracksSettings(); }, L"DeleteRadioTracksSettings", {}},
      {[](CGui& g) { g.ShowDeviceStationManagerSettings(); }, L"DeviceStationManagerSettings", {}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerSettings(); }, L"DeviceLibraryManagerSettings", {}},
      {[](CGui& g) { g.ShowDeviceLibraryPlaylistsManagerSettings(); }, L"DeviceLibraryPlaylistsManagerSettings", {}},
      {[](CGui& g) { g.ShowDeviceStationManagerFull(); }, L"DeviceStationManagerFullDiag", {}},
      {[](CGui& g) { g.ShowDeviceStationManagerHelp(); }, L"DeviceStationManagerHelpDiag", {}},
      {[](CGui& g) { g.ShowDeviceStationManagerSave(); }, L"DeviceStationManagerSaveDiag", {}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerFull(L"3.5 GB"); },
       L"DeviceLibraryManagerFullDiag",
       {{L"device_capacity", L"3.5 GB"}}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerHelp(); }, L"DeviceLibraryManagerHelpDiag", {}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerSave(); }, L"DeviceLibraryManagerSaveDiag", {}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerPortableMustSync(); }, L"DeviceLibraryManagerPortableMustSyncDiag", {}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerWindowsMediaVersion(); },
       L"DeviceLibraryManagerWindowsMediaVersionDiag",
       {}},
      {[](CGui& g) { g.ShowDeviceLibraryManagerConnectFailed(); }, L"DeviceLibraryManagerConnectFailedDiag", {}},
      {[](CGui& g) { g.ShowTimeoutSettings(); }, L"TimeoutSettings", {}},
      {[](CGui& g) { g.ShowUsbRecovery(); }, L"UsbRecovery", {}},
      // the commands the feeders post
      {[](CGui& g) { g.AddGuiCommand(new CCommandLibraryScanAddFiles(&g)); }, L"AddFileSettings", {}},
      {[](CGui& g) { g.AddGuiCommand(new CCommandConfirmDeleteRadioTracks(&g)); }, L"DeleteRadioTracksSettings", {}},
      {[](CGui& g) { g.AddGuiCommand(new CCommandDeviceLibraryManagerFull(&g, L"12")); },
       L"DeviceLibraryManagerFullDiag",
       {{L"device_capacity", L"12"}}},
      {[](CGui& g) { g.AddGuiCommand(new CCommandDeviceLibraryManagerPortableMustSync(&g, L"ignored")); },
       L"DeviceLibraryManagerPortableMustSyncDiag",
       {}},
  };
  // Each dialog is opened twice, once from this thread, which is the GUI thread, and once from a
  // worker; both times it must appear on the GUI thread.
  for (bool fromWorker : {false, true}) {
    for (const Row& row : rows) {
      // The number of dialogs so far, so that the wait below is for a new one and is not satisfied
      // by those of earlier rows.
      size_t before = gui.bags.size();
      if (fromWorker) {
        std::thread worker([&] { row.open(gui); });
        // While this thread waits here it handles no messages, so a call from a worker must return
        // without waiting for its dialog; one that waited would hang the test.
        worker.join();
      } else {
        row.open(gui);
      }
      // The request reaches this thread as a message, so the dialog opens only while it pumps.
      // ASSERT ends the test, because without a new bag the checks below would read an old one.
      ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::mutex> hold(gui.lock);
        return gui.bags.size() > before;
      })) << Narrow(row.id);
      std::lock_guard<std::mutex> hold(gui.lock);
      // A reference into the list, good only while the lock is held: another dialog could make the
      // list grow and move its bags.
      const GuiLib::CPropBag& bag = gui.bags.back();
      EXPECT_EQ(*bag.GetStringPtr(L"fire.event"), L"Dialog") << Narrow(row.id);
      EXPECT_EQ(*bag.GetStringPtr(L"id"), row.id);
      EXPECT_TRUE(BagHolds(bag, row.attributes)) << Narrow(row.id);
      EXPECT_TRUE(gui.onGuiThread.back()) << Narrow(row.id) << (fromWorker ? " from a worker" : "");
    }
  }
  // the station manager's capacity is the service's number
  for (const GuiLib::CPropBag& bag : gui.bags)
    if (*bag.GetStringPtr(L"id") == L"DeviceStationManagerSettings") {
      // Only its presence is checked, as the number is not this test's to know. Both rounds opened
      // this dialog, so the loop finds it twice.
      EXPECT_NE(bag.GetStringPtr(L"device_capacity"), nullptr);
    }
}

}  // namespace
