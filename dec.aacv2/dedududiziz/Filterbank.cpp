// The synthesis filterbank: IMDCT, windowing by window sequence and shape, and overlap-add
// into the interleaved float output.
#include "dec.aacv2/dedududiziz/Filterbank.h"
#include "dec.aacv2/dedududiziz/ChannelMapping.h"
#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/Imdct.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace aacdec {

namespace {

void OverlapAdd(OverlapBuffer& ob, const float* y, float* output, int stride) {
  float* __restrict ov = ob.overlap;
  if (output) {
    if (stride == 1) {
      for (int i = 0; i < 1024; ++i) output[i] = y[i] + ov[i];
    } else {
      for (int i = 0; i < 1024; ++i) output[i * stride] = y[i] + ov[i];
    }
  }
  for (int i = 0; i < 1024; ++i) ov[i] = y[1024 + i];
}

}  // namespace

namespace {

// A long block's samples straight from its DCT-IV values x, without unfolding them first:
// the rising half is y[i] = x[512 + i] and y[1023 - i] = 0 - x[512 + i], the falling half
// y[1535 - t] = y[1536 + t] = 0 - x[t], for i, t < 512.

// out[i * stride] = y[i] w[i - a] + ov[i] for i in [a, b) (no w: y[i] + ov[i]).
template <bool Windowed, bool Unit>
void RiseRange(const float* __restrict x, const float* __restrict w, const float* __restrict ov, float* __restrict out,
               int stride, int a, int b) {
  const int split = b < 512 ? b : 512;
  for (int i = a; i < split; ++i) {
    const float y = Windowed ? x[512 + i] * w[i - a] : x[512 + i];
    out[Unit ? i : i * stride] = y + ov[i];
  }
  for (int i = a > 512 ? a : 512; i < b; ++i) {
    const float y = Windowed ? (0.0f - x[1535 - i]) * w[i - a] : 0.0f - x[1535 - i];
    out[Unit ? i : i * stride] = y + ov[i];
  }
}

void Rise(const float* x, const float* w, const float* ov, float* out, int stride, int a, int b) {
  if (!out) return;
  if (stride == 1) {
    if (w)
      RiseRange<true, true>(x, w, ov, out, 1, a, b);
    else
      RiseRange<false, true>(x, w, ov, out, 1, a, b);
  } else {
    if (w)
      RiseRange<true, false>(x, w, ov, out, stride, a, b);
    else
      RiseRange<false, false>(x, w, ov, out, stride, a, b);
  }
}

// ov[t] = y[1024 + t] w[t - a] for t in [a, b) (no w: y[1024 + t]).
void Fall(const float* __restrict x, const float* __restrict w, float* __restrict ov, int a, int b) {
  const int split = b < 512 ? b : 512;
  if (w) {
    for (int t = a; t < split; ++t) ov[t] = (0.0f - x[511 - t]) * w[t - a];
    for (int t = a > 512 ? a : 512; t < b; ++t) ov[t] = (0.0f - x[t - 512]) * w[t - a];
  } else {
    for (int t = a; t < split; ++t) ov[t] = 0.0f - x[511 - t];
    for (int t = a > 512 ? a : 512; t < b; ++t) ov[t] = 0.0f - x[t - 512];
  }
}

// The falling halves: the rising halves of the constant windows read backwards, made once.
struct FallingWindows {
  float longs[2][1024];
  float shorts[2][128];
  FallingWindows() {
    for (int s = 0; s < 2; ++s) {
      for (int n = 0; n < 1024; ++n) longs[s][n] = kLongWindows[s][1023 - n];
      for (int n = 0; n < 128; ++n) shorts[s][n] = kShortWindows[s][127 - n];
    }
  }
};

const FallingWindows& Falling() {
  static const FallingWindows f;
  return f;
}

// The falling half of a rising half of `length` values: the made one for a constant window,
// else reversed into `scratch`.
const float* FallingOf(const float* rise, int length, float* scratch) {
  const FallingWindows& f = Falling();
  for (int s = 0; s < 2; ++s) {
    if (length == 1024 && rise == kLongWindows[s]) return f.longs[s];
    if (length == 128 && rise == kShortWindows[s]) return f.shorts[s];
  }
  for (int n = 0; n < length; ++n) scratch[n] = rise[length - 1 - n];
  return scratch;
}

#if defined(__x86_64__) && defined(__GNUC__)
// A long block with long slopes at both ends, eight lanes at a time: the first half of the
// output from the rising window and the overlap, then the next overlap from the falling window.
__attribute__((target("avx2,fma"))) void LongWindowsAvx2(const float* __restrict x, const float* __restrict rise,
                                                         const float* __restrict fall, float* __restrict ov,
                                                         float* __restrict out) {
  const __m256i reverse = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < 512; i += 8)
    _mm256_storeu_ps(out + i,
                     _mm256_fmadd_ps(_mm256_load_ps(x + 512 + i), _mm256_loadu_ps(rise + i), _mm256_loadu_ps(ov + i)));
  for (int i = 512; i < 1024; i += 8) {
    const __m256 y = _mm256_permutevar8x32_ps(_mm256_load_ps(x + 1528 - i), reverse);
    _mm256_storeu_ps(out + i, _mm256_fnmadd_ps(y, _mm256_loadu_ps(rise + i), _mm256_loadu_ps(ov + i)));
  }
  const __m256 zero = _mm256_setzero_ps();
  for (int t = 0; t < 512; t += 8) {
    const __m256 y = _mm256_permutevar8x32_ps(_mm256_load_ps(x + 504 - t), reverse);
    _mm256_storeu_ps(ov + t, _mm256_fnmadd_ps(y, _mm256_loadu_ps(fall + t), zero));
  }
  for (int t = 512; t < 1024; t += 8)
    _mm256_storeu_ps(ov + t, _mm256_fnmadd_ps(_mm256_load_ps(x + t - 512), _mm256_loadu_ps(fall + t), zero));
}
#endif

}  // namespace

void WindowLongBlock(const float* x, const float* rise, const float* fall, float* overlap, float* out, DspBody body) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (body == DspBody::EightLane) return LongWindowsAvx2(x, rise, fall, overlap, out);
#endif
  (void)body;
  Rise(x, rise, overlap, out, 1, 0, 1024);
  Fall(x, fall, overlap, 0, 1024);
}

void LongBlockStream::Synthesize(OverlapBuffer& ob, float* output, int stride) {
  alignas(32) float x[1024];
  Dct4Long(spectrum, x);
  const int p = ob.previousShape & 1;
  const int c = ics->window_shape & 1;
  const float* lp = longWindows[p];
  const float* sp = shortWindows[p];
  const int seq = ics->window_sequence;
  const bool shortStart = seq == LONG_STOP_SEQUENCE || seq == STOP_START_SEQUENCE;
  const bool shortEnd = seq == LONG_START_SEQUENCE || seq == STOP_START_SEQUENCE;
  float* __restrict ov = ob.overlap;
  float scratch[1024];
  if (!shortStart && !shortEnd && output) {
    // one body for every stride, so that a channel's samples do not depend on where they go
    const float* fall = FallingOf(longWindows[c], 1024, scratch);
    if (stride == 1) {
      WindowLongBlock(x, lp, fall, ov, output, ChosenBody());
    } else {
      alignas(32) float y[1024];
      WindowLongBlock(x, lp, fall, ov, y, ChosenBody());
      ScatterChannel(y, output, stride, 1024, ChosenBody());
    }
    ob.previousShape = c;
    return;
  }
  // the first half, windowed, meets the overlap
  if (!shortStart) {
    Rise(x, lp, ov, output, stride, 0, 1024);
  } else if (output) {
    // y[0..447] is zero: the output there is the overlap alone
    for (int i = 0; i < 448; ++i) output[i * stride] = 0.0f + ov[i];
    Rise(x, sp, ov, output, stride, 448, 576);
    Rise(x, nullptr, ov, output, stride, 576, 1024);
  }
  // the second half, windowed, is the next overlap; the falling windows are read backwards
  if (!shortEnd) {
    Fall(x, FallingOf(longWindows[c], 1024, scratch), ov, 0, 1024);
  } else {
    Fall(x, nullptr, ov, 0, 448);
    Fall(x, FallingOf(shortWindows[c], 128, scratch), ov, 448, 576);
    for (int n = 576; n < 1024; ++n) ov[n] = 0.0f;
  }
  ob.previousShape = c;
}

void ShortBlockStream::Synthesize(OverlapBuffer& ob, float* output, int stride) {
  alignas(16) float acc[2048];
  for (int i = 0; i < 2048; ++i) acc[i] = 0.0f;
  const int p = ob.previousShape & 1;
  const int c = ics->window_shape & 1;
  float scratch[128];
  const float* fall = FallingOf(shortWindows[c], 128, scratch);
  for (int w = 0; w < 8; ++w) {
    float* z = windows[w];
    Imdct128(z);
    const float* rise = shortWindows[w == 0 ? p : c];
    float* a = acc + 448 + 128 * w;
    for (int n = 0; n < 128; ++n) a[n] += z[n] * rise[n];
    for (int n = 0; n < 128; ++n) a[128 + n] += z[128 + n] * fall[n];
  }
  ob.previousShape = c;
  OverlapAdd(ob, acc, output, stride);
}

void ChannelStream::FlushOverlap(OverlapBuffer& ob, float* output, int stride) {
  if (output)
    for (int i = 0; i < 1024; ++i) output[i * stride] = ob.overlap[i];
  for (int i = 0; i < 1024; ++i) ob.overlap[i] = 0.0f;
}

}  // namespace aacdec
