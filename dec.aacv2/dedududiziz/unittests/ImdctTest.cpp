// The IMDCT's DCT-IV and the long block's windowing with overlap-add, each body against the
// plain formula.
#include "dec.aacv2/dedududiziz/Imdct.h"

#include "dec.aacv2/dedududiziz/Filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace aacdec {
namespace {

// Checks the fast transforms against sums written out in double precision. The DCT-IV and the
// long-block windowing are run in each body the processor supports, on random lines from fixed
// seeds; then the whole IMDCT is run on blocks with a single nonzero line. Errors are measured by
// PeakError relative to the largest expected value, so the limits do not depend on the input
// level.
constexpr double kImdctPi = 3.14159265358979323846;

std::vector<float> RandomLines(int n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-30000.0f, 30000.0f);
  std::vector<float> v(static_cast<size_t>(n));
  for (auto& x : v) x = d(gen);
  return v;
}

// The largest difference over the largest value.
double PeakError(const std::vector<double>& want, const float* got) {
  double peak = 0, diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    diff = std::max(diff, std::fabs(want[i] - got[i]));
  }
  // An all-zero expectation has no peak to divide by, so the plain difference is returned. The
  // caller must supply at least want.size() values in got.
  return peak > 0 ? diff / peak : diff;
}

constexpr DspBody kDspBodies[] = {DspBody::Portable, DspBody::FourLane, DspBody::EightLane};

TEST(ImdctTest, EveryDct4BodyIsTheScaledDct4) {
  for (const int m : {128, 1024}) {
    const std::vector<float> x = RandomLines(m, 5u + static_cast<uint32_t>(m));
    std::vector<double> want(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k) {
      double s = 0;
      for (int n = 0; n < m; ++n) s += x[n] * std::cos(kImdctPi * (2 * n + 1) * (2 * k + 1) / (4.0 * m));
      want[k] = s / m;
    }
    std::vector<float> portable = x;
    Dct4Scaled(portable.data(), m, DspBody::Portable);
    // The portable result serves as a second reference, which holds the bodies closer to one
    // another (1e-6) than to the exact sum (2e-6).
    const std::vector<double> reference(portable.begin(), portable.end());
    for (const DspBody body : kDspBodies) {
      if (!BodyRuns(body)) {
        // The skipped body is printed so that a passing run does not hide what was not tested.
        std::printf("the %s body is not run: this processor lacks AVX2 or FMA\n", BodyName(body));
        continue;
      }
      std::vector<float> y = x;
      Dct4Scaled(y.data(), m, body);
      EXPECT_LT(PeakError(want, y.data()), 2e-6) << m << " " << BodyName(body);
      EXPECT_LT(PeakError(reference, y.data()), 1e-6)
          << m << " " << BodyName(body) << ": differs from the portable body";
    }
  }
}

// The unfolded IMDCT output y of the DCT-IV values x, windowed and overlapped as the standard's
// filterbank does it, in double precision.
TEST(ImdctTest, EveryWindowingBodyOverlapsTheWindowedBlock) {
  const std::vector<float> x = RandomLines(1024, 11u), ovIn = RandomLines(1024, 12u);
  std::vector<float> rise(1024), fall(1024);
  for (int n = 0; n < 1024; ++n) {
    rise[n] = static_cast<float>(std::sin(kImdctPi / 2048 * (n + 0.5)));
    // The factor 0.9 keeps the falling window from being the mirror image of the rising one, so
    // using one in place of the other shows up as an error.
    fall[n] = static_cast<float>(std::cos(kImdctPi / 2048 * (n + 0.5)) * 0.9);
  }
  std::vector<double> y(2048), wantOut(1024), wantOv(1024);
  // The 1024 transform values unfold to 2048 outputs, each value used twice: x[512] goes to y[0]
  // and negated to y[1023], and -x[0] goes to both y[1535] and y[1536].
  for (int n = 0; n < 512; ++n) {
    y[n] = x[512 + n];
    y[1023 - n] = -x[512 + n];
    y[1535 - n] = -x[n];
    y[1536 + n] = -x[n];
  }
  for (int i = 0; i < 1024; ++i) {
    // The overlap saved from the block before is added as it stands, while the second half is
    // windowed now and kept for the next block.
    wantOut[i] = y[i] * rise[i] + ovIn[i];
    wantOv[i] = y[1024 + i] * fall[i];
  }
  for (const DspBody body : kDspBodies) {
    if (!BodyRuns(body)) continue;
    alignas(32) float xa[1024];
    std::copy(x.begin(), x.end(), xa);
    // The overlap buffer is both read and overwritten by the call, so every body gets a fresh
    // copy.
    std::vector<float> ov = ovIn, out(1024);
    WindowLongBlock(xa, rise.data(), fall.data(), ov.data(), out.data(), body);
    EXPECT_LT(PeakError(wantOut, out.data()), 1e-7) << BodyName(body) << ": output";
    EXPECT_LT(PeakError(wantOv, ov.data()), 1e-7) << BodyName(body) << ": overlap";
  }
}

// The whole IMDCT of a block with one nonzero line against the standard's formula, with its
// symmetries, for both block sizes.
TEST(ImdctTest, SingleLineBlockIsTheCosine) {
  for (const int M : {128, 1024}) {
    const int N = 2 * M, h = M / 2;
    for (const int k : {0, 3, M / 2 + 1, M - 1}) {
      std::vector<float> block(static_cast<size_t>(N), 0.0f);
      block[k] = 1000.0f;
      if (M == 1024)
        Imdct1024(block.data());
      else
        Imdct128(block.data());
      std::vector<double> want(static_cast<size_t>(N));
      const double n0 = (N / 2.0 + 1) / 2;
      // One line of 1000 leaves a single cosine of amplitude 2000 / N, which is 7.8125 for N =
      // 256, so an error in one position is not hidden by other lines.
      for (int n = 0; n < N; ++n) want[n] = 2.0 * 1000.0 / N * std::cos(2 * kImdctPi / N * (n + n0) * (k + 0.5));
      EXPECT_LT(PeakError(want, block.data()), 2e-6) << M << ", line " << k;
      for (int n = 0; n < h; ++n) {
        EXPECT_EQ(block[M - 1 - n], -block[n]) << M << ", line " << k << ", n " << n;
        EXPECT_EQ(block[M + h - 1 - n], block[M + h + n]) << M << ", line " << k << ", n " << n;
      }
    }
  }
}

}  // namespace
}  // namespace aacdec
