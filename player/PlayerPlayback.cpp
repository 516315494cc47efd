// CPlayer's playback operations (play, next, previous, pause, play at, skip, seek, stop,
// repeat), the index rules they share, and the media-end handler that moves on and queues the
// item after next on the control for gapless playback.
#include "player/Player.h"

#include "player/RadioPlaylist.h"
#include "player/WMPControl.h"
#include "shared/IApp.h"
#include "shared/lumetra.settings.h"

#include <win/time.h>
#include <win/window.h>
#include <win/wininet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace lumetra {
namespace {

// The players whose media end waits, by the id of its thread timer; GUI thread only.
std::map<UINT_PTR, CPlayer*>& WaitingMediaEnds() {
  static std::map<UINT_PTR, CPlayer*> waiting;
  return waiting;
}

}  // namespace

int CPlayer::NextIndex(bool forced) {
  int count = m_currentPlaylist->GetCount(true);
  if (m_currentIndex < count - 1) return m_currentIndex + 1;
  return (m_repeat || forced) ? 0 : -1;
}

int CPlayer::PreviousIndex(bool forced) {
  if (m_currentIndex != 0) return m_currentIndex - 1;
  return (m_repeat || forced) ? m_currentPlaylist->GetCount(true) - 1 : -1;
}

IMedia* CPlayer::GetMedia(int index) {
  if (index == -1) {
    if (m_currentIndex == -1) SetCurrentIndex(0);
    index = m_currentIndex;
  }
  if (m_radioMode) {
    if (m_currentPlaylist != m_radioPlaylist.get())
      LUMETRA_THROW_MSG_IN("CPlayer::GetMedia", L"bad radio playlist ptr.");
    return m_radioPlaylist->GetMedia(index);
  }
  return m_currentPlaylist->GetMedia(index);
}

bool CPlayer::AllowRadioCrossfade() {
  settings::CGlobalSettings settings(KEY_READ);
  return settings.FindBool(L"AllowRadioCrossfade", false, nullptr, false);
}

void CPlayer::ReportRadioFailure(const err::CException& e) {
  int code = e.GetErrorCodeInt();
  if (code == HTTP_STATUS_DENIED || code == HTTP_STATUS_FORBIDDEN || code == HTTP_STATUS_NOT_FOUND || code == 444 ||
      code == 445)
    return;
  // the fetch reports its own failures before passing them on: one report, so one skip
  if (e.IsHandled()) return;
  OnPlayError(code, e.GetDisplayString(), L"");
}

void CPlayer::Play() {
  CancelDeferredMediaEnd();
  m_playPending = true;
  if (m_currentPlaylist->IsEmpty()) return;
  if (m_currentIndex == -1) SetCurrentIndex(0);
  if (!m_control->IsPaused() && m_currentIndex != -1) {
    m_rendered = false;
    try {
      std::wstring url = GetPlayUrl(m_currentIndex);
      RequestAlbumArt(m_currentIndex);
      m_control->SetCurrent(url);
    } catch (const err::CException& e) {
      OnPlayError(e.GetErrorCodeInt(), e.GetDisplayString(), L"");
      return;
    }
    if (m_radioMode && !AllowRadioCrossfade()) {
      m_control->SetNext(L"", false);
    } else {
      int next = NextIndex(false);
      IMedia* media = next == -1 ? nullptr : GetMedia(next);
      if (next == -1 || (media && m_radio && m_radio->IsRadioUrl(media->GetUrl())))
        m_control->SetNext(L"", false);
      else
        m_control->SetNext(GetPlayUrl(next), false);
    }
  }
  if (m_radioMode) m_session = true;
  m_elapsedSecs = 0.0;
  m_lengthSecs = 0.0;
  m_control->Play();
}

void CPlayer::Next() {
  if (!IsPlaying() && !IsPaused()) return;
  m_skipped = true;
  if (m_radioMode)
    m_control->Stop();  // the fetch reports the skip
  else
    Stop();
  int next = NextIndex(true);
  if (next == -1) return;
  try {
    if (m_radioMode) {
      if (AddNextRadioTracks(true, false)) SetCurrentIndex(next);
    } else {
      SetCurrentIndex(next);
    }
  } catch (const err::CException& e) {
    ReportRadioFailure(e);
    return;
  }
  Play();
  OnNext();
}

void CPlayer::Previous() {
  IMedia* media = GetMedia(-1);
  if (media && !media->IsPrevable()) return;
  if (IsPlaying()) {
    Stop();
    int previous = PreviousIndex(true);
    if (previous != -1) {
      SetCurrentIndex(previous);
      Play();
    }
  }
  OnPrevious();
}

void CPlayer::Pause() {
  m_paused = true;
  IMedia* media = GetMedia(-1);
  if (media && !media->IsPausable()) return;
  if (IsPlaying()) m_control->Pause();
}

void CPlayer::PlayAt(int index) {
  CancelDeferredMediaEnd();
  m_playPending = true;
  if (IsPlaying() || IsPaused()) Stop();
  SetCurrentIndex(index);
  if (m_radioMode) {
    try {
      AddNextRadioTracks(false, false);
    } catch (const err::CException& e) {
      ReportRadioFailure(e);
      return;
    }
  }
  Play();
}

void CPlayer::Skip() {
  m_skipped = true;
  Stop();
  int next = NextIndex(false);
  if (next == -1 || (next == 0 && m_playPending)) return;
  SetCurrentIndex(next);
  try {
    AddNextRadioTracks(true, true);
  } catch (const err::CException& e) {
    ReportRadioFailure(e);
    return;
  }
  Play();
  OnSkip();
}

void CPlayer::Seek(double seconds) {
  m_seeked = true;
  if (m_radioMode) return;
  IMedia* media = GetMedia(-1);
  if (!media || !media->IsSeekable()) return;
  m_elapsedSecs = 0.0;
  // a slider dragged past either end: the milliseconds must fit before the conversion
  constexpr double kLongest = std::numeric_limits<uint32_t>::max() / 1000.0;
  seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, std::floor(kLongest));
  m_control->Seek(static_cast<uint32_t>(seconds * 1000));
  OnSeek(seconds);
}

void CPlayer::Stop() {
  CancelDeferredMediaEnd();
  IMedia* media = GetMedia(-1);
  std::wstring url = media ? media->GetUrl() : std::wstring();
  if (!m_radioMode && !url.empty() && m_radio && m_radio->IsRadioTrackUrl(url))
    m_radio->StopTrack(static_cast<int>(m_elapsedSecs * 1000), static_cast<int>(m_lengthSecs * 1000));
  ReportStationChange();
  m_control->Stop();
}

void CPlayer::SetRepeat(bool repeat) {
  m_repeat = repeat;
  if (!IsLastPlaying()) return;
  if (repeat)
    m_control->SetNext(GetPlayUrl(NextIndex(false)), true);
  else
    m_control->SetNext(L"", true);
}

void CPlayer::WMPOnMediaEnd() {
  // An item that ends without having played (nothing of it rendered: a medium that holds no
  // audio, a reply that is none) failed: it is told as the control tells an item it cannot
  // play, and the user interface's answer skips it as unplayable.
  if (!std::exchange(m_rendered, false)) {
    IMedia* media = GetMedia(-1);
    WMPOnError(kEndedUnplayedCode, kEndedUnplayedText, media ? media->GetUrl() : std::wstring());
    return;
  }
  RecordPlayEvent();
  IMedia* media = GetMedia(-1);
  if (!m_radioMode && media && m_radio && m_radio->IsRadioTrackUrl(media->GetUrl()))
    m_radio->StopTrack(static_cast<int>(m_elapsedSecs * 1000), static_cast<int>(m_lengthSecs * 1000));
  bool advance = false;
  OnPlayEnd(advance);
  if (!advance) return;
  if (m_radioMode && m_nextTrackTick != 0) {
    const ULONGLONG since = GetTickCount64() - m_nextTrackTick;
    if (since < kNextTrackFloorMs) {
      DeferMediaEnd(static_cast<DWORD>(kNextTrackFloorMs - since));
      return;
    }
  }
  MoveOnAfterMediaEnd();
}

void CPlayer::MoveOnAfterMediaEnd() {
  bool needPlay = false;
  bool move = true;
  if (m_radioMode) {
    try {
      move = RadioMediaEndStep();
    } catch (const err::CException&) {
      return;  // a failed fetch has been reported; nothing is stopped
    }
    needPlay = true;
  }
  int b = move ? NextIndex(false) : m_currentIndex;
  if (b == -1) {
    Stop();
  } else {
    SetCurrentIndex(b);
    if (!m_radioMode) {
      IMedia* current = GetMedia(b);
      if (current && m_radio && m_radio->IsRadioUrl(current->GetUrl())) {
        // radio addresses are never queued ahead: the control cannot have moved to it itself
        m_control->SetCurrent(GetPlayUrl(b));
        needPlay = true;
      }
    }
    int c = NextIndex(false);
    if (m_radioMode && !AllowRadioCrossfade()) {
      std::wstring url = GetPlayUrl(b);
      RequestAlbumArt(b);
      m_elapsedSecs = 0.0;
      m_lengthSecs = 0.0;
      m_control->SetCurrent(url);
      m_control->SetNext(L"", false);
    } else if (c != -1) {
      IMedia* following = GetMedia(c);
      if (following && !(m_radio && m_radio->IsRadioUrl(following->GetUrl()))) m_control->SetNext(GetPlayUrl(c), false);
    }
  }
  if (needPlay) OnPlayNeeded();
}

void CPlayer::DeferMediaEnd(DWORD ms) {
  CancelDeferredMediaEnd();
  m_mediaEndTimer = SetTimer(nullptr, 0, ms, &CPlayer::OnMediaEndTimer);
  if (!m_mediaEndTimer) {
    // without a timer the floor cannot be kept: the end moves on now rather than never
    if (m_app) m_app->Log(L"player: no timer for the pause before the next track; it comes at once.\n", 1);
    MoveOnAfterMediaEnd();
    return;
  }
  WaitingMediaEnds()[m_mediaEndTimer] = this;
}

void CPlayer::CancelDeferredMediaEnd() {
  if (!m_mediaEndTimer) return;
  KillTimer(nullptr, m_mediaEndTimer);
  WaitingMediaEnds().erase(m_mediaEndTimer);
  m_mediaEndTimer = 0;
}

void CALLBACK CPlayer::OnMediaEndTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = WaitingMediaEnds().find(id);
  if (it == WaitingMediaEnds().end()) {
    KillTimer(nullptr, id);
    return;
  }
  CPlayer* player = it->second;
  player->CancelDeferredMediaEnd();
  // nothing of the move may leave through the message loop that dispatched the timer
  try {
    player->MoveOnAfterMediaEnd();
  } catch (const err::CException& e) {
    if (player->m_app)
      player->m_app->Log(L"player: the move after a media end failed: " + e.GetDisplayString() + L"\n", 1);
  }
}

}  // namespace lumetra
