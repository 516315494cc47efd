// Skin engine figures on the test skin and on the default skin "Slate": loading each from XML and
// from its compiled cache (the whole load into an application object; for the test skin also the
// read and passes alone), and the time of a full repaint of its main window, also as a share of a
// 16.7 ms frame. The default skin is measured headless and again under an Xvfb of its own.
// usage: lumetra.bench.skin [runs] [default skin folder]
//        lumetra.bench.skin --x11 runs folder   (the default skin on the display the environment names)
#include "gui/guilib/app/SkinLoader.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/ChildProcess.h"
#ifdef LUMETRA_BENCH_X11
#include "testing/Xvfb.h"
#endif

#include <win/lumetra_test_hooks.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const double kFrameUs = 16700;

struct Took {
  double wall = -1, cpu = -1;  // microseconds
};

double CpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The median time of a run, after one to warm the caches and the file system, and the median of
// the processor time it took: on a shared machine a run also waits for other processes.
Took PerRun(int runs, const std::function<void()>& body) {
  body();
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpuStart = CpuMicros();
    body();
    cpu.push_back(CpuMicros() - cpuStart);
    wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return Took{wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

struct Skin {
  std::string dir;      // a folder of its own, where the cache may be written
  std::wstring file;    // the skin file in it
  std::wstring window;  // the main window
  bool testCreators;    // the test skin's stand-in objects
};

struct Figures {
  Took xml, cache, repaint;
};

bool Load(const Skin& skin, GuiLib::CW32AppGui& gui) {
  if (skin.testCreators) GuiLib::testskin::RegisterTestCreators(gui.GetFactory());
  return gui.LoadSkin(GuiLib::Utf8ToWide(skin.dir + "/") + skin.file);
}

// The loads from XML and from the cache, each over loadRuns, and the full repaint over paintRuns.
Figures Measure(const Skin& skin, int loadRuns, int paintRuns) {
  Figures f;
  bool loaded = true;
  auto fullLoad = [&] {
    GuiLib::CW32AppGui gui;
    loaded = Load(skin, gui) && loaded;
  };
  f.xml = PerRun(loadRuns, fullLoad);
  std::wstring dir = GuiLib::Utf8ToWide(skin.dir + "/");
  GuiLib::CGuiNode* tree = GuiLib::LoadSkinTree(dir, skin.file);
  bool saved = tree && GuiLib::SaveAteFile(tree, dir + skin.file + L".ate");
  delete tree;
  if (saved) f.cache = PerRun(loadRuns, fullLoad);
  std::filesystem::remove(skin.dir + "/" + GuiLib::WideToUtf8(skin.file) + ".ate");
  if (!loaded) {
    std::printf("%s did not load\n", GuiLib::WideToUtf8(skin.file).c_str());
    f.xml = f.cache = Took{};
    return f;
  }
  GuiLib::CW32AppGui gui;
  Load(skin, gui);
  GuiLib::IWindow* window = gui.GetApp()->FindWindow(skin.window);
  if (window && window->GetBackBuffer()) {
    int32_t w, h;
    window->GetSize(w, h);
    f.repaint = PerRun(paintRuns, [&] {
      window->Invalidate(GuiLib::GuiRect(0, 0, w - 1, h - 1));
      window->Repaint();
    });
  }
  return f;
}

void Print(const char* name, const Figures& f) {
  auto time = [](const Took& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%9.1f us (processor %.1f us)", t.wall, t.cpu);
    return std::string(text);
  };
  std::printf("%s, load from XML:            %s\n", name, time(f.xml).c_str());
  if (f.cache.wall >= 0)
    std::printf("%s, load from compiled cache: %s\n", name, time(f.cache).c_str());
  else
    std::printf("%s, load from compiled cache: no cache could be written\n", name);
  if (f.repaint.wall >= 0)
    std::printf("%s, full repaint of its main window: %s, %.3f of a 16.7 ms frame\n", name, time(f.repaint).c_str(),
                f.repaint.wall / kFrameUs);
  else
    std::printf("%s, full repaint of its main window: no window (no display facility)\n", name);
}

std::string NewFolder(const char* what) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (std::string("lumetra-skin-bench-") + what + "-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A copy of the default skin in a folder of its own (its compiled cache is written beside it).
Skin DefaultSkin(const std::string& from) {
  std::string dir = NewFolder("slate");
  std::error_code error;
  std::filesystem::copy(from, dir, std::filesystem::copy_options::recursive, error);
  if (error) std::printf("the default skin could not be copied from %s: %s\n", from.c_str(), error.message().c_str());
  return Skin{dir, L"playertest.xml", L"JukeboxWindow", false};
}

int DefaultSkinOnThisDisplay(int runs, const std::string& from) {
  // Figures under a heading must come from that heading's display.
  const char* asked = std::getenv("LUMETRA_DISPLAY_BACKEND");
  if (asked && std::strcmp(asked, LumetraDisplayBackendName()) != 0) {
    std::printf("the %s display did not open: no figures\n", asked);
    return 1;
  }
  Skin slate = DefaultSkin(from);
  Figures f = Measure(slate, std::max(runs / 20, 5), runs);
  std::filesystem::remove_all(slate.dir);
  Print("default skin", f);
  return f.xml.wall >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--x11") == 0) return DefaultSkinOnThisDisplay(std::atoi(argv[2]), argv[3]);
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string slateFolder = argc > 2 ? argv[2] : lumetra::testing::ProgramFolder() + "/Skins/Slate";
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [runs >= 1] [default skin folder]\n", argv[0]);
    return 2;
  }
  // The headless figures first, whatever display the environment names.
  setenv("LUMETRA_DISPLAY_BACKEND", "headless", 1);
  std::printf("== headless\n");

  std::string testDir = NewFolder("test");
  GuiLib::testskin::WriteTestSkin(testDir);
  std::wstring wdir = GuiLib::Utf8ToWide(testDir + "/");
  Took xmlTree = PerRun(runs, [&] { delete GuiLib::LoadSkinTree(wdir, L"main.xml"); });
  GuiLib::CGuiNode* tree = GuiLib::LoadSkinTree(wdir, L"main.xml");
  GuiLib::SaveAteFile(tree, wdir + L"main.xml.ate");
  delete tree;
  Took ateTree = PerRun(runs, [&] { delete GuiLib::LoadSkinTree(wdir, L"main.xml"); });
  std::filesystem::remove(testDir + "/main.xml.ate");
  Figures test = Measure(Skin{testDir, L"main.xml", L"Main", true}, runs, runs);
  std::filesystem::remove_all(testDir);
  Print("test skin", test);
  std::printf("test skin, read and passes alone: %.1f us from XML, %.1f us from the cache\n", xmlTree.wall,
              ateTree.wall);

  int failed = DefaultSkinOnThisDisplay(runs, slateFolder);

  std::printf("== Xvfb\n");
  std::fflush(stdout);
#ifdef LUMETRA_BENCH_X11
  lumetra::testing::Xvfb server(160, "1280x1024x24");
  if (!server.Running()) {
    std::printf("no X server could start: skipped\n");
  } else {
    pid_t pid = lumetra::testing::StartProgramWith(lumetra::testing::ProgramFolder() + "/lumetra.bench.skin",
                                                   {"--x11", std::to_string(runs), slateFolder}, [&] {
                                                     setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
                                                     setenv("DISPLAY", server.Name().c_str(), 1);
                                                     return true;
                                                   });
    int status = pid > 0 ? lumetra::testing::WaitForExit(pid, 3600 * 1000) : -1;
    if (status != 0) std::printf("the Xvfb run failed (status %d): its figures do not count\n", status);
    failed |= status != 0;
  }
#else
  std::printf("built without the X11 display: skipped\n");
#endif
  return failed ? 1 : 0;
}
