// The media graphs' held clock, for tests that include the DirectShow base classes: while an
// object lives, every graph renders only the frames allowed so far.
#pragma once

#include <cstdint>

namespace lumetra::filtertest {

class HeldGraphs {
public:
  HeldGraphs();
  ~HeldGraphs();
  HeldGraphs(const HeldGraphs&) = delete;
  HeldGraphs& operator=(const HeldGraphs&) = delete;
  void Allow(uint64_t frames);
  static uint64_t Rendered();  // frames every graph of the process has rendered
};

}  // namespace lumetra::filtertest
