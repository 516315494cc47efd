/*
 * Brings the Slate skin into a fixed state for screenshot tests and judges the picture by its
 * pixels. CopySkin prepares a folder to load from, PrepareScreen drives the loaded objects and
 * works out from their rectangles where colours must show, and Misses checks those probes. Pixels
 * come through a callback, so the same probes serve whatever way the picture was taken. The caller
 * owns the feeder, because the grid goes on using it after PrepareScreen returns.
 */
#include "gui/guilib/widgets/tests/SlateScreen.h"

#include "gui/guilib/app/SkinLoader.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/skin/SkinReader.h"
#include "gui/guilib/widgets/ButtonGuiObj.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "testing/Sandbox.h"

#include <cstdlib>
#include <filesystem>

namespace GuiLib::slate {

std::string DeliveredSkinDir() {
  // Found from the running program's own path, so the working directory does not matter;
  // read_symlink throws if the link cannot be read.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Skins" / "Slate").string();
}

bool CopySkin(const std::string& dir, bool cache) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::filesystem::copy(DeliveredSkinDir(), dir,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                        error);
  if (error) return false;
  if (!cache) return true;
  // The cache holds the tree as loading leaves it: macros expanded, styles applied.
  CGuiNode* tree = LoadSkinTree(Utf8ToWide(dir + "/"), L"playertest.xml");
  if (!tree) return false;
  bool saved = SaveAteFile(tree, Utf8ToWide(dir + "/playertest.xml.ate"));
  delete tree;
  // This must follow LoadSkinTree, which reads the same file. It happens even when saving failed;
  // the return value then tells of the failure.
  lumetra::testing::WriteFile(dir + "/playertest.xml", "<APPGUI name=\"Empty\"/>");
  return saved;
}

// An unknown name gives a default-constructed rectangle and no error.
GuiRect RectOf(CW32AppGui& gui, const wchar_t* name) {
  GuiRect r;
  if (auto* o = dynamic_cast<IGuiObject*>(gui.GetApp()->FindByName(name))) o->GetRect(r);
  return r;
}

std::vector<Probe> PrepareScreen(CW32AppGui& gui, std::unique_ptr<widgettest::RecordingFeeder>& feeder) {
  std::vector<Probe> probes;
  IAppGui* app = gui.GetApp();
  auto* grid = dynamic_cast<CDbGridGuiObj*>(app->FindByName(L"LibraryGrid"));
  // Misses finds nothing wrong with an empty list, so a caller has to check that it got any
  // probes.
  if (!grid) return probes;
  feeder = std::make_unique<widgettest::RecordingFeeder>(8, std::vector<int32_t>{0});
  for (size_t i = 0; i < feeder->model.size(); ++i)  // the artist level: a name and a count
    feeder->model[i].values = {L"Artist " + std::to_wstring(i), L"10"};
  // Set in the model before the grid fetches it, so the selection arrives with the rows and no
  // SelectRows call is needed.
  feeder->model[2].selected = true;
  grid->SetFeeder(feeder.get());
  grid->Refresh();
  if (auto* slider = static_cast<ISliderControl*>(app->GetControl(L"TrackProgress", IID_ISliderControl)))
    slider->SetValue(50);
  if (auto* play = dynamic_cast<CButtonGuiObj*>(app->FindByName(L"PlayButton"))) play->OnMouseOver(40, 12);
  if (auto* title = static_cast<ITextControl*>(app->GetControl(L"TrackTitle", IID_ITextControl)))
    title->SetText(L"Slate Test Title");

  const std::array<int, 3> headerTop{70, 78, 92}, selectedRow{48, 110, 168}, knob{236, 196, 64};
  const std::array<int, 3> hover{74, 82, 96}, disabled{60, 62, 66}, slate{40, 44, 52}, light{230, 232, 236};
  GuiRect g = RectOf(gui, L"LibraryGrid");
  // The middle of row 2: below the header, past two rows of 18 and half of a third. With the grid
  // at 100 and a header of 20 that is 100 + 20 + 36 + 9 = 165.
  int32_t rowY = g.top + grid->GetHeaderHeight() + 2 * 18 + 9;
  probes.push_back({"grid header", g.left + 120, g.top + 1, headerTop});
  probes.push_back({"selected row", g.left + 170, rowY, selectedRow});
  probes.push_back({"row below the selection", g.left + 170, rowY + 18, selectedRow, Probe::kIsNot});
  GuiRect s = RectOf(gui, L"TrackProgress");
  int32_t travel = s.Width() - 9;
  // Half the travel matches the value 50 set above: a width of 209 gives a travel of 200 and a
  // probe at left + 105.
  probes.push_back({"slider knob at 50", s.left + travel / 2 + 5, s.top + 7, knob});
  probes.push_back({"slider track left of the knob", s.left + 20, s.top + 7, knob, Probe::kIsNot});
  GuiRect p = RectOf(gui, L"PlayButton");
  probes.push_back({"play button in hover", p.left + 3, p.top + 3, hover});
  GuiRect q = RectOf(gui, L"PauseButton");
  probes.push_back({"pause button disabled", q.left + 3, q.top + 3, disabled});
  probes.push_back({"window background", 560, 80, slate});
  // The title's first letter: its stem is light somewhere at the rectangle's left.
  GuiRect t = RectOf(gui, L"TrackTitle");
  probes.push_back({"title text", t.left, t.top, light, Probe::kSomewhere, 8, t.Height()});
  probes.push_back({"nothing right of the title", t.right - 8, t.top, light, Probe::kIsNot});
  return probes;
}

std::vector<std::string> Misses(const std::vector<Probe>& probes,
                                const std::function<std::array<int, 3>(int32_t, int32_t)>& pixel) {
  // Blending and the server's depth round: a channel within 3 of the colour is the colour.
  auto near = [](const std::array<int, 3>& a, const std::array<int, 3>& b, int within) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(a[c] - b[c]) > within) return false;
    return true;
  };
  std::vector<std::string> misses;
  for (const Probe& p : probes) {
    bool ok = false;
    if (p.mode == Probe::kSomewhere) {
      // Both loops stop at the first pixel that fits. The wider tolerance of 24 allows for the
      // smoothed edges of letters.
      for (int32_t y = p.y; y < p.y + p.height && !ok; ++y)
        for (int32_t x = p.x; x < p.x + p.width && !ok; ++x) ok = near(pixel(x, y), p.rgb, 24);
    } else {
      // For kIsNot the probe holds when the colour is not near, so both sides are false and
      // compare equal.
      ok = near(pixel(p.x, p.y), p.rgb, 3) == (p.mode == Probe::kIs);
    }
    if (ok) continue;
    // For a kSomewhere probe this is the colour at the area's top left corner, not the closest one
    // found.
    std::array<int, 3> got = pixel(p.x, p.y);
    misses.push_back(p.label + " at (" + std::to_string(p.x) + "," + std::to_string(p.y) +
                     "): " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]));
  }
  return misses;
}

}  // namespace GuiLib::slate
