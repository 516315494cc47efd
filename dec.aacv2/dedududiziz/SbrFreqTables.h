// SBR frequency band tables: the master, high- and low-resolution, noise-floor and limiter
// band tables and the HF generator's patches, derived from the header whenever a table field
// changes. The record also carries the per-band state of the HF adjustment.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/SbrBitstream.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

struct SbrHfGenerator;

struct SbrFreqTables {
  int32_t resetPending = 0;
  int32_t prevPointer = -1;  // the previous frame's transient envelope for the adjustment
  int32_t rate = 2;          // QMF slots per SBR time slot
  int32_t kx = 0, k2 = 0, M = 0;
  int32_t nMaster = 0, nHigh = 0, nLow = 0, nQ = 0, nLimiter = 0;
  uint8_t fMaster[49] = {};
  uint8_t fHigh[49] = {};
  uint8_t fLow[25] = {};
  uint8_t fNoise[6] = {};
  uint8_t fLimiter[13] = {};  // borders relative to kx
  int32_t noiseIndex = 0;
  int32_t phaseIndex = 0;
  // the HF adjustment's per-band values, indexed by QMF band - kx
  float prevGain[48] = {};
  float prevNoise[48] = {};
  float eOrig[48] = {};
  float eCurr[48] = {};
  float gain[48] = {};
  float noiseLevel[48] = {};
  float sineLevel[48] = {};
  uint8_t sineFlags[48] = {};
  uint8_t prevSineFlags[48] = {};
};

// Derives kx, k2, the master (when the header's master-reset word is set), high, low and noise
// tables for SBR rate fs; null, or the generic error. Writes N_Q into the header.
const ErrorRecord* SbrDeriveTables(SbrFreqTables& t, SbrHeader& header, int32_t Q, int32_t fs);
// The patches from the low band into the SBR range, the LPC band range and the noise borders.
const ErrorRecord* SbrBuildPatches(SbrHfGenerator& gen, const SbrFreqTables& t, int32_t fs, int32_t Q);
// The limiter band table from the low-resolution table and the patch borders.
const ErrorRecord* SbrBuildLimiterTable(SbrFreqTables& t, const SbrHfGenerator& gen, int32_t limiterBands);

}  // namespace aacdec
