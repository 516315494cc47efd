// Skin engine figures on the test skin: loading it from XML and from its compiled cache (read
// and passes alone, and the whole load into an application object), and the time of a full
// repaint of its window.
// usage: lumetra.bench.skin [iterations]
#include "gui/guilib/GuiNode.h"
#include "gui/guilib/GuiUtil.h"
#include "gui/guilib/IWindow.h"
#include "gui/guilib/SkinLoader.h"
#include "gui/guilib/SkinReader.h"
#include "gui/guilib/W32AppGui.h"
#include "gui/guilib/tests/TestSkin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double MicrosPerRun(int runs, const std::function<void()>& body) {
  body();  // warm the caches and the file system
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumetra-skin-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  GuiLib::testskin::WriteTestSkin(dir.string());
  std::wstring wdir = GuiLib::Utf8ToWide(dir.string() + "/");
  std::wstring skin = wdir + L"main.xml";

  double xmlTree = MicrosPerRun(runs, [&] { delete GuiLib::LoadSkinTree(wdir, L"main.xml"); });
  auto fullLoad = [&] {
    GuiLib::CW32AppGui gui;
    GuiLib::testskin::RegisterTestCreators(gui.GetFactory());
    if (!gui.LoadSkin(skin)) std::fprintf(stderr, "the test skin did not load\n");
  };
  double xmlLoad = MicrosPerRun(runs, fullLoad);

  GuiLib::CGuiNode* tree = GuiLib::LoadSkinTree(wdir, L"main.xml");
  GuiLib::SaveAteFile(tree, skin + L".ate");
  delete tree;
  double ateTree = MicrosPerRun(runs, [&] { delete GuiLib::LoadSkinTree(wdir, L"main.xml"); });
  double ateLoad = MicrosPerRun(runs, fullLoad);
  std::filesystem::remove(dir / "main.xml.ate");

  double repaint = -1;
  {
    GuiLib::CW32AppGui gui;
    GuiLib::testskin::RegisterTestCreators(gui.GetFactory());
    gui.LoadSkin(skin);
    GuiLib::IWindow* window = gui.GetApp()->FindWindow(L"Main");
    if (window && window->GetBackBuffer()) {
      int32_t w, h;
      window->GetSize(w, h);
      repaint = MicrosPerRun(runs, [&] {
        window->Invalidate(GuiLib::GuiRect(0, 0, w - 1, h - 1));
        window->Repaint();
      });
    }
  }
  std::printf("skin load, XML:            %8.1f us (read and passes %.1f us)\n", xmlLoad, xmlTree);
  std::printf("skin load, compiled cache: %8.1f us (read and passes %.1f us)\n", ateLoad, ateTree);
  if (repaint >= 0)
    std::printf("full repaint of the window: %7.1f us\n", repaint);
  else
    std::printf("full repaint of the window: no window (no display facility)\n");
  std::filesystem::remove_all(dir);
  return 0;
}
