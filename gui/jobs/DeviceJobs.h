// The jobs that move tracks between the PC and the portable: the sync of the portable library's
// pending changes (and dropping them), and the copies from and to the player. Each follows the
// device manager's transfer events, counting for every entry the events its work raises.
#pragma once

#include "gui/jobs/FeederJobs.h"
#include "gui/jobs/Job.h"
#include "shared/NativeEvent.h"

#include <win/base.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumetra {

class IJukebox;

// The receiver of the device manager's transfer events for the length of a transfer wait.
class ITransferSink {
public:
  virtual void OnTransferBegin(CMtpDevice* device, const std::wstring& file) = 0;
  virtual void OnTransferProgress(CMtpDevice* device, const std::wstring& file, double percent) = 0;
  virtual void OnTransferEnd(CMtpDevice* device, const std::wstring& file, HRESULT result) = 0;
  virtual void OnDelete(CMtpDevice* device, const std::wstring& file, HRESULT result) = 0;
  virtual void OnDeviceDisconnect(CMtpDevice* device) = 0;
  virtual ~ITransferSink() {}
};

// Hooks the events to a sink; once Unhook returns no handler of the sink runs or is running.
class CTransferHooks {
public:
  CTransferHooks(IDeviceMgr* manager, ITransferSink* sink, bool deletesAndDisconnect);
  ~CTransferHooks();
  CTransferHooks(const CTransferHooks&) = delete;
  CTransferHooks& operator=(const CTransferHooks&) = delete;
  void Unhook();

private:
  struct Shared;
  IDeviceMgr* m_manager;  // not owned
  std::shared_ptr<Shared> m_shared;
  int32_t m_begin = 0, m_progress = 0, m_end = 0, m_delete = 0, m_disconnect = 0;
  bool m_hooked = false;
};

// A job that hands entries of work to a feeder and waits until the events of each entry have
// come: the transfer ends it expects and a delete event for every path it deleted. The events
// name only the device, so one transfer job at a time works with a device: the next waits its
// turn. A kill, and a disconnect of the job's own portable, end every wait.
class CTransferJob : public CJob, public ITransferSink {
public:
  CTransferJob(const std::wstring& name, const std::wstring& eventName);
  ~CTransferJob() override;
  // The base cancel; a job still waiting for its turn with the device stops waiting.
  void Cancel() override;
  void Kill() override;
  void Quit() override { FinishRun(); }

  void OnTransferBegin(CMtpDevice* device, const std::wstring& file) override;
  void OnTransferProgress(CMtpDevice* device, const std::wstring& file, double percent) override;
  void OnTransferEnd(CMtpDevice* device, const std::wstring& file, HRESULT result) override;
  void OnDelete(CMtpDevice*, const std::wstring&, HRESULT) override {}
  void OnDeviceDisconnect(CMtpDevice*) override {}

protected:
  // Holds the turn with a device for a scope; Held is false when the job was stopped or killed
  // while it waited.
  class CDeviceTurn {
  public:
    CDeviceTurn(CTransferJob* job, CMtpDevice* device);
    ~CDeviceTurn();
    CDeviceTurn(const CDeviceTurn&) = delete;
    CDeviceTurn& operator=(const CDeviceTurn&) = delete;
    bool Held() const { return m_held; }

  private:
    CTransferJob* m_job;
    CMtpDevice* m_device;
    bool m_held = false;
  };

  // The copy jobs' one transfer section: with the turn on the device, a transaction on the
  // library and the begin, progress and end events hooked, hand the work over (handOver answers
  // the transfer ends to count) and wait for them. Skipped when stopped before its turn.
  void RunTransfers(CMtpDevice* device, IDeviceMgr* manager, ILibrary* library, int32_t total,
                    const std::function<int()>& handOver);
  // Counting for one entry: Begin before its work is handed over, Expect once the feeder
  // said what it handed over, then Wait.
  void BeginEntry();
  void ExpectEntry(const std::vector<std::wstring>& deletePaths, int transferEnds);
  void WaitEntry();
  // Under the transfer lock, for the handlers.
  void NoteEnd(bool completesEntry);
  void NoteDelete(const std::wstring& path);
  bool IsKilled() const { return m_killed; }
  bool IsDisconnected() const { return m_disconnected; }
  void SetDisconnected();
  bool IsOwnDevice(CMtpDevice* device) const { return device && device == m_device.load(); }
  // Finish, but Cancelled after the job's portable went away: the work did not end.
  void FinishRun();
  // The transfer count and total, read together under the transfer lock.
  void ReadCounts(int32_t& count, int32_t& total);

  std::atomic<CMtpDevice*> m_device{nullptr};  // the connected portable whose events count; set by Run
  std::wstring m_beginPrefix;                  // of the status text at a transfer's begin
  lumetra::thread::CEvent m_transferEvent;
  lumetra::thread::CMutex m_transferLock;  // guards the counts below
  int32_t m_transferCount = 0;
  int32_t m_transferTotal = 0;

private:
  bool EntryCompleteLocked() const;
  bool TakeTurn(CMtpDevice* device);
  void GiveTurn(CMtpDevice* device);

  std::atomic<bool> m_killed{false};
  std::atomic<bool> m_disconnected{false};
  lumetra::thread::CMutex m_finishLock;  // one end of the job at a time
  int32_t m_entryEnds = 0;
  int32_t m_expectedEnds = 0;
  bool m_expectKnown = false;
  bool m_entryForced = false;
  std::multiset<std::wstring> m_entryDeletes;   // canonical device paths
  std::vector<std::wstring> m_expectedDeletes;  // canonical device paths
};

class CJobSaveDeviceLibraryPendingChanges : public CTransferJob {
public:
  CJobSaveDeviceLibraryPendingChanges(IDeviceFeederJobs* feeder, IJukebox* jukebox);
  ~CJobSaveDeviceLibraryPendingChanges() override;
  void Init() override;
  void Run() override;

  void OnTransferBegin(CMtpDevice* device, const std::wstring& file) override;
  void OnTransferProgress(CMtpDevice* device, const std::wstring& file, double percent) override;
  void OnTransferEnd(CMtpDevice* device, const std::wstring& file, HRESULT result) override;
  void OnDelete(CMtpDevice* device, const std::wstring& file, HRESULT result) override;
  void OnDeviceDisconnect(CMtpDevice* device) override;

private:
  bool NoteRadio(const std::wstring& url);

  IDeviceFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;          // not owned
  std::vector<int> m_pendingDeletes;
  std::vector<std::pair<int, std::wstring>> m_pendingAdds;
  int32_t m_chunkSize = 10;
  int32_t m_chunkThreshold = 100;
  std::atomic<bool> m_deletePhase{false};
};

class CJobCancelDeviceLibraryPendingChanges : public CJob {
public:
  CJobCancelDeviceLibraryPendingChanges(IDeviceFeederJobs* feeder, IJukebox* jukebox);
  void Init() override;
  void Run() override;
  void Quit() override { Finish(); }

private:
  IDeviceFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;          // not owned
};

class CJobAddFromDeviceTracks : public CTransferJob {
public:
  CJobAddFromDeviceTracks(IDeviceFeederJobs* source, IFeederJobs* destination, IJukebox* jukebox,
                          const std::vector<std::wstring>& items);
  ~CJobAddFromDeviceTracks() override;
  void Init() override;
  void Run() override;

private:
  IDeviceFeederJobs* m_source;  // not owned
  IFeederJobs* m_destination;   // not owned
  IJukebox* m_jukebox;          // not owned
  std::vector<std::wstring> m_items;
  std::vector<std::wstring> m_tracks;
  int32_t m_chunkSize;
  int32_t m_chunkThreshold;
  std::vector<std::vector<std::wstring>> m_playlistContents;
  std::vector<std::wstring> m_playlistFiles;
};

class CJobAddFromDevicePlaylists : public CTransferJob {
public:
  CJobAddFromDevicePlaylists(IDevicePlaylistFeederJobs* source, IFeederJobs* destination, IJukebox* jukebox,
                             const std::vector<std::wstring>& playlistIds);
  ~CJobAddFromDevicePlaylists() override;
  void Init() override;
  void Run() override;

private:
  IDevicePlaylistFeederJobs* m_source;  // not owned
  IFeederJobs* m_destination;           // not owned
  IJukebox* m_jukebox;                  // not owned
  std::vector<std::wstring> m_playlistIds;
  std::vector<std::vector<std::wstring>> m_playlistContents;
  std::vector<std::wstring> m_playlistIdsKept;
  int32_t m_chunkSize;
  int32_t m_chunkThreshold;
};

class CJobAddToDevicePlaylists : public CTransferJob {
public:
  CJobAddToDevicePlaylists(IDevicePlaylistFeederJobs* feeder, IJukebox* jukebox,
                           const std::vector<std::wstring>& items);
  ~CJobAddToDevicePlaylists() override;
  void Init() override;
  void Run() override;
  void OnTransferEnd(CMtpDevice* device, const std::wstring& file, HRESULT result) override;

  // The device manager's answer that ends the whole job at once.
  static constexpr HRESULT kCompleteAll = static_cast<HRESULT>(0x80045001);

private:
  IDevicePlaylistFeederJobs* m_feeder;  // not owned
  IJukebox* m_jukebox;                  // not owned
  std::vector<std::wstring> m_items;
  std::vector<std::wstring> m_files;
  int32_t m_chunkSize;
  int32_t m_chunkThreshold;
  std::vector<std::vector<std::wstring>> m_playlistContents;
  std::vector<std::wstring> m_playlistFiles;
  std::wstring m_playlistName;
};

}  // namespace lumetra
