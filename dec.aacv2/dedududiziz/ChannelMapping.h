// Channel mapping and downmix: the layout in the stream information, the reorder into the
// host's channel order, and the 5.0/5.1 downmix to mono or stereo.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/StreamConfig.h"
#include "dec.aacv2/dedududiziz/aacdec.h"

namespace aacdec {

struct ChannelMap {
  int32_t permutation[8] = {};
  bool reorder = false;
};

// Fills the layout fields of the program and the permutation from the decoded channel count.
void MapChannels(AacDecProgramInfo& program, ChannelMap& map, int sceCount, int cpeCount, bool psPresent);
// An element whose channels were output, in the raw data block's order.
struct PlacedElement {
  int32_t id;  // 0 SCE, 1 CPE, 3 LFE
  int32_t tag;
  int32_t channels;
};
// The output order of a program a PCE describes, from its front, side, back and LFE lists:
// front left, front right, front centre, LFE, back left, back right, then the other channels
// in decoded order. Replaces the permutation MapChannels took from the channel count alone,
// which fits only the standard channel configurations.
void MapChannelsFromPce(const ProgramConfigRecord& pce, const PlacedElement* placed, int count,
                        AacDecProgramInfo& program, ChannelMap& map);
// Chooses the downmix selection 1..5 and sets outputChannels.
int32_t ChooseDownmix(int32_t downmix, AacDecProgramInfo& program);
// Reorders or mixes frameSize sample frames in place.
void ApplyChannelMap(float* buffer, int frameSize, int decodedChannels, const ChannelMap& map, int32_t selection,
                     int32_t matrix);
// The frame's decoded channels from their planes (planes[c] channel c, `frames` samples) into
// interleaved frames of n values, each times gain (a power of two leaves the values exact),
// then mapped as ApplyChannelMap maps them: a plain reorder is done while interleaving.
void InterleaveChannels(const float* const* planes, int n, int frames, const ChannelMap& map, int32_t selection,
                        int32_t matrix, float* out, DspBody body, float gain = 1.0f);
// InterleaveChannels with gain 1 followed by ConvertPcm16, into 16-bit frames of n samples,
// without the float frames in between, where the mapping is no more than a reorder; false
// (nothing written) where it would mix or repeat channels.
bool InterleaveChannelsPcm16(const float* const* planes, int n, int frames, const ChannelMap& map, int32_t selection,
                             uint8_t* out, DspBody body);
// One channel's frames into one place of interleaved frames of `stride` values.
void ScatterChannel(const float* in, float* out, int stride, int frames, DspBody body);

struct DownmixCoefficients {
  float mono[6];
  float left[6];
  float right[6];
};
const DownmixCoefficients& DownmixSet(int32_t matrix);

}  // namespace aacdec
