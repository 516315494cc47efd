// lumetra.bench.grid: the frame time of a database grid over a generated library of 100,000
// tracks, as the user scrolls it: StepDown and PageDown, each frame the fetch of the page (one
// QueryTableIDs through a bench feeder), the grid's drawing and the present. Median and 99th
// percentile, as a share of a 16.7 ms frame, headless and under an Xvfb of its own.
// usage: lumetra.bench.grid [tracks] [frames]
//        lumetra.bench.grid --one tracks frames   (one run on the display the environment names)
#include "bench/library_bench_app.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/window/W32AppGui.h"
#include "gui/guilib/window/Window.h"
#include "library/tests/GeneratedLibrary.h"
#include "shared/ILibrary.h"
#include "testing/ChildProcess.h"

#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const double kFrameMs = 16.7;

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

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

struct Figures {
  double median, p99;
};

Figures Of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  size_t p = std::min(times.size() - 1, times.size() * 99 / 100);
  return {times[times.size() / 2], times[p]};
}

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
  struct Case {
    const char* label;
    std::function<void()> step;
  } cases[] = {{"StepDown", [&] { grid->StepDown(); }}, {"PageDown", [&] { grid->PageDown(); }}};
  std::printf("%-9s %7s %9s %9s %9s %9s %8s %8s\n", "move", "frames", "fetch.med", "frame.med", "frame.p99", "queries",
              "med/16.7", "p99/16.7");
  for (const Case& c : cases) {
    grid->ScrollTo(0);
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
    std::printf("%-9s %7d %9.3f %9.3f %9.3f %9d %8.3f %8.3f\n", c.label, frames, f.median, t.median, t.p99,
                feeder.queries - before, t.median / kFrameMs, t.p99 / kFrameMs);
  }
  grid->DetachFeeder();
  library->Close();
  lumetra::factory::DestroyLibrary(library);
  return 0;
}

// An Xvfb on a display number it picks itself; 0 when none starts.
pid_t StartXvfb(std::string& display) {
  int fds[2];
  if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return 0;
  pid_t pid = lumetra::testing::StartProgramWith(
      "/usr/bin/Xvfb", {"-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, [&] {
        close(fds[0]);
        return dup2(fds[1], 3) == 3;
      });
  close(fds[1]);
  // The server may write the number and its newline apart: the pipe stays open until the
  // newline, or the second write would find no reader and end the server.
  char text[32] = {};
  ssize_t n = 0;
  while (pid > 0 && n < ssize_t(sizeof text - 1) && !std::memchr(text, '\n', size_t(n))) {
    ssize_t got = read(fds[0], text + n, sizeof text - 1 - size_t(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += got;
  }
  close(fds[0]);
  if (n <= 0 || !std::memchr(text, '\n', size_t(n))) {
    if (pid > 0) kill(pid, SIGKILL), lumetra::testing::WaitForExit(pid, 10000);
    return 0;
  }
  display = ":" + std::string(text, strcspn(text, "\n"));
  return pid;
}

int RunChild(const std::string& self, const std::string& backend, const std::string& display, int tracks, int frames) {
  std::fflush(stdout);
  pid_t pid = lumetra::testing::StartProgramWith(self, {"--one", std::to_string(tracks), std::to_string(frames)}, [&] {
    setenv("LUMETRA_DISPLAY_BACKEND", backend.c_str(), 1);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    return true;
  });
  return pid > 0 ? lumetra::testing::WaitForExit(pid, 3600 * 1000) : -1;
}

// Says why a run gives no figures; true when it gave them.
bool Counted(const char* run, int status) {
  if (status == 0) return true;
  std::printf("the %s run failed (status %d): its figures do not count\n", run, status);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return RunOne(std::atoi(argv[2]), std::atoi(argv[3]));
  int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
  int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (tracks < 1000 || frames < 10) {
    std::fprintf(stderr, "usage: %s [tracks >= 1000] [frames >= 10]\n", argv[0]);
    return 2;
  }
  std::string self = lumetra::testing::ProgramFolder() + "/lumetra.bench.grid";
  std::printf("== headless\n");
  bool headless = Counted("headless", RunChild(self, "headless", "", tracks, frames));
  std::printf("== Xvfb\n");
  std::fflush(stdout);
  std::string display;
  pid_t server = StartXvfb(display);
  bool x11 = true;
  if (!server) {
    std::printf("no X server could start: skipped\n");
  } else {
    x11 = Counted("Xvfb", RunChild(self, "xlib", display, tracks, frames));
    // A server that died during the run leaves figures of no display.
    int status = 0;
    if (waitpid(server, &status, WNOHANG) == server) {
      std::printf("the X server ended during the run: its figures do not count\n");
      x11 = false;
    } else {
      kill(server, SIGTERM);
      lumetra::testing::WaitForExit(server, 10000);
    }
  }
  return headless && x11 ? 0 : 1;
}
