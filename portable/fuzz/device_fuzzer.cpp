// libFuzzer entry: a simulated player built from each input, read by the device-side readers.
#include "portable/fuzz/DeviceFuzzBody.h"

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    CoInitialize(nullptr);
    return true;
  }();
  (void)initialised;
  static const std::string folder = std::filesystem::temp_directory_path().string() + "/lumetra-device-fuzz-" +
                                    std::to_string(getpid());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::remove(folder + ".player.db3", ec);
  std::filesystem::remove(folder + ".player.db3-wal", ec);
  std::filesystem::remove(folder + ".player.db3-shm", ec);
  return lumetra::fuzz::FuzzOne(data, size, std::wstring(folder.begin(), folder.end()));
}
