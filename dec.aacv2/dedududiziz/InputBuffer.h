// The input buffer of an instance and the transport layer that finds ADTS and LOAS frames in
// it, reads the ADTS header and keeps the ADTS bit-rate estimate.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/Crc.h"

namespace aacdec {

struct StreamState;

class InputBuffer {
public:
  static constexpr int32_t kCapacity = 8192;

  explicit InputBuffer(BitReader* reader);
  virtual ~InputBuffer() = default;

  int32_t Append(const uint8_t* bytes, int32_t size);
  void MarkEndOfInput() { endOfInput_ = true; }
  bool endOfInput() const { return endOfInput_; }
  // Drops every byte held (after a RAW or LATM failure, so the next fill starts afresh).
  void Discard();

  // Finds the next ADTS/LOAS frame; on success transport is 3 or 5 and crc the frame's CRC
  // engine (or null). The reader stays at the LOAS sync word or after the ADTS header.
  int32_t FindFrame(StreamState& state, int32_t& transport, CrcEngine*& crc);
  bool LoasUsesSameStreamMux() const;
  void LoasSkip();
  int32_t EndOfDataCheck() const;

  void setAdtsCrcAlways(bool v) { adtsCrcAlways_ = v; }
  int32_t currentTransport() const { return transport_; }
  // Bit position just past the current ADTS or LOAS frame, or -1.
  int64_t frameEnd() const { return frameEnd_; }
  int32_t remainingBlocks() const { return remainingBlocks_; }
  void clearRemainingBlocks() { remainingBlocks_ = 0; }
  CrcEngine& crc() { return crc_; }

private:
  int32_t NeedMore() const;
  void UpdateBitRate(StreamState& state, int32_t frameLength, int32_t fullness, int32_t blocks);

  static constexpr int32_t kStoreBytes = 2 * kCapacity;
  uint8_t store_[kStoreBytes];
  int32_t start_ = 0;  // the first valid byte: the reader's data begin there
  int32_t valid_ = 0;  // at most kCapacity
  BitReader* br_;
  bool endOfInput_ = false;
  int32_t remainingBlocks_ = 0;
  int32_t transport_ = 0;
  bool adtsCrcAlways_ = false;
  CrcEngine crc_;
  bool frameHasCrc_ = false;
  float ring_[16] = {};
  int32_t ringIndex_ = 0;
  int32_t ringCount_ = 0;
  int32_t previousFullness_ = -1;
  int32_t lastFrameLength_ = 0;
  int64_t frameEnd_ = -1;
};

}  // namespace aacdec
