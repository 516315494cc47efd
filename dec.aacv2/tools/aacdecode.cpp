// aacdecode: decodes an AAC stream (ADTS, ADIF, LATM, LOAS, or raw access units with their
// AudioSpecificConfig) through the decoder interface into a WAV file or headerless PCM.
//
// Raw access units and LATM AudioMuxElements are read from the length-prefixed container: per
// unit a 4-byte big-endian byte count, then the unit's bytes (dedududiziz/tests/aacstreamconv
// writes it); each unit is offered to the decoder whole.
#include "dec.aacv2/tools/AacFileDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace lumetra::aactools;

int Usage() {
  std::cerr << "usage: aacdecode [options] INPUT\n"
               "  -transport auto|adts|adif|latm|loas|raw   how INPUT is framed (default auto)\n"
               "  -asc HEX          AudioSpecificConfig of a raw stream, as hex digits\n"
               "  -asc-file F       AudioSpecificConfig of a raw stream, read from F\n"
               "  -format s16|f32   sample format (default s16)\n"
               "  -raw              write headerless interleaved PCM instead of WAV\n"
               "  -channels N       most channels to decode, 1..8 (default 8)\n"
               "  -out F            output file (default: INPUT with .wav or .pcm)\n"
               "  -q                print nothing on success\n"
               "A raw or LATM stream is a sequence of access units (AudioMuxElements for LATM),\n"
               "each preceded by its length as 4 bytes, big-endian.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  DecodeOptions options;
  options.mode = AACDEC_OUTPUT_PCM16;
  std::string input, output, ascHex, ascFile;
  bool raw = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-transport") {
      if (!value(v) || !ParseTransport(v, options.transport)) return Usage();
    } else if (a == "-asc") {
      if (!value(ascHex)) return Usage();
    } else if (a == "-asc-file") {
      if (!value(ascFile)) return Usage();
    } else if (a == "-format") {
      if (!value(v)) return Usage();
      if (v == "s16")
        options.mode = AACDEC_OUTPUT_PCM16;
      else if (v == "f32")
        options.mode = AACDEC_OUTPUT_FLOAT;
      else
        return Usage();
    } else if (a == "-channels") {
      if (!value(v)) return Usage();
      options.maxChannels = std::atoi(v.c_str());
      if (options.maxChannels < 1 || options.maxChannels > 8) return Usage();
    } else if (a == "-raw") {
      raw = true;
    } else if (a == "-out") {
      if (!value(output)) return Usage();
    } else if (a == "-q") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (input.empty()) {
      input = a;
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();
  if (!ascHex.empty() && !ParseHex(ascHex, options.asc)) {
    std::cerr << "aacdecode: -asc wants an even number of hex digits\n";
    return 2;
  }
  if (!ascFile.empty() && !ReadFileBytes(ascFile, options.asc)) {
    std::cerr << "aacdecode: cannot read " << ascFile << "\n";
    return 1;
  }
  if (options.transport == Transport::Raw && options.asc.empty()) {
    std::cerr << "aacdecode: a raw stream needs -asc or -asc-file\n";
    return 2;
  }
  // the stream is read as it decodes, so memory stays flat in its length
  if (!std::ifstream(input, std::ios::binary)) {
    std::cerr << "aacdecode: cannot read " << input << "\n";
    return 1;
  }
  if (output.empty()) {
    size_t dot = input.find_last_of('.');
    size_t slash = input.find_last_of('/');
    std::string stem =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? input.substr(0, dot) : input;
    output = stem + (raw ? ".pcm" : ".wav");
  }

  // The samples go to the file frame by frame; a WAV header is written first and completed
  // with the sizes at the end.
  std::ofstream out(output, std::ios::binary);
  if (!out) {
    std::cerr << "aacdecode: cannot write " << output << "\n";
    return 1;
  }
  const bool isFloat = options.mode == AACDEC_OUTPUT_FLOAT;
  if (!raw) {
    const Bytes placeholder = WavHeader(0, 0, 1, isFloat);
    out.write(reinterpret_cast<const char*>(placeholder.data()), static_cast<std::streamsize>(placeholder.size()));
  }
  options.sink = [&out](const uint8_t* samples, size_t bytes) {
    out.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(bytes));
  };
  DecodeResult r = DecodeFile(input, options);
  if (!r.ok) {
    std::cerr << "aacdecode: " << input << ": " << r.error << " after " << r.frames << " frames\n";
    if (r.pcmBytes == 0) {
      out.close();
      std::remove(output.c_str());
      return 1;
    }
  }
  if (!raw) {
    const Bytes header = WavHeader(r.pcmBytes, r.sampleRate, r.channels, isFloat);
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  }
  out.close();
  if (!out) {
    std::cerr << "aacdecode: cannot write " << output << "\n";
    return 1;
  }
  if (!quiet) {
    std::cerr << input << ": " << r.frames << " frames, " << r.sampleRate << " Hz, " << r.channels
              << " channels, object type " << r.objectType << ", bit rate " << r.bitRate << ", decode errors "
              << r.decodeErrors << " -> " << output << "\n";
  }
  return r.ok ? 0 : 1;
}
