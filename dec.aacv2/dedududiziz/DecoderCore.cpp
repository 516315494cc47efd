// The raw data block decoder: element loop, checks against the stream's programs, the SBR
// decision, rendering of good and lost frames, channel mapping, limiter and stream status.
#include "dec.aacv2/dedududiziz/DecoderCore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dec.aacv2/dedududiziz/InputBuffer.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

namespace aacdec {

namespace {

struct FrameElements {
  int32_t found[128][2];
  int32_t foundCount = 0;
  int32_t pceTags[128];
  int32_t pceCount = 0;
  bool startedWithPce = false;
  int32_t sceUsed = 0, cpeUsed = 0, lfeUsed = 0;
  bool sbrSeen = false;
};

void SetStatusAfterFrame(StreamState& state, bool bad) {
  int32_t& status = state.info.status;
  if (bad) {
    if (status != 3) state.returnStatus = status;
    status = 3;
    return;
  }
  switch (status) {
    case 0:
      status = 1;
      break;
    case 1:
      status = 2;
      break;
    case 3:
      status = state.returnStatus;
      break;
    default:
      break;
  }
}

int32_t ReadElements(DecoderCore& core, StreamState& state, BitReader& br, CrcEngine* crc, int64_t frameStart,
                     FrameElements& fe) {
  int elementCount = 0;
  int32_t prevId = -1;
  ChannelElement* prevElement = nullptr;
  bool leading = true;
  for (;;) {
    if (br.bitsLeft() < 3) return kErrNeedInput;  // ran out of data inside the frame
    const int32_t id = static_cast<int32_t>(br.read(3));
    if (++elementCount > 128) return kErrUnsupported;
    if (id == ID_END) break;
    if (leading && id == ID_PCE) {
      const int32_t tag = static_cast<int32_t>(br.peek(4));
      int32_t rc = ReadProgramConfigElement(core.pces[tag], br, crc, frameStart);
      if (rc) return rc;
      if (fe.pceCount == 0 && elementCount == 1) fe.startedWithPce = true;
      fe.pceTags[fe.pceCount++] = tag;
      prevId = id;
      prevElement = nullptr;
      continue;
    }
    leading = false;
    ChannelElement* element = nullptr;
    switch (id) {
      case ID_SCE:
      case ID_LFE: {
        auto& pool = id == ID_SCE ? core.sce : core.lfe;
        int32_t& used = id == ID_SCE ? fe.sceUsed : fe.lfeUsed;
        if (used >= static_cast<int32_t>(pool.size())) return kErrUnsupported;
        const int32_t tag = static_cast<int32_t>(br.peek(4));
        fe.found[fe.foundCount][0] = id;
        fe.found[fe.foundCount][1] = tag;
        ++fe.foundCount;
        element = pool[used].get();
        ++used;
        int32_t rc = element->Parse(state, crc);
        if (rc) return rc;
        state.frameChannels += 1;
        break;
      }
      case ID_CPE: {
        if (fe.cpeUsed >= static_cast<int32_t>(core.cpe.size())) return kErrUnsupported;
        const int32_t tag = static_cast<int32_t>(br.peek(4));
        fe.found[fe.foundCount][0] = id;
        fe.found[fe.foundCount][1] = tag;
        ++fe.foundCount;
        element = core.cpe[fe.cpeUsed].get();
        ++fe.cpeUsed;
        int32_t rc = element->Parse(state, crc);
        if (rc) return rc;
        state.frameChannels += 2;
        break;
      }
      case ID_CCE:
        return kErrUnsupported;
      case ID_DSE:
        ReadDataStreamElement(core, br, crc);
        break;
      case ID_PCE:
        return kErrSyntax;
      case ID_FIL: {
        int32_t count = static_cast<int32_t>(br.read(4));
        if (count == 15) count += static_cast<int32_t>(br.read(8)) - 1;
        if ((prevId == ID_SCE || prevId == ID_CPE) && prevElement) {
          if (count >= 1) {
            if (br.bitsLeft() < static_cast<int64_t>(count) * 8) return kErrNeedInput;
            const int32_t type = static_cast<int32_t>(br.read(4));
            if (!prevElement->TakeExtension(type, count)) {
              br.skip(4);
              br.skip(static_cast<int64_t>(count - 1) * 8);
            }
          }
          if (prevElement->payloadTaken()) fe.sbrSeen = true;
        } else {
          br.skip(static_cast<int64_t>(count) * 8);
        }
        break;
      }
    }
    if (br.overrun()) return kErrNeedInput;
    prevId = id;
    prevElement = (id == ID_SCE || id == ID_CPE) ? element : nullptr;
  }
  return kOk;
}

ChannelElement* ElementOf(DecoderCore& core, int32_t id, int& sceIdx, int& cpeIdx, int& lfeIdx) {
  if (id == ID_SCE) return sceIdx < static_cast<int>(core.sce.size()) ? core.sce[sceIdx++].get() : nullptr;
  if (id == ID_CPE) return cpeIdx < static_cast<int>(core.cpe.size()) ? core.cpe[cpeIdx++].get() : nullptr;
  return lfeIdx < static_cast<int>(core.lfe.size()) ? core.lfe[lfeIdx++].get() : nullptr;
}

bool Belongs(const DecoderCore& core, int32_t id, int32_t tag) {
  if (id == ID_SCE) return ProgramHasSingle(core.currentPce, tag);
  if (id == ID_CPE) return ProgramHasPair(core.currentPce, tag);
  return ProgramHasLfe(core.currentPce, tag);
}

// The samples per channel a frame puts out: an element that owns an SBR decoder writes that
// decoder's frame length whether or not SBR is active in this frame, and one that may make
// its decoder in this frame writes what it would.
int32_t OutputFrameLength(const DecoderCore& core) {
  const bool down = core.sbrConfig.words[14] != 0.0f;
  int32_t length = core.sbrActive && !down ? 2048 : 1024;
  auto visit = [&length](const auto& pool) {
    for (const auto& e : pool) length = std::max(length, e->SbrOutputFrameLength());
  };
  visit(core.sce);
  visit(core.cpe);
  visit(core.lfe);
  return length;
}

}  // namespace

DecoderCore::DecoderCore() : muxScratch(new (std::nothrow) MuxConfigStore) {
  const float initial[15] = {0, 2, 2, 4, 1, 1000.0f, 0, 1.0f, 1.0f, 0, 40, 0.05f, 0, 0, 0};
  for (int i = 0; i < 17; ++i) sbrConfig.words[i] = i < 15 ? initial[i] : 0.0f;
}

int32_t MakeElementObjects(DecoderCore& core, BitReader* reader, int32_t channels, int32_t lfeElements, bool pnsAllowed,
                           bool concealment) {
  core.sce.clear();
  core.cpe.clear();
  core.lfe.clear();
  int32_t rc = kOk;
  for (int i = 0; i < channels && rc == kOk; ++i) {
    std::unique_ptr<SingleChannelElement> e(new (std::nothrow) SingleChannelElement(reader, pnsAllowed, concealment));
    if (!e)
      rc = kErrNoMemory;
    else
      core.sce.push_back(std::move(e));
  }
  for (int i = 0; i < channels / 2 && rc == kOk; ++i) {
    std::unique_ptr<ChannelPairElement> e(new (std::nothrow) ChannelPairElement(reader, pnsAllowed, concealment));
    if (!e)
      rc = kErrNoMemory;
    else
      core.cpe.push_back(std::move(e));
  }
  for (int i = 0; i < lfeElements && rc == kOk; ++i) {
    std::unique_ptr<SingleChannelElement> e(new (std::nothrow) SingleChannelElement(reader, pnsAllowed, concealment));
    if (!e)
      rc = kErrNoMemory;
    else
      core.lfe.push_back(std::move(e));
  }
  core.channels = channels;
  core.channelsPlusLfe = channels + lfeElements;
  core.concealment = concealment;
  core.renderCount = 0;
  core.delayedBad = false;
  core.flushStage = 0;
  return rc;
}

void SetAncillarySink(DecoderCore& core, uint8_t* buffer, AacDecAncillary* descriptor) {
  if (buffer && descriptor) {
    core.dse.buffer = buffer;
    core.dse.sink = descriptor;
    core.dse.lastTag = -1;
    descriptor->written = 0;
    descriptor->dropped = 0;
    descriptor->segmentCount = 0;
  } else {
    core.dse.buffer = nullptr;
    core.dse.sink = nullptr;
  }
}

void ReadDataStreamElement(DecoderCore& core, BitReader& br, CrcEngine* crc) {
  CrcRegion region;
  if (crc) region = crc->Open(br, 0);
  const int32_t tag = static_cast<int32_t>(br.read(4));
  const int32_t align = static_cast<int32_t>(br.read1());
  int32_t count = static_cast<int32_t>(br.read(8));
  if (count == 255) count += static_cast<int32_t>(br.read(8));
  if (align) br.byteAlign(0);
  AacDecAncillary* sink = core.dse.sink;
  if (!sink) {
    br.skip(static_cast<int64_t>(count) * 8);
  } else {
    const int32_t capacity = sink->capacity > 0 ? sink->capacity : 0;
    int32_t written = std::clamp(sink->written, 0, capacity);
    const int32_t room = capacity - written;
    int32_t take = 0;
    if (tag == core.dse.lastTag && sink->segmentCount > 0) {
      take = std::min(count, room);
      sink->segments[sink->segmentCount - 1].length += take;
    } else if (sink->segmentCount < AACDEC_MAX_ANCILLARY_SEGMENTS) {
      take = std::min(count, room);
      AacDecAncillarySegment& seg = sink->segments[sink->segmentCount++];
      seg.tag = tag;
      seg.offset = written;
      seg.length = take;
    }
    for (int32_t i = 0; i < take; ++i) core.dse.buffer[written + i] = static_cast<uint8_t>(br.read(8));
    br.skip(static_cast<int64_t>(count - take) * 8);
    sink->written = written + take;
    sink->dropped += count - take;
    core.dse.lastTag = tag;
  }
  if (crc) {
    crc->Close(region, br, INT64_MAX);
    crc->Feed(br, region);
  }
}

int32_t FrameOutputBytes(const DecoderCore& core, const StreamState& state) {
  const AacDecProgramInfo& p = state.program();
  return OutputFrameLength(core) * p.outputChannels * core.bytesPerSample;
}

// Whether the caller's buffer holds `samples` per channel of the program (setting `missing`).
static bool OutputFits(DecoderCore& core, const AacDecProgramInfo& p, int32_t samples) {
  int64_t need = static_cast<int64_t>(samples) * p.outputChannels * core.bytesPerSample;
  // when the caller's buffer is the decode target the elements write every decoded channel
  if (core.directOutput)
    need = std::max<int64_t>(need, static_cast<int64_t>(samples) * std::max(p.decodedChannels, p.outputChannels) * 4);
  if (core.output && core.hasOutputBuffer && core.output->capacity < need) {
    core.output->missing = static_cast<int32_t>(need - core.output->capacity);
    return false;
  }
  if (core.output) core.output->missing = 0;
  return true;
}

// Steps 4 to 10 of rendering over the render list: the elements' output (lost elements
// concealed), their SBR step, mono packing, channel mapping and the limiter. `fe` is the
// frame's elements for a good frame, null for a lost one.
static int32_t RenderElements(DecoderCore& core, float* output, StreamState& state, const FrameElements* fe) {
  const bool lost = fe == nullptr;
  AacDecProgramInfo& p = state.program();
  const bool psUpmix = core.renderedSce == 1 && core.renderedCpe == 0 && core.renderedLfe == 0 && core.psMode != 0;
  core.sbrConfig.words[15] = psUpmix ? 1.0f : 0.0f;
  p.sampleRate = p.coreSampleRate;
  p.frameSize = state.coreFrameLength;
  state.frameChannels = 0;
  const int stride = p.decodedChannels > 0 ? p.decodedChannels : 1;
  // every channel into a plane of its own: the elements' loops run over plain arrays, and one
  // pass interleaves and reorders them at the end (two more planes: the second channel of a
  // mono element that SBR makes stereo, past the last)
  if (output) {
    const size_t need = static_cast<size_t>(stride + 2) * kPlaneSamples;
    if (core.planes.size() < need) {
      try {
        core.planes.resize(need);
      } catch (const std::bad_alloc&) {
        return kErrNoMemory;
      }
    }
  }
  auto plane = [&](int c) { return core.planes.data() + static_cast<size_t>(c) * kPlaneSamples; };
  int sceIdx = 0, cpeIdx = 0, lfeIdx = 0;
  ChannelElement* firstSce = nullptr;
  PlacedElement placed[129];
  int placedCount = 0;
  for (int i = 0; i < core.renderCount; ++i) {
    const int32_t id = core.renderList[i].id;
    ChannelElement* e = ElementOf(core, id, sceIdx, cpeIdx, lfeIdx);
    if (!e) continue;
    if (id == ID_SCE && !firstSce) firstSce = e;
    // An element whose channels would not fit the frame's layout (more elements of a program
    // than its PCE lists, say) is decoded but neither output nor counted: the size check and
    // the channel mapping must see the same channels.
    const bool fits = Belongs(core, id, core.renderList[i].tag) && state.frameChannels + e->coreChannels() <= stride;
    float* planes[2] = {nullptr, nullptr};
    if (fits && output) {
      planes[0] = plane(state.frameChannels);
      planes[1] = plane(state.frameChannels + 1);
    }
    float* const* out = planes[0] ? planes : nullptr;
    if (!lost) {
      e->Render(out);
    } else {
      e->RenderLost(state, out);
      if (id != ID_LFE) e->DropPayload();
    }
    e->CloseFrame(core.sbrActive);
    e->ApplySbr(out, state, core.sbrConfig);
    if (fits) {
      state.frameChannels += e->outputChannels();
      placed[placedCount++] = {id, core.renderList[i].tag, e->outputChannels()};
    }
  }
  if (!lost) {
    state.fullBandwidthChannels = fe->sceUsed + 2 * fe->cpeUsed;
    p.decodedChannels = state.frameChannels;
  }
  if (core.concealment && core.framesDecoded == 0) {
    // the first frame only fills the one-frame delay
    core.framesDecoded = 1;
    return kErrNeedInput;
  }
  const bool psPresent = core.psMode == 1 || (firstSce && firstSce->PsFound());
  MapChannels(p, core.channelMap, core.renderedSce, core.renderedCpe, psPresent);
  // a PCE describes the layout: the current program's, or (MPEG-4 ADTS, where PCEs do not
  // select the program) the one read for its tag
  const ProgramConfigRecord* layout = core.currentPce.valid ? &core.currentPce
                                      : core.pces[state.info.currentProgram & 15].valid
                                          ? &core.pces[state.info.currentProgram & 15]
                                          : nullptr;
  if (layout && state.downmixSelection <= 1) MapChannelsFromPce(*layout, placed, placedCount, p, core.channelMap);
  // the planes into the frame's layout (a lost frame keeps the last layout; channels no element
  // put out are silent), unless the target cannot hold them
  const int n = p.decodedChannels;
  const float* from[kMaxFrameChannels];
  if (output && n >= 1 && n <= kMaxFrameChannels && static_cast<int64_t>(p.frameSize) * n <= core.targetSamples) {
    for (int c = 0; c < n; ++c) {
      from[c] = plane(c);
      if (c >= state.frameChannels) std::fill(plane(c), plane(c) + p.frameSize, 0.0f);
    }
    if (core.pcm16Target && n == p.outputChannels && static_cast<int64_t>(p.frameSize) * n * 2 <= core.pcm16Capacity &&
        InterleaveChannelsPcm16(from, n, p.frameSize, core.channelMap, state.downmixSelection, core.pcm16Target,
                                ChosenBody())) {
      core.outputConverted = true;
    } else {
      InterleaveChannels(from, n, p.frameSize, core.channelMap, state.downmixSelection, state.downmixMatrix, output,
                         ChosenBody(), core.outputGain);
      core.outputScaled = core.outputGain != 1.0f;
    }
  }
  if (core.limiterOn && output) {
    if (core.limiter && core.limiter->channels != p.outputChannels) LimiterDestroy(core.limiter);
    if (!core.limiter) core.limiter = LimiterCreate(core.limiterBlock, p.outputChannels, 1);
    if (!core.limiter) return kErrNoMemory;
    // a program announcing more channels than the target holds fails the frame at the
    // interface; the limiter must not run past the samples held meanwhile
    const int total =
        static_cast<int>(std::min<int64_t>(static_cast<int64_t>(p.frameSize) * p.outputChannels, core.targetSamples));
    const int n = core.limiter->blockSize;
    for (int i = 0; i + n <= total; i += n) LimiterApply(*core.limiter, output + i);
  }
  return kOk;
}

// ---- reading a frame ----

// LATM and LOAS: the AudioMuxElement up to the payload; a new StreamMuxConfig sets the program.
// headEnd receives where the payload starts.
static int32_t ReadMuxHead(DecoderCore& core, StreamState& state, BitReader& br, int64_t& headEnd) {
  if (state.info.transport == AACDEC_TRANSPORT_LOAS) {
    br.skip(11);
    br.skip(13);
    core.mux.inBand = 1;
  } else {
    core.mux.inBand = static_cast<uint8_t>(state.latmInBand ? 1 : 0);
  }
  bool configRead = false;
  const int32_t rc = ReadAudioMuxElement(core.mux, br, configRead, core.muxScratch.get());
  if (rc == kOk && configRead) {
    DeriveProgramInfo(core.mux, state, core.implicitSbr, core.sbrDownsampleRate, core.downmix);
    ApplyProgram(core, core.mux, state.info.currentProgram);
  }
  headEnd = br.position();
  if (core.framesDecoded == 0) core.latmPreviousFullness = -1;
  return rc;
}

// ADIF, before the first frame: the programs of the header's PCEs, and the current one's rate.
static int32_t TakeAdifPrograms(DecoderCore& core, StreamState& state) {
  int32_t rc = kOk;
  for (int k = 0; k < 16 && rc == kOk; ++k)
    if (core.pces[k].valid) FillProgramFromPce(core.pces[k], state, k, 1, rc);
  if (rc != kOk) return rc;
  core.currentPce = core.pces[core.currentProgram & 15];
  state.info.currentProgram = core.currentProgram & 15;
  if (core.currentPce.sampling_frequency_index >= 12) return kErrNeedInput;
  state.samplingIndex = core.currentPce.sampling_frequency_index;
  state.coreSampleRate = RateOfIndex(state.samplingIndex);
  state.info.bitRate = core.adif.bitrate;
  return kOk;
}

// LATM's bit rate, on frames that carry a new StreamMuxConfig: the bits since the last one and
// the change in buffer fullness over the frames between.
static void TakeLatmBitRate(DecoderCore& core, StreamState& state) {
  if (core.mux.inBand && core.mux.useSameStreamMux != 0) return;
  const AscRecord& asc = core.mux.streams[8 * (state.info.currentProgram & 15)].asc;
  const int32_t fullness = core.mux.streams[8 * (state.info.currentProgram & 15)].latmBufferFullness;
  if (core.latmPreviousFullness >= 0 && fullness != 0xFF && asc.frameLength > 0 && core.latmFrameCount > 0) {
    const float bits = static_cast<float>(core.latmAccumulatedBits) +
                       static_cast<float>(state.fullBandwidthChannels * 32 * (fullness - core.latmPreviousFullness));
    state.info.bitRate = static_cast<int32_t>(
        static_cast<float>(asc.samplingRate) * bits / static_cast<float>(asc.frameLength * core.latmFrameCount) + 0.5f);
  } else {
    state.info.bitRate = 0;
  }
  core.latmPreviousFullness = fullness;
  core.latmAccumulatedBits = 0;
  core.latmFrameCount = 0;
}

// LATM and LOAS, after the elements: the payload's length checked, the other data passed over,
// the frame counted towards the bit rate.
static int32_t ReadMuxTail(DecoderCore& core, StreamState& state, BitReader& br, int64_t frameStart, int64_t headEnd) {
  const int32_t payloadBits = core.mux.streams[8 * (state.info.currentProgram & 15)].payloadLengthBits;
  const int64_t diff = payloadBits - (br.position() - headEnd);
  if (diff < 0 || diff > 7) return kErrSyntax;
  br.skip(diff);
  const int32_t rc = SkipOtherData(core.mux, br);
  if (rc != kOk) return rc;
  br.byteAlign(frameStart);
  core.latmAccumulatedBits += ((br.position() - frameStart + 7) / 8) * 8;
  core.latmFrameCount += 1;
  TakeLatmBitRate(core, state);
  return kOk;
}

// Outside MPEG-2: the frame's PCEs against the current program (the first frame's leading PCE
// chooses it while none is known), and the programs they describe.
static int32_t CheckFramePces(DecoderCore& core, StreamState& state, const FrameElements& fe) {
  if (core.framesDecoded == 0 && fe.startedWithPce && !core.currentPce.valid) {
    core.currentProgram = fe.pceTags[0];
    core.currentPce = core.pces[fe.pceTags[0]];
    state.info.currentProgram = fe.pceTags[0];
  }
  int32_t rc = kOk;
  for (int i = 0; i < fe.pceCount && rc == kOk; ++i) {
    const int32_t t = fe.pceTags[i];
    if (t == core.currentProgram) {
      rc = CheckProgramElements(core.pces[t], fe.found, fe.foundCount);
      if (rc == kOk && core.currentPce.valid && ProgramConfigDiffers(core.pces[t], core.currentPce)) rc = kErrSyntax;
    }
    if (rc == kOk && core.pces[t].valid) FillProgramFromPce(core.pces[t], state, t, state.mpegVersion, rc);
  }
  return rc;
}

// The SBR decision and the channels decoded; from the second frame on a change of program,
// core rate or decoded channels is an error of the stream.
static int32_t DecideSbr(DecoderCore& core, StreamState& state, const AacDecStreamInfo& visible,
                         const FrameElements& fe) {
  AacDecProgramInfo& p = state.program();
  const bool lowRate = p.coreSampleRate <= 31999;
  bool active;
  if (core.sbrMode == 1) {
    active = true;
    p.sbrPresent = 1;
  } else if (core.sbrMode == 0) {
    active = core.implicitSbr && lowRate;
    p.sbrPresent = 0;
  } else {
    active = fe.sbrSeen || (core.implicitSbr && lowRate);
    p.sbrPresent = fe.sbrSeen ? 1 : 0;
  }
  if (active && core.sbrDownsampleRate >= 1 && p.coreSampleRate >= core.sbrDownsampleRate)
    core.sbrConfig.words[14] = 1.0f;
  core.sbrActive = active;
  p.decodedChannels = (state.frameChannels < 2 && active && core.psMode != 0) ? 2 : state.frameChannels;
  p.programChannels = state.frameChannels;
  // from the second frame on; the status cannot tell, as the end of input (status 4) may
  // come before the first frame is decoded
  if (core.framesDecoded > 0) {
    const AacDecProgramInfo& old = visible.programs[visible.currentProgram & 15];
    if (state.info.currentProgram != visible.currentProgram || p.coreSampleRate != old.coreSampleRate ||
        p.decodedChannels != old.decodedChannels)
      return kErrSyntax;
  }
  return kOk;
}

// The frame read and checked against the stream's programs, its elements into fe.
static int32_t ReadFrame(DecoderCore& core, StreamState& state, const AacDecStreamInfo& visible, BitReader& br,
                         CrcEngine* crc, InputBuffer& input, int64_t frameStart, FrameElements& fe) {
  const int32_t transport = state.info.transport;
  const bool latm = transport == AACDEC_TRANSPORT_LATM || transport == AACDEC_TRANSPORT_LOAS;
  int32_t rc = input.EndOfDataCheck();
  int64_t muxHeadEnd = frameStart;
  if (rc == kOk && latm) rc = ReadMuxHead(core, state, br, muxHeadEnd);
  if (rc == kOk && core.framesDecoded == 0 && transport == AACDEC_TRANSPORT_ADIF) rc = TakeAdifPrograms(core, state);
  if (rc == kOk) rc = ReadElements(core, state, br, crc, frameStart, fe);
  if (rc == kOk && latm) rc = ReadMuxTail(core, state, br, frameStart, muxHeadEnd);
  // a frame whose padding or other data lie beyond the bytes held is not complete yet
  if (rc == kOk && br.overrun() &&
      (transport == AACDEC_TRANSPORT_RAW || transport == AACDEC_TRANSPORT_ADIF || transport == AACDEC_TRANSPORT_LATM))
    rc = kErrNeedInput;
  if (rc == kOk && crc && crc->Running() != crc->Expected()) rc = kErrCrc;
  if (rc == kOk && state.mpegVersion != 2 && fe.pceCount > 0) rc = CheckFramePces(core, state, fe);
  if (rc == kOk) {
    if (core.currentPce.valid) state.frameChannels = core.currentPce.channelTotal();
    state.program().frontChannels = state.frameChannels;
    // also guards the work buffer, which holds channelsPlusLfe channels
    if (state.frameChannels > core.channelsPlusLfe) rc = kErrUnsupported;
  }
  if (rc == kOk) rc = DecideSbr(core, state, visible, fe);
  return rc;
}

// A frame of the transport that did not read (rc): the end of the stream; an unframed frame not complete yet,
// started again after the next fill; an unframed frame in error, rolled back and failed; before
// the first decoded frame, more input asked for. kOk where the frame goes on as a lost one,
// rolled back and concealed.
static int32_t FrameNotRead(DecoderCore& core, StreamState& state, const StreamState& snapshot,
                            AacDecStreamInfo& visible, BitReader& br, InputBuffer& input, int32_t transport,
                            int64_t frameStart, int32_t rc) {
  if (rc == kErrEndOfStream) {
    state.program().sbrPresent = visible.programs[visible.currentProgram & 15].sbrPresent;
    if (state.info.status == 3)
      state.returnStatus = 5;
    else
      state.info.status = 5;
    return kErrEndOfStream;
  }
  const bool unframed =
      transport == AACDEC_TRANSPORT_RAW || transport == AACDEC_TRANSPORT_ADIF || transport == AACDEC_TRANSPORT_LATM;
  if (unframed && (br.overrun() || rc == kErrNeedInput)) {
    // the parse ran out of bytes: the frame is not complete yet, so it starts again
    // after the next fill; once the input has ended it never will be
    state = snapshot;
    br.setPosition(frameStart);
    if (!input.endOfInput()) return kErrNeedInput;
    br.setPosition(static_cast<int64_t>(br.size()) * 8);
    if (state.info.status == 3)
      state.returnStatus = 5;
    else
      state.info.status = 5;
    visible = state.info;
    return kErrEndOfStream;
  }
  if (unframed) {
    const int32_t status = state.info.status;
    const int32_t ret = status != 3 ? status : state.returnStatus;
    state = snapshot;
    state.returnStatus = ret;
    state.info.status = 3;
    visible = state.info;
    return rc;
  }
  if (core.framesDecoded == 0) {
    state = snapshot;
    visible = state.info;
    return kErrNeedInput;
  }
  const int32_t status = state.info.status;
  const int32_t ret = status != 3 ? status : state.returnStatus;
  state = snapshot;
  state.returnStatus = ret;
  state.info.status = 3;
  return kOk;
}

// ---- rendering ----

// The frame's program made valid, its output checked against the caller's buffer, the render
// list taken from a good frame's elements (a lost frame, fe null, renders the last one), the
// elements rendered and the status moved on.
static int32_t RenderFrame(DecoderCore& core, float* output, StreamState& state, AacDecStreamInfo& visible,
                           const FrameElements* fe) {
  const bool lost = fe == nullptr;
  AacDecProgramInfo& p = state.program();
  if (!p.valid) {
    p.valid = 1;
    state.info.programCount += 1;
  }
  state.downmixMatrix = core.downmixMatrix;
  if (core.framesDecoded == 0 && state.downmixSelection == 0) state.downmixSelection = ChooseDownmix(core.downmix, p);
  if (p.outputChannels <= 0) p.outputChannels = p.decodedChannels;
  if (!OutputFits(core, p, OutputFrameLength(core))) return kErrOutputTooSmall;
  if (!lost) {
    core.renderCount = 0;
    core.renderedSce = core.renderedCpe = core.renderedLfe = 0;
    for (int i = 0; i < fe->foundCount; ++i) {
      const int32_t id = fe->found[i][0], tag = fe->found[i][1];
      core.renderList[core.renderCount++] = {id, tag};
      if (Belongs(core, id, tag)) {
        if (id == ID_SCE)
          ++core.renderedSce;
        else if (id == ID_CPE)
          ++core.renderedCpe;
        else
          ++core.renderedLfe;
      }
    }
    core.renderList[core.renderCount] = {ID_END, 0};
  }
  const int32_t rc = RenderElements(core, output, state, fe);
  if (rc == kErrNeedInput) {
    visible = state.info;
    return rc;
  }
  if (rc != kOk) return rc;
  if (core.framesDecoded < 0x7FFFFFFF) ++core.framesDecoded;
  // with concealment the status follows the frame whose samples leave now
  bool bad = lost;
  if (core.concealment) std::swap(bad, core.delayedBad);
  SetStatusAfterFrame(state, bad);
  visible = state.info;
  return kOk;
}

int32_t DecodeRawDataBlock(DecoderCore& core, float* output, StreamState& state, AacDecStreamInfo& visible,
                           BitReader& br, CrcEngine* crc, InputBuffer& input) {
  const int32_t transport = state.info.transport;
  const bool latm = transport == AACDEC_TRANSPORT_LATM || transport == AACDEC_TRANSPORT_LOAS;
  // 1: the caller-visible copy is the snapshot a failed frame rolls back to
  visible = state.info;
  const StreamState snapshot = state;
  // 2. outside LATM a frame starts on a byte; its SBR flag and channel count start at zero
  if (!latm) br.byteAlign(0);
  const int64_t frameStart = br.position();
  state.program().sbrPresent = 0;
  state.frameChannels = 0;

  FrameElements fe;
  int32_t rc = ReadFrame(core, state, visible, br, crc, input, frameStart, fe);
  bool lost = false;
  if (rc != kOk) {
    rc = FrameNotRead(core, state, snapshot, visible, br, input, transport, frameStart, rc);
    if (rc != kOk) return rc;
    lost = true;
  }
  return RenderFrame(core, output, state, visible, lost ? nullptr : &fe);
}

int32_t FlushDecoder(DecoderCore& core, float* output, StreamState& state, AacDecStreamInfo& visible,
                     int32_t& samplesPerChannel) {
  samplesPerChannel = 0;
  if (!output || core.framesDecoded == 0) {
    core.flushStage = 2;
    return kErrEndOfStream;
  }
  if (core.flushStage == 0 && core.concealment) {
    // the frame the delay holds: every element renders as after a lost frame, whose first
    // output is the delayed spectrum unchanged, and SBR decodes the payload that came with it
    if (!OutputFits(core, state.program(), OutputFrameLength(core))) return kErrOutputTooSmall;
    core.flushStage = 1;
    const int32_t rc = RenderElements(core, output, state, nullptr);
    if (rc != kOk) return rc;
    samplesPerChannel = state.program().frameSize;
    visible = state.info;
    return kOk;
  }
  if (core.flushStage <= 1 && core.limiter) {
    OutputLimiter& l = *core.limiter;
    if (l.channels != state.program().outputChannels) {
      core.flushStage = 2;
      return kErrEndOfStream;
    }
    if (!OutputFits(core, state.program(), l.blockLength)) return kErrOutputTooSmall;
    if (l.blockSize > core.targetSamples) {
      core.flushStage = 2;
      return kErrEndOfStream;
    }
    core.flushStage = 2;
    std::fill(output, output + l.blockSize, 0.0f);
    LimiterApply(l, output);
    samplesPerChannel = l.blockLength;
    return kOk;
  }
  core.flushStage = 2;
  return kErrEndOfStream;
}

}  // namespace aacdec
