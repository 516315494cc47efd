// The grids' feeders: made over the skin's grids in construction order, unhooked before the job
// manager and the queues stop, deleted after them; and what the feeders ask of the controller.
#include "gui/controller/Gui.h"
#include "gui/controller/GuiCommands.h"
#include "gui/controller/GuiFeederHost.h"
#include "gui/controller/commands/DialogCommands.h"
#include "gui/controller/commands/NowPlayingCommands.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/PortableCommands.h"
#include "gui/controller/commands/RadioTrackCommands.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceLibraryPlaylistFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/LibraryPlaylistFeeder.h"
#include "gui/feeders/PlaylistFeeder.h"
#include "gui/feeders/StationFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "shared/IDeviceMgr.h"
#include "shared/IJukebox.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"

#include <map>

namespace lumetra {
namespace {

// Builds the grid feeders at start-up, takes them down again at shutdown, and turns what they ask
// for into work for the controller. CreateFeeders makes the host, then the feeders that hold a
// pointer to it, then records each feeder in its grid's slot; UnhookFeeders and DeleteFeeders undo
// this in two stages. Requests from a feeder enter through CGuiFeederHost, which either calls the
// controller directly, runs the work on the GUI thread, or wraps it in a command for the GUI,
// query or net queue. The helper here copies a feeder's name and value pairs into the property bag
// that skin events take.
GuiLib::CPropBag BagOf(const SkinBag& values) {
  GuiLib::CPropBag bag;
  for (const auto& [key, value] : values) bag.SetString(key, value);
  return bag;
}

}  // namespace

// The host has to exist first because the feeders are given its raw pointer. A slot whose feeder
// came out null raises that slot's own missingFeeder message, so InitStations runs only when every
// grid has its feeder.
void CGui::CreateFeeders() {
  m_feederHost = std::make_unique<CGuiFeederHost>(this);
  // Finds a grid's control by its skin name with a linear search over the slots; a name that
  // matches no slot gives null.
  auto grids = [this](const std::wstring& name) -> GuiLib::IDatabaseControl* {
    for (const GridSlot& slot : m_grids)
      if (name == slot.grid) return slot.control;
    return nullptr;
  };
  m_feeders = std::make_unique<CFeeders>(m_app, m_feederHost.get(), m_jukebox, m_jobMgr.get(), grids);
  // The slots keep plain pointers for lookup. Ownership stays with m_feeders, so these must be
  // cleared before it is reset.
  m_grids[kNowPlaying].feeder = m_feeders->NowPlaying();
  m_grids[kStations].feeder = m_feeders->Stations();
  m_grids[kDeviceStations].feeder = m_feeders->DeviceStations();
  m_grids[kLibrary].feeder = m_feeders->Library();
  m_grids[kDeviceLibrary].feeder = m_feeders->DeviceLibrary();
  m_grids[kPlaylists].feeder = m_feeders->Playlists();
  m_grids[kDevicePlaylists].feeder = m_feeders->DevicePlaylists();
  m_grids[kTaskList].feeder = m_feeders->TaskList();
  // Checked after all slots are filled and before the stations are initialised, so a missing
  // feeder stops start-up here and not at a later use of the slot.
  for (const GridSlot& slot : m_grids)
    if (!slot.feeder) LUMETRA_THROW_MSG_IN("CGui::CGui", slot.missingFeeder);
  m_feeders->InitStations();
  m_menuFeederSupplier.SetJukebox(m_jukebox);
}

// First stage of the teardown: the feeders are unhooked but stay alive, and the slots still point
// at them until DeleteFeeders. Does nothing if the feeders were never made or are already deleted.
void CGui::UnhookFeeders() {
  if (m_feeders) m_feeders->Unhook();
}

void CGui::DeleteFeeders() {
  // CFeeders deletes them in the reverse of the construction order, the task list last, each
  // detached from its grid first so that no grid holds a feeder that is gone.
  for (GridSlot& slot : m_grids) {
    // the grid lays itself out again while later steps pump messages: it must not reach a
    // feeder that is gone
    if (slot.control) slot.control->SetFeeder(nullptr);
    slot.feeder = nullptr;
  }
  // The feeders go before the host, since they were built with its raw pointer and could otherwise
  // call into a deleted object while being destroyed.
  m_feeders.reset();
  m_feederHost.reset();
}

// ---- the feeders' host

void CGuiFeederHost::OnGuiThread(std::function<void()> work) {
  if (lumetra::thread::IsGuiThread()) {
    work();
    return;
  }
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandGuiWork(m_gui, std::move(work)));
}

IJobHost* CGuiFeederHost::GetJobHost() { return m_gui; }

void CGuiFeederHost::AddGuiCommand(lumetra::cmd::CCommand* command) { m_gui->AddGuiCommand(command); }

void CGuiFeederHost::AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) {
  m_gui->AddQueryCommand(command, replace);
}

int32_t CGuiFeederHost::AddJob(CJob* job) { return m_gui->AddJob(job); }

void CGuiFeederHost::PostSkinEvent(const std::wstring& name, const SkinBag& values) {
  m_gui->PostSkinEvent(name, BagOf(values));
}

// Unlike PostSkinEvent, which passes the name as a separate argument, the name travels inside the
// bag under "fire.event".
void CGuiFeederHost::FireSkinEvent(const std::wstring& name, const SkinBag& values) {
  GuiLib::CPropBag bag = BagOf(values);
  bag.SetString(L"fire.event", name);
  m_gui->FireSkinEvent(bag);
}

// Always queues, even when called on the GUI thread, so the dialog is not opened inside the
// feeder's call. For example, "DeviceStationManagerHelpDiag" is found in the table and queues
// CCommandDeviceStationManagerHelp, while an id not listed queues work that calls OpenDialog with
// that same id.
void CGuiFeederHost::PostDialog(const std::wstring& id) {
  using namespace lumetra::cmd;
  // the feeders name their dialogs; each has its command
  typedef CCommand* (*Make)(CGui*);
  // Built once, on the first call. The makers capture nothing, which is what lets them convert to
  // plain function pointers, so the controller is handed in at each call.
  static const std::map<std::wstring, Make> kDialogs = {
      {L"AddFileSettings", [](CGui* g) -> CCommand* { return new CCommandLibraryScanAddFiles(g, L""); }},
      {L"DeleteRadioTracksSettings", [](CGui* g) -> CCommand* { return new CCommandConfirmDeleteRadioTracks(g, L""); }},
      {L"DeviceStationManagerFullDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceStationManagerFull(g, L""); }},
      {L"DeviceStationManagerHelpDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceStationManagerHelp(g, L""); }},
      {L"DeviceStationManagerSaveDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceStationManagerSave(g, L""); }},
      {L"DeviceLibraryManagerHelpDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceLibraryManagerHelp(g, L""); }},
      {L"DeviceLibraryManagerSaveDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceLibraryManagerSave(g, L""); }},
      {L"DeviceLibraryManagerPortableMustSyncDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceLibraryManagerPortableMustSync(g, L""); }},
      {L"DeviceLibraryManagerWindowsMediaVersionDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceLibraryManagerWindowsMediaVersion(g, L""); }},
      {L"DeviceLibraryManagerConnectFailedDiag",
       [](CGui* g) -> CCommand* { return new CCommandDeviceLibraryManagerConnectFailed(g, L""); }},
  };
  auto known = kDialogs.find(id);
  if (known != kDialogs.end()) {
    m_gui->AddGuiCommand(known->second(m_gui));
    return;
  }
  // The controller pointer and the id are copied into the work because it runs after this call has
  // returned.
  CGui* gui = m_gui;
  gui->AddGuiCommand(new CCommandGuiWork(gui, [gui, id] { gui->OpenDialog(id); }));
}

// Kept out of PostDialog's table because the makers there take only the controller and cannot
// carry the capacity text.
void CGuiFeederHost::ShowDeviceLibraryManagerFull(const std::wstring& capacity) {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandDeviceLibraryManagerFull(m_gui, capacity));
}

void CGuiFeederHost::PostPlaylistMetrics() {
  // The local copy keeps the host itself out of the capture: queued work then depends on the
  // controller alone, not on this object, which DeleteFeeders destroys. The other OnGuiThread
  // callers do the same.
  CGui* gui = m_gui;
  OnGuiThread([gui] { gui->PostPlaylistMetrics(); });
}

void CGuiFeederHost::PostPlaylistChange(const std::wstring& name) {
  CGui* gui = m_gui;
  OnGuiThread([gui, name] { gui->PostPlaylistChange(name); });
}

// Runs at once on the calling thread, without a queue, and does nothing when there are no feeders.
void CGuiFeederHost::RefreshPlaylistsGrid() {
  if (CFeeders* feeders = m_gui->GetFeeders()) feeders->Playlists()->RefreshFull();
}

void CGuiFeederHost::SetPlayerMode(int mode) {
  CGui* gui = m_gui;
  OnGuiThread([gui, mode] { gui->SetPlayerMode(mode); });
}

bool CGuiFeederHost::IsRadioPlaying() { return m_gui->IsRadioPlaying(); }

void CGuiFeederHost::PlayUrls(const std::vector<std::wstring>& urls) {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandAddAndPlay(m_gui, urls, false));
}

void CGuiFeederHost::EnqueueUrls(const std::vector<std::wstring>& urls) {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandAdd(m_gui, urls));
}

// The order matters: clearing after the add would throw away the new tracks too. The urls are
// handed on in the order given.
void CGuiFeederHost::ShufflePlayUrls(const std::vector<std::wstring>& urls) {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandStop(m_gui));
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandClearPlaylist(m_gui));
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandAdd(m_gui, urls));
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandPlay(m_gui));
}

void CGuiFeederHost::AddAndPlay(const std::wstring& path, bool clear) {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandAddAndPlay(m_gui, path, clear));
}

// The page message is sent directly and the player's stop is queued after it. SendPageCommand
// holds the message back until the page is ready and drops it for a user level below 1; the stop
// is queued in either case.
void CGuiFeederHost::StopAndNotifyPage() {
  m_gui->SendPageCommand(CGui::PageMessageText(L"Stop"), false, true, false);
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandStop(m_gui));
}

void CGuiFeederHost::PlayAtIndex(int index) {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandSetCurrent(m_gui, index));
  GuiLib::CPropBag bag;
  m_gui->PlayerPlay(bag);
}

void CGuiFeederHost::DeleteSelectedPlaylistTracks() {
  m_gui->AddGuiCommand(new lumetra::cmd::CCommandDeleteSelectedPlaylistTracks(m_gui));
}

// Walks the playlist and takes the first entry with this url. With urls A, B, A rated 3, 5, 4,
// asking for A gives 3. No playlist or no match gives 0, which a caller cannot tell from a stored
// rating of 0.
int CGuiFeederHost::GetTrackRating(const std::wstring& url) {
  IPlaylist* playlist = m_gui->GetPlaylist();
  int count = playlist ? playlist->GetCount(true) : 0;
  for (int i = 0; i < count; ++i) {
    IMedia* media = playlist->GetMedia(i);
    if (media && media->GetUrl() == url) return lumetra::str::ToInt(media->GetAttribute(L"TRACK_RATING", 0));
  }
  return 0;
}

void CGuiFeederHost::ScanAddFiles() { PostDialog(L"AddFileSettings"); }

void CGuiFeederHost::ConfirmDeleteRadioTracks() { PostDialog(L"DeleteRadioTracksSettings"); }

// Goes to the net queue, so the answer comes later; the caller's share of done moves into the
// command. Without feeders the command receives a null feeder.
void CGuiFeederHost::ShowSavedRadioTracksOnPortable(std::shared_ptr<CCompletion> done) {
  CFeeders* feeders = m_gui->GetFeeders();
  CDeviceLibraryFeeder* feeder = feeders ? feeders->DeviceLibrary() : nullptr;
  m_gui->AddNetCommand(new lumetra::cmd::CCommandGetSavedRadioTracksOnPortable(m_gui, feeder, std::move(done)));
}

void CGuiFeederHost::CopySavedRadioTrackToPortable(const std::wstring& url) {
  // The track id is read from the url's "tid" argument, so a url carrying tid=42 queues the copy
  // of track 42.
  int trackId = lumetra::str::ToInt(lumetra::str::GetUrlArg(url, L"tid"));
  m_gui->AddNetCommand(new lumetra::cmd::CCommandCopySavedRadioTrackToPortable(m_gui, trackId));
}

// The device manager and the connected device are looked up now, when the command is queued, and
// not when it runs; both are null without feeders. The url goes along with the id parsed from it.
void CGuiFeederHost::RemoveRadioTrackFromPortable(const std::wstring& url) {
  CFeeders* feeders = m_gui->GetFeeders();
  IDeviceMgr* mgr = feeders ? feeders->DeviceMgr() : nullptr;
  CMtpDevice* device = feeders ? feeders->ConnectedDevice() : nullptr;
  int trackId = lumetra::str::ToInt(lumetra::str::GetUrlArg(url, L"tid"));
  m_gui->AddNetCommand(new lumetra::cmd::CCommandRemoveRadioTrackFromPortable(m_gui, trackId, mgr, device, url));
}

void CGuiFeederHost::FireDeviceConnectionEvent(bool connected) {
  CGui* gui = m_gui;
  OnGuiThread([gui, connected] { gui->FireDeviceConnectionEvent(connected); });
}

int CGuiFeederHost::GetUserLevel() { return m_gui->GetUserLevel(); }

std::wstring CGuiFeederHost::GetUserName() { return m_gui->GetUserName(); }

CFeeders* CGuiFeederHost::GetFeeders() { return m_gui->GetFeeders(); }

}  // namespace lumetra
