// The CRC-16 engine of ADTS frames (generator 0x8005, initial value 0xFFFF, MSB first) and the
// bit regions of a frame that are fed into it.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/BitReader.h"

namespace aacdec {

struct CrcRegion {
  int64_t start = 0;      // bit position in the reader's data
  int64_t length = -1;    // bits; -1 while open
  int64_t minLength = 0;  // padded with zero bits up to this length
};

class CrcEngine {
public:
  CrcEngine(uint16_t generator, uint16_t topBit, uint16_t initial, int32_t width);

  void Reset() { running_ = initial_; }
  void SetExpected(uint16_t v) { expected_ = v; }
  uint16_t Expected() const { return expected_; }
  uint16_t Running() const { return running_; }

  CrcRegion Open(const BitReader& br, int64_t minLength) const { return {br.position(), -1, minLength}; }
  void Close(CrcRegion& region, const BitReader& br, int64_t maxLength) const;
  // Feeds a closed region of the data that br reads.
  void Feed(const BitReader& br, const CrcRegion& region);
  void FeedBits(uint32_t value, int bits);
  void FeedByte(uint8_t byte) {
    running_ = static_cast<uint16_t>((running_ << 8) ^ table_[((running_ >> 8) ^ byte) & 0xff]);
  }

private:
  uint16_t generator_;
  uint16_t topBit_;
  uint16_t initial_;
  int32_t width_;
  uint16_t mask_;
  uint16_t expected_ = 0;
  uint16_t running_;
  uint16_t table_[256] = {};
};

}  // namespace aacdec
