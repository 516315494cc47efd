// libFuzzer target of the metadata editor: each input is a file opened and read by name.
#include "library/fuzz/TagFuzzInputs.h"

#include <unistd.h>

namespace {

const std::string& InputPath() {
  static const std::string path = lumetra::tagfuzz::InputPath("wmeditor", ".wma", getpid());
  return path;
}

}  // namespace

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
