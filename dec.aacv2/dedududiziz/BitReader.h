// BitReader: the MSB-first reader through which all AAC syntax is read. Reading past the end
// yields zero bits and makes bitsLeft() negative; it never touches memory beyond the data.
#pragma once

#include <cstdint>
#include <cstring>

namespace aacdec {

class BitReader {
public:
  BitReader() = default;
  BitReader(const uint8_t* data, int32_t size, int64_t startBit = 0) { init(data, size, startBit); }

  void init(const uint8_t* data, int32_t size, int64_t startBit = 0) {
    data_ = data;
    size_ = size < 0 ? 0 : size;
    pos_ = startBit < 0 ? 0 : startBit;
  }

  // The next n bits (0 <= n <= 32) without consuming them.
  uint32_t peek(int n) const {
    if (n == 0) return 0;
    return static_cast<uint32_t>(window() >> (64 - n));
  }
  uint32_t read(int n) {
    uint32_t v = peek(n);
    pos_ += n;
    return v;
  }
  uint32_t read1() { return read(1); }
  void skip(int64_t n) {
    if (n > 0) pos_ += n;
  }
  // Moves n bits forward from the current bit (same as skip for this reader).
  void advance(int64_t n) { skip(n); }
  // Skips so that the bits consumed since bit position start become a multiple of 8.
  void byteAlign(int64_t start = 0) {
    int64_t d = (pos_ - start) & 7;
    if (d) pos_ += 8 - d;
  }

  int64_t bitsConsumed() const { return pos_; }
  int64_t bitsLeft() const { return static_cast<int64_t>(size_) * 8 - pos_; }
  bool overrun() const { return bitsLeft() < 0; }
  int32_t nextUnreadByte() const { return static_cast<int32_t>((pos_ + 7) >> 3); }
  int64_t position() const { return pos_; }
  void setPosition(int64_t bit) { pos_ = bit < 0 ? 0 : bit; }
  const uint8_t* data() const { return data_; }
  int32_t size() const { return size_; }

  // 64 bits starting at the current bit, MSB first; bits beyond the data read as zero. At
  // least the first 57 are exact; the hot decoders take several fields out of one window.
  uint64_t window() const {
    int64_t byte = pos_ >> 3;
    int shift = static_cast<int>(pos_ & 7);
    uint64_t w;
    if (byte + 8 <= size_) {
      uint8_t b[8];
      std::memcpy(b, data_ + byte, 8);
      w = (uint64_t(b[0]) << 56) | (uint64_t(b[1]) << 48) | (uint64_t(b[2]) << 40) | (uint64_t(b[3]) << 32) |
          (uint64_t(b[4]) << 24) | (uint64_t(b[5]) << 16) | (uint64_t(b[6]) << 8) | uint64_t(b[7]);
    } else {
      w = 0;
      for (int i = 0; i < 8; ++i) {
        int64_t at = byte + i;
        uint64_t v = (at >= 0 && at < size_) ? data_[at] : 0;
        w |= v << (56 - 8 * i);
      }
    }
    // up to 7 bits of the ninth byte are lost: callers read at most 32 bits at a time
    return w << shift;
  }

private:
  const uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int64_t pos_ = 0;  // bit position of the next bit to read
};

}  // namespace aacdec
