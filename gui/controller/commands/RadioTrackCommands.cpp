#include "gui/controller/commands/RadioTrackCommands.h"

#include "gui/controller/Gui.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/jobs/ImportJobs.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/comdef.h>

#include <set>

namespace lumetra::cmd {
namespace {

IMedia* ItemAt(CGui* gui, int index) {
  if (index == -1) {
    IPlayer* player = gui->GetPlayer();
    return player ? player->GetCurrentMedia() : nullptr;
  }
  IPlaylist* playlist = gui->GetPlaylist();
  if (!playlist || index < 0 || index >= playlist->GetCount(true)) return nullptr;
  return playlist->GetMedia(index);
}

int IntAttribute(IMedia* media, const wchar_t* name) { return lumetra::str::ToInt(media->GetAttribute(name, 0)); }

std::wstring ComText(const _com_error& e) {
  _bstr_t description = e.Description();
  const wchar_t* text = description;
  return text ? text : L"";
}

}  // namespace

CCommandRateTrack::CCommandRateTrack(CGui* gui, const std::wstring& kind, int rating, int index)
    : CGuiCommand(gui), m_kind(kind), m_rating(rating), m_index(index) {
  if (!gui) return;
  IRadio* radio = gui->GetRadio();
  std::wstring station = radio ? radio->GetStationID() : L"";
  IMedia* media = ItemAt(gui, index);
  IPlayer* player = gui->GetPlayer();
  m_current = player && player->GetCurrentIndex() == index;
  m_track.sid = m_artist.sid = station;
  if (!media) return;
  if (kind == L"track") {
    m_track.artistid = IntAttribute(media, L"ARTIST_ID");
    m_track.songid = IntAttribute(media, L"SONG_ID");
    m_track.pid = IntAttribute(media, L"PERFORMANCE_ID");
    m_track.tid = IntAttribute(media, L"TRACK_ID");
    m_track.fid = IntAttribute(media, L"FILE_ID");
    m_track.rating = IntAttribute(media, L"TRACK_RATING");
    m_track.artist = media->GetAttribute(L"ARTIST_NAME", 0);
    m_track.title = media->GetAttribute(L"TITLE", 0);
    media->SetAttribute(L"TRACK_RATING", std::to_wstring(rating), 0);
  } else if (kind == L"artist") {
    m_artist.artistid = IntAttribute(media, L"ARTIST_ID");
    m_artist.rating = IntAttribute(media, L"ARTIST_RATING");
    m_artist.artist = media->GetAttribute(L"ARTIST_NAME", 0);
  }
}

void CCommandRateTrack::Execute() {
  if (!m_gui) return;
  try {
    if (m_kind == L"track")
      RateTrack();
    else if (m_kind == L"artist")
      RateArtist();
  } catch (const _com_error& e) {
    m_gui->Log(L"com error rating track: " + ComText(e));
  } catch (const lumetra::err::CException& e) {
    m_gui->Log(L"error attempting to rate track: " + e.GetErrorCodeString());
  }
}

void CCommandRateTrack::RateTrack() {
  TrackRating record = m_track;
  record.rating = m_rating;
  if (IRadio* radio = m_gui->GetRadio()) radio->RateTrack(record);
  GuiLib::CPropBag bag;
  bag.SetInt(L"rating", m_rating);
  bag.SetInt(L"tid", record.tid);
  bag.SetString(L"title", record.title);
  bag.SetString(L"artist", record.artist);
  bag.SetBool(L"subscriber", m_gui->GetUserLevel() > 9);
  bag.SetInt(L"index", m_index);
  m_gui->PostSkinEvent(L"OnPlayerRateTrack", bag);
}

void CCommandRateTrack::RateArtist() {
  ArtistRating record = m_artist;
  int old = record.rating;
  record.rating = m_rating;
  if (IRadio* radio = m_gui->GetRadio()) radio->RateArtist(record);
  if (m_rating == old) return;
  GuiLib::CPropBag bag;
  bag.SetInt(L"rating", m_rating);
  bag.SetString(L"current", m_current ? L"true" : L"false");
  m_gui->PostSkinEvent(L"OnPlayerRateArtist", bag);
}

CCommandSaveRadioTrack::CCommandSaveRadioTrack(CGui* gui, IMedia* media) : CGuiCommand(gui), m_media(media) {
  if (!m_media) return;
  m_media->AddRef();
  m_trackId = IntAttribute(m_media, L"TRACK_ID");
  m_userName = gui ? gui->GetUserName() : L"";
  static const std::set<std::wstring> kLeftOut = {L"ARTIST_ID", L"SONG_ID", L"PERFORMANCE_ID",
                                                  L"TRACK_ID",  L"FILE_ID", L"MEDIA_ID"};
  for (int i = 0; i < m_media->GetAttributeCount(); ++i) {
    std::wstring name = m_media->GetAttributeName(i);
    std::wstring value = m_media->GetAttribute(name, 0);
    if (kLeftOut.count(name) || value.empty()) continue;
    m_attributes[name] = value;
  }
}

CCommandSaveRadioTrack::~CCommandSaveRadioTrack() {
  if (m_media) m_media->Release();
}

void CCommandSaveRadioTrack::Execute() {
  IRadio* radio = m_gui ? m_gui->GetRadio() : nullptr;
  if (!radio || !m_media) return;
  try {
    radio->SaveTrack(m_trackId, false);
    if (m_userName.empty()) return;
    std::map<std::wstring, std::wstring> attributes = m_attributes;
    attributes[L"MEDIA_USER"] = m_userName + L"," + radio->GetDomain();
    std::wstring url = radio->GetRadioTrackUrl(m_trackId);
    // the job and the task panel belong to the GUI thread
    CGui* gui = m_gui;
    gui->AddGuiCommand(new CCommandGuiWork(gui, [gui, url, attributes] {
      auto* library = dynamic_cast<CDatabaseControlFeeder*>(gui->GetFeeder(CGui::kLibrary));
      if (!library) return;
      gui->AddJob(new CJobAddRadioTrack(library, gui->GetJukebox(), url, attributes));
      gui->PostJobStatus();
    }));
  } catch (const _com_error& e) {
    m_gui->Log(L"com error saving radio track: " + ComText(e));
  } catch (const lumetra::err::CException& e) {
    m_gui->Log(L"error attempting to save radio track: " + e.GetErrorCodeString());
  }
}

}  // namespace lumetra::cmd
