// IcsInfo: the ics_info() of one channel stream (window sequence, shape, bands, grouping,
// Main-profile prediction flags), and the sampling-rate tables indexed by sampling_frequency_index.
#pragma once

#include <cstdint>

#include "dec.aacv2/dedududiziz/BitReader.h"

namespace aacdec {

enum WindowSequence : int32_t {
  ONLY_LONG_SEQUENCE = 0,
  LONG_START_SEQUENCE = 1,
  EIGHT_SHORT_SEQUENCE = 2,
  LONG_STOP_SEQUENCE = 3,
  STOP_START_SEQUENCE = 4,  // only concealment sets it
};

struct SamplingRateRow {
  int32_t rate;
  int32_t lowerBound;
  int32_t longBands;
  const uint16_t* longOffsets;
  int32_t shortBands;
  const uint16_t* shortOffsets;
  int32_t predSfbMax;
};

// Rows 0..15; rows 12..15 have rate 0 and no bands.
const SamplingRateRow& SamplingRateTable(int index);
int32_t RateOfIndex(int index);
int32_t IndexOfRate(int32_t rate);
int32_t TnsMaxBands(int samplingIndex, bool shortWindow);

constexpr int kMaxPredSfb = 41;

struct IcsInfo {
  int32_t valid = 0;
  int32_t ics_reserved_bit = 0;
  int32_t window_sequence = 0;
  int32_t window_shape = 0;
  int32_t max_sfb = 0;
  int32_t scale_factor_grouping = 0;
  int32_t predictor_data_present = 0;
  int32_t predictor_reset = 0;
  int32_t predictor_reset_group_number = 0;
  uint8_t prediction_used[kMaxPredSfb] = {};
  int32_t num_window_groups = 1;
  int32_t window_group_length[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int32_t num_swb = 0;
  int32_t sampling_frequency_index = 0;
  int32_t object_type = 0;

  void reset(int32_t samplingIndex, int32_t objectType);
  int32_t read(BitReader& br);

  bool isLong() const { return window_sequence != EIGHT_SHORT_SEQUENCE; }
  bool isShort() const { return window_sequence == EIGHT_SHORT_SEQUENCE; }
  bool isMainProfile() const { return object_type == 512 || object_type == 1025; }
  int numWindows() const { return isShort() ? 8 : 1; }
  // Band offsets of the current window kind (num_swb + 1 entries).
  const uint16_t* swbOffset() const;
  int32_t tnsMaxBands() const { return TnsMaxBands(sampling_frequency_index, isShort()); }
  int32_t predSfbMax() const;
  void clearPredictionUsed(int band) {
    if (band >= 0 && band < predSfbMax()) prediction_used[band] = 0;
  }
};

}  // namespace aacdec
