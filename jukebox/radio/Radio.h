// lumetra::CRadio: the client of the radio web service. It signs the user in, keeps the token
// and the placeholder map of the service addresses, runs station sessions track by track and
// turns the service's status codes into radio events. One object per process, one lock.
#pragma once

#include "jukebox/radio/BandwidthCheck.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.thread.h"

#include <win/msxml.h>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CXmlNode;

namespace lumetra {
class IApp;
class CFetchAlbumArt;
class CFetchDeviceFirmware;
namespace radio {
class CStoppableSend;
}  // namespace radio
}  // namespace lumetra

namespace lumetra {

// A sign-in answered with a status other than 200.
class CHttpStatusException : public lumetra::err::CException {
public:
  CHttpStatusException(int status, const char* path, const char* function, int line);
  int GetStatus() const { return m_status; }

private:
  int m_status;
};

class CRadio : public IRadio {
public:
  explicit CRadio(IApp* app);
  ~CRadio() override;
  CRadio(const CRadio&) = delete;
  CRadio& operator=(const CRadio&) = delete;

  // ---- IRadio
  void Login(const std::wstring& user, const std::wstring& password) override;
  void Logout() override;
  void GetStationTree(StationNode& root) override;
  void GetDeviceStations(std::list<StationNode>& presets) override;
  void SetDeviceStations(const std::list<StationNode>& presets) override;
  std::wstring GetHelloWorldUrl() override;
  std::wstring GetWebPlayerUrl() override;
  bool IsRadioUrl(const std::wstring& url) override;
  bool IsRadioTrackUrl(const std::wstring& url) override;
  std::wstring ReservedGetString(int32_t a, int32_t b) override;
  std::wstring GetAccountID() override;
  void SetAccountID(const std::wstring& id) override;
  int GetUserLevel() override;
  void SetUserLevel(int level) override;
  void SetWSToken(const std::wstring& token) override;
  void SetUserName(const std::wstring& user) override;
  void GetOnDeckAttributes(TrackAttributeMap& map) override;
  void NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) override;
  void PeekTrack(TrackAttributeMap& map) override;
  void PingTrack() override;
  void Stop(const std::wstring& reason, int elapsedMs, int lengthMs) override;
  void StopTrack(int elapsedMs, int lengthMs) override;
  void FetchAlbumArt(int albumId) override;
  void ReservedSet(int32_t a, int32_t b) override;
  std::wstring GetBandwidthString() override;
  std::wstring GetFormat() override;
  void SetFormat(const std::wstring& format) override;
  std::wstring GetStationID() override;
  std::wstring GetStationName() override;
  void SetStation(const std::wstring& id, const std::wstring& name) override;
  void UpdateStation(const std::wstring& id, const std::wstring& name) override;
  void GetRatings(std::list<TrackRating>& tracks, std::list<ArtistRating>& artists) override;
  std::wstring GetAlbumInfo(int albumId) override;
  void GetSavedTracks(std::list<SavedRadioTrack>& saved, std::list<SavedRadioTrack>& deleted,
                      const std::wstring& lastModified, bool onlyPortable) override;
  void GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) override;
  std::wstring GetRadioTrackUrl(int trackId) override;
  void RateArtist(const ArtistRating& rating) override;
  void RateTrack(const TrackRating& rating) override;
  void SaveTrack(int trackId, bool portable) override;
  void DeleteTrack(int trackId) override;
  void ResetAccount() override;
  std::wstring GetDomain() override;
  std::wstring GetDeviceId() override;
  std::wstring SetDeviceId(const std::wstring& id) override;
  std::wstring GetDeviceModel() override;
  int GetDeviceCapacity() override;
  void FetchDeviceFirmware() override;

  // ---- addresses
  std::wstring ExpandUrl(const std::wstring& urlTemplate);
  std::wstring ReplacePlaceholder(const std::wstring& name, const std::wstring& urlTemplate, const std::wstring& value);
  std::wstring GetNextTrackUrl(bool skip, bool unplayable, int elapsedMs, int lengthMs);
  std::wstring GetStopUrl(const std::wstring& reason, int elapsedMs, int lengthMs);
  std::wstring GetStopTrackUrl(int elapsedMs, int lengthMs);
  std::wstring GetCoverUrl(int albumId);
  // Whether the address names one of the service's own hosts (the web host, its development
  // twin, the sign-in host): only those get the token header and the request credentials.
  bool IsServiceHost(const std::wstring& url);
  // Whether secrets of the service (the firmware credentials) may go to the address: one of
  // the service's hosts over https, or over plain http on this machine (a local test service).
  bool MaySendCredentials(const std::wstring& url);

  // ---- pacing
  // Every exchange with the service takes a turn first: at most kRequestsPerMinute in any
  // minute of the tick clock, whatever the service answered and whatever callers ask for, so
  // that no reply, skin or page makes the client hammer the service. A request past them is
  // refused unsent: CException with the code kRefusedTooOften.
  static constexpr int kRequestsPerMinute = 60;
  static constexpr int kRefusedTooOften = 429;
  void TakeRequestTurn(const std::wstring& requestName);
  // The station session's requests need a signed-in account: without one, OnMissingAccountID
  // and CException code 1 "Missing Account ID", and nothing is sent.
  void RequireAccount(const char* function);

  // ---- status handling
  void HandleStatusCode(int code, const std::wstring& message);
  // Whether the reply's "Response" says code 200 and status "ok"; a quality event when not.
  bool CheckResponse(const std::wstring& reply, const std::wstring& requestName);

  // ---- sign-in and tokens
  // The renewal of an exchange that can be stopped goes through the same send.
  std::wstring RefreshWSToken(lumetra::radio::CStoppableSend* send = nullptr);
  std::wstring GetWSToken();
  std::wstring GetRequestUserName();
  std::wstring GetRequestPassword();
  // A copy: another thread's sign-in or sign-out may replace the list as soon as the lock is let go.
  lumetra::net::_Cookie FindCookie(const std::string& name);

  void ProcessNextTrackXml(TrackAttributeMap& map, IXMLDOMNodePtr node);

  IApp* GetApp() { return m_app; }
  typedef std::vector<std::pair<std::wstring, std::wstring>> QosAttributes;
  // Queues the quality event "event" named name with one "attribute" child per (name, value),
  // in order, and returns its text.
  std::wstring QueueQosEvent(const std::wstring& name, const QosAttributes& attributes);
  std::wstring QueueQosEvent(const std::wstring& name, const std::wstring& attribute, const std::wstring& value);
  // The quality event of an operation that caught e: its "code" and its "message".
  void QueueFailure(const std::wstring& name, const lumetra::err::CException& e);
  // Loads the reply's XML text below root; a reply that is not well-formed leaves root as far
  // as it was read, with a DIAG line naming what.
  void LoadReply(CXmlNode& root, const std::wstring& reply, const std::wstring& what);
  // One line on the application's DIAG log; nothing without an application object.
  void Diag(const std::wstring& line);
  // The firmwareupgrade address.
  std::wstring GetFirmwareUrl();
  // The registered player's value (GetDeviceId reads "sn", GetDeviceModel "model") without the
  // client lock, through send when given, so that the firmware task asking can be stopped; a
  // failure reported by the service is a quality event of requestName and an empty value.
  std::wstring ReadPlayer(const std::wstring& requestName, const std::wstring& element,
                          lumetra::radio::CStoppableSend* send);

  // How long a new download waits for the one before it to end by itself, outside the client
  // lock, before it stops it: a cover that is on its way still arrives, a stuck one costs no
  // more than this (ms; 5000 unless set).
  void SetPreviousDownloadGrace(DWORD ms);

  // The service's hosts when no setting names them.
  static const wchar_t* const kWebHost;
  static const wchar_t* const kDevWebHost;
  static const wchar_t* const kImageHost;
  static const wchar_t* const kContentHost;

private:
  static std::wstring GetBandwidthAddress();
  // Picks the stream format from the measured rate, logs it and queues the "Bandwidth" event.
  void ChooseStreamFormat();
  // The template with the names in overrides filled from there and the others from the
  // placeholder map, in one scan; takes the lock. The operations that substitute a name of
  // their own use it in place of ReplacePlaceholder followed by ExpandUrl: that second scan
  // would read the percent signs of an encoded value ("SN%209") as placeholders.
  std::wstring FillUrl(const std::wstring& urlTemplate, const std::map<std::wstring, std::wstring>& overrides);
  void ProcessNextTrackXml(TrackAttributeMap& map, IXMLDOMNodePtr node, int depth);
  // The text of element in the registered player's reply, as the reply wrote it; empty when the
  // reply has not the shape of a player's.
  std::wstring ReadPlayerValue(const std::wstring& requestName, const std::wstring& element,
                               lumetra::radio::CStoppableSend* send);
  void NextTrackOnce(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs, bool& stepOver);
  void SetPlaceholder(const std::wstring& name, const std::wstring& value);
  // Posts a rating body to the ratings address and checks the reply.
  void SendRating(const std::wstring& requestName, const std::wstring& body);
  // Posts a save or delete of the track (portable: "1", "0", or null for no such attribute) and
  // raises done when the service accepted it; a failure is a quality event of the request.
  void SendTrack(const std::wstring& requestName, const wchar_t* urlTemplate, int trackId, const wchar_t* portable,
                 CNativeEvent<int>& done);

  // Every field below the lock is guarded by m_lock; the fields above it are set at
  // construction and read-only afterwards.
  IApp* m_app;  // not owned
  // The running downloads, guarded by m_taskLock alone: it is never held across a request or
  // a wait, so the destructor and the starters reach a download however long its requests take.
  std::mutex m_taskLock;
  std::unique_ptr<CFetchAlbumArt> m_albumArtTask;
  std::unique_ptr<CFetchDeviceFirmware> m_firmwareTask;
  CBandwidthCheck m_bandwidth;
  lumetra::thread::CMutex m_lock;  // the one lock of the client, re-entrant
  TrackAttributeMap m_onDeck;
  std::wstring m_fileId = L"-1";
  std::wstring m_lastId = L"-1";
  std::wstring m_accountId;
  std::wstring m_stationId;
  std::wstring m_stationName;
  int32_t m_userLevel = 0;
  std::wstring m_wsToken;
  std::wstring m_format = L"MP3_128";
  std::wstring m_formatOverride;
  std::wstring m_endReason;
  bool m_allowPause = true;
  bool m_allowSeek = false;
  bool m_allowPrevious = false;
  bool m_skipSuppression = false;
  IXMLHTTPRequestPtr m_login;  // used by Login only
  std::wstring m_userName = L"username";
  std::wstring m_password;
  std::list<lumetra::net::_Cookie> m_cookies;
  std::map<std::wstring, std::wstring> m_placeholders;
  // Taken by the starter of each download, never while the client lock is held by it: one
  // start of a kind at a time, waiting for the download before it without blocking the client
  // or the other kind.
  lumetra::thread::CMutex m_artStarter;
  lumetra::thread::CMutex m_firmwareStarter;
  std::atomic<DWORD> m_previousDownloadGraceMs{5000};
  // The tick of each turn taken in the last minute, oldest first; guarded by m_turnLock alone,
  // which is never held across a request, so downloads take turns beside the client lock.
  std::mutex m_turnLock;
  std::deque<ULONGLONG> m_turns;
};

}  // namespace lumetra
