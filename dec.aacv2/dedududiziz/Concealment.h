// Error concealment of one channel: with concealment on, the core's output runs one frame
// behind its input, so that a run of lost frames is filled with spectra interpolated between
// the last good frame and the next one, with random signs and a gain that fades to silence
// over the run and back after it.
//
// Fade states (ConcealFade), n the fade counter, gain 0.75^(n - 1) while fading:
//   0 ok        -- lost --> 1 (n = 1)
//   1 fading out -- lost --> n + 1, 2 once n is 5;  -- good --> 0 after a single loss, else 3 (n - 1)
//   2 muted     -- good --> 3 (n = 5)
//   3 fading in -- good --> n - 1, 0 once n is 0;   -- lost --> 1 (n + 1)
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"

namespace aacdec {

struct Concealment {
  alignas(16) float last[1024] = {};  // the last good frame not yet output (short: 8 x 128)
  int32_t lastSequence = ONLY_LONG_SEQUENCE;
  int32_t lastShape = 0;
  alignas(16) float next[1024] = {};
  int32_t nextSequence = ONLY_LONG_SEQUENCE;
  int32_t nextShape = 0;
  int32_t lostCount = 0;
  int32_t fadeCounter = 0;
  int32_t fadeState = 0;  // 0 ok, 1 fading out, 2 muted, 3 fading in
  float gain = 1.0f;
  int32_t noiseIndex = 0;  // 0 .. 511, runs on from frame to frame
};

void ConcealReset(Concealment& c);
void ConcealFade(Concealment& c, bool lost);
// A decoded frame, after the tools: leaves in `area` the stream to synthesise now (the
// previous frame, or the frame interpolated after losses), with `ics` set to match.
ChannelStream* ConcealGoodFrame(Concealment& c, ChannelStream* current, IcsInfo& ics, StreamWorkArea& area);
// A lost frame: the stream to synthesise, built in `area`, with `ics` set to match.
ChannelStream* ConcealLostFrame(Concealment& c, IcsInfo& ics, StreamWorkArea& area);

// The steps alone.
ChannelStream* ConcealInterpolate(Concealment& c, ChannelStream* next, IcsInfo& ics, StreamWorkArea& area);
int32_t ConcealChooseWindow(int32_t last, int32_t next, int32_t unchanged);
int32_t ConcealChooseShape(int32_t sequence);
// out (1024 lines, long or 8 x 128) for the chosen sequence from last and next spectra; the
// band tables are the stream's sampling rate's.
void ConcealShapeSpectrum(Concealment& c, int32_t chosen, int32_t samplingIndex, float* out);

}  // namespace aacdec
