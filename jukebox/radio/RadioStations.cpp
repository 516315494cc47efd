// Stations and presets of the radio client: the station tree (recently played stations first,
// then the service's categories), the portable player's presets read and written, and two
// addresses of the service's pages. None holds the client lock across its request.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioRequest.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.string.h"

namespace lumetra {

using lumetra::str::Compare;
using lumetra::str::UncanonicalizeXML;

namespace {

// LASTNUM is given by GetStationTree, which asks for ten stations; the other templates here are
// expanded without values of the call.
const wchar_t* const kLastPlayedTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/lastnplayedstations?n=%LASTNUM%";
const wchar_t* const kStationTreeTemplate =
    L"%PROTOCOL%://%DOMAIN%/xslt/stationTree?acctId=%ACCOUNTID%&domain=%DOMAIN%";
const wchar_t* const kPresetsTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/presets2/%ACCOUNTID%";
const wchar_t* const kHelloTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/helloworld";
const wchar_t* const kWebPlayerTemplate = L"%PROTOCOL%://%DOMAIN%/webplayer/webui.vm";

StationNode Category(const std::wstring& name) {
  StationNode category;
  category.name = category.label = name;
  category.id = 1;
  return category;
}

// A station of the tree: its texts unescaped, its flags read as booleans.
StationNode Station(CXmlNode& element) {
  StationNode station;
  station.sid = UncanonicalizeXML(element.GetAttribute(L"sid"));
  station.name = station.label = UncanonicalizeXML(element.GetAttribute(L"name"));
  station.custom = lumetra::str::ToBool(element.GetAttribute(L"custom"));
  station.sync = lumetra::str::ToBool(element.GetAttribute(L"sync"));
  station.lmtime = UncanonicalizeXML(element.GetAttribute(L"lmtime"));
  station.id = 1;
  return station;
}

}  // namespace

// Appends to root and does not clear it, so pass an empty node; a second call on the same one
// would list everything twice. When signed out, root stays untouched and no request is sent.
void CRadio::GetStationTree(StationNode& root) {
  if (GetAccountID().empty()) return;

  const std::wstring lastPlayed = FillUrl(kLastPlayedTemplate, {{L"LASTNUM", L"10"}});
  CRadioRequest recent(L"LastPlayedTree", this, lastPlayed, L"GET", L"", L"", true, true);
  CXmlNode recentReply;
  LoadReply(recentReply, recent.GetResponseAsStr(), L"GetStationTree()");
  // With no recently played stations the category is left out altogether, so callers cannot count
  // on it being the first child.
  if (CXmlNode* stations = recentReply.Find(L"Stations"); stations && stations->GetChildCount() > 0) {
    root.children.push_back(Category(L"Recently Played"));
    // Refers to the node inside the tree, so it is taken after push_back. It is used only until
    // the next category is added to root.
    StationNode& category = root.children.back();
    for (int i = 0; i < stations->GetChildCount(); ++i) category.children.push_back(Station(stations->GetChild(i)));
  }

  CRadioRequest tree(L"GetStationTree", this, ExpandUrl(kStationTreeTemplate), L"GET", L"", L"", true, true);
  CXmlNode treeReply;
  LoadReply(treeReply, tree.GetResponseAsStr(), L"GetStationTree()");
  CXmlNode* stations = treeReply.Find(L"Stations");
  // Leaves early with the recently played category possibly already in root, but with the root's
  // own id and name not set.
  if (!stations) return;
  root.id = 1;
  root.name = root.label = L"root";
  stations->FindAttribute(root.lmtime, L"lmtime");
  for (int i = 0; i < stations->GetChildCount(); ++i) {
    CXmlNode& element = stations->GetChild(i);
    // Children of other kinds are passed over; only Category elements become branches of the tree.
    if (Compare(element.GetName(), L"Category", true) != 0) continue;
    root.children.push_back(Category(UncanonicalizeXML(element.GetAttribute(L"name"))));
    StationNode& category = root.children.back();
    for (int j = 0; j < element.GetChildCount(); ++j) category.children.push_back(Station(element.GetChild(j)));
  }
}

// Appends the presets to the caller's list. Unlike Station, it takes the texts as they come,
// without unescaping, and reads the id from the reply, where tree nodes all get 1. Without a
// Presets element the list is unchanged.
void CRadio::GetDeviceStations(std::list<StationNode>& presets) {
  CRadioRequest request(L"GetDeviceStations", this, ExpandUrl(kPresetsTemplate), L"GET", L"", L"", true, true);
  CXmlNode reply;
  LoadReply(reply, request.GetResponseAsStr(), L"GetDeviceStations()");
  CXmlNode* list = reply.Find(L"Presets");
  if (!list) return;
  for (int i = 0; i < list->GetChildCount(); ++i) {
    CXmlNode& element = list->GetChild(i);
    StationNode preset;
    preset.sid = element.GetAttribute(L"sid");
    preset.name = preset.label = element.GetAttribute(L"name");
    preset.lmtime = element.GetAttribute(L"lmtime");
    preset.sync = lumetra::str::ToBool(element.GetAttribute(L"sync"));
    preset.id = lumetra::str::ToInt(element.GetAttribute(L"id"));
    presets.push_back(preset);
  }
}

// Sends the whole list in one POST to the address GetDeviceStations reads from. Only id, sid and
// lmtime are written; names and sync flags are not sent. An empty list still posts a Presets
// element, with no children.
void CRadio::SetDeviceStations(const std::list<StationNode>& presets) {
  CXmlNode body;
  body.SetName(L"Presets");
  for (const StationNode& preset : presets)
    body.AddChild(L"Preset", L"")
        .SetAttribute(L"id", std::to_wstring(preset.id))
        .SetAttribute(L"sid", preset.sid)
        .SetAttribute(L"lmtime", preset.lmtime);
  std::wstring text;
  body.GetDocumentString(text, L"", L"", false);
  CRadioRequest request(L"SetDeviceStation", this, ExpandUrl(kPresetsTemplate), L"POST", text, L"", true, true);
  // The service's answer is judged from the reply text, so this check must stay even though
  // nothing else uses the reply.
  CheckResponse(request.GetResponseAsStr(), L"SetDeviceStations");
}

// Only builds the address; the caller makes the request.
std::wstring CRadio::GetHelloWorldUrl() { return ExpandUrl(kHelloTemplate); }

std::wstring CRadio::GetWebPlayerUrl() { return ExpandUrl(kWebPlayerTemplate); }

}  // namespace lumetra
