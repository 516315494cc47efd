// The simulated players of the process: their table, the gate every interface call of a player
// passes (the call log, a dead interface, a scripted answer, held transfers), and plugging.
#include "platform/device/simplayer/sim_player.h"

#include <fcntl.h>

#include <algorithm>

namespace lumetra::device::sim {

Players& ThePlayers() {
  // Never deleted, so the table can still be used while other static objects are destroyed at
  // exit.
  static Players* players = new Players;
  return *players;
}

// The pointer is copied under the table's lock, so the player stays alive for the caller even if
// it is removed from the table meanwhile.
std::shared_ptr<Player> Find(int id) {
  Players& players = ThePlayers();
  std::lock_guard<std::mutex> guard(players.lock);
  auto it = players.byId.find(id);
  return it == players.byId.end() ? nullptr : it->second;
}

// maxChars counts the closing zero: "abc" needs 4. On failure nothing is written to out.
HRESULT CopyText(std::wstring_view text, LPWSTR out, UINT maxChars) {
  if (!out) return E_INVALIDARG;
  if (text.size() + 1 > maxChars) return WMDM_E_BUFFERTOOSMALL;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return S_OK;
}

void Split(ULONGLONG value, DWORD* low, DWORD* high) {
  if (low) *low = static_cast<DWORD>(value);
  if (high) *high = static_cast<DWORD>(value >> 32);
}

HRESULT Player::Enter(unsigned objectGeneration, const wchar_t* call, std::wstring detail) {
  std::lock_guard<std::mutex> guard(lock);
  HRESULT hr = S_OK;
  // Tested before the script, so a call on a dead object uses up no scripted answer.
  if (!plugged || objectGeneration != generation) {
    hr = WMDM_E_INTERFACEDEAD;
  } else if (!script.empty()) {
    auto it = script.find(call);
    if (it != script.end() && !it->second.empty()) {
      hr = it->second.front();
      it->second.pop_front();
    }
  }
  if (config.logCalls && calls.size() < kMaxCalls) calls.push_back({call, std::move(detail), hr});
  logging = config.logCalls && calls.size() < kMaxCalls;
  return hr;
}

bool Player::Busy() {
  std::lock_guard<std::mutex> guard(lock);
  // The device status must equal busy, while the storage status may carry it among other bits.
  return deviceStatus == WMDM_STATUS_BUSY || (storageStatus & WMDM_STATUS_BUSY) != 0;
}

bool Player::Alive(unsigned objectGeneration) {
  std::lock_guard<std::mutex> guard(lock);
  return plugged && objectGeneration == generation;
}

bool Player::Gate(unsigned objectGeneration) {
  std::unique_lock<std::mutex> guard(lock);
  if (hold) {
    ++held;
    changed.notify_all();
    // Also woken by a plug or unplug. The generation catches a player unplugged and plugged again
    // before this thread runs: it is plugged, but the transfer's object is dead.
    changed.wait(guard, [&] { return !hold || !plugged || objectGeneration != generation; });
    --held;
  }
  return plugged && objectGeneration == generation;
}

void Plug(int id, bool plugged) {
  std::shared_ptr<Player> player = Find(id);
  if (!player) return;
  std::wstring name;
  {
    std::lock_guard<std::mutex> guard(player->lock);
    // Plugging a plugged player changes nothing: its objects stay alive and no message is sent.
    if (player->plugged == plugged) return;
    player->plugged = plugged;
    ++player->generation;
    player->usedKnown = false;
    player->listings.clear();
    if (plugged) {
      // no transfer runs at a plug: a partial file there is one a stopped program left behind
      Player::Descriptor root{::open(player->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      if (root.fd >= 0) RemovePartials(root.fd);
    }
    name = player->config.canonicalName;
    player->changed.notify_all();
  }
  // Posted after the lock is released, with the name copied under it, so whatever the message sets
  // off can enter the player.
  LumetraPostDeviceMessage(plugged ? WMDM_MSG_DEVICE_ARRIVAL : WMDM_MSG_DEVICE_REMOVAL, name.c_str());
}

}  // namespace lumetra::device::sim
