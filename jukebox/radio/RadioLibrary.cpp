// Ratings, saved tracks and the account on the service: the user's track and artist ratings
// read and sent, the library of saved radio tracks (with those deleted since the last read),
// a track saved or deleted, the account reset, an album's review and the service's domain.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.string.h"

namespace lumetra {

using lumetra::str::ToInt;

namespace {

// Shared by GetRatings and SendRating: the same address reads ratings with GET and sends one with
// POST. ExpandUrl fills the names between percent signs from the placeholder map.
const wchar_t* const kRatingsTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/ratings/%ACCOUNTID%";
// The template already carries a query, so a caller adds further parameters with "&". Deleted
// tracks arrive in the same reply as the saved ones and are told apart by their "deleted"
// attribute.
const wchar_t* const kSavedTracksTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/library/tracks/%ACCOUNTID%?includedeletes=true";
const wchar_t* const kSaveTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/library/save/%ACCOUNTID%";
const wchar_t* const kDeleteTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/library/delete/%ACCOUNTID%";
const wchar_t* const kResetTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/accountreset/%ACCOUNTID%";
// ALBUMID belongs to one call and is handed to FillUrl as an override; the other names come from
// the placeholder map.
const wchar_t* const kAlbumInfoTemplate = L"%PROTOCOL%://%DOMAIN%/search/showAlbumInfo.do?albumId=%ALBUMID%";

std::wstring Now() { return std::to_wstring(lumetra::date::GetEpochSecs()); }

std::wstring Body(CXmlNode& request) {
  std::wstring text;
  request.GetDocumentString(text, L"", L"", false);
  return text;
}

// A text attribute into a field only when the element has it; numbers read the same way.
void Read(CXmlNode& element, const wchar_t* name, std::wstring& field) { element.FindAttribute(field, name); }
void Read(CXmlNode& element, const wchar_t* name, int& field) {
  std::wstring text;
  if (element.FindAttribute(text, name)) field = ToInt(text);
}

// The text between the first "<name" and the next "/name>" of a reply, then between the first
// ">" and the next "<" of that: the element's text as the reply wrote it.
std::wstring ElementText(const std::wstring& reply, const std::wstring& name) {
  // The first cut stops before "/name>", which leaves the closing tag's "<" as the end mark for
  // the second. For albumReview, <albumReview id="7">Good</albumReview> first gives `
  // id="7">Good<` and then "Good", so attributes in the opening tag do no harm.
  const std::wstring inner = lumetra::str::Tween(reply, L"<" + name, L"/" + name + L">");
  return lumetra::str::Tween(inner, L">", L"<");
}

}  // namespace

// Appends to both lists without clearing them, so a caller wanting only fresh ratings passes empty
// ones. The client lock is held across the request.
void CRadio::GetRatings(std::list<TrackRating>& tracks, std::list<ArtistRating>& artists) {
  lumetra::thread::CLock lock(m_lock);
  try {
    // The constructor performs the whole synchronous exchange, including one possible token
    // renewal and resend after a 401.
    CRadioRequest request(L"GetRatings", this, ExpandUrl(kRatingsTemplate), L"GET", L"", L"", true, true);
    CXmlNode reply;
    // Loaded directly and not through LoadReply, so a malformed reply throws before the loop
    // starts and neither list gets a partial result.
    reply.Load(request.GetResponseAsStr());
    CXmlNode* ratings = reply.Find(L"Ratings");
    // An error reply can be well-formed and still have no Ratings element. The lists then stay as
    // they were; a status other than 200 has already been reported by CRadioRequest.
    if (!ratings) return;
    for (int i = 0; i < ratings->GetChildCount(); ++i) {
      CXmlNode& element = ratings->GetChild(i);
      if (element.GetName() == L"TrackRating") {
        TrackRating rating;
        rating.artistid = ToInt(element.GetAttribute(L"artistid"));
        rating.songid = ToInt(element.GetAttribute(L"songid"));
        rating.pid = ToInt(element.GetAttribute(L"pid"));
        rating.tid = ToInt(element.GetAttribute(L"tid"));
        rating.fid = ToInt(element.GetAttribute(L"fid"));
        rating.rating = ToInt(element.GetAttribute(L"rating"));
        rating.artist = element.GetAttribute(L"artist");
        rating.title = element.GetAttribute(L"title");
        rating.sid = element.GetAttribute(L"sid");
        tracks.push_back(rating);
      } else if (element.GetName() == L"ArtistRating") {
        ArtistRating rating;
        rating.artistid = ToInt(element.GetAttribute(L"artistid"));
        rating.rating = ToInt(element.GetAttribute(L"rating"));
        rating.artist = element.GetAttribute(L"artist");
        rating.sid = element.GetAttribute(L"sid");
        artists.push_back(rating);
      }
    }
  } catch (const lumetra::err::CException& e) {
    // This event carries only the message, without the "code" that QueueFailure would add.
    QueueQosEvent(L"GetRatings", L"message", e.GetDisplayString());
  } catch (const std::runtime_error&) {
    // the parser's failure: a reply that is not well-formed is a failed call too
    QueueQosEvent(L"GetRatings", L"message", L"the reply is not well-formed.");
  }
}

// Does not hold the client lock across the request; FillUrl takes it just for the address. Nothing
// is caught here, so a failed request reaches the caller as an exception, while a reply without
// the expected shape gives an empty text.
std::wstring CRadio::GetAlbumInfo(int albumId) {
  const std::wstring address = FillUrl(kAlbumInfoTemplate, {{L"ALBUMID", std::to_wstring(albumId)}});
  CRadioRequest request(L"GetAlbumInfo", this, address, L"GET", L"", L"", true, true);
  const std::wstring reply = request.GetResponseAsStr();
  if (CountDocumentChildren(reply) < 3) return std::wstring();
  return ElementText(reply, L"albumReview");
}

// Appends each track to one of the two lists by its "deleted" attribute. Exceptions from the
// request pass to the caller, unlike in GetRatings; a reply without a Library becomes a quality
// event.
void CRadio::GetSavedTracks(std::list<SavedRadioTrack>& saved, std::list<SavedRadioTrack>& deleted,
                            const std::wstring& lastModified, bool onlyPortable) {
  lumetra::thread::CLock lock(m_lock);
  std::wstring address = ExpandUrl(kSavedTracksTemplate);
  if (onlyPortable) address += L"&onlyportable=true";
  // lastModified goes out as the If-Modified-Since header; an empty text sends no such header,
  // which asks for the library unconditionally.
  CRadioRequest request(L"GetSavedTracks", this, address, L"GET", L"", lastModified, true, true);
  CXmlNode reply;
  // A malformed reply keeps what was read before the break, so a Library found in that part is
  // still listed.
  LoadReply(reply, request.GetResponseAsStr(), L"GetSavedTracks()");
  CXmlNode* library = reply.Find(L"Library");
  if (!library) {
    // These defaults stand for whatever the reply does not supply: code="403" status="denied" on a
    // Response reports 403 and "denied", while a reply without a Response reports -1 and "bad
    // response."
    int code = -1;
    std::wstring message = L"bad response.";
    if (CXmlNode* response = reply.Find(L"Response")) {
      response->FindAttribute(code, L"code");
      response->FindAttribute(message, L"status");
    }
    QueueQosEvent(L"GetSavedTracks", {{L"code", std::to_wstring(code)}, {L"message", message}});
    return;
  }
  for (int i = 0; i < library->GetChildCount(); ++i) {
    CXmlNode& element = library->GetChild(i);
    // A new object for each child: an attribute the element lacks keeps the initial value of
    // SavedRadioTrack instead of the previous track's.
    SavedRadioTrack track;
    Read(element, L"title", track.title);
    Read(element, L"album", track.album);
    Read(element, L"artist", track.artist);
    Read(element, L"genre", track.genre);
    Read(element, L"tid", track.tid);
    Read(element, L"albumid", track.albumid);
    Read(element, L"artistid", track.artistid);
    Read(element, L"track", track.track);
    Read(element, L"length", track.length);
    Read(element, L"year", track.year);
    Read(element, L"ctime", track.ctime);
    element.FindAttribute(track.portable, L"portable");
    (lumetra::str::ToBool(element.GetAttribute(L"deleted")) ? deleted : saved).push_back(track);
  }
}

// Both callers hold the client lock. A refusal in the reply ends as CheckResponse's quality event,
// and its result is dropped because no radio event follows a rating; a request that throws passes
// through to the caller of RateArtist or RateTrack.
void CRadio::SendRating(const std::wstring& requestName, const std::wstring& body) {
  if (m_app && m_app->IsVerboseLogging()) Diag(L"CRadio::" + requestName + L"() " + body);
  CRadioRequest request(requestName, this, ExpandUrl(kRatingsTemplate), L"POST", body, L"", true, true);
  CheckResponse(request.GetResponseAsStr(), requestName);
}

void CRadio::RateArtist(const ArtistRating& rating) {
  lumetra::thread::CLock lock(m_lock);
  CXmlNode body;
  // The lock is held from here until the reply is checked, so another thread cannot change the
  // account between the body and the address. GetAccountID can run inside it because the lock is
  // re-entrant.
  body.SetName(L"Request").SetAttribute(L"acct", GetAccountID());
  body.AddChild(L"ArtistRating", L"")
      .SetAttribute(L"artistid", std::to_wstring(rating.artistid))
      .SetAttribute(L"artist", rating.artist)
      .SetAttribute(L"rating", std::to_wstring(rating.rating))
      .SetAttribute(L"sid", rating.sid)
      .SetAttribute(L"ctime", Now());
  SendRating(L"RateArtist", Body(body));
}

void CRadio::RateTrack(const TrackRating& rating) {
  lumetra::thread::CLock lock(m_lock);
  CXmlNode body;
  body.SetName(L"Request").SetAttribute(L"acct", GetAccountID());
  body.AddChild(L"TrackRating", L"")
      .SetAttribute(L"artistid", std::to_wstring(rating.artistid))
      .SetAttribute(L"songid", std::to_wstring(rating.songid))
      .SetAttribute(L"pid", std::to_wstring(rating.pid))
      .SetAttribute(L"tid", std::to_wstring(rating.tid))
      .SetAttribute(L"fid", std::to_wstring(rating.fid))
      .SetAttribute(L"artist", rating.artist)
      .SetAttribute(L"title", rating.title)
      .SetAttribute(L"rating", std::to_wstring(rating.rating))
      .SetAttribute(L"sid", rating.sid)
      .SetAttribute(L"ctime", Now());
  SendRating(L"RateTrack", Body(body));
}

// A refused save or delete (a failure status in the reply) is a failed call: its quality event
// and no radio event, as when the request itself fails.
void CRadio::SaveTrack(int trackId, bool portable) {
  SendTrack(L"SaveTrack", kSaveTemplate, trackId, portable ? L"1" : L"0", OnSaveTrack);
}

void CRadio::DeleteTrack(int trackId) { SendTrack(L"DeleteTrack", kDeleteTemplate, trackId, nullptr, OnDeleteTrack); }

// The callers get no result: success shows only as the done event carrying the track id, and
// failure as a quality event. The event is raised with the client lock still held, so a handler
// must not wait for another thread that needs the client.
void CRadio::SendTrack(const std::wstring& requestName, const wchar_t* urlTemplate, int trackId,
                       const wchar_t* portable, CNativeEvent<int>& done) {
  lumetra::thread::CLock lock(m_lock);
  try {
    CXmlNode body;
    // Unlike a rating body, this one has no "acct" attribute; the account is named by the address
    // alone.
    body.SetName(L"Request");
    CXmlNode& track = body.AddChild(L"Track", L"")
                          .SetAttribute(L"tid", std::to_wstring(trackId))
                          .SetAttribute(L"machineid", L"0")
                          .SetAttribute(L"ctime", Now());
    // The chain above returns the Track element itself, so the optional attribute lands there. A
    // save sends "1" or "0", while a delete passes null and sends none.
    if (portable) track.SetAttribute(L"portable", portable);
    CRadioRequest request(requestName, this, ExpandUrl(urlTemplate), L"POST", Body(body), L"", true, true);
    // No else branch is needed, since CheckResponse queues the quality event for a refusal itself.
    if (CheckResponse(request.GetResponseAsStr(), requestName)) done.Raise(trackId);
  } catch (const lumetra::err::CException& e) {
    QueueFailure(requestName, e);
  }
}

// Only asks the service: the token, station and account id held here are not touched directly. A
// refusal and a caught failure both end as quality events, so the caller is not told the outcome.
void CRadio::ResetAccount() {
  lumetra::thread::CLock lock(m_lock);
  try {
    CRadioRequest request(L"ResetAccount", this, ExpandUrl(kResetTemplate), L"GET", L"", L"", true, true);
    CheckResponse(request.GetResponseAsStr(), L"ResetAccount");
  } catch (const lumetra::err::CException& e) {
    QueueFailure(L"ResetAccount", e);
  }
}

}  // namespace lumetra
