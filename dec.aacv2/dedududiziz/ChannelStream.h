// ChannelStream: one channel of one frame (individual_channel_stream() after global_gain and
// ics_info), decoded into float spectra; LongBlockStream for one 1024-line window,
// ShortBlockStream for eight 128-line windows. Also the per-stream tool records.
#pragma once

#include <cstdint>
#include <variant>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"
#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec {

// Spectral values are kept below this magnitude so that crafted scalefactors, intensity
// positions, noise energies or TNS filters cannot drive the output to infinity or NaN.
constexpr float kSpectrumLimit = 1.15292150e18f;  // 2^60

inline float ClampSpectral(float v) {
  // written so that NaN becomes 0
  if (v >= -kSpectrumLimit && v <= kSpectrumLimit) return v;
  if (v > kSpectrumLimit) return kSpectrumLimit;
  if (v < -kSpectrumLimit) return -kSpectrumLimit;
  return 0.0f;
}

struct PulseData {
  int32_t present;
  int32_t number_pulse;
  int32_t pulse_start_sfb;
  int32_t offset[4];
  int32_t amplitude[4];
};

struct TnsFilter {
  int32_t bottom;
  int32_t top;
  int32_t direction;
  int32_t coef_res;  // coef_res + 3
  int32_t order;
  int32_t coefficient[32];
};

struct TnsData {
  int32_t present;
  int32_t n_filt[8];
  TnsFilter filter[8][3];
};

constexpr int32_t kNoNoise = INT32_MIN;

struct NoiseData {
  int32_t energy[8][64];  // kNoNoise where no noise band is; meaningful once firstBand is set
  int32_t running;
  bool firstBand;
};

// The element's PNS state that survives frames.
struct NoiseState {
  uint8_t correlated[8][64] = {};
  uint16_t seeds[8][64] = {};
  uint16_t generator = 0;
  uint16_t frameCounter = 0;
};

struct OverlapBuffer {
  int32_t previousShape = 0;
  alignas(16) float overlap[1024] = {};
};

class ChannelStream {
public:
  explicit ChannelStream(IcsInfo* ics, int sectionBits);
  virtual ~ChannelStream() = default;

  virtual void ApplyTools(NoiseState& noiseState, int channel);
  virtual void Synthesize(OverlapBuffer& overlap, float* output, int stride) = 0;
  virtual void FlushOverlap(OverlapBuffer& overlap, float* output, int stride);
  virtual int32_t ReadSectionData(BitReader& br);
  virtual int32_t ReadScaleFactorData(BitReader& br, int32_t globalGain);
  virtual int32_t ReadSpectralData(BitReader& br) = 0;
  virtual float* GetSpectrum(int window) = 0;
  virtual int32_t* GetCodebooks(int group) = 0;
  virtual int32_t* GetScaleFactors(int group) = 0;

  int32_t ReadIcs(BitReader& br, int32_t globalGain);

  IcsInfo* ics;
  PulseData pulse;
  TnsData tns;
  NoiseData noise;
  bool pnsSwitch = true;
  int32_t sectionBits;
  const float* longWindows[2];
  const float* shortWindows[2];
};

class LongBlockStream final : public ChannelStream {
public:
  explicit LongBlockStream(IcsInfo* ics);
  void Synthesize(OverlapBuffer& overlap, float* output, int stride) override;
  int32_t ReadSpectralData(BitReader& br) override;
  float* GetSpectrum(int) override { return spectrum; }
  int32_t* GetCodebooks(int) override { return codebooks; }
  int32_t* GetScaleFactors(int) override { return scalefactors; }

  int32_t codebooks[64];
  int32_t scalefactors[64];
  alignas(16) float spectrum[2048];
};

class ShortBlockStream final : public ChannelStream {
public:
  explicit ShortBlockStream(IcsInfo* ics);
  void Synthesize(OverlapBuffer& overlap, float* output, int stride) override;
  int32_t ReadSpectralData(BitReader& br) override;
  float* GetSpectrum(int window) override { return windows[window & 7]; }
  int32_t* GetCodebooks(int group) override { return codebooks[group & 7]; }
  int32_t* GetScaleFactors(int group) override { return scalefactors[group & 7]; }

  int32_t codebooks[8][16] = {};
  int32_t scalefactors[8][16] = {};
  alignas(16) float windows[8][256];
};

// The channel stream of one channel, built in place each frame.
using StreamWorkArea = std::variant<std::monostate, LongBlockStream, ShortBlockStream>;

// Huffman decoding with the generated multi-level tables.
struct HuffTable;
int32_t HuffDecode(BitReader& br, const HuffTable& table);
float InvQuant(int32_t q);
// 2^(s/4) for a stored scalefactor value s, with the exponent bounded.
float ScaleGainOutsideTable(int32_t s);
inline float ScaleGain(int32_t s) { return s >= 0 && s < 128 ? kScaleTable[s] : ScaleGainOutsideTable(s); }

}  // namespace aacdec
