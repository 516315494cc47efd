// Channel stream syntax: section data, scalefactors, spectral data with Huffman decoding, and
// inverse quantisation with scaling, for long and short windows.
#include "dec.aacv2/dedududiziz/ChannelStream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dec.aacv2/dedududiziz/AacTools.h"
#include "dec.aacv2/dedududiziz/SpectralDecode.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec {

namespace {

// Stored scalefactor values (sf - 100) are bounded so that a crafted stream cannot make the
// gain infinite; valid streams stay far inside (global_gain is 8 bits).
constexpr int32_t kMaxScaleExponent = 160;
constexpr int32_t kMinScaleExponent = -1000;

// Decodes the lines [start, end) of one band with spectrum codebook cb into q. Used where the
// integer values are needed before inverse quantisation (pulse data).
int32_t DecodeBand(BitReader& br, int cb, int32_t* q, int start, int end) {
  const HuffTable& table = kSpectralHuff[cb];
  const int8_t* values = kSpectralValues[cb];
  if (cb <= 2) {  // signed quads
    for (int k = start; k < end; k += 4) {
      const int8_t* v = values + 4 * HuffDecode(br, table);
      q[k] = v[0];
      q[k + 1] = v[1];
      q[k + 2] = v[2];
      q[k + 3] = v[3];
    }
  } else if (cb <= 4) {  // unsigned quads
    for (int k = start; k < end; k += 4) {
      const int8_t* v = values + 4 * HuffDecode(br, table);
      for (int j = 0; j < 4; ++j) {
        int32_t x = v[j];
        if (x && br.read1()) x = -x;
        q[k + j] = x;
      }
    }
  } else if (cb <= 6) {  // signed pairs
    for (int k = start; k < end; k += 2) {
      const int8_t* v = values + 4 * HuffDecode(br, table);
      q[k] = v[0];
      q[k + 1] = v[1];
    }
  } else {  // unsigned pairs, codebook 11 with escapes
    for (int k = start; k < end; k += 2) {
      const int8_t* v = values + 4 * HuffDecode(br, table);
      int32_t a = v[0], b = v[1];
      if (a && br.read1()) a = -a;
      if (b && br.read1()) b = -b;
      if (cb == 11) {
        if (ReadEscape(br, a) != kOk || ReadEscape(br, b) != kOk) return kErrEscape;
        if (std::abs(a) > 8191 || std::abs(b) > 8191) return kErrEscape;
      }
      q[k] = a;
      q[k + 1] = b;
    }
  }
  return kOk;
}

inline float DequantiseOne(int32_t v, float gain) {
  int32_t a = v < 0 ? -v : v;
  float m = a < 1024 ? kPow43Table[a] : InvQuant(a);
  return (v < 0 ? -m : m) * gain;
}

void Dequantise(const int32_t* q, float* out, int count, float gain) {
  for (int k = 0; k < count; ++k) out[k] = DequantiseOne(q[k], gain);
}

// The gain of a coded band: 0 for the stored value -100 (a band whose lines are zero).
inline float BandGain(int32_t s) { return s == -100 ? 0.0f : ScaleGain(s); }

}  // namespace

int32_t HuffDecode(BitReader& br, const HuffTable& table) {
  int used;
  const uint32_t index = HuffLookup(table.entries, br.window(), used);
  br.skip(used);
  return static_cast<int32_t>(index);
}

float InvQuant(int32_t q) {
  int32_t a = q < 0 ? -q : q;
  float m = a < 1024 ? kPow43Table[a] : static_cast<float>(std::pow(static_cast<double>(a), 4.0 / 3.0));
  return q < 0 ? -m : m;
}

float ScaleGainOutsideTable(int32_t s) {
  if (s > kMaxScaleExponent) s = kMaxScaleExponent;
  if (s < kMinScaleExponent) s = kMinScaleExponent;
  return static_cast<float>(std::pow(2.0, s / 4.0));
}

ChannelStream::ChannelStream(IcsInfo* icsInfo, int bits) : ics(icsInfo), sectionBits(bits) {
  tns.present = 1;
  ResetNoiseData(noise);
  longWindows[0] = kLongWindows[0];
  longWindows[1] = kLongWindows[1];
  shortWindows[0] = kShortWindows[0];
  shortWindows[1] = kShortWindows[1];
}

int32_t ChannelStream::ReadIcs(BitReader& br, int32_t globalGain) {
  int32_t rc = ReadSectionData(br);
  if (rc) return rc;
  rc = ReadScaleFactorData(br, globalGain);
  if (rc) return rc;
  rc = ReadPulseData(pulse, *ics, br);
  if (rc) return rc;
  rc = ReadTnsData(tns, *ics, br);
  if (rc) return rc;
  if (br.read1()) return kErrUnsupported;  // gain control
  return ReadSpectralData(br);
}

int32_t ChannelStream::ReadSectionData(BitReader& br) {
  const int32_t esc = (1 << sectionBits) - 1;
  const int maxSfb = ics->max_sfb;
  // the fields through a register in locals; the reader catches up at the end
  BitCache bits(br);
  uint64_t w = bits.Bits();
  int left = bits.Left();
  auto read = [&](int n) {
    bits.Ensure(w, left, n);
    const int32_t v = static_cast<int32_t>(w >> (64 - n));
    w <<= n;
    left -= n;
    return v;
  };
  auto done = [&](int32_t rc) {
    bits.Put(w, left);
    br = bits.Reader();
    return rc;
  };
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int32_t* cbs = GetCodebooks(g);
    int k = 0;
    while (k < maxSfb) {
      int32_t cb = read(4);
      int32_t incr = read(sectionBits);
      if (incr == 0) {
        bits.Put(w, left);
        if (bits.Reader().overrun()) return done(kErrSection);
      }
      int length = 0;
      while (incr == esc) {
        length += esc;
        incr = read(sectionBits);
        if (k + length > maxSfb) return done(kErrSection);
      }
      int end = k + length + incr;
      if (end > maxSfb) return done(kErrSection);
      for (int b = k; b < end; ++b) {
        if (cb == 12) return done(kErrReservedCodebook);
        cbs[b] = cb;
      }
      k = end;
    }
    for (int b = maxSfb; b < ics->num_swb; ++b) cbs[b] = 0;
  }
  return done(kOk);
}

int32_t ChannelStream::ReadScaleFactorData(BitReader& br, int32_t globalGain) {
  int32_t sf = globalGain;
  int32_t isPosition = 0;
  const bool isLong = ics->isLong();
  // the codewords through a register in locals (the longest takes 19 bits); the reader catches
  // up for the noise energies, which read it themselves
  BitCache bits(br);
  uint64_t w = bits.Bits();
  int left = bits.Left();
  auto next = [&] {
    bits.Ensure(w, left, 19);
    int used;
    const int32_t delta = static_cast<int32_t>(HuffLookup(kScalefactorHuff.entries, w, used)) - 60;
    w <<= used;
    left -= used;
    return delta;
  };
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int32_t* cbs = GetCodebooks(g);
    int32_t* sfs = GetScaleFactors(g);
    for (int b = 0; b < ics->max_sfb; ++b) {
      int32_t cb = cbs[b];
      if (cb == 0) {
        sfs[b] = 0;
      } else if (cb == 14 || cb == 15) {
        isPosition += next();
        sfs[b] = isPosition - 100;
        if (isLong) ics->clearPredictionUsed(b);
      } else if (cb == 13) {
        if (!pnsSwitch) {
          bits.Put(w, left);
          br = bits.Reader();
          return kErrPnsDisabled;
        }
        bits.Put(w, left);
        ReadNoiseEnergy(noise, bits.Reader(), globalGain, b, g);
        bits.Refill();
        w = bits.Bits();
        left = bits.Left();
        sfs[b] = 0;
      } else {
        sf += next();
        sfs[b] = sf - 100;
      }
    }
  }
  bits.Put(w, left);
  br = bits.Reader();
  return kOk;
}

void ChannelStream::ApplyTools(NoiseState& noiseState, int channel) {
  ApplyPns(noise, *ics, *this, noiseState, channel);
  ApplyTns(tns, *ics, *this);
}

// ---- long windows ----

LongBlockStream::LongBlockStream(IcsInfo* icsInfo) : ChannelStream(icsInfo, 5) {
  for (int b = 0; b < 64; ++b) {
    codebooks[b] = 0;
    scalefactors[b] = 0;
  }
}

int32_t LongBlockStream::ReadSpectralData(BitReader& br) {
  const uint16_t* swb = ics->swbOffset();
  const int maxSfb = ics->max_sfb;
  if (!pulse.present) {
    SpectralBand bands[64];
    for (int b = 0; b < maxSfb; ++b)
      bands[b] = {spectrum + swb[b], swb[b + 1] - swb[b], codebooks[b], BandGain(scalefactors[b])};
    int32_t rc = DecodeSpectralBands(br, bands, maxSfb);
    if (rc) return rc;
  } else {
    // pulses change the quantised values, so these are kept before scaling
    alignas(16) int32_t q[1024] = {};
    for (int b = 0; b < maxSfb; ++b) {
      int32_t cb = codebooks[b];
      if (cb >= 1 && cb <= 11) {
        int32_t rc = DecodeBand(br, cb, q, swb[b], swb[b + 1]);
        if (rc) return rc;
      }
    }
    ApplyPulseData(pulse, *ics, q);
    for (int b = 0; b < maxSfb; ++b) {
      int start = swb[b], width = swb[b + 1] - swb[b];
      int32_t s = scalefactors[b];
      if (s == -100) {
        for (int k = 0; k < width; ++k) spectrum[start + k] = 0.0f;
      } else {
        Dequantise(q + start, spectrum + start, width, ScaleGain(s));
      }
    }
  }
  std::memset(spectrum + swb[maxSfb], 0, sizeof(float) * (1024 - swb[maxSfb]));
  return kOk;
}

// ---- short windows ----

ShortBlockStream::ShortBlockStream(IcsInfo* icsInfo) : ChannelStream(icsInfo, 3) {}

int32_t ShortBlockStream::ReadSpectralData(BitReader& br) {
  const uint16_t* swb = ics->swbOffset();
  const int maxSfb = ics->max_sfb;
  // the lines of a group's windows are coded band by band, window by window
  SpectralBand bands[8 * 16];
  int count = 0;
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int len = ics->window_group_length[g];
    for (int b = 0; b < maxSfb; ++b) {
      const int32_t cb = codebooks[g][b];
      const float gain = BandGain(scalefactors[g][b]);
      for (int w = window; w < window + len && w < 8; ++w)
        bands[count++] = {windows[w] + swb[b], swb[b + 1] - swb[b], cb, gain};
    }
    window += len;
  }
  const int32_t rc = DecodeSpectralBands(br, bands, count);
  if (rc) return rc;
  window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int len = ics->window_group_length[g];
    for (int w = window; w < window + len && w < 8; ++w)
      for (int k = swb[maxSfb]; k < 128; ++k) windows[w][k] = 0.0f;
    window += len;
  }
  // windows beyond the groups (cannot happen with a valid grouping) stay silent
  for (int w = window; w < 8; ++w)
    for (int k = 0; k < 128; ++k) windows[w][k] = 0.0f;
  return kOk;
}

}  // namespace aacdec
