// The certificate reader: X.509 parsed and checked by libcrypto, DER as it stands or the first
// CERTIFICATE block of a PEM file.
#include "platform/com/cert_reader.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace lumetra::platform::capicom {

namespace {

constexpr size_t kMaxCertificate = 1 << 20;  // far above any real certificate

// True when the bytes are one X.509 certificate in DER and nothing after it.
bool IsCertificateDer(const std::string& der) {
  if (der.empty() || der.size() > kMaxCertificate) return false;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = at + der.size();
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  bool whole = certificate && at == end;
  X509_free(certificate);
  return whole;
}

// The bytes of the first CERTIFICATE block of PEM text; false when there is none or the text
// breaks off inside a block.
bool FirstPemCertificate(const std::string& text, std::string& der) {
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  if (!in) return false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) return false;
    bool found = std::strcmp(name, PEM_STRING_X509) == 0;
    if (found) der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (found) return true;
  }
}

}  // namespace

bool ReadCertificate(const std::string& bytes, std::string& der) {
  der.clear();
  bool read = false;
  if (IsCertificateDer(bytes)) {
    der = bytes;
    read = true;
  } else {
    std::string decoded;
    read = FirstPemCertificate(bytes, decoded) && IsCertificateDer(decoded);
    if (read) der = decoded;
  }
  // what libcrypto noted of a refused file must not reach the next caller on this thread
  ERR_clear_error();
  return read;
}

}  // namespace lumetra::platform::capicom
