// The fuzz target's body over fixed inputs, so the device-side readers meet odd players in every
// run (and in the sanitizer build): short and long identity replies, items of every type and
// length, names that are empty, references to objects that are gone.
#include "portable/fuzz/DeviceFuzzBody.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

namespace {

class FuzzSeedsTest : public lumetra::testing::SandboxTest {};

TEST_F(FuzzSeedsTest, OddPlayersAreReadWithoutFault) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const std::string seeds[] = {
      "",
      std::string("\x0e\x01\x05"
                  "abcdefgh\x06LUMETRA:ABCDEFGHIJKL\x03\x04"
                  "Art\x04"
                  "Alb\x02\x01\x00\x10T\x00\x00\x00i",
                  50),
      std::string("\x10\x00\x03\x00\xff\xff\xff\xff\x05\x00\x00\x01\x02\x07\x05\xff\x00", 17),
      std::string(300, '\x03'),
      std::string(300, '\xff'),
  };
  int n = 0;
  for (const std::string& seed : seeds) {
    std::string folder = sandbox_.Path("player" + std::to_string(n++));
    EXPECT_EQ(0, lumetra::fuzz::FuzzOne(reinterpret_cast<const uint8_t*>(seed.data()), seed.size(),
                                        std::wstring(folder.begin(), folder.end())));
  }
  CoUninitialize();
}

}  // namespace
