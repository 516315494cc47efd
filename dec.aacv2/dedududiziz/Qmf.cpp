// The SBR QMF banks (ISO/IEC 14496-3 4.6.18.4): windowed sums, then the complex modulation
// computed as a DCT-IV/DST-IV pair through two half-size complex FFTs; the synthesis keeps
// the last ten slots' vectors for the window's overlap.
#include "dec.aacv2/dedududiziz/Qmf.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

void FillModulationTables(QmfBank& b) {
  const int M = b.bands;
  for (int i = 0; i < M / 2; ++i) {
    b.cosPre[i] = static_cast<float>(std::cos(kPi * (i + 0.25L) / M));
    b.sinPre[i] = static_cast<float>(std::sin(kPi * (i + 0.25L) / M));
  }
  for (int i = 0; i <= M / 2; ++i) b.sinPost[i] = static_cast<float>(std::sin(kPi * i / M));
}

// Steps b and c: A in place becomes its DCT-IV-like half, B its DST-IV-like half.
void ModulatePair(QmfBank& b, float* A, float* B) {
  const int M = b.bands, L = M / 2;
  alignas(16) float za[64], zb[64];
  for (int m = 0; m < L; ++m) {
    const float c = b.cosPre[m], s = b.sinPre[m];
    float zr = A[2 * m], zi = A[M - 1 - 2 * m];
    za[2 * m] = zr * c + zi * s;
    za[2 * m + 1] = zi * c - zr * s;
    zr = -B[2 * m];
    zi = B[M - 1 - 2 * m];
    zb[2 * m] = zr * c + zi * s;
    zb[2 * m + 1] = zi * c - zr * s;
  }
  ComplexFft(za, L);
  ComplexFft(zb, L);
  for (int m = 0; m < L; ++m) {
    const float c = b.sinPost[L - m], s = b.sinPost[m];
    const float wr = za[2 * m] * c + za[2 * m + 1] * s;
    const float wi = za[2 * m + 1] * c - za[2 * m] * s;
    A[2 * m] = wr;
    A[M - 1 - 2 * m] = -wi;
    const float vr = zb[2 * m] * c + zb[2 * m + 1] * s;
    const float vi = zb[2 * m + 1] * c - zb[2 * m] * s;
    B[2 * m] = vi;
    B[M - 1 - 2 * m] = -vr;
  }
}

}  // namespace

namespace {

// Bit-reversed positions for 16 and 32 points, fixed at compile time.
template <int Bits>
constexpr std::array<uint8_t, (1 << Bits)> BitReversal() {
  std::array<uint8_t, (1 << Bits)> r{};
  for (int i = 0; i < (1 << Bits); ++i) {
    int v = 0;
    for (int k = 0; k < Bits; ++k) v |= ((i >> k) & 1) << (Bits - 1 - k);
    r[i] = static_cast<uint8_t>(v);
  }
  return r;
}
constexpr auto kReverse16 = BitReversal<4>();
constexpr auto kReverse32 = BitReversal<5>();

}  // namespace

void ComplexFft(float* data, int L) {
  // bit-reversed order, then radix-2 butterflies; the first two stages need no multiplies
  alignas(16) float x[64];
  const uint8_t* rev = L == 32 ? kReverse32.data() : kReverse16.data();
  for (int i = 0; i < L; ++i) {
    x[2 * i] = data[2 * rev[i]];
    x[2 * i + 1] = data[2 * rev[i] + 1];
  }
  for (int s = 0; s < L; s += 4) {
    float* a = x + 2 * s;
    const float r0 = a[0] + a[2], i0 = a[1] + a[3], r1 = a[0] - a[2], i1 = a[1] - a[3];
    const float r2 = a[4] + a[6], i2 = a[5] + a[7], r3 = a[4] - a[6], i3 = a[5] - a[7];
    // the second stage's odd twiddle is -i
    a[0] = r0 + r2;
    a[1] = i0 + i2;
    a[4] = r0 - r2;
    a[5] = i0 - i2;
    a[2] = r1 + i3;
    a[3] = i1 - r3;
    a[6] = r1 - i3;
    a[7] = i1 + r3;
  }
  for (int size = 8; size <= L; size *= 2) {
    const int half = size / 2, step = 32 / size;
    for (int start = 0; start < L; start += size) {
      for (int k = 0; k < half; ++k) {
        const float wr = kFftTwiddles32[k * step][0], wi = kFftTwiddles32[k * step][1];
        float* a = x + 2 * (start + k);
        float* c = x + 2 * (start + k + half);
        const float tr = c[0] * wr - c[1] * wi;
        const float ti = c[0] * wi + c[1] * wr;
        c[0] = a[0] - tr;
        c[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
  std::memcpy(data, x, sizeof(float) * 2 * L);
}

const ErrorRecord* QmfAnalysisCreate(QmfBank** out, int32_t a, int32_t e, int32_t coreFrameLength) {
  *out = nullptr;
  QmfBank* b = new (std::nothrow) QmfBank();
  if (!b) return &kGenericError;
  b->bands = 64 / a;
  b->decimation = a;
  b->taps = 640 / a;
  b->slots = coreFrameLength / 32;
  b->lo = 0;
  b->hi = b->bands;
  FillModulationTables(*b);
  const long double theta = (e / 4.0L + 0.5L + 320.0L) * kPi / 32.0L;
  for (int k = 0; k < b->bands; ++k) {
    b->rotCos[k] = static_cast<float>(-2.0L * std::cos(theta * (k + 0.5L)));
    b->rotSin[k] = static_cast<float>(-2.0L * std::sin(theta * (k + 0.5L)));
  }
  // Sample m of tap block t (oldest first) is weighted by c[638 - 128 t - 2 m]: the standard's
  // c[2 n] on its newest-first buffer. Reading the window backwards as c[2 m + 2] instead
  // would flip the sign of the four coefficients at the 128-sample block borders.
  for (int t = 0; t < 5; ++t)
    for (int m = 0; m < 64; ++m) b->window[t][m] = kSbrQmfWindow[640 - (128 * t + 2 + 2 * m)];
  *out = b;
  return nullptr;
}

const ErrorRecord* QmfSynthesisCreate(QmfBank** out, int32_t a, int32_t outputFrameLength, float w7, float w8) {
  *out = nullptr;
  QmfBank* b = new (std::nothrow) QmfBank();
  if (!b) return &kGenericError;
  const int M = 64 / a;
  b->bands = M;
  b->decimation = a;
  b->taps = 640 / a;
  b->slots = outputFrameLength / M;
  b->lo = 0;
  b->hi = M;
  b->gainLow = -w7 / 64.0f;
  b->gainHigh = -w8 / 64.0f;
  b->synthesis = true;
  FillModulationTables(*b);
  // tap block j of output sample n takes c[a (n + M j)], the standard's w = g c; the window
  // is not symmetric in sign at its block borders, so it is never read backwards
  for (int j = 0; j < 10; ++j)
    for (int n = 0; n < M; ++n) b->window[j][n] = kSbrQmfWindow[a * (n + M * j)];
  b->cursor = b->slots * 2 * M;
  *out = b;
  return nullptr;
}

void QmfBankDestroy(QmfBank** bank) {
  if (!bank) return;
  delete *bank;
  *bank = nullptr;
}

void QmfAnalyse(const float* input, float* const* re, float* const* im, QmfBank& b) {
  const int M = 32;
  for (int l = 0; l < b.slots; ++l) {
    const float* x = input + 32 * l;
    float* q = b.work;
    for (int m = 0; m < 64; ++m)
      q[m] = x[m] * b.window[0][m] + x[m + 64] * b.window[1][m] + x[m + 128] * b.window[2][m] +
             x[m + 192] * b.window[3][m] + x[m + 256] * b.window[4][m];
    // p[n] = q[63 - n]; fold into A (re row) and B (im row)
    float* A = re[l];
    float* B = im[l];
    for (int i = 0; i < M; ++i) {
      A[i] = q[63 - i] - q[i];
      B[i] = q[63 - i] + q[i];
    }
    ModulatePair(b, A, B);
    for (int k = b.lo; k < b.hi; ++k) {
      const float ar = A[k], bi = B[k];
      A[k] = ar * b.rotCos[k] + bi * b.rotSin[k];
      B[k] = bi * b.rotCos[k] - ar * b.rotSin[k];
    }
  }
}

void QmfSynthesise(const float* const* re, const float* const* im, float* output, QmfBank& b) {
  const int M = b.bands;
  for (int l = 0; l < b.slots; ++l) {
    float* A = b.work;
    float* B = b.work + 64;
    const int lo = b.lo < M ? b.lo : M;
    const int hi = b.hi < M ? (b.hi > lo ? b.hi : lo) : M;
    for (int k = 0; k < lo; ++k) {
      A[k] = b.gainLow * re[l][k];
      B[k] = b.gainLow * im[l][k];
    }
    for (int k = lo; k < hi; ++k) {
      A[k] = b.gainHigh * re[l][k];
      B[k] = b.gainHigh * im[l][k];
    }
    for (int k = hi; k < M; ++k) A[k] = B[k] = 0.0f;
    ModulatePair(b, A, B);
    b.cursor -= 2 * M;
    float* v = b.delay + b.cursor;
    for (int n = 0; n < M; ++n) {
      v[n] = A[n] - B[n];
      v[M + n] = -(A[M - 1 - n] + B[M - 1 - n]);
    }
    float* out = output + M * l;
    for (int n = 0; n < M; ++n) out[n] = 0.0f;
    for (int j = 0; j < 10; ++j) {
      const float* src = v + 2 * M * j + ((j & 1) ? M : 0);
      const float* w = b.window[j];
      for (int n = 0; n < M; ++n) out[n] += src[n] * w[n];
    }
    if (b.cursor == 0) {
      // the ten newest vectors become the history in front of the next frame's slots
      std::memmove(b.delay + b.slots * 2 * M, b.delay, sizeof(float) * 20 * M);
      b.cursor = b.slots * 2 * M;
    }
  }
}

}  // namespace aacdec
