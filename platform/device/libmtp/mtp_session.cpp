// The libmtp back end's device source: players found on the USB bus when the manager looks and
// as udev tells of their plugging (libmtp has no hot-plug notice of its own), one session each,
// their arrival and removal posted to the manager's sinks. Headless runs (LUMETRA_HEADLESS=1, as
// the test runner sets) never touch the bus: the source then has no players.
#include "platform/device/libmtp/mtp_session.h"

#include "platform/device/libmtp/mtp_hotplug.h"

#include "platform/core/com_object.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lumetra::device::mtp {

std::recursive_mutex& LibmtpLock() {
  static auto* lock = new std::recursive_mutex();  // used until the process ends
  return *lock;
}

std::wstring FromLibmtp(const char* text) { return text ? lumetra::platform::FromUtf8(text) : std::wstring(); }

std::wstring TakeText(char* text) {
  std::wstring wide = FromLibmtp(text);
  std::free(text);
  return wide;
}

std::string ToLibmtp(const std::wstring& text) { return lumetra::platform::ToUtf8(text); }

HRESULT CopyText(const std::wstring& text, LPWSTR out, UINT maxChars) {
  if (!out) return E_INVALIDARG;
  if (text.size() + 1 > maxChars) return WMDM_E_BUFFERTOOSMALL;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return S_OK;
}

WCHAR* TaskText(const std::wstring& text) {
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// ---- format codes --------------------------------------------------------------------------------
namespace {

struct FormatRow {
  LIBMTP_filetype_t type;
  DWORD format;
  const wchar_t* mime;
};
// The MTP object format codes; where libmtp folds several codes into one type, the first row of
// that type gives the code reported.
constexpr FormatRow kFormats[] = {
    {LIBMTP_FILETYPE_FOLDER, 0x3001, nullptr},
    {LIBMTP_FILETYPE_TEXT, 0x3004, nullptr},
    {LIBMTP_FILETYPE_HTML, 0x3005, nullptr},
    {LIBMTP_FILETYPE_WAV, 0x3008, L"audio/wav"},
    {LIBMTP_FILETYPE_MP3, 0x3009, L"audio/mpeg"},
    {LIBMTP_FILETYPE_AVI, 0x300A, nullptr},
    {LIBMTP_FILETYPE_MPEG, 0x300B, nullptr},
    {LIBMTP_FILETYPE_ASF, 0x300C, nullptr},
    {LIBMTP_FILETYPE_JPEG, 0x3801, L"image/jpeg"},
    {LIBMTP_FILETYPE_BMP, 0x3804, L"image/bmp"},
    {LIBMTP_FILETYPE_GIF, 0x3807, L"image/gif"},
    {LIBMTP_FILETYPE_JFIF, 0x3808, L"image/jpeg"},
    {LIBMTP_FILETYPE_PNG, 0x380B, L"image/png"},
    {LIBMTP_FILETYPE_TIFF, 0x380D, nullptr},
    {LIBMTP_FILETYPE_UNDEF_AUDIO, 0xB900, nullptr},
    {LIBMTP_FILETYPE_WMA, 0xB901, L"audio/x-ms-wma"},
    {LIBMTP_FILETYPE_OGG, 0xB902, L"audio/ogg"},
    {LIBMTP_FILETYPE_AAC, 0xB903, L"audio/aac"},
    {LIBMTP_FILETYPE_AUDIBLE, 0xB904, nullptr},
    {LIBMTP_FILETYPE_FLAC, 0xB906, L"audio/flac"},
    {LIBMTP_FILETYPE_UNDEF_VIDEO, 0xB980, nullptr},
    {LIBMTP_FILETYPE_WMV, 0xB981, nullptr},
    {LIBMTP_FILETYPE_MP4, 0xB982, L"audio/mp4"},
    {LIBMTP_FILETYPE_M4A, 0xB982, L"audio/mp4"},
    {LIBMTP_FILETYPE_ALBUM, WMDM_FORMATCODE_ABSTRACTAUDIOALBUM, nullptr},
    {LIBMTP_FILETYPE_PLAYLIST, WMDM_FORMATCODE_ABSTRACTAUDIOVIDEOPLAYLIST, nullptr},
};

struct ExtensionRow {
  const wchar_t* extension;
  LIBMTP_filetype_t type;
};
constexpr ExtensionRow kExtensions[] = {
    {L".mp3", LIBMTP_FILETYPE_MP3},      {L".wma", LIBMTP_FILETYPE_WMA},      {L".m4a", LIBMTP_FILETYPE_M4A},
    {L".aac", LIBMTP_FILETYPE_AAC},      {L".mp4", LIBMTP_FILETYPE_MP4},      {L".wav", LIBMTP_FILETYPE_WAV},
    {L".ogg", LIBMTP_FILETYPE_OGG},      {L".flac", LIBMTP_FILETYPE_FLAC},    {L".jpg", LIBMTP_FILETYPE_JPEG},
    {L".jpeg", LIBMTP_FILETYPE_JPEG},    {L".png", LIBMTP_FILETYPE_PNG},      {L".bmp", LIBMTP_FILETYPE_BMP},
    {L".gif", LIBMTP_FILETYPE_GIF},      {L".txt", LIBMTP_FILETYPE_TEXT},     {L".alb", LIBMTP_FILETYPE_ALBUM},
    {L".pla", LIBMTP_FILETYPE_PLAYLIST}, {L".zpl", LIBMTP_FILETYPE_PLAYLIST},
};

}  // namespace

DWORD FormatOf(LIBMTP_filetype_t type) {
  for (const FormatRow& row : kFormats)
    if (row.type == type) return row.format;
  return WMDM_FORMATCODE_UNDEFINED;
}

LIBMTP_filetype_t TypeOfFormat(DWORD format) {
  for (const FormatRow& row : kFormats)
    if (row.format == format) return row.type;
  return LIBMTP_FILETYPE_UNKNOWN;
}

LIBMTP_filetype_t TypeOfName(const std::wstring& name) {
  size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos) return LIBMTP_FILETYPE_UNKNOWN;
  std::wstring extension = lumetra::platform::AsciiLowered(name.substr(dot));
  for (const ExtensionRow& row : kExtensions)
    if (extension == row.extension) return row.type;
  return LIBMTP_FILETYPE_UNKNOWN;
}

const wchar_t* MimeOf(LIBMTP_filetype_t type) {
  for (const FormatRow& row : kFormats)
    if (row.type == type) return row.mime;
  return nullptr;
}

// ---- sessions ------------------------------------------------------------------------------------
void Close(const SessionPtr& session) {
  if (!session->device) return;
  ReleaseDevice(session->device);
  session->device = nullptr;
  LumetraPostDeviceMessage(WMDM_MSG_DEVICE_REMOVAL, session->canonicalName.c_str());
}

HRESULT FailureOf(const SessionPtr& session) {
  if (!session->device) return WMDM_E_INTERFACEDEAD;
  bool full = false, cancelled = false, bus = false;
  for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(session->device); e; e = e->next) {
    full |= e->errornumber == LIBMTP_ERROR_STORAGE_FULL;
    cancelled |= e->errornumber == LIBMTP_ERROR_CANCELLED;
    bus |= e->errornumber == LIBMTP_ERROR_USB_LAYER || e->errornumber == LIBMTP_ERROR_NO_DEVICE_ATTACHED ||
           e->errornumber == LIBMTP_ERROR_PTP_LAYER;
  }
  LIBMTP_Clear_Errorstack(session->device);
  // A failure on the bus may be the player being pulled out: ask the bus whether it is there.
  if (bus && !LIBMTP_Check_Specific_Device(static_cast<int>(session->bus), session->devnum)) {
    Close(session);
    return WMDM_E_INTERFACEDEAD;
  }
  if (full) return WMDM_E_STORAGEFULL;
  if (cancelled) return WMDM_E_USER_CANCELLED;
  return E_FAIL;
}

namespace {

// libmtp's own way to the bus; tests put a stand-in in its place.
class LibmtpBus : public Bus {
public:
  bool Detect(std::vector<LIBMTP_raw_device_t>& found) override {
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    LIBMTP_error_number_t detected = LIBMTP_Detect_Raw_Devices(&raw, &count);
    if (detected == LIBMTP_ERROR_NO_DEVICE_ATTACHED) count = 0;
    bool read = detected == LIBMTP_ERROR_NONE || detected == LIBMTP_ERROR_NO_DEVICE_ATTACHED;
    if (read) found.assign(raw, raw + count);
    std::free(raw);
    return read;
  }
  LIBMTP_mtpdevice_t* Open(LIBMTP_raw_device_t& raw, std::wstring& serial) override {
    LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw);
    if (!device) return nullptr;
    serial = TakeText(LIBMTP_Get_Serialnumber(device));
    LIBMTP_Clear_Errorstack(device);
    return device;
  }
  void Release(LIBMTP_mtpdevice_t* device) override { LIBMTP_Release_Device(device); }
  std::unique_ptr<PtpPipe> Pipe(const Session& session) override { return OpenUsbfsPipe(session.bus, session.devnum); }
  void Opened(const Session& session) override { RemovePartialSends(session); }
};

// A player plugged in is looked for on libmtp's list this often and this many times: udev may
// tell of it before the USB library's own list has it. A device of the still image class alone,
// as likely a PTP camera as a player, has a single look.
constexpr auto kPlugRetry = std::chrono::milliseconds(100);
constexpr int kPlugTries = 30;

struct Watcher {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  bool started = false;
  HotplugWatch watch;
  Bus* bus = nullptr;                                 // guarded by LibmtpLock
  std::vector<SessionPtr> sessions;                   // guarded by LibmtpLock
  std::vector<std::pair<uint32_t, uint8_t>> refused;  // players that would not open; guarded by LibmtpLock
};

Watcher& TheWatcher() {
  static auto* watcher = new Watcher();  // the registrar below stops its thread at exit
  return *watcher;
}

Bus& TheBus() {
  static LibmtpBus libmtp;
  Bus* bus = TheWatcher().bus;
  return bus ? *bus : libmtp;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { LIBMTP_Init(); });
}

std::wstring CanonicalNameOf(const Session& s) {
  // The form the system's device matching cuts: "vid_XXXX&" and "pid_YYYY#".
  wchar_t head[64];
  std::swprintf(head, 64, L"\\\\?\\usb#vid_%04x&pid_%04x#", s.vendorId, s.productId);
  std::wstring instance = s.serial;
  if (instance.empty()) instance = L"bus" + std::to_wstring(s.bus) + L"-dev" + std::to_wstring(s.devnum);
  for (wchar_t& c : instance)
    if (c == L'#' || c == L'\\' || c == L'/') c = L'_';
  return head + instance + L"#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
}

bool Known(uint32_t bus, uint8_t devnum) {
  Watcher& watcher = TheWatcher();
  return std::any_of(watcher.sessions.begin(), watcher.sessions.end(),
                     [&](const SessionPtr& s) { return s->bus == bus && s->devnum == devnum; });
}

// One look at the bus: players gone are closed, new ones opened.
void Detect() {
  std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
  Watcher& watcher = TheWatcher();
  std::vector<LIBMTP_raw_device_t> raw;
  if (!TheBus().Detect(raw)) return;  // the bus could not be read this time; nothing is concluded from it
  auto present = [&](uint32_t bus, uint8_t devnum) {
    return std::any_of(raw.begin(), raw.end(),
                       [&](const LIBMTP_raw_device_t& r) { return r.bus_location == bus && r.devnum == devnum; });
  };
  for (const SessionPtr& session : watcher.sessions)
    if (session->Alive() && !present(session->bus, session->devnum)) Close(session);
  watcher.sessions.erase(
      std::remove_if(watcher.sessions.begin(), watcher.sessions.end(), [](const SessionPtr& s) { return !s->Alive(); }),
      watcher.sessions.end());
  watcher.refused.erase(std::remove_if(watcher.refused.begin(), watcher.refused.end(),
                                       [&](const auto& r) { return !present(r.first, r.second); }),
                        watcher.refused.end());

  for (LIBMTP_raw_device_t& r : raw) {
    auto key = std::make_pair(r.bus_location, r.devnum);
    if (Known(key.first, key.second) ||
        std::find(watcher.refused.begin(), watcher.refused.end(), key) != watcher.refused.end())
      continue;
    std::wstring serial;
    LIBMTP_mtpdevice_t* device = TheBus().Open(r, serial);
    if (!device) {
      watcher.refused.push_back(key);
      continue;
    }
    auto session = std::make_shared<Session>();
    session->device = device;
    session->bus = r.bus_location;
    session->devnum = r.devnum;
    session->vendorId = r.device_entry.vendor_id;
    session->productId = r.device_entry.product_id;
    session->vendorName = FromLibmtp(r.device_entry.vendor);
    session->productName = FromLibmtp(r.device_entry.product);
    session->serial = serial;
    session->canonicalName = CanonicalNameOf(*session);
    TheBus().Opened(*session);
    watcher.sessions.push_back(session);
    LumetraPostDeviceMessage(WMDM_MSG_DEVICE_ARRIVAL, session->canonicalName.c_str());
  }
}

// udev told of a player plugged in: it is opened once libmtp's list has it.
void Plugged(const UsbPlug& plug) {
  Watcher& watcher = TheWatcher();
  for (int tries = plug.sure ? kPlugTries : 1;;) {
    Detect();
    {
      std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
      if (Known(plug.bus, plug.devnum) || std::find(watcher.refused.begin(), watcher.refused.end(),
                                                    std::make_pair(plug.bus, plug.devnum)) != watcher.refused.end())
        return;
    }
    if (--tries == 0) return;
    std::unique_lock<std::mutex> hold(watcher.lock);
    if (watcher.wake.wait_for(hold, kPlugRetry, [&] { return watcher.stop; })) return;
  }
}

// udev told of a player pulled out: its session is closed at once.
void Unplugged(const UsbPlug& plug) {
  std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
  Watcher& watcher = TheWatcher();
  for (const SessionPtr& session : watcher.sessions)
    if (session->bus == plug.bus && session->devnum == plug.devnum) Close(session);
  watcher.sessions.erase(
      std::remove_if(watcher.sessions.begin(), watcher.sessions.end(), [](const SessionPtr& s) { return !s->Alive(); }),
      watcher.sessions.end());
  watcher.refused.erase(
      std::remove(watcher.refused.begin(), watcher.refused.end(), std::make_pair(plug.bus, plug.devnum)),
      watcher.refused.end());
}

// Headless runs never touch the bus, unless a test has put its stand-in in its place.
bool Off() {
  if (!lumetra::platform::Headless()) return false;
  std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
  return TheWatcher().bus == nullptr;
}

class CLibmtpSource : public com::CUnknownImpl<ILumetraDeviceSource> {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<ILumetraDeviceSource, IUnknown>(riid, object);
  }
  HRESULT Refresh() override {
    if (Off()) return S_OK;
    InitOnce();
    Detect();
    Watcher& watcher = TheWatcher();
    std::lock_guard<std::mutex> hold(watcher.lock);
    if (!watcher.started && !watcher.stop) {
      watcher.started = true;
      if (!watcher.watch.Start(Plugged, Unplugged))
        OutputDebugStringW(L"libmtp: udev cannot be watched; players plugged in from now on are not seen");
    }
    return S_OK;
  }
  HRESULT GetDevices(std::vector<IWMDMDevice*>* devices) override {
    if (!devices) return E_POINTER;
    if (Off()) return S_OK;
    std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
    for (const SessionPtr& session : TheWatcher().sessions)
      if (session->Alive()) devices->push_back(MakeDevice(session));
    return S_OK;
  }
};

struct Registrar {
  Registrar() {
    // made now, so the teardown below never makes them: a copy of the layer that a module
    // loaded and now unloads would leave them behind
    TheWatcher();
    LibmtpLock();
    auto* source = new CLibmtpSource;
    DWORD cookie = 0;
    LumetraRegisterDeviceSource(source, &cookie);
    source->Release();
  }
  // At exit: the watch stops and the players are let go, without telling anyone.
  ~Registrar() {
    StopWatching();
    std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
    for (const SessionPtr& session : TheWatcher().sessions) {
      if (session->device) TheBus().Release(session->device);
      session->device = nullptr;
    }
  }
};
const Registrar kRegistrar;

}  // namespace

void ReleaseDevice(LIBMTP_mtpdevice_t* device) { TheBus().Release(device); }

std::unique_ptr<PtpPipe> PipeOf(const Session& session) { return TheBus().Pipe(session); }

void SetBus(Bus* bus) {
  std::lock_guard<std::recursive_mutex> hold(LibmtpLock());
  TheWatcher().bus = bus;
}

void StopWatching() {
  Watcher& watcher = TheWatcher();
  {
    std::lock_guard<std::mutex> hold(watcher.lock);
    watcher.stop = true;
  }
  watcher.wake.notify_all();
  watcher.watch.Stop();
}

}  // namespace lumetra::device::mtp
