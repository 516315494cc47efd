// The parametric-stereo hybrid filterbank, the PS index reconstruction and mixing, and the
// concealment records, on data built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "dec.aacv2/dedududiziz/Concealment.h"
#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/HybridFilterbank.h"
#include "dec.aacv2/dedududiziz/PsDecoder.h"
#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {
namespace {

// Drives the PS tools and the concealment with data made in code and compares the results with
// plain double-precision versions of the same steps. A small repeatable generator supplies QMF
// rows; the tests then run the hybrid filterbank alone, the index decoding, the decorrelator and
// the mixing, in each body the processor supports. Filterbanks and PS decoders carry history
// between frames, so the frames of a test must run in order and each body starts with a new
// object. The concealment tests feed good and lost frames through one record, whose output lags
// its input by one frame.
struct Rng {
  uint32_t s = 12345;
  float Next() {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits of the state, shifted down by 2^23, give values from -1 up to just under 1.
    // 24 bits fit a float exactly, so no rounding is involved.
    return static_cast<float>(static_cast<int32_t>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
};

// QMF rows as the PS tool sees them: 32 frame slots and the 6 slots after them.
struct QmfRows {
  std::vector<float> re, im;
  std::vector<float*> rowsRe, rowsIm;
  // im takes its size from re, which works because re is declared first and so is initialised
  // first.
  explicit QmfRows(int rows = 38) : re(static_cast<size_t>(rows) * 64), im(re.size()) { Point(); }
  // The row pointers must refer to this object's own vectors. Copying them would leave them aimed
  // at the source, so they are built anew, and assignment is deleted for the same reason.
  QmfRows(const QmfRows& o) : re(o.re), im(o.im) { Point(); }
  QmfRows& operator=(const QmfRows&) = delete;
  void Point() {
    for (size_t r = 0; r < re.size() / 64; ++r) {
      rowsRe.push_back(&re[r * 64]);
      rowsIm.push_back(&im[r * 64]);
    }
  }
  void Fill(Rng& rng) {
    for (float& v : re) v = rng.Next();
    for (float& v : im) v = rng.Next();
  }
  // Rows of frame f of a signal that runs on across frames: row r is signal slot 32 f + r.
  void FillFrame(const QmfRows& signal, int f) {
    // The signal must hold 32 f + 38 rows. The last six rows of one frame return as the first six
    // of the next, so three frames need 3 x 32 + 6 = 102 rows.
    for (size_t r = 0; r < rowsRe.size(); ++r) {
      std::memcpy(rowsRe[r], signal.rowsRe[32 * static_cast<size_t>(f) + r], sizeof(float) * 64);
      std::memcpy(rowsIm[r], signal.rowsIm[32 * static_cast<size_t>(f) + r], sizeof(float) * 64);
    }
  }
};

TEST(HybridFilterbankTest, FiltersMatchTheirDefiningSums) {
  Rng rng;
  for (int trial = 0; trial < 20; ++trial) {
    float xr[13], xi[13];
    for (int k = 0; k < 13; ++k) {
      xr[k] = rng.Next();
      xi[k] = rng.Next();
    }
    float yr[8], yi[8];
    HybridFilter8(xr, xi, yr, yi);
    for (int q = 0; q < 8; ++q) {
      std::complex<double> want = 0;
      for (int k = 0; k < 13; ++k)
        want += static_cast<double>(kHybridG8[k]) * std::complex<double>(xr[k], xi[k]) *
                std::polar(1.0, M_PI / 4 * (q + 0.5) * (k - 6));
      // The 13 taps are centred on tap 6, and output q is tuned to the frequency (q + 0.5) x pi /
      // 4.
      EXPECT_NEAR(yr[q], want.real(), 1e-6) << "q " << q;
      EXPECT_NEAR(yi[q], want.imag(), 1e-6) << "q " << q;
    }
    float y2[2];
    // This filter takes real input, so the real and imaginary parts of a band can be filtered
    // separately. Its cosine is 1 for q = 0 and alternates in sign for q = 1.
    HybridFilter2(xr, y2);
    for (int q = 0; q < 2; ++q) {
      double want = 0;
      for (int k = 0; k < 13; ++k) want += kHybridG2[k] * xr[k] * std::cos(M_PI * q * (k - 6));
      EXPECT_NEAR(y2[q], want, 1e-6) << "q " << q;
    }
  }
}

// The analysis in every body against the filters' defining sums over two frames of 30 slots
// (not a whole number of vectors): band 0 through the 8-band complex filter, bands 1 and 2
// through the 2-band real one, the history carried from frame to frame.
TEST(HybridFilterbankTest, AnalysisMatchesTheDefiningSumsInEveryBody) {
  constexpr int kSlots = 30;
  const int32_t resolutions[3] = {8, 2, 2};
  Rng rng;
  QmfRows signal(2 * kSlots + 6);
  signal.Fill(rng);
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    HybridFilterbank* bank = nullptr;
    // A null result means success; failure returns the address of an error object.
    ASSERT_EQ(HybridCreate(&bank, kSlots, 3, resolutions), nullptr);
    // The guard frees the bank even when a later assertion leaves the test early.
    std::unique_ptr<HybridFilterbank, void (*)(HybridFilterbank*)> hold(bank,
                                                                        [](HybridFilterbank* b) { HybridDestroy(&b); });
    double worst = 0;
    for (int frame = 0; frame < 2; ++frame) {
      // The six rows beyond the frame are the look-ahead that lets the centred 13-tap filter give
      // an output for the frame's last slot.
      std::vector<const float*> re, im;  // row r is signal slot 30 frame + r
      for (int r = 0; r < kSlots + 6; ++r) {
        re.push_back(signal.rowsRe[kSlots * frame + r]);
        im.push_back(signal.rowsIm[kSlots * frame + r]);
      }
      float hre[kSlots][kHybridMaxOutputs], him[kSlots][kHybridMaxOutputs];
      HybridAnalysis(re.data(), im.data(), hre, him, *bank, body);
      for (int n = 0; n < kSlots; ++n) {
        // tap k takes signal slot m = 30 frame + n + 6 - k; before slot 6 the history is zero
        auto x = [&](int k, int band) {
          const int m = kSlots * frame + n + 6 - k;
          // The first six rows of frame 0 count as zero although the signal has values there: the
          // bank takes them from its history instead of from the rows. In frame 1 slot 0 reaches
          // back to m = 30 + 6 - 12 = 24, which needs the history frame 0 left behind.
          return m < 6 ? std::complex<double>() : std::complex<double>(signal.rowsRe[m][band], signal.rowsIm[m][band]);
        };
        for (int q = 0; q < 8; ++q) {
          std::complex<double> want = 0;
          for (int k = 0; k < 13; ++k)
            want += static_cast<double>(kHybridG8[k]) * x(k, 0) * std::polar(1.0, M_PI / 4 * (q + 0.5) * (k - 6));
          worst = std::max(worst, std::abs(want - std::complex<double>(hre[n][q], him[n][q])));
        }
        for (int band = 1; band < 3; ++band)
          for (int q = 0; q < 2; ++q) {
            std::complex<double> want = 0;
            for (int k = 0; k < 13; ++k)
              want += static_cast<double>(kHybridG2[k]) * x(k, band) * std::cos(M_PI * q * (k - 6));
            // The eight outputs of band 0 come first, so band 1 sits at 8 and 9 and band 2 at 10
            // and 11.
            const int i = 8 + 2 * (band - 1) + q;
            worst = std::max(worst, std::abs(want - std::complex<double>(hre[n][i], him[n][i])));
          }
      }
    }
    EXPECT_LT(worst, 2e-6) << BodyName(body);
  }
}

TEST(HybridFilterbankTest, AnalysisThenSynthesisGivesEachBandBackAtTheSameSlot) {
  const int32_t resolutions[3] = {8, 2, 2};
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    HybridFilterbank* bank = nullptr;
    ASSERT_EQ(HybridCreate(&bank, 32, 3, resolutions), nullptr);
    std::unique_ptr<HybridFilterbank, void (*)(HybridFilterbank*)> hold(bank,
                                                                        [](HybridFilterbank* b) { HybridDestroy(&b); });
    Rng rng;
    QmfRows signal(3 * 32 + 6);
    signal.Fill(rng);
    for (int frame = 0; frame < 3; ++frame) {  // the first against a zero history, then with one
      QmfRows in, out(32);
      in.FillFrame(signal, frame);
      float hre[32][kHybridMaxOutputs], him[32][kHybridMaxOutputs];
      HybridAnalysis(in.rowsRe.data(), in.rowsIm.data(), hre, him, *bank, body);
      // the 20-band merge of the PS tool leaves the sums alone
      for (int n = 0; n < 32; ++n) {
        // Synthesis adds up the outputs that belong to a band, so moving output 4 into 3 and 5
        // into 2 must not change the result.
        hre[n][3] += hre[n][4];
        him[n][3] += him[n][4];
        hre[n][2] += hre[n][5];
        him[n][2] += him[n][5];
        hre[n][4] = him[n][4] = hre[n][5] = him[n][5] = 0;
      }
      HybridSynthesis(hre, him, out.rowsRe.data(), out.rowsIm.data(), *bank, body);
      // slots 0 .. 5 of the first frame come from the zero history
      for (int n = 0; n < 32; ++n)
        for (int b = 0; b < 3; ++b) {
          if (frame == 0 && n < 6) {
            EXPECT_NEAR(out.rowsRe[n][b], 0.0f, 1e-6) << BodyName(body);
            continue;
          }
          // The output matches the input at the same slot with no delay, because the analysis has
          // already looked six slots ahead.
          EXPECT_NEAR(out.rowsRe[n][b], in.rowsRe[n][b], 2e-6)
              << BodyName(body) << " frame " << frame << " slot " << n << " band " << b;
          EXPECT_NEAR(out.rowsIm[n][b], in.rowsIm[n][b], 2e-6)
              << BodyName(body) << " frame " << frame << " slot " << n << " band " << b;
        }
    }
  }
}

TEST(HybridFilterbankTest, CreationRefusesOtherResolutions) {
  const int32_t bad[3] = {8, 4, 2};
  // A non-null start value lets the test see that a refused creation clears the slot.
  HybridFilterbank* bank = reinterpret_cast<HybridFilterbank*>(1);
  EXPECT_EQ(HybridCreate(&bank, 32, 3, bad), &kGenericError);
  EXPECT_EQ(bank, nullptr);
  HybridDestroy(&bank);  // a null slot is fine
}

// Owns one decoder for the length of a test. The check in the constructor does not stop the test,
// as the fatal gtest assertions cannot be used in a constructor.
struct PsHolder {
  PsDecoder* ps = nullptr;
  PsHolder() { EXPECT_EQ(PsDecCreate(&ps, 32, 64), nullptr); }
  ~PsHolder() { PsDecDestroy(&ps); }
};

// What ps_data() leaves for one frame.
struct PsFrame {
  const char* label;
  int iidMode, iccMode, fine, frameClass, numEnv;
  int borders[6];
  int iidValue;  // every IID delta of a frequency-coded envelope 0 is this (value 0, then +0)
  int wantEnv;
  int wantBorders[6];
};

TEST(PsDecoderTest, EnvelopeBordersAndHeldEnvelopes) {
  const PsFrame rows[] = {
      {"fixed two envelopes", 1, 1, 0, 0, 2, {}, 3, 2, {0, 16, 32}},
      {"fixed four envelopes", 1, 1, 0, 0, 4, {}, 3, 4, {0, 8, 16, 24, 32}},
      {"fixed none holds one", 1, 1, 0, 0, 0, {}, 3, 1, {0, 32}},
      {"variable ending early gets one more", 1, 1, 0, 1, 2, {0, 10, 20}, 3, 3, {0, 10, 20, 32}},
      {"variable repeated border moves on", 1, 1, 0, 1, 3, {0, 5, 5, 32}, 3, 3, {0, 5, 6, 32}},
      {"variable crowded at the end", 0, 0, 0, 1, 3, {0, 31, 31, 32}, 3, 3, {0, 30, 31, 32}},
  };
  // With frame class 0 the borders are derived by dividing the 32 slots evenly. With class 1 the
  // given ones are repaired so that each envelope keeps at least one slot: 5, 5 becomes 5, 6, and
  // 31, 31, 32 is pushed back to 30, 31, 32.
  for (const PsFrame& r : rows) {
    PsHolder h;
    PsDecoder& ps = *h.ps;
    ps.iidEnabled = ps.iccEnabled = 1;
    ps.iidMode = r.iidMode;
    ps.iccMode = r.iccMode;
    ps.fineIid = r.fine;
    ps.frameClass = r.frameClass;
    ps.numEnv = r.numEnv;
    for (int e = 0; e < 6; ++e) ps.borders[e] = r.borders[e];
    // The indices are set as differences along frequency: the first carries the value and the rest
    // are 0, so after decoding each bin should hold the same value.
    for (int e = 0; e < 5; ++e)
      for (int b = 0; b < 34; ++b) ps.iid[e][b] = b == 0 ? r.iidValue : 0;
    ps.dataAvailable = 1;
    PsDecDecodeIndices(ps);
    ASSERT_EQ(ps.numEnv, r.wantEnv) << r.label;
    for (int e = 0; e <= r.wantEnv; ++e) EXPECT_EQ(ps.borders[e], r.wantBorders[e]) << r.label << " border " << e;
    for (int e = 0; e < r.wantEnv; ++e)
      for (int b = 0; b < 20; ++b)
        EXPECT_EQ(ps.iid[e][b], r.numEnv == 0 ? 0 : r.iidValue) << r.label << " envelope " << e << " bin " << b;
    // Decoding uses up the data, so a frame without new data is treated as having none.
    EXPECT_EQ(ps.dataAvailable, 0) << r.label;
  }
}

TEST(PsDecoderTest, IndexReconstructionByResolution) {
  struct Row {
    const char* label;
    int mode;
    bool timeDelta;
  } rows[] = {{"10 bands, frequency", 0, false},
              {"20 bands, frequency", 1, false},
              {"34 bands, frequency", 2, false},
              {"10 bands, time", 0, true},
              {"34 bands, time", 2, true}};
  for (const Row& r : rows) {
    PsHolder h;
    PsDecoder& ps = *h.ps;
    ps.iidEnabled = ps.iccEnabled = 1;
    ps.iidMode = ps.iccMode = r.mode;
    ps.numEnv = 1;
    const int n = r.mode == 0 ? 10 : r.mode == 1 ? 20 : 34;
    // the wanted indices: IID steps of ... -2 -1 0 1 2 ... clamped; ICC all 5
    int want[34];
    // For 10 bands this gives -5 to 4. With 20 and 34 bands the ends run into the clamp at -7 and
    // 7.
    for (int b = 0; b < n; ++b) want[b] = std::max(-7, std::min(7, b - n / 2));
    if (r.timeDelta) {
      // the previous frame's indices, then the deltas against them
      for (int b = 0; b < 34; ++b) ps.prevIid[b] = 2;
      if (r.mode == 0)
        for (int b = 0; b < 20; ++b) ps.prevIid[b] = 2;
      ps.iidDt[0] = ps.iccDt[0] = 1;
      for (int b = 0; b < n; ++b) {
        // The previous indices are all 2, so adding the difference must bring back the wanted
        // value.
        ps.iid[0][b] = want[b] - 2;
        // In the 10-band case band b is paired with the previous value at 2 b, since the stored
        // indices are spread over 20 bins, two to a band.
        ps.icc[0][b] = 5 - ps.prevIcc[b * (r.mode == 0 ? 2 : 1)];
      }
    } else {
      for (int b = 0; b < n; ++b) {
        // Each band is coded as the step from the band below and the first as its own value: for
        // 10 bands -5, then nine times +1.
        ps.iid[0][b] = want[b] - (b ? want[b - 1] : 0);
        ps.icc[0][b] = b ? 0 : 5;
      }
    }
    ps.dataAvailable = 1;
    PsDecDecodeIndices(ps);
    int expect[20];
    if (r.mode == 0) {
      for (int b = 0; b < 20; ++b) expect[b] = want[b / 2];
    } else if (r.mode == 1) {
      for (int b = 0; b < 20; ++b) expect[b] = want[b];
    } else {
      int a[34];
      // The mapping works in place and leaves its result in the first 20 entries, so it runs on a
      // copy. The mapping itself is checked by the test after this one.
      std::memcpy(a, want, sizeof a);
      PsDecMap34To20(a);
      std::memcpy(expect, a, sizeof expect);
    }
    for (int b = 0; b < 20; ++b) {
      EXPECT_EQ(ps.iid[0][b], expect[b]) << r.label << " bin " << b;
      EXPECT_EQ(ps.icc[0][b], 5) << r.label << " bin " << b;
    }
  }
}

TEST(PsDecoderTest, ThirtyFourBandMappingKeepsEqualValuesAndTruncatesTowardZero) {
  for (int v : {-15, -3, 0, 4, 7}) {
    int32_t a[34];
    for (int& x : a) x = v;
    PsDecMap34To20(a);
    for (int b = 0; b < 20; ++b) EXPECT_EQ(a[b], v) << "value " << v << " bin " << b;
  }
  // Rounding down instead of toward zero would give -1 and -2 for these two cases.
  int32_t a[34] = {};
  a[0] = -1;  // (2 x -1 + 0) / 3 truncates to 0
  a[6] = -3;  // (-3 + 0) / 2 = -1
  PsDecMap34To20(a);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[4], -1);
}

TEST(PsDecoderTest, ZeroIndicesGiveBothChannelsTheInput) {
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    PsHolder h;
    PsDecoder& ps = *h.ps;
    Rng rng;
    QmfRows signal(3 * 32 + 6);
    signal.Fill(rng);
    for (int frame = 0; frame < 3; ++frame) {
      QmfRows left, right(32);
      left.FillFrame(signal, frame);
      // Applying the tool overwrites the left rows with the left output, so the input is saved
      // first.
      const QmfRows input = left;
      PsDecDecodeIndices(ps);  // no data: one held envelope of zeros
      std::vector<float*> lre = left.rowsRe, lim = left.rowsIm;
      PsDecApply(ps, lre.data(), lim.data(), right.rowsRe.data(), right.rowsIm.data(), body);
      // In the first frame the three lowest bands come from the zero filterbank history for six
      // slots, so the comparison starts at slot 6.
      for (int n = frame == 0 ? 6 : 0; n < 32; ++n)
        for (int k = 0; k < 64; ++k) {
          EXPECT_NEAR(left.rowsRe[n][k], input.rowsRe[n][k], 3e-6) << BodyName(body) << " slot " << n << " band " << k;
          EXPECT_NEAR(right.rowsRe[n][k], input.rowsRe[n][k], 3e-6) << BodyName(body) << " slot " << n << " band " << k;
          EXPECT_NEAR(right.rowsIm[n][k], input.rowsIm[n][k], 3e-6) << BodyName(body) << " slot " << n << " band " << k;
        }
      // Outputs 4 and 5 are merged into 3 and 2 for the 20-band layout, so they must stay exactly
      // silent.
      for (int n = 0; n < 32; ++n)
        for (int i : {4, 5}) {
          EXPECT_EQ(ps.rightRe[n][i], 0.0f) << BodyName(body);
          EXPECT_EQ(ps.leftIm[n][i], 0.0f) << BodyName(body);
        }
    }
  }
}

TEST(PsDecoderTest, PositiveIidMakesTheLeftChannelLouder) {
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    PsHolder h;
    PsDecoder& ps = *h.ps;
    Rng rng;
    double le = 0, re = 0;
    for (int frame = 0; frame < 4; ++frame) {
      ps.iidEnabled = 1;
      ps.iccEnabled = 1;
      ps.iidMode = ps.iccMode = 1;
      ps.numEnv = 1;
      for (int b = 0; b < 20; ++b) {
        ps.iid[0][b] = b ? 0 : 5;  // frequency-coded: 5 in every bin
        ps.icc[0][b] = 0;
      }
      ps.iidDt[0] = ps.iccDt[0] = 0;
      ps.dataAvailable = 1;
      PsDecDecodeIndices(ps);
      QmfRows left, right(32);
      left.Fill(rng);
      PsDecApply(ps, left.rowsRe.data(), left.rowsIm.data(), right.rowsRe.data(), right.rowsIm.data(), body);
      if (frame == 0) continue;  // the coefficients move there from the identity
      for (int n = 0; n < 32; ++n)
        for (int k = 0; k < 64; ++k) {
          // Energies are summed over the last three frames, so the random input averages out and
          // 14 dB means a left to right energy ratio of about 25.
          le += left.rowsRe[n][k] * left.rowsRe[n][k] + left.rowsIm[n][k] * left.rowsIm[n][k];
          re += right.rowsRe[n][k] * right.rowsRe[n][k] + right.rowsIm[n][k] * right.rowsIm[n][k];
        }
    }
    // index 5 of the default grid is 14 dB
    EXPECT_NEAR(10 * std::log10(le / re), 14.0, 0.5) << BodyName(body);
  }
}

// Random complex values of modulus up to `level` for QMF rows and hybrid rows (the merged
// sub-subbands 4 and 5 silent, as the tool leaves them).
void FillPsFrame(Rng& rng, float level, QmfRows& rows, PsDecoder& ps, bool leftHybrid) {
  for (float& v : rows.re) v = level * rng.Next();
  for (float& v : rows.im) v = level * rng.Next();
  float(*re)[kHybridMaxOutputs] = leftHybrid ? ps.leftRe : ps.rightRe;
  float(*im)[kHybridMaxOutputs] = leftHybrid ? ps.leftIm : ps.rightIm;
  for (int n = 0; n < 32; ++n)
    for (int i = 0; i < kHybridMaxOutputs; ++i) {
      // Skipping the random draws for silent places is harmless, since inputs are recorded after
      // filling and not predicted from the generator.
      const bool silent = i == 4 || i == 5;
      re[n][i] = silent ? 0.0f : level * rng.Next();
      im[n][i] = silent ? 0.0f : level * rng.Next();
    }
}

// The decorrelator in every body against its definition in double precision over four
// frames, the third far louder in its second half so that the transient attenuation acts:
// each all-pass band's input two slots back turned by the fractional delay, then three
// all-pass links of 3, 4 and 5 slots; the bands from 23 plain delays of 14 slots, from 35 of
// one; every band's output scaled by its bin's transient gain.
TEST(PsDecoderTest, DecorrelationMatchesItsDefinition) {
  using cd = std::complex<double>;
  constexpr int kFrames = 4, kSlots = kFrames * 32;
  // Centre frequencies of the hybrid outputs in units of a QMF band; the zeros at 4 and 5 stand at
  // the silent places. Outputs 6 and 7 lie at negative frequencies.
  constexpr double kHybridCentres[12] = {0.125, 0.375, 0.625, 0.875, 0, 0, -0.375, -0.125, 1.75, 1.25, 2.25, 2.75};
  constexpr double kQ[4] = {0.39, 0.43, 0.75, 0.347};  // the fractional delay, then the links
  constexpr int kLinkSlots[3] = {3, 4, 5};
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    PsHolder h;
    PsDecoder& ps = *h.ps;
    Rng rng;
    // inputs and outputs, slot by slot over all frames: hybrid sub-subbands 0 .. 11, QMF bands
    std::vector<std::array<cd, 12>> hybridIn(kSlots), hybridOut(kSlots);
    std::vector<std::array<cd, 64>> qmfIn(kSlots), qmfOut(kSlots);
    for (int f = 0; f < kFrames; ++f) {
      QmfRows left, right(32);
      FillPsFrame(rng, 1.0f, left, ps, true);
      if (f == 2)
        for (int n = 16; n < 32; ++n)
          for (int k = 0; k < 64; ++k) {
            // Twenty times the amplitude is 400 times the power, and the drop back at the start of
            // the fourth frame is what makes the attenuation act strongly.
            left.rowsRe[n][k] *= 20.0f;
            left.rowsIm[n][k] *= 20.0f;
            if (k < 12) {
              ps.leftRe[n][k] *= 20.0f;
              ps.leftIm[n][k] *= 20.0f;
            }
          }
      for (int n = 0; n < 32; ++n) {
        // The input is recorded before the call, because the reference needs the whole signal,
        // including slots of earlier frames.
        for (int i = 0; i < 12; ++i) hybridIn[32 * f + n][i] = cd(ps.leftRe[n][i], ps.leftIm[n][i]);
        for (int k = 0; k < 64; ++k) qmfIn[32 * f + n][k] = cd(left.rowsRe[n][k], left.rowsIm[n][k]);
      }
      PsDecDecorrelate(ps, left.rowsRe.data(), left.rowsIm.data(), right.rowsRe.data(), right.rowsIm.data(), body);
      for (int n = 0; n < 32; ++n) {
        for (int i = 0; i < 12; ++i) hybridOut[32 * f + n][i] = cd(ps.rightRe[n][i], ps.rightIm[n][i]);
        for (int k = 0; k < 64; ++k) qmfOut[32 * f + n][k] = cd(right.rowsRe[n][k], right.rowsIm[n][k]);
      }
    }
    // the transient gain per slot and bin
    std::vector<std::array<double, 20>> gain(kSlots);
    double peak[20] = {}, smooth[20] = {}, diff[20] = {};
    double attenuated = 1.0;
    for (int n = 0; n < kSlots; ++n) {
      double power[20] = {};
      for (int g = 0; g < 22; ++g) {
        int first, end;
        bool hybrid;
        PsGroupRange(g, first, end, hybrid);
        // There are 22 groups but 20 bins, so the power of groups sharing a bin is added up before
        // the gain is formed.
        for (int k = first; k < end; ++k) power[PsGroupBin(g)] += std::norm(hybrid ? hybridIn[n][k] : qmfIn[n][k]);
      }
      for (int b = 0; b < 20; ++b) {
        // The peak follows a rise at once but falls by a factor of about 0.766 per slot. Steady
        // power leaves diff at 0 and the gain at 1. If power drops from a steady 400 to 1, peak is
        // 306.4, diff 76.3 and smooth 300.3 in the first slot, so the gain is still 1; by the
        // fourth slot it is about 127.2 / 199.1 = 0.64.
        peak[b] = std::max(0.76592833836465 * peak[b], power[b]);
        diff[b] += 0.25 * (peak[b] - power[b] - diff[b]);
        smooth[b] += 0.25 * (power[b] - smooth[b]);
        // The division is reached just when diff is positive, so a silent bin with diff and smooth
        // at 0 gets a gain of 1.
        gain[n][b] = 1.5 * diff[b] > smooth[b] ? smooth[b] / (1.5 * diff[b]) : 1.0;
        attenuated = std::min(attenuated, gain[n][b]);
      }
    }
    // Without this check the comparison could pass while the attenuation was never exercised.
    EXPECT_LT(attenuated, 0.5);  // the loud half is a transient
    // each band through its chain
    std::vector<double> want, got;
    for (int g = 0; g < 22; ++g) {
      int first, end;
      bool hybrid;
      PsGroupRange(g, first, end, hybrid);
      for (int k = first; k < end; ++k) {
        auto in = [&](int n) { return n < 0 ? cd() : hybrid ? hybridIn[n][k] : qmfIn[n][k]; };
        std::vector<cd> y(kSlots);
        if (hybrid || k < 23) {
          const double f = hybrid ? kHybridCentres[k] : k + 0.5;
          // The link strength falls with the band: 1 at band 3, 0.05 at band 22. At band 23 it
          // would reach 0, which is where the plain delays take over.
          const double slope = hybrid ? 1.0 : 1.0 - 0.05 * (k - 3);
          std::vector<cd> state[3];
          for (auto& s : state) s.assign(kSlots, cd());
          for (int n = 0; n < kSlots; ++n) {
            // The fractional delay is a phase turn at the band's centre frequency, on top of the
            // two whole slots.
            cd x = in(n - 2) * std::polar(1.0, -M_PI * kQ[0] * f);
            for (int m = 0; m < 3; ++m) {
              const double a = std::exp(-kLinkSlots[m] / 7.0) * slope;
              const int back = n - kLinkSlots[m];
              // Subtracting a * x here and adding a * out to the state makes the link an all-pass:
              // it shifts phases but keeps the magnitude at each frequency. For the 3-slot link a
              // is exp(-3/7) = 0.651 before the slope.
              const cd out = (back < 0 ? cd() : state[m][back]) * std::polar(1.0, -M_PI * kQ[m + 1] * f) - a * x;
              state[m][n] = x + a * out;
              x = out;
            }
            y[n] = x;
          }
        } else {
          for (int n = 0; n < kSlots; ++n) y[n] = in(n - (k < 35 ? 14 : 1));
        }
        for (int n = 0; n < kSlots; ++n) {
          // The gain is applied after the chain, so the attenuated values do not enter the links'
          // states.
          const cd w = y[n] * gain[n][PsGroupBin(g)];
          const cd o = hybrid ? hybridOut[n][k] : qmfOut[n][k];
          want.insert(want.end(), {w.real(), w.imag()});
          got.insert(got.end(), {o.real(), o.imag()});
        }
      }
    }
    double peakValue = 0, worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      peakValue = std::max(peakValue, std::fabs(want[i]));
      worst = std::max(worst, std::fabs(want[i] - got[i]));
    }
    // The error is taken relative to the largest expected value over the four frames, so the loud
    // frame sets the scale.
    EXPECT_LT(worst / peakValue, 1e-5) << BodyName(body);
    for (int n = 0; n < kSlots; ++n)
      for (int i : {4, 5}) EXPECT_EQ(hybridOut[n][i], cd()) << BodyName(body);
  }
}

// The mixing in every body against the interpolated matrix over two frames of two envelopes
// each, default and fine IID grids: per group the targets from its bin's IID and ICC indices,
// reached from the previous envelope's by equal steps over the envelope's slots.
TEST(PsDecoderTest, MixingFollowsTheInterpolatedMatrix) {
  using cd = std::complex<double>;
  // An index of size i selects entry i - 1, and index 0 means 0 dB. The default grid has seven
  // steps; the rest of its row is zero and stays unused.
  constexpr double kIidDb[2][15] = {{2, 4, 7, 10, 14, 18, 25},
                                    {2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50}};
  constexpr int kIidSteps[2] = {7, 15};
  constexpr double kRho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (int fine = 0; fine < 2; ++fine) {
      PsHolder h;
      PsDecoder& ps = *h.ps;
      Rng rng;
      // Starts from the state of a new decoder: both channels take the mono signal at gain 1 and
      // none of the decorrelated one. Entries 0 and 1 weigh mono for left and right, 2 and 3 the
      // decorrelated signal.
      double previous[22][4];
      for (auto& p : previous) {
        p[0] = p[1] = 1;
        p[2] = p[3] = 0;
      }
      double worst = 0;
      for (int frame = 0; frame < 2; ++frame) {
        ps.fineIid = fine;
        ps.numEnv = 2;
        ps.borders[0] = 0;
        // Envelopes of 11 and 21 slots, then 20 and 12, make the interpolation step differ from
        // one envelope to the next.
        ps.borders[1] = frame ? 20 : 11;
        ps.borders[2] = 32;
        for (int e = 0; e < 2; ++e)
          for (int b = 0; b < 20; ++b) {
            const int steps = kIidSteps[fine];
            // The indices are written as final values, since PsDecMix is called directly without
            // the index decoding. The random value maps to 0 .. 2 x steps before the shift, so the
            // default grid yields -7 to 7.
            ps.iid[e][b] = static_cast<int>((rng.Next() + 1.0f) * (steps + 0.5f)) - steps;
            ps.iid[e][b] = std::clamp(ps.iid[e][b], -steps, steps);
            ps.icc[e][b] = std::clamp(static_cast<int>((rng.Next() + 1.0f) * 4.0f), 0, 7);
          }
        QmfRows left, right(32);
        FillPsFrame(rng, 1.0f, left, ps, true);
        FillPsFrame(rng, 1.0f, right, ps, false);
        // The mixing writes its outputs over both inputs, so the mono and decorrelated rows are
        // copied first, as are the hybrid values below.
        const QmfRows mono = left, decorrelated = right;
        float hybridM[32][2][12], hybridD[32][2][12];
        for (int n = 0; n < 32; ++n)
          for (int i = 0; i < 12; ++i) {
            hybridM[n][0][i] = ps.leftRe[n][i];
            hybridM[n][1][i] = ps.leftIm[n][i];
            hybridD[n][0][i] = ps.rightRe[n][i];
            hybridD[n][1][i] = ps.rightIm[n][i];
          }
        PsDecMix(ps, left.rowsRe.data(), left.rowsIm.data(), right.rowsRe.data(), right.rowsIm.data(), body);
        double peakValue = 0, diff = 0;
        for (int e = 0; e < 2; ++e) {
          const int from = ps.borders[e], to = ps.borders[e + 1];
          for (int g = 0; g < 22; ++g) {
            const int bin = PsGroupBin(g), index = ps.iid[e][bin];
            const double x = index == 0 ? 0 : (index > 0 ? 1 : -1) * kIidDb[fine][std::abs(index) - 1];
            // c1 scales the right channel and c2 the left, with c1^2 + c2^2 = 2 so the total power
            // stays the same. For 14 dB c1 is about 0.277 and c2 about 1.387, a ratio of 14 dB.
            const double c1 = std::sqrt(2 / (1 + std::pow(10, x / 10))),
                         c2 = std::sqrt(2 / (1 + std::pow(10, -x / 10)));
            // alpha is half the angle whose cosine is the wanted correlation: index 0 gives rho =
            // 1 and alpha = 0, so no decorrelated signal is mixed in.
            const double alpha = std::acos(kRho[ps.icc[e][bin]]) / 2, beta = alpha * (c1 - c2) / std::sqrt(2.0);
            const double target[4] = {c2 * std::cos(alpha + beta), c1 * std::cos(beta - alpha),
                                      c2 * std::sin(alpha + beta), c1 * std::sin(beta - alpha)};
            int first, end;
            bool hybrid;
            PsGroupRange(g, first, end, hybrid);
            for (int n = from; n < to; ++n) {
              // The first slot of an envelope is already one step away from the old matrix and its
              // last slot lies exactly on the target: with 11 slots the fractions run from 1/11 to
              // 11/11.
              double hm[4];
              for (int c = 0; c < 4; ++c)
                hm[c] = previous[g][c] + (n - from + 1) * (target[c] - previous[g][c]) / (to - from);
              for (int k = first; k < end; ++k) {
                const cd m = hybrid ? cd(hybridM[n][0][k], hybridM[n][1][k]) : cd(mono.rowsRe[n][k], mono.rowsIm[n][k]);
                const cd d = hybrid ? cd(hybridD[n][0][k], hybridD[n][1][k])
                                    : cd(decorrelated.rowsRe[n][k], decorrelated.rowsIm[n][k]);
                const cd l = hm[0] * m + hm[2] * d, r = hm[1] * m + hm[3] * d;
                const cd gotL =
                    hybrid ? cd(ps.leftRe[n][k], ps.leftIm[n][k]) : cd(left.rowsRe[n][k], left.rowsIm[n][k]);
                const cd gotR =
                    hybrid ? cd(ps.rightRe[n][k], ps.rightIm[n][k]) : cd(right.rowsRe[n][k], right.rowsIm[n][k]);
                peakValue = std::max({peakValue, std::abs(l), std::abs(r)});
                diff = std::max({diff, std::abs(l - gotL), std::abs(r - gotR)});
              }
            }
            // The target becomes the starting point of the next envelope, also across the frame
            // border, so the matrix moves without a jump.
            for (int c = 0; c < 4; ++c) previous[g][c] = target[c];
          }
        }
        worst = std::max(worst, diff / peakValue);
        for (int n = 0; n < 32; ++n)
          for (int i : {4, 5}) {
            EXPECT_EQ(ps.leftRe[n][i], 0.0f) << BodyName(body);
            EXPECT_EQ(ps.rightIm[n][i], 0.0f) << BodyName(body);
          }
      }
      EXPECT_LT(worst, 1e-5) << BodyName(body) << (fine ? ", fine grid" : ", default grid");
    }
  }
}

// ---- concealment ----

struct Channel {
  Concealment c;
  IcsInfo ics;
  StreamWorkArea area;
  Channel() {
    ConcealReset(c);
    ics.reset(4, 1026);  // 44.1 kHz
  }
  // A decoded long frame whose every line is `level` (sign alternating).
  ChannelStream* Good(float level, int32_t sequence = ONLY_LONG_SEQUENCE) {
    // The concealment writes its own window sequence and shape into ics, so these are set again
    // before each frame.
    ics.reset(4, 1026);
    ics.window_sequence = sequence;
    ics.window_shape = 0;
    ChannelStream* s;
    if (sequence == EIGHT_SHORT_SEQUENCE) {
      // Building the stream in the area replaces whatever the area held, so a stream returned
      // earlier can no longer be read.
      ShortBlockStream& b = area.emplace<ShortBlockStream>(&ics);
      for (int w = 0; w < 8; ++w)
        for (int k = 0; k < 128; ++k) b.windows[w][k] = (k & 1) ? -level : level;
      s = &b;
    } else {
      LongBlockStream& b = area.emplace<LongBlockStream>(&ics);
      for (int k = 0; k < 1024; ++k) b.spectrum[k] = (k & 1) ? -level : level;
      s = &b;
    }
    return ConcealGoodFrame(c, s, ics, area);
  }
  ChannelStream* Lost() {
    ics.reset(4, 1026);
    return ConcealLostFrame(c, ics, area);
  }
};

double Rms(ChannelStream* s) {
  double e = 0;
  const bool isShort = s->ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  for (int w = 0; w < (isShort ? 8 : 1); ++w)
    for (int k = 0; k < (isShort ? 128 : 1024); ++k) e += s->GetSpectrum(w)[k] * s->GetSpectrum(w)[k];
  // A short frame has 8 x 128 = 1024 lines, so one divisor serves both block types.
  return std::sqrt(e / 1024);
}

TEST(ConcealmentTest, FadeStatesAndGains) {
  struct Step {
    bool lost;
    int state;
    float gain;
  } steps[] = {{true, 1, 1.0f},        {true, 1, 0.75f}, {true, 1, 0.5625f},      {true, 1, 0.421875f},
               {true, 2, 0.0f},        {true, 2, 0.0f},  {false, 3, 0.31640625f}, {false, 3, 0.421875f},
               {true, 1, 0.31640625f}, {false, 0, 1.0f},  // one loss: back at once
               {true, 1, 1.0f},        {true, 1, 0.75f}, {false, 3, 1.0f},        {false, 0, 1.0f}};
  Concealment c;
  ConcealReset(c);
  int i = 0;
  // Each further loss multiplies the gain by 0.75 until the fifth mutes it. After muting, good
  // frames climb back along the same steps from 0.75^4 = 0.31640625. After just two losses in a
  // row the first good frame still reports the fade-in state, but with gain 1.
  for (const Step& s : steps) {
    ConcealFade(c, s.lost);
    // The count is raised after ConcealFade, so that call sees the number of losses before the
    // current frame.
    c.lostCount = s.lost ? c.lostCount + 1 : 0;
    EXPECT_EQ(c.fadeState, s.state) << "step " << i;
    EXPECT_FLOAT_EQ(c.gain, s.gain) << "step " << i;
    ++i;
  }
  // a single loss fades nothing back in
  ConcealReset(c);
  ConcealFade(c, true);
  c.lostCount = 1;
  ConcealFade(c, false);
  EXPECT_EQ(c.fadeState, 0);
}

TEST(ConcealmentTest, WindowChoiceTable) {
  // Rows are the previous sequence, columns the next. After a long start or a short block the
  // concealed frame must begin with a short slope, and before a short block or a long stop it must
  // end with one. Short on both sides stays short.
  const int32_t want[5][5] = {{0, 0, 1, 1, 1}, {3, 3, 4, 4, 4}, {3, 3, 2, 4, 4}, {0, 0, 1, 1, 1}, {3, 3, 4, 4, 4}};
  for (int p = 0; p < 5; ++p)
    for (int n = 0; n < 5; ++n) EXPECT_EQ(ConcealChooseWindow(p, n, 99), want[p][n]) << p << "," << n;
  // A previous sequence outside the table returns the third argument unchanged.
  EXPECT_EQ(ConcealChooseWindow(5, 0, 99), 99);
  EXPECT_EQ(ConcealChooseShape(0), 1);
  EXPECT_EQ(ConcealChooseShape(3), 1);
  EXPECT_EQ(ConcealChooseShape(4), 0);
}

TEST(ConcealmentTest, OneLostFrameBetweenTwoGoodOnes) {
  Channel ch;
  EXPECT_EQ(Rms(ch.Good(100.0f)), 0.0);            // the delay starts with silence
  EXPECT_NEAR(Rms(ch.Good(400.0f)), 100.0, 1e-3);  // A comes out
  EXPECT_NEAR(Rms(ch.Lost()), 400.0, 1e-3);        // the held frame, unchanged
  ChannelStream* mid = ch.Good(25.0f);             // B arrives: the interpolated frame
  EXPECT_NEAR(Rms(mid), 100.0, 1.0);               // sqrt(400 x 25), per band
  EXPECT_EQ(ch.ics.window_sequence, ONLY_LONG_SEQUENCE);
  int flips = 0;
  // Counts neighbouring lines of equal sign. The alternating input would give 0, while random
  // signs give about half of the 1023 pairs, so the limits below leave ample room.
  for (int k = 1; k < 1024; ++k) flips += (mid->GetSpectrum(0)[k] > 0) == (mid->GetSpectrum(0)[k - 1] > 0);
  EXPECT_GT(flips, 300);  // random signs, not B's alternating ones
  EXPECT_LT(flips, 724);
  EXPECT_NEAR(Rms(ch.Good(25.0f)), 25.0, 1e-3);  // then B itself
}

TEST(ConcealmentTest, ARunOfLostFramesFadesOutAfterALongStart) {
  Channel ch;
  ch.Good(200.0f);
  // The long-start frame is still held when the losses begin, so it comes out first at full level.
  // The frame after it must then be a long stop, to match the start's short slope.
  ch.Good(200.0f, LONG_START_SEQUENCE);
  const struct {
    float rms;
    int32_t sequence, shape;
  } want[] = {{200, LONG_START_SEQUENCE, 0},    {150, LONG_STOP_SEQUENCE, 1}, {112.5f, ONLY_LONG_SEQUENCE, 1},
              {84.375f, ONLY_LONG_SEQUENCE, 1}, {0, ONLY_LONG_SEQUENCE, 1},   {0, ONLY_LONG_SEQUENCE, 1}};
  for (const auto& w : want) {
    ChannelStream* s = ch.Lost();
    EXPECT_NEAR(Rms(s), w.rms, 0.05) << w.rms;
    EXPECT_EQ(ch.ics.window_sequence, w.sequence) << w.rms;
    EXPECT_EQ(ch.ics.window_shape, w.shape) << w.rms;
  }
  // after muting, the first good frame is interpolated at 0.75^4
  EXPECT_NEAR(Rms(ch.Good(200.0f)), 200.0 * 0.31640625, 0.5);
  EXPECT_NEAR(Rms(ch.Good(200.0f)), 200.0, 1e-3);
}

TEST(ConcealmentTest, LongStartThenShortGivesStopStart) {
  Channel ch;
  ch.Good(50.0f, LONG_START_SEQUENCE);
  // This leaves a gap between a long start and the short frame that follows, so the concealed
  // frame needs short slopes at both ends.
  ch.Lost();  // outputs the long-start frame
  ch.Good(50.0f, EIGHT_SHORT_SEQUENCE);
  EXPECT_EQ(ch.ics.window_sequence, STOP_START_SEQUENCE);
  EXPECT_EQ(ch.ics.window_shape, 0);
}

TEST(ConcealmentTest, NoiseIndexRunsOnPerRecord) {
  Channel a, b;
  a.Good(10.0f);
  b.Good(10.0f);
  a.Good(10.0f);
  // The first loss plays the held good frame and uses no noise; the second builds a substitute and
  // takes one sign per line.
  a.Lost();
  a.Lost();                      // 1024 lines of signs
  EXPECT_EQ(a.c.noiseIndex, 0);  // 1024 wraps twice round the 512 entries
  a.Lost();
  EXPECT_EQ(a.c.noiseIndex, 0);
  EXPECT_EQ(b.c.noiseIndex, 0);
  // short cross-fades use two passes of random values as well as the signs
  Channel s;
  s.Good(10.0f, EIGHT_SHORT_SEQUENCE);
  s.Good(10.0f, EIGHT_SHORT_SEQUENCE);
  s.Lost();
  s.Lost();
  // 1024 signs and twice 1024 random values make 3072 steps, six times round the 512 entries, so
  // the expected index is 0 again.
  EXPECT_EQ(s.c.noiseIndex, (1024 + 2 * 8 * 128) % 512);
}

TEST(ConcealmentTest, ConcealedLinesTakeTheNoiseSignsInOrderAtTheFadeGain) {
  Channel a;
  a.Good(10.0f);
  a.Good(10.0f);
  a.Lost();  // the held frame, unchanged
  ChannelStream* s = a.Lost();
  ASSERT_EQ(s->ics->window_sequence, ONLY_LONG_SEQUENCE);
  const float* got = s->GetSpectrum(0);
  for (int k = 0; k < 1024; ++k) {
    // both neighbours are the same frame: the band gain is 1, the second loss fades to 0.75
    const float line = (k & 1) ? -10.0f : 10.0f;
    // The noise table sets the sign of the spectral line and the fade its size. The index starts
    // at 0 in a new record, so line k uses entry k modulo 512.
    const float want = (kSbrNoiseTable[k % 512][0] > 0.0f ? 0.75f : -0.75f) * line;
    ASSERT_FLOAT_EQ(got[k], want) << "line " << k;
  }
}

TEST(ConcealmentTest, AShortFrameLostBetweenShortFramesIsNoLouderThanThey) {
  Channel s;
  s.Good(10.0f, EIGHT_SHORT_SEQUENCE);
  s.Good(10.0f, EIGHT_SHORT_SEQUENCE);
  s.Lost();
  ChannelStream* out = s.Good(10.0f, EIGHT_SHORT_SEQUENCE);  // the cross-fade
  ASSERT_EQ(out->ics->window_sequence, EIGHT_SHORT_SEQUENCE);
  double first = 0;
  for (int w = 0; w < 8; ++w) {
    double e = 0;
    for (int k = 0; k < 128; ++k) e += out->GetSpectrum(w)[k] * out->GetSpectrum(w)[k];
    const double rms = std::sqrt(e / 128);
    if (w == 0) first = rms;
    // Mixing two equally loud frames with random weights and signs must not raise the level: each
    // window stays at or below the 10 of its neighbours.
    EXPECT_LE(rms, 10.0) << "window " << w << " is louder than the frames around it";
  }
  // Window 0 directly follows the earlier frame, so it must still carry part of that frame's
  // level.
  EXPECT_GT(first, 1.0) << "the last window fades out instead of starting silent";
}

}  // namespace
}  // namespace aacdec
