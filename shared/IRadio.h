// lumetra::IRadio: the interface of the radio service client, the records that cross it and its
// event lists. The player, the user interface and the portable-device support hold it; the one
// implementation is lumetra::CRadio.
// Threads: any thread may call it (one re-entrant lock guards the client's state); an event is
// raised on the thread of the call that raises it, OnAlbumArtReady and OnFirmwareReady on their
// download's thread.
#pragma once

#include "shared/NativeEvent.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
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

class IRadio {
public:
  // The code (lumetra::err::CException) of a request refused unsent: the client has asked the
  // service as often as it may in the last minute, and asks again once turns have come back.
  static constexpr int kRefusedTooOften = 429;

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
  CNativeEvent<const std::wstring&> OnAlbumArtReady;  // path of the image file
  CNativeEvent<> OnBump;
  CNativeEvent<int> OnDeleteTrack;
  CNativeEvent<> OnForceSignUp;
  CNativeEvent<> OnIllegalSkipping;
  CNativeEvent<int> OnInvalidRadioTrack;
  CNativeEvent<> OnLogin;
  CNativeEvent<> OnLogout;
  CNativeEvent<> OnMissingAccountID;
  CNativeEvent<> OnMissingStationID;
  CNativeEvent<const std::wstring&> OnNewWSToken;
  CNativeEvent<> OnReauthNeeded;
  CNativeEvent<int> OnSaveTrack;
  CNativeEvent<const std::wstring&, const std::wstring&> OnSetStation;  // name, id
  CNativeEvent<> OnStationExhausted;
  CNativeEvent<const std::wstring&, const std::wstring&> OnTakeover;       // rich media, click tracking
  CNativeEvent<const std::wstring&, const std::wstring&> OnUpdateStation;  // name, id
  CNativeEvent<unsigned char*, int> OnFirmwareReady;  // the receiving handler owns and frees the bytes
};

}  // namespace lumetra
