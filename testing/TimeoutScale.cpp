// The suite's time-limit scale, as the build was configured with it.
#include "testing/TimeoutScale.h"

namespace lumetra::testing {

int TimeoutScale() { return LUMETRA_TEST_TIMEOUT_SCALE; }

}  // namespace lumetra::testing
