// M/S and intensity stereo across the two channels of a pair, and the backward-adaptive
// prediction of the AAC Main profile.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "dec.aacv2/dedududiziz/ChannelStream.h"

namespace aacdec {

struct MsInfo {
  uint8_t ms_used[8][64] = {};
  int32_t ms_mask_present = 2;
};

struct PredictorEntry {
  float r0, r1, cor0, cor1, var0, var1;
};

struct PredictorState {
  PredictorEntry entries[672];
  PredictorState() { Reset(); }
  void Reset();
  void ResetEntry(int k) { entries[k] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}; }
};

// Only Main-profile streams predict: the state is made when the first of their frames comes,
// so opening a decoder for many channels does not set up 16 KB per channel it never uses.
inline bool EnsurePredictor(std::unique_ptr<PredictorState>& state) {
  if (!state) state.reset(new (std::nothrow) PredictorState);
  return state != nullptr;
}

int32_t ReadMsMask(MsInfo& ms, const IcsInfo& left, BitReader& br);
void ApplyMsStereo(const MsInfo& ms, const IcsInfo& left, ChannelStream& l, ChannelStream& r);
void ApplyIntensityStereo(const MsInfo& ms, const IcsInfo& left, ChannelStream& l, ChannelStream& r,
                          int32_t commonWindow);
void PredictMain(PredictorState& state, const IcsInfo& ics, ChannelStream& stream);
float PredRoundMantissa(float x);
float PredReciprocal(float v);
float PredReciprocalTable(float v);

}  // namespace aacdec
