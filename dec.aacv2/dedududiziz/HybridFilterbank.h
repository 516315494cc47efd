// The hybrid filterbank of parametric stereo: splits the lowest QMF bands into sub-subbands with
// a 13-tap filterbank along the QMF time slots, and adds them back after the stereo processing.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

constexpr int kHybridTaps = 13;
constexpr int kHybridHistory = kHybridTaps - 1;
constexpr int kHybridMaxBands = 8;
constexpr int kHybridMaxSlots = 64;
constexpr int kHybridMaxOutputs = 12;  // sub-subbands a hybrid row holds

struct HybridFilterbank {
  int32_t bands = 0;
  int32_t slots = 0;
  int32_t resolutions[kHybridMaxBands] = {};
  int32_t historyLength = kHybridHistory;
  // one band's history followed by the frame's samples
  alignas(16) float workRe[kHybridMaxSlots + kHybridHistory] = {};
  alignas(16) float workIm[kHybridMaxSlots + kHybridHistory] = {};
  float historyRe[kHybridMaxBands][kHybridHistory] = {};
  float historyIm[kHybridMaxBands][kHybridHistory] = {};
};

// bands QMF bands from band 0 up, each split into resolutions[b] (8 or 2) sub-subbands; a
// resolution other than 8 or 2, more than 8 bands, more than 64 slots or more than 12 outputs
// in all give the generic error and a null bank.
const ErrorRecord* HybridCreate(HybridFilterbank** out, int32_t slots, int32_t bands, const int32_t* resolutions);
void HybridDestroy(HybridFilterbank** bank);

// One frame. QMF rows hold 64 bands; the analysis reads rows 6 slots ahead of each frame slot
// (rows 0 .. slots + 5), so that its output for slot n is centred on QMF slot n. Hybrid rows
// hold 12 sub-subbands, band 0's first.
void HybridAnalysis(const float* const* qmfRe, const float* const* qmfIm, float (*hybridRe)[kHybridMaxOutputs],
                    float (*hybridIm)[kHybridMaxOutputs], HybridFilterbank& bank, DspBody body);
// Writes bands 0 .. bands - 1 of QMF rows 0 .. slots - 1: each the sum of its sub-subbands.
void HybridSynthesis(const float (*hybridRe)[kHybridMaxOutputs], const float (*hybridIm)[kHybridMaxOutputs],
                     float* const* qmfRe, float* const* qmfIm, const HybridFilterbank& bank, DspBody body);

// The filters alone, for checking against their defining sums: x holds the 13 samples
// x(n + 6 - k) for k = 0 .. 12 (index k), out receives the sub-subbands of slot n.
void HybridFilter8(const float* xRe, const float* xIm, float* outRe, float* outIm);
void HybridFilter2(const float* x, float* out);

// The standard's prototypes g8 and g2 (13 taps).
extern const float kHybridG8[kHybridTaps];
extern const float kHybridG2[kHybridTaps];

}  // namespace aacdec
