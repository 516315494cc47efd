// The 16-bit output conversion: NaN, saturation and rounding, at any output alignment and
// across the conversion's internal blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dec.aacv2/dedududiziz/PcmConvert.h"

namespace {

struct Row {
  const char* label;
  float in;
  int16_t want;
};

const Row kRows[] = {
    {"zero", 0.0f, 0},
    {"negative zero", -0.0f, 0},
    {"quiet NaN", std::numeric_limits<float>::quiet_NaN(), 0},
    {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), 0},
    {"plus infinity", std::numeric_limits<float>::infinity(), 32767},
    {"minus infinity", -std::numeric_limits<float>::infinity(), -32768},
    {"largest float", std::numeric_limits<float>::max(), 32767},
    {"just above the top", 32767.5f, 32767},
    {"top", 32767.0f, 32767},
    {"bottom", -32768.0f, -32768},
    {"just below the bottom", -32768.5f, -32768},
    {"half rounds to even (0)", 0.5f, 0},
    {"one and a half rounds to even (2)", 1.5f, 2},
    {"two and a half rounds to even (2)", 2.5f, 2},
    {"minus half rounds to even (0)", -0.5f, 0},
    {"minus one and a half rounds to even (-2)", -1.5f, -2},
    {"below half rounds down", 0.49999997f, 0},
    {"above half rounds up", 0.50000006f, 1},
    {"tie below the top rounds to even", 32766.5f, 32766},
    {"smallest subnormal", std::numeric_limits<float>::denorm_min(), 0},
    {"ordinary negative", -1234.7f, -1235},
};

TEST(PcmConvertTest, EdgeValues) {
  for (const Row& row : kRows) {
    uint8_t out[2];
    aacdec::ConvertPcm16(&row.in, out, 1);
    int16_t got;
    std::memcpy(&got, out, 2);
    EXPECT_EQ(got, row.want) << row.label;
  }
}

// Every row at every position of a run longer than one internal block, into a buffer at an
// odd address: each sample converts as it does alone.
// Both bodies: the one the processor chooses and the portable one.
TEST(PcmConvertTest, LongRunsAtOddAddresses) {
  const int rows = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
  const int count = 1500;
  std::vector<float> in(count);
  for (int i = 0; i < count; ++i) in[i] = kRows[i % rows].in;
  for (auto* convert : {&aacdec::ConvertPcm16, &aacdec::ConvertPcm16Portable}) {
    std::vector<uint8_t> out(2 * count + 1, 0xAA);
    convert(in.data(), out.data() + 1, count);
    for (int i = 0; i < count; ++i) {
      int16_t got;
      std::memcpy(&got, out.data() + 1 + 2 * i, 2);
      ASSERT_EQ(got, kRows[i % rows].want) << kRows[i % rows].label << " at " << i;
    }
    EXPECT_EQ(out[0], 0xAA) << "nothing written before the buffer";
  }
}

// Two channels converted and interleaved in one pass give what interleaving them and then
// converting gives, for runs of every length around the vector steps.
TEST(PcmConvertTest, PairsConvertAsTheirInterleavedFrames) {
  const int rows = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
  for (const int frames : {1, 7, 8, 9, 16, 23, 1024, 1027}) {
    std::vector<float> a(frames), b(frames), both(2 * static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
      a[f] = kRows[(2 * f) % rows].in;
      b[f] = kRows[(2 * f + 5) % rows].in * (f % 3 == 0 ? -1.0f : 1.0f);
      both[2 * f] = a[f];
      both[2 * f + 1] = b[f];
    }
    std::vector<uint8_t> want(4 * static_cast<size_t>(frames)), got(want.size() + 1, 0xAA);
    aacdec::ConvertPcm16(both.data(), want.data(), 2 * frames);
    aacdec::ConvertPcm16Pair(a.data(), b.data(), got.data(), frames);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 1), want) << frames << " frames";
    EXPECT_EQ(got.back(), 0xAA) << frames << " frames: nothing written past them";
  }
}

}  // namespace
