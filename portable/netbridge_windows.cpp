// The network bridge's sharing side: the three entry points with the bridge's module state, the
// hidden window with its worker threads, timers and balloons, the toggle that turns connection
// sharing on between the public connection and the player's adapter (with the platform's
// known failures repeated or repaired), the home-networking store's repair and the reset.
//
// Divisions:
//   the bridge's state and helpers [TheBridge, Callback, SetBridgeTimer, Announce]
//   the retry rule for sharing calls [RunSharingCall, AdapterGateway, RouterConflict]
//   the worker threads [DeviceChangeThreadProc, EnableICSThreadProc, NetBridgeWndProc]
//   balloons [ShowBalloonHelp, HideBalloonHelp]
//   entry points [SetupICS, ResetICS, TeardownICS]
//   availability and reset [CanNetbridgeRun, KillPublicICS]
//   discovery on arrival [ScanSystemForPreconnectedDevices, HandleBridge]
//   the sharing toggle [HandleDevice, ToggleICS, and its steps after it: FindConfigurations,
//     DisableSharingOfBoth, PreparePrivateSide, EnableSharingOfBoth]
//   repairing the home-networking store [RepairICS, ClearICSInWMI]
#include "portable/netbridge.h"

#include "portable/pnpdevice.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

#include <win/atlbase.h>
#include <win/com.h>
#include <win/dbt.h>
#include <win/icmpapi.h>
#include <win/iphlpapi.h>
#include <win/shellapi.h>
#include <win/thread.h>
#include <win/wbemcli.h>
#include <win/winsock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>

namespace lumetra::netbridge {
namespace {

// ---- the bridge's state and helpers -------------------------------------------------------------

constexpr const wchar_t* kClassName = L"NetBridgeClass";
// This is the one code RunSharingCall answers with another call after a pause. It is also the
// value a repair must fail with for the loop to go on.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002L);
// RunSharingCall and KillPublicICS answer this code by clearing the side's flag in the
// home-networking store. HandleDevice posts no retry for it, because the repair has been tried by
// then.
constexpr HRESULT kStaleSharingRecord = static_cast<HRESULT>(0x80040201L);
constexpr HRESULT kNoRetryCode = static_cast<HRESULT>(0x8007030FL);
// This counts calls, not repeats: eleven calls have ten one-second pauses between them, so one
// side of the toggle can hold its thread for ten seconds plus the time of the calls.
constexpr int kMaxCalls = 11;
constexpr const char* kRouterAddress = "192.168.0.1";
constexpr DWORD kBalloonMs = 10000;
constexpr DWORD kLinkMonitorMs = 1000;
// The size counts the terminating zero, so text is cut to kTextSize - 1 characters wherever it is
// shortened.
constexpr size_t kTextSize = lumetra::portable::kDeviceTextSize;

// The module state. The window, its thread and the pending queue belong to the caller's thread;
// what workers read is guarded by g_lock or atomic.
struct Bridge {
  // Atomic because workers read it to post messages. It stays set while DestroyWindow waits for
  // the workers and becomes null only afterwards.
  std::atomic<HWND> hidden{nullptr};
  std::atomic<DWORD> windowThread{0};
  // Held by each worker for its whole run, so a device change and a retry never toggle sharing at
  // the same time. TeardownICS closes it only after the window's destruction has waited for the
  // queued workers.
  HANDLE mutex = nullptr;
  // True only after a successful CoInitialize in SetupICS, so that TeardownICS makes exactly one
  // matching CoUninitialize, also when set-up failed early.
  bool comInitialised = false;
  // The queue owns these handles: Spin adds one for each detached worker, and DrainPending waits
  // for it and closes it.
  std::deque<HANDLE> pending;  // the window's thread only
  // Zero means that no monitor runs. SetBridgeTimer uses this to choose between starting the timer
  // and only changing the watched adapter.
  UINT_PTR monitorTimer = 0;   // the window's thread only
  std::wstring monitoredGuid;  // the private adapter the monitor watches; the window's thread only
  // Raised at each stop. A monitor request carries the value it was made under and is dropped when
  // the two differ.
  std::atomic<unsigned> monitorEpoch{0};

  std::mutex lock;
  HWND caller = nullptr;  // guarded by lock, as are the rest
  UINT iconId = 0;
  boost::function<void()> busy, idle;
  // WM_ENABLEICS carries only an id; the public and private GUIDs wait here until the window's
  // thread takes them out. An id with no entry is ignored.
  std::map<WPARAM, std::pair<std::wstring, std::wstring>> retries;  // WM_ENABLEICS ids
  WPARAM nextRetry = 1;
  // Filled when a device is found and read when it is removed, since by then the adapters can no
  // longer be looked up from the device itself.
  std::map<std::wstring, std::list<std::wstring>> devices;  // instance id: its adapter GUIDs
};

Bridge& TheBridge() {
  static Bridge* bridge = new Bridge;  // workers may still read it while the process ends
  return *bridge;
}

std::mutex g_sleeperLock;
std::function<void(DWORD)> g_sleeper;  // guarded by g_sleeperLock

// The replaceable sleeper is copied under the lock and run outside it, so a long pause doesn't
// block SetSleeper, and a sleeper that calls SetSleeper doesn't deadlock.
void Pause(DWORD milliseconds) {
  std::function<void(DWORD)> sleeper;
  {
    std::lock_guard<std::mutex> hold(g_sleeperLock);
    sleeper = g_sleeper;
  }
  if (sleeper)
    sleeper(milliseconds);
  else
    ::Sleep(milliseconds);
}

// The window and its icon id are read under one lock, so they belong together. The id is written
// even when the window is null; callers must test the returned window before using it.
HWND Caller(UINT* iconId = nullptr) {
  Bridge& b = TheBridge();
  std::lock_guard<std::mutex> hold(b.lock);
  if (iconId) *iconId = b.iconId;
  return b.caller;
}

// The callback runs on whichever thread does the toggle, a worker or the one in SetupICS. It is
// copied first and called without the lock, because the mutex is not recursive and a callback that
// came back to Caller would otherwise deadlock.
void Callback(bool busy) {
  boost::function<void()> callback;
  {
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> hold(b.lock);
    callback = busy ? b.busy : b.idle;
  }
  if (callback) callback();
}

// A step that fails inside the toggle's guarded block.
[[noreturn]] void Raise(HRESULT hr) { LUMETRA_THROW_HR(hr, L""); }

// COM must already be initialised on the calling thread. That is why both worker procedures call
// CoInitialize before they come here.
HRESULT CreateManager(CComPtr<INetSharingManager>& manager) {
  HRESULT hr = CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) Log(L"CoCreateInstance() of CLSID_NetSharingManager/IID_INetSharingManager Failed: " + Code(hr));
  return hr;
}

// The GUID comes back in upper case, because callers compare it with == against GUIDs that went
// through Upper. On failure hr tells why and the text is empty, so callers must check hr before
// comparing.
std::wstring GuidOf(INetSharingManager* manager, INetConnection* connection, HRESULT& hr) {
  CComPtr<INetConnectionProps> props;
  hr = manager->get_NetConnectionProps(connection, &props);
  if (FAILED(hr)) return L"";
  BSTR guid = nullptr;
  hr = props->get_Guid(&guid);
  // The length is taken from the BSTR itself, and a null BSTR gives an empty text instead of a
  // read through null.
  std::wstring text = guid ? std::wstring(guid, SysStringLen(guid)) : L"";
  SysFreeString(guid);
  return Upper(text.substr(0, kTextSize - 1));
}

// Timers belong to the window's thread: a worker asks that thread to set them.
void SetBridgeTimer(UINT_PTR id, DWORD milliseconds, unsigned epoch) {
  Bridge& b = TheBridge();
  HWND hidden = b.hidden.load();
  if (!hidden) return;
  // SetTimer and KillTimer work only on windows of the calling thread. The posted message carries
  // the id and the epoch but not the interval, so NetBridgeWndProc supplies the interval again.
  if (GetCurrentThreadId() != b.windowThread.load()) {
    PostMessageW(hidden, WM_BRIDGETIMER, id, static_cast<LPARAM>(epoch));
    return;
  }
  if (id == kBalloonTimer) {
    // Restarting the timer gives the newest balloon its full ten seconds. Without it, a text shown
    // eight seconds after another would vanish after two.
    KillTimer(hidden, kBalloonTimer);
    SetTimer(hidden, kBalloonTimer, milliseconds, nullptr);
    return;
  }
  // The link monitor: a request made before the monitor was last stopped is out of date.
  if (epoch != b.monitorEpoch.load()) return;
  std::wstring publicGuid, privateGuid;
  // The pair is read when the request is carried out, not when it was made, so after several
  // toggles the monitor follows the latest adapter.
  GetActivePair(publicGuid, privateGuid);
  if (b.monitorTimer) {
    // A later enable moved the bridge to another adapter: that one's removal stops the monitor.
    if (!privateGuid.empty()) b.monitoredGuid = privateGuid;
    return;
  }
  b.monitoredGuid = privateGuid;
  // SetTimer returns zero on failure, which leaves monitorTimer at its "not running" value, so a
  // later request tries again.
  b.monitorTimer = SetTimer(hidden, kLinkMonitorTimer, milliseconds, nullptr);
}

// The epoch is taken at the moment of asking. A request posted under epoch 0 that arrives after
// StopLinkMonitor has raised it to 1 is dropped, so a removed adapter's monitor does not start
// again.
void StartLinkMonitor() { SetBridgeTimer(kLinkMonitorTimer, kLinkMonitorMs, TheBridge().monitorEpoch.load()); }

// Runs on the window's thread. The epoch goes up even when no timer runs, because a worker's
// request to start one may still be waiting in the message queue.
void StopLinkMonitor() {
  Bridge& b = TheBridge();
  ++b.monitorEpoch;
  if (!b.monitorTimer) return;
  KillTimer(b.hidden.load(), kLinkMonitorTimer);
  b.monitorTimer = 0;
  b.monitoredGuid.clear();
}

// Blocks the window's thread until the queued workers have ended, and dispatches no posted
// messages meanwhile. Workers must therefore post to the hidden window and never send to it: a
// sent message would wait for this thread while this thread waits for the worker.
void DrainPending() {
  Bridge& b = TheBridge();
  while (!b.pending.empty()) {
    HANDLE thread = b.pending.front();
    b.pending.pop_front();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

// Shows the text as a balloon and prints and logs it.
void Announce(unsigned id, bool indented, HRESULT result) {
  std::wstring text = LoadText(id);
  Step(text, indented);
  ShowBalloonHelp(text, result);
}

// ---- the retry rule for sharing calls --------------------------------------------------------

struct SharingCall {
  // Must be repeatable, since it may run up to kMaxCalls times.
  std::function<HRESULT()> call;
  const wchar_t* failedLine;        // each failed call
  bool announceRepair;              // "Attempting WMI Repair" before a repair
  // Runs only for kStaleSharingRecord. Its result replaces the call's, so it has to leave sharing
  // in the state the call was meant to reach, not merely mend the store.
  std::function<HRESULT()> repair;  // the WMI repair for the call's side
  const wchar_t* repairFailedLine;  // a failed repair, or null
};

// Up to kMaxCalls calls while they fail with the transient file-not-found code; a stale record
// is repaired at once, and the repair's result counts as the call's.
HRESULT RunSharingCall(const SharingCall& c) {
  // With a call that fails with kFileNotFound each time, the loop makes calls 1 to 11, logs eleven
  // failures, pauses ten times and returns kFileNotFound. A success on call 3 returns after two
  // pauses.
  HRESULT hr = E_FAIL;
  for (int n = 1; n <= kMaxCalls; ++n) {
    if (n > 1) {
      Log(L"Attempt #" + std::to_wstring(n) + L": Sleeping for 1 second and retrying");
      Pause(1000);
    }
    hr = c.call();
    if (SUCCEEDED(hr)) return hr;
    Log(c.failedLine + Code(hr));
    if (hr == kStaleSharingRecord) {
      if (c.announceRepair) Log(L"Attempting WMI Repair");
      // hr now holds the repair's result. A repair that itself ends in kFileNotFound falls through
      // to the next round, which makes the original call again; any other failure leaves at the
      // test below.
      hr = c.repair();
      if (SUCCEEDED(hr)) return hr;
      if (c.repairFailedLine) Log(c.repairFailedLine + Code(hr));
    }
    if (hr != kFileNotFound) return hr;
  }
  return hr;
}

// The gateway of the adapter as IP Helper knows it (a gateway from DHCP included).
std::wstring AdapterGateway(const std::wstring& guid) {
  // The first call only asks for the size. A result other than ERROR_BUFFER_OVERFLOW, as when
  // there are no adapters, gives an empty gateway. If the list grows before the second call, that
  // call fails and the answer is empty too.
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return L"";
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  // The records and their Next links lie inside buffer, so the text has to be copied out before
  // the function returns.
  if (GetAdaptersInfo(list, &size) != NO_ERROR) return L"";
  for (auto* a = list; a; a = a->Next)
    if (Upper(std::wstring(a->AdapterName, a->AdapterName + std::strlen(a->AdapterName))) == guid) {
      // Only the first gateway of the adapter is looked at. The guid passed in must be in upper
      // case already, as only the adapter's own name is converted for the comparison.
      const char* g = a->GatewayList.IpAddress.String;
      return std::wstring(g, g + strnlen(g, sizeof a->GatewayList.IpAddress.String));
    }
  return L"";
}

// True when 192.168.0.1 answers an echo and is the public connection's gateway.
bool RouterConflict(const std::wstring& gateway) {
  // A handle that can't be opened counts as no conflict, so the toggle goes on rather than failing
  // for want of a test.
  HANDLE icmp = IcmpCreateFile();
  if (icmp == INVALID_HANDLE_VALUE) {
    Log(L"Unable to open ICMP handle to test for existence of conflict with 192.168.0.1: " +
        std::to_wstring(GetLastError()));
    return false;
  }
  char data[] = "Data Buffer";  // 12 bytes with the terminating zero
  // Room for one reply record, the echoed data and the 8 bytes the call wants beyond them.
  std::vector<unsigned char> reply(sizeof(ICMP_ECHO_REPLY) + sizeof data + 8);
  // Waits at most one second for a reply, on top of the time the other steps of the toggle take.
  DWORD replies = IcmpSendEcho(icmp, inet_addr(kRouterAddress), data, sizeof data, nullptr, reply.data(),
                               static_cast<DWORD>(reply.size()), 1000);
  IcmpCloseHandle(icmp);
  return replies > 0 && gateway == L"192.168.0.1";
}

// ---- the worker threads ---------------------------------------------------------------------

struct DeviceChangeRequest {
  // A copy, because the record behind WM_DEVICECHANGE is valid only while that message is handled
  // and the worker may run on after it.
  std::wstring deviceName;
  WPARAM event = 0;
};
struct EnableICSRequest {
  std::wstring publicGuid, privateGuid;
};

// Owns the mutex for the length of a scope and releases it on the thread that took it, as Windows
// requires. A null handle means no locking. Declared before COM is initialised in the workers, it
// is released only after their CoUninitialize.
class MutexHold {
public:
  explicit MutexHold(HANDLE mutex) : mutex_(mutex) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  }
  ~MutexHold() {
    if (mutex_) ReleaseMutex(mutex_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

private:
  HANDLE mutex_;
};

DWORD DeviceChangeThreadProc(LPVOID parameter) {
  // The worker owns the request from here on, so it is freed on each way out. Spin frees it only
  // when no thread could be started.
  std::unique_ptr<DeviceChangeRequest> request(static_cast<DeviceChangeRequest*>(parameter));
  Log(L"Entering Device Change Thread");
  MutexHold hold(TheBridge().mutex);
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Log(L"CoInitialize() Failed: " + Code(hr));
  } else {
    // An exception leaving a thread procedure would end the process, so a CException is logged and
    // turned into E_FAIL.
    try {
      hr = HandleBridge(request->deviceName.c_str(), request->event);
    } catch (const lumetra::err::CException& e) {
      Log(L"HandleBridge: (" + Code(e.GetErrorCodeHresult()) + L") " + e.GetErrorCodeString());
      hr = E_FAIL;
    }
    CoUninitialize();
  }
  Log(L"Exiting Device Change Thread: " + Code(hr));
  return FAILED(hr) ? 1 : 0;
}

DWORD EnableICSThreadProc(LPVOID parameter) {
  std::unique_ptr<EnableICSRequest> request(static_cast<EnableICSRequest*>(parameter));
  Log(L"Entering Enable ICS Thread");
  MutexHold hold(TheBridge().mutex);
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Log(L"CoInitialize() Failed: " + Code(hr));
  } else {
    {
      // The inner scope releases the manager before CoUninitialize. Releasing a COM pointer after
      // its apartment is closed is not allowed.
      CComPtr<INetSharingManager> manager;
      hr = CreateManager(manager);
      if (SUCCEEDED(hr)) {
        try {
          // The toggle is called directly and not through HandleDevice, which is the place that
          // posts retries. A retry that fails therefore ends here instead of queuing another one.
          hr = ToggleICS(manager, request->publicGuid.c_str(), request->privateGuid.c_str());
        } catch (const lumetra::err::CException& e) {
          Log(L"ToggleICS: (" + Code(e.GetErrorCodeHresult()) + L") " + e.GetErrorCodeString());
          hr = E_FAIL;
        }
      }
    }
    CoUninitialize();
  }
  Log(L"Exiting Enable ICS Thread: " + Code(hr));
  return FAILED(hr) ? 1 : 0;
}

// Starts a worker; with a caller window it runs detached and waits in the queue, without one
// the window's thread waits for it here.
void Spin(LPTHREAD_START_ROUTINE procedure, void* request, const wchar_t* name,
          const std::function<void(void*)>& free) {
  // On success the request belongs to the new thread and must not be touched here again, since the
  // worker may already have deleted it.
  HANDLE thread = CreateThread(nullptr, 0, procedure, request, 0, nullptr);
  if (!thread) {
    free(request);
    return;
  }
  // This runs on the window's thread, so pending needs no lock. The queued handle is waited for by
  // the next DrainPending: at a device removal, before a retry or when the window is destroyed.
  if (Caller()) {
    TheBridge().pending.push_back(thread);
    return;
  }
  Log(std::wstring(L"Waiting for ") + name + L" to complete (no HWND to send message back on)...");
  WaitForSingleObject(thread, INFINITE);
  Log(std::wstring(name) + L" completed.");
  CloseHandle(thread);
}

void OnDeviceChange(WPARAM event, LPARAM data) {
  Log(L"WM_DEVICECHANGE Message Received");
  // The data may be null for events that carry no record, so each branch tests the pointer before
  // it reads the type.
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (event == DBT_DEVICEARRIVAL) {
    Log(L"DBT_DEVICEARRIVAL Reason Received");
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
    Log(L"DBT_DEVTYP_DEVICEINTERFACE Device Type");
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    // The name ends where the record does; at most 259 characters are kept.
    size_t room = header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)
                      ? (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(WCHAR)
                      : 0;
    auto* request = new DeviceChangeRequest{
        std::wstring(broadcast->dbcc_name, wcsnlen(broadcast->dbcc_name, std::min(room, kTextSize - 1))), event};
    Log(L"Spinning Device Change Thread...");
    Spin(DeviceChangeThreadProc, request, L"Device Change Thread",
         [](void* r) { delete static_cast<DeviceChangeRequest*>(r); });
  } else if (event == DBT_DEVICEREMOVECOMPLETE) {
    Log(L"DBT_DEVICEREMOVECOMPLETE Reason Received");
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
    Log(L"DBT_DEVTYP_DEVICEINTERFACE Device Type");
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    // The name's length is bounded by the record and not trusted to end in a zero. The name starts
    // at byte 28, so a record of 128 bytes has room for (128 - 28) / 2 = 50 characters; a record
    // no longer than the fixed part gives 0 and an empty name.
    size_t room = header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)
                      ? (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(WCHAR)
                      : 0;
    std::wstring name(broadcast->dbcc_name, wcsnlen(broadcast->dbcc_name, std::min(room, kTextSize - 1)));
    wchar_t instanceId[kTextSize] = {};
    // The instance id is the key of devices, so it has to be formed by the same function that
    // HandleBridge and the scan use when they store the entry.
    lumetra::portable::ParseOutPnPInstanceId(BridgeApp(), name.c_str(), instanceId, kTextSize);
    // Workers first: one still at work may yet record the device's adapters or ask for the
    // monitor, and a request already queued behind this message must find the monitor stopped.
    DrainPending();
    // Only the removal of the adapter the monitor watches (or is about to) stops it.
    Bridge& b = TheBridge();
    std::list<std::wstring> guids;
    {
      std::lock_guard<std::mutex> hold(b.lock);
      auto it = b.devices.find(instanceId);
      if (it != b.devices.end()) {
        // The list is copied and the entry erased under the lock; the monitor is dealt with after
        // the lock is released. A device with no entry leaves the list empty, so its removal stops
        // nothing.
        guids = it->second;
        b.devices.erase(it);
      }
    }
    // The monitor logs the active private adapter; when the last enable failed and emptied the
    // pair, the adapter it started on.
    std::wstring activePublic, watched;
    GetActivePair(activePublic, watched);
    if (watched.empty()) watched = b.monitoredGuid;
    if (!watched.empty() && std::find(guids.begin(), guids.end(), watched) != guids.end()) StopLinkMonitor();
  }
}

void OnEnableICS(WPARAM id) {
  Bridge& b = TheBridge();
  std::unique_ptr<EnableICSRequest> request;
  {
    // The entry is taken out and erased under one lock, so an id starts at most one worker, even
    // if the message were to arrive twice.
    std::lock_guard<std::mutex> hold(b.lock);
    auto it = b.retries.find(id);
    if (it != b.retries.end()) {
      request.reset(new EnableICSRequest{it->second.first, it->second.second});
      b.retries.erase(it);
    }
  }
  // An id has no entry when TeardownICS has cleared the map or when the id was never given out.
  if (!request) {
    Log(L"WM_ENABLEICS for no pending retry (" + std::to_wstring(id) + L") ignored");
    return;
  }
  Log(L"Spinning Enable ICS Thread...");
  // Earlier workers are finished first, so the retry starts from the pair and the sharing state
  // they left behind. The window handles no other message during this wait.
  DrainPending();
  Spin(EnableICSThreadProc, request.release(), L"Enable ICS Thread",
       [](void* r) { delete static_cast<EnableICSRequest*>(r); });
}

LRESULT NetBridgeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam, lParam);
      return 0;
    case WM_ENABLEICS:
      OnEnableICS(wParam);
      return 0;
    case WM_BRIDGETIMER:
      // A worker's request is carried out here, on the thread that owns the timers. The intervals
      // are filled in again because the message doesn't carry them.
      if (wParam == kBalloonTimer) SetBridgeTimer(kBalloonTimer, kBalloonMs, 0);
      // The epoch comes back from lParam as it was when the worker asked, so SetBridgeTimer can
      // still see that a stop came in between.
      if (wParam == kLinkMonitorTimer) SetBridgeTimer(kLinkMonitorTimer, kLinkMonitorMs, static_cast<unsigned>(lParam));
      return 0;
    case WM_TIMER:
      // A CException must not pass through Windows' own dispatch code, so it is logged here and
      // the message counts as handled.
      try {
        if (wParam == kLinkMonitorTimer) LogPrivateInterfaceInfo();
        // HideBalloonHelp stops its own timer, which makes this one fire once per balloon. The
        // link timer is left alone and comes back every second.
        if (wParam == kBalloonTimer) HideBalloonHelp();
      } catch (const lumetra::err::CException& e) {
        Log(L"NetBridgeWndProc: (" + Code(e.GetErrorCodeHresult()) + L") " + e.GetErrorCodeString());
      }
      return 0;
    case WM_DESTROY:
      // The window still exists at this point, so workers can post to it while they finish.
      // TeardownICS counts on this wait before it clears the maps and closes the mutex.
      DrainPending();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

// An empty function brings back the real Sleep. A pause already under way keeps the copy it took.
void SetSleeper(std::function<void(DWORD)> sleeper) {
  std::lock_guard<std::mutex> hold(g_sleeperLock);
  g_sleeper = std::move(sleeper);
}

// ---- balloons -----------------------------------------------------------------------------------

void ShowBalloonHelp(const std::wstring& text, HRESULT result) {
  UINT iconId = 0;
  HWND caller = Caller(&iconId);
  // Without a caller window there is no icon to attach a balloon to, so nothing is shown and no
  // timer is started.
  if (!caller) return;
  NOTIFYICONDATAW data{};
  data.cbSize = NOTIFYICONDATAW_V3_SIZE;  // without the balloon icon
  data.hWnd = caller;
  data.uID = iconId;
  data.uFlags = NIF_INFO;
  std::wstring title = LoadText(101);
  // The copies stop one short of the fields' 256 and 64 characters. Since data starts zeroed, the
  // last character stays zero and a longer text is cut but still terminated.
  std::wcsncpy(data.szInfo, text.c_str(), 255);
  std::wcsncpy(data.szInfoTitle, title.c_str(), 63);
  data.uTimeout = kBalloonMs;
  data.dwInfoFlags = FAILED(result) ? NIIF_ERROR : NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
  // After ten seconds the timer leads to HideBalloonHelp. The epoch argument is not looked at for
  // balloons, so 0 will do.
  SetBridgeTimer(kBalloonTimer, kBalloonMs, 0);
}

void HideBalloonHelp() {
  UINT iconId = 0;
  HWND caller = Caller(&iconId);
  if (!caller) return;
  // KillTimer must run on the window's thread; the WM_TIMER handler that calls this function does.
  if (HWND hidden = TheBridge().hidden.load()) KillTimer(hidden, kBalloonTimer);
  NOTIFYICONDATAW data{};
  data.cbSize = NOTIFYICONDATAW_V3_SIZE;
  data.hWnd = caller;
  data.uID = iconId;
  // With NIF_INFO set and szInfo left empty, Shell_NotifyIconW takes the current balloon down.
  data.uFlags = NIF_INFO | NIF_TIP;
  data.uTimeout = 3;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

// ---- entry points ---------------------------------------------------------------------------------

long SetupICS(lumetra::IApp* app, HWND window, unsigned int iconId, boost::function<void()> busy,
              boost::function<void()> idle) {
  // Must be called on a thread that pumps messages, because the hidden window, its timers and the
  // worker queue all belong to it. Failures up to the registration for device messages undo
  // everything; a failed scan does not, so the bridge stays up and waits for a device to arrive.
  Bridge& b = TheBridge();
  SetBridgeApp(app);
  Log(L"Entering SetupICS()");
  auto fail = [](HRESULT hr) {
    TeardownICS();
    // The log is gone with the application object; the exit line goes to it first.
    return hr;
  };
  // Kept if it exists already. It is made before the window, so no worker can start without it.
  if (!b.mutex) b.mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Log(L"CoInitialize() Failed: " + Code(hr));
    Log(L"Exiting SetupICS()");
    return fail(hr);
  }
  // S_FALSE, meaning COM was already initialised on this thread, counts as success too and needs
  // its own CoUninitialize.
  b.comInitialised = true;
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                            EOAC_NONE, nullptr);
  // Security is set once per process: after an earlier set-up (or by the host) it stands.
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
    Log(L"CoInitializeSecurity() Failed: " + Code(hr));
    Log(L"Exiting SetupICS()");
    return fail(hr);
  }
  // Asked before the window and class exist, so a system without connection sharing leaves little
  // to undo.
  hr = CanNetbridgeRun();
  if (FAILED(hr)) {
    Log(L"CanNetbridgeRun() Failed: " + Code(hr));
    Log(L"Exiting SetupICS()");
    return fail(hr);
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = NetBridgeWndProc;
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  HWND hidden = CreateWindowExW(0, kClassName, L"Hidden Window", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!hidden) {
    Log(std::wstring(L"CreateWindowW() of Netbridge Hidden Window Failed (") + kClassName + L")");
    Log(L"Exiting SetupICS()");
    return fail(E_FAIL);
  }
  // Stored before hidden, so a worker that finds the window also finds the thread it has to
  // compare itself with.
  b.windowThread = GetCurrentThreadId();
  b.hidden = hidden;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  // This is the size of the structure with its one-character name: three DWORDs (12), the class
  // GUID (16) and one WCHAR (2) make 30, padded to 32.
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Only USB device interfaces are asked for. OnDeviceChange still checks the record's type, since
  // WM_DEVICECHANGE also comes for other reasons.
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  if (!RegisterDeviceNotificationW(hidden, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
    Log(L"RegisterDeviceNotificationW() Failed");
    Log(L"Exiting SetupICS()");
    return fail(E_FAIL);
  }
  {
    std::lock_guard<std::mutex> hold(b.lock);
    // Set before the scan, because the scan may toggle sharing at once and then needs the window
    // for balloons and both callbacks.
    b.caller = window;
    b.iconId = iconId;
    b.busy = std::move(busy);
    b.idle = std::move(idle);
  }
  try {
    // A device plugged in before the registration sends no arrival message, so it has to be looked
    // for. S_FALSE, when none is found, is a success code and is returned to the caller as it is.
    hr = ScanSystemForPreconnectedDevices();
  } catch (const lumetra::err::CException& e) {
    Log(L"ScanSystemForPreconnectedDevices: (" + Code(e.GetErrorCodeHresult()) + L") " + e.GetErrorCodeString());
    hr = E_FAIL;
  }
  if (FAILED(hr)) Log(L"ScanSystemForPreconnectedDevices() Failed: " + Code(hr));
  Log(L"Exiting SetupICS()");
  return hr;
}

long ResetICS() {
  if (!BridgeApp() || !TheBridge().hidden.load()) return E_UNEXPECTED;  // not set up
  return KillPublicICS();
}

long TeardownICS() {
  // Must run on the thread that called SetupICS: DestroyWindow works only for the window's own
  // thread, and CoUninitialize has to match that thread's CoInitialize. It copes with a set-up
  // that got only part of the way, since it tests each resource first.
  Bridge& b = TheBridge();
  Log(L"Entering TeardownICS()");
  if (HWND hidden = b.hidden.load()) {
    DestroyWindow(hidden);  // drains the pending workers
    b.hidden = nullptr;
  }
  // The timers went with the window, so only the record of them is reset. The new epoch makes a
  // request from the old window out of date for the next one.
  b.monitorTimer = 0;
  b.monitoredGuid.clear();
  ++b.monitorEpoch;
  UnregisterClassW(kClassName, nullptr);
  if (b.comInitialised) CoUninitialize();
  b.comInitialised = false;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    b.retries.clear();
    b.devices.clear();
  }
  Log(L"Exiting TeardownICS()");
  // Comes after the last log line, because Log writes through the application object.
  SetBridgeApp(nullptr);
  if (b.mutex) CloseHandle(b.mutex);
  b.mutex = nullptr;
  return S_OK;
}

// ---- availability and reset -----------------------------------------------------------------------

HRESULT CanNetbridgeRun() {
  CComPtr<INetSharingManager> manager;
  HRESULT hr = CreateManager(manager);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL installed = VARIANT_FALSE;
  hr = manager->get_SharingInstalled(&installed);
  if (FAILED(hr)) {
    Log(L"INetSharingManager::get_SharingInstalled Failed: " + Code(hr));
    return hr;
  }
  // Installed support is reported apart from the call's own success: the call can succeed and
  // still answer no, which is turned into E_FAIL here after the user has been told.
  if (installed == VARIANT_FALSE) {
    std::wstring text = LoadText(111);
    Step(text, true);
    ShowBalloonHelp(text, E_FAIL);
    return E_FAIL;
  }
  return S_OK;
}

// Turns sharing off on the connections listed as public. A connection that fails doesn't stop the
// loop, so the others are still reset.
HRESULT KillPublicICS() {
  Log(L"Entering ResetICS()");
  auto leave = [](HRESULT hr) {
    Log(L"Exiting ResetICS()");
    return hr;
  };
  CComPtr<INetSharingManager> manager;
  HRESULT hr = CreateManager(manager);
  if (FAILED(hr)) return leave(hr);
  CComPtr<INetSharingPublicConnectionCollection> collection;
  hr = manager->get_EnumPublicConnections(ICSSC_DEFAULT, &collection);
  if (FAILED(hr) || !collection) {
    Log(L"INetSharingManager::get_EnumPublicConnections() Failed: " + Code(hr));
    // A success code with no collection would look like a finished reset to the caller, so it is
    // turned into E_FAIL.
    return leave(FAILED(hr) ? hr : E_FAIL);
  }
  long count = 0;
  hr = collection->get_Count(&count);
  if (FAILED(hr)) {
    Log(L"INetSharingPublicConnectionCollection::get_Count() Failed: " + Code(hr));
    return leave(hr);
  }
  Log(L"There are " + std::to_wstring(count) + L" Public Connection(s)");
  CComPtr<IUnknown> unknown;
  hr = collection->get__NewEnum(&unknown);
  if (FAILED(hr) || !unknown) {
    Log(L"pNetSharingPublicConnectionCollection::get__NewEnum() Failed: " + Code(hr));
    return leave(FAILED(hr) ? hr : E_FAIL);
  }
  CComPtr<IEnumVARIANT> enumerator;
  hr = unknown->QueryInterface(&enumerator);
  if (FAILED(hr)) {
    Log(L"IUnknown::QueryInterface(IID_IEnumVARIANT) Failed: " + Code(hr));
    return leave(hr);
  }
  // Holds the first failure to turn sharing off; later successes don't hide it and later failures
  // don't replace it.
  HRESULT overall = S_OK;
  for (;;) {
    VARIANT element;
    VariantInit(&element);
    if (enumerator->Next(1, &element, nullptr) != S_OK) break;
    // Clears the element at the end of each round, including the rounds cut short by continue, so
    // the reference it holds is not leaked.
    struct Clear {
      VARIANT& v;
      ~Clear() { VariantClear(&v); }
    } clear{element};
    Announce(103, false, S_OK);
    if (element.vt != VT_UNKNOWN || !element.punkVal) continue;
    CComPtr<INetConnection> connection;
    HRESULT step = element.punkVal->QueryInterface(&connection);
    if (FAILED(step)) {
      Log(L"IUnknown::QueryInterface(IID_INetConnection) Failed: " + Code(step));
      continue;
    }
    std::wstring guid = GuidOf(manager, connection, step);
    if (FAILED(step)) {
      Log(L"INetSharingManager::get_NetConnectionProps() Failed: " + Code(step));
      continue;
    }
    CComPtr<INetSharingConfiguration> configuration;
    step = manager->get_INetSharingConfigurationForINetConnection(connection, &configuration);
    if (FAILED(step)) {
      Log(L"INetSharingManager::get_INetSharingConfigurationForINetConnection() Failed for Connection: " + Code(step));
      continue;
    }
    step = configuration->DisableSharing();
    if (FAILED(step)) {
      Log(L"INetSharingConfiguration::DisableSharing() Failed for Connection: " + Code(step));
      if (step == kStaleSharingRecord) {
        Log(L"Attempting WMI Repair");
        // After the store is cleared, sharing is turned off once more, without a pause or further
        // repeats. If the clearing fails, step keeps the stale-record code and the connection
        // counts as failed.
        if (SUCCEEDED(ClearICSInWMI(ICSSHARINGTYPE_PUBLIC))) step = configuration->DisableSharing();
      }
    }
    if (FAILED(step)) {
      Log(L"Unable to reset ICS for " + guid + L": " + Code(step));
      Announce(108, false, step);
      if (SUCCEEDED(overall)) overall = step;
      continue;
    }
    Announce(107, false, S_OK);
    std::wstring publicGuid, privateGuid;
    GetActivePair(publicGuid, privateGuid);
    // Only the public half is forgotten. ToggleICS refuses other pairs only while both halves are
    // set, so a new public connection can now be used, while the private half still tells a later
    // removal which adapter is watched.
    if (guid == publicGuid) SetActivePair(L"", privateGuid);
  }
  Log(L"Exiting ResetICS(): " + Code(overall));
  return overall;
}

// ---- discovery on arrival ---------------------------------------------------------------------

HRESULT ScanSystemForPreconnectedDevices() {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    Log(L"SetupDiGetClassDevsW() Failed -- no USB devices present");
    return S_FALSE;
  }
  // S_FALSE stands for "no such device". A failing device replaces it with its code and the scan
  // moves on; the first device handled ends the scan with S_OK.
  HRESULT result = S_FALSE;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    wchar_t raw[kTextSize] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, raw, kTextSize, nullptr)) {
      Log(L"SetupDiGetDeviceInstanceId() Failed");
      continue;
    }
    // Zero means that the device is one the bridge serves; other USB devices are passed over
    // without touching result.
    if (IsLumetraPortableEthernet(set, &device) != 0) continue;
    wchar_t instanceId[kTextSize] = {};
    HRESULT hr = lumetra::portable::ParseOutPnPInstanceId(BridgeApp(), raw, instanceId, kTextSize);
    if (FAILED(hr)) {
      Log(L"ParseOutPnPInstanceId() Failed: " + Code(hr));
      result = hr;
      continue;
    }
    std::list<std::wstring> guids;
    hr = GetNICGuidsFromPnPInstanceId(instanceId, guids);
    if (FAILED(hr)) {
      Log(L"GetNICGuidsFromPnPInstanceId() Failed: " + Code(hr));
      result = hr;
      continue;
    }
    {
      Bridge& b = TheBridge();
      std::lock_guard<std::mutex> hold(b.lock);
      // Recorded before the toggle, so a removal finds the adapters even when sharing could not be
      // turned on.
      b.devices[instanceId] = guids;
    }
    // HandleDevice fails only when no public connection can be found. A failed toggle still comes
    // back as S_OK, so the scan then stops here and leaves the rest to the posted retry.
    hr = HandleDevice(DBT_DEVICEARRIVAL, guids);
    if (SUCCEEDED(hr)) {
      result = S_OK;
      break;
    }
    Log(L"HandleDevice() Failed: " + Code(hr));
    result = hr;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

HRESULT HandleBridge(const wchar_t* deviceName, WPARAM event) {
  if (!deviceName) {
    Log(L"lpszDbccName is NULL to HandleBridge(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (!*deviceName) {
    Log(std::wstring(L"wcslen( '") + deviceName + L"' ) == 0 to HandleBridge(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  wchar_t instanceId[kTextSize] = {};
  HRESULT hr = lumetra::portable::ParseOutPnPInstanceId(BridgeApp(), deviceName, instanceId, kTextSize);
  if (FAILED(hr)) {
    Log(L"ParseOutPnPInstanceId() Failed: " + Code(hr));
    return hr;
  }
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    Log(L"SetupDiGetClassDevsW() Failed -- no USB devices present");
    return E_FAIL;
  }
  // Frees the device list on each of the returns below.
  struct Destroy {
    HDEVINFO set;
    ~Destroy() { SetupDiDestroyDeviceInfoList(set); }
  } destroy{set};
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // The device may be gone again by the time the worker runs. That ends the work quietly with
  // S_OK, as does a USB device that is not one of the bridge's.
  if (lumetra::portable::FindDevice(BridgeApp(), set, instanceId, &device) != S_OK) {
    Log(std::wstring(L"FindDevice Failed for ") + instanceId);
    return S_OK;
  }
  if (IsLumetraPortableEthernet(set, &device) != 0) {
    Log(L"IsLumetraPortableEthernet Failed");
    return S_OK;
  }
  std::list<std::wstring> guids;
  hr = GetNICGuidsFromPnPInstanceId(instanceId, guids);
  if (FAILED(hr)) {
    Log(L"GetNICGuidsFromPnPInstanceId Failed: " + Code(hr));
    return hr;
  }
  {
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> hold(b.lock);
    b.devices[instanceId] = guids;
  }
  hr = HandleDevice(event, guids);
  if (FAILED(hr)) Log(L"HandleDevice Failed: " + Code(hr));
  return hr;
}

// ---- the sharing toggle -------------------------------------------------------------------------

HRESULT HandleDevice(WPARAM, const std::list<std::wstring>& adapterGuids) {
  std::wstring publicGuid;
  // One public connection is chosen for all the adapters. Without one there is no pair to retry,
  // so the function fails before anything is posted.
  HRESULT hr = GetBestNetworkConnection(&publicGuid);
  if (FAILED(hr)) {
    Log(L"GetBestNetworkConnection() Failed: " + Code(hr) + L".  Returning E_FAIL");
    return E_FAIL;
  }
  for (const std::wstring& adapter : adapterGuids) {
    std::wstring publicCopy = Upper(publicGuid.substr(0, kTextSize - 1));
    std::wstring privateCopy = Upper(adapter.substr(0, kTextSize - 1));
    Log(L"Processing Public Interface: " + publicCopy);
    Log(L"Processing Private Interface: " + privateCopy);
    CComPtr<INetSharingManager> manager;
    hr = CreateManager(manager);
    if (SUCCEEDED(hr)) hr = ToggleICS(manager, publicCopy.c_str(), privateCopy.c_str());
    if (FAILED(hr)) {
      Log(L"CoCreateInstance() of CLSID_NetSharingManager/IID_INetSharingManager Failed: " + Code(hr));
      // S_FALSE from ToggleICS, meaning another pair is active, is not a failure and so leads to
      // no retry either.
      if (hr != kNoRetryCode && hr != kStaleSharingRecord) {
        Bridge& b = TheBridge();
        WPARAM id = 0;
        {
          std::lock_guard<std::mutex> hold(b.lock);
          // The entry is stored before the message is posted, because the window's thread may
          // handle the message at once.
          id = b.nextRetry++;
          b.retries[id] = {publicCopy, privateCopy};
        }
        Log(std::wstring(L"Posting ") + L"WM_ENABLEICS" + L" to retry.");
        // If the message can't be posted, nobody would ever collect the entry, so it is removed
        // again.
        if (HWND hidden = b.hidden.load(); !hidden || !PostMessageW(hidden, WM_ENABLEICS, id, 0)) {
          std::lock_guard<std::mutex> hold(b.lock);
          b.retries.erase(id);
        }
      }
    }
  }
  return S_OK;
}

// ToggleICS's steps, after it.
namespace {
HRESULT FindConfigurations(INetSharingManager* manager, const std::wstring& wantedPublic,
                           const std::wstring& wantedPrivate, CComPtr<INetSharingConfiguration>& publicConfig,
                           CComPtr<INetSharingConfiguration>& privateConfig);
void DisableSharingOfBoth(INetSharingConfiguration* pub, INetSharingConfiguration* priv);
void PreparePrivateSide(const std::wstring& wantedPublic, const std::wstring& wantedPrivate, unsigned& resultText);
void EnableSharingOfBoth(INetSharingConfiguration* pub, INetSharingConfiguration* priv);
}  // namespace

// The steps: the arguments and an active pair of others checked; both sides' configurations
// found; with the user told, sharing off on both, the private side prepared, sharing on; the
// outcome told and, on success, the link watched.
HRESULT ToggleICS(INetSharingManager* manager, const wchar_t* publicGuid, const wchar_t* privateGuid) {
  if (!manager) {
    Log(L"pNetSharingManager is NULL to ToggleICS(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (!publicGuid) {
    Log(L"lpszPublicInterfaceGuid is NULL to ToggleICS(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (!privateGuid) {
    Log(L"lpszPrivateInterfaceGuid is NULL to ToggleICS(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  const std::wstring wantedPublic = Upper(publicGuid), wantedPrivate = Upper(privateGuid);
  {
    std::wstring activePublic, activePrivate;
    GetActivePair(activePublic, activePrivate);
    // Refuses only when both sides differ. With (A, B) active, a request for (C, D) returns
    // S_FALSE, while (A, C) or (C, B) goes on and replaces the pair.
    if (!activePublic.empty() && !activePrivate.empty() && activePublic != wantedPublic &&
        activePrivate != wantedPrivate) {
      Log(L"Trying to Enable ICS, but there is already an active ICS between (Public) " + activePublic +
          L" and (Private) " + activePrivate);
      return S_FALSE;
    }
  }
  CComPtr<INetSharingConfiguration> publicConfig, privateConfig;
  // Done before the busy callback, so a connection that can't be found returns without a matching
  // idle call and without changing the active pair.
  if (HRESULT hr = FindConfigurations(manager, wantedPublic, wantedPrivate, publicConfig, privateConfig); FAILED(hr))
    return hr;

  // The text that tells the outcome: 105 for success, 106 for a general failure, 110 when
  // PreparePrivateSide finds the router conflict.
  unsigned resultText = 105;
  HRESULT result = S_OK;
  try {
    std::wstring text = LoadText(102);
    Step(text, false);
    // From here on each CException has to end in the catch below, so that the idle callback at the
    // end always follows this busy one.
    Callback(true);
    ShowBalloonHelp(text, S_OK);

    VARIANT_BOOL publicShares = VARIANT_FALSE, privateShares = VARIANT_FALSE;
    if (HRESULT step = publicConfig->get_SharingEnabled(&publicShares); FAILED(step)) {
      Log(L"Public INetSharingConfiguration::get_SharingEnabled() Failed: " + Code(step));
      Raise(step);
    }
    if (HRESULT step = privateConfig->get_SharingEnabled(&privateShares); FAILED(step)) {
      Log(L"Private INetSharingConfiguration::get_SharingEnabled() Failed: " + Code(step));
      Raise(step);
    }
    // Recorded before the changes begin and emptied again if one of them fails.
    SetActivePair(wantedPublic, wantedPrivate);
    // Both sides must share already for the work to be skipped. If only one does, both are turned
    // off and set up afresh.
    if (publicShares != VARIANT_FALSE && privateShares != VARIANT_FALSE) {
      Log(wantedPublic + L" and " + wantedPrivate + L" were already setup for ICS");
    } else {
      DisableSharingOfBoth(publicConfig, privateConfig);
      PreparePrivateSide(wantedPublic, wantedPrivate, resultText);
      EnableSharingOfBoth(publicConfig, privateConfig);
    }
  } catch (const lumetra::err::CException& e) {
    Log(L"ToggleICS: (" + Code(e.GetErrorCodeHresult()) + L") " + e.GetErrorCodeString());
    result = E_FAIL;
  }
  if (FAILED(result)) {
    Log(L"Something failed, so we're assuming no knowledge of a pre-existing ICS bridge");
    SetActivePair(L"", L"");
    // The more exact text 110 is kept; other failures get 106 in place of the success text.
    if (resultText != 110) resultText = 106;
  }
  std::wstring text = LoadText(resultText);
  Step(text, false);
  ShowBalloonHelp(text, result);
  // On a worker this only posts a request, which takes effect once the window's thread gets to it.
  if (SUCCEEDED(result)) StartLinkMonitor();
  std::wcout << std::endl;
  Callback(false);
  return result;
}

// ToggleICS's steps.
namespace {

// Both connections among those the manager knows, by their GUIDs.
HRESULT FindConnections(INetSharingManager* manager, const std::wstring& wantedPublic,
                        const std::wstring& wantedPrivate, CComPtr<INetConnection>& publicConnection,
                        CComPtr<INetConnection>& privateConnection) {
  CComPtr<INetSharingEveryConnectionCollection> every;
  HRESULT hr = manager->get_EnumEveryConnection(&every);
  if (FAILED(hr) || !every) {
    Log(L"INetSharingManager::get_EnumEveryConnection() Failed: " + Code(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  CComPtr<IUnknown> unknown;
  hr = every->get__NewEnum(&unknown);
  if (FAILED(hr) || !unknown) {
    Log(L"INetSharingEveryConnectionCollection::get__NewEnum() Failed: " + Code(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  CComPtr<IEnumVARIANT> enumerator;
  hr = unknown->QueryInterface(&enumerator);
  if (FAILED(hr)) {
    Log(L"IUnknown::QueryInterface(IID_IEnumVARIANT) Failed: " + Code(hr));
    return hr;
  }
  // Stops as soon as both are found, so the connections left over are not looked at.
  while (!publicConnection || !privateConnection) {
    VARIANT element;
    VariantInit(&element);
    if (enumerator->Next(1, &element, nullptr) != S_OK) break;
    struct Clear {
      VARIANT& v;
      ~Clear() { VariantClear(&v); }
    } clear{element};
    if (element.vt != VT_UNKNOWN || !element.punkVal) continue;
    CComPtr<INetConnection> connection;
    hr = element.punkVal->QueryInterface(&connection);
    if (FAILED(hr)) {
      Log(L"IUnknown::QueryInterface(IID_INetConnection) Failed: " + Code(hr));
      continue;
    }
    std::wstring guid = GuidOf(manager, connection, hr);
    if (FAILED(hr)) {
      Log(L"INetSharingManager::get_NetConnectionProps() Failed: " + Code(hr));
      // A connection whose properties can't be read ends the search with that error, where
      // KillPublicICS would pass over it.
      return hr;
    }
    // Each connection fills one place only. If both wanted GUIDs were equal, it would go to the
    // public side, the private one would stay missing and the search would end in E_FAIL.
    if (guid == wantedPublic)
      publicConnection = connection;
    else if (guid == wantedPrivate)
      privateConnection = connection;
  }
  if (!publicConnection)
    Log(L"Unable to find Public Connection (" + wantedPublic + L") in available Network Connections: E_FAIL");
  if (!privateConnection)
    Log(L"Unable to find Private Connection (" + wantedPrivate + L") in available Network Connections: E_FAIL");
  if (!publicConnection || !privateConnection) return E_FAIL;
  return S_OK;
}

// The sharing configurations of both connections.
HRESULT FindConfigurations(INetSharingManager* manager, const std::wstring& wantedPublic,
                           const std::wstring& wantedPrivate, CComPtr<INetSharingConfiguration>& publicConfig,
                           CComPtr<INetSharingConfiguration>& privateConfig) {
  CComPtr<INetConnection> publicConnection, privateConnection;
  HRESULT hr = FindConnections(manager, wantedPublic, wantedPrivate, publicConnection, privateConnection);
  if (FAILED(hr)) return hr;
  // The public side is asked first; a failure on either side returns that call's code, which
  // HandleDevice then uses to decide on a retry.
  hr = manager->get_INetSharingConfigurationForINetConnection(publicConnection, &publicConfig);
  if (FAILED(hr)) {
    Log(L"INetSharingManager::get_INetSharingConfigurationForINetConnection() Failed for Public Connection: " +
        Code(hr));
    return hr;
  }
  hr = manager->get_INetSharingConfigurationForINetConnection(privateConnection, &privateConfig);
  if (FAILED(hr)) {
    Log(L"INetSharingManager::get_INetSharingConfigurationForINetConnection() Failed for Private Connection: " +
        Code(hr));
    return hr;
  }
  return S_OK;
}

// The steps below throw on the first failure, with its log line.

// Sharing off on both sides, each side's store repaired where the platform's known failure asks.
void DisableSharingOfBoth(INetSharingConfiguration* pub, INetSharingConfiguration* priv) {
  // The repair is given false, so after clearing the store it only turns sharing off, which is the
  // state this call is after. A failure here raises before the private side is touched.
  HRESULT step = RunSharingCall({[pub] { return pub->DisableSharing(); },
                                 L"INetSharingConfiguration::DisableSharing() Failed for Public Connection: ", true,
                                 [pub] { return RepairICS(pub, ICSSHARINGTYPE_PUBLIC, false); }, nullptr});
  if (FAILED(step)) {
    Log(L"Failed to disable sharing for Public Connection: " + Code(step));
    Raise(step);
  }
  step = RunSharingCall({[priv] { return priv->DisableSharing(); },
                         L"INetSharingConfiguration::DisableSharing() Failed for Private Connection: ", true,
                         [priv] { return RepairICS(priv, ICSSHARINGTYPE_PRIVATE, false); }, nullptr});
  if (FAILED(step)) {
    Log(L"Failed to disable sharing for Private Connection: " + Code(step));
    Raise(step);
  }
}

// The private adapter's addresses set for sharing, unless the public side's router stands where
// sharing puts the gateway (resultText then names that failure).
void PreparePrivateSide(const std::wstring& wantedPublic, const std::wstring& wantedPrivate, unsigned& resultText) {
  bool dhcp = false;
  std::wstring address, mask, gateway, primaryDns, secondaryDns;
  HRESULT step =
      GetIPPropertiesFromNICGuid(wantedPublic.c_str(), &dhcp, &address, &mask, &gateway, &primaryDns, &secondaryDns);
  if (FAILED(step)) {
    Log(L"GetIPPropertiesFromNICGuid() Failed for Public Connection: " + Code(step));
    Raise(step);
  }
  // Runs while sharing is off on both sides, between DisableSharingOfBoth and EnableSharingOfBoth.
  step = ChangeIPSettings(wantedPrivate.c_str());
  if (FAILED(step)) {
    Log(L"ChangeIPSettings() Failed for Private Connection: " + Code(step));
    Raise(step);
  }
  // The registry holds only a static gateway; one from DHCP is IP Helper's.
  if (gateway.empty() || gateway == L"0.0.0.0") gateway = AdapterGateway(wantedPublic);
  if (RouterConflict(gateway)) {
    Log(L"Successfully pinged 192.168.0.1, this is also the gateway.  The router must be reconfigured for ICS to "
        L"function.");
    // Set before the raise: it is a reference to ToggleICS's variable, so the value outlives the
    // exception and is found there after the catch.
    resultText = 110;
    Raise(E_FAIL);
  }
}

// Sharing on: the public side, then the private one.
void EnableSharingOfBoth(INetSharingConfiguration* pub, INetSharingConfiguration* priv) {
  Announce(104, true, S_OK);
  // Passing true makes a repair finish by turning sharing on again, so its success can stand for
  // the success of this call.
  HRESULT step = RunSharingCall({[pub] { return pub->EnableSharing(ICSSHARINGTYPE_PUBLIC); },
                                 L"INetSharingConfiguration::EnableSharing() Failed for Public Connection: ", false,
                                 [pub] { return RepairICS(pub, ICSSHARINGTYPE_PUBLIC, true); }, nullptr});
  if (FAILED(step)) {
    Log(L"Failed to enable sharing for Public Connection: " + Code(step));
    Raise(step);
  }
  // Reached only when the public side is on. This is also the one call that logs a failed repair
  // on a line of its own.
  step = RunSharingCall({[priv] { return priv->EnableSharing(ICSSHARINGTYPE_PRIVATE); },
                         L"INetSharingConfiguration::EnableSharing() Failed for Private Connection: ", false,
                         [priv] { return RepairICS(priv, ICSSHARINGTYPE_PRIVATE, true); },
                         L"RepairICS() Failed for Private Connection: "});
  if (FAILED(step)) {
    Log(L"Failed to enable sharing for Private Connection: " + Code(step));
    Raise(step);
  }
}

}  // namespace

// ---- repairing the home-networking store --------------------------------------------------------

HRESULT RepairICS(INetSharingConfiguration* configuration, SHARINGCONNECTIONTYPE side, bool enable) {
  // The order matters: the stale flag goes first, since DisableSharing may fail as long as it
  // stands, and sharing is turned on only from a clean "off". Each call is made once; a
  // kFileNotFound returned from here makes RunSharingCall repeat its own call after a pause.
  HRESULT hr = ClearICSInWMI(side);
  if (FAILED(hr)) {
    Log(L"ClearICSInWMI Failed: " + Code(hr));
    return hr;
  }
  hr = configuration->DisableSharing();
  if (FAILED(hr)) {
    Log(L"INetSharingConfiguration::DisableSharing() Failed: " + Code(hr));
    return hr;
  }
  // Turning sharing off was all that was asked for, so the result of DisableSharing is the answer.
  if (!enable) return hr;
  hr = configuration->EnableSharing(side);
  if (FAILED(hr))
    Log(std::wstring(L"INetSharingConfiguration::EnableSharing(") +
        (side == ICSSHARINGTYPE_PUBLIC ? L"ICSSHARINGTYPE_PUBLIC" : L"ICSSHARINGTYPE_PRIVATE") + L") Failed: " +
        Code(hr));
  return hr;
}

HRESULT ClearICSInWMI(SHARINGCONNECTIONTYPE side) {
  CComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator));
  if (FAILED(hr)) {
    Log(L"CoCreateInstance() of CLSID_WbemLocator/IID_IWbemLocator Failed: " + Code(hr));
    return hr;
  }
  CComPtr<IWbemServices> services;
  BSTR space = SysAllocString(L"ROOT\\Microsoft\\HomeNet");
  hr = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(space);
  if (FAILED(hr)) {
    Log(L"IWbemLocator::ConnectServer('ROOT\\Microsoft\\HomeNet') Failed: " + Code(hr));
    return hr;
  }
  // Lets the WMI service act under the caller's identity for calls through this proxy. It has to
  // come before the first query.
  hr = CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) {
    Log(L"CoSetProxyBlanket Failed: " + Code(hr));
    return hr;
  }
  // Any side other than private is treated as public. For the private side the query below ends in
  // "WHERE IsIcsPrivate = TRUE".
  const std::wstring property = side == ICSSHARINGTYPE_PRIVATE ? L"IsIcsPrivate" : L"IsIcsPublic";
  const std::wstring query = L"SELECT * FROM HNet_ConnectionProperties WHERE " + property + L" = TRUE";
  CComPtr<IEnumWbemClassObject> answer;
  // ExecQuery takes BSTRs, which carry their length in front, so plain wide literals would not do.
  BSTR language = SysAllocString(L"WQL"), text = SysAllocString(query.c_str());
  // With these flags the call returns before the answer is complete, so an error in the query may
  // show up only at Next. The answer can be walked just once.
  hr = services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &answer);
  SysFreeString(language);
  SysFreeString(text);
  if (FAILED(hr)) {
    Log(L"IWbemServices::ExecQuery('" + query + L"') Failed: " + Code(hr));
    return hr;
  }
  for (;;) {
    CComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // Waits without limit for one record. At the end of the list Next returns a success code with
    // returned at 0, so the end is told by the count and not by hr.
    hr = answer->Next(static_cast<long>(WBEM_INFINITE), 1, &object, &returned);
    if (FAILED(hr)) return hr;
    if (returned == 0) break;
    VARIANT value;
    VariantInit(&value);
    hr = object->Get(property.c_str(), 0, &value, nullptr, nullptr);
    if (FAILED(hr)) {
      Log(L"IWbemClassObject::Get('" + property + L"') Failed: " + Code(hr));
      return hr;
    }
    // Checked again on the record itself, so a property that is null, of another type or already
    // false is not written back.
    bool set = value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
    VariantClear(&value);
    if (!set) continue;
    VARIANT cleared;
    VariantInit(&cleared);
    cleared.vt = VT_BOOL;
    cleared.boolVal = VARIANT_FALSE;
    hr = object->Put(property.c_str(), 0, &cleared, 0);
    if (FAILED(hr)) {
      Log(L"IWbemClassObject::Put('" + property + L"') Failed: " + Code(hr));
      return hr;
    }
    // Update-only means that a record deleted in the meantime gives an error instead of being
    // created anew. Records cleared before a failure stay cleared.
    hr = services->PutInstance(object, WBEM_FLAG_UPDATE_ONLY, nullptr, nullptr);
    if (FAILED(hr)) {
      Log(L"IWbemServices::PutInstance() Failed: " + Code(hr));
      return hr;
    }
  }
  // This is the code of the last Next, a success code but not necessarily S_OK, so callers must
  // test it with FAILED or SUCCEEDED.
  return hr;
}

}  // namespace lumetra::netbridge
