// The main of a fuzz target's replay: the target's own LLVMFuzzerInitialize and
// LLVMFuzzerTestOneInput over its seeds, in the ordinary build (g++, the sanitizers), so a
// change that breaks a fuzz body fails the tests. CMake builds one per target
// (lumetra_fuzz_target) with its corpus folder; the replay runs the seeds built in code, then
// the corpus files in name order, each once, and fails on the first fault or on no input.
//   replay                     the target's seeds and corpus
//   replay FILE|FOLDER ...     those inputs instead (a crash input of the fuzzer, say)
//   replay --write-seeds DIR   writes the seeds and the corpus files into DIR, for the fuzz build
#include "testing/FuzzScratch.h"
#include "testing/FuzzSeeds.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// as libFuzzer has them: a target need not define these
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
namespace lumetra::testing {
std::vector<FuzzSeed> FuzzSeeds() __attribute__((weak));
}

namespace {

namespace fs = std::filesystem;
using lumetra::testing::FuzzSeed;

std::vector<FuzzSeed> BuiltInSeeds() {
  return lumetra::testing::FuzzSeeds ? lumetra::testing::FuzzSeeds() : std::vector<FuzzSeed>();
}

bool ReadInput(const fs::path& path, std::vector<FuzzSeed>& inputs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
    return false;
  }
  inputs.push_back({path.string(), std::string(std::istreambuf_iterator<char>(in), {})});
  return true;
}

// A file, or every regular file of a folder in name order.
bool CollectInputs(const fs::path& path, std::vector<FuzzSeed>& inputs) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return ReadInput(path, inputs);
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(path, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (ec) {
    std::fprintf(stderr, "fuzz replay: cannot list %s\n", path.c_str());
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files)
    if (!ReadInput(file, inputs)) return false;
  return true;
}

// The seeds built in code and the corpus files, as the fuzzer's corpus folder.
int WriteSeeds(const fs::path& folder) {
  std::vector<FuzzSeed> seeds = BuiltInSeeds();
  const std::string corpus = LUMETRA_FUZZ_CORPUS;
  std::vector<FuzzSeed> files;
  if (!corpus.empty() && !CollectInputs(corpus, files)) return 1;
  for (FuzzSeed& file : files) seeds.push_back({fs::path(file.name).filename().string(), std::move(file.bytes)});
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const FuzzSeed& seed : seeds) {
    std::ofstream out(folder / seed.name, std::ios::binary);
    out << seed.bytes;
    if (!out) {
      std::fprintf(stderr, "fuzz replay: cannot write %s\n", (folder / seed.name).c_str());
      return 1;
    }
  }
  std::printf("wrote %zu seeds into %s\n", seeds.size(), folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return WriteSeeds(argv[2]);

  // as the test main has it: loopback only, headless, no sound card, no session bus of the
  // user's, and a sandbox of its own whatever the caller's environment names
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  setenv("LUMETRA_AUDIO_SINK", "null", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("LUMETRA_SYSROOT");
  lumetra::testing::FuzzScratch();

  std::vector<FuzzSeed> inputs;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i)
      if (!CollectInputs(argv[i], inputs)) return 1;
  } else {
    for (FuzzSeed& seed : BuiltInSeeds()) inputs.push_back({"seed " + seed.name, std::move(seed.bytes)});
    const std::string corpus = LUMETRA_FUZZ_CORPUS;
    if (!corpus.empty() && !CollectInputs(corpus, inputs)) return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: no input for %s\n", LUMETRA_FUZZ_NAME);
    return 1;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const FuzzSeed& input : inputs) {
    // named before it runs, so a fault's report follows the input's name
    std::fprintf(stderr, "%s\n", input.name.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.bytes.data()), input.bytes.size());
  }
  std::printf("%s: %zu inputs replayed\n", LUMETRA_FUZZ_NAME, inputs.size());
  return 0;
}
