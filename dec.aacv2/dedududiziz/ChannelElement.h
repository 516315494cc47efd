// The element objects of the decoder core: SingleChannelElement (SCE and LFE) and
// ChannelPairElement (CPE). Each owns what outlives a frame (overlap, predictors, noise state,
// the SBR payload) and builds its channel streams per frame in its own work area.
#pragma once

#include <cstdint>
#include <variant>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/Crc.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"
#include "dec.aacv2/dedududiziz/StereoTools.h"

namespace aacdec {

struct StreamState;

// One SBR extension payload as taken from a fill element; decoded by the SBR step.
struct SbrPayload {
  int32_t type = 0;  // 13 EXT_SBR_DATA, 14 EXT_SBR_DATA_CRC
  int32_t byteCount = 0;
  int32_t storedCount = 0;  // 1 when a payload is stored for this frame
  int32_t kind = 0;         // 0 single channel, 2 channel pair
  uint8_t bytes[1024] = {};
};

// The channel stream of one channel, built in place each frame.
using StreamWorkArea = std::variant<std::monostate, LongBlockStream, ShortBlockStream>;

class ChannelElement {
public:
  ChannelElement(BitReader* reader, bool pns, bool concealment, int channels);
  virtual ~ChannelElement() = default;
  ChannelElement(const ChannelElement&) = delete;
  ChannelElement& operator=(const ChannelElement&) = delete;

  virtual int32_t Parse(const StreamState& state, CrcEngine* crc) = 0;
  virtual void Render(float* output, int stride) = 0;
  virtual void RenderLost(const StreamState& state, float* output, int stride) = 0;
  virtual bool TakeExtension(int32_t type, int32_t count);
  virtual void CloseFrame(bool sbrExpected);

  bool payloadTaken() const { return payloadTaken_; }
  int32_t outputChannels() const { return outputChannels_; }
  int32_t coreChannels() const { return coreChannels_; }
  // Drops the SBR payload of a lost frame (only meaningful once an SBR decoder exists).
  void DropPayload() {
    if (sbrDecoder_) current_.byteCount = 0;
  }
  int32_t elementInstanceTag() const { return elementInstanceTag_; }
  const SbrPayload& currentPayload() const { return current_; }
  // The element's SBR step after its output. Until the SBR tools exist it only keeps the
  // channel layout SBR would give: a mono element expected to carry parametric stereo is
  // upmixed to two equal channels; rates stay at the core rate.
  void SbrStep(bool sbrActive, bool psUpmix, float* output, int stride, int frameLength);
  float rateFactor() const { return rateFactor_; }

protected:
  int32_t ReadChannelStream(IcsInfo& ics, StreamWorkArea& area, ChannelStream*& current);

  BitReader* br_;
  int32_t globalGain_ = 0;
  NoiseState noise_;
  int32_t elementInstanceTag_ = 0;
  int32_t outputChannels_;
  int32_t coreChannels_;
  float rateFactor_ = 1.0f;
  bool payloadTaken_ = false;
  bool sbrStarted_ = false;
  SbrPayload current_;
  SbrPayload working_;
  void* sbrDecoder_ = nullptr;  // the SBR step's decoder; none until SBR is built
  bool concealment_;
  bool pns_;
};

class SingleChannelElement final : public ChannelElement {
public:
  SingleChannelElement(BitReader* reader, bool pns, bool concealment);
  int32_t Parse(const StreamState& state, CrcEngine* crc) override;
  void Render(float* output, int stride) override;
  void RenderLost(const StreamState& state, float* output, int stride) override;

private:
  IcsInfo ics_;
  ChannelStream* current_stream_ = nullptr;
  OverlapBuffer overlap_;
  PredictorState predictor_;
  StreamWorkArea work_;
};

class ChannelPairElement final : public ChannelElement {
public:
  ChannelPairElement(BitReader* reader, bool pns, bool concealment);
  int32_t Parse(const StreamState& state, CrcEngine* crc) override;
  void Render(float* output, int stride) override;
  void RenderLost(const StreamState& state, float* output, int stride) override;

private:
  int32_t common_window_ = 0;
  IcsInfo ics_[2];
  ChannelStream* current_stream_[2] = {nullptr, nullptr};
  OverlapBuffer overlap_[2];
  PredictorState predictor_[2];
  MsInfo ms_;
  StreamWorkArea work_[2];
};

}  // namespace aacdec
