// libFuzzer target of the metadata editor: each input is a file opened and read by name.
#include "library/fuzz/TagFuzzInputs.h"

namespace {

const std::string& InputPath() {
  static const std::string path = lumetra::tagfuzz::InputPath(".wma");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InputPath();  // the scratch folder and its sysroot, before the editor reads anything
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IWMMetadataEditor* editor = [] {
    IWMMetadataEditor* made = nullptr;
    WMCreateEditor(&made);
    return made;
  }();
  volatile uint64_t sink = lumetra::tagfuzz::ReadWithMetadataEditor(editor, InputPath(), data, size);
  (void)sink;
  return 0;
}
