// CGui: the program's user interface. It owns the skin application, the "gui", "net" and
// "query" queues, the message window "gui.msgwnd" with the player timer (100) and the job timer
// (101), the main browser, the feeders of the skin's grids and the job manager; it turns the
// player's, playlists', radio client's, libraries' and browser's events into skin events, page
// messages and commands, and runs the shutdown sequence.
#pragma once

#include "gui/controller/PersistentDataStore.h"
#include "gui/feeders/FeederSupplier.h"
#include "gui/guilib/base/PropBag.h"
#include "gui/jobs/IJobHost.h"
#include "shared/IGui.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.thread.h"

#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CXmlNode;

namespace GuiLib {
class CGuiNode;
class CW32AppGui;
class IDatabaseControl;
class IDatabaseControlFeeder;
class ISliderControl;
class IChildWndControl;
}  // namespace GuiLib

namespace lumetra {

class CFeeders;
class CGui;
class CGuiFeederHost;
class CJob;
class CJobMgr;
class CSeekListener;
class IBrowser;
class IDeviceMgr;
class ILibrary;
class IMedia;
class IMediaHelper;
class IPlayer;
class IPlaylist;
class IRadio;
struct ArtistRating;
struct TrackRating;

// The tray program: true when its window is there (it runs); StartTrayProgram starts the one
// of the folder (the program folder) with no arguments, false with the system's reason when it
// cannot be started.
bool IsTrayProgramRunning();
bool StartTrayProgram(const std::wstring& folder, std::wstring& reason);

// The settings window's toggles and the user settings they stand for: the skin's variable
// (without ".BoolVar", as the answer's attribute), the setting, and the value its readers take
// while it was never written.
struct SettingShown {
  const wchar_t* variable;
  const wchar_t* setting;
  bool unset;
};
extern const SettingShown kSettingsShown[7];

// The thread that cancels the jobs of an accepted shutdown, then hands the rest back to the
// GUI thread.
class CShutdownTask : public lumetra::thread::CThreadTask {
public:
  CShutdownTask(CGui* gui, const GuiLib::CPropBag& bag);
  ~CShutdownTask() override;

protected:
  void Init() override {}
  void Run() override;
  void Quit() override {}

private:
  CGui* m_gui;
  GuiLib::CPropBag m_bag;
};

class CGui : public IGui, public IJobHost {
public:
  typedef void (CGui::*SkinCommand)(GuiLib::CPropBag& bag);

  // Runs on the thread that becomes the GUI thread; throws lumetra::err::CException when a part
  // the user interface needs is missing (what was built is taken down again).
  CGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile);
  ~CGui() override;
  CGui(const CGui&) = delete;
  CGui& operator=(const CGui&) = delete;

  // IGui
  void AddGuiCommand(lumetra::cmd::CCommand* command) override;
  void AddNetCommand(lumetra::cmd::CCommand* command) override;
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override;
  // Ends on "LumetraShutdownMessage" (to the message window, any window of the thread or the
  // thread itself), Ctrl-C or SIGTERM; returns the exit code.
  int Run() override;

  // Accessors of the commands and feeders.
  IApp* GetApp() const { return m_app; }
  IJukebox* GetJukebox() const { return m_jukebox; }
  IPlayer* GetPlayer() const;
  IPlaylist* GetPlaylist() const;
  ILibrary* GetLibrary() const;
  ILibrary* GetDeviceLibrary() const;
  IRadio* GetRadio() const;
  IMediaHelper* GetMediaHelper() const { return m_mediaHelper.get(); }
  IBrowser* GetBrowser() const { return m_browser; }
  CJobMgr* GetJobMgr() const { return m_jobMgr.get(); }
  GuiLib::CW32AppGui* GetSkin() const { return m_skin.get(); }
  const std::wstring& GetSkinFile() const { return m_skinFile; }
  std::wstring GetUserName() const;
  int GetUserLevel() const { return m_userLevel.load(); }
  // The one gate of saving a radio track, from the player's buttons or from a drag.
  bool MaySaveRadioTracks() const { return GetUserLevel() >= 10; }
  // From any thread; a level of 1 or more runs what waited for a sign-in.
  void SetUserLevel(int level);
  bool IsSliderFollowing() const { return m_sliderFollowsPlayback.load(); }
  void SetSliderFollowsPlayback(bool follows) { m_sliderFollowsPlayback = follows; }
  std::wstring GetStationName() const;
  std::wstring GetStationId() const;
  std::wstring GetStationPreset() const;
  void SetStation(const std::wstring& name, const std::wstring& id, const std::wstring& preset);
  const std::wstring& GetMainWindowTitle() const { return m_mainWindowTitle; }
  HWND GetMessageWindow() const { return m_window; }

  // The skin file to load: the given one, the user's and the machine's "gui.skin", the
  // application folder's default skin, the program folder's and the "skins" variable's Slate.
  std::wstring ChooseSkinFile();
  // The same choice from the given file and the program folder; the steps go to log.
  static std::wstring ChooseSkinFile(IApp* app, const std::wstring& given, const std::wstring& programFolder,
                                     const std::function<void(const std::wstring&)>& log);

  // Jobs: handed to the job manager with the creator's reference; the job timer starts.
  virtual int32_t AddJob(CJob* job);
  // From any thread: the timer is started on the GUI thread.
  void StartJobTimer();
  void UpdateJobProgress();
  bool IsJobTimerRunning();
  unsigned GetIdleTimeSecs();

  // Skin events: posted (run later on the GUI thread, in posting order) or, on the GUI thread,
  // fired at once through the skin application's event receiver.
  void PostSkinEvent(const std::wstring& name, const GuiLib::CPropBag& attributes);
  // IJobHost: the jobs' events, from any thread.
  void PostSkinEvent(const std::wstring& name) override;
  // What the user is told of playing: "OnPlayerError" with its message.
  void PostPlayerMessage(const std::wstring& text);
  virtual void FireSkinEvent(GuiLib::CPropBag& bag);
  // A bag handed to the skin application's action receiver (dialogs write "return.value").
  void SendSkinAction(GuiLib::CPropBag& bag);
  // Opens a skin dialog modally; the answer, if any, is "return.value" in the bag.
  virtual void ShowDialog(GuiLib::CPropBag& bag);
  void Log(const std::wstring& line);

  // Page messages (the service page in the main browser; GuiPage.cpp). Nothing reaches a
  // document that is not the service's own.
  // A page command (or another element) named so, with a "params" child of "param" elements
  // when there are parameters; SendPageMessage sends it.
  static std::wstring PageMessageText(const std::wstring& name,
                                      const std::vector<std::pair<std::wstring, std::wstring>>& params = {},
                                      const wchar_t* element = L"command");
  void SendPageMessage(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params = {},
                       const wchar_t* element = L"command");
  virtual void SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force);
  void SendPageCommandWithResult(const std::wstring& text);
  void AddTrackParams(IMedia* media, CXmlNode* message);
  // Sends what was held back and takes the page as ready from now on; a listener name that is
  // not a plain script identifier is not taken.
  void SetPageReady(const std::wstring& listener);
  static bool IsPlainIdentifier(const std::wstring& name);

  // ---- the page bridge: the page's requests and the answers of its calls (GuiWebRequests.cpp)
  // A request's parameters in document order; "the first parameter" is the front one.
  typedef std::vector<std::pair<std::wstring, std::wstring>> WebParams;
  // A request handler: (result out, the request's raw text, its parsed tree) -> the result.
  typedef std::wstring (CGui::*WebRequest)(std::wstring& result, const std::wstring& text,
                                           const GuiLib::CGuiNode* tree);
  struct WebRequestEntry {
    WebRequest handler;
    bool onGuiThread;  // it touches the player, a playlist, the jobs, a timer or the skin
    // What the page's call gets at once when the request runs later, on the GUI thread; null
    // for nothing.
    std::wstring (*answer)(const std::wstring& text);
    bool callsService = false;  // it makes requests to the service: their rate is bounded
  };
  // The page's requests that make service calls pass at most kPageServiceBurst at once and
  // kPageServiceRate a second after that. A sign-in makes several: one that is queued or
  // running stands for the next ones, and the last one for its repeats (the same account, user
  // and token) until the page makes a request of another kind; a sign-in of another account or
  // user than the last passes at most kAccountSwitchBurst at once and one each
  // kAccountSwitchSecs after that. What is refused is answered empty and counted in one log
  // line a second.
  static constexpr int kPageServiceBurst = 10;
  static constexpr int kPageServiceRate = 5;
  static constexpr int kAccountSwitchBurst = 3;
  static constexpr int kAccountSwitchSecs = 10;
  // Whether the page's request may run; every request the page makes counts, those that make
  // service calls (callsService) are bounded.
  bool AdmitPageRequest(const std::wstring& name, const WebParams& params, bool callsService);
  void EndSignIn();
  void BuildWebRequestTable();
  // The browser's thread; answers nothing unless the shown document is the service's own.
  void BrowserEventOnCallFromWebPage(std::wstring& text);
  std::wstring WebProcessReturnCode(const std::wstring& result, const std::wstring& type);
  void BrowserEventOnCallToWebPageWithResult(const std::wstring& argument, const std::wstring& result,
                                             const std::wstring& language);
  // A request run on the GUI thread from its own copy of the text; an "async" one's result goes
  // to the page's listener.
  void RunWebRequest(const std::wstring& name, const std::wstring& text, const std::wstring& type);
  // The page's requests waiting on the "gui" queue (each counts itself while it is there).
  void CountQueuedWebRequest(int change) { m_queuedWebRequests += change; }
  // Whether the document the main browser shows came from the service's web host, on the web
  // player's scheme or https.
  bool IsServiceDocument();
  static const GuiLib::CGuiNode* FindXmlNode(const GuiLib::CGuiNode* tree, const std::wstring& name);
  static void FindXmlParam(WebParams& params, const GuiLib::CGuiNode* tree);
  std::wstring WebBanCurrentArtist(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebLog(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebLogQoSEvent(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebPlay(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebSetStation(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebSetView(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnAdDismiss(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnAddToFavorites(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnLogin(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnLogout(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnNowPlayingView(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnPreferredSize(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnReauthorizeToken(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnRemoveFromFavorites(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnNewJukeboxVersion(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnWebUIReady(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  std::wstring WebOnDeviceId(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree);
  // The saved radio tracks kept on the portable are fetched on the "net" queue.
  void ShowSavedRadioTracksOnPortable();
  bool CanAddArtists() const { return m_canAddArtists.load(); }
  std::wstring GetPageVersion() const;
  // ---- end of the page bridge

  // ---- the feedback report and the support menu (GuiSupport.cpp)
  void AddSupportSkinCommands();
  void BrowserSendFeedback(GuiLib::CPropBag& bag);
  // The command line's feedback: the report without the logs.
  void RunFeedbackCommand(const std::wstring& text);
  // The text the service page forwards: the user's lines, then the program's, the machine's
  // and the installation's ids and, in radio mode, the station and the playing track.
  std::wstring FeedbackReport(const std::wstring& text, const std::wstring& installationId);
  // Only while the right-hand Ctrl, Shift and Alt keys are held: shows the support menu, runs
  // the item chosen and answers true.
  bool ShowSupportMenu();
  void RunSupportMenuItem(UINT id);
  // ---- end of the feedback report and the support menu

  // Start-up (GuiSkin.cpp).
  void LoadSkin();
  void LoadTimingSettings();
  void PlaylistLoadDefault();
  void AddStartUpSkinCommands();
  void PlaylistSaveDefault(GuiLib::CPropBag& bag);
  void ShowTaskManager(bool show);
  bool IsTaskManagerShown() const { return m_taskManagerShown; }
  void PostJobStatus();
  void PostPlaylistChange(const std::wstring& name);
  void PostPlaylistMetrics();

  // The skin command table (SkinCommandTable.cpp). Each family adds its rows from the end of
  // the file that holds their handlers.
  void BuildSkinCommandTable();
  // A family's rows, each name to its handler; a name that has a row already throws.
  void AddSkinCommands(std::initializer_list<std::pair<const wchar_t*, SkinCommand>> rows);
  void GuiEventOnExecuteCommand(const std::wstring& name, GuiLib::CPropBag& bag);
  // The names the table holds, in its order.
  std::vector<std::wstring> GetSkinCommandNames() const;

  // The player's and the now-playing list's commands (SkinCommandsPlayer.cpp).
  void AddPlayerSkinCommands();
  void PlayerEqualizer(GuiLib::CPropBag& bag);
  void PlayerMute(GuiLib::CPropBag& bag);
  void PlayerPlay(GuiLib::CPropBag& bag);
  void PlayerPause(GuiLib::CPropBag& bag);
  void PlayerNext(GuiLib::CPropBag& bag);
  void PlayerNextVis(GuiLib::CPropBag& bag);
  void PlayerPrev(GuiLib::CPropBag& bag);
  void PlayerPrevVis(GuiLib::CPropBag& bag);
  void PlayerRate(GuiLib::CPropBag& bag);
  void PlayerRateSelected(GuiLib::CPropBag& bag);
  void PlayerSave(GuiLib::CPropBag& bag);
  void PlayerVolume(GuiLib::CPropBag& bag);
  void PlayerSetMode(GuiLib::CPropBag& bag);
  void FavTrackSettings(GuiLib::CPropBag& bag);
  void PlaylistNoEffect(GuiLib::CPropBag& bag);
  void PlaylistClear(GuiLib::CPropBag& bag);
  void PlaylistCurrent(GuiLib::CPropBag& bag);
  void PlaylistDelete(GuiLib::CPropBag& bag);
  void PlaylistPlaySelected(GuiLib::CPropBag& bag);
  void PlaylistRename(GuiLib::CPropBag& bag);
  void PlaylistRepeat(GuiLib::CPropBag& bag);
  void PlaylistSave(GuiLib::CPropBag& bag);
  void PlaylistSaveAs(GuiLib::CPropBag& bag);
  void PlaylistSendToDevice(GuiLib::CPropBag& bag);
  void PlaylistShuffle(GuiLib::CPropBag& bag);
  // When the bag holds "index": posts the player's move to that entry.
  void PostSetCurrent(GuiLib::CPropBag& bag);
  // The first marked item of the now-playing list, else the player's current one; null without
  // a list.
  IMedia* GetSelectedOrCurrentMedia();
  // The rating records of the item at the index of the now-playing list (-1: the player's
  // current item), read on the GUI thread; false, the record left as it was, without an item.
  bool GetTrackAttributes(int index, TrackRating& rating);
  bool GetArtistRatingAttributes(int index, ArtistRating& rating);
  // The rating as the item's "TRACK_RATING"; nothing without an item.
  void SetTrackRatingAttribute(int index, int rating);

  // The local library's commands (SkinCommandsLibrary.cpp).
  void AddLibrarySkinCommands();
  void LibraryAddFolder(GuiLib::CPropBag& bag);
  void LibraryAddFiles(GuiLib::CPropBag& bag);
  void LibraryCollapseAll(GuiLib::CPropBag& bag);
  void LibraryExpandAll(GuiLib::CPropBag& bag);
  void LibraryDelete(GuiLib::CPropBag& bag);
  void LibraryDeletePlaylist(GuiLib::CPropBag& bag);
  void LibraryShowLocation(GuiLib::CPropBag& bag);
  void AddFilesSettings(GuiLib::CPropBag& bag);
  void DeleteRadioTracksSettings(GuiLib::CPropBag& bag);
  void ShufflePlayAll(GuiLib::CPropBag& bag);
  void SetSearchText(GuiLib::CPropBag& bag);
  void ViewAlbumArt(GuiLib::CPropBag& bag);

  // The dialogs, the USB recovery dialog's buttons and what waits for a sign-in (GuiDialogs.cpp).
  void AddDialogSkinCommands();
  void UsbRecoveryStart(GuiLib::CPropBag& bag);
  // Held for the next sign-in (run then, on the "gui" queue); owned.
  void DeferUntilSignIn(lumetra::cmd::CCommand* command);
  // The dialogs: each opens a skin dialog and returns once it closed; off the GUI thread the
  // request is posted to the "gui" queue instead (and nobody reads its answer).
  void OpenDialog(const std::wstring& id, const std::vector<std::pair<std::wstring, std::wstring>>& attributes = {});
  void ShowAddFileSettings();
  void ShowDeleteRadioTracksSettings();
  void ShowDeviceStationManagerSettings();
  void ShowDeviceLibraryManagerSettings();
  void ShowDeviceLibraryPlaylistsManagerSettings();
  void ShowDeviceStationManagerFull();
  void ShowDeviceStationManagerHelp();
  void ShowDeviceStationManagerSave();
  void ShowDeviceLibraryManagerFull(const std::wstring& capacity);
  void ShowDeviceLibraryManagerHelp();
  void ShowDeviceLibraryManagerSave();
  void ShowDeviceLibraryManagerPortableMustSync();
  void ShowDeviceLibraryManagerWindowsMediaVersion();
  void ShowDeviceLibraryManagerConnectFailed();
  void ShowTimeoutSettings();
  void ShowUsbRecovery();
  void UpdateUsbRecoveryDialog(const std::wstring& text);
  void HideUsbRecovery();

  // The browser and application commands (SkinCommandsBrowser.cpp).
  void AddBrowserSkinCommands();
  IBrowser* GetNamedBrowser(const std::wstring& name) const;
  // The named browsers a skin may hold at once; BrowserCreate past them fails.
  static constexpr size_t kMaxNamedBrowsers = 8;
  void BrowserBack(GuiLib::CPropBag& bag);
  void BrowserCreate(GuiLib::CPropBag& bag);
  void BrowserDestroy(GuiLib::CPropBag& bag);
  void BrowserLaunch(GuiLib::CPropBag& bag);
  void BrowserNavigate(GuiLib::CPropBag& bag);
  void BrowserNext(GuiLib::CPropBag& bag);
  void BrowserPresets(GuiLib::CPropBag& bag);
  void BrowserStations(GuiLib::CPropBag& bag);
  void BrowserUpgrade(GuiLib::CPropBag& bag);
  void BrowserPortable(GuiLib::CPropBag& bag);
  void GuiIdleTimeout(GuiLib::CPropBag& bag);
  void Help(GuiLib::CPropBag& bag);
  void HelpAbout(GuiLib::CPropBag& bag);
  void Survey(GuiLib::CPropBag& bag);
  void TaskManagerCancel(GuiLib::CPropBag& bag);
  void NavButtonChanging(GuiLib::CPropBag& bag);

  // The portable's commands and the skin-side refreshes (SkinCommandsDevice.cpp), with the
  // grids' refreshes the other families ask for too.
  void AddDeviceSkinCommands();
  void RefreshLibraryGrid();
  void RefreshPlaylistsGrid();
  void RefreshDeviceStationGrid();
  void RefreshDeviceLibraryGrid();
  void RefreshDevicePlaylistsGrid();
  void RefreshLastLibraryView();
  int GetLastLibraryView() const { return m_lastLibraryView; }
  void DeviceMode(GuiLib::CPropBag& bag);
  void DeviceSendTo(GuiLib::CPropBag& bag);
  void DeviceStationManagerShown(GuiLib::CPropBag& bag);
  void DeviceLibraryManagerShown(GuiLib::CPropBag& bag);
  void DeviceLibraryPlaylistsManagerShown(GuiLib::CPropBag& bag);
  void DeviceStationFull(GuiLib::CPropBag& bag);
  void DeviceLibraryDelete(GuiLib::CPropBag& bag);
  void DevicePlaylistsDelete(GuiLib::CPropBag& bag);
  void DeviceLibraryCollapseAll(GuiLib::CPropBag& bag);
  void DeviceLibraryExpandAll(GuiLib::CPropBag& bag);
  void PortableRefresh(GuiLib::CPropBag& bag);
  void SkinRefreshLibrary(GuiLib::CPropBag& bag);
  void SkinRefreshLibraryPlaylists(GuiLib::CPropBag& bag);
  void SkinRefreshDeviceStation(GuiLib::CPropBag& bag);
  void SkinRefreshDeviceLibrary(GuiLib::CPropBag& bag);
  void SkinRefreshDeviceLibraryPlaylists(GuiLib::CPropBag& bag);
  void SkinDeviceStationHelp(GuiLib::CPropBag& bag);
  void SkinDeviceStationSave(GuiLib::CPropBag& bag);
  void SkinDeviceStationCancel(GuiLib::CPropBag& bag);
  void SkinDeviceLibraryHelp(GuiLib::CPropBag& bag);
  void SkinDeviceLibrarySave(GuiLib::CPropBag& bag);
  void SkinDeviceLibraryCancel(GuiLib::CPropBag& bag);
  void SkinDeviceLibraryManagerSaveDiagDismissed(GuiLib::CPropBag& bag);
  void SkinDevicePlaylistsHelp(GuiLib::CPropBag& bag);
  void SkinDevicePlaylistsSave(GuiLib::CPropBag& bag);
  void SkinDevicePlaylistsCancel(GuiLib::CPropBag& bag);

  // The radio commands (SkinCommandsRadio.cpp).
  void AddRadioSkinCommands();
  void RadioAdClick(GuiLib::CPropBag& bag);
  void RadioAddArtist(GuiLib::CPropBag& bag);
  void RadioAddToFavorites(GuiLib::CPropBag& bag);
  void RadioAddToPreset(GuiLib::CPropBag& bag);
  void RadioAlbumReview(GuiLib::CPropBag& bag);
  void RadioArtistPage(GuiLib::CPropBag& bag);
  void RadioArtistNextPage(GuiLib::CPropBag& bag);
  void RadioArtistNowPlaying(GuiLib::CPropBag& bag);
  void RadioArtistPlaylistPage(GuiLib::CPropBag& bag);
  void RadioCreateStation(GuiLib::CPropBag& bag);
  void RadioCustomizeStation(GuiLib::CPropBag& bag);
  void RadioDeleteStation(GuiLib::CPropBag& bag);
  void RadioEditStations(GuiLib::CPropBag& bag);
  void RadioLogin(GuiLib::CPropBag& bag);
  void RadioLoginToggle(GuiLib::CPropBag& bag);
  void RadioLogout(GuiLib::CPropBag& bag);
  void RadioManageAccount(GuiLib::CPropBag& bag);
  void RadioManageStations(GuiLib::CPropBag& bag);
  void RadioMixStations(GuiLib::CPropBag& bag);
  void RadioRemoveFromFavorites(GuiLib::CPropBag& bag);
  void RadioResetAccount(GuiLib::CPropBag& bag);
  void RadioSendStationToDevice(GuiLib::CPropBag& bag);
  void RadioSendStationToFriend(GuiLib::CPropBag& bag);
  void RadioSetStation(GuiLib::CPropBag& bag);
  void RadioStationPage(GuiLib::CPropBag& bag);
  void RadioSubscribe(GuiLib::CPropBag& bag);
  void RadioTimeOutSettings(GuiLib::CPropBag& bag);

  // The grids' drag and drop (GuiTransfer.cpp): rows of the source grid dropped on the target
  // grid before the drop row (-1: at the end); GUI thread only.
  void AddTransferSkinCommands();
  void GuiTransfer(GuiLib::CPropBag& bag);
  void TransferBetweenGrids(const std::wstring& source, const std::wstring& target, int dropRow,
                            const std::wstring& selectMode, bool clear, const std::wstring& playMode);
  // Not in radio mode: the paths saved as the playlist of that name, then the library view
  // last shown refreshed.
  void SavePlaylistFromPaths(const std::wstring& name, const std::vector<std::wstring>& paths, bool force);

  // Shutdown (GuiShutdown.cpp).
  void AddShutdownSkinCommands();
  void GuiShutdown(GuiLib::CPropBag& bag);
  void RunShutdownTask(GuiLib::CPropBag& bag);
  void InternalShutdown(GuiLib::CPropBag& bag);
  bool IsShuttingDown();

  // Settings, file associations and the tray link (GuiSettings.cpp). The types whose settings
  // (such as "FileAssociationMP3") were turned on just now are taken without the question.
  void AddSettingsSkinCommands();
  void Settings(GuiLib::CPropBag& bag);
  void ApplyFileAssociations(const std::vector<std::wstring>& turnedOn = {});
  void SetFileAssociation(const std::wstring& extension, const std::wstring& contentType, const std::wstring& handler,
                          bool associate);
  std::wstring GetAssociationOpenCommand();
  std::wstring GetAssociationIcon();

  // Player, playlist, library, radio and control events (GuiEvents.cpp).
  void HookPlayerEvents(bool hook);
  void HookPlaylistEvents(bool hook);
  void HookRadioEvents(bool hook);
  void HookBrowserEvents(bool hook);
  void HookLibraryEvents(bool hook);
  void HookDeviceLibraryEvents(bool hook);
  void HookControlEvents(bool hook);
  void OnChangePlaylist(IPlaylist* oldPlaylist, IPlaylist* newPlaylist);

  void PlayerEventOnCurrentChanged(int index);
  void PlayerEventOnMute(bool muted);
  void PlayerEventOnNext();
  void PlayerEventOnPrevious();
  void PlayerEventOnPlay(IMedia* media, int index);
  void PlayerEventOnPlayBegin(IMedia* media, int index);
  void PlayerEventOnPlayBuffering(double progress);
  void PlayerEventOnPlayEnd(bool& advance);
  void PlayerEventOnPlayError(int code, const std::wstring& text, const std::wstring& url);
  void PlayerEventOnPlayNeeded();
  void PlayerEventOnPause();
  void PlayerEventOnStop();
  void PlayerEventOnUpNext(const std::wstring& text);
  void PlayerEventOnMouseUp(int kind, int x, int y);
  void PlayerEventOnVisChange(int visIndex, const std::wstring& visName, int presetIndex,
                              const std::wstring& presetName);
  void PlaylistEventOnAdded(IMedia* media, int index);
  void PlaylistEventOnAddedGroup(int oldCount, int newCount);
  void PlaylistEventOnCleared();
  void LibraryEventOnDelete(const std::wstring& url, int mediaId);
  void DeviceLibraryEventOnDelete(const std::wstring& url, int mediaId);
  void SearchEventOnValueChanging(const std::wstring& text);
  void VisVideoWindowEventOnWindowChanging(int x, int y, int width, int height);
  void RadioWindowEventOnWindowChanging(int x, int y, int width, int height);
  void BrowserEventOnNavigateComplete(const std::wstring& url);

  void RadioEventOnAlbumArtReady(const std::wstring& path);
  void RadioEventOnBump();
  void RadioEventOnDeleteTrack(int trackId);
  void RadioEventOnForceSignUp();
  void RadioEventOnIllegalSkipping();
  void RadioEventOnInvalidRadioTrack(int trackId);
  void RadioEventOnMissingAccountID();
  void RadioEventOnMissingStationID();
  void RadioEventOnNewWSToken(const std::wstring& token);
  void RadioEventOnReauthNeeded();
  void RadioEventOnSaveTrack(int trackId);
  void RadioEventOnSetStation(const std::wstring& name, const std::wstring& id);
  void RadioEventOnStationExhausted();
  void RadioEventOnTakeover(const std::wstring& richMedia, const std::wstring& clickTracking);
  void RadioEventOnUpdateStation(const std::wstring& name, const std::wstring& id);

  void ShowVisualizationMenu(int x, int y);
  void FirePlaylistRightClick(int rating);
  void FireLibraryRightClick(bool radio);
  void FireDeviceConnectionEvent(bool connected);
  void SetPlayerMode(int mode);
  void UpdatePlayerProgress(double position, double duration);
  bool IsRadioMode() const;
  bool IsRadioPlaying() const;
  bool IsPlaying() const;
  bool IsPaused() const;
  bool IsPlayerIdle() const;
  std::wstring GetTemporaryArtFile();

  // USB recovery callbacks (Gui.cpp; the recovery's own thread).
  bool AskUsbRecovery();
  void ReportUsbRecoveryStatus(const std::wstring& text);
  void EndUsbRecovery();
  // Opens the dialog of a question (GUI thread) and answers it with the dialog's result, unless
  // its buttons answered it first.
  void ShowUsbRecoveryQuestion(uint32_t question);
  // The dialog's answer (GUI thread): wakes the question waiting for it; an answer to a
  // question that is no longer open is ignored.
  void AnswerUsbRecovery(uint32_t question, bool answer);

  // The grids and feeders of the default skin's table, in construction order.
  struct GridSlot {
    const wchar_t* grid;
    const wchar_t* missingGrid;
    const wchar_t* missingFeeder;
    GuiLib::IDatabaseControl* control = nullptr;       // not owned
    GuiLib::IDatabaseControlFeeder* feeder = nullptr;  // owned by the feeders' object
  };
  enum GridIndex {
    kNowPlaying,
    kStations,
    kDeviceStations,
    kLibrary,
    kDeviceLibrary,
    kPlaylists,
    kDevicePlaylists,
    kTaskList,
    kGridCount
  };
  GuiLib::IDatabaseControl* GetGrid(GridIndex index) const { return m_grids[index].control; }
  GuiLib::IDatabaseControlFeeder* GetFeeder(GridIndex index) const { return m_grids[index].feeder; }
  // ---- the grid feeders (GuiFeeders.cpp)
  // Made over the grids in construction order, with this object's feeder host; each slot holds
  // its feeder once they are made.
  void CreateFeeders();
  // Before the job manager and the queues stop: no radio or device event reaches a feeder then.
  void UnhookFeeders();
  void DeleteFeeders();
  CFeeders* GetFeeders() const { return m_feeders.get(); }
  // ---- end of the grid feeders

  static const UINT_PTR kPlayerTimerId = 100;
  static const UINT_PTR kJobTimerId = 101;
  // The pause before the skip after a radio track that failed, doubled at each failure in a
  // row; past kRadioPlayRetries of them playback stops with kRadioPlayGivenUpText.
  static const UINT_PTR kPlayRetryTimerId = 102;
  static constexpr UINT kRadioRetryPauseMs = 2000;
  static constexpr int kRadioPlayRetries = 3;
  static constexpr const wchar_t* kRadioPlayGivenUpText =
      L"Playback stopped: the station's tracks could not be played. Press Play to try again.";
  // A local list stops after this many entries in a row failed (a list of missing files, a
  // drive that went away), or when every entry of a shorter list failed, and says so.
  static constexpr int kLocalPlayFailuresInRow = 20;
  bool m_playRetryPending = false;  // GUI thread only
  void RetryAfterPlayError();

public:
  // Stop, Pause, Prev and signing out end a run of failed radio tracks and its pending skip.
  void EndPlayErrorRun();

private:
  // The message window's own messages: a request to end from outside (lumetra::endrequest),
  // and the shutdown's last stage handed back from its thread. Both come as notifications,
  // which a full queue does not refuse.
  static const UINT kEndRequestMessage = WM_APP + 1;
  static const UINT kShutdownStageMessage = WM_APP + 2;
  // The request to end from outside: the shutdown of GuiShutdown without its question.
  void EndOnRequest();
  // The shutdown's last stage, on the GUI thread, once.
  void RunShutdownStage();
  void StartShutdown(GuiLib::CPropBag& bag, bool ask);
  bool m_shutdownStarted = false;  // GUI thread only, as the two below
  bool m_shutdownStageRun = false;
  GuiLib::CPropBag m_shutdownBag;

private:
  friend class CShutdownTask;
  static LRESULT CALLBACK MsgWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void Construct();
  void Destroy();
  void LookUpControls();
  void StartServicePage();
  void CreateVideoWindow();
  void RestoreStartupState();
  void StartPlayerTimer();
  // false when it was not running; a failure to stop it throws in the name of `function`
  bool StopPlayerTimer(const char* function);
  void SetWindowTitles(const std::wstring& title);
  void PostOnGuiThread(std::function<void()> work);
  void LogPerf(double seconds, const std::wstring& what);
  // What a drag took from its source grid: the items' paths, or the now-playing rows of a
  // reorder, and the name of a dragged playlist.
  struct DraggedRows {
    std::vector<std::wstring> paths;
    std::vector<int> rows;
    std::wstring playlist;
  };
  DraggedRows CollectDragged(const std::wstring& source, const std::wstring& target);
  void DropOnNowPlaying(const DraggedRows& dragged, bool reorder, int dropRow, const std::wstring& selectMode,
                        bool clear, const std::wstring& playMode, bool wasRadio);
  void TransferWithPortable(const std::wstring& source, const std::wstring& target, const DraggedRows& dragged);
  void MoveDeviceStations(int dropRow);
  void SaveDraggedRadioTrack();
  void* FindControlOf(const std::wstring& name, const GUID& iid) const;
  template <typename Control>
  Control* FindControl(const std::wstring& name, const GUID& iid) const {
    return static_cast<Control*>(FindControlOf(name, iid));
  }

  IApp* m_app;  // not owned
  CPersistentDataStore m_persistentDataStore;
  IDeviceMgr* m_deviceMgr = nullptr;  // not owned
  UINT_PTR m_jobTimer = 0;            // guarded by m_jobTimerLock
  UINT_PTR m_playerTimer = 0;         // GUI thread
  bool m_playerTimerPaused = false;   // GUI thread: the timer stopped for a pause, until the resume
  IJukebox* m_jukebox;                // not owned
  IBrowser* m_browser = nullptr;      // owned through DestroyBrowser
  std::unique_ptr<IMediaHelper> m_mediaHelper;
  std::unique_ptr<GuiLib::CW32AppGui> m_skin;
  GridSlot m_grids[kGridCount];
  // The grid feeders: their host (this object's answers to them), the feeders, and the skin's
  // menu-feeder suppliers (the one with the jukebox is handed first, the other's answer counts).
  std::unique_ptr<CGuiFeederHost> m_feederHost;
  std::unique_ptr<CFeeders> m_feeders;
  CFeederSupplier m_feederSupplier;
  CFeederSupplier m_menuFeederSupplier;
  GuiLib::ISliderControl* m_seekSlider = nullptr;  // not owned
  std::unique_ptr<CSeekListener> m_seekListener;
  GuiLib::IChildWndControl* m_radioWindow = nullptr;  // not owned
  GuiLib::IChildWndControl* m_videoWindow = nullptr;  // not owned
  // Atomic, read and written by any thread: the radio client's, the browser's, the workers'.
  std::atomic<int> m_userLevel{-1};
  std::atomic<int> m_queuedWebRequests{0};
  // Units that come back at perSecond up to burst; full at first.
  struct CTokenBucket {
    double burst;
    double perSecond;
    double tokens = burst;
    std::chrono::steady_clock::time_point at{};
    void Refill(std::chrono::steady_clock::time_point now);
  };
  std::mutex m_admitLock;  // guards the eight below
  CTokenBucket m_serviceTokens{kPageServiceBurst, kPageServiceRate};
  CTokenBucket m_accountSwitchTokens{kAccountSwitchBurst, 1.0 / kAccountSwitchSecs};
  bool m_signInPending = false;
  bool m_signInRepeats = false;  // no request of another kind since the last sign-in
  std::wstring m_signInWho;      // the last sign-in's account and user
  std::wstring m_signInToken;    // and its token
  std::chrono::steady_clock::time_point m_refusedLoggedAt{};
  int m_refusedRequests = 0;
  std::atomic<bool> m_sliderFollowsPlayback{true};
  std::atomic<bool> m_taskManagerShown{false};
  // The page bridge's state: the browser's thread and the GUI thread both send. Held while a
  // message goes out, so the held-back ones leave in order before any later one.
  std::recursive_mutex m_pageLock;
  std::wstring m_pageListener;                                       // guarded by m_pageLock
  bool m_pageReady = false;                                          // guarded by m_pageLock
  std::vector<std::pair<std::wstring, bool>> m_pendingPageCommands;  // guarded by m_pageLock
  std::wstring m_documentUrl;                                        // guarded by m_pageLock
  // The service's web host and schemes, from the radio client once it is known.
  std::wstring m_serviceHost;                             // guarded by m_pageLock
  std::vector<std::wstring> m_serviceSchemes;             // guarded by m_pageLock
  std::map<std::wstring, WebRequestEntry> m_webRequests;  // filled by the constructor, then read only
  std::atomic<bool> m_canAddArtists{false};               // any thread
  std::wstring m_pageVersion;                             // guarded by m_stateLock
  std::wstring m_mainWindowTitle;                         // GUI thread
  mutable std::mutex m_stateLock;                         // the station and the user name, written by other threads
  std::wstring m_stationName, m_stationId, m_stationPreset, m_userName;
  std::mutex m_artLock;
  std::wstring m_temporaryArtFile;  // guarded by m_artLock: the album-art handler's thread sets it
  std::wstring m_skinFile;          // GUI thread
  // Set when playback begins; a local list whose every entry failed in a row stops. GUI thread.
  int m_failedPlaysInRow = 0;
  // The notice that no sound device opened, told once a run as the track it came with begins
  // (the track's beginning clears the skin's message): held until then. GUI thread.
  bool m_noSoundTold = false;
  std::wstring m_noSoundNotice;
  std::unique_ptr<lumetra::cmd::CCommandSerializer> m_queryQueue;
  std::unique_ptr<lumetra::cmd::CCommandSerializer> m_netQueue;
  std::unique_ptr<lumetra::cmd::CCommandGuiSerializer> m_guiQueue;
  std::atomic<bool> m_queuesOpen{false};  // any thread: work added once it is false never runs
  HWND m_window = nullptr;                // made and destroyed by the GUI thread, read by any
  std::unique_ptr<CJobMgr> m_jobMgr;
  std::mutex m_jobTimerLock;
  int m_jobTimerPeriod = 100;                      // set by the constructor, then read by AddJob on any thread
  int m_playerTimerPeriod = 500;                   // GUI thread
  std::atomic<unsigned> m_idleTimeoutSecs{21600};  // any thread
  std::atomic<DWORD> m_lastInputTick{0};           // written by the GUI thread's loop, read by any
  lumetra::thread::CMutex m_shutdownLock;
  std::unique_ptr<CShutdownTask> m_shutdownTask;
  std::map<std::wstring, SkinCommand> m_skinCommands;
  std::mutex m_deferredLock;
  std::vector<std::unique_ptr<lumetra::cmd::CCommand>> m_deferredCommands;  // guarded by m_deferredLock
  std::mutex m_recoveryLock;  // guards the five below: the recovery's thread asks, the GUI thread answers
  bool m_recoveryAnswer = false;
  bool m_recoveryClosing = false;
  uint32_t m_recoveryQuestion = 0;  // the number of the last question asked
  uint32_t m_recoveryOpen = 0;      // the question waiting for its answer, 0 none
  uint32_t m_recoveryShown = 0;     // the question whose dialog is open, 0 none
  lumetra::thread::CEvent m_recoveryEvent{L"Recover Event", false};
  bool m_usbRecoverySetUp = false;  // GUI thread

  // Subscriptions, dropped by the destructor.
  std::vector<boost::signals2::connection> m_playerConnections;
  std::vector<boost::signals2::connection> m_playlistConnections;
  IPlaylist* m_hookedPlaylist = nullptr;
  std::vector<std::function<void()>> m_radioUnhooks;
  std::vector<std::function<void()>> m_browserUnhooks;
  std::function<void()> m_libraryUnhook, m_deviceLibraryUnhook;
  std::vector<std::function<void()>> m_controlUnhooks;
  int32_t m_commandCookie = 0;

  // The browser, portable and radio commands' own state.
  int m_lastLibraryView = 0;                          // GUI thread: 0 none, 1 library, 2 playlists
  std::map<std::wstring, IBrowser*> m_namedBrowsers;  // GUI thread; owned through DestroyBrowser
};

}  // namespace lumetra
