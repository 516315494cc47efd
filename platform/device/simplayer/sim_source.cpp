// The simulated player's device source, registered with the manager at load: it lists the
// plugged players, and makes the player of the machine setting "PortablePlayerFolder".
#include <win/registry.h>

#include "platform/device/simplayer/sim_player.h"

#include "platform/core/com_object.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumetra::device::sim {

namespace {

std::wstring SettingFolder() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  LSTATUS status =
      RegQueryValueExW(key, L"PortablePlayerFolder", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::wstring(buffer.data());
}

// The setting's player is plugged while its folder is there: a folder made or moved in while
// the program runs arrives as a player plugged in, one removed or moved away as one pulled out.
// Called on the thread of a Refresh and on the watch's.
void SettleSettingPlayer() {
  static std::mutex settling;
  std::lock_guard<std::mutex> hold(settling);
  Players& players = ThePlayers();
  std::wstring folder;
  int current = 0;
  {
    std::lock_guard<std::mutex> guard(players.lock);
    folder = players.settingFolder;
    current = players.settingPlayer;
  }
  struct stat st {};
  bool there = !folder.empty() && ::stat(ToUtf8(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (there == (current != 0)) return;
  if (!there) {
    {
      std::lock_guard<std::mutex> guard(players.lock);
      players.settingPlayer = 0;
    }
    LumetraSimPlayerRemove(current);
    return;
  }
  LumetraSimPlayerConfig config;
  config.folder = folder;
  // the ids and maker the program's device match asks for unless its settings say others
  config.canonicalName = L"\\\\?\\usb#vid_7d5e&pid_fabf#SIM0001#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  config.manufacturer = L"Lumetra Inc.";
  config.logCalls = false;  // no test takes the calls of the setting's player
  int id = LumetraSimPlayerCreate(config);
  if (!id) return;
  {
    std::lock_guard<std::mutex> guard(players.lock);
    players.settingPlayer = id;
  }
  LumetraSimPlayerPlug(id);
}

// Watches the folder that holds the setting's folder for the folder's coming and going.
class SettingWatch {
public:
  ~SettingWatch() { Stop(); }
  void Start(const std::wstring& folder) {
    Stop();
    if (folder.empty()) return;
    std::string path = ToUtf8(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    m_leaf = path.substr(slash + 1);
    m_notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_notify < 0 || m_stop < 0 ||
        ::inotify_add_watch(m_notify, parent.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
      Close();
      return;
    }
    m_thread = std::thread([this] { Run(); });
  }
  void Stop() {
    if (m_thread.joinable()) {
      uint64_t one = 1;
      (void)!::write(m_stop, &one, sizeof one);
      m_thread.join();
    }
    Close();
  }

private:
  void Close() {
    if (m_notify >= 0) ::close(m_notify);
    if (m_stop >= 0) ::close(m_stop);
    m_notify = m_stop = -1;
  }
  void Run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{m_notify, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      bool ours = false;
      for (;;) {
        ssize_t n = ::read(m_notify, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->len && m_leaf == event->name) ours = true;
        }
      }
      if (ours) SettleSettingPlayer();
    }
  }

  std::string m_leaf;
  int m_notify = -1;
  int m_stop = -1;
  std::thread m_thread;
};

SettingWatch& TheSettingWatch() {
  static SettingWatch watch;  // stopped at exit
  return watch;
}

class CSimSource : public com::CUnknownImpl<ILumetraDeviceSource> {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<ILumetraDeviceSource, IUnknown>(riid, object);
  }
  HRESULT Refresh() override {
    std::wstring folder = SettingFolder();
    Players& players = ThePlayers();
    int stale = 0;
    {
      std::lock_guard<std::mutex> guard(players.lock);
      if (folder == players.settingFolder) return S_OK;
      stale = players.settingPlayer;
      players.settingPlayer = 0;
      players.settingFolder = folder;
    }
    if (stale) LumetraSimPlayerRemove(stale);
    TheSettingWatch().Start(folder);
    SettleSettingPlayer();
    return S_OK;
  }
  HRESULT GetDevices(std::vector<IWMDMDevice*>* devices) override {
    if (!devices) return E_POINTER;
    std::vector<std::shared_ptr<Player>> list;
    {
      Players& players = ThePlayers();
      std::lock_guard<std::mutex> guard(players.lock);
      for (auto& entry : players.byId) list.push_back(entry.second);
    }
    for (auto& player : list) {
      std::lock_guard<std::mutex> guard(player->lock);
      if (player->plugged) devices->push_back(MakeDevice(player, player->generation));
    }
    return S_OK;
  }
};

struct Registrar {
  Registrar() {
    auto* source = new CSimSource;
    DWORD cookie = 0;
    LumetraRegisterDeviceSource(source, &cookie);
    source->Release();
  }
};
const Registrar kRegistrar;

}  // namespace

}  // namespace lumetra::device::sim
