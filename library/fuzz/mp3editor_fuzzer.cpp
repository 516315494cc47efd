// libFuzzer target of the MP3 tag editor: each input is an MP3 file read for every key.
#include "library/fuzz/TagFuzzInputs.h"

#include <cstdlib>

#include <unistd.h>

namespace {

const std::string& InputPath() {
  const char* tmp = std::getenv("TMPDIR");
  static const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetra-mp3editor-fuzz-" + std::to_string(getpid()) + ".mp3";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lumetra::CMp3TagEditor editor(nullptr);
  lumetra::tagfuzz::ReadWithMp3Editor(editor, InputPath(), data, size);
  return 0;
}
