// Pulse data, temporal noise shaping and perceptual noise substitution of one channel stream.
#include "dec.aacv2/dedududiziz/AacTools.h"

#include <cmath>

#include "dec.aacv2/dedududiziz/errorhnd.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec {

namespace {
constexpr int32_t kMaxNoiseExponent = 160;  // bounds the noise gain 2^(e/4) of crafted streams
}

int32_t ReadPulseData(PulseData& pulse, const IcsInfo& ics, BitReader& br) {
  pulse.present = static_cast<int32_t>(br.read1());
  if (!pulse.present) return kOk;
  pulse.number_pulse = static_cast<int32_t>(br.read(2));
  pulse.pulse_start_sfb = static_cast<int32_t>(br.read(6));
  // a start band beyond the window's bands would index past the band table
  if (pulse.pulse_start_sfb >= ics.num_swb) return kErrPulse;
  int32_t position = ics.swbOffset()[pulse.pulse_start_sfb];
  for (int i = 0; i <= pulse.number_pulse; ++i) {
    pulse.offset[i] = static_cast<int32_t>(br.read(5));
    pulse.amplitude[i] = static_cast<int32_t>(br.read(4));
    position += pulse.offset[i];
    if (position >= 1024) return kErrPulse;
  }
  return kOk;
}

void ApplyPulseData(const PulseData& pulse, const IcsInfo& ics, int32_t* quant) {
  if (!pulse.present) return;
  int32_t position = ics.swbOffset()[pulse.pulse_start_sfb];
  for (int i = 0; i <= pulse.number_pulse; ++i) {
    position += pulse.offset[i];
    int32_t& q = quant[position];
    // Pulses push a value away from zero, and zero itself goes negative: with amplitude 2, 3
    // becomes 5, -3 becomes -5 and 0 becomes -2.
    q = q <= 0 ? q - pulse.amplitude[i] : q + pulse.amplitude[i];
  }
}

// Filters are laid out from the top band downwards, each starting where the last one ended. With
// 49 bands, lengths 20 and 40 give bands 29 to 49, then 0 to 29, the second length being cut to
// what is left.
int32_t ReadTnsData(TnsData& tns, const IcsInfo& ics, BitReader& br) {
  tns.present = static_cast<int32_t>(br.read1());
  if (!tns.present) return kOk;
  const bool shortWin = ics.isShort();
  const int nFiltBits = shortWin ? 1 : 2;
  const int lengthBits = shortWin ? 4 : 6;
  const int orderBits = shortWin ? 3 : 5;
  const int32_t maxOrder = ics.isMainProfile() ? 20 : 12;
  for (int w = 0; w < ics.numWindows(); ++w) {
    tns.n_filt[w] = static_cast<int32_t>(br.read(nFiltBits));
    if (!tns.n_filt[w]) continue;
    int32_t coefRes = static_cast<int32_t>(br.read1());
    int32_t top = ics.num_swb;
    for (int f = 0; f < tns.n_filt[w]; ++f) {
      TnsFilter& filt = tns.filter[w][f];
      int32_t length = static_cast<int32_t>(br.read(lengthBits));
      int32_t bottom = top - (length < top ? length : top);
      filt.bottom = bottom;
      filt.top = top;
      int32_t order = static_cast<int32_t>(br.read(orderBits));
      filt.order = order;
      filt.direction = 1;
      filt.coef_res = coefRes + 3;
      if (order > 0) {
        filt.direction = br.read1() ? -1 : 1;
        int32_t compress = static_cast<int32_t>(br.read1());
        int bits = coefRes + 3 - compress;
        // All coefficients sent are read, even beyond maxOrder, to keep the reader in step; the
        // order is cut afterwards.
        for (int i = 0; i < order; ++i) {
          int32_t c = static_cast<int32_t>(br.read(bits));
          // Extends the sign of a narrow two's complement value: with 3 bits, 6 becomes 6 - 8 =
          // -2.
          if (c & (1 << (bits - 1))) c -= 1 << bits;
          filt.coefficient[i] = c;
        }
        filt.order = order < maxOrder ? order : maxOrder;
      }
      top = bottom;
    }
  }
  return kOk;
}

// Turns each filter's coefficients into a recursive filter and runs it in place over the spectral
// lines of its bands. Trailing zero coefficients are dropped from the stored order first, so tns
// is changed.
void ApplyTns(TnsData& tns, const IcsInfo& ics, ChannelStream& stream) {
  if (!tns.present) return;
  const uint16_t* swb = ics.swbOffset();
  int32_t maxBand = ics.tnsMaxBands();
  if (ics.max_sfb < maxBand) maxBand = ics.max_sfb;
  const double halfPi = 1.5707964f;
  for (int w = 0; w < ics.numWindows(); ++w) {
    for (int f = 0; f < tns.n_filt[w]; ++f) {
      TnsFilter& filt = tns.filter[w][f];
      while (filt.order > 0 && filt.coefficient[filt.order - 1] == 0) --filt.order;
      const int order = filt.order;
      if (order <= 0) continue;
      const double d = static_cast<double>(1 << (filt.coef_res - 1));
      float k[32];
      for (int i = 0; i < order; ++i) {
        int32_t c = filt.coefficient[i];
        // The two divisors fit the uneven range of signed values. With 3-bit resolution d is 4: 3
        // gives sin(3 / 3.5 x pi/2) and -4 gives sin(-4 / 4.5 x pi/2), so both stay inside -1 to
        // 1.
        double q = c >= 0 ? (d - 0.5) / halfPi : (d + 0.5) / halfPi;
        k[i] = static_cast<float>(std::sin(c / q));
      }
      float a[33] = {1.0f};
      // Builds the direct-form coefficients one order at a time. The copy is needed because each
      // step reads the old values from both ends: k of 0.5 and 0.25 gives a[1] = 0.5 + 0.25 x 0.5
      // = 0.625 and a[2] = 0.25.
      for (int m = 1; m <= order; ++m) {
        float prev[33];
        for (int i = 0; i < m; ++i) prev[i] = a[i];
        for (int i = 1; i < m; ++i) a[i] = prev[i] + k[m - 1] * prev[m - i];
        a[m] = k[m - 1];
      }
      int32_t lo = filt.bottom < maxBand ? filt.bottom : maxBand;
      int32_t hi = filt.top < maxBand ? filt.top : maxBand;
      if (lo < 0) lo = 0;
      const int start = swb[lo], end = swb[hi];
      if (end - start < 1) continue;
      float* spec = stream.GetSpectrum(w);
      // The lines in filtering order after `order` zeros: the filter's state is the outputs
      // just before each line, read in place instead of shifted.
      float line[32 + 1024];
      const int count = end - start;
      for (int i = 0; i < order; ++i) line[i] = 0.0f;
      float* run = line + order;
      // Direction -1 filters from the highest line down, so the lines are loaded mirrored and
      // written back the same way.
      if (filt.direction > 0)
        for (int n = 0; n < count; ++n) run[n] = spec[start + n];
      else
        for (int n = 0; n < count; ++n) run[n] = spec[end - 1 - n];
      for (int n = 0; n < count; ++n) {
        double y = run[n];
        for (int i = 1; i <= order; ++i) y -= a[i] * static_cast<double>(run[n - i]);
        // a steep filter on crafted coefficients must not run away to infinity
        run[n] = ClampSpectral(static_cast<float>(y));
      }
      if (filt.direction > 0)
        for (int n = 0; n < count; ++n) spec[start + n] = run[n];
      else
        for (int n = 0; n < count; ++n) spec[end - 1 - n] = run[n];
    }
  }
}

// The energies are read only once a noise band came (firstBand): they are cleared then, not
// for every channel of every frame.
void ResetNoiseData(NoiseData& noise) {
  noise.running = 0;
  noise.firstBand = false;
}

// The first noise band of a channel is coded against the global gain, later ones against the band
// before: with gain 150 and raw value 256 the energy is 60, and a Huffman index of 62 then makes
// it 62.
void ReadNoiseEnergy(NoiseData& noise, BitReader& br, int32_t globalGain, int band, int group) {
  int32_t energy;
  if (!noise.firstBand) {
    for (auto& bands : noise.energy)
      for (auto& e : bands) e = kNoNoise;
    noise.firstBand = true;
    energy = globalGain - 90 + (static_cast<int32_t>(br.read(9)) - 256);
  } else {
    energy = noise.running + (HuffDecode(br, kScalefactorHuff) - 60);
  }
  noise.running = energy;
  // The masks keep the indexes within 0 to 7 and 0 to 63.
  noise.energy[group & 7][band & 63] = energy;
}

// Fills each band that has a noise energy with pseudo-random lines. Channel 0 of a pair has to
// come first, as it saves the seeds that the other channel uses in correlated bands.
void ApplyPns(const NoiseData& noise, const IcsInfo& ics, ChannelStream& stream, NoiseState& state, int channel) {
  if (noise.firstBand) {
    const uint16_t* swb = ics.swbOffset();
    int window = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
      for (int wi = 0; wi < ics.window_group_length[g]; ++wi, ++window) {
        float* spec = stream.GetSpectrum(window);
        for (int b = 0; b < ics.max_sfb; ++b) {
          int32_t e = noise.energy[g][b];
          if (e == kNoNoise) continue;
          if (e > kMaxNoiseExponent) e = kMaxNoiseExponent;
          // The gain is the root of the band's summed squares, whatever its width: an energy of 8
          // gives 2^2 = 4.
          const double gain = std::pow(2.0, e / 4.0);
          const int start = swb[b], width = swb[b + 1] - swb[b];
          uint16_t* gen = &state.generator;
          if (state.correlated[g][b]) {
            if (channel == 0)
              state.seeds[g][b] = state.generator;
            else
              gen = &state.seeds[g][b];
          }
          const float inv = static_cast<float>(1.0 / std::sqrt(static_cast<double>(width)));
          double sum = 0.0;
          uint16_t s = *gen;
          for (int k = 0; k < width; ++k) {
            // The 16-bit state wraps by design, and read as signed it gives values on both sides
            // of zero: 0 leads to 14975, then 5078.
            s = static_cast<uint16_t>(s * 1321u + 14975u);
            float v = static_cast<float>(static_cast<int16_t>(s)) * inv;
            spec[start + k] = v;
            sum += static_cast<double>(v) * v;
          }
          *gen = s;
          // Scales the drawn lines to the wanted gain; a band of nothing but zeros stays zero
          // instead of dividing by zero.
          const float scale = sum > 0.0 ? static_cast<float>(gain / std::sqrt(sum)) : 0.0f;
          for (int k = 0; k < width; ++k) spec[start + k] *= scale;
        }
      }
    }
    state.generator = static_cast<uint16_t>(state.generator + state.frameCounter);
  }
  // Counted on channel 0 alone, so a pair advances it once per frame, with or without noise.
  if (channel == 0) state.frameCounter = static_cast<uint16_t>(state.frameCounter + 1);
}

}  // namespace aacdec
