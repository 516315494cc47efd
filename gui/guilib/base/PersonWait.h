// A person's wait in a modal loop (a skin dialog's loop, a message box, a file chooser, a popup
// menu): the script layer keeps such time out of the script calls that opened the loop.
#pragma once

#include <chrono>

namespace GuiLib {

// The modal waits under way on this thread.
int ModalWaitDepth();

// Told of each wait's end, with the depth left and the time waited (the script layer's).
using ModalWaitEnded = void (*)(int depthLeft, std::chrono::steady_clock::duration waited);
void SetModalWaitEnded(ModalWaitEnded ended);

// The two halves of WhileAPersonAnswers.
std::chrono::steady_clock::time_point BeginModalWait();
void EndModalWait(std::chrono::steady_clock::time_point begun);

// Runs a host call that runs a modal loop for a script's call and waits for the person in it;
// its result. The time it takes does not count against the script calls under way, and calls
// made from the loop have limits of their own; the scripts' own time before and after it still
// counts. GUI thread only.
template <typename Call>
auto WhileAPersonAnswers(Call&& call) {
  struct Wait {
    Wait() : begun(BeginModalWait()) {}
    ~Wait() { EndModalWait(begun); }
    std::chrono::steady_clock::time_point begun;
  } wait;
  return call();
}

}  // namespace GuiLib
