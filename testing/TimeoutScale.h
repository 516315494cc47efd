// The suite's time-limit scale: the build sets every test's limit for an eight-core machine and
// stretches it on one with fewer cores (LUMETRA_TEST_TIMEOUT_SCALE); a bound inside a test
// stretches with it.
#pragma once

namespace lumetra::testing {

int TimeoutScale();

}  // namespace lumetra::testing
