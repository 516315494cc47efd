// The skin's radio commands: what the service page is asked to show or do for the playing
// station and track, signing in and out, the account reset, choosing a station and the answer
// of the idle time-out dialog.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/SignInCommands.h"
#include "gui/guilib/script/LuaSandbox.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/XmlNode.h"

#include <win/display.h>
#include <win/msgbox.h>

namespace lumetra {
namespace {

// A null item gives an empty string, so callers can pass a media lookup straight in. The message
// is then still sent, with an empty value.
std::wstring AttributeOf(IMedia* media, const wchar_t* name) {
  return media ? media->GetAttribute(name, 0) : std::wstring();
}

// Only the high bit means that the key is down at this moment. A return of 0x0001 has that bit
// clear and counts as up.
bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// The page's views of the playing track: also for a radio track heard outside radio mode.
IMedia* TrackForPage(CGui* gui) {
  IPlayer* player = gui->GetPlayer();
  IMedia* current = player ? player->GetCurrentMedia() : nullptr;
  if (!current) return nullptr;
  // While radio is playing, the item is returned without a look at its URL. Otherwise the radio
  // service must recognise the URL, so a local file gives null and the callers send nothing.
  if (gui->IsRadioPlaying()) return current;
  IRadio* radio = gui->GetRadio();
  return radio && radio->IsRadioTrackUrl(current->GetUrl()) ? current : nullptr;
}

}  // namespace

// Sent with the extra argument "event", which the other messages here leave at its default.
void CGui::RadioAdClick(GuiLib::CPropBag&) {
  if (!IsRadioPlaying()) return;
  IPlayer* player = GetPlayer();
  SendPageMessage(L"OnAdClick", {{L"action", AttributeOf(player->GetCurrentMedia(), L"action")}}, L"event");
}

// The station id comes from the radio object here, not from GetStationId() as in the other station
// messages.
void CGui::RadioAddArtist(GuiLib::CPropBag&) {
  if (!IsRadioPlaying()) return;
  IMedia* current = GetPlayer()->GetCurrentMedia();
  SendPageMessage(L"AddArtistToStation", {{L"name", AttributeOf(current, L"ARTIST_NAME")},
                                          {L"aid", AttributeOf(current, L"ARTIST_ID")},
                                          {L"sid", GetRadio()->GetStationID()}});
}

// The condition is radio mode plus a known station id, not IsRadioPlaying(). An empty id sends
// nothing, so the page never gets a favorite without a station.
void CGui::RadioAddToFavorites(GuiLib::CPropBag&) {
  std::wstring station = GetStationId();
  if (IsRadioMode() && !station.empty()) SendPageMessage(L"AddToFavorites", {{L"sid", station}});
}

void CGui::RadioRemoveFromFavorites(GuiLib::CPropBag&) {
  std::wstring station = GetStationId();
  if (IsRadioMode() && !station.empty()) SendPageMessage(L"RemoveFromFavorites", {{L"sid", station}});
}

// Unlike the favorites commands, this one requires radio to be playing and does not test the id
// for being empty.
void CGui::RadioAddToPreset(GuiLib::CPropBag&) {
  if (IsRadioPlaying()) SendPageMessage(L"AddToPreset", {{L"sid", GetStationId()}});
}

// TrackForPage() decides whether there is anything to show. Once it returns a track, the message
// goes out even if the track has no ALBUM_ID.
void CGui::RadioAlbumReview(GuiLib::CPropBag&) {
  if (IMedia* track = TrackForPage(this))
    SendPageMessage(L"AlbumReviewNowPlayingView", {{L"albumid", AttributeOf(track, L"ALBUM_ID")}});
}

void CGui::RadioArtistPage(GuiLib::CPropBag&) {
  if (IMedia* track = TrackForPage(this))
    SendPageMessage(L"GotoArtist", {{L"artistid", AttributeOf(track, L"ARTIST_ID")}});
}

void CGui::RadioArtistNowPlaying(GuiLib::CPropBag&) {
  if (IMedia* track = TrackForPage(this))
    SendPageMessage(L"ArtistNowPlayingView",
                    {{L"artistid", AttributeOf(track, L"ARTIST_ID")}, {L"artist", AttributeOf(track, L"ARTIST_NAME")}});
}

// Opens the artist of the entry after the current one, without moving playback.
void CGui::RadioArtistNextPage(GuiLib::CPropBag&) {
  if (!IsRadioPlaying()) return;
  IPlaylist* playlist = GetPlaylist();
  // With 5 entries and index 4, next is 5 and nothing is sent, as there is no wrap to the start.
  // An index of -1 gives 0, so the first entry's artist is used.
  int next = GetPlayer()->GetCurrentIndex() + 1;
  if (!playlist || next < 0 || next >= playlist->GetCount(true)) return;
  SendPageMessage(L"GotoArtist", {{L"artistid", AttributeOf(playlist->GetMedia(next), L"ARTIST_ID")}});
}

// Uses the selected row if GetSelectedOrCurrentMedia() finds one. An item without an artist id
// sends nothing, whereas RadioArtistPage() would send an empty id.
void CGui::RadioArtistPlaylistPage(GuiLib::CPropBag&) {
  if (!IsRadioPlaying()) return;
  std::wstring artist = AttributeOf(GetSelectedOrCurrentMedia(), L"ARTIST_ID");
  if (!artist.empty()) SendPageMessage(L"GotoArtist", {{L"artistid", artist}});
}

// The flag starts as false, so the page is asked for a station without a seed unless the bag turns
// it on. With it on, the current station's id goes along.
void CGui::RadioCreateStation(GuiLib::CPropBag& bag) {
  bool current = false;
  bag.GetBool(L"current", current);
  if (current)
    SendPageMessage(L"CreateStation", {{L"sid", GetStationId()}});
  else
    SendPageMessage(L"CreateStation");
}

void CGui::RadioCustomizeStation(GuiLib::CPropBag&) {
  if (!IsRadioPlaying()) return;
  // The station's name rides inside its id's parameter, as the page reads it.
  CXmlNode message;
  // Built by hand because SendPageMessage() takes a flat list of name and value pairs, which
  // cannot express one parameter nested in another.
  message.SetName(L"command");
  message.SetAttribute(L"name", L"CustomizeStation");
  // The reference points to the "sid" param inside the message tree. The "name" param is added as
  // its child, not as a second entry under "params", and both must be in place before the tree is
  // turned into text.
  CXmlNode& station = message.AddChild(L"params", L"").AddChild(L"param", L"");
  station.SetAttribute(L"name", L"sid").SetAttribute(L"value", GetStationId());
  station.AddChild(L"param", L"").SetAttribute(L"name", L"name").SetAttribute(L"value", GetStationName());
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, false);
}

void CGui::RadioDeleteStation(GuiLib::CPropBag&) {
  if (IsRadioPlaying()) SendPageMessage(L"DeleteStation", {{L"sid", GetStationId()}});
}

void CGui::RadioEditStations(GuiLib::CPropBag&) {
  if (IsRadioPlaying()) SendPageMessage(L"CreateEditStations");
}

// Here the id and the name travel as two flat parameters, unlike the nested form in
// RadioCustomizeStation().
void CGui::RadioSendStationToDevice(GuiLib::CPropBag&) {
  if (IsRadioPlaying())
    SendPageMessage(L"SendStationToDevice", {{L"sid", GetStationId()}, {L"name", GetStationName()}});
}

void CGui::RadioSendStationToFriend(GuiLib::CPropBag&) {
  if (IsRadioPlaying())
    SendPageMessage(L"SendStationToFriend", {{L"sid", GetStationId()}, {L"name", GetStationName()}});
}

void CGui::RadioStationPage(GuiLib::CPropBag&) {
  if (IsRadioPlaying()) SendPageMessage(L"GotoStation", {{L"sid", GetStationId()}});
}

// This command and the four after it have no condition: they are sent with no station playing too.
void CGui::RadioLogin(GuiLib::CPropBag&) { SendPageMessage(L"RadioLogin"); }
void CGui::RadioManageAccount(GuiLib::CPropBag&) { SendPageMessage(L"ManageAccount"); }
void CGui::RadioManageStations(GuiLib::CPropBag&) { SendPageMessage(L"ManageStations"); }
void CGui::RadioMixStations(GuiLib::CPropBag&) { SendPageMessage(L"MixStations"); }
void CGui::RadioSubscribe(GuiLib::CPropBag&) { SendPageMessage(L"Subscribe"); }

// A user level below 1 counts as signed out and leads to the sign-in page; level 1 or above signs
// out. The bag is passed on only to match the handlers' signature.
void CGui::RadioLoginToggle(GuiLib::CPropBag& bag) {
  if (GetUserLevel() < 1) {
    RadioLogin(bag);
    return;
  }
  // The station change is reported before the logout command is added, while the user is still
  // signed in.
  if (IPlayer* player = GetPlayer()) player->ReportStationChange();
  RadioLogout(bag);
}

// Holding Ctrl and Shift while signing out first offers an account reset. The keys are read when
// the handler runs, not taken from the bag.
void CGui::RadioLogout(GuiLib::CPropBag&) {
  if (KeyDown(VK_SHIFT) && KeyDown(VK_CONTROL)) {
    int answer = GuiLib::WhileAPersonAnswers([] {
      return MessageBoxW(nullptr,
                         L"WARNING!!!  THIS COMMAND CANNOT BE UNDONE\nARE YOU SURE YOU WANT TO RESET YOUR ACCOUNT?",
                         L"Reset Account", MB_YESNO | MB_ICONERROR);
    });
    // Only Yes resets, directly on the radio object; RadioResetAccount() goes through a command
    // instead.
    if (answer == IDYES)
      if (IRadio* radio = GetRadio()) radio->ResetAccount();
  }
  // Reached whatever the answer was, so choosing No still signs the user out.
  AddGuiCommand(new lumetra::cmd::CCommandLogout(this));
}

// A reset needs a signed-in user. At level 1 or above the command is added at once; below that the
// same command is held back until sign-in.
void CGui::RadioResetAccount(GuiLib::CPropBag&) {
  if (GetUserLevel() >= 1)
    AddGuiCommand(new lumetra::cmd::CCommandResetAccount(this));
  else
    DeferUntilSignIn(new lumetra::cmd::CCommandResetAccount(this));
}

// Records the station and switches the mode but does not call PlayStation(), as
// CCommandSetStation::Execute() does.
void CGui::RadioSetStation(GuiLib::CPropBag& bag) {
  std::wstring name, id;
  bag.GetString(L"name", name);
  bag.GetString(L"id", id);
  // The handler reads only a name and an id from the bag, so the preset already in force is kept.
  SetStation(name, id, GetStationPreset());
  SetPlayerMode(PLAYER_MODE_RADIO);
}

// Answering the dialog replays the last list entry through CCommandReplay.
void CGui::RadioTimeOutSettings(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandReplay(this)); }

// Binds the names the skin uses to the handlers above. A new handler needs a row here to be
// reachable through this table, and renaming a string breaks the skins that use it.
void CGui::AddRadioSkinCommands() {
  AddSkinCommands({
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

}  // namespace lumetra
