// The device manager: its commands and worker, the connection to the platform's device manager,
// connecting and disconnecting devices, and the operations on a connected device.
//
// Divisions:
//   the secure channel [CSecureChannelClient]
//   the commands [CDeviceCommand, CCommandConnect, CCommandCopyToDevice, ...]
//   device facts and watches [ReadText, ReadIdentity, CTransferEndWatch, CDeleteWatch]
//   life [CDeviceMgr, ~CDeviceMgr, Queue]
//   the calls, most queued as commands [GetNumDevices, Connect, CopyToDevice, Delete, ...]
//   connection [InternalSetup, InternalShutdown, ConnectDevice, InternalDisconnect]
//   device operations [InternalScan, InternalDelete, InternalGetSizeStatistics, InternalSwitchToICS]
//   the factory [CreateDeviceMgr, DestroyDeviceMgr]
#include "portable/DeviceMgr.h"

#include <win/atlbase.h>
#include <win/unknwn.h>

#include "portable/albumart.h"
#include "portable/devicelog.h"
#include "portable/mtpdevice.h"
#include "portable/mtpmedia.h"
#include "portable/mtpnotificationhandler.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace lumetra {

// ---- the secure channel -------------------------------------------------------------------------

// The client end of the secure channel. The platform here asks for no key or certificate: the
// client authenticates with an empty exchange, and holds no secret.
class CSecureChannelClient {
public:
  // The reply buffer belongs to the caller once the platform has allocated it, so it is freed
  // whatever the result. It starts as null, which CoTaskMemFree accepts, so a call that returns no
  // reply needs no separate path.
  HRESULT Authenticate(IComponentAuthenticate* platform) {
    if (!platform) return E_POINTER;
    BYTE* reply = nullptr;
    DWORD replyLength = 0;
    HRESULT hr = platform->SACAuth(1, 0, nullptr, 0, &reply, &replyLength);
    CoTaskMemFree(reply);
    return hr;
  }
};

namespace {

// The lowest platform revision InternalConnect works with, 524288 in decimal.
// InternalGetDeviceMgrVersion answers 0 without a platform object, which falls below this and so
// ends in a failure event rather than a device search.
constexpr DWORD kMinimumRevision = 0x80000;

// ---- the commands ----
// Each runs its operation inside a guard of its own: nothing a handler or the platform throws
// leaves the command, and a waiting caller is always released (also when the queue deletes the
// command unrun).
class CDeviceCommand : public cmd::CCommand {
public:
  // The name is kept as a pointer, not copied, so it has to outlive the command; the subclasses
  // pass string literals. The event is optional: it is given when a caller blocks on the command
  // and left null when the call returns at once.
  CDeviceCommand(CDeviceMgr* mgr, const wchar_t* name, thread::CEvent* done = nullptr)
      : m_mgr(mgr), m_name(name), m_done(done) {}
  // The event is set here and not at the end of Execute, so it fires whether the command ran,
  // threw or was dropped. By this point the subclass part is gone and nothing touches the caller's
  // result pointer any more, which matters because the caller's stack frame may vanish as soon as
  // the event is set.
  ~CDeviceCommand() override {
    if (m_done) m_done->Set();
  }
  void Execute() override {
    try {
      Run();
    } catch (const err::CException& e) {
      m_mgr->Log(std::wstring(L"CDeviceMgr::") + m_name + L"(): " + std::to_wstring(e.GetErrorCodeHresult()) + L" " +
                 e.GetErrorCodeString());
    } catch (const std::exception& e) {
      m_mgr->Log(std::wstring(L"CDeviceMgr::") + m_name + L"(): " + str::ConvertA2W(e.what(), CP_ACP));
    } catch (...) {
      m_mgr->Log(std::wstring(L"CDeviceMgr::") + m_name + L"(): unknown failure");
    }
  }

protected:
  virtual void Run() = 0;
  // Not owned. It stays valid for the whole life of a command because the manager's destructor
  // ends the worker before it tears down anything else.
  CDeviceMgr* m_mgr;

private:
  const wchar_t* m_name;
  thread::CEvent* m_done;
};

class CCommandSetup : public CDeviceCommand {
public:
  explicit CCommandSetup(CDeviceMgr* mgr) : CDeviceCommand(mgr, L"InternalSetup") {}
  void Run() override { m_mgr->InternalSetup(); }
};

class CCommandShutdown : public CDeviceCommand {
public:
  explicit CCommandShutdown(CDeviceMgr* mgr) : CDeviceCommand(mgr, L"InternalShutdown") {}
  void Run() override { m_mgr->InternalShutdown(); }
};

// Pattern of the commands that return a value: the result pointer and the event both live on the
// stack of the waiting caller. If the operation throws, nothing is written and the caller returns
// the value it initialised the result with.
class CCommandGetDeviceMgrVersion : public CDeviceCommand {
public:
  CCommandGetDeviceMgrVersion(CDeviceMgr* mgr, thread::CEvent* done, int* result)
      : CDeviceCommand(mgr, L"InternalGetDeviceMgrVersion", done), m_result(result) {}
  void Run() override { *m_result = m_mgr->InternalGetDeviceMgrVersion(); }

private:
  int* m_result;
};

class CCommandGetNumDevices : public CDeviceCommand {
public:
  CCommandGetNumDevices(CDeviceMgr* mgr, thread::CEvent* done, int* result)
      : CDeviceCommand(mgr, L"InternalGetNumDevices", done), m_result(result) {}
  void Run() override { *m_result = m_mgr->InternalGetNumDevices(); }

private:
  int* m_result;
};

// Nobody waits for this command, so it holds copies of all four strings; the caller's own may be
// gone by the time the worker gets here. A negative index asks for the first match, otherwise it
// is the zero-based number of the wanted match.
class CCommandConnect : public CDeviceCommand {
public:
  CCommandConnect(CDeviceMgr* mgr, int index, const std::wstring& canonicalName, const std::wstring& vendorId,
                  const std::wstring& productId, const std::wstring& manufacturer)
      : CDeviceCommand(mgr, L"InternalConnect"),
        m_index(index),
        m_canonicalName(canonicalName),
        m_vendorId(vendorId),
        m_productId(productId),
        m_manufacturer(manufacturer) {}
  void Run() override { m_mgr->InternalConnect(m_index, m_canonicalName, m_vendorId, m_productId, m_manufacturer); }

private:
  int m_index;
  std::wstring m_canonicalName, m_vendorId, m_productId, m_manufacturer;
};

// The device pointer is only a key here. InternalDisconnect looks it up among the manager's
// devices before using it, since earlier commands in the queue may already have ended that device.
class CCommandDisconnect : public CDeviceCommand {
public:
  CCommandDisconnect(CDeviceMgr* mgr, CMtpDevice* device, thread::CEvent* done)
      : CDeviceCommand(mgr, L"InternalDisconnect", done), m_device(device) {}
  void Run() override { m_mgr->InternalDisconnect(m_device); }

private:
  CMtpDevice* m_device;
};

class CCommandIsBusy : public CDeviceCommand {
public:
  CCommandIsBusy(CDeviceMgr* mgr, CMtpDevice* device, thread::CEvent* done, bool* result)
      : CDeviceCommand(mgr, L"InternalIsBusy", done), m_device(device), m_result(result) {}
  void Run() override { *m_result = m_mgr->InternalIsBusy(m_device); }

private:
  CMtpDevice* m_device;
  bool* m_result;
};

class CCommandScan : public CDeviceCommand {
public:
  CCommandScan(CDeviceMgr* mgr, CMtpDevice* device) : CDeviceCommand(mgr, L"InternalScan"), m_device(device) {}
  void Run() override { m_mgr->InternalScan(m_device); }

private:
  CMtpDevice* m_device;
};

class CCommandExist : public CDeviceCommand {
public:
  CCommandExist(CDeviceMgr* mgr, CMtpDevice* device, const std::wstring& path, thread::CEvent* done, bool* result)
      : CDeviceCommand(mgr, L"InternalExist", done), m_device(device), m_path(path), m_result(result) {}
  void Run() override { *m_result = m_mgr->InternalExist(m_device, m_path); }

private:
  CMtpDevice* m_device;
  std::wstring m_path;
  bool* m_result;
};

// Paths and attributes are copied because the copy runs after CopyToDevice has returned to its
// caller.
class CCommandCopyToDevice : public CDeviceCommand {
public:
  CCommandCopyToDevice(CDeviceMgr* mgr, CMtpDevice* device, const std::wstring& source, const std::wstring& folder,
                       const AttributeMap& attributes, bool overwrite)
      : CDeviceCommand(mgr, L"InternalCopyToDevice"),
        m_device(device),
        m_source(source),
        m_folder(folder),
        m_attributes(attributes),
        m_overwrite(overwrite) {}
  void Run() override { m_mgr->InternalCopyToDevice(m_device, m_source, m_folder, m_attributes, m_overwrite); }

private:
  CMtpDevice* m_device;
  std::wstring m_source, m_folder;
  AttributeMap m_attributes;
  bool m_overwrite;
};

// Unlike the copy to the device, this one carries an event: the caller is held until the file has
// been read or has failed. The result itself travels through OnMediaTransferEnd, not through the
// command.
class CCommandCopyToPC : public CDeviceCommand {
public:
  CCommandCopyToPC(CDeviceMgr* mgr, CMtpDevice* device, const std::wstring& devicePath, const std::wstring& pcPath,
                   bool overwrite, thread::CEvent* done)
      : CDeviceCommand(mgr, L"InternalCopyToPC", done),
        m_device(device),
        m_devicePath(devicePath),
        m_pcPath(pcPath),
        m_overwrite(overwrite) {}
  void Run() override { m_mgr->InternalCopyToPC(m_device, m_devicePath, m_pcPath, m_overwrite); }

private:
  CMtpDevice* m_device;
  std::wstring m_devicePath, m_pcPath;
  bool m_overwrite;
};

class CCommandDelete : public CDeviceCommand {
public:
  CCommandDelete(CDeviceMgr* mgr, CMtpDevice* device, const std::wstring& path)
      : CDeviceCommand(mgr, L"InternalDelete"), m_device(device), m_path(path) {}
  void Run() override { m_mgr->InternalDelete(m_device, m_path); }

private:
  CMtpDevice* m_device;
  std::wstring m_path;
};

class CCommandSendCommand : public CDeviceCommand {
public:
  CCommandSendCommand(CDeviceMgr* mgr, CMtpDevice* device, const std::vector<unsigned int>& parameters,
                      const void* data, uint32_t length)
      : CDeviceCommand(mgr, L"InternalSendCommand"), m_device(device), m_parameters(parameters), m_length(length) {
    // One buffer serves as input and reply. It is zero-filled, so without input data the device
    // call starts from zeros, and with a length of 0 it stays null.
    if (length) {
      m_reply.reset(new unsigned char[length]());
      if (data) std::memcpy(m_reply.get(), data, length);
    }
  }
  // The length goes by reference, so OnCommandResult reports its value as it stands after the
  // device call. The buffer dies with the command: a handler that needs the reply later must copy
  // it while it is being called.
  void Run() override { m_mgr->InternalSendCommand(m_device, m_parameters, m_reply.get(), m_length); }

private:
  CMtpDevice* m_device;
  std::vector<unsigned int> m_parameters;
  std::unique_ptr<unsigned char[]> m_reply;
  uint32_t m_length;
};

// The command owns the map that InternalGetDeviceProperties fills, so the map passed to
// OnDeviceProperties lasts only until the command is deleted.
class CCommandGetDeviceProperties : public CDeviceCommand {
public:
  CCommandGetDeviceProperties(CDeviceMgr* mgr, CMtpDevice* device)
      : CDeviceCommand(mgr, L"InternalGetDeviceProperties"), m_device(device) {}
  void Run() override { m_mgr->InternalGetDeviceProperties(m_device, m_properties); }

private:
  CMtpDevice* m_device;
  AttributeMap m_properties;
};

class CCommandGetSizeStatistics : public CDeviceCommand {
public:
  CCommandGetSizeStatistics(CDeviceMgr* mgr, CMtpDevice* device)
      : CDeviceCommand(mgr, L"InternalGetSizeStatistics"), m_device(device) {}
  void Run() override { m_mgr->InternalGetSizeStatistics(m_device); }

private:
  CMtpDevice* m_device;
};

class CCommandSwitchToICS : public CDeviceCommand {
public:
  CCommandSwitchToICS(CDeviceMgr* mgr, CMtpDevice* device)
      : CDeviceCommand(mgr, L"InternalSwitchToICS"), m_device(device) {}
  void Run() override { m_mgr->InternalSwitchToICS(m_device); }

private:
  CMtpDevice* m_device;
};

// ---- device facts and watches -------------------------------------------------------------------

std::wstring Lower(const std::wstring& text) { return str::ToLower(text); }

// Returns the canonical name or the manufacturer, or an empty string on failure with the reason in
// hr. The canonical name needs the IWMDMDevice3 interface; a device without it gives
// E_NOINTERFACE.
std::wstring ReadText(IWMDMDevice* device, bool canonical, HRESULT& hr) {
  std::vector<WCHAR> buffer(1024, L'\0');
  if (canonical) {
    CComQIPtr<IWMDMDevice3> device3(device);
    hr = device3 ? device3->GetCanonicalName(buffer.data(), 1024) : E_NOINTERFACE;
  } else {
    hr = device->GetManufacturer(buffer.data(), 1024);
  }
  // Forces an end to the text even if the device filled all 1024 characters, so building the
  // string below cannot run past the buffer; at most 1023 characters are kept.
  buffer.back() = L'\0';
  return SUCCEEDED(hr) ? std::wstring(buffer.data()) : std::wstring();
}

// A platform device's identity as a connect matches it: the canonical name as the device
// reports it, that name lower-cased with the vendor and product ids cut from it, and the
// lower-cased manufacturer. Read for a requested name (the fast path), the name's reading is
// logged in full and a failed read throws; read in the enumeration, what cannot be read is empty.
struct DeviceIdentity {
  std::wstring name, lower, vid, pid, maker;
};

// A null request means the device came from the enumeration. There an unreadable field stays empty
// and the device remains a candidate, though it can only match requests that leave that field
// open.
DeviceIdentity ReadIdentity(CDeviceMgr& mgr, IWMDMDevice* device, const std::wstring* requested) {
  const std::wstring p = L"CDeviceMgr::InternalConnect(): ";
  const char* fn = "CDeviceMgr::InternalConnect";
  DeviceIdentity id;
  HRESULT hr = S_OK;
  if (requested) {
    mgr.Log(p + L"Getting canonical name: " + *requested);
    mgr.Log(p + L"Before call to spDevice2->GetCanonicalName().");
    id.name = ReadText(device, true, hr);
    mgr.Log(p + L"After call to spDevice2->GetCanonicalName().");
    mgr.Log(L"hr = " + std::to_wstring(hr) + L", canon name = " + id.name);
    // The throw ends only the fast path: InternalConnect catches it, logs it and goes on to the
    // enumeration.
    if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"GetCanonicalName()");
  } else {
    mgr.Log(p + L"Getting canonical name.");
    id.name = ReadText(device, true, hr);
  }
  // The markers searched for below are lower case, so the ids have to be cut from the lowered
  // name. A name containing "VID_1234&PID_ABCD#" gives the vendor id "1234" and the product id
  // "abcd".
  id.lower = Lower(id.name);
  if (requested) mgr.Log(p + L"Canonical name: " + id.lower);
  id.vid = str::Tween(id.lower, L"vid_", L"&");
  id.pid = str::Tween(id.lower, L"pid_", L"#");
  mgr.Log(p + L"Vendor ID: " + id.vid);
  mgr.Log(p + L"Product ID: " + id.pid);
  id.maker = Lower(ReadText(device, false, hr));
  if (requested && FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"GetManufacturer()");
  mgr.Log(p + L"Manufacturer: " + id.maker);
  return id;
}

// Whether the device itself ended a transfer while the watch was up. The flag is shared with
// the handler by value: a raise that copied the handler list still finds it after the watch
// has gone.
class CTransferEndWatch {
public:
  // Any transfer end on the device sets the flag, whatever its file, so the watch must span a
  // single transfer. The manager's own relay was hooked when the device was connected, so an end
  // seen here has been passed on to the manager's listeners as well and needs no second event.
  explicit CTransferEndWatch(CMtpDevice* device)
      : m_device(device), m_ended(std::make_shared<std::atomic<bool>>(false)) {
    m_cookie = device->OnMediaTransferEnd.Hook(
        [ended = m_ended](CMtpDevice*, const std::wstring&, bool, HRESULT) { ended->store(true); });
  }
  ~CTransferEndWatch() { m_device->OnMediaTransferEnd.Unhook(m_cookie); }
  CTransferEndWatch(const CTransferEndWatch&) = delete;
  CTransferEndWatch& operator=(const CTransferEndWatch&) = delete;
  bool Ended() const { return m_ended->load(); }

private:
  CMtpDevice* m_device;
  std::shared_ptr<std::atomic<bool>> m_ended;
  int32_t m_cookie = 0;
};

// Whether the device reported the deletion of one path while the watch was up.
class CDeleteWatch {
public:
  // Both sides are brought to the device path form before they are compared, so a request for
  // "device:/Music/a.mp3" is also met by a report naming "/Music/a.mp3" or "Music/a.mp3". The
  // wanted path is converted once, when the watch is hooked.
  CDeleteWatch(CMtpDevice* device, const std::wstring& path)
      : m_device(device), m_reported(std::make_shared<std::atomic<bool>>(false)) {
    m_cookie = device->OnMediaDelete.Hook(
        [reported = m_reported, wanted = portable::DevicePath(path)](CMtpDevice*, const std::wstring& name, HRESULT) {
          if (CMtpMedia::ComparePaths(portable::DevicePath(name), wanted) == 0) reported->store(true);
        });
  }
  ~CDeleteWatch() { m_device->OnMediaDelete.Unhook(m_cookie); }
  CDeleteWatch(const CDeleteWatch&) = delete;
  CDeleteWatch& operator=(const CDeleteWatch&) = delete;
  bool Reported() const { return m_reported->load(); }

private:
  CMtpDevice* m_device;
  std::shared_ptr<std::atomic<bool>> m_reported;
  int32_t m_cookie = 0;
};

}  // namespace

// ---- life --------------------------------------------------------------------------------------------

CDeviceMgr::CDeviceMgr(IApp* app) : m_app(app) {
  // The worker has to exist before the first Queue call below.
  m_worker = std::make_unique<cmd::CCommandSerializer>(L"CDeviceMgr", true);
  settings::CGlobalSettings settings(KEY_READ);
  m_disabled = settings.FindBool(L"DisableDeviceManager", false);
  if (!m_disabled) {
    // Setup is the first command queued, so the operations queued afterwards find the platform
    // connection already made or already failed. The constructor does not wait for it, and a
    // failure there is logged on the worker rather than thrown from here.
    Queue(new CCommandSetup(this));
    m_gdiplusToken = portable::StartImageCodec();
  }
}

CDeviceMgr::~CDeviceMgr() {
  // Queued after a failed setup too; InternalShutdown copes with a handler and a platform object
  // that were never made.
  if (!m_disabled) Queue(new CCommandShutdown(this));
  // The worker runs what is still queued, the shutdown last; the image codec the album covers
  // use stays up until then.
  m_worker.reset();
  // A token of zero means the codec was not started, as when the manager is disabled.
  if (m_gdiplusToken) {
    portable::StopImageCodec(m_gdiplusToken);
    m_gdiplusToken = 0;
  }
  // Devices their owners never disconnected go with the manager, once nothing runs on them.
  for (auto& [device, owned] : m_devices) {
    // An entry without an object is a device that InternalDisconnect has already destroyed; its
    // hooks are gone too.
    if (!owned) continue;
    // The relays capture this manager, so they are unhooked before the device is destroyed.
    // Otherwise an event raised while the device closes would be relayed through a manager that is
    // itself being destroyed.
    auto relays = m_relays.find(device);
    if (relays != m_relays.end()) {
      device->OnMediaTransferBegin.Unhook(relays->second.begin);
      device->OnMediaTransferProgress.Unhook(relays->second.progress);
      device->OnMediaTransferEnd.Unhook(relays->second.end);
      device->OnMediaDelete.Unhook(relays->second.remove);
    }
    owned.reset();
  }
  m_relays.clear();
  m_devices.clear();
  // After a normal shutdown the worker has already released the object and cleared the pointer, so
  // this finds null.
  if (m_manager) m_manager->Release();
  m_manager = nullptr;
}

// Takes ownership of the command. Its deletion is what releases a waiting caller, so a command
// handed over here must not be kept or deleted by the code that made it.
void CDeviceMgr::Queue(cmd::CCommand* command) {
  std::unique_ptr<cmd::CCommand> owned(command);
  m_worker->Add(owned.release(), false, false);
}

void CDeviceMgr::Log(const std::wstring& line) { portable::Log(m_app, line); }

// ---- the calls, most queued as commands ------------------------------------------------------------

int CDeviceMgr::GetDeviceMgrVersion() {
  if (Off()) return 0;
  // The event and the result are locals that the command writes through pointers, so the wait must
  // have no time limit: returning early would leave the worker writing into a dead stack frame.
  // The other waiting calls below depend on the same rule.
  thread::CEvent done(L"GetDeviceMgrVersion", false);
  int result = 0;
  Queue(new CCommandGetDeviceMgrVersion(this, &done, &result));
  done.MsgWait(INFINITE);
  return result;
}

// Answers 0 while the manager is off, but -1 when the platform is there and cannot give a count,
// or when there is no platform object by the time the command runs.
int CDeviceMgr::GetNumDevices() {
  if (Off()) return 0;
  thread::CEvent done(L"GetNumDevices", false);
  int result = 0;
  Queue(new CCommandGetNumDevices(this, &done, &result));
  done.MsgWait(INFINITE);
  return result;
}

// Returns at once. The index of -1 selects the connect by identity, whose outcome arrives as
// OnConnect or OnConnectFailed. Empty strings leave a criterion open.
void CDeviceMgr::Connect(const std::wstring& canonicalName, const std::wstring& vendorId, const std::wstring& productId,
                         const std::wstring& manufacturer) {
  if (Off()) return;
  Queue(new CCommandConnect(this, -1, canonicalName, vendorId, productId, manufacturer));
}

// The index counts matching devices only, not all devices on the system. The outcome arrives as
// OnConnect2 or OnConnectFailed2, which carry the number in place of the canonical name.
void CDeviceMgr::ConnectByIndex(int index, const std::wstring& canonicalName, const std::wstring& vendorId,
                                const std::wstring& productId, const std::wstring& manufacturer) {
  if (Off()) return;
  Queue(new CCommandConnect(this, index, canonicalName, vendorId, productId, manufacturer));
}

// Waits, so that operations queued earlier have finished with the device and the object is
// destroyed by the time this returns. The caller must drop the pointer afterwards.
void CDeviceMgr::Disconnect(CMtpDevice* device) {
  if (Off()) return;
  thread::CEvent done(L"Disconnect", false);
  Queue(new CCommandDisconnect(this, device, &done));
  done.MsgWait(INFINITE);
}

bool CDeviceMgr::IsBusy(CMtpDevice* device) {
  if (Off()) return false;
  thread::CEvent done(L"IsBusy", false);
  bool result = false;
  Queue(new CCommandIsBusy(this, device, &done, &result));
  done.Wait(INFINITE);
  return result;
}

void CDeviceMgr::Scan(CMtpDevice* device) {
  if (Off()) return;
  Queue(new CCommandScan(this, device));
}

bool CDeviceMgr::Exist(CMtpDevice* device, const std::wstring& path) {
  if (Off()) return false;
  thread::CEvent done(L"Exist", false);
  bool result = false;
  Queue(new CCommandExist(this, device, path, &done, &result));
  done.Wait(INFINITE);
  return result;
}

void CDeviceMgr::CopyToDevice(CMtpDevice* device, const std::wstring& sourcePath, const std::wstring& deviceFolder,
                              const AttributeMap& attributes, bool overwrite) {
  if (Off()) return;
  Queue(new CCommandCopyToDevice(this, device, sourcePath, deviceFolder, attributes, overwrite));
}

// Blocks until the read is over but returns no result; success or failure is known only from
// OnMediaTransferEnd, which is raised before the wait ends.
void CDeviceMgr::CopyToPC(CMtpDevice* device, const std::wstring& devicePath, const std::wstring& pcPath,
                          bool overwrite) {
  if (Off()) return;
  thread::CEvent done(L"CopyToPC", false);
  Queue(new CCommandCopyToPC(this, device, devicePath, pcPath, overwrite, &done));
  done.Wait(INFINITE);
}

void CDeviceMgr::Delete(CMtpDevice* device, const std::wstring& path, bool) {
  if (Off()) return;
  Queue(new CCommandDelete(this, device, path));
}

// Goes straight to the device instead of through the queue: a queued cancel would run only after
// the transfer it is meant to stop. No lookup in the device map happens here, so the caller must
// pass a device it has not disconnected.
void CDeviceMgr::CancelTransfer(CMtpDevice* device) {
  if (Off() || !device) return;
  device->CancelTransfer();
}

// The input is copied while the command is built, before this returns, so the caller may free its
// data at once. The answer comes through OnCommandResult.
void CDeviceMgr::SendCommand(CMtpDevice* device, const std::vector<unsigned int>& parameters, const void* data,
                             uint32_t length) {
  if (Off()) return;
  Queue(new CCommandSendCommand(this, device, parameters, data, length));
}

void CDeviceMgr::GetDeviceProperties(CMtpDevice* device) {
  if (Off()) return;
  Queue(new CCommandGetDeviceProperties(this, device));
}

void CDeviceMgr::GetSizeStatistics(CMtpDevice* device) {
  if (Off()) return;
  Queue(new CCommandGetSizeStatistics(this, device));
}

void CDeviceMgr::SwitchToICS(CMtpDevice* device) {
  if (Off()) return;
  Queue(new CCommandSwitchToICS(this, device));
}

// ---- connection ------------------------------------------------------------------------------------

void CDeviceMgr::InternalSetup() {
  // Runs on the worker. The order is fixed: create the platform object, authenticate on it, and
  // only then ask the same object for the device manager interface. The local authentication
  // pointer is released on leaving, while m_manager keeps a reference of its own.
  const char* fn = "CDeviceMgr::InternalSetup";
  try {
    m_channel = std::make_unique<CSecureChannelClient>();
    CComPtr<IComponentAuthenticate> authenticate;
    HRESULT hr = CoCreateInstance(CLSID_MediaDevMgr, nullptr, CLSCTX_ALL, IID_IComponentAuthenticate,
                                  reinterpret_cast<void**>(&authenticate));
    if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"");
    hr = m_channel->Authenticate(authenticate);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"");
    hr = authenticate->QueryInterface(IID_IWMDeviceManager3, reinterpret_cast<void**>(&m_manager));
    // A call that succeeds without delivering an object counts as a failure too, reported as
    // E_NOINTERFACE because the success code could not serve as an error.
    if (FAILED(hr) || !m_manager) {
      m_manager = nullptr;
      LUMETRA_THROW_HR_IN(fn, FAILED(hr) ? hr : E_NOINTERFACE, L"");
    }
    m_handler = std::make_unique<CMtpNotificationHandler>(m_app, this, m_manager);
  } catch (...) {
    // Every later operation answers as while disabled; none waits for the worker.
    m_setupFailed = true;
    // Undoes whatever part of the setup was reached, including the case where making the
    // notification handler threw after the manager interface had been obtained. The exception then
    // goes on to the command, which logs it.
    m_channel.reset();
    if (m_manager) m_manager->Release();
    m_manager = nullptr;
    throw;
  }
}

void CDeviceMgr::InternalShutdown() {
  // Moved to a local first, so the member is already empty while the handler is being taken down.
  std::unique_ptr<CMtpNotificationHandler> handler = std::move(m_handler);
  m_channel.reset();
  // The platform object was made on this thread and is let go here, before the worker ends.
  struct Release {
    IWMDeviceManager3*& manager;
    ~Release() {
      if (manager) manager->Release();
      manager = nullptr;
    }
  } release{m_manager};
  // The explicit reset is needed for the order. Locals are destroyed in reverse, so without it the
  // guard above would release the platform object first and the handler, which was built with that
  // object, would go after it.
  handler.reset();
}

// Returns 0 both without a platform object and on a failed query. InternalConnect casts the value
// back to unsigned before comparing it with the minimum.
int CDeviceMgr::InternalGetDeviceMgrVersion() {
  DWORD revision = 0;
  if (!m_manager || FAILED(m_manager->GetRevision(&revision))) return 0;
  return static_cast<int>(revision);
}

int CDeviceMgr::InternalGetNumDevices() {
  DWORD count = 0;
  if (!m_manager || FAILED(m_manager->GetDeviceCount(&count))) return -1;
  return static_cast<int>(count);
}

// The first four arguments are the request, the last four the device. An empty request field
// matches anything, so a request with all four empty accepts every device. The canonical name must
// be equal apart from case, while the other fields need only be contained: the vendor "12" matches
// a device with "1234", but the vendor "1234" does not match a device whose id is empty.
bool CDeviceMgr::DeviceMatch(const std::wstring& canonicalName, const std::wstring& vendorId,
                             const std::wstring& productId, const std::wstring& manufacturer,
                             const std::wstring& deviceCanonicalName, const std::wstring& deviceVendorId,
                             const std::wstring& deviceProductId, const std::wstring& deviceManufacturer) {
  auto contains = [](const std::wstring& value, const std::wstring& request) {
    return str::ToUpper(value).find(str::ToUpper(request)) != std::wstring::npos;
  };
  if (!canonicalName.empty() && Lower(canonicalName) != Lower(deviceCanonicalName)) return false;
  if (!vendorId.empty() && !contains(deviceVendorId, vendorId)) return false;
  if (!productId.empty() && !contains(deviceProductId, productId)) return false;
  if (!manufacturer.empty() && !contains(deviceManufacturer, manufacturer)) return false;
  return true;
}

// Takes the device into the manager's map, where its address serves as key and as the handle given
// to listeners, and hooks its events so they are raised again from the manager. An address reused
// after a disconnect simply refills its old, emptied entry.
CMtpDevice* CDeviceMgr::ConnectDevice(std::unique_ptr<CMtpDevice> owned) {
  CMtpDevice* device = owned.get();
  m_devices[device] = std::move(owned);
  Relays relays;
  relays.begin = device->OnMediaTransferBegin.Hook([this](CMtpDevice* d, const std::wstring& file, bool playlist) {
    OnMediaTransferBegin.Raise(d, file, playlist);
  });
  relays.progress = device->OnMediaTransferProgress.Hook(
      [this](CMtpDevice* d, const std::wstring& file, bool playlist, const double& percent) {
        OnMediaTransferProgress.Raise(d, file, playlist, percent);
      });
  relays.end =
      device->OnMediaTransferEnd.Hook([this](CMtpDevice* d, const std::wstring& file, bool playlist, HRESULT result) {
        OnMediaTransferEnd.Raise(d, file, playlist, result);
      });
  relays.remove = device->OnMediaDelete.Hook(
      [this](CMtpDevice* d, const std::wstring& path, HRESULT result) { OnMediaDelete.Raise(d, path, result); });
  // The cookies are kept because they are the only way to unhook the relays, in InternalDisconnect
  // or in the manager's destructor.
  m_relays[device] = relays;
  return device;
}

// Tries up to two routes: the platform's lookup by canonical name, for requests without an index,
// and then a walk over all devices. Errors along the way are logged and not passed on, so that a
// request that connects nothing still reaches the failure event at the end.
void CDeviceMgr::InternalConnect(int index, const std::wstring& canonicalName, const std::wstring& vendorId,
                                 const std::wstring& productId, const std::wstring& manufacturer) {
  const std::wstring p = L"CDeviceMgr::InternalConnect(): ";
  const char* fn = "CDeviceMgr::InternalConnect";
  Log(L"CDeviceMgr::InternalConnect() call begin.");
  uint32_t revision = static_cast<uint32_t>(InternalGetDeviceMgrVersion());
  Log(p + L"WMDM version: " + std::to_wstring(revision));
  bool connected = false;
  if (revision >= kMinimumRevision && m_manager) {
    std::wstring wantName = Lower(canonicalName), wantVendor = Lower(vendorId), wantProduct = Lower(productId),
                 wantMaker = Lower(manufacturer);
    Log(p + L"Canonical Name : " + wantName);
    Log(p + L"Vendor ID      : " + wantVendor);
    Log(p + L"Product ID     : " + wantProduct);
    Log(p + L"Manufacturer   : " + wantMaker);
    auto isMatch = [&](const DeviceIdentity& id) {
      Log(p + L"Device Match.");
      bool match = DeviceMatch(wantName, wantVendor, wantProduct, wantMaker, id.lower, id.vid, id.pid, id.maker);
      Log(p + L"Device Match Found: " + (match ? L"1" : L"0"));
      return match;
    };
    CComPtr<IWMDMEnumDevice> devices;
    try {
      Log(p + L"Reinitialize().");
      // Makes the platform look for devices again, so that one plugged in since the last search is
      // found. It has to come before the enumerator and the count are taken.
      HRESULT hr = m_manager->Reinitialize();
      if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"Reinitialize");
      Log(p + L"EnumDevices2().");
      hr = m_manager->EnumDevices2(&devices);
      if (FAILED(hr) || !devices) LUMETRA_THROW_HR_IN(fn, FAILED(hr) ? hr : E_FAIL, L"EnumDevices2");
      Log(p + L"Reset().");
      hr = devices->Reset();
      if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"Reset");
      Log(p + L"GetDeviceCount().");
      DWORD count = 0;
      hr = m_manager->GetDeviceCount(&count);
      if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"GetDeviceCount");

      if (index < 0) {
        CComPtr<IWMDMDevice> found;
        // Uses the name as the caller spelled it, not the lower-cased copy, which serves only the
        // comparison. An empty or unknown name finds nothing here and leaves the work to the
        // enumeration.
        hr = m_manager->GetDeviceFromCanonicalName(canonicalName.c_str(), &found);
        if (hr == S_OK && found) {
          try {
            DeviceIdentity id = ReadIdentity(*this, found, &canonicalName);
            // Being found by name is not enough: the vendor, product and manufacturer must fit as
            // well. If they do not, the enumeration below still gets its turn.
            if (isMatch(id)) {
              Log(p + L"New device detected.");
              CMtpDevice* device = ConnectDevice(std::make_unique<CMtpDevice>(m_app, found));
              // Set before the event is raised. If a handler throws, the device stays connected,
              // and neither the enumeration nor the failure event follows.
              connected = true;
              Log(p + L"Raising OnConnect().");
              OnConnect.Raise(device, id.name, device->PortableId(), revision);
            }
          } catch (...) {
            Log(L"CDeviceMgr::InternalConnect by canonical name failed: " + canonicalName);
          }
        }
      }
      if (!connected) {
        Log(p + L"Device Count = " + std::to_wstring(count) + L".");
        // Holds the number of the latest match, so it starts one below the first. With index 1 and
        // devices A, B and C of which A and C match, A makes it 0 and is passed over, B leaves it
        // alone, and C makes it 1 and is connected.
        int matches = -1;
        for (DWORD i = 0; i < count && !connected; ++i) {
          try {
            Log(L"** CDeviceMgr::InternalConnect(): Next(" + std::to_wstring(i) + L")");
            CComPtr<IWMDMDevice> candidate;
            ULONG fetched = 0;
            hr = devices->Next(1, &candidate, &fetched);
            if (FAILED(hr)) LUMETRA_THROW_HR_IN(fn, hr, L"Next()");
            // The count was taken separately from the enumerator, so the enumerator may run out
            // first; such a round is skipped.
            if (!fetched || !candidate) continue;
            DeviceIdentity id = ReadIdentity(*this, candidate, nullptr);
            bool match = isMatch(id);
            if (match) ++matches;
            if ((index < 0 && match) || (index >= 0 && match && index == matches)) {
              Log(p + L"New device detected.");
              CMtpDevice* device = ConnectDevice(std::make_unique<CMtpDevice>(m_app, candidate));
              connected = true;
              if (index < 0) {
                Log(p + L"Raising OnConnect().");
                OnConnect.Raise(device, id.name, device->PortableId(), revision);
              } else {
                Log(p + L"Raising OnConnect2().");
                OnConnect2.Raise(device, matches, device->PortableId(), revision);
              }
            }
          } catch (...) {
            // Once the device is connected, the exception came from announcing it and not from
            // reading a candidate, so it goes to the outer handler instead of being logged as a
            // failed index. Before that point, one unreadable device must not end the search for
            // the rest.
            if (connected) throw;
            Log(L"CDeviceMgr::InternalConnect by index failed: " + std::to_wstring(i));
          }
        }
      }
    } catch (...) {
      Log(L"CDeviceMgr::InternalConnect failed");
    }
  }
  // Exactly one kind of failure event is raised, chosen by the way the connect was asked for. It
  // gives the canonical name in its original spelling, or the requested index.
  if (!connected) {
    if (index < 0) {
      Log(L"CDeviceMgr::OnConnectFailed().");
      OnConnectFailed.Raise(canonicalName, revision);
    } else {
      Log(L"CDeviceMgr::OnConnectFailed2().");
      OnConnectFailed2.Raise(index, revision);
    }
  }
  Log(L"CDeviceMgr::InternalConnect() call complete.");
}

// An unknown pointer, or one already disconnected, is ignored without an event, so a repeated
// disconnect does no harm.
void CDeviceMgr::InternalDisconnect(CMtpDevice* device) {
  auto it = m_devices.find(device);
  if (it == m_devices.end() || !it->second) return;
  // The map entry goes false even should a handler throw, so the object is never used again.
  struct Finish {
    CDeviceMgr* mgr;
    CMtpDevice* device;
    ~Finish() {
      // The hooks are removed while the device still exists, and the object is destroyed last. The
      // emptied map entry stays behind, which is how IsPlugged and a second disconnect recognise
      // the pointer without dereferencing it.
      auto relays = mgr->m_relays.find(device);
      if (relays != mgr->m_relays.end()) {
        device->OnMediaTransferBegin.Unhook(relays->second.begin);
        device->OnMediaTransferProgress.Unhook(relays->second.progress);
        device->OnMediaTransferEnd.Unhook(relays->second.end);
        device->OnMediaDelete.Unhook(relays->second.remove);
        mgr->m_relays.erase(relays);
      }
      mgr->m_devices[device].reset();
    }
  } finish{this, device};
  // Raised while the device is still alive and hooked, so handlers may use it one last time; the
  // guard destroys it afterwards.
  OnDisconnect.Raise(device);
}

// The order of the tests matters: the pointer is dereferenced only once the map shows that the
// manager still owns the object. Null or an already disconnected device therefore gives false.
bool CDeviceMgr::IsPlugged(CMtpDevice* device) {
  auto it = m_devices.find(device);
  return it != m_devices.end() && it->second && device->IsConnected();
}

// ---- device operations -------------------------------------------------------------------------------

bool CDeviceMgr::Failed(CMtpDevice* device, const std::wstring& prefix, const err::CException& e) {
  Log(prefix + L"(" + std::to_wstring(e.GetErrorCodeHresult()) + L") " + e.GetErrorCodeString());
  // This code means the connection itself has gone, unlike an operation that merely failed, so the
  // device is marked as disconnected. The constant false returned lets the yes-or-no operations
  // return this call directly.
  if (e.GetErrorCodeHresult() == WMDM_E_INTERFACEDEAD) device->SetDisconnected();
  return false;
}

bool CDeviceMgr::InternalIsBusy(CMtpDevice* device) {
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalIsBusy() called with unplugged device");
    return false;
  }
  try {
    return device->IsBusy();
  } catch (const err::CException& e) {
    return Failed(device, L"CDeviceMgr::InternalIsBusy(): ", e);
  }
}

bool CDeviceMgr::InternalExist(CMtpDevice* device, const std::wstring& path) {
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalExist() called with unplugged device");
    return false;
  }
  try {
    // A path that leads to no object yields a media object with an empty name, not an exception.
    return !device->GetMedia(path, false).Name().empty();
  } catch (const err::CException& e) {
    return Failed(device, L"CDeviceMgr::InternalExist(): ", e);
  }
}

// The begin event is followed by the end event also when the device is unplugged or the scan stops
// on a CException, so listeners can pair the two. The end event alone does not tell whether the
// scan was complete.
void CDeviceMgr::InternalScan(CMtpDevice* device) {
  OnScanBegin.Raise(device);
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalScan() called with unplugged device");
  } else {
    try {
      CMtpMedia root = device->GetMedia(portable::kDeviceRoot, false);
      InternalScanRecursive(device, root);
    } catch (const err::CException& e) {
      Failed(device, L"CDeviceMgr::InternalScan(): ", e);
    }
  }
  OnScanEnd.Raise(device);
}

void CDeviceMgr::InternalScanRecursive(CMtpDevice* device, CMtpMedia& object) {
  if (object.IsFile()) {
    bool playlist = object.IsPlaylist();
    // Listeners get the bare name for a playlist but the full path for any other file, and the
    // flag tells them which one they hold.
    std::wstring nameOrPath = playlist ? object.Name() : object.FullPath();
    AttributeMap attributes = object.GetAttributes();
    std::vector<std::wstring> references = object.GetReferencePaths();
    OnScanProgress.Raise(device, nameOrPath, playlist, references, attributes);
  } else if (object.IsFolder()) {
    // The guard sits around one folder's walk. If reading a file throws, the exception leaves that
    // file's call and ends the walk of the folder holding it, skipping the remaining siblings
    // there; the parent folder then carries on with its next child.
    try {
      object.ResetChildren();
      // A child with an empty name marks the end of the list. Subfolders are entered as they are
      // met, so their contents are reported before the siblings that follow them.
      for (CMtpMedia child = object.NextChild(); !child.Name().empty(); child = object.NextChild())
        InternalScanRecursive(device, child);
    } catch (const err::CException& e) {
      Failed(device, L"CDeviceMgr::InternalScanRecursive(): ", e);
    }
  }
}

void CDeviceMgr::InternalCopyToDevice(CMtpDevice* device, const std::wstring& sourcePath,
                                      const std::wstring& deviceFolder, const AttributeMap& attributes,
                                      bool overwrite) {
  // Every copy ends with one end event, also one that fails before its transfer starts.
  HRESULT failure = E_FAIL;
  bool ended = false;
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalCopyToDevice() called with unplugged device");
    failure = WMDM_E_INTERFACEDEAD;
  } else if (!portable::IsDevicePath(deviceFolder) || portable::IsDevicePath(sourcePath)) {
    // The test is on the text as given: "/Music" is refused here although DevicePath would read it
    // as a device path, because it cannot be told from a PC path. E_INVALIDARG is then reported
    // through the end event.
    Log(L"CDeviceMgr::InternalCopyToDevice() refused to copy " + sourcePath + L" to " + deviceFolder);
    failure = E_INVALIDARG;
  } else {
    CTransferEndWatch watch(device);
    try {
      CMtpMedia folder = device->GetMedia(deviceFolder, true);
      // The root is exempt because its media object may have no name. DevicePath is applied first,
      // so that "device:" and "device:/" both count as the root.
      if (folder.Name().empty() && portable::DevicePath(deviceFolder) != portable::kDeviceRoot)
        LUMETRA_THROW_HR_IN("CDeviceMgr::InternalCopyToDevice", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"");
      folder.CopyToDevice(attributes, sourcePath, overwrite);
    } catch (const err::CException& e) {
      failure = e.GetErrorCodeHresult();
      Failed(device, L"CDeviceMgr::InternalCopyToDevice(): ", e);
    } catch (...) {
      failure = E_UNEXPECTED;
      Log(L"CDeviceMgr::InternalCopyToDevice(): unexpected failure");
    }
    // Read while the watch is still hooked, and also after an exception: a transfer may report its
    // own end and then throw, and that must not lead to a second event.
    ended = watch.Ended();
  }
  // Stands in for the event the device did not raise. If a call returned without one, failure is
  // still E_FAIL, and a success code taken from an exception is replaced by E_FAIL too, so this
  // event never reads as a success.
  if (!ended) OnMediaTransferEnd.Raise(device, sourcePath, false, FAILED(failure) ? failure : E_FAIL);
}

void CDeviceMgr::InternalCopyToPC(CMtpDevice* device, const std::wstring& devicePath, const std::wstring& pcPath,
                                  bool overwrite) {
  // As a copy to the device: one end event, also for a read that never started.
  HRESULT failure = E_FAIL;
  bool ended = false;
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalCopyToPC() called with unplugged device");
    failure = WMDM_E_INTERFACEDEAD;
  } else if (!portable::IsDevicePath(devicePath) || portable::IsDevicePath(pcPath)) {
    Log(L"CDeviceMgr::InternalCopyToPC() refused to copy " + devicePath + L" to " + pcPath);
    failure = E_INVALIDARG;
  } else {
    CTransferEndWatch watch(device);
    try {
      CMtpMedia object = device->GetMedia(devicePath, false);
      // An object without storage is treated as a missing file. The throw is caught just below, so
      // the missing file takes the same path to the end event as any other failure.
      if (!object.HasStorage())
        LUMETRA_THROW_HR_IN("CDeviceMgr::InternalCopyToPC", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"");
      object.CopyToPC(pcPath, overwrite);
    } catch (const err::CException& e) {
      failure = e.GetErrorCodeHresult();
      Failed(device, L"CDeviceMgr::InternalCopyToPC(): ", e);
    } catch (...) {
      failure = E_UNEXPECTED;
      Log(L"CDeviceMgr::InternalCopyToPC(): unexpected failure");
    }
    ended = watch.Ended();
  }
  // The event names the PC path, the target of the copy, whereas a copy to the device names its
  // source; both are paths on the PC.
  if (!ended) OnMediaTransferEnd.Raise(device, pcPath, false, FAILED(failure) ? failure : E_FAIL);
}

void CDeviceMgr::InternalDelete(CMtpDevice* device, const std::wstring& path) {
  // Every delete is answered by a delete event for its path, also one that finds nothing to
  // delete, and one of an album object (whose own deletion the device does not report). A PC
  // path names nothing here: it is refused, answered with its own path as given.
  if (!portable::IsDevicePath(path)) {
    Log(L"CDeviceMgr::InternalDelete() refused the PC path " + path);
    OnMediaDelete.Raise(device, path, E_INVALIDARG);
    return;
  }
  // The answer if the deletion is never tried. For a missing path the object has no storage, own
  // stays S_FALSE, and this value goes out with the event.
  HRESULT result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  bool reported = false;
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalDelete() called with unplugged device");
    result = WMDM_E_INTERFACEDEAD;
  } else {
    CDeleteWatch watch(device, path);
    HRESULT own = S_FALSE;  // the object's own deletion; S_FALSE while it was not tried
    try {
      CMtpMedia object = device->GetMedia(path, false);
      if (object.HasStorage()) object.Delete(&own);
    } catch (const err::CException& e) {
      // A result that Delete has already stored is kept even if it throws afterwards, because the
      // event answers for the object itself. The exception's code is used only when there is no
      // such result.
      if (own == S_FALSE) own = e.GetErrorCodeHresult();
      Failed(device, L"CDeviceMgr::InternalDelete(): ", e);
    } catch (...) {
      if (own == S_FALSE) own = E_UNEXPECTED;
      Log(L"CDeviceMgr::InternalDelete(): unexpected failure");
    }
    if (own != S_FALSE) result = own;
    reported = watch.Reported();
  }
  // Here the path goes out in the normal device form, so "device:" is reported as "device:/",
  // while a refused PC path above is returned unchanged.
  if (!reported) OnMediaDelete.Raise(device, portable::DevicePath(path), result);
}

void CDeviceMgr::InternalSendCommand(CMtpDevice* device, const std::vector<unsigned int>& parameters, void* reply,
                                     uint32_t& length) {
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalSendCommand() called with unplugged device");
    // A null reply with length 0 marks a command that did not go through. The parameters are
    // passed back each time so that a listener can tell which request is being answered.
    OnCommandResult.Raise(device, parameters, nullptr, 0);
    return;
  }
  try {
    device->SendCommand(length, parameters, reply);
  } catch (const err::CException& e) {
    Failed(device, L"CDeviceMgr::InternalSendCommand(): ", e);
    OnCommandResult.Raise(device, parameters, nullptr, 0);
    return;
  }
  OnCommandResult.Raise(device, parameters, reply, length);
}

void CDeviceMgr::InternalGetDeviceProperties(CMtpDevice* device, AttributeMap& properties) {
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalGetDeviceProperties() called with unplugged device");
  } else {
    try {
      device->GetProperties(properties);
    } catch (const err::CException& e) {
      Failed(device, L"CDeviceMgr::InternalGetDeviceProperties(): ", e);
    }
  }
  // Raised in the unplugged case and after a CException as well, with whatever the map holds by
  // then; for an unplugged device it is empty.
  OnDeviceProperties.Raise(device, properties);
}

void CDeviceMgr::InternalGetSizeStatistics(CMtpDevice* device) {
  uint64_t total = 0, free = 0, bad = 0;
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalGetSizeStatistics() called with unplugged device");
  } else {
    try {
      // The three are read in turn and a failure keeps what was read before it: if the free size
      // throws, the event carries the real total with 0 for free and bad. An unplugged device is
      // answered with three zeros.
      total = device->GetTotalSize();
      free = device->GetTotalFree();
      bad = device->GetTotalBad();
    } catch (const err::CException& e) {
      Failed(device, L"CDeviceMgr::InternalGetSizeStatistics(): ", e);
    }
  }
  OnSizeStatistics.Raise(device, total, free, bad);
}

// Raises no event in any case; an unplugged device or a CException shows only in the log.
void CDeviceMgr::InternalSwitchToICS(CMtpDevice* device) {
  if (!IsPlugged(device)) {
    Log(L"CDeviceMgr::InternalSwitchToICS() called with unplugged device");
    return;
  }
  try {
    device->SwitchToICS();
  } catch (const err::CException& e) {
    Failed(device, L"CDeviceMgr::InternalSwitchToICS(): ", e);
  }
}

}  // namespace lumetra

// ---- the factory --------------------------------------------------------------------------------

namespace lumetra::factory {

// The caller owns the returned manager and ends it with DestroyDeviceMgr. Setup may still be
// running on the worker when this returns.
IDeviceMgr* CreateDeviceMgr(IApp* app) { return std::make_unique<CDeviceMgr>(app).release(); }

// Deletes through the concrete class and clears the caller's pointer, so a second call finds null
// and does nothing. The deletion blocks until the worker has run the commands still queued, which
// can include a long transfer.
void DestroyDeviceMgr(IDeviceMgr*& deviceMgr) {
  if (auto* mgr = dynamic_cast<CDeviceMgr*>(deviceMgr)) delete mgr;
  deviceMgr = nullptr;
}

}  // namespace lumetra::factory
