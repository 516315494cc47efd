// SBR HF adjustment (ISO/IEC 14496-3 4.6.18.7): current energies per band, gains from the
// envelope and noise floor, the limiter and its boost, and the assembly of the high band
// with gain smoothing, the noise table and the sinusoids.
#include "dec.aacv2/dedududiziz/SbrHfAdjust.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "dec.aacv2/dedududiziz/LaneVectors.h"
#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {

namespace {

// bs_limiter_gains in the energy domain (4.6.18.7.3, Table 4.157)
constexpr float kLimiterGains[4] = {0.5011932f, 1.0f, 1.9952693f, 1e20f};
// the weight of the previous gain in the first four slots of an envelope (h_SL)
constexpr float kSmoothing[4] = {0.6666667f, 0.3651638f, 0.1469943f, 0.0318305f};
constexpr float kPhaseRe[4] = {1.0f, 0.0f, -1.0f, 0.0f};
constexpr float kPhaseIm[4] = {0.0f, 1.0f, 0.0f, -1.0f};
constexpr float kMaxGain = 1e10f;
constexpr float kMaxBoost = 2.5118864f;

// Neighbouring bands side by side in the lanes of a vector: in groups as wide as the body's
// vectors where the code says so, and where a loop runs over the bands the compiler vectorises
// it for the body's width. No vector crosses a call (GCC's note about the AVX calling convention
// does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"

LUMETRA_LANES int EnvelopeOffset(const SbrFrameData& d, int envelope) {
  int offset = 0;
  for (int e = 0; e < envelope; ++e) offset += d.freqRes[e] ? d.nHigh : d.nLow;
  return offset;
}

// The mean energy of W bands from k over the slots [first, end), the sum kept in registers.
template <int W>
LUMETRA_LANES void MeanEnergy(float* const* re, float* const* im, int k, int first, int end, float inv, float* out) {
  Lanes<W> sum{};
  for (int n = first; n < end; ++n) {
    const Lanes<W> xr = Load<W>(re[n] + k), xi = Load<W>(im[n] + k);
    sum += xr * xr + xi * xi;
  }
  Store<W>(out, sum * inv);
}

// a where mask is all ones, b where it is 0
LUMETRA_LANES float Pick(uint32_t mask, float a, float b) {
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) | (std::bit_cast<uint32_t>(b) & ~mask));
}

// The noise and sinusoid levels and the gain of `count` bands; every formula is evaluated and
// the band's one picked by masks, so that the loop vectorises.
LUMETRA_LANES void BandGains(const float* __restrict eOrig, const float* __restrict Q, const float* __restrict eCurr,
                             const uint32_t* __restrict sineOn, const uint32_t* __restrict sineBand, uint32_t transient,
                             float* __restrict noise, float* __restrict sine, float* __restrict gain, int count) {
  for (int m = 0; m < count; ++m) {
    const float e = eOrig[m], q = Q[m];
    noise[m] = e * q / (1.0f + q);
    sine[m] = Pick(sineOn[m], e / (1.0f + q), 0.0f);
    const float withSine = e * q / ((1.0f + q) * (1.0f + eCurr[m]));
    const float plain = e / ((1.0f + q) * (1.0f + eCurr[m]));
    const float inTransient = e / (1.0f + eCurr[m]);
    gain[m] = Pick(sineBand[m], withSine, Pick(transient, inTransient, plain));
  }
}

struct BandLevels {
  const float *prevGain, *gain, *prevNoise, *noise, *sine, *sign;
  const uint32_t* noiseOn;  // all ones where noise is added, else 0
};

// One slot's bands from `first`, `count` of them: the smoothed gain, the noise floor (where
// noiseOn is set) from the table run `table`, and the sinusoid at its phase.
LUMETRA_LANES void AssembleBands(float* __restrict xr, float* __restrict xi, const BandLevels& levels, int first,
                                 const float (*__restrict table)[2], float w, float phaseRe, float phaseIm, int count) {
  const float* __restrict prevGain = levels.prevGain + first;
  const float* __restrict gain = levels.gain + first;
  const float* __restrict prevNoise = levels.prevNoise + first;
  const float* __restrict noise = levels.noise + first;
  const float* __restrict sine = levels.sine + first;
  const float* __restrict sign = levels.sign + first;
  const uint32_t* __restrict noiseOn = levels.noiseOn + first;
  for (int m = 0; m < count; ++m) {
    const float g = w * prevGain[m] + (1.0f - w) * gain[m];
    const float qn = w * prevNoise[m] + (1.0f - w) * noise[m];
    const float tr = qn * table[m][0], ti = qn * table[m][1];
    // a mask rather than a branch, so that the loop vectorises
    const float nr = std::bit_cast<float>(std::bit_cast<uint32_t>(tr) & noiseOn[m]);
    const float ni = std::bit_cast<float>(std::bit_cast<uint32_t>(ti) & noiseOn[m]);
    xr[m] = g * xr[m] + nr + sine[m] * phaseRe;
    xi[m] = g * xi[m] + ni + sine[m] * phaseIm * sign[m];
  }
}

template <int W>
LUMETRA_LANES void EstimateGainsBody(SbrFreqTables& t, const SbrHeader& h, const SbrFrameData& d, int l, int q,
                                     bool transient, float* const* re, float* const* im, int first, int end) {
  const int kx = t.kx, M = t.M;
  const float inv = 1.0f / static_cast<float>(end - first > 0 ? end - first : 1);
  // the bands in groups, each through all slots
  int band = 0;
  for (; band + W <= M; band += W) MeanEnergy<W>(re, im, kx + band, first, end, inv, t.eCurr + band);
  if constexpr (W > 4)
    for (; band + 4 <= M; band += 4) MeanEnergy<4>(re, im, kx + band, first, end, inv, t.eCurr + band);
  for (; band < M; ++band) MeanEnergy<1>(re, im, kx + band, first, end, inv, t.eCurr + band);
  const uint8_t* fres = d.freqRes[l] ? t.fHigh : t.fLow;
  const int nres = d.freqRes[l] ? t.nHigh : t.nLow;
  const float* envelope = d.env + EnvelopeOffset(d, l);
  const bool late = l >= d.transient;
  // per band: the envelope's energy, the noise floor, whether a sinusoid is in the band and in
  // its envelope band; then the levels and gains of all bands at once
  float noiseFloor[48];
  uint32_t sineOn[48], sineBand[48];
  int noiseBand = 0;
  for (int j = 0; j < nres; ++j) {
    const int lo = fres[j] - kx, hi = fres[j + 1] - kx;
    if (!h.interpolFreq) {
      float sum = 0.0f;
      for (int m = lo; m < hi; ++m) sum += t.eCurr[m];
      const float mean = sum / static_cast<float>(hi - lo > 0 ? hi - lo : 1);
      for (int m = lo; m < hi; ++m) t.eCurr[m] = mean;
    }
    bool anySine = false;
    for (int m = lo; m < hi; ++m) {
      const bool on = t.sineFlags[m] && (late || t.prevSineFlags[m]);
      sineOn[m] = on ? ~0u : 0u;
      anySine = anySine || on;
    }
    for (int m = lo; m < hi; ++m) {
      while (noiseBand < t.nQ - 1 && kx + m >= t.fNoise[noiseBand + 1]) ++noiseBand;
      noiseFloor[m] = d.noise[q][noiseBand];
      t.eOrig[m] = envelope[j];
      sineBand[m] = anySine ? ~0u : 0u;
    }
  }
  // the envelope bands run from kx to k2 without gaps
  const int from = nres > 0 ? fres[0] - kx : 0;
  const int to = nres > 0 ? fres[nres] - kx : 0;
  if (to > from)
    BandGains(t.eOrig + from, noiseFloor + from, t.eCurr + from, sineOn + from, sineBand + from, transient ? ~0u : 0u,
              t.noiseLevel + from, t.sineLevel + from, t.gain + from, to - from);
  // the limiter and its boost, per limiter band
  for (int i = 0; i < t.nLimiter; ++i) {
    const int lo = t.fLimiter[i], hi = t.fLimiter[i + 1];
    float sumOrig = 0.0f, sumCurr = 0.0f;
    for (int m = lo; m < hi; ++m) {
      sumOrig += t.eOrig[m];
      sumCurr += t.eCurr[m];
    }
    float gMax = sumOrig / (sumCurr + 1e-12f) * kLimiterGains[h.limiterGains & 3];
    if (gMax > kMaxGain) gMax = kMaxGain;
    for (int m = lo; m < hi; ++m) {
      if (t.gain[m] >= gMax) {
        t.noiseLevel[m] = t.noiseLevel[m] * (gMax / t.gain[m]);
        t.gain[m] = gMax;
      }
    }
    float sumAdjusted = 0.0f;
    for (int m = lo; m < hi; ++m) {
      sumAdjusted += t.eCurr[m] * t.gain[m] + t.sineLevel[m];
      if (t.sineLevel[m] == 0.0f && !transient) sumAdjusted += t.noiseLevel[m];
    }
    float boost = sumOrig / (sumAdjusted + 1e-12f);
    if (boost > kMaxBoost) boost = kMaxBoost;
    for (int m = lo; m < hi; ++m) {
      t.gain[m] *= boost;
      t.noiseLevel[m] *= boost;
      t.sineLevel[m] *= boost;
    }
  }
  for (int m = 0; m < M; ++m) {
    t.gain[m] = std::sqrt(t.gain[m]);
    t.noiseLevel[m] = std::sqrt(t.noiseLevel[m]);
    t.sineLevel[m] = std::sqrt(t.sineLevel[m]);
  }
}

LUMETRA_LANES void AssembleHfBody(SbrFreqTables& t, const SbrHeader& h, bool transient, float* const* re,
                                  float* const* im, int first, int end) {
  const int kx = t.kx, M = t.M;
  if (t.resetPending) {
    for (int m = 0; m < M; ++m) {
      t.prevGain[m] = t.gain[m];
      t.prevNoise[m] = t.noiseLevel[m];
    }
    t.resetPending = 0;
  }
  int noise = t.noiseIndex, phase = t.phaseIndex;
  const bool smooth = h.smoothingMode == 0 && !transient;
  // the sinusoid's imaginary part alternates in sign from band to band; noise goes where no
  // sinusoid is, outside transients
  float sign[48];
  uint32_t noiseOn[48];
  for (int m = 0; m < M; ++m) {
    sign[m] = ((kx + m) & 1) ? -1.0f : 1.0f;
    noiseOn[m] = t.sineLevel[m] == 0.0f && !transient ? ~0u : 0u;
  }
  for (int n = first; n < end; ++n) {
    const int j = n - first;
    const float w = smooth && j <= 3 ? kSmoothing[j] : 0.0f;
    const BandLevels levels = {t.prevGain, t.gain, t.prevNoise, t.noiseLevel, t.sineLevel, sign, noiseOn};
    // band m takes noise entry noise + 1 + m: at most two runs of the table
    for (int m = 0; m < M;) {
      const int index = (noise + 1 + m) & 511;
      const int count = M - m < 512 - index ? M - m : 512 - index;
      AssembleBands(re[n] + kx + m, im[n] + kx + m, levels, m, kSbrNoiseTable + index, w, kPhaseRe[phase],
                    kPhaseIm[phase], count);
      m += count;
    }
    noise = (noise + M) & 511;
    phase = (phase + 1) & 3;
  }
  for (int m = 0; m < M; ++m) {
    t.prevGain[m] = t.gain[m];
    t.prevNoise[m] = t.noiseLevel[m];
  }
  t.noiseIndex = noise;
  t.phaseIndex = phase;
}

void EstimateGainsPlain(SbrFreqTables& t, const SbrHeader& h, const SbrFrameData& d, int l, int q, bool transient,
                        float* const* re, float* const* im, int first, int end) {
  EstimateGainsBody<4>(t, h, d, l, q, transient, re, im, first, end);
}
void AssembleHfPlain(SbrFreqTables& t, const SbrHeader& h, bool transient, float* const* re, float* const* im,
                     int first, int end) {
  AssembleHfBody(t, h, transient, re, im, first, end);
}

#ifdef LUMETRA_HAS_AVX2_BODIES
LUMETRA_AVX2 void EstimateGainsAvx2(SbrFreqTables& t, const SbrHeader& h, const SbrFrameData& d, int l, int q,
                                    bool transient, float* const* re, float* const* im, int first, int end) {
  EstimateGainsBody<8>(t, h, d, l, q, transient, re, im, first, end);
}
LUMETRA_AVX2 void AssembleHfAvx2(SbrFreqTables& t, const SbrHeader& h, bool transient, float* const* re,
                                 float* const* im, int first, int end) {
  AssembleHfBody(t, h, transient, re, im, first, end);
}
#endif

}  // namespace

void SbrEstimateGains(SbrFreqTables& t, const SbrHeader& h, const SbrFrameData& d, int l, int q, bool transient,
                      float* const* re, float* const* im, int first, int end, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return EstimateGainsAvx2(t, h, d, l, q, transient, re, im, first, end);
#endif
  (void)body;
  EstimateGainsPlain(t, h, d, l, q, transient, re, im, first, end);
}

void SbrAssembleHf(SbrFreqTables& t, const SbrHeader& h, bool transient, float* const* re, float* const* im, int first,
                   int end, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return AssembleHfAvx2(t, h, transient, re, im, first, end);
#endif
  (void)body;
  AssembleHfPlain(t, h, transient, re, im, first, end);
}

void SbrHfAdjust(SbrFreqTables& t, const SbrHeader& h, const SbrFrameData& d, float* const* re, float* const* im,
                 DspBody body) {
  const int kx = t.kx, M = t.M;
  // 1. sinusoid positions: the middle band of each high-resolution band
  for (int m = 0; m < 48; ++m) t.sineFlags[m] = 0;
  for (int i = 0; i < t.nHigh; ++i) {
    const int m = (t.fHigh[i] - kx) + (t.fHigh[i + 1] - t.fHigh[i]) / 2;
    if (m >= 0 && m < 48) t.sineFlags[m] = d.addHarmonic[i];
  }
  // 2. envelope by envelope
  int q = 0;
  for (int l = 0; l < d.numEnv; ++l) {
    if (q + 1 < d.numNoise && d.tE[l] == d.tQ[q + 1]) ++q;
    const bool transient = l == d.transient || l == t.prevPointer;
    const int first = t.rate * d.tE[l], end = t.rate * d.tE[l + 1];
    SbrEstimateGains(t, h, d, l, q, transient, re, im, first, end, body);
    SbrAssembleHf(t, h, transient, re, im, first, end, body);
  }
  // 3. the transient pointer and sinusoid flags the next frame refers to
  t.prevPointer = d.transient == d.numEnv ? 0 : -1;
  for (int m = 0; m < M && m < 48; ++m) t.prevSineFlags[m] = t.sineFlags[m];
}

}  // namespace aacdec
