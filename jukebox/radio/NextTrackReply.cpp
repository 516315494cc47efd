// The reading of a next-track reply: the track attribute map the player receives, the on-deck
// map, spots followed to their own reply, ad addresses and the stream scheme of HE-AAC tracks.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioInternal.h"
#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/com.h>

#include <algorithm>

namespace lumetra {

using lumetra::radio::internal::BstrText;
using lumetra::radio::internal::DebugOut;
using lumetra::radio::internal::Find;
using lumetra::radio::internal::ResponseElement;
using lumetra::str::Compare;

namespace {

// Spots one reply may chain.
constexpr int kMaxSpotDepth = 4;

}  // namespace

// The reply the caller passes in is depth 0; each spot followed from it adds one.
void CRadio::ProcessNextTrackXml(TrackAttributeMap& map, IXMLDOMNodePtr node) { ProcessNextTrackXml(map, node, 0); }

// Fills map from one reply. When the track is a spot, the spot's address is requested and its
// reply read into the same map by a recursive call, so later replies overwrite the keys they share
// with earlier ones.
void CRadio::ProcessNextTrackXml(TrackAttributeMap& map, IXMLDOMNodePtr node, int depth) {
  const char* const function = "lumetra::CRadio::ProcessNextTrackXml";
  DebugOut(ToStr(node));

  IXMLDOMNodeListPtr nextTrack = FindNodeList(node, L"NextTrack");

  IXMLDOMNode* rawFirst = nullptr;
  HRESULT hr = node->get_firstChild(&rawFirst);
  IXMLDOMNodePtr first(rawFirst, false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get_firstChild() failed!");
  // Kept apart from map, since just the skips value is taken from them at the end.
  std::map<std::wstring, std::wstring> firstAttributes;
  GetAttributes(firstAttributes, first);

  IXMLDOMNodeListPtr next = FindNodeList(nextTrack, L"Next");
  // These five keys are assigned whether or not the element is there, so a value from the spot
  // that led here does not linger.
  map[L"lumetra.radio.attribute.smallimage"] = FindNodeValue(next, L"SmallImage", L"");
  map[L"lumetra.radio.attribute.action"] = FindNodeValue(next, L"Action", L"");
  map[L"lumetra.radio.attribute.clicktracking"] = FindNodeValue(next, L"ClickTracking", L"");
  map[L"lumetra.radio.attribute.imptracking"] = FindNodeValue(next, L"ImpTracking", L"");
  map[L"lumetra.radio.attribute.richmedia"] = FindNodeValue(next, L"RichMedia", L"");

  if (!next) _com_issue_error(E_POINTER);
  IXMLDOMNodePtr track = next->Getitem(0);
  IXMLDOMNodeListPtr trackChildren = FindNodeList(next, L"Track");
  std::wstring address = trackChildren ? FindNodeValue(trackChildren, L"URL", L"") : std::wstring();
  // Brings in the attributes of the first Next element, among them the type, fid, tid and albumid
  // read below.
  GetAttributes(map, track);

  if (IXMLDOMNodeListPtr onDeck = FindNodeList(nextTrack, L"OnDeck")) {
    if (IXMLDOMNodePtr upNext = onDeck->Getitem(0)) {
      GetAttributes(m_onDeck, upNext);
      BSTR text = nullptr;
      if (FAILED(upNext->get_text(&text))) LUMETRA_THROW_MSG_IN(function, L"get text failed.");
      // The up-next address is the element's own text. The false hands the string to _bstr_t,
      // which frees it.
      m_onDeck[L"lumetra.radio.attribute.url"] = lumetra::str::Trim(BstrText(_bstr_t(text, false)));
    }
  }

  const std::wstring type = Find(map, L"type");
  if (type == L"spot") {
    // Depths 0 to 3 may each follow a spot, four in all; a fifth spot, met at depth 4, throws.
    // This keeps spots that point at each other from recursing without end.
    if (depth >= kMaxSpotDepth) LUMETRA_THROW_MSG_IN(function, L"too many spots in a row.");
    CRadioRequest spot(L"SpotRequest", this, lumetra::str::Trim(address), L"GET", L"", L"", true, true);
    IXMLDOMNodePtr root = ResponseElement(spot, function);
    std::map<std::wstring, std::wstring> rootAttributes;
    GetAttributes(rootAttributes, root);
    // Set before the recursion, so in a chain the type from the last spot's reply is the one that
    // stays.
    map[L"lumetra.radio.attribute.adtype"] = Find(rootAttributes, L"type");
    ProcessNextTrackXml(map, root, depth + 1);
    // The inner call has already set the ids and the address; going on would replace the track's
    // address with the spot's.
    return;
  }

  // Reached for the final track and not for a spot, so the remembered ids are those of what will
  // play.
  m_fileId = Find(map, L"fid");
  m_lastId = Find(map, L"tid");
  map[L"pause"] = m_allowPause ? L"true" : L"false";
  map[L"seek"] = m_allowSeek ? L"true" : L"false";
  map[L"prev"] = m_allowPrevious ? L"true" : L"false";
  const std::wstring smallImage = Find(map, L"lumetra.radio.attribute.smallimage");
  map[L"lumetra.radio.attribute.arturl"] =
      !smallImage.empty() ? smallImage : GetCoverUrl(lumetra::str::ToInt(Find(map, L"albumid")));
  // Comes from the first child of this reply, which after a spot is the spot's reply.
  map[L"skips"] = Find(firstAttributes, L"skips");

  address = lumetra::str::Trim(address);
  // A second copy for the log, changed in step with address but without the token's value.
  std::wstring logged = address;
  if (Compare(type, L"ad", true) == 0) {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    if (settings.FindBool(L"UseAdServerDevUrls", false)) {
      const std::wstring production = std::wstring(L"http://") + kWebHost;
      address.replace(0, std::min(production.size(), address.size()), std::wstring(L"http://") + kDevWebHost);
    }
    // Taken again after the host swap, so the log shows the host really used.
    logged = address;
    // The token rides on ad addresses of the service's own hosts only.
    if (IsServiceHost(address)) {
      address += L"&ws=" + lumetra::radio::UrlEncode(GetWSToken());
      logged += L"&ws=(token)";
    } else {
      Diag(L"NextTrack(): no token on an ad address outside the service.");
    }
  }

  const std::wstring format = GetFormat();
  if (format.size() >= 3 && Compare(format.substr(0, 3), L"aac", true) == 0) {
    const std::wstring arg = lumetra::str::GetUrlArg(address, L"format");
    // The address's own format argument can overrule the client's format. With AACv2_40 chosen, an
    // address with format=MP3_128 keeps its scheme, while one whose argument starts with aac, or
    // is shorter than three characters, is switched.
    if (arg.size() < 3 || Compare(arg.substr(0, 3), L"aac", true) == 0) {
      address = lumetra::radio::ToStreamScheme(address);
      logged = lumetra::radio::ToStreamScheme(logged);
    }
  }
  // Stored last, after the host, token and scheme changes.
  map[L"lumetra.radio.attribute.url"] = address;
  Diag(L"NextTrack() URL = " + logged);
}

}  // namespace lumetra
