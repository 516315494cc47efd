// The scratch folder of one fuzz process: made under the temporary folder at the first call,
// with LUMETRA_SYSROOT pointed into it when unset (the hives, data and runtime folders of the
// code under test stay inside), and removed with all it holds when the process exits. Header
// only: the fuzz targets are built by scripts of their own, without the test libraries.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::testing {

inline const std::string& FuzzScratch() {
  // never destroyed: the clean-up at exit still reads it
  static const std::string* folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lumetra-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::perror("fuzz scratch folder");
      std::abort();
    }
    auto* made = new std::string(name.data());
    if (!std::getenv("LUMETRA_SYSROOT")) {
      std::filesystem::create_directories(*made + "/root");
      setenv("LUMETRA_SYSROOT", (*made + "/root").c_str(), 1);
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzScratch(), ignored);
    });
    return made;
  }();
  return *folder;
}

}  // namespace lumetra::testing
