// The output limiter: block-wise peak detection with one block of delay.
#include "dec.aacv2/dedududiziz/OutputLimiter.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace aacdec {

// Limits peaks in interleaved float blocks in place, with one block of delay. LimiterCreate sizes
// the delay, silent at first, and the per-channel states. LimiterApply then measures the incoming
// block and writes out the previous one, under a gain that ramps down ahead of a peak, holds while
// the peak's block leaves, then rises again. Calls must follow stream order, since delay, gains
// and targets carry over.
std::unique_ptr<OutputLimiter> LimiterCreate(int32_t blockLength, int32_t channels, int32_t linked) {
  if (blockLength <= 0 || blockLength % 16 != 0 || channels <= 0) return nullptr;
  std::unique_ptr<OutputLimiter> l(new (std::nothrow) OutputLimiter);
  if (!l) return nullptr;
  l->channels = channels;
  l->blockLength = blockLength;
  l->blockSize = blockLength * channels;
  l->linked = linked;
  // Applied once per frame, this leaves e^-2.2, about 11%, of the gap to a steady goal after
  // releaseTime frames.
  l->releaseCoefficient = static_cast<float>(1.0 - std::exp(-2.2 / l->releaseTime));
  l->perChannel.assign(static_cast<size_t>(channels), OutputLimiter::Channel{});
  l->delay.assign(static_cast<size_t>(l->blockSize), 0.0f);
  return l;
}

void LimiterDestroy(std::unique_ptr<OutputLimiter>& slot) { slot.reset(); }

void LimiterApply(OutputLimiter& l, float* block) {
  const int C = l.channels, N = l.blockSize;
  float* delay = l.delay.data();
  // 1-2: peaks and targets
  float linkedPeak = 0.0f;
  if (l.linked) {
    float hi = 0.0f, lo = 0.0f;
    for (int j = 0; j < N; ++j) {
      hi = std::max(hi, block[j]);
      lo = std::min(lo, block[j]);
    }
    linkedPeak = std::max(hi, -lo);
  }
  bool allUnity = true;
  for (int c = 0; c < C; ++c) {
    OutputLimiter::Channel& ch = l.perChannel[c];
    float peak = linkedPeak;
    if (!l.linked) {
      float hi = 0.0f, lo = 0.0f;
      for (int j = c; j < N; j += C) {
        hi = std::max(hi, block[j]);
        lo = std::min(lo, block[j]);
      }
      peak = std::max(hi, -lo);
    }
    ch.target = peak <= l.threshold ? 1.0f : l.threshold / peak;
    if (ch.target < ch.gain) {
      ch.state = 3;
      // N counts the samples of all channels, as does j - c in the ramp: with N = 32, two channels
      // and a fall from 1 to 0.5, the step is 1/64 and the last frame gets 1 - 30/64.
      ch.step = (ch.gain - ch.target) / N;
    }
    allUnity = allUnity && ch.state == 0;
  }
  if (allUnity) {
    for (int j = 0; j < N; ++j) {
      float in = block[j];
      block[j] = delay[j];
      delay[j] = in;
    }
    for (int c = 0; c < C; ++c) l.perChannel[c].previousTarget = l.perChannel[c].target;
    return;
  }
  for (int c = 0; c < C; ++c) {
    OutputLimiter::Channel& ch = l.perChannel[c];
    switch (ch.state) {
      case 0:
        for (int j = c; j < N; j += C) {
          float in = block[j];
          block[j] = delay[j];
          delay[j] = in;
        }
        break;
      case 3:
        for (int j = c; j < N; j += C) {
          float in = block[j];
          block[j] = delay[j] * (ch.gain - static_cast<float>(j - c) * ch.step);
          delay[j] = in;
        }
        ch.state = 2;
        ch.gain = ch.target;
        break;
      case 2:
        for (int j = c; j < N; j += C) {
          float in = block[j];
          block[j] = delay[j] * ch.gain;
          delay[j] = in;
        }
        ch.state = 1;
        break;
      case 1: {
        // The block leaving needs previousTarget and the incoming one target, so the rise stops at
        // the lower.
        const float goal = std::min(ch.target, ch.previousTarget);
        float g = ch.gain;
        for (int j = c; j < N; j += C) {
          // The minimum step keeps the gain moving where the exponential one becomes too small to
          // change a float.
          g += std::max((goal - g) * l.releaseCoefficient, 5e-8f);
          g = std::min(g, goal);
          float in = block[j];
          block[j] = delay[j] * g;
          delay[j] = in;
        }
        if (ch.target <= g) {
          if (g >= 1.0f) {
            ch.state = 0;
            ch.gain = 1.0f;
          } else {
            // The incoming block needs exactly this gain, so hold it while that block leaves.
            ch.state = 2;
            ch.gain = ch.target;
          }
        } else {
          ch.gain = g;
        }
        break;
      }
    }
    ch.previousTarget = ch.target;
  }
}

}  // namespace aacdec
