// libFuzzer entry: a simulated player built from each input, read by the device-side readers;
// the player's files live in the process's scratch folder, which goes when it ends.
#include "portable/fuzz/DeviceFuzzBody.h"
#include "testing/FuzzScratch.h"

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumetra::testing::FuzzScratch();  // before the layer's first hive or folder
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    CoInitialize(nullptr);
    return true;
  }();
  (void)initialised;
  static const std::string folder = lumetra::testing::FuzzScratch() + "/player";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::remove(folder + ".player.db3", ec);
  std::filesystem::remove(folder + ".player.db3-wal", ec);
  std::filesystem::remove(folder + ".player.db3-shm", ec);
  return lumetra::fuzz::FuzzOne(data, size, std::wstring(folder.begin(), folder.end()));
}
