// The fake radio web service of the tests, on top of HttpServer: sign-in with cookies, tokens,
// station sessions of numbered tracks with on-deck items, peek, stop, hello, saved-track media,
// spot and takeover chains, the bandwidth blob, scripted statuses and a decoded request log.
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
};

class FakeRadioService {
public:
  // Paths of the endpoints.
  static constexpr const char* kLogin = "/wsv1/auth/login";
  static constexpr const char* kToken = "/wsv1/auth/wstoken";
  static constexpr const char* kNext = "/wsv1/session/next2";
  static constexpr const char* kPeek = "/wsv1/session/peek";
  static constexpr const char* kStop = "/wsv1/session/stop";
  static constexpr const char* kHello = "/wsv1/helloworld";
  static constexpr const char* kMedia = "/wsv1/getmedia";
  static constexpr const char* kSpot = "/ads/spot";
  static constexpr const char* kBandwidth = "/transcodings/test/64k.bin";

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

  // Replies for a path that come before its normal answers, in order.
  void Queue(const std::string& path, HttpReply reply);
  void QueueStatus(const std::string& path, int status);

  // How long the bandwidth blob takes to arrive.
  void SetBandwidthDelay(int ms);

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

  // Every request the fake received, decoded, in order; those of one path.
  std::vector<FakeRadioRequest> Requests() const;
  std::vector<FakeRadioRequest> Requests(const std::string& path) const;
  // Tracks served by next2 so far.
  int TracksServed() const;

private:
  HttpReply Answer(const HttpRequestRecord& request);

  HttpServer m_server;
  mutable std::mutex m_mutex;  // guards everything below; the server's threads call Answer
  std::map<std::string, std::deque<HttpReply>> m_queued;
  std::string m_accountId = "1234";
  int m_userLevel = 2;
  int m_tokens = 0;
  int m_tracks = 0;
  int m_bandwidthDelayMs = 0;
};

}  // namespace lumetra::testing
