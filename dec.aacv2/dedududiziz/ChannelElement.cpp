// Element objects: parsing of SCE/LFE and CPE bodies, the per-channel order of the AAC tools,
// lost-frame output, and the SBR fill payloads they take.
#include "dec.aacv2/dedududiziz/ChannelElement.h"

#include <cmath>
#include <cstring>
#include <new>

#include "dec.aacv2/dedududiziz/ChannelMapping.h"
#include "dec.aacv2/dedududiziz/DecoderCore.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

// The reader is borrowed, not owned, and both channel counts start at the core's. The calls for
// one frame build on each other: Parse empties the payload slot, TakeExtension fills it,
// CloseFrame settles it, and ApplySbr uses it once Render has written the core samples.
ChannelElement::ChannelElement(BitReader* reader, bool pns, bool concealment, int channels)
    : br_(reader), outputChannels_(channels), coreChannels_(channels), concealment_(concealment), pns_(pns) {}

// Stores at most one payload per frame; a refused one leaves the reader where it was. The first
// byte gets 4 bits and the others 8, so a count of 3 reads 4 + 8 + 8 = 20 bits. payloadTaken_
// reflects the latest call alone, which is why CloseFrame looks at storedCount as well.
bool ChannelElement::TakeExtension(int32_t type, int32_t count) {
  const bool take = (type == 13 || type == 14) && count >= 1 && count < 1024 && current_.storedCount == 0;
  if (take) {
    current_.type = type;
    current_.byteCount = count;
    current_.bytes[0] = static_cast<uint8_t>(br_->read(4));
    for (int32_t i = 1; i < count; ++i) current_.bytes[i] = static_cast<uint8_t>(br_->read(8));
    current_.storedCount = 1;
    current_.kind = coreChannels_ == 1 ? 0 : 2;
  }
  payloadTaken_ = take;
  return take;
}

// When SBR is expected but no payload came, an empty one (byteCount 0) is stored in its place.
// payloadTaken_ then becomes true even so, which lets ApplySbr create its decoder on a frame
// without SBR data.
void ChannelElement::CloseFrame(bool sbrExpected) {
  if (sbrExpected && !payloadTaken_ && current_.storedCount == 0) {
    current_.type = 13;
    current_.byteCount = 0;
    current_.kind = coreChannels_ == 1 ? 0 : 2;
    current_.storedCount = 1;
  }
  payloadTaken_ = sbrExpected;
}

ChannelElement::~ChannelElement() { SbrDecDestroy(sbrDecoder_); }

// With concealment the pass works on the payload copied at the end of the previous call, so frame
// 2 is processed with the payload of frame 1, and the first pass sees the byteCount of 0 set at
// creation.
void ChannelElement::ApplySbr(float* const* planes, StreamState& state, const SbrConfig& config) {
  // 1. creation is tried once per element
  if (!sbrStarted_) {
    if (payloadTaken_) sbrDecoder_ = SbrDecCreate(RateOfIndex(state.samplingIndex), state.coreFrameLength, config);
    working_.byteCount = 0;
    // Set whether or not a decoder was made, so later calls never try again; without one the
    // element stays on its core output.
    sbrStarted_ = true;
  }
  auto takeStored = [this] {
    working_.type = current_.type;
    working_.byteCount = current_.byteCount;
    working_.storedCount = current_.storedCount;
    working_.kind = current_.kind;
    if (current_.byteCount > 0) std::memcpy(working_.bytes, current_.bytes, static_cast<size_t>(current_.byteCount));
  };
  // 2. with concealment the core output is a frame late, and so is the payload
  if (!concealment_) takeStored();
  // 3. the SBR pass, and the element's output channels and rate from it (the core's without SBR)
  if (sbrDecoder_) {
    SbrConfigSetPsUpmix(sbrDecoder_->config, static_cast<int32_t>(config.words[15]));
    SbrDecApply(*sbrDecoder_, working_, planes);
    outputChannels_ = SbrDecOutputChannels(*sbrDecoder_, coreChannels_);
    rateFactor_ = SbrDecRateRatio(*sbrDecoder_);
    AacDecProgramInfo& p = state.program();
    // Both values are scaled from the core's figures, not from the previous output figures, so
    // repeated calls do not compound: a ratio of 2 gives 2048 from a core length of 1024 every
    // time.
    p.sampleRate = static_cast<int32_t>(std::lround(rateFactor_ * static_cast<float>(p.coreSampleRate)));
    p.frameSize = static_cast<int32_t>(std::lround(rateFactor_ * static_cast<float>(state.coreFrameLength)));
  } else {
    outputChannels_ = coreChannels_;
    rateFactor_ = 1.0f;
  }
  // 4. with concealment, the payload is taken after the pass, for the next frame
  if (concealment_) takeStored();
}

int32_t ChannelElement::SbrOutputFrameLength() const {
  return sbrDecoder_ ? sbrDecoder_->slots[0].channel->outputFrameLength : 0;
}

int32_t ChannelElement::ReadChannelStream(IcsInfo& ics, StreamWorkArea& area, ChannelStream*& current) {
  globalGain_ = static_cast<int32_t>(br_->read(8));
  // In a pair with a common window the ICS data has been read already and is valid for both
  // channels, so only the global gain precedes the stream here.
  if (!ics.valid) {
    int32_t rc = ics.read(*br_);
    if (rc) return rc;
  }
  // The stream is built inside the area and keeps a pointer to ics. Any later emplace on the area
  // destroys it and leaves `current` dangling, so the two must be dropped together.
  if (ics.isShort())
    current = &area.emplace<ShortBlockStream>(&ics);
  else
    current = &area.emplace<LongBlockStream>(&ics);
  current->pnsSwitch = pns_;
  return current->ReadIcs(*br_, globalGain_);
}

// ---- single channel ----

namespace {

// A record that cannot be made leaves its channel without concealment.
std::unique_ptr<Concealment> MakeConcealment(bool on) {
  std::unique_ptr<Concealment> c(on ? new (std::nothrow) Concealment() : nullptr);
  if (c) ConcealReset(*c);
  return c;
}

// One channel of a lost frame: the concealed stream, or the overlap tail and then silence.
void RenderLostChannel(Concealment* conceal, IcsInfo& ics, StreamWorkArea& area, OverlapBuffer& overlap,
                       float* output) {
  if (conceal) {
    ChannelStream* stream = ConcealLostFrame(*conceal, ics, area);
    // Without an output the concealment record still moves on by a frame, but the overlap buffer
    // stays as it is.
    if (output) stream->Synthesize(overlap, output, 1);
  } else {
    LongBlockStream& stream = area.emplace<LongBlockStream>(&ics);
    if (output) stream.FlushOverlap(overlap, output, 1);
  }
  area.emplace<std::monostate>();
}

}  // namespace

SingleChannelElement::SingleChannelElement(BitReader* reader, bool pns, bool concealment)
    : ChannelElement(reader, pns, concealment, 1), conceal_(MakeConcealment(concealment)) {}

int32_t SingleChannelElement::Parse(const StreamState& state, CrcEngine* crc) {
  CrcRegion region;
  if (crc) region = crc->Open(*br_, 192);
  elementInstanceTag_ = static_cast<int32_t>(br_->read(4));
  ics_.reset(state.samplingIndex, state.program().objectType);
  // Reopens the slot for this frame's payload; TakeExtension refuses everything while storedCount
  // is not 0.
  current_.storedCount = 0;
  current_stream_ = nullptr;
  int32_t rc = ReadChannelStream(ics_, work_, current_stream_);
  if (rc) return rc;
  // Done while parsing, where a failed allocation can still be reported; Render dereferences the
  // predictor without a check.
  if (ics_.isMainProfile() && !EnsurePredictor(predictor_)) {
    current_stream_ = nullptr;
    return kErrNoMemory;
  }
  if (crc) {
    // The region was opened before the tag was read, so the tag lies inside it. An element that
    // fails to parse returns earlier and feeds nothing to the CRC.
    crc->Close(region, *br_, 192);
    crc->Feed(*br_, region);
  }
  return kOk;
}

void SingleChannelElement::Render(float* const* planes) {
  if (!current_stream_) return;
  if (ics_.isMainProfile()) PredictMain(*predictor_, ics_, *current_stream_);
  current_stream_->ApplyTools(noise_, 0);
  if (planes) {
    // The concealment may hand back a different stream from the one passed in, so synthesis must
    // use the returned pointer.
    if (conceal_) current_stream_ = ConcealGoodFrame(*conceal_, current_stream_, ics_, work_);
    current_stream_->Synthesize(overlap_, planes[0], 1);
  }
  work_.emplace<std::monostate>();
  current_stream_ = nullptr;
}

void SingleChannelElement::RenderLost(const StreamState& state, float* const* planes) {
  ics_.reset(state.samplingIndex, state.program().objectType);
  RenderLostChannel(conceal_.get(), ics_, work_, overlap_, planes ? planes[0] : nullptr);
  current_stream_ = nullptr;
}

// ---- channel pair ----

ChannelPairElement::ChannelPairElement(BitReader* reader, bool pns, bool concealment)
    : ChannelElement(reader, pns, concealment, 2),
      conceal_{MakeConcealment(concealment), MakeConcealment(concealment)} {}

int32_t ChannelPairElement::Parse(const StreamState& state, CrcEngine* crc) {
  CrcRegion regionA, regionB;
  if (crc) regionA = crc->Open(*br_, 192);
  elementInstanceTag_ = static_cast<int32_t>(br_->read(4));
  ics_[0].reset(state.samplingIndex, state.program().objectType);
  ics_[1].reset(state.samplingIndex, state.program().objectType);
  current_.storedCount = 0;
  current_stream_[0] = current_stream_[1] = nullptr;
  common_window_ = static_cast<int32_t>(br_->read1());
  int32_t rc;
  if (common_window_) {
    rc = ics_[0].read(*br_);
    if (rc) return rc;
    // The copy makes both channels' ICS data valid, so neither ReadChannelStream call below reads
    // it again. Without a common window ms_ keeps an older mask, and Render has to go by
    // common_window_.
    ics_[1] = ics_[0];
    rc = ReadMsMask(ms_, ics_[0], *br_);
    if (rc) return rc;
  }
  rc = ReadChannelStream(ics_[0], work_[0], current_stream_[0]);
  if (rc) return rc;
  if (crc) regionB = crc->Open(*br_, 128);
  rc = ReadChannelStream(ics_[1], work_[1], current_stream_[1]);
  // Both ICS records were reset with the same object type, so testing the first one covers the
  // pair.
  if (rc == kOk && ics_[0].isMainProfile() && (!EnsurePredictor(predictor_[0]) || !EnsurePredictor(predictor_[1])))
    rc = kErrNoMemory;
  // A fault in the second channel drops the first one too, since Render works only on a complete
  // pair.
  if (rc) {
    current_stream_[0] = current_stream_[1] = nullptr;
    return rc;
  }
  if (crc) {
    crc->Close(regionA, *br_, 192);
    crc->Close(regionB, *br_, 128);
    // A CRC depends on the order of its input, so the region opened at the tag goes in before the
    // one opened at the second channel.
    crc->Feed(*br_, regionA);
    crc->Feed(*br_, regionB);
  }
  return kOk;
}

void ChannelPairElement::Render(float* const* planes) {
  ChannelStream* left = current_stream_[0];
  ChannelStream* right = current_stream_[1];
  if (!left || !right) return;
  const bool pnsInUse = pns_ && (left->noise.firstBand || right->noise.firstBand);
  if (common_window_) {
    if (pnsInUse) {
      for (int g = 0; g < ics_[0].num_window_groups; ++g)
        for (int b = 0; b < ics_[0].max_sfb; ++b) {
          // The mask bit is saved as the noise correlation flag before it is cleared. Clearing it
          // keeps ApplyMsStereo away from bands that are noise in both channels; a band with noise
          // in just one channel keeps its bit.
          noise_.correlated[g][b] = ms_.ms_used[g][b];
          if (ms_.ms_used[g][b] && left->noise.firstBand && right->noise.firstBand &&
              left->noise.energy[g][b] != kNoNoise && right->noise.energy[g][b] != kNoNoise)
            ms_.ms_used[g][b] = 0;
        }
    }
    ApplyMsStereo(ms_, ics_[0], *left, *right);
  } else if (pnsInUse) {
    // noise_ outlives the frame, so flags from an earlier common-window frame would otherwise
    // still mark bands as correlated.
    std::memset(noise_.correlated, 0, sizeof(noise_.correlated));
  }
  if (ics_[0].isMainProfile()) PredictMain(*predictor_[0], ics_[0], *left);
  // Intensity stereo derives right-channel bands from the left spectrum, so it has to follow the
  // left channel's prediction and come before ApplyTools changes the left channel.
  ApplyIntensityStereo(ms_, ics_[0], *left, *right, common_window_);
  if (ics_[1].isMainProfile()) PredictMain(*predictor_[1], ics_[1], *right);
  for (int c = 0; c < 2; ++c) {
    current_stream_[c]->ApplyTools(noise_, c);
    if (planes) {
      if (conceal_[c]) current_stream_[c] = ConcealGoodFrame(*conceal_[c], current_stream_[c], ics_[c], work_[c]);
      current_stream_[c]->Synthesize(overlap_[c], planes[c], 1);
    }
  }
  // The streams live in the work areas, so the pointers are cleared along with them; a second
  // Render without a new Parse then returns at once.
  work_[0].emplace<std::monostate>();
  work_[1].emplace<std::monostate>();
  current_stream_[0] = current_stream_[1] = nullptr;
}

void ChannelPairElement::RenderLost(const StreamState& state, float* const* planes) {
  for (int c = 0; c < 2; ++c) {
    ics_[c].reset(state.samplingIndex, state.program().objectType);
    RenderLostChannel(conceal_[c].get(), ics_[c], work_[c], overlap_[c], planes ? planes[c] : nullptr);
    current_stream_[c] = nullptr;
  }
}

}  // namespace aacdec
