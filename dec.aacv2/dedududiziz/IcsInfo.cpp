// ics_info() reading and the sampling-rate tables shared by transport, configuration and
// spectral decoding.
#include "dec.aacv2/dedududiziz/IcsInfo.h"

#include "dec.aacv2/dedududiziz/errorhnd.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec {

namespace {

// Rows run from the highest rate to the lowest, and IndexOfRate relies on that order. Rows 12 to
// 15 have rate 0 and no bands, yet still point at the offsets of row 11, so a lookup there yields
// usable pointers.
const SamplingRateRow kRows[16] = {
    {96000, 92017, 41, kSwbOffsetLong[0], 12, kSwbOffsetShort[0], 33},
    {88200, 75132, 41, kSwbOffsetLong[1], 12, kSwbOffsetShort[1], 33},
    {64000, 55426, 47, kSwbOffsetLong[2], 12, kSwbOffsetShort[2], 38},
    {48000, 46009, 49, kSwbOffsetLong[3], 14, kSwbOffsetShort[3], 40},
    {44100, 37566, 49, kSwbOffsetLong[4], 14, kSwbOffsetShort[4], 40},
    {32000, 27713, 51, kSwbOffsetLong[5], 14, kSwbOffsetShort[5], 40},
    {24000, 23004, 47, kSwbOffsetLong[6], 15, kSwbOffsetShort[6], 41},
    {22050, 18783, 47, kSwbOffsetLong[7], 15, kSwbOffsetShort[7], 41},
    {16000, 13856, 43, kSwbOffsetLong[8], 15, kSwbOffsetShort[8], 37},
    {12000, 11502, 43, kSwbOffsetLong[9], 15, kSwbOffsetShort[9], 37},
    {11025, 9391, 43, kSwbOffsetLong[10], 15, kSwbOffsetShort[10], 37},
    {8000, 1, 40, kSwbOffsetLong[11], 15, kSwbOffsetShort[11], 34},
    {0, 1, 0, kSwbOffsetLong[11], 0, kSwbOffsetShort[11], 0},
    {0, 1, 0, kSwbOffsetLong[11], 0, kSwbOffsetShort[11], 0},
    {0, 1, 0, kSwbOffsetLong[11], 0, kSwbOffsetShort[11], 0},
    {0, 1, 0, kSwbOffsetLong[11], 0, kSwbOffsetShort[11], 0},
};

// Both arrays stop at index 11, so TnsMaxBands has to range-check before indexing; the 16-row
// table needs no such limit.
const int8_t kTnsMaxBandsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const int8_t kTnsMaxBandsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

}  // namespace

// The mask wraps an index outside the table instead of rejecting it: 16 reads row 0 and -1 reads
// row 15.
const SamplingRateRow& SamplingRateTable(int index) { return kRows[index & 15]; }

int32_t RateOfIndex(int index) {
  if (index < 0 || index >= 16) return 0;
  return kRows[index].rate;
}

// The first row whose lower bound does not exceed the rate wins: 50000 fails 92017, 75132 and
// 55426, passes 46009 and gives index 3. Row 11 has bound 1, so a positive rate never gets past
// it; zero and negative rates give 15.
int32_t IndexOfRate(int32_t rate) {
  if (rate <= 0) return 15;
  for (int i = 0; i < 16; ++i)
    if (kRows[i].lowerBound <= rate) return i;
  return 15;
}

int32_t TnsMaxBands(int samplingIndex, bool shortWindow) {
  if (samplingIndex < 0 || samplingIndex >= 12) return 0;
  return shortWindow ? kTnsMaxBandsShort[samplingIndex] : kTnsMaxBandsLong[samplingIndex];
}

// Clears valid, which read() sets only as its last step, so a read that fails after a reset leaves
// it 0.
void IcsInfo::reset(int32_t samplingIndex, int32_t objectType) {
  valid = 0;
  num_swb = 0;
  sampling_frequency_index = samplingIndex;
  object_type = objectType;
}

const uint16_t* IcsInfo::swbOffset() const {
  const SamplingRateRow& row = SamplingRateTable(sampling_frequency_index);
  return isShort() ? row.shortOffsets : row.longOffsets;
}

int32_t IcsInfo::predSfbMax() const { return SamplingRateTable(sampling_frequency_index).predSfbMax; }

int32_t IcsInfo::read(BitReader& br) {
  const SamplingRateRow& row = SamplingRateTable(sampling_frequency_index);
  ics_reserved_bit = static_cast<int32_t>(br.read(1));
  window_sequence = static_cast<int32_t>(br.read(2));
  window_shape = static_cast<int32_t>(br.read(1));
  predictor_data_present = 0;
  if (window_sequence == EIGHT_SHORT_SEQUENCE) {
    num_swb = row.shortBands;
    max_sfb = static_cast<int32_t>(br.read(4));
    scale_factor_grouping = static_cast<int32_t>(br.read(7));
    num_window_groups = 1;
    for (int i = 0; i < 8; ++i) window_group_length[i] = 1;
    // Bit 6 belongs to window 1 and bit 0 to window 7: a set bit joins the window to the current
    // group, a clear one opens a new group. 1100101 gives lengths 3, 1, 2, 2, and the lengths in
    // use add up to 8.
    for (int bit = 6; bit >= 0; --bit) {
      if (scale_factor_grouping & (1 << bit))
        ++window_group_length[num_window_groups - 1];
      else
        ++num_window_groups;
    }
    // groups after the last one keep length 1 but are never used
  } else {
    num_swb = row.longBands;
    max_sfb = static_cast<int32_t>(br.read(6));
    predictor_data_present = static_cast<int32_t>(br.read(1));
    if (predictor_data_present) {
      predictor_reset = static_cast<int32_t>(br.read(1));
      if (predictor_reset) {
        predictor_reset_group_number = static_cast<int32_t>(br.read(5));
        // Five bits can carry 0 to 31, so this rejects exactly 0 and 31.
        if (predictor_reset_group_number < 1 || predictor_reset_group_number > 30) return kErrPredictorReset;
      }
      // Flags are present only for bands below both limits; the rest are zeroed so none survive
      // from an earlier frame.
      int limit = max_sfb < row.predSfbMax ? max_sfb : row.predSfbMax;
      for (int b = 0; b < limit; ++b) prediction_used[b] = static_cast<uint8_t>(br.read(1));
      for (int b = limit; b < kMaxPredSfb; ++b) prediction_used[b] = 0;
    }
    num_window_groups = 1;
    window_group_length[0] = 1;
  }
  // The field can exceed the table: at index 3 a short block has 14 bands but four bits reach 15.
  // For rows 12 to 15 only 0 passes.
  if (max_sfb > num_swb) return kErrSyntax;
  valid = 1;
  return kOk;
}

}  // namespace aacdec
