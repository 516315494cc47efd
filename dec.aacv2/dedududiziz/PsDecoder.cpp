// Parametric stereo (ISO/IEC 14496-3 8.6.4), reduced to the 20-band configuration without
// phase parameters: index reconstruction, hybrid analysis of QMF bands 0 .. 2, decorrelation
// with transient attenuation, mixing with coefficients interpolated over each envelope, and
// hybrid synthesis.
#include "dec.aacv2/dedududiziz/PsDecoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "dec.aacv2/dedududiziz/LaneVectors.h"

namespace aacdec {

namespace {

// No vector crosses a call (GCC's note about the AVX calling convention does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr double kPi = 3.14159265358979323846;

// Groups 0 .. 9 are single hybrid sub-subbands, groups 10 .. 21 QMF band ranges [entry g,
// entry g + 1) (the standard's 20-band tables).
constexpr int kGroupBorders[23] = {6, 7, 0, 1, 2, 3, 9, 8, 10, 11, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
constexpr int kGroupToBin[kPsGroups] = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr int kHybridGroups = 10;
constexpr double kHybridCentre[kPsHybridBands] = {0.125,  0.375,  0.625, 0.875, 0,    0,
                                                  -0.375, -0.125, 1.75,  1.25,  2.25, 2.75};
// fractional delay, then the three all-pass links
constexpr double kPhaseQ[4] = {0.39, 0.43, 0.75, 0.347};
constexpr int kLinkDelay[3] = {3, 4, 5};
constexpr int kAllpassEnd = 23;  // QMF bands 3 .. 22 take the all-pass path
constexpr int kShortDelayBand = 35;

constexpr double kIidDefault[7] = {2, 4, 7, 10, 14, 18, 25};
constexpr double kIidFine[15] = {2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50};
constexpr double kIccRho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};
constexpr int kBandsByMode[3] = {10, 20, 34};
constexpr int kIidFineOffset = 15, kIidDefaultOffset = 7;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// c(x) = sqrt(2 / (1 + 10^(x / 10))) over the grid's negatives, 0 and positives, ascending.
void FillIidGains(float* out, const double* steps, int n) {
  for (int i = 0; i < 2 * n + 1; ++i) {
    const double x = i < n ? -steps[n - 1 - i] : i == n ? 0.0 : steps[i - n - 1];
    out[i] = static_cast<float>(std::sqrt(2.0 / (1.0 + std::pow(10.0, x / 10.0))));
  }
}

void SetPhase(float* f, double q, double x) {
  f[0] = static_cast<float>(std::cos(kPi * q * x));
  f[1] = static_cast<float>(-std::sin(kPi * q * x));
}

// One parameter row of one envelope: deltas in, indices out (20 values for 10-band data).
void DecodeRow(int32_t* v, bool enabled, int mode, int lo, int hi, bool timeDelta, const int32_t* reference) {
  // a reserved mode (kept from an earlier header while the parameter is off) sends nothing
  if (mode < 0 || mode > 2) {
    for (int b = 0; b < kPsMaxParams; ++b) v[b] = 0;
    return;
  }
  const int n = kBandsByMode[mode];
  const int stride = mode == 0 ? 2 : 1;
  if (!enabled) {
    for (int b = 0; b < n; ++b) v[b] = 0;
  } else if (!timeDelta) {
    v[0] = Clamp(v[0], lo, hi);
    for (int b = 1; b < n; ++b) v[b] = Clamp(v[b - 1] + v[b], lo, hi);
  } else {
    for (int b = 0; b < n; ++b) v[b] = Clamp(reference[b * stride] + v[b], lo, hi);
  }
  if (mode == 0)
    for (int b = 19; b >= 1; --b) v[b] = v[b / 2];
}

// The mixing targets of an IID gain pair and an ICC angle (rule Ra of the standard).
void MixTargets(float c1, float c2, float alpha, float* h) {
  const float beta = alpha * (c1 - c2) / 1.4142135f;
  h[0] = c2 * std::cos(alpha + beta);
  h[1] = c1 * std::cos(beta - alpha);
  h[2] = c2 * std::sin(alpha + beta);
  h[3] = c1 * std::sin(beta - alpha);
}

void FillMixTargets(float (*out)[8][4], const float* gains, int offset, const float* angles) {
  for (int i = -offset; i <= offset; ++i)
    for (int c = 0; c < 8; ++c) MixTargets(gains[offset + i], gains[offset - i], angles[c], out[offset + i][c]);
}

}  // namespace

void PsGroupRange(int group, int& first, int& end, bool& hybrid) {
  hybrid = group < kHybridGroups;
  if (hybrid) {
    first = kGroupBorders[group];
    end = first + 1;
  } else {
    first = kGroupBorders[group];
    end = kGroupBorders[group + 1];
  }
}

int PsGroupBin(int group) { return kGroupToBin[group]; }

PsDecoder::~PsDecoder() { HybridDestroy(&hybrid); }

const ErrorRecord* PsDecCreate(PsDecoder** out, int32_t slots, int32_t qmfBands) {
  if (slots != kPsSlots || qmfBands != kPsQmfBands) return &kGenericError;
  PsDecoder* ps = new (std::nothrow) PsDecoder();
  if (!ps) return &kGenericError;
  static constexpr int32_t kResolutions[3] = {8, 2, 2};
  if (HybridCreate(&ps->hybrid, slots, 3, kResolutions)) {
    delete ps;
    return &kGenericError;
  }
  ps->slots = slots;
  ps->qmfBands = qmfBands;
  // every table of the record is its own: nothing is shared between instances
  // the all-pass lanes: the hybrid sub-subbands at their centre frequencies, then QMF bands
  // 3 .. 22, whose link gains fall with the band
  for (int lane = 0; lane < kPsAllpassLanes; ++lane) {
    const bool hybrid = lane < kPsHybridBands;
    const int k = hybrid ? lane : lane - kPsHybridBands + 3;
    const double centre = hybrid ? kHybridCentre[lane] : k + 0.5;
    const double slope = hybrid ? 1.0 : 1.0 - 0.05 * (k - 3);
    for (int m = 0; m < 4; ++m) {
      float f[2];
      SetPhase(f, kPhaseQ[m], centre);
      ps->allpassPhase[m][0][lane] = f[0];
      ps->allpassPhase[m][1][lane] = f[1];
    }
    for (int m = 0; m < 3; ++m) ps->allpassGain[m][lane] = static_cast<float>(std::exp(-kLinkDelay[m] / 7.0) * slope);
    int g = hybrid ? 0 : kHybridGroups;
    if (hybrid)
      while (g < kHybridGroups && kGroupBorders[g] != k) ++g;
    else
      while (k >= kGroupBorders[g + 1]) ++g;
    ps->allpassBin[lane] = g < kHybridGroups || !hybrid ? kGroupToBin[g] : 0;  // 4 and 5: silent anyway
  }
  FillIidGains(ps->iidGainDefault, kIidDefault, 7);
  FillIidGains(ps->iidGainFine, kIidFine, 15);
  for (int i = 0; i < 8; ++i) ps->iccAngle[i] = static_cast<float>(std::acos(kIccRho[i]) / 2.0);
  FillMixTargets(ps->mixDefault, ps->iidGainDefault, kIidDefaultOffset, ps->iccAngle);
  FillMixTargets(ps->mixFine, ps->iidGainFine, kIidFineOffset, ps->iccAngle);
  for (int k = 0; k < kPsQmfBands; ++k) ps->delayLen[k] = k < kShortDelayBand ? 14 : 1;
  for (int g = 0; g < kPsGroups; ++g) {
    ps->h11[g] = ps->h12[g] = 1.0f;
    ps->h21[g] = ps->h22[g] = 0.0f;
  }
  *out = ps;
  return nullptr;
}

void PsDecDestroy(PsDecoder** ps) {
  if (!ps) return;
  delete *ps;
  *ps = nullptr;
}

void PsDecMap34To20(int32_t* a) {
  int32_t o[20];
  o[0] = (2 * a[0] + a[1]) / 3;
  o[1] = (a[1] + 2 * a[2]) / 3;
  o[2] = (2 * a[3] + a[4]) / 3;
  o[3] = (a[4] + 2 * a[5]) / 3;
  o[4] = (a[6] + a[7]) / 2;
  o[5] = (a[8] + a[9]) / 2;
  o[6] = a[10];
  o[7] = a[11];
  o[8] = (a[12] + a[13]) / 2;
  o[9] = (a[14] + a[15]) / 2;
  o[10] = a[16];
  o[11] = a[17];
  o[12] = a[18];
  o[13] = a[19];
  o[14] = (a[20] + a[21]) / 2;
  o[15] = (a[22] + a[23]) / 2;
  o[16] = (a[24] + a[25]) / 2;
  o[17] = (a[26] + a[27]) / 2;
  o[18] = (a[28] + a[29] + a[30] + a[31]) / 4;
  o[19] = (a[32] + a[33]) / 2;
  std::memcpy(a, o, sizeof o);
}

void PsDecDecodeIndices(PsDecoder& ps) {
  // 1. no usable ps_data(): no envelopes of its own
  if (!ps.dataAvailable) ps.numEnv = 0;
  if (ps.numEnv > kPsMaxEnvelopes) ps.numEnv = kPsMaxEnvelopes;
  // 2. deltas to indices, IID then ICC per envelope
  const int iidLimit = ps.fineIid ? kIidFineOffset : kIidDefaultOffset;
  for (int e = 0; e < ps.numEnv; ++e) {
    DecodeRow(ps.iid[e], ps.iidEnabled, ps.iidMode, -iidLimit, iidLimit, ps.iidDt[e], e ? ps.iid[e - 1] : ps.prevIid);
    DecodeRow(ps.icc[e], ps.iccEnabled, ps.iccMode, 0, 7, ps.iccDt[e], e ? ps.icc[e - 1] : ps.prevIcc);
  }
  // 3. none: one envelope holding the previous frame's indices
  const bool held = ps.numEnv == 0;
  if (held) {
    ps.numEnv = 1;
    for (int b = 0; b < kPsMaxParams; ++b) {
      ps.iid[0][b] = ps.iidEnabled ? ps.prevIid[b] : 0;
      ps.icc[0][b] = ps.iccEnabled ? ps.prevIcc[b] : 0;
    }
  }
  // 4. the last envelope is the next frame's time reference, at the resolution it was sent
  std::memcpy(ps.prevIid, ps.iid[ps.numEnv - 1], sizeof ps.prevIid);
  std::memcpy(ps.prevIcc, ps.icc[ps.numEnv - 1], sizeof ps.prevIcc);
  // 5. this frame's ps_data() is used up
  ps.dataAvailable = 0;
  // 6. envelope borders; a held frame is one envelope over the whole frame
  const int slots = ps.slots;
  ps.borders[0] = 0;
  if (held || ps.frameClass == 0) {
    for (int e = 1; e < ps.numEnv; ++e)
      ps.borders[e] = static_cast<int32_t>(static_cast<unsigned>(slots * e) / static_cast<unsigned>(ps.numEnv));
    ps.borders[ps.numEnv] = slots;
  } else {
    if (ps.borders[ps.numEnv] < slots) {
      if (ps.numEnv < kPsMaxEnvelopes) {
        std::memcpy(ps.iid[ps.numEnv], ps.iid[ps.numEnv - 1], sizeof ps.iid[0]);
        std::memcpy(ps.icc[ps.numEnv], ps.icc[ps.numEnv - 1], sizeof ps.icc[0]);
        ++ps.numEnv;
      }
      ps.borders[ps.numEnv] = slots;
    }
    if (ps.borders[ps.numEnv] > slots) ps.borders[ps.numEnv] = slots;
    for (int e = 1; e < ps.numEnv; ++e) {
      const int limit = slots - (ps.numEnv - e);
      if (ps.borders[e] > limit)
        ps.borders[e] = limit;
      else if (ps.borders[e] < ps.borders[e - 1] + 1)
        ps.borders[e] = ps.borders[e - 1] + 1;
    }
  }
  // 7. 34-band parameters onto the 20 bins
  for (int e = 0; e < ps.numEnv; ++e) {
    if (ps.iidMode == 2) PsDecMap34To20(ps.iid[e]);
    if (ps.iccMode == 2) PsDecMap34To20(ps.icc[e]);
  }
}

namespace {

// The routines' bodies, written once for vectors of W lanes (see LaneVectors.h).

// One all-pass link on W lanes: out = state x q - g x in; the ring slot takes in + g x out.
template <int W>
LUMETRA_LANES void AllpassLink(Lanes<W> wr, Lanes<W> wi, const float* qr, const float* qi, Lanes<W> g, Lanes<W> inr,
                               Lanes<W> ini, float* slotRe, float* slotIm, Lanes<W>& outr, Lanes<W>& outi) {
  const Lanes<W> cr = Load<W>(qr), ci = Load<W>(qi);
  outr = wr * cr - wi * ci - g * inr;
  outi = wr * ci + wi * cr - g * ini;
  Store<W>(slotRe, inr + g * outr);
  Store<W>(slotIm, ini + g * outi);
}

// The all-pass chain of W lanes from `lane` over the frame's slots: in[n] + at and out[n] + at
// are the lanes' input and output in slot n, laneGain[n] their transient gains.
template <int W>
LUMETRA_LANES void AllpassLanes(PsDecoder& ps, int lane, const float* const* inRe, const float* const* inIm,
                                float* const* outRe, float* const* outIm, int at,
                                const float (*laneGain)[kPsAllpassLanes]) {
  const Lanes<W> g0 = Load<W>(ps.allpassGain[0] + lane), g1 = Load<W>(ps.allpassGain[1] + lane),
                 g2 = Load<W>(ps.allpassGain[2] + lane);
  const float(*q1)[kPsAllpassLanes] = ps.allpassPhase[1];
  const float(*q2)[kPsAllpassLanes] = ps.allpassPhase[2];
  const float(*q3)[kPsAllpassLanes] = ps.allpassPhase[3];
  const Lanes<W> fr = Load<W>(ps.allpassPhase[0][0] + lane), fi = Load<W>(ps.allpassPhase[0][1] + lane);
  for (int n = 0; n < ps.slots; ++n) {
    const int p = (ps.ringPos + n) & (kPsRing - 1);
    float(*ring)[2][kPsAllpassLanes] = ps.ring;
    const Lanes<W> xr = Load<W>(inRe[n] + at), xi = Load<W>(inIm[n] + at);
    // the input of two slots ago, and link 0's state of three slots ago
    const Lanes<W> dr = Load<W>(ring[p][0] + lane), di = Load<W>(ring[p][1] + lane);
    float(*r2)[kPsAllpassLanes] = ring[(p + 2) & 15];
    const Lanes<W> w0r = Load<W>(r2[0] + lane), w0i = Load<W>(r2[1] + lane);
    Store<W>(r2[0] + lane, xr);
    Store<W>(r2[1] + lane, xi);
    const Lanes<W> sr = dr * fr - di * fi;
    const Lanes<W> si = dr * fi + di * fr;
    // the three links; each reads its state before the previous link's output replaces it
    float(*r5)[kPsAllpassLanes] = ring[(p + 5) & 15];
    const Lanes<W> w1r = Load<W>(r5[0] + lane), w1i = Load<W>(r5[1] + lane);
    Lanes<W> y0r, y0i, y1r, y1i, y2r, y2i;
    AllpassLink<W>(w0r, w0i, q1[0] + lane, q1[1] + lane, g0, sr, si, r5[0] + lane, r5[1] + lane, y0r, y0i);
    float(*r9)[kPsAllpassLanes] = ring[(p + 9) & 15];
    const Lanes<W> w2r = Load<W>(r9[0] + lane), w2i = Load<W>(r9[1] + lane);
    AllpassLink<W>(w1r, w1i, q2[0] + lane, q2[1] + lane, g1, y0r, y0i, r9[0] + lane, r9[1] + lane, y1r, y1i);
    float(*r14)[kPsAllpassLanes] = ring[(p + 14) & 15];
    AllpassLink<W>(w2r, w2i, q3[0] + lane, q3[1] + lane, g2, y1r, y1i, r14[0] + lane, r14[1] + lane, y2r, y2i);
    const Lanes<W> gain = Load<W>(laneGain[n] + lane);
    Store<W>(outRe[n] + at, y2r * gain);
    Store<W>(outIm[n] + at, y2i * gain);
  }
}

// `count` lanes from `lane` in groups of W, then of four (every run here is a multiple of four).
template <int W>
LUMETRA_LANES void AllpassRun(PsDecoder& ps, int lane, int count, const float* const* inRe, const float* const* inIm,
                              float* const* outRe, float* const* outIm, int at,
                              const float (*laneGain)[kPsAllpassLanes]) {
  int i = 0;
  for (; i + W <= count; i += W) AllpassLanes<W>(ps, lane + i, inRe, inIm, outRe, outIm, at + i, laneGain);
  if constexpr (W > 4)
    for (; i + 4 <= count; i += 4) AllpassLanes<4>(ps, lane + i, inRe, inIm, outRe, outIm, at + i, laneGain);
}

// The plain delay of the bands [first, end) of one group: they share their delay and their
// line position, so each slot's bands are one run of a row. The output of slot n is the input
// of `len` slots before; the line keeps the last `len` inputs.
LUMETRA_LANES void DelayGroup(PsDecoder& ps, int first, int end, int bin, float* const* leftRe, float* const* leftIm,
                              float* const* rightRe, float* const* rightIm) {
  const int slots = ps.slots;
  const int len = ps.delayLen[first], pos = ps.delayPos[first];
  for (int n = 0; n < slots; ++n) {
    const float gain = ps.transientGain[n][bin];
    const int at = (pos + n) % len;
    const float* __restrict sr = n < len ? ps.delayLine[at][0] : leftRe[n - len];
    const float* __restrict si = n < len ? ps.delayLine[at][1] : leftIm[n - len];
    float* __restrict dr = rightRe[n];
    float* __restrict di = rightIm[n];
    for (int k = first; k < end; ++k) {
      dr[k] = sr[k] * gain;
      di[k] = si[k] * gain;
    }
  }
  for (int n = slots > len ? slots - len : 0; n < slots; ++n) {
    const int at = (pos + n) % len;
    std::memcpy(ps.delayLine[at][0] + first, leftRe[n] + first, sizeof(float) * static_cast<size_t>(end - first));
    std::memcpy(ps.delayLine[at][1] + first, leftIm[n] + first, sizeof(float) * static_cast<size_t>(end - first));
  }
  for (int k = first; k < end; ++k) ps.delayPos[k] = (pos + slots) % len;
}

// x[0] + .. + x[count - 1]: W partial sums (and four more where they fit), then the rest one
// by one.
template <int W>
LUMETRA_LANES float SumBands(const float* x, int count) {
  Lanes<W> partial{};
  int k = 0;
  for (; k + W <= count; k += W) partial += Load<W>(x + k);
  if constexpr (W > 4)
    if (k + 4 <= count) {
      partial += __builtin_shufflevector(Load<4>(x + k), Lanes<4>{}, 0, 1, 2, 3, 4, 5, 6, 7);
      k += 4;
    }
  float sum = LaneSum(partial);
  for (; k < count; ++k) sum += x[k];
  return sum;
}

// The transient attenuation of W bins from b: the decayed peak and the smoothed power and peak
// difference run through the frame's slots in registers.
template <int W>
LUMETRA_LANES void TransientGains(PsDecoder& ps, int b) {
  const Lanes<W> decay = Splat<W>(ps.peakDecay), a = Splat<W>(ps.smoothing), gamma = Splat<W>(1.5f),
                 one = Splat<W>(1.0f);
  Lanes<W> peak = Load<W>(ps.decayedPeak + b), power = Load<W>(ps.smoothedPower + b),
           diff = Load<W>(ps.smoothedPeakDiff + b);
  for (int n = 0; n < ps.slots; ++n) {
    const Lanes<W> p = Load<W>(ps.power[n] + b);
    peak = peak * decay;
    peak = p > peak ? p : peak;
    diff += a * ((peak - p) - diff);
    power += a * (p - power);
    const Lanes<W> limit = gamma * diff;
    Store<W>(ps.transientGain[n] + b, power < limit ? power / limit : one);
  }
  Store<W>(ps.decayedPeak + b, peak);
  Store<W>(ps.smoothedPower + b, power);
  Store<W>(ps.smoothedPeakDiff + b, diff);
}

template <int W>
LUMETRA_LANES void DecorrelateBody(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                                   float* const* rightIm) {
  const int slots = ps.slots;
  // 1. power per slot and bin: each band's power, then the groups' sums
  for (int n = 0; n < slots; ++n) {
    float hybrid[kPsHybridBands], band[kPsQmfBands];
    const float* __restrict hr = ps.leftRe[n];
    const float* __restrict hi = ps.leftIm[n];
    for (int k = 0; k < kPsHybridBands; ++k) hybrid[k] = hr[k] * hr[k] + hi[k] * hi[k];
    const float* __restrict xr = leftRe[n];
    const float* __restrict xi = leftIm[n];
    for (int k = 3; k < kPsQmfBands; ++k) band[k] = xr[k] * xr[k] + xi[k] * xi[k];
    float* power = ps.power[n];
    for (int b = 0; b < kPsBins; ++b) power[b] = 0.0f;
    for (int g = 0; g < kHybridGroups; ++g) power[kGroupToBin[g]] += hybrid[kGroupBorders[g]];
      // unrolled, so that each group's sum is laid out for its width
#pragma GCC unroll 12
    for (int g = kHybridGroups; g < kPsGroups; ++g)
      power[kGroupToBin[g]] = SumBands<W>(band + kGroupBorders[g], kGroupBorders[g + 1] - kGroupBorders[g]);
  }
  // 2. transient attenuation, the bins side by side
  int b = 0;
  for (; b + W <= kPsBins; b += W) TransientGains<W>(ps, b);
  if constexpr (W > 4)
    for (; b + 4 <= kPsBins; b += 4) TransientGains<4>(ps, b);
  // 3. the all-pass lanes: hybrid sub-subbands, then QMF bands 3 .. 22
  alignas(32) float laneGain[kPsSlots][kPsAllpassLanes];
  for (int n = 0; n < slots; ++n)
    for (int lane = 0; lane < kPsAllpassLanes; ++lane) laneGain[n][lane] = ps.transientGain[n][ps.allpassBin[lane]];
  const float *hybridInRe[kPsSlots], *hybridInIm[kPsSlots];
  float *hybridOutRe[kPsSlots], *hybridOutIm[kPsSlots];
  for (int n = 0; n < slots; ++n) {
    hybridInRe[n] = ps.leftRe[n];
    hybridInIm[n] = ps.leftIm[n];
    hybridOutRe[n] = ps.rightRe[n];
    hybridOutIm[n] = ps.rightIm[n];
  }
  AllpassRun<W>(ps, 0, kPsHybridBands, hybridInRe, hybridInIm, hybridOutRe, hybridOutIm, 0, laneGain);
  AllpassRun<W>(ps, kPsHybridBands, kAllpassEnd - 3, leftRe, leftIm, rightRe, rightIm, 3, laneGain);
  //    and the plain delays above (unrolled: each group's run of bands has its fixed width)
#pragma GCC unroll 12
  for (int g = kHybridGroups; g < kPsGroups; ++g)
    if (kGroupBorders[g] >= kAllpassEnd)
      DelayGroup(ps, kGroupBorders[g], kGroupBorders[g + 1], kGroupToBin[g], leftRe, leftIm, rightRe, rightIm);
  // 4. the shared ring position runs on
  ps.ringPos = (ps.ringPos + slots) & (kPsRing - 1);
}

// Per band of a row (hybrid rows: by sub-subband; QMF rows: by band): the start of its group's
// interpolation, its step and its target ([0] h11, [1] h12, [2] h21, [3] h22).
struct MixRamp {
  alignas(32) float start[4][kPsQmfBands];
  alignas(32) float step[4][kPsQmfBands];
  alignas(32) float target[4][kPsQmfBands];
};

LUMETRA_LANES void MixBands(float* __restrict lr, float* __restrict li, float* __restrict rr, float* __restrict ri,
                            const MixRamp& m, int first, int end, float fi, bool last) {
  for (int k = first; k < end; ++k) {
    const float h11 = last ? m.target[0][k] : m.start[0][k] + fi * m.step[0][k];
    const float h12 = last ? m.target[1][k] : m.start[1][k] + fi * m.step[1][k];
    const float h21 = last ? m.target[2][k] : m.start[2][k] + fi * m.step[2][k];
    const float h22 = last ? m.target[3][k] : m.start[3][k] + fi * m.step[3][k];
    const float mr = lr[k], mi = li[k], dr = rr[k], di = ri[k];
    lr[k] = h11 * mr + h21 * dr;
    li[k] = h11 * mi + h21 * di;
    rr[k] = h12 * mr + h22 * dr;
    ri[k] = h12 * mi + h22 * di;
  }
}

LUMETRA_LANES void MixBody(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                           float* const* rightIm) {
  const int offset = ps.fineIid ? kIidFineOffset : kIidDefaultOffset;
  const int qmfFirst = kGroupBorders[kHybridGroups];
  // the merged sub-subbands 4 and 5 keep all four coefficients 0: they stay silent
  MixRamp hybrid = {}, qmf;
  for (int e = 0; e < ps.numEnv; ++e) {
    const int from = ps.borders[e], to = ps.borders[e + 1];
    const int length = to - from;
    if (length <= 0) continue;
    const float inv = 1.0f / static_cast<float>(length);
    for (int g = 0; g < kPsGroups; ++g) {
      const int bin = kGroupToBin[g];
      const int iid = Clamp(ps.iid[e][bin], -offset, offset), icc = Clamp(ps.icc[e][bin], 0, 7);
      const float* t = ps.fineIid ? ps.mixFine[offset + iid][icc] : ps.mixDefault[offset + iid][icc];
      const float start[4] = {ps.h11[g], ps.h12[g], ps.h21[g], ps.h22[g]};
      ps.h11[g] = t[0];
      ps.h12[g] = t[1];
      ps.h21[g] = t[2];
      ps.h22[g] = t[3];
      MixRamp& ramp = g < kHybridGroups ? hybrid : qmf;
      const int first = kGroupBorders[g], end = g < kHybridGroups ? first + 1 : kGroupBorders[g + 1];
      for (int c = 0; c < 4; ++c) {
        const float step = (t[c] - start[c]) * inv;
        for (int k = first; k < end; ++k) {
          ramp.start[c][k] = start[c];
          ramp.step[c][k] = step;
          ramp.target[c][k] = t[c];
        }
      }
    }
    for (int i = 1; i <= length; ++i) {
      const int n = from + i - 1;
      const bool last = i == length;
      const float fi = static_cast<float>(i);
      MixBands(ps.leftRe[n], ps.leftIm[n], ps.rightRe[n], ps.rightIm[n], hybrid, 0, kPsHybridBands, fi, last);
      MixBands(leftRe[n], leftIm[n], rightRe[n], rightIm[n], qmf, qmfFirst, kPsQmfBands, fi, last);
    }
  }
}

void DecorrelatePlain(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                      float* const* rightIm) {
  DecorrelateBody<4>(ps, leftRe, leftIm, rightRe, rightIm);
}
void MixPlain(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe, float* const* rightIm) {
  MixBody(ps, leftRe, leftIm, rightRe, rightIm);
}

#ifdef LUMETRA_HAS_AVX2_BODIES
LUMETRA_AVX2 void DecorrelateAvx2(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                                  float* const* rightIm) {
  DecorrelateBody<8>(ps, leftRe, leftIm, rightRe, rightIm);
}
LUMETRA_AVX2 void MixAvx2(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                          float* const* rightIm) {
  MixBody(ps, leftRe, leftIm, rightRe, rightIm);
}
#endif

}  // namespace

void PsDecDecorrelate(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                      float* const* rightIm, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return DecorrelateAvx2(ps, leftRe, leftIm, rightRe, rightIm);
#endif
  (void)body;
  DecorrelatePlain(ps, leftRe, leftIm, rightRe, rightIm);
}

void PsDecMix(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe, float* const* rightIm,
              DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return MixAvx2(ps, leftRe, leftIm, rightRe, rightIm);
#endif
  (void)body;
  MixPlain(ps, leftRe, leftIm, rightRe, rightIm);
}

void PsDecApply(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe, float* const* rightIm,
                DspBody body) {
  // 1. hybrid analysis of QMF bands 0 .. 2
  HybridAnalysis(leftRe, leftIm, ps.leftRe, ps.leftIm, *ps.hybrid, body);
  // 2. the 20-band configuration merges the negative-frequency pairs of band 0
  for (int n = 0; n < ps.slots; ++n) {
    ps.leftRe[n][3] += ps.leftRe[n][4];
    ps.leftIm[n][3] += ps.leftIm[n][4];
    ps.leftRe[n][2] += ps.leftRe[n][5];
    ps.leftIm[n][2] += ps.leftIm[n][5];
    ps.leftRe[n][4] = ps.leftIm[n][4] = ps.leftRe[n][5] = ps.leftIm[n][5] = 0.0f;
    ps.rightRe[n][4] = ps.rightIm[n][4] = ps.rightRe[n][5] = ps.rightIm[n][5] = 0.0f;
  }
  // 3. and 4.
  PsDecDecorrelate(ps, leftRe, leftIm, rightRe, rightIm, body);
  PsDecMix(ps, leftRe, leftIm, rightRe, rightIm, body);
  // 5. bands 0 .. 2 back from the sub-subbands
  HybridSynthesis(ps.leftRe, ps.leftIm, leftRe, leftIm, *ps.hybrid, body);
  HybridSynthesis(ps.rightRe, ps.rightIm, rightRe, rightIm, *ps.hybrid, body);
}

}  // namespace aacdec
