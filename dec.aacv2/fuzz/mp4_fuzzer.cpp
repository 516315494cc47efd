// libFuzzer target on the MP4 box reader (Mp4Open, Mp4ReadSample) feeding the track's
// configuration and samples to the decoder. Built by build.sh.
#include "dec.aacv2/fuzz/Mp4FuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lumetra::mp4fuzz::ScratchFile scratch;
  if (scratch.Ok()) lumetra::mp4fuzz::RunOne(data, size, scratch.Path());
  return 0;
}
