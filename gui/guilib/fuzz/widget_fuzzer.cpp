// libFuzzer entry of the widget target: each input a skin of one widget kind, loaded headless
// in a skin folder of its own and driven by the rest of the input. With LUMETRA_WIDGET_SEEDS
// set to a folder, the seeds are written there and the program ends.
#include "gui/guilib/fuzz/WidgetFuzzBody.h"
#include "testing/FuzzScratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  // one scratch folder per process, its sysroot inside, removed when the process exits
  const std::string& base = lumetra::testing::FuzzScratch();
  if (const char* seeds = std::getenv("LUMETRA_WIDGET_SEEDS")) {
    std::filesystem::create_directories(seeds);
    int n = 0;
    for (const std::string& seed : GuiLib::fuzz::Seeds())
      std::ofstream(std::string(seeds) + "/seed" + std::to_string(n++), std::ios::binary) << seed;
    std::exit(0);
  }
  g_dir = base + "/skin";
  GuiLib::fuzz::PrepareSkinFolder(g_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return GuiLib::fuzz::FuzzOne(data, size, g_dir);
}
