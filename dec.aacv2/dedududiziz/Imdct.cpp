// IMDCT via DCT-IV: the DCT-IV of size M is folded into a complex FFT of size M/2 with pre- and
// post-twiddles; tables are built once per process (thread-safe static init) and stay constant.
#include "dec.aacv2/dedududiziz/Imdct.h"

#include <cmath>
#include <cstring>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"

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
  int group[128];                  // bit reversal of j over n / 4 points: the first radix-4 group of z[j]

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
    for (int j = 0; j < n / 4; ++j) {
      int r = 0;
      for (int b = 0; b < bits - 2; ++b)
        if (j & (1 << b)) r |= 1 << (bits - 3 - b);
      group[j] = r;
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
inline __attribute__((always_inline)) void TwoStages(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                                     float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                                     float* __restrict r3, float* __restrict i3,
                                                     const float* __restrict w1r, const float* __restrict w1i,
                                                     const float* __restrict w2r, const float* __restrict w2i,
                                                     const float* __restrict w3r, const float* __restrict w3i, int h) {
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

// The stages from half-size 4 on of the in-place FFT (after the first two).
inline void FftRest(const Dct4Plan& p, float* __restrict re, float* __restrict im);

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
  FftRest(p, re, im);
}

inline __attribute__((always_inline)) void FftRest(const Dct4Plan& p, float* __restrict re, float* __restrict im) {
  const int n = p.n;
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

// The vector body: four lanes of single precision (SSE on x86-64).
using V4 = float __attribute__((vector_size(16)));

inline V4 Load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Rows of a 4 x 4 block into columns (its own inverse).
inline void Transpose4(V4& a, V4& b, V4& c, V4& d) {
  const V4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const V4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const V4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const V4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Pre-twiddle, bit-reversed order and the first two FFT stages in one pass. The radix-4 group
// at output 4 g takes z[j], z[j + n/2], z[j + n/4], z[j + 3n/4] for j the bit reversal of g
// over n / 4 points, so four consecutive j are four lanes and the groups' outputs come out of
// a transpose.
void FrontVector(const Dct4Plan& p, const float* __restrict in, float* __restrict re, float* __restrict im) {
  const int n = p.n, m = p.m;
  const int offset[4] = {0, n / 2, n / 4, 3 * n / 4};
  for (int j = 0; j < n / 4; j += 4) {
    V4 xr[4], xi[4];
    for (int q = 0; q < 4; ++q) {
      const int k = offset[q] + j;
      // in[2k .. 2k + 7]: the even lines of k .. k + 3
      const V4 a = Load4(in + 2 * k), b = Load4(in + 2 * k + 4);
      const V4 even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
      // in[m - 1 - 2k], in[m - 3 - 2k], ...: the odd lines from the top, downwards
      const V4 hi = Load4(in + m - 4 - 2 * k), lo = Load4(in + m - 8 - 2 * k);
      const V4 odd = __builtin_shufflevector(hi, lo, 3, 1, 7, 5);
      const V4 cr = Load4(p.preRe + k), ci = Load4(p.preIm + k);
      xr[q] = even * cr - odd * ci;
      xi[q] = even * ci + odd * cr;
    }
    const V4 r0 = xr[0] + xr[1], i0 = xi[0] + xi[1];
    const V4 r1 = xr[0] - xr[1], i1 = xi[0] - xi[1];
    const V4 r2 = xr[2] + xr[3], i2 = xi[2] + xi[3];
    const V4 r3 = xr[2] - xr[3], i3 = xi[2] - xi[3];
    V4 o0r = r0 + r2, o0i = i0 + i2, o2r = r0 - r2, o2i = i0 - i2;
    V4 o1r = r1 + i3, o1i = i1 - r3, o3r = r1 - i3, o3i = i1 + r3;
    Transpose4(o0r, o1r, o2r, o3r);
    Transpose4(o0i, o1i, o2i, o3i);
    Store4(re + 4 * p.group[j], o0r);
    Store4(re + 4 * p.group[j + 1], o1r);
    Store4(re + 4 * p.group[j + 2], o2r);
    Store4(re + 4 * p.group[j + 3], o3r);
    Store4(im + 4 * p.group[j], o0i);
    Store4(im + 4 * p.group[j + 1], o1i);
    Store4(im + 4 * p.group[j + 2], o2i);
    Store4(im + 4 * p.group[j + 3], o3i);
  }
}

// Post-twiddle with the interleaving: out[2k] from point k, out[2k + 1] from point n - 1 - k.
void BackVector(const Dct4Plan& p, const float* __restrict re, const float* __restrict im, float* __restrict out) {
  const int n = p.n;
  for (int k = 0; k < n; k += 4) {
    const V4 ar = Load4(re + k), ai = Load4(im + k);
    const V4 even = ar * Load4(p.postRe + k) - ai * Load4(p.postIm + k);
    const int r = n - 4 - k;
    const V4 br = Load4(re + r), bi = Load4(im + r);
    const V4 oddUp = -(br * Load4(p.postIm + r) + bi * Load4(p.postRe + r));
    const V4 odd = __builtin_shufflevector(oddUp, oddUp, 3, 2, 1, 0);
    Store4(out + 2 * k, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
    Store4(out + 2 * k + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
  }
}

void Dct4FourLane(const Dct4Plan& p, const float* in, float* out) {
  alignas(16) float re[512];
  alignas(16) float im[512];
  FrontVector(p, in, re, im);
  FftRest(p, re, im);
  BackVector(p, re, im, out);
}

void Dct4By(DspBody body, const Dct4Plan& p, const float* in, float* out) {
  switch (body) {
    case DspBody::Portable:
      return Dct4(p, in, out);
    case DspBody::FourLane:
      return Dct4FourLane(p, in, out);
    case DspBody::EightLane:
#if defined(__x86_64__) && defined(__GNUC__)
      return Dct4Avx2(in, out, p.m);
#else
      return Dct4FourLane(p, in, out);
#endif
  }
}

void Imdct(const Dct4Plan& p, float* block) {
  alignas(16) float x[1024];
  const int m = p.m, h = m / 2;
  Dct4By(ChosenBody(), p, block, x);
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
void Dct4Long(const float* block, float* x) { Dct4By(ChosenBody(), Plan1024(), block, x); }
void Imdct128(float* block) { Imdct(Plan128(), block); }

void Dct4Scaled(float* data, int m, DspBody body) {
  alignas(16) float x[1024];
  const Dct4Plan& p = m == 128 ? Plan128() : Plan1024();
  Dct4By(body, p, data, x);
  for (int i = 0; i < p.m; ++i) data[i] = x[i];
}

}  // namespace aacdec
