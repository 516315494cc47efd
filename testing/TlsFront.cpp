// The TLS front: one accepting thread, one relaying thread per connection (OpenSSL on the
// client side, a plain socket to the backend), all ended by the destructor.
#include "testing/TlsFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumetra::testing {

// Ends TLS on a loopback port and carries the plain bytes to and from a backend port. The
// constructor loads the certificate, binds and starts the acceptor, which hands each client socket
// to a Relay thread that owns it from then on. The threads share one State and watch its stopping
// flag between waits of at most 100 ms. The certificate files must exist before a front is
// constructed.
bool MakeLoopbackCertificate(const std::string& certPath, const std::string& keyPath) {
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
      keyPath + "' -out '" + certPath + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct TlsFront::State {
  SSL_CTX* context = nullptr;
  int listener = -1;
  uint16_t port = 0, backend = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex lock;
  std::vector<std::thread> relays;  // guarded by lock

  void Relay(int client) {
    SSL* ssl = SSL_new(context);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(backend);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL_set_fd(ssl, client);
    // The backend is connected only after the handshake succeeds, so a client that fails TLS never
    // shows up there as a connection.
    if (ssl && server >= 0 && SSL_accept(ssl) == 1 &&
        connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      char buffer[16384];
      while (!stopping) {
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so poll is
        // skipped while some are pending; otherwise they could sit until the client sent more.
        if (SSL_pending(ssl) == 0) {
          pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
          if (poll(fds, 2, 100) < 0) break;
          // A hangup counts as readable: read first drains what the backend left, then returns 0,
          // which ends the relay.
          if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(server, buffer, sizeof buffer);
            if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
          }
          if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0 || write(server, buffer, static_cast<size_t>(n)) != n) break;
      }
      SSL_shutdown(ssl);
    }
    // Freeing the SSL object doesn't close the descriptor given to SSL_set_fd, so the client
    // socket is closed separately.
    if (ssl) SSL_free(ssl);
    if (server >= 0) close(server);
    close(client);
  }

  void Accept() {
    while (!stopping) {
      pollfd fd{listener, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard<std::mutex> hold(lock);
      relays.emplace_back([this, client] { Relay(client); });
    }
  }
};

TlsFront::TlsFront(const std::string& certPath, const std::string& keyPath, uint16_t backendPort)
    : state_(std::make_shared<State>()) {
  state_->backend = backendPort;
  state_->context = SSL_CTX_new(TLS_server_method());
  if (!state_->context || SSL_CTX_use_certificate_file(state_->context, certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(state_->context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (state_->context) SSL_CTX_free(state_->context);
    throw std::runtime_error("TlsFront: the certificate or key cannot be used");
  }
  state_->listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back into the same
  // struct.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (state_->listener < 0 || bind(state_->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(state_->listener, 16) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (state_->listener >= 0) close(state_->listener);
    SSL_CTX_free(state_->context);
    throw std::runtime_error("TlsFront: cannot listen");
  }
  state_->port = ntohs(at.sin_port);
  // Started last, so the throws above leave no thread running. It holds a plain pointer, so State
  // lives long enough only because the destructor joins.
  state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

TlsFront::~TlsFront() {
  state_->stopping = true;
  // With the acceptor gone, no relay can be added after the swap below. The listener and context
  // go last because the threads use them.
  state_->acceptor.join();
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    relays.swap(state_->relays);
  }
  for (std::thread& t : relays) t.join();
  close(state_->listener);
  SSL_CTX_free(state_->context);
}

uint16_t TlsFront::Port() const { return state_->port; }

std::string TlsFront::Url(const std::string& pathAndQuery) const {
  // No slash is added after the port, so a path must bring its own.
  return "https://127.0.0.1:" + std::to_string(state_->port) + pathAndQuery;
}

}  // namespace lumetra::testing
