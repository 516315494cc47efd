// Each SBR signal-processing primitive against a plain reference (the defining sums in double
// precision) on random input, and the QMF banks end to end: a sine through analysis and
// synthesis with the high band empty comes out at twice the rate after a fixed delay.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "dec.aacv2/dedududiziz/CpuFeatures.h"
#include "dec.aacv2/dedududiziz/Qmf.h"
#include "dec.aacv2/dedududiziz/SbrFreqTables.h"
#include "dec.aacv2/dedududiziz/SbrHfAdjust.h"
#include "dec.aacv2/dedududiziz/SbrHfGen.h"
#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {
namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> Random(size_t n, uint32_t seed, float scale = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

// Relative error of `got` against `want`: the largest difference over the largest value.
double RelativeError(const std::vector<double>& want, const std::vector<double>& got) {
  double peak = 0, diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    diff = std::max(diff, std::fabs(want[i] - got[i]));
  }
  return peak > 0 ? diff / peak : diff;
}

struct Rows {
  std::vector<float> re, im;
  std::vector<float*> pr, pi;
  explicit Rows(int rows, int bands = 64) : re(rows * bands), im(rows * bands), pr(rows), pi(rows) { Point(bands); }
  Rows(const Rows& o) : re(o.re), im(o.im), pr(o.pr.size()), pi(o.pi.size()) {
    Point(static_cast<int>(re.size() / pr.size()));
  }
  Rows& operator=(const Rows&) = delete;
  void Point(int bands) {
    for (size_t r = 0; r < pr.size(); ++r) {
      pr[r] = re.data() + r * bands;
      pi[r] = im.data() + r * bands;
    }
  }
};

// The banks' routines: the generic one, and the SSE one taking four and eight slots at once.
struct Routine {
  QmfRoutine routine;
  int lanes;
  const char* name;
};
constexpr Routine kRoutines[] = {{QmfRoutine::Generic, 4, "generic"},
                                 {QmfRoutine::Sse, 4, "SSE, four slots"},
                                 {QmfRoutine::Sse, 8, "SSE, eight slots"}};
bool Runs(const Routine& r) { return r.lanes == 4 || BodyRuns(DspBody::EightLane); }

TEST(SbrDspTest, ComplexFftIsTheDft) {
  for (int L : {16, 32}) {
    std::vector<float> x = Random(2 * L, 7u + L);
    std::vector<double> want, got;
    for (int k = 0; k < L; ++k) {
      cd s = 0;
      for (int n = 0; n < L; ++n) s += cd(x[2 * n], x[2 * n + 1]) * std::polar(1.0, -2 * kPi * n * k / L);
      want.push_back(s.real());
      want.push_back(s.imag());
    }
    ComplexFft(x.data(), L);
    got.assign(x.begin(), x.end());
    EXPECT_LT(RelativeError(want, got), 1e-5) << "L = " << L;
  }
}

// The banks' form: four different transforms at once, each the DFT of its own input.
TEST(SbrDspTest, FourFftsAtOnceAreFourDfts) {
  for (int L : {16, 32}) {
    std::vector<float> x[4];
    float* data[4];
    for (int t = 0; t < 4; ++t) {
      x[t] = Random(2 * L, 40u + 4u * L + t, 1.0f + t);
      data[t] = x[t].data();
    }
    const std::vector<float> input[4] = {x[0], x[1], x[2], x[3]};
    ComplexFft4(data, L);
    for (int t = 0; t < 4; ++t) {
      std::vector<double> want, got(x[t].begin(), x[t].end());
      for (int k = 0; k < L; ++k) {
        cd s = 0;
        for (int n = 0; n < L; ++n)
          s += cd(input[t][2 * n], input[t][2 * n + 1]) * std::polar(1.0, -2 * kPi * n * k / L);
        want.push_back(s.real());
        want.push_back(s.imag());
      }
      EXPECT_LT(RelativeError(want, got), 1e-5) << "L = " << L << ", transform " << t;
    }
  }
}

// Analysis of one frame against the bank's defining sums, for both rate divisors, and for a
// frame whose slot count is no multiple of four.
TEST(SbrDspTest, AnalysisMatchesItsDefinition) {
  struct Row {
    int e, slots;
  };
  for (const Routine& routine : kRoutines)
    for (const Row row : {Row{1, 32}, Row{2, 32}, Row{1, 30}}) {
      if (!Runs(routine)) continue;
      const int e = row.e, slots = row.slots;
      QmfBank* raw = nullptr;
      ASSERT_EQ(QmfAnalysisCreate(&raw, 2, e, 32 * slots, routine.routine), nullptr);
      std::unique_ptr<QmfBank> bank(raw);
      bank->lanes = routine.lanes;
      std::vector<float> input = Random(288 + 32 * slots, 11u + e, 20000.0f);
      Rows rows(slots);
      QmfRunAnalysis(input.data(), rows.pr.data(), rows.pi.data(), *bank);
      std::vector<double> want, got;
      for (int l = 0; l < slots; ++l) {
        const float* x = input.data() + 32 * l;
        // the standard's u[n] = sum over j of z[n + 64 j], z[i] = x[i] c[2 i], x newest first
        double p[64];
        for (int n = 0; n < 64; ++n) {
          p[n] = 0;
          for (int j = 0; j < 5; ++j) p[n] += double(x[319 - n - 64 * j]) * kSbrQmfWindow[2 * n + 128 * j];
        }
        for (int k = 0; k < 32; ++k) {
          cd s = 0;
          for (int n = 0; n < 64; ++n) s += 2.0 * p[n] * std::polar(1.0, kPi * (k + 0.5) * (2 * n - e / 2.0) / 64);
          want.push_back(s.real());
          want.push_back(s.imag());
          got.push_back(rows.pr[l][k]);
          got.push_back(rows.pi[l][k]);
        }
      }
      EXPECT_LT(RelativeError(want, got), 1e-5) << routine.name << ": rate divisor " << e << ", " << slots << " slots";
    }
}

// Synthesis over three frames (so that the overlap runs across frames) against the defining
// sums, for the 64-band and the down-sampled 32-band bank; the banks work on four slots at
// once, so also for a frame whose slot count is no multiple of four or eight.
TEST(SbrDspTest, SynthesisMatchesItsDefinition) {
  struct Row {
    int a, slots;
  };
  for (const Routine& routine : kRoutines)
    for (const Row row : {Row{1, 32}, Row{2, 32}, Row{1, 30}}) {
      if (!Runs(routine)) continue;
      const int a = row.a, slots = row.slots;
      const int M = 64 / a;
      QmfBank* raw = nullptr;
      ASSERT_EQ(QmfSynthesisCreate(&raw, a, slots * M, 1.0f, 1.0f, routine.routine), nullptr);
      std::unique_ptr<QmfBank> bank(raw);
      bank->lanes = routine.lanes;
      bank->lo = M / 4;
      bank->hi = M - 3;  // bands from hi on are zero
      const int frames = 3;
      std::vector<std::vector<double>> v;  // v of every slot so far
      std::vector<double> want, got;
      for (int f = 0; f < frames; ++f) {
        Rows rows(slots);
        for (int l = 0; l < slots; ++l) {
          std::vector<float> r = Random(2 * M, 100u * a + 10u * f + l, 3000.0f);
          for (int k = 0; k < M; ++k) {
            rows.pr[l][k] = r[k];
            rows.pi[l][k] = r[M + k];
          }
        }
        std::vector<float> out(slots * M);
        QmfRunSynthesis(rows.pr.data(), rows.pi.data(), out.data(), *bank);
        for (int l = 0; l < slots; ++l) {
          std::vector<double> vl(2 * M);
          for (int n = 0; n < 2 * M; ++n) {
            double s = 0;
            for (int k = 0; k < bank->hi; ++k) {
              cd x(rows.pr[l][k], rows.pi[l][k]);
              s += (x * std::polar(1.0, kPi * (k + 0.5) * (2 * n - 4 * M + 1) / (2 * M))).real() / 64;
            }
            vl[n] = s;
          }
          v.push_back(vl);
          const int now = static_cast<int>(v.size()) - 1;
          for (int n = 0; n < M; ++n) {
            double s = 0;
            for (int i = 0; i <= 4; ++i) {
              if (now - 2 * i >= 0) s += v[now - 2 * i][n] * kSbrQmfWindow[a * (n + 2 * M * i)];
              if (now - 2 * i - 1 >= 0) s += v[now - 2 * i - 1][M + n] * kSbrQmfWindow[a * (n + 2 * M * i + M)];
            }
            want.push_back(s);
            got.push_back(out[l * M + n]);
          }
        }
      }
      EXPECT_LT(RelativeError(want, got), 1e-5) << routine.name << ": " << M << " bands, " << slots << " slots";
    }
}

// The generic and SSE routines of each bank size on the same frames: the same rows and samples
// up to single-precision rounding, over frames so that the synthesis overlaps (whose state
// each keeps in its own layout) take part.
void GenericAndSseAgree(int lanes) {
  for (const int e : {1, 2}) {
    QmfBank *g = nullptr, *v = nullptr;
    ASSERT_EQ(QmfAnalysisCreate(&g, 2, e, 1024, QmfRoutine::Generic), nullptr);
    ASSERT_EQ(QmfAnalysisCreate(&v, 2, e, 1024, QmfRoutine::Sse), nullptr);
    std::unique_ptr<QmfBank> generic(g), sse(v);
    sse->lanes = lanes;
    generic->lo = sse->lo = 0;
    generic->hi = sse->hi = 24;
    for (int f = 0; f < 3; ++f) {
      const std::vector<float> input = Random(288 + 1024, 300u + 7u * e + f, 30000.0f);
      Rows a(32), b(32);
      QmfRunAnalysis(input.data(), a.pr.data(), a.pi.data(), *generic);
      QmfRunAnalysis(input.data(), b.pr.data(), b.pi.data(), *sse);
      std::vector<double> want, got;
      for (int l = 0; l < 32; ++l)
        for (int k = 0; k < 32; ++k) {
          want.push_back(a.pr[l][k]);
          want.push_back(a.pi[l][k]);
          got.push_back(b.pr[l][k]);
          got.push_back(b.pi[l][k]);
        }
      EXPECT_LT(RelativeError(want, got), 1e-6) << "analysis, rate divisor " << e << ", frame " << f;
    }
  }
  for (const int a : {1, 2}) {
    const int M = 64 / a;
    QmfBank *g = nullptr, *v = nullptr;
    ASSERT_EQ(QmfSynthesisCreate(&g, a, 2048 / a, 1.0f, 0.5f, QmfRoutine::Generic), nullptr);
    ASSERT_EQ(QmfSynthesisCreate(&v, a, 2048 / a, 1.0f, 0.5f, QmfRoutine::Sse), nullptr);
    std::unique_ptr<QmfBank> generic(g), sse(v);
    sse->lanes = lanes;
    generic->lo = sse->lo = M / 3;
    generic->hi = sse->hi = M - 5;
    std::vector<double> want, got;
    for (int f = 0; f < 4; ++f) {
      Rows rows(32);
      const std::vector<float> re = Random(32 * 64, 500u + 11u * a + f, 4000.0f);
      const std::vector<float> im = Random(32 * 64, 600u + 11u * a + f, 4000.0f);
      std::copy(re.begin(), re.end(), rows.re.begin());
      std::copy(im.begin(), im.end(), rows.im.begin());
      std::vector<float> x(2048 / a), y(2048 / a);
      QmfRunSynthesis(rows.pr.data(), rows.pi.data(), x.data(), *generic);
      QmfRunSynthesis(rows.pr.data(), rows.pi.data(), y.data(), *sse);
      want.insert(want.end(), x.begin(), x.end());
      got.insert(got.end(), y.begin(), y.end());
    }
    EXPECT_LT(RelativeError(want, got), 1e-6) << "synthesis, " << M << " bands";
  }
}

TEST(SbrDspTest, GenericAndSseRoutinesAgree) {
  for (const Routine& routine : kRoutines) {
    if (routine.routine != QmfRoutine::Sse || !Runs(routine)) continue;
    SCOPED_TRACE(routine.name);
    GenericAndSseAgree(routine.lanes);
  }
}

// Each bank gets its routine at creation: SSE only for the sizes that have one and only where
// the processor allows it; the choice stays whatever other banks are made.
TEST(SbrDspTest, BanksBindTheirRoutineAtCreation) {
  QmfBank *an = nullptr, *s64 = nullptr, *s32 = nullptr;
  ASSERT_EQ(QmfAnalysisCreate(&an, 2, 1, 1024), nullptr);
  ASSERT_EQ(QmfSynthesisCreate(&s64, 1, 2048, 1.0f, 1.0f), nullptr);
  ASSERT_EQ(QmfSynthesisCreate(&s32, 2, 1024, 1.0f, 1.0f), nullptr);
  std::unique_ptr<QmfBank> analysis(an), synthesis64(s64), synthesis32(s32);
  const bool sse = SseUsable();
  EXPECT_EQ(analysis->sse, sse);
  EXPECT_EQ(analysis->analyse, sse ? &QmfAnalyseSse : &QmfAnalyse);
  EXPECT_EQ(synthesis64->sse, sse);
  EXPECT_EQ(synthesis64->synthesise, sse ? &QmfSynthesiseSse : &QmfSynthesise);
  EXPECT_FALSE(synthesis32->sse) << "down-sampled synthesis is always generic";
  EXPECT_EQ(synthesis32->synthesise, &QmfSynthesise);
  QmfBank* forced = nullptr;
  ASSERT_EQ(QmfSynthesisCreate(&forced, 1, 2048, 1.0f, 1.0f, QmfRoutine::Generic), nullptr);
  std::unique_ptr<QmfBank> generic(forced);
  EXPECT_EQ(synthesis64->synthesise, sse ? &QmfSynthesiseSse : &QmfSynthesise);
  EXPECT_EQ(generic->synthesise, &QmfSynthesise);
}

// Least-squares fit of a sine of angular step w to y[from, to): the residual's SNR, the
// amplitude and the phase.
struct SineFit {
  double snrDb, amplitude, phase;
};
SineFit FitSine(const std::vector<float>& y, size_t from, size_t to, double w) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < to; ++n) {
    const double s = std::sin(w * n), c = std::cos(w * n);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y[n] * s;
    yc += y[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (size_t n = from; n < to; ++n) {
    const double fit = A * std::sin(w * n) + B * std::cos(w * n);
    signal += fit * fit;
    noise += (y[n] - fit) * (y[n] - fit);
  }
  return {10 * std::log10(signal / std::max(noise, 1e-30)), std::hypot(A, B), std::atan2(B, A)};
}

// The standard's analysis then synthesis in double precision, written out directly: the
// output sample stream of `frames` frames of core input.
std::vector<double> PlainRoundTrip(const std::vector<double>& x) {
  std::vector<double> out;
  std::vector<std::vector<double>> v;
  const size_t slots = x.size() / 32;
  for (size_t l = 0; l < slots; ++l) {
    double u[64] = {};
    for (int n = 0; n < 64; ++n)
      for (int j = 0; j < 5; ++j) {
        const long idx = static_cast<long>(32 * (l + 1)) - 1 - (n + 64 * j);
        if (idx >= 0) u[n] += x[idx] * kSbrQmfWindow[2 * n + 128 * j];
      }
    cd X[32];
    for (int k = 0; k < 32; ++k) {
      X[k] = 0;
      for (int n = 0; n < 64; ++n) X[k] += 2.0 * u[n] * std::polar(1.0, kPi * (k + 0.5) * (2 * n - 0.5) / 64);
    }
    std::vector<double> vl(128);
    for (int n = 0; n < 128; ++n) {
      double s = 0;
      for (int k = 0; k < 32; ++k) s += (X[k] * std::polar(1.0, kPi * (k + 0.5) * (2 * n - 255) / 128)).real();
      vl[n] = s / 64;
    }
    v.push_back(vl);
    const int now = static_cast<int>(v.size()) - 1;
    for (int n = 0; n < 64; ++n) {
      double s = 0;
      for (int i = 0; i < 5; ++i) {
        if (now - 2 * i >= 0) s += v[now - 2 * i][n] * kSbrQmfWindow[128 * i + n];
        if (now - 2 * i - 1 >= 0) s += v[now - 2 * i - 1][64 + n] * kSbrQmfWindow[128 * i + 64 + n];
      }
      out.push_back(s);
    }
  }
  return out;
}

// A sine through the 32-band analysis and the 64-band synthesis with the high band empty
// comes out at twice the rate after one fixed delay. Above 80 dB at 1 kHz; at other
// frequencies the standard's banks themselves leave a floor of about 70 dB (the prototype's
// stopband), so there the check is against the standard's chain in double precision.
TEST(SbrDspTest, AnalysisThenSynthesisGivesTheSineAtTwiceTheRate) {
  struct Row {
    const char* label;
    double hz;
    double minSineSnrDb;
  };
  const Row rows[] = {
      {"1 kHz", 1000.0, 80.0}, {"440 Hz", 440.0, 70.0}, {"5.34 kHz", 5340.0, 70.0}, {"9 kHz", 9000.0, 70.0}};
  double delays[4];
  for (int r = 0; r < 4; ++r) {
    QmfBank *a = nullptr, *s = nullptr;
    ASSERT_EQ(QmfAnalysisCreate(&a, 2, 1, 1024), nullptr);
    ASSERT_EQ(QmfSynthesisCreate(&s, 1, 2048, 1.0f, 1.0f), nullptr);
    std::unique_ptr<QmfBank> analysis(a), synthesis(s);
    synthesis->lo = 32;
    synthesis->hi = 32;  // the high band is empty
    const int frames = 6;
    const double w = 2 * kPi * rows[r].hz / 22050.0;
    std::vector<double> x(1024 * frames);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 10000.0 * std::sin(w * static_cast<double>(i));
    std::vector<float> buffer(288 + 1024), out;
    Rows qmf(32);
    for (int f = 0; f < frames; ++f) {
      std::copy(buffer.end() - 288, buffer.end(), buffer.begin());
      for (int i = 0; i < 1024; ++i) buffer[288 + i] = static_cast<float>(x[1024 * f + i]);
      QmfRunAnalysis(buffer.data(), qmf.pr.data(), qmf.pi.data(), *analysis);
      for (int l = 0; l < 32; ++l)
        for (int k = 32; k < 64; ++k) qmf.pr[l][k] = qmf.pi[l][k] = 0;
      std::vector<float> frame(2048);
      QmfRunSynthesis(qmf.pr.data(), qmf.pi.data(), frame.data(), *synthesis);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    // skip the first two frames, in which the banks fill
    const SineFit fit = FitSine(out, 4096, out.size(), w / 2);
    const std::vector<double> plain = PlainRoundTrip(x);
    double signal = 0, noise = 0;
    for (size_t n = 4096; n < out.size(); ++n) {
      signal += plain[n] * plain[n];
      noise += (out[n] - plain[n]) * (out[n] - plain[n]);
    }
    const double chainDb = 10 * std::log10(signal / noise);
    delays[r] = -fit.phase / (w / 2);
    std::printf(
        "[ qmf ] %s: sine SNR %.1f dB, amplitude %.5f, delay %.2f mod %.2f output samples; against the "
        "standard's chain in double precision %.1f dB\n",
        rows[r].label, fit.snrDb, fit.amplitude / 10000.0, std::fmod(delays[r] + 1e6 * 2 * kPi / w, 2 * kPi / (w / 2)),
        2 * kPi / (w / 2), chainDb);
    EXPECT_GT(fit.snrDb, rows[r].minSineSnrDb) << rows[r].label;
    EXPECT_NEAR(fit.amplitude / 10000.0, 1.0, 2e-3) << rows[r].label;
    EXPECT_GT(chainDb, 100.0) << rows[r].label;
  }
  // one delay for every frequency: the delay that fits every phase, each modulo its period
  double periods[4], bestDelay = 0, bestWorst = 1e9;
  for (int r = 0; r < 4; ++r) periods[r] = 2 * kPi / (kPi * rows[r].hz / 22050.0);
  for (int step = 0; step < 200000; ++step) {
    const double d = step * 0.01;
    double worst = 0;
    for (int r = 0; r < 4; ++r) worst = std::max(worst, std::fabs(std::remainder(d - delays[r], periods[r])));
    if (worst < bestWorst) {
      bestWorst = worst;
      bestDelay = d;
    }
  }
  std::printf("[ qmf ] one delay of %.2f output samples fits every phase within %.2f samples\n", bestDelay, bestWorst);
  EXPECT_LT(bestWorst, 0.25);
}

// The covariance terms of band k by their definition in double precision: phi(i, j) the sum
// over 38 slots of X(n - i) conj(X(n - j)), slot n at row n + 2.
struct PlainCovariance {
  cd p01, p02, p11, p12, p22;
  PlainCovariance(const Rows& rows, int k) {
    auto X = [&](int n) { return cd(rows.pr[n + 2][k], rows.pi[n + 2][k]); };
    auto phi = [&](int i, int j) {
      cd s = 0;
      for (int n = 0; n < 38; ++n) s += X(n - i) * std::conj(X(n - j));
      return s;
    };
    p01 = phi(0, 1);
    p02 = phi(0, 2);
    p11 = phi(1, 1);
    p12 = phi(1, 2);
    p22 = phi(2, 2);
  }
};

// The covariance terms of one band against their definition, in every body.
TEST(SbrDspTest, AutoCorrelationMatchesItsDefinition) {
  Rows rows(40);
  std::vector<float> r = Random(40 * 64 * 2, 99u, 100.0f);
  std::copy(r.begin(), r.begin() + 40 * 64, rows.re.begin());
  std::copy(r.begin() + 40 * 64, r.end(), rows.im.begin());
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (int k : {1, 7, 31}) {
      const SbrCovariance c = SbrAutoCorrelate(k, 38, rows.pr.data() + 2, rows.pi.data() + 2, body);
      const PlainCovariance p(rows, k);
      std::vector<double> want = {p.p01.real(), p.p01.imag(), p.p02.real(), p.p02.imag(),
                                  p.p11.real(), p.p12.real(), p.p12.imag(), p.p22.real()};
      std::vector<double> got = {c.r01r, c.r01i, c.r02r, c.r02i, c.r11, c.r12r, c.r12i, c.r22};
      EXPECT_LT(RelativeError(want, got), 1e-5) << BodyName(body) << ", band " << k;
    }
  }
}

// The terms of a range of bands in one pass equal those of each band alone in the same body,
// for ranges that end in a group of four, a pair or a single band (groups of four where the
// vectors hold four doubles, pairs, then a last band alone).
TEST(SbrDspTest, AutoCorrelationOfABandRangeEqualsEachBandAlone) {
  Rows rows(40);
  std::vector<float> r = Random(40 * 64 * 2, 123u, 100.0f);
  std::copy(r.begin(), r.begin() + 40 * 64, rows.re.begin());
  std::copy(r.begin() + 40 * 64, r.end(), rows.im.begin());
  struct Range {
    const char* label;
    int from, to;
  };
  const Range ranges[] = {{"one band", 5, 6},     {"even count", 2, 12},   {"odd count", 3, 32},
                          {"four and two", 1, 7}, {"four and one", 8, 13}, {"empty", 9, 9}};
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (const Range& range : ranges) {
      SbrCovariance all[64];
      SbrAutoCorrelateBands(range.from, range.to, 38, rows.pr.data() + 2, rows.pi.data() + 2, all, body);
      for (int k = range.from; k < range.to; ++k) {
        const SbrCovariance one = SbrAutoCorrelate(k, 38, rows.pr.data() + 2, rows.pi.data() + 2, body);
        const SbrCovariance& c = all[k - range.from];
        const float a[8] = {one.r01r, one.r01i, one.r02r, one.r02i, one.r11, one.r12r, one.r12i, one.r22};
        const float b[8] = {c.r01r, c.r01i, c.r02r, c.r02i, c.r11, c.r12r, c.r12i, c.r22};
        for (int i = 0; i < 8; ++i)
          EXPECT_EQ(a[i], b[i]) << BodyName(body) << ", " << range.label << ", band " << k << ", term " << i;
      }
    }
  }
}

// HF generation of one patch against the predictor written out in complex arithmetic, in
// every body, for patches whose width is a whole number of vectors and patches with a rest.
TEST(SbrDspTest, HfGenerationMatchesThePlainPredictor) {
  Rows rows(40);
  std::vector<float> r = Random(40 * 64 * 2, 5u, 100.0f);
  std::copy(r.begin(), r.begin() + 40 * 64, rows.re.begin());
  std::copy(r.begin() + 40 * 64, r.end(), rows.im.begin());
  const Rows before(rows);
  struct PatchCase {
    int from, to;     // source bands; the patch moves them up by 16
    int noiseBorder;  // the first target band of the second noise band
  };
  const PatchCase cases[] = {{4, 12, 24}, {3, 16, 26}, {2, 16, 25}};
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (const PatchCase& pc : cases) {
      SbrHfGenerator g;
      g.numPatches = 1;
      g.patches[0] = {pc.from, pc.to, pc.from + 16, 16, pc.to - pc.from};
      g.lpcStart = pc.from;
      g.lpcEnd = pc.to;
      g.targetEnd = pc.to + 16;
      g.nQ = 2;
      g.noiseBorders[0] = static_cast<uint8_t>(pc.noiseBorder);
      g.noiseBorders[1] = static_cast<uint8_t>(pc.to + 16);
      SbrFrameData d;
      d.numEnv = 1;
      d.tE[0] = 0;
      d.tE[1] = 16;
      d.invfMode[0] = 2;  // mid: 0.9 after smoothing with 0
      d.invfMode[1] = 3;  // strong: 0.98
      Rows work(rows);
      SbrHfGenerate(work.pr.data() + 2, work.pi.data() + 2, 2, d, g, body);
      const double chirp[2] = {0.90625 * 0.9, 0.90625 * 0.98};
      std::vector<double> want, got;
      for (int k = pc.from; k < pc.to; ++k) {
        auto X = [&](int n) { return cd(before.pr[n + 2][k], before.pi[n + 2][k]); };
        const PlainCovariance p(before, k);
        const cd p01 = p.p01, p02 = p.p02, p11 = p.p11, p12 = p.p12, p22 = p.p22;
        const double det = p22.real() * p11.real() - 0.999999 * std::norm(p12);
        const cd a1 = (p01 * p12 - p02 * p11) / det;
        const cd a0 = -(p01 + a1 * std::conj(p12)) / p11;
        const int t = k + 16;
        const double b = chirp[t < pc.noiseBorder ? 0 : 1];
        for (int n = 0; n < 32; ++n) {
          const cd y = X(n) + b * a0 * X(n - 1) + b * b * a1 * X(n - 2);
          want.push_back(y.real());
          want.push_back(y.imag());
          got.push_back(work.pr[n + 2][t]);
          got.push_back(work.pi[n + 2][t]);
        }
      }
      EXPECT_LT(RelativeError(want, got), 1e-4) << BodyName(body) << ", bands " << pc.from << " to " << pc.to;
      // bands above the last patch are cleared
      for (int n = 0; n < 32; ++n) EXPECT_EQ(work.pr[n + 2][40], 0.0f) << BodyName(body);
    }
  }
}

// One envelope's gains and assembly against the plain formulas: no limiting (gains 3 and a
// single limiter band), no smoothing, one noise band; in every body, for a band count of one
// vector and one with a rest.
TEST(SbrDspTest, GainsAndAssemblyMatchThePlainFormulas) {
  Rows rows(40);
  std::vector<float> r = Random(40 * 64 * 2, 3u, 30.0f);
  std::copy(r.begin(), r.begin() + 40 * 64, rows.re.begin());
  std::copy(r.begin() + 40 * 64, r.end(), rows.im.begin());
  const Rows before(rows);
  for (const DspBody body : {DspBody::Portable, DspBody::FourLane, DspBody::EightLane}) {
    if (!BodyRuns(body)) continue;
    for (const int M : {8, 13}) {
      const int half = M / 2;
      SbrFreqTables t;
      t.kx = 20;
      t.k2 = 20 + M;
      t.M = M;
      t.nHigh = 2;
      t.fHigh[0] = 20;
      t.fHigh[1] = static_cast<uint8_t>(20 + half);
      t.fHigh[2] = static_cast<uint8_t>(20 + M);
      t.nLow = 1;
      t.fLow[0] = 20;
      t.fLow[1] = static_cast<uint8_t>(20 + M);
      t.nQ = 1;
      t.fNoise[0] = 20;
      t.fNoise[1] = static_cast<uint8_t>(20 + M);
      t.nLimiter = 1;
      t.fLimiter[0] = 0;
      t.fLimiter[1] = static_cast<uint8_t>(M);
      t.noiseIndex = 17;
      t.phaseIndex = 1;
      SbrHeader h;
      h.limiterGains = 3;
      h.interpolFreq = 1;
      h.smoothingMode = 1;
      SbrFrameData d;
      d.numEnv = 1;
      d.freqRes[0] = 1;
      d.nHigh = 2;
      d.nLow = 1;
      d.nQ = 1;
      d.tE[0] = 0;
      d.tE[1] = 16;
      d.transient = -1;
      d.env[0] = 5000.0f;
      d.env[1] = 300.0f;
      d.noise[0][0] = 0.25f;
      Rows work(before);
      SbrEstimateGains(t, h, d, 0, 0, false, work.pr.data() + 2, work.pi.data() + 2, 0, 32, body);
      t.resetPending = 1;
      SbrAssembleHf(t, h, false, work.pr.data() + 2, work.pi.data() + 2, 0, 32, body);
      // reference
      double eOrig[16], eCurr[16], g[16], qm[16];
      double sumOrig = 0, sumAdjusted = 0;
      for (int m = 0; m < M; ++m) {
        double e = 0;
        for (int n = 0; n < 32; ++n) e += std::norm(cd(before.pr[n + 2][20 + m], before.pi[n + 2][20 + m]));
        eCurr[m] = e / 32;
        eOrig[m] = m < half ? 5000.0 : 300.0;
        const double Q = 0.25;
        qm[m] = eOrig[m] * Q / (1 + Q);
        g[m] = eOrig[m] / ((1 + Q) * (1 + eCurr[m]));
        sumOrig += eOrig[m];
      }
      for (int m = 0; m < M; ++m) sumAdjusted += eCurr[m] * g[m] + qm[m];
      const double boost = std::min(sumOrig / (sumAdjusted + 1e-12), 2.5118864);
      std::vector<double> want, got;
      int noise = 17;
      for (int n = 0; n < 32; ++n) {
        for (int m = 0; m < M; ++m) {
          noise = (noise + 1) & 511;
          const cd x(before.pr[n + 2][20 + m], before.pi[n + 2][20 + m]);
          const cd v(kSbrNoiseTable[noise][0], kSbrNoiseTable[noise][1]);
          const cd y = std::sqrt(g[m] * boost) * x + std::sqrt(qm[m] * boost) * v;
          want.push_back(y.real());
          want.push_back(y.imag());
          got.push_back(work.pr[n + 2][20 + m]);
          got.push_back(work.pi[n + 2][20 + m]);
        }
      }
      EXPECT_LT(RelativeError(want, got), 1e-4) << BodyName(body) << ", " << M << " bands";
      EXPECT_EQ(t.noiseIndex, noise);
      EXPECT_EQ(t.phaseIndex, (1 + 32) & 3);
    }
  }
}

}  // namespace
}  // namespace aacdec
