// SBR payload reading: sbr_extension_data() with sbr_header(), the single and pair element
// data, sbr_grid(), the envelope and noise deltas and the extended data. Values are stored as
// sent; Sbr envelope decoding accumulates and dequantises them.
#pragma once

#include <cstdint>

namespace aacdec {

struct PsDecoder;

// Reads 1 to 16 bits at a time, most significant first, from a payload held in memory; never
// past its length. A read beyond the end yields a meaningless value, counts as consumed and
// leaves no bits: the payload's length check then flags the frame.
class SbrBitReader {
public:
  void Start(const uint8_t* bytes, int32_t bitCount) {
    bytes_ = bytes;
    pos_ = 0;
    consumed_ = 0;
    left_ = bitCount;
  }
  uint32_t Read(int n) {
    consumed_ += n;
    if (n > left_) {
      left_ = 0;
      return 0;
    }
    left_ -= n;
    uint32_t v = 0;
    for (int got = 0; got < n;) {
      const int inByte = 8 - (pos_ & 7);
      const int take = n - got < inByte ? n - got : inByte;
      const uint32_t byte = bytes_[pos_ >> 3];
      v = (v << take) | ((byte >> (inByte - take)) & ((1u << take) - 1));
      pos_ += take;
      got += take;
    }
    return v;
  }
  void Skip(int32_t n) {
    while (n > 0) {
      const int step = n > 16 ? 16 : static_cast<int>(n);
      Read(step);
      n -= step;
    }
  }
  int32_t consumed() const { return consumed_; }
  int32_t left() const { return left_; }

private:
  const uint8_t* bytes_ = nullptr;
  int32_t pos_ = 0;
  int32_t consumed_ = 0;
  int32_t left_ = 0;
};

// The header shared by the channels of one SBR decoder.
struct SbrHeader {
  int32_t changed = 0;
  int32_t masterReset = 0;
  int32_t frameError = 0;
  int32_t prevFrameError = 1;
  // 0 none yet, 1 single channel payloads, 2 channel pair payloads, 3 parametric stereo seen
  int32_t extensionStatus = 0;
  int32_t ampRes = 0;
  int32_t startFreq = 0;
  int32_t stopFreq = 0;
  int32_t xoverBand = 0;
  int32_t freqScale = 2;
  int32_t alterScale = 1;
  int32_t noiseBands = 2;
  int32_t numNoiseBands = 0;  // N_Q, written by the table derivation
  int32_t limiterBands = 2;
  int32_t limiterGains = 2;
  int32_t interpolFreq = 1;
  int32_t smoothingMode = 1;
};

enum SbrFrameClass : int32_t { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

constexpr int kSbrMaxEnvelopes = 5;
constexpr int kSbrMaxEnvValues = 240;
constexpr int kSbrTimeSlots = 16;

// One channel's data of one frame as read from the payload.
struct SbrFrameData {
  int32_t envelopeScale = 64;
  int32_t frameClass = kFixFix;
  int32_t numEnv = 1;  // L_E
  uint8_t tE[kSbrMaxEnvelopes + 1] = {0, kSbrTimeSlots};
  uint8_t freqRes[kSbrMaxEnvelopes] = {1};
  int32_t pointer = 0;     // bs_pointer as read
  int32_t transient = -1;  // l_A
  int32_t numNoise = 1;    // L_Q
  uint8_t tQ[3] = {0, kSbrTimeSlots};
  int32_t timeSlots = kSbrTimeSlots;
  int32_t nLow = 0, nHigh = 0, nQ = 0, nInvf = 0, resOffset = 0;
  int32_t prevLastBorder = kSbrTimeSlots;
  uint8_t dfEnv[kSbrMaxEnvelopes] = {};
  uint8_t dfNoise[2] = {};
  uint8_t invfMode[5] = {};
  uint8_t prevInvfMode[5] = {};
  int32_t coupling = 0;  // 0 none, 1 level channel, 2 balance channel
  int32_t numEnvValues = 0;
  float env[kSbrMaxEnvValues] = {};
  float noise[2][5] = {};
  uint8_t addHarmonic[48] = {};
  int32_t ampRes = 0;
};

// Reads sbr_header(); 1 when the tables must be derived again (a table field changed, or no
// valid header existed before).
int SbrReadHeader(SbrHeader& header, SbrBitReader& br, bool previousValid);
int SbrReadGrid(SbrBitReader& br, SbrFrameData& data);
void SbrCopyGrid(const SbrFrameData& left, SbrFrameData& right);
// sbr_single_channel_element() / sbr_channel_pair_element(): 1 read, 0 rejected.
int SbrReadSingle(SbrHeader& header, SbrFrameData& data, SbrBitReader& br, PsDecoder* ps = nullptr);
int SbrReadPair(SbrHeader& header, SbrFrameData& left, SbrFrameData& right, SbrBitReader& br);
int SbrHuffDecode(const int8_t (*tree)[2], SbrBitReader& br);
// Reads bs_sbr_crc_bits and checks them over the bitCount bits that follow (on a copy).
bool SbrCheckCrc(SbrBitReader& br, int32_t bitCount);
// ps_data() into the PS decoder's fields; the bits consumed (nothing read without a decoder).
int32_t PsReadData(PsDecoder* ps, SbrBitReader& br, int32_t bitsAvailable);

}  // namespace aacdec
