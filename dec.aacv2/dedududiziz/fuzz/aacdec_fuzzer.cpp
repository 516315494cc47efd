// libFuzzer entry for the decoder interface: the first bytes of an input choose the transport,
// output mode, parameters, piece size and output capacity, the rest is the stream (for raw:
// an AudioSpecificConfig, then access units). Traps when a decode writes past its buffer.
//
// Input layout: [0] transport (low 3 bits, modulo 6) and mode (bits 3-4, modulo 3)
//               [1] parameter switches: concealment, limiter, implicitSbr, adtsCrcAlways,
//                   disablePns, downmix (2 bits), a data-stream sink (bit 7)
//               [2] maxChannels (low 4 bits, modulo 9)
//               [3] fill piece size - 1 (raw: ignored)
//               [4] capacity choice: 0-127 room for any frame, 128-191 one 1024-sample frame
//                   of ((value - 128) modulo 8) + 1 channels, else that many times 64 bytes
//               raw only: [5] configuration kind (modulo 3: AudioSpecificConfig,
//                   DecoderConfigDescriptor, DecSpecificInfo), [6] its length n, n bytes, then
//                   access units, each a 2-byte big-endian length and its bytes
#include "dec.aacv2/dedududiziz/aacdec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kLargestFrame = 9 * 2048 * 4;
constexpr int kMaxCalls = 20000;

struct Session {
  AacDecHandle h = nullptr;
  std::vector<uint8_t> out;
  size_t capacity = 0;
  int calls = 0;
  bool sink = false;
  uint8_t ancBytes[300];

  ~Session() { AacDecClose(&h); }

  int32_t Decode() {
    ++calls;
    AacDecOutput o{static_cast<int32_t>(capacity), 0, 0};
    AacDecAncillary anc{};
    anc.capacity = static_cast<int32_t>(sizeof ancBytes);
    int32_t rc = AacDecDecodeFrame(h, out.data(), &o, sink ? ancBytes : nullptr, sink ? &anc : nullptr);
    if (sink && (anc.written < 0 || anc.written > anc.capacity || anc.segmentCount < 0 ||
                 anc.segmentCount > AACDEC_MAX_ANCILLARY_SEGMENTS))
      __builtin_trap();
    for (size_t k = capacity; k < out.size(); ++k)
      if (out[k] != kGuardByte) __builtin_trap();
    if (rc == AACDEC_OK && (o.written < 0 || static_cast<size_t>(o.written) > capacity)) __builtin_trap();
    return rc;
  }

  // Offers one piece, decoding in between until the decoder has taken all of it.
  void Feed(const uint8_t* data, size_t size) {
    size_t pos = 0;
    for (int round = 0; round < 64 && calls < kMaxCalls; ++round) {
      AacDecInput in{static_cast<int32_t>(size - pos), 0, 0};
      AacDecFill(h, data + pos, &in);
      pos += static_cast<size_t>(in.used > 0 ? in.used : 0);
      int32_t rc;
      int n = 0;
      do {
        rc = Decode();
      } while (rc != AACDEC_ERR_NEED_INPUT && rc != AACDEC_ERR_END_OF_STREAM && ++n < 64);
      if (pos >= size) break;
    }
  }

  void Finish() {
    AacDecInput in{0, 0, 0};
    AacDecFill(h, nullptr, &in);
    while (calls < kMaxCalls && Decode() != AACDEC_ERR_END_OF_STREAM) {}
  }
};

// Units framed by 2-byte big-endian lengths, each offered in one fill.
void FeedUnits(Session& s, const uint8_t* data, size_t size) {
  while (size >= 2 && s.calls < kMaxCalls) {
    size_t len = (size_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    if (len > size) len = size;
    s.Feed(data, len);
    data += len;
    size -= len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const int32_t kTransports[] = {AACDEC_TRANSPORT_AUTO, AACDEC_TRANSPORT_RAW,  AACDEC_TRANSPORT_ADIF,
                                        AACDEC_TRANSPORT_ADTS, AACDEC_TRANSPORT_LATM, AACDEC_TRANSPORT_LOAS};
  const int32_t transport = kTransports[(data[0] & 7) % 6];
  const int32_t mode = ((data[0] >> 3) & 3) % 3;
  const uint8_t switches = data[1];
  const int32_t maxChannels = (data[2] & 15) % 9;
  const size_t piece = size_t{data[3]} + 1;
  const uint8_t cap = data[4];
  data += 5;
  size -= 5;

  Session s;
  s.sink = (switches >> 7) & 1;
  if (AacDecOpen(&s.h, mode, maxChannels) != AACDEC_OK) return 0;
  AacDecParams* p = AacDecGetParams(s.h);
  p->concealment = switches & 1;
  p->limiter = (switches >> 1) & 1;
  p->implicitSbr = (switches >> 2) & 1;
  p->adtsCrcAlways = (switches >> 3) & 1;
  p->disablePns = (switches >> 4) & 1;
  p->downmix = (switches >> 5) & 3;  // 3 is refused by configure, which the fuzzer may try
  AacDecConfigure(s.h);

  const size_t bytesPerSample = mode == AACDEC_OUTPUT_PCM16 ? 2 : mode == AACDEC_OUTPUT_PCM24 ? 3 : 4;
  if (cap < 128)
    s.capacity = kLargestFrame;
  else if (cap < 192)
    s.capacity = 1024 * bytesPerSample * static_cast<size_t>((cap - 128) % 8 + 1);
  else
    s.capacity = size_t{cap} * 64;
  s.out.assign(s.capacity + kGuard, kGuardByte);

  if (transport == AACDEC_TRANSPORT_RAW) {
    static const int32_t kKinds[] = {AACDEC_CONFIG_AUDIO_SPECIFIC, AACDEC_CONFIG_DECODER_CONFIG_DESCR,
                                     AACDEC_CONFIG_DEC_SPECIFIC_INFO};
    if (size < 2) return 0;
    const int32_t kind = kKinds[data[0] % 3];
    size_t n = data[1];
    if (size < 2 + n) return 0;
    AacDecInput in{static_cast<int32_t>(n), 0, 0};
    AacDecSetDecoderConfig(s.h, data + 2, &in, kind, 0, AACDEC_TRANSPORT_RAW);
    data += 2 + n;
    size -= 2 + n;
    FeedUnits(s, data, size);
  } else if (transport == AACDEC_TRANSPORT_LATM) {
    // AudioMuxElements, one per fill as for raw. The in-band flag travels with a
    // configuration: the first element's own, after its useSameStreamMux bit.
    if (size >= 2) {
      size_t len = (size_t{data[0]} << 8) | data[1];
      if (len > size - 2) len = size - 2;
      AacDecInput in{static_cast<int32_t>(len < 64 ? len : 64), 1, 0};
      AacDecSetDecoderConfig(s.h, data + 2, &in, AACDEC_CONFIG_STREAM_MUX, 1, AACDEC_TRANSPORT_LATM);
    }
    AacDecGetStreamInfo(s.h)->transport = transport;
    FeedUnits(s, data, size);
  } else {
    AacDecGetStreamInfo(s.h)->transport = transport;
    for (size_t pos = 0; pos < size && s.calls < kMaxCalls; pos += piece)
      s.Feed(data + pos, size - pos < piece ? size - pos : piece);
  }
  s.Finish();
  return 0;
}
