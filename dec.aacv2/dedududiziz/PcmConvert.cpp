// Conversion of the decoder's float samples (16-bit scale) to the caller's signed 16-bit
// output (NaN becomes 0, values saturate, rounding is to nearest with ties to even) and to its
// float output (full scale 1).
#include "dec.aacv2/dedududiziz/PcmConvert.h"

#include <bit>
#include <cstring>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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
// Sixteen samples a step: NaN masked to 0, clamped, rounded to nearest (ties to even, whatever
// the rounding mode), truncated to integers and packed with saturation.
__attribute__((target("avx2,fma"))) void ConvertAvx2(const float* in, uint8_t* out, int count) {
  const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256 a = _mm256_loadu_ps(in + i), b = _mm256_loadu_ps(in + i + 8);
    a = _mm256_and_ps(a, _mm256_cmp_ps(a, a, _CMP_ORD_Q));
    b = _mm256_and_ps(b, _mm256_cmp_ps(b, b, _CMP_ORD_Q));
    a = _mm256_round_ps(_mm256_min_ps(_mm256_max_ps(a, lo), hi), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    b = _mm256_round_ps(_mm256_min_ps(_mm256_max_ps(b, lo), hi), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256i packed = _mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * static_cast<size_t>(i)),
                        _mm256_permute4x64_epi64(packed, 0xd8));
  }
  Convert(in + i, out + 2 * static_cast<size_t>(i), count - i);
}

// ConvertAvx2's steps on eight samples, to 32-bit integers.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i ToIntegersAvx2(__m256 v) {
  const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  v = _mm256_round_ps(_mm256_min_ps(_mm256_max_ps(v, lo), hi), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_cvttps_epi32(v);
}

// Eight frames a step: the two channels' integers paired (a0 b0 a1 b1 ..) within each half of
// the register, which the saturating pack keeps in order.
__attribute__((target("avx2,fma"))) void ConvertPairAvx2(const float* a, const float* b, uint8_t* out, int frames) {
  int f = 0;
  for (; f + 8 <= frames; f += 8) {
    const __m256i x = ToIntegersAvx2(_mm256_loadu_ps(a + f)), y = ToIntegersAvx2(_mm256_loadu_ps(b + f));
    const __m256i packed = _mm256_packs_epi32(_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(f)), packed);
  }
  for (; f < frames; ++f) {
    const float pair[2] = {a[f], b[f]};
    Convert(pair, out + 4 * static_cast<size_t>(f), 2);
  }
}

__attribute__((target("avx2,fma"))) void ScaleAvx2(const float* in, float* out, int count, float gain) {
  const __m256 g = _mm256_set1_ps(gain);
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), g));
  for (; i < count; ++i) out[i] = in[i] * gain;
}
#endif

}  // namespace

void ConvertPcm16Portable(const float* in, uint8_t* out, int count) { Convert(in, out, count); }

void ConvertPcm16(const float* in, uint8_t* out, int count) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (ChosenBody() == DspBody::EightLane) return ConvertAvx2(in, out, count);
#endif
  Convert(in, out, count);
}

void ConvertPcm16Pair(const float* a, const float* b, uint8_t* out, int frames) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (ChosenBody() == DspBody::EightLane) return ConvertPairAvx2(a, b, out, frames);
#endif
  // through a small interleaved block, converted as a whole
  constexpr int kFrames = 256;
  float block[2 * kFrames];
  for (int done = 0; done < frames; done += kFrames) {
    const int n = frames - done < kFrames ? frames - done : kFrames;
    for (int f = 0; f < n; ++f) {
      block[2 * f] = a[done + f];
      block[2 * f + 1] = b[done + f];
    }
    ConvertPcm16(block, out + 4 * static_cast<size_t>(done), 2 * n);
  }
}

void ConvertFloat(const float* in, float* out, int count) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (ChosenBody() == DspBody::EightLane) return ScaleAvx2(in, out, count, kFloatOutputScale);
#endif
  for (int i = 0; i < count; ++i) out[i] = in[i] * kFloatOutputScale;
}

}  // namespace aacdec
