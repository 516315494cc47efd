// The GUI commands the skin command handlers, the feeders and the main program post, run on the
// real queues over the command table's fixture; the dialogs, which open on the GUI thread from
// any thread; job status from another thread; and a play error that leaves the item playing.
#include "gui/controller/commands/DialogCommands.h"
#include "gui/controller/commands/NowPlayingCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/PortableCommands.h"
#include "gui/controller/commands/RadioCommands.h"
#include "gui/controller/commands/SignInCommands.h"
#include "gui/controller/tests/CommandTableRig.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "testing/AudioFiles.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumetra::testing;
using lumetra::CGui;

// The GUI commands themselves, posted to the "gui" queue as the handlers, the feeders and the
// main program post them.
TEST_F(CommandTableTest, TheGuiCommandsDoWhatTheyAreFor) {
  Start(World::kScriptedPlayer);
  // A fatal failure inside Start ends Start alone, so the test has to ask for it here before it
  // uses what Start sets up.
  ASSERT_FALSE(HasFatalFailure());
  using namespace lumetra::cmd;
  std::string m3u = sandbox_.Path("mix.m3u");
  // Two cases below rest on this file: its name without the suffix, mix, is the list name
  // expected, and its two lines are the two entries counted.
  WriteFile(m3u, sandbox_.Path("m1.mp3") + "\n" + sandbox_.Path("m2.mp3") + "\n");
  // True if at least one event of that name holds the key with exactly that text. It looks at all
  // events of the name, not just the newest, and passes over a bag without the key.
  auto eventHas = [this](const std::wstring& name, const std::wstring& key, const std::wstring& value) {
    for (const GuiLib::CPropBag& bag : gui_->EventsNamed(name)) {
      const std::wstring* found = bag.GetStringPtr(key);
      if (found && *found == value) return true;
    }
    return false;
  };
  // Gives an empty string when the player got exactly these calls in this order, else a text with
  // the calls it did get. The checks append their own complaints to it, so an empty sum means the
  // case passed and a failure names each part that went wrong.
  auto calls = [this](std::vector<std::wstring> expected) {
    return player().calls == expected ? std::string() : "calls were " + [this] {
      std::string text;
      for (const std::wstring& c : player().calls) text += " [" + Narrow(c) + "]";
      return text;
    }();
  };
  // One row of the table. arrange sets the scene, make builds the commands to be posted together,
  // and check gives an empty string or says what is wrong. The lambdas hold references to locals
  // of this test, which is sound because the loop that runs them is in the same function.
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::function<std::vector<CCommand*>(CGui*)> make;
    std::function<std::string()> check;
  } cases[] = {
      {"two commands of one class both run, in order", [this] { Scene(3, false, true, 0); },
       [](CGui* g) {
         // Both are in the queue before either runs, so a queue that merged commands of one class,
         // or let the later one overtake, would show as a missing or swapped SetVolume call.
         return std::vector<CCommand*>{new CCommandSetVolume(g, 0.25), new CCommandSetVolume(g, 0.5)};
       },
       [&] {
         return calls({L"SetVolume 0.25", L"SetVolume 0.5"});
       }},
      {"a lumetra web command plays nothing", [this] { Scene(3, false, true, 0); },
       [](CGui* g) {
         return std::vector<CCommand*>{
             new CCommandAddAndPlay(g, L"lumetra://command=WebCommand?name=SetView&view=library", false)};
       },
       [&] {
         // The address is turned into a command for the page: the name pair gives the command's
         // name and the pair after it, view=library, becomes a param. The player gets no call and
         // the list keeps its three entries.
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
         // The same kind of address as above, but beside a file. Now the ordinary path for media
         // is taken, with a mode change, a stop and a play.
         return std::vector<CCommand*>{new CCommandAddAndPlay(
             g, std::vector<std::wstring>{L"lumetra://command=WebCommand?name=SetView", Wide(sandbox_.Path("x.mp3"))},
             false)};
       },
       [&] {
         // The three old entries are 0 to 2, so play starts at 3, the first new one. The count is
         // 4, not 5: one of the two addresses given ends up in the list.
         return calls({L"SetMode 1", L"Stop", L"PlayAt 3"}) + (list()->GetCount(true) == 4 ? "" : " not added");
       }},
      {"clear on a playing list starts at the first new entry", [this] { Scene(3, false, true, 1); },
       [this](CGui* g) {
         return std::vector<CCommand*>{new CCommandAddAndPlay(g, Wide(sandbox_.Path("y.mp3")), true)};
       },
       [&] {
         // With clear set the old three entries go, which leaves the new one alone. The start is
         // then given to the player as -1, not as an index counted from the old entries, as in the
         // case before.
         return calls({L"SetMode 1", L"Stop", L"PlayAt -1"}) + (list()->GetCount(true) == 1 ? "" : " not replaced") +
                (eventHas(L"OnPlaylistClear", L"fire.event", L"OnPlaylistClear") ? "" : " no clear event");
       }},
      {"a playlist file names the list and adds its entries", [this] { Scene(0, false, false, -1); },
       [&](CGui* g) { return std::vector<CCommand*>{new CCommandAddAndPlay(g, Wide(m3u), false)}; },
       [&] {
         return std::string(list()->GetCount(true) == 2 ? "" : "the entries were not added") +
                (eventHas(L"OnPlaylistChange", L"playlist", L"mix") ? "" : " the list was not named");
       }},
      {"Add expands and switches to local mode", [this] { Scene(1, true, false, 0); },
       [&](CGui* g) {
         // One entry is there already, the playlist file gives two, z.mp3 one and nothing.xyz
         // none, which makes 4. SetMode is the sole call expected, so adding must not start or
         // stop play.
         return std::vector<CCommand*>{new CCommandAdd(g, {Wide(m3u), Wide(sandbox_.Path("z.mp3")), L"nothing.xyz"})};
       },
       [&] { return calls({L"SetMode 1"}) + (list()->GetCount(true) == 4 ? "" : " not added"); }},
      {"Add takes no FIFO or device, named or in a playlist, and says why",
       [this] {
         Scene(0, false, false, -1);
         // The name ends in .mp3, so the suffix does not give the FIFO away. Opening one for
         // reading normally blocks until a writer comes, so a command that tried to read it could
         // hang the test.
         mkfifo(sandbox_.Path("fifo.mp3").c_str(), 0600);
         // The link has a harmless name but leads to a device that can be read without end, so the
         // check has to look at what the link points to.
         std::filesystem::create_symlink("/dev/zero", sandbox_.Path("zero.mp3"));
         // The names are relative. The check expects fine.mp3 under its full sandbox path, so the
         // entries must be resolved against the playlist's own folder.
         WriteFile(sandbox_.Path("special.m3u"), "fifo.mp3\nzero.mp3\nfine.mp3\n");
       },
       [&](CGui* g) {
         return std::vector<CCommand*>{new CCommandAdd(
             g,
             {Wide(sandbox_.Path("fifo.mp3")), Wide(sandbox_.Path("zero.mp3")), Wide(sandbox_.Path("special.m3u"))})};
       },
       [&] {
         const std::wstring why = L" cannot be played: it is not a file but a device, a FIFO or a socket.";
         // Each of the two bad files is met twice, once named directly and once through
         // special.m3u, so 2 times 2 gives 4 messages. Messages are matched whole, with the bare
         // file name in quotes and not the path.
         size_t told = 0;
         for (const GuiLib::CPropBag& bag : gui_->EventsNamed(L"OnPlayerError"))
           if (const std::wstring* m = bag.GetStringPtr(L"message"))
             told += *m == L"\"fifo.mp3\"" + why || *m == L"\"zero.mp3\"" + why ? 1 : 0;
         return std::string(list()->GetCount(true) == 1 &&
                                    list()->GetMedia(0)->GetUrl() == Wide(sandbox_.Path("fine.mp3"))
                                ? ""
                                : "the list is not the one file") +
                (told == 4 ? "" : " told " + std::to_string(told) + " times, not 4");
       }},
      {"Execute runs the skin command with its pairs", [this] { Scene(3, false, true, 0); },
       [](CGui* g) {
         // The list after the skin command's name is read as pairs: volume goes with 30, which
         // reaches the player as 0.3. The last word has no partner and must do no harm.
         return std::vector<CCommand*>{new CCommandExecute(g, {L"PlayerVolume", L"volume", L"30", L"trailing"})};
       },
       [&] { return calls({L"SetVolume 0.3"}); }},
      {"Next of a track that may not be skipped is denied",
       [this] {
         Scene(3, true, true, 1);
         // Entry 1 is the current one, as the last argument of Scene says, so this mark is the one
         // Next meets. A denial means an event for the skin and no call to the player at all.
         list()->GetMedia(1)->SetAttribute(L"SKIP", L"false", 0);
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandNext(g)}; },
       [&] { return calls({}) + (gui_->EventsNamed(L"OnPlayerNextDenied").empty() ? " not denied" : ""); }},
      {"Next paused on the last local entry wraps",
       [this] {
         // Index 2 is the last of three, so the next entry is 0. While paused the command stops,
         // selects and plays by itself.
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
         // This case and the next lie on either side of the point where Prev changes its meaning:
         // at 3 it asks the player for the previous entry, at 12 it stops and plays the current
         // one from the start.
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
         // No SetCurrentIndex stands between the two calls, so the entry stays the same.
         return calls({L"Stop", L"Play"});
       }},
      {"Prev paused on the first of five wraps to the last",
       [this] {
         Scene(5, false, false, 0);
         player().paused = true;
       },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandPrev(g)}; },
       [&] {
         // Going back from index 0 of five entries lands on 4, the mirror image of the wrap that
         // Next makes.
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
         // The command takes the station's name before its id, while the player's record shows the
         // id first. The mode is set before the station is played, and the id and preset are kept
         // by the GUI for later questions.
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
         // Three of the four entries are the same address and two of them are neighbours, so a
         // removal that skips an entry after each erase would leave one behind. SAME.mp3 differs
         // in case alone and has to stay.
         Scene(0, false, false, -1);
         for (const char* name : {"same.mp3", "same.mp3", "SAME.mp3", "same.mp3"})
           list()->Add(lumetra::factory::CreateMedia(Wide(sandbox_.Path(name))));
       },
       [this](CGui* g) {
         return std::vector<CCommand*>{new CCommandDeletePlaylistUrl(g, Wide(sandbox_.Path("same.mp3")))};
       },
       [&] {
         return list()->GetCount(true) == 1 && list()->GetMedia(0)->GetUrl() == Wide(sandbox_.Path("SAME.mp3"))
                    ? ""
                    : std::string("wrong entries left");
       }},
      {"ClearPlaylist empties the list and tells the skin", [this] { Scene(3, false, false, 0); },
       [](CGui* g) { return std::vector<CCommand*>{new CCommandClearPlaylist(g)}; },
       [&] {
         return std::string(list()->GetCount(true) == 0 ? "" : "not cleared") +
                (eventHas(L"OnPlaylistChange", L"playlist", L"") ? "" : " no change event");
       }},
      {"a skin event from a bag takes its own name", [] {},
       [](CGui* g) {
         GuiLib::CPropBag bag;
         // This name loses to the one given to the command: the event must fire as B, with k still
         // in it, and nothing may fire as A.
         bag.SetString(L"fire.event", L"A");
         bag.SetString(L"k", L"v");
         return std::vector<CCommand*>{new CCommandSkinEvent(g, L"B", bag)};
       },
       [&] {
         return eventHas(L"B", L"k", L"v") && gui_->EventsNamed(L"A").empty() ? "" : std::string("not fired as B");
       }},
      {"skin events of every value type", [] {},
       [](CGui* g) {
         // One command for each constructor: whole number, truth value, fraction and text. As text
         // the number 5 reads as 5 and true reads as T.
         return std::vector<CCommand*>{
             new CCommandSkinEvent(g, L"I", L"n", 5), new CCommandSkinEvent(g, L"T", L"b", true),
             new CCommandSkinEvent(g, L"D", L"r", 2.5), new CCommandSkinEvent(g, L"C", L"s", L"text")};
       },
       [&] {
         return eventHas(L"I", L"n", L"5") && eventHas(L"T", L"b", L"T") && eventHas(L"C", L"s", L"text") &&
                        [&] {
                          // The fraction is read back as a number, so its text form does not
                          // matter. 2.5 is exact in binary, which makes the plain comparison
                          // reliable.
                          double r = 0;
                          auto bags = gui_->EventsNamed(L"D");
                          return !bags.empty() && bags.back().GetDouble(L"r", r) && r == 2.5;
                        }()
                    ? ""
                    : std::string("a value is wrong");
       }},
  };
  // The order in this loop matters: the scene is set, its after-effects are run off and forgotten,
  // and after that the commands under test are posted.
  for (const Case& c : cases) {
    c.arrange();
    DrainQueues(*gui_);
    // Setting the scene may itself call the player. Cleared after the drain, the record holds what
    // the commands did and nothing else.
    player().calls.clear();
    // All commands of a case are posted before any queue runs. They are made with new and handed
    // over here; the test does not delete them.
    for (CCommand* command : c.make(gui_.get())) gui_->AddGuiCommand(command);
    DrainQueues(*gui_);
    EXPECT_EQ(c.check(), "") << c.label;
  }
}

// A reset given while nobody is signed in is made at the next sign-in, and only then.
TEST_F(CommandTableTest, AnAccountResetWaitsForTheNextSignIn) {
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  gui_->SetUserLevel(-1);
  // the main program's switch, posted before the sign-in completed
  auto count = [this] {
    // Counts every reset ever posted, run or held back, so the numbers below are running totals
    // and not what waits in the queue.
    int n = 0;
    for (const PostedCommand& p : gui_->Posted()) n += p.type == "CCommandResetAccount";
    return n;
  };
  // This one really runs. It finds nobody signed in, so it must remember the request without
  // posting itself again, and the count stays at 1.
  gui_->AddGuiCommand(new lumetra::cmd::CCommandResetAccount(gui_.get()));
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 1);
  // Set after the first drain on purpose: the first command had to run to leave its request
  // behind. From here on a reset is recorded as posted but goes no further.
  gui_->held = {"CCommandResetAccount"};  // the service is not there: the reset itself is not run
  gui_->SetUserLevel(0);
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 1) << "level 0 is nobody signed in";
  // The step from 0 to 1 is the sign-in, and it posts the remembered reset: 1 + 1 = 2.
  gui_->SetUserLevel(1);
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 2) << "the held reset runs at the sign-in";
  // A further change of level while signed in must find the request used up, so the total stays at
  // 2.
  gui_->SetUserLevel(2);
  DrainQueues(*gui_);
  EXPECT_EQ(count(), 2) << "once";
}

// Without a sound device the control tells of it while the track plays on in silence: the user
// hears of it, but the track is not skipped (in radio mode that would use up one of the user's
// skips) and the run of failures does not grow.
TEST_F(SandboxTest, APlayErrorWhileTheTrackPlaysOnSkipsNothing) {
  // Set before the GUI and its player are made, so that the player meets the missing device from
  // the start.
  lumetra::testing::ScopedEnv sink("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  std::vector<std::string> files = {sandbox_.Path("a.mp3"), sandbox_.Path("b.mp3")};
  // The second file gives a wrong skip somewhere to go: with one track the index could stay 0 for
  // another reason.
  for (const std::string& file : files) ASSERT_TRUE(MakeTone(file, "libmp3lame -b:a 128k", 4.0, 440));
  // Declared before the GUI made from it, so it is destroyed after it.
  GuiWorld world;
  auto gui = MakeCommandGui(world);
  ASSERT_NE(gui, nullptr);
  gui->GetPlaylist()->AddGroup({Wide(files[0]), Wide(files[1])});
  gui->GetPlayer()->PlayAt(0);
  // The error comes some time after PlayAt returns, so the test pumps until the skin has been
  // told.
  ASSERT_TRUE(PumpUntil([&] { return !gui->EventsNamed(L"OnPlayerError").empty(); }));
  // Runs what the error set off, so that a skip or stop posted in answer to it would be on record
  // before the checks below.
  DrainQueues(*gui);
  std::wstring message = *gui->EventsNamed(L"OnPlayerError").front().GetStringPtr(L"message");
  EXPECT_NE(message.find(L"No sound device"), std::wstring::npos) << Narrow(message);
  // Looks through every command posted so far, on whichever queue, because a skip that was posted
  // and then had no effect would still be wrong.
  for (const PostedCommand& posted : gui->Posted()) {
    EXPECT_NE(posted.type, "CCommandSkip");
    EXPECT_NE(posted.type, "CCommandStop");
  }
  // Entry 0 is still the current one, so the track was left to play on.
  EXPECT_EQ(gui->GetPlayer()->GetCurrentIndex(), 0);
  EXPECT_NE(world.DiagLog().find("play error: error description = No sound device"), std::string::npos);
  // The track is still playing. It is stopped, and what that posts is run, while the GUI and its
  // world exist.
  gui->GetPlayer()->Stop();
  DrainQueues(*gui);
}

// Without a sound device the person is told once a run, as the first track begins (its
// beginning would clear a message shown before it): a second play, after a stop, says nothing.
TEST_F(SandboxTest, WithoutASoundDeviceThePlayerSaysSoOnceAsTheTrackBegins) {
  lumetra::testing::ScopedEnv sink("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  std::vector<std::string> files = {sandbox_.Path("a.mp3"), sandbox_.Path("b.mp3")};
  for (const std::string& file : files) ASSERT_TRUE(MakeTone(file, "libmp3lame -b:a 128k", 4.0, 440));
  GuiWorld world;
  auto gui = MakeCommandGui(world);
  ASSERT_NE(gui, nullptr);
  gui->GetPlaylist()->AddGroup({Wide(files[0]), Wide(files[1])});
  // Counts the messages about the sound device alone, so another player error does not disturb the
  // numbers.
  auto told = [&] {
    int count = 0;
    for (const auto& bag : gui->EventsNamed(L"OnPlayerError"))
      count += bag.GetStringPtr(L"message")->find(L"No sound device") != std::wstring::npos;
    return count;
  };
  gui->GetPlayer()->PlayAt(0);
  ASSERT_TRUE(PumpUntil([&] { return told() == 1; }));
  DrainQueues(*gui);
  // right after the track's beginning
  std::vector<std::wstring> events = gui->Events();
  // The search runs over a local copy of the event names, so the iterators stay valid whatever the
  // GUI fires later.
  auto begun = std::find(events.begin(), events.end(), L"OnPlayerPlayBegin");
  ASSERT_NE(begun, events.end());
  // Makes sure there is an event after the beginning before the next line reads it. That event
  // must be the error itself, with nothing in between.
  ASSERT_NE(begun + 1, events.end());
  EXPECT_EQ(*(begun + 1), L"OnPlayerError");
  gui->GetPlayer()->Stop();
  DrainQueues(*gui);
  gui->GetPlayer()->PlayAt(1);
  // The second beginning proves that the other track really started. Without this wait the count
  // below could be right merely because nothing had happened yet.
  ASSERT_TRUE(PumpUntil([&] { return gui->EventsNamed(L"OnPlayerPlayBegin").size() == 2; }));
  DrainQueues(*gui);
  EXPECT_EQ(told(), 1) << "told again";
  // the log has each
  EXPECT_NE(world.DiagLog().find("play error: error description = No sound device"), std::string::npos);
  gui->GetPlayer()->Stop();
  DrainQueues(*gui);
}

// Every opener is run twice, first from the test's own thread and then from a worker, and both
// times the dialog has to open on the GUI thread.
TEST_F(CommandTableTest, EachDialogOpensOnTheGuiThreadWithItsAttributes) {
  Start(World::kRealPlayer);
  ASSERT_FALSE(HasFatalFailure());
  CommandGui& gui = *gui_;
  auto opened = [&gui] { return gui.DialogRecords(); };
  using Opener = std::function<void(CGui&)>;
  using namespace lumetra::cmd;
  // The attributes are those the bag must hold besides the event and the id. Other keys in the bag
  // are not objected to here; the next test compares whole bags.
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
      {[](CGui& g) { g.AddGuiCommand(new CCommandLibraryScanAddFiles(&g, L"")); }, L"AddFileSettings", {}},
      {[](CGui& g) { g.AddGuiCommand(new CCommandConfirmDeleteRadioTracks(&g, L"")); },
       L"DeleteRadioTracksSettings",
       {}},
      {[](CGui& g) { g.AddGuiCommand(new CCommandDeviceLibraryManagerFull(&g, L"12")); },
       L"DeviceLibraryManagerFullDiag",
       {{L"device_capacity", L"12"}}},
      {[](CGui& g) { g.AddGuiCommand(new CCommandDeviceLibraryManagerPortableMustSync(&g, L"ignored")); },
       L"DeviceLibraryManagerPortableMustSyncDiag",
       {}},
  };
  for (bool fromWorker : {false, true}) {
    for (const Row& row : rows) {
      size_t before = opened().size();
      if (fromWorker) {
        // The worker is joined before this thread pumps any queue, so an opener that waited for
        // its dialog to open would hang here. Openers have to post and return.
        std::thread worker([&] { row.open(gui); });
        worker.join();
      } else {
        row.open(gui);
      }
      // Waits for a record beyond those counted before the call, so an older dialog with the same
      // id cannot satisfy the row.
      ASSERT_TRUE(PumpUntil([&] { return opened().size() > before; })) << Narrow(row.id);
      // A copy is kept because the bag below is a reference into it.
      std::vector<DialogRecord> records = opened();
      const GuiLib::CPropBag& bag = records.back().bag;
      EXPECT_EQ(*bag.GetStringPtr(L"fire.event"), L"Dialog") << Narrow(row.id);
      EXPECT_EQ(*bag.GetStringPtr(L"id"), row.id);
      EXPECT_TRUE(BagHolds(bag, row.attributes)) << Narrow(row.id);
      EXPECT_TRUE(records.back().onGuiThread) << Narrow(row.id) << (fromWorker ? " from a worker" : "");
    }
  }
  // the station manager's capacity is the service's number
  for (const DialogRecord& record : opened())
    if (*record.bag.GetStringPtr(L"id") == L"DeviceStationManagerSettings") {
      // Just the presence of the key is asked for. The next test, which sets the portable itself,
      // checks the number.
      EXPECT_NE(record.bag.GetStringPtr(L"device_capacity"), nullptr);
    }
}

// Each dialog command hands the skin its bag on the GUI thread: the event, the dialog's id and
// the one key some of them add, nothing else; the text a command carries is not shown. The
// feeders' dialogs come as these commands.
TEST_F(CommandTableTest, EachDialogCommandHandsTheSkinItsBag) {
  // The two rows below that expect a device_capacity of 25 rest on this portable.
  fake_.SetPlayer("SN-0002", "X-4");  // the account's portable, which takes 25 stations
  Start(World::kScriptedPlayer);
  ASSERT_FALSE(HasFatalFailure());
  using namespace lumetra::cmd;
  CGui* g = gui_.get();
  // Given to most of the commands as their text. Since bags are compared whole, a command that
  // passed it on under any key would fail its row.
  const std::wstring text = L"carried, not shown";
  using Bag = std::map<std::wstring, std::wstring>;
  // Builds the full expected bag: the two keys every dialog has, put over the extra ones. For the
  // station manager that makes three keys: fire.event, id and device_capacity.
  auto dialog = [](const std::wstring& id, Bag more = {}) {
    more[L"fire.event"] = L"Dialog";
    more[L"id"] = id;
    return more;
  };
  struct Row {
    std::function<CCommand*()> make;
    Bag bag;  // all of it
  } rows[] = {
      {[&] { return new CCommandIdleTimeout(g); }, dialog(L"TimeoutSettings")},
      {[&] { return new CCommandLibraryScanAddFiles(g, text); }, dialog(L"AddFileSettings")},
      {[&] { return new CCommandConfirmDeleteRadioTracks(g, text); }, dialog(L"DeleteRadioTracksSettings")},
      {[&] { return new CCommandDeviceStationManager(g, text); },
       dialog(L"DeviceStationManagerSettings", {{L"device_capacity", L"25"}})},
      {[&] { return new CCommandDeviceLibraryManager(g, text); }, dialog(L"DeviceLibraryManagerSettings")},
      {[&] { return new CCommandDeviceLibraryPlaylistsManager(g, text); },
       dialog(L"DeviceLibraryPlaylistsManagerSettings")},
      {[&] { return new CCommandDeviceStationManagerFull(g, text); },
       dialog(L"DeviceStationManagerFullDiag", {{L"device_capacity", L"25"}})},
      {[&] { return new CCommandDeviceStationManagerHelp(g, text); }, dialog(L"DeviceStationManagerHelpDiag")},
      {[&] { return new CCommandDeviceStationManagerSave(g, text); }, dialog(L"DeviceStationManagerSaveDiag")},
      {[&] { return new CCommandDeviceLibraryManagerFull(g, L"3.5 GB"); },
       dialog(L"DeviceLibraryManagerFullDiag", {{L"device_capacity", L"3.5 GB"}})},
      {[&] { return new CCommandDeviceLibraryManagerHelp(g, text); }, dialog(L"DeviceLibraryManagerHelpDiag")},
      {[&] { return new CCommandDeviceLibraryManagerSave(g, text); }, dialog(L"DeviceLibraryManagerSaveDiag")},
      {[&] { return new CCommandDeviceLibraryManagerPortableMustSync(g, text); },
       dialog(L"DeviceLibraryManagerPortableMustSyncDiag")},
      {[&] { return new CCommandDeviceLibraryManagerWindowsMediaVersion(g, text); },
       dialog(L"DeviceLibraryManagerWindowsMediaVersionDiag")},
      {[&] { return new CCommandDeviceLibraryManagerConnectFailed(g, text); },
       dialog(L"DeviceLibraryManagerConnectFailedDiag")},
      {[&] { return new CCommandShowUsbRecovery(g, text, 7); }, dialog(L"UsbRecovery")},
      {[&] { return new CCommandUpdateUsbRecovery(g, L"Recovering the player"); },
       {{L"fire.event", L"UpdateUsbRecoveryDialog"}, {L"msgtext", L"Recovering the player"}}},
      {[&] { return new CCommandHideUsbRecovery(g, text); }, {{L"fire.event", L"EndDialog"}, {L"id", L"UsbRecovery"}}},
  };
  // what reached the skin since the marks: the dialogs opened and the events fired
  auto handed = [this](size_t dialogs, size_t events) {
    // Each entry pairs a bag with whether it came on the GUI thread. Dialogs come first, then the
    // events name by name, so the order is not that of firing; the callers expect a single entry.
    std::vector<std::pair<Bag, bool>> bags;
    std::vector<DialogRecord> opened = gui_->DialogRecords();
    for (size_t i = dialogs; i < opened.size(); ++i)
      bags.push_back({Bag(opened[i].bag.begin(), opened[i].bag.end()), opened[i].onGuiThread});
    // the dialog requests that are skin events, fired on the GUI thread only
    std::vector<std::wstring> names = gui_->Events();
    for (const wchar_t* name : {L"UpdateUsbRecoveryDialog", L"EndDialog"}) {
      // The mark counts events of all names, while EventsNamed lists one name, so the mark has to
      // be translated. If 10 events came before and one of them was EndDialog, earlier is 1 and
      // the new ones start at fired[1].
      size_t earlier = 0;
      for (size_t i = 0; i < events && i < names.size(); ++i) earlier += names[i] == name;
      std::vector<GuiLib::CPropBag> fired = gui_->EventsNamed(name);
      for (size_t i = earlier; i < fired.size(); ++i) bags.push_back({Bag(fired[i].begin(), fired[i].end()), true});
    }
    return bags;
  };
  for (const Row& row : rows) {
    CCommand* command = row.make();
    // Read before the command is posted; after that the test does not touch the pointer again.
    std::string type = CommandType(*command);
    SCOPED_TRACE(type);
    // The marks are taken just before posting, so dialogs and events of earlier rows do not count.
    size_t dialogs = gui_->DialogRecords().size(), events = gui_->Events().size();
    gui_->AddGuiCommand(command);
    DrainQueues(*gui_);
    auto bags = handed(dialogs, events);
    // Exactly one, so a command that opened its dialog twice or not at all fails. It also stops
    // the test before bags[0] is read from an empty list.
    ASSERT_EQ(bags.size(), 1u);
    EXPECT_EQ(bags[0].first, row.bag);
    EXPECT_TRUE(bags[0].second) << "not on the GUI thread";
  }

  // the feeders name their dialogs; each comes as its command
  lumetra::CFeeders* feeders = gui_->GetFeeders();
  ASSERT_NE(feeders, nullptr);
  // What a feeder is asked, the class of command that must be posted for it, and the bag that must
  // reach the skin. The code 0x70000 given to OnConnectFailed has to lead to the Windows Media
  // version dialog and not to the general one for a failed connection.
  struct FeederRow {
    std::function<void()> ask;
    std::string command;
    Bag bag;
  } asked[] = {
      {[&] { feeders->Library()->ScanAddFiles(); }, "CCommandLibraryScanAddFiles", dialog(L"AddFileSettings")},
      {[&] { feeders->DeviceLibrary()->Help(); }, "CCommandDeviceLibraryManagerHelp",
       dialog(L"DeviceLibraryManagerHelpDiag")},
      {[&] { feeders->DeviceLibrary()->ShowPortableMustSync(); }, "CCommandDeviceLibraryManagerPortableMustSync",
       dialog(L"DeviceLibraryManagerPortableMustSyncDiag")},
      {[&] { feeders->DeviceLibrary()->OnConnectFailed(L"", 0x70000); },
       "CCommandDeviceLibraryManagerWindowsMediaVersion", dialog(L"DeviceLibraryManagerWindowsMediaVersionDiag")},
      {[&] { feeders->DeviceStations()->Help(); }, "CCommandDeviceStationManagerHelp",
       dialog(L"DeviceStationManagerHelpDiag")},
  };
  for (const FeederRow& row : asked) {
    SCOPED_TRACE(row.command);
    size_t dialogs = gui_->DialogRecords().size(), events = gui_->Events().size(), posted = gui_->Posted().size();
    row.ask();
    DrainQueues(*gui_);
    std::vector<PostedCommand> all = gui_->Posted();
    size_t times = 0;
    // Counts from the mark on, and on the GUI queue alone: a command of the right class on another
    // queue leaves the count at 0 and fails the row.
    for (size_t i = posted; i < all.size(); ++i) times += all[i].queue == Queue::kGui && all[i].type == row.command;
    EXPECT_EQ(times, 1u);
    auto bags = handed(dialogs, events);
    ASSERT_EQ(bags.size(), 1u);
    EXPECT_EQ(bags[0].first, row.bag);
  }
}

// Jobs and the "net" worker report their status from their own threads; the skin hears of it on
// the GUI thread, when its queue runs.
TEST_F(CommandTableTest, JobStatusFromAnotherThreadReachesTheSkinOnTheGuiThread) {
  Start(World::kRealPlayer);
  ASSERT_FALSE(HasFatalFailure());
  // The panel has to be hidden at the start, or its being shown later would prove nothing.
  ASSERT_FALSE(gui_->IsTaskManagerShown());
  size_t before = gui_->EventsNamed(L"OnJobStatus").size();
  // The worker posts and ends before this thread runs any queue, so the two checks that follow see
  // the state between posting and running.
  std::thread worker([&] { gui_->PostJobStatus(); });
  worker.join();
  // nothing of the skin was touched on the worker
  EXPECT_FALSE(gui_->IsTaskManagerShown());
  EXPECT_EQ(gui_->EventsNamed(L"OnJobStatus").size(), before);
  DrainQueues(*gui_);
  EXPECT_TRUE(gui_->IsTaskManagerShown());
  // One report gives one event, and running it also brought up the task manager.
  EXPECT_EQ(gui_->EventsNamed(L"OnJobStatus").size(), before + 1);
  std::thread hider([&] { gui_->ShowTaskManager(false); });
  hider.join();
  // Hiding from a worker is deferred in the same way: the panel stays until this thread runs its
  // queue.
  EXPECT_TRUE(gui_->IsTaskManagerShown());
  DrainQueues(*gui_);
  EXPECT_FALSE(gui_->IsTaskManagerShown());
}

}  // namespace
