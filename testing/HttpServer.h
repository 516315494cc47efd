// An in-process HTTP/1.1 server on 127.0.0.1 for tests: routes by method and path (or path
// prefix) with scripted reply sequences (status, headers, body, chunked, delays, trickling,
// redirects, early close, truncated body) and a log of every request it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

struct HttpReply {
  int status = 200;
  std::string reason;                                        // empty: the usual text for the status
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order; repeats allowed
  std::string body;
  bool chunked = false;            // Transfer-Encoding: chunked instead of Content-Length
  int delayMs = 0;                 // wait before answering (Stop cuts it short)
  bool held = false;               // wait before answering until ReleaseHeld (or Stop)
  bool closeWithoutReply = false;  // read the request, then close the connection
  // Declares the whole body's Content-Length but sends only this many bytes, then closes.
  size_t truncateAfter = static_cast<size_t>(-1);
  // A trickling body: pieces of trickleBytes with trickleIntervalMs between them (Stop cuts
  // it short). 0 sends the body at once.
  size_t trickleBytes = 0;
  int trickleIntervalMs = 0;

  static HttpReply Text(int status, std::string body, std::string contentType = "text/plain");
  static HttpReply Xml(std::string body, int status = 200);
  static HttpReply Redirect(int status, std::string location);
  HttpReply& Header(std::string name, std::string value);
};

struct HttpRequestRecord {
  std::string method;
  std::string target;  // raw path and query as sent
  std::string path;    // target up to '?'
  std::string query;   // after '?', raw
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class HttpServer {
public:
  using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 at an ephemeral port; throws std::runtime_error when it cannot.
  void Start();
  // Closes the listener and every connection and waits for the server's threads.
  void Stop();
  // Lets every held reply that has arrived so far go out.
  void ReleaseHeld();

  uint16_t Port() const;
  // "http://127.0.0.1:<port>" followed by pathAndQuery.
  std::string Url(const std::string& pathAndQuery = "/") const;

  // The same reply to every request for method and path (query ignored).
  void Route(const std::string& method, const std::string& path, HttpReply reply);
  // Replies in order, one per request; the last one repeats.
  void Script(const std::string& method, const std::string& path, std::vector<HttpReply> replies);
  void Handle(const std::string& method, const std::string& path, Handler handler);
  // Every path that begins with prefix (for path parameters: "/presets/" serves
  // "/presets/1234"); a route of the exact path, or of a longer prefix, comes first.
  void HandlePrefix(const std::string& method, const std::string& prefix, Handler handler);

  // Requests in arrival order (unrouted ones too, which get 404).
  std::vector<HttpRequestRecord> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumetra::testing
