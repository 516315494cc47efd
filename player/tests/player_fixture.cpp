// The player tests' shared pieces: the scripted radio client, the event log and the fixture.
#include "player/tests/player_fixture.h"

#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/window.h>

#include <algorithm>

namespace lumetra::testing::player {

TrackAttributeMap FakeRadio::Track(const std::wstring& title, const std::wstring& type, const std::wstring& url) {
  TrackAttributeMap map;
  map[L"title"] = title;
  map[L"type"] = type;
  map[L"artist"] = L"artist of " + title;
  map[L"albumid"] = L"7";
  map[L"upnext"] = L"after " + title;
  map[L"lumetra.radio.attribute.url"] = url.empty() ? L"http://127.0.0.1/" + title + L".mp3" : url;
  return map;
}

// The type applies only to the track to play; the on-deck track takes the default type, "song".
void FakeRadio::QueueTracks(const std::wstring& title, const std::wstring& upNext, const std::wstring& type) {
  Reply reply;
  reply.track = Track(title, type);
  reply.onDeck = Track(upNext);
  replies.push_back(reply);
}

void FakeRadio::QueueFailure(int code) {
  Reply reply;
  reply.failCode = code;
  replies.push_back(reply);
}

// Matches at position 0 only, so "Stop" also counts "StopTrack ..." lines; a longer prefix such as
// "Stop ChangeStation" narrows it.
int FakeRadio::CountCalls(const std::wstring& prefix) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&prefix](const std::wstring& c) { return c.rfind(prefix, 0) == 0; }));
}

bool FakeRadio::IsRadioUrl(const std::wstring& url) { return str::ToLower(str::GetProtocol(url)) == L"radio"; }

// Merges into the caller's map: equal keys are overwritten, others stay.
void FakeRadio::GetOnDeckAttributes(TrackAttributeMap& map) {
  for (const auto& entry : m_onDeck) map[entry.first] = entry.second;
}

void FakeRadio::NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) {
  // Recorded before the outcome is known, so failed requests count as well. The flags print as 0
  // or 1: "NextTrack 1 1 0 0" is a skip of an unplayable track with no time elapsed and no length.
  calls.push_back(L"NextTrack " + std::to_wstring(skip) + L" " + std::to_wstring(unplayable) + L" " +
                  std::to_wstring(elapsedMs) + L" " + std::to_wstring(lengthMs));
  if (replies.empty()) LUMETRA_THROW_CODE(404, L"station exhausted.");
  // Copied because pop_front destroys the element. A scripted failure is used up like any other
  // reply, and the next request gets the one behind it.
  Reply reply = replies.front();
  replies.pop_front();
  if (reply.failCode) LUMETRA_THROW_CODE(reply.failCode, L"next track failed.");
  for (const auto& entry : reply.track) map[entry.first] = entry.second;
  // Reached only on success, so a failed request leaves the earlier on-deck track in place.
  m_onDeck = reply.onDeck;
}

void FakeRadio::Stop(const std::wstring& reason, int elapsedMs, int lengthMs) {
  calls.push_back(L"Stop " + reason + L" " + std::to_wstring(elapsedMs) + L" " + std::to_wstring(lengthMs));
}

void FakeRadio::StopTrack(int elapsedMs, int lengthMs) {
  calls.push_back(L"StopTrack " + std::to_wstring(elapsedMs) + L" " + std::to_wstring(lengthMs));
}

void FakeRadio::FetchAlbumArt(int albumId) { calls.push_back(L"FetchAlbumArt " + std::to_wstring(albumId)); }

void FakeRadio::SetStation(const std::wstring& id, const std::wstring& name) {
  calls.push_back(L"SetStation " + id + L" " + name);
}

void FakeRadio::UpdateStation(const std::wstring& id, const std::wstring& name) {
  calls.push_back(L"UpdateStation " + id + L" " + name);
}

void FakeRadio::GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) {
  calls.push_back(L"GetTrackUrl " + std::to_wstring(trackId));
  // Without a scripted address the caller's url keeps the value it came with.
  if (!trackUrl.empty()) url = trackUrl;
  for (const auto& entry : trackUrlMap) map[entry.first] = entry.second;
}

std::wstring FakeRadio::GetRadioTrackUrl(int trackId) {
  return L"radio://track?tid=" + std::to_wstring(trackId) + L"&username=me";
}

// The handlers hold this object's address, so the log must not move while connected. The scoped
// connections unhook themselves when the log is destroyed.
EventLog::EventLog(lumetra::IPlayer& p) {
  auto line = [this](std::wstring text) { lines.push_back(std::move(text)); };
  m_hooks.emplace_back(p.OnMute.connect([line](bool m) { line(L"Mute " + std::to_wstring(m)); }));
  m_hooks.emplace_back(p.OnNext.connect([line] { line(L"Next"); }));
  m_hooks.emplace_back(p.OnPrevious.connect([line] { line(L"Previous"); }));
  m_hooks.emplace_back(p.OnPause.connect([line] { line(L"Pause"); }));
  m_hooks.emplace_back(p.OnPlay.connect([line](IMedia*, int i) { line(L"Play " + std::to_wstring(i)); }));
  m_hooks.emplace_back(p.OnPlayBegin.connect([line](IMedia*, int i) { line(L"PlayBegin " + std::to_wstring(i)); }));
  // The cast drops the fraction, here and for seeks: 19.999 is logged as 19.
  m_hooks.emplace_back(p.OnPlayBuffering.connect([line](double v) { line(L"Buffering " + std::to_wstring(int(v))); }));
  m_hooks.emplace_back(p.OnPlayNeeded.connect([line] { line(L"PlayNeeded"); }));
  m_hooks.emplace_back(p.OnPlayEnd.connect([this, line](bool& a) {
    line(L"PlayEnd");
    // Read at each raise, so a test can change the answer between two items.
    a = advance;
  }));
  m_hooks.emplace_back(p.OnPlayError.connect([line](int c, const std::wstring& d, const std::wstring&) {
    line(L"PlayError " + std::to_wstring(c) + L" " + d);
  }));
  m_hooks.emplace_back(p.OnSeek.connect([line](double s) { line(L"Seek " + std::to_wstring(int(s))); }));
  m_hooks.emplace_back(p.OnSkip.connect([line] { line(L"Skip"); }));
  m_hooks.emplace_back(p.OnStop.connect([line] { line(L"Stop"); }));
  m_hooks.emplace_back(p.OnCurrentChanged.connect([line](int i) { line(L"Current " + std::to_wstring(i)); }));
  m_hooks.emplace_back(p.OnChangePlaylist.connect([line](IPlaylist*, IPlaylist*) { line(L"ChangePlaylist"); }));
  m_hooks.emplace_back(p.OnMouseUp.connect([line](int b, int x, int y) {
    line(L"MouseUp " + std::to_wstring(b) + L" " + std::to_wstring(x) + L"," + std::to_wstring(y));
  }));
  m_hooks.emplace_back(p.OnUpNext.connect([line](const std::wstring& t) { line(L"UpNext " + t); }));
  m_hooks.emplace_back(p.OnVisChange.connect([line](int e, const std::wstring& et, int pr, const std::wstring& pt) {
    line(L"VisChange " + std::to_wstring(e) + L" " + et + L" " + std::to_wstring(pr) + L" " + pt);
  }));
}

int EventLog::Count(const std::wstring& prefix) const {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&prefix](const std::wstring& l) { return l.rfind(prefix, 0) == 0; }));
}

namespace {
LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

void PlayerTest::SetUp() {
  // S_FALSE, given when COM is already initialised on this thread, counts as success and also
  // needs its own CoUninitialize. Rigs set up inside a running test rely on this.
  m_comOn = SUCCEEDED(CoInitialize(nullptr));
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = L"lumetra.player.tests.parent";
  RegisterClassW(&wc);  // already there from an earlier test: serves as well
  // The mouse test depends on the 100,200 origin: a click at 10,20 must arrive as 110,220.
  m_parent = CreateWindowExW(0, L"lumetra.player.tests.parent", L"parent", WS_OVERLAPPED, 100, 200, 800, 600, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(m_parent, nullptr);
  // The player is handed pointers to the fixture's members, so it has to be destroyed before they
  // are.
  m_player = static_cast<lumetra::CPlayer*>(lumetra::factory::CreatePlayer(&m_app, &m_radio, nullptr));
  m_player->Create(m_parent, 0);
  ASSERT_NE(m_factory.Last(), nullptr);
  // Connected after Create, so events raised while creating the player are not logged; clearing
  // the calls below does the same for the fake.
  m_events = std::make_unique<EventLog>(*m_player);
  Fake().calls.clear();
}

void PlayerTest::DestroyPlayer() {
  // Makes a second call harmless: TearDown runs this again after a test that has already destroyed
  // its player.
  if (!m_player) return;
  m_events.reset();
  // The windows go while the player object still exists to receive their last messages.
  if (m_parent) DestroyWindow(m_parent);
  m_parent = nullptr;
  PumpPending();  // the host window's end posts the quit message
  lumetra::factory::DestroyPlayer(m_player);
  m_player = nullptr;
}

void PlayerTest::TearDown() {
  DestroyPlayer();
  // Comes after the player is gone, and only if this fixture's own CoInitialize succeeded, to keep
  // the calls paired.
  if (m_comOn) CoUninitialize();
}

void PlayerTest::AddLocal(const std::vector<std::wstring>& urls) {
  for (const std::wstring& url : urls) Player().GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(url));
}

void PlayerTest::StartPlaying() {
  // Needs an item in the list first. The fake does not move on by itself, so each state is fired
  // by hand, in the control's order.
  Player().Play();
  Fake().FireState(wmppsTransitioning);
  // This index counts within the control's own short playlist, not the player's list: after Next
  // the tests fire 0 again while the player stands at 1.
  Fake().FireCurrentItem(0);
  Fake().FireState(wmppsPlaying);
}

}  // namespace lumetra::testing::player
