// What tests and benches of portable device support share: a recorder of every device manager
// event (they come on the worker), and builders of simulated players with many tracks.
#pragma once

#include <win/lumetra_test_hooks.h>

#include "portable/DeviceMgr.h"

#include "shared/IDeviceMgr.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {

struct DeviceEvent {
  DeviceEvent(std::wstring kind, CMtpDevice* device = nullptr, std::wstring text = {}, bool flag = false,
              HRESULT result = S_OK)
      : kind(std::move(kind)), device(device), text(std::move(text)), flag(flag), result(result) {}
  std::wstring kind;  // "Connect", "ScanProgress", "TransferEnd", ...
  CMtpDevice* device = nullptr;
  std::wstring text;  // the name, path or canonical name
  bool flag = false;  // the playlist flag
  HRESULT result = S_OK;
  double percent = 0;
  std::vector<std::wstring> references;
  AttributeMap attributes;
  uint64_t numbers[3] = {0, 0, 0};
};

class DeviceRecorder {
public:
  // A bench that only counts the progress events (keepProgress false) keeps none of them: a
  // scan's thousands of copies of each object's attributes would weigh on what it measures.
  explicit DeviceRecorder(IDeviceMgr& mgr, bool keepProgress = true) : m_mgr(mgr) {
    // A raise that began before the recorder went may still call a handler: the handlers keep
    // what they write to alive.
    auto add = [state = m_state, keepProgress](DeviceEvent e) {
      std::lock_guard<std::mutex> guard(state->lock);
      size_t count = ++state->counts[e.kind];
      // a waiter wakes once the count it waits for has come, not for every event before it
      bool awaited = false;
      for (auto [it, end] = state->awaited.equal_range(e.kind); it != end; ++it) awaited |= count >= it->second;
      if (keepProgress || (e.kind != L"ScanProgress" && e.kind != L"TransferProgress"))
        state->events.push_back(std::move(e));
      if (awaited) state->changed.notify_all();
    };
    Keep(m_mgr.OnDeviceArrival, [add](const std::wstring& n) { add({L"Arrival", nullptr, n}); });
    Keep(m_mgr.OnDeviceRemoval, [add](const std::wstring& n) { add({L"Removal", nullptr, n}); });
    Keep(m_mgr.OnConnect, [add](CMtpDevice* d, const std::wstring& n, const std::wstring& id, uint32_t) {
      DeviceEvent e{L"Connect", d, n};
      e.attributes[L"PortableId"] = id;
      add(e);
    });
    Keep(m_mgr.OnConnect2, [add](CMtpDevice* d, int i, const std::wstring&, uint32_t) {
      add({L"Connect2", d, std::to_wstring(i)});
    });
    Keep(m_mgr.OnConnectFailed, [add](const std::wstring& n, uint32_t) { add({L"ConnectFailed", nullptr, n}); });
    Keep(m_mgr.OnConnectFailed2, [add](int i, uint32_t) { add({L"ConnectFailed2", nullptr, std::to_wstring(i)}); });
    Keep(m_mgr.OnDisconnect, [add](CMtpDevice* d) { add({L"Disconnect", d}); });
    Keep(m_mgr.OnScanBegin, [add](CMtpDevice* d) { add({L"ScanBegin", d}); });
    Keep(m_mgr.OnScanProgress, [add](CMtpDevice* d, const std::wstring& n, bool playlist,
                                     const std::vector<std::wstring>& refs, const AttributeMap& attributes) {
      DeviceEvent e{L"ScanProgress", d, n, playlist};
      e.references = refs;
      e.attributes = attributes;
      add(e);
    });
    Keep(m_mgr.OnScanEnd, [add](CMtpDevice* d) { add({L"ScanEnd", d}); });
    Keep(m_mgr.OnMediaTransferBegin, [add](CMtpDevice* d, const std::wstring& n, bool p) {
      add({L"TransferBegin", d, n, p});
    });
    Keep(m_mgr.OnMediaTransferProgress, [add](CMtpDevice* d, const std::wstring& n, bool p, const double& percent) {
      DeviceEvent e{L"TransferProgress", d, n, p};
      e.percent = percent;
      add(e);
    });
    Keep(m_mgr.OnMediaTransferEnd, [add](CMtpDevice* d, const std::wstring& n, bool p, HRESULT hr) {
      add({L"TransferEnd", d, n, p, hr});
    });
    Keep(m_mgr.OnMediaDelete, [add](CMtpDevice* d, const std::wstring& n, HRESULT hr) {
      add({L"Delete", d, n, false, hr});
    });
    Keep(m_mgr.OnCommandResult,
         [add](CMtpDevice* d, const std::vector<unsigned int>&, const void* reply, uint32_t length) {
           DeviceEvent e{L"CommandResult", d};
           if (reply && length)
             e.text.assign(static_cast<const char*>(reply), static_cast<const char*>(reply) + length);
           e.numbers[0] = length;
           e.flag = reply != nullptr;
           add(e);
         });
    Keep(m_mgr.OnDeviceProperties, [add](CMtpDevice* d, const AttributeMap& properties) {
      DeviceEvent e{L"Properties", d};
      e.attributes = properties;
      add(e);
    });
    Keep(m_mgr.OnSizeStatistics,
         [add](CMtpDevice* d, const uint64_t& total, const uint64_t& free, const uint64_t& bad) {
           DeviceEvent e{L"SizeStatistics", d};
           e.numbers[0] = total;
           e.numbers[1] = free;
           e.numbers[2] = bad;
           add(e);
         });
  }

  ~DeviceRecorder() {
    for (auto& unhook : m_unhooks) unhook();
  }
  DeviceRecorder(const DeviceRecorder&) = delete;
  DeviceRecorder& operator=(const DeviceRecorder&) = delete;

  // Waits until count events of that kind have come; false when the watchdog ran out (a
  // liveness guard: a hang fails the test instead of stopping the run).
  bool WaitFor(const std::wstring& kind, size_t count = 1) {
    std::unique_lock<std::mutex> guard(m_state->lock);
    auto waiting = m_state->awaited.emplace(kind, count);
    bool came = m_state->changed.wait_for(guard, std::chrono::seconds(120), [&] { return CountLocked(kind) >= count; });
    m_state->awaited.erase(waiting);
    return came;
  }
  size_t Count(const std::wstring& kind) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return CountLocked(kind);
  }
  std::vector<DeviceEvent> Events() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->events;
  }
  std::vector<DeviceEvent> Of(const std::wstring& kind) {
    std::vector<DeviceEvent> out;
    for (const DeviceEvent& e : Events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->events.clear();
    m_state->counts.clear();
  }
  // The device of the last connect.
  CMtpDevice* Connected() {
    for (const DeviceEvent& e : Events())
      if (e.kind == L"Connect" || e.kind == L"Connect2") return e.device;
    return nullptr;
  }

private:
  template <class Event, class Handler>
  void Keep(Event& event, Handler handler) {
    auto cookie = event.Hook(handler);
    m_unhooks.push_back([&event, cookie] { event.Unhook(cookie); });
  }
  size_t CountLocked(const std::wstring& kind) const {
    auto it = m_state->counts.find(kind);
    return it == m_state->counts.end() ? 0 : it->second;
  }
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<DeviceEvent> events;
    std::map<std::wstring, size_t> counts;        // events of each kind: a wait looks here, not at them all
    std::multimap<std::wstring, size_t> awaited;  // the kinds WaitFor waits for now, and their counts
  };
  IDeviceMgr& m_mgr;
  std::shared_ptr<State> m_state = std::make_shared<State>();
  std::vector<std::function<void()>> m_unhooks;
};

// Puts tracks Music/Artist NN/Album MM/Track KK.mp3 (with their metadata) and a playlist per
// hundred tracks on a simulated player; returns the device paths of the tracks.
inline std::vector<std::wstring> FillPlayer(int player, int tracks, int perAlbum = 10, int albumsPerArtist = 5) {
  std::vector<std::wstring> paths;
  std::vector<std::wstring> playlist;
  for (int i = 0; i < tracks; ++i) {
    int album = i / perAlbum;
    int artist = album / albumsPerArtist;
    std::wstring artistName = L"Artist " + std::to_wstring(artist);
    std::wstring albumName = L"Album " + std::to_wstring(album);
    std::wstring rel = L"Music/" + artistName + L"/" + albumName + L"/Track " + std::to_wstring(i) + L".mp3";
    std::vector<LumetraSimPlayerItem> items = {
        {L"WMDM/FormatCode", WMDM_TYPE_DWORD, L"12297"},
        {L"WMDM/Title", WMDM_TYPE_STRING, L"Track " + std::to_wstring(i)},
        {L"WMDM/AlbumArtist", WMDM_TYPE_STRING, artistName},
        {L"WMDM/AlbumTitle", WMDM_TYPE_STRING, albumName},
        {L"WMDM/Track", WMDM_TYPE_DWORD, std::to_wstring(i % perAlbum + 1)},
        {L"WMDM/FileSize", WMDM_TYPE_QWORD, L"64"},
    };
    LumetraSimPlayerPut(player, rel, false, std::string(64, static_cast<char>('a' + i % 26)), items, {});
    paths.push_back(L"device:/" + rel);
    playlist.push_back(L"/" + rel);
    if (playlist.size() == 100 || i + 1 == tracks) {
      std::wstring name = L"Playlists/Mix " + std::to_wstring(i / 100) + L".pla";
      LumetraSimPlayerPut(player, name, false, {},
                          {{L"WMDM/FormatCode", WMDM_TYPE_DWORD, L"47621"}, {L"WMDM/Title", WMDM_TYPE_STRING, name}},
                          playlist);
      playlist.clear();
    }
  }
  return paths;
}

}  // namespace lumetra::testing
