// SBR HF adjustment: shapes the generated high band to the transmitted envelope, limits the
// gains per limiter band, and adds the noise floor and the sinusoids (complex form).
#pragma once

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/SbrBitstream.h"
#include "dec.aacv2/dedududiziz/SbrFreqTables.h"

namespace aacdec {

// re and im address the QMF rows from the HF adjustment offset (row 2 = slot 0).
void SbrHfAdjust(SbrFreqTables& t, const SbrHeader& header, const SbrFrameData& data, float* const* re,
                 float* const* im, DspBody body);

// One envelope's gains: fills t.eCurr, t.eOrig, t.gain, t.noiseLevel, t.sineLevel for the
// bands kx .. k2 - 1 from the slots [first, end) and the envelope's energies and noise levels.
void SbrEstimateGains(SbrFreqTables& t, const SbrHeader& header, const SbrFrameData& data, int envelope,
                      int noiseEnvelope, bool transient, float* const* re, float* const* im, int first, int end,
                      DspBody body);
// Applies the smoothed gains, noise and sinusoids of one envelope to its slots.
void SbrAssembleHf(SbrFreqTables& t, const SbrHeader& header, bool transient, float* const* re, float* const* im,
                   int first, int end, DspBody body);

}  // namespace aacdec
