// The main of every test program: tests never leave loopback and never wait on a person, so
// those two switches are set here, whoever starts the program (ctest, a developer, a debugger).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
