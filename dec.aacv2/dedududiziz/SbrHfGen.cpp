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

}  // namespace

SbrCovariance SbrAutoCorrelate(int k, int slots, float* const* re, float* const* im) {
  // phi(i, j) = sum over n of X(n - i) X*(n - j); X(n - 1) and X(n - 2) run two slots behind
  double r01r = 0, r01i = 0, r02r = 0, r02i = 0, r11 = 0, r12r = 0, r12i = 0, r22 = 0;
  for (int n = 0; n < slots; ++n) {
    const double x0r = re[n][k], x0i = im[n][k];
    const double x1r = re[n - 1][k], x1i = im[n - 1][k];
    const double x2r = re[n - 2][k], x2i = im[n - 2][k];
    r01r += x0r * x1r + x0i * x1i;
    r01i += x0i * x1r - x0r * x1i;
    r02r += x0r * x2r + x0i * x2i;
    r02i += x0i * x2r - x0r * x2i;
    r11 += x1r * x1r + x1i * x1i;
    r12r += x1r * x2r + x1i * x2i;
    r12i += x1i * x2r - x1r * x2i;
    r22 += x2r * x2r + x2i * x2i;
  }
  return {static_cast<float>(r01r), static_cast<float>(r01i), static_cast<float>(r02r), static_cast<float>(r02i),
          static_cast<float>(r11),  static_cast<float>(r12r), static_cast<float>(r12i), static_cast<float>(r22)};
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
  for (int k = g.lpcStart; k < g.lpcEnd; ++k) {
    const SbrCovariance c = SbrAutoCorrelate(k, kCovarianceSlots, re, im);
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
  // 5. the patches
  for (int p = 0; p < g.numPatches; ++p) {
    const SbrPatch& patch = g.patches[p];
    for (int k = patch.sourceStart; k < patch.sourceEnd; ++k) {
      const int t = k + patch.shift;
      if (t >= 64) break;
      int band = 0;
      while (band < g.nQ - 1 && t >= g.noiseBorders[band]) ++band;
      const float b = g.chirp[band];
      const float c0r = b * a0r[k], c0i = b * a0i[k];
      const float c1r = b * b * a1r[k], c1i = b * b * a1i[k];
      for (int n = first; n < end; ++n) {
        const float x1r = re[n - 1][k], x1i = im[n - 1][k];
        const float x2r = re[n - 2][k], x2i = im[n - 2][k];
        re[n][t] = re[n][k] + c0r * x1r - c0i * x1i + c1r * x2r - c1i * x2i;
        im[n][t] = im[n][k] + c0r * x1i + c0i * x1r + c1r * x2i + c1i * x2r;
      }
    }
  }
  // 6
  for (int i = 0; i < 5; ++i) {
    g.prevChirp[i] = g.chirp[i];
    d.prevInvfMode[i] = d.invfMode[i];
  }
}

}  // namespace aacdec
