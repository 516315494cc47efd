// The certificate reader: DER's outer structure checked by its lengths, PEM's base64 decoded.
#include "platform/com/cert_reader.h"

#include <cstdint>

namespace lumetra::platform::capicom {

namespace {

constexpr size_t kMaxCertificate = 1 << 20;  // far above any real certificate

// The header of the element at `at`: its tag, where its content starts and how long it is.
bool Element(const std::string& der, size_t at, unsigned char& tag, size_t& content, size_t& length) {
  if (at + 2 > der.size()) return false;
  tag = static_cast<unsigned char>(der[at]);
  unsigned char first = static_cast<unsigned char>(der[at + 1]);
  size_t pos = at + 2;
  if (first < 0x80) {
    length = first;
  } else {
    size_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > 4 || pos + bytes > der.size()) return false;  // indefinite or huge
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(der[pos + i]);
    pos += bytes;
  }
  content = pos;
  return length <= der.size() - pos;
}

bool IsCertificateDer(const std::string& der) {
  if (der.empty() || der.size() > kMaxCertificate) return false;
  unsigned char tag = 0;
  size_t content = 0, length = 0;
  if (!Element(der, 0, tag, content, length) || tag != 0x30 || content + length != der.size()) return false;
  unsigned char innerTag = 0;
  size_t innerContent = 0, innerLength = 0;
  return Element(der, content, innerTag, innerContent, innerLength) && innerTag == 0x30 &&
         innerContent + innerLength <= content + length;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64(const std::string& text, std::string& out) {
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int value = Base64Value(c);
    if (value < 0 || padding) return false;  // nothing may follow the padding
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
    if (out.size() > kMaxCertificate) return false;
  }
  if (count == 1 || padding > 2) return false;
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return true;
}

}  // namespace

bool ReadCertificate(const std::string& bytes, std::string& der) {
  der.clear();
  if (IsCertificateDer(bytes)) {
    der = bytes;
    return true;
  }
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  size_t from = bytes.find(begin);
  if (from == std::string::npos) return false;
  from += begin.size();
  size_t to = bytes.find(end, from);
  if (to == std::string::npos) return false;
  std::string decoded;
  if (!DecodeBase64(bytes.substr(from, to - from), decoded) || !IsCertificateDer(decoded)) return false;
  der = decoded;
  return true;
}

}  // namespace lumetra::platform::capicom
