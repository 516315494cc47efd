// Pulse data, TNS and PNS of one channel stream: reading and applying.
#pragma once

#include "dec.aacv2/dedududiziz/ChannelStream.h"

namespace aacdec {

int32_t ReadPulseData(PulseData& pulse, const IcsInfo& ics, BitReader& br);
void ApplyPulseData(const PulseData& pulse, const IcsInfo& ics, int32_t* quant);
int32_t ReadTnsData(TnsData& tns, const IcsInfo& ics, BitReader& br);
void ApplyTns(TnsData& tns, const IcsInfo& ics, ChannelStream& stream);
void ResetNoiseData(NoiseData& noise);
void ReadNoiseEnergy(NoiseData& noise, BitReader& br, int32_t globalGain, int band, int group);
void ApplyPns(const NoiseData& noise, const IcsInfo& ics, ChannelStream& stream, NoiseState& state, int channel);

}  // namespace aacdec
