// SBR envelope and noise-floor decoding: delta decoding against the previous frame, the
// plausibility check, concealment of bad frames, dequantisation and the unmapping of a
// coupled pair into left and right energies.
#pragma once

#include "dec.aacv2/dedududiziz/SbrBitstream.h"

namespace aacdec {

// What one channel keeps from frame to frame.
struct SbrPrevFrameData {
  float env[48] = {};  // the last envelope at high resolution
  int32_t ampRes = 0;
  int32_t coupling = 0;
  float noise[5] = {};
};

// One frame of one element; a single channel passes nulls for the right channel.
void SbrDecodeFrameData(SbrHeader& header, SbrFrameData& left, SbrPrevFrameData& leftPrev, SbrFrameData* right,
                        SbrPrevFrameData* rightPrev);
void SbrDecodeEnvelope(SbrHeader& header, SbrFrameData& data, SbrPrevFrameData& prev,
                       const SbrPrevFrameData& otherPrev);
void SbrEnvelopeDeltaDecode(SbrFrameData& data, float* prevEnv);

}  // namespace aacdec
