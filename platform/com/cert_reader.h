// Inside the com facility: the reader of certificate files (outside input) for the CAPICOM
// classes. Bad-input policy: a file is a certificate only when libcrypto parses it as one X.509
// certificate: DER that is that certificate and nothing more, or PEM whose first CERTIFICATE
// block is; anything else is refused whole, nothing is guessed.
#pragma once

#include <cstddef>
#include <string>

namespace lumetra::platform::capicom {

// The largest certificate file read at all: a PEM file of the largest DER accepted, with room.
inline constexpr size_t kMaxCertificateFile = 4u << 20;

// The DER bytes of the certificate in a file's bytes; false when they hold none.
bool ReadCertificate(const std::string& bytes, std::string& der);

}  // namespace lumetra::platform::capicom
