// The body of the MP4 reader's fuzz target, shared with its deterministic run in the tests:
// the bytes become a file, Mp4Open looks for a track, its configuration goes to a decoder, and
// its samples are read (in order and from a time) and decoded.
#pragma once

#include "dec.aacv2/Mp4Reader.h"
#include "dec.aacv2/dedududiziz/aacdec.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lumetra::mp4fuzz {

inline void RunOne(const uint8_t* data, size_t size, const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return;
  }
  std::wstring wide(path.begin(), path.end());
  Mp4Track* track = nullptr;
  Mp4TrackInfo info{};
  if (Mp4Open(wide.c_str(), &track, &info) != 0) return;
  AacDecHandle decoder = nullptr;
  if (AacDecOpen(&decoder, 0, 6) == 0) {
    AacDecInput config{static_cast<int32_t>(info.configLength), 0, 0};
    bool configured = AacDecSetDecoderConfig(decoder, info.config, &config, AACDEC_CONFIG_DECODER_CONFIG_DESCR, 0,
                                             AACDEC_TRANSPORT_RAW) == 0;
    std::vector<uint8_t> sample(4096), pcm(2048 * 6 * 2);
    for (int n = 0; n < 16; ++n) {
      int read = Mp4ReadSample(track, sample.data(), static_cast<uint32_t>(sample.size()), n == 8 ? 100 : -1);
      if (read < 0) break;
      if (!configured) continue;
      AacDecInput input{read, 0, 0};
      AacDecFill(decoder, sample.data(), &input);
      AacDecOutput output{static_cast<int32_t>(pcm.size()), 0, 0};
      AacDecDecodeFrame(decoder, pcm.data(), &output, nullptr, nullptr);
    }
    AacDecClose(&decoder);
  }
  Mp4Close(track);
}

}  // namespace lumetra::mp4fuzz
