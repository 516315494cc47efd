// The eight-lane (AVX2 and FMA) body of the DCT-IV behind the IMDCT: the same fold into a
// complex FFT of m/2 points as the portable body, with the pre-twiddle, the bit-reversed order
// and the first three FFT stages in one pass, radix-4 passes after it, and the post-twiddle.
// Only called where Avx2Usable() holds; every function here carries the target attribute, so
// nothing compiled for AVX2 can be picked by code that runs elsewhere.
#include "dec.aacv2/dedududiziz/Imdct.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cmath>

namespace aacdec {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tables of one size (m = 1024 or 128; the FFT has n = m / 2 points).
struct EightLanePlan {
  int m = 0, n = 0;
  alignas(32) float preRe[512], preIm[512];    // e^{-i pi k / m}
  alignas(32) float postRe[512], postIm[512];  // e^{-i pi (k + 1/4) / m} / m
  int group[64];                               // bit reversal of j over n / 8 points
  // radix-4 passes on blocks of 4h points: per pass w^j, w^2j, w^3j (w = e^{-2 pi i / 4h}),
  // each as h real parts then h imaginary parts
  int passes = 0;
  int passH[4] = {};
  int passAt[4] = {};
  // a last radix-2 stage of half-size h2 when the stages do not come out in fours (n = 64)
  int h2 = 0;
  int h2At = 0;
  alignas(32) float tw[2048];

  explicit EightLanePlan(int size) : m(size), n(size / 2) {
    for (int k = 0; k < n; ++k) {
      preRe[k] = static_cast<float>(std::cos(-kPi * k / m));
      preIm[k] = static_cast<float>(std::sin(-kPi * k / m));
      postRe[k] = static_cast<float>(std::cos(-kPi * (k + 0.25) / m) / m);
      postIm[k] = static_cast<float>(std::sin(-kPi * (k + 0.25) / m) / m);
    }
    int bits = 0;
    while ((8 << bits) < n) ++bits;
    for (int j = 0; j < n / 8; ++j) {
      int r = 0;
      for (int b = 0; b < bits; ++b)
        if (j & (1 << b)) r |= 1 << (bits - 1 - b);
      group[j] = r;
    }
    int at = 0;
    int h = 8;
    for (; 4 * h <= n; h *= 4) {
      passH[passes] = h;
      passAt[passes] = at;
      for (int p = 1; p <= 3; ++p)
        for (int j = 0; j < h; ++j) {
          const double a = -2.0 * kPi * p * j / (4.0 * h);
          tw[at + (2 * p - 2) * h + j] = static_cast<float>(std::cos(a));
          tw[at + (2 * p - 1) * h + j] = static_cast<float>(std::sin(a));
        }
      at += 6 * h;
      ++passes;
    }
    if (h < n) {
      h2 = h;
      h2At = at;
      for (int j = 0; j < h; ++j) {
        tw[at + j] = static_cast<float>(std::cos(-kPi * j / h));
        tw[at + h + j] = static_cast<float>(std::sin(-kPi * j / h));
      }
    }
  }
};

const EightLanePlan& PlanOf(int m) {
  static const EightLanePlan long1024(1024);
  static const EightLanePlan short128(128);
  return m == 128 ? short128 : long1024;
}

#define LUMETRA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

struct C8 {
  __m256 r, i;
};

LUMETRA_AVX2 C8 Add(C8 a, C8 b) { return {_mm256_add_ps(a.r, b.r), _mm256_add_ps(a.i, b.i)}; }
LUMETRA_AVX2 C8 Sub(C8 a, C8 b) { return {_mm256_sub_ps(a.r, b.r), _mm256_sub_ps(a.i, b.i)}; }
// a - i b and a + i b
LUMETRA_AVX2 C8 SubTimesI(C8 a, C8 b) { return {_mm256_add_ps(a.r, b.i), _mm256_sub_ps(a.i, b.r)}; }
LUMETRA_AVX2 C8 AddTimesI(C8 a, C8 b) { return {_mm256_sub_ps(a.r, b.i), _mm256_add_ps(a.i, b.r)}; }
LUMETRA_AVX2 C8 Mul(C8 a, __m256 wr, __m256 wi) {
  return {_mm256_fmsub_ps(a.r, wr, _mm256_mul_ps(a.i, wi)), _mm256_fmadd_ps(a.r, wi, _mm256_mul_ps(a.i, wr))};
}

// Columns of an 8 x 8 block into rows (its own inverse).
LUMETRA_AVX2 void Transpose8(__m256* v) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
  v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The forward DFT of 8 points, each a vector of eight independent lanes, in natural order.
LUMETRA_AVX2 void Dft8(C8* x) {
  const __m256 half = _mm256_set1_ps(0.70710678118654752f);
  // the 4-point DFTs of the even and the odd points
  const C8 s0 = Add(x[0], x[4]), d0 = Sub(x[0], x[4]);
  const C8 s1 = Add(x[2], x[6]), d1 = Sub(x[2], x[6]);
  const C8 e0 = Add(s0, s1), e2 = Sub(s0, s1), e1 = SubTimesI(d0, d1), e3 = AddTimesI(d0, d1);
  const C8 s2 = Add(x[1], x[5]), d2 = Sub(x[1], x[5]);
  const C8 s3 = Add(x[3], x[7]), d3 = Sub(x[3], x[7]);
  const C8 o0 = Add(s2, s3), o2 = Sub(s2, s3), o1 = SubTimesI(d2, d3), o3 = AddTimesI(d2, d3);
  // the odd ones times e^{-2 pi i r / 8}
  const C8 t1 = {_mm256_mul_ps(_mm256_add_ps(o1.r, o1.i), half), _mm256_mul_ps(_mm256_sub_ps(o1.i, o1.r), half)};
  const C8 t3 = {_mm256_mul_ps(_mm256_sub_ps(o3.i, o3.r), half),
                 _mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_add_ps(o3.r, o3.i)), half)};
  x[0] = Add(e0, o0);
  x[4] = Sub(e0, o0);
  x[1] = Add(e1, t1);
  x[5] = Sub(e1, t1);
  x[2] = SubTimesI(e2, o2);
  x[6] = AddTimesI(e2, o2);
  x[3] = Add(e3, t3);
  x[7] = Sub(e3, t3);
}

// Chunks of two floats reordered across the register.
template <int Order>
LUMETRA_AVX2 __m256 Chunks(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), Order));
}

// Pre-twiddle, bit-reversed order and the first three stages: the 8-point group at 8 g takes
// z[j + q n / 8], q = 0..7, for j the bit reversal of g over n / 8 points. Eight consecutive
// j are the lanes; a transpose puts each group's points in a row.
LUMETRA_AVX2 void Front(const EightLanePlan& p, const float* __restrict in, float* __restrict re,
                        float* __restrict im) {
  const int n = p.n, m = p.m, stride = n / 8;
  for (int j = 0; j < stride; j += 8) {
    C8 x[8];
    for (int q = 0; q < 8; ++q) {
      const int k = q * stride + j;
      // in[2k], in[2k + 2], ...: the even lines of k .. k + 7
      const __m256 a = _mm256_loadu_ps(in + 2 * k), b = _mm256_loadu_ps(in + 2 * k + 8);
      const __m256 even = Chunks<0xd8>(_mm256_shuffle_ps(a, b, 0x88));
      // in[m - 1 - 2k], in[m - 3 - 2k], ...: the odd lines from the top, downwards
      const __m256 hi = _mm256_loadu_ps(in + m - 8 - 2 * k), lo = _mm256_loadu_ps(in + m - 16 - 2 * k);
      const __m256 odd = Chunks<0x72>(_mm256_shuffle_ps(hi, lo, 0x77));
      const __m256 cr = _mm256_load_ps(p.preRe + k), ci = _mm256_load_ps(p.preIm + k);
      x[q] = {_mm256_fmsub_ps(even, cr, _mm256_mul_ps(odd, ci)), _mm256_fmadd_ps(even, ci, _mm256_mul_ps(odd, cr))};
    }
    Dft8(x);
    __m256 r[8], i[8];
    for (int q = 0; q < 8; ++q) {
      r[q] = x[q].r;
      i[q] = x[q].i;
    }
    Transpose8(r);
    Transpose8(i);
    for (int l = 0; l < 8; ++l) {
      const int at = 8 * p.group[j + l];
      _mm256_store_ps(re + at, r[l]);
      _mm256_store_ps(im + at, i[l]);
    }
  }
}

// The eight points at r and i (real and imaginary parts), and their store.
LUMETRA_AVX2 C8 LoadC(const float* r, const float* i) { return {_mm256_load_ps(r), _mm256_load_ps(i)}; }
LUMETRA_AVX2 void StoreC(float* r, float* i, C8 x) {
  _mm256_store_ps(r, x.r);
  _mm256_store_ps(i, x.i);
}

// One pass over blocks of R h points. R = 4: two stages (h and 2h) as one radix-4 pass, the
// quarters 0..3 of a block holding the DFTs of its points of residue 0, 2, 1, 3 modulo 4. R = 2:
// one radix-2 stage of half-size h.
template <int R>
LUMETRA_AVX2 void Pass(float* __restrict re, float* __restrict im, int n, int h, const float* __restrict tw) {
  for (int base = 0; base < n; base += R * h)
    for (int j = 0; j < h; j += 8) {
      float* r = re + base + j;
      float* i = im + base + j;
      if constexpr (R == 4) {
        const C8 a0 = LoadC(r, i);
        const C8 a1 = Mul(LoadC(r + 2 * h, i + 2 * h), _mm256_load_ps(tw + j), _mm256_load_ps(tw + h + j));
        const C8 a2 = Mul(LoadC(r + h, i + h), _mm256_load_ps(tw + 2 * h + j), _mm256_load_ps(tw + 3 * h + j));
        const C8 a3 = Mul(LoadC(r + 3 * h, i + 3 * h), _mm256_load_ps(tw + 4 * h + j), _mm256_load_ps(tw + 5 * h + j));
        const C8 s02 = Add(a0, a2), d02 = Sub(a0, a2), s13 = Add(a1, a3), d13 = Sub(a1, a3);
        StoreC(r, i, Add(s02, s13));
        StoreC(r + h, i + h, SubTimesI(d02, d13));
        StoreC(r + 2 * h, i + 2 * h, Sub(s02, s13));
        StoreC(r + 3 * h, i + 3 * h, AddTimesI(d02, d13));
      } else {
        const C8 a = LoadC(r, i);
        const C8 t = Mul(LoadC(r + h, i + h), _mm256_load_ps(tw + j), _mm256_load_ps(tw + h + j));
        StoreC(r, i, Add(a, t));
        StoreC(r + h, i + h, Sub(a, t));
      }
    }
}

// Post-twiddle with the interleaving: out[2k] from point k, out[2k + 1] from point n - 1 - k.
LUMETRA_AVX2 void Back(const EightLanePlan& p, const float* __restrict re, const float* __restrict im,
                       float* __restrict out) {
  const int n = p.n;
  const __m256i reverse = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int k = 0; k < n; k += 8) {
    const __m256 ar = _mm256_load_ps(re + k), ai = _mm256_load_ps(im + k);
    const __m256 even =
        _mm256_fmsub_ps(ar, _mm256_load_ps(p.postRe + k), _mm256_mul_ps(ai, _mm256_load_ps(p.postIm + k)));
    const int r = n - 8 - k;
    const __m256 br = _mm256_load_ps(re + r), bi = _mm256_load_ps(im + r);
    const __m256 up =
        _mm256_fnmsub_ps(br, _mm256_load_ps(p.postIm + r), _mm256_mul_ps(bi, _mm256_load_ps(p.postRe + r)));
    const __m256 odd = _mm256_permutevar8x32_ps(up, reverse);
    const __m256 lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
    _mm256_storeu_ps(out + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
}

}  // namespace

__attribute__((target("avx2,fma"))) void Dct4Avx2(const float* in, float* out, int m) {
  const EightLanePlan& p = PlanOf(m);
  alignas(32) float re[512];
  alignas(32) float im[512];
  Front(p, in, re, im);
  for (int s = 0; s < p.passes; ++s) Pass<4>(re, im, p.n, p.passH[s], p.tw + p.passAt[s]);
  if (p.h2) Pass<2>(re, im, p.n, p.h2, p.tw + p.h2At);
  Back(p, re, im, out);
}

}  // namespace aacdec

#endif
