// A radio client for the job tests: the saved-track lists are the test's, every other call
// answers nothing.
#pragma once

#include "shared/IRadio.h"

#include <list>
#include <stdexcept>
#include <string>

namespace lumetra::testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Answers saved-track requests from lists the test fills in, and records how it was asked. A test
// sets the public fields, hands the object over as an IRadio, and afterwards reads the number of
// requests and the last-modified text of the latest one. The two track address calls form a pair,
// one building what the other recognises. The remaining overrides do nothing or return an empty
// string, zero or false, leaving their reference arguments as they were. No lock guards the
// fields, so they need setting before another thread can call in.
class FakeRadio : public IRadio {
public:
  void Login(const std::wstring& user, const std::wstring& password) override {}
  void Logout() override {}
  void GetStationTree(StationNode& root) override {}
  void GetDeviceStations(std::list<StationNode>& presets) override {}
  void SetDeviceStations(const std::list<StationNode>& presets) override {}
  std::wstring GetHelloWorldUrl() override { return {}; }
  std::wstring GetWebPlayerUrl() override { return {}; }
  bool IsRadioUrl(const std::wstring& url) override { return {}; }
  // A backward search from position 0 can match at the very start alone, which makes this a prefix
  // test: "radio:track/7" passes, "/m/radio:track/7" does not.
  bool IsRadioTrackUrl(const std::wstring& url) override { return url.rfind(L"radio:track/", 0) == 0; }
  std::wstring ReservedGetString(int32_t a, int32_t b) override { return {}; }
  std::wstring GetAccountID() override { return {}; }
  void SetAccountID(const std::wstring& id) override {}
  int GetUserLevel() override { return {}; }
  void SetUserLevel(int level) override {}
  void SetWSToken(const std::wstring& token) override {}
  void SetUserName(const std::wstring& user) override {}
  void GetOnDeckAttributes(TrackAttributeMap& map) override {}
  void NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) override {}
  void PeekTrack(TrackAttributeMap& map) override {}
  void PingTrack() override {}
  void Stop(const std::wstring& reason, int elapsedMs, int lengthMs) override {}
  void StopTrack(int elapsedMs, int lengthMs) override {}
  void FetchAlbumArt(int albumId) override {}
  void ReservedSet(int32_t a, int32_t b) override {}
  std::wstring GetBandwidthString() override { return {}; }
  std::wstring GetFormat() override { return {}; }
  void SetFormat(const std::wstring& format) override {}
  std::wstring GetStationID() override { return {}; }
  std::wstring GetStationName() override { return {}; }
  void SetStation(const std::wstring& id, const std::wstring& name) override {}
  void UpdateStation(const std::wstring& id, const std::wstring& name) override {}
  void GetRatings(std::list<TrackRating>& tracks, std::list<ArtistRating>& artists) override {}
  std::wstring GetAlbumInfo(int albumId) override { return {}; }
  void GetSavedTracks(std::list<SavedRadioTrack>& saved, std::list<SavedRadioTrack>& deleted,
                      const std::wstring& lastModified, bool onlyPortable) override {
    // Counted and noted ahead of the failure check, so a request that throws still shows in
    // requests and lastAsked.
    ++requests;
    lastAsked = lastModified;
    if (fail) throw std::runtime_error("service down");
    // Both lists are copied whole over what the caller passed in; lastModified and onlyPortable
    // filter nothing, so a repeated request gets the same answer until the test changes the lists.
    saved = savedTracks;
    deleted = deletedTracks;
  }
  void GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) override {}
  // Track 7 gives "radio:track/7"; the prefix must stay the one IsRadioTrackUrl looks for.
  std::wstring GetRadioTrackUrl(int trackId) override { return L"radio:track/" + std::to_wstring(trackId); }
  void RateArtist(const ArtistRating& rating) override {}
  void RateTrack(const TrackRating& rating) override {}
  void SaveTrack(int trackId, bool portable) override {}
  void DeleteTrack(int trackId) override {}
  void ResetAccount() override {}
  std::wstring GetDomain() override { return {}; }
  std::wstring GetDeviceId() override { return {}; }
  std::wstring SetDeviceId(const std::wstring& id) override { return {}; }
  std::wstring GetDeviceModel() override { return {}; }
  int GetDeviceCapacity() override { return {}; }
  void FetchDeviceFirmware() override {}

  std::list<SavedRadioTrack> savedTracks, deletedTracks;
  std::wstring lastAsked;
  int requests = 0;
  // While true, GetSavedTracks throws before it touches either output list.
  bool fail = false;
};
#pragma GCC diagnostic pop

}  // namespace lumetra::testing
