// Error concealment of one channel: the one-frame output delay, the fade over a run of lost
// frames, and the spectra interpolated between the last good frame and the next one.
#include "dec.aacv2/dedududiziz/Concealment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {

namespace {

float Noise(int32_t& index) {
  const float v = kSbrNoiseTable[index][0];
  index = (index + 1) & 511;
  return v;
}

void CopySpectrum(ChannelStream& stream, bool isShort, float* to) {
  if (isShort) {
    for (int w = 0; w < 8; ++w) std::memcpy(to + 128 * w, stream.GetSpectrum(w), sizeof(float) * 128);
  } else {
    std::memcpy(to, stream.GetSpectrum(0), sizeof(float) * 1024);
  }
}

// Builds a stream of the class the sequence needs in the work area, with `spectrum` (1024
// values, long or eight short windows one after the other) copied in, or zeros.
ChannelStream* BuildStream(StreamWorkArea& area, IcsInfo& ics, const float* spectrum) {
  ChannelStream* s;
  if (ics.window_sequence == EIGHT_SHORT_SEQUENCE) {
    ShortBlockStream& b = area.emplace<ShortBlockStream>(&ics);
    for (int w = 0; w < 8; ++w) {
      if (spectrum)
        std::memcpy(b.windows[w], spectrum + 128 * w, sizeof(float) * 128);
      else
        std::memset(b.windows[w], 0, sizeof(float) * 128);
    }
    s = &b;
  } else {
    LongBlockStream& b = area.emplace<LongBlockStream>(&ics);
    if (spectrum)
      std::memcpy(b.spectrum, spectrum, sizeof(float) * 1024);
    else
      std::memset(b.spectrum, 0, sizeof(float) * 1024);
    s = &b;
  }
  return s;
}

// 1 + the energy of lines [from, to) of v, read interleaved (long line k = window k mod 8,
// line k div 8) when asked.
float BandEnergy(const float* v, int from, int to, bool interleaved) {
  float e = 1.0f;
  for (int k = from; k < to; ++k) {
    const float x = interleaved ? v[(k & 7) * 128 + (k >> 3)] : v[k];
    e += x * x;
  }
  return e;
}

float FourthRoot(float ratio) { return static_cast<float>(std::pow(static_cast<double>(ratio), 0.25)); }

// out = base (a long spectrum) scaled per long band by (E(other) / E(base))^(1/4).
void ScaleByBands(const float* base, const float* other, bool otherInterleaved, int bands, const uint16_t* offsets,
                  float* out) {
  std::memset(out, 0, sizeof(float) * 1024);
  for (int b = 0; b < bands; ++b) {
    const int from = offsets[b], to = offsets[b + 1] < 1024 ? offsets[b + 1] : 1024;
    const float g = FourthRoot(BandEnergy(other, from, to, otherInterleaved) / BandEnergy(base, from, to, false));
    for (int k = from; k < to; ++k) out[k] = base[k] * g;
  }
}

}  // namespace

void ConcealReset(Concealment& c) {
  c.lostCount = 0;
  c.fadeCounter = 0;
  c.fadeState = 0;
  c.noiseIndex = 0;
  c.lastSequence = ONLY_LONG_SEQUENCE;
  c.lastShape = 0;
  c.gain = 1.0f;
  std::memset(c.last, 0, sizeof c.last);
}

void ConcealFade(Concealment& c, bool lost) {
  switch (c.fadeState) {
    case 0:
      if (lost) {
        c.fadeCounter = 1;
        c.fadeState = 1;
      }
      break;
    case 1:
      if (lost) {
        if (++c.fadeCounter >= 5) c.fadeState = 2;
      } else if (c.lostCount <= 1) {
        c.fadeCounter = 0;
        c.fadeState = 0;
      } else {
        --c.fadeCounter;
        c.fadeState = 3;
      }
      break;
    case 2:
      if (!lost) {
        c.fadeCounter = 5;
        c.fadeState = 3;
      }
      break;
    default:
      if (!lost) {
        if (--c.fadeCounter <= 0) {
          c.fadeCounter = 0;
          c.fadeState = 0;
        }
      } else {
        ++c.fadeCounter;
        c.fadeState = 1;
      }
      break;
  }
  if (c.fadeState == 0)
    c.gain = 1.0f;
  else if (c.fadeState == 2)
    c.gain = 0.0f;
  else
    c.gain = static_cast<float>(std::pow(0.75, c.fadeCounter - 1));
}

int32_t ConcealChooseWindow(int32_t last, int32_t next, int32_t unchanged) {
  if (last < 0 || last > 4 || next < 0 || next > 4) return unchanged;
  const int column = next <= 1 ? 0 : next == 2 ? 1 : 2;
  static constexpr int32_t kTable[3][3] = {{0, 1, 1}, {3, 4, 4}, {3, 2, 4}};
  const int row = (last == 0 || last == 3) ? 0 : (last == 1 || last == 4) ? 1 : 2;
  return kTable[row][column];
}

int32_t ConcealChooseShape(int32_t sequence) { return (sequence == 0 || sequence == 3) ? 1 : 0; }

void ConcealShapeSpectrum(Concealment& c, int32_t s, int32_t samplingIndex, float* out) {
  const SamplingRateRow& row = SamplingRateTable(samplingIndex);
  const float* L = c.last;
  const float* X = c.next;
  const int P = c.lastSequence, N = c.nextSequence;
  const bool lastShort = P == EIGHT_SHORT_SEQUENCE, nextShort = N == EIGHT_SHORT_SEQUENCE;
  if (s == EIGHT_SHORT_SEQUENCE) {
    // cross-fade of L's last window into X's first over the eight windows, with random values
    const int lines =
        row.shortBands > 0 ? (row.shortOffsets[row.shortBands] < 128 ? row.shortOffsets[row.shortBands] : 128) : 0;
    std::memset(out, 0, sizeof(float) * 1024);
    float v[128];
    std::memcpy(v, L + 7 * 128, sizeof v);
    for (int w = 0; w < 8; ++w) {
      // the fade-out never lifts the last window above its own level (unclamped, the first
      // factors would raise it up to 2.7 times: a click after a single lost frame)
      const float f = std::min(1.0f, 0.80078125f * static_cast<float>(8 - w) / 4.0f);
      for (int k = 0; k < lines; ++k) {
        v[k] *= f;
        out[128 * w + k] = v[k] * Noise(c.noiseIndex);
      }
    }
    std::memcpy(v, X, sizeof v);
    for (int w = 7; w >= 0; --w) {
      const float h = 0.349609375f * static_cast<float>(w + 1) / 4.0f;
      for (int k = 0; k < lines; ++k) {
        v[k] *= h;
        out[128 * w + k] += v[k] * Noise(c.noiseIndex);
      }
    }
    return;
  }
  if (s == STOP_START_SEQUENCE) {
    std::memcpy(out, lastShort ? X : L, sizeof(float) * 1024);
    return;
  }
  if (s == LONG_STOP_SEQUENCE && lastShort) {
    ScaleByBands(X, L, true, row.longBands, row.longOffsets, out);
    return;
  }
  // both neighbours long, or a long last frame towards a short next one
  ScaleByBands(L, X, nextShort, row.longBands, row.longOffsets, out);
}

ChannelStream* ConcealInterpolate(Concealment& c, ChannelStream* next, IcsInfo& ics, StreamWorkArea& area) {
  // 1. the next frame's window and spectrum are kept, and its stream destroyed
  c.nextSequence = ics.window_sequence;
  c.nextShape = ics.window_shape;
  CopySpectrum(*next, ics.window_sequence == EIGHT_SHORT_SEQUENCE, c.next);
  area.emplace<std::monostate>();
  // 2. the window sequence and shape of the concealed frame
  ics.window_sequence = ConcealChooseWindow(c.lastSequence, c.nextSequence, ics.window_sequence);
  ics.window_shape = ConcealChooseShape(ics.window_sequence);
  // 3. the concealed spectrum, shaped between the last frame's and the next one's
  alignas(16) float shaped[1024];
  ConcealShapeSpectrum(c, ics.window_sequence, ics.sampling_frequency_index, shaped);
  // 4. random signs and the fade
  for (int k = 0; k < 1024; ++k) {
    const float s = Noise(c.noiseIndex) > 0.0f ? c.gain : -c.gain;
    shaped[k] *= s;
  }
  ChannelStream* stream = BuildStream(area, ics, shaped);
  // 5. the next frame becomes the last
  c.lastSequence = c.nextSequence;
  c.lastShape = c.nextShape;
  std::memcpy(c.last, c.next, sizeof c.last);
  return stream;
}

ChannelStream* ConcealGoodFrame(Concealment& c, ChannelStream* current, IcsInfo& ics, StreamWorkArea& area) {
  ConcealFade(c, false);
  ChannelStream* out;
  if (c.lostCount == 0) {
    c.nextSequence = ics.window_sequence;
    c.nextShape = ics.window_shape;
    CopySpectrum(*current, ics.window_sequence == EIGHT_SHORT_SEQUENCE, c.next);
    area.emplace<std::monostate>();
    ics.window_sequence = c.lastSequence;
    ics.window_shape = c.lastShape;
    out = BuildStream(area, ics, c.last);
    c.lastSequence = c.nextSequence;
    c.lastShape = c.nextShape;
    std::memcpy(c.last, c.next, sizeof c.last);
  } else {
    out = ConcealInterpolate(c, current, ics, area);
  }
  c.lostCount = 0;
  return out;
}

ChannelStream* ConcealLostFrame(Concealment& c, IcsInfo& ics, StreamWorkArea& area) {
  ConcealFade(c, true);
  ChannelStream* out;
  if (c.lostCount == 0) {
    // the delayed last good frame leaves unchanged
    ics.window_sequence = c.lastSequence;
    ics.window_shape = c.lastShape;
    out = BuildStream(area, ics, c.last);
  } else {
    if (c.lastSequence == EIGHT_SHORT_SEQUENCE) {
      ics.window_sequence = EIGHT_SHORT_SEQUENCE;
      ics.window_shape = 0;
    } else {
      ics.window_sequence = ONLY_LONG_SEQUENCE;
      ics.window_shape = 1;
    }
    ChannelStream* copy = BuildStream(area, ics, c.last);
    out = ConcealInterpolate(c, copy, ics, area);
  }
  ++c.lostCount;
  return out;
}

}  // namespace aacdec
