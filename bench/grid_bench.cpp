// lumetra.bench.grid: the frame time of a database grid over a generated library of 100,000
// tracks (or as many as asked, 1,000,000 say), as the user scrolls it: StepDown and PageDown
// from the top and from the middle of the list, each frame the fetch of the page (one
// QueryTableIDs through a bench feeder), the grid's drawing and the present. Median and 99th
// percentile, as a share of a 16.7 ms frame, headless and under an Xvfb of its own.
// usage: lumetra.bench.grid [tracks] [frames]
//        lumetra.bench.grid --one tracks frames   (one run on the display the environment names)
#include "bench/FrameTimes.h"
#include "bench/library_bench_app.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/window/Window.h"
#include "library/tests/GeneratedLibrary.h"
#include "shared/ILibrary.h"
#include "testing/ChildProcess.h"

#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using lumetra::bench::Clock;
using lumetra::bench::Figures;
using lumetra::bench::kFrameMs;
using lumetra::bench::Of;
using lumetra::bench::Pump;

// The count from GetTableCount, each page from one QueryTableIDs; the rows show the ids.
class BenchFeeder : public GuiLib::IDatabaseControlFeeder {
public:
  explicit BenchFeeder(lumetra::ILibrary* library) : m_library(library) {}
  bool SetSchema(const GuiLib::DbGridSchema& schema) override {
    m_params.levels = schema;
    return true;
  }
  void SetSortOrder(const GuiLib::DbGridSortOrder& order) override {
    m_params.sorts.clear();
    for (const auto& level : order) {
      m_params.sorts.emplace_back();
      for (const auto& key : level) m_params.sorts.back().emplace_back(key.ascending, key.name);
    }
    m_library->SetQueryParams(lumetra::kLibraryView, m_params);
  }
  int32_t GetRowCount() override {
    if (m_count < 0) m_count = m_library->GetTableCount(lumetra::kLibraryView, m_params.levels[0][0]);
    return m_count;
  }
  bool SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count, std::vector<GuiLib::DbGridRow>& rows) override {
    std::vector<std::wstring> ids;
    const int page[2] = {first, count};
    m_library->QueryTableIDs(lumetra::kLibraryView, ids, 0, page, {});
    ++queries;
    rows.clear();
    for (const std::wstring& id : ids) rows.push_back({false, false, 0, {id}});
    return true;
  }
  void DeleteSelected() override {}
  void OnRowsChanged(int32_t) override {}
  void MoveSelectedRows(int32_t) override {}
  void DroppedDbRequestItems(int32_t, int32_t, const std::vector<std::wstring>&) override {}
  void DoubleClick(int32_t, int32_t) override {}
  void Execute() override {}
  int32_t Expand(int32_t, int32_t) override { return 0; }
  int32_t Collapse(int32_t, int32_t) override { return 0; }
  void CollapseAll() override {}
  void ExpandAll() override {}
  void SelectRows(int32_t, int32_t, int32_t, int32_t, bool, bool) override {}
  void SelectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void DeselectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void OnDisplayChanged(int32_t, int32_t, int32_t, int32_t) override {}
  int32_t Query(int32_t, int32_t) override { return 0; }
  void ExecuteCommand(const std::wstring&, GuiLib::CPropBag&) override {}

  int queries = 0;

private:
  lumetra::ILibrary* m_library;
  lumetra::QueryParams m_params;
  int32_t m_count = -1;
};

// One run on the display the environment names.
int RunOne(int tracks, int frames) {
  // The figures must come from the display asked for: when its server is gone the layer would
  // fall back to the headless screen, and headless figures would pass for X ones.
  const char* asked = std::getenv("LUMETRA_DISPLAY_BACKEND");
  if (asked && std::strcmp(asked, LumetraDisplayBackendName()) != 0) {
    std::printf("the %s display did not open (its server is gone?): no figures\n", asked);
    return 1;
  }
  lumetra::bench::BenchApp app;
  lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
  library->Open(app.WFile("jukebox.db3"));
  std::string error = lumetra::testing::WriteTracks(app.File("jukebox.db3"), lumetra::testing::GenerateTracks(tracks));
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string skin = app.File("grid.xml");
  std::ofstream(skin)
      << "<APPGUI name='App'><WINDOW name='W' position='(20,20)' width='640' height='480'>"
         "<DBGRID name='G' position='(0,0)' width='640' height='480' row_height='18' BgColor='(32,32,40,255)' "
         "font_name='DejaVu Sans' font_height='12' font_color='(230,230,230,255)' header_font_name='DejaVu Sans' "
         "header_font_height='12' header_font_color='(255,255,255,255)'>"
         "<DBGRID_VIEW name='tracks'><DB_SCHEMA><DB_LEVEL name='MEDIA'><DB_METADATA name='MEDIA_ID'/></DB_LEVEL>"
         "</DB_SCHEMA><GRID_LAYOUT>"
         "<COLUMN name='n' header_label='#' type='ROW_NUMBER' width='90'><DB_METADATA table='MEDIA' name='MEDIA_ID'/>"
         "</COLUMN><COLUMN name='id' header_label='Track id'><DB_METADATA table='MEDIA' name='MEDIA_ID'/></COLUMN>"
         "<COLUMN name='id2' header_label='Again' width='160'><DB_METADATA table='MEDIA' name='MEDIA_ID'/></COLUMN>"
         "</GRID_LAYOUT></DBGRID_VIEW></DBGRID></WINDOW></APPGUI>";
  GuiLib::CW32AppGui gui;
  if (!gui.LoadSkin(GuiLib::Utf8ToWide(skin))) {
    std::fprintf(stderr, "the grid skin did not load\n");
    return 1;
  }
  auto* grid = dynamic_cast<GuiLib::CDbGridGuiObj*>(gui.GetApp()->FindByName(L"G"));
  auto* window = dynamic_cast<GuiLib::CWindow*>(gui.GetApp()->FindWindow(L"W"));
  if (!grid || !window) return 1;
  Pump();
  BenchFeeder feeder(library);
  grid->SetFeeder(&feeder);
  window->Repaint();
  GdiFlush();
  Pump();
  std::printf("backend %s: %d rows, %d on the page\n", LumetraDisplayBackendName(), grid->GetRowCount(),
              grid->GetDisplayRowCount());
  // A back end asked for and not had (no display) would give another back end's figures.
  const char* wanted = std::getenv("LUMETRA_DISPLAY_BACKEND");
  if (wanted && std::strcmp(wanted, LumetraDisplayBackendName()) != 0) {
    std::fprintf(stderr, "the %s back end did not start\n", wanted);
    return 1;
  }
  // Each move from the top and from the middle of the list (a jump there first, not measured).
  struct Case {
    const char* label;
    const char* from;
    int start;
    std::function<void()> step;
  };
  const int middle = grid->GetRowCount() / 2;
  const Case cases[] = {{"StepDown", "top", 0, [&] { grid->StepDown(); }},
                        {"PageDown", "top", 0, [&] { grid->PageDown(); }},
                        {"StepDown", "middle", middle, [&] { grid->StepDown(); }},
                        {"PageDown", "middle", middle, [&] { grid->PageDown(); }}};
  std::printf("%-9s %-7s %7s %9s %9s %9s %9s %8s %8s\n", "move", "from", "frames", "fetch.med", "frame.med",
              "frame.p99", "queries", "med/16.7", "p99/16.7");
  double worst = 0;
  for (const Case& c : cases) {
    grid->ScrollTo(c.start);
    window->Repaint();
    GdiFlush();
    Pump();
    std::vector<double> fetch, frame;
    int before = feeder.queries;
    for (int i = 0; i < frames; ++i) {
      auto start = Clock::now();
      c.step();
      auto fetched = Clock::now();
      window->Repaint();
      GdiFlush();
      auto shown = Clock::now();
      fetch.push_back(std::chrono::duration<double, std::milli>(fetched - start).count());
      frame.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
      Pump();
    }
    Figures f = Of(fetch), t = Of(frame);
    worst = std::max(worst, t.p99 / kFrameMs);
    std::printf("%-9s %-7s %7d %9.3f %9.3f %9.3f %9d %8.3f %8.3f\n", c.label, c.from, frames, f.median, t.median, t.p99,
                feeder.queries - before, t.median / kFrameMs, t.p99 / kFrameMs);
  }
  std::printf("worst p99/16.7: %.3f (target: at most 1, every move within one frame)\n", worst);
  grid->DetachFeeder();
  library->Close();
  lumetra::factory::DestroyLibrary(library);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return lumetra::bench::FrameBenchMain(argc, argv, "lumetra.bench.grid", 1000, 150, &RunOne);
}
