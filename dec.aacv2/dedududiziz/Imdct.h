// The inverse MDCT of one block (1024 or 128 coefficients into 2048 or 256 samples), computed
// as a DCT-IV through a complex FFT of a quarter of the output length. No windowing here.
#pragma once

#include "dec.aacv2/dedududiziz/CpuFeatures.h"

namespace aacdec {

// block: 2048 floats; reads block[0..1023], writes block[0..2047].
void Imdct1024(float* block);
// The DCT-IV at the core of Imdct1024: block[0..1023] in, the 1024 values x that unfold into
// the 2048 samples (y[n] = x[512 + n], y[1023 - n] = -x[512 + n], y[1535 - n] = y[1536 + n] =
// -x[n], n < 512) out; block is left as it was.
void Dct4Long(const float* block, float* x);
// block: 256 floats; reads block[0..127], writes block[0..255].
void Imdct128(float* block);
// In-place DCT-IV of m floats (m = 1024 or 128) scaled by 1/m by the given body; for tests.
void Dct4Scaled(float* data, int m, DspBody body);
// The eight-lane body: in[0..m-1] to out[0..m-1], m = 1024 or 128.
void Dct4Avx2(const float* in, float* out, int m);

}  // namespace aacdec
