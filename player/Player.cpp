// CPlayer: construction and destruction, the simple operations, mode and playlist switches,
// position, and the handlers of the control's, the playlists' and the radio client's events.
#include "player/Player.h"

#include "player/Playlist.h"
#include "player/RadioPlaylist.h"
#include "player/WMPControl.h"
#include "shared/IApp.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"

#include <algorithm>

namespace lumetra {
namespace {

// Sets the album art of whatever item is current when the command runs on the GUI thread.
class CCommandAlbumArt : public cmd::CCommand {
public:
  CCommandAlbumArt(CPlayer* player, const std::wstring& path) : m_player(player), m_path(path) {}
  void Execute() override {
    if (IMedia* media = m_player->GetCurrentMedia()) media->SetAttribute(L"ALBUMART", m_path, 0);
  }

private:
  // Not owned; the player has to be alive when Execute runs.
  CPlayer* m_player;
  std::wstring m_path;
};

}  // namespace

// The order matters: the control comes before the effects that work on it, and m_currentPlaylist
// is set before HookPlaylist reads it. The handlers capture a bare this, so the connections are
// kept for the destructor to cut. radio may be null; the player then has no album art or station
// events.
CPlayer::CPlayer(IApp* app, IRadio* radio) : m_app(app), m_radio(radio) {
  m_guiQueue = std::make_unique<cmd::CCommandGuiSerializer>(L"lumetra.player.queue");
  m_control = std::make_unique<CWMPControl>();
  m_localPlaylist.reset(factory::CreatePlaylist(L""));
  m_localPlaylist->SetName(L"");
  m_radioPlaylist = std::make_unique<CRadioPlaylist>();
  // The factory casts its argument back to CPlayer. That works here because, inside this
  // constructor body, the object already has that type.
  m_equalizer.reset(factory::CreateEqualizer(this));
  m_visualizer.reset(factory::CreateVisualizer(this));
  m_currentPlaylist = m_localPlaylist.get();

  m_controlHooks.push_back(m_control->OnMediaBegin.connect([this] { WMPOnMediaBegin(); }));
  m_controlHooks.push_back(m_control->OnMediaPlay.connect([this](const std::wstring& t) { WMPOnMediaPlay(t); }));
  m_controlHooks.push_back(m_control->OnMediaPause.connect([this] { WMPOnMediaPause(); }));
  m_controlHooks.push_back(m_control->OnMediaStop.connect([this] { WMPOnMediaStop(); }));
  m_controlHooks.push_back(m_control->OnMediaEnd.connect([this] { WMPOnMediaEnd(); }));
  m_controlHooks.push_back(m_control->OnMediaError.connect(
      [this](int c, const std::wstring& d, const std::wstring& u) { WMPOnMediaError(c, d, u); }));
  m_controlHooks.push_back(
      m_control->OnError.connect([this](int c, const std::wstring& d, const std::wstring& u) { WMPOnError(c, d, u); }));
  m_controlHooks.push_back(m_control->OnBuffering.connect([this](double p) { WMPOnBuffering(p); }));
  m_controlHooks.push_back(m_control->OnMouseUp.connect([this](int b, int x, int y) { OnMouseUp(b, x, y); }));
  m_controlHooks.push_back(m_control->OnVisChange.connect(
      [this](int e, const std::wstring& et, int p, const std::wstring& pt) { OnVisChange(e, et, p, pt); }));
  m_controlHooks.push_back(m_control->OnMediaChange.connect([](bool, const std::wstring&) {}));
  HookPlaylist();
  if (m_radio) {
    m_albumArtCookie = m_radio->OnAlbumArtReady.Hook([this](const std::wstring& path) { OnAlbumArtReady(path); });
    m_setStationCookie = m_radio->OnSetStation.Hook([](const std::wstring&, const std::wstring&) {});
  }
}

// Silences the event sources first, the deferred media end, control, playlist and radio client, so
// that no handler runs on a player that is half gone. Only then are the parts released.
CPlayer::~CPlayer() {
  CancelDeferredMediaEnd();
  for (auto& hook : m_controlHooks) hook.disconnect();
  UnhookPlaylist();
  if (m_radio) {
    m_radio->OnAlbumArtReady.Unhook(m_albumArtCookie);
    m_radio->OnSetStation.Unhook(m_setStationCookie);
  }
  // album art that arrives from now on finds no queue to post to
  if (m_guiQueue) m_guiQueue->Kill();
  // in this order: the effects and the playlists go before the control they use
  m_visualizer.reset();
  m_equalizer.reset();
  m_radioPlaylist.reset();
  m_localPlaylist.reset();
  m_control.reset();
}

// Subscribes to m_currentPlaylist alone. Code that switches the list calls UnhookPlaylist before
// and this after; otherwise changes in the old list would go on shifting m_currentIndex, or each
// event would be handled twice.
void CPlayer::HookPlaylist() {
  IPlaylist* p = m_currentPlaylist;
  m_playlistHooks.push_back(p->OnAdded.connect([this](IMedia* m, int i) { PlaylistAdded(m, i); }));
  m_playlistHooks.push_back(p->OnAddedGroup.connect([](int, int) {}));
  m_playlistHooks.push_back(
      p->OnMoved.connect([this](const std::vector<int>& indices, int target) { PlaylistMoved(indices, target); }));
  m_playlistHooks.push_back(p->OnRemoved.connect([this](int i) { PlaylistRemoved(i); }));
  m_playlistHooks.push_back(p->OnCleared.connect([this] { PlaylistCleared(); }));
  m_playlistHooks.push_back(p->OnShuffle.connect([this](const std::vector<int>& o) { PlaylistShuffled(o); }));
  m_playlistHooks.push_back(p->OnError.connect([](int, const std::wstring&) {}));
}

void CPlayer::UnhookPlaylist() {
  for (auto& hook : m_playlistHooks) hook.disconnect();
  m_playlistHooks.clear();
}

std::wstring CPlayer::GetVersion() { return m_control->GetVersion(); }

// Translates the control's states into the player's own constants, so callers do not depend on the
// control's numbering. A state without a case here is reported as kStateUnknown.
int CPlayer::GetPlayState() {
  switch (m_control->GetPlayState()) {
    case wmppsStopped:
      return kStateStopped;
    case wmppsBuffering:
      return kStateBuffering;
    case wmppsMediaEnded:
      return kStateEnded;
    case wmppsPlaying:
      return kStatePlaying;
    case wmppsPaused:
      return kStatePaused;
    default:
      return kStateUnknown;
  }
}

// Stores and announces the index but starts nothing. It announces even an unchanged index, so
// listeners may hear the same value twice.
void CPlayer::SetCurrentIndex(int index) {
  m_currentIndex = index;
  OnCurrentChanged(index);
}

IPlaylist* CPlayer::GetLocalPlaylist() { return m_localPlaylist.get(); }

// Takes ownership of the list passed in: when a later call replaces it, it is destroyed, while the
// player's local and radio lists are kept for reuse. Null selects the local list. The old list is
// unhooked before it can be destroyed. Neither the current index nor the radio mode changes here.
void CPlayer::SetPlaylist(IPlaylist* playlist) {
  UnhookPlaylist();
  if (m_currentPlaylist != m_localPlaylist.get() && m_currentPlaylist != m_radioPlaylist.get())
    factory::DestroyPlaylist(m_currentPlaylist);
  m_currentPlaylist = playlist ? playlist : m_localPlaylist.get();
  HookPlaylist();
}

bool CPlayer::GetMute() { return m_control->GetMute(); }

void CPlayer::SetMute(bool mute) {
  m_control->SetMute(mute);
  // Announces what the control reports after the call, which may differ from the value asked for.
  OnMute(m_control->GetMute());
}

bool CPlayer::GetNormalization() { return m_control->GetNormalization(); }
void CPlayer::SetNormalization(bool normalization) { m_control->SetNormalization(normalization); }
double CPlayer::GetVolume() { return m_control->GetVolume(); }

void CPlayer::SetVolume(const double& volume) {
  m_control->SetVolume(volume);
  OnMute(false);
}

double CPlayer::GetBalance() { return m_control->GetBalance(); }
void CPlayer::SetBalance(const double& balance) { m_control->SetBalance(balance); }

// Ignores unknown modes and a switch to the mode already active. Stop runs while the old playlist
// and mode are still in place, so stopping acts on the list that was playing. OnChangePlaylist
// comes last, when the new list is hooked and m_radioMode agrees with it.
void CPlayer::SetMode(int mode) {
  if (mode != PLAYER_MODE_LOCAL && mode != PLAYER_MODE_RADIO) return;
  if ((mode == PLAYER_MODE_LOCAL && !m_radioMode) || (mode == PLAYER_MODE_RADIO && m_radioMode)) return;
  Stop();
  UnhookPlaylist();
  IPlaylist* old = m_currentPlaylist;
  m_currentPlaylist =
      mode == PLAYER_MODE_RADIO ? static_cast<IPlaylist*>(m_radioPlaylist.get()) : m_localPlaylist.get();
  m_radioMode = mode == PLAYER_MODE_RADIO;
  HookPlaylist();
  OnChangePlaylist(old, m_currentPlaylist);
}

void CPlayer::Create(HWND parent, int value) {
  RECT rect{0, 0, 320, 240};
  // The window has to exist before SetWindow and OnWindowCreated, so a failure leaves here and
  // neither of them runs.
  if (!m_control->CWindowImpl<CWMPControl>::Create(parent, rect, L"WMP Host", 0x56000000, 0))
    LUMETRA_THROW_MSG_IN("CPlayer::Create", L"create window failed.");
  m_control->SetWindow(parent);
  OnWindowCreated(parent, value);
}

void CPlayer::SetWindowPos(HWND window, int x, int y, int width, int height) {
  m_control->SetWindowPos(window, x, y, width, height);
}

void CPlayer::NotifyPlay() { OnPlay(GetCurrentMedia(), m_currentIndex); }

void CPlayer::ResetLocalPlayState() { m_localPlaylist->ResetPlayState(); }

// The deferred media end is cancelled first so that it cannot act on playback that was stopped on
// purpose.
void CPlayer::StopMedia() {
  CancelDeferredMediaEnd();
  m_control->Stop();
}

// The IsPlaying test also covers an empty list, where GetCount(true) - 1 is -1 and would match an
// index of -1.
bool CPlayer::IsLastPlaying() { return IsPlaying() && m_currentIndex == m_currentPlaylist->GetCount(true) - 1; }

// Returns the share played in percent, 0 while the duration is 0: 30000 of 120000 ms gives 25.
// Either pointer may be null. The seconds handed out do not jump back when the control's reading
// wavers: after 12.4, a reading of 12.1 still gives 12.4. The percentage uses the raw readings and
// can fall.
double CPlayer::GetPosition(double* seconds, double* lengthSeconds) {
  uint32_t position = static_cast<uint32_t>(m_control->GetPositionMsecs());
  uint32_t duration = static_cast<uint32_t>(m_control->GetDurationMsecs());
  if (seconds) {
    double value = position / 1000.0;
    if (value < m_elapsedSecs) value = m_elapsedSecs;
    m_elapsedSecs = value;
    *seconds = value;
  }
  if (lengthSeconds) {
    double value = duration / 1000.0;
    if (value < m_lengthSecs) value = m_lengthSecs;
    m_lengthSecs = value;
    *lengthSeconds = value;
  }
  return duration == 0 ? 0.0 : position * 100.0 / duration;
}

// ---- control events -------------------------------------------------------------------------

void CPlayer::WMPOnMediaBegin() {
  OnPlayBegin(GetCurrentMedia(), GetCurrentIndex());
  // Clears the highest values GetPosition has kept; otherwise a short item would go on showing the
  // time and length of a longer one before it.
  m_elapsedSecs = 0.0;
  m_lengthSecs = 0.0;
}

void CPlayer::WMPOnMediaPlay(const std::wstring&) {
  m_playPending = false;
  m_rendered = true;
  m_playStartTime = date::GetEpochSecs();
  OnPlay(GetCurrentMedia(), m_currentIndex);
}

void CPlayer::WMPOnMediaPause() { OnPause(); }

// The play event is recorded before OnStop, so a listener that changes the player's state cannot
// disturb the record.
void CPlayer::WMPOnMediaStop() {
  RecordPlayEvent();
  OnStop();
}

// In radio mode a media error only ends the session: the item gets no error attributes and
// OnPlayError is not raised. In local mode it is handled like any control error.
void CPlayer::WMPOnMediaError(int code, const std::wstring& description, const std::wstring& url) {
  if (m_radioMode) {
    m_session = false;
    return;
  }
  WMPOnError(code, description, url);
}

// The details are stored on the current item, if there is one, and the session is ended before
// OnPlayError, so listeners find both already up to date.
void CPlayer::WMPOnError(int code, const std::wstring& description, const std::wstring& url) {
  if (IMedia* media = GetCurrentMedia()) {
    media->SetAttribute(L"media.error.code", std::to_wstring(code), 0);
    media->SetAttribute(L"media.error.description", description, 0);
    media->SetAttribute(L"media.error.url", url, 0);
  }
  m_session = false;
  OnPlayError(code, description, url);
}

void CPlayer::WMPOnBuffering(double progress) { OnPlayBuffering(progress); }

// ---- playlist events ------------------------------------------------------------------------

void CPlayer::QueueNext() {
  // -1 stands for no current item, so there is nothing to follow. NextIndex gives -1 likewise when
  // no item comes next.
  if (m_currentIndex == -1) return;
  int next = NextIndex(false);
  // Gives the control the next URL ahead of time. A change of order can make that choice stale,
  // which is why the move, remove and shuffle handlers end with this method.
  if (next != -1) m_control->SetNext(GetPlayUrl(next), true);
}

void CPlayer::PlaylistAdded(IMedia* media, int index) {
  if (m_currentIndex == -1) return;
  // an item that did not enter the shown order at index (hidden, or placed past the end) moves
  // no shown place, so the current item keeps its index
  if (index < 0 || m_currentPlaylist->GetMedia(index) != media) return;
  if (m_currentIndex >= index) SetCurrentIndex(NextIndex(false));
  // An item added elsewhere does not alter what comes next, so the control is told again only if
  // the new item took that place.
  if (index == NextIndex(false)) QueueNext();
}

// Rebuilds the new order as a list of old places and looks up where the current one went. target
// is counted in old places. With five items, moving {1} to target 4 gives 0, 2, 3, 1, 4, so a
// current index of 3 becomes 2.
void CPlayer::PlaylistMoved(const std::vector<int>& indices, int target) {
  if (m_currentIndex == -1) return;
  int count = m_currentPlaylist->GetCount(true);
  std::vector<int> order;
  auto moved = [&indices](int p) { return std::find(indices.begin(), indices.end(), p) != indices.end(); };
  for (int p = 0; p < target && p < count; ++p)
    if (!moved(p)) order.push_back(p);
  for (int p : indices) order.push_back(p);
  for (int p = target; p < count; ++p)
    if (!moved(p)) order.push_back(p);
  auto it = std::find(order.begin(), order.end(), m_currentIndex);
  int index = it == order.end() ? m_currentIndex : static_cast<int>(it - order.begin());
  SetCurrentIndex(index);
  QueueNext();
}

// index is the place the item had before it was removed. Removing an earlier item pulls the
// current one up by one place; removing a later one leaves the index alone, and only the queued
// item is renewed.
void CPlayer::PlaylistRemoved(int index) {
  if (index < m_currentIndex) {
    SetCurrentIndex(m_currentIndex - 1);
  } else if (index == m_currentIndex) {
    Stop();
    int count = m_currentPlaylist->GetCount(true);
    // After the removal the following item sits at the same index, so Play goes on from there. If
    // the last of five was removed, count is 4 and the index drops from 4 to 3 without playing; if
    // the only item was removed, it becomes -1.
    if (m_currentIndex < count)
      Play();
    else
      SetCurrentIndex(count - 1);
  }
  QueueNext();
}

// The index goes to -1 after Stop, and from then on QueueNext and the add and move handlers return
// early.
void CPlayer::PlaylistCleared() {
  Stop();
  SetCurrentIndex(-1);
}

// order holds the old place of each item in its new sequence: with {2, 0, 1}, a current index of 0
// becomes 1. An index not found there, such as -1, stays as it is.
void CPlayer::PlaylistShuffled(const std::vector<int>& order) {
  auto it = std::find(order.begin(), order.end(), m_currentIndex);
  SetCurrentIndex(it == order.end() ? m_currentIndex : static_cast<int>(it - order.begin()));
  QueueNext();
}

// The radio client calls this on its download thread: player and playlist state belong to the
// GUI thread, so the work goes to the GUI queue.
void CPlayer::OnAlbumArtReady(const std::wstring& path) { m_guiQueue->Add(new CCommandAlbumArt(this, path)); }

}  // namespace lumetra

namespace lumetra::factory {

// The playlist argument is ignored; a new player starts on the local list it creates itself.
IPlayer* CreatePlayer(IApp* app, IRadio* radio, IPlaylist*) { return new CPlayer(app, radio); }

void DestroyPlayer(IPlayer* player) { std::unique_ptr<CPlayer> owned(dynamic_cast<CPlayer*>(player)); }

}  // namespace lumetra::factory
