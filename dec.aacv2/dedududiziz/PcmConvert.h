// Conversion of float samples on the 16-bit scale to signed 16-bit samples in machine order, as
// the decoder's 16-bit output mode writes them, and to floats of full scale 1.
#pragma once

#include <cstdint>

namespace aacdec {

// count samples; out needs no particular alignment. The AVX2 body where the processor has it.
void ConvertPcm16(const float* in, uint8_t* out, int count);
// The portable body alone (the reference of the other).
void ConvertPcm16Portable(const float* in, uint8_t* out, int count);
// Two channels' frames (a and b, `frames` samples each) converted as ConvertPcm16 converts them
// and interleaved into frames of two samples, in one pass.
void ConvertPcm16Pair(const float* a, const float* b, uint8_t* out, int frames);
// The factor from the decoder's 16-bit scale to the float output's full scale 1 (a power of two).
constexpr float kFloatOutputScale = 1.0f / 32768.0f;
// count samples scaled to full scale 1 (in and out may be the same array).
void ConvertFloat(const float* in, float* out, int count);

}  // namespace aacdec
