// Spectral data decoding, each body against the plain meaning of the bits: random bands of
// every codebook (with sign bits, escapes up to 8191 and codewords long enough to need a
// second table level) are written, decoded, and every line must be the quantised value's 4/3
// power times the band's gain, with the reader at the end of the bits written.
#include "dec.aacv2/dedududiziz/SpectralDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"
#include "dec.aacv2/dedududiziz/unittests/FrameBuilder.h"

namespace aacdec {
namespace {

struct Code {
  uint32_t bits = 0;
  int length = 0;
};

// Every codeword of a book, by index, read back out of its decode table.
std::vector<Code> Codewords(const HuffTable& t, int count) {
  std::vector<Code> codes(static_cast<size_t>(count));
  for (uint32_t v = 0; v < (1u << kHuffRootBits); ++v) {
    const uint32_t e = t.entries[v];
    if (!(e & 0x80000000u)) {
      const int length = static_cast<int>(e >> 16);
      codes[e & 0xffff] = {v >> (kHuffRootBits - length), length};
      continue;
    }
    const int width = static_cast<int>((e >> 16) & 0x7fff);
    for (uint32_t j = 0; j < (1u << width); ++j) {
      const uint32_t s = t.entries[(e & 0xffff) + j];
      const int length = static_cast<int>(s >> 16);
      codes[s & 0xffff] = {v << length | j >> (width - length), kHuffRootBits + length};
    }
  }
  return codes;
}

bool Unsigned(int cb) { return cb == 3 || cb == 4 || cb >= 7; }
int PerCodeword(int cb) { return cb <= 4 ? 4 : 2; }

// One band written: its lines' quantised values, and its bits.
void WriteBand(test::BitWriter& w, int cb, int width, std::mt19937& gen, std::vector<int32_t>& q) {
  if (cb < 1 || cb > 11) return;
  const std::vector<Code> codes = Codewords(kSpectralHuff[cb], kSpectralValueCount[cb]);
  const int per = PerCodeword(cb);
  std::uniform_int_distribution<int> pick(0, kSpectralValueCount[cb] - 1);
  // half the codewords small, so that the short codes dominate as they do in real streams
  std::uniform_int_distribution<int> small(0, 8);
  for (int k = 0; k < width; k += per) {
    const int index = gen() % 2 ? pick(gen) : small(gen) % kSpectralValueCount[cb];
    const int8_t* v = kSpectralValues[cb] + 4 * index;
    w.put(codes[index].bits, codes[index].length);
    int32_t values[4] = {};
    for (int j = 0; j < per; ++j) {
      values[j] = v[j];
      if (Unsigned(cb) && v[j]) {
        const bool negative = gen() % 2;
        w.put(negative ? 1 : 0, 1);
        if (negative) values[j] = -values[j];
      }
    }
    for (int j = 0; j < per; ++j) {
      if (cb == 11 && (values[j] == 16 || values[j] == -16)) {
        // escape: N - 4 ones, a zero, then N bits of the magnitude less 2^N
        const int n = 4 + static_cast<int>(gen() % 9);
        const int32_t mag = (1 << n) + static_cast<int32_t>(gen() % (1u << n));
        w.put((1u << (n - 4)) - 1, n - 4);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(mag - (1 << n)), n);
        values[j] = values[j] < 0 ? -mag : mag;
      }
      q.push_back(values[j]);
    }
  }
}

struct SpectralBodyCase {
  SpectralBody body;
  const char* name;
};
constexpr SpectralBodyCase kAllSpectralBodies[] = {
    {SpectralBody::Portable, "portable"}, {SpectralBody::Sse2, "SSE2"}, {SpectralBody::Avx2, "AVX2"}};

// The bodies this processor runs.
std::vector<SpectralBodyCase> SpectralBodies() {
  std::vector<SpectralBodyCase> bodies;
  for (const SpectralBodyCase& c : kAllSpectralBodies)
    if (SpectralBodyRuns(c.body)) bodies.push_back(c);
  return bodies;
}

TEST(SpectralDecodeTest, EveryBodyDecodesRandomBandsOfEveryCodebook) {
  std::mt19937 gen(2024);
  for (int round = 0; round < 60; ++round) {
    // a window's worth of bands: every book, uncoded ones and a zero gain among them
    test::BitWriter w;
    std::vector<int> books, widths;
    std::vector<float> gains;
    std::vector<int32_t> q;
    int lines = 0;
    for (int b = 0; b < 40; ++b) {
      const int cb = b < 11 ? b + 1 : static_cast<int>(gen() % 16);
      const int width = 4 * (1 + static_cast<int>(gen() % 8));
      const float gain = gen() % 10 == 0 ? 0.0f : ScaleGain(static_cast<int32_t>(gen() % 140) - 40);
      books.push_back(cb);
      widths.push_back(width);
      gains.push_back(gain);
      const size_t before = q.size();
      WriteBand(w, cb, width, gen, q);
      if (q.size() == before) q.resize(before + static_cast<size_t>(width), 0);
      lines += width;
    }
    const size_t written = w.bits();
    w.put(0, 32);  // the reader may look past the end
    w.put(0, 32);
    for (const SpectralBodyCase& c : SpectralBodies()) {
      std::vector<float> out(static_cast<size_t>(lines), -1.0f);
      std::vector<SpectralBand> bands;
      int at = 0;
      for (size_t b = 0; b < books.size(); ++b) {
        bands.push_back({out.data() + at, widths[b], books[b], gains[b]});
        at += widths[b];
      }
      BitReader br(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
      ASSERT_EQ(DecodeSpectralBands(br, bands.data(), static_cast<int>(bands.size()), c.body), kOk) << c.name;
      EXPECT_EQ(br.position(), static_cast<int64_t>(written)) << c.name << ", round " << round;
      at = 0;
      for (size_t b = 0; b < books.size(); ++b) {
        for (int k = 0; k < widths[b]; ++k) {
          const int i = at + k;
          const float want = gains[b] == 0.0f ? 0.0f : InvQuant(q[static_cast<size_t>(i)]) * gains[b];
          ASSERT_EQ(out[static_cast<size_t>(i)], want)
              << c.name << ", round " << round << ", band " << b << " (book " << books[b] << "), line " << k;
        }
        at += widths[b];
      }
    }
  }
}

TEST(SpectralDecodeTest, AMalformedEscapeFailsInEveryBody) {
  // book 11, index 16 * 17 + 16: both values escapes; the first escape's prefix runs past 32
  const std::vector<Code> codes = Codewords(kSpectralHuff[11], kSpectralValueCount[11]);
  test::BitWriter w;
  w.put(codes[16 * 17 + 16].bits, codes[16 * 17 + 16].length);
  w.put(0, 2);             // signs
  w.put(0xffffffffu, 32);  // prefix too long
  w.put(0, 32);
  for (const SpectralBodyCase& c : SpectralBodies()) {
    float out[2];
    const SpectralBand band{out, 2, 11, 1.0f};
    BitReader br(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
    EXPECT_EQ(DecodeSpectralBands(br, &band, 1, c.body), kErrEscape) << c.name;
  }
}

}  // namespace
}  // namespace aacdec
