// libFuzzer target of the MP3 tag editor: each input is an MP3 file read for every key.
#include "library/fuzz/TagFuzzInputs.h"

namespace {

const std::string& InputPath() {
  static const std::string path = lumetra::tagfuzz::InputPath(".mp3");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  InputPath();  // the scratch folder, before the editor's first setting is read
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lumetra::CMp3TagEditor editor(nullptr);
  lumetra::tagfuzz::ReadWithMp3Editor(editor, InputPath(), data, size);
  return 0;
}
