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
  if (!shortStart) {
    for (int n = 0; n < 1024; ++n) y[n] *= lp[n];
  } else {
    for (int n = 0; n < 448; ++n) y[n] = 0.0f;
    for (int n = 0; n < 128; ++n) y[448 + n] *= sp[n];
  }
  if (!shortEnd) {
    for (int n = 0; n < 1024; ++n) y[1024 + n] *= lc[1023 - n];
  } else {
    for (int n = 0; n < 128; ++n) y[1472 + n] *= sc[127 - n];
    for (int n = 1600; n < 2048; ++n) y[n] = 0.0f;
  }
  ob.previousShape = c;
  OverlapAdd(ob, y, output, stride);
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
