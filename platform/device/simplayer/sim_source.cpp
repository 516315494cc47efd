// The simulated player's device source, registered with the manager at load: it lists the
// plugged players, and makes the player of the machine setting "PortablePlayerFolder".
#include <win/registry.h>

#include "platform/device/simplayer/sim_player.h"

#include "platform/core/com_object.h"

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
    if (!folder.empty()) {
      LumetraSimPlayerConfig config;
      config.folder = folder;
      config.logCalls = false;  // no test takes the calls of the setting's player
      int id = LumetraSimPlayerCreate(config);
      if (id) {
        {
          std::lock_guard<std::mutex> guard(players.lock);
          players.settingPlayer = id;
        }
        LumetraSimPlayerPlug(id);
      }
    }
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
