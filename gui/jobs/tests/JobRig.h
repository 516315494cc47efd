// What the job tests share: the test thread is the GUI thread (it builds the job manager and
// the "gui" queue and pumps their messages), a real library file, the real media helper, and
// a feeder that does the jobs' library writes for real, each refresh a command of the "gui"
// queue that the writer waits for.
#pragma once

#include "gui/jobs/FeederJobs.h"
#include "gui/jobs/IJobHost.h"
#include "library/tests/LibraryFixture.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/IMediaHelper.h"
#include "shared/lumetra.cmd.h"
#include "testing/MessagePump.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra {
class CJob;
}

namespace lumetra::testing {

// The user interface as the jobs see it, recording their skin events in order, and a real
// "gui" queue, run on the thread that made it, for the test feeders' refreshes.
class TestGui : public IJobHost {
public:
  TestGui() : m_queue(L"lumetra.test.jobs.gui") {}
  ~TestGui() override { m_queue.Kill(); }
  void PostSkinEvent(const std::wstring& name) override;
  void AddGuiCommand(lumetra::cmd::CCommand* command) { m_queue.Add(command); }
  std::vector<std::wstring> SkinEvents();

private:
  lumetra::cmd::CCommandGuiSerializer m_queue;
  std::mutex m_lock;
  std::vector<std::wstring> m_events;  // guarded by m_lock
};

class TestJukebox : public IJukebox {
public:
  IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  IPlayer* GetPlayer() override { return nullptr; }
  IPlaylist* GetPlaylist() override { return nullptr; }
  ILibrary* GetLibrary() override { return library; }
  ILibrary* GetDeviceLibrary() override { return deviceLibrary; }
  IMedia* GetMedia() override { return nullptr; }
  IMediaHelper* GetMediaHelper() override { return helper; }
  IRadio* GetRadio() override { return nullptr; }
  IDeviceMgr* GetDeviceMgr() override { return deviceMgr; }
  IApp* GetApp() override { return nullptr; }

  ILibrary* library = nullptr;
  ILibrary* deviceLibrary = nullptr;
  IMediaHelper* helper = nullptr;
  IDeviceMgr* deviceMgr = nullptr;
};

// The library feeder's job operations over a real library.
class TestFeeder : public virtual IFeederJobs {
public:
  TestFeeder(ILibrary* library, int view, IMediaHelper* helper, TestGui* gui)
      : m_library(library), m_view(view), m_helper(helper), m_gui(gui) {}

  IMediaHelper* GetMediaHelper() override { return m_helper; }
  ILibrary* GetLibrary() override { return m_library; }
  IJobHost* GetJobHost() override { return m_gui; }
  std::vector<int> GetSelectedIds(bool selectNext) override;
  void AddAndRefresh(const std::vector<std::wstring>& files, int pending) override;
  void AddPlaylistAndRefresh(const std::vector<std::wstring>& contents, const std::wstring& playlistFile) override;
  void AddRadioTracksAndRefresh(const FeederAttributes& attributes, const std::wstring& url) override;
  void AddMetadataAndRefresh(const std::vector<FeederAttributes>& items) override;
  void DeleteUrlsAndRefresh(const std::vector<std::wstring>& urls) override;
  void DeleteMediaIds(const std::vector<int>& ids, int mode) override;
  void RemovePlaylistsAndRefresh(const std::vector<int>& ids) override;
  void CancelPendingChangesAndRefresh() override;
  int CopyTracksFromDevice(const std::vector<std::wstring>& devicePaths) override;
  int CopyPlaylistsFromDevice(const std::vector<std::vector<std::wstring>>& contents,
                              const std::vector<std::wstring>& playlistIds) override;
  void RefreshFull() override;

  void Select(const std::vector<int>& ids);
  // The sizes of the chunks handed to the writes, in order.
  std::vector<size_t> Chunks();
  int Refreshes() const { return m_refreshes->load(); }
  // Runs before each write returns (on the job's thread), with the chunk's number from 1.
  std::function<void(int)> afterChunk;
  // Where copies from the portable go, and the portable they come from.
  std::wstring musicFolder;
  IDeviceMgr* deviceMgr = nullptr;
  CMtpDevice* device = nullptr;

protected:
  void RefreshAndWait();
  void NoteChunk(size_t size);

  ILibrary* m_library;
  int m_view;
  IMediaHelper* m_helper;
  TestGui* m_gui;
  std::mutex m_lock;
  std::vector<int> m_selected;   // guarded by m_lock
  std::vector<size_t> m_chunks;  // guarded by m_lock
  std::shared_ptr<std::atomic<int>> m_refreshes = std::make_shared<std::atomic<int>>(0);
};

// The portable library's feeder over the real device manager and a simulated player: every
// row's address is handed to the device manager's delete (a pending add's PC file too, which it
// refuses) and the row dropped; a pending add's PC file is copied to "device:/Music/Jobs".
class TestDeviceFeeder : public TestFeeder, public IDeviceFeederJobs, public IDevicePlaylistFeederJobs {
public:
  TestDeviceFeeder(ILibrary* library, IMediaHelper* helper, TestGui* gui)
      : TestFeeder(library, kPortableView, helper, gui) {}
  CMtpDevice* GetConnectedDevice() override { return device; }
  IDeviceMgr* GetDeviceMgr() override { return deviceMgr; }
  std::vector<std::wstring> DeleteFromDevice(const std::vector<int>& ids, bool savedRadioTracks) override;
  int CopyToDevice(const std::vector<std::wstring>& urls) override;
  void ShowPortableMustSync() override { ++mustSync; }
  std::wstring GetSelectedPlaylistName() override { return L"Mix"; }
  void RemoveDevicePlaylists(const std::vector<int>& ids) override;
  int CopyPlaylistToDevice(const std::wstring& name, const std::vector<std::wstring>& files) override;

  // How many entries the sync handed over (one delete call each).
  int DeleteCalls() const { return m_deleteCalls.load(); }
  std::atomic<int> mustSync{0};
  // Runs before each copy is handed over, with the copy's number from 1 (may throw).
  std::function<void(int)> beforeCopy;
  std::wstring deviceFolder = L"device:/Music/Jobs";

private:
  std::atomic<int> m_deleteCalls{0};
  std::atomic<int> m_copies{0};
};

class JobTest : public LibraryTest {
protected:
  void SetUp() override;
  void TearDown() override;

  LibraryPtr library;
  std::unique_ptr<IMediaHelper> helper;
  std::unique_ptr<TestGui> gui;
  TestJukebox jukebox;
  std::unique_ptr<TestFeeder> feeder;
};

// The job's status text and progress.
std::wstring StatusOf(lumetra::CJob* job);
double ProgressOf(lumetra::CJob* job);

}  // namespace lumetra::testing
