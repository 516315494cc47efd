// A TLS front for the tests' loopback servers: it listens on 127.0.0.1, takes TLS with a
// certificate and key the test made, and relays each connection's plain bytes to a server on
// another loopback port (an HttpServer), so that https addresses reach the same fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lumetra::testing {

// Makes a self-signed certificate for 127.0.0.1 (and localhost) with the openssl tool: its
// files certPath and keyPath; the certificate is also the CA file a client trusts.
bool MakeLoopbackCertificate(const std::string& certPath, const std::string& keyPath);

class TlsFront {
public:
  // Listens at once; throws std::runtime_error when the certificate or the port fails.
  TlsFront(const std::string& certPath, const std::string& keyPath, uint16_t backendPort);
  ~TlsFront();  // stops and waits for its threads
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  uint16_t Port() const;
  // "https://127.0.0.1:<port>" followed by pathAndQuery.
  std::string Url(const std::string& pathAndQuery) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumetra::testing
