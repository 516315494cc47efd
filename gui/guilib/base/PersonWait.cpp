/*
 * Keeps a per-thread count of nested modal waits and, as each ends, passes the remaining depth and
 * elapsed time to one process-wide callback, if set.
 */
#include "gui/guilib/base/PersonWait.h"

#include <atomic>

namespace GuiLib {

namespace {

thread_local int t_waits = 0;
std::atomic<ModalWaitEnded> g_ended{nullptr};

}  // namespace

int ModalWaitDepth() { return t_waits; }

void SetModalWaitEnded(ModalWaitEnded ended) { g_ended = ended; }

std::chrono::steady_clock::time_point BeginModalWait() {
  ++t_waits;
  return std::chrono::steady_clock::now();
}

void EndModalWait(std::chrono::steady_clock::time_point begun) {
  // Lowered before the call, so the end of an outermost wait reports depth 0.
  --t_waits;
  if (ModalWaitEnded ended = g_ended.load()) ended(t_waits, std::chrono::steady_clock::now() - begun);
}

}  // namespace GuiLib
