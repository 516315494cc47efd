// The SBR QMF banks (ISO/IEC 14496-3 4.6.18.4): windowed sums, then the complex modulation
// computed as a DCT-IV/DST-IV pair through two half-size complex FFTs; the synthesis keeps
// the last ten slots' vectors for the window's overlap.
#include "dec.aacv2/dedududiziz/Qmf.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/LaneVectors.h"
#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Slots side by side: lane s of every vector belongs to the group's slot s, so each butterfly
// and twiddle of the modulation works on a group of slots with one vector operation, four or
// eight slots at once. The note GCC gives about the AVX calling convention of the eight-lane
// forms does not apply, as no vector crosses a call; GCC gives it for the templates at the end
// of the file, so it stays off to the end.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W>
LUMETRA_LANES void RowsToLanes(const float* const* rows, int count, Lanes<W>* out) {
  for (int k = 0; k < count; k += W) {
    Lanes<W> r[W];
    for (int s = 0; s < W; ++s) r[s] = Load<W>(rows[s] + k);
    Transpose(r, out + k);
  }
}

// The inverse: count lane vectors (a multiple of W) out to the rows.
template <int W>
LUMETRA_LANES void LanesToRows(const Lanes<W>* in, int count, float* const* rows) {
  for (int k = 0; k < count; k += W) {
    Lanes<W> t[W];
    Transpose(in + k, t);
    for (int s = 0; s < W; ++s) std::memcpy(rows[s] + k, &t[s], sizeof t[s]);
  }
}

// The same into rows `step` floats apart (row s at base + s * step): the stores take fixed
// offsets instead of a pointer each.
template <int W>
LUMETRA_LANES void LanesToStridedRows(const Lanes<W>* in, int count, float* base, std::ptrdiff_t step) {
  for (int k = 0; k < count; k += W) {
    Lanes<W> t[W];
    Transpose(in + k, t);
    for (int s = 0; s < W; ++s) Store<W>(base + s * step + k, t[s]);
  }
}

void FillModulationTables(QmfBank& b) {
  const int M = b.bands;
  for (int i = 0; i < M / 2; ++i) {
    b.cosPre[i] = static_cast<float>(std::cos(kPi * (i + 0.25L) / M));
    b.sinPre[i] = static_cast<float>(std::sin(kPi * (i + 0.25L) / M));
  }
  for (int i = 0; i <= M / 2; ++i) b.sinPost[i] = static_cast<float>(std::sin(kPi * i / M));
}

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

const uint8_t* Reversal(int L) { return L == 32 ? kReverse32.data() : kReverse16.data(); }

// a += w c and c = a - w c, for the twiddle w = (cos, -sin)
template <int W>
LUMETRA_LANES void Butterfly(Lanes<W>& ar, Lanes<W>& ai, Lanes<W>& cr, Lanes<W>& ci, const float* w) {
  const Lanes<W> wr = Splat<W>(w[0]), wi = Splat<W>(w[1]);
  const Lanes<W> tr = cr * wr - ci * wi;
  const Lanes<W> ti = cr * wi + ci * wr;
  cr = ar - tr;
  ci = ai - ti;
  ar += tr;
  ai += ti;
}

// Forward DFT of L = 16 or 32 points on W transforms at once, input in bit-reversed order,
// output in natural order: radix-2 butterflies; the first two stages need no multiplies.
template <int W, int L>
LUMETRA_LANES void LaneFft(Lanes<W>* __restrict re, Lanes<W>* __restrict im) {
  for (int s = 0; s < L; s += 4) {
    const Lanes<W> r0 = re[s] + re[s + 1], i0 = im[s] + im[s + 1];
    const Lanes<W> r1 = re[s] - re[s + 1], i1 = im[s] - im[s + 1];
    const Lanes<W> r2 = re[s + 2] + re[s + 3], i2 = im[s + 2] + im[s + 3];
    const Lanes<W> r3 = re[s + 2] - re[s + 3], i3 = im[s + 2] - im[s + 3];
    // the second stage's odd twiddle is -i
    re[s] = r0 + r2;
    im[s] = i0 + i2;
    re[s + 2] = r0 - r2;
    im[s + 2] = i0 - i2;
    re[s + 1] = r1 + i3;
    im[s + 1] = i1 - r3;
    re[s + 3] = r1 - i3;
    im[s + 3] = i1 + r3;
  }
  // the stages of sizes 8 and 16 in one pass over each group of 16 points
  for (int base = 0; base < L; base += 16)
    for (int k = 0; k < 4; ++k) {
      Lanes<W> r0 = re[base + k], i0 = im[base + k], r1 = re[base + k + 4], i1 = im[base + k + 4];
      Lanes<W> r2 = re[base + k + 8], i2 = im[base + k + 8], r3 = re[base + k + 12], i3 = im[base + k + 12];
      Butterfly<W>(r0, i0, r1, i1, kFftTwiddles32[4 * k]);
      Butterfly<W>(r2, i2, r3, i3, kFftTwiddles32[4 * k]);
      Butterfly<W>(r0, i0, r2, i2, kFftTwiddles32[2 * k]);
      Butterfly<W>(r1, i1, r3, i3, kFftTwiddles32[2 * (k + 4)]);
      re[base + k] = r0;
      im[base + k] = i0;
      re[base + k + 4] = r1;
      im[base + k + 4] = i1;
      re[base + k + 8] = r2;
      im[base + k + 8] = i2;
      re[base + k + 12] = r3;
      im[base + k + 12] = i3;
    }
  if (L == 32)
    for (int k = 0; k < 16; ++k) Butterfly<W>(re[k], im[k], re[k + 16], im[k + 16], kFftTwiddles32[k]);
}

template <int W>
LUMETRA_LANES void LaneFft(Lanes<W>* re, Lanes<W>* im, int L) {
  if (L == 32)
    LaneFft<W, 32>(re, im);
  else
    LaneFft<W, 16>(re, im);
}

// Steps b and c on a group of slots up to the post-twiddle: the FFTs of the pre-twiddled halves
// of A and B (lane layout, M bands) into a and b.
template <int W>
LUMETRA_LANES void TwiddledFfts(const QmfBank& b, const Lanes<W>* __restrict A, const Lanes<W>* __restrict B,
                                Lanes<W>* __restrict ar, Lanes<W>* __restrict ai, Lanes<W>* __restrict br,
                                Lanes<W>* __restrict bi) {
  const int M = b.bands, L = M / 2;
  const uint8_t* rev = Reversal(L);
  for (int m = 0; m < L; ++m) {
    const Lanes<W> c = Splat<W>(b.cosPre[m]), s = Splat<W>(b.sinPre[m]);
    const int r = rev[m];
    Lanes<W> zr = A[2 * m], zi = A[M - 1 - 2 * m];
    ar[r] = zr * c + zi * s;
    ai[r] = zi * c - zr * s;
    zr = -B[2 * m];
    zi = B[M - 1 - 2 * m];
    br[r] = zr * c + zi * s;
    bi[r] = zi * c - zr * s;
  }
  LaneFft<W>(ar, ai, L);
  LaneFft<W>(br, bi, L);
}

// The post-twiddle of point m: w from a, v from b.
template <int W>
struct Twiddled {
  Lanes<W> wr, wi, vr, vi;
};
template <int W>
LUMETRA_LANES Twiddled<W> PostTwiddle(const QmfBank& b, const Lanes<W>* ar, const Lanes<W>* ai, const Lanes<W>* br,
                                      const Lanes<W>* bi, int m) {
  const Lanes<W> c = Splat<W>(b.sinPost[b.bands / 2 - m]), s = Splat<W>(b.sinPost[m]);
  return {ar[m] * c + ai[m] * s, ai[m] * c - ar[m] * s, br[m] * c + bi[m] * s, bi[m] * c - br[m] * s};
}

// Steps b and c on a group of slots: A in place becomes its DCT-IV-like half, B its DST-IV-like
// half.
template <int W>
LUMETRA_LANES void ModulatePair(const QmfBank& b, Lanes<W>* __restrict A, Lanes<W>* __restrict B) {
  const int M = b.bands, L = M / 2;
  alignas(32) Lanes<W> ar[32], ai[32], br[32], bi[32];
  TwiddledFfts<W>(b, A, B, ar, ai, br, bi);
  for (int m = 0; m < L; ++m) {
    const auto [wr, wi, vr, vi] = PostTwiddle<W>(b, ar, ai, br, bi, m);
    A[2 * m] = wr;
    A[M - 1 - 2 * m] = -wi;
    B[2 * m] = vi;
    B[M - 1 - 2 * m] = -vr;
  }
}

// The synthesis's form: the 2M-sample vectors V[n] = A'[n] - B'[n] and
// V[M + n] = -(A'[M - 1 - n] + B'[M - 1 - n]) of the modulated pair, straight from the
// post-twiddle (a zero may change its sign; the window sums do not see it).
template <int W>
LUMETRA_LANES void ModulateToVectors(const QmfBank& b, const Lanes<W>* __restrict A, const Lanes<W>* __restrict B,
                                     Lanes<W>* __restrict V) {
  const int M = b.bands, L = M / 2;
  alignas(32) Lanes<W> ar[32], ai[32], br[32], bi[32];
  TwiddledFfts<W>(b, A, B, ar, ai, br, bi);
  for (int m = 0; m < L; ++m) {
    const auto [wr, wi, vr, vi] = PostTwiddle<W>(b, ar, ai, br, bi, m);
    // A'[2m] = wr, A'[M-1-2m] = -wi, B'[2m] = vi, B'[M-1-2m] = -vr
    V[2 * m] = wr - vi;
    V[M - 1 - 2 * m] = vr - wi;
    V[M + 2 * m] = wi + vr;
    V[2 * M - 1 - 2 * m] = -(wr + vi);
  }
}

// Synthesis output of one slot: tap block j of sample n takes v of the slot j / 2 slots
// back, its first half for even j and its second half for odd j.
LUMETRA_LANES void WindowBody(const float* __restrict v, const float (*__restrict w)[64], int M,
                              float* __restrict out) {
  const float* __restrict v0 = v;
  const float* __restrict v1 = v + 3 * M;
  const float* __restrict v2 = v + 4 * M;
  const float* __restrict v3 = v + 7 * M;
  const float* __restrict v4 = v + 8 * M;
  const float* __restrict v5 = v + 11 * M;
  const float* __restrict v6 = v + 12 * M;
  const float* __restrict v7 = v + 15 * M;
  const float* __restrict v8 = v + 16 * M;
  const float* __restrict v9 = v + 19 * M;
  // two partial sums, so that the chain of dependent multiply-adds is half as long
  for (int n = 0; n < M; ++n) {
    const float even = v0[n] * w[0][n] + v2[n] * w[2][n] + v4[n] * w[4][n] + v6[n] * w[6][n] + v8[n] * w[8][n];
    const float odd = v1[n] * w[1][n] + v3[n] * w[3][n] + v5[n] * w[5][n] + v7[n] * w[7][n] + v9[n] * w[9][n];
    out[n] = even + odd;
  }
}

// Analysis: the five-tap windowed sums of one slot's 320 samples.
LUMETRA_LANES void SumsBody(const float* __restrict x, const float (*__restrict w)[64], float* __restrict q) {
  for (int m = 0; m < 64; ++m)
    q[m] = x[m] * w[0][m] + x[m + 64] * w[1][m] + x[m + 128] * w[2][m] + x[m + 192] * w[3][m] + x[m + 256] * w[4][m];
}

// The analysis of a frame by groups of W slots.
template <int W>
LUMETRA_LANES void AnalyseLanes(const float* input, float* const* re, float* const* im, QmfBank& b) {
  const int M = 32;
  for (int l0 = 0; l0 < b.slots; l0 += W) {
    const int count = b.slots - l0 < W ? b.slots - l0 : W;
    alignas(32) float q[W][64];
    for (int s = 0; s < W; ++s) {
      float* __restrict qs = q[s];
      if (s >= count) {
        std::memset(qs, 0, sizeof q[s]);
        continue;
      }
      SumsBody(input + 32 * (l0 + s), b.window, qs);
    }
    // p[n] = q[63 - n]; fold into A (the re rows) and B (the im rows)
    alignas(32) Lanes<W> Q[64], A[32], B[32];
    const float* rows[W];
    for (int s = 0; s < W; ++s) rows[s] = q[s];
    RowsToLanes<W>(rows, 64, Q);
    for (int i = 0; i < M; ++i) {
      A[i] = Q[63 - i] - Q[i];
      B[i] = Q[63 - i] + Q[i];
    }
    ModulatePair<W>(b, A, B);
    for (int k = b.lo; k < b.hi; ++k) {
      const Lanes<W> ar = A[k], bi = B[k], c = Splat<W>(b.rotCos[k]), s = Splat<W>(b.rotSin[k]);
      A[k] = ar * c + bi * s;
      B[k] = bi * c - ar * s;
    }
    alignas(32) float unused[2][32];
    float* outRe[W];
    float* outIm[W];
    for (int s = 0; s < W; ++s) {
      outRe[s] = s < count ? re[l0 + s] : unused[0];
      outIm[s] = s < count ? im[l0 + s] : unused[1];
    }
    LanesToRows<W>(A, M, outRe);
    LanesToRows<W>(B, M, outIm);
  }
}

// The synthesis of a frame by groups of W slots.
template <int W>
LUMETRA_LANES void SynthesiseLanes(const float* const* re, const float* const* im, float* output, QmfBank& b) {
  const int M = b.bands;
  const int lo = b.lo < M ? b.lo : M;
  const int hi = b.hi < M ? (b.hi > lo ? b.hi : lo) : M;
  for (int l0 = 0; l0 < b.slots; l0 += W) {
    const int count = b.slots - l0 < W ? b.slots - l0 : W;
    // the group's rows side by side, then the gains; the bands from hi on stay empty
    alignas(32) static constexpr float kEmpty[64] = {};
    const float* rowsRe[W];
    const float* rowsIm[W];
    for (int s = 0; s < W; ++s) {
      rowsRe[s] = s < count ? re[l0 + s] : kEmpty;
      rowsIm[s] = s < count ? im[l0 + s] : kEmpty;
    }
    alignas(32) Lanes<W> A[64], B[64];
    RowsToLanes<W>(rowsRe, M, A);
    RowsToLanes<W>(rowsIm, M, B);
    const Lanes<W> low = Splat<W>(b.gainLow), high = Splat<W>(b.gainHigh);
    for (int k = 0; k < lo; ++k) {
      A[k] = low * A[k];
      B[k] = low * B[k];
    }
    for (int k = lo; k < hi; ++k) {
      A[k] = high * A[k];
      B[k] = high * B[k];
    }
    for (int k = hi; k < M; ++k) A[k] = B[k] = Lanes<W>{};
    alignas(32) Lanes<W> V[128];
    ModulateToVectors<W>(b, A, B, V);
    // slot s's vector goes s + 1 vectors in front of the cursor
    alignas(32) float unused[128];
    float* v[W];
    for (int s = 0; s < W; ++s) v[s] = s < count ? b.delay + b.cursor - 2 * M * (s + 1) : unused;
    if (count == W)
      LanesToStridedRows<W>(V, 2 * M, v[0], -2 * M);
    else
      LanesToRows<W>(V, 2 * M, v);
    for (int s = 0; s < count; ++s) {
      b.cursor -= 2 * M;
      WindowBody(v[s], b.window, M, output + M * (l0 + s));
      if (b.cursor == 0) {
        // the ten newest vectors become the history in front of the next frame's slots
        std::memmove(b.delay + b.slots * 2 * M, b.delay, sizeof(float) * 20 * M);
        b.cursor = b.slots * 2 * M;
      }
    }
  }
}

void AnalyseFourLanes(const float* input, float* const* re, float* const* im, QmfBank& b) {
  AnalyseLanes<4>(input, re, im, b);
}
void SynthesiseFourLanes(const float* const* re, const float* const* im, float* output, QmfBank& b) {
  SynthesiseLanes<4>(re, im, output, b);
}

#ifdef LUMETRA_HAS_AVX2_BODIES
LUMETRA_AVX2 void AnalyseEightLanes(const float* input, float* const* re, float* const* im, QmfBank& b) {
  AnalyseLanes<8>(input, re, im, b);
}
LUMETRA_AVX2 void SynthesiseEightLanes(const float* const* re, const float* const* im, float* output, QmfBank& b) {
  SynthesiseLanes<8>(re, im, output, b);
}
#endif

}  // namespace

void ComplexFft4(float* const* data, int L) {
  alignas(16) Lanes<4> re[32], im[32];
  const uint8_t* rev = Reversal(L);
  for (int i = 0; i < L; ++i) {
    const int r = rev[i];
    re[i] = Lanes<4>{data[0][2 * r], data[1][2 * r], data[2][2 * r], data[3][2 * r]};
    im[i] = Lanes<4>{data[0][2 * r + 1], data[1][2 * r + 1], data[2][2 * r + 1], data[3][2 * r + 1]};
  }
  LaneFft<4>(re, im, L);
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < L; ++i) {
      data[s][2 * i] = re[i][s];
      data[s][2 * i + 1] = im[i][s];
    }
}

void ComplexFft(float* data, int L) {
  const uint8_t* rev = Reversal(L);
  for (int i = 0; i < L; ++i) {
    const int r = rev[i];
    if (r > i) {
      std::swap(data[2 * i], data[2 * r]);
      std::swap(data[2 * i + 1], data[2 * r + 1]);
    }
  }
  // kFftTwiddles32[k] = e^(-2 pi i k / 32); a stage of half-size h takes every (16 / h)-th
  for (int h = 1; h < L; h <<= 1) {
    const int step = 16 / h;
    for (int base = 0; base < L; base += 2 * h)
      for (int j = 0; j < h; ++j) {
        const float wr = kFftTwiddles32[j * step][0], wi = kFftTwiddles32[j * step][1];
        float* a = data + 2 * (base + j);
        float* c = data + 2 * (base + j + h);
        const float tr = c[0] * wr - c[1] * wi, ti = c[0] * wi + c[1] * wr;
        c[0] = a[0] - tr;
        c[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
  }
}

const ErrorRecord* QmfAnalysisCreate(QmfBank** out, int32_t a, int32_t e, int32_t coreFrameLength, QmfRoutine routine) {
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
  b->sse = routine == QmfRoutine::Sse || (routine == QmfRoutine::Chosen && b->bands == 32 && SseUsable());
  b->analyse = b->sse ? QmfAnalyseSse : QmfAnalyse;
  b->lanes = ChosenBody() == DspBody::EightLane ? 8 : 4;
  *out = b;
  return nullptr;
}

const ErrorRecord* QmfSynthesisCreate(QmfBank** out, int32_t a, int32_t outputFrameLength, float w7, float w8,
                                      QmfRoutine routine) {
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
  b->sse = routine == QmfRoutine::Sse || (routine == QmfRoutine::Chosen && M == 64 && SseUsable());
  b->synthesise = b->sse ? QmfSynthesiseSse : QmfSynthesise;
  b->lanes = ChosenBody() == DspBody::EightLane ? 8 : 4;
  b->cursor = b->sse ? b->slots * 2 * M : 0;
  *out = b;
  return nullptr;
}

void QmfBankDestroy(QmfBank** bank) {
  if (!bank) return;
  delete *bank;
  *bank = nullptr;
}

void QmfAnalyseSse(const float* input, float* const* re, float* const* im, QmfBank& b) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (b.lanes == 8) return AnalyseEightLanes(input, re, im, b);
#endif
  AnalyseFourLanes(input, re, im, b);
}

void QmfSynthesiseSse(const float* const* re, const float* const* im, float* output, QmfBank& b) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (b.lanes == 8) return SynthesiseEightLanes(re, im, output, b);
#endif
  SynthesiseFourLanes(re, im, output, b);
}

namespace {

// Steps b and c of one slot (M bands): A in place becomes its DCT-IV-like half, B its
// DST-IV-like half, through two complex FFTs of M / 2 points.
void ModulateOne(const QmfBank& b, float* __restrict A, float* __restrict B) {
  const int M = b.bands, L = M / 2;
  float za[64], zb[64];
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
    const float wr = za[2 * m] * c + za[2 * m + 1] * s, wi = za[2 * m + 1] * c - za[2 * m] * s;
    const float vr = zb[2 * m] * c + zb[2 * m + 1] * s, vi = zb[2 * m + 1] * c - zb[2 * m] * s;
    A[2 * m] = wr;
    A[M - 1 - 2 * m] = -wi;
    B[2 * m] = vi;
    B[M - 1 - 2 * m] = -vr;
  }
}

}  // namespace

void QmfAnalyse(const float* input, float* const* re, float* const* im, QmfBank& b) {
  const int M = 32;
  for (int l = 0; l < b.slots; ++l) {
    const float* x = input + 32 * l;
    float q[64];
    for (int m = 0; m < 64; ++m) {
      float s = 0.0f;
      for (int t = 0; t < 5; ++t) s += x[m + 64 * t] * b.window[t][m];
      q[m] = s;
    }
    // p[n] = q[63 - n]
    float* A = re[l];
    float* B = im[l];
    for (int i = 0; i < M; ++i) {
      A[i] = q[63 - i] - q[i];
      B[i] = q[63 - i] + q[i];
    }
    ModulateOne(b, A, B);
    for (int k = b.lo; k < b.hi && k < M; ++k) {
      const float ar = A[k], bi = B[k];
      A[k] = ar * b.rotCos[k] + bi * b.rotSin[k];
      B[k] = bi * b.rotCos[k] - ar * b.rotSin[k];
    }
  }
}

// The delay line holds, from the cursor on, the partial output sums of this slot and the nine
// after it (M values each); each slot adds its vector's ten windowed halves to them, takes the
// first M as its output and moves the cursor on. At the start of a frame the pending sums move
// back to the front and the rest is cleared.
void QmfSynthesise(const float* const* re, const float* const* im, float* output, QmfBank& b) {
  const int M = b.bands;
  const int lo = b.lo < M ? b.lo : M;
  const int hi = b.hi < M ? (b.hi > lo ? b.hi : lo) : M;
  float* d = b.delay;
  std::memmove(d, d + b.cursor, sizeof(float) * 10 * M);
  std::memset(d + 10 * M, 0, sizeof(float) * b.slots * M);
  b.cursor = 0;
  for (int l = 0; l < b.slots; ++l) {
    float A[64], B[64];
    for (int k = 0; k < M; ++k) {
      const float g = k < lo ? b.gainLow : (k < hi ? b.gainHigh : 0.0f);
      A[k] = g * re[l][k];
      B[k] = g * im[l][k];
    }
    ModulateOne(b, A, B);
    float v[128];
    for (int n = 0; n < M; ++n) {
      v[n] = A[n] - B[n];
      v[M + n] = -(A[M - 1 - n] + B[M - 1 - n]);
    }
    float* acc = d + b.cursor;
    // tap block j of this slot's vector (first half for even j, second half for odd j) adds
    // to the output of the slot j slots ahead
    for (int j = 0; j < 10; ++j) {
      const float* half = v + (j & 1) * M;
      float* sum = acc + j * M;
      for (int n = 0; n < M; ++n) sum[n] += half[n] * b.window[j][n];
    }
    for (int n = 0; n < M; ++n) output[M * l + n] = acc[n];
    b.cursor += M;
  }
}

}  // namespace aacdec
