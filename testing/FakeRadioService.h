// The fake radio web service of the tests, on top of HttpServer: sign-in with cookies, tokens,
// station sessions of numbered tracks with on-deck items, peek, stop, hello, saved-track media,
// spot and takeover chains, the bandwidth blob; stations, presets, ratings, the saved-track
// library (with If-Modified-Since), account reset, album information, player registration,
// firmware and cover images; scripted replies and a decoded request log.
#pragma once

#include "testing/HttpServer.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {

// A request as the fake understood it: the query split on "&" and "=" and percent-decoded.
struct FakeRadioRequest {
  HttpRequestRecord raw;
  std::vector<std::pair<std::string, std::string>> args;  // in order, empty pairs kept out
  // The value of the first argument of that name; empty when absent.
  std::string Arg(const std::string& name) const;
  bool HasArg(const std::string& name) const;
  size_t ArgCount(const std::string& name) const;
  // "user:password" of a Basic Authorization header, decoded; empty without one.
  std::string BasicCredentials() const;
  // The path after prefix ("/wsv1/ratings/1234" after "/wsv1/ratings/" is "1234").
  std::string PathAfter(const std::string& prefix) const;
};

// A request as the fake decodes it, for services built on the fake that answer paths of their own.
FakeRadioRequest DecodeRequest(const HttpRequestRecord& raw);

// The attributes of every element of that name in an XML text, in document order; enough to
// read the request bodies the client sends (no entities beyond the five, no nesting rules).
std::vector<std::map<std::string, std::string>> ElementsNamed(const std::string& xml, const std::string& name);

class FakeRadioService {
public:
  // Paths of the endpoints; those ending in "/" take path parameters after them.
  static constexpr const char* kLogin = "/wsv1/auth/login";
  static constexpr const char* kToken = "/wsv1/auth/wstoken";
  static constexpr const char* kNext = "/wsv1/session/next2";
  static constexpr const char* kPeek = "/wsv1/session/peek";
  static constexpr const char* kStop = "/wsv1/session/stop";
  static constexpr const char* kHello = "/wsv1/helloworld";
  static constexpr const char* kMedia = "/wsv1/getmedia";
  static constexpr const char* kSpot = "/ads/spot";
  static constexpr const char* kBandwidth = "/transcodings/test/64k.bin";
  static constexpr const char* kLastPlayed = "/wsv1/lastnplayedstations";
  static constexpr const char* kStationTree = "/xslt/stationTree";
  static constexpr const char* kPresets = "/wsv1/presets2/";
  static constexpr const char* kRatings = "/wsv1/ratings/";
  static constexpr const char* kLibrary = "/wsv1/library/tracks/";
  static constexpr const char* kSave = "/wsv1/library/save/";
  static constexpr const char* kDelete = "/wsv1/library/delete/";
  static constexpr const char* kReset = "/wsv1/accountreset/";
  static constexpr const char* kAlbumInfo = "/search/showAlbumInfo.do";
  static constexpr const char* kGetPlayerSn = "/wsv1/getplayersn/";
  static constexpr const char* kSetPlayerSn = "/wsv1/setplayersn/";
  static constexpr const char* kFirmwareUpgrade = "/wsv1/firmwareupgrade";
  static constexpr const char* kFirmwareImage = "/firmware/";
  static constexpr const char* kCovers = "/covers/";
  static constexpr const char* kRedirect = "/redirect";  // 302 to the address in ?to=

  // The firmware image's credentials and the Last-Modified text of the saved-track library.
  static constexpr const char* kFirmwareCredentials = "pkgfetchuser:q7vd2xkp";
  static constexpr const char* kLibraryModified = "Tue, 15 Nov 1994 08:12:31 GMT";

  FakeRadioService();  // starts listening
  ~FakeRadioService();
  FakeRadioService(const FakeRadioService&) = delete;
  FakeRadioService& operator=(const FakeRadioService&) = delete;

  HttpServer& Server() { return m_server; }
  // "127.0.0.1:<port>": the value of the DOMAIN, IMAGES and bandwidth host settings.
  std::string Host() const;
  // The same service under another host name ("localhost:<port>"), for addresses that a reply
  // names outside the service.
  std::string ForeignHost() const;
  std::string Url(const std::string& pathAndQuery) const;

  // Sign-in: the account id (sent Base64 in cookie "A") and user level (cookie "L").
  void SetAccount(const std::string& accountId, int userLevel);
  // Each token request answers "tok-<n>", n counting from 1.
  std::string CurrentToken() const;

  // Replies for a path (or, for a key ending in "/", every path under it) that come before its
  // normal answers, in order.
  void Queue(const std::string& path, HttpReply reply);
  void QueueStatus(const std::string& path, int status);
  // Drops the replies still queued for a path (the key as it was queued).
  void DropQueued(const std::string& path);

  // How long the bandwidth blob takes to arrive, and a blob that trickles instead.
  void SetBandwidthDelay(int ms);
  void SetBandwidthTrickle(size_t bytes, int intervalMs);

  // The registered player and where the firmware reply points (a full address; empty: the
  // fake's own image, "<Url>/firmware/image.bin").
  void SetPlayer(const std::string& serialNumber, const std::string& model);
  std::string PlayerSerialNumber() const;
  void SetFirmwareUrl(const std::string& url);
  // The image bytes served for "...-full.bin" and the cover served for an album id.
  static std::string FirmwareImage();
  static std::string CoverImage(int albumId);

  // Canned documents.
  static std::string Declaration();
  // The next-track reply of track number n (tid 100+n, fid 500+n, albumid 900+n) with the
  // on-deck track n+1; type "song" unless given, url the track's media address.
  std::string TrackReply(int n, const std::string& url, const std::string& type = "song", bool declaration = true,
                         bool onDeck = true) const;
  static std::string FailReply(const std::string& msg, const std::string& code = "");
  // A spot reply (no declaration): root element with type, holding one track.
  static std::string SpotReply(const std::string& type, int n, const std::string& url);
  static std::string MediaReply(int code, const std::string& status, const std::string& url);
  static std::string StatusReply(int code, const std::string& status);
  // The station documents the fake serves: two recently played stations; categories "Rock &
  // Roll" (stations "r1" "Classic &amp; Hard", "r2") and "Jazz" ("j1"), and one element that
  // is no category.
  static std::string LastPlayedReply();
  static std::string StationTreeReply();
  static std::string RatingsReply();
  static std::string LibraryReply();
  static std::string AlbumInfoReply(int albumId);
  std::string PlayerReply() const;

  // A web page (or script) the service's web host serves at path, every time it is asked.
  void SetWebPage(const std::string& path, const std::string& contentType, const std::string& body);

  // Every request the fake received, decoded, in order; those of one path (or, for a path
  // ending in "/", under it).
  std::vector<FakeRadioRequest> Requests() const;
  std::vector<FakeRadioRequest> Requests(const std::string& path) const;
  // Tracks served by next2 so far.
  int TracksServed() const;
  // The media address next2 gives for track n (from 1) in place of the service's own, with
  // "?format=<the requested format>" added; for tracks served from elsewhere (over TLS).
  void SetTrackAddress(int n, const std::string& address);

private:
  HttpReply Answer(const HttpRequestRecord& request);
  HttpReply AnswerLocked(const FakeRadioRequest& request);

  HttpServer m_server;
  mutable std::mutex m_mutex;  // guards everything below; the server's threads call Answer
  std::map<std::string, std::deque<HttpReply>> m_queued;
  std::string m_accountId = "1234";
  int m_userLevel = 2;
  int m_tokens = 0;
  int m_tracks = 0;
  std::map<int, std::string> m_trackAddresses;
  int m_bandwidthDelayMs = 0;
  size_t m_bandwidthTrickleBytes = 0;
  int m_bandwidthTrickleMs = 0;
  std::string m_presets;  // the Presets document last posted; empty: the canned one
  std::string m_playerSn = "SN-0001";
  std::string m_playerModel = "X-8";
  std::string m_firmwareUrl;
  std::map<std::string, std::pair<std::string, std::string>> m_webPages;  // path -> type, body
};

}  // namespace lumetra::testing
