// Channel stream syntax: section data, scalefactors, spectral data with Huffman decoding, and
// inverse quantisation with scaling, for long and short windows.
#include "dec.aacv2/dedududiziz/ChannelStream.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "dec.aacv2/dedududiziz/AacTools.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec {

namespace {

// Stored scalefactor values (sf - 100) are bounded so that a crafted stream cannot make the
// gain infinite; valid streams stay far inside (global_gain is 8 bits).
constexpr int32_t kMaxScaleExponent = 160;
constexpr int32_t kMinScaleExponent = -1000;

int32_t ReadEscape(BitReader& br, int32_t& value) {
  if (value != 16 && value != -16) return kOk;
  int n = 4;
  while (br.read1()) {
    ++n;
    if (n > 32) return kErrEscape;
    if (br.overrun()) return kErrEscape;
  }
  int64_t word;
  if (n > 16) {
    word = static_cast<int64_t>(br.read(n - 16)) << 16;
    word |= br.read(16);
  } else {
    word = br.read(n);
  }
  int64_t mag = (int64_t(1) << n) + word;
  if (mag > 8191) return kErrEscape;
  value = value < 0 ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
  return kOk;
}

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

// One codeword from a window of at least 57 exact bits: its index, and the bits it took.
inline uint32_t HuffLookup(const uint32_t* entries, uint64_t w, int& used) {
  int width = kHuffRootBits;
  int u = 0;
  uint32_t e = entries[w >> (64 - kHuffRootBits)];
  while (e & 0x80000000u) {
    u += width;
    width = static_cast<int>((e >> 16) & 0x7fff);
    e = entries[(e & 0xffff) + static_cast<uint32_t>((w << u) >> (64 - width))];
  }
  used = u + static_cast<int>(e >> 16);
  return e & 0xffff;
}

// n^(4/3) of every quantised value of codebooks 1..10, signed where the book is signed, laid
// out 4 per index for quads and 2 per index for pairs; built once per process.
struct SpectralMagnitudes {
  static constexpr int kPerBook = 2 * 169;  // the largest: 169 pairs (books 9, 10)
  float values[11][kPerBook];
  // Unsigned books: the sign bits follow the codeword, one per nonzero value in order. For
  // each value of an index, the position of its sign bit in the four bits after the codeword
  // (3 the first), or 8 (a bit that is always 0) for a zero value; and the count of them.
  uint8_t signShift[11][kPerBook];
  uint8_t signCount[11][169];
  SpectralMagnitudes() {
    for (int cb = 1; cb <= 10; ++cb) {
      const int count = kSpectralValueCount[cb];
      for (int i = 0; i < kPerBook; ++i) values[cb][i] = 0.0f;
      for (int i = 0; i < count; ++i) {
        const int perIndex = cb <= 4 ? 4 : 2;
        for (int j = 0; j < perIndex; ++j) {
          const int v = kSpectralValues[cb][4 * i + j];
          const float m = kPow43Table[v < 0 ? -v : v];
          values[cb][perIndex * i + j] = v < 0 ? -m : m;
        }
        int nonZero = 0;
        for (int j = 0; j < perIndex; ++j) {
          const bool zero = kSpectralValues[cb][4 * i + j] == 0;
          signShift[cb][perIndex * i + j] = static_cast<uint8_t>(zero ? 8 : 3 - nonZero);
          nonZero += zero ? 0 : 1;
        }
        signCount[cb][i] = static_cast<uint8_t>(nonZero);
      }
    }
  }
};

const SpectralMagnitudes& Magnitudes() {
  static const SpectralMagnitudes m;
  return m;
}

// The reader's next bits held in a register for the spectral loops: `left` of them are exact.
// Consuming only shifts the register; it is reloaded from the reader when it runs low.
class BitCache {
public:
  explicit BitCache(const BitReader& br) : r_(br) { Refill(); }
  uint64_t Bits() const { return cache_; }
  void Consume(int n) {
    cache_ <<= n;
    left_ -= n;
    r_.skip(n);
  }
  // At least n (<= 57) exact bits in the register.
  void Ensure(int n) {
    if (left_ < n) Refill();
  }
  // The reader at the position of the next unconsumed bit; Refill after reading through it.
  BitReader& Reader() { return r_; }
  void Refill() {
    cache_ = r_.window();
    left_ = 64 - static_cast<int>(r_.position() & 7);
  }

private:
  BitReader r_;
  uint64_t cache_ = 0;
  int left_ = 0;
};

// The longest codeword of books 1..10 with its sign bits takes 20 bits.
constexpr int kMaxCodewordWithSigns = 20;

// A signed magnitude from its table value and a sign taken when the value is not zero.
inline float WithSign(float magnitude, uint32_t negative) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(magnitude) ^ (negative << 31));
}

enum class BookKind { SignedQuads, UnsignedQuads, SignedPairs, UnsignedPairs };

// Decodes and inverse-quantises the lines [start, end) of one band of codebooks 1..10.
template <BookKind Kind>
void DecodeScaledBand(BitCache& bits, int cb, const SpectralMagnitudes& m, float* __restrict out, int start, int end,
                      float gain) {
  const uint32_t* entries = kSpectralHuff[cb].entries;
  const float* mags = m.values[cb];
  constexpr bool quads = Kind == BookKind::SignedQuads || Kind == BookKind::UnsignedQuads;
  constexpr bool signs = Kind == BookKind::UnsignedQuads || Kind == BookKind::UnsignedPairs;
  constexpr int step = quads ? 4 : 2;
  for (int k = start; k < end; k += step) {
    bits.Ensure(kMaxCodewordWithSigns);
    const uint64_t w = bits.Bits();
    int used;
    const uint32_t index = HuffLookup(entries, w, used);
    const float* v = mags + step * index;
    if constexpr (signs) {
      // the four bits after the codeword hold the sign bits of the nonzero values, in order
      const uint32_t after = static_cast<uint32_t>((w << used) >> 60);
      const uint8_t* shift = m.signShift[cb] + step * index;
      for (int j = 0; j < step; ++j) out[k + j] = WithSign(v[j], (after >> shift[j]) & 1u) * gain;
      used += m.signCount[cb][index];
    } else {
      for (int j = 0; j < step; ++j) out[k + j] = v[j] * gain;
    }
    bits.Consume(used);
  }
}

// Codebook 11: pairs with sign bits and escapes.
int32_t DecodeScaledEscapeBand(BitCache& bits, float* __restrict out, int start, int end, float gain) {
  const uint32_t* entries = kSpectralHuff[11].entries;
  const int8_t* values = kSpectralValues[11];
  for (int k = start; k < end; k += 2) {
    bits.Ensure(kMaxCodewordWithSigns);
    uint64_t w = bits.Bits();
    int used;
    const int8_t* v = values + 4 * HuffLookup(entries, w, used);
    int32_t a = v[0], b = v[1];
    w <<= used;
    if (a) {
      if (w >> 63) a = -a;
      w <<= 1;
      ++used;
    }
    if (b) {
      if (w >> 63) b = -b;
      ++used;
    }
    bits.Consume(used);
    if (a == 16 || a == -16 || b == 16 || b == -16) {
      BitReader& r = bits.Reader();
      if (ReadEscape(r, a) != kOk || ReadEscape(r, b) != kOk) return kErrEscape;
      bits.Refill();
    }
    out[k] = DequantiseOne(a, gain);
    out[k + 1] = DequantiseOne(b, gain);
  }
  return kOk;
}

// Decodes one band of a spectrum codebook (1..11) straight into scaled spectral lines.
int32_t DecodeScaled(BitCache& bits, int cb, const SpectralMagnitudes& mags, float* out, int start, int end,
                     float gain) {
  switch (cb) {
    case 1:
    case 2:
      DecodeScaledBand<BookKind::SignedQuads>(bits, cb, mags, out, start, end, gain);
      return kOk;
    case 3:
    case 4:
      DecodeScaledBand<BookKind::UnsignedQuads>(bits, cb, mags, out, start, end, gain);
      return kOk;
    case 5:
    case 6:
      DecodeScaledBand<BookKind::SignedPairs>(bits, cb, mags, out, start, end, gain);
      return kOk;
    case 11:
      return DecodeScaledEscapeBand(bits, out, start, end, gain);
    default:
      DecodeScaledBand<BookKind::UnsignedPairs>(bits, cb, mags, out, start, end, gain);
      return kOk;
  }
}

// The lines of bands [0, maxSfb) of one window: decoded where a spectrum codebook codes them,
// zero elsewhere (noise and intensity bands are filled by their tools later).
int32_t DecodeWindow(BitReader& br, const int32_t* codebooks, const int32_t* scalefactors, const uint16_t* swb,
                     int maxSfb, float* spectrum) {
  const SpectralMagnitudes& mags = Magnitudes();
  BitCache bits(br);
  for (int b = 0; b < maxSfb; ++b) {
    const int start = swb[b], end = swb[b + 1];
    const int32_t cb = codebooks[b];
    if (cb >= 1 && cb <= 11) {
      const int32_t s = scalefactors[b];
      int32_t rc = DecodeScaled(bits, cb, mags, spectrum, start, end, s == -100 ? 0.0f : ScaleGain(s));
      if (rc) {
        br = bits.Reader();
        return rc;
      }
      if (s == -100)
        for (int k = start; k < end; ++k) spectrum[k] = 0.0f;
    } else {
      for (int k = start; k < end; ++k) spectrum[k] = 0.0f;
    }
  }
  br = bits.Reader();
  return kOk;
}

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

float ScaleGain(int32_t s) {
  if (s >= 0 && s < 128) return kScaleTable[s];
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
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int32_t* cbs = GetCodebooks(g);
    int k = 0;
    while (k < maxSfb) {
      int32_t cb = static_cast<int32_t>(br.read(4));
      int32_t incr = static_cast<int32_t>(br.read(sectionBits));
      if (incr == 0 && br.overrun()) return kErrSection;
      int length = 0;
      while (incr == esc) {
        length += esc;
        incr = static_cast<int32_t>(br.read(sectionBits));
        if (k + length > maxSfb) return kErrSection;
      }
      int end = k + length + incr;
      if (end > maxSfb) return kErrSection;
      for (int b = k; b < end; ++b) {
        if (cb == 12) return kErrReservedCodebook;
        cbs[b] = cb;
      }
      k = end;
    }
    for (int b = maxSfb; b < ics->num_swb; ++b) cbs[b] = 0;
  }
  return kOk;
}

int32_t ChannelStream::ReadScaleFactorData(BitReader& br, int32_t globalGain) {
  int32_t sf = globalGain;
  int32_t isPosition = 0;
  const bool isLong = ics->isLong();
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int32_t* cbs = GetCodebooks(g);
    int32_t* sfs = GetScaleFactors(g);
    for (int b = 0; b < ics->max_sfb; ++b) {
      int32_t cb = cbs[b];
      if (cb == 0) {
        sfs[b] = 0;
      } else if (cb == 14 || cb == 15) {
        isPosition += HuffDecode(br, kScalefactorHuff) - 60;
        sfs[b] = isPosition - 100;
        if (isLong) ics->clearPredictionUsed(b);
      } else if (cb == 13) {
        if (!pnsSwitch) return kErrPnsDisabled;
        ReadNoiseEnergy(noise, br, globalGain, b, g);
        sfs[b] = 0;
      } else {
        sf += HuffDecode(br, kScalefactorHuff) - 60;
        sfs[b] = sf - 100;
      }
    }
  }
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
    int32_t rc = DecodeWindow(br, codebooks, scalefactors, swb, maxSfb, spectrum);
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
  for (int k = swb[maxSfb]; k < 1024; ++k) spectrum[k] = 0.0f;
  return kOk;
}

// ---- short windows ----

ShortBlockStream::ShortBlockStream(IcsInfo* icsInfo) : ChannelStream(icsInfo, 3) {}

int32_t ShortBlockStream::ReadSpectralData(BitReader& br) {
  const uint16_t* swb = ics->swbOffset();
  const int maxSfb = ics->max_sfb;
  const SpectralMagnitudes& mags = Magnitudes();
  BitCache bits(br);
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int len = ics->window_group_length[g];
    // the lines of a group's windows are coded band by band, window by window
    for (int b = 0; b < maxSfb; ++b) {
      const int start = swb[b], end = swb[b + 1];
      const int32_t cb = codebooks[g][b];
      const int32_t s = scalefactors[g][b];
      const bool coded = cb >= 1 && cb <= 11;
      const float gain = coded && s != -100 ? ScaleGain(s) : 0.0f;
      for (int w = window; w < window + len && w < 8; ++w) {
        float* spec = windows[w];
        if (coded) {
          int32_t rc = DecodeScaled(bits, cb, mags, spec, start, end, gain);
          if (rc) {
            br = bits.Reader();
            return rc;
          }
        }
        if (!coded || s == -100)
          for (int k = start; k < end; ++k) spec[k] = 0.0f;
      }
    }
    for (int w = window; w < window + len && w < 8; ++w)
      for (int k = swb[maxSfb]; k < 128; ++k) windows[w][k] = 0.0f;
    window += len;
  }
  br = bits.Reader();
  // windows beyond the groups (cannot happen with a valid grouping) stay silent
  for (int w = window; w < 8; ++w)
    for (int k = 0; k < 128; ++k) windows[w][k] = 0.0f;
  return kOk;
}

}  // namespace aacdec
