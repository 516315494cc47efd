// Conversion of float samples on the 16-bit scale to signed 16-bit samples in machine order, as
// the decoder's 16-bit output mode writes them.
#pragma once

#include <cstdint>

namespace aacdec {

// count samples; out needs no particular alignment.
void ConvertPcm16(const float* in, uint8_t* out, int count);

}  // namespace aacdec
