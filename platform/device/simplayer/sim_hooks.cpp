// The test hooks of the simulated player (win/lumetra_test_hooks.h): making, plugging and
// scripting players, putting objects on them and reading back what is there.
#include <win/lumetra_test_hooks.h>

#include "platform/core/pending_file.h"
#include "platform/device/device_internal.h"
#include "platform/device/simplayer/sim_player.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>

namespace fs = std::filesystem;

namespace lumetra::device::sim {

// Empty parts vanish, so "/Music//A/" becomes "Music/A", and "/" or an empty path gives "", the
// storage itself. A "." or ".." part is kept, so a caller that writes must still ask At whether
// the result lies outside the folder.
std::wstring Relative(const std::wstring& path) {
  std::wstring rel;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find(L'/', at);
    if (slash == std::wstring::npos) slash = path.size();
    std::wstring part = path.substr(at, slash - at);
    if (!part.empty()) rel = Player::Join(rel, part);
    at = slash + 1;
  }
  return rel;
}

}  // namespace lumetra::device::sim

using lumetra::device::sim::Find;
using lumetra::device::sim::Player;

// Answers the new id, which is 1 or more, or 0 when the folder is empty or Open fails. The player
// enters the table only after Open has succeeded, so Find never hands out a half-made one. It
// starts unplugged: until LumetraSimPlayerPlug is called, Enter answers that the interface is
// dead.
int LumetraSimPlayerCreate(const LumetraSimPlayerConfig& config) {
  auto player = std::make_shared<Player>();
  player->config = config;
  player->logging = config.logCalls;
  // Slashes at the end are dropped because Disk puts its own between the root and a path; a root
  // of just "/" stays.
  player->root = lumetra::platform::ToUtf8(config.folder);
  while (player->root.size() > 1 && player->root.back() == '/') player->root.pop_back();
  if (player->root.empty() || !player->Open()) return 0;
  auto& players = lumetra::device::sim::ThePlayers();
  std::lock_guard<std::mutex> guard(players.lock);
  player->id = players.nextId++;
  players.byId[player->id] = player;
  return player->id;
}

void LumetraSimPlayerPlug(int id) { lumetra::device::sim::Plug(id, true); }
void LumetraSimPlayerUnplug(int id) { lumetra::device::sim::Plug(id, false); }

void LumetraSimPlayerRemove(int id) {
  // Unplugging wakes the transfers held in Gate and makes the player's objects dead before it
  // leaves the table. It must come before the guard below: Plug calls Find, which takes the same
  // table lock, and that lock cannot be taken twice by one thread.
  lumetra::device::sim::Plug(id, false);
  auto& players = lumetra::device::sim::ThePlayers();
  std::lock_guard<std::mutex> guard(players.lock);
  players.byId.erase(id);
}

void LumetraSimPlayerSetCapacity(int id, ULONGLONG bytes) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->config.capacity = bytes;
    // The next UsedBytes counts the disk again instead of using the kept sum.
    player->usedKnown = false;
  }
}

void LumetraSimPlayerSetStatus(int id, DWORD deviceStatus, DWORD storageStatus) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->deviceStatus = deviceStatus;
    player->storageStatus = storageStatus;
  }
}

// The answers line up behind those still waiting for the same call, and Enter uses up one per
// call. An S_OK in the queue lets its call go on as if unscripted, so S_OK followed by E_FAIL
// makes only the second call fail.
void LumetraSimPlayerScript(int id, const std::wstring& call, const std::vector<HRESULT>& answers) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    auto& queue = player->script[call];
    queue.insert(queue.end(), answers.begin(), answers.end());
  }
}

void LumetraSimPlayerHoldTransfers(int id, bool hold) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->hold = hold;
    // Transfers waiting in Gate test the flag only when woken; without this a release would leave
    // them asleep.
    player->changed.notify_all();
  }
}

// Waits until at least one transfer stands in Gate, which raises held and notifies. The wait lets
// go of the player's lock, or Gate could never get in. True at once when a transfer is held
// already; false when the time runs out or the id is unknown.
bool LumetraSimPlayerWaitHeld(int id, DWORD timeoutMs) {
  auto player = Find(id);
  if (!player) return false;
  std::unique_lock<std::mutex> guard(player->lock);
  return player->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return player->held > 0; });
}

void LumetraSimPlayerSetChunk(int id, DWORD bytes) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    // A chunk is at least one byte: 0 is taken as 1.
    player->chunk = bytes ? bytes : 1;
  }
}

std::vector<LumetraSimPlayerCall> LumetraSimPlayerTakeCalls(int id) {
  std::vector<Player::LoggedCall> logged;
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    // The swap empties the log in one step under the lock, so an entry is handed out once; the
    // conversion below then runs without holding up the player.
    logged.swap(player->calls);
    // Enter turns this off when the log reaches kMaxCalls. The log is empty now, so it is turned
    // on again here; otherwise the next caller would still see Logging() false and could leave out
    // its detail.
    player->logging = player->config.logCalls;
  }
  std::vector<LumetraSimPlayerCall> calls;
  calls.reserve(logged.size());
  for (Player::LoggedCall& entry : logged) calls.push_back({entry.call, std::move(entry.detail), entry.result});
  return calls;
}

std::vector<std::string> LumetraSimPlayerTakeCommandBlocks(int id) {
  std::vector<std::string> blocks;
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    blocks.swap(player->blocks);
  }
  return blocks;
}

bool LumetraSimPlayerNetworkMode(int id) {
  auto player = Find(id);
  if (!player) return false;
  std::lock_guard<std::mutex> guard(player->lock);
  return player->networkMode;
}

HRESULT LumetraSimPlayerPut(int id, const std::wstring& path, bool isFolder, const std::string& bytes,
                            const std::vector<LumetraSimPlayerItem>& items,
                            const std::vector<std::wstring>& references) {
  namespace dev = lumetra::device::sim;
  auto player = Find(id);
  if (!player) return E_INVALIDARG;
  std::wstring rel = dev::Relative(path);
  if (rel.empty() || player->At(rel) == Player::Kind::kOutside) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(player->lock);
  // Declared after the guard, so it is destroyed first: on an early return too, the change ends
  // while the lock is still held, as EndChange needs.
  Player::Transaction change(*player);
  player->usedKnown = false;
  player->listings.clear();
  std::error_code ec;
  // Missing folders along the way, recorded in order.
  std::wstring folder;
  std::wstring parent = Player::ParentOf(rel);
  // For "Music/A/t.mp3" the parent is "Music/A", and folder grows to "Music", then "Music/A". A
  // folder that exists is not recorded again, since that would make it the newest among its
  // siblings. An object directly in the storage has an empty parent and skips the loop.
  for (size_t at = 0; at <= parent.size() && !parent.empty();) {
    size_t slash = parent.find(L'/', at);
    if (slash == std::wstring::npos) slash = parent.size();
    folder = Player::Join(folder, parent.substr(at, slash - at));
    if (player->At(folder) == Player::Kind::kNothing) {
      fs::create_directory(player->Disk(folder), ec);
      player->Record(folder);
    }
    at = slash + 1;
  }
  if (player->At(rel) == Player::Kind::kOutside) return E_INVALIDARG;  // made meanwhile
  if (isFolder) {
    fs::create_directories(player->Disk(rel), ec);
  } else {
    lumetra::platform::PendingFile file;
    // The bytes are written under the partial name, which listings leave out, and Place follows
    // only after the last byte.
    if (file.Create(player->Disk(rel), dev::kPartialName) != 0) return E_FAIL;
    for (size_t written = 0; written < bytes.size();) {
      ssize_t n = ::write(file.Descriptor(), bytes.data() + written, bytes.size() - written);
      // An interrupted write is tried again, and a short one goes on from where it stopped. A
      // count of 0 ends the put, or the loop could spin forever. Empty bytes skip the loop and
      // give an empty file.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return E_FAIL;
      written += static_cast<size_t>(n);
    }
    if (file.Place(true) != 0) return E_FAIL;
  }
  // What an earlier object at this path held must go before the new record, items and references
  // are set, or they would mix with it.
  player->Forget(rel, true);
  player->Record(rel);
  std::vector<dev::Item> converted;
  for (const LumetraSimPlayerItem& item : items) {
    std::string value = item.bytes;
    // A string is always taken from text and stored with its closing zero: "ab" takes three
    // wchar_t. The two number types read text as a decimal number only when no bytes are given,
    // and text that is no number gives 0. Other types keep their bytes as they are.
    if (item.type == WMDM_TYPE_STRING) {
      value.assign(reinterpret_cast<const char*>(item.text.c_str()), (item.text.size() + 1) * sizeof(wchar_t));
    } else if (item.type == WMDM_TYPE_DWORD && value.empty()) {
      value = dev::DwordBytes(static_cast<DWORD>(std::wcstoul(item.text.c_str(), nullptr, 10)));
    } else if (item.type == WMDM_TYPE_QWORD && value.empty()) {
      ULONGLONG q = std::wcstoull(item.text.c_str(), nullptr, 10);
      value.assign(reinterpret_cast<const char*>(&q), 8);
    }
    converted.push_back({item.name, item.type, value});
  }
  player->SetItems(rel, converted);
  if (!references.empty()) {
    std::vector<std::wstring> targets;
    std::vector<bool> null;
    for (const std::wstring& ref : references) {
      targets.push_back(dev::Relative(ref));
      // A reference that is empty or only slashes becomes a null reference. The two vectors grow
      // together, so each flag belongs to the target at the same index.
      null.push_back(targets.back().empty());
    }
    player->SetReferences(rel, std::move(targets), null);
  }
  return change.End() ? S_OK : E_FAIL;
}

std::vector<LumetraSimPlayerItem> LumetraSimPlayerItems(int id, const std::wstring& path) {
  std::vector<LumetraSimPlayerItem> out;
  auto player = Find(id);
  if (!player) return out;
  std::wstring rel = lumetra::device::sim::Relative(path);
  std::lock_guard<std::mutex> guard(player->lock);
  if (!player->Exists(rel)) return out;
  for (const auto& item : player->ItemsAt(rel)) {
    // The raw value is handed back for every type; text is filled in only for strings and for
    // numbers whose value is long enough.
    LumetraSimPlayerItem converted{item.name, item.type, {}, item.value};
    if (item.type == WMDM_TYPE_STRING) {
      size_t n = item.value.size() / sizeof(wchar_t);
      std::wstring text(reinterpret_cast<const wchar_t*>(item.value.data()), n);
      // The text ends at the first zero, which drops the stored terminator; with no zero in it,
      // find gives npos and substr keeps it all.
      converted.text = text.substr(0, text.find(L'\0'));
    } else if (item.type == WMDM_TYPE_DWORD && item.value.size() >= 4) {
      DWORD d;
      std::memcpy(&d, item.value.data(), 4);
      converted.text = std::to_wstring(d);
    } else if (item.type == WMDM_TYPE_QWORD && item.value.size() >= 8) {
      ULONGLONG q;
      std::memcpy(&q, item.value.data(), 8);
      converted.text = std::to_wstring(q);
    }
    out.push_back(std::move(converted));
  }
  return out;
}

std::vector<std::wstring> LumetraSimPlayerReferences(int id, const std::wstring& path) {
  auto player = Find(id);
  if (!player) return {};
  std::lock_guard<std::mutex> guard(player->lock);
  std::vector<std::wstring> out;
  // Each target gets a leading slash, so it can be passed to the other hooks as a path. Null
  // references stay in the list as empty strings, which keeps the positions.
  for (const std::wstring& target : player->ReferencesAt(lumetra::device::sim::Relative(path)))
    out.push_back(target.empty() ? std::wstring() : L"/" + target);
  return out;
}

void LumetraDeviceSetRevision(DWORD revision) { lumetra::device::SetRevision(revision); }
