// What the skin commands' handlers share: the page messages' text and the grids' refreshes.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/PortableCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/StationFeederBase.h"
#include "shared/XmlNode.h"

#include <utility>

namespace lumetra {

// Builds the message as a tree and returns it as text. For the name "Mute" and the pair value and
// true, the root carries name "Mute" and holds a "params" child, in which one "param" has the
// attributes name "value" and value "true".
std::wstring CGui::PageMessageText(const std::wstring& name,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& params,
                                   const wchar_t* element) {
  CXmlNode message;
  message.SetName(element);
  message.SetAttribute(L"name", name);
  if (!params.empty()) {
    // The "params" child exists only when there are parameters, so a bare message such as "Stop"
    // is a single element. The pairs keep the order of the vector, and a repeated key gives a
    // repeated "param".
    CXmlNode& list = message.AddChild(L"params", L"");
    for (const auto& [key, value] : params)
      list.AddChild(L"param", L"").SetAttribute(L"name", key).SetAttribute(L"value", value);
  }
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  return text;
}

// The route by which the handlers reach the service page. Only a message with content of another
// shape, such as the one in ViewAlbumArt, is built separately and given to SendPageCommand itself.
void CGui::SendPageMessage(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params,
                           const wchar_t* element) {
  SendPageCommand(PageMessageText(name, params, element), true, true, false);
}

namespace {

CDatabaseControlFeeder* TreeFeeder(GuiLib::IDatabaseControlFeeder* feeder) {
  return dynamic_cast<CDatabaseControlFeeder*>(feeder);
}

}  // namespace

// Returns before the grid is refreshed, since the work is only queued. Code that follows a call
// must not count on new rows.
void CGui::RefreshLibraryGrid() {
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(TreeFeeder(GetFeeder(kLibrary)), true));
}

void CGui::RefreshPlaylistsGrid() {
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(TreeFeeder(GetFeeder(kPlaylists)), true));
}

void CGui::RefreshDeviceStationGrid() {
  AddGuiCommand(
      new lumetra::cmd::CCommandStationRefresh(dynamic_cast<CStationFeederBase*>(GetFeeder(kDeviceStations)), true));
}

void CGui::RefreshDeviceLibraryGrid() {
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(TreeFeeder(GetFeeder(kDeviceLibrary)), true));
}

void CGui::RefreshDevicePlaylistsGrid() {
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(TreeFeeder(GetFeeder(kDevicePlaylists)), true));
}

// Does nothing until one of the two local views has set m_lastLibraryView to 1 or 2.
void CGui::RefreshLastLibraryView() {
  if (m_lastLibraryView == 1)
    RefreshLibraryGrid();
  else if (m_lastLibraryView == 2)
    RefreshPlaylistsGrid();
}

// The page is sent its "Stop" before the player's stop is queued, so both sides are told of the
// same stop by one call.
void CGui::StopAndNotifyPage() {
  SendPageMessage(L"Stop");
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
}

}  // namespace lumetra
