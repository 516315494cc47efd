// The browser, portable, skin-refresh, application and radio entries of the skin command table,
// and what their handlers share: page commands and grid refreshes.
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

void CGui::AddPageAndDeviceSkinCommands() {
  AddSkinCommands({
      // browser
      {L"BrowserBack", &CGui::BrowserBack},
      {L"BrowserCreate", &CGui::BrowserCreate},
      {L"BrowserDestroy", &CGui::BrowserDestroy},
      {L"BrowserLaunch", &CGui::BrowserLaunch},
      {L"BrowserNavigate", &CGui::BrowserNavigate},
      {L"BrowserNext", &CGui::BrowserNext},
      {L"BrowserPresets", &CGui::BrowserPresets},
      {L"BrowserStations", &CGui::BrowserStations},
      {L"BrowserUpgrade", &CGui::BrowserUpgrade},
      {L"BrowserPortable", &CGui::BrowserPortable},
      // portable device
      {L"DeviceMode", &CGui::DeviceMode},
      {L"DeviceSendTo", &CGui::DeviceSendTo},
      {L"DeviceStationManagerShown", &CGui::DeviceStationManagerShown},
      {L"DeviceLibraryManagerShown", &CGui::DeviceLibraryManagerShown},
      {L"DeviceLibraryPlaylistsManagerShown", &CGui::DeviceLibraryPlaylistsManagerShown},
      {L"DeviceStationFull", &CGui::DeviceStationFull},
      {L"DeviceLibraryDelete", &CGui::DeviceLibraryDelete},
      {L"DevicePlaylistsDelete", &CGui::DevicePlaylistsDelete},
      {L"DeviceLibraryCollapseAll", &CGui::DeviceLibraryCollapseAll},
      {L"DeviceLibraryExpandAll", &CGui::DeviceLibraryExpandAll},
      {L"PortableRefresh", &CGui::PortableRefresh},
      // skin-side refresh and the portable managers
      {L"SkinRefreshLibrary", &CGui::SkinRefreshLibrary},
      {L"SkinRefreshLibraryPlaylists", &CGui::SkinRefreshLibraryPlaylists},
      {L"SkinRefreshDeviceStation", &CGui::SkinRefreshDeviceStation},
      {L"SkinRefreshDeviceLibrary", &CGui::SkinRefreshDeviceLibrary},
      {L"SkinRefreshDeviceLibraryPlaylists", &CGui::SkinRefreshDeviceLibraryPlaylists},
      {L"SkinDeviceStationHelp", &CGui::SkinDeviceStationHelp},
      {L"SkinDeviceStationSave", &CGui::SkinDeviceStationSave},
      {L"SkinDeviceStationCancel", &CGui::SkinDeviceStationCancel},
      {L"SkinDeviceLibraryHelp", &CGui::SkinDeviceLibraryHelp},
      {L"SkinDeviceLibrarySave", &CGui::SkinDeviceLibrarySave},
      {L"SkinDeviceLibraryCancel", &CGui::SkinDeviceLibraryCancel},
      {L"SkinDeviceLibraryManagerSaveDiagDismissed", &CGui::SkinDeviceLibraryManagerSaveDiagDismissed},
      {L"SkinDevicePlaylistsHelp", &CGui::SkinDevicePlaylistsHelp},
      {L"SkinDevicePlaylistsSave", &CGui::SkinDevicePlaylistsSave},
      {L"SkinDevicePlaylistsCancel", &CGui::SkinDevicePlaylistsCancel},
      // application
      {L"GuiIdleTimeout", &CGui::GuiIdleTimeout},
      {L"GuiTransfer", &CGui::GuiTransfer},
      {L"Help", &CGui::Help},
      {L"HelpAbout", &CGui::HelpAbout},
      {L"Survey", &CGui::Survey},
      {L"TaskManagerCancel", &CGui::TaskManagerCancel},
      {L"NavButtonChanging", &CGui::NavButtonChanging},
      // radio
      {L"RadioAdClick", &CGui::RadioAdClick},
      {L"RadioAddArtist", &CGui::RadioAddArtist},
      {L"RadioAddToFavorites", &CGui::RadioAddToFavorites},
      {L"RadioAddToPreset", &CGui::RadioAddToPreset},
      {L"RadioAlbumReview", &CGui::RadioAlbumReview},
      {L"RadioArtistPage", &CGui::RadioArtistPage},
      {L"RadioArtistNextPage", &CGui::RadioArtistNextPage},
      {L"RadioArtistNowPlaying", &CGui::RadioArtistNowPlaying},
      {L"RadioArtistPlaylistPage", &CGui::RadioArtistPlaylistPage},
      {L"RadioCreateStation", &CGui::RadioCreateStation},
      {L"RadioCustomizeStation", &CGui::RadioCustomizeStation},
      {L"RadioDeleteStation", &CGui::RadioDeleteStation},
      {L"RadioEditStations", &CGui::RadioEditStations},
      {L"RadioLogin", &CGui::RadioLogin},
      {L"RadioLoginToggle", &CGui::RadioLoginToggle},
      {L"RadioLogout", &CGui::RadioLogout},
      {L"RadioManageAccount", &CGui::RadioManageAccount},
      {L"RadioManageStations", &CGui::RadioManageStations},
      {L"RadioMixStations", &CGui::RadioMixStations},
      {L"RadioRemoveFromFavorites", &CGui::RadioRemoveFromFavorites},
      {L"RadioResetAccount", &CGui::RadioResetAccount},
      {L"RadioSendStationToDevice", &CGui::RadioSendStationToDevice},
      {L"RadioSendStationToFriend", &CGui::RadioSendStationToFriend},
      {L"RadioSetStation", &CGui::RadioSetStation},
      {L"RadioStationPage", &CGui::RadioStationPage},
      {L"RadioSubscribe", &CGui::RadioSubscribe},
      {L"RadioTimeOutSettings", &CGui::RadioTimeOutSettings},
  });
}

std::wstring CGui::PageMessageText(const std::wstring& name,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& params,
                                   const wchar_t* element) {
  CXmlNode message;
  message.SetName(element);
  message.SetAttribute(L"name", name);
  if (!params.empty()) {
    CXmlNode& list = message.AddChild(L"params", L"");
    for (const auto& [key, value] : params)
      list.AddChild(L"param", L"").SetAttribute(L"name", key).SetAttribute(L"value", value);
  }
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  return text;
}

void CGui::SendPageMessage(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params,
                           const wchar_t* element) {
  SendPageCommand(PageMessageText(name, params, element), true, true, false);
}

namespace {

CDatabaseControlFeeder* TreeFeeder(GuiLib::IDatabaseControlFeeder* feeder) {
  return dynamic_cast<CDatabaseControlFeeder*>(feeder);
}

}  // namespace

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

void CGui::RefreshLastLibraryView() {
  if (m_lastLibraryView == 1)
    RefreshLibraryGrid();
  else if (m_lastLibraryView == 2)
    RefreshPlaylistsGrid();
}

void CGui::StopAndNotifyPage() {
  SendPageMessage(L"Stop");
  AddGuiCommand(new lumetra::cmd::CCommandStop(this));
}

}  // namespace lumetra
