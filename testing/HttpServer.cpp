// The loopback test server: one accept thread and one thread per connection, each connection
// carrying one request (the server always closes after its reply). However fast requests come,
// it stays up: a connection's thread is joined once it is done, at most kMaxConnections are
// served at a time while the rest wait in the listen queue, and a connection that gets no
// thread is answered 503 at once.
#include "testing/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace lumetra::testing {
namespace {

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // Blank or empty text ends here, since there is no first character to cut from.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      // Other codes still get a phrase; a reply's own reason comes before this table.
      return "Status";
  }
}

// Sends the whole buffer, since one send may take only a part of it; false means the connection is
// no longer usable.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a client that has gone away into an error return; SIGPIPE would otherwise
    // end the whole test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpReply HttpReply::Text(int status, std::string body, std::string contentType) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  // An empty content type leaves the header out altogether, rather than sending it blank.
  if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

HttpReply HttpReply::Xml(std::string body, int status) {
  return Text(status, std::move(body), "text/xml; charset=UTF-8");
}

HttpReply HttpReply::Redirect(int status, std::string location) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

HttpReply& HttpReply::Header(std::string name, std::string value) {
  // Appends without replacing, so a name given twice, such as Set-Cookie, goes out twice.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Names match in any letter case and the first match wins. An absent header and an empty one both
// give an empty string; HasHeader tells them apart.
std::string HttpRequestRecord::Header(const std::string& name) const {
  std::string wanted = Lower(name);
  for (auto& [n, v] : headers)
    if (Lower(n) == wanted) return v;
  return std::string();
}

bool HttpRequestRecord::HasHeader(const std::string& name) const {
  std::string wanted = Lower(name);
  for (auto& [n, v] : headers)
    if (Lower(n) == wanted) return true;
  return false;
}

// What the accept thread, the connection threads and the owner's calls share. A connection runs
// through AcceptLoop, Serve, ReadRequest, Pick and Reply, then marks itself done for Reap or Stop
// to join.
struct HttpServer::State {
  struct Route {
    std::vector<HttpReply> replies;
    // Requests answered from replies so far; it may run past their end, and Pick clamps it.
    size_t next = 0;
    Handler handler;
  };
  struct Connection {
    std::thread thread;
    bool done = false;  // its last step is done; joining it waits for no reply
  };
  static constexpr size_t kMaxConnections = 64;

  std::mutex lock;                        // guards everything below but the atomics
  std::condition_variable stopped;        // wakes delayed replies on Stop, held ones on ReleaseHeld
  std::condition_variable slotFree;       // a connection ended, or the server stops
  uint64_t releases = 0;                  // how many times ReleaseHeld was called
  std::map<std::string, Route> routes;    // key: method + ' ' + path
  std::map<std::string, Route> prefixes;  // key: method + ' ' + path prefix
  std::vector<HttpRequestRecord> log;
  std::list<Connection> connections;  // served or being served, not yet joined
  size_t serving = 0;                 // connections not yet done
  std::list<int> openFds;

  std::atomic<bool> stopping{false};
  int listenFd = -1;  // written by Start/Stop on the owner's thread only
  uint16_t port = 0;  // idem
  std::thread acceptor;

  void AcceptLoop();
  // Joins the threads of connections that are done.
  void Reap();
  void Serve(int fd, Connection* self);
  bool ReadRequest(int fd, HttpRequestRecord& req);
  HttpReply Pick(const HttpRequestRecord& req);
  void Reply(int fd, const HttpReply& reply);
};

// The state exists before Start, so routes can be set up before the port is open.
HttpServer::HttpServer() : state_(std::make_shared<State>()) {}

// Stop joins the threads; destroying a std::thread that is still joinable would terminate the
// process.
HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  State& s = *state_;
  // A second Start on a running server does nothing.
  if (s.listenFd >= 0) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("HttpServer: socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so test processes running side by side don't collide;
  // getsockname reads the chosen one back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("HttpServer: cannot listen on 127.0.0.1");
  }
  s.listenFd = fd;
  s.port = ntohs(addr.sin_port);
  // Cleared before the thread starts, or a server started again after Stop would leave AcceptLoop
  // at once. Routes and the log carry over from the earlier run.
  s.stopping = false;
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
}

// Ends delays, holds and blocked socket calls first, then joins the acceptor, then the
// connections. A handler that is running is waited for, so it must not itself wait for Stop to
// return.
void HttpServer::Stop() {
  State& s = *state_;
  if (s.listenFd < 0) return;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Set under the lock, so a thread between testing its wait condition and going to sleep can't
    // miss the wake-up below.
    s.stopping = true;
    // Wakes threads blocked in recv or send; closing the descriptors stays with Serve.
    for (int fd : s.openFds) ::shutdown(fd, SHUT_RDWR);
  }
  s.stopped.notify_all();
  s.slotFree.notify_all();
  // Joined before the connections are collected: after this nothing can add to the list.
  if (s.acceptor.joinable()) s.acceptor.join();
  std::list<State::Connection> threads;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Taken out and joined without the lock, because each Serve needs it for its last step.
    // Swapping lists keeps the elements in place, so the threads' self pointers stay valid.
    threads.swap(s.connections);
  }
  for (auto& c : threads) c.thread.join();
  ::close(s.listenFd);
  s.listenFd = -1;
}

void HttpServer::ReleaseHeld() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Counting releases, rather than setting a flag, frees the replies held now while later ones
    // wait for the next call.
    ++s.releases;
  }
  s.stopped.notify_all();
}

// The port is 0 until the first Start, so URLs are to be built after it.
uint16_t HttpServer::Port() const { return state_->port; }

std::string HttpServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + pathAndQuery;
}

void HttpServer::Route(const std::string& method, const std::string& path, HttpReply reply) {
  // A script of one reply, which Pick repeats for every request.
  Script(method, path, {std::move(reply)});
}

void HttpServer::Script(const std::string& method, const std::string& path, std::vector<HttpReply> replies) {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto& route = state_->routes[method + " " + path];
  // A fresh Route drops the old handler and position as well; a handler left behind would win over
  // the new replies.
  route = State::Route();
  route.replies = std::move(replies);
}

void HttpServer::Handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto& route = state_->routes[method + " " + path];
  route = State::Route();
  route.handler = std::move(handler);
}

void HttpServer::HandlePrefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto& route = state_->prefixes[method + " " + prefix];
  route = State::Route();
  route.handler = std::move(handler);
}

std::vector<HttpRequestRecord> HttpServer::Requests() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  // Returns a copy, so the caller can walk it while connection threads append to the log.
  return state_->log;
}

size_t HttpServer::RequestCount() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->log.size();
}

void HttpServer::ClearRequests() {
  std::lock_guard<std::mutex> hold(state_->lock);
  // Only the log is emptied; scripts go on from the reply they had reached.
  state_->log.clear();
}

void HttpServer::State::AcceptLoop() {
  while (!stopping) {
    Reap();
    {
      // the connections past the bound wait in the listen queue until one is served
      std::unique_lock<std::mutex> hold(lock);
      // Finished connections no longer count in serving, even if they are not joined yet.
      slotFree.wait(hold, [this] { return stopping.load() || serving < kMaxConnections; });
    }
    pollfd p{listenFd, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping and reap finished threads when no client
    // comes.
    int r = ::poll(&p, 1, 50);
    if (r <= 0) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};  // a silent client never holds a thread for long
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Held until the connection is registered: a quick Serve can't reach its final block and take
    // itself out before openFds and serving include it.
    std::lock_guard<std::mutex> hold(lock);
    // Stop has already gone through openFds, so a connection accepted this late would miss its
    // shutdown.
    if (stopping) {
      ::close(fd);
      break;
    }
    connections.emplace_back();
    // List elements never move, so the thread may keep this pointer while others are added or
    // removed.
    Connection* self = &connections.back();
    try {
      self->thread = std::thread([this, fd, self] { Serve(fd, self); });
    } catch (const std::system_error&) {
      // no thread to be had: the client hears that the server is busy, and the server goes on
      connections.pop_back();
      // sizeof counts the terminating zero, which must not be sent, hence the minus one below.
      static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(fd, kBusy, sizeof kBusy - 1);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      // Skips the registration below, as no Serve will run to undo it.
      continue;
    }
    openFds.push_back(fd);
    ++serving;
  }
}

void HttpServer::State::Reap() {
  std::list<Connection> finished;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = connections.begin(); it != connections.end();) {
      // Taken before the splice, which moves the element, and the iterator with it, into the other
      // list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connections, it);
      it = next;
    }
  }
  // Joined outside the lock, so that other connections can go on meanwhile.
  for (Connection& c : finished) c.thread.join();
}

void HttpServer::State::Serve(int fd, Connection* self) {
  HttpRequestRecord req;
  if (ReadRequest(fd, req)) {
    HttpReply reply = Pick(req);
    if (reply.held) {
      std::unique_lock<std::mutex> hold(lock);
      // Only a release after this point counts: with 2 so far, the reply waits until the count is
      // 3 or the server stops.
      const uint64_t arrived = releases;
      stopped.wait(hold, [&] { return stopping.load() || releases != arrived; });
    }
    if (reply.delayMs > 0) {
      std::unique_lock<std::mutex> hold(lock);
      // The delay starts after any hold has ended, and ReleaseHeld doesn't shorten it.
      stopped.wait_for(hold, std::chrono::milliseconds(reply.delayMs), [this] { return stopping.load(); });
    }
    if (!reply.closeWithoutReply && !stopping) Reply(fd, reply);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    // Removed and closed in one locked step; otherwise Stop could shut down a descriptor number
    // that the system has already given to something else.
    openFds.remove(fd);
    ::close(fd);
    self->done = true;
    --serving;
  }
  slotFree.notify_all();
}

bool HttpServer::State::ReadRequest(int fd, HttpRequestRecord& req) {
  std::string data;
  size_t headerEnd = std::string::npos;
  char buffer[8192];
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Covers a closed connection, the 5 second receive timeout and headers beyond about 1 MiB; the
    // request is then neither logged nor answered.
    if (n <= 0 || data.size() > (1u << 20)) return false;
    data.append(buffer, static_cast<size_t>(n));
    // Not a request line (a TLS hello, say): close at once rather than wait for one.
    if (data[0] < 'A' || data[0] > 'Z') return false;
  }
  std::string head = data.substr(0, headerEnd);
  // The last recv may have brought the start of the body along with the headers.
  std::string rest = data.substr(headerEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = req.target.find('?');
  // "/a?b=1" gives path "/a" and query "b=1"; without a "?" q is npos and the path is the whole
  // target.
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) req.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  size_t length = 0;
  std::string declared = req.Header("Content-Length");
  if (!declared.empty()) length = std::stoul(declared);
  while (rest.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A body that breaks off is kept as far as it came, and the request is still logged and
    // answered.
    if (n <= 0) break;
    rest.append(buffer, static_cast<size_t>(n));
  }
  req.body = rest.substr(0, length);
  std::lock_guard<std::mutex> hold(lock);
  // Logged before a reply is picked, so a handler, or a client that has its answer, finds the
  // request in the log.
  log.push_back(req);
  return true;
}

// An exact path wins over every prefix, then the longest prefix wins: for "GET /a/b/c", "GET
// /a/b/" beats "GET /a/". Nothing matching gives 404.
HttpReply HttpServer::State::Pick(const HttpRequestRecord& req) {
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = routes.find(req.method + " " + req.path);
    if (it == routes.end()) {
      // the longest prefix route of the method
      const std::string key = req.method + " " + req.path;
      auto best = prefixes.end();
      for (auto p = prefixes.begin(); p != prefixes.end(); ++p)
        if (key.compare(0, p->first.size(), p->first) == 0 &&
            (best == prefixes.end() || p->first.size() > best->first.size()))
          best = p;
      if (best == prefixes.end()) return HttpReply::Text(404, "not found");
      it = best;
    }
    Route& route = it->second;
    if (!route.handler) {
      if (route.replies.empty()) return HttpReply::Text(404, "not found");
      // The last reply repeats: three replies answer five requests with 0, 1, 2, 2, 2.
      size_t i = std::min(route.next, route.replies.size() - 1);
      ++route.next;
      return route.replies[i];
    }
    // Copied, so the route may be replaced while the handler runs.
    handler = route.handler;
  }
  return handler(req);  // outside the lock: a handler may look at the log
}

void HttpServer::State::Reply(int fd, const HttpReply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? std::string(ReasonOf(reply.status)) : reply.reason) + "\r\n";
  for (auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (reply.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!SendAll(fd, head.data(), head.size())) return;
  std::string body = reply.body.substr(0, std::min(reply.body.size(), reply.truncateAfter));
  if (reply.chunked) {
    // Pieces of at most 7 bytes, so even small bodies arrive in several chunks.
    std::string out;
    for (size_t at = 0; at < body.size(); at += 7) {
      std::string piece = body.substr(at, 7);
      char size[16];
      // Chunk sizes are hexadecimal: a body of 10 bytes goes out as chunks of 7 and 3.
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size + piece + "\r\n";
    }
    // A truncated body gets no final zero chunk, so the client can tell that it broke off.
    if (reply.truncateAfter >= reply.body.size()) out += "0\r\n\r\n";
    SendAll(fd, out.data(), out.size());
  } else if (reply.trickleBytes > 0) {
    // 100 bytes with trickleBytes 30 go out as 30, 30, 30 and 10, with a pause after each piece,
    // the last included; Stop cuts the pauses short.
    for (size_t at = 0; at < body.size() && !stopping; at += reply.trickleBytes) {
      if (!SendAll(fd, body.data() + at, std::min(reply.trickleBytes, body.size() - at))) return;
      std::unique_lock<std::mutex> hold(lock);
      stopped.wait_for(hold, std::chrono::milliseconds(reply.trickleIntervalMs), [this] { return stopping.load(); });
    }
  } else {
    SendAll(fd, body.data(), body.size());
  }
}

}  // namespace lumetra::testing
