// The events the user interface follows: the player's, the current playlist's, both libraries'
// deletes, the radio client's, the browser's and three skin controls'; and what they show: the
// progress display, the window titles, the player mode and the skin events of the feeders.
#include "gui/controller/Gui.h"

#include "browser/IBrowser.h"
#include "gui/controller/GuiCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/RadioCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "gui/guilib/widgets/W32GuiObj.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/window.h>
#include <win/wininet.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumetra {
namespace {

// m:ss of whole seconds.
std::wstring TimeText(double seconds) {
  // The fraction is cut off, not rounded, and a negative position counts as 0. Minutes are not
  // split into hours: 125.9 gives 125, so 2:05, and 3725 gives 62:05.
  long long whole = static_cast<long long>(std::trunc(seconds));
  if (whole < 0) whole = 0;
  long long rest = whole % 60;
  return std::to_wstring(whole / 60) + (rest < 10 ? L":0" : L":") + std::to_wstring(rest);
}

// A track without the attribute gives an empty text; it becomes 0 here, so the skin still gets a
// number.
int IntOf(const std::wstring& text) { return text.empty() ? 0 : lumetra::str::ToInt(text); }

// Serialises an event that has a name and nothing else, ready for SendPageCommand. Events with
// more to tell, such as OnPlay with its track, build their own node.
std::wstring PageEvent(const std::wstring& name) {
  CXmlNode message;
  message.SetName(L"event");
  message.SetAttribute(L"name", name);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  return text;
}

}  // namespace

// ---- hooks

void CGui::HookPlayerEvents(bool hook) {
  // Dropping a plain boost::signals2 connection does not disconnect it, so each is disconnected
  // before the list is cleared; otherwise the player would go on calling into this object. Hooking
  // only appends, so an unhook must come between two hooks or every handler would run twice per
  // event.
  if (!hook) {
    for (auto& c : m_playerConnections) c.disconnect();
    m_playerConnections.clear();
    return;
  }
  IPlayer* player = GetPlayer();
  if (!player) LUMETRA_THROW_MSG_IN("CGui::HookPlayerEvents", L"bad player ptr.");
  auto& c = m_playerConnections;
  // Puts each slot ahead of those already connected to the same signal, so the user interface
  // hears an event before earlier listeners do.
  auto front = boost::signals2::at_front;
  c.push_back(player->OnCurrentChanged.connect([this](int i) { PlayerEventOnCurrentChanged(i); }, front));
  c.push_back(player->OnMute.connect([this](bool m) { PlayerEventOnMute(m); }, front));
  c.push_back(player->OnNext.connect([this] { PlayerEventOnNext(); }, front));
  c.push_back(player->OnPrevious.connect([this] { PlayerEventOnPrevious(); }, front));
  c.push_back(player->OnPlay.connect([this](IMedia* m, int i) { PlayerEventOnPlay(m, i); }, front));
  c.push_back(player->OnPlayBegin.connect([this](IMedia* m, int i) { PlayerEventOnPlayBegin(m, i); }, front));
  c.push_back(player->OnPlayBuffering.connect([this](double p) { PlayerEventOnPlayBuffering(p); }, front));
  // The flag is passed by reference: what the handler writes into it is the answer the player
  // gets, whether to go on to the next item.
  c.push_back(player->OnPlayEnd.connect([this](bool& a) { PlayerEventOnPlayEnd(a); }, front));
  c.push_back(player->OnPlayError.connect(
      [this](int code, const std::wstring& t, const std::wstring& u) { PlayerEventOnPlayError(code, t, u); }, front));
  c.push_back(player->OnPlayNeeded.connect([this] { PlayerEventOnPlayNeeded(); }, front));
  c.push_back(player->OnPause.connect([this] { PlayerEventOnPause(); }, front));
  c.push_back(player->OnStop.connect([this] { PlayerEventOnStop(); }, front));
  c.push_back(player->OnUpNext.connect([this](const std::wstring& t) { PlayerEventOnUpNext(t); }, front));
  // When the player changes its list, the playlist hooks move with it; without this the handlers
  // would stay on the old list.
  c.push_back(player->OnChangePlaylist.connect([this](IPlaylist* o, IPlaylist* n) { OnChangePlaylist(o, n); }, front));
  c.push_back(player->OnMouseUp.connect([this](int k, int x, int y) { PlayerEventOnMouseUp(k, x, y); }, front));
  c.push_back(player->OnVisChange.connect([this](int vi, const std::wstring& vn, int pi,
                                                 const std::wstring& pn) { PlayerEventOnVisChange(vi, vn, pi, pn); },
                                          front));
}

// Can be called again while hooked, unlike the player's hook: OnChangePlaylist drops the earlier
// connections before it makes new ones.
void CGui::HookPlaylistEvents(bool hook) {
  if (!hook) {
    for (auto& c : m_playlistConnections) c.disconnect();
    m_playlistConnections.clear();
    m_hookedPlaylist = nullptr;
    return;
  }
  IPlaylist* playlist = GetPlaylist();
  if (!playlist) LUMETRA_THROW_MSG_IN("CGui::HookPlaylistEvents", L"bad playlist ptr.");
  OnChangePlaylist(m_hookedPlaylist, playlist);
}

// Moves the three playlist handlers to the new list. The old connections go first, so the events
// of one list at most arrive here; a null list leaves nothing hooked. The old list's pointer is
// not used, since the stored connections know what they belong to.
void CGui::OnChangePlaylist(IPlaylist*, IPlaylist* newPlaylist) {
  for (auto& c : m_playlistConnections) c.disconnect();
  m_playlistConnections.clear();
  m_hookedPlaylist = newPlaylist;
  if (!newPlaylist) return;
  auto front = boost::signals2::at_front;
  m_playlistConnections.push_back(
      newPlaylist->OnAdded.connect([this](IMedia* m, int i) { PlaylistEventOnAdded(m, i); }, front));
  m_playlistConnections.push_back(
      newPlaylist->OnAddedGroup.connect([this](int o, int n) { PlaylistEventOnAddedGroup(o, n); }, front));
  m_playlistConnections.push_back(newPlaylist->OnCleared.connect([this] { PlaylistEventOnCleared(); }, front));
}

void CGui::HookRadioEvents(bool hook) {
  if (!hook) {
    // each unhook returns once no handler of this object runs on another thread
    for (auto& unhook : m_radioUnhooks) unhook();
    m_radioUnhooks.clear();
    return;
  }
  IRadio* radio = GetRadio();
  if (!radio) LUMETRA_THROW_MSG_IN("CGui::HookRadioEvents", L"bad radio ptr.");
  // Hooks one event and stores how to undo it, so the unhook branch needs no list of events of its
  // own. The stored function refers to the event inside the radio client, not to a copy, so the
  // client must outlive the unhooking.
  auto add = [this](auto& event, auto handler) {
    auto cookie = event.Hook(handler);
    m_radioUnhooks.push_back([&event, cookie] { event.Unhook(cookie); });
  };
  add(radio->OnAlbumArtReady, [this](const std::wstring& p) { RadioEventOnAlbumArtReady(p); });
  add(radio->OnBump, [this] { RadioEventOnBump(); });
  add(radio->OnDeleteTrack, [this](int id) { RadioEventOnDeleteTrack(id); });
  add(radio->OnForceSignUp, [this] { RadioEventOnForceSignUp(); });
  add(radio->OnIllegalSkipping, [this] { RadioEventOnIllegalSkipping(); });
  add(radio->OnInvalidRadioTrack, [this](int id) { RadioEventOnInvalidRadioTrack(id); });
  add(radio->OnMissingAccountID, [this] { RadioEventOnMissingAccountID(); });
  add(radio->OnMissingStationID, [this] { RadioEventOnMissingStationID(); });
  add(radio->OnNewWSToken, [this](const std::wstring& t) { RadioEventOnNewWSToken(t); });
  add(radio->OnReauthNeeded, [this] { RadioEventOnReauthNeeded(); });
  add(radio->OnSaveTrack, [this](int id) { RadioEventOnSaveTrack(id); });
  add(radio->OnSetStation, [this](const std::wstring& n, const std::wstring& i) { RadioEventOnSetStation(n, i); });
  add(radio->OnStationExhausted, [this] { RadioEventOnStationExhausted(); });
  add(radio->OnTakeover, [this](const std::wstring& r, const std::wstring& c) { RadioEventOnTakeover(r, c); });
  add(radio->OnUpdateStation,
      [this](const std::wstring& n, const std::wstring& i) { RadioEventOnUpdateStation(n, i); });
}

void CGui::HookBrowserEvents(bool hook) {
  if (!hook) {
    for (auto& unhook : m_browserUnhooks) unhook();
    m_browserUnhooks.clear();
    return;
  }
  // Having no browser is accepted and leaves nothing hooked, where a missing player, playlist or
  // radio client throws.
  if (!m_browser) return;
  // The unhooks capture this local pointer, not the member, so they reach the browser that was
  // hooked even if m_browser has changed since.
  IBrowser* browser = m_browser;
  // The page's requests and results are the page bridge's (GuiWebRequests.cpp).
  auto cookie =
      browser->OnNavigateComplete.Hook([this](const std::wstring& url) { BrowserEventOnNavigateComplete(url); });
  m_browserUnhooks.push_back([browser, cookie] { browser->OnNavigateComplete.Unhook(cookie); });
  auto request = browser->OnCallFromWebPage.Hook([this](std::wstring& text) { BrowserEventOnCallFromWebPage(text); });
  m_browserUnhooks.push_back([browser, request] { browser->OnCallFromWebPage.Unhook(request); });
  auto answer = browser->OnCallToWebPageWithResult.Hook(
      [this](const std::wstring& argument, const std::wstring& result, const std::wstring& language) {
        BrowserEventOnCallToWebPageWithResult(argument, result, language);
      });
  m_browserUnhooks.push_back([browser, answer] { browser->OnCallToWebPageWithResult.Unhook(answer); });
}

// Only one unhook function is kept, so unhook before hooking again, or the first hook could no
// longer be removed. It stays empty when there was no library to hook, which is why it is tested
// before the call: calling an empty std::function throws.
void CGui::HookLibraryEvents(bool hook) {
  if (!hook) {
    if (m_libraryUnhook) m_libraryUnhook();
    m_libraryUnhook = nullptr;
    return;
  }
  ILibrary* library = GetLibrary();
  if (!library) return;
  auto cookie = library->OnDelete.Hook([this](const std::wstring& url, int id) { LibraryEventOnDelete(url, id); });
  m_libraryUnhook = [library, cookie] { library->OnDelete.Unhook(cookie); };
}

void CGui::HookDeviceLibraryEvents(bool hook) {
  if (!hook) {
    if (m_deviceLibraryUnhook) m_deviceLibraryUnhook();
    m_deviceLibraryUnhook = nullptr;
    return;
  }
  ILibrary* library = GetDeviceLibrary();
  if (!library) return;
  auto cookie =
      library->OnDelete.Hook([this](const std::wstring& url, int id) { DeviceLibraryEventOnDelete(url, id); });
  m_deviceLibraryUnhook = [library, cookie] { library->OnDelete.Unhook(cookie); };
}

void CGui::HookControlEvents(bool hook) {
  if (!hook) {
    // the reverse order of the hooks
    for (auto it = m_controlUnhooks.rbegin(); it != m_controlUnhooks.rend(); ++it) (*it)();
    m_controlUnhooks.clear();
    return;
  }
  // A skin need not have all three controls: one that is not found is passed over and leaves no
  // unhook behind.
  if (auto* search = FindControl<GuiLib::IEditBoxWndControl>(L"SearchEditBox", GuiLib::IID_IEditBoxWndControl)) {
    auto cookie = search->OnValueChanging.Hook([this](const std::wstring& t) { SearchEventOnValueChanging(t); });
    m_controlUnhooks.push_back([search, cookie] { search->OnValueChanging.Unhook(cookie); });
  }
  if (auto* radio = FindControl<GuiLib::IChildWndControl>(L"RadioWindow", GuiLib::IID_IChildWndControl)) {
    auto cookie = radio->OnWindowChanging.Hook(
        [this](int32_t x, int32_t y, int32_t w, int32_t h) { RadioWindowEventOnWindowChanging(x, y, w, h); });
    m_controlUnhooks.push_back([radio, cookie] { radio->OnWindowChanging.Unhook(cookie); });
  }
  if (auto* video = FindControl<GuiLib::IChildWndControl>(L"VisVideoWindow", GuiLib::IID_IChildWndControl)) {
    auto cookie = video->OnWindowChanging.Hook(
        [this](int32_t x, int32_t y, int32_t w, int32_t h) { VisVideoWindowEventOnWindowChanging(x, y, w, h); });
    m_controlUnhooks.push_back([video, cookie] { video->OnWindowChanging.Unhook(cookie); });
  }
}

// ---- player events (GUI thread)

void CGui::PlayerEventOnCurrentChanged(int index) {
  if (m_app) m_app->Log(L"player_current_changed " + std::to_wstring(index), IApp::LOGGER_TEST);
  if (GuiLib::IDatabaseControl* grid = GetGrid(kNowPlaying)) grid->Refresh();
}

void CGui::PlayerEventOnMute(bool muted) {
  GuiLib::CPropBag bag;
  bag.SetBool(L"mute", muted);
  PostSkinEvent(L"OnPlayerMute", bag);
}

void CGui::PlayerEventOnNext() { PostSkinEvent(L"OnPlayerNext"); }

void CGui::PlayerEventOnPrevious() { PostSkinEvent(L"OnPlayerPrev"); }

void CGui::PlayerEventOnPlay(IMedia* media, int index) {
  if (m_app)
    m_app->Log(L"player_play " + std::to_wstring(index) + L" " + (media ? media->GetUrl() : L""), IApp::LOGGER_TEST);
  PostSkinEvent(L"OnPlayerPlay");
  CXmlNode message;
  message.SetName(L"event");
  message.SetAttribute(L"name", L"OnPlay");
  AddTrackParams(media, &message);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, false);
  if (IsRadioMode() && media) {
    IRadio* radio = GetRadio();
    AddGuiCommand(
        new lumetra::cmd::CCommandCanAddArtist(this, radio->GetStationID(), media->GetAttribute(L"ARTIST_ID", 0)));
  }
  StartPlayerTimer();
}

// Also serves the resume after a pause, so the paused mark is taken back first. SetTimer with the
// same window and id replaces a running timer, so two plays without a stop between them still
// leave one timer.
void CGui::StartPlayerTimer() {
  m_playerTimerPaused = false;
  if (!m_window) return;
  m_playerTimer = SetTimer(m_window, kPlayerTimerId, static_cast<UINT>(m_playerTimerPeriod), nullptr);
}

// Returns whether a timer was running, which the pause and stop handlers take as "something was
// playing". The name of the calling function is passed in for the error text. If KillTimer fails,
// the throw comes before the handle is cleared, so the timer still counts as running.
bool CGui::StopPlayerTimer(const char* function) {
  if (!m_playerTimer) return false;
  if (!KillTimer(m_window, kPlayerTimerId)) LUMETRA_THROW_MSG_IN(function, lumetra::win32::FormatLastError());
  m_playerTimer = 0;
  return true;
}

// Sets the same title on both main windows; one that the skin does not have is passed over. The
// handlers for play end, play error and stop use it to put m_mainWindowTitle back.
void CGui::SetWindowTitles(const std::wstring& title) {
  if (!m_skin) return;
  for (const wchar_t* name : {L"JukeboxWindow", L"MiniWindow"})
    if (HWND window = m_skin->GetWindowHandle(name)) SetWindowTextW(window, title.c_str());
}

void CGui::PlayerEventOnPlayBegin(IMedia* media, int index) {
  // A track that really begins ends the run of failures, so the limits in PlayerEventOnPlayError
  // count only failures with no successful start between them.
  m_failedPlaysInRow = 0;
  if (GuiLib::IDatabaseControl* grid = GetGrid(kNowPlaying)) {
    int top = grid->GetTopRow();
    int rows = grid->GetDisplayRowCount();
    // Scrolls only when the new row is out of view, so a list the user is looking at does not
    // jump. With top row 10 and 8 rows, rows 10 to 17 are in view: index 17 changes nothing, 18
    // calls EnsureVisible(18, 5). With 2 rows the second argument is 1; with fewer the grid is not
    // scrolled.
    if (index < top || index >= top + rows) {
      if (rows > 2)
        grid->EnsureVisible(index, rows - 3);
      else if (rows > 1)
        grid->EnsureVisible(index, rows - 1);
    }
  }
  // A null media reads as one whose attributes are all empty, so the code below needs no test of
  // its own for each value.
  auto attribute = [media](const wchar_t* key) { return media ? media->GetAttribute(key, 0) : std::wstring(); };
  std::wstring title;
  if (!attribute(L"TITLE").empty())
    title = attribute(L"TITLE") + L" by " + attribute(L"ARTIST_NAME") + L" from " + attribute(L"ALBUM_NAME");
  SetWindowTitles(title);
  bool radio = IsRadioMode();
  if (radio) {
    IPlayer* player = GetPlayer();
    IMedia* current = player ? player->GetCurrentMedia() : nullptr;
    CXmlNode message;
    message.SetName(L"command");
    CXmlNode& params = message.AddChild(L"params", L"");
    params.AddChild(L"param", L"")
        .SetAttribute(L"name", L"aid")
        .SetAttribute(L"value", current ? current->GetAttribute(L"ARTIST_ID", 0) : L"");
    params.AddChild(L"param", L"").SetAttribute(L"name", L"sid").SetAttribute(L"value", GetRadio()->GetStationID());
    std::wstring text;
    message.GetDocumentString(text, L"", L"", false);
    SendPageCommandWithResult(text);
  }
  // Radio mode decides first. Outside it, a track whose address has the radio protocol is a saved
  // radio track, and anything else is local, a null media included, since its address is taken as
  // empty.
  std::wstring type = radio                                                                  ? L"radio"
                      : lumetra::str::GetProtocol(media ? media->GetUrl() : L"") == L"radio" ? L"saved"
                                                                                             : L"local";
  GuiLib::CPropBag bag;
  bag.SetString(L"artist", attribute(L"ARTIST_NAME"));
  bag.SetString(L"copyright", attribute(L"COPYRIGHT"));
  bag.SetString(L"title", attribute(L"TITLE"));
  bag.SetString(L"album", attribute(L"ALBUM_NAME"));
  bag.SetString(L"genre", attribute(L"GENRE_NAME"));
  // The track's own length: the artist's duration is the sum over all the artist's tracks.
  bag.SetInt(L"length_secs", static_cast<int32_t>(IntOf(attribute(L"DURATION_MSECS")) / 1000));
  bag.SetString(L"art", attribute(L"ALBUMART"));
  bag.SetString(L"release_year", attribute(L"RELEASE_YEAR"));
  bag.SetInt(L"artist_rating", IntOf(attribute(L"ARTIST_RATING")));
  bag.SetInt(L"skips_left", IntOf(attribute(L"SKIPCOUNT")));
  bag.SetInt(L"track_rating", IntOf(attribute(L"TRACK_RATING")));
  bag.SetString(L"type", type);
  bag.SetString(L"rtype", attribute(L"RADIOTRACKTYPE"));
  bag.SetInt(L"tid", IntOf(attribute(L"TRACK_ID")));
  bag.SetInt(L"index", index);
  // Level 10 and above counts as a subscriber here, while level 1 is already enough for the
  // commands that wait for a sign-in.
  bag.SetBool(L"subscriber", GetUserLevel() >= 10);
  PostSkinEvent(L"OnPlayerPlayBegin", bag);
  // The notice that PlayerEventOnPlayError put aside is shown now that the track has begun. The
  // exchange empties it in the same step, so the next track does not show it again.
  if (!m_noSoundNotice.empty()) {
    PostPlayerMessage(std::exchange(m_noSoundNotice, L""));
  }

  // Built like the message of PlayerEventOnPlay and with the same event name, so the page must
  // accept OnPlay from both places.
  CXmlNode message;
  message.SetName(L"event");
  message.SetAttribute(L"name", L"OnPlay");
  AddTrackParams(media, &message);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, false);
}

void CGui::PlayerEventOnPlayBuffering(double progress) {
  GuiLib::CPropBag bag;
  // Anything from 100 up is reported as exactly 100, followed by a second event with only
  // "complete" set: 130 gives percent 100, then complete. Below 100 there is one event and no
  // completion.
  if (progress >= 100) {
    bag.SetDouble(L"percent", 100);
    PostSkinEvent(L"OnPlayerBuffering", bag);
    GuiLib::CPropBag complete;
    complete.SetBool(L"complete", true);
    PostSkinEvent(L"OnPlayerBuffering", complete);
    return;
  }
  // A negative zero compares equal to 0, so it goes out as a plain 0.
  bag.SetDouble(L"percent", progress == 0 ? 0 : progress);
  PostSkinEvent(L"OnPlayerBuffering", bag);
}

void CGui::PlayerEventOnPlayEnd(bool& advance) {
  SetWindowTitles(m_mainWindowTitle);
  // The idle test is made between tracks, so a station is not cut off in the middle of one. The
  // time must be over the limit: with a limit of 3600 seconds, 3600 still goes on and 3601 stops.
  // In that case the stop is queued before the timeout command, the player is told not to advance,
  // and the skin gets no OnPlayerPlayEnd.
  if (IsRadioMode() && GetIdleTimeSecs() > m_idleTimeoutSecs.load()) {
    AddGuiCommand(new lumetra::cmd::CCommandStop(this));
    AddGuiCommand(new lumetra::cmd::CCommandIdleTimeout(this));
    advance = false;
    return;
  }
  PostSkinEvent(L"OnPlayerPlayEnd");
  advance = true;
}

void CGui::PlayerEventOnPlayError(int code, const std::wstring& text, const std::wstring& url) {
  SetWindowTitles(m_mainWindowTitle);
  UpdatePlayerProgress(0, 0);
  // A 401 is neither logged nor shown to the user. The titles and progress above are still reset,
  // and the range test further down then ends the handling without a skip.
  if (code != HTTP_STATUS_DENIED) {
    IPlayer* player = GetPlayer();
    if (IMedia* current = player ? player->GetCurrentMedia() : nullptr)
      Log(L"play error: current url = " + current->GetUrl());
    Log(L"play error: error code = " + std::to_wstring(code));
    Log(L"play error: error description = " + text);
    Log(L"play error: error url = " + url);
    // The control's notice of a missing sound device comes as each item is started, before it
    // begins, while it plays on in silence: told once, as it begins; nothing is skipped (in radio
    // mode a skip is one of the user's few) nor counted.
    if (text.find(L"playing on without sound") != std::wstring::npos) {
      // The exchange returns the old flag: the first notice finds false and is kept for
      // PlayerEventOnPlayBegin, later ones find true and are dropped. Returning here keeps the
      // notice out of the failure count.
      if (!std::exchange(m_noSoundTold, true)) m_noSoundNotice = text;
      return;
    }
    PostPlayerMessage(text);
  }
  // The service's answers, 400 to 450 (its own 444 and 445 among them), skip nothing.
  if (code >= HTTP_STATUS_BAD_REQUEST && code <= 450) return;
  // A station whose tracks fail one after the other: each skip asks the service for the next
  // track, so the skips come after a growing pause, and a few in a row stop playback.
  if (IsRadioMode()) {
    // The count is raised before the test, so failures 1 to kRadioPlayRetries each plan another
    // skip and the one after them stops playback. The number is logged before EndPlayErrorRun
    // clears it; clearing it lets the next Play start with a full set of tries.
    if (++m_failedPlaysInRow > kRadioPlayRetries) {
      Log(L"play error: " + std::to_wstring(m_failedPlaysInRow) + L" radio tracks in a row failed; playback stops.");
      EndPlayErrorRun();
      AddGuiCommand(new lumetra::cmd::CCommandStop(this));
      PostPlayerMessage(kRadioPlayGivenUpText);
      return;
    }
    // Each failure doubles the pause: the first waits kRadioRetryPauseMs, the second twice that,
    // the third four times. The count is at least 1 here, so the shift is never negative.
    const UINT pause = kRadioRetryPauseMs << (m_failedPlaysInRow - 1);
    Log(L"play error: the next radio track in " + std::to_wstring(pause) + L" ms.");
    // The flag is what RetryAfterPlayError goes by, so it is set before the timer can fire. If
    // there is no window or no timer, nothing would ever carry out the skip, so the flag is taken
    // back and playback is stopped instead.
    m_playRetryPending = true;
    if (!m_window || !SetTimer(m_window, kPlayRetryTimerId, pause, nullptr)) {
      m_playRetryPending = false;
      AddGuiCommand(new lumetra::cmd::CCommandStop(this));
    }
    return;
  }
  // A local list stops rather than skip for ever, or through a long run of entries that cannot
  // play: once every entry failed one after the other, or kLocalPlayFailuresInRow of them.
  IPlaylist* playlist = GetPlaylist();
  // A missing or empty list counts as one entry, so the threshold below does not fall to 0 because
  // of it.
  const int entries = std::max(playlist ? playlist->GetCount(true) : 0, 1);
  // The smaller of the two limits decides. If the list has 3 entries and kLocalPlayFailuresInRow
  // is larger, the third failure stops playback and the user hears that none could be played; in a
  // list longer than the constant, the constant stops it and the text names the number.
  if (++m_failedPlaysInRow >= std::min(entries, kLocalPlayFailuresInRow)) {
    // The count is copied before it is cleared, as the message and the log still need it; clearing
    // it lets the next Play begin a new run.
    const int failed = m_failedPlaysInRow;
    m_failedPlaysInRow = 0;
    const std::wstring told = failed >= entries
                                  ? L"Playback stopped: none of the entries could be played."
                                  : L"Playback stopped: " + std::to_wstring(failed) +
                                        L" entries in a row could not be played. Press Play to go on with the list.";
    Log(L"play error: " + std::to_wstring(failed) + L" entries in a row failed; playback stops.");
    AddGuiCommand(new lumetra::cmd::CCommandStop(this));
    PostPlayerMessage(told);
    return;
  }
  // The skip is queued rather than made inside the player's own event. If the next entry fails
  // too, this handler runs again with the count one higher, which is how the limit above is
  // reached.
  AddGuiCommand(new lumetra::cmd::CCommandSkip(this));
}

// Ends a run of failures and calls off a skip still waiting for its pause. KillTimer does not
// remove a timer message that is already queued, so the cleared flag is what makes
// RetryAfterPlayError ignore a late one.
void CGui::EndPlayErrorRun() {
  m_failedPlaysInRow = 0;
  if (!m_playRetryPending) return;
  m_playRetryPending = false;
  if (m_window) KillTimer(m_window, kPlayRetryTimerId);
}

// Runs when the pause is over. A window timer repeats until it is killed, so it is killed first,
// whether or not the skip is still wanted; otherwise one failure could cause several skips.
void CGui::RetryAfterPlayError() {
  if (m_window) KillTimer(m_window, kPlayRetryTimerId);
  if (!m_playRetryPending) return;
  m_playRetryPending = false;
  AddGuiCommand(new lumetra::cmd::CCommandSkip(this));
}

void CGui::PlayerEventOnPlayNeeded() { AddGuiCommand(new lumetra::cmd::CCommandPlay(this)); }

void CGui::PlayerEventOnPause() {
  if (m_app) m_app->Log(L"player_pause", IApp::LOGGER_TEST);
  PostSkinEvent(L"OnPlayerPause");
  SendPageCommand(PageEvent(L"OnPause"), true, true, false);
  // Nothing moves while paused, so nothing ticks (the display shows nothing new while paused);
  // the resume's OnPlay starts the timer again.
  if (StopPlayerTimer("CGui::PlayerEventOnPause")) m_playerTimerPaused = true;
}

void CGui::PlayerEventOnStop() {
  SetWindowTitles(m_mainWindowTitle);
  // a track stopped while paused was playing as much as one whose timer runs
  const bool stopped = StopPlayerTimer("CGui::PlayerEventOnStop");
  // The exchange has to stand on the left: with the operands swapped, a running timer would end
  // the test early and leave the paused mark set for a later stop. When neither holds, nothing was
  // playing and the skin is not told; the page is told in either case.
  if (std::exchange(m_playerTimerPaused, false) || stopped) {
    PostSkinEvent(L"OnPlayerStop");
    UpdatePlayerProgress(0, 0);
  }
  SendPageCommand(PageEvent(L"OnStop"), true, true, false);
}

void CGui::PlayerEventOnUpNext(const std::wstring& text) {
  GuiLib::CPropBag bag;
  bag.SetString(L"artist", text);
  PostSkinEvent(L"OnPlayerUpNext", bag);
}

void CGui::PlayerEventOnMouseUp(int kind, int x, int y) {
  // Kind 1 brings the visualization forward in the skin and kind 2 opens its menu at the given
  // point; other kinds do nothing.
  if (kind == 1) {
    GuiLib::CPropBag bag;
    bag.SetString(L"current", L"visualization");
    PostSkinEvent(L"OnRadioNowPlaying", bag);
  } else if (kind == 2) {
    ShowVisualizationMenu(x, y);
  }
}

void CGui::PlayerEventOnVisChange(int visIndex, const std::wstring& visName, int presetIndex,
                                  const std::wstring& presetName) {
  GuiLib::CPropBag bag;
  bag.SetInt(L"visindex", visIndex);
  bag.SetString(L"visname", visName);
  bag.SetInt(L"presetindex", presetIndex);
  bag.SetString(L"presetname", presetName);
  PostSkinEvent(L"OnVisChange", bag);
}

void CGui::ShowVisualizationMenu(int x, int y) {
  if (!m_skin) return;
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"show.menu");
  bag.SetPosition(GuiLib::GuiPoint{x, y});
  m_skin->GetApp()->SendAction(L"Visualization.Menu", bag);
}

// ---- playlists, libraries and controls

void CGui::PlaylistEventOnAdded(IMedia*, int) {}

// The metrics are refreshed once for a group rather than for each entry, so a long list does not
// flood the skin. The handler for a single entry is empty; CCommandAddToPlaylist, which adds one,
// posts the metrics itself.
void CGui::PlaylistEventOnAddedGroup(int, int) { PostPlaylistMetrics(); }

void CGui::PlaylistEventOnCleared() {}

void CGui::LibraryEventOnDelete(const std::wstring& url, int) {
  // The library's own thread: only posts and a setting.
  IRadio* radio = GetRadio();
  if (radio && radio->IsRadioUrl(url)) {
    // A radio track has no file to look for; its address goes to a command on the net queue and to
    // one that takes it out of the playlist. The metrics are posted behind that second command on
    // the GUI queue, so that they describe the list without the track.
    AddNetCommand(new lumetra::cmd::CCommandDeleteRadioTrack(this, url));
    AddGuiCommand(new lumetra::cmd::CCommandDeletePlaylistUrl(this, url));
    AddGuiCommand(new lumetra::cmd::CCommandGuiWork(this, [this] { PostPlaylistMetrics(); }));
    return;
  }
  // The entry has left the library but its file is still on disk, so the setting is stored as
  // false. When the file is gone too, the setting is left as it was.
  if (lumetra::file::DoesFileExist(url)) lumetra::settings::CUserSettings().SetBool(L"DeleteRemovedFiles", false);
}

void CGui::DeviceLibraryEventOnDelete(const std::wstring& url, int) {
  IRadio* radio = GetRadio();
  // A radio track deleted from the portable's library ends here: unlike a delete in the local
  // library, it sends nothing to the net queue and leaves the playlist alone.
  if (radio && radio->IsRadioUrl(url)) return;
  if (lumetra::file::DoesFileExist(url)) lumetra::settings::CUserSettings().SetBool(L"DeleteRemovedFiles", false);
}

void CGui::SearchEventOnValueChanging(const std::wstring& text) {
  // The library shows what matches the text, from its top.
  if (auto* library = dynamic_cast<CDatabaseControlFeeder*>(GetFeeder(kLibrary))) library->SetSearchText(text);
  if (GuiLib::IDatabaseControl* grid = GetGrid(kLibrary)) grid->EnsureVisible(0, 0);
}

void CGui::VisVideoWindowEventOnWindowChanging(int x, int y, int width, int height) {
  if (IPlayer* player = GetPlayer()) player->SetWindowPos(nullptr, x, y, width, height);
}

void CGui::RadioWindowEventOnWindowChanging(int x, int y, int width, int height) {
  if (m_browser) m_browser->SetWindowPos(nullptr, x, y, width, height);
}

void CGui::BrowserEventOnNavigateComplete(const std::wstring& url) {
  {
    // the browser's thread, before the new document's scripts can call
    std::lock_guard<std::recursive_mutex> hold(m_pageLock);
    m_documentUrl = url;
  }
  // The page lock covers only the assignment and is released before the event is posted, so it is
  // never held while the skin's queue is used.
  GuiLib::CPropBag bag;
  bag.SetString(L"url", url);
  PostSkinEvent(L"OnBrowserNavigateComplete", bag);
}

void CGui::FirePlaylistRightClick(int rating) {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"OnPlaylistRightClick");
  bag.SetInt(L"rating", rating);
  bag.SetBool(L"lastRow", false);
  bag.SetString(L"source", L"NowPlayingList");
  FireSkinEvent(bag);
}

void CGui::FireLibraryRightClick(bool radio) {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"OnLibraryRightClick");
  bag.SetBool(L"radio", radio);
  FireSkinEvent(bag);
}

// FireSkinEvent runs the skin's bindings at once, as the two right-click events above also do, so
// these belong on the GUI thread. Handlers that may run on another thread use PostSkinEvent.
void CGui::FireDeviceConnectionEvent(bool connected) {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", connected ? L"OnDeviceConnected" : L"OnDeviceDisconnected");
  FireSkinEvent(bag);
}

// ---- mode and progress

void CGui::SetPlayerMode(int mode) {
  IPlayer* player = GetPlayer();
  // Without a player, or with a mode other than the two known ones, nothing changes and no event
  // is sent.
  if (!player || (mode != PLAYER_MODE_LOCAL && mode != PLAYER_MODE_RADIO)) return;
  IRadio* radio = GetRadio();
  // The playlist's user is the name and the service's domain joined by a comma; without a radio
  // client the part after the comma is empty.
  std::wstring user = GetUserName() + L"," + (radio ? radio->GetDomain() : L"");
  // A run of failed plays is the mode's own: the other's would be counted against it, and a
  // station's skip waiting for its pause would skip an entry of the local list.
  if ((mode == PLAYER_MODE_RADIO) != IsRadioMode()) EndPlayErrorRun();
  player->SetMode(mode);
  GuiLib::CPropBag bag;
  if (mode == PLAYER_MODE_LOCAL) {
    bag.SetString(L"mode", L"local");
    PostSkinEvent(L"OnPlayerMode", bag);
    // The list is fetched after SetMode, so the user is set on the one that is current in the new
    // mode.
    if (IPlaylist* playlist = GetPlaylist()) {
      playlist->SetUser(user);
      PostPlaylistChange(playlist->GetName());
    }
    return;
  }
  // Radio starts from the first entry; the local branch above leaves the index alone, so switching
  // back does not lose the place through this method.
  player->SetCurrentIndex(0);
  if (IPlaylist* playlist = GetPlaylist()) playlist->SetUser(user);
  bag.SetString(L"mode", L"radio");
  PostSkinEvent(L"OnPlayerMode", bag);
}

// Shows one position in three ways: the skin event carries the seconds as text, the two time
// fields show m:ss, and the slider gets a percentage. Calling it with 0, 0 is how the stop and
// error handlers reset the display. Nothing is changed while the player is paused.
void CGui::UpdatePlayerProgress(double position, double duration) {
  if (IsPaused()) return;
  GuiLib::CPropBag bag;
  bag.SetString(L"secs", lumetra::str::ToStr(position));
  bag.SetString(L"length_secs", lumetra::str::ToStr(duration));
  PostSkinEvent(L"OnPlayerProgress", bag);
  auto* current = FindControl<GuiLib::ITextControl>(L"CurrentTrackTime", GuiLib::IID_ITextControl);
  auto* total = FindControl<GuiLib::ITextControl>(L"TotalTrackTime", GuiLib::IID_ITextControl);
  double percent = 0;
  // A duration of 0 means nothing to measure against: the fields show 0:00 and the division is
  // avoided. Otherwise position 45 of 180 shows 0:45 and 3:00 and puts the slider at 25.
  if (duration != 0) {
    if (current) current->SetText(TimeText(position));
    if (total) total->SetText(TimeText(duration));
    percent = position * 100 / duration;
  } else {
    if (current) current->SetText(L"0:00");
    if (total) total->SetText(L"0:00");
  }
  // The slider stays where it is while m_sliderFollowsPlayback is off; the time fields above are
  // still updated.
  if (m_sliderFollowsPlayback && m_seekSlider) m_seekSlider->SetValue(percent);
}

// Needs the radio client as well as the player's own mode. Other methods rely on this and use
// GetRadio() without a null test once it has returned true.
bool CGui::IsRadioMode() const {
  IPlayer* player = GetPlayer();
  return player && GetRadio() && player->IsRadio();
}

// A paused station still counts as playing.
bool CGui::IsRadioPlaying() const { return IsRadioMode() && (IsPlaying() || IsPaused()); }

bool CGui::IsPlaying() const {
  IPlayer* player = GetPlayer();
  return player && player->IsPlaying();
}

bool CGui::IsPaused() const {
  IPlayer* player = GetPlayer();
  return player && player->IsPaused();
}

// False when there is no player, so a false result does not prove that something is playing. The
// play states 0 and -1 both count as idle.
bool CGui::IsPlayerIdle() const {
  IPlayer* player = GetPlayer();
  if (!player) return false;
  int state = player->GetPlayState();
  return state == 0 || state == -1;
}

// ---- radio events (any thread: they post, send page messages and touch the art file)

void CGui::RadioEventOnAlbumArtReady(const std::wstring& path) {
  {
    // Radio events can come on any thread, while GetTemporaryArtFile reads the same path, so
    // replacing it happens under the lock, and that method returns a copy.
    std::lock_guard<std::mutex> hold(m_artLock);
    if (!m_temporaryArtFile.empty() && lumetra::file::DoesFileExist(m_temporaryArtFile)) {
      lumetra::file::DeleteFileW(m_temporaryArtFile);
      m_temporaryArtFile.clear();
    }
    const std::wstring temp = lumetra::file::GetTempDir();
    // Only art inside the temporary folder is remembered, because a remembered file is deleted
    // when the next art arrives. Art stored anywhere else is shown but never deleted here.
    if (path.compare(0, temp.size(), temp) == 0 && lumetra::file::DoesFileExist(path)) m_temporaryArtFile = path;
  }
  Log(L"logfile sent to gui is: " + path);
  AddGuiCommand(new lumetra::cmd::CCommandUpdateAlbumArt(this, path));
}

std::wstring CGui::GetTemporaryArtFile() {
  std::lock_guard<std::mutex> hold(m_artLock);
  return m_temporaryArtFile;
}

void CGui::RadioEventOnBump() {
  // Called on whichever thread the radio client uses, so the work is queued, not done here. The
  // stop goes in ahead of the command that deals with the user, so playback is asked to end first;
  // OnIllegalSkipping keeps the same order.
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
  AddGuiCommand(new lumetra::cmd::CCommandBumpUser(this));
  PostSkinEvent(L"OnRadioBumpUser");
}

void CGui::RadioEventOnDeleteTrack(int) {}

void CGui::RadioEventOnForceSignUp() {
  AddGuiCommand(new lumetra::cmd::CCommandForceSignUp(this));
  PostSkinEvent(L"OnRadioForceSignUp");
}

void CGui::RadioEventOnIllegalSkipping() {
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
  AddGuiCommand(new lumetra::cmd::CCommandIllegalSkipping(this));
  PostSkinEvent(L"OnRadioIllegalSkipping");
}

void CGui::RadioEventOnInvalidRadioTrack(int trackId) {
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
  PostPlayerMessage(L"Unable to play saved radio track (" + std::to_wstring(trackId) + L").");
}

void CGui::RadioEventOnMissingAccountID() {}

void CGui::RadioEventOnMissingStationID() {}

void CGui::RadioEventOnNewWSToken(const std::wstring& token) {
  // Built by hand because the token travels as a second attribute, which PageEvent has no room
  // for.
  CXmlNode message;
  message.SetName(L"event");
  message.SetAttribute(L"name", L"OnNewWSToken");
  message.SetAttribute(L"token", token);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, false);
}

void CGui::RadioEventOnReauthNeeded() {
  SendPageCommand(PageEvent(L"ReauthorizeToken"), true, true, false);
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
  PostSkinEvent(L"OnRadioReauth");
}

void CGui::RadioEventOnSaveTrack(int) {}

void CGui::RadioEventOnSetStation(const std::wstring& name, const std::wstring& id) {
  CXmlNode message;
  message.SetName(L"command");
  // Asks the page about the station by its id and wants a result back; the skin event below
  // carries no favourite state of its own.
  message.SetAttribute(L"name", L"IsFavorite");
  message.AddChild(L"params", L"").AddChild(L"param", L"").SetAttribute(L"name", L"sid").SetAttribute(L"value", id);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommandWithResult(text);
  GuiLib::CPropBag bag;
  bag.SetString(L"station", name);
  bag.SetString(L"station_id", id);
  bag.SetString(L"preset", GetStationPreset());
  bag.SetString(L"can_add_artists", CanAddArtists() ? L"true" : L"false");
  PostSkinEvent(L"OnRadioSetStation", bag);
}

void CGui::RadioEventOnStationExhausted() {
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
  PostSkinEvent(L"OnRadioStationExhausted");
  // A modal skin window opens only on the GUI thread, whichever thread asked the radio; it opens
  // as every dialog does, so its result is taken back and never left for the next one.
  AddGuiCommand(new lumetra::cmd::CCommandGuiWork(this, [this] {
    // The bag is built when the work runs, so only this object is captured; it must still exist by
    // then.
    GuiLib::CPropBag bag;
    bag.SetString(L"fire.event", L"Dialog");
    bag.SetString(L"id", L"StationExhausted");
    ShowDialog(bag);
  }));
}

void CGui::RadioEventOnTakeover(const std::wstring& richMedia, const std::wstring& clickTracking) {
  // The same two values go to the skin and to the page under different names: rich_media and
  // click_tracking in the bag, RichMedia and ClickTracking in the page's parameters. A change to
  // one side has to be matched on the other.
  GuiLib::CPropBag bag;
  bag.SetString(L"rich_media", richMedia);
  bag.SetString(L"click_tracking", clickTracking);
  bag.SetString(L"takeover", L"true");
  PostSkinEvent(L"OnRadioTakeover", bag);
  CXmlNode message;
  message.SetName(L"command");
  message.SetAttribute(L"name", L"OnTakeover");
  CXmlNode& params = message.AddChild(L"params", L"");
  params.AddChild(L"param", L"").SetAttribute(L"name", L"RichMedia").SetAttribute(L"value", richMedia);
  params.AddChild(L"param", L"").SetAttribute(L"name", L"ClickTracking").SetAttribute(L"value", clickTracking);
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, false);
}

void CGui::RadioEventOnUpdateStation(const std::wstring& name, const std::wstring& id) {
  // An updated station is treated like a newly set one: the page is asked about it again, and the
  // skin hears OnRadioSetStation, not an event of its own.
  RadioEventOnSetStation(name, id);
}

}  // namespace lumetra
