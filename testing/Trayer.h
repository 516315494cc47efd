// trayer, a real system tray of the desktop (GTK's tray widget in a panel), for the tests of the
// notification area on a display of their own. Include only where Xlib is linked.
#pragma once

#include "testing/ChildProcess.h"
#include "testing/ScopedEnv.h"

#include <X11/Xlib.h>

#include <filesystem>
#include <string>

namespace lumetra::testing {

// The colour of trayer's panel as StartTrayer has it.
constexpr unsigned long kTrayerColour = 0x336699;

// trayer on the display, a 160 by 32 panel at the bottom right of its screen, or -1 when it is
// not installed; the caller ends it. It holds the screen's tray once
// XGetSelectionOwner(_NET_SYSTEM_TRAY_S0) answers.
inline pid_t StartTrayer(const std::string& display) {
  const char* trayer = "/usr/bin/trayer";
  if (!std::filesystem::exists(trayer)) return -1;
  ScopedEnv on("DISPLAY", display.c_str());
  return StartProgram(
      trayer, {"--edge",        "bottom", "--align",       "right", "--widthtype",       "pixel", "--width", "160",
               "--height",      "32",     "--SetDockType", "false", "--SetPartialStrut", "false", "--tint",  "0x336699",
               "--transparent", "true",   "--alpha",       "0"});
}

}  // namespace lumetra::testing
