// IMDCT via DCT-IV: the DCT-IV of size M is folded into a complex FFT of size M/2 with pre- and
// post-twiddles; tables are built once per process (thread-safe static init) and stay constant.
#include "dec.aacv2/dedududiziz/Imdct.h"

#include <cmath>

namespace aacdec {

namespace {

// Tables of one transform size. Twiddles of stage with half-size h sit at [h .. 2h).
struct Dct4Plan {
  int m = 0;  // DCT-IV size
  int n = 0;  // FFT size m/2
  int bitrev[512];
  float preRe[512], preIm[512];    // e^{-i pi k / m}
  float postRe[512], postIm[512];  // e^{-i pi (k + 1/4) / m} / m
  float twRe[512], twIm[512];      // e^{-2 pi i j / (2h)} for stage h

  explicit Dct4Plan(int size) {
    m = size;
    n = size / 2;
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b)
        if (i & (1 << b)) r |= 1 << (bits - 1 - b);
      bitrev[i] = r;
    }
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < n; ++k) {
      double a = -pi * k / m;
      preRe[k] = static_cast<float>(std::cos(a));
      preIm[k] = static_cast<float>(std::sin(a));
      double b = -pi * (k + 0.25) / m;
      postRe[k] = static_cast<float>(std::cos(b) / m);
      postIm[k] = static_cast<float>(std::sin(b) / m);
    }
    for (int h = 1; h < n; h <<= 1)
      for (int j = 0; j < h; ++j) {
        double a = -pi * j / h;
        twRe[h + j] = static_cast<float>(std::cos(a));
        twIm[h + j] = static_cast<float>(std::sin(a));
      }
  }
};

const Dct4Plan& Plan1024() {
  static const Dct4Plan plan(1024);
  return plan;
}
const Dct4Plan& Plan128() {
  static const Dct4Plan plan(128);
  return plan;
}

// Two radix-2 stages (h and 2h) on one group of 4h points, quarters 0..3: the same butterflies
// in the same order as stage by stage, with half the loads and stores. The quarters are
// separate parameters so that the compiler knows they do not overlap and vectorises.
inline void TwoStages(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                      float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
                      const float* __restrict w1r, const float* __restrict w1i, const float* __restrict w2r,
                      const float* __restrict w2i, const float* __restrict w3r, const float* __restrict w3i, int h) {
  for (int j = 0; j < h; ++j) {
    // stage h: (0, 1) and (2, 3)
    float tr = r1[j] * w1r[j] - i1[j] * w1i[j];
    float ti = r1[j] * w1i[j] + i1[j] * w1r[j];
    const float a0r = r0[j] + tr, a0i = i0[j] + ti;
    const float a1r = r0[j] - tr, a1i = i0[j] - ti;
    tr = r3[j] * w1r[j] - i3[j] * w1i[j];
    ti = r3[j] * w1i[j] + i3[j] * w1r[j];
    const float a2r = r2[j] + tr, a2i = i2[j] + ti;
    const float a3r = r2[j] - tr, a3i = i2[j] - ti;
    // stage 2h: (0, 2) with twiddle j, (1, 3) with twiddle j + h
    tr = a2r * w2r[j] - a2i * w2i[j];
    ti = a2r * w2i[j] + a2i * w2r[j];
    r0[j] = a0r + tr;
    i0[j] = a0i + ti;
    r2[j] = a0r - tr;
    i2[j] = a0i - ti;
    tr = a3r * w3r[j] - a3i * w3i[j];
    ti = a3r * w3i[j] + a3i * w3r[j];
    r1[j] = a1r + tr;
    i1[j] = a1i + ti;
    r3[j] = a1r - tr;
    i3[j] = a1i - ti;
  }
}

// In-place radix-2 FFT on bit-reversed input, split real/imaginary arrays.
void Fft(const Dct4Plan& p, float* __restrict re, float* __restrict im) {
  const int n = p.n;
  // first two stages together (radix 4 on groups of four)
  for (int i = 0; i < n; i += 4) {
    float r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
    float r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
    float r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
    float r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
    re[i] = r0 + r2;
    im[i] = i0 + i2;
    re[i + 2] = r0 - r2;
    im[i + 2] = i0 - i2;
    // (r3 + i i3) * (-i) = i3 - i r3
    re[i + 1] = r1 + i3;
    im[i + 1] = i1 - r3;
    re[i + 3] = r1 - i3;
    im[i + 3] = i1 + r3;
  }
  int h = 4;
  for (; 2 * h < n; h <<= 2) {
    const float* wr = p.twRe;
    const float* wi = p.twIm;
    for (int base = 0; base < n; base += 4 * h)
      TwoStages(re + base, im + base, re + base + h, im + base + h, re + base + 2 * h, im + base + 2 * h,
                re + base + 3 * h, im + base + 3 * h, wr + h, wi + h, wr + 2 * h, wi + 2 * h, wr + 3 * h, wi + 3 * h,
                h);
  }
  for (; h < n; h <<= 1) {
    const float* __restrict wr = p.twRe + h;
    const float* __restrict wi = p.twIm + h;
    for (int base = 0; base < n; base += 2 * h) {
      float* __restrict ar = re + base;
      float* __restrict ai = im + base;
      float* __restrict br = re + base + h;
      float* __restrict bi = im + base + h;
      for (int j = 0; j < h; ++j) {
        float tr = br[j] * wr[j] - bi[j] * wi[j];
        float ti = br[j] * wi[j] + bi[j] * wr[j];
        float xr = ar[j], xi = ai[j];
        ar[j] = xr + tr;
        ai[j] = xi + ti;
        br[j] = xr - tr;
        bi[j] = xi - ti;
      }
    }
  }
}

// Pre-twiddle of the folded input: z[k] = (in[2k] + i in[m-1-2k]) e^{-i pi k / m}. The input
// is split into even and odd lines first so that both loops vectorise.
void PreTwiddle(const Dct4Plan& p, const float* __restrict in, float* __restrict even, float* __restrict odd,
                float* __restrict zr, float* __restrict zi) {
  const int n = p.n;
  for (int k = 0; k < n; ++k) {
    even[k] = in[2 * k];
    odd[k] = in[2 * k + 1];
  }
  // in[m - 1 - 2k] is odd[n - 1 - k]
  for (int k = 0; k < n; ++k) {
    const float a = even[k], b = odd[n - 1 - k];
    zr[k] = a * p.preRe[k] - b * p.preIm[k];
    zi[k] = a * p.preIm[k] + b * p.preRe[k];
  }
}

// Post-twiddle: out[2k] and out[m-1-2k] from z[k]; the odd lines go through a reversed
// scratch array so that no two streams of one loop write the same array.
void PostTwiddle(const Dct4Plan& p, const float* __restrict re, const float* __restrict im, float* __restrict even,
                 float* __restrict odd, float* __restrict out) {
  const int n = p.n;
  for (int k = 0; k < n; ++k) {
    even[k] = re[k] * p.postRe[k] - im[k] * p.postIm[k];
    odd[k] = -(re[k] * p.postIm[k] + im[k] * p.postRe[k]);
  }
  // out[m - 1 - 2k] is out[2 (n - 1 - k) + 1]
  for (int k = 0; k < n; ++k) {
    out[2 * k] = even[k];
    out[2 * k + 1] = odd[n - 1 - k];
  }
}

void Dct4(const Dct4Plan& p, const float* in, float* out) {
  alignas(16) float re[512];
  alignas(16) float im[512];
  alignas(16) float zr[512];
  alignas(16) float zi[512];
  const int n = p.n;
  PreTwiddle(p, in, re, im, zr, zi);
  // into bit-reversed order for the FFT (the permutation is its own inverse)
  for (int k = 0; k < n; ++k) {
    const int r = p.bitrev[k];
    re[k] = zr[r];
    im[k] = zi[r];
  }
  Fft(p, re, im);
  PostTwiddle(p, re, im, zr, zi, out);
}

void Imdct(const Dct4Plan& p, float* block) {
  alignas(16) float x[1024];
  const int m = p.m, h = m / 2;
  Dct4(p, block, x);
  float* __restrict out = block;
  for (int n = 0; n < h; ++n) {
    out[n] = x[h + n];
    out[m - 1 - n] = 0.0f - x[h + n];
  }
  for (int n = 0; n < h; ++n) {
    out[m + h - 1 - n] = 0.0f - x[n];
    out[m + h + n] = 0.0f - x[n];
  }
}

}  // namespace

void Imdct1024(float* block) { Imdct(Plan1024(), block); }
void Imdct128(float* block) { Imdct(Plan128(), block); }

void Dct4Scaled(float* data, int m) {
  alignas(16) float x[1024];
  const Dct4Plan& p = m == 128 ? Plan128() : Plan1024();
  Dct4(p, data, x);
  for (int i = 0; i < p.m; ++i) data[i] = x[i];
}

}  // namespace aacdec
