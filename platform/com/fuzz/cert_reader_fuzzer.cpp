// libFuzzer target of the certificate reader: any bytes, and what it accepts must be DER that
// it accepts again unchanged.
#include "platform/com/cert_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string der;
  if (lumetra::platform::capicom::ReadCertificate(bytes, der)) {
    std::string again;
    if (!lumetra::platform::capicom::ReadCertificate(der, again) || again != der) std::abort();
  }
  return 0;
}
