// PCM comparison for the decoder tests: FFT cross-correlation for the offset, greedy channel
// pairing by correlation, sample figures and half-octave band energies.
#include "dec.aacv2/dedududiziz/tests/PcmCompare.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumetra::aactest {

namespace {

using Complex = std::complex<double>;

// Works in place and needs a power-of-two length. The inverse is not divided by n; Align only
// looks for the largest value, so the scale does not matter there.
void Fft(std::vector<Complex>& x, bool inverse) {
  const size_t n = x.size();
  // Bit-reversal order: j counts with its carries running down from the top bit. With n = 8, i =
  // 1, 2, 3 gives j = 4, 2, 6. Testing i < j swaps each pair once, as a second swap would undo the
  // first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
    const Complex step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      Complex w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        Complex u = x[i + k], v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Summing the channels makes the lag search independent of channel order, so Align can find the
// lag before it pairs channels.
std::vector<double> MonoSum(const Pcm& p, size_t maxFrames) {
  std::vector<double> m(std::min(p.Frames(), maxFrames));
  for (size_t i = 0; i < m.size(); ++i)
    for (int c = 0; c < p.channels; ++c) m[i] += p.At(i, c);
  return m;
}

}  // namespace

// On success, frame i of ours matches frame i + a.lag of ref for i in [a.begin, a.end). The
// Compare functions index both inputs by this rule without checking bounds, so they must run after
// a successful Align.
bool Align(const Pcm& ours, const Pcm& ref, long maxLag, size_t trimEnd, Alignment& a, std::string& error) {
  if (ours.channels != ref.channels || ours.channels == 0) {
    error = "channel counts differ: " + std::to_string(ours.channels) + " and " + std::to_string(ref.channels);
    return false;
  }
  constexpr size_t kWindow = 65536;
  std::vector<double> x = MonoSum(ours, kWindow), y = MonoSum(ref, kWindow);
  if (x.empty() || y.empty()) {
    error = "no samples to compare";
    return false;
  }
  // Zero padding to at least the combined length keeps the circular correlation from folding
  // positive lags onto negative ones. Two full windows of 65536 give n = 131072.
  size_t n = 1;
  while (n < x.size() + y.size()) n <<= 1;
  std::vector<Complex> fx(n), fy(n);
  std::copy(x.begin(), x.end(), fx.begin());
  std::copy(y.begin(), y.end(), fy.begin());
  Fft(fx, false);
  Fft(fy, false);
  for (size_t i = 0; i < n; ++i) fx[i] = std::conj(fx[i]) * fy[i];
  Fft(fx, true);
  // fx[k] = sum x[i] y[i + k]; negative lags wrap to the top.
  double best = -1e300;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    // With n = 131072, lag -3 reads index 131069. A lag below -n underflows to a huge index, which
    // the next test skips.
    size_t idx = lag >= 0 ? static_cast<size_t>(lag) : n - static_cast<size_t>(-lag);
    if (idx >= n) continue;
    if (fx[idx].real() > best) {
      best = fx[idx].real();
      a.lag = lag;
    }
  }
  // Keeps both i and i + lag inside their inputs. With 1000 frames of ours, 1010 of ref and lag
  // -5, the range is 5 to 1000 before trimEnd shortens it.
  long begin = std::max(0L, -a.lag);
  long end = std::min(static_cast<long>(ours.Frames()), static_cast<long>(ref.Frames()) - a.lag);
  end -= static_cast<long>(trimEnd);
  if (end <= begin) {
    error = "the outputs do not overlap at lag " + std::to_string(a.lag);
    return false;
  }
  a.begin = static_cast<size_t>(begin);
  a.end = static_cast<size_t>(end);

  // Pair channels: the best-correlated unused pair first.
  const int nc = ours.channels;
  std::vector<double> corr(static_cast<size_t>(nc * nc));
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < nc; ++r) {
      double xy = 0, xx = 0, yy = 0;
      // Every third frame is read, which cuts the cost of the nc * nc passes.
      for (size_t i = a.begin; i < a.end; i += 3) {
        double u = ours.At(i, c), v = ref.At(static_cast<size_t>(static_cast<long>(i) + a.lag), r);
        xy += u * v;
        xx += u * u;
        yy += v * v;
      }
      // A silent channel would give 0/0. It scores 1 against its own index and 0 elsewhere, so it
      // tends to stay in place.
      corr[static_cast<size_t>(c * nc + r)] = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : (c == r ? 1 : 0);
    }
  }
  a.channelMap.assign(static_cast<size_t>(nc), -1);
  std::vector<bool> usedRef(static_cast<size_t>(nc));
  for (int k = 0; k < nc; ++k) {
    // Below the lowest possible correlation of -1, so the first free pair replaces it.
    double bestPair = -2;
    int bc = -1, br = -1;
    for (int c = 0; c < nc; ++c) {
      if (a.channelMap[static_cast<size_t>(c)] >= 0) continue;
      for (int r = 0; r < nc; ++r) {
        if (usedRef[static_cast<size_t>(r)]) continue;
        double v = corr[static_cast<size_t>(c * nc + r)] + (c == r ? 1e-9 : 0);  // ties keep the order
        if (v > bestPair) {
          bestPair = v;
          bc = c;
          br = r;
        }
      }
    }
    // Each round uses up one channel on both sides, so after nc rounds the map is a permutation
    // with no -1 left.
    a.channelMap[static_cast<size_t>(bc)] = br;
    usedRef[static_cast<size_t>(br)] = true;
  }
  return true;
}

SampleFigures CompareSamples(const Pcm& ours, const Pcm& ref, const Alignment& a) {
  SampleFigures f;
  double signal = 0, noise = 0;
  for (size_t i = a.begin; i < a.end; ++i) {
    for (int c = 0; c < ours.channels; ++c) {
      double u = ours.At(i, c);
      double v = ref.At(static_cast<size_t>(static_cast<long>(i) + a.lag), a.channelMap[static_cast<size_t>(c)]);
      double d = std::fabs(u - v);
      signal += v * v;
      noise += d * d;
      // NaN fails every comparison, so it is tested separately. Storing infinity keeps later
      // finite differences from replacing it.
      if (d > f.maxDiff || std::isnan(d)) {
        f.maxDiff = std::isnan(d) ? INFINITY : d;
        f.worstFrame = i;
        f.worstChannel = c;
      }
    }
  }
  // The reference is the signal: energy 1 against noise 1e-6 gives 60 dB. Equal outputs have zero
  // noise and get 999.
  f.snrDb = noise > 0 ? 10 * std::log10(signal / noise) : 999;
  if (std::isnan(f.snrDb)) f.snrDb = -999;
  return f;
}

// Compares energy per band summed over half-overlapped Hann windows, so phase differences matter
// little. A range shorter than one window yields no energy, and no band is compared.
BandFigures CompareBands(const Pcm& ours, const Pcm& ref, const Alignment& a, int sampleRate) {
  constexpr size_t kSize = 2048, kHop = 1024;
  // At 48000 Hz the edges run 0, 100, 141, 200 and so on to 18102, then 24000, making 17 bands.
  std::vector<double> edges{0, 100};
  while (edges.back() * std::sqrt(2.0) < sampleRate / 2.0) edges.push_back(edges.back() * std::sqrt(2.0));
  edges.push_back(sampleRate / 2.0);
  const size_t bands = edges.size() - 1;
  std::vector<double> window(kSize);
  for (size_t i = 0; i < kSize; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / kSize);

  auto energies = [&](const Pcm& p, int channel, long offset) {
    std::vector<double> e(bands);
    std::vector<Complex> buf(kSize);
    for (size_t start = a.begin; start + kSize <= a.end; start += kHop) {
      for (size_t i = 0; i < kSize; ++i)
        buf[i] = p.At(static_cast<size_t>(static_cast<long>(start + i) + offset), channel) * window[i];
      Fft(buf, false);
      for (size_t k = 1; k < kSize / 2; ++k) {
        double hz = static_cast<double>(k) * sampleRate / kSize;
        // The first edge above hz closes the band. At 48000 Hz bin 5 is 117 Hz, the edge found is
        // 141 at index 2, so b = 1.
        size_t b = static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), hz) - edges.begin()) - 1;
        if (b < bands) e[b] += std::norm(buf[k]);
      }
    }
    return e;
  };

  BandFigures f;
  for (int c = 0; c < ours.channels; ++c) {
    std::vector<double> eo = energies(ours, c, 0);
    std::vector<double> er = energies(ref, a.channelMap[static_cast<size_t>(c)], a.lag);
    double peak = *std::max_element(er.begin(), er.end());
    for (size_t b = 0; b < bands; ++b) {
      // The limit is 60 dB under the channel's loudest band. The second test catches a silent
      // reference, where the peak is 0 too.
      if (er[b] < peak * 1e-6 || er[b] <= 0) continue;  // bands without signal (above the lowpass)
      double db = eo[b] > 0 ? 10 * std::log10(eo[b] / er[b]) : -999;
      ++f.bandsCompared;
      // Magnitudes are compared but the sign is kept: half the reference energy is stored as -3
      // dB.
      if (std::fabs(db) > std::fabs(f.worstDb) || std::isnan(db)) {
        f.worstDb = std::isnan(db) ? 999 : db;
        f.worstBandHz = edges[b];
        f.worstChannel = c;
      }
    }
  }
  return f;
}

// Channels 0 and 1 are read directly, not through channelMap, so swapped outputs show balances of
// opposite sign. Inputs that are not both stereo return the default figures.
StereoFigures CompareStereo(const Pcm& ours, const Pcm& ref, const Alignment& a) {
  auto image = [&](const Pcm& p, long offset, double& correlation, double& balanceDb) {
    double ll = 0, rr = 0, lr = 0;
    for (size_t i = a.begin; i < a.end; ++i) {
      const size_t f = static_cast<size_t>(static_cast<long>(i) + offset);
      const double l = p.At(f, 0), r = p.At(f, 1);
      ll += l * l;
      rr += r * r;
      lr += l * r;
    }
    correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 0;
    // Left at twice the amplitude of right gives 6 dB. If either side is silent, both figures are
    // 0 rather than infinite or NaN.
    balanceDb = ll > 0 && rr > 0 ? 10 * std::log10(ll / rr) : 0;
  };
  StereoFigures s;
  if (ours.channels != 2 || ref.channels != 2) return s;
  image(ours, 0, s.ourCorrelation, s.ourBalanceDb);
  image(ref, a.lag, s.refCorrelation, s.refBalanceDb);
  return s;
}

}  // namespace lumetra::aactest
