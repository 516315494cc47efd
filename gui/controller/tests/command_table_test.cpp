// The skin command table: one table of rows, in named groups, drives every command name of the
// program's table with its bag through the delivered Slate skin (an "execute.command" action to
// its application object, or the command line's "-execute") and checks its effect: the posted
// command, skin event, dialog, page message, opened address, or the state of the player, the
// now-playing list, a feeder or the test's radio service. Names are compared exactly: one that
// differs only in case is ignored. A check reads the program's own table, so that a command
// added to it without rows fails.
#include "gui/controller/commands/SignInCommands.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumetra::testing {

namespace {

// Rows whose name is no command on purpose: an unknown name is ignored.
const std::set<std::wstring> kUnknownNames = {L"NoSuchCommand"};

// Folds one wchar_t at a time with the C locale's rules. It serves only to pair a row's name with
// a program name that differs in case alone; the commands themselves are matched exactly, so a
// folded name must not be used to look one up.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

// Builds the rows afresh on each call, and the call has side effects: it reads Panel() and writes
// a page into the sandbox, so it belongs after Start(). Many probes and arrangers capture this, so
// the rows must not outlive the fixture. Within a group the rows share one world and run on what
// earlier rows left behind, so moving, adding or removing a row can change what the ones after it
// see.
std::vector<CommandGroup> CommandTableTest::Table() {
  // The two net-queue commands that rating and saving lead to. Rows pass this set to Hold, so they
  // can look for the posted command and the change in the list while the call to the service is
  // held back.
  const std::set<std::string> kService = {"CCommandRateTrack", "CCommandSaveRadioTrack"};

  // ---- browser
  std::wstring window = std::to_wstring(static_cast<int>(reinterpret_cast<intptr_t>(Panel())));
  std::string page = sandbox_.Path("panel.html");
  WriteFile(page, "<html><body>panel</body></html>");
  std::wstring pageUrl = L"file://" + Wide(page);
  // A slot shared by one row's arranger, which stores the browser pointer just before the command,
  // and its check, which compares against it afterwards. Both run long after Table() has returned,
  // so a captured reference to a local would dangle; the shared pointer keeps the slot alive as
  // long as either lambda.
  auto first = std::make_shared<lumetra::IBrowser*>(nullptr);
  // Like the other checks here, it reports success as an empty string and failure as the text to
  // print. The name is captured by value because the argument is usually a temporary that is gone
  // by the time the check runs.
  auto named = [](const std::wstring& name) {
    return Check([name](CommandGui& gui) -> std::string {
      return gui.GetNamedBrowser(name) ? "" : "no browser named " + Narrow(name);
    });
  };

  // ---- portable device
  auto setTrue = [](const wchar_t* setting) {
    // Makes an arranger that puts a first-run flag back to true, so that a manager which has been
    // shown already opens its settings dialog once more. Only the pointer is captured, so pass a
    // string literal or other text that outlives the table.
    return [setting](CommandGui&) { lumetra::settings::CUserSettings().SetBool(setting, true); };
  };
  // the dialog carries the service's capacity
  auto capacity = [](const std::wstring& id) {
    return Check([id](CommandGui& gui) -> std::string {
      // The capacity is asked from the radio when the check runs, not when the table is built, so
      // the expected dialog attribute follows what the service reports at that moment instead of a
      // number fixed in the rows.
      Attributes more = {{L"device_capacity", std::to_wstring(gui.GetRadio()->GetDeviceCapacity())}};
      return gui.DialogHolds(id, more) ? "" : "no dialog " + Narrow(id) + DescribeAttributes(more);
    });
  };
  // with the portable feeders bound, what they do with the command shows too
  auto folded = [](const char* command) {
    // Collapse and expand of the device library share this pair of expectations: the command on
    // the query queue when the device library feeder comes into play, and no effect otherwise.
    return WithFeeder(CGui::kDeviceLibrary, Posted(Queue::kQuery, command), Nothing());
  };
  std::vector<Probe> deviceHelp = WithFeeder(CGui::kDeviceLibrary, Dialog(L"DeviceLibraryManagerHelpDiag"), NoPage());
  // The help command on the "gui" queue is expected whether or not a feeder is bound, so it is
  // added outside the WithFeeder pair. It goes to the front so that the cause stands before its
  // dialog in the list of probes.
  deviceHelp.insert(deviceHelp.begin(), Posted(Queue::kGui, "CCommandLibraryHelp"));

  // ---- radio
  auto station = [](const std::wstring& name, const std::wstring& id) {
    // Compares name and id first, then demands radio mode. In the group with nothing playing, an
    // earlier row has switched to local mode, so the check on "RadioSetStation" also proves that
    // the command brings radio mode back. The failure text shows the station found, not the one
    // expected.
    return Check([name, id](CommandGui& gui) -> std::string {
      if (gui.GetStationName() != name || gui.GetStationId() != id)
        return "station " + Narrow(gui.GetStationName()) + "/" + Narrow(gui.GetStationId());
      return gui.IsRadioMode() ? "" : "not in radio mode";
    });
  };
  // Mode 1 is local and mode 2 is radio, as the "PlayerSetMode" rows show: "radio" leads to
  // SetMode 2, while "Radio", which differs in case, leads to SetMode 1 and the "local" event.
  auto local = [](CommandGui& gui) { gui.SetPlayerMode(1); };
  // no key held: no question
  Probe noResetQuestion = Check([](CommandGui&) -> std::string {
    // Fails only on a box with the reset caption. Other boxes that came up are taken from the
    // record as well and ignored, so a later check of the same row would not find them.
    for (const auto& box : LumetraMessageBoxTakeRecords())
      if (box.caption == L"Reset Account") return "the account reset was asked about";
    return "";
  });
  // The index is an offset from the current entry, so mark(1, true) marks the one right after it.
  // The entry is looked up when the row is arranged, and it must exist, because the pointer from
  // GetMedia is used unchecked. A mark lasts into later rows until another row takes it off, as
  // the "RadioCreateStation" row does with mark(1, false).
  auto mark = [](int index, bool on) {
    return [index, on](CommandGui& gui) {
      gui.GetPlaylist()->GetMedia(gui.GetPlayer()->GetCurrentIndex() + index)->SetMark(on);
    };
  };
  // Shift and Ctrl held, the reset question answered so
  auto askedAndAnswered = [this](int answer) {
    return [this, answer](CommandGui&) {
      // The keys stay down from one row to the next, so the second row of the group finds
      // keysHeld_ set and does not press them again.
      if (!keysHeld_) HoldShiftAndCtrl(true);
      // the main browser's own box (no control headless) may come up meanwhile and take one
      LumetraMessageBoxSetAnswers({answer, answer});
      // Throws away the boxes recorded before this row, and those collected by the row before it.
      // Without both steps the demand for exactly one question would count the previous row's
      // question too.
      LumetraMessageBoxTakeRecords();
      boxes_.clear();
    };
  };
  // exactly one question, in its words, answered so
  auto resetQuestion = [this](int answer) {
    // Checks in order that the keys are still down, that one question came up, its exact text, its
    // buttons and icon, and the answer it was given. The first test that fails supplies the
    // message, so the cause is reported rather than a consequence of it.
    return Check([this, answer](CommandGui&) -> std::string {
      // The high bit of GetAsyncKeyState means that the key is down now. Testing it first keeps a
      // lost key press from being reported as a missing question; Ctrl is not tested here.
      if (!(GetAsyncKeyState(VK_SHIFT) & 0x8000)) return "Shift is not held";
      // Taking the records empties the list, so matching boxes are gathered in boxes_. A check
      // that runs more than once then still knows the question it saw the first time, and a second
      // question arriving later raises the count to two.
      for (auto& box : LumetraMessageBoxTakeRecords())
        if (box.caption == L"Reset Account") boxes_.push_back(box);
      if (boxes_.size() != 1) return std::to_string(boxes_.size()) + " reset questions";
      const LumetraMessageBoxRecord& box = boxes_[0];
      if (box.text != L"WARNING!!!  THIS COMMAND CANNOT BE UNDONE\nARE YOU SURE YOU WANT TO RESET YOUR ACCOUNT?")
        return "the question reads " + Narrow(box.text);
      if (box.type != static_cast<UINT>(MB_YESNO | MB_ICONERROR))
        return "the box is of type " + std::to_string(box.type);
      // The recorded answer shows that the question consumed the prepared one: IDNO in the first
      // row of the group, IDYES in the second. What follows from the answer is the business of the
      // Resets probe beside it.
      return box.answer == answer ? "" : "answered " + std::to_string(box.answer);
    });
  };

  // A row reads as command name, bag, then the probes that must hold afterwards; Arrange sets the
  // scene before the command. The arguments of the fixture's Arrange are the number of entries,
  // radio mode, playing, the current index, the selected rows and the user level. So Arrange(3,
  // true, true, 1, {}, 10) is a playing radio list of three entries, Song 1 current, nothing
  // selected, at level 10. Neighbouring rows often differ in one argument only, to show which
  // condition decides.
  return {
      {"Player",
       World::kScriptedPlayer,
       {
           // names are compared exactly
           CommandRow{L"playerplay", {}, {Nothing()}}.Arrange(Arrange(3, false, false, 0)),
           CommandRow{L"PLAYERNEXT", {}, {Nothing()}}.Arrange(Arrange(3, false, true, 0)),
           CommandRow{L"NoSuchCommand", {{L"a", L"1"}}, {Nothing()}},
           // playing
           CommandRow{L"PlayerPlay", {}, {Posted(Queue::kGui, "CCommandPlay"), PlayerDid(L"Play")}}.Arrange(
               Arrange(3, false, false, 0)),
           CommandRow{L"PlayerPlay", {}, {Nothing(), PlayerDidNot(L"Play")}}.Arrange(
               Arrange(3, true, false, 0, {}, -1)),
           CommandRow{L"PlayerPlay",
                      {},
                      {Posted(Queue::kGui, "CCommandSetStation"), Event(L"OnRadioTuning"),
                       PlayerDid(L"PlayStation 77 Jazz"), NotPosted(Queue::kGui, "CCommandPlay"),
                       PageWith(L"<command name=\"OnChangeStation\"><params><param name=\"sid\" value=\"77\"/>")}}
               .Arrange([this](CommandGui& gui) {
                 // Built from Scene because a station has to be set too. Stopped radio with a
                 // station and level 1 makes "PlayerPlay" tune in: CCommandSetStation is posted,
                 // the player gets PlayStation 77 Jazz, and no CCommandPlay appears. The row
                 // before has stopped radio at level -1 and expects nothing; the row after has
                 // radio already playing and expects the plain CCommandPlay.
                 Scene(3, true, false, 0);
                 gui.SetUserLevel(1);
                 gui.SetStation(L"Jazz", L"77", L"2");
               }),
           CommandRow{L"PlayerPlay", {}, {Posted(Queue::kGui, "CCommandPlay")}}.Arrange(
               Arrange(3, true, true, 0, {}, 1)),
           CommandRow{L"PlayerPause", {}, {Posted(Queue::kGui, "CCommandPause"), PlayerDid(L"Pause")}}.Arrange(
               Arrange(3, false, true, 0)),
           CommandRow{L"PlayerNext", {}, {Posted(Queue::kGui, "CCommandNext"), PlayerDid(L"Next")}}.Arrange(
               Arrange(3, false, true, 0)),
           CommandRow{L"PlayerPrev", {}, {Posted(Queue::kGui, "CCommandPrev"), PlayerDid(L"Previous")}}.Arrange(
               Arrange(3, false, true, 1)),
           CommandRow{L"PlayerNextVis", {}, {Posted(Queue::kGui, "CCommandNextVis"), Check([this](CommandGui&) {
                                               // Looks at the visualizer's own count besides the
                                               // posted command. Demanding exactly 1 catches a
                                               // command that is posted and has no effect as well
                                               // as one that is carried out twice.
                                               return player().visualizer.next == 1 ? ""
                                                                                    : std::string("no next effect");
                                             })}},
           CommandRow{L"PlayerPrevVis", {}, {Posted(Queue::kGui, "CCommandPrevVis"), Check([this](CommandGui&) {
                                               return player().visualizer.previous == 1
                                                          ? ""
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
           CommandRow{
               L"PlayerMute",
               {{L"mute", L"T"}},
               {PlayerDid(L"SetMute 1"),
                PageWith(L"<command name=\"Mute\"><params><param name=\"value\" value=\"true\"/></params></command>")}}
               .Arrange(Arrange(3, false, true, 0)),
           CommandRow{L"PlayerMute", {{L"mute", L"true"}}, {PlayerDid(L"SetMute 0")}}.Arrange(
               Arrange(3, false, true, 0)),
           CommandRow{L"PlayerEqualizer", {{L"on", L"F"}}, {Check([this](CommandGui&) {
                        // The sense is inverted on the way: an equalizer switched off is a bypass
                        // switched on. Comparing the whole list of calls, rather than searching
                        // it, also fails the row if the equalizer is called a second time.
                        return equalizer_.calls == std::vector<std::wstring>{L"bypass on"}
                                   ? ""
                                   : std::string("not bypassed");
                      })}}
               .Arrange(Arrange(3, false, true, 0)),
           CommandRow{L"PlayerEqualizer", {}, {Check([this](CommandGui&) {
                        // A bag without "on" counts as on, so the bypass goes off. This default is
                        // the opposite of "PlaylistRepeat", where a missing flag leads to
                        // SetRepeat 0.
                        return equalizer_.calls == std::vector<std::wstring>{L"bypass off"} ? ""
                                                                                            : std::string("bypassed");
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
           CommandRow{
               L"PlayerSave",
               {{L"index", L"9"}},
               {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Saved(L"Song 1"), Event(L"OnLibrarySaveRadioSong")}}
               .Arrange(Arrange(3, true, true, 1, {}, 10))
               .Hold(kService),
           CommandRow{
               L"PlayerSave",
               {{L"rating", L"3"}, {L"index", L"2"}},
               {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Saved(L"Song 2"), NoEvent(L"OnLibrarySaveRadioSong")}}
               .Arrange(Arrange(3, true, true, 1, {}, 10))
               .Hold(kService),
           CommandRow{L"PlayerSave", {}, {Nothing()}}.Arrange(Arrange(3, true, true, 1, {}, 9)).Hold(kService),
           // the skin's commands also come from the command line
           CommandRow{L"PlayerVolume",
                      {{L"volume", L"20"}},
                      {Posted(Queue::kGui, "CCommandSetVolume"), PlayerDid(L"SetVolume 0.2")}}
               .Arrange(Arrange(3, false, true, 0))
               .Exported(),
           CommandRow{L"playervolume", {{L"volume", L"20"}}, {PlayerDidNot(L"SetVolume 0.2")}}
               .Arrange(Arrange(3, false, true, 0))
               .Exported(),
       }},
      {"NowPlayingList",
       World::kScriptedPlayer,
       {
           // the now-playing list
           CommandRow{L"PlaylistAdd", {}, {Nothing()}},
           CommandRow{L"PlaylistCreate", {}, {Nothing()}},
           CommandRow{L"PlaylistTransfer", {}, {Nothing()}},
           CommandRow{L"PlaylistClear",
                      {},
                      {Posted(Queue::kGui, "CCommandClearPlaylist"), Event(L"OnPlaylistClear"),
                       Event(L"OnPlaylistMetrics"), Count(0)}}
               .Arrange(Arrange(3, false, false, 0)),
           CommandRow{L"PlaylistClear", {}, {Nothing(), Count(3)}}.Arrange(Arrange(3, true, false, 0)),
           CommandRow{
               L"PlaylistCurrent", {}, {PlayerDid(L"SetMode 1"), Event(L"OnPlaylistMetrics", {{L"num_tracks", L"3"}})}}
               .Arrange(Arrange(3, true, false, 0)),
           CommandRow{L"PlaylistDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedPlaylistTracks")}},
           CommandRow{
               L"PlaylistPlaySelected",
               {},
               {Posted(Queue::kGui, "CCommandSetCurrent"), Posted(Queue::kGui, "CCommandPlay"), PlayerDid(L"Play")}}
               .Arrange(Arrange(3, false, false, 2)),
           CommandRow{L"PlaylistRepeat",
                      {{L"repeat", L"T"}},
                      {Posted(Queue::kGui, "CCommandRepeat"), PlayerDid(L"SetRepeat 1")}},
           CommandRow{L"PlaylistRepeat", {}, {PlayerDid(L"SetRepeat 0")}}.Arrange(Arrange(3, false, false, 0)),
           CommandRow{L"PlaylistRename",
                      {{L"fromplaylist", L"a"}, {L"toplaylist", L"b"}},
                      {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandPlaylistRename")}}
               .Arrange(Arrange(3, false, false, 0)),
           CommandRow{L"PlaylistSendToDevice", {}, {Event(L"OnGotoDeviceLibrary")}}.Arrange(
               Arrange(3, false, false, 0)),
           CommandRow{L"PlaylistShuffle", {}, {Check([this](CommandGui&) {
                        return shuffles_ == 1 ? "" : std::string("not shuffled");
                      })}}
               .Arrange([this](CommandGui& gui) {
                 // The scene is built first and the counter is zeroed and connected after it, so a
                 // shuffle signalled while the list is being filled cannot count as the command's
                 // effect.
                 Arrange(5, false, false, 0)(gui);
                 shuffles_ = 0;
                 // The connection is kept in a member, because the signal must still reach the
                 // counter after this arranger has returned, while the command runs and during the
                 // next row.
                 shuffleHook_ = list()->OnShuffle.connect([this](const std::vector<int>&) { ++shuffles_; });
               }),
           CommandRow{L"PlaylistShuffle", {}, {Check([this](CommandGui&) {
                        return shuffles_ == 0 ? "" : std::string("shuffled");
                      })}}
               .Arrange([this](CommandGui& gui) {
                 // The radio's list must not be shuffled. This row connects nothing itself: it
                 // relies on the hook of the row before, so the two must stay in this order, or
                 // the count would be 0 whatever the command did.
                 Arrange(5, true, false, 0)(gui);
                 shuffles_ = 0;
               }),
           CommandRow{L"PlaylistSaveDefault", {}, {Check([this](CommandGui& gui) {
                        std::vector<std::wstring> saved;
                        // Reads back the file the program wrote in its own data folder. The scene
                        // has two entries, so the file must hold exactly two lines, the second
                        // being the path of entry 1, t1.mp3. The size is tested before saved[1] is
                        // touched, so a missing or short file fails the row rather than reading
                        // past the end.
                        lumetra::file::LoadFileToStringVec(gui.GetApp()->GetAppDataFile(L"playlist.default"), saved);
                        return saved.size() == 2 && saved[1] == Wide(sandbox_.Path("t1.mp3"))
                                   ? ""
                                   : std::string("not saved");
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
           // a saved list shows in the library or playlists view last refreshed (the playlists
           // feeder refreshes its own grid after any save)
           CommandRow{L"PlaylistSave",
                      {{L"playlist", L"Mix A"}},
                      {Event(L"OnLibraryPlaylistAdded", {{L"playlist_name", L"Mix A"}}), LastLibraryView(0),
                       PostedTimes(Queue::kGui, "CCommandRefresh", 1)}}
               .Arrange(Arrange(3, false, false, 0)),
           CommandRow{L"PlaylistSave",
                      {{L"playlist", L"Mix B"}},
                      {Event(L"OnLibraryPlaylistAdded", {{L"playlist_name", L"Mix B"}}), LastLibraryView(1),
                       PostedTimes(Queue::kGui, "CCommandRefresh", 2), Event(L"OnLibraryMetrics")}}
               .Arrange([this](CommandGui& gui) {
                 // Refreshing the library after the scene is set makes it the last view, number 1.
                 // The save then owes two CCommandRefresh, one from the playlists feeder and one
                 // for that view, where the "Mix A" row with view 0 expects just one.
                 Arrange(3, false, false, 0)(gui);
                 GuiLib::CPropBag bag;
                 gui.GuiEventOnExecuteCommand(L"SkinRefreshLibrary", bag);
               }),
           CommandRow{L"PlaylistSaveAs",
                      {{L"playlist", L"Mix C"}},
                      {Event(L"OnLibraryPlaylistAdded", {{L"playlist_name", L"Mix C"}}), LastLibraryView(2),
                       PostedTimes(Queue::kGui, "CCommandRefresh", 2), NoEvent(L"OnLibraryMetrics")}}
               .Arrange([this](CommandGui& gui) {
                 // The same with the playlists view, number 2: again two refreshes, but no
                 // "OnLibraryMetrics", which belongs to the library view. The view stays at 2, and
                 // the next row, whose save is refused, checks that it has not moved.
                 Arrange(3, false, false, 0)(gui);
                 GuiLib::CPropBag bag;
                 gui.GuiEventOnExecuteCommand(L"SkinRefreshLibraryPlaylists", bag);
               }),
           // nothing saved, nothing refreshed
           CommandRow{L"PlaylistSave", {{L"playlist", L""}}, {Nothing(), LastLibraryView(2)}}.Arrange(
               Arrange(3, false, false, 0)),
           CommandRow{L"PlaylistSaveAs", {{L"playlist", L"Mix D"}}, {Nothing()}}.Arrange(Arrange(3, true, false, 0)),
       }},
      {"GridTransfer",
       World::kScriptedPlayer,
       {
           // the drop reaches the grids on the "gui" queue; no grid named, nothing happens
           CommandRow{L"GuiTransfer",
                      {},
                      {Posted(Queue::kGui, "CCommandTransfer"), Count(3), NoEvent(L"OnPlaylistMetrics"),
                       PlayerDidNot(L"PlayAt 0")}}
               .Arrange(Arrange(3, false, false, 0, {1})),
           CommandRow{L"guitransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"NowPlayingList"}, {L"dropline", L"0"}},
                      {Nothing(), EntryAttribute(0, L"TITLE", L"Song 0")}}
               .Arrange(Arrange(3, false, true, 0, {2})),
           // a reorder of the now-playing list: before the drop row, or after the last row
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"NowPlayingList"}, {L"dropline", L"0"}},
                      {Posted(Queue::kGui, "CCommandTransfer"), EntryAttribute(0, L"TITLE", L"Song 2"),
                       EntryAttribute(1, L"TITLE", L"Song 0"), Event(L"OnPlaylistMetrics"), PlayerDidNot(L"PlayAt 0")}}
               .Arrange(Arrange(3, false, true, 0, {2})),
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"NowPlayingList"}},
                      {EntryAttribute(0, L"TITLE", L"Song 1"), EntryAttribute(2, L"TITLE", L"Song 0")}}
               .Arrange(Arrange(3, false, true, 0, {0})),
           // the radio's list keeps its order
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"NowPlayingList"}, {L"dropline", L"0"}},
                      {EntryAttribute(0, L"TITLE", L"Song 0"), NoEvent(L"OnPlaylistMetrics")}}
               .Arrange(Arrange(3, true, true, 0, {2})),
           // the current radio track dragged onto the library is saved when it is selected, for
           // every user "PlayerSave" saves for
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"LibraryGrid"}},
                      {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Saved(L"Song 1"), NoEvent(L"OnPlayerMode"),
                       NotPosted(Queue::kGui, "CCommandRefresh")}}
               .Arrange(Arrange(3, true, true, 1, {1}, 15))
               .Hold(kService),
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"LibraryGrid"}},
                      {Posted(Queue::kNet, "CCommandSaveRadioTrack"), Saved(L"Song 1")}}
               .Arrange(Arrange(3, true, true, 1, {1}, 20))
               .Hold(kService),
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"LibraryGrid"}},
                      {NotPosted(Queue::kNet, "CCommandSaveRadioTrack")}}
               .Arrange(Arrange(3, true, true, 1, {1}, 9))
               .Hold(kService),
           CommandRow{L"GuiTransfer",
                      {{L"source", L"NowPlayingList"}, {L"dest", L"LibraryGrid"}},
                      {NotPosted(Queue::kNet, "CCommandSaveRadioTrack")}}
               .Arrange(Arrange(3, true, true, 1, {0, 2}, 15))
               .Hold(kService),
       }},
      {"Library",
       World::kScriptedPlayer,
       {
           CommandRow{
               L"LibraryAddFolder", {{L"parent", L"JukeboxWindow"}, {L"title", L"Add a folder"}}, {JobsWithFeeder()}}
               .Arrange([this](CommandGui&) {
                 // Lays out a small tree with one file that is not music and one track in a
                 // subfolder, so that the job has something to skip and something to descend for.
                 // The subfolder is made before the files, since "sub/c.mp3" is written into it.
                 std::string folder = sandbox_.Path("music");
                 std::filesystem::create_directories(folder + "/sub");
                 for (const char* name : {"a.mp3", "notes.txt", "sub/c.mp3"}) WriteFile(folder + "/" + name, "ID3");
                 // Prepares the folder chooser's answer, so that the command gets the folder
                 // without a user. An empty string stands for a cancelled folder chooser, as in
                 // the next row, while a cancelled file chooser is an empty list.
                 LumetraFolderDialogSetAnswers({Wide(folder)});
               }),
           // a cancelled chooser adds nothing
           CommandRow{L"LibraryAddFolder", {}, {Nothing()}}.Arrange(
               [](CommandGui&) { LumetraFolderDialogSetAnswers({L""}); }),
           // a cancelled chooser hands no add job over (the folder's job still refreshes the grid)
           CommandRow{
               L"LibraryAddFiles", {{L"title", L"Add files"}, {L"filter", L"Music:*.mp3"}}, {Check([](CommandGui& gui) {
                 return gui.GetJobMgr()->CountPendingAdds() == 0 ? std::string() : std::string("an add job");
               })}}
               .Arrange([](CommandGui&) { LumetraFileDialogSetAnswers({}); }),
           CommandRow{
               L"LibraryCollapseAll", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandCollapseAll")}},
           CommandRow{L"LibraryExpandAll", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandExpandAll")}},
           CommandRow{L"LibraryDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedLibraryTracks")}},
           CommandRow{L"LibraryDeletePlaylist", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedLibraryPlaylists")}},
           CommandRow{
               L"LibraryShowLocation", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandShowLocation")}},
           CommandRow{
               L"ShufflePlayAll", {}, {PostedWithFeeder(CGui::kLibrary, Queue::kQuery, "CCommandShufflePlayAll")}},
           // the answers of the add-files offer and of the radio-track deletion
           CommandRow{L"AddFilesSettings", {{L"ManuallyAddFiles", L"F"}, {L"ScanDrives", L"F"}}, {Nothing()}},
           CommandRow{L"AddFilesSettings", {{L"ManuallyAddFiles", L"T"}}, {Check([](CommandGui& gui) {
                        // Saying yes to adding files by hand leads to the file chooser, which this
                        // row cancels. The row above answers no to both offers and expects no
                        // effect whatever; here only the absence of an add job is demanded.
                        return gui.GetJobMgr()->CountPendingAdds() == 0 ? std::string() : std::string("an add job");
                      })}}
               .Arrange([](CommandGui&) { LumetraFileDialogSetAnswers({}); }),
           CommandRow{L"DeleteRadioTracksSettings", {}, {JobsWithFeeder()}},
           CommandRow{L"SetSearchText",
                      {{L"text", L"jazz"}},
                      {PostedWithFeeder(CGui::kLibrary, Queue::kGui, "CCommandSetSearchText")}},
           CommandRow{L"SetSearchText",
                      {{L"text", L"jazz"}, {L"browser", L"T"}},
                      {PageWith(L"<command name=\"Search\"><params><param name=\"search-text\" value=\"jazz\"/>")}},
           CommandRow{L"ViewAlbumArt", {}, {PageWith(L"<command name=\"AlbumArt\"><params>")}}.Arrange(
               Arrange(2, false, true, 0)),
       }},
      {"AnswersAndSettings",
       World::kScriptedPlayer,
       {
           // an answer nobody asked for answers nothing
           CommandRow{L"UsbRecoveryStart", {{L"recover", L"T"}}, {Nothing()}},
           CommandRow{L"Settings", {{L"DefaultPlayerForMP3", L"T"}}, {Check([](CommandGui&) {
                        // The bag's "DefaultPlayerForMP3" is stored under another name,
                        // "FileAssociationMP3". The fallback of false makes a setting that was not
                        // written fail the row.
                        return lumetra::settings::CUserSettings().FindBool(L"FileAssociationMP3", false)
                                   ? std::string()
                                   : std::string("not stored");
                      })}},
       }},
      {"Browser",
       World::kRealPlayer,
       {
           {L"BrowserBack", {}, {PageSent(Command(L"Back"))}},
           {L"BrowserNext", {}, {PageSent(Command(L"Next"))}},
           {L"BrowserPresets", {}, {PageSent(Command(L"Presets"))}},
           {L"BrowserStations", {}, {PageSent(Command(L"RadioHome"))}},
           {L"BrowserPortable", {}, {PageSent(Command(L"PortableHome"))}},
           {L"BrowserUpgrade", {}, {PageSent(Command(L"OnPremiumActionRequest", {{L"action", L"unlimitedSkipping"}}))}},
           {L"BrowserUpgrade",
            {{L"context", L"unlimitedStations"}},
            {PageSent(Command(L"OnPremiumActionRequest", {{L"action", L"unlimitedStations"}}))}},
           {L"BrowserLaunch", {}, {LaunchedUrlOf(L"url.companypage"), NoPage()}},
           {L"BrowserLaunch", {{L"url", L"http://127.0.0.1:9/news"}}, {Launched(L"http://127.0.0.1:9/news")}},
           {L"BrowserCreate", {{L"name", L"side"}, {L"hwnd", window}, {L"url", pageUrl}}, {named(L"side"), Nothing()}},
           // the first browser of a name stays
           CommandRow(L"BrowserCreate", {{L"name", L"side"}, {L"hwnd", window}, {L"url", L""}},
                      {Check([first](CommandGui& gui) -> std::string {
                        // Compares pointers, because a browser rebuilt under the same name would
                        // still be found by name. The arranger below stores the old pointer before
                        // the command runs, although it is written after the check.
                        return gui.GetNamedBrowser(L"side") == *first ? "" : "the browser was replaced";
                      })})
               .Arrange([first](CommandGui& gui) { *first = gui.GetNamedBrowser(L"side"); }),
           // (the page itself needs WebKit on a display: headless the control stays empty)
           {L"BrowserNavigate", {{L"name", L"side"}, {L"url", pageUrl + L"?again"}}, {Nothing(), NoPage()}},
           {L"BrowserNavigate", {{L"name", L"nobody"}, {L"url", pageUrl}}, {Nothing(), NoPage()}},
           {L"BrowserDestroy", {{L"name", L"nobody"}}, {named(L"side")}},
           {L"BrowserDestroy", {{L"name", L"side"}}, {Check([](CommandGui& gui) -> std::string {
              // Last step in the life of "side": created, kept against a second creation,
              // navigated, left alone when "nobody" is destroyed, and now gone. The row before has
              // just proved that it still existed, so finding none here is the effect of this
              // command.
              return gui.GetNamedBrowser(L"side") ? "the browser is still there" : "";
            })}},
           // names are exact
           {L"browserback", {}, {Nothing(), NoPage()}},
           {L"BROWSERNEXT", {}, {Nothing(), NoPage()}},
           // the command line's "-execute" reaches the same table
           CommandRow(L"BrowserUpgrade", {{L"context", L"x"}},
                      {PageSent(Command(L"OnPremiumActionRequest", {{L"action", L"x"}}))})
               .Exported(),
       }},
      {"PortableDevice",
       World::kRealPlayer,
       {
           CommandRow(L"DeviceMode", {{L"mode", L"library"}}, {Nothing(), NoPage()}).Arrange([](CommandGui&) {
             // Deletes the three first-run flags so that each manager counts as not shown yet,
             // whatever earlier runs stored. The "DeviceMode" command only carries this step,
             // which is why the row must stay ahead of the "Shown" rows.
             for (const wchar_t* setting : {L"DeviceStationManagerFirstRun", L"DeviceLibraryManagerFirstRun",
                                            L"DeviceLibraryPlaylistsManagerFirstRun"})
               DeleteSetting(setting);
           }),
           {L"DeviceSendTo", {}, {PageSent(Command(L"PortableHome"))}},
           // before the rows that start jobs, whose reports would be counted as its effect
           {L"devicesendto", {}, {Nothing(), NoPage()}},
           // each manager's settings dialog opens on its first showing only
           {L"DeviceStationManagerShown",
            {},
            {Posted(Queue::kGui, "CCommandDeviceStationManager"), capacity(L"DeviceStationManagerSettings"),
             Dialog(L"DeviceStationManagerSettings")}},
           {L"DeviceStationManagerShown", {}, {Nothing()}},
           CommandRow(L"DeviceStationManagerShown", {}, {Dialog(L"DeviceStationManagerSettings")})
               .Arrange(setTrue(L"DeviceStationManagerFirstRun")),
           {L"DeviceLibraryManagerShown",
            {},
            {Posted(Queue::kGui, "CCommandDeviceLibraryManager"), Dialog(L"DeviceLibraryManagerSettings")}},
           {L"DeviceLibraryManagerShown", {}, {Nothing()}},
           CommandRow(L"DeviceLibraryManagerShown", {}, {Dialog(L"DeviceLibraryManagerSettings")})
               .Arrange(setTrue(L"DeviceLibraryManagerFirstRun")),
           {L"DeviceLibraryPlaylistsManagerShown",
            {},
            {Posted(Queue::kGui, "CCommandDeviceLibraryPlaylistsManager"),
             Dialog(L"DeviceLibraryPlaylistsManagerSettings")}},
           {L"DeviceLibraryPlaylistsManagerShown", {}, {Nothing(), Check([](CommandGui&) -> std::string {
                                                          // With true as the fallback, a missing flag reads as
                                                          // "still to come". The check therefore passes only
                                                          // if the first showing stored false, which is what
                                                          // keeps the settings dialog from opening again in
                                                          // this row.
                                                          return lumetra::settings::CUserSettings().FindBool(
                                                                     L"DeviceLibraryPlaylistsManagerFirstRun", true)
                                                                     ? "the first run is still to come"
                                                                     : "";
                                                        })}},
           {L"DeviceStationFull",
            {},
            {Posted(Queue::kGui, "CCommandDeviceStationManagerFull"), Dialog(L"DeviceStationManagerFullDiag"),
             capacity(L"DeviceStationManagerFullDiag")}},
           {L"DeviceLibraryDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedDeviceLibraryTracks")}},
           {L"DevicePlaylistsDelete", {}, {Posted(Queue::kGui, "CCommandDeleteSelectedDeviceLibraryPlaylists")}},
           {L"DeviceLibraryCollapseAll", {}, folded("CCommandCollapseAll")},
           {L"DeviceLibraryExpandAll", {}, folded("CCommandExpandAll")},
           {L"PortableRefresh", {{L"view", L"library"}}, {Posted(Queue::kGui, "CCommandPortableRefresh")}},
       }},
      {"SkinRefreshAndPortableManagers",
       World::kRealPlayer,
       {
           {L"SkinRefreshDeviceStation", {}, {Posted(Queue::kGui, "CCommandStationRefresh"), LastLibraryView(0)}},
           {L"SkinRefreshLibrary", {}, {Posted(Queue::kGui, "CCommandRefresh"), LastLibraryView(1)}},
           {L"SkinRefreshDeviceLibrary", {}, {Posted(Queue::kGui, "CCommandRefresh"), LastLibraryView(1)}},
           {L"SkinRefreshLibraryPlaylists", {}, {Posted(Queue::kGui, "CCommandRefresh"), LastLibraryView(2)}},
           {L"SkinRefreshDeviceLibraryPlaylists", {}, {Posted(Queue::kGui, "CCommandRefresh"), LastLibraryView(2)}},
           {L"SkinDeviceStationHelp", {}, {LaunchedUrlOf(L"url.helpdevicestation"), NoPage()}},
           {L"SkinDeviceStationSave", {}, {Posted(Queue::kGui, "CCommandStationSave")}},
           {L"SkinDeviceStationCancel", {}, {Posted(Queue::kGui, "CCommandStationCancel")}},
           {L"SkinDeviceLibraryHelp", {}, deviceHelp},
           {L"SkinDeviceLibrarySave", {}, {Posted(Queue::kGui, "CCommandLibrarySave")}},
           {L"SkinDeviceLibraryCancel", {}, {Posted(Queue::kGui, "CCommandLibraryCancel")}},
           {L"SkinDeviceLibraryManagerSaveDiagDismissed", {}, {Posted(Queue::kGui, "CCommandLibrarySaveImpl")}},
           {L"SkinDevicePlaylistsHelp", {}, {Posted(Queue::kGui, "CCommandPlaylistsHelp")}},
           {L"SkinDevicePlaylistsSave", {}, {Posted(Queue::kGui, "CCommandPlaylistsSave")}},
           {L"SkinDevicePlaylistsCancel", {}, {Posted(Queue::kGui, "CCommandPlaylistsCancel")}},
           {L"skinrefreshlibrary", {}, {Nothing(), LastLibraryView(2)}},
       }},
      {"Application",
       World::kRealPlayer,
       {
           {L"GuiIdleTimeout", {}, {Posted(Queue::kGui, "CCommandStop")}},
           {L"Help", {}, {LaunchedUrlOf(L"url.helpindex")}},
           {L"HelpAbout", {}, {Nothing(), NoPage()}},
           // the survey has an address of its own
           {L"Survey", {}, {LaunchedUrlOf(L"url.survey"), Check([](CommandGui& gui) -> std::string {
                              lumetra::IApp* app = gui.GetApp();
                              // LaunchedUrlOf alone could not tell the survey from the company
                              // page if both settings held the same address, so the two are
                              // compared here as well.
                              return app->GetURL(L"url.survey") != app->GetURL(L"url.companypage")
                                         ? ""
                                         : "the company page's address";
                            })}},
           {L"NavButtonChanging", {{L"button", L"library"}}, {Nothing(), NoPage()}},
           // a pending job asks first; answered no, the interface stays
           CommandRow(L"GuiShutdown", {}, {Dialog(L"PendingJobsShutdown"), Check([](CommandGui& gui) -> std::string {
                                             // The row's Answer(L"F") is the no to the dialog. The
                                             // flag is checked besides the dialog because a
                                             // program that asked and then shut down anyway would
                                             // still have shown it.
                                             return gui.IsShuttingDown() ? "shutting down" : "";
                                           })})
               .Arrange([](CommandGui& gui) {
                 gui.AddJob(new WaitingJob());
                 // Waits until the job is counted. Without a pending job there would be nothing to
                 // ask about, and the command could go on to shut the interface down. The job is
                 // left waiting on purpose, since the next row cancels it.
                 PumpUntil([&] { return JobCount(gui) > 0; });
               })
               .Answer(L"F"),
           // the last job cancelled, the job timer's last report hides the task panel
           {L"TaskManagerCancel",
            {},
            {Jobs(0), Event(L"OnJobStatus", {{L"desc", L""}}), Check([](CommandGui& gui) -> std::string {
               // Depends on the job left by the shutdown row: cancelling it brings the count to 0,
               // and the report with an empty description is the one that hides the panel. With no
               // job to cancel, the row would show nothing about the command.
               return gui.IsTaskManagerShown() ? "task manager shown" : "";
             })}},
           {L"helpabout", {}, {Nothing()}},
           // the feedback report goes to the page as one synchronous command, its line breaks kept
           {L"BrowserSendFeedback",
            {{L"text", L"It stops"}},
            {PageWith(L"<command name=\"SendFeedback\"><params><param name=\"text\">It stops\\r\\n\\r\\n"
                      L"\\r\\nDidivuv Version     "),
             Check([](CommandGui& gui) -> std::string {
               // Judges the first message that contains the feedback command by its three flags:
               // it must be synchronous and have neither strip nor force set. In the expected text
               // above, the doubled backslashes mean that line breaks travel as the visible
               // characters \r\n and not as control characters.
               for (const PageMessage& page : gui.Pages())
                 if (page.text.find(L"SendFeedback") != std::wstring::npos)
                   return page.sync && !page.strip && !page.force ? "" : "sent as " + Narrow(page.Described());
               return "no feedback";
             })}},
           {L"BrowserSendFeedback", {}, {PageWith(L"<param name=\"text\">\\r\\n\\r\\nDidivuv Version")}},
           // the command line's "-execute" reaches the same table
           CommandRow(L"Survey", {}, {LaunchedUrlOf(L"url.survey")}).Exported(),
       }},
      {"RadioWithNothingPlaying",
       World::kRealPlayer,
       {
           // the page's views of the playing station want it playing
           CommandRow(L"RadioAdClick", {}, {NoPage()}).Arrange([](CommandGui& gui) {
             // Sets a station without playing it, so that the rows up to "RadioStationPage" show
             // that a chosen station alone is not enough: the missing page message is due to
             // nothing playing, not to a missing station.
             gui.SetStation(L"Jazz", L"77", L"2");
           }),
           {L"RadioAddArtist", {}, {NoPage()}},
           {L"RadioAddToPreset", {}, {NoPage()}},
           {L"RadioArtistNextPage", {}, {NoPage()}},
           {L"RadioArtistPlaylistPage", {}, {NoPage()}},
           {L"RadioCustomizeStation", {}, {NoPage()}},
           {L"RadioDeleteStation", {}, {NoPage()}},
           {L"RadioEditStations", {}, {NoPage()}},
           {L"RadioSendStationToDevice", {}, {NoPage()}},
           {L"RadioSendStationToFriend", {}, {NoPage()}},
           {L"RadioStationPage", {}, {NoPage()}},
           {L"RadioAlbumReview", {}, {NoPage()}},
           // favourites only in radio mode, with a station
           CommandRow(L"RadioAddToFavorites", {}, {NoPage()}).Arrange(local),
           {L"RadioSetStation", {{L"name", L"Rock"}, {L"id", L"88"}}, {station(L"Rock", L"88"), NoPage()}},
           {L"RadioAddToFavorites", {}, {PageSent(Command(L"AddToFavorites", {{L"sid", L"88"}}))}},
           {L"RadioRemoveFromFavorites", {}, {PageSent(Command(L"RemoveFromFavorites", {{L"sid", L"88"}}))}},
           {L"RadioSetStation", {{L"name", L"Blank"}}, {station(L"Blank", L"")}},
           {L"RadioAddToFavorites", {}, {NoPage()}},
           {L"RadioRemoveFromFavorites", {}, {NoPage()}},
           {L"RadioLogin", {}, {PageSent(Command(L"RadioLogin"))}},
           {L"RadioManageAccount", {}, {PageSent(Command(L"ManageAccount"))}},
           {L"RadioManageStations", {}, {PageSent(Command(L"ManageStations"))}},
           {L"RadioMixStations", {}, {PageSent(Command(L"MixStations"))}},
           {L"RadioSubscribe", {}, {PageSent(Command(L"Subscribe"))}},
           {L"RadioLoginToggle", {}, {PageSent(Command(L"RadioLogin")), NotPosted(Queue::kGui, "CCommandLogout")}},
           CommandRow(L"RadioLoginToggle", {},
                      {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout")), noResetQuestion})
               .Arrange([](CommandGui& gui) { gui.SetUserLevel(1); }),
           {L"RadioLogout",
            {},
            {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout")), noResetQuestion}},
           // a saved radio track heard in local mode still has its page views
           CommandRow(L"RadioAlbumReview", {},
                      {PageSent(Command(L"AlbumReviewNowPlayingView", {{L"albumid", L"AL5"}}))})
               .Arrange([](CommandGui& gui) {
                 gui.SetPlayerMode(1);
                 // Empties the list so that the saved track lands at index 0 and becomes the
                 // current entry below.
                 gui.GetPlaylist()->Clear();
                 // the list shows the saved tracks of its own user only
                 lumetra::IMedia* saved = lumetra::factory::CreateMedia(
                     L"radio://radiotrack?tid=5&username=" + gui.GetUserName() + L"," + gui.GetRadio()->GetDomain());
                 // The following rows read these values back from the current entry: AL5 gives the
                 // album review, A5 the artist page, and A5 with Eve the now-playing view. The
                 // attributes are set before the track is added, so it is complete when the list
                 // first sees it.
                 saved->SetAttribute(L"ALBUM_ID", L"AL5", 0);
                 saved->SetAttribute(L"ARTIST_ID", L"A5", 0);
                 saved->SetAttribute(L"ARTIST_NAME", L"Eve", 0);
                 gui.GetPlaylist()->Add(saved);
                 gui.GetPlayer()->SetCurrentIndex(0);
               }),
           {L"RadioArtistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A5"}}))}},
           {L"RadioArtistNowPlaying",
            {},
            {PageSent(Command(L"ArtistNowPlayingView", {{L"artistid", L"A5"}, {L"artist", L"Eve"}}))}},
       }},
      {"RadioWhileAStationPlays",
       World::kPlayingStation,
       {
           {L"RadioAdClick", {}, {PageSent(Command(L"OnAdClick", {{L"action", L"click-1"}}, L"event"))}},
           {L"RadioAddArtist",
            {},
            // the radio client's own station id
            {PageSent([](CommandGui& gui) {
              // The station id is known only while the radio client runs, so the expected command
              // comes from a function that is called with the interface at check time. The
              // neighbouring rows can name "st1" outright.
              return Command(L"AddArtistToStation",
                             {{L"name", L"Ann"}, {L"aid", L"A1"}, {L"sid", gui.GetRadio()->GetStationID()}});
            })}},
           {L"RadioAddToFavorites", {}, {PageSent(Command(L"AddToFavorites", {{L"sid", L"st1"}}))}},
           {L"RadioRemoveFromFavorites", {}, {PageSent(Command(L"RemoveFromFavorites", {{L"sid", L"st1"}}))}},
           {L"RadioAddToPreset", {}, {PageSent(Command(L"AddToPreset", {{L"sid", L"st1"}}))}},
           {L"RadioAlbumReview", {}, {PageSent(Command(L"AlbumReviewNowPlayingView", {{L"albumid", L"AL1"}}))}},
           {L"RadioArtistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A1"}}))}},
           {L"RadioArtistNextPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A2"}}))}},
           {L"RadioArtistNowPlaying",
            {},
            {PageSent(Command(L"ArtistNowPlayingView", {{L"artistid", L"A1"}, {L"artist", L"Ann"}}))}},
           // the selected entry goes before the current one
           {L"RadioArtistPlaylistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A1"}}))}},
           CommandRow(L"RadioArtistPlaylistPage", {}, {PageSent(Command(L"GotoArtist", {{L"artistid", L"A2"}}))})
               .Arrange(mark(1, true)),
           CommandRow(L"RadioCreateStation", {}, {PageSent(Command(L"CreateStation"))}).Arrange(mark(1, false)),
           {L"RadioCreateStation", {{L"current", L"F"}}, {PageSent(Command(L"CreateStation"))}},
           {L"RadioCreateStation", {{L"current", L"T"}}, {PageSent(Command(L"CreateStation", {{L"sid", L"st1"}}))}},
           {L"RadioCustomizeStation",
            {},
            {PageSent(
                L"<command name=\"CustomizeStation\"><params><param name=\"sid\" value=\"st1\"><param name=\"name\" "
                L"value=\"Jazz\"/></param></params></command>")}},
           {L"RadioDeleteStation", {}, {PageSent(Command(L"DeleteStation", {{L"sid", L"st1"}}))}},
           {L"RadioEditStations", {}, {PageSent(Command(L"CreateEditStations"))}},
           {L"RadioSendStationToDevice",
            {},
            {PageSent(Command(L"SendStationToDevice", {{L"sid", L"st1"}, {L"name", L"Jazz"}}))}},
           {L"RadioSendStationToFriend",
            {},
            {PageSent(Command(L"SendStationToFriend", {{L"sid", L"st1"}, {L"name", L"Jazz"}}))}},
           {L"RadioStationPage", {}, {PageSent(Command(L"GotoStation", {{L"sid", L"st1"}}))}},
           {L"RadioTimeOutSettings", {}, {Posted(Queue::kGui, "CCommandReplay")}},
           // (the playing player posts its own events meanwhile)
           {L"radioaddtopreset", {}, {NoPage()}},
       }},
      {"LogoutWithShiftAndCtrl",
       World::kRealPlayer,
       {
           // asked first: answered no, nothing is reset; yes resets the account on the service
           CommandRow(L"RadioLogout", {},
                      {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout")), resetQuestion(IDNO),
                       Resets(0)})
               .Arrange(askedAndAnswered(IDNO)),
           CommandRow(L"RadioLogout", {},
                      {Posted(Queue::kGui, "CCommandLogout"), PageSent(Command(L"RadioLogout")), resetQuestion(IDYES),
                       Resets(1)})
               .Arrange(askedAndAnswered(IDYES)),
       }},
      {"ResetWhileSignedOut",
       World::kRealPlayer,
       {
           {L"RadioResetAccount", {}, {Resets(0), NotPosted(Queue::kGui, "CCommandResetAccount")}},
           // the program's "-reset_account", posted before the sign-in, waits the same way
           CommandRow(L"HelpAbout", {}, {Resets(0)}).Arrange([](CommandGui& gui) {
             // Posts the reset directly instead of through the skin. "HelpAbout" is only a
             // carrier, as it has no effect of its own. The counts in this group add up: the first
             // row and this one leave two resets waiting with 0 done, signing in runs both for 2,
             // a reset while signed in makes 3, and one asked after signing out leaves it at 3.
             gui.AddGuiCommand(new lumetra::cmd::CCommandResetAccount(&gui));
           }),
           // signing in runs each of them
           CommandRow(L"HelpAbout", {}, {Resets(2)}).Arrange([](CommandGui& gui) { gui.SetUserLevel(2); }),
           {L"RadioResetAccount", {}, {Posted(Queue::kGui, "CCommandResetAccount"), Resets(3)}},
           // signed out again, a reset waits again
           CommandRow(L"RadioResetAccount", {}, {Resets(3)}).Arrange([](CommandGui& gui) { gui.SetUserLevel(-1); }),
       }},
  };
}

}  // namespace lumetra::testing

namespace {

using lumetra::testing::CommandGroup;
using lumetra::testing::CommandRow;
using lumetra::testing::CommandTableTest;
using lumetra::testing::Narrow;
using lumetra::testing::World;

// Compares the program's table with the rows in both directions: a command without a row fails,
// and so does a row whose name is neither a command, a listed unknown name, nor a command's name
// in other case. Failing on the second kind keeps a misspelt row from passing as an ignored
// command.
TEST_F(CommandTableTest, TheTableHasRowsForEveryCommandOfTheProgramAndNoOther) {
  Start(World::kRealPlayer);
  // A fatal assertion inside Start only returns from Start, so the test has to look for it and
  // stop itself before it uses an interface that may not have been set up.
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::wstring> program = gui_->GetSkinCommandNames();
  std::set<std::wstring> programNames(program.begin(), program.end());
  // A set drops duplicates, so equal sizes prove that the program lists each name once.
  ASSERT_EQ(programNames.size(), program.size());
  std::map<std::wstring, std::wstring> byLowerCase;
  // Maps the folded name to the exact one, for example "playerplay" to "PlayerPlay", so that a row
  // in the wrong case can be traced to the command it imitates.
  for (const std::wstring& name : program) byLowerCase[lumetra::testing::Lower(name)] = name;

  // A command may have rows in several groups, as "RadioLogout" does, so the groups are collected
  // as a set for each name. The failure message below prints the first of them in alphabetical
  // order.
  std::map<std::wstring, std::set<std::string>> groupsOf;
  for (const CommandGroup& group : Table())
    for (const CommandRow& row : group.rows) groupsOf[row.command].insert(group.name);
  // Uses EXPECT rather than ASSERT, so that one run lists every command without a row.
  for (const std::wstring& name : program) EXPECT_TRUE(groupsOf.count(name)) << Narrow(name) << " has no row";
  for (const auto& [name, groups] : groupsOf) {
    if (programNames.count(name) || lumetra::testing::kUnknownNames.count(name)) continue;
    // the rows that show that case counts
    auto same = byLowerCase.find(lumetra::testing::Lower(name));
    // "playerplay" passes because its folded form leads to "PlayerPlay", which is spelt
    // differently. A name whose folded form is not found, such as a typing error or a command that
    // has been removed from the program, fails with its group.
    EXPECT_TRUE(same != byLowerCase.end() && same->second != name)
        << Narrow(name) << " (in " << *groups.begin() << ") is no command of the program";
  }
}

// Each family adds its rows from its own file: a name that has a row already is refused.
TEST_F(CommandTableTest, ANameGivenASecondRowIsRefused) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  try {
    // "PlayerPlay" has a row once the interface has started, so adding it again must throw. The
    // handler given here plays no part: the name is what makes it a duplicate.
    gui_->AddSkinCommands({{L"PlayerPlay", &lumetra::CGui::HelpAbout}});
    ADD_FAILURE() << "no throw";
  } catch (const lumetra::err::CException& e) {
    // Searches for the sentence instead of comparing the whole message, so text around it may
    // change. The command's name is part of it, which tells whoever adds a family of commands the
    // row at fault.
    EXPECT_NE(e.GetErrorString().find(L"two rows name the skin command PlayerPlay."), std::wstring::npos)
        << Narrow(e.GetErrorString());
  }
}

// The string must equal a group name in Table(). GoogleTest builds a new fixture for each test, so
// state passes between the rows of one group but not between groups. Worked cases: volume 50
// reaches the player as 0.5, and a bag without volume as 0; saving a radio track works at level 10
// and not at 9; index 9 in a list of three saves the current Song 1; and with entries 0 and 2
// selected and 1 current, only entry 0 is rated.
TEST_F(CommandTableTest, PlayerCommands) { RunGroup("Player"); }
// "Mix A" expects view 0, so a row that refreshes a library view must not be placed before it. The
// pairs of rows that differ in radio mode show that clearing, shuffling and saving leave the
// radio's list alone.
TEST_F(CommandTableTest, NowPlayingListCommands) { RunGroup("NowPlayingList"); }
TEST_F(CommandTableTest, GridTransferCommand) { RunGroup("GridTransfer"); }
TEST_F(CommandTableTest, LibraryCommands) { RunGroup("Library"); }
TEST_F(CommandTableTest, DialogAnswersAndSettings) { RunGroup("AnswersAndSettings"); }
TEST_F(CommandTableTest, BrowserCommands) { RunGroup("Browser"); }
TEST_F(CommandTableTest, PortableDeviceCommands) { RunGroup("PortableDevice"); }
// The library and its device counterpart share view 1, and the two playlists views share 2; the
// station refresh leaves the view at 0, so it has to come first. The closing row in lower case
// runs while the view is 2, so a command that was wrongly accepted would show as a change to 1.
TEST_F(CommandTableTest, SkinRefreshAndPortableManagerCommands) { RunGroup("SkinRefreshAndPortableManagers"); }
TEST_F(CommandTableTest, ApplicationCommands) { RunGroup("Application"); }
// Order carries these rows: station 88 set by one row is the one added to and removed from the
// favourites by the next two, and the station set without an id makes the same commands send
// nothing. The login toggle sends a login until the user level is set to 1, and a logout after
// that.
TEST_F(CommandTableTest, RadioCommandsWithNothingPlaying) { RunGroup("RadioWithNothingPlaying"); }
TEST_F(CommandTableTest, RadioCommandsWhileARadioStationPlays) { RunGroup("RadioWhileAStationPlays"); }
// The first row answers no and expects 0 resets, the second yes and expects 1. In this order a
// reset carried out in spite of the no shows up at once.
TEST_F(CommandTableTest, LogoutWithShiftAndCtrlAsksBeforeResetting) { RunGroup("LogoutWithShiftAndCtrl"); }
TEST_F(CommandTableTest, AResetAskedWhileSignedOutRunsAtTheNextSignIn) { RunGroup("ResetWhileSignedOut"); }

TEST_F(CommandTableTest, AnEmptyCommandNameThrowsAndAMissingEqualizerNamesItself) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  GuiLib::CPropBag bag;
  // An empty name is treated as an error of the caller and throws, unlike an unknown name, which
  // is ignored.
  EXPECT_THROW(gui_->GuiEventOnExecuteCommand(L"", bag), lumetra::err::CException);
  // Takes the equalizer away from the scripted player after the start, so that the command finds
  // none. It must then throw an error that names the equalizer instead of using the null pointer;
  // the empty bag is valid in itself and means "on".
  player().equalizer = nullptr;
  try {
    gui_->GuiEventOnExecuteCommand(L"PlayerEqualizer", bag);
    ADD_FAILURE() << "no throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorString().find(L"bad eq. ptr."), std::wstring::npos);
  }
}

}  // namespace
