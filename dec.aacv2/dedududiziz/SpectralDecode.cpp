// Spectral data decoding, both bodies. The portable one looks each codeword up in the generated
// table and takes values and sign positions from tables per index; the SSE2 one looks up a copy
// of the generated table whose entries also hold the codeword's length with its sign bits and
// which of its values are nonzero, so that the codeword chain has one load per codeword, and
// scales four (or two) lines with one multiply.
#include "dec.aacv2/dedududiziz/SpectralDecode.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMETRA_SPECTRAL_SSE2 1
#endif

namespace aacdec {

namespace {

// The longest codeword of books 1..10 with its sign bits takes 20 bits.
constexpr int kMaxCodewordWithSigns = 20;

enum class BookKind { SignedQuads, UnsignedQuads, SignedPairs, UnsignedPairs };

// ---- portable body ----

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

// A signed magnitude from its table value and a sign taken when the value is not zero.
inline float WithSign(float magnitude, uint32_t negative) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(magnitude) ^ (negative << 31));
}

// Decodes and inverse-quantises the lines [start, end) of one band of codebooks 1..10.
#define LUMETRA_INLINE inline __attribute__((always_inline))

template <BookKind Kind>
LUMETRA_INLINE void PortableBand(BitCache& bits, int cb, const SpectralMagnitudes& m, float* __restrict out, int start,
                                 int end, float gain) {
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
LUMETRA_INLINE int32_t PortableEscapeBand(BitCache& bits, float* __restrict out, int start, int end, float gain) {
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
    out[k] = InvQuant(a) * gain;
    out[k + 1] = InvQuant(b) * gain;
  }
  return kOk;
}

struct Portable {
  const SpectralMagnitudes& mags = Magnitudes();
  template <BookKind Kind>
  LUMETRA_INLINE void Coded(BitCache& bits, int cb, float* out, int start, int end, float gain) const {
    PortableBand<Kind>(bits, cb, mags, out, start, end, gain);
  }
  LUMETRA_INLINE int32_t Escape(BitCache& bits, float* out, int start, int end, float gain) const {
    return PortableEscapeBand(bits, out, start, end, gain);
  }
};

#if LUMETRA_SPECTRAL_SSE2

// ---- SSE2 body ----

// A leaf of the derived tables: the bits taken at its level with the sign bits in bits 0..5
// (the low bits, so that the register shifts by the entry itself) and without them in bits
// 6..10, which values are nonzero (bit 11 + j for value j) in bits 11..14, bit 15 set when a
// value is an escape (+-16, codebook 11), the index in bits 16..24. Links are those of the
// generated table (bit 31, sub-table width in bits 16..30, offset in 0..15).
constexpr uint32_t kLink = 0x80000000u;
constexpr uint32_t kEscape = 1u << 15;

struct FastBook {
  uint32_t entries[1024];
  alignas(16) float mags[4 * 289];  // n^(4/3) per value: 4 per index for quads, 2 for pairs
};

// The sign masks of codewords of Per values, by (nonzero << Per | the Per bits after the codeword).
template <int Per>
void SignMasks(uint32_t (&masks)[1 << 2 * Per][Per]) {
  for (uint32_t z = 0; z < (1u << Per); ++z)
    for (uint32_t after = 0; after < (1u << Per); ++after) {
      int taken = 0;
      for (int j = 0; j < Per; ++j)
        masks[z << Per | after][j] = z & (1u << j) ? ((after >> (Per - 1 - taken++)) & 1u) << 31 : 0;
    }
}

struct FastBooks {
  FastBook books[12];
  // The sign masks of the values of one codeword, from which values are nonzero and the bits
  // after the codeword (the first of them is the first nonzero value's sign): quads by
  // (nonzero << 4 | 4 bits), pairs by (nonzero << 2 | 2 bits).
  alignas(16) uint32_t quadSigns[256][4];
  alignas(16) uint32_t pairSigns[16][2];

  FastBooks() {
    for (int cb = 1; cb <= 11; ++cb) {
      const HuffTable& t = kSpectralHuff[cb];
      FastBook& b = books[cb];
      const bool quads = cb <= 4;
      const bool signs = cb == 3 || cb == 4 || cb >= 7;
      const int per = quads ? 4 : 2;
      for (int i = 0; i < t.size; ++i) {
        const uint32_t e = t.entries[i];
        if (e & kLink) {
          b.entries[i] = e;
          continue;
        }
        const int index = static_cast<int>(e & 0xffff);
        const int length = static_cast<int>((e >> 16) & 0x7fff);
        uint32_t nonZero = 0;
        bool escape = false;
        for (int j = 0; j < per; ++j) {
          const int v = kSpectralValues[cb][4 * index + j];
          if (v) nonZero |= 1u << j;
          if (cb == 11 && (v == 16 || v == -16)) escape = true;
        }
        const int total = length + (signs ? std::popcount(nonZero) : 0);
        b.entries[i] = static_cast<uint32_t>(total) | static_cast<uint32_t>(length) << 6 | (signs ? nonZero << 11 : 0) |
                       (escape ? kEscape : 0) | static_cast<uint32_t>(index) << 16;
      }
      for (int i = 0; i < kSpectralValueCount[cb]; ++i)
        for (int j = 0; j < per; ++j) {
          const int v = kSpectralValues[cb][4 * i + j];
          const int a = v < 0 ? -v : v;
          const float m = kPow43Table[a];
          b.mags[per * i + j] = signs || v >= 0 ? m : -m;
        }
    }
    SignMasks(quadSigns);
    SignMasks(pairSigns);
  }
};

const FastBooks& Books() {
  static const FastBooks books;
  return books;
}

// The leaf of one codeword. A leaf of a sub-table is returned with the bits before its level
// added to both of its lengths, so that the caller never needs to know the level.
LUMETRA_INLINE uint32_t FastLookup(const uint32_t* entries, uint64_t w) {
  uint32_t e = entries[w >> (64 - kHuffRootBits)];
  if (__builtin_expect((e & kLink) != 0, 0)) {
    uint32_t at = 0;
    uint32_t width = kHuffRootBits;
    do {
      at += width;
      width = (e >> 16) & 0x7fff;
      e = entries[(e & 0xffff) + static_cast<uint32_t>((w << at) >> (64 - width))];
    } while (e & kLink);
    e += at | at << 6;
  }
  return e;
}

inline int Taken(uint32_t e) { return static_cast<int>(e & 63); }
inline int CodeEnd(uint32_t e) { return static_cast<int>((e >> 6) & 31); }
inline uint32_t IndexOf(uint32_t e) { return e >> 16; }

inline __m128 LoadPair(const void* p) { return _mm_castsi128_ps(_mm_loadl_epi64(static_cast<const __m128i*>(p))); }

template <BookKind Kind>
LUMETRA_INLINE void FastBand(BitCache& bits, const FastBook& book, const FastBooks& all, float* __restrict out,
                             int start, int end, float gain) {
  constexpr bool quads = Kind == BookKind::SignedQuads || Kind == BookKind::UnsignedQuads;
  constexpr bool signs = Kind == BookKind::UnsignedQuads || Kind == BookKind::UnsignedPairs;
  constexpr int step = quads ? 4 : 2;
  const __m128 g = _mm_set1_ps(gain);
  // the register in locals: the vector stores may alias anything, the cache object among it
  uint64_t w = bits.Bits();
  int left = bits.Left();
  for (int k = start; k < end; k += step) {
    bits.Ensure(w, left, kMaxCodewordWithSigns);
    const uint32_t e = FastLookup(book.entries, w);
    const uint32_t index = IndexOf(e);
    if constexpr (quads) {
      __m128 v = _mm_mul_ps(_mm_load_ps(book.mags + 4 * index), g);
      if constexpr (signs) {
        const uint32_t after = static_cast<uint32_t>((w << CodeEnd(e)) >> 60);
        v = _mm_xor_ps(v, _mm_load_ps(reinterpret_cast<const float*>(all.quadSigns[(e >> 7 & 0xf0) | after])));
      }
      _mm_storeu_ps(out + k, v);
    } else {
      __m128 v = _mm_mul_ps(LoadPair(book.mags + 2 * index), g);
      if constexpr (signs) {
        const uint32_t after = static_cast<uint32_t>((w << CodeEnd(e)) >> 62);
        v = _mm_xor_ps(v, LoadPair(all.pairSigns[(e >> 9 & 0xc) | after]));
      }
      _mm_storel_pi(reinterpret_cast<__m64*>(out + k), v);
    }
    const int taken = Taken(e);
    w <<= taken;
    left -= taken;
  }
  bits.Put(w, left);
}

// ReadEscape on the register kept in locals: the run of ones is counted at once. Any run longer
// than 8 makes a magnitude above 8191, so 21 exact bits hold every valid escape.
LUMETRA_INLINE bool EscapeFromRegister(BitCache& bits, uint64_t& w, int& left, int32_t& value) {
  if (value != 16 && value != -16) return true;
  bits.Ensure(w, left, 21);
  const int ones = std::countl_one(w);
  if (ones > 8) return false;
  const int n = 4 + ones;
  w <<= ones + 1;
  const int32_t magnitude = (1 << n) + static_cast<int32_t>(w >> (64 - n));
  w <<= n;
  left -= ones + 1 + n;
  value = value < 0 ? -magnitude : magnitude;
  return true;
}

// Codebook 11: as the unsigned pairs while no value is an escape.
LUMETRA_INLINE int32_t FastEscapeBand(BitCache& bits, const FastBook& book, const FastBooks& all, float* __restrict out,
                                      int start, int end, float gain) {
  const __m128 g = _mm_set1_ps(gain);
  uint64_t w = bits.Bits();
  int left = bits.Left();
  for (int k = start; k < end; k += 2) {
    bits.Ensure(w, left, kMaxCodewordWithSigns);
    const uint32_t e = FastLookup(book.entries, w);
    const uint32_t index = IndexOf(e);
    const uint32_t after = static_cast<uint32_t>((w << CodeEnd(e)) >> 62);
    const int taken = Taken(e);
    w <<= taken;
    left -= taken;
    if (__builtin_expect((e & kEscape) == 0, 1)) {
      const __m128 v = _mm_mul_ps(LoadPair(book.mags + 2 * index), g);
      _mm_storel_pi(reinterpret_cast<__m64*>(out + k), _mm_xor_ps(v, LoadPair(all.pairSigns[(e >> 9 & 0xc) | after])));
      continue;
    }
    const int8_t* v = kSpectralValues[11] + 4 * index;
    int32_t a = v[0], b = v[1];
    // the sign bits in order, one per nonzero value
    int signs = 0;
    if (a && ((after >> (1 - signs++)) & 1u)) a = -a;
    if (b && ((after >> (1 - signs)) & 1u)) b = -b;
    if (!EscapeFromRegister(bits, w, left, a) || !EscapeFromRegister(bits, w, left, b)) {
      bits.Put(w, left);
      return kErrEscape;
    }
    out[k] = InvQuant(a) * gain;
    out[k + 1] = InvQuant(b) * gain;
  }
  bits.Put(w, left);
  return kOk;
}

struct Sse2 {
  const FastBooks& all = Books();
  template <BookKind Kind>
  LUMETRA_INLINE void Coded(BitCache& bits, int cb, float* out, int start, int end, float gain) const {
    FastBand<Kind>(bits, all.books[cb], all, out, start, end, gain);
  }
  LUMETRA_INLINE int32_t Escape(BitCache& bits, float* out, int start, int end, float gain) const {
    return FastEscapeBand(bits, all.books[11], all, out, start, end, gain);
  }
};

#endif

// One band of codebook cb (1..11) in the body's loop for the book's kind.
template <class Body>
LUMETRA_INLINE int32_t Band(const Body& body, BitCache& bits, int cb, float* out, int start, int end, float gain) {
  switch (cb) {
    case 1:
    case 2:
      body.template Coded<BookKind::SignedQuads>(bits, cb, out, start, end, gain);
      return kOk;
    case 3:
    case 4:
      body.template Coded<BookKind::UnsignedQuads>(bits, cb, out, start, end, gain);
      return kOk;
    case 5:
    case 6:
      body.template Coded<BookKind::SignedPairs>(bits, cb, out, start, end, gain);
      return kOk;
    case 11:
      return body.Escape(bits, out, start, end, gain);
    default:
      body.template Coded<BookKind::UnsignedPairs>(bits, cb, out, start, end, gain);
      return kOk;
  }
}

// The band list with one bit cache in a local, so that it stays in registers: the vector
// stores may alias anything, and a cache behind a pointer would be reloaded after each.
template <class Body>
LUMETRA_INLINE int32_t Bands(BitReader& br, const SpectralBand* bands, int count) {
  const Body body;
  BitCache bits(br);
  int32_t rc = kOk;
  for (int i = 0; i < count && rc == kOk; ++i) {
    const SpectralBand& band = bands[i];
    const bool coded = band.cb >= 1 && band.cb <= 11;
    if (coded) rc = Band(body, bits, band.cb, band.out, 0, band.width, band.gain);
    if (!coded || band.gain == 0.0f) std::memset(band.out, 0, sizeof(float) * static_cast<size_t>(band.width));
  }
  br = bits.Reader();
  return rc;
}

// Each body's loops inlined into a function of its own (the AVX2 one compiled for its target).
__attribute__((noinline)) int32_t PortableBands(BitReader& br, const SpectralBand* bands, int count) {
  return Bands<Portable>(br, bands, count);
}

#if LUMETRA_SPECTRAL_SSE2
__attribute__((noinline)) int32_t Sse2Bands(BitReader& br, const SpectralBand* bands, int count) {
  return Bands<Sse2>(br, bands, count);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMETRA_SPECTRAL_AVX2 1
__attribute__((target("avx2,bmi,bmi2"), noinline)) int32_t Avx2Bands(BitReader& br, const SpectralBand* bands,
                                                                     int count) {
  return Bands<Sse2>(br, bands, count);
}
#endif
#endif

}  // namespace

bool SpectralBodyRuns(SpectralBody body) {
  switch (body) {
    case SpectralBody::Portable:
      return true;
    case SpectralBody::Sse2:
#if LUMETRA_SPECTRAL_SSE2
      return true;
#else
      return false;
#endif
    case SpectralBody::Avx2:
#if LUMETRA_SPECTRAL_AVX2
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
  }
  return false;
}

SpectralBody ChosenSpectralBody() {
#if LUMETRA_SPECTRAL_SSE2
  static const SpectralBody body = GenericPathsForced()                   ? SpectralBody::Portable
                                   : SpectralBodyRuns(SpectralBody::Avx2) ? SpectralBody::Avx2
                                                                          : SpectralBody::Sse2;
  return body;
#else
  return SpectralBody::Portable;
#endif
}

int32_t DecodeSpectralBands(BitReader& br, const SpectralBand* bands, int count, SpectralBody body) {
#if LUMETRA_SPECTRAL_AVX2
  if (body == SpectralBody::Avx2) return Avx2Bands(br, bands, count);
#endif
#if LUMETRA_SPECTRAL_SSE2
  if (body == SpectralBody::Sse2) return Sse2Bands(br, bands, count);
#endif
  return PortableBands(br, bands, count);
}

int32_t DecodeSpectralBands(BitReader& br, const SpectralBand* bands, int count) {
  return DecodeSpectralBands(br, bands, count, ChosenSpectralBody());
}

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

}  // namespace aacdec
