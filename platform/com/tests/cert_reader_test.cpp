// The certificate reader on DER and PEM built here: what it accepts and what it refuses whole;
// the fuzz target's check over its seed corpus; the Certificate class on files of every kind.
#include "platform/com/cert_reader.h"

#include <win/capicom.h>
#include <win/com.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using lumetra::platform::capicom::ReadCertificate;

// SEQUENCE { SEQUENCE { INTEGER n }, SEQUENCE { OID 1.2 } }: the outer shape of a certificate,
// which is not one.
std::string Der(unsigned char n) {
  return std::string("\x30\x0A\x30\x03\x02\x01", 6) + char(n) + "\x30\x03\x06\x01\x2A";
}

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
  const std::string real = lumetra::testing::ReadFile(std::string(LUMETRA_CERT_CORPUS) + "/accept-seed.der");
  ASSERT_FALSE(real.empty()) << "the corpus is missing";
  struct Row {
    const char* label;
    std::string bytes;
    bool accepted;
  } rows[] = {
      {"DER", real, true},
      {"PEM", Pem(real), true},
      {"PEM after another block",
       "-----BEGIN PUBLIC KEY-----\n" + Base64(Der(4)) + "\n-----END PUBLIC KEY-----\n" + Pem(real), true},
      {"the outer shape of a certificate, no certificate", Der(1), false},
      {"PEM of the outer shape only", Pem(Der(2)), false},
      {"empty", "", false},
      {"not a SEQUENCE", "\x31\x03\x30\x01\x00", false},
      {"outer length past the end", std::string("\x30\x20\x30\x00", 4), false},
      {"bytes after the outer element", Der(1) + "x", false},
      {"inner element not a SEQUENCE", std::string("\x30\x03\x02\x01\x01", 5), false},
      {"indefinite length", std::string("\x30\x80\x30\x00\x00\x00", 6), false},
      {"length of five bytes", std::string("\x30\x85\x00\x00\x00\x00\x05", 7), false},
      {"PEM without its end", "-----BEGIN CERTIFICATE-----\n" + Base64(Der(3)), false},
      {"PEM with a bad character", "-----BEGIN CERTIFICATE-----\n*" + Base64(Der(3)) + "\n-----END CERTIFICATE-----",
       false},
      {"PEM of something else", Pem("hello world"), false},
  };
  for (const Row& row : rows) {
    std::string der;
    EXPECT_EQ(ReadCertificate(row.bytes, der), row.accepted) << row.label;
    if (row.accepted)
      EXPECT_EQ(der, real) << row.label;
    else
      EXPECT_TRUE(der.empty()) << row.label;
  }
}

// Every seed of the fuzz corpus goes through the fuzz target's own check (it aborts on a
// violation); the seed's name says whether the reader must take it.
TEST(CertReader, TheFuzzCorpusReplays) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LUMETRA_CERT_CORPUS)) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = lumetra::testing::ReadFile(entry.path().string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string der;
    if (name.rfind("accept-", 0) == 0)
      EXPECT_TRUE(ReadCertificate(bytes, der)) << name;
    else
      EXPECT_FALSE(ReadCertificate(bytes, der)) << name;
    ++seeds;
  }
  EXPECT_GT(seeds, 0u) << "the corpus is missing";
}

class CertificateFileTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
  // Load's result on a path; the thumbprint when it loaded.
  HRESULT Load(const std::string& path, std::wstring* thumbprint = nullptr) {
    ICertificate2* certificate = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Certificate, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate2,
                                  reinterpret_cast<void**>(&certificate));
    if (FAILED(hr)) return hr;
    std::wstring wide(path.begin(), path.end());
    BSTR file = SysAllocString(wide.c_str());
    BSTR none = SysAllocString(L"");
    hr = certificate->Load(file, none, CAPICOM_KEY_STORAGE_DEFAULT, CAPICOM_CURRENT_USER_KEY);
    BSTR text = nullptr;
    if (SUCCEEDED(hr) && thumbprint && SUCCEEDED(certificate->get_Thumbprint(&text))) {
      *thumbprint = std::wstring(text, SysStringLen(text));
      SysFreeString(text);
    }
    SysFreeString(file);
    SysFreeString(none);
    certificate->Release();
    return hr;
  }
};

// The thumbprint is the SHA-1 of the DER, as openssl's fingerprint of the same certificate.
TEST_F(CertificateFileTest, ThumbprintsAreTheSha1OfTheDer) {
  const std::string corpus = LUMETRA_CERT_CORPUS;
  for (const char* seed : {"/accept-seed.der", "/accept-seed.pem"}) {
    std::wstring thumbprint;
    ASSERT_EQ(Load(corpus + seed, &thumbprint), S_OK) << seed;
    EXPECT_EQ(thumbprint, L"4AF87582A96D8AF94D9546A8ED2D577A166C9A13") << seed;
  }
}

// Only a regular file within the size limit is read at all: a pipe would hang the read, a huge
// file would be read whole before being refused.
TEST_F(CertificateFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const std::string fifo = sandbox_.Path("pipe.cer"), folder = sandbox_.Path("folder.cer"),
                    huge = sandbox_.Path("huge.cer");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(folder);
  lumetra::testing::WriteFile(huge, "");
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(lumetra::platform::capicom::kMaxCertificateFile) + 1), 0);
  EXPECT_EQ(Load(fifo), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Load(folder), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Load(sandbox_.Path("missing.cer")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Load(huge), CRYPT_E_ASN1_BADTAG);
}

}  // namespace
