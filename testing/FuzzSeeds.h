// The seeds a fuzz target builds in code rather than keeps as corpus files: a target's seeds
// source defines FuzzSeeds(). Its replay test runs them through the target's fuzz body, and
// the fuzz build writes them into the target's corpus (testing/FuzzReplay.cpp does both).
#pragma once

#include <string>
#include <vector>

namespace lumetra::testing {

struct FuzzSeed {
  std::string name;  // its file name in a corpus folder
  std::string bytes;
};

std::vector<FuzzSeed> FuzzSeeds();

}  // namespace lumetra::testing
