// Station sessions of the radio client: the session addresses, next track (with takeovers),
// peek, ping, stop of a station and of a saved track, the media address of a saved track, the
// radio item address and the cover address.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioInternal.h"
#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "jukebox/radio/StoppableSend.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/wininet.h>

#include <memory>

namespace lumetra {

using lumetra::radio::internal::Find;
using lumetra::radio::internal::ResponseElement;
using lumetra::str::Compare;

namespace {

// The names between percent signs must match the keys GetNextTrackUrl puts in its map. PROTOCOL
// and DOMAIN are not among those keys and are left to FillUrl.
const wchar_t* const kNextTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/next2?aid=%ACCOUNTID%&sid=%STATIONID%&fid=%FILEID%&last=%LASTID%"
    L"&ul=%USERLEVEL%&format=%FORMAT%&end=%END%&len=%LEN%&elapsed=%ELAPSED%";
const wchar_t* const kStopTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/stop?aid=%ACCOUNTID%&sid=%STATIONID%&fid=%FILEID%&last=%LASTID%"
    L"&ul=%USERLEVEL%&format=%FORMAT%&end=%END%&len=%LEN%&elapsed=%ELAPSED%";
const wchar_t* const kStopTrackTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/stop?aid=%ACCOUNTID%&&fid=%FILEID%&last=%LASTID%"
    L"&ul=%USERLEVEL%&format=%FORMAT%&end=%END%&len=%LEN%&elapsed=%ELAPSED%";
// Expanded without values of the call, unlike the next and stop addresses, so account, station and
// format all come from what the client holds at that moment.
const wchar_t* const kPeekTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/peek?aid=%ACCOUNTID%&sid=%STATIONID%&format=%FORMAT%";
const wchar_t* const kPingTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/helloworld";
// Asks for SUBFORMAT, not FORMAT. GetTrackUrl reads the same placeholder again to decide the
// scheme of the address it hands back, so the two must stay in step.
const wchar_t* const kMediaTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/getmedia?tid=%TRACKID%&format=%SUBFORMAT%";
const wchar_t* const kCoverTemplate = L"%PROTOCOL%://%IMAGES%/covers/%ALBUMARTRES%/%ALBUMID%";

// Takeover items in a row that one next-track call steps over.
constexpr int kMaxTakeovers = 8;

// Ends a call whose reply said "fail" with a code the status handling let through: the
// service's message when it gave one, with its code when that is one.
[[noreturn]] void ThrowRefused(const char* function, int code, const std::wstring& message, const wchar_t* fallback) {
  // The thrown code must not look like success: 0, a negative number and 200 all become 1, while
  // 403, say, is kept. PeekTrack depends on this, since it passes 200 when the reply names no
  // code.
  LUMETRA_THROW_CODE_IN(function, code > 0 && code != HTTP_STATUS_OK ? code : 1, message.empty() ? fallback : message);
}

}  // namespace

namespace radio::internal {

// Gives the root element of the reply for NextTrackOnce and PeekTrack. A reply without a document
// or without a root raises _com_error E_POINTER, which NextTrack turns into its own failure and
// PeekTrack logs.
IXMLDOMNodePtr ResponseElement(CRadioRequest& request, const char* function) {
  if (!request.m_document) _com_issue_error(E_POINTER);
  IXMLDOMNodeList* children = nullptr;
  HRESULT hr = request.m_document->get_childNodes(&children);
  // The false takes over the reference the call returned instead of adding one. Wrapping comes
  // before the test of hr so that the throw below cannot leak the list.
  IXMLDOMNodeListPtr owned(children, false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get child nodes failed.");
  // The document element, whether or not a declaration comes before it.
  IXMLDOMElement* element = nullptr;
  hr = request.m_document->get_documentElement(&element);
  IXMLDOMElementPtr root(element, false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get item failed.");
  // MSXML answers S_FALSE with a null element when the document has no root. FAILED does not catch
  // that, so the pointer needs its own test.
  if (!root) _com_issue_error(E_POINTER);
  return IXMLDOMNodePtr(root);
}

}  // namespace radio::internal

// ---- addresses --------------------------------------------------------------------------

std::wstring CRadio::GetNextTrackUrl(bool skip, bool unplayable, int elapsedMs, int lengthMs) {
  // Building this address changes the session: it uses up the skip suppression and moves the
  // stored end reason on. Call it once for each request that is really sent; a second call would
  // report a different reason.
  lumetra::thread::CLock lock(m_lock);
  std::map<std::wstring, std::wstring> values = {
      {L"ACCOUNTID", GetAccountID()},
      {L"STATIONID", m_stationId},
      {L"FILEID", m_fileId},
      {L"LASTID", m_lastId},
      {L"USERLEVEL", std::to_wstring(m_userLevel)},
      {L"FORMAT", GetFormat()},
  };
  // The suppression works once. The skip it meets is reported with the stored reason instead, and
  // the next skip counts again. Stop and StopTrack return early while the flag is set but leave it
  // for this place to clear.
  if (m_skipSuppression) {
    m_skipSuppression = false;
    skip = false;
  }
  // The first match wins: unplayable, then skip, then the stored reason, then "start". After Stop
  // has emptied the reason, a plain call sends "start", and the plain call after it sends "end"
  // because of the assignment below.
  std::wstring end = unplayable ? L"track_unplayable" : skip ? L"skip" : !m_endReason.empty() ? m_endReason : L"start";
  m_endReason = L"end";
  values[L"END"] = end;
  // A negative length means the length is unknown. Both fields then go out as -1, and the elapsed
  // time passed in is disregarded.
  if (lengthMs < 0) {
    values[L"LEN"] = L"-1";
    values[L"ELAPSED"] = L"-1";
  } else {
    // The service gets whole seconds, cut and not rounded: 215999 ms is sent as 215.
    values[L"LEN"] = std::to_wstring(lengthMs / 1000);
    values[L"ELAPSED"] = std::to_wstring(elapsedMs / 1000);
  }
  return FillUrl(kNextTemplate, values);
}

// Unlike GetNextTrackUrl this leaves the session fields alone; the caller gives the reason, and
// Stop resets the fields once the outcome is known.
std::wstring CRadio::GetStopUrl(const std::wstring& reason, int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  std::map<std::wstring, std::wstring> values = {
      {L"ACCOUNTID", GetAccountID()},
      {L"STATIONID", m_stationId},
      {L"FILEID", m_fileId},
      {L"LASTID", m_lastId},
      {L"USERLEVEL", std::to_wstring(m_userLevel)},
      {L"FORMAT", GetFormat()},
      {L"END", reason},
      {L"LEN", std::to_wstring(lengthMs / 1000)},
      {L"ELAPSED", std::to_wstring(elapsedMs / 1000)},
  };
  return FillUrl(kStopTemplate, values);
}

// The address for a saved track: no station id is filled in, and the end reason is fixed.
std::wstring CRadio::GetStopTrackUrl(int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  std::map<std::wstring, std::wstring> values = {
      {L"ACCOUNTID", GetAccountID()},
      {L"FILEID", m_fileId},
      {L"LASTID", m_lastId},
      {L"USERLEVEL", std::to_wstring(m_userLevel)},
      {L"FORMAT", GetFormat()},
      {L"END", L"SavedRadioTrack"},
      {L"LEN", std::to_wstring(lengthMs / 1000)},
      {L"ELAPSED", std::to_wstring(elapsedMs / 1000)},
  };
  return FillUrl(kStopTrackTemplate, values);
}

std::wstring CRadio::GetCoverUrl(int albumId) {
  lumetra::thread::CLock lock(m_lock);
  return FillUrl(kCoverTemplate, {{L"ALBUMID", std::to_wstring(albumId)}});
}

// ---- requests ---------------------------------------------------------------------------

void CRadio::GetOnDeckAttributes(TrackAttributeMap& map) {
  lumetra::thread::CLock lock(m_lock);
  // With nothing on deck the caller's map keeps what it held, so an unchanged map is the only sign
  // of that.
  if (!m_onDeck.empty()) map = m_onDeck;
}

// Fetches the next playable item. Each round sends one request through NextTrackOnce, and a
// "takeover" item leads to another round. The caller gets a filled map or an exception.
void CRadio::NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) {
  RequireAccount("lumetra::CRadio::NextTrack");
  // on the GUI thread the takeover items stepped over share the call's one deadline
  lumetra::radio::CGuiCallDeadline deadline;
  // Held across all rounds, network time included, so other threads that need the client wait.
  // GetNextTrackUrl takes the same lock again on this thread, which is why the lock has to be
  // re-entrant.
  lumetra::thread::CLock lock(m_lock);
  // Both flags are passed unchanged in each round, but the address is built anew. With neither
  // flag set and no stored reason, round 1 reports "start" and round 2 "end".
  for (int round = 1;; ++round) {
    bool stepOver = false;
    try {
      NextTrackOnce(map, skip, unplayable, elapsedMs, lengthMs, stepOver);
    } catch (const _com_error& e) {
      // A reply that is no next-track document (an empty or HTML body, a node it needs is
      // missing) fails as the service's other failures do, so that the player reports it.
      map.clear();
      Diag(L"NextTrack(): the reply is no next-track document.");
      LUMETRA_THROW_HR_IN("lumetra::CRadio::NextTrack", e.Error(), L"the service's reply held no next track.");
    }
    if (!stepOver) return;
    // Drops the attributes of the takeover item, so that none of them mixes into the next item or
    // reaches the caller with the exception below.
    map.clear();
    // Rounds count from 1, so the eighth takeover in a row ends the call; after the seventh one
    // more request is still sent.
    if (round >= kMaxTakeovers) LUMETRA_THROW_MSG_IN("lumetra::CRadio::NextTrack", L"too many takeover items.");
  }
}

// One request and its reply. The map is filled only after the status and refusal checks, and
// stepOver is set last, so it holds a verdict only on a normal return.
void CRadio::NextTrackOnce(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs,
                           bool& stepOver) {
  const char* const function = "lumetra::CRadio::NextTrack";
  // From here the stored end reason is already "end", whether or not the request below succeeds.
  const std::wstring url = GetNextTrackUrl(skip, unplayable, elapsedMs, lengthMs);
  CRadioRequest request(L"NextTrack", this, url, L"GET", L"", L"", true, true);
  request.DumpResponse(L"NextTrack.xml");
  if (request.m_status != HTTP_STATUS_OK)
    LUMETRA_THROW_MSG_IN(function,
                         L"error(" + std::to_wstring(request.m_status) + L"): Request for next radio track failed.");
  IXMLDOMNodePtr response = ResponseElement(request, function);
  std::map<std::wstring, std::wstring> attributes;
  GetAttributes(attributes, response);
  if (Find(attributes, L"status") == L"fail") {
    const std::wstring message = Find(attributes, L"msg");
    QueueQosEvent(L"NextTrack", L"message", message);
    // For this call the code is taken from the msg text itself, whereas PeekTrack reads a separate
    // code attribute.
    const int code = lumetra::str::ToInt(lumetra::str::Tween(message, L"", L":"));
    HandleStatusCode(code, message);
    // A refusal with a code the status handling does not know is still a refusal: no track.
    ThrowRefused(function, code, message, L"Request for next radio track failed.");
  }
  std::wstring xml = request.GetResponseAsStr();
  map[L"lumetra.radio.attribute.trackxml"] = lumetra::str::StripNewlines(xml);
  ProcessNextTrackXml(map, response);

  const std::wstring adType = Find(map, L"lumetra.radio.attribute.adtype");
  // Both kinds raise the event, but only "takeover" is stepped over. An "audio_takeover" goes back
  // to the caller as the track to play.
  if (Compare(adType, L"takeover", true) == 0 || Compare(adType, L"audio_takeover", true) == 0) {
    std::wstring richMedia = Find(map, L"lumetra.radio.attribute.richmedia");
    std::wstring clickTracking = Find(map, L"lumetra.radio.attribute.clicktracking");
    // NextTrack still holds the client lock here, so a handler run from this call must not wait
    // for another thread that needs that lock.
    OnTakeover.Raise(richMedia, clickTracking);
  }
  stepOver = Compare(adType, L"takeover", true) == 0;
}

// Everything runs inside the try, so no failure reaches the caller; it is only logged. The map may
// already be filled when a later step, such as the cover fetch, fails.
void CRadio::PeekTrack(TrackAttributeMap& map) {
  try {
    const char* const function = "lumetra::CRadio::PeekTrack";
    RequireAccount(function);
    CRadioRequest request(L"PeekTrack", this, ExpandUrl(kPeekTemplate), L"GET", L"", L"", true, true);
    request.DumpResponse(L"PeekTrack.xml");
    if (request.m_status != HTTP_STATUS_OK)
      LUMETRA_THROW_MSG_IN(function,
                           L"error(" + std::to_wstring(request.m_status) + L"): Request for peek radio track failed.");
    IXMLDOMNodePtr response = ResponseElement(request, function);
    IXMLDOMNodeListPtr children = FindNodeList(response, L"Response");
    std::map<std::wstring, std::wstring> attributes;
    GetAttributes(attributes, response);
    if (Find(attributes, L"status") == L"fail") {
      const std::wstring message = Find(attributes, L"msg");
      QueueQosEvent(L"PeekTrack", L"message", message);
      auto found = attributes.find(L"code");
      // A refusal without a code attribute counts as 200 for the status handling; ThrowRefused
      // then turns that into 1.
      const int code = lumetra::str::ToInt(found == attributes.end() ? std::wstring(L"200") : found->second);
      HandleStatusCode(code, message);
      ThrowRefused(function, code, message, L"Request for peek radio track failed.");
    }
    IXMLDOMNodeListPtr next = FindNodeList(FindNodeList(children, L"NextTrack"), L"Next");
    // A reply without the NextTrack and Next nodes ends here, and the handlers below log it.
    if (!next) _com_issue_error(E_POINTER);
    // Only the first Next node is read, even if the reply lists several.
    GetAttributes(map, next->Getitem(0));
    const std::wstring album = Find(map, L"albumid");
    if (!album.empty()) FetchAlbumArt(lumetra::str::ToInt(album));
  } catch (const lumetra::err::CException& e) {
    Diag(L"Call to PeekTrack() failed: " + e.GetDisplayString());
  } catch (...) {
    Diag(L"Call to PeekTrack() failed: unknown exception type.");
  }
}

void CRadio::PingTrack() {
  try {
    RequireAccount("lumetra::CRadio::PingTrack");
    // The constructor performs the whole exchange, so creating the object is the ping. Nothing
    // reads the reply or its status.
    CRadioRequest request(L"PingTrack", this, ExpandUrl(kPingTemplate), L"GET", L"", L"", true, true);
  } catch (...) {
    Diag(L"PingTrack() failed; ignored.");
  }
}

// Reports the end of the station session and then resets it. Where the service cannot be told
// because nobody is signed in or too many requests were made, the session is still reset locally.
void CRadio::Stop(const std::wstring& reason, int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  if (m_skipSuppression) return;
  // Puts the session back to its beginning: the next plain GetNextTrackUrl sends end=start with
  // fid and last both -1.
  auto ended = [this] {
    m_endReason.clear();
    m_fileId = L"-1";
    m_lastId = L"-1";
  };
  // A session that no account holds any more, or a stop past the turns of the minute, ends
  // here unreported: a stop that throws would leave the player playing.
  if (GetAccountID().empty()) {
    Diag(L"Stop(): signed out; the session's end is not reported.");
    ended();
    return;
  }
  // Kept in a pointer because the request is built inside the try but read after it.
  std::unique_ptr<CRadioRequest> request;
  try {
    request = std::make_unique<CRadioRequest>(L"Stop", this, GetStopUrl(reason, elapsedMs, lengthMs), L"GET", L"", L"",
                                              true, true);
  } catch (const lumetra::err::CException& e) {
    // Only the refusal for too many requests is absorbed. Other errors go on to the caller with
    // the file ids and the end reason unchanged.
    if (e.GetErrorCodeInt() != kRefusedTooOften) throw;
    ended();
    return;
  }
  request->DumpResponse(L"Stop.xml");
  if (request->m_status != HTTP_STATUS_OK)
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::Stop",
                         L"error(" + std::to_wstring(request->m_status) + L"): Request for stop failed.");
  // Reached only after a 200, so a stop that failed with another status still has its ids for a
  // further attempt.
  ended();
}

// Has the same early exits as Stop but resets nothing: the end reason and the file ids stay as
// they are on every path.
void CRadio::StopTrack(int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  if (m_skipSuppression) return;
  if (GetAccountID().empty()) {
    Diag(L"StopTrack(): signed out; the saved track's end is not reported.");
    return;
  }
  std::unique_ptr<CRadioRequest> owned;
  try {
    owned = std::make_unique<CRadioRequest>(L"StopTrack", this, GetStopTrackUrl(elapsedMs, lengthMs), L"GET", L"", L"",
                                            true, true);
  } catch (const lumetra::err::CException& e) {
    if (e.GetErrorCodeInt() != kRefusedTooOften) throw;
    return;
  }
  CRadioRequest& request = *owned;
  request.DumpResponse(L"StopTrack.xml");
  // Status 405, method not allowed, is accepted here like 200; Stop treats it as a failure.
  if (request.m_status != HTTP_STATUS_OK && request.m_status != HTTP_STATUS_BAD_METHOD)
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::StopTrack",
                         L"error(" + std::to_wstring(request.m_status) + L"): Request for stop failed.");
}

// Judges the reply by the code and status inside its XML, not by the HTTP status of the request.
void CRadio::GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) {
  lumetra::thread::CLock lock(m_lock);
  const std::wstring address = FillUrl(kMediaTemplate, {{L"TRACKID", std::to_wstring(trackId)}});
  CRadioRequest request(L"GetTrackUrl", this, address, L"GET", L"", L"", true, true);
  CXmlNode root;
  LoadReply(root, request.GetResponseAsStr(), L"GetTrackUrl()");
  // The starting values stand for failure, so a reply without a Response element keeps -1 and is
  // reported as an invalid track.
  int code = -1;
  std::wstring status = L"bad response.";
  if (CXmlNode* response = root.Find(L"Response")) {
    response->FindAttribute(code, L"code");
    response->FindAttribute(status, L"status");
  }
  // The event does not end the call. Track and URL are still read if the reply has them; otherwise
  // the caller's map and url stay as they were passed in.
  if (code != HTTP_STATUS_OK || Compare(status, L"fail", true) == 0) OnInvalidRadioTrack.Raise(trackId);
  if (CXmlNode* track = root.Find(L"Track")) track->GetAttributes(map);
  if (CXmlNode* element = root.Find(L"URL")) {
    url = element->GetValue();
    const std::wstring subformat = Find(m_placeholders, L"SUBFORMAT");
    // Only these two subformats get the stream scheme; for others the address is returned as the
    // service gave it.
    if (subformat == L"AACv2_40" || subformat == L"AACv2_30") url = lumetra::radio::ToStreamScheme(url);
  }
}

// The radio item address is a local key, never sent: the playlist matches it against the user
// name as it is, so the name is not percent-encoded.
std::wstring CRadio::GetRadioTrackUrl(int trackId) {
  return L"radio://radiotrack?tid=" + std::to_wstring(trackId) + L"&username=" + GetRequestUserName() + L"," +
         GetDomain();
}

}  // namespace lumetra
