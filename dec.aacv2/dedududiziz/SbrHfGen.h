// SBR HF generation: the high band of the QMF matrices built from the low band by patches,
// each source band whitened by a second-order complex linear predictor scaled by the chirp
// factors of its noise band.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/SbrBitstream.h"

namespace aacdec {

struct SbrPatch {
  int32_t sourceStart = 0, sourceEnd = 0, targetStart = 0, shift = 0, bands = 0;
};

struct SbrHfGenerator {
  int32_t slots = 32;
  int32_t rate = 2;
  int32_t sourceFloor = 1;
  float fixedChirp = 0.0f;
  int32_t bands = 64;
  SbrPatch patches[7];
  int32_t numPatches = 0;
  int32_t lpcStart = 0, lpcEnd = 0;
  int32_t targetEnd = 0;
  float chirp[5] = {};
  float prevChirp[5] = {};
  int32_t nQ = 0;
  uint8_t noiseBorders[5] = {};  // f_noise[1 .. N_Q]
};

// The covariance terms of one band over rows -2 .. slots-1 + 6 of the region (X(n - i) X*(n - j)).
struct SbrCovariance {
  float r01r, r01i, r02r, r02i, r11, r12r, r12i, r22;
};
SbrCovariance SbrAutoCorrelate(int band, int slots, float* const* re, float* const* im, DspBody body);
// The same for the bands from .. to - 1 in one pass over the slots: out[k - from] is band k's,
// equal to what SbrAutoCorrelate gives with the same body.
void SbrAutoCorrelateBands(int from, int to, int slots, float* const* re, float* const* im, SbrCovariance* out,
                           DspBody body);

// re and im address the QMF rows from the HF adjustment offset (row 2 = slot 0): rows -2 and
// -1 are valid too.
void SbrHfGenerate(float* const* re, float* const* im, int rate, SbrFrameData& data, SbrHfGenerator& gen, DspBody body);

}  // namespace aacdec
