// lumetra::IRadio: the interface of the radio service client, the records that cross it and its
// event lists. The player, the user interface and the portable-device support hold it; the one
// implementation is lumetra::CRadio.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumetra {

typedef std::map<std::wstring, std::wstring> TrackAttributeMap;

struct StationNode {
  std::wstring sid;
  std::wstring name;
  std::wstring label;
  bool custom = false;
  bool sync = false;
  std::wstring lmtime;
  int32_t id = 0;
  std::list<StationNode> children;
};

struct SavedRadioTrack {
  std::wstring title;
  int tid = 0;
  std::wstring album;
  int albumid = 0;
  std::wstring artist;
  int artistid = 0;
  std::wstring genre;
  int track = 0;
  int length = 0;
  int year = 0;
  int ctime = 0;
  bool portable = false;
};

struct TrackRating {
  int artistid = 0;
  int songid = 0;
  int pid = 0;
  int tid = 0;
  int fid = 0;
  int rating = 0;
  std::wstring artist;
  std::wstring title;
  std::wstring sid;
};

struct ArtistRating {
  int artistid = 0;
  int rating = 0;
  std::wstring artist;
  std::wstring sid;
};

// One event: a list of handlers. Hooking puts the handler at the head, so the handler hooked
// last runs first; raising is synchronous on the raising thread and a handler's exception
// leaves the raise. Hooking, unhooking and raising may happen on different threads at once
// (a download task raises while a receiver unhooks): Unhook returns only when no other thread
// is still inside that handler, and a handler never starts after its Unhook returned. A handler
// may unhook itself, or another, while it runs.
template <typename... Args>
class RadioEvent {
public:
  typedef std::function<void(Args...)> Handler;
  typedef int32_t Cookie;

  RadioEvent() = default;
  RadioEvent(const RadioEvent&) = delete;
  RadioEvent& operator=(const RadioEvent&) = delete;

  Cookie Hook(Handler handler) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto entry = std::make_shared<Entry>();
    entry->cookie = ++m_lastCookie;
    entry->handler = std::move(handler);
    m_handlers.push_front(entry);
    return entry->cookie;
  }
  void Unhook(Cookie cookie) {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
      if ((*it)->cookie != cookie) continue;
      std::shared_ptr<Entry> entry = *it;
      m_handlers.erase(it);
      Retire(entry, hold);
      return;
    }
  }
  // Calls every handler hooked when the raise began and still hooked when its turn comes;
  // returns how many ran.
  int Raise(Args... args) const {
    std::list<std::shared_ptr<Entry>> handlers;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      handlers = m_handlers;
    }
    int ran = 0;
    for (const std::shared_ptr<Entry>& entry : handlers) {
      {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!entry->hooked) continue;
        entry->running.push_back(std::this_thread::get_id());
      }
      Leave leave{*this, *entry};
      entry->handler(args...);
      ++ran;
    }
    return ran;
  }
  bool Empty() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_handlers.empty();
  }
  // Unhooks every handler, as Unhook does.
  void Clear() {
    std::unique_lock<std::mutex> hold(m_mutex);
    std::list<std::shared_ptr<Entry>> handlers;
    handlers.swap(m_handlers);
    for (const std::shared_ptr<Entry>& entry : handlers) Retire(entry, hold);
  }

private:
  struct Entry {
    Cookie cookie = 0;
    Handler handler;
    bool hooked = true;                    // guarded by m_mutex
    std::vector<std::thread::id> running;  // threads inside the handler; guarded by m_mutex
  };
  // Leaves the handler on every way out of it, its exception included.
  struct Leave {
    const RadioEvent& event;
    Entry& entry;
    ~Leave() {
      std::lock_guard<std::mutex> hold(event.m_mutex);
      auto self = std::find(entry.running.begin(), entry.running.end(), std::this_thread::get_id());
      if (self != entry.running.end()) entry.running.erase(self);
      event.m_left.notify_all();
    }
  };
  // Waits until only this thread (a handler unhooking itself) is still inside the handler.
  void Retire(const std::shared_ptr<Entry>& entry, std::unique_lock<std::mutex>& hold) {
    entry->hooked = false;
    const std::thread::id self = std::this_thread::get_id();
    m_left.wait(hold, [&] {
      return std::all_of(entry->running.begin(), entry->running.end(), [&](std::thread::id id) { return id == self; });
    });
  }

  mutable std::mutex m_mutex;  // guards the list, the cookies and every entry's state
  mutable std::condition_variable m_left;
  std::list<std::shared_ptr<Entry>> m_handlers;
  Cookie m_lastCookie = 0;
};

class IRadio {
public:
  virtual void Login(const std::wstring& user, const std::wstring& password) = 0;
  virtual void Logout() = 0;
  virtual void GetStationTree(StationNode& root) = 0;
  virtual void GetDeviceStations(std::list<StationNode>& presets) = 0;
  virtual void SetDeviceStations(const std::list<StationNode>& presets) = 0;
  virtual std::wstring GetHelloWorldUrl() = 0;
  virtual std::wstring GetWebPlayerUrl() = 0;
  virtual bool IsRadioUrl(const std::wstring& url) = 0;
  virtual bool IsRadioTrackUrl(const std::wstring& url) = 0;
  virtual std::wstring ReservedGetString(int32_t a, int32_t b) = 0;
  virtual std::wstring GetAccountID() = 0;
  virtual void SetAccountID(const std::wstring& id) = 0;
  virtual int GetUserLevel() = 0;
  virtual void SetUserLevel(int level) = 0;
  virtual void SetWSToken(const std::wstring& token) = 0;
  virtual void SetUserName(const std::wstring& user) = 0;
  virtual void GetOnDeckAttributes(TrackAttributeMap& map) = 0;
  virtual void NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) = 0;
  virtual void PeekTrack(TrackAttributeMap& map) = 0;
  virtual void PingTrack() = 0;
  virtual void Stop(const std::wstring& reason, int elapsedMs, int lengthMs) = 0;
  virtual void StopTrack(int elapsedMs, int lengthMs) = 0;
  virtual void FetchAlbumArt(int albumId) = 0;
  virtual void ReservedSet(int32_t a, int32_t b) = 0;
  virtual std::wstring GetBandwidthString() = 0;
  virtual std::wstring GetFormat() = 0;
  virtual void SetFormat(const std::wstring& format) = 0;
  virtual std::wstring GetStationID() = 0;
  virtual std::wstring GetStationName() = 0;
  virtual void SetStation(const std::wstring& id, const std::wstring& name) = 0;
  virtual void UpdateStation(const std::wstring& id, const std::wstring& name) = 0;
  virtual void GetRatings(std::list<TrackRating>& tracks, std::list<ArtistRating>& artists) = 0;
  virtual std::wstring GetAlbumInfo(int albumId) = 0;
  virtual void GetSavedTracks(std::list<SavedRadioTrack>& saved, std::list<SavedRadioTrack>& deleted,
                              const std::wstring& lastModified, bool onlyPortable) = 0;
  virtual void GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) = 0;
  virtual std::wstring GetRadioTrackUrl(int trackId) = 0;
  virtual void RateArtist(const ArtistRating& rating) = 0;
  virtual void RateTrack(const TrackRating& rating) = 0;
  virtual void SaveTrack(int trackId, bool portable) = 0;
  virtual void DeleteTrack(int trackId) = 0;
  virtual void ResetAccount() = 0;
  virtual std::wstring GetDomain() = 0;
  virtual std::wstring GetDeviceId() = 0;
  virtual std::wstring SetDeviceId(const std::wstring& id) = 0;
  virtual std::wstring GetDeviceModel() = 0;
  virtual int GetDeviceCapacity() = 0;
  virtual void FetchDeviceFirmware() = 0;
  virtual ~IRadio() {}

  // The events, in declaration order.
  RadioEvent<const std::wstring&> OnAlbumArtReady;  // path of the image file
  RadioEvent<> OnBump;
  RadioEvent<int> OnDeleteTrack;
  RadioEvent<> OnForceSignUp;
  RadioEvent<> OnIllegalSkipping;
  RadioEvent<int> OnInvalidRadioTrack;
  RadioEvent<> OnLogin;
  RadioEvent<> OnLogout;
  RadioEvent<> OnMissingAccountID;
  RadioEvent<> OnMissingStationID;
  RadioEvent<const std::wstring&> OnNewWSToken;
  RadioEvent<> OnReauthNeeded;
  RadioEvent<int> OnSaveTrack;
  RadioEvent<const std::wstring&, const std::wstring&> OnSetStation;  // name, id
  RadioEvent<> OnStationExhausted;
  RadioEvent<const std::wstring&, const std::wstring&> OnTakeover;       // rich media, click tracking
  RadioEvent<const std::wstring&, const std::wstring&> OnUpdateStation;  // name, id
  RadioEvent<unsigned char*, int> OnFirmwareReady;  // the receiving handler owns and frees the bytes
};

}  // namespace lumetra
