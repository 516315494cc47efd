// What the feeder tests share: the test thread is the GUI thread (it runs the "gui" queue and
// the job manager and pumps their messages), a real "query" worker, real library files, the
// default skin loaded headless with its eight grids, and a host that records what the feeders
// ask of the user interface.
#pragma once

#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/FeederHost.h"
#include "gui/feeders/Feeders.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/jobs/IJobHost.h"
#include "gui/jobs/JobMgr.h"
#include "library/tests/LibraryFixture.h"
#include "shared/IJukebox.h"
#include "shared/IMediaHelper.h"
#include "shared/lumetra.cmd.h"
#include "testing/MessagePump.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GuiLib {
class CDbGridGuiObj;
}

namespace lumetra::testing {

struct HostCall {
  std::wstring what;  // "event", "fire", "dialog", "play", "enqueue", "shuffle", ...
  std::wstring name;
  SkinBag bag;
  std::vector<std::wstring> urls;
};

class FeederJukebox : public IJukebox {
public:
  IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  IPlayer* GetPlayer() override { return player; }
  IPlaylist* GetPlaylist() override { return playlist; }
  ILibrary* GetLibrary() override { return library; }
  ILibrary* GetDeviceLibrary() override { return deviceLibrary; }
  IMedia* GetMedia() override { return nullptr; }
  IMediaHelper* GetMediaHelper() override { return helper; }
  IRadio* GetRadio() override { return radio; }
  IDeviceMgr* GetDeviceMgr() override { return deviceMgr; }
  IApp* GetApp() override { return app; }

  IPlayer* player = nullptr;
  IPlaylist* playlist = nullptr;
  ILibrary* library = nullptr;
  ILibrary* deviceLibrary = nullptr;
  IMediaHelper* helper = nullptr;
  IRadio* radio = nullptr;
  IDeviceMgr* deviceMgr = nullptr;
  IApp* app = nullptr;
};

class FeederTest : public LibraryTest, public IFeederHost, public IJobHost {
protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the default skin (or the skin file given) and builds the feeders over it.
  void BuildFeeders(const std::string& skinFile = "");
  // The default skin's folder beside the test program.
  static std::string DefaultSkinFolder();
  GuiLib::CDbGridGuiObj* Grid(const std::wstring& name);
  // The rows the grid shows now: the first value of each, indented by level.
  std::vector<std::wstring> Shown(const std::wstring& grid);
  // Lets the queues run until both are empty and the grid answered.
  void Settle();
  std::vector<HostCall> Calls(const std::wstring& what = L"");
  void ClearCalls();
  // Adds tracks through the library's own add path: (artist, album, title) each.
  void AddTracks(ILibrary* target, int view, const std::vector<std::vector<std::wstring>>& tracks);

  // ---- IFeederHost
  IJobHost* GetJobHost() override { return this; }
  void AddGuiCommand(lumetra::cmd::CCommand* command) override;
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override;
  int32_t AddJob(CJob* job) override;
  void PostSkinEvent(const std::wstring& name, const SkinBag& values) override { Note(L"event", name, values); }
  void FireSkinEvent(const std::wstring& name, const SkinBag& values) override { Note(L"fire", name, values); }
  void PostDialog(const std::wstring& id) override { Note(L"dialog", id, {}); }
  void ShowDeviceLibraryManagerFull(const std::wstring& capacity) override {
    Note(L"dialog", L"DeviceLibraryManagerFullDiag", {{L"device_capacity", capacity}});
  }
  void PostPlaylistMetrics() override { Note(L"playlistmetrics", L"", {}); }
  void PostPlaylistChange(const std::wstring& name) override { Note(L"playlistchange", name, {}); }
  void RefreshPlaylistsGrid() override;
  void SetPlayerMode(int mode) override { Note(L"mode", std::to_wstring(mode), {}); }
  bool IsRadioPlaying() override { return false; }
  void PlayUrls(const std::vector<std::wstring>& urls) override { Note(L"play", L"", {}, urls); }
  void EnqueueUrls(const std::vector<std::wstring>& urls) override { Note(L"enqueue", L"", {}, urls); }
  void ShufflePlayUrls(const std::vector<std::wstring>& urls) override { Note(L"shuffle", L"", {}, urls); }
  void AddAndPlay(const std::wstring& path, bool clear) override {
    Note(L"addandplay", path, {{L"clear", clear ? L"T" : L"F"}});
  }
  void StopAndNotifyPage() override { Note(L"stop", L"", {}); }
  void PlayAtIndex(int index) override { Note(L"playat", std::to_wstring(index), {}); }
  void DeleteSelectedPlaylistTracks() override { Note(L"deleteselected", L"", {}); }
  int GetTrackRating(const std::wstring&) override { return 3; }
  void ScanAddFiles() override { Note(L"scan", L"", {}); }
  void ConfirmDeleteRadioTracks() override { Note(L"confirmradio", L"", {}); }
  void ShowSavedRadioTracksOnPortable(std::shared_ptr<CCompletion> done) override;
  void CopySavedRadioTrackToPortable(const std::wstring& url) override { Note(L"copyradio", url, {}); }
  void RemoveRadioTrackFromPortable(const std::wstring& url) override { Note(L"removeradio", url, {}); }
  void FireDeviceConnectionEvent(bool connected) override { Note(L"connection", connected ? L"T" : L"F", {}); }
  int GetUserLevel() override { return userLevel; }
  std::wstring GetUserName() override { return L"tester"; }
  CFeeders* GetFeeders() override { return feeders.get(); }
  // ---- IJobHost
  void PostSkinEvent(const std::wstring& name) override { Note(L"event", name, {}); }

  void Note(const std::wstring& what, const std::wstring& name, const SkinBag& bag,
            const std::vector<std::wstring>& urls = {});

  IApp* feederApp = nullptr;  // the app the feeders see; the fixture's own when null
  LibraryPtr library, deviceLibrary;
  // Libraries a test puts in front of these (a tap): they go after the feeders, before these.
  std::vector<std::unique_ptr<ILibrary>> overlays;
  std::unique_ptr<IMediaHelper> helper;
  FeederJukebox jukebox;
  std::unique_ptr<lumetra::cmd::CCommandGuiSerializer> guiQueue;
  std::unique_ptr<lumetra::cmd::CCommandSerializer> queryQueue;
  std::unique_ptr<CJobMgr> jobMgr;
  std::unique_ptr<GuiLib::CW32AppGui> skin;
  std::unique_ptr<CFeeders> feeders;
  int userLevel = -1;
  std::atomic<int> guiAdds{0};  // commands handed to the "gui" queue so far
  // How ShowSavedRadioTracksOnPortable answers: run the completion (true) or drop it; and when
  // it runs it, whether the fetch succeeded.
  bool answerSavedTracks = true;
  // With holdJobs set, every job added is held until the test ends, so its last state can be
  // read after the manager has let it go; the teardown's kill ends its work all the same.
  bool holdJobs = false;
  std::vector<CJob*> addedJobs;
  // While set, commands for the "gui" queue are kept back, as by a GUI thread that is busy
  // stopping the program; DropHeldGui deletes them unrun.
  std::atomic<bool> holdGui{false};
  // How many grid refreshes are kept back.
  int HeldRefreshes();
  void DropHeldGui();
  // Hands the kept-back commands to the "gui" queue and stops keeping them.
  void ReleaseHeldGui();
  bool savedTracksSucceed = true;

private:
  std::mutex m_lock;
  std::vector<HostCall> m_calls;                // guarded by m_lock
  std::vector<lumetra::cmd::CCommand*> m_held;  // guarded by m_lock
};

}  // namespace lumetra::testing
