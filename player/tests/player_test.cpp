// The player over the fake control: the control's event sequences drive the player to its
// states and events, the playback operations, the radio session and its up-next window, play
// events, and the album-art handler that hands its work to the GUI thread.
#include "player/tests/player_fixture.h"

#include "player/RadioPlaylist.h"

#include <win/lumetra_test_hooks.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

namespace lumetra::testing::player {
namespace {

using Urls = std::vector<std::wstring>;
using Lines = std::vector<std::wstring>;

// One row: a local list, what the test does to the player and the fake, and what follows.
struct SequenceRow {
  const char* label;
  Urls list;
  bool advance;                             // what OnPlayEnd handlers answer
  std::function<void(PlayerTest&)> before;  // brings the player to the row's start
  std::function<void(PlayerTest&, wmp::FakeControl&, lumetra::CPlayer&)> drive;
  Lines events;       // the player's events during drive
  int index;          // current index afterwards
  int playState;      // GetPlayState afterwards
  size_t playEvents;  // play events recorded in all
  Urls controlList;   // the control's playlist afterwards
};

class SequenceTest : public PlayerTest {
public:
  void Run(const SequenceRow& row) {
    AddLocal(row.list);
    m_events->advance = row.advance;
    if (row.before) row.before(*this);
    m_events->lines.clear();
    row.drive(*this, Fake(), Player());
    EXPECT_EQ(m_events->lines, row.events) << row.label;
    EXPECT_EQ(Player().GetCurrentIndex(), row.index) << row.label;
    EXPECT_EQ(Player().GetPlayState(), row.playState) << row.label;
    EXPECT_EQ(m_app.PlayEvents().size(), row.playEvents) << row.label;
    EXPECT_EQ(Fake().Urls(), row.controlList) << row.label;
    EXPECT_TRUE(Fake().caught.empty()) << row.label << ": " << (Fake().caught.empty() ? "" : "sink threw");
  }
  void TestBody() override {}
};

const Urls kThree = {L"/music/a.mp3", L"/music/b.mp3", L"/music/c.mp3"};

TEST_F(PlayerTest, ControlEventSequencesDriveThePlayer) {
  auto start = [](PlayerTest& t) { t.StartPlaying(); };
  const SequenceRow rows[] = {
      {"play from ready: 9, current item, 3 begins the media",
       kThree,
       true,
       nullptr,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer& p) {
         p.Play();
         f.FireState(wmppsTransitioning);
         f.FireCurrentItem(0);
         f.FireState(wmppsPlaying);
       },
       {L"Current 0", L"PlayBegin 0", L"Play 0"},
       0,
       3,
       0,
       {L"/music/a.mp3", L"/music/b.mp3"}},
      {"pause, then resume: 3 after 2 is no new begin",
       kThree,
       true,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer& p) {
         p.Pause();
         f.FireState(wmppsPaused);
         p.Play();
         f.FireState(wmppsPlaying);
       },
       {L"Pause", L"Play 0"},
       0,
       3,
       0,
       {L"/music/a.mp3", L"/music/b.mp3"}},
      {"stop while playing reports the stop before it returns",
       kThree,
       true,
       start,
       [](PlayerTest&, wmp::FakeControl&, lumetra::CPlayer& p) { p.Stop(); },
       {L"Stop"},
       0,
       0,
       1,
       {}},
      {"end of an item with the next queued: 8, 9, current item, 3",
       kThree,
       true,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer&) { f.FinishItem(); },
       {L"PlayEnd", L"Current 1", L"PlayBegin 1", L"Play 1"},
       1,
       3,
       1,
       {L"/music/b.mp3", L"/music/c.mp3"}},
      {"end of the last item stops the list: two play events",
       {L"/music/a.mp3"},
       true,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer&) { f.FinishItem(); },
       {L"PlayEnd", L"Stop"},
       0,
       -1,
       2,
       {}},
      // the control goes on to the queued item by itself; the player's index stays behind
      {"end of an item that nobody advances leaves the index on it",
       kThree,
       false,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer&) { f.FinishItem(); },
       {L"PlayEnd", L"PlayBegin 0", L"Play 0"},
       0,
       3,
       1,
       {L"/music/b.mp3"}},
      {"rebuffering while playing raises buffering only",
       kThree,
       true,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer&) {
         f.buffering = 40;
         f.Fire([](IWMPEvents* e) { e->Buffering(VARIANT_TRUE); });
         f.Fire([](IWMPEvents* e) { e->Buffering(VARIANT_FALSE); });
       },
       {L"Buffering 40", L"Buffering 40"},
       0,
       3,
       0,
       {L"/music/a.mp3", L"/music/b.mp3"}},
      {"an error of the control becomes one play error with our product name",
       kThree,
       true,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer&) {
         f.state = wmppsReady;
         f.FireError(-1072885353, L"Windows Media Player cannot play the file.", L"/music/a.mp3");
       },
       {L"PlayError -1072885353 Lumetra Radio Player cannot play the file."},
       0,
       -1,
       0,
       {L"/music/a.mp3", L"/music/b.mp3"}},
      {"next while playing stops, moves on and plays",
       kThree,
       true,
       start,
       [](PlayerTest&, wmp::FakeControl& f, lumetra::CPlayer& p) {
         p.Next();
         f.FireState(wmppsTransitioning);
         f.FireCurrentItem(0);
         f.FireState(wmppsPlaying);
       },
       {L"Stop", L"Current 1", L"Next", L"PlayBegin 1", L"Play 1"},
       1,
       3,
       1,
       {L"/music/b.mp3", L"/music/c.mp3"}},
  };
  for (const SequenceRow& row : rows) {
    SCOPED_TRACE(row.label);
    SequenceTest test;
    test.SetUp();
    test.Run(row);
    test.TearDown();
  }
}

TEST_F(PlayerTest, PlayEventRecordsTheItemAndWhatHappenedDuringThePlay) {
  AddLocal({L"/music/a.mp3"});
  Player().GetLocalPlaylist()->GetMedia(0)->SetAttribute(L"TITLE", L"Fish & \"Chips\"", 0);
  StartPlaying();
  Player().Pause();
  Player().Stop();
  ASSERT_EQ(m_app.PlayEvents().size(), 1u);
  std::wstring event = m_app.PlayEvents()[0];
  EXPECT_EQ(event.find(L"<event name=\"kvxplay\">"), 0u) << event;
  EXPECT_NE(event.find(L"name=\"title\" value=\"Fish &amp; &quot;Chips&quot;\""), std::wstring::npos) << event;
  EXPECT_NE(event.find(L"name=\"pause\" value=\"true\""), std::wstring::npos) << event;
  EXPECT_NE(event.find(L"name=\"skip\" value=\"false\""), std::wstring::npos) << event;
  EXPECT_EQ(std::count(event.begin(), event.end(), L'\n'), 0);
  size_t children = 0;
  for (size_t at = event.find(L"<attribute "); at != std::wstring::npos; at = event.find(L"<attribute ", at + 1))
    ++children;
  EXPECT_EQ(children, 13u);
}

TEST_F(PlayerTest, FreshPlayerAndSimpleOperations) {
  EXPECT_EQ(Player().GetCurrentIndex(), -1);
  EXPECT_FALSE(Player().IsRadio());
  EXPECT_EQ(Player().GetRate(), 1.0);
  EXPECT_EQ(Player().GetCrossfadeSecs(), 4.0);
  EXPECT_EQ(Player().GetAudioEffects(), nullptr);
  EXPECT_EQ(Player().GetPlaylist(), Player().GetLocalPlaylist());
  // the settings a new player starts with: volume 100, not muted
  EXPECT_EQ(Fake().volume, 100);
  EXPECT_FALSE(Fake().mute);
  Player().SetVolume(0.999);
  EXPECT_EQ(Fake().volume, 99);
  Player().SetBalance(-0.3);
  EXPECT_EQ(Fake().balance, -29);
  Player().SetMute(true);
  EXPECT_EQ(Fake().volume, 0);
  Player().SetMute(false);
  EXPECT_EQ(Fake().volume, 99);
  EXPECT_EQ(m_events->lines, (Lines{L"Mute 0", L"Mute 1", L"Mute 0"}));
}

// Every state of the control maps onto the player's own: stopped 0, buffering 1, ended 2,
// playing 3, paused 4, and -1 for the rest.
TEST_F(PlayerTest, TheControlsPlayStatesMapOntoThePlayers) {
  const struct {
    LONG control;
    int player;
  } rows[] = {{wmppsUndefined, -1},   {wmppsStopped, 0},        {wmppsPaused, 4},    {wmppsPlaying, 3},
              {wmppsScanForward, -1}, {wmppsScanReverse, -1},   {wmppsBuffering, 1}, {wmppsWaiting, -1},
              {wmppsMediaEnded, 2},   {wmppsTransitioning, -1}, {wmppsReady, -1},    {wmppsReconnecting, -1}};
  for (const auto& row : rows) {
    Fake().state = row.control;
    EXPECT_EQ(Player().GetPlayState(), row.player) << "control state " << row.control;
    EXPECT_EQ(Player().IsStopped(), row.player == 0) << "control state " << row.control;
    EXPECT_EQ(Player().IsPlaying(), row.player == 3) << "control state " << row.control;
    EXPECT_EQ(Player().IsPaused(), row.player == 4) << "control state " << row.control;
  }
}

TEST_F(PlayerTest, PositionNeverGoesBackWithinAPlayAndSeekFollowsTheControl) {
  AddLocal({L"/music/a.mp3"});
  StartPlaying();
  Fake().items[0]->duration = 200;
  Fake().current->duration = 200;
  Fake().position = 50;
  double seconds = 0, length = 0;
  EXPECT_DOUBLE_EQ(Player().GetPosition(&seconds, &length), 25.0);
  EXPECT_EQ(seconds, 50);
  Fake().position = 20;
  Player().GetPosition(&seconds, &length);
  EXPECT_EQ(seconds, 50) << "a backwards move without a seek keeps the higher reading";
  Player().Seek(19.999);
  EXPECT_TRUE(Fake().Called(L"IWMPControls::put_currentPosition(19)"));
  Fake().position = 19;
  Player().GetPosition(&seconds, nullptr);
  EXPECT_EQ(seconds, 19);
  Fake().state = wmppsStopped;
  EXPECT_EQ(Player().GetPosition(nullptr, nullptr), 0.0) << "no duration when stopped";
}

TEST_F(PlayerTest, SinkExceptionsAreCaughtWhereTheControlDispatches) {
  // the error queue is empty: reading its first item fails inside the handler
  Fake().Fire([](IWMPEvents* e) { e->Error(); });
  ASSERT_EQ(Fake().caught.size(), 1u);
  EXPECT_EQ(Fake().caught[0], L"get item failed.");
  EXPECT_EQ(m_events->Count(L"PlayError"), 0);
}

TEST_F(PlayerTest, MouseUpArrivesInScreenCoordinates) {
  Fake().Fire([](IWMPEvents* e) { e->MouseUp(2, 0, 10, 20); });
  // parent at 100,200; the player's window and its host at 0,0 inside it
  EXPECT_EQ(m_events->lines, (Lines{L"MouseUp 2 110,220"}));
}

TEST_F(PlayerTest, RemovingTheCurrentItemOfAPlayingListPlaysTheNextInItsPlace) {
  AddLocal(kThree);
  StartPlaying();
  m_events->lines.clear();
  Player().GetLocalPlaylist()->Remove(0);
  EXPECT_EQ(Player().GetCurrentIndex(), 0);
  EXPECT_EQ(Fake().Urls(), (Urls{L"/music/b.mp3", L"/music/c.mp3"}));
  EXPECT_EQ(m_events->Count(L"Stop"), 1);
}

TEST_F(PlayerTest, M3uCommentAndBlankLinesAreNotItems) {
  std::string path = m_sandbox.Path("list.m3u");
  WriteFile(path, "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n/music/a.mp3\r\n\r\n/music/b.mp3\r\n");
  lumetra::IPlaylist* list = lumetra::factory::CreatePlaylist(str::ConvertUTF82W(path));
  std::list<std::wstring> urls;
  list->GetUrls(urls);
  EXPECT_EQ(std::vector<std::wstring>(urls.begin(), urls.end()), (Urls{L"/music/a.mp3", L"/music/b.mp3"}));
  lumetra::factory::DestroyPlaylist(list);
}

// ---- radio --------------------------------------------------------------------------------

TEST_F(PlayerTest, StationPlaysTracksWithTheUpNextWindow) {
  m_radio.QueueTracks(L"A", L"B");
  Player().PlayStation(L"s1", L"Station");
  EXPECT_TRUE(Player().IsRadio());
  lumetra::IPlaylist* radio = Player().GetPlaylist();
  ASSERT_EQ(radio->GetCount(true), 2);
  EXPECT_EQ(Player().GetCurrentIndex(), 0);
  EXPECT_EQ(Fake().Urls(), (Urls{L"http://127.0.0.1/A.mp3"})) << "no crossfade: nothing queued";
  EXPECT_EQ(m_events->lines.back(), L"UpNext after A");
  Fake().FireState(wmppsTransitioning);
  Fake().FireCurrentItem(0);
  Fake().FireState(wmppsPlaying);

  // an ordinary track ends, after playing for longer than the floor: [A, B] becomes [T, U] at index 0
  m_radio.QueueTracks(L"T", L"U");
  m_events->advance = true;
  m_events->lines.clear();
  LumetraTimerClockAdvance(lumetra::CPlayer::kNextTrackFloorMs);
  Fake().FinishItem();
  ASSERT_EQ(radio->GetCount(true), 2);
  EXPECT_EQ(radio->GetMedia(0)->GetAttribute(L"TITLE", 0), L"T");
  EXPECT_EQ(radio->GetMedia(1)->GetAttribute(L"TITLE", 0), L"U");
  EXPECT_EQ(Player().GetCurrentIndex(), 0);
  EXPECT_EQ(Fake().Urls(), (Urls{L"http://127.0.0.1/T.mp3"}));
  EXPECT_EQ(m_events->lines, (Lines{L"PlayEnd", L"UpNext after T", L"Current 0", L"PlayNeeded"}));
  EXPECT_EQ(m_app.PlayEvents().size(), 1u);

  // a skip while playing: [T, U] becomes [T, T2, U2] and index 1 plays
  Fake().FireState(wmppsPlaying);
  m_radio.QueueTracks(L"T2", L"U2");
  Player().Next();
  ASSERT_EQ(radio->GetCount(true), 3);
  EXPECT_EQ(radio->GetMedia(1)->GetAttribute(L"TITLE", 0), L"T2");
  EXPECT_EQ(Player().GetCurrentIndex(), 1);
  EXPECT_EQ(m_radio.calls.back().rfind(L"FetchAlbumArt", 0), 0u);
}

// The clock of timers and tick counts held still for a test, and let go at its end.
struct FrozenClock {
  FrozenClock() { LumetraTimerClockFreeze(TRUE); }
  ~FrozenClock() { LumetraTimerClockFreeze(FALSE); }
};

// A radio track that ends at once after its request (it rendered faster than real time, or
// was short) waits out the floor before the player asks for the next one; whatever plays or
// stops in the meantime takes the wait's place, and then nothing is asked.
TEST(PlayerRadioFloor, ATrackThatEndsAtOnceWaitsOutTheFloorBeforeTheNextRequest) {
  struct Row {
    const char* label;
    std::function<void(lumetra::CPlayer&)> meanwhile;  // null: nothing
    int requests;                                      // next-track requests once the floor has passed
  };
  const Row rows[] = {
      {"nothing in the meantime", nullptr, 2},
      {"Stop", [](lumetra::CPlayer& p) { p.Stop(); }, 1},
      {"StopMedia, as signing out does", [](lumetra::CPlayer& p) { p.StopMedia(); }, 1},
      {"Play", [](lumetra::CPlayer& p) { p.Play(); }, 1},
      {"another station", [](lumetra::CPlayer& p) { p.PlayStation(L"s2", L"Other"); }, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    PlayerRig rig;
    rig.SetUp();
    FrozenClock frozen;
    rig.m_radio.QueueTracks(L"A", L"B");
    rig.Player().PlayStation(L"s1", L"Station");
    rig.Fake().FireState(wmppsTransitioning);
    rig.Fake().FireCurrentItem(0);
    rig.Fake().FireState(wmppsPlaying);
    rig.m_radio.QueueTracks(L"T", L"U");
    rig.m_events->advance = true;
    rig.m_events->lines.clear();
    rig.Fake().FinishItem();
    EXPECT_EQ(rig.m_radio.CountCalls(L"NextTrack"), 1) << "nothing asked at the end itself";
    EXPECT_EQ(rig.m_events->lines, (Lines{L"PlayEnd"}));
    if (row.meanwhile) row.meanwhile(rig.Player());
    const int asked = rig.m_radio.CountCalls(L"NextTrack");
    LumetraTimerClockAdvance(lumetra::CPlayer::kNextTrackFloorMs - 1);
    lumetra::testing::PumpPending();
    EXPECT_EQ(rig.m_radio.CountCalls(L"NextTrack"), asked) << "not before the floor";
    LumetraTimerClockAdvance(1);
    for (int look = 0; look < 100 && rig.m_radio.CountCalls(L"NextTrack") < row.requests; ++look)
      lumetra::testing::PumpPending();
    LumetraTimerClockAdvance(60000);
    lumetra::testing::PumpPending();
    EXPECT_EQ(rig.m_radio.CountCalls(L"NextTrack"), row.requests);
    if (!row.meanwhile) {
      EXPECT_EQ(rig.m_events->lines, (Lines{L"PlayEnd", L"UpNext after T", L"Current 0", L"PlayNeeded"}));
      EXPECT_EQ(rig.Player().GetPlaylist()->GetMedia(0)->GetAttribute(L"TITLE", 0), L"T");
    }
    rig.TearDown();
  }
}

// An item that ends without the control ever reporting it playing (nothing of it rendered: an
// empty reply, a page, a stream with no frames) is a play error, as an item the control cannot
// open is: no play event, no OnPlayEnd, no next-track request; the user interface's skip then
// asks for the next track as unplayable.
TEST(PlayerEndedUnplayed, AnItemThatEndsWithoutHavingPlayedIsAPlayError) {
  struct Row {
    const char* label;
    bool radio;
    bool playedBefore;  // the item before it played, and the control went on to this one
  };
  const Row rows[] = {
      {"a radio track", true, false},
      {"a local item", false, false},
      {"a local item the control went on to after one that played", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    PlayerRig rig;
    rig.SetUp();
    if (row.radio) {
      rig.m_radio.QueueTracks(L"A", L"B");
      rig.Player().PlayStation(L"s1", L"Station");
    } else {
      rig.AddLocal({L"/music/a.mp3", L"/music/b.mp3"});
      rig.Player().Play();
    }
    rig.m_events->advance = true;
    if (row.playedBefore) {
      rig.Fake().FireState(wmppsTransitioning);
      rig.Fake().FireCurrentItem(0);
      rig.Fake().FireState(wmppsPlaying);
      // the first ends and the control goes on to the second, which never reports playing
      rig.Fake().FireState(wmppsMediaEnded);
      rig.Fake().FireState(wmppsTransitioning);
      rig.Fake().FireCurrentItem(1);
    }
    const size_t playEvents = rig.m_app.PlayEvents().size();
    rig.m_events->lines.clear();
    rig.Fake().FireState(wmppsMediaEnded);
    std::wostringstream error;
    error << L"PlayError " << lumetra::CPlayer::kEndedUnplayedCode << L" " << lumetra::CPlayer::kEndedUnplayedText;
    EXPECT_EQ(rig.m_events->lines, (Lines{error.str()}));
    EXPECT_EQ(rig.m_app.PlayEvents().size(), playEvents) << "nothing played, so no play is recorded";
    EXPECT_EQ(rig.m_radio.CountCalls(L"NextTrack"), row.radio ? 1 : 0);
    lumetra::IMedia* current = rig.Player().GetCurrentMedia();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetAttribute(L"media.error.code", 0), std::to_wstring(lumetra::CPlayer::kEndedUnplayedCode));
    if (row.radio) {
      // the user interface's answer to the error
      rig.m_radio.QueueTracks(L"T", L"U");
      rig.Player().Skip();
      EXPECT_EQ(rig.m_radio.calls.back().rfind(L"FetchAlbumArt", 0), 0u);
      EXPECT_NE(std::find(rig.m_radio.calls.begin(), rig.m_radio.calls.end(), L"NextTrack 1 1 0 0"),
                rig.m_radio.calls.end())
          << "asked for as a skip of an unplayable track";
      EXPECT_EQ(rig.m_radio.CountCalls(L"Stop"), 0) << "an error ends the session: no stop is reported for it";
    }
    rig.TearDown();
  }
}

TEST_F(PlayerTest, FailedRadioFetchIsReportedOnce) {
  struct Row {
    const char* label;
    int code;
    int reports;
  } rows[] = {{"station exhausted: the radio client's own event", 404, 1}, {"any other failure", 500, 1}};
  for (const Row& row : rows) {
    m_events->lines.clear();
    m_radio.replies.clear();
    m_radio.QueueFailure(row.code);
    Player().PlayStation(L"s", L"S");
    // one report means one skip by the user interface, one skip request to the service
    EXPECT_EQ(m_events->Count(L"PlayError"), row.reports) << row.label;
  }
  m_radio.QueueTracks(L"A", L"B");
  Player().PlayStation(L"s", L"S");
  Fake().FireState(wmppsPlaying);
  m_events->lines.clear();
  m_radio.QueueFailure(500);
  Player().Next();
  EXPECT_EQ(m_events->Count(L"PlayError"), 1);
  EXPECT_EQ(Player().GetPlaylist()->GetCount(true), 2) << "a failed fetch leaves the window as it was";
}

TEST_F(PlayerTest, StationChangeReportsTheOldSessionOnce) {
  m_radio.QueueTracks(L"A", L"B");
  Player().PlayStation(L"s1", L"One");
  Fake().FireState(wmppsPlaying);
  m_radio.QueueTracks(L"C", L"D");
  Player().PlayStation(L"s2", L"Two");
  EXPECT_EQ(m_radio.CountCalls(L"Stop ChangeStation"), 1) << "the first station's session";
  Player().ReportStationChange();
  Player().ReportStationChange();
  EXPECT_EQ(m_radio.CountCalls(L"Stop ChangeStation"), 2) << "the second's, once";
  EXPECT_EQ(Player().GetPlaylist()->GetMedia(0)->GetAttribute(L"TITLE", 0), L"C");
}

TEST_F(PlayerTest, WithoutARadioClientAStationFailsWithItsMessage) {
  DestroyPlayer();
  HWND parent = CreateWindowExW(0, L"lumetra.player.tests.parent", L"p", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  m_parent = parent;
  m_player = static_cast<lumetra::CPlayer*>(lumetra::factory::CreatePlayer(&m_app, nullptr, nullptr));
  m_player->Create(m_parent, 0);
  m_events = std::make_unique<EventLog>(*m_player);
  Player().PlayStation(L"s", L"S");
  EXPECT_EQ(m_events->lines.back(), L"PlayError 0 bad radio ptr.");
  EXPECT_TRUE(Player().IsRadio());
}

TEST_F(PlayerTest, CopiedRadioAttributesFollowTheTable) {
  lumetra::IMedia* media = lumetra::factory::CreateMedia(L"");
  TrackAttributeMap map{{L"tid", L"42"}, {L"pause", L"NO"}, {L"seek", L"0"}, {L"title", L"T"}};
  Player().CopyRadioTrackAttributes(media, map);
  EXPECT_EQ(media->GetAttribute(L"MEDIA_ID", 0), L"42");
  EXPECT_EQ(media->GetAttribute(L"TRACK_ID", 0), L"42");
  EXPECT_EQ(media->GetAttribute(L"media.pausable", 0), L"false");
  EXPECT_EQ(media->GetAttribute(L"media.seekable", 0), L"false");
  EXPECT_EQ(media->GetAttribute(L"media.prevable", 0), L"true") << "absent: the empty text reads as true";
  EXPECT_EQ(media->GetAttribute(L"ALBUM_ID", 0), L"0");
  EXPECT_FALSE(media->IsPausable());
  lumetra::factory::DestroyMedia(media);
}

// Seconds outside what the control's milliseconds hold are brought to its ends first.
TEST_F(PlayerTest, SeekBeyondEitherEndIsClampedBeforeTheControlSeesIt) {
  AddLocal({L"/music/a.mp3"});
  StartPlaying();
  struct Row {
    const char* label;
    double seconds;
    const wchar_t* call;
  } rows[] = {{"left of the start", -5.5, L"IWMPControls::put_currentPosition(0)"},
              {"not a number", std::nan(""), L"IWMPControls::put_currentPosition(0)"},
              {"past what milliseconds hold", 1e12, L"IWMPControls::put_currentPosition(4.29497e+06)"},
              {"inside", 12.5, L"IWMPControls::put_currentPosition(12)"}};
  for (const Row& row : rows) {
    Fake().calls.clear();
    Player().Seek(row.seconds);
    EXPECT_TRUE(Fake().Called(row.call)) << row.label << ": "
                                         << (Fake().calls.empty() ? "" : str::ConvertW2UTF8(Fake().calls.back()));
  }
}

// A saved radio track needs the radio client for its address: without one it is refused as the
// station is, never followed through a missing client.
TEST_F(PlayerTest, WithoutARadioClientASavedRadioTrackIsRefused) {
  DestroyPlayer();
  m_parent = CreateWindowExW(0, L"lumetra.player.tests.parent", L"p", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
  m_player = static_cast<lumetra::CPlayer*>(lumetra::factory::CreatePlayer(&m_app, nullptr, nullptr));
  m_player->Create(m_parent, 0);
  m_events = std::make_unique<EventLog>(*m_player);
  AddLocal({L"radio://track?tid=1&username=me", L"/music/a.mp3"});
  Player().GetLocalPlaylist()->SetUser(L"me");
  EXPECT_THROW(Player().GetPlayUrl(0), lumetra::err::CException);
  EXPECT_EQ(Player().GetPlayUrl(1), L"/music/a.mp3");
  Player().Play();
  EXPECT_EQ(m_events->lines.back(), L"PlayError 0 bad radio ptr.");
}

// Adding an item the list does not show (another user's saved track), or one placed past the end,
// leaves the current item where it is.
TEST_F(PlayerTest, AddingAHiddenItemKeepsTheCurrentIndex) {
  AddLocal({L"/music/a.mp3", L"/music/b.mp3"});
  StartPlaying();
  Player().Next();
  ASSERT_EQ(Player().GetCurrentIndex(), 1);
  lumetra::IPlaylist* list = Player().GetLocalPlaylist();
  list->Add(lumetra::factory::CreateMedia(L"radio://track?tid=5&username=other"));
  EXPECT_EQ(Player().GetCurrentIndex(), 1) << "a hidden add";
  list->Insert(lumetra::factory::CreateMedia(L"radio://track?tid=6&username=other"), 0);
  EXPECT_EQ(Player().GetCurrentIndex(), 1) << "a hidden insert";
  list->Insert(lumetra::factory::CreateMedia(L"/music/c.mp3"), 9);
  EXPECT_EQ(Player().GetCurrentIndex(), 1) << "an insert past the end";
  list->Insert(lumetra::factory::CreateMedia(L"/music/d.mp3"), 0);
  EXPECT_EQ(Player().GetCurrentIndex(), 2) << "a shown insert before the current item moves it";
}

TEST_F(PlayerTest, SavedRadioTrackAddressIsResolvedAtPlayTime) {
  AddLocal({L"RADIO://track?tid=77&username=me", L"/music/a.mp3"});
  Player().GetLocalPlaylist()->SetUser(L"me");
  m_radio.trackUrl = L"http://127.0.0.1/saved77.mp3";
  m_radio.trackUrlMap = {{L"title", L"Saved"}, {L"artist", L"Someone"}};
  Player().Play();
  EXPECT_EQ(m_radio.CountCalls(L"GetTrackUrl 77"), 1);
  EXPECT_EQ(Fake().Urls().at(0), L"http://127.0.0.1/saved77.mp3");
  EXPECT_EQ(Player().GetLocalPlaylist()->GetMedia(0)->GetAttribute(L"TITLE", 0), L"Saved");
  EXPECT_EQ(Player().GetPlayUrl(1), L"/music/a.mp3");
}

// The radio client raises the album-art event on its download thread; the player's state is
// the GUI thread's, so the handler only posts, and the item changes when the GUI thread runs.
TEST_F(PlayerTest, AlbumArtFromAnotherThreadIsSetOnTheGuiThread) {
  AddLocal({L"/music/a.mp3"});
  StartPlaying();
  std::thread download([this] { m_radio.OnAlbumArtReady.Raise(L"/tmp/cover.jpg"); });
  download.join();
  lumetra::IMedia* media = Player().GetLocalPlaylist()->GetMedia(0);
  EXPECT_EQ(media->GetAttribute(L"ALBUMART", 0), L"") << "nothing happens off the GUI thread";
  PumpPending();
  EXPECT_EQ(media->GetAttribute(L"ALBUMART", 0), L"/tmp/cover.jpg");
}

}  // namespace
}  // namespace lumetra::testing::player
