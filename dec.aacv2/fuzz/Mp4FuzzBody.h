// The body of the MP4 reader's fuzz target, shared with its deterministic run in the tests:
// the bytes become a file, Mp4Open looks for a track, its configuration goes to a decoder, and
// its samples are read (in order and from a time) and decoded.
#pragma once

#include "dec.aacv2/Mp4Reader.h"
#include "dec.aacv2/dedududiziz/aacdec.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lumetra::mp4fuzz {

// The fuzz target's file: an anonymous file in memory, reached by the path of its descriptor,
// so that a run leaves nothing in any folder however it ends (a crash included) and no other
// user's file of a known name is ever written or read.
class ScratchFile {
public:
  ScratchFile() : m_fd(memfd_create("lumetra-mp4-fuzz", MFD_CLOEXEC)) {}
  ~ScratchFile() {
    if (m_fd >= 0) close(m_fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  bool Ok() const { return m_fd >= 0; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
  int m_fd;
};

// Returns the samples read (0 when the bytes hold no track).
inline int RunOne(const uint8_t* data, size_t size, const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  std::wstring wide(path.begin(), path.end());
  Mp4Track* track = nullptr;
  Mp4TrackInfo info{};
  if (Mp4Open(wide.c_str(), &track, &info) != 0) return 0;
  int samples = 0;
  AacDecHandle decoder = nullptr;
  if (AacDecOpen(&decoder, 0, 6) == 0) {
    AacDecInput config{static_cast<int32_t>(info.configLength), 0, 0};
    bool configured = AacDecSetDecoderConfig(decoder, info.config, &config, AACDEC_CONFIG_DECODER_CONFIG_DESCR, 0,
                                             AACDEC_TRANSPORT_RAW) == 0;
    std::vector<uint8_t> sample(4096), pcm(2048 * 6 * 2);
    for (int n = 0; n < 16; ++n) {
      int read = Mp4ReadSample(track, sample.data(), static_cast<uint32_t>(sample.size()), n == 8 ? 100 : -1);
      if (read < 0) break;
      ++samples;
      if (!configured) continue;
      AacDecInput input{read, 0, 0};
      AacDecFill(decoder, sample.data(), &input);
      AacDecOutput output{static_cast<int32_t>(pcm.size()), 0, 0};
      AacDecDecodeFrame(decoder, pcm.data(), &output, nullptr, nullptr);
    }
    AacDecClose(&decoder);
  }
  Mp4Close(track);
  return samples;
}

}  // namespace lumetra::mp4fuzz
