// Conversion of the decoder's float samples (16-bit scale) to the caller's signed 16-bit
// output: NaN becomes 0, values saturate, rounding is to nearest with ties to even.
#include "dec.aacv2/dedududiziz/PcmConvert.h"

#include <bit>
#include <cstring>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"

namespace aacdec {

namespace {

// Converts in blocks through an aligned local buffer: the loop vectorises, and the caller's
// buffer needs no particular alignment. Inlined into each body below, compiled for its
// instruction set.
inline __attribute__((always_inline)) void Convert(const float* in, uint8_t* out, int count) {
  constexpr int kBlock = 512;
  alignas(16) int16_t block[kBlock];
  for (int done = 0; done < count; done += kBlock) {
    const int n = count - done < kBlock ? count - done : kBlock;
    const float* __restrict src = in + done;
    for (int i = 0; i < n; ++i) {
      // NaN to 0 and the clamp to -32768..32767 on the bits (sign and magnitude), so
      // that the loop has no branches
      const uint32_t u = std::bit_cast<uint32_t>(src[i]);
      const uint32_t sign = u & 0x80000000u;
      // below 2^31, so signed compares serve (SSE2 has no unsigned ones)
      int32_t mag = static_cast<int32_t>(u & 0x7fffffffu);
      const int32_t limit = sign ? 0x47000000 : 0x46fffe00;  // 32768.0f, 32767.0f
      mag = mag > 0x7f800000 ? 0 : mag;
      mag = mag > limit ? limit : mag;
      float x = std::bit_cast<float>(static_cast<uint32_t>(mag) | sign);
      // adding and removing 1.5 x 2^23 rounds to nearest, ties to even
      x = (x + 12582912.0f) - 12582912.0f;
      block[i] = static_cast<int16_t>(static_cast<int32_t>(x));
    }
    std::memcpy(out + 2 * static_cast<size_t>(done), block, 2 * static_cast<size_t>(n));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void ConvertAvx2(const float* in, uint8_t* out, int count) {
  Convert(in, out, count);
}
#endif

}  // namespace

void ConvertPcm16Portable(const float* in, uint8_t* out, int count) { Convert(in, out, count); }

void ConvertPcm16(const float* in, uint8_t* out, int count) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = Avx2Usable();
  if (avx2) return ConvertAvx2(in, out, count);
#endif
  Convert(in, out, count);
}

}  // namespace aacdec
