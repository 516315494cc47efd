// What the player's unit tests share: a scripted radio client, an event recorder for the
// player's events, and a fixture that hosts a player over the fake control in a sandbox.
#pragma once

#include "player/Player.h"
#include "player/WMPControl.h"
#include "player/tests/FakeWmpControl.h"
#include "shared/IPlayer.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "testing/MessagePump.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::testing::player {

// Answers the next-track requests from a script and records every call it gets.
class FakeRadio : public lumetra::IRadio {
public:
  struct Reply {
    TrackAttributeMap track;
    TrackAttributeMap onDeck;
    int failCode = 0;  // non-zero: NextTrack throws with this code
  };
  std::deque<Reply> replies;
  std::vector<std::wstring> calls;
  TrackAttributeMap trackUrlMap;
  std::wstring trackUrl;

  // A track map: title, type, up-next text, album id and the address.
  static TrackAttributeMap Track(const std::wstring& title, const std::wstring& type = L"song",
                                 const std::wstring& url = L"");
  void QueueTracks(const std::wstring& title, const std::wstring& upNext, const std::wstring& type = L"song");
  void QueueFailure(int code);
  int CountCalls(const std::wstring& prefix) const;

  void Login(const std::wstring&, const std::wstring&) override {}
  void Logout() override {}
  void GetStationTree(StationNode&) override {}
  void GetDeviceStations(std::list<StationNode>&) override {}
  void SetDeviceStations(const std::list<StationNode>&) override {}
  std::wstring GetHelloWorldUrl() override { return L""; }
  std::wstring GetWebPlayerUrl() override { return L""; }
  bool IsRadioUrl(const std::wstring& url) override;
  bool IsRadioTrackUrl(const std::wstring& url) override { return IsRadioUrl(url); }
  std::wstring ReservedGetString(int32_t, int32_t) override { return L""; }
  std::wstring GetAccountID() override { return L""; }
  void SetAccountID(const std::wstring&) override {}
  int GetUserLevel() override { return 0; }
  void SetUserLevel(int) override {}
  void SetWSToken(const std::wstring&) override {}
  void SetUserName(const std::wstring&) override {}
  void GetOnDeckAttributes(TrackAttributeMap& map) override;
  void NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) override;
  void PeekTrack(TrackAttributeMap&) override {}
  void PingTrack() override {}
  void Stop(const std::wstring& reason, int elapsedMs, int lengthMs) override;
  void StopTrack(int elapsedMs, int lengthMs) override;
  void FetchAlbumArt(int albumId) override;
  void ReservedSet(int32_t, int32_t) override {}
  std::wstring GetBandwidthString() override { return L""; }
  std::wstring GetFormat() override { return L"MP3_128"; }
  void SetFormat(const std::wstring&) override {}
  std::wstring GetStationID() override { return L""; }
  std::wstring GetStationName() override { return L""; }
  void SetStation(const std::wstring& id, const std::wstring& name) override;
  void UpdateStation(const std::wstring& id, const std::wstring& name) override;
  void GetRatings(std::list<TrackRating>&, std::list<ArtistRating>&) override {}
  std::wstring GetAlbumInfo(int) override { return L""; }
  void GetSavedTracks(std::list<SavedRadioTrack>&, std::list<SavedRadioTrack>&, const std::wstring&, bool) override {}
  void GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) override;
  std::wstring GetRadioTrackUrl(int trackId) override;
  void RateArtist(const ArtistRating&) override {}
  void RateTrack(const TrackRating&) override {}
  void SaveTrack(int, bool) override {}
  void DeleteTrack(int) override {}
  void ResetAccount() override {}
  std::wstring GetDomain() override { return L""; }
  std::wstring GetDeviceId() override { return L""; }
  std::wstring SetDeviceId(const std::wstring&) override { return L""; }
  std::wstring GetDeviceModel() override { return L""; }
  int GetDeviceCapacity() override { return 0; }
  void FetchDeviceFirmware() override {}

private:
  TrackAttributeMap m_onDeck;
};

// Hooks every event of a player and writes one line per raise.
class EventLog {
public:
  explicit EventLog(lumetra::IPlayer& player);
  std::vector<std::wstring> lines;
  bool advance = false;  // what OnPlayEnd handlers answer
  int Count(const std::wstring& prefix) const;

private:
  std::vector<boost::signals2::scoped_connection> m_hooks;
};

class PlayerTest : public ::testing::Test {
public:
  void SetUp() override;
  void TearDown() override;
  // The fake control behind the player, and the player's own pieces.
  wmp::FakeControl& Fake() { return *m_factory.Last(); }
  lumetra::CPlayer& Player() { return *m_player; }
  lumetra::CWMPControl& Control() { return *m_player->GetControl(); }
  // Adds local items with these addresses to the local playlist.
  void AddLocal(const std::vector<std::wstring>& urls);
  // Plays index 0 and lets the fake report it playing (9, current item 0, 3).
  void StartPlaying();
  // Destroys the player's windows and the player (tests that check what happens then).
  void DestroyPlayer();

  Sandbox m_sandbox;
  RecordingApp m_app;
  FakeRadio m_radio;
  wmp::FakeControlFactory m_factory;
  HWND m_parent = nullptr;
  lumetra::CPlayer* m_player = nullptr;
  std::unique_ptr<EventLog> m_events;
  bool m_comOn = false;
};

// A fixture made inside a test, for table rows that each need a fresh player.
class PlayerRig : public PlayerTest {
public:
  void TestBody() override {}
};

}  // namespace lumetra::testing::player
