// Base64, CRC-32 variants, byte-order swaps and MD5 (a plain RFC 1321 implementation) for
// every deliverable of the system.
#include "shared/lumetra.math.h"

#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

namespace lumetra::math {

namespace {

// Position of a character in the RFC 4648 alphabet, or -1 for any other character.
int Base64Value(unsigned char c) {
  // The three ranges join without a gap: 'Z' gives 25, 'a' 26, 'z' 51, '0' 52 and '9' 61.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The table of the reflected IEEE 802.3 polynomial 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Pushes the eight bits of n out at the low end, applying the polynomial whenever a 1 falls
    // out. For n = 128 seven plain shifts leave 1 and the eighth step gives 0xEDB88320 itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
// Computed at compile time, so it is ready even for code that runs during static initialization.
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// RFC 1321 MD5.
class Md5 {
public:
  // Between calls buffer_ holds the count_ % 64 bytes that do not yet fill a block. With 10 bytes
  // waiting, 100 new ones give 54 to complete the block, and the remaining 46 are stored for the
  // next call.
  void Update(const unsigned char* data, size_t length) {
    size_t used = static_cast<size_t>(count_ % 64);
    count_ += length;
    if (used != 0) {
      size_t take = 64 - used < length ? 64 - used : length;
      std::memcpy(buffer_ + used, data, take);
      data += take;
      length -= take;
      // The block is still incomplete, so it must not be transformed yet.
      if (used + take < 64) return;
      Transform(buffer_);
    }
    for (; length >= 64; data += 64, length -= 64) Transform(data);
    // Any earlier remainder has been used up here, so storing starts at the front of buffer_. The
    // test for 0 also keeps a null pointer away from memcpy when empty input is hashed.
    if (length != 0) std::memcpy(buffer_, data, length);
  }

  // Pads the message, appends its length and reads out the state. This changes the state, so an
  // Md5 object serves for one digest.
  std::array<unsigned char, 16> Final() {
    // Taken before the padding, because Update raises count_ for padding bytes too.
    uint64_t bits = count_ * 8;
    static const unsigned char kPadding[64] = {0x80};
    size_t used = static_cast<size_t>(count_ % 64);
    // Fills up to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes waiting 53 are added;
    // with 60 waiting 60 are added, running into a further block. The largest case, 56 waiting,
    // uses all 64 bytes of kPadding.
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    // These 8 bytes complete the last block, so Update transforms it and leaves nothing waiting.
    Update(length, 8);
    std::array<unsigned char, 16> digest{};
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state_[i / 4] >> (8 * (i % 4)));
    return digest;
  }

private:
  // n must lie between 1 and 31, since a shift by 32 is undefined; kShift holds 4 to 23.
  static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void Transform(const unsigned char* block) {
    // The sine table and per-round shift amounts of RFC 1321, section 3.4.
    static const uint32_t kT[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    uint32_t x[16];
    // Words are assembled byte by byte, lowest first, so the result depends neither on the
    // machine's byte order nor on the alignment of block.
    for (int i = 0; i < 16; ++i)
      x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
             (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int k;
      switch (i / 16) {
        case 0:
          f = (b & c) | (~b & d);
          k = i;
          break;
        case 1:
          f = (d & b) | (~d & c);
          // Each round takes the 16 words in another order: this one begins 1, 6, 11, the next 5,
          // 8, 11 and the last 0, 7, 14.
          k = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          k = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          k = (7 * i) % 16;
          break;
      }
      // Needs the old a and b, so it is computed before the four variables move along.
      uint32_t next = b + Rotate(a + f + x[k] + kT[i], kShift[i / 16][i % 4]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    // The block's result is added to the state, not stored over it; this chains the blocks
    // together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }

  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t count_ = 0;  // bytes hashed so far
  unsigned char buffer_[64] = {};
};

std::string Md5Hex(const unsigned char* bytes, size_t length) {
  Md5 md5;
  md5.Update(bytes, length);
  std::ostringstream out;
  out << std::hex << std::setfill('0');
  // setw holds for one output only and so is repeated for each byte; the cast makes the stream
  // print a number instead of a character.
  for (unsigned char b : md5.Final()) out << std::setw(2) << static_cast<unsigned>(b);
  return out.str();
}

// Reverses the bytes in place and also returns the new value: an int16_t of 0x1234 becomes 0x3412.
// Going through memcpy lets it work on a double as well as on integers.
template <typename T>
T Reverse(T& value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

// Collects 6 bits per character and writes three bytes for every four: "TWFu" gives "Man".
// Decoding ends quietly at the first foreign character, so text with line breaks yields just its
// first line, and what was decoded up to there is returned.
std::string Base64Decode(const std::string& text) {
  std::string out;
  uint32_t group = 0;
  int have = 0;
  for (unsigned char c : text) {
    int v = Base64Value(c);
    if (v < 0) break;  // "=", white space and any other character end the walk
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      have = 0;
    }
  }
  // Two characters left over carry 12 bits, enough for one byte; three carry 18, enough for two.
  // The shift lines them up as in a full group, so "TQ==" gives "M". A single leftover character
  // holds no whole byte and is dropped.
  if (have == 2) {
    group <<= 12;
    out.push_back(static_cast<char>(group >> 16));
  } else if (have == 3) {
    group <<= 6;
    out.push_back(static_cast<char>(group >> 16));
    out.push_back(static_cast<char>(group >> 8));
  }
  return out;
}

std::string Base64Encode(const unsigned char* bytes, unsigned count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  if (bytes == nullptr) return out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((static_cast<size_t>(count) + 2) / 3 * 4);
  for (unsigned i = 0; i < count; i += 3) {
    unsigned left = count - i;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    // Missing input bytes count as zero bits in group, and the characters that would hold nothing
    // else become "=".
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

// Continues from the value in crc and stores the new one there, so data can be fed in pieces. It
// inverts nothing: the common CRC-32 needs a start of 0xFFFFFFFF and a final inversion by the
// caller. Null bytes or a length of 0 or less leave crc as it was.
uint32_t crc32(const unsigned char* bytes, int length, uint32_t& crc) {
  if (bytes == nullptr) return crc;
  uint32_t c = crc;
  for (int i = 0; i < length; ++i) c = (c >> 8) ^ kCrcTable[(c ^ bytes[i]) & 0xFF];
  crc = c;
  return c;
}

// Starts from 0 without inversion. A file that cannot be opened gives 0, as does an empty one.
uint32_t crc32_file(const std::wstring& path) {
  std::ifstream in(lumetra::str::ConvertW2UTF8(path), std::ios::binary);
  if (!in.is_open()) return 0;
  uint32_t crc = 0;
  unsigned char block[1024];
  for (;;) {
    in.read(reinterpret_cast<char*>(block), sizeof(block));
    std::streamsize got = in.gcount();
    crc32(block, static_cast<int>(got), crc);
    // A short block marks the end. For a file of exactly 2048 bytes a third read gets 0 bytes,
    // which leaves crc unchanged.
    if (got < static_cast<std::streamsize>(sizeof(block))) break;
  }
  return crc;
}

// Works bit by bit with the register shifting left, while the bits of each input byte enter lowest
// first. The result is the common CRC-32 with its four bytes in reverse order: for "123456789"
// 0x2639F4CB instead of 0xCBF43926. Null or empty input gives 0.
uint32_t crc32_ethernet(const unsigned char* bytes, int length) {
  uint32_t reg = 0xFFFFFFFFu;
  for (int i = 0; bytes != nullptr && i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      uint32_t data = (bytes[i] >> bit) & 1u;
      uint32_t out = reg >> 31;
      reg <<= 1;
      if (out != data) reg ^= 0x04C11DB7u;
    }
  }
  uint32_t result = 0;
  for (int byte = 0; byte < 4; ++byte) {
    uint32_t b = (reg >> (8 * byte)) & 0xFF;
    uint32_t r = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (b & (1u << bit)) r |= 0x80u >> bit;
    result |= r << (8 * byte);
  }
  return ~result;
}

// These overwrite their argument as well as returning it, so a second call on the same variable
// restores the old order.
int16_t endian2(int16_t& value) { return Reverse(value); }
int32_t endian4(int32_t& value) { return Reverse(value); }
uint32_t endian4(uint32_t& value) { return Reverse(value); }
double endian8(double& value) { return Reverse(value); }
int64_t endian8(int64_t& value) { return Reverse(value); }

std::string md5(const std::string& bytes) {
  return Md5Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Null or a length of 0 or less is hashed as empty input, so the caller still gets a 32-digit
// text.
std::string md5(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return Md5Hex(nullptr, 0);
  return Md5Hex(bytes, static_cast<size_t>(length));
}

// Unlike the std::string overload, this one takes a path and hashes the file's contents, not the
// characters passed. The file is held in memory whole.
std::string md5(const std::wstring& path) {
  std::vector<unsigned char> contents;
  lumetra::file::LoadFileToBinary(path, contents);
  return Md5Hex(contents.data(), contents.size());
}

}  // namespace lumetra::math
