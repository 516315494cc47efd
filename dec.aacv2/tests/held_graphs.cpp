// The test hooks' header names the device manager's WAVEFORMATEX, which the base classes name
// too: it is included here alone, in a file compiled apart from the unity batches.
#include "dec.aacv2/tests/HeldGraphs.h"

#include <win/lumetra_test_hooks.h>

namespace lumetra::filtertest {

HeldGraphs::HeldGraphs() { LumetraMediaHoldGraphs(TRUE); }
HeldGraphs::~HeldGraphs() { LumetraMediaHoldGraphs(FALSE); }
void HeldGraphs::Allow(uint64_t frames) { LumetraMediaAllowFrames(frames); }
uint64_t HeldGraphs::Rendered() { return LumetraMediaFramesRendered(); }

}  // namespace lumetra::filtertest
