// CPlayer's radio side: the station session and its up-next window, the radio tracks made into
// media items, the address handed to the control for an item, album-art requests, and the play
// event written when a play ends.
#include "player/Player.h"

#include "player/RadioPlaylist.h"
#include "player/WMPControl.h"
#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/time.h>

namespace lumetra {
namespace {

const wchar_t kUrlKey[] = L"lumetra.radio.attribute.url";

std::wstring TrackType(IMedia* media) { return media ? media->GetAttribute(L"RADIOTRACKTYPE", 0) : L""; }

}  // namespace

// ---- station session ----------------------------------------------------------------------

void CPlayer::PlayStation(const std::wstring& id, const std::wstring& name) {
  CancelDeferredMediaEnd();
  m_playPending = true;
  SetMode(PLAYER_MODE_RADIO);
  if (m_currentPlaylist == m_radioPlaylist.get() && m_session) Stop();
  IMedia* track = nullptr;
  IMedia* upNext = nullptr;
  try {
    if (!m_radio) LUMETRA_THROW_MSG_IN("CPlayer::PlayStation", L"bad radio ptr.");
    m_radio->SetStation(id, name);
    GetNextRadioTracks(&track, &upNext, false, false);
    m_elapsedSecs = 0.0;
    m_lengthSecs = 0.0;
  } catch (const err::CException& e) {
    ReportRadioFailure(e);
    return;
  }
  if (m_currentPlaylist != m_radioPlaylist.get()) {
    factory::DestroyMedia(track);
    factory::DestroyMedia(upNext);
    return;
  }
  m_radioPlaylist->Clear();
  m_radioPlaylist->RadioAdd(track);
  m_radioPlaylist->RadioAdd(upNext);
  m_radio->FetchAlbumArt(str::ToInt(track->GetAttribute(L"ALBUM_ID", 0)));
  Play();
  m_session = true;
  OnUpNext(track->GetAttribute(L"RADIOUPNEXT", 0));
}

void CPlayer::ReportStationChange() {
  if (!m_radioMode || !m_session) return;
  m_radio->Stop(L"ChangeStation", static_cast<int>(m_elapsedSecs * 1000), static_cast<int>(m_lengthSecs * 1000));
  m_elapsedSecs = 0.0;
  m_lengthSecs = 0.0;
  m_session = false;
}

void CPlayer::UpdateStation(const std::wstring& id, const std::wstring& name) {
  if (!m_radio) LUMETRA_THROW_MSG_IN("CPlayer::UpdateStation", L"bad radio ptr.");
  m_radio->UpdateStation(id, name);
}

bool CPlayer::AddNextRadioTracks(bool skip, bool unplayable) {
  if (!m_radioMode) return false;
  if (m_currentPlaylist != m_radioPlaylist.get())
    LUMETRA_THROW_MSG_IN("CPlayer::AddNextRadioTracks", L"bad radio playlist ptr.");
  int count = m_radioPlaylist->GetCount(true);
  int i = m_currentIndex;
  if (m_app) m_app->Log(L"playlist: current = " + std::to_wstring(i) + L" of " + std::to_wstring(count) + L"\n", 1);
  IMedia* track = nullptr;
  IMedia* upNext = nullptr;
  GetNextRadioTracks(&track, &upNext, skip, unplayable);
  bool move = !(TrackType(m_radioPlaylist->GetMedia(i)) == L"intro" || TrackType(track) == L"outtro");
  // A window too short for a replacement takes the track as a new entry: a replacement that
  // failed after the fetch would lose both tracks and leave the window half moved.
  int trackAt = count == 0 ? -1 : (move ? count - 1 : count - 2);
  PutRadioTrack(trackAt, track);
  if (move)
    m_radioPlaylist->RadioAdd(upNext);
  else
    PutRadioTrack(trackAt < 0 ? -1 : trackAt + 1, upNext);
  m_radio->FetchAlbumArt(str::ToInt(track->GetAttribute(L"ALBUM_ID", 0)));
  OnUpNext(upNext->GetAttribute(L"ARTIST_NAME", 0));
  return move;
}

bool CPlayer::RadioMediaEndStep() {
  if (m_currentPlaylist != m_radioPlaylist.get()) LUMETRA_THROW_MSG_IN("CPlayer::WMPOnMediaEnd", L"bad playlist ptr.");
  int count = m_radioPlaylist->GetCount(true);
  int i = m_currentIndex;
  IMedia* track = nullptr;
  IMedia* upNext = nullptr;
  GetNextRadioTracks(&track, &upNext, false, false);
  std::wstring t = TrackType(track);
  std::wstring c = TrackType(m_radioPlaylist->GetMedia(i));
  bool move = t == L"intro" || ((t == L"ad" || t == L"spot" || t == L"radio") && c != L"intro");
  if (move) {
    PutRadioTrack(count - 1, track);
    m_radioPlaylist->RadioAdd(upNext);
  } else {
    PutRadioTrack(i, track);
    PutRadioTrack(i < 0 || i >= count ? -1 : i + 1, upNext);
  }
  m_radio->FetchAlbumArt(str::ToInt(track->GetAttribute(L"ALBUM_ID", 0)));
  OnUpNext(track->GetAttribute(L"RADIOUPNEXT", 0));
  return move;
}

void CPlayer::PutRadioTrack(int index, IMedia* media) {
  if (index >= 0 && index < m_radioPlaylist->GetCount(true))
    m_radioPlaylist->RadioReplace(index, media);
  else
    m_radioPlaylist->RadioAdd(media);
}

// ---- radio tracks and play addresses ----------------------------------------------------------

void CPlayer::GetNextRadioTracks(IMedia** track, IMedia** upNext, bool skip, bool unplayable) {
  IMedia* made = nullptr;
  try {
    if (!m_radio) LUMETRA_THROW_MSG_IN("CPlayer::GetNextRadioTracks", L"bad radio playlist ptr.");
    int elapsedMs = static_cast<int>(m_elapsedSecs * 1000);
    int lengthMs = static_cast<int>(m_lengthSecs * 1000);
    TrackAttributeMap map;
    m_nextTrackTick = GetTickCount64();
    m_radio->NextTrack(map, skip, unplayable, elapsedMs, lengthMs);
    made = factory::CreateMedia(map[kUrlKey]);
    CopyRadioTrackAttributes(made, map);
    map.clear();
    m_radio->GetOnDeckAttributes(map);
    IMedia* next = factory::CreateMedia(map[kUrlKey]);
    CopyRadioTrackAttributes(next, map);
    *track = made;
    *upNext = next;
  } catch (const err::CException& e) {
    if (made) factory::DestroyMedia(made);
    OnPlayError(e.GetErrorCodeInt(), e.GetDisplayString(), L"");
    e.Handled(true);
    throw;
  }
}

void CPlayer::CopyRadioTrackAttributes(IMedia* media, const TrackAttributeMap& map) {
  struct Row {
    const wchar_t* key;
    const wchar_t* attribute;
    const wchar_t* def;
    bool isBool;
  };
  static const Row kRows[] = {
      {L"album", L"ALBUM_NAME", L"", false},
      {L"albumid", L"ALBUM_ID", L"0", false},
      {L"artist", L"ARTIST_NAME", L"", false},
      {L"artistid", L"ARTIST_ID", L"0", false},
      {L"arate", L"ARTIST_RATING", L"", false},
      {L"copyright", L"COPYRIGHT", L"", false},
      {L"fid", L"FILE_ID", L"0", false},
      {L"tid", L"MEDIA_ID", L"0", false},
      {L"pause", L"media.pausable", L"", true},
      {L"pid", L"PERFORMANCE_ID", L"0", false},
      {L"prev", L"media.prevable", L"", true},
      {L"year", L"RELEASE_YEAR", L"", false},
      {L"seek", L"media.seekable", L"", true},
      {L"skip", L"SKIP", L"", true},
      {L"skips", L"SKIPCOUNT", L"", false},
      {L"songid", L"SONG_ID", L"0", false},
      {L"title", L"TITLE", L"", false},
      {L"tid", L"TRACK_ID", L"0", false},
      {L"trate", L"TRACK_RATING", L"", false},
      {L"lumetra.radio.attribute.trackxml", L"TRACKXML", L"", false},
      {L"lumetra.radio.attribute.action", L"action", L"", false},
      {L"type", L"RADIOTRACKTYPE", L"", false},
      {L"upnext", L"RADIOUPNEXT", L"", false},
  };
  for (const Row& row : kRows) {
    const std::wstring def = row.def;
    std::wstring value = stl::safe_find(map, row.key, def);
    if (row.isBool) value = str::GetAttributeBool(value);
    media->SetAttribute(row.attribute, value, 0);
  }
}

std::wstring CPlayer::GetPlayUrl(int index) {
  CSafeMediaPtr media(GetMedia(index));
  if (media.IsNull()) return L"";
  std::wstring url = media->GetUrl();
  if (url.empty()) return L"";
  if (str::ToLower(str::GetProtocol(url)) != L"radio") return url;
  if (!m_radio) LUMETRA_THROW_MSG_IN("CPlayer::GetPlayUrl", L"bad radio ptr.");
  std::wstring tid = str::GetUrlArg(url, L"tid");
  TrackAttributeMap map;
  std::wstring result;
  m_radio->GetTrackUrl(str::ToInt(tid), result, map);
  static const wchar_t* const kFields[][2] = {{L"album", L"ALBUM_NAME"}, {L"artist", L"ARTIST_NAME"},
                                              {L"title", L"TITLE"},      {L"year", L"RELEASE_YEAR"},
                                              {L"albumid", L"ALBUM_ID"}, {L"artistid", L"ARTIST_ID"}};
  const std::wstring none;
  for (const auto& field : kFields) media->SetAttribute(field[1], stl::safe_find(map, field[0], none), 0);
  return result;
}

void CPlayer::RequestAlbumArt(int index) {
  CSafeMediaPtr media(GetMedia(index));
  if (media.IsNull() || !m_radio) return;
  if (m_radioMode || m_radio->IsRadioUrl(media->GetUrl()))
    m_radio->FetchAlbumArt(str::ToInt(media->GetAttribute(L"ALBUM_ID", 0)));
}

// ---- play event -------------------------------------------------------------------------------

void CPlayer::RecordPlayEvent() {
  if (m_currentPlaylist->IsEmpty()) return;
  CSafeMediaPtr media(GetCurrentMedia());
  if (media.IsNull() || !m_app) return;
  CXmlNode event(L"event", L"", false, nullptr);
  event.SetAttribute(L"name", L"kvxplay");
  auto add = [&event](const wchar_t* name, const std::wstring& value) {
    event.AddChild(L"attribute", L"").SetAttribute(L"name", name).SetAttribute(L"value", value);
  };
  add(L"url", media->GetAttribute(L"URL", 0));
  add(L"title", media->GetAttribute(L"TITLE", 0));
  add(L"artist", media->GetAttribute(L"ARTIST_NAME", 0));
  add(L"album", media->GetAttribute(L"ALBUM_NAME", 0));
  add(L"genre", media->GetAttribute(L"GENRE_NAME", 0));
  add(L"composer", media->GetAttribute(L"COMPOSER_NAME", 0));
  add(L"start_time", std::to_wstring(m_playStartTime));
  add(L"end_time", std::to_wstring(date::GetEpochSecs()));
  add(L"elapsed_time", L"0");
  add(L"length", str::ToStr(media->GetDuration()));
  add(L"skip", m_skipped ? L"true" : L"false");
  add(L"seek", m_seeked ? L"true" : L"false");
  add(L"pause", m_paused ? L"true" : L"false");
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  m_app->AddPlayEvent(text);
  m_skipped = m_seeked = m_paused = false;
}

}  // namespace lumetra
