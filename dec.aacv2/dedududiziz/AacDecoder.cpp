// The decoder's C interface: instances, parameters, out-of-band configuration, input, and the
// per-frame driver that finds a frame, decodes it and converts the floats to the caller's format.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dec.aacv2/dedududiziz/DecoderCore.h"
#include "dec.aacv2/dedududiziz/InputBuffer.h"
#include "dec.aacv2/dedududiziz/PcmConvert.h"
#include "dec.aacv2/dedududiziz/StreamConfig.h"
#include "dec.aacv2/dedududiziz/aacdec.h"
#include "dec.aacv2/dedududiziz/errorhnd.h"

using namespace aacdec;

// One decoder behind the opaque handle. The input buffer is built with a pointer to reader, so an
// instance must stay at its heap address and is never copied. info is the copy the caller sees:
// the functions below work on state->info and copy it out, except that a transport the caller
// wrote into info is taken over until the first decode has settled it.
struct AacDecInstance {
  uint32_t magic = 0;
  AacDecStreamInfo info{};
  AacDecParams params{};
  int32_t mode = 0;
  std::unique_ptr<InputBuffer> input;
  std::unique_ptr<MuxConfigStore> working;
  std::unique_ptr<MuxConfigStore> applied;
  std::unique_ptr<DecoderCore> core;
  std::unique_ptr<StreamState> state;
  BitReader reader;
  bool firstCall = true;
  bool frameAttempted = false;
  CrcEngine* crc = nullptr;
  std::vector<float> work;  // (channelElements + lfeElements) x 2048 floats
};

namespace {

// AacDecOpenEx sets the magic only once every part is allocated, and AacDecClose zeroes it before
// the delete. A null handle and a wrong magic are refused alike.
bool Valid(AacDecHandle h) { return h && h->magic == AACDEC_MAGIC; }

// Mode 0 is 16-bit integer, 1 is 32-bit float and 2 is packed 24-bit; AacDecOpenEx refuses other
// modes.
int32_t BytesPerSample(int32_t mode) { return mode == 0 ? 2 : mode == 1 ? 4 : 3; }

// Sizes the scratch buffer from the current parameters: 6 channel elements and 1 LFE give 7 x 2048
// = 14336 floats. A buffer of the right size is kept with its old contents. After a failure it is
// empty, so its size cannot match and the next call tries again.
bool EnsureWorkBuffer(AacDecInstance& in) {
  const size_t n = static_cast<size_t>(in.params.channelElements + in.params.lfeElements) * 2048;
  if (in.work.size() == n) return true;
  try {
    // An exception must not leave through the C interface, so a failed allocation becomes a return
    // value here.
    in.work.assign(n, 0.0f);
  } catch (const std::bad_alloc&) {
    in.work.clear();
    return false;
  }
  return true;
}

// Takes samples at 16-bit scale, multiplies by 256 and rounds halves away from zero: 1.5 becomes
// 384, and -0.01 becomes -2.56, then -3. Values beyond the 24-bit range are held at its ends.
void ConvertPcm24(const float* in, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    float v = in[i];
    // Only a NaN differs from itself. It becomes silence, because converting it to an integer
    // would be undefined.
    v = v == v ? v * 256.0f : 0.0f;
    int32_t s;
    if (v >= 0.0f)
      s = v > 8388607.0f ? 8388607 : static_cast<int32_t>(v + 0.5f);
    else
      s = v >= -8388608.0f ? static_cast<int32_t>(v - 0.5f) : -8388608;
    // Three bytes a sample, low byte first and without padding: -3 is stored as FD FF FF.
    out[3 * i] = static_cast<uint8_t>(s & 0xff);
    out[3 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
    out[3 * i + 2] = static_cast<uint8_t>((s >> 16) & 0xff);
  }
}

void Destroy(AacDecInstance* in) { delete in; }

}  // namespace

extern "C" {

// Callers act differently on end of stream, missing input and a short buffer, so these keep codes
// of their own; every other internal failure becomes a decode error.
int32_t AacDecMapError(int32_t code) {
  switch (code) {
    case kOk:
      return AACDEC_OK;
    case kErrEndOfStream:
      return AACDEC_ERR_END_OF_STREAM;
    case kErrNeedInput:
      return AACDEC_ERR_NEED_INPUT;
    case kErrOutputTooSmall:
      return AACDEC_ERR_OUTPUT_TOO_SMALL;
    default:
      return AACDEC_ERR_DECODE;
  }
}

int32_t AacDecOpen(AacDecHandle* handle, int32_t mode, int32_t maxChannels) {
  if (!handle) return AACDEC_ERR_HANDLE;
  *handle = nullptr;
  if (maxChannels > 8) return AACDEC_ERR_PARAMETER;
  AacDecParams p{};
  // Requests below 2 are raised to 2, and from 5 on an LFE element is added: 1 gives 2 + 0, 6
  // gives 6 + 1.
  p.channelElements = maxChannels < 2 ? 2 : maxChannels;
  p.lfeElements = p.channelElements >= 5 ? 1 : 0;
  return AacDecOpenEx(handle, mode, p);
}

// The caller's handle is nulled first and set last, so it stays null on every failure past the
// null check, and whatever was built until then is destroyed here.
int32_t AacDecOpenEx(AacDecHandle* handle, int32_t mode, AacDecParams params) {
  if (!handle) return AACDEC_ERR_HANDLE;
  *handle = nullptr;
  AacDecInstance* in = new (std::nothrow) AacDecInstance;
  if (!in) return AACDEC_ERR_MEMORY;
  // Each part is tried only if the one before it was allocated, so testing the last one, state,
  // covers the whole chain.
  in->input.reset(new (std::nothrow) InputBuffer(&in->reader));
  if (in->input) in->working.reset(new (std::nothrow) MuxConfigStore);
  if (in->working) in->applied.reset(new (std::nothrow) MuxConfigStore);
  if (in->applied) in->core.reset(new (std::nothrow) DecoderCore);
  if (in->core) in->state.reset(new (std::nothrow) StreamState);
  if (!in->state) {
    Destroy(in);
    return AACDEC_ERR_MEMORY;
  }
  if (mode < 0 || mode > 2) {
    Destroy(in);
    return AACDEC_ERR_MODE;
  }
  in->firstCall = true;
  in->frameAttempted = false;
  in->mode = mode;
  // This has to come before AacDecConfigure, which refuses a handle without the magic.
  in->magic = AACDEC_MAGIC;
  in->params = params;
  in->core->bytesPerSample = BytesPerSample(mode);
  in->info = in->state->info;
  int32_t rc = AacDecConfigure(in);
  if (rc != AACDEC_OK) {
    Destroy(in);
    return rc;
  }
  *handle = in;
  return AACDEC_OK;
}

// Carries the parameters into the core and the input buffer. The caller can change them through
// AacDecGetParams, but the values copied here, such as the limiter and SBR switches, reach the
// core only with another call.
int32_t AacDecConfigure(AacDecHandle h) {
  if (!Valid(h)) return AACDEC_ERR_HANDLE;
  const AacDecParams& p = h->params;
  if (p.channelElements < 2 || p.channelElements > 8 || p.lfeElements < 0 || p.lfeElements > 1)
    return AACDEC_ERR_PARAMETER;
  // Float output without a downmix can go straight into the caller's buffer, so no scratch memory
  // is taken yet. AacDecDecodeFrame allocates it if a frame needs it after all.
  if (!(h->mode == 1 && p.downmix == 0)) {
    if (!EnsureWorkBuffer(*h)) return AACDEC_ERR_MEMORY;
  }
  DecoderCore& core = *h->core;
  if (MakeElementObjects(core, &h->reader, p.channelElements, p.lfeElements, p.disablePns == 0, p.concealment != 0) !=
      kOk)
    return AACDEC_ERR_DECODE;
  core.limiterOn = p.limiter != 0;
  core.sbrLowPower = p.sbrLowPower != 0;
  core.implicitSbr = p.implicitSbr != 0;
  core.sbrDownsampleRate = p.sbrDownsampleRate;
  h->input->setAdtsCrcAlways(p.adtsCrcAlways != 0);
  if (p.downmix < 0 || p.downmix > 2 || p.downmixMatrix < 0 || p.downmixMatrix > 3) return AACDEC_ERR_PARAMETER;
  core.downmix = p.downmix;
  core.downmixMatrix = p.downmixMatrix;
  return AACDEC_OK;
}

// Nulls the caller's variable, so a second close through the same variable does nothing. Pointers
// from AacDecGetStreamInfo and AacDecGetParams point into the instance and end with it.
void AacDecClose(AacDecHandle* handle) {
  if (!handle) return;
  AacDecHandle h = *handle;
  *handle = nullptr;
  if (!Valid(h)) return;
  h->magic = 0;
  Destroy(h);
}

AacDecStreamInfo* AacDecGetStreamInfo(AacDecHandle h) { return Valid(h) ? &h->info : nullptr; }

AacDecParams* AacDecGetParams(AacDecHandle h) { return Valid(h) ? &h->params : nullptr; }

const char* AacDecGetVersion(void) {
  // built once; the text never changes, so concurrent callers share it safely
  static const char kVersion[64] = "2.1.0 sbr: 1.3 / Jan 14 2008";
  return kVersion;
}

// Reads a configuration that comes apart from the stream. It is parsed into working and copied to
// applied only on success, so a bad one leaves the applied configuration as it was. With null
// bytes or a size of 0 only the transport is dealt with.
int32_t AacDecSetDecoderConfig(AacDecHandle h, const uint8_t* bytes, AacDecInput* input, int32_t kind,
                               int32_t latmInBand, int32_t transport) {
  if (!Valid(h) || !input) return AACDEC_ERR_HANDLE;
  input->used = 0;
  StreamState& state = *h->state;
  if (bytes && input->size > 0) {
    *h->working = *h->applied;
    BitReader r(bytes, input->size, input->offset > 0 ? input->offset : 0);
    int32_t rc = ReadDecoderConfig(*h->working, r, kind);
    // Running off the end of the bytes does not by itself make the parse fail, so it is checked
    // separately.
    if (rc == kOk && r.overrun()) rc = kErrSyntax;
    // The configuration must be complete in one call. Running out of data is therefore turned into
    // a syntax error, not passed on as a request for more input or as the end of the stream.
    if (rc != kOk) return AacDecMapError(rc == kErrNeedInput || rc == kErrEndOfStream ? kErrSyntax : rc);
    if (kind == AACDEC_CONFIG_STREAM_MUX) h->working->inBand = static_cast<uint8_t>(latmInBand ? 1 : 0);
    *h->applied = *h->working;
    state.configKind = kind;
    state.latmInBand = latmInBand;
    ApplyProgram(*h->core, *h->applied, state.info.currentProgram);
    DeriveProgramInfo(*h->applied, state, h->core->implicitSbr, h->core->sbrDownsampleRate, h->core->downmix);
    // Bits are rounded up to whole bytes: 19 bits read count as 3 bytes used.
    input->used = static_cast<int32_t>((r.bitsConsumed() + 7) / 8);
  }
  if (transport != 0) state.info.transport = transport;
  // keep a transport the caller wrote before the first decode unless one is given here
  if (transport == 0 && h->firstCall) state.info.transport = h->info.transport;
  h->info = state.info;
  return AACDEC_OK;
}

// A positive size appends bytes, and the caller must go by used for how many were taken. A size of
// 0 marks the end of the input, whatever bytes is.
int32_t AacDecFill(AacDecHandle h, const uint8_t* bytes, AacDecInput* input) {
  if (!Valid(h) || !input) return AACDEC_ERR_HANDLE;
  input->used = 0;
  if (input->size != 0) {
    if (!bytes) return AACDEC_ERR_HANDLE;
    if (input->offset != 0) return AACDEC_ERR_MODE;
    if (input->size < 0) return AACDEC_ERR_HANDLE;
    input->used = h->input->Append(bytes, input->size);
    return AACDEC_OK;
  }
  StreamState& state = *h->state;
  h->input->MarkEndOfInput();
  // Without this, copying state.info out below would overwrite a transport the caller chose before
  // the first decode.
  if (h->firstCall) state.info.transport = h->info.transport;
  if (state.info.status == 3)
    state.returnStatus = 4;
  else
    state.info.status = 4;
  h->info = state.info;
  return AACDEC_OK;
}

// Decodes at most one block per call: settles the transport on the first call, picks where the
// samples go, decodes, flushes the tail at the end of the stream, then checks sizes and converts.
// A null output decodes without delivering samples.
int32_t AacDecDecodeFrame(AacDecHandle h, void* output, AacDecOutput* out, uint8_t* ancBuffer,
                          AacDecAncillary* ancillary) {
  if (!Valid(h) || !out) return AACDEC_ERR_HANDLE;
  AacDecInstance& in = *h;
  StreamState& state = *in.state;
  DecoderCore& core = *in.core;
  if (in.firstCall) {
    state.info.transport = in.info.transport;
    const int32_t t = state.info.transport;
    if (t == AACDEC_TRANSPORT_RAW) state.program().coreSampleRate = state.coreSampleRate;
    if (t == AACDEC_TRANSPORT_AUTO || t == AACDEC_TRANSPORT_ADIF) {
      // the header is looked for once, so wait until its bytes are all there
      if (in.reader.bitsLeft() < 32 && !in.input->endOfInput()) return AACDEC_ERR_NEED_INPUT;
      // A header cut off by the end of the held bytes is read again from the start on the next
      // call; firstCall is still true then. Once the input has ended, decoding goes on without it.
      if (!ReadAdifHeader(core, state, in.reader) && in.reader.overrun()) {
        in.reader.setPosition(0);
        if (!in.input->endOfInput()) return AACDEC_ERR_NEED_INPUT;
      }
    }
    in.firstCall = false;
  }
  core.output = out;
  core.bytesPerSample = BytesPerSample(in.mode);
  SetAncillarySink(core, ancBuffer, ancillary);
  // The core may write into the caller's buffer only if that takes floats and no downmix stands in
  // between; otherwise it works in the scratch buffer.
  const bool direct = output && in.mode == 1 && in.params.downmix == 0 && state.downmixSelection <= 1;
  if (output && !direct && !EnsureWorkBuffer(in)) return AACDEC_ERR_MEMORY;
  float* target = direct ? static_cast<float*>(output) : (output ? in.work.data() : nullptr);
  core.hasOutputBuffer = output != nullptr;
  core.directOutput = direct;
  // float samples into the caller's buffer take their full scale as they are interleaved, unless
  // the limiter still works on them
  core.outputGain = direct && !core.limiterOn ? kFloatOutputScale : 1.0f;
  core.outputScaled = false;
  // and 16-bit ones convert into it as they are interleaved, under the same condition
  const bool pcm16Direct = output && in.mode == 0 && !core.limiterOn;
  core.pcm16Target = pcm16Direct ? static_cast<uint8_t*>(output) : nullptr;
  core.pcm16Capacity = pcm16Direct && out->capacity > 0 ? out->capacity : 0;
  core.outputConverted = false;
  // The room at target, counted in floats: a direct buffer of 8192 bytes holds 2048.
  core.targetSamples = !output  ? 0
                       : direct ? static_cast<int64_t>(out->capacity > 0 ? out->capacity : 0) / 4
                                : static_cast<int64_t>(in.work.size());

  int32_t rc = kOk;
  const int32_t transport = state.info.transport;
  // These transports are decoded from where the reader stands, without a search for a frame.
  if (transport == AACDEC_TRANSPORT_RAW || transport == AACDEC_TRANSPORT_ADIF || transport == AACDEC_TRANSPORT_LATM) {
    in.frameAttempted = true;
    // Kept for ADIF: after a failure that moved the reader, the held input stays and the next call
    // goes on from there.
    const int64_t before = in.reader.position();
    rc = DecodeRawDataBlock(core, target, state, in.info, in.reader, nullptr, *in.input);
    // a RAW or LATM unit has no length of its own: drop what is held so the next fill
    // starts with the next unit instead of mid-way through the damaged one; a failure
    // that consumed nothing (a configuration that can never decode) must not repeat forever
    if (rc != kOk && rc != kErrNeedInput && rc != kErrEndOfStream && rc != kErrOutputTooSmall &&
        (transport != AACDEC_TRANSPORT_ADIF || in.reader.position() <= before))
      in.input->Discard();
  } else {
    // Only a skipped LOAS frame goes round again; every other path leaves the loop.
    for (;;) {
      int32_t t = 0;
      CrcEngine* crc = nullptr;
      rc = in.input->FindFrame(state, t, crc);
      if (rc != kOk) break;
      // Before the first attempted frame, one that refers back to an earlier stream configuration
      // is passed over.
      if (t == AACDEC_TRANSPORT_LOAS && !in.frameAttempted && in.input->LoasUsesSameStreamMux()) {
        in.input->LoasSkip();
        continue;
      }
      in.frameAttempted = true;
      const int64_t end = in.input->frameEnd();
      // A frame can hold several blocks, one per call. The reader moves to the frame's end after
      // the last block, or after a failure other than a short output buffer.
      const bool lastBlock = t == AACDEC_TRANSPORT_LOAS || in.input->remainingBlocks() == 0;
      rc = DecodeRawDataBlock(core, target, state, in.info, in.reader, crc, *in.input);
      // a damaged frame must not carry the reader into the frames after it
      if (end >= 0 && (lastBlock || (rc != kOk && rc != kErrOutputTooSmall))) {
        in.reader.setPosition(end);
        in.input->clearRemainingBlocks();
      }
      break;
    }
  }
  int32_t flushed = -1;  // samples per channel of a piece the end of stream still gave
  // The flush hands out what the decoder still holds, a piece per call, and each piece counts as a
  // normal frame with its own length. The end is reported once no piece is left.
  if (rc == kErrEndOfStream && core.flushStage < 2) {
    int32_t samples = 0;
    const int32_t f = FlushDecoder(core, target, state, in.info, samples);
    if (f == kOk) {
      rc = kOk;
      flushed = samples;
    } else if (f != kErrEndOfStream) {
      return AacDecMapError(f);
    }
  }
  if (rc == kErrEndOfStream) {
    if (state.info.status == 3)
      state.returnStatus = 5;
    else
      state.info.status = 5;
    in.info = state.info;
    return AACDEC_ERR_END_OF_STREAM;
  }
  if (rc != kOk) return AacDecMapError(rc);
  if (!in.frameAttempted) return AACDEC_ERR_NEED_INPUT;
  out->written = 0;
  out->missing = 0;
  if (!output) return AACDEC_OK;
  const AacDecProgramInfo& p = state.program();
  // For 1024 samples in 2 channels count is 2048, or 4096 bytes in mode 0. The product is formed
  // in 64 bits so that it cannot overflow.
  const int64_t count = static_cast<int64_t>(flushed >= 0 ? flushed : p.frameSize) * p.outputChannels;
  const int bps = BytesPerSample(in.mode);
  const int64_t available = direct ? static_cast<int64_t>(out->capacity) / 4 : static_cast<int64_t>(in.work.size());
  // samples the decoder could not hold are a failed frame, not the caller's too small buffer
  if (count < 0 || (count > available && count * bps <= out->capacity)) return AACDEC_ERR_DECODE;
  // If 4096 bytes are needed and the capacity is 3000, missing becomes 1096.
  if (count * bps > out->capacity || count > available) {
    // the samples actually held must fit the caller's buffer, whatever the frame announced
    out->missing = static_cast<int32_t>(count * bps > out->capacity ? count * bps - out->capacity : 0);
    return AACDEC_ERR_OUTPUT_TOO_SMALL;
  }
  const int n = static_cast<int>(count);
  // A conversion the core already did while interleaving must not be applied twice, hence the two
  // flags.
  switch (in.mode) {
    case 0:
      if (!core.outputConverted) ConvertPcm16(target, static_cast<uint8_t*>(output), n);
      break;
    case 1:
      if (!core.outputScaled) ConvertFloat(target, static_cast<float*>(output), n);
      break;
    default:
      ConvertPcm24(target, static_cast<uint8_t*>(output), n);
      break;
  }
  out->written = n * bps;
  return AACDEC_OK;
}

}  // extern "C"
