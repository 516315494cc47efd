// The widget fuzz target's body over fixed inputs, in every run and in the sanitizer build: per
// kind its seeds and a fixed series of their mutants, and the inputs that once found faults.
#include "gui/guilib/fuzz/WidgetFuzzBody.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace GuiLib::fuzz {
namespace {

class WidgetFuzzTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    dir_ = sandbox_.Path("skin");
    PrepareSkinFolder(dir_);
  }
  void Run(const std::string& input) {
    SCOPED_TRACE(SkinOf(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    FuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dir_);
  }
  std::string dir_;
};

class EachKind : public WidgetFuzzTest, public ::testing::WithParamInterface<size_t> {};

// Byte flips, overwrites with extremes, insertions and cuts from a fixed generator.
std::string Mutate(std::string input, uint32_t& state) {
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int n = 1 + next() % 4; n > 0; --n) {
    size_t at = 1 + next() % (input.size() - 1);  // the kind stays
    switch (next() % 4) {
      case 0: input[at] = char(input[at] ^ (1u << (next() % 8))); break;
      case 1: input[at] = char(next() % 2 ? 0xff : 0x80); break;
      case 2: input.insert(at, 1, char(next())); break;
      case 3: if (input.size() > 2) input.erase(at, 1); break;
    }
  }
  return input;
}

TEST_P(EachKind, SeedsAndTheirMutantsRunClean) {
  size_t kind = GetParam();
  uint32_t state = 0x9e3779b9u + uint32_t(kind);
  for (const std::string& seed : Seeds()) {
    if (size_t(uint8_t(seed[0])) != kind) continue;
    Run(seed);
    for (int i = 0; i < 24; ++i) Run(Mutate(seed, state));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKind, ::testing::Range<size_t>(0, WidgetKinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(WidgetKinds()[info.param].tag);
                         });

}  // namespace
}  // namespace GuiLib::fuzz
