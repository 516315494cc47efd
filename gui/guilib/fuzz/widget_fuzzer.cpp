// libFuzzer entry of the widget target: each input a skin of one widget kind, loaded headless
// in a skin folder of its own and driven by the rest of the input. Its seeds are the body's.
#include "gui/guilib/fuzz/WidgetFuzzBody.h"
#include "testing/FuzzScratch.h"
#include "testing/FuzzSeeds.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::string g_dir;
}

std::vector<lumetra::testing::FuzzSeed> lumetra::testing::FuzzSeeds() {
  std::vector<FuzzSeed> seeds;
  for (const std::string& seed : GuiLib::fuzz::Seeds()) seeds.push_back({"seed" + std::to_string(seeds.size()), seed});
  return seeds;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  // one scratch folder per process, its sysroot inside, removed when the process exits
  g_dir = lumetra::testing::FuzzScratch() + "/skin";
  GuiLib::fuzz::PrepareSkinFolder(g_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return GuiLib::fuzz::FuzzOne(data, size, g_dir);
}
