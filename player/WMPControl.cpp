// CWMPControl: creation and configuration of the hosted control, the playlist it is driven
// through, transport and queries, volume, mute and balance, the handlers of its events, and
// the equalizer and visualisation operations over the generated skin's objects.
//
// Divisions: window messages (create, destroy, size) / playlist / transport and queries /
// volume, mute, balance / event handlers / equalizer / visualisation.
#include "player/WMPControl.h"

#include "player/WMPControlEvents.h"
#include "player/WMPRemoteHost.h"
#include "shared/lumetra.dumper.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <cwctype>

namespace lumetra {
namespace {

const wchar_t kControlClassId[] = L"{6BF52A52-394A-11d3-B153-00C04F79FAA6}";

// Fails with the HRESULT and the message, naming the operation.
#define LUMETRA_WMP_CHECK(fn, call, message)                \
  do {                                                      \
    HRESULT hr_ = (call);                                   \
    if (FAILED(hr_)) LUMETRA_THROW_HR_IN(fn, hr_, message); \
  } while (0)

// Reads the thread's last error itself, so the caller passes only the name of the operation. It
// never returns, which lets callers go on without an else branch.
[[noreturn]] void ThrowLastError(const char* function) {
  LUMETRA_THROW_MSG_IN(function, win32::FormatLastError(GetLastError()));
}

// Takes ownership of the string: it is freed here once converted. Use it for strings the control
// returns through an out parameter, not for those passed in with an event, which belong to the
// sender.
std::wstring TakeBstr(BSTR text) {
  std::wstring out = str::ConvertBSTR2W(text, 0);
  SysFreeString(text);
  return out;
}

void Trace(const wchar_t* function, int line) {
  OutputDebugStringW((std::wstring(L"Function: ") + function + L", Line: " + std::to_wstring(line) + L"\n").c_str());
}

// Applied to error texts before they leave this class, so that listeners see the application's own
// name in place of the control's.
std::wstring ProductNames(std::wstring text) {
  str::ReplaceSubstring(text, L"Windows Media Player", L"Lumetra Radio Player", false);
  return text;
}

}  // namespace

CWMPControl::CWMPControl() = default;

CWMPControl::~CWMPControl() {
  // Deleted while its window lives on: the window's destroy can no longer reach this object, so
  // its steps run here (the control closes, its graph stops), and the sink forgets its host.
  if (m_hWnd) {
    // OnDestroy reports failures by throwing, and an exception leaving a destructor would end the
    // process. It is therefore caught here and only traced, and the releases below still run.
    BOOL handled = FALSE;
    try {
      OnDestroy(WM_DESTROY, 0, 0, handled);
    } catch (const err::CException& e) {
      OutputDebugStringW((L"CWMPControl: closing on delete failed: " + e.GetErrorCodeString() + L"\n").c_str());
    }
  }
  // The control may still hold a reference to the sink, for instance when Unadvise failed, so the
  // sink can outlive this object and must not keep a pointer to it.
  if (m_events) m_events->SetHost(nullptr);
  m_effects.clear();
  m_connectionPoint.Release();
  m_axHost.Release();
  m_events.Release();
  m_controls.Release();
  m_settings.Release();
  m_core.Release();
  m_playlist.Release();
  m_player.Release();
}

// Runs after the window's last message and posts WM_QUIT, so the message loop of this window's
// thread ends along with the window.
void CWMPControl::OnFinalMessage(HWND) { PostQuitMessage(0); }

// ---- window messages ----------------------------------------------------------------------

LRESULT CWMPControl::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  const char* fn = "CWMPControl::OnCreate";
  handled = FALSE;  // default processing follows
  // Zero stands for not connected; OnDestroy calls Unadvise only for another value.
  m_cookie = 0;
  if (!AtlAxWinInit()) ThrowLastError(fn);
  RECT rect{};
  if (!::GetClientRect(m_hWnd, &rect)) ThrowLastError(fn);
  StopMemoryLeakTracking();
  m_controlHost = ::CreateWindowExW(0, L"AtlAxWin80", nullptr, WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                                    rect.right - rect.left, rect.bottom - rect.top, m_hWnd, nullptr, nullptr, nullptr);
  StartMemoryLeakTracking();
  if (!m_controlHost) ThrowLastError(fn);

  // CreateInstance returns an object whose reference count is still zero. The host window takes a
  // reference through SetSite below, and that one is given back by SetSite(nullptr) in OnDestroy.
  CComObject<CWMPRemoteHost>* remoteHost = nullptr;
  LUMETRA_WMP_CHECK(fn, CComObject<CWMPRemoteHost>::CreateInstance(&remoteHost), L"create instance failed.");
  m_remoteHost = remoteHost;
  CAxWindow host(m_controlHost);
  {
    CComPtr<IObjectWithSite> site;
    LUMETRA_WMP_CHECK(fn, host.QueryHost(&site), L"query host failed.");
    // The site has to be in place before CreateControl: ATL's host window passes service requests
    // on to its site, and the control asks for its remote services while it is being set up.
    LUMETRA_WMP_CHECK(fn, site->SetSite(static_cast<IServiceProvider*>(remoteHost)), L"set site failed.");
  }
  remoteHost->SetHostWindow(::GetParent(m_hWnd));
  LUMETRA_WMP_CHECK(fn, host.QueryHost(&m_axHost), L"query host failed.");
  // The control is created inside the host window first; only then can QueryControl fetch its
  // player interface, from which all other interfaces below are obtained.
  LUMETRA_WMP_CHECK(fn, m_axHost->CreateControl(kControlClassId, m_controlHost, nullptr), L"create control failed.");
  LUMETRA_WMP_CHECK(fn, m_axHost->QueryControl(IID_IWMPPlayer2, reinterpret_cast<void**>(&m_player)),
                    L"query control failed.");

  // The form used throughout this class: a missing interface becomes E_POINTER, so it fails
  // through the same check and with the same message as a failing call, instead of being
  // dereferenced.
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->put_enableContextMenu(VARIANT_FALSE) : E_POINTER,
                    L"enable context menu failed.");
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->put_stretchToFit(VARIANT_TRUE) : E_POINTER, L"stretch to fit failed.");
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_settings(&m_settings) : E_POINTER, L"get settings failed.");
  {
    // In this mode the control draws the skin its host supplies, which is what the equalizer and
    // visualisation operations further down work through.
    CComBSTR custom(L"custom");
    LUMETRA_WMP_CHECK(fn, m_player ? m_player->put_uiMode(custom) : E_POINTER, L"put ui mode failed.");
  }
  // Known starting values: sound on and full volume, so the class's own mute, which works through
  // the volume, starts from an audible control.
  LUMETRA_WMP_CHECK(fn, m_settings ? m_settings->put_mute(VARIANT_FALSE) : E_POINTER, L"put mute failed.");
  LUMETRA_WMP_CHECK(fn, m_settings ? m_settings->put_volume(100) : E_POINTER, L"put volume failed.");
  // With the control's own dialogs off, failures reach the user only through the Error and
  // MediaError handlers.
  LUMETRA_WMP_CHECK(fn, m_settings ? m_settings->put_enableErrorDialogs(VARIANT_FALSE) : E_POINTER,
                    L"enable error dialgos failed.");
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_controls(&m_controls) : E_POINTER, L"get controls failed.");

  BSTR version = nullptr;
  if (SUCCEEDED(m_player->get_versionInfo(&version))) {
    m_version = TakeBstr(version);
    // Parsing stops at the first character that is not a digit, so "10.0.0.3646" gives 10. If the
    // version can't be read, the member keeps its earlier value.
    m_majorVersion = static_cast<int>(wcstol(m_version.c_str(), nullptr, 10));
  }
  // m_core and m_playlist exist only from major version 9 on. Without them SetCurrent and IsOnline
  // throw E_POINTER, and GetCurrentTrackIndex returns -1.
  if (m_majorVersion >= 9) {
    LUMETRA_WMP_CHECK(fn, m_player ? m_player->QueryInterface(&m_core) : E_POINTER, L"query control failed.");
    CComBSTR name(L"lumetra"), url(L"");
    LUMETRA_WMP_CHECK(fn, m_core->newPlaylist(name, url, &m_playlist), L"new playlist failed.");
    // The same playlist is kept in m_playlist and made current, so GetCurrentTrackIndex, which
    // reads the member, and SetCurrent or SetNext, which ask the player, look at the same items.
    LUMETRA_WMP_CHECK(fn, m_player ? m_player->put_currentPlaylist(m_playlist) : E_POINTER,
                      L"put current playlist failed.");
  }

  CComPtr<IConnectionPointContainer> container;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->QueryInterface(&container) : E_POINTER, L"query interface failed.");
  // The custom interface is tried first and the dispatch interface is the fallback; only when both
  // are refused does creation fail.
  HRESULT hr = container->FindConnectionPoint(IID_IWMPEvents, &m_connectionPoint);
  if (FAILED(hr)) hr = container->FindConnectionPoint(DIID__WMPOCXEvents, &m_connectionPoint);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"find conn point failed.");

  CComObject<CWMPControlEvents>* events = nullptr;
  LUMETRA_WMP_CHECK(fn, CComObject<CWMPControlEvents>::CreateInstance(&events), L"create instance failed.");
  m_events = events;
  // The host is set before Advise, so an event that arrives as soon as the sink is connected
  // already finds this object.
  events->SetHost(this);
  LUMETRA_WMP_CHECK(fn, m_connectionPoint->Advise(static_cast<IWMPEvents*>(events), &m_cookie), L"advise failed.");
  return 0;
}

// Takes down what OnCreate built, roughly in reverse. It is called for the window message and also
// directly by the destructor. Each member is tested first and reset afterwards, so a call on a
// half-built object skips the parts that are absent.
LRESULT CWMPControl::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  const char* fn = "CWMPControl::OnDestroy";
  handled = TRUE;
  // Events are cut off first, so closing the player below raises none into this object.
  if (m_connectionPoint) {
    if (m_cookie) LUMETRA_WMP_CHECK(fn, m_connectionPoint->Unadvise(m_cookie), L"unadvise failed.");
    m_cookie = 0;
    m_connectionPoint.Release();
  }
  CComPtr<IObjectWithSite> site;
  // No host to query means no site to clear, so that failure is skipped; only a refused SetSite
  // throws.
  if (SUCCEEDED(CAxWindow(m_controlHost).QueryHost(&site)))
    LUMETRA_WMP_CHECK(fn, site->SetSite(nullptr), L"set site failed.");
  if (m_player) {
    // close stops playback and frees the control's resources before the interface is released and
    // the window goes. With m_player null, the state queries answer with their defaults instead of
    // failing.
    LUMETRA_WMP_CHECK(fn, m_player ? m_player->close() : E_POINTER, L"close failed.");
    m_player.Release();
  }
  if (m_controlHost && ::DestroyWindow(m_controlHost)) m_controlHost = nullptr;
  m_remoteHost = nullptr;  // the site's reference is gone
  return 0;
}

// Keeps the skin, this window and the host window at the same size. The video area is held at zero
// and the effects area gets the full client size, so a 400 by 300 window shows 400 by 300 of
// visualisation. Messages can arrive before creation has finished, hence the tests on both
// members.
LRESULT CWMPControl::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  int width = LOWORD(lParam), height = HIWORD(lParam);
  if (m_remoteHost) {
    CWMPSkinInterface& skin = m_remoteHost->Skin();
    skin.PutVideoWidth(0);
    skin.PutVideoHeight(0);
    skin.PutEffectsWidth(width);
    skin.PutEffectsHeight(height);
  }
  ::MoveWindow(m_hWnd, 0, 0, width, height, TRUE);
  if (m_controlHost) ::MoveWindow(m_controlHost, 0, 0, width, height, TRUE);
  return 0;
}

// Moves the control under another parent and fills that parent's client area. Resizing sends
// WM_SIZE, through which OnSize brings the skin and the host window along.
BOOL CWMPControl::SetWindow(HWND parent) {
  const char* fn = "CWMPControl::SetWindow";
  ::SetParent(m_hWnd, parent);
  RECT rect{};
  if (!::GetClientRect(parent, &rect)) ThrowLastError(fn);
  if (!::MoveWindow(m_hWnd, 0, 0, rect.right - rect.left, rect.bottom - rect.top, TRUE)) ThrowLastError(fn);
  return TRUE;
}

// Only width and height are used; the window stays at the parent's origin, whatever position the
// caller passes.
void CWMPControl::SetWindowPos(HWND, int, int, int width, int height) {
  if (!::MoveWindow(m_hWnd, 0, 0, width, height, TRUE)) ThrowLastError("CWMPControl::SetWindowPos");
}

// ---- playlist -----------------------------------------------------------------------------

void CWMPControl::SetCurrent(const std::wstring& url) {
  const char* fn = "CWMPControl::SetCurrent";
  CComPtr<IWMPMedia> media;
  CComBSTR address(url.c_str());
  LUMETRA_WMP_CHECK(fn, m_core ? m_core->newMedia(address, &media) : E_POINTER, L"new media failed.");
  CComPtr<IWMPPlaylist> playlist;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_currentPlaylist(&playlist) : E_POINTER,
                    L"get current playlist failed.");
  LUMETRA_WMP_CHECK(fn, playlist->clear(), L"clear failed.");
  LUMETRA_WMP_CHECK(fn, playlist->appendItem(media), L"append item failed.");
  LONG count = 0;
  LUMETRA_WMP_CHECK(fn, playlist->get_count(&count), L"get count failed.");
}

// Keeps the player's playlist in the form [current, queued], so the control can run on into the
// next item by itself. An empty address removes the queued item; with nothing loaded the call does
// nothing.
void CWMPControl::SetNext(const std::wstring& url, bool replace) {
  const char* fn = "CWMPControl::SetNext";
  CComPtr<IWMPPlaylist> playlist;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_currentPlaylist(&playlist) : E_POINTER,
                    L"get current playlist failed.");
  LONG count = 0;
  LUMETRA_WMP_CHECK(fn, playlist->get_count(&count), L"get count failed.");
  if (count == 0) return;
  if (count < 1) LUMETRA_THROW_FAILED_IN(fn);
  // Slot 1 counts as the queued item only while the current one is at index 0. CurrentItemChange
  // restores that after each advance by removing the finished item.
  if (GetCurrentTrackIndex() != 0) LUMETRA_THROW_FAILED_IN(fn);
  if (url.empty()) {
    if (count >= 2) {
      CComPtr<IWMPMedia> queued;
      LUMETRA_WMP_CHECK(fn, playlist->get_item(1, &queued), L"get item failed.");
      LUMETRA_WMP_CHECK(fn, playlist->removeItem(queued), L"remove item failed.");
    }
    return;
  }
  CComPtr<IWMPMedia> media;
  CComBSTR address(url.c_str());
  LUMETRA_WMP_CHECK(fn, m_core ? m_core->newMedia(address, &media) : E_POINTER, L"new media failed.");
  // With exactly two items the second is exchanged in place: it is removed, and the new one goes
  // in at 1. In all other cases, such as a lone current item, the new one is appended; from one
  // item that again gives slot 1.
  if (count == 2 && replace) {
    CComPtr<IWMPMedia> queued;
    LUMETRA_WMP_CHECK(fn, playlist->get_item(1, &queued), L"get item failed.");
    LUMETRA_WMP_CHECK(fn, playlist->removeItem(queued), L"remove item failed.");
    LUMETRA_WMP_CHECK(fn, playlist->insertItem(1, media), L"insert item failed.");
  } else {
    LUMETRA_WMP_CHECK(fn, playlist->appendItem(media), L"append item failed.");
    LUMETRA_WMP_CHECK(fn, playlist->get_count(&count), L"get count failed.");
  }
}

void CWMPControl::ClearPlaylist() {
  const char* fn = "CWMPControl::ClearPlaylist";
  CComPtr<IWMPPlaylist> playlist;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_currentPlaylist(&playlist) : E_POINTER,
                    L"get current playlist failed.");
  // Always removes item 0 and asks for the count again, since the remaining items move down after
  // each removal. Three items take three rounds, and the fourth reads zero and ends the loop.
  for (;;) {
    LONG count = 0;
    LUMETRA_WMP_CHECK(fn, playlist->get_count(&count), L"get count failed");
    if (count <= 0) break;
    CComPtr<IWMPMedia> first;
    LUMETRA_WMP_CHECK(fn, playlist->get_item(0, &first), L"get item failed.");
    LUMETRA_WMP_CHECK(fn, playlist->removeItem(first), L"remove item failed.");
  }
}

// Finds the current item by comparing it with every playlist entry, as the control hands out media
// objects rather than positions. Returns -1 without a playlist, without a current item, or when no
// entry is identical; a failing read inside the loop throws instead.
int CWMPControl::GetCurrentTrackIndex() {
  const char* fn = "CWMPControl::GetCurrentTrackIndex";
  if (!m_playlist) return -1;
  LONG count = 0;
  LUMETRA_WMP_CHECK(fn, m_playlist ? m_playlist->get_count(&count) : E_POINTER, L"get count failed.");
  CComPtr<IWMPMedia> current;
  if (!m_controls || FAILED(m_controls->get_currentItem(&current)) || !current) return -1;  // nothing to compare with
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IWMPMedia> item;
    LUMETRA_WMP_CHECK(fn, m_playlist ? m_playlist->get_item(i, &item) : E_POINTER, L"get item failed.");
    VARIANT_BOOL identical = VARIANT_FALSE;
    LUMETRA_WMP_CHECK(fn, current->get_isIdentical(item, &identical), L"get identical failed.");
    if (identical == VARIANT_TRUE) return i;
  }
  return -1;
}

// ---- transport and queries ----------------------------------------------------------------

void CWMPControl::Play() {
  LUMETRA_WMP_CHECK("CWMPControl::Play", m_controls ? m_controls->play() : E_POINTER, L"play failed.");
}

// The control counts in seconds and the division is between integers, so 61500 seeks to second 61.
void CWMPControl::Seek(uint32_t msecs) {
  LUMETRA_WMP_CHECK("CWMPControl::Seek", m_controls ? m_controls->put_currentPosition(msecs / 1000) : E_POINTER,
                    L"seek failed.");
}

// Makes sure listeners get OnMediaStop even when the control has nothing to stop, then empties the
// playlist so that no queued item is left to follow.
void CWMPControl::Stop() {
  const char* fn = "CWMPControl::Stop";
  VARIANT_BOOL available = VARIANT_FALSE;
  CComBSTR stop(L"stop");
  if (!m_controls) LUMETRA_THROW_HR_IN(fn, E_POINTER, L"stop failed.");  // not created, or destroyed
  if (FAILED(m_controls->get_isAvailable(stop, &available)) || available != VARIANT_TRUE) {
    OnMediaStop();  // the control will not report a stop
  } else {
    HRESULT hr = m_controls->stop();
    if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"stop failed.");
    // This code is a success code, so FAILED lets it pass. The control ignored the command and
    // will send no state change, and the event is raised here in its place.
    if (hr == NS_S_WMPCORE_COMMAND_NOT_AVAILABLE) OnMediaStop();
  }
  ClearPlaylist();
}

void CWMPControl::Pause() {
  LUMETRA_WMP_CHECK("CWMPControl::Pause", m_controls ? m_controls->pause() : E_POINTER, L"pause failed.");
}

bool CWMPControl::IsOnline() {
  VARIANT_BOOL online = VARIANT_FALSE;
  LUMETRA_WMP_CHECK("CWMPControl::IsOnline", m_core ? m_core->get_isOnline(&online) : E_POINTER, L"is online failed.");
  return online == VARIANT_TRUE;
}

// Without a player the answer is false rather than an error, so it can be asked before creation
// and after destruction. IsPlaying does the same.
bool CWMPControl::IsPaused() {
  if (!m_player) return false;
  WMPPlayState state = wmppsUndefined;
  LUMETRA_WMP_CHECK("CWMPControl::IsPaused", m_player ? m_player->get_playState(&state) : E_POINTER,
                    L"get play state failed.");
  return state == wmppsPaused;
}

bool CWMPControl::IsPlaying() {
  if (!m_player) return false;
  WMPPlayState state = wmppsUndefined;
  LUMETRA_WMP_CHECK("CWMPControl::IsPlaying", m_player ? m_player->get_playState(&state) : E_POINTER,
                    L"get play state failed.");
  return state == wmppsPlaying;
}

bool CWMPControl::IsSeekable() {
  VARIANT_BOOL available = VARIANT_FALSE;
  CComBSTR position(L"currentPosition");
  LUMETRA_WMP_CHECK("CWMPControl::IsSeekable",
                    m_controls ? m_controls->get_isAvailable(position, &available) : E_POINTER, L"is seekable failed");
  return available == VARIANT_TRUE;
}

int64_t CWMPControl::GetPositionMsecs() {
  if (!m_controls) return 0;
  double seconds = 0;
  LUMETRA_WMP_CHECK("CWMPControl::GetPositionMsecs", m_controls ? m_controls->get_currentPosition(&seconds) : E_POINTER,
                    L"get current position failed.");
  // Seconds with a fraction become whole milliseconds: 12.5 gives 12500.
  return static_cast<int64_t>(seconds * 1000);
}

// A duration is given only while playing or transitioning; in every other state, paused included,
// the result is 0. A missing current media object also leaves it at 0, whereas a failing read
// throws.
int64_t CWMPControl::GetDurationMsecs() {
  const char* fn = "CWMPControl::GetDurationMsecs";
  if (!m_player) return 0;
  WMPPlayState state = wmppsUndefined;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_playState(&state) : E_POINTER, L"get play state failed.");
  if (state != wmppsPlaying && state != wmppsTransitioning) return 0;
  CComPtr<IWMPMedia> media;
  double seconds = 0;
  HRESULT hr = m_player->get_currentMedia(&media);
  if (SUCCEEDED(hr) && media) hr = media->get_duration(&seconds);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"get duration failed.");
  return static_cast<int64_t>(seconds * 1000);
}

std::wstring CWMPControl::GetVersion() {
  static std::wstring version;  // the control's version does not change while the process runs
  if (version.empty()) {
    BSTR text = nullptr;
    LUMETRA_WMP_CHECK("CWMPControl::GetVersion", m_player ? m_player->get_versionInfo(&text) : E_POINTER,
                      L"get version info failed.");
    version = TakeBstr(text);
  }
  return version;
}

// The 0 returned without a player equals wmppsUndefined.
LONG CWMPControl::GetPlayState() {
  if (!m_player) return 0;
  WMPPlayState state = wmppsUndefined;
  LUMETRA_WMP_CHECK("CWMPControl::GetPlayState", m_player ? m_player->get_playState(&state) : E_POINTER,
                    L"get play state failed.");
  return state;
}

// ---- volume, mute, balance ----------------------------------------------------------------

double CWMPControl::GetBalance() {
  LONG balance = 0;
  LUMETRA_WMP_CHECK("CWMPControl::GetBalance", m_settings ? m_settings->get_balance(&balance) : E_POINTER,
                    L"get balance failed.");
  return balance / 100.0;
}

void CWMPControl::SetBalance(double balance) {
  LUMETRA_WMP_CHECK("CWMPControl::SetBalance",
                    m_settings ? m_settings->put_balance(static_cast<LONG>(balance * 100 + 0.5)) : E_POINTER,
                    L"put balance failed.");
}

double CWMPControl::GetVolume() {
  LONG volume = 0;
  LUMETRA_WMP_CHECK("CWMPControl::GetVolume", m_settings ? m_settings->get_volume(&volume) : E_POINTER,
                    L"get volume failed.");
  return volume / 100.0;
}

void CWMPControl::SetVolume(const double& volume) {
  if (!m_settings) return;
  LUMETRA_WMP_CHECK("CWMPControl::SetVolume",
                    m_settings ? m_settings->put_volume(static_cast<LONG>(volume * 100)) : E_POINTER,
                    L"put volume failed.");
  // Setting a volume ends a mute, so a later SetMute(true) saves the new level rather than being
  // taken for a repeat.
  m_mute = false;
}

// Mutes by setting the volume to zero and restores the saved level afterwards; the control's own
// mute flag is not used. The early return matters: a second mute would save the zero and lose the
// real level.
void CWMPControl::SetMute(bool mute) {
  if (mute == m_mute) return;
  if (mute) {
    m_savedVolume = GetVolume();
    SetVolume(0.0);
  } else {
    SetVolume(m_savedVolume);
  }
  // Has to come after SetVolume, which clears m_mute.
  m_mute = mute;
}

// ---- event handlers -----------------------------------------------------------------------

void CWMPControl::PlayStateChange(LONG state) {
  switch (state) {
    case wmppsStopped:
      OnMediaStop();
      break;
    case wmppsPaused:
      OnMediaPause();
      break;
    case wmppsPlaying:
      // A new item starts from transitioning and gets OnMediaBegin followed by OnMediaPlay.
      // Resuming from pause gets OnMediaPlay alone.
      if (m_lastState == wmppsTransitioning) OnMediaBegin();
      OnMediaPlay(m_playText);
      break;
    case wmppsBuffering:
      OnBuffering(0.0);
      break;
    case wmppsMediaEnded:
      OnMediaEnd();
      break;
    default:
      break;
  }
  // Stored after the switch, which needs the previous state for its comparison.
  m_lastState = state;
}

// Keeps the current item at index 0 after the control has advanced by itself. With [old, new] and
// new playing, the index is 1, old is removed, and the list is [new], ready for the next SetNext.
void CWMPControl::CurrentItemChange(IDispatch* item) {
  const char* fn = "CWMPControl::CurrentItemChange";
  CComQIPtr<IWMPMedia> media(item);
  BSTR url = nullptr;
  LUMETRA_WMP_CHECK(fn, media ? media->get_sourceURL(&url) : E_NOINTERFACE, L"get source url failed.");
  std::wstring address = TakeBstr(url);
  int index = GetCurrentTrackIndex();
  if (index > 0) {
    // the control moved on to the queued item: the finished one goes, the playing one is first
    CComPtr<IWMPMedia> first;
    LUMETRA_WMP_CHECK(fn, m_playlist ? m_playlist->get_item(0, &first) : E_POINTER, L"get item failed.");
    LUMETRA_WMP_CHECK(fn, m_playlist ? m_playlist->removeItem(first) : E_POINTER, L"remove item failed.");
  }
  // index still holds the value from before the removal, so an advance to the queued item reports
  // true and a start at the first item reports false.
  OnMediaChange(index != 0, address);
}

void CWMPControl::MediaChange(IDispatch* item) {
  CComQIPtr<IWMPMedia> media(item);
  BSTR url = nullptr;
  LUMETRA_WMP_CHECK("CWMPControl::MediaChange", media ? media->get_sourceURL(&url) : E_NOINTERFACE,
                    L"get source url failed.");
  SysFreeString(url);
}

void CWMPControl::Buffering() {
  const char* fn = "CWMPControl::Buffering";
  CComPtr<IWMPNetwork> network;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_network(&network) : E_POINTER, L"get network failed.");
  LONG progress = 0;
  LUMETRA_WMP_CHECK(fn, network->get_bufferingProgress(&progress), L"get buffering progress failed.");
  OnBuffering(progress);
}

// Reads the first queued error and clears the queue, so that a later error is again found at item
// 0. The event is raised last, after its texts have been copied out of the control's strings.
void CWMPControl::Error() {
  const char* fn = "CWMPControl::Error";
  CComPtr<IWMPError> error;
  LUMETRA_WMP_CHECK(fn, m_player ? m_player->get_error(&error) : E_POINTER, L"get error failed.");
  LONG count = 0;
  LUMETRA_WMP_CHECK(fn, error->get_errorCount(&count), L"get error count failed.");
  CComPtr<IWMPErrorItem> item;
  LUMETRA_WMP_CHECK(fn, error->get_item(0, &item), L"get item failed.");
  LONG code = 0;
  LUMETRA_WMP_CHECK(fn, item->get_errorCode(&code), L"get error code failed.");
  BSTR description = nullptr, custom = nullptr;
  LUMETRA_WMP_CHECK(fn, item->get_errorDescription(&description), L"get error description failed.");
  std::wstring text = TakeBstr(description);
  LUMETRA_WMP_CHECK(fn, item->get_customUrl(&custom), L"get custom url failed.");
  std::wstring url = TakeBstr(custom);
  LUMETRA_WMP_CHECK(fn, error->clearErrorQueue(), L"clear error queue failed.");
  OnError(code, ProductNames(text), url);
}

void CWMPControl::MediaError(IDispatch* item) {
  // never throws: each read that fails ends the handler quietly
  CComQIPtr<IWMPMedia2> media(item);
  if (!media) return;
  BSTR source = nullptr;
  if (FAILED(media->get_sourceURL(&source))) return;
  SysFreeString(source);
  CComPtr<IWMPErrorItem> error;
  if (FAILED(media->get_error(&error)) || !error) return;
  BSTR custom = nullptr;
  if (FAILED(error->get_customUrl(&custom))) return;
  std::wstring url = TakeBstr(custom);
  LONG code = 0;
  if (FAILED(error->get_errorCode(&code))) return;
  VARIANT context;
  VariantInit(&context);
  if (FAILED(error->get_errorContext(&context))) return;
  // The context is not used further, but the variant may own a string or an object that has to be
  // released.
  VariantClear(&context);
  BSTR description = nullptr;
  if (FAILED(error->get_errorDescription(&description))) return;
  OnMediaError(code, ProductNames(TakeBstr(description)), url);
}

// A status that cannot be read is reported as an empty text, so OnStatus is raised in either case.
void CWMPControl::StatusChange() {
  BSTR status = nullptr;
  std::wstring text;
  if (m_player && SUCCEEDED(m_player->get_status(&status))) text = TakeBstr(status);
  OnStatus(text);
}

// The description belongs to the sender of the event, so it is converted without being freed,
// unlike the strings given to TakeBstr.
void CWMPControl::Warning(LONG warningType, LONG param, BSTR description) {
  OnStatus(L"Warning(" + std::to_wstring(warningType) + L"): param " + std::to_wstring(param) + L", " +
           str::ConvertBSTR2W(description, 0));
}

void CWMPControl::AudioLanguageChange(LONG) { Trace(L"CWMPControl::AudioLanguageChange", __LINE__); }
void CWMPControl::CdromMediaChange(LONG) { Trace(L"CWMPControl::CdromMediaChange", __LINE__); }
void CWMPControl::Click() { Trace(L"CWMPControl::Click", __LINE__); }

// ---- equalizer ----------------------------------------------------------------------------

void CWMPControl::SetVisFullScreen() {
  if (m_remoteHost) m_remoteHost->Skin().PutFullScreen(true);
}

int CWMPControl::GetCrossfadeWindow() { return m_remoteHost ? m_remoteHost->Skin().GetCrossFadeWindow() : 0; }

void CWMPControl::SetCrossfadeWindow(int ms) {
  if (!m_remoteHost) return;
  // Zero switches crossfading off and any other length switches it on; the length is written in
  // both cases.
  m_remoteHost->Skin().PutCrossFade(ms != 0);
  m_remoteHost->Skin().PutCrossFadeWindow(ms);
}

bool CWMPControl::GetNormalization() { return m_remoteHost ? m_remoteHost->Skin().GetNormalization() : false; }

void CWMPControl::SetNormalization(bool normalization) {
  if (m_remoteHost) m_remoteHost->Skin().PutNormalization(normalization);
}

// Returns the number of bands, 0 without a skin, and in that case leaves min and max untouched, so
// callers should test the result before using them. Only bands is required.
int CWMPControl::GetEqualizerInfo(int* bands, int* min, int* max) {
  if (!bands) LUMETRA_THROW_MSG_IN("CWMPControl::GetEqualizerInfo", L"bad bands ptr.");
  *bands = m_remoteHost ? m_remoteHost->Skin().GetBandCount() : 0;
  if (*bands > 0 && (min || max)) {
    // The range of band 0 stands for all bands. It is rounded to the nearest integer and applied
    // symmetrically: 11.6 becomes 12, giving -12 to 12.
    int range = static_cast<int>(m_remoteHost->Skin().GetGainRange(0) + 0.5);
    if (min) *min = -range;
    if (max) *max = range;
  }
  return *bands;
}

void CWMPControl::SetBandGain(int band, int gain) {
  // Bands count from 0 here and from 1 in the skin's methods, so band 0 goes to PutGainLevel1.
  // This test also leaves 9 as the only value that can reach the default case.
  if (!m_remoteHost || band < 0 || band > 9) return;
  CWMPSkinInterface& skin = m_remoteHost->Skin();
  float value = static_cast<float>(gain);
  switch (band) {
    case 0:
      skin.PutGainLevel1(value);
      break;
    case 1:
      skin.PutGainLevel2(value);
      break;
    case 2:
      skin.PutGainLevel3(value);
      break;
    case 3:
      skin.PutGainLevel4(value);
      break;
    case 4:
      skin.PutGainLevel5(value);
      break;
    case 5:
      skin.PutGainLevel6(value);
      break;
    case 6:
      skin.PutGainLevel7(value);
      break;
    case 7:
      skin.PutGainLevel8(value);
      break;
    case 8:
      skin.PutGainLevel9(value);
      break;
    default:
      skin.PutGainLevel10(value);
      break;
  }
}

void CWMPControl::SetBypass(bool bypass) {
  if (m_remoteHost) m_remoteHost->Skin().PutBypass(bypass);
}

// ---- visualisation ------------------------------------------------------------------------

void CWMPControl::LoadEffectList() {
  if (!m_effects.empty() || !m_remoteHost) return;
  CWMPSkinInterface& skin = m_remoteHost->Skin();
  skin.PutAllowAll(true);
  std::wstring last;
  int count = skin.GetEffectCount();
  for (int e = 0; e < count; ++e) {
    wchar_t buffer[1024] = {};
    skin.GetCurrentEffectTitle(buffer, 1024);
    std::wstring title = buffer;
    // Neighbouring positions with the same title are entered once; the repeats are only stepped
    // over.
    if (title != last) {
      Effect effect;
      effect.title = title;
      last = title;
      int presets = skin.GetCurrentEffectPresetCount();
      for (int p = 0; p < presets; ++p) {
        wchar_t preset[1024] = {};
        skin.GetCurrentPresetTitle(preset, 1024);
        effect.presets.push_back(preset);
        // One step per preset, so the walk relies on the last step wrapping round to the preset it
        // started from.
        skin.nextPreset();
      }
      skin.nextEffect();
      m_effects.push_back(effect);
    } else {
      skin.nextEffect();
    }
  }
  // the walk ends where it began, and that position counts as the first
  m_currentEffect = 0;
  m_currentPreset = 0;
}

int CWMPControl::GetEffectCount() {
  LoadEffectList();
  return static_cast<int>(m_effects.size());
}

int CWMPControl::GetPresetCount() {
  LoadEffectList();
  if (m_currentEffect < 0 || m_currentEffect >= static_cast<int>(m_effects.size())) return 0;
  return static_cast<int>(m_effects[m_currentEffect].presets.size());
}

void CWMPControl::SetEffectByName(const std::wstring& title, int preset) {
  LoadEffectList();
  for (size_t i = 0; i < m_effects.size(); ++i) {
    if (m_effects[i].title == title && preset >= 0 && static_cast<int>(m_effects[i].presets.size()) > preset) {
      // GotoVis measures its steps from m_currentEffect, so the new indices may be stored only
      // after it returns. SetEffect keeps the same order.
      GotoVis(static_cast<int>(i), preset);
      m_currentEffect = static_cast<int>(i);
      m_currentPreset = preset;
      return;
    }
  }
  // Nothing matched: the control was not stepped, so the indices stay where it stands (an
  // index past the list would be read by every later call).
}

void CWMPControl::SetEffect(int effect, int preset) {
  LoadEffectList();
  if (effect < 0 || effect >= static_cast<int>(m_effects.size())) return;  // nothing to step to
  GotoVis(effect, preset);
  m_currentPreset = preset;
  m_currentEffect = effect;
}

std::wstring CWMPControl::GetEffectName(int effect) {
  LoadEffectList();
  if (effect < 0 || effect >= static_cast<int>(m_effects.size())) return L"";
  return m_effects[effect].title;
}

std::wstring CWMPControl::GetPresetName(int effect, int preset) {
  LoadEffectList();
  if (effect < 0 || effect >= static_cast<int>(m_effects.size())) return L"";
  const std::vector<std::wstring>& presets = m_effects[effect].presets;
  if (preset < 0 || preset >= static_cast<int>(presets.size())) return L"";
  return presets[preset];
}

// The skin offers only steps forward and back, so a target is reached by its distance from
// m_currentEffect. From effect 5, target 2 takes three steps back and target 7 two steps forward.
// The listeners are told once, at the end.
void CWMPControl::GotoVis(int effect, int preset) {
  OutputDebugStringW((L"GotoVis(" + std::to_wstring(effect) + L", " + std::to_wstring(preset) + L")\n").c_str());
  int count = static_cast<int>(m_effects.size());
  if (effect < 0 || effect >= count || !m_remoteHost) return;
  CWMPSkinInterface& skin = m_remoteHost->Skin();
  // A step that returns anything but S_OK or S_FALSE is tried once more; the second result is not
  // looked at.
  auto step = [](HRESULT hr, auto retry) {
    if (hr != S_OK && hr != S_FALSE) retry();
  };
  int d = effect - m_currentEffect;
  if (d == 0) d = count;  // a full cycle back to the same effect
  if (d > 0) {
    for (int i = 0; i < d; ++i) step(skin.nextEffect(), [&] { skin.nextEffect(); });
  } else {
    for (int i = 0; i < -d; ++i) step(skin.previousEffect(), [&] { skin.previousEffect(); });
    int pc = skin.GetCurrentEffectPresetCount();
    int cp = skin.GetCurrentPreset();
    // After stepping back, the effect can stand on a later preset. Stepping on through the
    // remaining ones wraps to the first: with 5 presets and the current one at 2, three steps lead
    // past 4 to 0, from where the loop below counts.
    if (cp < pc)
      for (int i = 0; i < pc - cp; ++i) skin.nextPreset();
  }
  for (int i = 0; i < preset; ++i) skin.nextPreset();
  const std::vector<std::wstring>& presets = m_effects[effect].presets;
  // A preset outside the list is reported with an empty title instead of being read from the
  // vector.
  std::wstring presetTitle = preset >= 0 && preset < static_cast<int>(presets.size()) ? presets[preset] : L"";
  OnVisChange(effect, m_effects[effect].title, preset, presetTitle);
}

}  // namespace lumetra
