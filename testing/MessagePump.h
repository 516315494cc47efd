// Serving a test thread's messages as the program's loop does: what is queued now, or all that
// comes until a condition holds, within a bound. Header only: lumetra.testing links no copy of
// the layer.
#pragma once

#include "testing/TimeoutScale.h"

#include <win/thread.h>
#include <win/window.h>

#include <chrono>
#include <functional>

namespace lumetra::testing {

// What a test looks at in the messages it pumps (to count timers, to find its marker): each
// message taken is shown to it before its dispatch.
using MessageSeen = std::function<void(const MSG&)>;

// Dispatches the messages queued for this thread now, translated as the program's loop does; a
// quit is taken and dropped. At most 10000: a fault that posts without end must not hang the
// test. Returns how many were taken.
inline int PumpPending(const MessageSeen& seen = nullptr) {
  MSG message;
  int taken = 0;
  while (taken < 10000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ++taken;
    if (seen) seen(message);
    if (message.message == WM_QUIT) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return taken;
}

// Dispatches this thread's messages until done() holds; false when it still does not once the
// bound (stretched by the scale) has passed, for the caller's assertion to say what never came.
// The bound only catches a hang. While nothing is queued it waits for the next message, a few
// milliseconds at a time: another thread may bring done() about without posting.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(2),
                      const MessageSeen& seen = nullptr) {
  const auto giveUp = std::chrono::steady_clock::now() + bound * TimeoutScale();
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    if (PumpPending(seen) == 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

}  // namespace lumetra::testing
