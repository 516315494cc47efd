// Concealment over damaged ADTS streams: frames dropped, overwritten with bit errors or cut
// short. With concealment and the limiter on (as the source filter opens the decoder) every
// damaged stream decodes without a crash, to finite samples, without clicks beyond a bound
// set by the clean decode, and with one output frame per input frame the decoder received
// (the first decode fills the one-frame delay, the end of the stream puts it out).
#include "dec.aacv2/dedududiziz/tests/StreamManifest.h"
#include "dec.aacv2/tools/AacFileDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumetra::aactest {
namespace {

using aactools::Bytes;

// A damaged decode may step from one sample to the next at most this much more than the clean
// decode ever does, and peak at most this much above it.
constexpr double kMaxStepRatio = 2.0;
constexpr double kMaxPeakRatio = 1.5;

std::vector<Bytes> SplitAdts(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 7 <= s.size()) {
    const size_t len = (size_t{s[pos + 3]} & 3) << 11 | size_t{s[pos + 4]} << 3 | s[pos + 5] >> 5;
    if (len < 7 || pos + len > s.size()) break;
    frames.emplace_back(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  return frames;
}

void SetAdtsLength(Bytes& f) {
  const size_t len = f.size();
  f[3] = static_cast<uint8_t>((f[3] & ~3u) | (len >> 11 & 3));
  f[4] = static_cast<uint8_t>(len >> 3 & 0xff);
  f[5] = static_cast<uint8_t>((f[5] & 0x1f) | (len & 7) << 5);
}

enum class Damage { Drop, BitErrors, Truncate, Garbage };

struct DamageRow {
  const char* label;
  const char* stream;
  Damage damage;
  int first, count;  // the frames damaged
};

const DamageRow kRows[] = {
    {"lc_drop_one", "lc_stereo_44k", Damage::Drop, 12, 1},
    {"lc_drop_run_of_seven", "lc_stereo_44k", Damage::Drop, 10, 7},
    {"lc_bit_errors", "lc_stereo_44k", Damage::BitErrors, 8, 6},
    {"lc_truncated", "lc_stereo_44k", Damage::Truncate, 15, 2},
    {"lc_garbage_run", "lc_stereo_44k", Damage::Garbage, 9, 6},
    {"lc_mono_truncated_run", "lc_mono_16k", Damage::Truncate, 5, 8},
    {"short_blocks_garbage", "tns_stereo_44k", Damage::Garbage, 20, 3},
    {"sbr_drop_one", "sbr_mono_fixfix_3db", Damage::Drop, 12, 1},
    {"sbr_truncated", "sbr_stereo", Damage::Truncate, 14, 3},
    {"sbr_bit_errors", "sbr_coupled_15db", Damage::BitErrors, 6, 5},
    {"ps_drop_run", "ps_20_fixed4_time", Damage::Drop, 11, 4},
    {"ps_truncated", "ps_20_fixed4_time", Damage::Truncate, 16, 2},
    {"ps_garbage", "ps_pan_left", Damage::Garbage, 7, 9},
    {"ps_bit_errors", "ps_fine_20_var", Damage::BitErrors, 10, 4},
};

struct Decoded {
  aactools::DecodeResult r;
  std::vector<float> pcm;
};

Decoded Decode(const Bytes& stream) {
  aactools::DecodeOptions o;
  o.mode = AACDEC_OUTPUT_FLOAT;
  o.params = [](AacDecParams& p) {
    p.concealment = 1;
    p.limiter = 1;
  };
  Decoded d;
  d.r = aactools::DecodeStream(stream, o);
  d.pcm.resize(d.r.pcm.size() / sizeof(float));
  std::memcpy(d.pcm.data(), d.r.pcm.data(), d.pcm.size() * sizeof(float));
  return d;
}

void Levels(const std::vector<float>& pcm, int channels, double& peak, double& step, bool& finite) {
  peak = step = 0;
  finite = true;
  for (size_t i = 0; i < pcm.size(); ++i) {
    finite = finite && std::isfinite(pcm[i]);
    peak = std::max(peak, static_cast<double>(std::fabs(pcm[i])));
    if (i >= static_cast<size_t>(channels))
      step = std::max(step, static_cast<double>(std::fabs(pcm[i] - pcm[i - static_cast<size_t>(channels)])));
  }
}

class AacConcealTest : public ::testing::TestWithParam<DamageRow> {};

TEST_P(AacConcealTest, DamagedStreamsAreConcealedWithoutClicks) {
  const DamageRow& row = GetParam();
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  Bytes clean;
  ASSERT_TRUE(aactools::ReadFileBytes(StreamFile(std::string(row.stream) + ".aac"), clean)) << row.stream;
  std::vector<Bytes> frames = SplitAdts(clean);
  ASSERT_GT(static_cast<int>(frames.size()), row.first + row.count) << row.stream;

  uint32_t rng = 0x9e3779b9u;
  auto next = [&rng] {
    rng = rng * 1664525u + 1013904223u;
    return rng >> 8;
  };
  Bytes damaged;
  int received = 0;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    Bytes f = frames[static_cast<size_t>(i)];
    const bool hit = i >= row.first && i < row.first + row.count;
    if (hit) {
      switch (row.damage) {
        case Damage::Drop:
          continue;
        case Damage::BitErrors:
          for (int k = 0; k < 12; ++k) f[7 + next() % (f.size() - 7)] ^= static_cast<uint8_t>(1u << (next() % 8));
          break;
        case Damage::Truncate:
          f.resize(7 + (f.size() - 7) * 2 / 5);
          SetAdtsLength(f);
          break;
        case Damage::Garbage:
          for (size_t k = 7; k < f.size(); ++k) f[k] = static_cast<uint8_t>(next());
          break;
      }
    }
    damaged.insert(damaged.end(), f.begin(), f.end());
    ++received;
  }

  const Decoded ref = Decode(clean);
  const Decoded got = Decode(damaged);
  ASSERT_TRUE(ref.r.ok) << row.label << ": " << ref.r.error;
  ASSERT_TRUE(got.r.ok) << row.label << ": " << got.r.error;
  const int channels = got.r.channels;
  ASSERT_EQ(channels, ref.r.channels) << row.label;
  ASSERT_GT(channels, 0);

  // one frame out per frame in, the held one included; the limiter's look-ahead comes last
  const size_t perChannel = ref.pcm.size() / static_cast<size_t>(channels);
  ASSERT_GT(perChannel, 64u) << row.label;
  const size_t frameSamples = (perChannel - 64) / frames.size();
  EXPECT_TRUE(frameSamples == 1024 || frameSamples == 2048) << row.label << ": " << frameSamples;
  EXPECT_EQ(ref.pcm.size(), (frames.size() * frameSamples + 64) * static_cast<size_t>(channels)) << row.label;
  EXPECT_EQ(got.pcm.size(), (static_cast<size_t>(received) * frameSamples + 64) * static_cast<size_t>(channels))
      << row.label;
  EXPECT_EQ(got.r.frames, received + 1) << row.label << ": frames out (the last is the limiter's tail)";

  double refPeak, refStep, gotPeak, gotStep;
  bool refFinite, gotFinite;
  Levels(ref.pcm, channels, refPeak, refStep, refFinite);
  Levels(got.pcm, channels, gotPeak, gotStep, gotFinite);
  std::printf(
      "[ %-22s ] %d of %zu frames received, %d decode errors; peak %.3f (clean %.3f), largest step %.4f (clean %.4f)\n",
      row.label, received, frames.size(), got.r.decodeErrors, gotPeak, refPeak, gotStep, refStep);
  EXPECT_TRUE(gotFinite) << row.label;
  EXPECT_LE(gotPeak, kMaxPeakRatio * refPeak) << row.label;
  EXPECT_LE(gotStep, kMaxStepRatio * refStep) << row.label << ": a click";
}

std::string DamageRowName(const ::testing::TestParamInfo<DamageRow>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Damage, AacConcealTest, ::testing::ValuesIn(kRows), DamageRowName);

}  // namespace
}  // namespace lumetra::aactest

namespace lumetra::aactest {
namespace {

// On a sound stream whose peaks stay below full scale, concealment and the limiter change
// nothing but the timing: the same samples, 64 per channel later, and the end of the stream
// flushed so that none is lost.
TEST(AacConcealDelayTest, ConcealmentAndLimiterOnlyDelayASoundStream) {
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  for (const char* name :
       {"lc_stereo_44k", "tns_stereo_44k", "sbr_coupled_15db", "ps_20_var_short", "ps_34_fine_var"}) {
    Bytes stream;
    ASSERT_TRUE(aactools::ReadFileBytes(StreamFile(std::string(name) + ".aac"), stream)) << name;
    aactools::DecodeOptions plain;
    plain.mode = AACDEC_OUTPUT_FLOAT;
    const aactools::DecodeResult a = aactools::DecodeStream(stream, plain);
    const Decoded b = Decode(stream);
    ASSERT_TRUE(a.ok && b.r.ok) << name;
    const size_t lead = 64 * static_cast<size_t>(a.channels);
    std::vector<float> p(a.pcm.size() / sizeof(float));
    std::memcpy(p.data(), a.pcm.data(), p.size() * sizeof(float));
    ASSERT_EQ(b.pcm.size(), p.size() + lead) << name;
    double worst = 0;
    for (size_t i = 0; i < p.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::fabs(b.pcm[i + lead] - p[i])));
    for (size_t i = 0; i < lead; ++i) EXPECT_EQ(b.pcm[i], 0.0f) << name;
    EXPECT_EQ(worst, 0.0) << name;
  }
}

}  // namespace
}  // namespace lumetra::aactest
