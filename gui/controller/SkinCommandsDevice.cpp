// The skin's portable player commands and the skin-side refreshes: the portable views' first-run
// dialogs, deletes, tree folding, the look for a player, their Help, Save and Cancel, and the
// refresh of each grid the skin shows again, which the other families ask for too.
#include "gui/controller/Gui.h"

#include "gui/controller/commands/NowPlayingCommands.h"
#include "gui/controller/commands/PortableCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/StationFeederBase.h"
#include "shared/IApp.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"

namespace lumetra {
namespace {

// True once per user: a missing or true setting becomes false (no default is written first).
bool TakeFirstRun(const wchar_t* setting) {
  // The fallback true and the found flag together tell three cases apart: a setting that is
  // missing, one stored as true, and one stored as false. Only the stored false ends the call
  // here.
  lumetra::settings::CUserSettings settings;
  bool found = false;
  bool firstRun = settings.FindBool(setting, true, &found, false);
  if (found && !firstRun) return false;
  // The setting is cleared before the caller queues its dialog, so a second "Shown" command that
  // arrives before the dialog has opened finds false and queues no other.
  settings.SetBool(setting, false);
  return true;
}

// A null feeder, or one of another class, comes out as null.
CDatabaseControlFeeder* TreeFeeder(GuiLib::IDatabaseControlFeeder* feeder) {
  return dynamic_cast<CDatabaseControlFeeder*>(feeder);
}

}  // namespace

void CGui::DeviceMode(GuiLib::CPropBag&) {}

// Sends the page the same message as BrowserPortable, so the two commands must change together if
// the page's name for it changes.
void CGui::DeviceSendTo(GuiLib::CPropBag&) { SendPageMessage(L"PortableHome"); }

// Each of the three portable views has its own setting, so seeing the introduction to one does not
// use up that of the others.
void CGui::DeviceStationManagerShown(GuiLib::CPropBag&) {
  if (TakeFirstRun(L"DeviceStationManagerFirstRun"))
    AddGuiCommand(new lumetra::cmd::CCommandDeviceStationManager(this, L""));
}

void CGui::DeviceLibraryManagerShown(GuiLib::CPropBag&) {
  if (TakeFirstRun(L"DeviceLibraryManagerFirstRun"))
    AddGuiCommand(new lumetra::cmd::CCommandDeviceLibraryManager(this, L""));
}

void CGui::DeviceLibraryPlaylistsManagerShown(GuiLib::CPropBag&) {
  if (TakeFirstRun(L"DeviceLibraryPlaylistsManagerFirstRun"))
    AddGuiCommand(new lumetra::cmd::CCommandDeviceLibraryPlaylistsManager(this, L""));
}

// Unlike the three commands above, this one looks at no first-run setting and queues its dialog
// each time the skin asks.
void CGui::DeviceStationFull(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandDeviceStationManagerFull(this, L""));
}

// Only queues the delete. The selection is not read here, so nothing in this handler fixes which
// tracks are meant.
void CGui::DeviceLibraryDelete(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandDeleteSelectedDeviceLibraryTracks(this));
}

void CGui::DevicePlaylistsDelete(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandDeleteSelectedDeviceLibraryPlaylists(this));
}

// Folding works on the feeder at once, not through the command queue, and needs only the
// interface, so there is no cast. Without a device library feeder nothing happens.
void CGui::DeviceLibraryCollapseAll(GuiLib::CPropBag&) {
  if (GuiLib::IDatabaseControlFeeder* feeder = GetFeeder(kDeviceLibrary)) feeder->CollapseAll();
}

void CGui::DeviceLibraryExpandAll(GuiLib::CPropBag&) {
  if (GuiLib::IDatabaseControlFeeder* feeder = GetFeeder(kDeviceLibrary)) feeder->ExpandAll();
}

void CGui::PortableRefresh(GuiLib::CPropBag& bag) {
  std::wstring view;
  bag.GetString(L"view", view);  // the skin names its view; every view looks alike
  AddGuiCommand(new lumetra::cmd::CCommandPortableRefresh(this));
}

// The feeder is looked up now, when the command is made, not when it runs, so the feeder must
// still exist when the queue gets to the command.
void CGui::RefreshLibraryGrid() {
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(TreeFeeder(GetFeeder(kLibrary)), true));
}

void CGui::RefreshPlaylistsGrid() {
  AddGuiCommand(new lumetra::cmd::CCommandRefresh(TreeFeeder(GetFeeder(kPlaylists)), true));
}

// The station grid's feeder is a CStationFeederBase and not a CDatabaseControlFeeder, so it needs
// its own cast and its own refresh command. Passing it through TreeFeeder would not do.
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

// Repeats the refresh of whichever local view the skin refreshed last: 1 is the library and 2 the
// playlists. Any other value refreshes nothing. PlaylistSave and PlaylistSaveAs call it so that a
// saved list shows up.
void CGui::RefreshLastLibraryView() {
  if (m_lastLibraryView == 1)
    RefreshLibraryGrid();
  else if (m_lastLibraryView == 2)
    RefreshPlaylistsGrid();
}

// Besides refreshing, this records the view in m_lastLibraryView. RefreshLibraryGrid alone does
// not, so code that only wants fresh rows can call that without changing which view counts as the
// last one.
void CGui::SkinRefreshLibrary(GuiLib::CPropBag&) {
  m_lastLibraryView = 1;
  RefreshLibraryGrid();
}

// The value 2 must match the test in RefreshLastLibraryView.
void CGui::SkinRefreshLibraryPlaylists(GuiLib::CPropBag&) {
  m_lastLibraryView = 2;
  RefreshPlaylistsGrid();
}

// The three device refreshes leave m_lastLibraryView alone, so after a visit to a portable view
// RefreshLastLibraryView still goes to the local view shown before it.
void CGui::SkinRefreshDeviceStation(GuiLib::CPropBag&) { RefreshDeviceStationGrid(); }
void CGui::SkinRefreshDeviceLibrary(GuiLib::CPropBag&) { RefreshDeviceLibraryGrid(); }
void CGui::SkinRefreshDeviceLibraryPlaylists(GuiLib::CPropBag&) { RefreshDevicePlaylistsGrid(); }

// The station help opens its address directly, while the library and playlists help below go
// through a command that gets the feeder.
void CGui::SkinDeviceStationHelp(GuiLib::CPropBag&) {
  if (m_app) lumetra::net::LaunchBrowser(m_app->GetURL(L"url.helpdevicestation"));
}

// Save and Cancel of each portable view are queued behind the commands already waiting, and each
// carries the feeder of its own view. The station view's pair needs the station cast.
void CGui::SkinDeviceStationSave(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandStationSave(dynamic_cast<CStationFeederBase*>(GetFeeder(kDeviceStations))));
}

void CGui::SkinDeviceStationCancel(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandStationCancel(dynamic_cast<CStationFeederBase*>(GetFeeder(kDeviceStations))));
}

// This and the Save and Cancel below share the device library feeder. The playlists view has its
// own three commands with the kDevicePlaylists feeder, so the two sets must not be mixed.
void CGui::SkinDeviceLibraryHelp(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandLibraryHelp(TreeFeeder(GetFeeder(kDeviceLibrary))));
}

void CGui::SkinDeviceLibrarySave(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandLibrarySave(TreeFeeder(GetFeeder(kDeviceLibrary))));
}

void CGui::SkinDeviceLibraryCancel(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandLibraryCancel(TreeFeeder(GetFeeder(kDeviceLibrary))));
}

// SkinDeviceLibrarySave queues CCommandLibrarySave, while this queues CCommandLibrarySaveImpl.
// That command takes the more specific CDeviceLibraryFeeder, so the cast is made here and not
// through TreeFeeder, and any other feeder class gives null.
void CGui::SkinDeviceLibraryManagerSaveDiagDismissed(GuiLib::CPropBag&) {
  AddGuiCommand(
      new lumetra::cmd::CCommandLibrarySaveImpl(dynamic_cast<CDeviceLibraryFeeder*>(GetFeeder(kDeviceLibrary))));
}

void CGui::SkinDevicePlaylistsHelp(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandPlaylistsHelp(TreeFeeder(GetFeeder(kDevicePlaylists))));
}

void CGui::SkinDevicePlaylistsSave(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandPlaylistsSave(TreeFeeder(GetFeeder(kDevicePlaylists))));
}

void CGui::SkinDevicePlaylistsCancel(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandPlaylistsCancel(TreeFeeder(GetFeeder(kDevicePlaylists))));
}

// The names are what the skin writes in its ACTIONs, so renaming a handler is free but changing a
// string cuts off the skins that use it. The Refresh...Grid methods have no row: the skin reaches
// them through the SkinRefresh commands.
void CGui::AddDeviceSkinCommands() {
  AddSkinCommands({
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
  });
}

}  // namespace lumetra
