// CRC engine of ADTS frames: table-driven for whole bytes, bitwise for the rest.
#include "dec.aacv2/dedududiziz/Crc.h"

namespace aacdec {

// Keeps one running remainder over the bit regions of a frame. A region is opened at the reader's
// position, closed once parsed and then fed, whole bytes through the table and leftover bits
// through the shift register. Both update the same remainder, so the order of feeding matters.
CrcEngine::CrcEngine(uint16_t generator, uint16_t topBit, uint16_t initial, int32_t width)
    : generator_(generator),
      topBit_(topBit),
      initial_(initial),
      width_(width),
      mask_(static_cast<uint16_t>(0xFFFFu >> (16 - width))),
      running_(initial) {
  // FeedByte depends on this table; FeedBits works without it.
  if (width == 16 && topBit == 0x8000) {
    for (int i = 0; i < 256; ++i) {
      uint16_t r = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b)
        r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ generator) : static_cast<uint16_t>(r << 1);
      table_[i] = r;
    }
  }
}

void CrcEngine::Close(CrcRegion& region, const BitReader& br, int64_t maxLength) const {
  int64_t len = br.position() - region.start;
  if (len < 0) len = 0;
  // With a limit of 192, a region of 300 bits read counts as 192.
  region.length = len < maxLength ? len : maxLength;
}

void CrcEngine::FeedBits(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    uint16_t bit = (value >> i) & 1;
    // Taken before the shift below pushes this bit out.
    uint16_t top = (running_ & topBit_) ? 1 : 0;
    running_ = static_cast<uint16_t>(running_ << 1);
    if (bit != top) running_ ^= generator_;
    running_ &= mask_;
  }
}

void CrcEngine::Feed(const BitReader& br, const CrcRegion& region) {
  if (region.length < 0) return;
  // A separate reader re-reads the region, leaving the caller's position alone.
  BitReader r(br.data(), br.size(), region.start);
  int64_t n = region.length;
  for (; n >= 8; n -= 8) FeedByte(static_cast<uint8_t>(r.read(8)));
  if (n > 0) FeedBits(r.read(static_cast<int>(n)), static_cast<int>(n));
  if (region.length < region.minLength) {
    int64_t pad = region.minLength - region.length;
    // zero padding continues the bit stream where the region ended
    int64_t head = (8 - (region.length & 7)) & 7;
    // Length 13 padded to 192 needs 179 zeros: 3 here, then 22 bytes.
    if (head > pad) head = pad;
    if (head > 0) {
      FeedBits(0, static_cast<int>(head));
      pad -= head;
    }
    for (; pad >= 8; pad -= 8) FeedByte(0);
    if (pad > 0) FeedBits(0, static_cast<int>(pad));
  }
}

}  // namespace aacdec
