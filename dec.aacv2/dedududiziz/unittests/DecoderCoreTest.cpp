// Tests of the decoder core's routines: bit reader, CRC, IMDCT, filterbank reconstruction,
// Huffman tables, stereo and prediction helpers, limiter, processor selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/ChannelMapping.h"
#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/Crc.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"
#include "dec.aacv2/dedududiziz/Imdct.h"
#include "dec.aacv2/dedududiziz/OutputLimiter.h"
#include "dec.aacv2/dedududiziz/PcmConvert.h"
#include "dec.aacv2/dedududiziz/StereoTools.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

using namespace aacdec;

// Runs the decoder core's routines on small hand-made inputs and checks them against values worked
// out by hand, a slow direct formula or a second routine. The tests share no state: each builds
// its own readers, maps and limiter, and the random inputs come from fixed seeds. Routines that
// take a DspBody are run in a loop over three bodies, and a body that BodyRuns refuses is skipped,
// so a pass covers just the bodies this processor can run. Results that merely move or copy values
// are compared exactly, computed ones mostly within a tolerance.
TEST(BitReaderTest, EdgeCases) {
  const uint8_t a[] = {0xFF, 0xF1};
  BitReader r(a, 2);
  EXPECT_EQ(r.read(12), 0xFFFu);
  const uint8_t b[] = {0x56, 0xE0};
  BitReader s(b, 2);
  // The top 11 bits of 0x56E0 are 0x56E0 >> 5 = 0x2B7, so the value spans both bytes.
  EXPECT_EQ(s.peek(11), 0x2B7u);
  BitReader empty(nullptr, 0);
  // A reader without data delivers zero bits but still counts them as consumed, which is why
  // bitsLeft goes to -8 and overrun can report it afterwards.
  EXPECT_EQ(empty.read(8), 0u);
  EXPECT_EQ(empty.bitsLeft(), -8);
  EXPECT_TRUE(empty.overrun());
  const uint8_t c[] = {0x12, 0x34, 0x56, 0x78};
  BitReader t(c, 4);
  t.read(10);
  t.skip(20);
  // Ten bits read and twenty skipped leave the reader at bit 30, so the last two bits of 0x78
  // remain.
  EXPECT_EQ(t.read(2), 0x78u & 3u);
  BitReader u(c, 4);
  u.read(5);
  // Alignment is relative to the given start position: from bit 5 with start 3 the next whole byte
  // boundary is 3 + 8 = 11, not 8.
  u.byteAlign(3);
  EXPECT_EQ(u.bitsConsumed(), 11);
}

TEST(BitReaderTest, NeverReadsPastItsData) {
  // The two bytes beyond the declared length are real memory full of ones, so a reader that
  // ignored its length would return ones where zeros are expected below.
  std::vector<uint8_t> data(5, 0xFF);
  BitReader r(data.data(), 3);  // only three bytes are valid
  EXPECT_EQ(r.read(24), 0xFFFFFFu);
  EXPECT_EQ(r.read(16), 0u);
  EXPECT_LT(r.bitsLeft(), 0);
}

TEST(CrcTest, KnownVector) {
  // Polynomial 0x8005 with start value 0xFFFF, most significant bit first and no final inversion
  // gives 0xAEE7 for the usual check string "123456789".
  CrcEngine crc(0x8005, 0x8000, 0xFFFF, 16);
  const char* text = "123456789";
  crc.Reset();
  for (int i = 0; i < 9; ++i) crc.FeedByte(static_cast<uint8_t>(text[i]));
  EXPECT_EQ(crc.Running(), 0xAEE7);
  // bit-wise and byte-wise feeding agree
  CrcEngine bits(0x8005, 0x8000, 0xFFFF, 16);
  bits.Reset();
  for (int i = 0; i < 9; ++i) bits.FeedBits(static_cast<uint8_t>(text[i]), 8);
  EXPECT_EQ(bits.Running(), 0xAEE7);
}

// Evaluates the IMDCT sum directly in double precision: N = 2 x spec.size() outputs from N / 2
// lines, scaled by 2 / N, with the phase offset n0 (512.5 for N = 2048). The cost grows with the
// square of the size, which is fine for a reference. The output vector is resized here, so its
// former content does not matter.
static void DirectImdct(const std::vector<float>& spec, std::vector<double>& out) {
  const int N = static_cast<int>(spec.size()) * 2;
  const double n0 = (N / 2.0 + 1.0) / 2.0;
  out.assign(N, 0.0);
  for (int n = 0; n < N; ++n) {
    double s = 0;
    for (int k = 0; k < N / 2; ++k) s += spec[k] * std::cos(2.0 * M_PI / N * (n + n0) * (k + 0.5));
    out[n] = 2.0 / N * s;
  }
}

TEST(ImdctTest, MatchesDirectFormula) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  for (int m : {128, 1024}) {
    SCOPED_TRACE(m);
    std::vector<float> spec(m);
    for (auto& v : spec) v = dist(rng);
    std::vector<float> block(2 * m);
    // The transform works in place: the m lines go into the first half of a buffer of 2 m values,
    // and the output fills the whole of it.
    std::copy(spec.begin(), spec.end(), block.begin());
    if (m == 1024)
      Imdct1024(block.data());
    else
      Imdct128(block.data());
    std::vector<double> ref;
    DirectImdct(spec, ref);
    double err = 0, sig = 0;
    for (int n = 0; n < 2 * m; ++n) {
      err += (block[n] - ref[n]) * (block[n] - ref[n]);
      sig += ref[n] * ref[n];
    }
    // 110 dB means the error energy is below 1e-11 of the signal energy, a relative RMS error of
    // about 3e-6. An error of exactly zero gives infinity and passes too.
    EXPECT_GT(10 * std::log10(sig / err), 110.0);
    const int h = m / 2;
    // The first half of the output is odd about its middle and the second half even, for m = 1024
    // block[1023 - n] = -block[n] and block[1535 - n] = block[1536 + n]. The comparison is exact,
    // so the mirrored values must come from the same computed number.
    for (int n = 0; n < h; ++n) {
      EXPECT_EQ(block[m - 1 - n], -block[n]);
      EXPECT_EQ(block[m + h - 1 - n], block[m + h + n]);
    }
  }
  std::vector<float> zero(2048, 0.0f);
  Imdct1024(zero.data());
  for (float v : zero) EXPECT_EQ(v, 0.0f);
}

TEST(TablesTest, BandOffsetsAndCodebooksAreConsistent) {
  for (int i = 0; i < 12; ++i) {
    const SamplingRateRow& row = SamplingRateTable(i);
    // The offset tables hold one entry more than there are bands, and that last entry is the end
    // of the spectrum: 1024 lines for a long block, 128 for a short one.
    EXPECT_EQ(row.longOffsets[row.longBands], 1024) << "rate index " << i;
    EXPECT_EQ(row.shortOffsets[row.shortBands], 128) << "rate index " << i;
    for (int b = 0; b < row.longBands; ++b) EXPECT_LT(row.longOffsets[b], row.longOffsets[b + 1]);
  }
  EXPECT_EQ(IndexOfRate(7350), 11);
  // A rate above the table's range still gets a row, index 0, while a rate of zero gives 15, which
  // lies outside the twelve rows checked above.
  EXPECT_EQ(IndexOfRate(100000), 0);
  EXPECT_EQ(IndexOfRate(0), 15);
  // every first-level leaf names a valid codeword index of its codebook
  for (int cb = 1; cb <= 11; ++cb) {
    for (uint32_t v = 0; v < (1u << kHuffRootBits); ++v) {
      // An entry with bit 31 set is not a leaf and is passed over. In a leaf the low 16 bits are
      // the codeword index, which must stay below the number of values of its codebook.
      uint32_t e = kSpectralHuff[cb].entries[v];
      if (!(e & 0x80000000u)) {
        EXPECT_LT(static_cast<int>(e & 0xffff), kSpectralValueCount[cb]) << "codebook " << cb;
      }
    }
  }
  // windows are power complementary within their six-decimal rounding
  for (int s = 0; s < 2; ++s)
    for (int n = 0; n < 1024; ++n)
      EXPECT_NEAR(kLongWindows[s][n] * kLongWindows[s][n] + kLongWindows[s][1023 - n] * kLongWindows[s][1023 - n], 1.0,
                  4e-6);
}

TEST(IcsInfoTest, Grouping) {
  // A set grouping bit joins a window to the one before it, a clear bit starts a new group. 0x55
  // is 1010101 in seven bits, so windows 1, 3, 5 and 7 join their predecessors and four pairs
  // result.
  struct Row {
    const char* label;
    uint32_t grouping;
    int groups;
  } rows[] = {{"all grouped", 0x7F, 1}, {"none grouped", 0, 8}, {"pairs", 0x55, 4}};
  for (const Row& row : rows) {
    uint8_t bytes[4] = {};
    // reserved 0, sequence 2, shape 0, max_sfb 0 (4 bits), grouping (7 bits)
    uint32_t bits = (0u << 31) | (2u << 29) | (0u << 28) | (0u << 24) | (row.grouping << 17);
    // The most significant byte goes first because the reader takes bits from the top of each
    // byte. The fields fill the upper 15 bits and the rest stay zero.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
    BitReader r(bytes, 4);
    IcsInfo ics;
    ics.reset(4, 1026);
    // A failed parse stops the test here, since the group fields checked below would then mean
    // nothing.
    ASSERT_EQ(ics.read(r), 0) << row.label;
    EXPECT_EQ(ics.num_window_groups, row.groups) << row.label;
    int total = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) total += ics.window_group_length[g];
    // Whatever the grouping, the group lengths must add up to the eight short windows.
    EXPECT_EQ(total, 8) << row.label;
  }
}

TEST(StereoToolsTest, PredictorHelpers) {
  EXPECT_EQ(PredReciprocal(1.0f), 0.0f);  // a reset predictor predicts nothing
  EXPECT_EQ(PredReciprocalTable(1.5f), 0.0f);
  EXPECT_EQ(PredRoundMantissa(1.0f), 1.0f);
  for (int i = 0; i < 128; ++i) {
    // The 128 values run from 2 to just under 4 in steps of the mantissa's top seven bits, with
    // the exponent unchanged.
    float v = 2.0f * (1.0f + i / 128.0f);
    // As v is twice the mantissa, the table value times two is compared with 0.953125 over the
    // mantissa. The allowance is half a step of 1/256 plus a little for float rounding.
    EXPECT_NEAR(PredReciprocalTable(v) * 2.0f, 0.953125 / (1 + i / 128.0), 1.0 / 512.0 + 1e-6) << i;
    EXPECT_NEAR(PredReciprocal(v), 0.953125 / v, 0.953125 / v / 256.0) << i;
  }
}

TEST(ScaleGainTest, CraftedScalefactorsStayFinite) {
  // Without a bound the larger values would overflow: a step of 4 doubles the gain, so 5000 would
  // mean 2^1250 while a float ends near 2^128. The gain must also leave headroom for the product
  // with a large inverse-quantised value and 1024.
  for (int s : {-100000, -1000, -101, 0, 127, 128, 200, 5000, 1 << 30}) {
    float g = ScaleGain(s);
    EXPECT_TRUE(std::isfinite(g)) << s;
    EXPECT_TRUE(std::isfinite(g * InvQuant(8191 + 15) * 1024.0f)) << s;
  }
  EXPECT_EQ(ScaleGain(4), 2.0f);
  // A NaN becomes silence instead of spreading through the later stages, and an infinity becomes
  // the limit value.
  EXPECT_EQ(ClampSpectral(NAN), 0.0f);
  EXPECT_EQ(ClampSpectral(INFINITY), kSpectrumLimit);
}

TEST(LimiterTest, PassesQuietBlocksWithOneBlockDelay) {
  EXPECT_EQ(LimiterCreate(60, 2, 1), nullptr);
  auto l = LimiterCreate(64, 2, 1);
  ASSERT_NE(l, nullptr);
  // 64 frames of two channels make 128 interleaved values. The same limiter is used for the whole
  // test, so each call returns the block handed to the call before it.
  std::vector<float> a(128), b(128);
  for (int i = 0; i < 128; ++i) a[i] = b[i] = static_cast<float>(i * 100);
  LimiterApply(*l, a.data());
  for (float v : a) EXPECT_EQ(v, 0.0f);
  std::vector<float> c(128, 0.0f);
  LimiterApply(*l, c.data());
  // The values reach 12700, well under the threshold, so the delayed block has to come back bit
  // for bit.
  EXPECT_EQ(c, b);
  // a peak twice the threshold ends at half gain
  std::vector<float> peak(128, 0.0f);
  peak[10] = 65534.0f;
  LimiterApply(*l, peak.data());
  std::vector<float> next(128, 0.0f);
  LimiterApply(*l, next.data());
  // The gain must already be down when the delayed peak comes out: 65534 x 0.5 = 32767.
  EXPECT_NEAR(next[10], 32767.0f, 1.0f);
}

TEST(ChannelMappingTest, FivePointOneOrderAndDownmixWeights) {
  AacDecProgramInfo p{};
  p.decodedChannels = 6;
  ChannelMap map;
  MapChannels(p, map, 1, 2, false);
  EXPECT_EQ(p.channelMode, 8);
  // decoded C L R Ls Rs LFE -> L R C LFE Ls Rs
  std::vector<float> f = {1, 2, 3, 4, 5, 6};
  ApplyChannelMap(f.data(), 1, 6, map, 1, 0);
  EXPECT_EQ(f, (std::vector<float>{2, 3, 1, 6, 4, 5}));
  const DownmixCoefficients& k = DownmixSet(0);
  // The three weights are 1/sqrt(2), 1 and 1/sqrt(2), each divided by 1 + sqrt(2). They add up to
  // 1, so full-scale inputs cannot sum beyond full scale.
  EXPECT_NEAR(k.left[0], 0.292893, 1e-6);
  EXPECT_NEAR(k.left[1], 0.414214, 1e-6);
  EXPECT_NEAR(k.left[3], 0.292893, 1e-6);
  EXPECT_NEAR(DownmixSet(2).mono[0], 0.269752, 1e-6);
}

// Each body interleaves every frame of a run (odd lengths too) from the channels' planes and
// reorders as the plain rule says: the value of channel c lands at permutation[c]; without a
// reorder each channel keeps its place, and a map that is no permutation is applied as
// ApplyChannelMap applies it.
TEST(ChannelMappingTest, EveryBodyInterleavesAndReordersEveryFrame) {
  std::mt19937 gen(7);
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (const int n : {1, 2, 3, 6, 8, 11})
      for (const int frames : {1, 2, 13, 1023, 1024, 2048})
        for (const bool reorder : {false, true}) {
          ChannelMap map;
          map.reorder = reorder;
          const int mapped = std::min(n, 8);  // a map covers at most eight channels
          for (int c = 0; c < mapped; ++c) map.permutation[c] = c;
          // The permutation is shuffled even when reorder is false, which shows that the flag
          // alone decides whether it is applied.
          std::shuffle(map.permutation, map.permutation + mapped, gen);
          std::vector<std::vector<float>> planes(static_cast<size_t>(n), std::vector<float>(frames));
          std::vector<const float*> from;
          for (int c = 0; c < n; ++c) {
            // f * n + c is different for each frame and channel and small enough to be exact in a
            // float, so a value in the wrong place cannot pass as the right one.
            for (int f = 0; f < frames; ++f) planes[c][f] = static_cast<float>(f * n + c);
            from.push_back(planes[c].data());
          }
          std::vector<float> out(static_cast<size_t>(n * frames) + 8, -1.0f);
          InterleaveChannels(from.data(), n, frames, map, 1, 0, out.data(), body);
          for (int f = 0; f < frames; ++f)
            for (int c = 0; c < n; ++c) {
              // With 11 channels the map cannot cover them, so the channels are expected in their
              // own order even with reorder set.
              const int at = reorder && n <= 8 ? map.permutation[c] : c;
              ASSERT_EQ(out[f * n + at], planes[c][f]) << BodyName(body) << ": " << n << " channels, " << frames
                                                       << " frames, frame " << f << ", channel " << c;
            }
          for (int i = n * frames; i < n * frames + 8; ++i) ASSERT_EQ(out[i], -1.0f) << "nothing past the frames";
        }
    // two channels sent to one place: interleaved, then mapped as ApplyChannelMap maps
    ChannelMap clash;
    clash.reorder = true;
    // Channels 0 and 1 both go to place 1 and nothing goes to place 2. The test does not fix the
    // outcome itself; it requires the one ApplyChannelMap gives on the plainly interleaved frames.
    const int to[3] = {1, 1, 0};
    for (int c = 0; c < 3; ++c) clash.permutation[c] = to[c];
    std::vector<float> a(5, 1.0f), b(5, 2.0f), c(5, 3.0f);
    const float* from[3] = {a.data(), b.data(), c.data()};
    std::vector<float> out(15), want(15);
    InterleaveChannels(from, 3, 5, clash, 1, 0, out.data(), body);
    for (int f = 0; f < 5; ++f) {
      want[3 * f] = 1.0f;
      want[3 * f + 1] = 2.0f;
      want[3 * f + 2] = 3.0f;
    }
    ApplyChannelMap(want.data(), 5, 3, clash, 1, 0);
    EXPECT_EQ(out, want) << BodyName(body);
  }
}

// A gain while interleaving is the gain on the interleaved frames; the 16-bit interleave is
// the interleave and then the conversion, and refuses a map that mixes or repeats channels.
TEST(ChannelMappingTest, EveryBodyScalesAndConvertsWhileInterleaving) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> level(-40000.0f, 40000.0f);
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (const int n : {1, 2, 3, 6, 8})
      for (const int frames : {1, 13, 1024})
        for (const bool reorder : {false, true}) {
          ChannelMap map;
          map.reorder = reorder;
          for (int c = 0; c < n; ++c) map.permutation[c] = c;
          std::shuffle(map.permutation, map.permutation + n, gen);
          std::vector<std::vector<float>> planes(static_cast<size_t>(n), std::vector<float>(frames));
          std::vector<const float*> from;
          for (auto& plane : planes) {
            // Levels beyond the 16-bit range make the conversion saturate, and rounding to
            // quarters produces exact halves, so the tie rule of the conversion is exercised as
            // well.
            for (float& v : plane) v = std::round(level(gen) * 4.0f) / 4.0f;
            from.push_back(plane.data());
          }
          const size_t count = static_cast<size_t>(n) * static_cast<size_t>(frames);
          std::vector<float> plain(count), scaled(count);
          InterleaveChannels(from.data(), n, frames, map, 1, 0, plain.data(), body);
          // 1/32768 is a power of two, so the scaling changes just the exponent and exact equality
          // is a fair demand.
          InterleaveChannels(from.data(), n, frames, map, 1, 0, scaled.data(), body, 1.0f / 32768.0f);
          for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(scaled[i], plain[i] / 32768.0f) << BodyName(body) << ": " << n << " channels, value " << i;
          std::vector<uint8_t> want(2 * count), got(2 * count + 2, 0xAA);
          ConvertPcm16(plain.data(), want.data(), static_cast<int>(count));
          ASSERT_TRUE(InterleaveChannelsPcm16(from.data(), n, frames, map, 1, got.data(), body));
          EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<ptrdiff_t>(2 * count)), want)
              << BodyName(body) << ": " << n << " channels, " << frames << " frames";
          EXPECT_EQ(got[2 * count], 0xAA) << "nothing past the frames";
        }
    ChannelMap clash;
    clash.reorder = true;
    const int to[3] = {1, 1, 0};
    for (int c = 0; c < 3; ++c) clash.permutation[c] = to[c];
    std::vector<float> a(5, 1.0f), b(5, 2.0f), c(5, 3.0f);
    const float* from[3] = {a.data(), b.data(), c.data()};
    uint8_t out[30];
    EXPECT_FALSE(InterleaveChannelsPcm16(from, 3, 5, clash, 1, out, body)) << BodyName(body);
  }
}

// One channel's frames into one place of interleaved frames, in every body.
TEST(ChannelMappingTest, EveryBodyScattersOneChannel) {
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (const int stride : {2, 3, 6})
      for (const int frames : {1, 5, 1024}) {
        std::vector<float> r(frames), out(static_cast<size_t>(stride * frames), -1.0f);
        for (int i = 0; i < frames; ++i) r[i] = static_cast<float>(-i - 1);
        // Starting at out + 1 puts the channel in the second place of each frame. The other places
        // must keep their filler value, so a body may not store whole vectors across them.
        ScatterChannel(r.data(), out.data() + 1, stride, frames, body);
        for (int i = 0; i < frames; ++i)
          for (int c = 0; c < stride; ++c)
            ASSERT_EQ(out[i * stride + c], c == 1 ? r[i] : -1.0f)
                << BodyName(body) << ": one channel, stride " << stride << ", frame " << i << ", place " << c;
      }
  }
}

TEST(CpuFeaturesTest, LevelsAndOsRules) {
  // Family 6 with the CPUID bits for MMX, FXSR and SSE set. The same bits under another vendor
  // string give level 1 below, so the level depends on the vendor as well as on the features.
  CpuidRecord intel{true, "GenuineIntel", 6u << 8, 0, (1u << 23) | (1u << 24) | (1u << 25)};
  EXPECT_EQ(ComputeFeatureLevel(intel), 0x80);
  CpuidRecord other = intel;
  other.vendor = "AuthenticAMD";
  EXPECT_EQ(ComputeFeatureLevel(other), 1);
  // The fields are major version, minor version, platform and service pack. Platform 2 is the
  // Windows NT line, where 4.0 needs Service Pack 6; platform 1, tested last, is refused.
  OsVersionRecord nt4{4, 0, 2, "Service Pack 5"};
  EXPECT_FALSE(OsSupportsSse(nt4));
  nt4.servicePack = "Service Pack 6";
  EXPECT_TRUE(OsSupportsSse(nt4));
  EXPECT_TRUE(SseUsable(other, OsVersionRecord{5, 1, 2, ""}));
  EXPECT_FALSE(OsSupportsSse(OsVersionRecord{4, 0, 1, ""}));
}

// The output order of layouts a PCE describes: front left, front right, front centre, LFE,
// back left, back right, then the rest in decoded order; whatever order the elements come in.
TEST(ChannelOrderTest, PceLayoutsComeOutInTheHostsOrder) {
  struct Element {
    int list;  // 0 front, 1 side, 2 back, 3 LFE
    int id;    // 0 SCE, 1 CPE, 3 LFE
    int tag;
  };
  struct Row {
    const char* label;
    std::vector<Element> pce;      // the PCE's lists, in list order
    std::vector<Element> decoded;  // the raw data block's elements
    std::vector<int> permutation;  // output position of each decoded channel
  };
  // The permutation is indexed by decoded channel. In "7.0" the back pair takes outputs 3 and 4
  // although it is decoded last, and the side pair moves to 5 and 6. In the last row the LFE is
  // decoded third and the centre fourth, giving 3 and 2.
  const Row rows[] = {
      {"2.1", {{0, 1, 0}, {3, 3, 0}}, {{0, 1, 0}, {3, 3, 0}}, {0, 1, 2}},
      {"3.1", {{0, 0, 0}, {0, 1, 0}, {3, 3, 0}}, {{0, 0, 0}, {0, 1, 0}, {3, 3, 0}}, {2, 0, 1, 3}},
      {"4.1",
       {{0, 0, 0}, {0, 1, 0}, {2, 0, 1}, {3, 3, 0}},
       {{0, 0, 0}, {0, 1, 0}, {2, 0, 1}, {3, 3, 0}},
       {2, 0, 1, 4, 3}},
      {"6.0",
       {{0, 0, 0}, {0, 1, 0}, {2, 1, 1}, {2, 0, 1}},
       {{0, 0, 0}, {0, 1, 0}, {2, 1, 1}, {2, 0, 1}},
       {2, 0, 1, 3, 4, 5}},
      {"7.0",
       {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 1, 2}},
       {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 1, 2}},
       {2, 0, 1, 5, 6, 3, 4}},
      {"5.1",
       {{0, 0, 0}, {0, 1, 0}, {2, 1, 1}, {3, 3, 0}},
       {{0, 0, 0}, {0, 1, 0}, {2, 1, 1}, {3, 3, 0}},
       {2, 0, 1, 4, 5, 3}},
      {"5.1 pair first, LFE early",
       {{0, 1, 0}, {0, 0, 0}, {2, 1, 1}, {3, 3, 0}},
       {{0, 1, 0}, {3, 3, 0}, {0, 0, 0}, {2, 1, 1}},
       {0, 1, 3, 2, 4, 5}},
  };
  for (const Row& row : rows) {
    ProgramConfigRecord pce;
    ProgramConfigRecord::List* lists[3] = {&pce.front, &pce.side, &pce.back};
    for (const Element& e : row.pce) {
      if (e.list == 3) {
        // An LFE is always a single channel, so its list needs just a tag and no pair flag.
        pce.lfe_tag[pce.num_lfe++] = e.tag;
        continue;
      }
      ProgramConfigRecord::List& l = *lists[e.list];
      l.is_cpe[l.count] = e.id == 1;
      l.tag[l.count++] = e.tag;
      l.channels += e.id == 1 ? 2 : 1;
    }
    pce.valid = 1;
    std::vector<PlacedElement> placed;
    int channels = 0;
    for (const Element& e : row.decoded) {
      placed.push_back({e.id, e.tag, e.id == 1 ? 2 : 1});
      channels += e.id == 1 ? 2 : 1;
    }
    AacDecProgramInfo p{};
    p.decodedChannels = channels;
    ChannelMap map;
    MapChannelsFromPce(pce, placed.data(), static_cast<int>(placed.size()), p, map);
    // The reorder flag is expected even where the permutation is the identity, as for "2.1".
    ASSERT_TRUE(map.reorder) << row.label;
    for (int c = 0; c < channels; ++c)
      EXPECT_EQ(map.permutation[c], row.permutation[c]) << row.label << ", channel " << c;
  }
}
