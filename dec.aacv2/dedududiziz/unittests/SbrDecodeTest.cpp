// SBR envelope concealment of a channel pair and header changes that need no table reset,
// checked on hand-made frame data and payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dec.aacv2/dedududiziz/DecoderCore.h"
#include "dec.aacv2/dedududiziz/PsDecoder.h"
#include "dec.aacv2/dedududiziz/SbrDecoder.h"
#include "dec.aacv2/dedududiziz/SbrEnvelope.h"
#include "dec.aacv2/dedududiziz/unittests/FrameBuilder.h"

namespace aacdec {
namespace {

// One FIXFIX envelope at high resolution over four bands, two noise bands coded in frequency.
SbrFrameData SmallFrame(int32_t coupling, float envStart, float noiseStart) {
  SbrFrameData d;
  d.nHigh = 4;
  d.nLow = 2;
  d.nQ = 2;
  d.nInvf = 2;
  d.resOffset = 0;
  d.numEnvValues = 4;
  d.coupling = coupling;
  d.env[0] = envStart;
  d.noise[0][0] = noiseStart;
  d.noise[0][1] = 1.0f;
  return d;
}

struct PairConcealCase {
  const char* label;
  int32_t coupling;
  float expectedLeftNoise;  // both bands, after dequantisation and unmapping
};

TEST(SbrConcealTest, ABadRightChannelConcealsTheLeftWithItsHeldNoiseFloor) {
  const PairConcealCase cases[] = {
      // held quantised noise 20 gives 2^(6-20)
      {"uncoupled", 0, std::exp2(-14.0f)},
      // level 20 with a balance of 12 (centre) gives the same level in both channels
      {"coupled", 1, std::exp2(-14.0f)},
  };
  for (const PairConcealCase& c : cases) {
    SCOPED_TRACE(c.label);
    SbrHeader h;
    h.prevFrameError = 0;
    SbrFrameData left = SmallFrame(c.coupling, 10.0f, 5.0f);
    // 100 at 3 dB steps is beyond any plausible envelope: the pair is concealed
    SbrFrameData right = SmallFrame(c.coupling ? 2 : 0, 100.0f, 5.0f);
    SbrPrevFrameData leftPrev, rightPrev;
    leftPrev.coupling = c.coupling ? 1 : 0;
    rightPrev.coupling = c.coupling ? 2 : 0;
    for (int b = 0; b < 5; ++b) {
      leftPrev.noise[b] = 20.0f;
      rightPrev.noise[b] = 12.0f;
    }
    for (int i = 0; i < 4; ++i) {
      leftPrev.env[i] = 8.0f;
      rightPrev.env[i] = c.coupling ? 24.0f : 8.0f;
    }
    SbrDecodeFrameData(h, left, leftPrev, &right, &rightPrev);
    EXPECT_EQ(h.frameError, 1);
    for (int b = 0; b < 2; ++b) {
      EXPECT_FLOAT_EQ(left.noise[0][b], c.expectedLeftNoise) << "band " << b;
      EXPECT_FLOAT_EQ(leftPrev.noise[b], 20.0f) << "the rejected frame's noise must not be kept";
    }
    // the concealed envelope steps from the held one, not from the rejected frame's 10
    for (int i = 0; i < 4; ++i) EXPECT_NE(leftPrev.env[i], 10.0f) << "band " << i;
  }
}

// A payload of one header and an empty single-channel frame (the four bits after
// extension_type first).
SbrPayload HeaderPayload(int limiterBands) {
  test::BitWriter w;
  w.put(0, 4);
  w.put(1, 1);  // bs_header_flag
  w.put(1, 1);  // bs_amp_res
  w.put(5, 4);  // bs_start_freq
  w.put(9, 4);  // bs_stop_freq
  w.put(0, 3);  // bs_xover_band
  w.put(0, 2);  // bs_reserved
  w.put(0, 1);  // bs_header_extra_1
  w.put(1, 1);  // bs_header_extra_2
  w.put(static_cast<uint32_t>(limiterBands), 2);
  w.put(2, 2);  // bs_limiter_gains
  w.put(1, 1);  // bs_interpol_freq
  w.put(1, 1);  // bs_smoothing_mode
  for (int i = 0; i < 64; ++i) w.put(0, 1);
  w.align();
  SbrPayload p;
  p.type = 13;
  p.kind = 0;
  p.storedCount = 1;
  p.byteCount = static_cast<int32_t>(w.bytes().size());
  std::copy(w.bytes().begin(), w.bytes().end(), p.bytes);
  return p;
}

struct DecoderDeleter {
  void operator()(SbrDecoder* d) const { SbrDecDestroy(d); }
};

std::unique_ptr<SbrDecoder, DecoderDeleter> MakeDecoder() {
  DecoderCore core;
  return std::unique_ptr<SbrDecoder, DecoderDeleter>(SbrDecCreate(24000, 1024, core.sbrConfig));
}

TEST(SbrHeaderTest, ALimiterBandChangeAloneReachesTheLimiterTable) {
  const auto fresh = MakeDecoder();
  ASSERT_TRUE(fresh);
  SbrDecParse(*fresh, HeaderPayload(0));
  ASSERT_TRUE(fresh->slots[0].channel->tablesValid);
  const SbrFreqTables& wanted = fresh->slots[0].channel->tables;

  const auto dec = MakeDecoder();
  ASSERT_TRUE(dec);
  SbrDecParse(*dec, HeaderPayload(3));
  ASSERT_TRUE(dec->slots[0].channel->tablesValid);
  ASSERT_NE(dec->slots[0].channel->tables.nLimiter, wanted.nLimiter) << "the two counts must differ to show anything";
  SbrDecParse(*dec, HeaderPayload(0));
  const SbrFreqTables& got = dec->slots[0].channel->tables;
  EXPECT_EQ(dec->header.limiterBands, 0);
  ASSERT_EQ(got.nLimiter, wanted.nLimiter);
  for (int i = 0; i <= got.nLimiter; ++i) EXPECT_EQ(got.fLimiter[i], wanted.fLimiter[i]) << "border " << i;
}

// After a frame of two PS envelopes, a frame in which SBR is inactive (no usable payload)
// mixes the held indices as one envelope instead of replaying the two.
TEST(SbrPsTest, AFrameWithoutUsableDataHoldsTheLastEnvelopeOverTheFrame) {
  const auto dec = MakeDecoder();
  ASSERT_TRUE(dec);
  PsDecoder& ps = *dec->ps;
  ps.dataAvailable = 1;
  ps.iidEnabled = 1;
  ps.iidMode = 1;  // 20 bands
  ps.frameClass = 0;
  ps.numEnv = 2;
  for (int b = 0; b < 20; ++b) {
    ps.iid[0][b] = b == 0 ? 5 : 0;   // frequency deltas: all 5
    ps.iid[1][b] = b == 0 ? -4 : 0;  // all -4
  }
  PsDecDecodeIndices(ps);
  ASSERT_EQ(ps.numEnv, 2);
  ASSERT_EQ(ps.prevIid[7], -4);

  dec->header.extensionStatus = 3;  // PS was found in an earlier frame
  SbrPayload none;
  none.kind = 0;
  none.storedCount = 0;  // SBR becomes inactive
  none.byteCount = 0;
  std::vector<float> samples(2048 * 2, 0.0f);
  float* planes[2] = {samples.data(), samples.data() + 2048};
  SbrDecApply(*dec, none, planes);
  EXPECT_EQ(dec->state, 0);
  EXPECT_EQ(ps.numEnv, 1) << "the last frame's envelopes were replayed";
  for (int b = 0; b < 20; ++b) EXPECT_EQ(ps.iid[0][b], -4) << "bin " << b;
}

}  // namespace
}  // namespace aacdec
