// DecoderCore: turns one raw data block into one frame of interleaved float samples; the
// stream state it keeps; the element loop, the SBR decision, rendering, mapping and status.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/ChannelElement.h"
#include "dec.aacv2/dedududiziz/ChannelMapping.h"
#include "dec.aacv2/dedududiziz/Crc.h"
#include "dec.aacv2/dedududiziz/OutputLimiter.h"
#include "dec.aacv2/dedududiziz/StreamConfig.h"
#include "dec.aacv2/dedududiziz/aacdec.h"

namespace aacdec {

class InputBuffer;

// The per-stream record: a head, the image of AacDecStreamInfo and a tail.
struct StreamState {
  int32_t reserved = 8;
  int32_t samplingIndex = 0;
  int32_t channelConfiguration = 0;
  int32_t frameChannels = 0;
  int32_t coreFrameLength = 1024;
  int32_t coreSampleRate = 0;
  int32_t mpegVersion = 0;  // 1 MPEG-2, 2 MPEG-4, 0 unknown
  int32_t configKind = 0;
  int32_t latmInBand = 0;
  int32_t unused = 0;
  int32_t fullBandwidthChannels = 0;
  int32_t programIndex = 0;
  AacDecStreamInfo info{};
  int32_t returnStatus = 0;
  int32_t downmixSelection = 0;
  int32_t downmixMatrix = 0;

  AacDecProgramInfo& program() { return info.programs[info.currentProgram & 15]; }
  const AacDecProgramInfo& program() const { return info.programs[info.currentProgram & 15]; }
};

struct DataStreamReader {
  int32_t lastTag = -1;
  uint8_t* buffer = nullptr;
  AacDecAncillary* sink = nullptr;
};

enum ElementId : int32_t {
  ID_SCE = 0,
  ID_CPE = 1,
  ID_CCE = 2,
  ID_LFE = 3,
  ID_DSE = 4,
  ID_PCE = 5,
  ID_FIL = 6,
  ID_END = 7
};

// Samples a channel plane of the frame holds: an SBR frame; and the most channels a frame
// can have (a program configuration lists at most 15 pairs each in front, at the side and at
// the back, and 3 LFE channels).
constexpr int kPlaneSamples = 2048;
constexpr int kMaxFrameChannels = 93;

struct DecoderCore {
  std::vector<std::unique_ptr<SingleChannelElement>> sce;
  std::vector<std::unique_ptr<ChannelPairElement>> cpe;
  std::vector<std::unique_ptr<SingleChannelElement>> lfe;
  int32_t channels = 0;
  int32_t channelsPlusLfe = 0;

  int32_t renderedSce = 0, renderedCpe = 0, renderedLfe = 0;
  struct RenderEntry {
    int32_t id;
    int32_t tag;
  } renderList[129] = {};
  int32_t renderCount = 0;

  ProgramConfigRecord pces[16];
  ProgramConfigRecord currentPce;
  AdifHeaderRecord adif;
  int32_t currentProgram = 0;

  DataStreamReader dse;
  MuxConfigStore mux;
  std::unique_ptr<MuxConfigStore> muxScratch;  // where in-band StreamMuxConfigs are read first
  int32_t framesDecoded = 0;

  int32_t latmPreviousFullness = -1;
  int64_t latmAccumulatedBits = 0;
  int32_t latmFrameCount = 0;

  SbrConfig sbrConfig{};
  ChannelMap channelMap;

  bool limiterOn = false;
  bool concealment = false;
  bool implicitSbr = false;
  bool sbrLowPower = false;
  int32_t sbrDownsampleRate = 0;
  int32_t downmix = 0;
  int32_t downmixMatrix = 0;

  int32_t sbrMode = -1;
  int32_t psMode = -1;
  bool sbrActive = false;

  std::unique_ptr<OutputLimiter> limiter;
  int32_t limiterBlock = AACDEC_LIMITER_DELAY;
  bool delayedBad = false;  // with concealment: whether the frame held back was lost
  int32_t flushStage = 0;   // end of stream: 1 the held frame put out, 2 the limiter's delay too

  int32_t bytesPerSample = 2;
  AacDecOutput* output = nullptr;
  bool hasOutputBuffer = false;
  bool directOutput = false;  // the caller's float buffer is the decode target
  // What the frame's samples are multiplied by as they are interleaved into the target (the
  // float output's full scale, where nothing after the interleave needs the 16-bit scale), and
  // whether this call's samples were (then the caller does not scale them again).
  float outputGain = 1.0f;
  bool outputScaled = false;
  // The caller's 16-bit buffer and its size in bytes, where the frame's samples may be
  // converted into it as they are interleaved (null: they go to the float target), and whether
  // this call's were.
  uint8_t* pcm16Target = nullptr;
  int64_t pcm16Capacity = 0;
  bool outputConverted = false;
  int64_t targetSamples = 0;  // the floats the decode target holds
  std::vector<float> planes;  // the frame's channels before interleaving, kPlaneSamples each

  DecoderCore();
};

int32_t MakeElementObjects(DecoderCore& core, BitReader* reader, int32_t channels, int32_t lfeElements, bool pnsAllowed,
                           bool concealment);
void SetAncillarySink(DecoderCore& core, uint8_t* buffer, AacDecAncillary* descriptor);
void ReadDataStreamElement(DecoderCore& core, BitReader& br, CrcEngine* crc);
// Decodes one raw data block. output may be null (decode without writing).
int32_t DecodeRawDataBlock(DecoderCore& core, float* output, StreamState& state, AacDecStreamInfo& visible,
                           BitReader& br, CrcEngine* crc, InputBuffer& input);
// At the end of the stream: puts out what the concealment delay and the limiter still hold,
// one piece per call (samplesPerChannel per channel at the program's output channels), then
// the end of stream.
int32_t FlushDecoder(DecoderCore& core, float* output, StreamState& state, AacDecStreamInfo& visible,
                     int32_t& samplesPerChannel);
// The bytes one frame of the current program needs in the caller's buffer.
int32_t FrameOutputBytes(const DecoderCore& core, const StreamState& state);

}  // namespace aacdec
