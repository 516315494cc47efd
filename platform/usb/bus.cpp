// The simulated USB bus: the functions tests plug, the windows registered for device-interface
// broadcasts, and the recovery devices (one per interface path, kept with their scripts and
// records for the life of the process).
#include <win/dbt.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/window.h>

#include "platform/core/immortal.h"
#include "platform/core/local_socket.h"
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/core/usb_seam.h"
#include "platform/usb/udev_plugs.h"
#include "platform/usb/usb_device.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using lumetra::platform::AsciiLowered;
using lumetra::platform::usb::RecoveryDevice;

constexpr const wchar_t* kLanInterfaceClass = L"{AD498944-762F-11D0-8DCB-00C04FC3358C}";

struct Registration {
  HWND window;
  GUID interfaceClass;
};

struct Bus {
  std::mutex lock;
  std::vector<LumetraUsbFunction> present;                           // guarded by lock, as are the rest
  std::map<std::wstring, std::shared_ptr<RecoveryDevice>> recovery;  // by lower-case path
  std::map<uintptr_t, Registration> registrations;
  uintptr_t nextRegistration = 1;
  LumetraUsbPlugHook hook;
};

Bus& TheBus() {
  static Bus* bus = new Bus;  // outlives every thread that may still unplug
  return *bus;
}

std::shared_ptr<RecoveryDevice> DeviceLocked(Bus& bus, const std::wstring& path) {
  auto& device = bus.recovery[AsciiLowered(path)];
  if (!device) device = std::make_shared<RecoveryDevice>(path);
  return device;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return AsciiLowered(a) == AsciiLowered(b); }

// Sends the record to every registered window that is still a window; the record lives only
// for the call.
void Broadcast(WPARAM event, const std::vector<unsigned char>& record, DWORD deviceType) {
  std::vector<Registration> targets;
  {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    for (auto it = bus.registrations.begin(); it != bus.registrations.end();) {
      if (!IsWindow(it->second.window)) {
        it = bus.registrations.erase(it);
        continue;
      }
      if (deviceType != DBT_DEVTYP_DEVICEINTERFACE || it->second.interfaceClass == GUID_DEVINTERFACE_USB_DEVICE)
        targets.push_back(it->second);
      ++it;
    }
  }
  for (const Registration& target : targets) {
    std::vector<unsigned char> copy = record;  // a receiver may scribble on its copy
    SendMessageW(target.window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(copy.data()));
  }
}

// ---- the machine's channel -------------------------------------------------------------------
// A plug reaches the windows of the processes that asked to hear other processes' broadcasts
// (a service does, as the system's broadcasts reach a service from any session). The bus
// itself stays each process's own, so an ordinary program that answers an arrival by listing
// the bus must only hear its own plugs. Each such process listens on "devicechange/<pid>.sock"
// in the machine data folder once it has a registration; a plug hands every listener its
// broadcast at once and waits until each has sent it to its windows, as the system's
// broadcast waits for each window. Only processes of one user reach each other.
namespace channel {

using namespace lumetra::platform::localsock;

enum Kind : uint32_t { kBroadcast = 1, kDelivered = 2 };
constexpr uint32_t kMaxRecord = 16 * 1024;
// How long a plug waits for the other processes' windows, all of them together; it only
// bounds a hung receiver.
constexpr int kDeliveryWaitMs = 60000;
// Broadcasts a receiver holds before it refuses more; senders wait for each, so a queue this
// long means a receiver that has stopped answering.
constexpr size_t kMaxQueued = 64;

std::string Folder() {
  std::string folder = lumetra::platform::UnderSysroot(lumetra::platform::MachineDataFolder()) + "/devicechange";
  return lumetra::platform::MakeFolders(folder, 0755) == 0 ? folder : std::string();
}

std::string SocketOf(const std::string& folder, pid_t pid) { return folder + "/" + std::to_string(pid) + ".sock"; }

struct Listener {
  std::mutex lock;
  pid_t hears = 0;  // the process that asked to hear other processes; a forked child has not
  pid_t pid = 0;    // the process whose listener runs; a forked child starts its own
  std::string path;
  ino_t inode = 0;
};

Listener& TheListener() {
  static lumetra::platform::Immortal<Listener> listener;
  return listener.Get();
}

void Deliver(WPARAM event, const std::vector<unsigned char>& record);

// Broadcasts go to the windows one after the other on the receiver's one thread, as the
// system sends them; each answer goes back once the windows have it.
class Receiver : public PeerServer::Handler {
public:
  ~Receiver() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  std::shared_ptr<Peer> Accept(int fd) override { return std::make_shared<Peer>(fd); }
  bool Frame(const std::shared_ptr<Peer>& peer, uint32_t kind, std::string payload) override {
    if (kind != kBroadcast || payload.size() < 4 + sizeof(DEV_BROADCAST_HDR)) return false;
    Item item{peer, GetU32(payload.data()), std::vector<unsigned char>(payload.begin() + 4, payload.end())};
    std::lock_guard<std::mutex> hold(lock_);
    if (queue_.size() >= kMaxQueued) return false;
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    queue_.push_back(std::move(item));
    wake_.notify_one();
    return true;
  }
  void Ended(const std::shared_ptr<Peer>&, PeerServer::End, size_t) override {}

private:
  struct Item {
    std::shared_ptr<Peer> peer;
    WPARAM event;
    std::vector<unsigned char> record;
  };
  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      Deliver(item.event, item.record);
      item.peer->SendNow(kDelivered, std::string());
      item.peer->Shutdown();
      hold.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Item> queue_;  // guarded by lock_, as is ending_
  bool ending_ = false;
  std::thread worker_;
};

void RemoveOwnListener() {
  Listener& listener = TheListener();
  std::lock_guard<std::mutex> hold(listener.lock);
  if (listener.pid != ::getpid()) return;
  RemoveOwnSocket(listener.path, listener.inode);
  ::unlink((listener.path + ".lock").c_str());
}

// Starts this process's listener once it hears other processes and has a registration;
// without a machine data folder it may write to, broadcasts stay in the process.
void EnsureListenerLocked(Listener& listener) {
  pid_t self = ::getpid();
  if (listener.hears != self || listener.pid == self) return;
  std::string folder = Folder();
  if (folder.empty()) return;
  std::string path = SocketOf(folder, self);
  ::unlink(path.c_str());  // left by a dead process that had our pid
  auto socket = std::make_shared<UniqueFd>();
  ino_t inode = 0;
  if (Listen(path, *socket, inode) != ListenResult::kListening) return;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(RemoveOwnListener); });
  listener.pid = self;
  listener.path = path;
  listener.inode = inode;
  std::thread([socket] {
    Receiver receiver;
    PeerServer::Limits limits;
    limits.maxFrame = kMaxRecord;
    PeerServer server(limits, receiver);
    server.Run(socket->fd);
  }).detach();
}

void EnsureListener() {
  Listener& listener = TheListener();
  std::lock_guard<std::mutex> hold(listener.lock);
  EnsureListenerLocked(listener);
}

// Hands the broadcast to every other listening process at once and waits until each has
// sent it to its windows, or the wait is up.
void Forward(WPARAM event, const std::vector<unsigned char>& record) {
  std::string folder = Folder();
  if (folder.empty()) return;
  std::vector<pid_t> others;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
      pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
      if (pid > 0 && pid != ::getpid()) others.push_back(pid);
    }
    ::closedir(dir);
  }
  std::string payload;
  PutU32(payload, static_cast<uint32_t>(event));
  payload.append(reinterpret_cast<const char*>(record.data()), record.size());
  std::vector<std::unique_ptr<UniqueFd>> waiting;
  for (pid_t pid : others) {
    std::string path = SocketOf(folder, pid);
    auto socket = std::make_unique<UniqueFd>(Connect(path));
    if (socket->fd < 0) {
      if (::kill(pid, 0) != 0 && errno == ESRCH) {
        ::unlink(path.c_str());
        ::unlink((path + ".lock").c_str());
      }
      continue;
    }
    if (SendFrame(socket->fd, kBroadcast, payload)) waiting.push_back(std::move(socket));
  }
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliveryWaitMs);
  while (!waiting.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    std::vector<pollfd> fds;
    for (const auto& socket : waiting) fds.push_back(pollfd{socket->fd, POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return;
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      // an answer, or a receiver that went away: either way this one is done
      uint32_t kind = 0;
      std::string reply;
      if (fds[i].revents & POLLIN) RecvFrame(fds[i].fd, kind, reply, 64);
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace channel

std::vector<unsigned char> InterfaceRecord(const std::wstring& path) {
  std::vector<unsigned char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + path.size() * sizeof(wchar_t));
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
  header->dbcc_size = static_cast<DWORD>(record.size());
  header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header->dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  std::memcpy(header->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  return record;
}

void BroadcastInterface(WPARAM event, const std::wstring& path) {
  std::vector<unsigned char> record = InterfaceRecord(path);
  Broadcast(event, record, DBT_DEVTYP_DEVICEINTERFACE);
  channel::Forward(event, record);
}

void channel::Deliver(WPARAM event, const std::vector<unsigned char>& record) {
  auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record.data());
  if (header->dbch_size != record.size() || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  // the name must end inside the record
  const size_t nameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (record.size() < nameAt + sizeof(wchar_t)) return;
  wchar_t last = 0;
  std::memcpy(&last, record.data() + record.size() - sizeof(wchar_t), sizeof(wchar_t));
  if (last != L'\0') return;
  Broadcast(event, record, DBT_DEVTYP_DEVICEINTERFACE);
}

// Windows keeps a network function's adapter keys after the device is gone; so does the bus.
void WriteAdapterKeys(const LumetraUsbFunction& function) {
  std::wstring flat = function.instanceId;
  for (wchar_t& c : flat)
    if (c == L'\\') c = L'#';
  for (size_t i = 0; i < function.adapterGuids.size(); ++i) {
    std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") + kLanInterfaceClass +
                       L"\\##?#" + flat + L"#" + AsciiLowered(kLanInterfaceClass);
    if (i > 0) key += L"#" + std::to_wstring(i);
    HKEY interfaceKey = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &interfaceKey, nullptr) !=
        ERROR_SUCCESS)
      continue;
    RegSetValueExW(interfaceKey, L"DeviceInstance", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(function.instanceId.c_str()),
                   static_cast<DWORD>((function.instanceId.size() + 1) * sizeof(wchar_t)));
    for (const std::wstring& sub : {std::wstring(L"Control"), L"#" + function.adapterGuids[i]}) {
      HKEY subKey = nullptr;
      if (RegCreateKeyExW(interfaceKey, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &subKey, nullptr) ==
          ERROR_SUCCESS)
        RegCloseKey(subKey);
    }
    RegCloseKey(interfaceKey);
  }
}

std::wstring Hex4(WORD value, bool upper) {
  wchar_t text[8];
  std::swprintf(text, 8, upper ? L"%04X" : L"%04x", value);
  return text;
}

}  // namespace

namespace lumetra::platform::usb {

std::wstring UsbInterfacePath(WORD vendor, WORD product, const std::wstring& serial) {
  return L"\\\\?\\usb#vid_" + Hex4(vendor, false) + L"&pid_" + Hex4(product, false) + L"#" + AsciiLowered(serial) +
         L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// A real plug goes to this process's windows only: every process that registers hears udev
// itself, so handing it on would tell the others twice.
void BroadcastRealPlug(WPARAM event, const std::wstring& path) {
  Broadcast(event, InterfaceRecord(path), DBT_DEVTYP_DEVICEINTERFACE);
}

}  // namespace lumetra::platform::usb

LumetraUsbFunction LumetraUsbMakeFunction(WORD vid, WORD pid, const std::wstring& serial, const GUID& classGuid) {
  LumetraUsbFunction function;
  std::wstring upperSerial = serial;
  for (wchar_t& c : upperSerial)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  function.interfacePath = lumetra::platform::usb::UsbInterfacePath(vid, pid, serial);
  std::wstring ids = L"USB\\VID_" + Hex4(vid, true) + L"&PID_" + Hex4(pid, true);
  function.instanceId = ids + L"\\" + upperSerial;
  function.classGuid = classGuid;
  function.hardwareIds = {ids + L"&REV_0001", ids};
  return function;
}

BOOL LumetraUsbPlug(const LumetraUsbFunction& function) {
  Bus& bus = TheBus();
  LumetraUsbPlugHook hook;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    for (const LumetraUsbFunction& other : bus.present)
      if (SamePath(other.interfacePath, function.interfacePath)) return FALSE;
    bus.present.push_back(function);
    if (function.recovery) DeviceLocked(bus, function.interfacePath)->Plugged();
    hook = bus.hook;
  }
  WriteAdapterKeys(function);
  BroadcastInterface(DBT_DEVICEARRIVAL, function.interfacePath);
  if (hook) hook(function, true);
  return TRUE;
}

BOOL LumetraUsbUnplug(const std::wstring& interfacePath) {
  Bus& bus = TheBus();
  LumetraUsbFunction function;
  std::shared_ptr<RecoveryDevice> device;
  LumetraUsbPlugHook hook;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    auto it = bus.present.begin();
    while (it != bus.present.end() && !SamePath(it->interfacePath, interfacePath)) ++it;
    if (it == bus.present.end()) return FALSE;
    function = *it;
    bus.present.erase(it);
    if (function.recovery) device = DeviceLocked(bus, function.interfacePath);
    hook = bus.hook;
  }
  if (device) device->Unplugged();
  BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, function.interfacePath);
  if (hook) hook(function, false);
  return TRUE;
}

void LumetraUsbSetPlugHook(LumetraUsbPlugHook hook) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  bus.hook = std::move(hook);
}

void LumetraDeviceChangeBroadcast(WPARAM event, DWORD deviceType) {
  std::vector<unsigned char> record(sizeof(DEV_BROADCAST_HDR) + 8);
  auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(record.data());
  header->dbch_size = static_cast<DWORD>(record.size());
  header->dbch_devicetype = deviceType;
  Broadcast(event, record, deviceType);
}

void LumetraUsbSetRecoveryScript(const std::wstring& interfacePath, const LumetraRecoveryScript& script) {
  Bus& bus = TheBus();
  std::shared_ptr<RecoveryDevice> device;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    device = DeviceLocked(bus, interfacePath);
  }
  device->SetScript(script);
}

LumetraRecoveryRecord LumetraUsbRecoveryRecord(const std::wstring& interfacePath) {
  Bus& bus = TheBus();
  std::shared_ptr<RecoveryDevice> device;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    device = DeviceLocked(bus, interfacePath);
  }
  return device->Record();
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  HWND window = static_cast<HWND>(recipient);
  if (flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  if (!record || record->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
      record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  channel::EnsureListener();
  uintptr_t id = 0;
  {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    id = bus.nextRegistration++;
    bus.registrations[id] = Registration{window, record->dbcc_classguid};
  }
#ifdef LUMETRA_USB_UDEV_PLUGS
  if (record->dbcc_classguid == GUID_DEVINTERFACE_USB_DEVICE) lumetra::platform::usb::WatchRealPlugs();
#endif
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  if (bus.registrations.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace lumetra::platform {

void UsbHearOtherProcesses() {
  channel::Listener& listener = channel::TheListener();
  bool registered;
  {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    registered = !bus.registrations.empty();
  }
  std::lock_guard<std::mutex> hold(listener.lock);
  listener.hears = ::getpid();
  if (registered) channel::EnsureListenerLocked(listener);
}

std::vector<UsbDevice> UsbPresentDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> hold(bus.lock);
  std::vector<UsbDevice> devices;
  for (const LumetraUsbFunction& function : bus.present)
    devices.push_back(UsbDevice{LumetraDeviceFact{function.classGuid, function.hardwareIds}, function.instanceId});
  return devices;
}

int UsbOpenPipe(const wchar_t* path, DWORD access) {
  std::wstring text(path);
  const size_t suffix = 7;  // "\PIPE0n"
  if (text.size() <= suffix || AsciiLowered(text.substr(0, 8)) != L"\\\\?\\usb#") return -2;
  std::wstring pipe = AsciiLowered(text.substr(text.size() - suffix));
  bool write = pipe == L"\\pipe01";
  if (!write && pipe != L"\\pipe00") return -2;
  std::wstring interfacePath = text.substr(0, text.size() - suffix);
  Bus& bus = TheBus();
  std::shared_ptr<RecoveryDevice> device;
  {
    std::lock_guard<std::mutex> hold(bus.lock);
    for (const LumetraUsbFunction& function : bus.present)
      if (function.recovery && SamePath(function.interfacePath, interfacePath))
        device = DeviceLocked(bus, interfacePath);
  }
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  if ((access & (write ? GENERIC_WRITE : GENERIC_READ)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return device->Open(write);
}

}  // namespace lumetra::platform
