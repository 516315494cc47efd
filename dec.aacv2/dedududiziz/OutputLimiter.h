// OutputLimiter: a look-ahead peak limiter over the interleaved float output (one block of
// delay, linear attack, one-block hold, exponential release), applied before conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace aacdec {

class OutputLimiter {
public:
  int32_t channels = 0;
  int32_t blockLength = 0;
  int32_t blockSize = 0;
  int32_t linked = 1;
  float threshold = 32767.0f;
  float releaseTime = 13230.0f;
  float releaseCoefficient = 0.0f;
  struct Channel {
    int32_t state = 0;  // 0 unity, 1 release, 2 hold, 3 attack
    float gain = 1.0f;
    float previousTarget = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
  };
  std::vector<Channel> perChannel;
  std::vector<float> delay;  // the previous block
};

// Null when the block length is not a multiple of 16 (or memory runs out).
std::unique_ptr<OutputLimiter> LimiterCreate(int32_t blockLength, int32_t channels, int32_t linked);
void LimiterDestroy(std::unique_ptr<OutputLimiter>& slot);
void LimiterApply(OutputLimiter& limiter, float* block);

}  // namespace aacdec
