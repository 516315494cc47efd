// The IMDCT's DCT-IV, each of its bodies, against the plain formula.
#include "dec.aacv2/dedududiziz/Imdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace aacdec {
namespace {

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
  return peak > 0 ? diff / peak : diff;
}

struct Dct4BodyCase {
  Dct4Body body;
  const char* name;
};
constexpr Dct4BodyCase kDct4Bodies[] = {
    {Dct4Body::Portable, "portable"}, {Dct4Body::FourLane, "four-lane"}, {Dct4Body::EightLane, "eight-lane"}};

bool Runs(Dct4Body body) {
#if defined(__x86_64__) && defined(__GNUC__)
  return body != Dct4Body::EightLane || (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
#else
  return body != Dct4Body::EightLane;
#endif
}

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
    Dct4Scaled(portable.data(), m, Dct4Body::Portable);
    const std::vector<double> reference(portable.begin(), portable.end());
    for (const Dct4BodyCase& c : kDct4Bodies) {
      if (!Runs(c.body)) {
        std::printf("the %s body is not run: this processor lacks AVX2 or FMA\n", c.name);
        continue;
      }
      std::vector<float> y = x;
      Dct4Scaled(y.data(), m, c.body);
      EXPECT_LT(PeakError(want, y.data()), 2e-6) << m << " " << c.name;
      EXPECT_LT(PeakError(reference, y.data()), 1e-6) << m << " " << c.name << ": differs from the portable body";
    }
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
