// The default skin in tests: where its folder is, a copy of it in a sandbox, and the screen
// state its screenshot tests set up with the pixel probes that state must show.
#pragma once

#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/widgets/tests/RecordingFeeder.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GuiLib::slate {

// The skin folder delivered beside the test programs.
std::string DeliveredSkinDir();
// Copies the delivered skin into dir; with cache, compiles it into "playertest.xml.ate" and
// leaves a playertest.xml that holds nothing, so that only the cache can build the skin.
bool CopySkin(const std::string& dir, bool cache);

struct Probe {
  enum Mode { kIs, kIsNot, kSomewhere };
  std::string label;
  int32_t x, y;            // in the main window
  std::array<int, 3> rgb;  // the colour (red, green, blue)
  Mode mode = kIs;         // kSomewhere: some pixel of the width x height area
  int32_t width = 1, height = 1;
};

// The probes that do not hold, given the window's pixel (red, green, blue) at (x, y).
std::vector<std::string> Misses(const std::vector<Probe>& probes,
                                const std::function<std::array<int, 3>(int32_t, int32_t)>& pixel);

// Puts "JukeboxWindow" into a known state: rows in the library grid with row 2 selected, the
// seek slider at 50, the play button under the pointer (hover) and the pause button disabled,
// and a title text; returns the probes that state shows. The feeder stays bound until reset.
std::vector<Probe> PrepareScreen(CW32AppGui& gui, std::unique_ptr<widgettest::RecordingFeeder>& feeder);

// The window's rectangle of a named object.
GuiRect RectOf(CW32AppGui& gui, const wchar_t* name);

}  // namespace GuiLib::slate
