// Bit-level reading and writing for the test tools that rewrap and extend AAC streams: plain
// MSB-first access, independent of the decoder's own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumetra::aactest {

class BitReader {
public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t bit = 0;
      if (pos_ < bits_)
        bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
      else
        overrun_ = true;
      ++pos_;
      v = (v << 1) | bit;
    }
    return v;
  }
  size_t Pos() const { return pos_; }
  bool Overrun() const { return overrun_; }

private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

class BitWriter {
public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((bits_ & 7) == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ & 7));
      ++bits_;
    }
  }
  // Pads with zero bits up to the next byte boundary counted from bit `start`.
  void Align(size_t start) {
    while ((bits_ - start) % 8 != 0) Put(0, 1);
  }
  size_t Bits() const { return bits_; }
  const std::vector<uint8_t>& Data() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

}  // namespace lumetra::aactest
