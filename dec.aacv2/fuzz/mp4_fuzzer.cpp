// libFuzzer target on the MP4 box reader (Mp4Open, Mp4ReadSample) feeding the track's
// configuration and samples to the decoder. Built by build.sh.
#include "dec.aacv2/fuzz/Mp4FuzzBody.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/lumetra-mp4-fuzz-" + std::to_string(getpid()) + ".m4a";
  lumetra::mp4fuzz::RunOne(data, size, path);
  return 0;
}
