// The loopback server under the tests' fakes and the stand-in service, at rates no test meant
// to reach: a long run of requests leaves no threads behind, and a crowd of clients at once is
// queued and answered, none refused or dropped.
#include "testing/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {
namespace {

// One request on a connection of its own; the reply's status line, empty when none came.
std::string StatusOf(uint16_t port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// The memory mappings of this process: each thread that is not yet joined keeps its stack's.
size_t Mappings() {
  std::ifstream maps("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

TEST(HttpServer, ALongRunOfRequestsLeavesNoThreadsBehind) {
  HttpServer server;
  server.Route("GET", "/hello", HttpReply::Text(200, "hello"));
  server.Start();
  ASSERT_EQ(StatusOf(server.Port(), "/hello"), "HTTP/1.1 200 OK");
  const size_t before = Mappings();
  constexpr int kRequests = 3000;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i)
    if (StatusOf(server.Port(), "/hello") == "HTTP/1.1 200 OK") ++answered;
  EXPECT_EQ(answered, kRequests);
  // a thread per request kept until the server stops would hold two mappings each
  EXPECT_LT(Mappings(), before + 400) << "the connections' threads were joined as they ended";
  EXPECT_EQ(server.RequestCount(), size_t(kRequests) + 1);
}

TEST(HttpServer, ACrowdOfClientsAtOnceIsQueuedAndEveryOneAnswered) {
  HttpServer server;
  // every answer waits until as many requests are in as the server serves at a time
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  server.Handle("GET", "/crowd", [&](const HttpRequestRecord&) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return open; });
    return HttpReply::Text(200, "at last");
  });
  server.Start();
  constexpr int kClients = 300;  // far more than the server serves at a time
  std::atomic<int> answered{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      if (StatusOf(server.Port(), "/crowd") == "HTTP/1.1 200 OK")
        ++answered;
      else
        ++refused;
    });
  // a full house: as many requests read as the server serves at a time (or all of them)
  for (int look = 0; look < 20000 && server.RequestCount() < 64; ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const size_t fullHouse = server.RequestCount();
  {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
  }
  changed.notify_all();
  for (auto& c : clients) c.join();
  EXPECT_GE(fullHouse, 64u) << "the server serves many clients at a time";
  EXPECT_EQ(answered.load(), kClients);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(server.RequestCount(), size_t(kClients));
}

}  // namespace
}  // namespace lumetra::testing
