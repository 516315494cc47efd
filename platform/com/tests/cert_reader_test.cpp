// The certificate reader on DER and PEM built here: what it accepts and what it refuses whole.
#include "platform/com/cert_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lumetra::platform::capicom::ReadCertificate;

// SEQUENCE { SEQUENCE { INTEGER n }, SEQUENCE { OID 1.2 } }: the outer shape of a certificate.
std::string Der(unsigned char n) { return std::string("\x30\x0A\x30\x03\x02\x01", 6) + char(n) + "\x30\x03\x06\x01\x2A"; }

std::string Base64(const std::string& bytes) {
  const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[v & 63] : '=';
  }
  return out;
}

std::string Pem(const std::string& der) {
  return "junk before\n-----BEGIN CERTIFICATE-----\n" + Base64(der) + "\n-----END CERTIFICATE-----\n";
}

TEST(CertReader, AcceptsDerAndPemAndRefusesTheRestWhole) {
  struct Row {
    const char* label;
    std::string bytes;
    bool accepted;
  } rows[] = {
      {"DER", Der(1), true},
      {"PEM", Pem(Der(2)), true},
      {"empty", "", false},
      {"not a SEQUENCE", "\x31\x03\x30\x01\x00", false},
      {"outer length past the end", std::string("\x30\x20\x30\x00", 4), false},
      {"bytes after the outer element", Der(1) + "x", false},
      {"inner element not a SEQUENCE", std::string("\x30\x03\x02\x01\x01", 5), false},
      {"indefinite length", std::string("\x30\x80\x30\x00\x00\x00", 6), false},
      {"length of five bytes", std::string("\x30\x85\x00\x00\x00\x00\x05", 7), false},
      {"PEM without its end", "-----BEGIN CERTIFICATE-----\n" + Base64(Der(3)), false},
      {"PEM with a bad character", "-----BEGIN CERTIFICATE-----\n*" + Base64(Der(3)) + "\n-----END CERTIFICATE-----", false},
      {"PEM of something else", Pem("hello world"), false},
  };
  for (const Row& row : rows) {
    std::string der;
    EXPECT_EQ(ReadCertificate(row.bytes, der), row.accepted) << row.label;
    if (row.accepted)
      EXPECT_EQ(der.substr(0, 2), std::string("\x30\x0A", 2)) << row.label;
    else
      EXPECT_TRUE(der.empty()) << row.label;
  }
}

}  // namespace
