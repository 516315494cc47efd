// Parametric stereo (ISO/IEC 14496-3 8.6.4), reduced to the 20-band configuration without
// phase parameters: index reconstruction, hybrid analysis of QMF bands 0 .. 2, decorrelation
// with transient attenuation, mixing with coefficients interpolated over each envelope, and
// hybrid synthesis.
#include "dec.aacv2/dedududiziz/PsDecoder.h"

#include <cmath>
#include <cstring>
#include <new>

namespace aacdec {

namespace {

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

// One all-pass link: out = state x q - g x in; the ring slot takes in + g x out.
inline void AllpassLink(float wr, float wi, const float* q, float g, float inr, float ini, float* slot, float& outr,
                        float& outi) {
  outr = wr * q[0] - wi * q[1] - g * inr;
  outi = wr * q[1] + wi * q[0] - g * ini;
  slot[0] = inr + g * outr;
  slot[1] = ini + g * outi;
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
  for (int j = 0; j < 23; ++j)
    for (int m = 0; m < 3; ++m)
      ps->allpassGain[j][m] = static_cast<float>(std::exp(-kLinkDelay[m] / 7.0) * (1.0 - 0.05 * j));
  FillIidGains(ps->iidGainDefault, kIidDefault, 7);
  FillIidGains(ps->iidGainFine, kIidFine, 15);
  for (int i = 0; i < 8; ++i) ps->iccAngle[i] = static_cast<float>(std::acos(kIccRho[i]) / 2.0);
  FillMixTargets(ps->mixDefault, ps->iidGainDefault, kIidDefaultOffset, ps->iccAngle);
  FillMixTargets(ps->mixFine, ps->iidGainFine, kIidFineOffset, ps->iccAngle);
  for (int k = 0; k < kPsQmfBands; ++k)
    for (int m = 0; m < 4; ++m) SetPhase(ps->qmfPhase[k][m], kPhaseQ[m], k + 0.5);
  for (int i = 0; i < kPsHybridBands; ++i)
    for (int m = 0; m < 4; ++m) SetPhase(ps->hybridPhase[i][m], kPhaseQ[m], kHybridCentre[i]);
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

using V4 = float __attribute__((vector_size(16)));

inline V4 Load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// One all-pass link on four bands at once: the same operations as AllpassLink.
inline void AllpassLink4(V4 wr, V4 wi, V4 qr, V4 qi, V4 g, V4 inr, V4 ini, float* slot, V4& outr, V4& outi) {
  outr = wr * qr - wi * qi - g * inr;
  outi = wr * qi + wi * qr - g * ini;
  Store4(slot, inr + g * outr);
  Store4(slot + 4, ini + g * outi);
}

// The all-pass path of QMF bands 3 .. 22 four bands at a time (their rings kept lane by lane):
// per band the same operations in the same order as the one-band loop of the hybrid bands.
void AllpassQmfBands(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                     float* const* rightIm) {
  for (int block = 0; block < 5; ++block) {
    const int k0 = 3 + 4 * block;
    V4 g0, g1, g2, qr[4], qi[4];
    int bin[4];
    for (int i = 0; i < 4; ++i) {
      const int k = k0 + i;
      const int j = Clamp(k - 3, 0, 22);
      g0[i] = ps.allpassGain[j][0];
      g1[i] = ps.allpassGain[j][1];
      g2[i] = ps.allpassGain[j][2];
      for (int m = 0; m < 4; ++m) {
        qr[m][i] = ps.qmfPhase[k][m][0];
        qi[m][i] = ps.qmfPhase[k][m][1];
      }
      int g = kHybridGroups;
      while (k >= kGroupBorders[g + 1]) ++g;
      bin[i] = kGroupToBin[g];
    }
    float(*ring)[2][4] = ps.qmfRing[block];
    for (int n = 0; n < ps.slots; ++n) {
      const int p = (ps.ringPos + n) & (kPsRing - 1);
      const V4 xr = Load4(leftRe[n] + k0), xi = Load4(leftIm[n] + k0);
      // the input of two slots ago, and link 0's state of three slots ago
      const V4 dr = Load4(ring[p][0]), di = Load4(ring[p][1]);
      float(*r2)[4] = ring[(p + 2) & 15];
      const V4 w0r = Load4(r2[0]), w0i = Load4(r2[1]);
      Store4(r2[0], xr);
      Store4(r2[1], xi);
      const V4 sr = dr * qr[0] - di * qi[0];
      const V4 si = dr * qi[0] + di * qr[0];
      float(*r5)[4] = ring[(p + 5) & 15];
      const V4 w1r = Load4(r5[0]), w1i = Load4(r5[1]);
      V4 y0r, y0i, y1r, y1i, y2r, y2i;
      AllpassLink4(w0r, w0i, qr[1], qi[1], g0, sr, si, r5[0], y0r, y0i);
      float(*r9)[4] = ring[(p + 9) & 15];
      const V4 w2r = Load4(r9[0]), w2i = Load4(r9[1]);
      AllpassLink4(w1r, w1i, qr[2], qi[2], g1, y0r, y0i, r9[0], y1r, y1i);
      AllpassLink4(w2r, w2i, qr[3], qi[3], g2, y1r, y1i, ring[(p + 14) & 15][0], y2r, y2i);
      const float* t = ps.transientGain[n];
      const V4 gain = {t[bin[0]], t[bin[1]], t[bin[2]], t[bin[3]]};
      Store4(rightRe[n] + k0, y2r * gain);
      Store4(rightIm[n] + k0, y2i * gain);
    }
  }
}

// The plain delay of the bands [first, end) of one group: they share their delay and their
// line position, so each slot's bands are one run of a row. The output of slot n is the input
// of `len` slots before; the line keeps the last `len` inputs.
void DelayGroup(PsDecoder& ps, int first, int end, int bin, float* const* leftRe, float* const* leftIm,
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

void PsDecDecorrelate(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                      float* const* rightIm) {
  const int slots = ps.slots;
  // 1. power per slot and bin
  std::memset(ps.power, 0, sizeof ps.power);
  for (int g = 0; g < kPsGroups; ++g) {
    int first, end;
    bool hybrid;
    PsGroupRange(g, first, end, hybrid);
    const int bin = kGroupToBin[g];
    for (int n = 0; n < slots; ++n) {
      const float* rowRe = hybrid ? ps.leftRe[n] : leftRe[n];
      const float* rowIm = hybrid ? ps.leftIm[n] : leftIm[n];
      float p = 0.0f;
      for (int k = first; k < end; ++k) p += rowRe[k] * rowRe[k] + rowIm[k] * rowIm[k];
      ps.power[n][bin] += p;
    }
  }
  // 2. transient attenuation
  constexpr float kGamma = 1.5f;
  for (int b = 0; b < kPsBins; ++b) {
    float peak = ps.decayedPeak[b], power = ps.smoothedPower[b], diff = ps.smoothedPeakDiff[b];
    for (int n = 0; n < slots; ++n) {
      const float p = ps.power[n][b];
      peak = peak * ps.peakDecay;
      if (p > peak) peak = p;
      diff += ps.smoothing * ((peak - p) - diff);
      power += ps.smoothing * (p - power);
      ps.transientGain[n][b] = power < kGamma * diff ? power / (kGamma * diff) : 1.0f;
    }
    ps.decayedPeak[b] = peak;
    ps.smoothedPower[b] = power;
    ps.smoothedPeakDiff[b] = diff;
  }
  // 3. all-pass chain or plain delay per band (the QMF bands of the all-pass path as blocks)
  AllpassQmfBands(ps, leftRe, leftIm, rightRe, rightIm);
  for (int g = 0; g < kPsGroups; ++g) {
    int first, end;
    bool hybrid;
    PsGroupRange(g, first, end, hybrid);
    const int bin = kGroupToBin[g];
    for (int k = first; k < end; ++k) {
      if (!hybrid && k < kAllpassEnd) continue;
      if (hybrid) {
        const float g0 = ps.allpassGain[0][0], g1 = ps.allpassGain[0][1], g2 = ps.allpassGain[0][2];
        const float(*phase)[2] = ps.hybridPhase[k];
        float(*ring)[2] = ps.hybridRing[k];
        for (int n = 0; n < slots; ++n) {
          const int p = (ps.ringPos + n) & (kPsRing - 1);
          const float xr = ps.leftRe[n][k];
          const float xi = ps.leftIm[n][k];
          // the input of two slots ago, and link 0's state of three slots ago
          const float dr = ring[p][0], di = ring[p][1];
          float* r2 = ring[(p + 2) & 15];
          const float w0r = r2[0], w0i = r2[1];
          r2[0] = xr;
          r2[1] = xi;
          const float sr = dr * phase[0][0] - di * phase[0][1];
          const float si = dr * phase[0][1] + di * phase[0][0];
          // the three links; each reads its state before the previous link's output replaces it
          float* r5 = ring[(p + 5) & 15];
          const float w1r = r5[0], w1i = r5[1];
          float y0r, y0i, y1r, y1i, y2r, y2i;
          AllpassLink(w0r, w0i, phase[1], g0, sr, si, r5, y0r, y0i);
          float* r9 = ring[(p + 9) & 15];
          const float w2r = r9[0], w2i = r9[1];
          AllpassLink(w1r, w1i, phase[2], g1, y0r, y0i, r9, y1r, y1i);
          AllpassLink(w2r, w2i, phase[3], g2, y1r, y1i, ring[(p + 14) & 15], y2r, y2i);
          const float gain = ps.transientGain[n][bin];
          ps.rightRe[n][k] = y2r * gain;
          ps.rightIm[n][k] = y2i * gain;
        }
      } else if (k == first) {
        DelayGroup(ps, first, end, bin, leftRe, leftIm, rightRe, rightIm);
      }
    }
  }
  // 4. the shared ring position runs on
  ps.ringPos = (ps.ringPos + slots) & (kPsRing - 1);
}

void PsDecMix(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe, float* const* rightIm) {
  const int offset = ps.fineIid ? kIidFineOffset : kIidDefaultOffset;
  const int qmfFirst = kGroupBorders[kHybridGroups];
  for (int e = 0; e < ps.numEnv; ++e) {
    const int from = ps.borders[e], to = ps.borders[e + 1];
    const int length = to - from;
    if (length <= 0) continue;
    // Per band: the start of the group's interpolation, its step and its target ([0] h11,
    // [1] h12, [2] h21, [3] h22); hybrid bands by group, QMF bands by band.
    float hybridS[kHybridGroups][4], hybridD[kHybridGroups][4], hybridT[kHybridGroups][4];
    alignas(16) float S[4][kPsQmfBands], D[4][kPsQmfBands], T[4][kPsQmfBands];
    const float inv = 1.0f / static_cast<float>(length);
    for (int g = 0; g < kPsGroups; ++g) {
      const int bin = kGroupToBin[g];
      const int iid = Clamp(ps.iid[e][bin], -offset, offset), icc = Clamp(ps.icc[e][bin], 0, 7);
      const float* t = ps.fineIid ? ps.mixFine[offset + iid][icc] : ps.mixDefault[offset + iid][icc];
      const float start[4] = {ps.h11[g], ps.h12[g], ps.h21[g], ps.h22[g]};
      float step[4];
      for (int c = 0; c < 4; ++c) step[c] = (t[c] - start[c]) * inv;
      ps.h11[g] = t[0];
      ps.h12[g] = t[1];
      ps.h21[g] = t[2];
      ps.h22[g] = t[3];
      if (g < kHybridGroups) {
        for (int c = 0; c < 4; ++c) {
          hybridS[g][c] = start[c];
          hybridD[g][c] = step[c];
          hybridT[g][c] = t[c];
        }
        continue;
      }
      for (int k = kGroupBorders[g]; k < kGroupBorders[g + 1]; ++k)
        for (int c = 0; c < 4; ++c) {
          S[c][k] = start[c];
          D[c][k] = step[c];
          T[c][k] = t[c];
        }
    }
    for (int i = 1; i <= length; ++i) {
      const int n = from + i - 1;
      const bool last = i == length;
      const float fi = static_cast<float>(i);
      for (int g = 0; g < kHybridGroups; ++g) {
        const int k = kGroupBorders[g];
        const float h11 = last ? hybridT[g][0] : hybridS[g][0] + fi * hybridD[g][0];
        const float h12 = last ? hybridT[g][1] : hybridS[g][1] + fi * hybridD[g][1];
        const float h21 = last ? hybridT[g][2] : hybridS[g][2] + fi * hybridD[g][2];
        const float h22 = last ? hybridT[g][3] : hybridS[g][3] + fi * hybridD[g][3];
        const float mr = ps.leftRe[n][k], mi = ps.leftIm[n][k], dr = ps.rightRe[n][k], di = ps.rightIm[n][k];
        ps.leftRe[n][k] = h11 * mr + h21 * dr;
        ps.leftIm[n][k] = h11 * mi + h21 * di;
        ps.rightRe[n][k] = h12 * mr + h22 * dr;
        ps.rightIm[n][k] = h12 * mi + h22 * di;
      }
      // four different rows: the band loop vectorises
      float* __restrict lr = leftRe[n];
      float* __restrict li = leftIm[n];
      float* __restrict rr = rightRe[n];
      float* __restrict ri = rightIm[n];
      for (int k = qmfFirst; k < kPsQmfBands; ++k) {
        const float h11 = last ? T[0][k] : S[0][k] + fi * D[0][k];
        const float h12 = last ? T[1][k] : S[1][k] + fi * D[1][k];
        const float h21 = last ? T[2][k] : S[2][k] + fi * D[2][k];
        const float h22 = last ? T[3][k] : S[3][k] + fi * D[3][k];
        const float mr = lr[k], mi = li[k], dr = rr[k], di = ri[k];
        lr[k] = h11 * mr + h21 * dr;
        li[k] = h11 * mi + h21 * di;
        rr[k] = h12 * mr + h22 * dr;
        ri[k] = h12 * mi + h22 * di;
      }
    }
  }
}

void PsDecApply(PsDecoder& ps, float* const* leftRe, float* const* leftIm, float* const* rightRe,
                float* const* rightIm) {
  // 1. hybrid analysis of QMF bands 0 .. 2
  HybridAnalysis(leftRe, leftIm, ps.leftRe, ps.leftIm, *ps.hybrid);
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
  PsDecDecorrelate(ps, leftRe, leftIm, rightRe, rightIm);
  PsDecMix(ps, leftRe, leftIm, rightRe, rightIm);
  // 5. bands 0 .. 2 back from the sub-subbands
  HybridSynthesis(ps.leftRe, ps.leftIm, leftRe, leftIm, *ps.hybrid);
  HybridSynthesis(ps.rightRe, ps.rightIm, rightRe, rightIm, *ps.hybrid);
}

}  // namespace aacdec
