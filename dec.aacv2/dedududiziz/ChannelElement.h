// The element objects of the decoder core: SingleChannelElement (SCE and LFE) and
// ChannelPairElement (CPE). Each owns what outlives a frame (overlap, predictors, noise state,
// the SBR payload) and builds its channel streams per frame in its own work area.
#pragma once

#include <cstdint>
#include <memory>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/ChannelStream.h"
#include "dec.aacv2/dedududiziz/Concealment.h"
#include "dec.aacv2/dedududiziz/Crc.h"
#include "dec.aacv2/dedududiziz/IcsInfo.h"
#include "dec.aacv2/dedududiziz/SbrDecoder.h"
#include "dec.aacv2/dedududiziz/StereoTools.h"

namespace aacdec {

struct StreamState;

class ChannelElement {
public:
  ChannelElement(BitReader* reader, bool pns, bool concealment, int channels);
  virtual ~ChannelElement();
  ChannelElement(const ChannelElement&) = delete;
  ChannelElement& operator=(const ChannelElement&) = delete;

  virtual int32_t Parse(const StreamState& state, CrcEngine* crc) = 0;
  // `planes` null: decoded without output; else planes[0] and planes[1] take the element's
  // first and second channel (2048 samples each; the second also for a mono element, whose
  // SBR step may make it stereo).
  virtual void Render(float* const* planes) = 0;
  virtual void RenderLost(const StreamState& state, float* const* planes) = 0;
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
  // The element's SBR step after its core output (ElementApplySbr): creates the SBR decoder
  // on the element's first frame with SBR, then replaces the core samples in `planes` by the
  // SBR output and sets the program's output rate and frame length.
  void ApplySbr(float* const* planes, StreamState& state, const SbrConfig& config);
  // The samples per channel the element's SBR decoder writes, 0 without one.
  int32_t SbrOutputFrameLength() const;
  // Whether a payload of this element has carried parametric stereo.
  bool PsFound() const { return sbrDecoder_ && SbrDecPsActive(*sbrDecoder_); }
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
  SbrDecoder* sbrDecoder_ = nullptr;  // made on the first frame with SBR, owned
  bool concealment_;
  bool pns_;
};

class SingleChannelElement final : public ChannelElement {
public:
  SingleChannelElement(BitReader* reader, bool pns, bool concealment);
  int32_t Parse(const StreamState& state, CrcEngine* crc) override;
  void Render(float* const* planes) override;
  void RenderLost(const StreamState& state, float* const* planes) override;

private:
  IcsInfo ics_;
  ChannelStream* current_stream_ = nullptr;
  OverlapBuffer overlap_;
  std::unique_ptr<PredictorState> predictor_;  // made on the first Main-profile frame
  std::unique_ptr<Concealment> conceal_;       // only with concealment on
  StreamWorkArea work_;
};

class ChannelPairElement final : public ChannelElement {
public:
  ChannelPairElement(BitReader* reader, bool pns, bool concealment);
  int32_t Parse(const StreamState& state, CrcEngine* crc) override;
  void Render(float* const* planes) override;
  void RenderLost(const StreamState& state, float* const* planes) override;

private:
  int32_t common_window_ = 0;
  IcsInfo ics_[2];
  ChannelStream* current_stream_[2] = {nullptr, nullptr};
  OverlapBuffer overlap_[2];
  std::unique_ptr<PredictorState> predictor_[2];  // made on the first Main-profile frame
  std::unique_ptr<Concealment> conceal_[2];       // only with concealment on
  MsInfo ms_;
  StreamWorkArea work_[2];
};

}  // namespace aacdec
