// The SBR decoder of one AAC element: reads the element's SBR payload of the frame, decodes
// it and replaces the core samples in the frame buffer by the SBR output at twice the rate
// (the core rate in down-sampled mode). Complex (high-quality) processing only.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/PsDecoder.h"
#include "dec.aacv2/dedududiziz/Qmf.h"
#include "dec.aacv2/dedududiziz/SbrBitstream.h"
#include "dec.aacv2/dedududiziz/SbrEnvelope.h"
#include "dec.aacv2/dedududiziz/SbrFreqTables.h"
#include "dec.aacv2/dedududiziz/SbrHfGen.h"

namespace aacdec {

// The configuration words the decoder core holds and each SBR decoder copies at creation.
// Word 1 HF adjustment on, 3 inverse-filtering override (4 none), 4 lowest source band,
// 6 CRC check also for type 13, 7 and 8 synthesis gains, 10 HF generator rate x 20, 12 fixed
// chirp factor, 13 low-power switch, 14 down-sampled SBR, 15 PS upmix allowed.
struct SbrConfig {
  float words[17];
};
void SbrConfigSetPsUpmix(SbrConfig& config, int32_t value);

// One SBR extension payload as taken from a fill element.
struct SbrPayload {
  int32_t type = 0;  // 13 EXT_SBR_DATA, 14 EXT_SBR_DATA_CRC
  int32_t byteCount = 0;
  int32_t storedCount = 0;  // 1 when a payload is stored for this frame
  int32_t kind = 0;         // 0 single channel, 2 channel pair
  uint8_t bytes[1024] = {};
};

constexpr int kSbrHistorySamples = 288;
constexpr int kSbrQmfRows = 40;
constexpr int kSbrHfAdjOffset = 2;  // t_HFAdj

struct SbrChannel {
  int32_t coreFrameLength = 1024;
  int32_t outputFrameLength = 2048;
  int32_t coreRate = 0, outputRate = 0;
  int32_t upsampling = 2;
  int32_t d = 1;  // 2 in down-sampled mode
  bool hfAdjust = true;
  int32_t invfOverride = 4;
  int32_t slots = 32;
  int32_t historySlots = 8;
  bool tablesValid = true;
  QmfBank* analysis = nullptr;
  QmfBank* synthesis = nullptr;
  SbrFreqTables tables;
  SbrHfGenerator generator;
  alignas(16) float input[kSbrHistorySamples + 1024] = {};
  alignas(16) float qmfRe[kSbrQmfRows][64] = {};
  alignas(16) float qmfIm[kSbrQmfRows][64] = {};
  float* rowsRe[kSbrQmfRows] = {};
  float* rowsIm[kSbrQmfRows] = {};

  SbrChannel() = default;
  SbrChannel(const SbrChannel&) = delete;
  SbrChannel& operator=(const SbrChannel&) = delete;
  ~SbrChannel();
};

struct SbrDecoder {
  SbrConfig config{};
  int32_t state = 0;  // 0 no valid header and tables yet, 1 header read and tables valid
  struct Slot {
    int32_t coreRate = 0;
    int32_t coreFrameLength = 1024;
    SbrFrameData data;
    SbrPrevFrameData prev;
    SbrChannel* channel = nullptr;
  } slots[2];
  SbrHeader header;
  PsDecoder* ps = nullptr;  // owned; runs once a payload of a single channel has carried ps_data()

  SbrDecoder() = default;
  SbrDecoder(const SbrDecoder&) = delete;
  SbrDecoder& operator=(const SbrDecoder&) = delete;
  ~SbrDecoder();
};

// Null for a core rate outside 8000 .. 48000 Hz, a frame length that does not give 1024 or
// 2048 output samples, or when memory runs out.
SbrDecoder* SbrDecCreate(int32_t coreRate, int32_t coreFrameLength, const SbrConfig& config);
void SbrDecDestroy(SbrDecoder* decoder);
// Reads and decodes the payload and, with planes, replaces the element's core samples in
// planes[0] (and planes[1] for a pair) by the SBR output, both planes written where the output
// is stereo. 0, 12 or 14.
int32_t SbrDecApply(SbrDecoder& decoder, const SbrPayload& payload, float* const* planes);
int32_t SbrDecParse(SbrDecoder& decoder, const SbrPayload& payload);
int32_t SbrDecOutputChannels(const SbrDecoder& decoder, int32_t elementChannels);
float SbrDecRateRatio(const SbrDecoder& decoder);
int32_t SbrDecPsActive(const SbrDecoder& decoder);
// Derives the channel's tables from the header; null, or the generic error.
const ErrorRecord* SbrResetTables(SbrChannel& channel, SbrHeader& header, SbrFrameData& data);

}  // namespace aacdec
