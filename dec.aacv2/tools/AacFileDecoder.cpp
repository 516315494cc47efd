// The shared decode loop: opens an instance, hands it the stream's configuration, alternates
// fills and frame decodes as the decoder asks, and collects the PCM and the stream facts.
#include "dec.aacv2/tools/AacFileDecoder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace lumetra::aactools {

namespace {

// Turns an AAC stream, in memory or on disk, into samples by way of one loop. DecodeStream and
// DecodeFile differ only in the UnitSource lambda they build: raw and LATM input is cut at its
// length prefixes, and everything else into chunks of fillChunk bytes. DecodeUnits pulls from that
// source, carries errors and counts in a DecodeResult, and passes samples to the sink or gathers
// them in pcm. The remaining functions map transport names, parse hex and containers, and build
// WAV headers.
struct Closer {
  void operator()(AacDecHandle* h) const { AacDecClose(h); }
};

// The largest frame any mode can produce: 8 channels plus LFE of 2048 samples, 4 bytes each.
constexpr size_t kMaxFrameBytes = 9 * 2048 * 4;

// Calls in a row that neither take input nor deliver samples before the decoder is taken to
// be stuck; far more than any honest stream needs (8192 buffered bytes of 8-byte frames).
constexpr int kMaxIdleCalls = 4096;

int32_t TransportCode(Transport t) {
  switch (t) {
    case Transport::Auto:
      return AACDEC_TRANSPORT_AUTO;
    case Transport::Raw:
      return AACDEC_TRANSPORT_RAW;
    case Transport::Adif:
      return AACDEC_TRANSPORT_ADIF;
    case Transport::Adts:
      return AACDEC_TRANSPORT_ADTS;
    case Transport::Latm:
      return AACDEC_TRANSPORT_LATM;
    case Transport::Loas:
      return AACDEC_TRANSPORT_LOAS;
  }
  // The six enumerators all return inside the switch, so only a value outside the enum gets here.
  return AACDEC_TRANSPORT_AUTO;
}

std::string Hex(int32_t code) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Takes four hex digits from the high end, so 0x102 gives "0x0102". Bits above the low 16 are
  // not shown.
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(code >> shift) & 0xF];
  return "0x" + s;
}

}  // namespace

// The match is exact and case-sensitive. An unknown name leaves `transport` as it was.
bool ParseTransport(const std::string& name, Transport& transport) {
  // These spellings must agree with TransportName, and a new transport also needs its case in
  // TransportCode.
  static const std::pair<const char*, Transport> kNames[] = {{"auto", Transport::Auto}, {"raw", Transport::Raw},
                                                             {"adif", Transport::Adif}, {"adts", Transport::Adts},
                                                             {"latm", Transport::Latm}, {"loas", Transport::Loas}};
  for (const auto& [n, t] : kNames) {
    if (name == n) {
      transport = t;
      return true;
    }
  }
  return false;
}

const char* TransportName(Transport transport) {
  switch (transport) {
    case Transport::Auto:
      return "auto";
    case Transport::Raw:
      return "raw";
    case Transport::Adif:
      return "adif";
    case Transport::Adts:
      return "adts";
    case Transport::Latm:
      return "latm";
    case Transport::Loas:
      return "loas";
  }
  return "?";
}

// Units are appended, so those found before an error stay in `units`. The bytes 00 00 00 02 AA BB
// 00 00 00 00 give a two-byte unit and then an empty one; an empty container gives none and
// succeeds.
bool SplitAccessUnits(const Bytes& container, std::vector<Bytes>& units, std::string& error) {
  size_t pos = 0;
  while (pos < container.size()) {
    if (container.size() - pos < 4) {
      error = "truncated unit length at byte " + std::to_string(pos);
      return false;
    }
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. 00 00 01 2C gives 300.
    size_t n = (size_t{container[pos]} << 24) | (size_t{container[pos + 1]} << 16) | (size_t{container[pos + 2]} << 8) |
               size_t{container[pos + 3]};
    pos += 4;
    // Compared with the bytes left rather than as pos + n, which could wrap where size_t is 32
    // bits. `pos` never passes the size, so the subtraction cannot wrap.
    if (n > container.size() - pos) {
      error = "access unit of " + std::to_string(n) + " bytes runs past the end";
      return false;
    }
    units.emplace_back(container.begin() + static_cast<long>(pos), container.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return true;
}

bool ParseHex(const std::string& hex, Bytes& out) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    // `out` keeps the bytes decoded before a bad digit: "12G0" returns false with 0x12 in it. An
    // odd length returns before `out` is cleared.
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool ReadFileBytes(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  // The last read usually comes up short and fails, yet its gcount is above zero, so the tail is
  // still appended. A 70000-byte file arrives as 65536 and then 4464 bytes.
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) out.insert(out.end(), block, block + in.gcount());
  return true;
}

size_t BytesPerSample(int32_t mode) {
  switch (mode) {
    case AACDEC_OUTPUT_PCM16:
      return 2;
    case AACDEC_OUTPUT_PCM24:
      return 3;
    default:
      return 4;
  }
}

namespace {

// Units of these transports must reach the decoder with their boundaries intact; the others may be
// cut anywhere.
bool LengthPrefixed(Transport t) { return t == Transport::Raw || t == Transport::Latm; }

// The decode loop over units handed out one at a time.
DecodeResult DecodeUnits(const UnitSource& next, const DecodeOptions& options) {
  DecodeResult r;
  // the unit being offered; `more` is false once the source has ended
  Bytes current;
  // The first unit is fetched before the decoder is opened, because LATM setup below reads its
  // configuration from it. Empty input is no error here: `more` is simply false.
  bool more = next(current, r.error);
  if (!r.error.empty()) return r;

  AacDecHandle handle = nullptr;
  int32_t rc = AacDecOpen(&handle, options.mode, options.maxChannels);
  if (rc != AACDEC_OK) {
    r.error = "AacDecOpen failed with " + Hex(rc);
    return r;
  }
  // Made only after a successful open, so every later return closes the decoder. It points at the
  // local `handle`, which must stay declared before it to outlive it.
  std::unique_ptr<AacDecHandle, Closer> guard(&handle);
  if (options.params) {
    options.params(*AacDecGetParams(handle));
    if ((rc = AacDecConfigure(handle)) != AACDEC_OK) {
      r.error = "AacDecConfigure failed with " + Hex(rc);
      return r;
    }
  }
  AacDecStreamInfo* info = AacDecGetStreamInfo(handle);
  if (options.transport == Transport::Raw) {
    AacDecInput in{static_cast<int32_t>(options.asc.size()), 0, 0};
    rc = AacDecSetDecoderConfig(handle, options.asc.data(), &in, AACDEC_CONFIG_AUDIO_SPECIFIC, 0, AACDEC_TRANSPORT_RAW);
    if (rc != AACDEC_OK) {
      r.error = "AacDecSetDecoderConfig (AudioSpecificConfig) failed with " + Hex(rc);
      return r;
    }
  } else if (options.transport == Transport::Latm) {
    // LATM without LOAS carries its StreamMuxConfig in band. The in-band flag is stored with a
    // configuration, so the first AudioMuxElement's own StreamMuxConfig is handed over: it
    // starts after the element's useSameStreamMux bit, which must be 0.
    if (!more || current.empty() || (current[0] & 0x80) != 0) {
      r.error = "the LATM stream does not start with a StreamMuxConfig";
      return r;
    }
    const Bytes& first = current;
    // At most 64 bytes are offered for the configuration. The unit stays in `current`, and the
    // loop later fills it again from its first byte.
    AacDecInput in{static_cast<int32_t>(std::min<size_t>(first.size(), 64)), 1, 0};
    rc = AacDecSetDecoderConfig(handle, first.data(), &in, AACDEC_CONFIG_STREAM_MUX, 1, AACDEC_TRANSPORT_LATM);
    if (rc != AACDEC_OK) {
      r.error = "AacDecSetDecoderConfig (LATM StreamMuxConfig) failed with " + Hex(rc);
      return r;
    }
  }
  info->transport = TransportCode(options.transport);

  // One buffer of 73728 bytes serves every decode call, so a sink must use or copy its samples
  // before it returns.
  Bytes frame(kMaxFrameBytes);
  size_t unitPos = 0;
  bool ended = false;
  int idle = 0;
  for (;;) {
    bool tookInput = false;
    if (more) {
      const Bytes& u = current;
      // Offers what the decoder has not yet taken. If it uses 1000 bytes of a 4096-byte chunk, the
      // next pass offers the other 3096 from offset 1000.
      AacDecInput in{static_cast<int32_t>(u.size() - unitPos), 0, 0};
      rc = AacDecFill(handle, u.data() + unitPos, &in);
      if (rc != AACDEC_OK) {
        r.error = "AacDecFill failed with " + Hex(rc);
        break;
      }
      unitPos += static_cast<size_t>(in.used);
      // An empty unit counts as taken, since it can never report used bytes and would otherwise
      // look like a stall.
      tookInput = in.used > 0 || u.empty();
      if (unitPos >= u.size()) {
        unitPos = 0;
        more = next(current, r.error);
        if (!r.error.empty()) break;
      }
    } else if (!ended) {
      // Once the source is dry, a single zero-length fill is made. `ended` keeps it from being
      // repeated, and from then on a request for input counts as a stall.
      AacDecInput in{0, 0, 0};
      AacDecFill(handle, nullptr, &in);
      ended = true;
      tookInput = true;
    }
    // A pass that takes no input and then ends in a decode error adds two to `idle`, here and
    // below, so such passes reach the limit in about half as many rounds.
    idle = tookInput ? 0 : idle + 1;

    // Decode until the decoder asks for input; a failed frame also goes back for input, so a
    // stream whose damage the decoder cannot skip still ends with the input.
    for (;;) {
      AacDecOutput out{static_cast<int32_t>(frame.size()), 0, 0};
      rc = AacDecDecodeFrame(handle, frame.data(), &out, nullptr, nullptr);
      if (rc == AACDEC_OK) {
        if (out.written > 0) {
          if (options.sink)
            options.sink(frame.data(), static_cast<size_t>(out.written));
          else
            r.pcm.insert(r.pcm.end(), frame.begin(), frame.begin() + out.written);
          r.pcmBytes += static_cast<uint64_t>(out.written);
          ++r.frames;
          idle = 0;
        } else {
          // A successful call without samples is allowed but counted, or this inner loop might
          // never end.
          ++idle;
        }
        if (idle > kMaxIdleCalls) break;
        continue;
      }
      if (rc != AACDEC_ERR_NEED_INPUT && rc != AACDEC_ERR_END_OF_STREAM) {
        ++r.decodeErrors;
        ++idle;
      }
      break;
    }
    if (rc == AACDEC_ERR_END_OF_STREAM) {
      r.ok = r.error.empty();
      break;
    }
    // These codes end the decode at once; other errors are only counted in decodeErrors and the
    // loop goes on feeding.
    if (rc == AACDEC_ERR_HANDLE || rc == AACDEC_ERR_MEMORY || rc == AACDEC_ERR_MODE) {
      r.error = "AacDecDecodeFrame failed with " + Hex(rc);
      break;
    }
    if (idle > kMaxIdleCalls || (ended && rc == AACDEC_ERR_NEED_INPUT)) {
      r.stalled = true;
      r.error = "the decoder stopped making progress (last result " + Hex(rc) + ")";
      break;
    }
  }

  // Reached after failures inside the loop too, so a partial decode still reports its format; the
  // earlier returns leave these fields at zero. The mask bounds the index only while
  // AACDEC_MAX_PROGRAMS is a power of two.
  const AacDecProgramInfo& p = info->programs[info->currentProgram & (AACDEC_MAX_PROGRAMS - 1)];
  r.sampleRate = p.sampleRate;
  r.channels = p.outputChannels;
  r.objectType = p.objectType;
  r.transport = info->transport;
  r.bitRate = info->bitRate;
  r.status = info->status;
  return r;
}

}  // namespace

DecodeResult DecodeStream(const Bytes& input, const DecodeOptions& options) {
  if (LengthPrefixed(options.transport)) {
    std::vector<Bytes> units;
    DecodeResult r;
    // The whole container is checked before decoding, so a bad length near the end yields no
    // frames at all, whereas DecodeFile delivers what precedes it.
    if (!SplitAccessUnits(input, units, r.error)) return r;
    size_t unit = 0;
    return DecodeUnits(
        [&](Bytes& out, std::string&) {
          if (unit >= units.size()) return false;
          // Swapping avoids copying the unit; each entry is handed out once.
          out.swap(units[unit++]);
          return true;
        },
        options);
  }
  // A chunk of zero would never advance `pos`, so it falls back to 4096. An input of 10000 bytes
  // is then offered as 4096, 4096 and 1808.
  const size_t chunk = options.fillChunk ? options.fillChunk : 4096;
  size_t pos = 0;
  return DecodeUnits(
      [&](Bytes& out, std::string&) {
        if (pos >= input.size()) return false;
        const size_t n = std::min(chunk, input.size() - pos);
        out.assign(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos + n));
        pos += n;
        return true;
      },
      options);
}

DecodeResult DecodeFile(const std::string& path, const DecodeOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    DecodeResult r;
    r.error = "cannot read " + path;
    return r;
  }
  if (LengthPrefixed(options.transport)) {
    in.seekg(0, std::ios::end);
    // Taken up front to check unit lengths against, so this path needs a seekable file.
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    uint64_t at = 0;
    return DecodeUnits(
        [&](Bytes& out, std::string& error) {
          uint8_t length[4];
          in.read(reinterpret_cast<char*>(length), 4);
          // Ending exactly between units is the normal end of the stream; one to three stray bytes
          // are an error.
          if (in.gcount() == 0) return false;
          if (in.gcount() < 4) {
            error = "truncated unit length at byte " + std::to_string(at);
            return false;
          }
          const size_t n =
              (size_t{length[0]} << 24) | (size_t{length[1]} << 16) | (size_t{length[2]} << 8) | size_t{length[3]};
          at += 4;
          // a length past the file's end is refused before anything is sized by it
          if (n > size - at) {
            error = "access unit of " + std::to_string(n) + " bytes runs past the end";
            return false;
          }
          out.resize(n);
          in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
          // Catches a file that yields fewer bytes than its measured size promised.
          if (static_cast<size_t>(in.gcount()) < n) {
            error = "access unit of " + std::to_string(n) + " bytes runs past the end";
            return false;
          }
          at += n;
          return true;
        },
        options);
  }
  const size_t chunk = options.fillChunk ? options.fillChunk : 4096;
  return DecodeUnits(
      [&](Bytes& out, std::string& error) {
        out.resize(chunk);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(chunk));
        // Trims a short last read to what arrived. The following call gets nothing with eof set,
        // which ends the stream without an error.
        out.resize(static_cast<size_t>(in.gcount()));
        if (out.empty() && !in.eof()) error = "cannot read " + path;
        return !out.empty();
      },
      options);
}

Bytes WavHeader(uint64_t pcmBytes, int32_t sampleRate, int32_t channels, bool isFloat) {
  // The fields below must add up to exactly 44 bytes, since `put` and `tag` write without a bounds
  // check.
  Bytes out(44);
  size_t at = 0;
  // Writes the low byte first, as RIFF requires: 44100 in four bytes becomes 44 AC 00 00.
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(t[i]);
  };
  // a RIFF size field holds 32 bits; longer data say as much as fits
  const uint32_t size = pcmBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(pcmBytes);
  const uint32_t bits = isFloat ? 32 : 16;
  // Bytes for one sample across all channels: 16-bit stereo gives 4, and at 48000 Hz a byte rate
  // of 192000.
  const uint32_t block = static_cast<uint32_t>(channels) * bits / 8;
  tag("RIFF");
  // Counts everything after the first 8 bytes, 36 of them header. The cap on `size` keeps the sum
  // within 0xFFFFFFFF.
  put(36 + size, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(isFloat ? 3 : 1, 2);  // IEEE float or integer PCM
  put(static_cast<uint32_t>(channels), 2);
  put(static_cast<uint32_t>(sampleRate), 4);
  put(static_cast<uint32_t>(sampleRate) * block, 4);
  put(block, 2);
  put(bits, 2);
  tag("data");
  put(size, 4);
  return out;
}

Bytes MakeWav(const Bytes& pcm, int32_t sampleRate, int32_t channels, bool isFloat) {
  Bytes out = WavHeader(pcm.size(), sampleRate, channels, isFloat);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace lumetra::aactools
