// SBR HF generation (ISO/IEC 14496-3 4.6.18.6): chirp factors from the inverse-filtering
// modes, covariance-method prediction coefficients per source band, and the patched copy of
// the whitened low band into the high band.
#include "dec.aacv2/dedududiziz/SbrHfGen.h"

#include "dec.aacv2/dedududiziz/LaneVectors.h"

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

// Neighbouring bands side by side in the lanes of a vector: each routine runs its bands in
// groups as wide as the body's vectors, then narrower groups, then single bands. No vector
// crosses a call (GCC's note about the AVX calling convention does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"

// y(n) = x(n) + c0 x(n - 1) + c1 x(n - 2) in complex arithmetic, W bands from k, slot by slot
// with the two previous slots kept in registers; the patch moves the result up by `shift`
// (the targets of a patch never overlap any patch's sources).
template <int W>
LUMETRA_LANES void PredictBands(float* const* re, float* const* im, int k, int shift, int first, int end,
                                const float* c0r, const float* c0i, const float* c1r, const float* c1i) {
  const Lanes<W> a0r = Load<W>(c0r), a0i = Load<W>(c0i), a1r = Load<W>(c1r), a1i = Load<W>(c1i);
  Lanes<W> x2r = Load<W>(re[first - 2] + k), x2i = Load<W>(im[first - 2] + k);
  Lanes<W> x1r = Load<W>(re[first - 1] + k), x1i = Load<W>(im[first - 1] + k);
  for (int n = first; n < end; ++n) {
    const Lanes<W> x0r = Load<W>(re[n] + k), x0i = Load<W>(im[n] + k);
    Store<W>(re[n] + k + shift, x0r + a0r * x1r - a0i * x1i + a1r * x2r - a1i * x2i);
    Store<W>(im[n] + k + shift, x0i + a0r * x1i + a0i * x1r + a1r * x2i + a1i * x2r);
    x2r = x1r;
    x2i = x1i;
    x1r = x0r;
    x1i = x0i;
  }
}

// One slot's share of the eight sums phi01 (re, im), phi02 (re, im), phi11, phi12 (re, im),
// phi22: for one band in double, or for bands side by side in a vector of doubles.
template <typename T>
LUMETRA_LANES void AddCovarianceTerms(T* r, T x0r, T x0i, T x1r, T x1i, T x2r, T x2i) {
  r[0] += x0r * x1r + x0i * x1i;
  r[1] += x0i * x1r - x0r * x1i;
  r[2] += x0r * x2r + x0i * x2i;
  r[3] += x0i * x2r - x0r * x2i;
  r[4] += x1r * x1r + x1i * x1i;
  r[5] += x1r * x2r + x1i * x2i;
  r[6] += x1i * x2r - x1r * x2i;
  r[7] += x2r * x2r + x2i * x2i;
}

LUMETRA_LANES SbrCovariance ToCovariance(const double* r) {
  return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3]),
          static_cast<float>(r[4]), static_cast<float>(r[5]), static_cast<float>(r[6]), static_cast<float>(r[7])};
}

LUMETRA_LANES SbrCovariance AutoCorrelateBody(int k, int slots, float* const* re, float* const* im) {
  // phi(i, j) = sum over n of X(n - i) X*(n - j); X(n - 1) and X(n - 2) run two slots behind
  double r[8] = {};
  for (int n = 0; n < slots; ++n)
    AddCovarianceTerms<double>(r, re[n][k], im[n][k], re[n - 1][k], im[n - 1][k], re[n - 2][k], im[n - 2][k]);
  return ToCovariance(r);
}

// G neighbouring bands from k in the lanes of one vector of doubles.
template <int G>
struct BandVectors {
  typedef float in __attribute__((vector_size(4 * G)));
  typedef double sums __attribute__((vector_size(8 * G)));
};

template <int G>
struct BandGroup {
  using In = typename BandVectors<G>::in;
  using Sums = typename BandVectors<G>::sums;
  static LUMETRA_LANES Sums Load(const float* p) {
    In v;
    __builtin_memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Sums);
  }
  static LUMETRA_LANES void Correlate(int k, int slots, float* const* re, float* const* im, SbrCovariance* out) {
    Sums r[8] = {};
    Sums x2r = Load(re[-2] + k), x2i = Load(im[-2] + k), x1r = Load(re[-1] + k), x1i = Load(im[-1] + k);
    for (int n = 0; n < slots; ++n) {
      const Sums x0r = Load(re[n] + k), x0i = Load(im[n] + k);
      AddCovarianceTerms<Sums>(r, x0r, x0i, x1r, x1i, x2r, x2i);
      x2r = x1r;
      x2i = x1i;
      x1r = x0r;
      x1i = x0i;
    }
    for (int j = 0; j < G; ++j) {
      double lane[8];
      for (int i = 0; i < 8; ++i) lane[i] = r[i][j];
      out[j] = ToCovariance(lane);
    }
  }
};

// Groups of G bands (G = 4 only where the vectors are that wide), then pairs, then a last band.
template <int G>
LUMETRA_LANES void AutoCorrelateBandsBody(int from, int to, int slots, float* const* re, float* const* im,
                                          SbrCovariance* out) {
  int k = from;
  if constexpr (G > 2)
    for (; k + G <= to; k += G) BandGroup<G>::Correlate(k, slots, re, im, out + (k - from));
  for (; k + 2 <= to; k += 2) BandGroup<2>::Correlate(k, slots, re, im, out + (k - from));
  if (k < to) out[k - from] = AutoCorrelateBody(k, slots, re, im);
}

// G bands to a covariance group, W to a prediction group.
template <int G, int W>
LUMETRA_LANES void HfGenerateBody(float* const* re, float* const* im, int rate, SbrFrameData& d, SbrHfGenerator& g) {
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
  if (g.lpcStart < g.lpcEnd) AutoCorrelateBandsBody<G>(g.lpcStart, g.lpcEnd, kCovarianceSlots, re, im, covariance);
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
  // 5. the patches, each group of bands through all slots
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
    const int count = to - from;
    int j = 0;
    for (; j + W <= count; j += W)
      PredictBands<W>(re, im, from + j, patch.shift, first, end, c0r + j, c0i + j, c1r + j, c1i + j);
    if constexpr (W > 4)
      for (; j + 4 <= count; j += 4)
        PredictBands<4>(re, im, from + j, patch.shift, first, end, c0r + j, c0i + j, c1r + j, c1i + j);
    for (; j < count; ++j)
      PredictBands<1>(re, im, from + j, patch.shift, first, end, c0r + j, c0i + j, c1r + j, c1i + j);
  }
  // 6. chirp factors and inverse-filtering modes kept for the next frame
  for (int i = 0; i < 5; ++i) {
    g.prevChirp[i] = g.chirp[i];
    d.prevInvfMode[i] = d.invfMode[i];
  }
}

void HfGeneratePlain(float* const* re, float* const* im, int rate, SbrFrameData& d, SbrHfGenerator& g) {
  HfGenerateBody<2, 4>(re, im, rate, d, g);
}

#ifdef LUMETRA_HAS_AVX2_BODIES
LUMETRA_AVX2 void HfGenerateAvx2(float* const* re, float* const* im, int rate, SbrFrameData& d, SbrHfGenerator& g) {
  HfGenerateBody<4, 8>(re, im, rate, d, g);
}
LUMETRA_AVX2 void AutoCorrelateBandsAvx2(int from, int to, int slots, float* const* re, float* const* im,
                                         SbrCovariance* out) {
  AutoCorrelateBandsBody<4>(from, to, slots, re, im, out);
}
LUMETRA_AVX2 SbrCovariance AutoCorrelateAvx2(int k, int slots, float* const* re, float* const* im) {
  return AutoCorrelateBody(k, slots, re, im);
}
#endif

}  // namespace

void SbrAutoCorrelateBands(int from, int to, int slots, float* const* re, float* const* im, SbrCovariance* out,
                           DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return AutoCorrelateBandsAvx2(from, to, slots, re, im, out);
#endif
  (void)body;
  AutoCorrelateBandsBody<2>(from, to, slots, re, im, out);
}

SbrCovariance SbrAutoCorrelate(int k, int slots, float* const* re, float* const* im, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return AutoCorrelateAvx2(k, slots, re, im);
#endif
  (void)body;
  return AutoCorrelateBody(k, slots, re, im);
}

void SbrHfGenerate(float* const* re, float* const* im, int rate, SbrFrameData& d, SbrHfGenerator& g, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return HfGenerateAvx2(re, im, rate, d, g);
#endif
  (void)body;
  HfGeneratePlain(re, im, rate, d, g);
}

}  // namespace aacdec
