// The portable's sync and copy jobs, and the per-entry counting of the device manager's events.
#include "gui/jobs/DeviceJobs.h"

#include "gui/jobs/ImportJobs.h"
#include "gui/jobs/JobSupport.h"
#include "portable/devicepath.h"
#include "shared/IDeviceMgr.h"
#include "shared/IJukebox.h"
#include "shared/IMediaHelper.h"
#include "shared/IRadio.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace lumetra {

using jobs::PerfLine;
using jobs::Seconds;

// ---- CTransferHooks ------------------------------------------------------------------------

// What the handlers share with the hooks: the sink, cleared by Unhook under the lock that every
// handler holds while it runs, so an unhook waits for a handler in flight.
struct CTransferHooks::Shared {
  // Not recursive: a sink method must not call Unhook on the hooks that are calling it, or it
  // would wait for itself.
  std::mutex lock;
  // Not owned. Null means unhooked, and the handlers then drop their event.
  ITransferSink* sink = nullptr;
};

// Each handler keeps its own shared_ptr to the shared state, so a handler still running after this
// object is gone finds a valid lock and a null sink. The hooks hold a raw pointer to the manager,
// which must outlive them.
CTransferHooks::CTransferHooks(IDeviceMgr* manager, ITransferSink* sink, bool deletesAndDisconnect)
    : m_manager(manager), m_shared(std::make_shared<Shared>()) {
  m_shared->sink = sink;
  // Without a manager nothing is hooked and m_hooked is not set here, so no Unhook call reaches
  // the null pointer.
  if (!m_manager) return;
  std::shared_ptr<Shared> shared = m_shared;
  m_begin = m_manager->OnMediaTransferBegin.Hook([shared](CMtpDevice* d, const std::wstring& f, bool) {
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->sink) shared->sink->OnTransferBegin(d, f);
  });
  m_progress =
      m_manager->OnMediaTransferProgress.Hook([shared](CMtpDevice* d, const std::wstring& f, bool, const double& p) {
        std::lock_guard<std::mutex> hold(shared->lock);
        if (shared->sink) shared->sink->OnTransferProgress(d, f, p);
      });
  m_end = m_manager->OnMediaTransferEnd.Hook([shared](CMtpDevice* d, const std::wstring& f, bool, HRESULT hr) {
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->sink) shared->sink->OnTransferEnd(d, f, hr);
  });
  // The save job asks for these two; RunTransfers passes false, because its jobs wait for transfer
  // ends alone.
  if (deletesAndDisconnect) {
    m_delete = m_manager->OnMediaDelete.Hook([shared](CMtpDevice* d, const std::wstring& f, HRESULT hr) {
      std::lock_guard<std::mutex> hold(shared->lock);
      if (shared->sink) shared->sink->OnDelete(d, f, hr);
    });
    m_disconnect = m_manager->OnDisconnect.Hook([shared](CMtpDevice* d) {
      std::lock_guard<std::mutex> hold(shared->lock);
      if (shared->sink) shared->sink->OnDeviceDisconnect(d);
    });
  }
  m_hooked = true;
}

CTransferHooks::~CTransferHooks() { Unhook(); }

// May be called twice, as when a job unhooks early and the destructor follows: m_hooked lets the
// handlers be removed once, and clearing the sink again changes nothing.
void CTransferHooks::Unhook() {
  if (m_hooked) {
    m_hooked = false;
    m_manager->OnMediaTransferBegin.Unhook(m_begin);
    m_manager->OnMediaTransferProgress.Unhook(m_progress);
    m_manager->OnMediaTransferEnd.Unhook(m_end);
    if (m_delete) m_manager->OnMediaDelete.Unhook(m_delete);
    if (m_disconnect) m_manager->OnDisconnect.Unhook(m_disconnect);
  }
  // Taken after the handlers are removed. It waits for one that is inside the sink, and one that
  // starts later finds null, so once this returns the sink gets no more calls.
  std::lock_guard<std::mutex> hold(m_shared->lock);
  m_shared->sink = nullptr;
}

// ---- CTransferJob --------------------------------------------------------------------------

namespace {

// Which transfer job has its turn with each device, and the transfer events of the jobs
// waiting for one; a waiter is listed only while it waits, so its event is alive while listed.
struct DeviceTurns {
  std::mutex lock;
  // The value is the job holding the device's turn; a device without an entry is free.
  std::map<CMtpDevice*, const void*> holders;
  std::set<lumetra::thread::CEvent*> waiters;
};

// A function-local static, built on first use, so all transfer jobs in the process share one
// table.
DeviceTurns& Turns() {
  static DeviceTurns turns;
  return turns;
}

}  // namespace

CTransferJob::CTransferJob(const std::wstring& name, const std::wstring& eventName)
    : CJob(name), m_transferEvent(eventName, false) {}

// Inside a destructor this runs the Kill of this class. The derived destructors call it as well,
// so that the thread has ended before their own members are destroyed.
CTransferJob::~CTransferJob() { Kill(); }

// The base call comes first so that TakeTurn sees the stop when it wakes. WaitEntry does not test
// for a stop: the wake-up only makes it check its counts again, and the entry in hand runs to its
// end.
void CTransferJob::Cancel() {
  CJob::Cancel();
  m_transferEvent.Set();
}

void CTransferJob::Kill() {
  // The stop comes before the wake-up: a woken wait never goes back to sleep on it.
  m_killed = true;
  m_transferEvent.Set();
  // Comes last because the job thread may be in an endless wait on the transfer event and has to
  // be woken before it can end.
  CJob::Kill();
}

// The flag is set before the event, so a WaitEntry woken by it finds the flag and returns.
void CTransferJob::SetDisconnected() {
  m_disconnected = true;
  m_transferEvent.Set();
}

void CTransferJob::FinishRun() {
  // FinishRun can be called from the disconnect handler and from Run at about the same time; the
  // lock keeps each state change together with its Finish.
  lumetra::thread::CLock hold(m_finishLock);
  if (m_disconnected) SetState(Cancelling);
  Finish();
}

// Both numbers are copied under one lock, so a caller cannot pair the count of one phase with the
// total of another.
void CTransferJob::ReadCounts(int32_t& count, int32_t& total) {
  lumetra::thread::CLock hold(m_transferLock);
  count = m_transferCount;
  total = m_transferTotal;
}

// Waits until no other job holds the device. If job A holds it, job B's emplace fails, B lists its
// event and sleeps; A's GiveTurn removes the entry and sets the event, and B tries again. A job
// must not ask for a turn it already holds, or it would wait for itself.
bool CTransferJob::TakeTurn(CMtpDevice* device) {
  DeviceTurns& turns = Turns();
  std::unique_lock<std::mutex> hold(turns.lock);
  for (;;) {
    // Tested before every try, so a stopped or killed job takes no turn even when the device is
    // free. False leaves nothing to give back.
    if (m_killed || IsStopRequested()) return false;
    if (turns.holders.emplace(device, this).second) return true;
    // listed before the lock is let go: a turn given back meanwhile still wakes this wait
    turns.waiters.insert(&m_transferEvent);
    // GiveTurn needs this lock, so sleeping with it held would block the very call being waited
    // for.
    hold.unlock();
    m_transferEvent.Wait(INFINITE);
    hold.lock();
    // Delisted under the lock after each wake, so GiveTurn cannot set the event of a job that has
    // gone. A job that loses the race lists itself again.
    turns.waiters.erase(&m_transferEvent);
  }
}

void CTransferJob::GiveTurn(CMtpDevice* device) {
  DeviceTurns& turns = Turns();
  std::lock_guard<std::mutex> hold(turns.lock);
  auto it = turns.holders.find(device);
  // Only the holder can give the turn back; a call from another job changes nothing.
  if (it == turns.holders.end() || it->second != this) return;
  turns.holders.erase(it);
  // Wakes the waiters of all devices, since the set does not record which device each one wants.
  // Every waiter checks its own device again, so an extra wake-up costs one more pass.
  for (lumetra::thread::CEvent* waiter : turns.waiters) waiter->Set();
}

CTransferJob::CDeviceTurn::CDeviceTurn(CTransferJob* job, CMtpDevice* device) : m_job(job), m_device(device) {
  // without a portable no device event counts: there is nothing to share
  m_held = !m_device || m_job->TakeTurn(m_device);
}

CTransferJob::CDeviceTurn::~CDeviceTurn() {
  // A refused turn must not be given back, and without a device none was taken.
  if (m_held && m_device) m_job->GiveTurn(m_device);
}

// Runs a whole copy as one entry: take the turn, reset the counts, hook the events, hand the work
// over, then wait for as many transfer ends as handOver returned. Locals go in reverse order, so
// the turn, declared first, is given back last, after hooks and transaction.
void CTransferJob::RunTransfers(CMtpDevice* device, IDeviceMgr* manager, ILibrary* library, int32_t total,
                                const std::function<int()>& handOver) {
  CDeviceTurn turn(this, device);
  // The turn is refused on a stop or kill: handOver is not called and the caller goes on to
  // FinishRun.
  if (!turn.Held()) return;
  {
    lumetra::thread::CLock hold(m_transferLock);
    m_transferCount = 0;
    m_transferTotal = total;
  }
  // Set before the hooks go in, because the handlers test each event's device with IsOwnDevice
  // from the first one on.
  m_device = device;
  jobs::CTransactionScope transaction(library, L"Add Job");
  CTransferHooks hooks(manager, this, false);
  // Has to come before handOver: ends may arrive while it is still running, and a later reset
  // would lose them.
  BeginEntry();
  int ends = handOver();
  // If handOver returned 3 and two ends have already arrived, the wait lasts for one more; with 0
  // it returns at once.
  ExpectEntry({}, ends);
  WaitEntry();
  // No handler touches this job from here on, so the transaction is released with no event in
  // flight.
  hooks.Unhook();
  transaction.Release();
}

void CTransferJob::BeginEntry() {
  lumetra::thread::CLock hold(m_transferLock);
  m_entryEnds = 0;
  m_expectedEnds = 0;
  // While this is false, events are counted but cannot complete the entry, since the number to
  // wait for is not known yet.
  m_expectKnown = false;
  m_entryForced = false;
  m_entryDeletes.clear();
  m_expectedDeletes.clear();
}

void CTransferJob::ExpectEntry(const std::vector<std::wstring>& deletePaths, int transferEnds) {
  lumetra::thread::CLock hold(m_transferLock);
  m_expectedDeletes.clear();
  // Brought to the same canonical form as the paths in NoteDelete, so two spellings of one path
  // still match.
  for (const std::wstring& path : deletePaths) m_expectedDeletes.push_back(portable::CanonicalDevicePath(path));
  m_expectedEnds = transferEnds;
  m_expectKnown = true;
}

// The caller must hold m_transferLock. The entry is complete once the expected ends have arrived
// and every expected path has been deleted; surplus ends or deletes do no harm.
bool CTransferJob::EntryCompleteLocked() const {
  if (m_entryForced) return true;
  if (!m_expectKnown || m_entryEnds < m_expectedEnds) return false;
  // Matched on a copy, from which each hit is erased, so a path expected twice needs two delete
  // events: expecting A and A with one A seen gives false.
  std::multiset<std::wstring> seen = m_entryDeletes;
  for (const std::wstring& path : m_expectedDeletes) {
    auto it = seen.find(path);
    if (it == seen.end()) return false;
    seen.erase(it);
  }
  return true;
}

// Returns when the entry is complete, or early on a kill or disconnect, so callers cannot take the
// return as success. The other threads change the state before they set the event, and the loop
// checks it again after each wake-up.
void CTransferJob::WaitEntry() {
  for (;;) {
    {
      // Let go before the sleep, because the handlers need this lock to record the events that end
      // the wait.
      lumetra::thread::CLock hold(m_transferLock);
      if (EntryCompleteLocked()) return;
    }
    if (m_killed || m_disconnected) return;
    m_transferEvent.Wait(INFINITE);
  }
}

void CTransferJob::NoteEnd(bool completesEntry) {
  {
    lumetra::thread::CLock hold(m_transferLock);
    ++m_entryEnds;
    // Completes the entry whatever the counts say, even before ExpectEntry has been called.
    if (completesEntry) m_entryForced = true;
  }
  m_transferEvent.Set();
}

void CTransferJob::NoteDelete(const std::wstring& path) {
  {
    lumetra::thread::CLock hold(m_transferLock);
    m_entryDeletes.insert(portable::CanonicalDevicePath(path));
  }
  m_transferEvent.Set();
}

void CTransferJob::OnTransferBegin(CMtpDevice* device, const std::wstring&) {
  if (!IsOwnDevice(device)) return;
  int32_t count = 0, total = 0;
  ReadCounts(count, total);
  // The count holds finished files, so the one starting is count + 1: with 4 of 10 done the text
  // says 5 of 10 and the bar shows 40 percent.
  SetStatusText(m_beginPrefix + std::to_wstring(count + 1) + L" of " + std::to_wstring(total) + L")");
  SetProgress(count * 100.0 / std::max(1, total));
}

void CTransferJob::OnTransferProgress(CMtpDevice* device, const std::wstring&, double percent) {
  if (!IsOwnDevice(device)) return;
  int32_t count = 0, total = 0;
  ReadCounts(count, total);
  // The current file adds its own share: 4 of 10 done and this one at 50 percent gives (400 + 50)
  // / 10 = 45. The max keeps a total of 0 from dividing by zero.
  SetProgress((count * 100.0 + percent) / std::max(1, total));
}

// Counts an end whether or not the transfer succeeded, so a failed file cannot leave WaitEntry
// asleep.
void CTransferJob::OnTransferEnd(CMtpDevice* device, const std::wstring&, HRESULT) {
  if (!IsOwnDevice(device)) return;
  int32_t count = 0, total = 1;
  {
    lumetra::thread::CLock hold(m_transferLock);
    count = m_transferCount;
    total = std::max(1, m_transferTotal);
    // Capped at the total. The copy taken before the step makes count + 1 the file just ended: the
    // second of 4 gives 50 percent, and an end beyond the total is held at 100 by the min below.
    if (m_transferCount < m_transferTotal) ++m_transferCount;
  }
  SetProgress(std::min(100.0, (count + 1) * 100.0 / total));
  NoteEnd(false);
}

// ---- CJobSaveDeviceLibraryPendingChanges ---------------------------------------------------

CJobSaveDeviceLibraryPendingChanges::CJobSaveDeviceLibraryPendingChanges(IDeviceFeederJobs* feeder, IJukebox* jukebox)
    : CTransferJob(L"Save pending changes", L"Copying Files to Portable"), m_feeder(feeder), m_jukebox(jukebox) {
  m_beginPrefix = L"Copying Songs to Portable (";
  SetState(Pending);
  SetProgress(0.0);
}

CJobSaveDeviceLibraryPendingChanges::~CJobSaveDeviceLibraryPendingChanges() { Kill(); }

// Takes a snapshot of the pending changes, which Run works through. The set and the map give
// unique ids in ascending order.
void CJobSaveDeviceLibraryPendingChanges::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  ILibrary* library = m_feeder->GetLibrary();
  std::set<int> deletes;
  std::map<int, std::wstring> adds;
  library->GetPendingDeletes(deletes);
  library->GetPendingAdds(adds);
  m_pendingDeletes.assign(deletes.begin(), deletes.end());
  m_pendingAdds.assign(adds.begin(), adds.end());
  PerfLine(Seconds(watch) + L" secs to initialize save job.");
}

// False as well when there is no jukebox or no radio, so the sync goes on without the radio
// notice.
bool CJobSaveDeviceLibraryPendingChanges::NoteRadio(const std::wstring& url) {
  IRadio* radio = m_jukebox ? m_jukebox->GetRadio() : nullptr;
  return radio && radio->IsRadioTrackUrl(url);
}

// Syncs in two phases, deletes then adds, each under its own transaction and with one entry per
// song, so that a stop takes effect between songs. A cancel then drops the pending changes, and
// the job finishes before the feeder is refreshed.
void CJobSaveDeviceLibraryPendingChanges::Run() {
  if (m_pendingDeletes.empty() && m_pendingAdds.empty()) {
    Finish();
    return;
  }
  // the turn comes before any transaction: a job waiting for it holds nothing another needs
  m_device = m_feeder->GetConnectedDevice();
  // Held is not tested here: a turn is refused only on a stop or kill, and then stopping() skips
  // both phases while the cancel block below still runs.
  CDeviceTurn turn(this, m_device);
  lumetra::win32::CStopwatch whole;
  IJobHost* host = m_feeder->GetJobHost();
  jobs::PostSkinEvent(host, L"OnMTPBegin");
  ILibrary* portable = m_jukebox->GetDeviceLibrary();
  bool radioSeen = false;
  auto stopping = [this] { return IsStopRequested() || IsKilled() || IsDisconnected(); };
  {
    // One set of hooks spans both phases, with deletes and disconnects included, because the
    // entries below wait for delete events too.
    CTransferHooks hooks(m_feeder->GetDeviceMgr(), this, true);
    if (!m_pendingDeletes.empty()) {
      const size_t d = m_pendingDeletes.size();
      lumetra::win32::CStopwatch watch;
      {
        lumetra::thread::CLock hold(m_transferLock);
        m_transferCount = 0;
        m_transferTotal = static_cast<int32_t>(d);
      }
      // Lets OnDelete report status and progress. In the add phase the deletes only make room for
      // a copy, and the flag keeps them off the display.
      m_deletePhase = true;
      SetProgress(0.0);
      SetState(Running);
      SetStatusText(L"Deleting " + std::to_wstring(d) + L" Song(s) from Portable.");
      jobs::CTransactionScope transaction(portable, L"Delete Job");
      for (size_t i = 0; i < d && !stopping(); ++i) {
        std::vector<int> ids{m_pendingDeletes[i]};
        // Looked up before the song is deleted, and no longer once one radio track has been found,
        // since one is enough for the notice at the end.
        if (!radioSeen)
          for (const std::wstring& url : m_feeder->GetLibrary()->TranslateMediaIdToUrl({m_pendingDeletes[i]}))
            radioSeen = radioSeen || NoteRadio(url);
        BeginEntry();
        std::vector<std::wstring> paths = m_feeder->DeleteFromDevice(ids, true);
        // No copies are expected, only the returned paths. If none came back, WaitEntry returns at
        // once.
        ExpectEntry(paths, 0);
        WaitEntry();
        {
          // The loop moves the count on, because OnDelete only reads it: after the second of 8
          // deletes it is 2, and the bar goes to 25 percent.
          lumetra::thread::CLock hold(m_transferLock);
          m_transferCount = static_cast<int32_t>(i + 1);
        }
        SetProgress((i + 1) * 100.0 / d);
      }
      transaction.Release();
      PerfLine(Seconds(watch) + L" secs to delete " + std::to_wstring(d) + L" songs from the portable.");
    }
    // A stop, kill or disconnect during the deletes skips the adds altogether.
    if (!m_pendingAdds.empty() && !stopping()) {
      const size_t a = m_pendingAdds.size();
      lumetra::win32::CStopwatch watch;
      {
        lumetra::thread::CLock hold(m_transferLock);
        m_transferCount = 0;
        m_transferTotal = static_cast<int32_t>(a);
      }
      m_deletePhase = false;
      SetProgress(0.0);
      SetState(Running);
      SetStatusText(L"Adding " + std::to_wstring(a) + L" Song(s) to Portable.");
      jobs::CTransactionScope transaction(portable, L"Add Job");
      for (size_t i = 0; i < a && !stopping(); ++i) {
        std::vector<int> ids{m_pendingAdds[i].first};
        std::vector<std::wstring> urls{m_pendingAdds[i].second};
        if (!radioSeen) radioSeen = NoteRadio(urls[0]);
        BeginEntry();
        // The song's present files go first and the new copy follows in the same entry. With one
        // path returned and one copy started, the wait needs both a delete event and a transfer
        // end.
        std::vector<std::wstring> paths = m_feeder->DeleteFromDevice(ids, false);
        int copies = m_feeder->CopyToDevice(urls);
        ExpectEntry(paths, copies);
        WaitEntry();
        {
          // Set by the loop, as this job's OnTransferEnd leaves the count alone, unlike the base
          // version.
          lumetra::thread::CLock hold(m_transferLock);
          m_transferCount = static_cast<int32_t>(i + 1);
        }
      }
      transaction.Release();
      PerfLine(Seconds(watch) + L" secs to add " + std::to_wstring(a) + L" songs to the portable.");
    }
    // A cancel drops what is left; a disconnect leaves it pending for the next sync.
    if (IsStopRequested() || IsKilled()) {
      // Opened after both phases have released their transactions, so the two never overlap.
      jobs::CTransactionScope transaction(portable, L"Cancel Job");
      m_feeder->CancelPendingChangesAndRefresh();
      transaction.Release();
    }
    // Waits for a disconnect handler in flight, so its FinishRun is over before the one below.
    hooks.Unhook();
  }
  PerfLine(Seconds(whole) + L" secs to sync the portable.");
  jobs::PostSkinEvent(host, L"OnMTPEnd");
  // May be the second call, when OnDeviceDisconnect has already finished the job; m_finishLock
  // keeps the two apart.
  FinishRun();
  m_feeder->RefreshFull();
  if (radioSeen) m_feeder->ShowPortableMustSync();
}

void CJobSaveDeviceLibraryPendingChanges::OnTransferBegin(CMtpDevice* device, const std::wstring& file) {
  CTransferJob::OnTransferBegin(device, file);
}

void CJobSaveDeviceLibraryPendingChanges::OnTransferProgress(CMtpDevice* device, const std::wstring& file,
                                                             double percent) {
  if (!IsOwnDevice(device)) return;
  CTransferJob::OnTransferProgress(device, file, percent);
  // WaitEntry does not react to a stop, so the running transfer is cancelled from here, at its
  // next progress event.
  if (IsStopRequested()) m_feeder->GetDeviceMgr()->CancelTransfer(device);
}

void CJobSaveDeviceLibraryPendingChanges::OnTransferEnd(CMtpDevice* device, const std::wstring& file, HRESULT result) {
  if (!IsOwnDevice(device)) return;
  try {
    int32_t count = 0, total = 0;
    ReadCounts(count, total);
    // The count is read but not moved on: Run sets it after WaitEntry, and doing both would count
    // each song twice.
    SetProgress(std::min(100.0, (count + 1) * 100.0 / std::max(1, total)));
    // A negative HRESULT is a failure. It is logged and still noted as an end, so the sync goes on
    // to the next song.
    if (result < 0)
      jobs::LogLine(IApp::LOGGER_DIAG, L"Failed to transfer file: " + file + L" (" + std::to_wstring(result) + L")");
  } catch (...) {
    // the wait is released whatever went wrong here
  }
  NoteEnd(false);
}

void CJobSaveDeviceLibraryPendingChanges::OnDelete(CMtpDevice* device, const std::wstring& file, HRESULT result) {
  if (!IsOwnDevice(device)) return;
  try {
    int32_t count = 0, total = 0;
    ReadCounts(count, total);
    if (m_deletePhase) {
      SetStatusText(L"Deleting Songs from Portable (" + std::to_wstring(count + 1) + L" of " + std::to_wstring(total) +
                    L")");
      SetProgress(std::min(100.0, (count + 1) * 100.0 / std::max(1, total)));
    }
    if (result < 0)
      jobs::LogLine(IApp::LOGGER_DIAG, L"Failed to delete file: " + file + L" (" + std::to_wstring(result) + L")");
  } catch (...) {
    // the wait is released whatever went wrong here
  }
  // Noted for a failed delete too, or WaitEntry would wait on for that path.
  NoteDelete(file);
}

void CJobSaveDeviceLibraryPendingChanges::OnDeviceDisconnect(CMtpDevice* device) {
  // another player going away leaves this sync alone; its own ends it unfinished, at once
  if (!IsOwnDevice(device)) return;
  {
    lumetra::thread::CLock hold(m_transferLock);
    // Marks the phase as used up, so a late base progress computation starts from the full total.
    m_transferCount = m_transferTotal;
  }
  // Must precede FinishRun, which reads the flag to enter Cancelling. It also wakes Run, which may
  // still be in WaitEntry and does its own closing steps afterwards.
  SetDisconnected();
  FinishRun();
}

// ---- CJobCancelDeviceLibraryPendingChanges -------------------------------------------------

CJobCancelDeviceLibraryPendingChanges::CJobCancelDeviceLibraryPendingChanges(IDeviceFeederJobs* feeder,
                                                                             IJukebox* jukebox)
    : CJob(L"Cancel pending changes"), m_feeder(feeder), m_jukebox(jukebox) {
  SetState(Pending);
  SetProgress(0.0);
}

void CJobCancelDeviceLibraryPendingChanges::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  PerfLine(Seconds(watch) + L" secs to initialize cancel job.");
}

void CJobCancelDeviceLibraryPendingChanges::Run() {
  // A stop that arrives before the job has its turn leaves the pending changes as they are.
  if (IsStopRequested()) {
    Finish();
    return;
  }
  lumetra::win32::CStopwatch watch;
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Canceling...");
  jobs::CTransactionScope transaction(m_feeder->GetLibrary(), L"Cancel Job");
  m_feeder->CancelPendingChangesAndRefresh();
  transaction.Release();
  Finish();
  PerfLine(Seconds(watch) + L" secs to cancel pending changes.");
}

// ---- CJobAddFromDeviceTracks ---------------------------------------------------------------

namespace {
// 10 and 100 are the defaults handed to the lookup for the chunk size and threshold.
void ReadChunkSettings(int32_t& size, int32_t& threshold) {
  lumetra::settings::CGlobalSettings settings;
  size = settings.FindInt(L"debug.AddChunkSize", 10);
  threshold = settings.FindInt(L"debug.AddChunkThreshold", 100);
}
}  // namespace

CJobAddFromDeviceTracks::CJobAddFromDeviceTracks(IDeviceFeederJobs* source, IFeederJobs* destination, IJukebox* jukebox,
                                                 const std::vector<std::wstring>& items)
    : CTransferJob(L"Copying Files from Portable", L"Copying Files from Portable"),
      m_source(source),
      m_destination(destination),
      m_jukebox(jukebox),
      m_items(items) {
  m_beginPrefix = L"Copying Songs from Portable (";
  ReadChunkSettings(m_chunkSize, m_chunkThreshold);
  SetState(Pending);
  SetProgress(0.0);
}

CJobAddFromDeviceTracks::~CJobAddFromDeviceTracks() { Kill(); }

void CJobAddFromDeviceTracks::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  // a playlist on the portable is no PC file to read (and this kind copies no playlist)
  IMediaHelper* helper = m_source->GetMediaHelper();
  std::vector<std::wstring> items;
  // An item is left out only if it is a device path and the helper takes it for a playlist;
  // without a helper all items stay.
  for (const std::wstring& item : m_items)
    if (!portable::IsDevicePath(item) || !helper || !helper->IsPlaylistFile(item)) items.push_back(item);
  CFileCollector collector(helper, this);
  collector.Collect(items);
  m_tracks = std::move(collector.files);
  m_playlistContents = std::move(collector.playlistContents);
  m_playlistFiles = std::move(collector.playlistFiles);
  // The collected results replace the input, so a second Init would start from an empty list.
  m_items.clear();
  PerfLine(Seconds(watch) + L" secs to initialize add job.");
}

void CJobAddFromDeviceTracks::Run() {
  if ((m_tracks.empty() && m_playlistContents.empty()) || IsStopRequested()) {
    Finish();
    return;
  }
  lumetra::win32::CStopwatch watch;
  const size_t total = m_tracks.size();
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Copying " + std::to_wstring(total) + L" Song(s) from Portable.");
  // the rows go to the destination's library: its transaction spans the copy
  RunTransfers(m_source->GetConnectedDevice(), m_source->GetDeviceMgr(), m_destination->GetLibrary(),
               static_cast<int32_t>(total),
               [this] { return m_tracks.empty() ? 0 : m_destination->CopyTracksFromDevice(m_tracks); });
  // Reached after a refused turn or a disconnect as well; FinishRun picks the state for the
  // latter.
  FinishRun();
  PerfLine(Seconds(watch) + L" secs to add " + std::to_wstring(total) + L" song(s) from portable.");
}

// ---- CJobAddFromDevicePlaylists ------------------------------------------------------------

CJobAddFromDevicePlaylists::CJobAddFromDevicePlaylists(IDevicePlaylistFeederJobs* source, IFeederJobs* destination,
                                                       IJukebox* jukebox, const std::vector<std::wstring>& playlistIds)
    : CTransferJob(L"Copying Files from Portable", L"Copying Files from Portable"),
      m_source(source),
      m_destination(destination),
      m_jukebox(jukebox),
      m_playlistIds(playlistIds) {
  m_beginPrefix = L"Copying Playlists from Portable (";
  ReadChunkSettings(m_chunkSize, m_chunkThreshold);
  SetState(Pending);
  SetProgress(0.0);
}

CJobAddFromDevicePlaylists::~CJobAddFromDevicePlaylists() { Kill(); }

void CJobAddFromDevicePlaylists::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  IDeviceMgr* manager = m_source->GetDeviceMgr();
  CMtpDevice* device = m_source->GetConnectedDevice();
  for (const std::wstring& id : m_playlistIds) {
    if (IsStopRequested()) break;
    // Without a manager an empty list is still added, so that index i means the same playlist in
    // both vectors.
    m_playlistContents.push_back(manager ? manager->ReservedD(device, id) : std::vector<std::wstring>());
    // Kept in step with the contents: if a stop comes after 2 of 5 ids, both vectors hold 2
    // entries.
    m_playlistIdsKept.push_back(id);
  }
  m_playlistIds.clear();
  PerfLine(Seconds(watch) + L" secs to initialize add job.");
}

void CJobAddFromDevicePlaylists::Run() {
  if (m_playlistIdsKept.empty() || IsStopRequested()) {
    Finish();
    return;
  }
  lumetra::win32::CStopwatch watch;
  // Counts playlists for the display. How many ends are waited for is what CopyPlaylistsFromDevice
  // returns.
  const size_t total = m_playlistIdsKept.size();
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Copying " + std::to_wstring(total) + L" Playlist(s) from Portable.");
  RunTransfers(m_source->GetConnectedDevice(), m_source->GetDeviceMgr(), m_destination->GetLibrary(),
               static_cast<int32_t>(total),
               [this] { return m_destination->CopyPlaylistsFromDevice(m_playlistContents, m_playlistIdsKept); });
  FinishRun();
  PerfLine(Seconds(watch) + L" secs to add " + std::to_wstring(total) + L" playlists from portable.");
}

// ---- CJobAddToDevicePlaylists --------------------------------------------------------------

CJobAddToDevicePlaylists::CJobAddToDevicePlaylists(IDevicePlaylistFeederJobs* feeder, IJukebox* jukebox,
                                                   const std::vector<std::wstring>& items)
    : CTransferJob(L"Copying Playlists to Portable", L"Copying Playlists to Portable"),
      m_feeder(feeder),
      m_jukebox(jukebox),
      m_items(items) {
  m_beginPrefix = L"Copying Songs to Portable (";
  ReadChunkSettings(m_chunkSize, m_chunkThreshold);
  SetState(Pending);
  SetProgress(0.0);
}

CJobAddToDevicePlaylists::~CJobAddToDevicePlaylists() { Kill(); }

void CJobAddToDevicePlaylists::Init() {
  SetState(Initializing);
  lumetra::win32::CStopwatch watch;
  IMediaHelper* helper = m_feeder->GetMediaHelper();
  for (size_t i = 0; i < m_items.size(); ++i) {
    const std::wstring& item = m_items[i];
    // The first item is the playlist's name, not a path: a list of a name, a folder and a file
    // yields that name plus the folder's files and the file.
    if (i == 0) {
      m_playlistName = item;
      continue;
    }
    if (IsStopRequested()) break;
    // a portable's path is never read as a PC folder or playlist file, whatever one of that
    // name holds here
    const bool onDevice = portable::IsDevicePath(item);
    if (!onDevice && lumetra::file::IsDirectory(item)) {
      lumetra::file::CFinder finder(item, false, true);
      // A stop may leave the folder half listed; Run then finishes without copying, so the partial
      // list is not used.
      for (std::wstring found = finder.Next(); !found.empty() && !IsStopRequested(); found = finder.Next())
        m_files.push_back(found);
    } else if (!onDevice && helper && helper->IsPlaylistFile(item)) {
      std::vector<std::wstring> entries;
      helper->ExpandPlaylist(item, entries, true);
      m_playlistContents.push_back(entries);
      m_playlistFiles.push_back(item);
    } else if (!item.empty()) {
      m_files.push_back(item);
    }
  }
  m_items.clear();
  PerfLine(Seconds(watch) + L" secs to initialize add job.");
}

void CJobAddToDevicePlaylists::Run() {
  if ((m_files.empty() && m_playlistContents.empty()) || IsStopRequested()) {
    Finish();
    return;
  }
  lumetra::win32::CStopwatch watch;
  const size_t total = m_files.size();
  SetState(Running);
  SetProgress(0.0);
  SetStatusText(L"Copying " + std::to_wstring(total) + L" Song(s) to Portable.");
  // The transaction is on the device library, as the rows are added to the portable.
  RunTransfers(m_feeder->GetConnectedDevice(), m_feeder->GetDeviceMgr(), m_jukebox->GetDeviceLibrary(),
               static_cast<int32_t>(total),
               [this] { return m_files.empty() ? 0 : m_feeder->CopyPlaylistToDevice(m_playlistName, m_files); });
  FinishRun();
  PerfLine(Seconds(watch) + L" secs to add " + std::to_wstring(total) + L" songs to portable.");
}

// Ends with any other result are counted one by one in the base class. kCompleteAll stands for the
// whole copy: the count jumps to the total and the entry is forced complete, so WaitEntry does not
// wait for the remaining ends.
void CJobAddToDevicePlaylists::OnTransferEnd(CMtpDevice* device, const std::wstring& file, HRESULT result) {
  if (!IsOwnDevice(device)) return;
  if (result != kCompleteAll) {
    CTransferJob::OnTransferEnd(device, file, result);
    return;
  }
  {
    lumetra::thread::CLock hold(m_transferLock);
    m_transferCount = m_transferTotal;
  }
  SetProgress(100.0);
  NoteEnd(true);
}

}  // namespace lumetra
