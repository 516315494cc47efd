// Drives the decoder interface over a whole stream held in memory: the one decode loop shared by
// the aacdecode tool, the decoder's comparison tests and the benchmark.
#pragma once

#include "dec.aacv2/dedududiziz/aacdec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumetra::aactools {

using Bytes = std::vector<uint8_t>;

enum class Transport { Auto, Raw, Adif, Adts, Latm, Loas };

// "auto", "raw", "adif", "adts", "latm", "loas".
bool ParseTransport(const std::string& name, Transport& transport);
const char* TransportName(Transport transport);

// Raw access units and LATM AudioMuxElements travel in a length-prefixed container: for each
// unit a 4-byte big-endian byte count, then the unit. They are offered to the decoder one unit
// per fill. False (with a reason) when the file does not parse.
bool SplitAccessUnits(const Bytes& container, std::vector<Bytes>& units, std::string& error);

// "1210" -> {0x12, 0x10}; false on an odd length or a non-hex digit.
bool ParseHex(const std::string& hex, Bytes& out);

bool ReadFileBytes(const std::string& path, Bytes& out);

struct DecodeOptions {
  Transport transport = Transport::Auto;
  Bytes asc;  // the AudioSpecificConfig of a raw stream
  int32_t mode = AACDEC_OUTPUT_FLOAT;
  int32_t maxChannels = 8;
  size_t fillChunk = 4096;                    // bytes offered per fill (not for raw and LATM units)
  std::function<void(AacDecParams&)> params;  // optional changes before AacDecConfigure
  // Where each decoded frame's samples go as they come; without one they collect in
  // DecodeResult::pcm.
  std::function<void(const uint8_t* samples, size_t bytes)> sink;
};

struct DecodeResult {
  bool ok = false;        // opened, configured and ran to the end of stream
  std::string error;      // why not
  Bytes pcm;              // interleaved samples in the requested mode (none with a sink)
  uint64_t pcmBytes = 0;  // the bytes of samples decoded
  int32_t sampleRate = 0;
  int32_t channels = 0;  // outputChannels of the current program
  int32_t objectType = 0;
  int32_t transport = 0;  // AacDecTransport the decoder settled on
  int32_t bitRate = 0;
  int32_t status = 0;
  int frames = 0;        // decode calls that delivered samples
  int decodeErrors = 0;  // decode calls that returned an error code
  bool stalled = false;  // the decoder stopped making progress before end of stream
};

// Hands out the stream one unit at a time into `unit` (a fill's worth of bytes, or one access
// unit of a length-prefixed container): false at the end, or on a failure said in `error`.
using UnitSource = std::function<bool(Bytes& unit, std::string& error)>;

// Decodes `input` (the stream bytes; for Transport::Raw and Transport::Latm the length-prefixed
// container) to the end of the stream.
DecodeResult DecodeStream(const Bytes& input, const DecodeOptions& options);
// The same from a file read as it decodes: one fill or one access unit in memory at a time.
DecodeResult DecodeFile(const std::string& path, const DecodeOptions& options);

size_t BytesPerSample(int32_t mode);

// A RIFF WAVE file of interleaved PCM: 16-bit integer or 32-bit float samples.
Bytes MakeWav(const Bytes& pcm, int32_t sampleRate, int32_t channels, bool isFloat);
// The 44-byte RIFF WAVE header for that many bytes of samples.
Bytes WavHeader(uint64_t pcmBytes, int32_t sampleRate, int32_t channels, bool isFloat);

}  // namespace lumetra::aactools
