// A person at one of the desktop's dialogs that the dialog program (lumetra.chooser) shows, for
// the tests that start their own Xvfb: it waits for the dialog, acts once the dialog has the
// keyboard, and never leaves one behind. Include only where Xlib and XTest are linked.
#pragma once

#include "testing/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {

// The dialog program's processes that the process started.
inline std::vector<pid_t> DialogProgramsOf(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    long ppid = 0;
    if (stat >> pid >> name >> state >> ppid && ppid == parent && name == "(lumetra.chooser)")
      found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// What the person met.
struct DialogSeen {
  bool shown = false;    // the dialog was shown
  bool focused = false;  // it had the keyboard before the first act
  bool stuck = false;    // the acts did not end it: it was sent Escape, and ended if it stayed
};

// A dialog with that title, shown by the dialog program that `caller` started. Once the dialog
// is there, `shown` looks at it; `act` (told which try it is) is done when the dialog has the
// keyboard (keys sent before would be lost), and again while the dialog stays, up to `tries`
// times, each try given up to tryWait seconds to end it. Every wait is bounded, within about two
// minutes in all: a dialog the acts did not end is sent Escape, and one that stays then, or one
// that was never shown, is ended (its program killed), so that its caller goes on and the test
// fails instead of hanging.
inline DialogSeen AnswerDialog(Display* display, const std::string& title, pid_t caller,
                               const std::function<void(Display*, int attempt)>& act, int tries = 1, int tryWait = 30,
                               const std::function<void(Window)>& shown = {}) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(100);
  auto until = [&](int seconds, const std::function<bool()>& done) {
    const Clock::time_point by = std::min(end, Clock::now() + std::chrono::seconds(seconds));
    while (!done() && Clock::now() < by) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  DialogSeen seen;
  Window dialog = 0;
  // a loaded machine may take long to start GTK
  until(60, [&] { return (dialog = FindTitled(display, title)) != 0; });
  auto gone = [&] { return FindTitled(display, title) == 0; };
  if (dialog) {
    seen.shown = true;
    if (shown) shown(dialog);
    seen.focused = until(100, [&] { return HasKeyboard(display, dialog); });
    for (int attempt = 0; attempt < tries && !gone(); ++attempt) {
      if (!until(100, [&] { return gone() || HasKeyboard(display, dialog); }) || gone()) break;
      act(display, attempt);
      until(tryWait, gone);
    }
    if (!gone()) {
      seen.stuck = true;
      XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
      Key(display, XK_Escape);
      const Clock::time_point by = Clock::now() + std::chrono::seconds(15);
      while (!gone() && Clock::now() < by) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // its caller reads the end of a dialog that is ended
  if (!seen.shown || !gone())
    for (pid_t program : DialogProgramsOf(caller)) kill(program, SIGKILL);
  return seen;
}

}  // namespace lumetra::testing
