// The player's and the now-playing list's skin commands, and what the other families read of the
// list and its entries.
#include "gui/controller/Gui.h"

#include "gui/controller/SkinCommandBag.h"
#include "gui/controller/commands/NowPlayingCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/RadioTrackCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "shared/IEffects.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <list>

namespace lumetra {

using namespace lumetra::skinbag;

// ---- player

void CGui::PlayerEqualizer(GuiLib::CPropBag& bag) {
  // A missing player or equalizer throws here, while most player commands below pass over a
  // missing player in silence.
  IPlayer* player = GetPlayer();
  if (!player) LUMETRA_THROW_MSG_IN("CGui::PlayerEqualizer", L"bad player ptr.");
  IEqualizer* equalizer = player->GetEqualizer();
  if (!equalizer) LUMETRA_THROW_MSG_IN("CGui::PlayerEqualizer", L"bad eq. ptr.");
  // The skin says "on" and the equalizer takes the opposite, a bypass. A missing attribute means
  // on, so the bypass is then lifted.
  equalizer->SetBypass(!Bool(bag, L"on", true));
}

void CGui::PlayerMute(GuiLib::CPropBag& bag) {
  bool mute = Bool(bag, L"mute");
  // The page hears of the change even when there is no player, and as "true" or "false", not in
  // the skin's "T" form.
  SendPageMessage(L"Mute", {{L"value", mute ? L"true" : L"false"}});
  if (IPlayer* player = GetPlayer()) player->SetMute(mute);
}

void CGui::PlayerPlay(GuiLib::CPropBag&) {
  // When ShowSupportMenu answers true, the press of Play is used up and nothing is played.
  // PlayerPause has the same rule.
  if (ShowSupportMenu()) return;
  IPlayer* player = GetPlayer();
  int state = player ? player->GetPlayState() : 0;
  // No player, a stopped one and play state -1 all count as stopped. The 0 that state gets without
  // a player has no effect, because the first test already decides.
  bool stopped = !player || player->IsStopped() || state == -1;
  // The plain play command serves all but one case: it runs when the player is not stopped, in
  // either mode, and when it is stopped in local mode. A stopped radio has to set its station
  // again, which the lines below do.
  if (!stopped || !IsRadioMode()) {
    AddGuiCommand(new lumetra::cmd::CCommandPlay(this));
    return;
  }
  // A user level below 1 cannot start a station, so the command ends without a message.
  if (GetUserLevel() < 1) return;
  // Sets the station already selected once more from its stored name, id and preset, then tells
  // the page the same id so that it shows the station being started.
  AddGuiCommand(new lumetra::cmd::CCommandSetStation(this, GetStationName(), GetStationId(), GetStationPreset()));
  SendPageMessage(L"OnChangeStation", {{L"sid", GetStationId()}});
}

void CGui::PlayerPause(GuiLib::CPropBag&) {
  if (ShowSupportMenu()) return;
  AddGuiCommand(new lumetra::cmd::CCommandPause(this));
}

void CGui::PlayerNext(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandNext(this)); }

void CGui::PlayerNextVis(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandNextVis(this)); }

void CGui::PlayerPrev(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandPrev(this)); }

void CGui::PlayerPrevVis(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandPrevVis(this)); }

void CGui::PlayerRate(GuiLib::CPropBag& bag) {
  if (!IsRadioPlaying()) return;
  IPlayer* player = GetPlayer();
  // Without an "index" the current entry is rated. With no player either, the index is -1, which
  // EntryAt also reads as the current entry.
  int index = Int(bag, L"index", player ? player->GetCurrentIndex() : -1);
  // The save gets the same bag and so reads the same "index" and "rating". A rating above 0 keeps
  // PlayerSave from posting its own event to the skin.
  if (Bool(bag, L"save") && MaySaveRadioTracks()) PlayerSave(bag);
  AddNetCommand(new lumetra::cmd::CCommandRateTrack(this, Text(bag, L"type", L"track"), Int(bag, L"rating"), index));
}

// The dialog's answer carries the same attributes as PlayerRate, so it is handled as a rating.
void CGui::FavTrackSettings(GuiLib::CPropBag& bag) { PlayerRate(bag); }

void CGui::PlayerRateSelected(GuiLib::CPropBag& bag) {
  IPlayer* player = GetPlayer();
  IPlaylist* playlist = GetPlaylist();
  // Asks for radio mode only, not for a radio that is playing as PlayerRate does, so marked
  // entries can also be rated while the station is stopped.
  if (!IsRadioMode() || !player || !playlist) return;
  std::wstring type = Text(bag, L"type", L"track");
  int rating = Int(bag, L"rating");
  // never past the current entry: what follows has not been heard yet
  int last = std::min(player->GetCurrentIndex(), playlist->GetCount(true) - 1);
  // With the current index 3 and 10 visible entries, last is the smaller of 3 and 9, and entries 0
  // to 3 are looked at. A current index of -1 or an empty list runs the loop zero times.
  for (int i = 0; i <= last; ++i) {
    IMedia* media = playlist->GetMedia(i);
    // Each marked entry gets its own command with its own index, and entries without a mark are
    // passed over.
    if (media && media->GetMark()) AddNetCommand(new lumetra::cmd::CCommandRateTrack(this, type, rating, i));
  }
}

void CGui::PlayerSave(GuiLib::CPropBag& bag) {
  // The right to save is tested here again although PlayerRate has tested it, because the skin can
  // also run PlayerSave directly.
  if (!IsRadioPlaying() || !MaySaveRadioTracks()) return;
  IPlayer* player = GetPlayer();
  IPlaylist* playlist = GetPlaylist();
  int index = Int(bag, L"index", -1);
  IMedia* media = player ? player->GetCurrentMedia() : nullptr;
  // An index inside the visible list replaces the current entry. Any other leaves it in place:
  // with 5 entries, index 7 or the fallback -1 saves what is playing now.
  if (playlist && index >= 0 && index < playlist->GetCount(true)) media = playlist->GetMedia(index);
  CSafeMediaPtr held(media);
  AddNetCommand(new lumetra::cmd::CCommandSaveRadioTrack(this, media));
  // The event is for a plain save. When a rating above 0 comes along, as from PlayerRate, it is
  // not posted.
  if (Int(bag, L"rating") <= 0) PostSkinEvent(L"OnLibrarySaveRadioSong");
}

void CGui::PlayerVolume(GuiLib::CPropBag& bag) {
  // The skin gives percent and the command takes a fraction, so 75 becomes 0.75. A missing
  // attribute reads as 0, which is silence.
  AddGuiCommand(new lumetra::cmd::CCommandSetVolume(this, Real(bag, L"volume") / 100.0));
}

void CGui::PlayerSetMode(GuiLib::CPropBag& bag) {
  // Only the exact text "radio" chooses radio mode. A missing or any other "mode" chooses local.
  SetPlayerMode(Text(bag, L"mode") == L"radio" ? PLAYER_MODE_RADIO : PLAYER_MODE_LOCAL);
}

// ---- the now-playing list

namespace {

// One address for each visible entry, in list order. An entry without media gives an empty string
// and is not skipped, so positions still match the list. A null playlist gives an empty vector,
// which PlaylistSaveAs and PlaylistRename rely on.
std::vector<std::wstring> VisibleUrls(IPlaylist* playlist) {
  std::vector<std::wstring> urls;
  int count = playlist ? playlist->GetCount(true) : 0;
  for (int i = 0; i < count; ++i) {
    IMedia* media = playlist->GetMedia(i);
    urls.push_back(media ? media->GetUrl() : std::wstring());
  }
  return urls;
}

}  // namespace

// Three playlist commands share this handler. Their rows keep the names in the table, and so in
// GetSkinCommandNames, while running them changes nothing.
void CGui::PlaylistNoEffect(GuiLib::CPropBag&) {}

void CGui::PlaylistClear(GuiLib::CPropBag&) {
  // In radio mode the list is left alone and no metrics are posted.
  if (IsRadioMode()) return;
  AddGuiCommand(new lumetra::cmd::CCommandClearPlaylist(this));
  PostPlaylistMetrics();
}

void CGui::PlaylistCurrent(GuiLib::CPropBag&) {
  // The mode changes before the grid is looked up, so the refresh runs in local mode. If the grid
  // is missing, the throw comes after the mode has already changed.
  SetPlayerMode(PLAYER_MODE_LOCAL);
  GuiLib::IDatabaseControl* grid = GetGrid(kNowPlaying);
  if (!grid) LUMETRA_THROW_MSG_IN("CGui::PlaylistCurrent", L"bad playlist control ptr.");
  grid->Refresh();
  PostPlaylistMetrics();
}

void CGui::PlaylistDelete(GuiLib::CPropBag&) {
  AddGuiCommand(new lumetra::cmd::CCommandDeleteSelectedPlaylistTracks(this));
}

void CGui::PlaylistPlaySelected(GuiLib::CPropBag& bag) {
  // Row 0 is played when nothing is selected or the feeder is of another class. Of several
  // selected rows, the first one the feeder lists is taken.
  int first = 0;
  if (auto* feeder = dynamic_cast<CPlaylistFeeder*>(GetFeeder(kNowPlaying))) {
    std::vector<int> rows = feeder->GetSelectedRows();
    if (!rows.empty()) first = rows.front();
  }
  // The index goes into a copy, so the caller's bag stays as it was.
  GuiLib::CPropBag copy = bag;
  copy.SetInt(L"index", first);
  // Must come before PlayerPlay, so that the change of entry is queued ahead of the play command.
  // PlayerPlay does not read its bag, so the index takes effect only through this call.
  PostSetCurrent(copy);
  PlayerPlay(copy);
}

void CGui::PlaylistRename(GuiLib::CPropBag& bag) {
  auto* library = dynamic_cast<CDatabaseControlFeeder*>(GetFeeder(kLibrary));
  if (!library) return;
  // The addresses are gathered now, so the command works with the list as it stood when the skin
  // asked, whatever changes before it runs.
  AddQueryCommand(
      new lumetra::cmd::CCommandPlaylistRename(library, Text(bag, L"fromplaylist"), Text(bag, L"toplaylist"),
                                               VisibleUrls(GetPlaylist()), Bool(bag, L"force")),
      false);
}

void CGui::PlaylistRepeat(GuiLib::CPropBag& bag) {
  AddGuiCommand(new lumetra::cmd::CCommandRepeat(this, Bool(bag, L"repeat")));
}

void CGui::PlaylistSave(GuiLib::CPropBag& bag) {
  if (IsRadioMode()) return;
  IPlaylist* playlist = GetPlaylist();
  std::wstring name = Text(bag, L"playlist");
  // An empty list or an empty name saves nothing and refreshes nothing.
  if (!playlist || playlist->GetCount(true) <= 0 || name.empty()) return;
  if (auto* playlists = dynamic_cast<CLibraryPlaylistFeeder*>(GetFeeder(kPlaylists)))
    playlists->SavePlaylist(name, VisibleUrls(playlist), Bool(bag, L"force"));
  // the library or playlists view the user last saw shows the new list too
  RefreshLastLibraryView();
}

void CGui::PlaylistSaveAs(GuiLib::CPropBag& bag) {
  if (IsRadioMode()) return;
  // Unlike PlaylistSave, this leaves the name and the number of entries to SavePlaylist, so an
  // empty name or list gets there too.
  if (auto* playlists = dynamic_cast<CLibraryPlaylistFeeder*>(GetFeeder(kPlaylists)))
    playlists->SavePlaylist(Text(bag, L"playlist"), VisibleUrls(GetPlaylist()), Bool(bag, L"force"));
  // Runs whether or not there was a playlist feeder to save with.
  RefreshLastLibraryView();
}

void CGui::PlaylistSendToDevice(GuiLib::CPropBag&) {
  if (!m_app) LUMETRA_THROW_MSG_IN("CGui::PlaylistSendToDevice", L"bad app ptr.");
  IPlayer* player = GetPlayer();
  // Takes the player's local playlist and not the current one, so in radio mode too it is the
  // local list that goes to the device.
  IPlaylist* local = player ? player->GetLocalPlaylist() : nullptr;
  std::list<std::wstring> urls;
  if (local) local->GetUrls(urls);
  // The addresses enter the device library by the same feeder call as items dropped on its grid.
  if (GuiLib::IDatabaseControlFeeder* device = GetFeeder(kDeviceLibrary))
    device->DroppedDbRequestItems(0, 0, std::vector<std::wstring>(urls.begin(), urls.end()));
  // The skin is told to show the device library even when the list was empty or no feeder took it.
  PostSkinEvent(L"OnGotoDeviceLibrary");
}

void CGui::PlaylistShuffle(GuiLib::CPropBag&) {
  if (IsRadioMode()) return;
  // Shuffles at once on the playlist itself, without a queued command, and only outside radio
  // mode.
  if (IPlaylist* playlist = GetPlaylist()) playlist->Shuffle();
}

// ---- shared with the other families

void CGui::PostSetCurrent(GuiLib::CPropBag& bag) {
  int index = 0;
  // Without an "index" nothing is queued and the current entry stays.
  if (bag.GetInt(L"index", index)) AddGuiCommand(new lumetra::cmd::CCommandSetCurrent(this, index));
}

// The first marked entry in list order wins, so with entries 2 and 5 marked the result is entry 2.
// With no mark it is the player's current entry. Without a playlist the result is null, even if
// the player has an entry.
IMedia* CGui::GetSelectedOrCurrentMedia() {
  IPlaylist* playlist = GetPlaylist();
  if (!playlist) return nullptr;
  for (int i = 0, n = playlist->GetCount(true); i < n; ++i) {
    IMedia* media = playlist->GetMedia(i);
    if (media && media->GetMark()) return media;
  }
  IPlayer* player = GetPlayer();
  return player ? player->GetCurrentMedia() : nullptr;
}

namespace {

// The entry at the index of the current playlist, -1 the player's current one; null outside it.
IMedia* EntryAt(CGui* gui, int index) {
  // Must come before the range test, which would otherwise turn -1 away as negative.
  if (index == -1) {
    IPlayer* player = gui->GetPlayer();
    return player ? player->GetCurrentMedia() : nullptr;
  }
  IPlaylist* playlist = gui->GetPlaylist();
  // The index counts visible entries, so it must be below GetCount(true). With 5 entries, 0 to 4
  // are good.
  if (!playlist || index < 0 || index >= playlist->GetCount(true)) return nullptr;
  return playlist->GetMedia(index);
}

// Attributes are stored as text, so each number goes through ToInt.
int IntAttribute(IMedia* media, const wchar_t* name) { return lumetra::str::ToInt(media->GetAttribute(name, 0)); }

}  // namespace

// On false the caller's rating is untouched and must not be read as filled. On true the fields
// come from the entry, except the station id.
bool CGui::GetTrackAttributes(int index, TrackRating& rating) {
  IMedia* media = EntryAt(this, index);
  if (!media) return false;
  rating.artistid = IntAttribute(media, L"ARTIST_ID");
  rating.songid = IntAttribute(media, L"SONG_ID");
  rating.pid = IntAttribute(media, L"PERFORMANCE_ID");
  rating.tid = IntAttribute(media, L"TRACK_ID");
  rating.fid = IntAttribute(media, L"FILE_ID");
  rating.rating = IntAttribute(media, L"TRACK_RATING");
  rating.artist = media->GetAttribute(L"ARTIST_NAME", 0);
  rating.title = media->GetAttribute(L"TITLE", 0);
  IRadio* radio = GetRadio();
  // The id is that of the radio's present station, whichever entry was asked for, and empty when
  // there is no radio.
  rating.sid = radio ? radio->GetStationID() : L"";
  return true;
}

// The same lookup and station rule as GetTrackAttributes, but with the artist's rating from
// ARTIST_RATING, not the track's.
bool CGui::GetArtistRatingAttributes(int index, ArtistRating& rating) {
  IMedia* media = EntryAt(this, index);
  if (!media) return false;
  rating.artistid = IntAttribute(media, L"ARTIST_ID");
  rating.rating = IntAttribute(media, L"ARTIST_RATING");
  rating.artist = media->GetAttribute(L"ARTIST_NAME", 0);
  IRadio* radio = GetRadio();
  rating.sid = radio ? radio->GetStationID() : L"";
  return true;
}

// Writes the rating as text into the same attribute that GetTrackAttributes reads back, so the two
// must keep one name. An index without an entry changes nothing.
void CGui::SetTrackRatingAttribute(int index, int rating) {
  if (IMedia* media = EntryAt(this, index)) media->SetAttribute(L"TRACK_RATING", std::to_wstring(rating), 0);
}

// FavTrackSettings has its own row although it only calls PlayerRate, and PlaylistAdd,
// PlaylistCreate and PlaylistTransfer all point to PlaylistNoEffect. A handler may thus have
// several names, but a name has one handler.
void CGui::AddPlayerSkinCommands() {
  AddSkinCommands({
      {L"PlayerEqualizer", &CGui::PlayerEqualizer},
      {L"PlayerMute", &CGui::PlayerMute},
      {L"PlayerNext", &CGui::PlayerNext},
      {L"PlayerNextVis", &CGui::PlayerNextVis},
      {L"PlayerPrev", &CGui::PlayerPrev},
      {L"PlayerPrevVis", &CGui::PlayerPrevVis},
      {L"PlayerPause", &CGui::PlayerPause},
      {L"PlayerPlay", &CGui::PlayerPlay},
      {L"PlayerRate", &CGui::PlayerRate},
      {L"PlayerRateSelected", &CGui::PlayerRateSelected},
      {L"PlayerSave", &CGui::PlayerSave},
      {L"PlayerSetMode", &CGui::PlayerSetMode},
      {L"PlayerVolume", &CGui::PlayerVolume},
      {L"FavTrackSettings", &CGui::FavTrackSettings},
      {L"PlaylistAdd", &CGui::PlaylistNoEffect},
      {L"PlaylistCreate", &CGui::PlaylistNoEffect},
      {L"PlaylistTransfer", &CGui::PlaylistNoEffect},
      {L"PlaylistClear", &CGui::PlaylistClear},
      {L"PlaylistCurrent", &CGui::PlaylistCurrent},
      {L"PlaylistDelete", &CGui::PlaylistDelete},
      {L"PlaylistPlaySelected", &CGui::PlaylistPlaySelected},
      {L"PlaylistRename", &CGui::PlaylistRename},
      {L"PlaylistRepeat", &CGui::PlaylistRepeat},
      {L"PlaylistSave", &CGui::PlaylistSave},
      {L"PlaylistSaveAs", &CGui::PlaylistSaveAs},
      {L"PlaylistSendToDevice", &CGui::PlaylistSendToDevice},
      {L"PlaylistShuffle", &CGui::PlaylistShuffle},
  });
}

}  // namespace lumetra
