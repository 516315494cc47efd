// The renderer's sound processing: the ten-band equalizer (peaking biquads, one per band),
// volume, balance and mute, the conversion to 16 bits, and the spectrum of what was rendered.
#include "media_engine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumetra::media {

// The bands of the control's equalizer, in Hz.
const double Equalizer::kFrequencies[kBands] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

Equalizer::Equalizer() {
  for (int band = 0; band < kBands; ++band) Design(band);
}

void Equalizer::SetGain(int band, double db) {
  if (band < 0 || band >= kBands) return;
  db = std::max(-14.0, std::min(14.0, db));
  if (db == m_gain[band]) return;
  m_gain[band] = db;
  Design(band);
}

// A peaking filter an octave wide (the audio cookbook's biquad); a band at 0 dB stays an
// exact pass-through so a flat equalizer leaves the samples untouched.
void Equalizer::Design(int band) {
  Biquad& f = m_filters[band];
  if (m_gain[band] == 0.0) {
    f.b0 = 1;
    f.b1 = f.b2 = f.a1 = f.a2 = 0;
    return;
  }
  const double pi = 3.14159265358979323846;
  double a = std::pow(10.0, m_gain[band] / 40.0);
  double w0 = 2 * pi * kFrequencies[band] / kOutputRate;
  double alpha = std::sin(w0) / (2 * 1.41);
  double a0 = 1 + alpha / a;
  f.b0 = (1 + alpha * a) / a0;
  f.b1 = -2 * std::cos(w0) / a0;
  f.b2 = (1 - alpha * a) / a0;
  f.a1 = -2 * std::cos(w0) / a0;
  f.a2 = (1 - alpha / a) / a0;
}

void Equalizer::Reset() {
  for (Biquad& f : m_filters)
    for (int c = 0; c < kOutputChannels; ++c) f.z1[c] = f.z2[c] = 0;
}

bool Equalizer::Filters() const {
  if (m_bypass) return false;
  for (double gain : m_gain)
    if (gain != 0.0) return true;
  return false;
}

void Equalizer::Process(float* frames, size_t count) {
  if (m_bypass) return;
  for (int band = 0; band < kBands; ++band) {
    if (m_gain[band] == 0.0) continue;
    Biquad& f = m_filters[band];
    for (size_t i = 0; i < count; ++i) {
      for (int c = 0; c < kOutputChannels; ++c) {
        // transposed direct form II
        double x = frames[i * kOutputChannels + c];
        double y = f.b0 * x + f.z1[c];
        f.z1[c] = f.b1 * x - f.a1 * y + f.z2[c];
        f.z2[c] = f.b2 * x - f.a2 * y;
        frames[i * kOutputChannels + c] = static_cast<float>(y);
      }
    }
  }
}

void S16ToFloat(const int16_t* in, float* out, size_t count) {
  const __m128 scale = _mm_set1_ps(1.0f / 32768);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // each word to the high half of a double word, then shifted down with its sign
    __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
  }
  for (; i < count; ++i) out[i] = in[i] * (1.0f / 32768);
}

// Each sample times its channel's gain and 32768 in double precision, rounded to the nearest
// (ties to even, as lrint in the default mode) and saturated to 16 bits; two frames a step.
void Renderer::Render(std::vector<float>& frames, std::vector<int16_t>& out) {
  static_assert(kOutputChannels == 2, "the conversion takes frames of two channels");
  size_t count = frames.size() / kOutputChannels;
  m_eq.Process(frames.data(), count);
  double gain = m_mute ? 0.0 : m_volume / 100.0;
  double left = gain * (m_balance > 0 ? (100 - m_balance) / 100.0 : 1.0);
  double right = gain * (m_balance < 0 ? (100 + m_balance) / 100.0 : 1.0);
  out.resize(frames.size());
  const float* in = frames.data();
  int16_t* to = out.data();
  // a power of two: scaling by it after the gain or with it rounds the same
  const __m128d scale = _mm_set_pd(right * 32768.0, left * 32768.0);
  const __m128d low = _mm_set1_pd(-32768.0), high = _mm_set1_pd(32767.0);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    __m128 four = _mm_loadu_ps(in + 2 * i);
    __m128d a = _mm_mul_pd(_mm_cvtps_pd(four), scale);
    __m128d b = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(four, four)), scale);
    a = _mm_min_pd(_mm_max_pd(a, low), high);
    b = _mm_min_pd(_mm_max_pd(b, low), high);
    __m128i words = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 2 * i), _mm_packs_epi32(words, words));
  }
  for (; i < count; ++i) {
    for (int c = 0; c < kOutputChannels; ++c) {
      double v = in[i * kOutputChannels + c] * (c == 0 ? left : right) * 32768.0;
      long s = std::lrint(v);
      to[i * kOutputChannels + c] = static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
  }
}

// Scaled as the floats of 16-bit samples: each frame times its gain and 32768 (the gain is a
// double, and scaling by a power of two is exact, so x times the gain is the same product),
// rounded to the nearest (ties to even) and saturated to 16 bits; four frames a step.
void Renderer::Render(Block& block, std::vector<int16_t>& out) {
  if (!block.words) {
    Render(block.floats, out);
    return;
  }
  if (m_eq.Filters()) {
    block.floats.resize(block.samples16.size());
    S16ToFloat(block.samples16.data(), block.floats.data(), block.floats.size());
    Render(block.floats, out);
    return;
  }
  double gain = m_mute ? 0.0 : m_volume / 100.0;
  double left = gain * (m_balance > 0 ? (100 - m_balance) / 100.0 : 1.0);
  double right = gain * (m_balance < 0 ? (100 + m_balance) / 100.0 : 1.0);
  const std::vector<int16_t>& in = block.samples16;
  if (left == 1.0 && right == 1.0) {
    out.swap(block.samples16);  // x / 32768 times 32768 is x
    return;
  }
  out.resize(in.size());
  size_t count = in.size() / kOutputChannels;
  const int16_t* from = in.data();
  int16_t* to = out.data();
  const __m128d scale = _mm_set_pd(right, left);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
    __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    // x times a gain of at most 1 stays within 16 bits
    __m128d a = _mm_mul_pd(_mm_cvtepi32_pd(low), scale);
    __m128d b = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(low, low)), scale);
    __m128d c = _mm_mul_pd(_mm_cvtepi32_pd(high), scale);
    __m128d d = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(high, high)), scale);
    __m128i first = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
    __m128i second = _mm_unpacklo_epi64(_mm_cvtpd_epi32(c), _mm_cvtpd_epi32(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i), _mm_packs_epi32(first, second));
  }
  for (; i < count; ++i) {
    for (int c = 0; c < kOutputChannels; ++c) {
      long s = std::lrint(from[i * kOutputChannels + c] * (c == 0 ? left : right));
      to[i * kOutputChannels + c] = static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
  }
}

// Only the newest kSize frames of a block stay in the window, so the older ones are passed over
// (the newest fill the whole ring, which is read from where they began); four frames a step.
void Spectrum::Feed(const int16_t* samples, size_t frames) {
  static_assert((kSize & (kSize - 1)) == 0, "the window wraps by a mask");
  if (frames > kSize) {
    samples += (frames - kSize) * 2;
    frames = kSize;
  }
  const __m128i ones = _mm_set1_epi16(1);
  const __m128 scale = _mm_set1_ps(1.0f / 65536);
  while (frames > 0) {
    size_t run = std::min(frames, kSize - m_at);  // up to the end of the ring
    float* to = &m_window[m_at];
    size_t i = 0;
    for (; i + 4 <= run; i += 4) {
      // left plus right of four frames, exact in 32 bits, and as a float divided by 65536
      __m128i sums = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i)), ones);
      _mm_storeu_ps(to + i, _mm_mul_ps(_mm_cvtepi32_ps(sums), scale));
    }
    for (; i < run; ++i) to[i] = (samples[i * 2] + samples[i * 2 + 1]) / 65536.0f;
    m_at = (m_at + run) & (kSize - 1);
    samples += run * 2;
    frames -= run;
  }
}

void Spectrum::Window(std::vector<float>& out) const {
  out.resize(kSize);
  std::copy(m_window.begin() + static_cast<std::ptrdiff_t>(m_at), m_window.end(), out.begin());
  std::copy(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(m_at),
            out.begin() + static_cast<std::ptrdiff_t>(kSize - m_at));
}

std::vector<float> Spectrum::Bins() const {
  std::vector<float> window;
  Window(window);
  return Transform(window);
}

namespace {

// What every transform of the window shares: the Hann window and the twiddles of each stage.
struct TransformTables {
  double hann[Spectrum::kSize];
  std::complex<double> twiddle[Spectrum::kSize / 2];  // e^(-2 pi i k / kSize)
  TransformTables() {
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < Spectrum::kSize; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * pi * i / (Spectrum::kSize - 1));
    for (size_t k = 0; k < Spectrum::kSize / 2; ++k) twiddle[k] = std::polar(1.0, -2 * pi * k / Spectrum::kSize);
  }
};

const TransformTables& Tables() {
  static const TransformTables tables;
  return tables;
}

}  // namespace

// A radix-2 transform of the Hann-windowed frames.
std::vector<float> Spectrum::Transform(const std::vector<float>& window) {
  const TransformTables& t = Tables();
  std::vector<std::complex<double>> x(kSize);
  for (size_t i = 0; i < kSize && i < window.size(); ++i) x[i] = window[i] * t.hann[i];
  for (size_t i = 1, j = 0; i < kSize; ++i) {  // bit-reversed order
    size_t bit = kSize >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= kSize; len <<= 1) {
    const size_t stride = kSize / len;  // a stage of length len takes every stride-th twiddle
    for (size_t i = 0; i < kSize; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        // multiplied out: the library's complex product would also mend infinities and NaN
        const std::complex<double> a = x[i + k + len / 2], w = t.twiddle[k * stride];
        const std::complex<double> u = x[i + k], v(a.real() * w.real() - a.imag() * w.imag(),
                                                   a.real() * w.imag() + a.imag() * w.real());
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<float> bins(kSize / 2);
  for (size_t k = 0; k < bins.size(); ++k) {
    const double re = x[k].real(), im = x[k].imag();
    bins[k] = static_cast<float>(std::sqrt(re * re + im * im) / (kSize / 4));
  }
  return bins;
}

}  // namespace lumetra::media
