/*
 * Carries the radio-track commands out in two halves: the rating and saving constructors copy what
 * they need from a playlist item, and Execute later talks to the radio client with those copies.
 * COM errors and CException from the service become log lines. Results travel back as skin events
 * or, for a saved track, as a second command on the GUI queue that adds the library job. The
 * command for the portable also reports its end through a completion it shares with the waiting
 * scan.
 */
#include "gui/controller/commands/RadioTrackCommands.h"

#include "gui/controller/Gui.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/jobs/ImportJobs.h"
#include "shared/IDeviceMgr.h"
#include "shared/ILibrary.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/comdef.h>

#include <set>
#include <vector>

namespace lumetra::cmd {
namespace {

int IntAttribute(IMedia* media, const wchar_t* name) { return lumetra::str::ToInt(media->GetAttribute(name, 0)); }

// The description stays in a local while its pointer is read; a null one gives an empty string, so
// callers can append the result directly.
std::wstring ComText(const _com_error& e) {
  _bstr_t description = e.Description();
  const wchar_t* text = description;
  return text ? text : L"";
}

}  // namespace

// ---- rating

CCommandRateTrack::CCommandRateTrack(CGui* gui, const std::wstring& kind, int rating, int index)
    : CGuiCommand(gui), m_kind(kind), m_rating(rating), m_index(index) {
  if (!gui) return;
  IPlayer* player = gui->GetPlayer();
  // Settled here, since playback may have moved on by the time RateArtist passes it to the skin.
  m_current = player && player->GetCurrentIndex() == index;
  if (kind == L"track") {
    gui->GetTrackAttributes(index, m_track);
    // the item shows the new rating at once, whatever the service answers
    gui->SetTrackRatingAttribute(index, rating);
  } else if (kind == L"artist") {
    // Only read, not written back: the rating found here is the old one that RateArtist compares
    // with.
    gui->GetArtistRatingAttributes(index, m_artist);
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

// Posts the skin event even when there is no radio client. If the service call throws, Execute
// logs it and the event is not posted.
void CCommandRateTrack::RateTrack() {
  TrackRating record = m_track;
  record.rating = m_rating;
  if (IRadio* radio = m_gui->GetRadio()) radio->RateTrack(record);
  GuiLib::CPropBag bag;
  bag.SetInt(L"rating", m_rating);
  bag.SetInt(L"tid", record.tid);
  bag.SetString(L"title", record.title);
  bag.SetString(L"artist", record.artist);
  // Level 10 and above count as subscriber, level 9 does not.
  bag.SetBool(L"subscriber", m_gui->GetUserLevel() > 9);
  bag.SetInt(L"index", m_index);
  m_gui->PostSkinEvent(L"OnPlayerRateTrack", bag);
}

void CCommandRateTrack::RateArtist() {
  ArtistRating record = m_artist;
  int old = record.rating;
  record.rating = m_rating;
  if (IRadio* radio = m_gui->GetRadio()) radio->RateArtist(record);
  // The service is told either way, but the skin hears only of a change: a 5 over an old 5 posts
  // nothing.
  if (m_rating == old) return;
  GuiLib::CPropBag bag;
  bag.SetInt(L"rating", m_rating);
  bag.SetString(L"current", m_current ? L"true" : L"false");
  m_gui->PostSkinEvent(L"OnPlayerRateArtist", bag);
}

// ---- the saved tracks kept for the portable

CCommandGetSavedRadioTracksOnPortable::CCommandGetSavedRadioTracksOnPortable(CGui* gui, CDeviceLibraryFeeder* feeder,
                                                                             std::shared_ptr<CCompletion> done)
    : CGuiCommand(gui), m_feeder(feeder), m_done(std::move(done)) {}

CCommandGetSavedRadioTracksOnPortable::~CCommandGetSavedRadioTracksOnPortable() {
  // dropped unrun (a queue closing): the scan must not wait for it
  if (m_done) m_done->Finish(false);
}

void CCommandGetSavedRadioTracksOnPortable::Execute() {
  // The scan waits for this: it hears of the end on every way out, a throw included.
  struct ScanDone {
    // Moved out of m_done, which is null afterwards, so the command's destructor does not finish
    // the same completion a second time.
    std::shared_ptr<CCompletion> done;
    // Becomes true only once AddToPortableLibrary has returned, so an exception passing through
    // finishes with false. A service failure that was logged inside still finishes with true.
    bool returned = false;
    ~ScanDone() {
      if (done) done->Finish(returned);
    }
  } scanDone{std::move(m_done)};
  AddToPortableLibrary();
  scanDone.returned = true;
}

// A caught service failure does not end the method: whatever m_saved holds by then is still added.
// An empty list returns before the library transaction is opened.
void CCommandGetSavedRadioTracksOnPortable::AddToPortableLibrary() {
  IRadio* radio = m_gui ? m_gui->GetRadio() : nullptr;
  if (!radio || !m_feeder) return;
  try {
    radio->GetSavedTracks(m_saved, m_deleted, L"", true);
  } catch (const _com_error& e) {
    m_gui->Log(L"com error getting saved radio tracks: " + ComText(e));
  } catch (const lumetra::err::CException& e) {
    m_gui->Log(L"error attempting to get radio tracks: " + e.GetErrorCodeString());
  }
  std::wstring user = m_gui->GetUserName() + L"," + radio->GetDomain();
  std::vector<FeederAttributes> items;
  // The length is widened to 64 bits before it is multiplied, so a long track does not overflow:
  // 240 seconds give 240000 ms and 240 * 128000 / 8 = 3840000 bytes.
  for (const SavedRadioTrack& track : m_saved) {
    // the size is that of the track at 128 kbit/s
    items.push_back({{L"MEDIA_USER", user},
                     {L"URL", radio->GetRadioTrackUrl(track.tid)},
                     {L"ARTIST_NAME", track.artist},
                     {L"ALBUM_NAME", track.album},
                     {L"TITLE", track.title},
                     {L"TYPE", L"radio"},
                     {L"DURATION_MSECS", std::to_wstring(static_cast<int64_t>(track.length) * 1000)},
                     {L"SIZE_BYTES", std::to_wstring(static_cast<int64_t>(track.length) * 128000 / 8)}});
  }
  if (items.empty()) return;
  ILibrary* library = m_feeder->GetLibrary();
  // Released on both ways out below; the exception is then passed on, and ScanDone reports it as
  // false.
  library->GetTransaction(L"GetSavedRadioTracksOnPortable");
  try {
    m_feeder->AddMetadataAndRefresh(items);
  } catch (...) {
    library->ReleaseTransaction();
    throw;
  }
  library->ReleaseTransaction();
}

void CCommandCopySavedRadioTrackToPortable::Execute() {
  IRadio* radio = m_gui ? m_gui->GetRadio() : nullptr;
  if (!radio) return;
  try {
    // The flag is the mark for the portable: true here, false in the commands that take a track
    // off or just save it.
    radio->SaveTrack(m_trackId, true);
  } catch (const _com_error& e) {
    m_gui->Log(L"com error copying saved radio track: " + ComText(e));
  } catch (const lumetra::err::CException& e) {
    m_gui->Log(L"error attempting to save radio track: " + e.GetErrorCodeString());
  }
}

void CCommandRemoveRadioTrackFromPortable::Execute() {
  if (!m_gui) return;
  try {
    if (IRadio* radio = m_gui->GetRadio()) radio->SaveTrack(m_trackId, false);
    // Raised without a radio client too; only an exception from SaveTrack skips it.
    if (m_deviceMgr) m_deviceMgr->OnMediaDelete.Raise(m_device, m_url, 0);
  } catch (const _com_error& e) {
    m_gui->Log(L"com error saving radio track: " + ComText(e));
  } catch (const lumetra::err::CException& e) {
    m_gui->Log(L"error attempting to save radio track: " + e.GetErrorCodeString());
  }
}

// ---- saving

CCommandSaveRadioTrack::CCommandSaveRadioTrack(CGui* gui, IMedia* media) : CGuiCommand(gui), m_media(media) {
  if (!m_media) return;
  // Keeps the item alive while the command waits in its queue; the destructor gives the reference
  // back, so a copied command would release it twice.
  m_media->AddRef();
  m_trackId = IntAttribute(m_media, L"TRACK_ID");
  // These ids stay out of the library entry. The track id is still kept in m_trackId, from which
  // the address is built.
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
    // The service comes first: if this throws, or nobody is signed in afterwards, no library job
    // is made.
    radio->SaveTrack(m_trackId, false);
    // the user signed in now, not when the track was chosen (the name is read under its lock)
    const std::wstring userName = m_gui->GetUserName();
    if (userName.empty()) return;
    std::map<std::wstring, std::wstring> attributes = m_attributes;
    attributes[L"MEDIA_USER"] = userName + L"," + radio->GetDomain();
    std::wstring url = radio->GetRadioTrackUrl(m_trackId);
    // the job and the task panel belong to the GUI thread
    CGui* gui = m_gui;
    // The lambda holds its own copies and not this, because the command may be deleted before the
    // GUI thread runs the work.
    gui->AddGuiCommand(new CCommandGuiWork(gui, [gui, url, attributes] {
      auto* library = dynamic_cast<CDatabaseControlFeeder*>(gui->GetFeeder(CGui::kLibrary));
      // An unbound grid or a feeder of another class gives null; the track is then saved on the
      // service only.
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
