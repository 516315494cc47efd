// SBR envelope and noise-floor decoding (ISO/IEC 14496-3 4.6.18.3.3 to 4.6.18.3.5): delta
// decoding with the resolution mapping, dequantisation, coupled-pair unmapping; and this
// decoder's own plausibility check and concealment of bad frames.
#include "dec.aacv2/dedududiziz/SbrEnvelope.h"

#include <cmath>

namespace aacdec {

namespace {

// The high-resolution bands a low-resolution band j covers: first index and count.
void LowToHigh(int j, int offset, int& index, int& count) {
  // With nHigh 5 and nLow 3 the offset is 1: low band 0 covers high band 0, band 1 covers 1 and 2,
  // band 2 covers 3 and 4.
  if (offset >= 0) {
    if (j < offset) {
      index = j;
      count = 1;
    } else {
      index = 2 * j - offset;
      count = 2;
    }
  } else if (j < -offset) {
    index = 3 * j;
    count = 3;
  } else {
    index = 2 * j - offset;
    count = 2;
  }
}

// Turns the deltas in d.noise into values in place, across bands where dfNoise is 0 and otherwise
// in time, where a later floor builds on floor 0 of this frame. numNoise must be at least 1, as
// the last floor is kept for the next frame.
void DecodeNoise(SbrFrameData& d, SbrPrevFrameData& p) {
  const int nQ = d.nQ < 5 ? d.nQ : 5;
  for (int q = 0; q < d.numNoise; ++q) {
    for (int b = 0; b < nQ; ++b) {
      if (d.dfNoise[q] == 0) {
        if (b > 0) d.noise[q][b] += d.noise[q][b - 1];
      } else {
        d.noise[q][b] += q == 0 ? p.noise[b] : d.noise[0][b];
      }
    }
  }
  for (int q = 0; q < d.numNoise; ++q)
    for (int b = 0; b < nQ; ++b) d.noise[q][b] = std::fmin(std::fmax(d.noise[q][b], 0.0f), 35.0f);
  // Kept before the exp2 below, because the next frame's time deltas add to quantised values.
  for (int b = 0; b < nQ; ++b) p.noise[b] = d.noise[d.numNoise - 1][b];
  // Coupled channels stay quantised here; SbrDecodeFrameData needs both of them to form left and
  // right.
  if (d.coupling == 0)
    for (int q = 0; q < d.numNoise; ++q)
      for (int b = 0; b < nQ; ++b) d.noise[q][b] = std::exp2(6.0f - d.noise[q][b]);
}

void Dequantise(SbrFrameData& d) {
  const float scale = static_cast<float>(d.envelopeScale);
  // A step doubles the energy with ampRes set, two steps do without it: 10 gives 1024 or 32 times
  // the scale.
  const float divisor = d.ampRes ? 1.0f : 2.0f;
  for (int i = 0; i < d.numEnvValues; ++i) d.env[i] = scale * std::exp2(d.env[i] / divisor);
}

// Builds a substitute frame of one high-resolution envelope and one noise floor as time deltas, so
// the normal delta decoding applies them to the previous values.
void Conceal(SbrFrameData& d, SbrPrevFrameData& p) {
  // The values in p.env have the step size and the level or balance meaning of the previous frame,
  // so both settings return with them.
  d.ampRes = p.ampRes;
  d.coupling = p.coupling;
  for (int i = 0; i < 5; ++i) d.invfMode[i] = d.prevInvfMode[i];
  d.frameClass = kFixFix;
  d.numEnv = 1;
  // Starts where the last envelope ended: a border of 18 with 16 time slots gives 2.
  d.tE[0] = static_cast<uint8_t>(d.prevLastBorder - d.timeSlots);
  d.tE[1] = static_cast<uint8_t>(d.timeSlots);
  d.freqRes[0] = 1;
  d.transient = -1;
  d.pointer = 0;
  d.numNoise = 1;
  d.tQ[0] = d.tE[0];
  d.tQ[1] = d.tE[1];
  d.numEnvValues = d.nHigh;
  // Levels fade towards 0 by a halving of energy per concealed frame, balances towards the centre,
  // 12 or 24 by ampRes. A level of 20 at ampRes 0 goes to 18.
  float target = 0.0f, step = 1.0f;
  if (d.coupling == 2) {
    target = 12.0f;
    step = 0.5f;
  }
  if (d.ampRes == 0) {
    target *= 2.0f;
    step *= 2.0f;
  }
  d.dfEnv[0] = 1;
  for (int i = 0; i < d.nHigh && i < 48; ++i) d.env[i] = p.env[i] > target ? -step : step;
  // Zero time deltas hold the previous noise floor.
  d.dfNoise[0] = 1;
  for (int b = 0; b < 5; ++b) d.noise[0][b] = 0.0f;
  SbrEnvelopeDeltaDecode(d, p.env);
}

}  // namespace

// prev is always kept at high resolution: a low band reads the first high band it covers and
// writes its result to all of them, so the next envelope can have either resolution. Without a
// time delta, band 0 is an absolute value.
void SbrEnvelopeDeltaDecode(SbrFrameData& d, float* prev) {
  const int o = d.resOffset;
  int k = 0;
  for (int e = 0; e < d.numEnv; ++e) {
    const bool high = d.freqRes[e] != 0;
    const int bands = high ? d.nHigh : d.nLow;
    float* v = d.env + k;
    for (int j = 0; j < bands; ++j) {
      int index = j, count = 1;
      if (!high) LowToHigh(j, o, index, count);
      if (d.dfEnv[e])
        v[j] += prev[index];
      else if (j > 0)
        v[j] += v[j - 1];
      for (int c = 0; c < count && index + c < 48; ++c) prev[index + c] = v[j];
    }
    k += bands;
  }
}

void SbrDecodeEnvelope(SbrHeader& h, SbrFrameData& d, SbrPrevFrameData& p, const SbrPrevFrameData& other) {
  if (!h.frameError) {
    if (h.prevFrameError) {
      // the first good frame after a concealed one starts where the concealed frame ended
      int estimatedStart = d.prevLastBorder - d.timeSlots;
      const int sent = d.tE[1] - d.tE[0];
      int stretched = d.tE[1] - estimatedStart;
      // The concealed frame reached past this envelope's end, so the transmitted start stays.
      if (stretched <= 0) {
        stretched = sent;
        estimatedStart = d.tE[0];
      }
      float delta = std::log2(static_cast<float>(sent) / static_cast<float>(stretched));
      // Steps are half as large at ampRes 0: 4 slots stretched to 8 give -1, then -2.
      if (d.ampRes == 0) delta *= 2.0f;
      d.tE[0] = d.tQ[0] = static_cast<uint8_t>(estimatedStart);
      if (d.coupling != 2) {
        const int n = d.freqRes[0] ? d.nHigh : d.nLow;
        for (int i = 0; i < n; ++i) d.env[i] += delta;
      }
      if (d.coupling != p.coupling) {
        for (int i = 0; i < d.nHigh && i < 48; ++i) {
          if (p.coupling == 2)
            p.env[i] = other.env[i];
          else if (d.coupling == 1)
            p.env[i] = (p.env[i] + other.env[i]) * 0.5f;
          else if (d.coupling == 2)
            p.env[i] = 12.0f;
        }
      }
    }
    // Delta decoding overwrites p.env, and concealment must fade from the values before the
    // rejected frame.
    float saved[48];
    for (int i = 0; i < 48; ++i) saved[i] = p.env[i];
    SbrEnvelopeDeltaDecode(d, p.env);
    // Both limits stand for the same energy, 2^35 times the scale.
    const float limit = d.ampRes ? 35.0f : 70.0f;
    bool bad = false;
    for (int i = 0; i < d.numEnvValues; ++i) bad = bad || d.env[i] > limit || d.env[i] < 0.0f;
    for (int i = 0; i < 48; ++i) p.env[i] = std::fmin(std::fmax(p.env[i], 0.0f), limit);
    if (bad) {
      h.frameError = 1;
      for (int i = 0; i < 48; ++i) p.env[i] = saved[i];
      // With frameError now set this call takes the concealment branch, so it goes one level deep;
      // returning afterwards avoids dequantising twice.
      SbrDecodeEnvelope(h, d, p, other);
      return;
    }
  } else {
    Conceal(d, p);
  }
  Dequantise(d);
}

void SbrDecodeFrameData(SbrHeader& h, SbrFrameData& left, SbrPrevFrameData& leftPrev, SbrFrameData* right,
                        SbrPrevFrameData* rightPrev) {
  static const SbrPrevFrameData kNone{};
  const SbrPrevFrameData leftBefore = leftPrev;
  SbrDecodeEnvelope(h, left, leftPrev, rightPrev ? *rightPrev : kNone);
  DecodeNoise(left, leftPrev);
  if (right && rightPrev) {
    // An error known by now already conceals the right channel too; only one first found in the
    // right makes the left start over.
    const bool wasClear = !h.frameError;
    SbrDecodeEnvelope(h, *right, *rightPrev, leftPrev);
    DecodeNoise(*right, *rightPrev);
    if (wasClear && h.frameError) {
      // the whole pair is concealed: the left channel starts again from its previous frame,
      // noise floor included
      leftPrev = leftBefore;
      SbrDecodeEnvelope(h, left, leftPrev, *rightPrev);
      DecodeNoise(left, leftPrev);
    }
    if (left.coupling != 0) {
      // level and balance into left and right energies (4.6.18.3.5)
      const float balanceScale = 1.0f / (4096.0f * static_cast<float>(right->envelopeScale));
      for (int i = 0; i < left.numEnvValues; ++i) {
        const float e = left.env[i];
        const float pan = right->env[i] * balanceScale;
        left.env[i] = 2.0f * e * pan / (1.0f + pan);
        right->env[i] = 2.0f * e / (1.0f + pan);
      }
      const int nQ = left.nQ < 5 ? left.nQ : 5;
      for (int q = 0; q < left.numNoise; ++q) {
        for (int b = 0; b < nQ; ++b) {
          const float t = std::exp2(6.0f - left.noise[q][b]);
          const float u = std::exp2(right->noise[q][b] - 12.0f);
          left.noise[q][b] = 2.0f * t * u / (1.0f + u);
          right->noise[q][b] = 2.0f * t / (1.0f + u);
        }
      }
    }
    rightPrev->coupling = right->coupling;
    rightPrev->ampRes = right->ampRes;
    right->prevLastBorder = right->tE[right->numEnv];
  }
  leftPrev.coupling = left.coupling;
  leftPrev.ampRes = left.ampRes;
  left.prevLastBorder = left.tE[left.numEnv];
  // Set last, since both channels' envelope decoding reads the previous frame's flag.
  h.prevFrameError = h.frameError;
}

}  // namespace aacdec
