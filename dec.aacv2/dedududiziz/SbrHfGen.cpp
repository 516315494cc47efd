// SBR HF generation (ISO/IEC 14496-3 4.6.18.6): chirp factors from the inverse-filtering
// modes, covariance-method prediction coefficients per source band, and the patched copy of
// the whitened low band into the high band.
#include "dec.aacv2/dedududiziz/SbrHfGen.h"

namespace aacdec {

namespace {

// The covariance sums run over the frame's 32 slots and the 6 look-ahead slots.
constexpr int kCovarianceSlots = 38;

float NewChirp(int mode, int prevMode) {
  switch (mode) {
    case 1:
      return prevMode == 0 ? 0.6f : 0.75f;
    case 2:
      return 0.9f;
    case 3:
      return 0.98f;
    default:
      return prevMode == 1 ? 0.6f : 0.0f;
  }
}

// Two bands side by side in double precision: one vector operation serves both.
using BandPair = double __attribute__((vector_size(16)));

// y = x0 + c0 x1 + c1 x2 in complex arithmetic for `count` neighbouring bands of one slot
// (the targets of a patch never overlap its sources).
void PredictBands(float* __restrict yr, float* __restrict yi, const float* __restrict x0r, const float* __restrict x0i,
                  const float* __restrict x1r, const float* __restrict x1i, const float* __restrict x2r,
                  const float* __restrict x2i, const float* __restrict c0r, const float* __restrict c0i,
                  const float* __restrict c1r, const float* __restrict c1i, int count) {
  for (int j = 0; j < count; ++j) {
    yr[j] = x0r[j] + c0r[j] * x1r[j] - c0i[j] * x1i[j] + c1r[j] * x2r[j] - c1i[j] * x2i[j];
    yi[j] = x0i[j] + c0r[j] * x1i[j] + c0i[j] * x1r[j] + c1r[j] * x2i[j] + c1i[j] * x2r[j];
  }
}

}  // namespace

namespace {

// One slot's share of the eight sums phi01 (re, im), phi02 (re, im), phi11, phi12 (re, im),
// phi22: for one band in double, or for two bands side by side.
template <typename T>
inline void AddCovarianceTerms(T* r, T x0r, T x0i, T x1r, T x1i, T x2r, T x2i) {
  r[0] += x0r * x1r + x0i * x1i;
  r[1] += x0i * x1r - x0r * x1i;
  r[2] += x0r * x2r + x0i * x2i;
  r[3] += x0i * x2r - x0r * x2i;
  r[4] += x1r * x1r + x1i * x1i;
  r[5] += x1r * x2r + x1i * x2i;
  r[6] += x1i * x2r - x1r * x2i;
  r[7] += x2r * x2r + x2i * x2i;
}

SbrCovariance ToCovariance(const double* r) {
  return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3]),
          static_cast<float>(r[4]), static_cast<float>(r[5]), static_cast<float>(r[6]), static_cast<float>(r[7])};
}

}  // namespace

void SbrAutoCorrelateBands(int from, int to, int slots, float* const* re, float* const* im, SbrCovariance* out) {
  int k = from;
  for (; k + 2 <= to; k += 2) {
    BandPair r[8] = {};
    for (int n = 0; n < slots; ++n)
      AddCovarianceTerms<BandPair>(r, BandPair{re[n][k], re[n][k + 1]}, BandPair{im[n][k], im[n][k + 1]},
                                   BandPair{re[n - 1][k], re[n - 1][k + 1]}, BandPair{im[n - 1][k], im[n - 1][k + 1]},
                                   BandPair{re[n - 2][k], re[n - 2][k + 1]}, BandPair{im[n - 2][k], im[n - 2][k + 1]});
    for (int j = 0; j < 2; ++j) {
      double lane[8];
      for (int i = 0; i < 8; ++i) lane[i] = r[i][j];
      out[k - from + j] = ToCovariance(lane);
    }
  }
  if (k < to) out[k - from] = SbrAutoCorrelate(k, slots, re, im);
}

SbrCovariance SbrAutoCorrelate(int k, int slots, float* const* re, float* const* im) {
  // phi(i, j) = sum over n of X(n - i) X*(n - j); X(n - 1) and X(n - 2) run two slots behind
  double r[8] = {};
  for (int n = 0; n < slots; ++n)
    AddCovarianceTerms<double>(r, re[n][k], im[n][k], re[n - 1][k], im[n - 1][k], re[n - 2][k], im[n - 2][k]);
  return ToCovariance(r);
}

void SbrHfGenerate(float* const* re, float* const* im, int rate, SbrFrameData& d, SbrHfGenerator& g) {
  const int first = rate * d.tE[0];
  const int end = rate * d.tE[d.numEnv];
  // 2. chirp factors per noise band
  for (int i = 0; i < g.nQ; ++i) {
    float b;
    if (g.fixedChirp > 0.0f) {
      b = g.fixedChirp;
    } else {
      b = NewChirp(d.invfMode[i], d.prevInvfMode[i]);
      const float prev = g.prevChirp[i];
      b = b < prev ? 0.75f * b + 0.25f * prev : 0.90625f * b + 0.09375f * prev;
      if (b < 0.015625f) b = 0.0f;
      if (b > 0.99609375f) b = 0.99609375f;
    }
    g.chirp[i] = b;
  }
  // 3. the bands above the last patch stay empty
  for (int n = first; n < end; ++n)
    for (int k = g.targetEnd; k < 64; ++k) re[n][k] = im[n][k] = 0.0f;
  // 4. prediction coefficients per source band
  float a0r[64], a0i[64], a1r[64], a1i[64];
  SbrCovariance covariance[64];
  if (g.lpcStart < g.lpcEnd) SbrAutoCorrelateBands(g.lpcStart, g.lpcEnd, kCovarianceSlots, re, im, covariance);
  for (int k = g.lpcStart; k < g.lpcEnd; ++k) {
    const SbrCovariance& c = covariance[k - g.lpcStart];
    float alpha1r = 0, alpha1i = 0, alpha0r = 0, alpha0i = 0;
    const float det = c.r22 * c.r11 - 0.999999f * (c.r12r * c.r12r + c.r12i * c.r12i);
    if (det >= 1e-38f) {
      alpha1r = (c.r01r * c.r12r - c.r01i * c.r12i - c.r02r * c.r11) / det;
      alpha1i = (c.r01i * c.r12r + c.r01r * c.r12i - c.r02i * c.r11) / det;
    }
    if (c.r11 >= 1e-38f) {
      // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
      alpha0r = -(c.r01r + alpha1r * c.r12r + alpha1i * c.r12i) / c.r11;
      alpha0i = -(c.r01i + alpha1i * c.r12r - alpha1r * c.r12i) / c.r11;
    }
    if (alpha0r * alpha0r + alpha0i * alpha0i >= 16.0f || alpha1r * alpha1r + alpha1i * alpha1i >= 16.0f)
      alpha0r = alpha0i = alpha1r = alpha1i = 0.0f;
    a0r[k] = alpha0r;
    a0i[k] = alpha0i;
    a1r[k] = alpha1r;
    a1i[k] = alpha1i;
  }
  // 5. the patches, slot by slot over each patch's bands
  for (int p = 0; p < g.numPatches; ++p) {
    const SbrPatch& patch = g.patches[p];
    const int from = patch.sourceStart;
    const int to = patch.sourceEnd < 64 - patch.shift ? patch.sourceEnd : 64 - patch.shift;
    if (to <= from) continue;
    float c0r[64], c0i[64], c1r[64], c1i[64];
    int band = 0;
    for (int k = from; k < to; ++k) {
      const int t = k + patch.shift;
      while (band < g.nQ - 1 && t >= g.noiseBorders[band]) ++band;
      const float b = g.chirp[band];
      c0r[k - from] = b * a0r[k];
      c0i[k - from] = b * a0i[k];
      c1r[k - from] = b * b * a1r[k];
      c1i[k - from] = b * b * a1i[k];
    }
    for (int n = first; n < end; ++n)
      PredictBands(re[n] + from + patch.shift, im[n] + from + patch.shift, re[n] + from, im[n] + from, re[n - 1] + from,
                   im[n - 1] + from, re[n - 2] + from, im[n - 2] + from, c0r, c0i, c1r, c1i, to - from);
  }
  // 6. chirp factors and inverse-filtering modes kept for the next frame
  for (int i = 0; i < 5; ++i) {
    g.prevChirp[i] = g.chirp[i];
    d.prevInvfMode[i] = d.invfMode[i];
  }
}

}  // namespace aacdec
