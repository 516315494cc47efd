// The manager object (CLSID_MediaDevMgr): lists the devices of the registered sources, accepts
// every secure-channel client, and hands device messages to the advised notification sinks on
// the threads that advised them.
#include <win/mswmdm.h>
#include <win/window.h>

#include "platform/core/com_object.h"
#include "platform/device/device_internal.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::device {
namespace {

// Two process-wide lists, each behind its own lock, join the exported functions at the end to the
// COM objects between them. Device queries copy the source list with references, ask the sources
// outside the lock and give the result to the caller or to an enumerator, which then owns the
// references. Messages go the other way: a post queues a copy for each advised sink and wakes that
// sink's hidden window, whose procedure makes the callback on the window's own thread. Sources are
// refreshed when a manager is created or reinitialized; counting, enumerating and looking up a
// name use what the sources already hold.
struct SourceEntry {
  DWORD cookie;
  ILumetraDeviceSource* source;
};

struct Sources {
  std::mutex lock;
  std::vector<SourceEntry> list;
  DWORD nextCookie = 1;
};

Sources& TheSources() {
  static Sources* sources = new Sources;  // lives as long as the process: sources register from static objects
  return *sources;
}

std::atomic<DWORD> g_revision{kDefaultRevision};

// One advised sink: its messages wait here until its thread's window takes them.
struct Sink {
  DWORD cookie = 0;
  // The reference Advise got from QueryInterface; Unadvise gives it back.
  IWMDMNotification* sink = nullptr;
  HWND window = nullptr;
  // Guarded by the lock in Sinks, since any thread may post while the window's thread takes
  // messages out.
  std::deque<std::pair<DWORD, std::wstring>> pending;
};

struct Sinks {
  std::mutex lock;
  std::vector<std::shared_ptr<Sink>> list;
  DWORD nextCookie = 1;
};

// Allocated once and not destroyed, so a post made while static objects are being torn down still
// finds a valid lock and list.
Sinks& TheSinks() {
  static Sinks* sinks = new Sinks;
  return *sinks;
}

constexpr UINT kDeliverMessage = WM_APP + 0x4D44;
constexpr wchar_t kSinkWindowClass[] = L"LumetraDeviceNotificationSink";

// Drains the whole queue on one wake-up. With two messages queued and two wake-ups posted, the
// first delivers both and the second finds nothing and returns 0.
LRESULT SinkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDeliverMessage) return DefWindowProcW(window, message, wParam, lParam);
  for (;;) {
    std::shared_ptr<Sink> sink;
    std::pair<DWORD, std::wstring> item;
    {
      Sinks& sinks = TheSinks();
      std::lock_guard<std::mutex> guard(sinks.lock);
      // Looked up afresh on each turn, because the callback before may have unadvised this sink;
      // the loop then ends here.
      auto it = std::find_if(sinks.list.begin(), sinks.list.end(),
                             [&](const std::shared_ptr<Sink>& s) { return s->window == window; });
      if (it == sinks.list.end() || (*it)->pending.empty()) return 0;
      sink = *it;
      item = std::move(sink->pending.front());
      sink->pending.pop_front();
      // Unadvise may drop the list's reference during the callback; this one keeps the interface
      // alive until the call returns.
      sink->sink->AddRef();
    }
    // Called with the lock released: the sink may advise, unadvise or post from here, and each of
    // those takes the same non-recursive mutex.
    sink->sink->WMDMMessage(item.first, item.second.c_str());
    sink->sink->Release();
  }
}

void RegisterSinkWindowClass() {
  static std::once_flag once;
  // A window class is registered once per process, whichever thread advises first; a second
  // registration of the same name would fail.
  std::call_once(once, [] {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = SinkWindowProc;
    windowClass.lpszClassName = kSinkWindowClass;
    RegisterClassW(&windowClass);
  });
}

// All devices of all sources, in registration order, each with a reference.
std::vector<IWMDMDevice*> ListDevices(bool refresh) {
  // Copied with a reference each, so the calls into the sources run without the lock: a source may
  // register or revoke meanwhile, and one revoked now stays alive until its turn is over.
  std::vector<ILumetraDeviceSource*> sources;
  {
    Sources& all = TheSources();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const SourceEntry& entry : all.list) {
      entry.source->AddRef();
      sources.push_back(entry.source);
    }
  }
  std::vector<IWMDMDevice*> devices;
  for (ILumetraDeviceSource* source : sources) {
    // The refresh has to come before GetDevices for this list to show its result.
    if (refresh) source->Refresh();
    source->GetDevices(&devices);
    source->Release();
  }
  return devices;
}

void ReleaseAll(std::vector<IWMDMDevice*>& devices) {
  for (IWMDMDevice* device : devices)
    if (device) device->Release();
  devices.clear();
}

// A snapshot of the device list with a position in it. It takes over the references of the vector
// it is given and releases them when destroyed; m_next stays between 0 and the number of devices.
class CDeviceEnum : public com::CUnknownImpl<IWMDMEnumDevice> {
public:
  explicit CDeviceEnum(std::vector<IWMDMDevice*> devices) : m_devices(std::move(devices)) {}
  ~CDeviceEnum() override { ReleaseAll(m_devices); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IWMDMEnumDevice, IUnknown>(riid, object);
  }
  // Hands out up to count devices, each with a reference for the caller. With three devices and
  // the position at 2, asking for five gives one and S_FALSE; S_OK means the full count was met.
  HRESULT Next(ULONG count, IWMDMDevice** devices, ULONG* fetched) override {
    if (!devices) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && m_next < m_devices.size()) {
      devices[got] = m_devices[m_next++];
      devices[got]->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count, ULONG* skipped) override {
    // The subtraction can't wrap, since m_next doesn't pass the size. With three devices and the
    // position at 1, skipping five moves on by two and returns S_FALSE.
    ULONG n = static_cast<ULONG>(std::min<size_t>(count, m_devices.size() - m_next));
    m_next += n;
    if (skipped) *skipped = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IWMDMEnumDevice** enumerator) override {
    if (!enumerator) return E_INVALIDARG;
    // The copied vector holds bare pointers, and both enumerators will release them, so the copy
    // needs references of its own.
    for (IWMDMDevice* device : m_devices) device->AddRef();
    auto* copy = new CDeviceEnum(m_devices);
    copy->m_next = m_next;
    *enumerator = copy;
    return S_OK;
  }

private:
  std::vector<IWMDMDevice*> m_devices;
  size_t m_next = 0;
};

class CManager;

class CNotificationPoint : public com::CUnknownImpl<IConnectionPoint> {
public:
  explicit CNotificationPoint(IConnectionPointContainer* container) : m_container(container) {}
  ~CNotificationPoint() override {
    for (DWORD cookie : m_cookies) Unadvise(cookie);
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IConnectionPoint, IUnknown>(riid, object);
  }
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = IID_IWMDMNotification;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    *container = m_container;
    m_container->AddRef();
    return S_OK;
  }
  // Ties the sink to the calling thread: the window made here belongs to that thread, which must
  // run a message loop for messages to arrive.
  HRESULT Advise(IUnknown* unknown, DWORD* cookie) override {
    if (!unknown || !cookie) return E_POINTER;
    IWMDMNotification* notification = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IWMDMNotification, reinterpret_cast<void**>(&notification))) ||
        !notification)
      return CONNECT_E_CANNOTCONNECT;
    RegisterSinkWindowClass();
    // A message-only window: it isn't shown and gets no broadcasts, and serves just as this
    // thread's mailbox.
    HWND window = CreateWindowExW(0, kSinkWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
      notification->Release();
      return E_FAIL;
    }
    auto sink = std::make_shared<Sink>();
    sink->sink = notification;
    sink->window = window;
    Sinks& sinks = TheSinks();
    // The sink is listed only once its interface and window are set, because a post may use it as
    // soon as the lock is free.
    std::lock_guard<std::mutex> guard(sinks.lock);
    sink->cookie = sinks.nextCookie++;
    sinks.list.push_back(sink);
    m_cookies.push_back(sink->cookie);
    *cookie = sink->cookie;
    return S_OK;
  }
  // Ends one connection; messages still queued for it are dropped. Call it on the thread that
  // advised, since a window can be destroyed only by the thread that created it.
  HRESULT Unadvise(DWORD cookie) override {
    // Cookies are numbered across all managers, so one given out by another manager's point is
    // refused here.
    auto mine = std::find(m_cookies.begin(), m_cookies.end(), cookie);
    if (mine == m_cookies.end()) return CONNECT_E_NOCONNECTION;
    m_cookies.erase(mine);
    std::shared_ptr<Sink> sink;
    {
      Sinks& sinks = TheSinks();
      std::lock_guard<std::mutex> guard(sinks.lock);
      auto it = std::find_if(sinks.list.begin(), sinks.list.end(),
                             [&](const std::shared_ptr<Sink>& s) { return s->cookie == cookie; });
      if (it == sinks.list.end()) return CONNECT_E_NOCONNECTION;
      sink = *it;
      // Taken off the list before the window goes, so that a post, which holds the same lock,
      // can't pick a destroyed window.
      sinks.list.erase(it);
    }
    DestroyWindow(sink->window);
    sink->sink->Release();
    return S_OK;
  }

private:
  // Held without a reference: the manager already holds one on this point, and one in return would
  // keep both alive for good.
  IConnectionPointContainer* m_container;  // the manager that owns this point
  std::vector<DWORD> m_cookies;
};

class CManager : public com::CUnknownImpl<IWMDeviceManager3>,
                 public IComponentAuthenticate,
                 public IConnectionPointContainer {
public:
  CManager() : m_point(new CNotificationPoint(this)) { Reinitialize(); }
  ~CManager() override { m_point->Release(); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown gives the same pointer each time, as COM requires for comparing objects; the other
    // bases sit at their own addresses, hence the casts.
    if (riid == IID_IUnknown || riid == IID_IWMDeviceManager || riid == IID_IWMDeviceManager2 ||
        riid == IID_IWMDeviceManager3)
      *object = static_cast<IWMDeviceManager3*>(this);
    else if (riid == IID_IComponentAuthenticate)
      *object = static_cast<IComponentAuthenticate*>(this);
    else if (riid == IID_IConnectionPointContainer)
      *object = static_cast<IConnectionPointContainer*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The three bases each declare these methods; overriding them here puts all the interfaces on
  // one reference count.
  ULONG AddRef() override { return com::CUnknownImpl<IWMDeviceManager3>::AddRef(); }
  ULONG Release() override { return com::CUnknownImpl<IWMDeviceManager3>::Release(); }

  // IComponentAuthenticate: no key, no certificate.
  HRESULT SACAuth(DWORD, DWORD, BYTE*, DWORD, BYTE** dataOut, DWORD* dataOutLen) override {
    if (dataOut) *dataOut = nullptr;
    if (dataOutLen) *dataOutLen = 0;
    return S_OK;
  }
  HRESULT SACGetProtocols(DWORD** protocols, DWORD* count) override {
    if (!protocols || !count) return E_INVALIDARG;
    *protocols = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(DWORD)));
    if (!*protocols) return E_OUTOFMEMORY;
    **protocols = 1;
    *count = 1;
    return S_OK;
  }

  // IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != IID_IWMDMNotification) return CONNECT_E_NOCONNECTION;
    *point = m_point;
    m_point->AddRef();
    return S_OK;
  }

  // IWMDeviceManager
  HRESULT GetRevision(DWORD* revision) override {
    if (!revision) return E_POINTER;
    *revision = g_revision.load();
    return S_OK;
  }
  HRESULT GetDeviceCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::vector<IWMDMDevice*> devices = ListDevices(false);
    *count = static_cast<DWORD>(devices.size());
    ReleaseAll(devices);
    return S_OK;
  }
  HRESULT EnumDevices(IWMDMEnumDevice** enumerator) override { return EnumDevices2(enumerator); }
  HRESULT GetDeviceFromCanonicalName(LPCWSTR canonicalName, IWMDMDevice** device) override {
    if (!canonicalName || !device) return E_POINTER;
    *device = nullptr;
    std::vector<IWMDMDevice*> devices = ListDevices(false);
    for (IWMDMDevice* candidate : devices) {
      // An exact, case-sensitive match; the first device in list order wins.
      if (CanonicalNameOf(candidate) == canonicalName) {
        *device = candidate;
        // The list's own reference is released below, so the caller needs another.
        candidate->AddRef();
        break;
      }
    }
    ReleaseAll(devices);
    return *device ? S_OK : WMDM_E_NOTSUPPORTED;
  }
  HRESULT EnumDevices2(IWMDMEnumDevice** enumerator) override {
    if (!enumerator) return E_POINTER;
    *enumerator = new CDeviceEnum(ListDevices(false));
    return S_OK;
  }
  HRESULT Reinitialize() override {
    std::vector<IWMDMDevice*> devices = ListDevices(true);
    ReleaseAll(devices);
    return S_OK;
  }
  HRESULT SetDeviceEnumPreference(DWORD) override { return S_OK; }

private:
  CNotificationPoint* m_point;
};

HRESULT CreateManager(REFIID riid, void** object) {
  auto* manager = new CManager;
  // On success this adds the caller's reference, and the Release below drops the one from
  // creation. If the interface is unknown, that Release destroys the manager.
  HRESULT hr = manager->QueryInterface(riid, object);
  manager->Release();
  return hr;
}

const com::ComClass kDeviceClasses[] = {{CLSID_MediaDevMgr, CreateManager}};
const com::ComClassTable kDeviceClassTable(kDeviceClasses);

}  // namespace

std::wstring CanonicalNameOf(IWMDMDevice* device) {
  IWMDMDevice2* device2 = nullptr;
  if (FAILED(device->QueryInterface(IID_IWMDMDevice2, reinterpret_cast<void**>(&device2))) || !device2) return {};
  // Room for 1023 characters and the terminator; a failed call gives an empty name.
  std::vector<WCHAR> buffer(1024, L'\0');
  HRESULT hr = device2->GetCanonicalName(buffer.data(), static_cast<UINT>(buffer.size()));
  device2->Release();
  return SUCCEEDED(hr) ? std::wstring(buffer.data()) : std::wstring();
}

void SetRevision(DWORD revision) { g_revision = revision; }

}  // namespace lumetra::device

HRESULT LumetraRegisterDeviceSource(ILumetraDeviceSource* source, DWORD* cookie) {
  if (!source || !cookie) return E_POINTER;
  auto& sources = lumetra::device::TheSources();
  std::lock_guard<std::mutex> guard(sources.lock);
  // Kept until the source is revoked.
  source->AddRef();
  *cookie = sources.nextCookie++;
  sources.list.push_back({*cookie, source});
  return S_OK;
}

HRESULT LumetraRevokeDeviceSource(DWORD cookie) {
  ILumetraDeviceSource* source = nullptr;
  {
    auto& sources = lumetra::device::TheSources();
    std::lock_guard<std::mutex> guard(sources.lock);
    auto it = std::find_if(sources.list.begin(), sources.list.end(),
                           [&](const lumetra::device::SourceEntry& e) { return e.cookie == cookie; });
    if (it == sources.list.end()) return E_INVALIDARG;
    source = it->source;
    sources.list.erase(it);
  }
  // Outside the lock, as this may be the last reference and run the source's own cleanup.
  source->Release();
  return S_OK;
}

void LumetraPostDeviceMessage(DWORD messageType, LPCWSTR canonicalName) {
  std::wstring name = canonicalName ? canonicalName : L"";
  auto& sinks = lumetra::device::TheSinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  for (const auto& sink : sinks.list) {
    // Queued before the wake-up and under the lock, so the window's thread finds the message when
    // it wakes. Posting doesn't wait for the sink, so a slow callback doesn't hold up the caller.
    sink->pending.emplace_back(messageType, name);
    PostMessageW(sink->window, lumetra::device::kDeliverMessage, 0, 0);
  }
}
