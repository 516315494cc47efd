// Tests of the digest and encoding functions against published vectors: RFC 1321 (MD5),
// the CRC-32 check value, RFC 4648 (Base64), and the byte-order swaps.
#include "shared/lumetra.error.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.string.h"

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace math = lumetra::math;
using lumetra::testing::SandboxTest;

namespace {

// The pointer borrows the string's own storage, so it is good only while that string lives. In
// Bytes("abc") the literal first becomes a temporary std::string that lasts to the end of the full
// expression: fine as a call argument, dangling if the pointer were stored.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// crc32 updates its third argument in place and applies no start value or inversion itself, so
// both are added here. With no input the register stays 0xFFFFFFFF and its complement is 0, which
// is the "empty" row below.
uint32_t StandardCrc(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  math::crc32(Bytes(s), static_cast<int>(s.size()), crc);
  return ~crc;
}

}  // namespace

class MathFileTest : public SandboxTest {};

TEST(Md5, Rfc1321TestSuite) {
  // The input is a std::string rather than a C string so that the "embedded NUL" row keeps its
  // length of 3; as a plain literal it would end after "a".
  struct Row {
    const char* label;
    std::string input;
    const char* digest;
  } rows[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"eighty digits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"embedded NUL", std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(math::md5(row.input), row.digest) << row.label;
    EXPECT_EQ(math::md5(Bytes(row.input), static_cast<int>(row.input.size())), row.digest) << row.label << " (buffer)";
  }
}

TEST(Md5, BlockBoundariesAgreeWithLongerInputs) {
  // Lengths around the 56- and 64-byte padding edges must all give distinct, stable digests.
  std::string previous;
  // MD5 appends one 0x80 byte and an 8-byte length, then fills up to a multiple of 64. So 55 bytes
  // still fit one block (55 + 1 + 8 = 64) while 56 need a second, and 119 fit two blocks while 120
  // need a third.
  for (int length : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string text(static_cast<size_t>(length), 'x');
    std::string digest = math::md5(text);
    EXPECT_EQ(digest.size(), 32u) << length;
    EXPECT_NE(digest, previous) << length;
    EXPECT_EQ(digest, math::md5(Bytes(text), length)) << length;
    previous = digest;
  }
  // A million bytes are exactly 15625 blocks of 64, so the padding takes a block of its own after
  // a long run of full ones.
  EXPECT_EQ(math::md5(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, BufferWithNoBytesHashesAsEmpty) {
  EXPECT_EQ(math::md5(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  // A negative length counts as no bytes, even though the pointer is valid.
  EXPECT_EQ(math::md5(Bytes("abc"), -5), "d41d8cd98f00b204e9800998ecf8427e");
}

// The overload chosen by a wide path reads the file, while the std::string overload hashes the
// text it is given. Without the conversion these calls would hash the path itself.
TEST_F(MathFileTest, Md5OfFile) {
  lumetra::testing::WriteFile(sandbox_.Path("abc.bin"), "abc");
  lumetra::testing::WriteFile(sandbox_.Path("empty.bin"), "");
  EXPECT_EQ(math::md5(lumetra::str::ConvertUTF82W(sandbox_.Path("abc.bin"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(math::md5(lumetra::str::ConvertUTF82W(sandbox_.Path("empty.bin"))), "d41d8cd98f00b204e9800998ecf8427e");
  // A file that can't be opened is reported by an exception, unlike crc32_file, which returns 0
  // for it.
  EXPECT_THROW(math::md5(lumetra::str::ConvertUTF82W(sandbox_.Path("missing.bin"))), lumetra::err::CException);
}

TEST(Crc32, KnownValues) {
  struct Row {
    const char* label;
    std::string input;
    uint32_t standard;  // started from 0xFFFFFFFF and inverted
    // The same checksum with its four bytes in reverse order: 0xCBF43926 in the standard column is
    // 0x2639F4CB here.
    uint32_t ethernet;
  } rows[] = {
      {"empty", "", 0x00000000u, 0x00000000u},
      {"check value", "123456789", 0xCBF43926u, 0x2639F4CBu},
      {"a", "a", 0xE8B7BE43u, 0x43BEB7E8u},
      {"abc", "abc", 0x352441C2u, 0xC2412435u},
      {"fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x39A34F41u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StandardCrc(row.input), row.standard) << row.label;
    EXPECT_EQ(math::crc32_ethernet(Bytes(row.input), static_cast<int>(row.input.size())), row.ethernet) << row.label;
  }
}

TEST(Crc32, RawUpdateHasNoInitialValueOrInversion) {
  uint32_t crc = 0;
  // The temporary string is empty, because the literal ends at its first NUL. The one byte read is
  // the terminator that data() guarantees.
  EXPECT_EQ(math::crc32(Bytes("\0"), 1, crc), 0u);  // a zero byte from 0 stays 0
  crc = 0x12345678u;
  EXPECT_EQ(math::crc32(Bytes("abc"), 0, crc), 0x12345678u) << "length 0";
  EXPECT_EQ(math::crc32(Bytes("abc"), -1, crc), 0x12345678u) << "negative length";

  // Updates in pieces equal one update over the whole, and the result is stored too.
  std::string text = "123456789";
  uint32_t whole = 0xFFFFFFFFu;
  math::crc32(Bytes(text), 9, whole);
  uint32_t pieces = 0xFFFFFFFFu;
  // The register carries the state from "1234" on to "56789". This works only because crc32 does
  // not invert at the start or end of a call.
  math::crc32(Bytes(text), 4, pieces);
  uint32_t returned = math::crc32(Bytes(text) + 4, 5, pieces);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(returned, whole);
}

TEST_F(MathFileTest, Crc32OfFile) {
  std::string big(3000, '\0');
  // The cast keeps the low 8 bits, so the bytes step by 7 and wrap: index 36 gives 255 and index
  // 37 gives 262 - 256 = 6.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  struct Row {
    const char* label;
    std::string contents;
  } rows[] = {{"empty", ""}, {"short", "123456789"}, {"exactly one block", big.substr(0, 1024)}, {"3000 bytes", big}};
  for (const Row& row : rows) {
    std::string path = sandbox_.Path(std::string(row.label) + ".bin");
    lumetra::testing::WriteFile(path, row.contents);
    // The file checksum starts from 0 and is not inverted, so the expected value comes from the
    // raw update and not from StandardCrc.
    uint32_t expected = 0;
    math::crc32(Bytes(row.contents), static_cast<int>(row.contents.size()), expected);
    EXPECT_EQ(math::crc32_file(lumetra::str::ConvertUTF82W(path)), expected) << row.label;
  }
  // A missing file gives the same 0 as an empty one; the return value alone does not tell them
  // apart.
  EXPECT_EQ(math::crc32_file(lumetra::str::ConvertUTF82W(sandbox_.Path("missing.bin"))), 0u);
}

TEST(Base64, Decode) {
  struct Row {
    const char* label;
    std::string input;
    std::string decoded;
  } rows[] = {
      // RFC 4648, section 10.
      {"rfc empty", "", ""},
      {"rfc f", "Zg==", "f"},
      {"rfc fo", "Zm8=", "fo"},
      {"rfc foo", "Zm9v", "foo"},
      {"rfc foob", "Zm9vYg==", "foob"},
      {"rfc fooba", "Zm9vYmE=", "fooba"},
      {"rfc foobar", "Zm9vYmFy", "foobar"},
      // Padding may be left out.
      {"hello", "aGVsbG8=", "hello"},
      {"hello without padding", "aGVsbG8", "hello"},
      {"two leftover characters", "Zg", "f"},
      {"three leftover characters", "Zm8", "fo"},
      {"one leftover character gives nothing", "Zm9vY", "foo"},
      // The walk stops at "=", white space and any other character.
      {"blank stops", "aGVs bG8=", "hel"},
      {"line break stops", "Zm9v\r\nYmFy", "foo"},
      {"leading equals", "=Zm9v", ""},
      {"invalid character", "Zm9v*YmFy", "foo"},
      {"url-safe alphabet is not standard", "-_8=", ""},
      {"non-ASCII byte stops", "Zm\xC3\xA9", "f"},
      {"all bits", "+/+/", std::string("\xFB\xFF\xBF", 3)},
      {"bytes with zeros", "AAAA", std::string("\0\0\0", 3)},
  };
  // Decoding never fails: it returns the whole bytes gathered before the stop. Two leftover
  // characters hold 12 bits and give one byte, three hold 18 and give two, and a single one holds
  // only 6 and gives none.
  for (const Row& row : rows) EXPECT_EQ(math::Base64Decode(row.input), row.decoded) << row.label;
}

TEST(Base64, EncodeRoundTrips) {
  for (std::string text : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                           std::string("foobar"), std::string("\0\xff\x10", 3)}) {
    std::string encoded = math::Base64Encode(Bytes(text), static_cast<unsigned>(text.size()));
    // The encoder always pads to full groups of four, although the decoder accepts text without
    // padding.
    EXPECT_EQ(encoded.size() % 4, 0u) << encoded;
    EXPECT_EQ(math::Base64Decode(encoded), text) << encoded;
  }
  EXPECT_EQ(math::Base64Encode(Bytes("foobar"), 6), "Zm9vYmFy");
  EXPECT_EQ(math::Base64Encode(Bytes("fooba"), 5), "Zm9vYmE=");
  // A null buffer gives an empty string even when the length claims 3 bytes.
  EXPECT_EQ(math::Base64Encode(nullptr, 3), "");
}

TEST(Endian, SwapsInPlaceAndReturns) {
  int16_t s = 0x1122;
  EXPECT_EQ(math::endian2(s), 0x2211);
  EXPECT_EQ(s, 0x2211);

  uint32_t u = 0;
  // The bytes are copied in and out with memcpy so that the check is about their order in memory
  // and holds on little-endian and big-endian machines alike.
  const unsigned char in[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(&u, in, 4);
  uint32_t returned = math::endian4(u);
  unsigned char out[4];
  std::memcpy(out, &u, 4);
  EXPECT_EQ(out[0], 0x44);
  EXPECT_EQ(out[1], 0x33);
  EXPECT_EQ(out[2], 0x22);
  EXPECT_EQ(out[3], 0x11);
  EXPECT_EQ(returned, u);

  int32_t i = -2;  // ff ff ff fe -> fe ff ff ff
  EXPECT_EQ(math::endian4(i), static_cast<int32_t>(0xFEFFFFFFu));

  int64_t l = 0x0102030405060708LL;
  EXPECT_EQ(math::endian8(l), 0x0807060504030201LL);
  EXPECT_EQ(l, 0x0807060504030201LL);

  double d = 1.5;
  double swapped = math::endian8(d);
  // The swapped bits are no longer a meaningful number, so the returned value and the variable are
  // compared byte by byte. A second swap must bring back exactly 1.5.
  EXPECT_EQ(std::memcmp(&swapped, &d, sizeof d), 0);
  math::endian8(d);
  EXPECT_EQ(d, 1.5);
}
