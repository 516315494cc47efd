// M/S stereo, intensity stereo and Main-profile prediction on the dequantised spectra.
#include "dec.aacv2/dedududiziz/StereoTools.h"

#include <cmath>
#include <cstring>

#include "dec.aacv2/dedududiziz/LaneVectors.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
float Truncate16(double v) { return FromBits(Bits(static_cast<float>(v)) & 0xffff0000u); }

struct PredTables {
  float mantissa[128];
  float exponent[256];
  PredTables() {
    for (int i = 0; i < 128; ++i) mantissa[i] = static_cast<float>(std::lround(488.0 / (1.0 + i / 128.0))) / 512.0f;
    // entries fixed by the decoder's own table where rounding would choose the other neighbour
    mantissa[3] = 476.0f / 512.0f;
    mantissa[4] = 474.0f / 512.0f;
    mantissa[64] = 326.0f / 512.0f;
    for (int e = 0; e < 256; ++e) exponent[e] = (e >= 128 && e <= 254) ? std::ldexp(1.0f, 127 - e) : 0.0f;
  }
};

const PredTables& Tables() {
  static const PredTables tables;
  return tables;
}

// Inputs to the predictor are bounded so its variances stay finite on crafted streams.
constexpr double kPredInputLimit = 1125899906842624.0;  // 2^50

}  // namespace

void PredictorState::Reset() {
  for (int k = 0; k < 672; ++k) ResetEntry(k);
}

int32_t ReadMsMask(MsInfo& ms, const IcsInfo& left, BitReader& br) {
  int32_t present = static_cast<int32_t>(br.read(2));
  if (present == 3) return kErrMsReserved;
  ms.ms_mask_present = present;
  for (int g = 0; g < left.num_window_groups; ++g)
    for (int b = 0; b < left.max_sfb; ++b)
      ms.ms_used[g][b] = present == 2 ? 1 : present == 1 ? static_cast<uint8_t>(br.read1()) : 0;
  return kOk;
}

void ApplyMsStereo(const MsInfo& ms, const IcsInfo& left, ChannelStream& l, ChannelStream& r) {
  const uint16_t* swb = left.swbOffset();
  int window = 0;
  for (int g = 0; g < left.num_window_groups; ++g) {
    for (int wi = 0; wi < left.window_group_length[g]; ++wi, ++window) {
      float* __restrict L = l.GetSpectrum(window);
      float* __restrict R = r.GetSpectrum(window);
      // each run of M/S bands in one loop, four lines a step (band edges are multiples of 4)
      for (int b = 0; b < left.max_sfb;) {
        if (!ms.ms_used[g][b]) {
          ++b;
          continue;
        }
        int end = b + 1;
        while (end < left.max_sfb && ms.ms_used[g][end]) ++end;
        int k = swb[b];
        for (; k + 4 <= swb[end]; k += 4) {
          const Lanes<4> a = Load<4>(L + k), c = Load<4>(R + k);
          Store<4>(L + k, a + c);
          Store<4>(R + k, a - c);
        }
        for (; k < swb[end]; ++k) {
          const float a = L[k], c = R[k];
          L[k] = a + c;
          R[k] = a - c;
        }
        b = end;
      }
    }
  }
}

void ApplyIntensityStereo(const MsInfo& ms, const IcsInfo& left, ChannelStream& l, ChannelStream& r,
                          int32_t commonWindow) {
  // The right stream's codebooks are indexed by its own grouping; without a common window the
  // two channels may disagree on the window kind, and then there is nothing to pair.
  const IcsInfo& right = *r.ics;
  if (left.isShort() != right.isShort()) return;
  const IcsInfo& grid = commonWindow ? left : right;
  const int maxSfb = left.max_sfb < right.max_sfb ? left.max_sfb : right.max_sfb;
  const uint16_t* swb = grid.swbOffset();
  int window = 0;
  for (int g = 0; g < grid.num_window_groups; ++g) {
    const int32_t* cbs = r.GetCodebooks(g);
    const int32_t* sfs = r.GetScaleFactors(g);
    for (int wi = 0; wi < grid.window_group_length[g]; ++wi, ++window) {
      const float* L = l.GetSpectrum(window);
      float* R = r.GetSpectrum(window);
      for (int b = 0; b < maxSfb; ++b) {
        const int32_t cb = cbs[b];
        if (cb != 14 && cb != 15) continue;
        int32_t position = sfs[b] + 100;
        if (position < -160) position = -160;  // bounds the scale of crafted positions
        const double scaleD = std::pow(0.5, position / 4.0);
        double sign = cb == 15 ? 1.0 : -1.0;
        if (commonWindow == 1 && ms.ms_mask_present == 1 && ms.ms_used[g][b]) sign = -sign;
        const float scale = static_cast<float>(sign * scaleD);
        for (int k = swb[b]; k < swb[b + 1]; ++k) R[k] = ClampSpectral(scale * L[k]);
      }
    }
  }
}

float PredRoundMantissa(float x) { return FromBits((Bits(x) + 0x8000u) & 0xffff0000u); }

float PredReciprocal(float v) {
  // The predictor must track the encoder's exactly: a table reciprocal indexed by the
  // truncated mantissa drifts away from it (about 40 dB on real Main streams), so the
  // attenuated reciprocal is computed and rounded to 16 bits (ties to even) as encoders do.
  v = std::fabs(v);
  if (!(v > 1.0f)) return 0.0f;
  uint32_t b = Bits(0.953125f / v);
  b = (b + 0x7fffu + ((b >> 16) & 1u)) & 0xffff0000u;
  return FromBits(b);
}

// The decoder's original table form, kept for comparison in tests.
float PredReciprocalTable(float v) {
  const PredTables& t = Tables();
  uint32_t b = Bits(v);
  return t.mantissa[(b >> 16) & 0x7f] * t.exponent[(b >> 23) & 0xff];
}

void PredictMain(PredictorState& state, const IcsInfo& ics, ChannelStream& stream) {
  if (ics.isShort()) {
    state.Reset();
    return;
  }
  const uint16_t* swb = ics.swbOffset();
  const int predMax = ics.predSfbMax();
  float* spec = stream.GetSpectrum(0);
  if (ics.predictor_data_present) {
    const int limit = ics.max_sfb < predMax ? ics.max_sfb : predMax;
    for (int b = 0; b < limit; ++b) {
      if (!ics.prediction_used[b]) continue;
      for (int k = swb[b]; k < swb[b + 1]; ++k) {
        const PredictorEntry& e = state.entries[k];
        double k0 = static_cast<double>(e.cor0) * PredReciprocal(e.var0);
        double k1 = static_cast<double>(e.cor1) * PredReciprocal(e.var1);
        float pred = PredRoundMantissa(static_cast<float>(k1 * e.r1 + k0 * e.r0));
        spec[k] = ClampSpectral(spec[k] + pred);
      }
    }
  }
  const int lines = swb[predMax] < 672 ? swb[predMax] : 672;
  for (int k = 0; k < lines; ++k) {
    PredictorEntry& e = state.entries[k];
    double x = spec[k];
    if (x > kPredInputLimit) x = kPredInputLimit;
    if (x < -kPredInputLimit) x = -kPredInputLimit;
    const double k0 = static_cast<double>(e.cor0) * PredReciprocal(e.var0);
    const double e1 = x - k0 * e.r0;
    const double r0 = e.r0, r1 = e.r1;
    e.var0 = Truncate16(0.90625 * e.var0 + 0.5 * (x * x + r0 * r0));
    e.cor0 = Truncate16(0.90625 * e.cor0 + x * r0);
    e.var1 = Truncate16(0.90625 * e.var1 + 0.5 * (e1 * e1 + r1 * r1));
    e.cor1 = Truncate16(0.90625 * e.cor1 + e1 * r1);
    e.r1 = Truncate16(0.953125 * (r0 - k0 * x));
    e.r0 = Truncate16(0.953125 * x);
  }
  if (ics.predictor_data_present && ics.predictor_reset) {
    for (int k = ics.predictor_reset_group_number - 1; k < lines; k += 30)
      if (k >= 0) state.ResetEntry(k);
  }
}

}  // namespace aacdec
