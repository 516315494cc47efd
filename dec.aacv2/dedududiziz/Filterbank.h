// The filterbank's windowing and overlap-add primitive for a long block, exposed so that its
// bodies can be checked alone; the rest of the filterbank is ChannelStream::Synthesize.
#pragma once

#include "dec.aacv2/dedududiziz/CpuFeatures.h"

namespace aacdec {

// A long block with long slopes at both ends from its DCT-IV values x (Dct4Long): out[i] =
// y[i] rise[i] + overlap[i], then overlap[i] = y[1024 + i] fall[i], for i < 1024, where y is
// the IMDCT output x unfolds into. x is 32-byte aligned.
void WindowLongBlock(const float* x, const float* rise, const float* fall, float* overlap, float* out, DspBody body);

}  // namespace aacdec
