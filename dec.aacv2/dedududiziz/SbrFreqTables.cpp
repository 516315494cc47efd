// SBR frequency band tables (ISO/IEC 14496-3 4.6.18.3.2): master table from start and stop
// frequency, derived high/low/noise tables, the patch construction of the HF generator
// (4.6.18.6.3) and the limiter band table (4.6.18.3.2.3). Integer arithmetic, with the
// logarithms and powers in double precision.
#include "dec.aacv2/dedududiziz/SbrFreqTables.h"

#include <algorithm>
#include <cmath>

#include "dec.aacv2/dedududiziz/SbrHfGen.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

namespace {

const ErrorRecord* const kFailed = &kGenericError;

// x + 0.5 truncated toward zero, for positive x
int32_t Nint(double x) { return static_cast<int32_t>(x + 0.5); }

// bs_start_freq offsets by SBR rate (4.6.18.3.2.1, Table 4.82)
const int8_t* StartOffsets(int32_t fs) {
  static const int8_t k16[16] = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
  static const int8_t k22[16] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13};
  static const int8_t k24[16] = {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16};
  static const int8_t k32[16] = {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16};
  static const int8_t k48[16] = {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20};
  static const int8_t k96[16] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24};
  static const int8_t kOther[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33};
  switch (fs) {
    case 16000:
      return k16;
    case 22050:
      return k22;
    case 24000:
      return k24;
    case 32000:
      return k32;
    case 44100:
    case 48000:
    case 64000:
      return k48;
    case 88200:
    case 96000:
      return k96;
    default:
      return kOther;
  }
}

// Band widths of one logarithmic region from a to b, sorted ascending; false for a zero width.
bool LogWidths(int32_t a, int32_t b, int32_t numBands, int32_t* widths) {
  const float ratio = static_cast<float>(b) / static_cast<float>(a);
  int32_t prev = a;
  for (int32_t j = 1; j <= numBands; ++j) {
    const float exponent = static_cast<float>(j) / static_cast<float>(numBands);
    const int32_t border = Nint(a * std::pow(static_cast<double>(ratio), static_cast<double>(exponent)));
    widths[j - 1] = border - prev;
    prev = border;
  }
  std::sort(widths, widths + numBands);
  return widths[0] > 0;
}

const ErrorRecord* BuildMasterTable(SbrFreqTables& t, const SbrHeader& h, int32_t k0, int32_t k2) {
  int32_t widths[64];
  int32_t n = 0;
  if (h.freqScale == 0) {
    int32_t dk, numBands;
    if (h.alterScale) {
      dk = 2;
      numBands = 2 * Nint((k2 - k0) / 4.0);
    } else {
      dk = 1;
      numBands = 2 * ((k2 - k0) / 2);
    }
    if (numBands < 1 || numBands > 48) return kFailed;
    for (int32_t i = 0; i < numBands; ++i) widths[i] = dk;
    int32_t diff = (k2 - k0) - numBands * dk;
    if (diff != 0) {
      const int32_t incr = diff > 0 ? -1 : 1;
      int32_t k = diff > 0 ? numBands - 1 : 0;
      while (diff != 0 && k >= 0 && k < numBands) {
        widths[k] -= incr;
        k += incr;
        diff += incr;
      }
    }
    n = numBands;
  } else {
    static const int32_t kBandsPerOctave[4] = {0, 12, 10, 8};
    const int32_t bands = kBandsPerOctave[h.freqScale & 3];
    const double warp = h.alterScale ? 1.3 : 1.0;
    const bool twoRegions = static_cast<float>(k2) / static_cast<float>(k0) > 2.2449f;
    const int32_t k1 = twoRegions ? 2 * k0 : k2;
    const float r0 = static_cast<float>(k1) / static_cast<float>(k0);
    const int32_t numBands0 = 2 * Nint(bands * std::log(static_cast<double>(r0)) / (2.0 * std::log(2.0)));
    if (numBands0 <= 0 || numBands0 > 48) return kFailed;
    if (!LogWidths(k0, k1, numBands0, widths)) return kFailed;
    n = numBands0;
    if (twoRegions) {
      const float r1 = static_cast<float>(k2) / static_cast<float>(k1);
      const int32_t numBands1 = 2 * Nint(bands * std::log(static_cast<double>(r1)) / (2.0 * std::log(2.0) * warp));
      if (numBands1 <= 0 || numBands0 + numBands1 > 48) return kFailed;
      int32_t* w1 = widths + numBands0;
      if (!LogWidths(k1, k2, numBands1, w1)) return kFailed;
      if (w1[0] < widths[numBands0 - 1]) {
        const int32_t change = std::min(widths[numBands0 - 1] - w1[0], (w1[numBands1 - 1] - w1[0]) / 2);
        w1[0] += change;
        w1[numBands1 - 1] -= change;
        std::sort(w1, w1 + numBands1);
      }
      n += numBands1;
    }
  }
  if (n < 1) return kFailed;
  t.fMaster[0] = static_cast<uint8_t>(k0);
  int32_t sum = k0;
  for (int32_t i = 0; i < n; ++i) {
    sum += widths[i];
    if (widths[i] < 0 || sum > 255) return kFailed;
    t.fMaster[i + 1] = static_cast<uint8_t>(sum);
  }
  t.nMaster = n;
  return nullptr;
}

}  // namespace

const ErrorRecord* SbrDeriveTables(SbrFreqTables& t, SbrHeader& h, int32_t Q, int32_t fs) {
  if (fs <= 0) return kFailed;
  // 1. start channel k0
  const int32_t cStart = fs < 32000 ? 6000 : fs < 64000 ? 8000 : 10000;
  const int32_t startMin = Nint(static_cast<double>(Q) * cStart / fs);
  const int32_t k0 = startMin + StartOffsets(fs)[h.startFreq & 15];
  // 2. stop channel k2
  int32_t k2;
  if (h.stopFreq == 14) {
    k2 = 2 * k0;
  } else if (h.stopFreq == 15) {
    k2 = 3 * k0;
  } else {
    const int32_t cStop = fs < 32000 ? 12000 : fs < 64000 ? 16000 : 20000;
    const int32_t stopMin = Nint(static_cast<double>(Q) * cStop / fs);
    int32_t v[14], d[13];
    for (int k = 0; k <= 13; ++k) v[k] = Nint(stopMin * std::pow(64.0 / stopMin, k / 13.0));
    for (int k = 0; k < 13; ++k) d[k] = v[k + 1] - v[k];
    std::sort(d, d + 13);
    k2 = stopMin;
    for (int k = 0; k < h.stopFreq; ++k) k2 += d[k];
  }
  k2 = std::min(k2, Q);
  // 3. the span the standard allows (4.6.18.3.2.1 requirements)
  const int32_t span = k2 - k0;
  if (span <= 0 || span > 48) return kFailed;
  if (fs == 44100 && span > 35) return kFailed;
  if (fs >= 48000 && span > 32) return kFailed;
  if (k0 < 1) return kFailed;
  // 4. master table
  if (h.masterReset) {
    t.nMaster = 0;
    if (const ErrorRecord* rc = BuildMasterTable(t, h, k0, k2)) return rc;
  }
  if (t.nMaster < 1) return kFailed;
  // 5. the crossover band within the master table, and the table within the QMF bands
  if (h.xoverBand >= t.nMaster || t.fMaster[t.nMaster] > Q) return kFailed;
  // 6. high resolution
  const int32_t oldHigh = t.nHigh;
  t.nHigh = t.nMaster - h.xoverBand;
  for (int32_t k = 0; k <= t.nHigh; ++k) t.fHigh[k] = t.fMaster[k + h.xoverBand];
  // 7. low resolution
  if ((t.nHigh & 1) == 0) {
    t.nLow = t.nHigh / 2;
    for (int32_t k = 0; k <= t.nLow; ++k) t.fLow[k] = t.fHigh[2 * k];
  } else {
    t.nLow = (t.nHigh + 1) / 2;
    t.fLow[0] = t.fHigh[0];
    for (int32_t k = 1; k <= t.nLow; ++k) t.fLow[k] = t.fHigh[2 * k - 1];
  }
  if (t.nLow < 1 || t.nLow > 24) return kFailed;
  // 8. the first and last SBR bands kx and k2 from the low table, and the span M between them
  t.kx = t.fLow[0];
  t.k2 = t.fLow[t.nLow];
  if (t.kx > Q / 2 || t.kx >= t.k2) return kFailed;
  t.M = t.k2 - t.kx;
  t.noiseIndex = 0;
  // 9. noise floor bands
  int32_t nQ = 1;
  if (h.noiseBands > 0)
    nQ = std::max(1, Nint(h.noiseBands * std::log2(static_cast<double>(t.k2) / static_cast<double>(t.kx))));
  if (nQ >= 6) return kFailed;
  t.nQ = nQ;
  h.numNoiseBands = nQ;
  int32_t i = 0;
  t.fNoise[0] = t.fLow[0];
  for (int32_t k = 1; k <= nQ; ++k) {
    i += (t.nLow - i) / (nQ + 1 - k);
    t.fNoise[k] = t.fLow[i];
  }
  // 10. the previous frame's sinusoid flags stay on the top band
  uint8_t old[48];
  std::copy(t.prevSineFlags, t.prevSineFlags + 48, old);
  std::fill(t.prevSineFlags, t.prevSineFlags + 48, uint8_t{0});
  if (oldHigh >= t.nHigh) {
    for (int32_t k = 0; k < t.nHigh; ++k) t.prevSineFlags[k] = old[oldHigh - t.nHigh + k];
  } else {
    for (int32_t k = 0; k < oldHigh; ++k) t.prevSineFlags[t.nHigh - oldHigh + k] = old[k];
  }
  // 11. a reset pending: the next envelope adjustment smooths from its own gains
  t.resetPending = 1;
  return nullptr;
}

const ErrorRecord* SbrBuildPatches(SbrHfGenerator& gen, const SbrFreqTables& t, int32_t fs, int32_t Q) {
  const int32_t k0 = t.fMaster[0], kx = t.kx, k2 = t.k2;
  int32_t lsb = gen.sourceFloor;
  if (k0 - lsb < 4) return kFailed;
  if (lsb < 2) lsb = 1;
  // 2. the goal band of the first patches, moved up to a master border
  int32_t goal = Nint(2.0 * Q * 16000.0 / fs);
  if (goal <= k0) {
    goal = k0;
  } else if (goal >= k2) {
    goal = k2;
  } else {
    int32_t i = 0;
    while (i < t.nMaster && t.fMaster[i] < goal) ++i;
    goal = t.fMaster[i];
  }
  // 3. patch after patch from kx up to k2, each lowband copied up by an even shift
  int32_t target = kx;
  int32_t sourceStart = lsb + (kx - k0);
  int32_t count = 0;
  while (target < k2) {
    if (count == 7) return kFailed;
    int32_t bands = goal - target;
    if (k0 - sourceStart <= bands) {
      const int32_t aim = ((target - sourceStart) & ~1) + k0;
      int32_t border = k0;
      if (aim >= k2) {
        border = k2;
      } else {
        for (int32_t i = 0; i <= t.nMaster; ++i)
          if (t.fMaster[i] <= aim) border = t.fMaster[i];
      }
      bands = border - target;
    }
    const int32_t shift = ((target - k0) + 1 + bands) & ~1;
    if (bands > 0) {
      SbrPatch& p = gen.patches[count++];
      p.targetStart = target;
      p.sourceStart = target - shift;
      p.sourceEnd = p.sourceStart + bands;
      p.shift = shift;
      p.bands = bands;
      target += bands;
    } else if (goal == k2) {
      return kFailed;  // no band can be supplied any more
    }
    if (goal - target < 3) goal = k2;
    sourceStart = lsb;
  }
  // 4. a last patch of fewer than three bands is dropped when others remain
  if (count >= 2 && gen.patches[count - 1].bands < 3) --count;
  if (count < 1 || count > 6) return kFailed;
  gen.numPatches = count;
  // 5. the LPC band range and the highest target end over all patches, every source in the lowband
  gen.lpcStart = 64;
  gen.lpcEnd = 0;
  gen.targetEnd = 0;
  for (int32_t i = 0; i < count; ++i) {
    const SbrPatch& p = gen.patches[i];
    if (p.sourceStart < 0 || p.sourceEnd > k0) return kFailed;
    gen.lpcStart = std::min(gen.lpcStart, p.sourceStart);
    gen.lpcEnd = std::max(gen.lpcEnd, p.sourceEnd);
    gen.targetEnd = std::max(gen.targetEnd, p.targetStart + p.bands);
  }
  // 6. the noise-floor borders, to map each target band to its noise band
  gen.nQ = t.nQ;
  for (int32_t k = 1; k <= t.nQ; ++k) gen.noiseBorders[k - 1] = t.fNoise[k];
  return nullptr;
}

const ErrorRecord* SbrBuildLimiterTable(SbrFreqTables& t, const SbrHfGenerator& gen, int32_t limiterBands) {
  const int32_t kx = t.kx;
  if (limiterBands == 0) {
    t.fLimiter[0] = 0;
    t.fLimiter[1] = static_cast<uint8_t>(t.k2 - kx);
    t.nLimiter = 1;
    return nullptr;
  }
  int32_t b[32];
  int32_t n = 0;
  for (int32_t k = 0; k <= t.nLow; ++k) b[n++] = t.fLow[k] - kx;
  for (int32_t p = 1; p < gen.numPatches; ++p) b[n++] = gen.patches[p].targetStart - kx;
  std::sort(b, b + n);
  int32_t nL = t.nLow + gen.numPatches - 1;
  auto isPatchBorder = [&](int32_t v) {
    if (v == t.k2 - kx) return true;
    for (int32_t p = 0; p < gen.numPatches; ++p)
      if (gen.patches[p].targetStart - kx == v) return true;
    return false;
  };
  static const double kBandsPerOctave[4] = {0.0, 1.2, 2.0, 3.0};
  const double perOctave = kBandsPerOctave[limiterBands & 3];
  const int32_t gone = t.k2;  // sorts after every border that stays
  const int32_t total = nL;
  int32_t p = 0;
  for (int32_t k = 1; k <= total; ++k) {
    const double octaves = std::log2(static_cast<double>(kx + b[k]) / static_cast<double>(kx + b[p]));
    if (octaves * perOctave < 0.49) {
      if (b[k] == b[p]) {
        b[k] = gone;
        --nL;
        continue;
      }
      if (isPatchBorder(b[k])) {
        if (!isPatchBorder(b[p])) {
          b[p] = gone;
          --nL;
        }
        p = k;
        continue;
      }
      b[k] = gone;
      --nL;
      continue;
    }
    p = k;
  }
  std::sort(b, b + total + 1);
  if (nL > 12 || nL < 1) return kFailed;
  for (int32_t k = 0; k <= nL; ++k) t.fLimiter[k] = static_cast<uint8_t>(b[k]);
  t.nLimiter = nL;
  return nullptr;
}

}  // namespace aacdec
