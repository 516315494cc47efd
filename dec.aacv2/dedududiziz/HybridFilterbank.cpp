// The parametric-stereo hybrid filterbank (ISO/IEC 14496-3 8.6.4.3): the 8-band complex filter
// as a fold of its 13 modulated taps into 8 values and an 8-point FFT, the 2-band real filter
// over its odd taps and its centre tap; synthesis is the plain sum of the sub-subbands.
#include "dec.aacv2/dedududiziz/HybridFilterbank.h"

#include <cstring>
#include <new>

#include "dec.aacv2/dedududiziz/LaneVectors.h"

namespace aacdec {

const float kHybridG8[kHybridTaps] = {0.00746082949812f,
                                      0.02270420949825f,
                                      0.04546865930473f,
                                      0.07266113929591f,
                                      0.09885108575264f,
                                      0.11793710567217f,
                                      0.125f,
                                      0.11793710567217f,
                                      0.09885108575264f,
                                      0.07266113929591f,
                                      0.04546865930473f,
                                      0.02270420949825f,
                                      0.00746082949812f};
const float kHybridG2[kHybridTaps] = {0.0f, 0.01899487526049f, 0.0f, -0.07293139167538f, 0.0f, 0.30596630545168f,
                                      0.5f, 0.30596630545168f, 0.0f, -0.07293139167538f, 0.0f, 0.01899487526049f,
                                      0.0f};

namespace {

constexpr float kC1 = 0.92387953251129f;  // cos(pi/8)
constexpr float kS1 = 0.38268343236509f;  // sin(pi/8)
constexpr float kR2 = 0.70710678118655f;  // 1/sqrt(2)

// exp(j pi m / 8) for m = k - 6, k = 0 .. 12, and the residue of m modulo 8 it folds onto.
constexpr float kFold[kHybridTaps][2] = {{-kR2, -kR2}, {-kS1, -kC1}, {0.0f, -1.0f}, {kS1, -kC1}, {kR2, -kR2},
                                         {kC1, -kS1},  {1.0f, 0.0f}, {kC1, kS1},    {kR2, kR2},  {kS1, kC1},
                                         {0.0f, 1.0f}, {-kS1, kC1},  {-kR2, kR2}};
constexpr int kResidue[kHybridTaps] = {2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6};

// No vector crosses a call (GCC's note about the AVX calling convention does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"

// The filters on T: a float for one slot, or a vector of W floats for W neighbouring slots
// (lane s slot n + s), the same operations either way.
template <typename T>
LUMETRA_LANES void FourPoint(const T* ar, const T* ai, int stride, T* pr, T* pi) {
  const T s0r = ar[0] + ar[2 * stride], s0i = ai[0] + ai[2 * stride];
  const T d0r = ar[0] - ar[2 * stride], d0i = ai[0] - ai[2 * stride];
  const T s1r = ar[stride] + ar[3 * stride], s1i = ai[stride] + ai[3 * stride];
  const T d1r = ar[stride] - ar[3 * stride], d1i = ai[stride] - ai[3 * stride];
  pr[0] = s0r + s1r;
  pi[0] = s0i + s1i;
  pr[2] = s0r - s1r;
  pi[2] = s0i - s1i;
  // +j times the odd difference
  pr[1] = d0r - d1i;
  pi[1] = d0i + d1r;
  pr[3] = d0r + d1i;
  pi[3] = d0i - d1r;
}

template <typename T>
LUMETRA_LANES void Filter8(const T* xRe, const T* xIm, T* outRe, T* outIm) {
  // y_q = sum_k g8(k) x_k exp(j pi (q + 1/2)(k - 6) / 4)
  //     = sum_r v_r exp(j 2 pi q r / 8), v_r = sum over k with (k - 6) mod 8 = r of g8(k) x_k exp(j pi (k - 6) / 8)
  T vr[8] = {}, vi[8] = {};
  for (int k = 0; k < kHybridTaps; ++k) {
    const T ur = kHybridG8[k] * xRe[k], ui = kHybridG8[k] * xIm[k];
    const int r = kResidue[k];
    vr[r] += ur * kFold[k][0] - ui * kFold[k][1];
    vi[r] += ur * kFold[k][1] + ui * kFold[k][0];
  }
  // 8-point inverse DFT: two 4-point halves of the even and odd inputs
  T er[4], ei[4], orr[4], oi[4];
  FourPoint(vr, vi, 2, er, ei);
  FourPoint(vr + 1, vi + 1, 2, orr, oi);
  // twiddles exp(j 2 pi q / 8), q = 0 .. 3
  constexpr float wr[4] = {1.0f, kR2, 0.0f, -kR2}, wi[4] = {0.0f, kR2, 1.0f, kR2};
  for (int q = 0; q < 4; ++q) {
    const T tr = orr[q] * wr[q] - oi[q] * wi[q];
    const T ti = orr[q] * wi[q] + oi[q] * wr[q];
    outRe[q] = er[q] + tr;
    outIm[q] = ei[q] + ti;
    outRe[q + 4] = er[q] - tr;
    outIm[q + 4] = ei[q] - ti;
  }
}

template <typename T>
LUMETRA_LANES void Filter2(const T* x, T* out) {
  const T a = 0.5f * x[6];
  const T s = kHybridG2[1] * (x[1] + x[11]) + kHybridG2[3] * (x[3] + x[9]) + kHybridG2[5] * (x[5] + x[7]);
  out[0] = a + s;
  out[1] = a - s;
}

// Slots n .. n + W - 1 of one band: x_k = x(n + 6 - k) of the W slots is the run of W floats
// at work[12 + n - k]; the outputs go to the band's sub-subbands of the W hybrid rows.
template <int W>
LUMETRA_LANES void AnalyseSlots(const float* wr, const float* wi, int n, int resolution,
                                float (*hybridRe)[kHybridMaxOutputs], float (*hybridIm)[kHybridMaxOutputs],
                                int offset) {
  Lanes<W> xr[kHybridTaps], xi[kHybridTaps], yr[8], yi[8];
  for (int k = 0; k < kHybridTaps; ++k) {
    xr[k] = Load<W>(wr + kHybridHistory + n - k);
    xi[k] = Load<W>(wi + kHybridHistory + n - k);
  }
  if (resolution == 8) {
    Filter8(xr, xi, yr, yi);
  } else {
    Filter2(xr, yr);
    Filter2(xi, yi);
  }
  for (int s = 0; s < W; ++s)
    for (int q = 0; q < resolution; ++q) {
      if constexpr (W == 1) {
        hybridRe[n + s][offset + q] = yr[q];
        hybridIm[n + s][offset + q] = yi[q];
      } else {
        hybridRe[n + s][offset + q] = yr[q][s];
        hybridIm[n + s][offset + q] = yi[q][s];
      }
    }
}

template <int W>
LUMETRA_LANES void AnalysisBody(const float* const* qmfRe, const float* const* qmfIm,
                                float (*hybridRe)[kHybridMaxOutputs], float (*hybridIm)[kHybridMaxOutputs],
                                HybridFilterbank& h) {
  int offset = 0;
  for (int b = 0; b < h.bands; ++b) {
    float* wr = h.workRe;
    float* wi = h.workIm;
    std::memcpy(wr, h.historyRe[b], sizeof(float) * kHybridHistory);
    std::memcpy(wi, h.historyIm[b], sizeof(float) * kHybridHistory);
    // frame slot n is QMF row n + 6: the filter's centre tap lands on slot n
    for (int n = 0; n < h.slots; ++n) {
      wr[kHybridHistory + n] = qmfRe[n + 6][b];
      wi[kHybridHistory + n] = qmfIm[n + 6][b];
    }
    std::memcpy(h.historyRe[b], wr + h.slots, sizeof(float) * kHybridHistory);
    std::memcpy(h.historyIm[b], wi + h.slots, sizeof(float) * kHybridHistory);
    int n = 0;
    for (; n + W <= h.slots; n += W) AnalyseSlots<W>(wr, wi, n, h.resolutions[b], hybridRe, hybridIm, offset);
    for (; n < h.slots; ++n) AnalyseSlots<1>(wr, wi, n, h.resolutions[b], hybridRe, hybridIm, offset);
    offset += h.resolutions[b];
  }
}

// An 8-band group's sum in vectors of W, a 2-band group's plainly.
template <int W>
LUMETRA_LANES float GroupSum(const float* x, int resolution) {
  if (resolution == 2) return x[0] + x[1];
  if constexpr (W >= 8) {
    return LaneSum(Load<8>(x));
  } else {
    return LaneSum(Load<4>(x) + Load<4>(x + 4));
  }
}

template <int W>
LUMETRA_LANES void SynthesisBody(const float (*hybridRe)[kHybridMaxOutputs], const float (*hybridIm)[kHybridMaxOutputs],
                                 float* const* qmfRe, float* const* qmfIm, const HybridFilterbank& h) {
  for (int n = 0; n < h.slots; ++n) {
    int offset = 0;
    for (int b = 0; b < h.bands; ++b) {
      qmfRe[n][b] = GroupSum<W>(hybridRe[n] + offset, h.resolutions[b]);
      qmfIm[n][b] = GroupSum<W>(hybridIm[n] + offset, h.resolutions[b]);
      offset += h.resolutions[b];
    }
  }
}

void SynthesisPlain(const float (*hybridRe)[kHybridMaxOutputs], const float (*hybridIm)[kHybridMaxOutputs],
                    float* const* qmfRe, float* const* qmfIm, const HybridFilterbank& h) {
  SynthesisBody<4>(hybridRe, hybridIm, qmfRe, qmfIm, h);
}

void AnalysisPlain(const float* const* qmfRe, const float* const* qmfIm, float (*hybridRe)[kHybridMaxOutputs],
                   float (*hybridIm)[kHybridMaxOutputs], HybridFilterbank& h) {
  AnalysisBody<4>(qmfRe, qmfIm, hybridRe, hybridIm, h);
}

#ifdef LUMETRA_HAS_AVX2_BODIES
LUMETRA_AVX2 void AnalysisAvx2(const float* const* qmfRe, const float* const* qmfIm,
                               float (*hybridRe)[kHybridMaxOutputs], float (*hybridIm)[kHybridMaxOutputs],
                               HybridFilterbank& h) {
  AnalysisBody<8>(qmfRe, qmfIm, hybridRe, hybridIm, h);
}
LUMETRA_AVX2 void SynthesisAvx2(const float (*hybridRe)[kHybridMaxOutputs], const float (*hybridIm)[kHybridMaxOutputs],
                                float* const* qmfRe, float* const* qmfIm, const HybridFilterbank& h) {
  SynthesisBody<8>(hybridRe, hybridIm, qmfRe, qmfIm, h);
}
#endif

}  // namespace

void HybridFilter8(const float* xRe, const float* xIm, float* outRe, float* outIm) { Filter8(xRe, xIm, outRe, outIm); }

void HybridFilter2(const float* x, float* out) { Filter2(x, out); }

const ErrorRecord* HybridCreate(HybridFilterbank** out, int32_t slots, int32_t bands, const int32_t* resolutions) {
  *out = nullptr;
  if (bands < 1 || bands > kHybridMaxBands || slots < 1 || slots > kHybridMaxSlots || !resolutions)
    return &kGenericError;
  int outputs = 0;
  for (int b = 0; b < bands; ++b) {
    if (resolutions[b] != 8 && resolutions[b] != 2) return &kGenericError;
    outputs += resolutions[b];
  }
  if (outputs > kHybridMaxOutputs) return &kGenericError;
  HybridFilterbank* h = new (std::nothrow) HybridFilterbank();
  if (!h) return &kGenericError;
  h->bands = bands;
  h->slots = slots;
  for (int b = 0; b < bands; ++b) h->resolutions[b] = resolutions[b];
  *out = h;
  return nullptr;
}

void HybridDestroy(HybridFilterbank** bank) {
  if (!bank) return;
  delete *bank;
  *bank = nullptr;
}

void HybridAnalysis(const float* const* qmfRe, const float* const* qmfIm, float (*hybridRe)[kHybridMaxOutputs],
                    float (*hybridIm)[kHybridMaxOutputs], HybridFilterbank& h, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return AnalysisAvx2(qmfRe, qmfIm, hybridRe, hybridIm, h);
#endif
  (void)body;
  AnalysisPlain(qmfRe, qmfIm, hybridRe, hybridIm, h);
}

void HybridSynthesis(const float (*hybridRe)[kHybridMaxOutputs], const float (*hybridIm)[kHybridMaxOutputs],
                     float* const* qmfRe, float* const* qmfIm, const HybridFilterbank& h, DspBody body) {
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) return SynthesisAvx2(hybridRe, hybridIm, qmfRe, qmfIm, h);
#endif
  (void)body;
  SynthesisPlain(hybridRe, hybridIm, qmfRe, qmfIm, h);
}

}  // namespace aacdec
