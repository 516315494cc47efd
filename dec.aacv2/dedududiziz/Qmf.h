// The complex QMF banks of spectral band replication: a 32-band analysis bank that turns the
// core's time signal into subband samples, and a 64-band (32 in down-sampled mode) synthesis
// bank that turns subband samples back into time samples at twice the rate.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

struct QmfBank;
using QmfAnalysisRoutine = void (*)(const float* input, float* const* re, float* const* im, QmfBank& bank);
using QmfSynthesisRoutine = void (*)(const float* const* re, const float* const* im, float* output, QmfBank& bank);

// Which routine a bank gets at creation: Chosen is the SSE one where the bank's size has one
// and SseUsable() holds, else the generic one; the others force it (tests).
enum class QmfRoutine { Chosen, Generic, Sse };

struct QmfBank {
  int32_t bands = 32;      // M
  int32_t taps = 320;      // 640 / a
  int32_t decimation = 2;  // a = 64 / M
  int32_t slots = 32;
  int32_t lo = 0, hi = 32;  // analysis: bands that are rotated; synthesis: gain ranges
  float gainLow = -1.0f / 64, gainHigh = -1.0f / 64;
  alignas(16) float cosPre[32];
  alignas(16) float sinPre[32];
  alignas(16) float sinPost[33];
  alignas(16) float rotCos[32];
  alignas(16) float rotSin[32];
  // the window, one row of M coefficients per tap block, in the order the sums take them
  alignas(16) float window[10][64];
  alignas(16) float work[128];
  // synthesis: the last ten slots' vectors, newest first from `cursor`, with room for one
  // frame's slots in front so that the history is moved only once per frame
  // The generic synthesis keeps the pending sums of the next ten slots there instead.
  int32_t cursor = 0;
  alignas(16) float delay[1280 + 32 * 128];
  bool synthesis = false;
  // bound at creation; a bank never changes routine
  QmfAnalysisRoutine analyse = nullptr;
  QmfSynthesisRoutine synthesise = nullptr;
  bool sse = false;
  // the slots the SSE routines take at once: 4, or 8 where AVX2 runs (tests may set 4)
  int32_t lanes = 4;
};

// Analysis bank of 32 bands for rate divisor e (1, or 2 in down-sampled mode).
const ErrorRecord* QmfAnalysisCreate(QmfBank** out, int32_t a, int32_t e, int32_t coreFrameLength,
                                     QmfRoutine routine = QmfRoutine::Chosen);
// Synthesis bank of 64 / a bands; w7 and w8 are the gains of the bands below and from lo.
const ErrorRecord* QmfSynthesisCreate(QmfBank** out, int32_t a, int32_t outputFrameLength, float w7, float w8,
                                      QmfRoutine routine = QmfRoutine::Chosen);
void QmfBankDestroy(QmfBank** bank);

// One frame of slots through the bank's own routine: slot l's window starts at input + 32 l
// (the oldest of its 320 samples).
inline void QmfRunAnalysis(const float* input, float* const* re, float* const* im, QmfBank& bank) {
  bank.analyse(input, re, im, bank);
}
// One frame of slots through the bank's own routine: slot l's M output samples go to
// output + M l.
inline void QmfRunSynthesis(const float* const* re, const float* const* im, float* output, QmfBank& bank) {
  bank.synthesise(re, im, output, bank);
}

// The routines: generic (one slot at a time, scalar) and SSE (four slots at once, 32 analysis
// and 64 synthesis bands only). Their synthesis state layouts differ: a bank keeps one.
void QmfAnalyse(const float* input, float* const* re, float* const* im, QmfBank& bank);
void QmfAnalyseSse(const float* input, float* const* re, float* const* im, QmfBank& bank);
void QmfSynthesise(const float* const* re, const float* const* im, float* output, QmfBank& bank);
void QmfSynthesiseSse(const float* const* re, const float* const* im, float* output, QmfBank& bank);

// In-place forward DFT of L = 16 or 32 interleaved complex values, natural order (generic).
void ComplexFft(float* data, int L);
// The same on four arrays at once, the form the SSE routines use.
void ComplexFft4(float* const* data, int L);

}  // namespace aacdec
