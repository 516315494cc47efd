// Parametric stereo: turns the single QMF-domain channel of a mono SBR element that carries
// ps_data() into a left and a right channel, in a reduced form of the standard's tool: the
// 20-band hybrid configuration only, no phase parameters (IPD/OPD), one mixing rule for every
// icc_mode (34-band parameters are mapped to 20 bins, 10-band ones expanded).
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/HybridFilterbank.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

constexpr int kPsMaxEnvelopes = 5;
constexpr int kPsMaxParams = 34;
constexpr int kPsBins = 20;
constexpr int kPsGroups = 22;
constexpr int kPsHybridBands = 12;
constexpr int kPsSlots = 32;
constexpr int kPsQmfBands = 64;
constexpr int kPsRing = 16;
constexpr int kPsAllpassLanes = 32;

struct PsDecoder {
  int32_t slots = kPsSlots;
  int32_t qmfBands = kPsQmfBands;

  // What ps_data() sent (PsReadData), then what the index reconstruction made of it.
  int32_t prevIid[kPsMaxParams] = {};  // last envelope of the previous frame, as sent (before 34 -> 20)
  int32_t prevIcc[kPsMaxParams] = {};
  int32_t dataAvailable = 0;
  int32_t iidEnabled = 0, iccEnabled = 0;
  int32_t iidMode = 0, iccMode = 0;  // 0, 1, 2: 10, 20, 34 bands
  int32_t fineIid = 0;
  int32_t extEnabled = 0;
  int32_t frameClass = 0;  // 0 fixed borders, 1 variable
  int32_t numEnv = 0;
  int32_t borders[kPsMaxEnvelopes + 1] = {};
  int32_t iidDt[kPsMaxEnvelopes] = {}, iccDt[kPsMaxEnvelopes] = {};
  int32_t iid[kPsMaxEnvelopes][kPsMaxParams] = {};
  int32_t icc[kPsMaxEnvelopes][kPsMaxParams] = {};

  // Decorrelator: the 2-slot delay and the three all-pass links of a band share one ring,
  // addressed from one position for all bands; bands 23 .. 63 take plain delays. The all-pass
  // bands lie side by side in lanes, so that vectors take several at once: lanes 0 .. 11 the
  // hybrid sub-subbands (4 and 5, merged away, stay silent), lanes 12 .. 31 QMF bands 3 .. 22.
  int32_t ringPos = 0;
  alignas(32) float ring[kPsRing][2][kPsAllpassLanes] = {};    // [slot][re, im][lane]
  alignas(32) float allpassPhase[4][2][kPsAllpassLanes] = {};  // fractional delay, then the links
  alignas(32) float allpassGain[3][kPsAllpassLanes] = {};      // per link
  int32_t allpassBin[kPsAllpassLanes] = {};                    // whose transient gain applies
  float delayLine[14][2][kPsQmfBands] = {};                    // [slot of the line][re, im][band]
  int32_t delayPos[kPsQmfBands] = {};
  int32_t delayLen[kPsQmfBands] = {};
  float iidGainDefault[15] = {}, iidGainFine[31] = {};
  float iccAngle[8] = {};
  // mixing targets h11, h12, h21, h22 by IID index (ascending) and ICC index
  float mixDefault[15][8][4] = {}, mixFine[31][8][4] = {};

  alignas(16) float leftRe[kPsSlots][kHybridMaxOutputs] = {}, leftIm[kPsSlots][kHybridMaxOutputs] = {};
  alignas(16) float rightRe[kPsSlots][kHybridMaxOutputs] = {}, rightIm[kPsSlots][kHybridMaxOutputs] = {};
  HybridFilterbank* hybrid = nullptr;

  // Transient detection per bin.
  float peakDecay = 0.76592833f;
  float smoothing = 0.25f;
  float decayedPeak[kPsBins] = {}, smoothedPower[kPsBins] = {}, smoothedPeakDiff[kPsBins] = {};
  float power[kPsSlots][kPsBins] = {};
  float transientGain[kPsSlots][kPsBins] = {};

  // The mixing coefficients reached at the end of the previous envelope, per group.
  float h11[kPsGroups] = {}, h12[kPsGroups] = {}, h21[kPsGroups] = {}, h22[kPsGroups] = {};

  PsDecoder() = default;
  PsDecoder(const PsDecoder&) = delete;
  PsDecoder& operator=(const PsDecoder&) = delete;
  ~PsDecoder();
};

// Everything is allocated and every gain, phase factor and angle computed here; a failure
// gives the generic error with nothing left allocated and *out unchanged.
const ErrorRecord* PsDecCreate(PsDecoder** out, int32_t slots, int32_t qmfBands);
void PsDecDestroy(PsDecoder** ps);

// Per frame, before any QMF processing: the frame's IID and ICC indices (20 bins per envelope)
// and envelope borders from what ps_data() stored, or the previous frame's when none came.
void PsDecDecodeIndices(PsDecoder& ps);
// Per frame: the left rows (64 bands, one row per slot, bands 0 .. 2 also the 6 rows after the
// frame) hold the mono channel on entry and the left channel on return; the right rows get
// the right channel.
void PsDecApply(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe, float* const* rightIm,
                DspBody body);

// The steps alone, for tests.
void PsDecMap34To20(int32_t* values);
// The decorrelation reads the hybrid rows ps.leftRe/leftIm and QMF bands 3 .. 63 of the left
// rows, and writes the hybrid rows ps.rightRe/rightIm and the same bands of the right rows.
void PsDecDecorrelate(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                      float* const* rightIm, DspBody body);
// The mixing of the frame's envelopes, in place on the hybrid rows and QMF bands 3 .. 63.
void PsDecMix(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe, float* const* rightIm,
              DspBody body);
// Group g's QMF bands or hybrid sub-subbands [first, end), and whether they are hybrid.
void PsGroupRange(int group, int& first, int& end, bool& hybrid);
int PsGroupBin(int group);

}  // namespace aacdec
