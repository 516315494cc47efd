// Spectral data decoding: the Huffman codewords of spectrum codebooks 1..11 with their sign bits
// and escapes, inverse-quantised and scaled straight into float lines, band by band. Two
// bodies: portable code, and one with SSE2 (every x86-64) whose tables carry per codeword what
// the band loop needs in one look-up.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec {

// The reader's next bits held in a register for the spectral loops: `left` of them are exact.
// Consuming only shifts the register; the reader catches up when the register is reloaded or
// the reader is asked for.
class BitCache {
public:
  explicit BitCache(const BitReader& br) : r_(br) { Refill(); }
  uint64_t Bits() const { return cache_; }
  void Consume(int n) {
    cache_ <<= n;
    left_ -= n;
  }
  // At least n (<= 57) exact bits in the register.
  void Ensure(int n) {
    if (left_ < n) Refill();
  }
  // The register and its count of exact bits, for a loop that keeps them in locals (Put them
  // back before any other call).
  int Left() const { return left_; }
  void Put(uint64_t cache, int left) {
    cache_ = cache;
    left_ = left;
  }
  // Such a loop's Ensure: the locals reloaded when fewer than n (<= 57) of their bits are left.
  void Ensure(uint64_t& cache, int& left, int n) {
    if (left < n) {
      Put(cache, left);
      Refill();
      cache = cache_;
      left = left_;
    }
  }
  // The reader at the position of the next unconsumed bit; Refill after reading through it.
  BitReader& Reader() {
    Sync();
    return r_;
  }
  void Refill() {
    Sync();
    cache_ = r_.window();
    left_ = 64 - static_cast<int>(r_.position() & 7);
    loaded_ = left_;
  }

private:
  void Sync() {
    r_.skip(loaded_ - left_);
    loaded_ = left_;
  }
  BitReader r_;
  uint64_t cache_ = 0;
  int left_ = 0;
  int loaded_ = 0;  // left_ when the reader was last at the register's first bit
};

// One codeword of a multi-level decode table (tables/aac_tables.h) from a window of at least
// 57 exact bits: its index, and the bits it took.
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

// Avx2: the SSE2 body's code compiled for AVX2 with BMI2 (three-operand vector forms, shifts by
// a register without moves), where the processor runs them.
enum class SpectralBody { Portable, Sse2, Avx2 };

// The body the decoder uses: AVX2 where the processor has it and BMI2, else SSE2 on x86-64, the
// portable one where LUMETRA_AACDEC_GENERIC forces it or elsewhere.
SpectralBody ChosenSpectralBody();
// Whether this processor runs that body.
bool SpectralBodyRuns(SpectralBody body);

// One band of one window as the spectral data codes it: `width` lines from `out`, coded with
// codebook cb. Lines of codebooks 1..11 are the quantised values' 4/3 powers times gain (a
// gain of 0: the band's bits are read and its lines set to 0); any other codebook codes no
// bits here and its lines are set to 0 (noise and intensity bands are filled by their tools).
struct SpectralBand {
  float* out;
  int32_t width;
  int32_t cb;
  float gain;
};

// The bands in the order the bitstream codes them. Fails with kErrEscape on a malformed
// escape; the reader is left after the bits read.
int32_t DecodeSpectralBands(BitReader& br, const SpectralBand* bands, int count);
int32_t DecodeSpectralBands(BitReader& br, const SpectralBand* bands, int count, SpectralBody body);

// An escape sequence after a value of codebook 11 that is +-16: value becomes its signed
// magnitude (at most 8191). Fails with kErrEscape on a malformed sequence.
int32_t ReadEscape(BitReader& br, int32_t& value);

}  // namespace aacdec
