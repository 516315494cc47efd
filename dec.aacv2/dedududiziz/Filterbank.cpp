// The synthesis filterbank: IMDCT, windowing by window sequence and shape, and overlap-add
// into the interleaved float output.
#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/Imdct.h"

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

// The first half of the window meets the overlap of the previous frame: out = y w + overlap,
// written with the stride; w is null for the unwindowed part.
inline void RiseAndAdd(const float* __restrict y, const float* __restrict w, const float* __restrict ov,
                       float* __restrict out, int stride, int count) {
  if (!out) return;
  if (stride == 1) {
    if (w)
      for (int i = 0; i < count; ++i) out[i] = y[i] * w[i] + ov[i];
    else
      for (int i = 0; i < count; ++i) out[i] = y[i] + ov[i];
  } else {
    if (w)
      for (int i = 0; i < count; ++i) out[i * stride] = y[i] * w[i] + ov[i];
    else
      for (int i = 0; i < count; ++i) out[i * stride] = y[i] + ov[i];
  }
}

}  // namespace

void LongBlockStream::Synthesize(OverlapBuffer& ob, float* output, int stride) {
  float* __restrict y = spectrum;
  Imdct1024(y);
  const int p = ob.previousShape & 1;
  const int c = ics->window_shape & 1;
  const float* lp = longWindows[p];
  const float* lc = longWindows[c];
  const float* sp = shortWindows[p];
  const float* sc = shortWindows[c];
  const int seq = ics->window_sequence;
  const bool shortStart = seq == LONG_STOP_SEQUENCE || seq == STOP_START_SEQUENCE;
  const bool shortEnd = seq == LONG_START_SEQUENCE || seq == STOP_START_SEQUENCE;
  float* __restrict ov = ob.overlap;
  // windowing of the first half fused with the overlap-add
  if (!shortStart) {
    RiseAndAdd(y, lp, ov, output, stride, 1024);
  } else {
    // y[0..447] is zero: the output there is the overlap alone
    static constexpr float kZeros[448] = {};
    RiseAndAdd(kZeros, nullptr, ov, output, stride, 448);
    RiseAndAdd(y + 448, sp, ov + 448, output ? output + 448 * stride : nullptr, stride, 128);
    RiseAndAdd(y + 576, nullptr, ov + 576, output ? output + 576 * stride : nullptr, stride, 448);
  }
  // the second half, windowed, is the next overlap
  const float* __restrict tail = y + 1024;
  if (!shortEnd) {
    for (int n = 0; n < 1024; ++n) ov[n] = tail[n] * lc[1023 - n];
  } else {
    for (int n = 0; n < 448; ++n) ov[n] = tail[n];
    for (int n = 0; n < 128; ++n) ov[448 + n] = tail[448 + n] * sc[127 - n];
    for (int n = 576; n < 1024; ++n) ov[n] = 0.0f;
  }
  ob.previousShape = c;
}

void ShortBlockStream::Synthesize(OverlapBuffer& ob, float* output, int stride) {
  alignas(16) float acc[2048];
  for (int i = 0; i < 2048; ++i) acc[i] = 0.0f;
  const int p = ob.previousShape & 1;
  const int c = ics->window_shape & 1;
  for (int w = 0; w < 8; ++w) {
    float* z = windows[w];
    Imdct128(z);
    const float* rise = shortWindows[w == 0 ? p : c];
    const float* fall = shortWindows[c];
    float* a = acc + 448 + 128 * w;
    for (int n = 0; n < 128; ++n) a[n] += z[n] * rise[n];
    for (int n = 0; n < 128; ++n) a[128 + n] += z[128 + n] * fall[127 - n];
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
