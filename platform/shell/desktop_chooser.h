// Inside the shell facility: the desktop's own chooser for the open-file dialog and the folder
// chooser when the layer's windows are on the X11 display, run by the helper program
// lumetra.chooser beside the layer (GTK stays out of this process).
#pragma once

#include <win/base.h>

#include <string>
#include <utility>
#include <vector>

namespace lumetra::platform {

struct ChooserRequest {
  bool folder = false;  // a folder, else files
  bool multiple = false;
  std::string title, start;                                  // UTF-8; an empty start: the chooser's own
  std::vector<std::pair<std::string, std::string>> filters;  // name, "*.mp3;*.wma"
  int filterIndex = 1;
  HWND owner = nullptr;
};

// True when the desktop's chooser can be shown: the X11 display is in use and the helper is
// there.
bool DesktopChooserAvailable();

// Shows the chooser, modal for the owner (disabled meanwhile, its thread's messages still
// dispatched) and returns the chosen paths; none when the person cancelled or the chooser could
// not run. A quit message that comes meanwhile closes the chooser and is posted again.
std::vector<std::string> RunDesktopChooser(const ChooserRequest& request);

}  // namespace lumetra::platform
