// lumetra.bench.feedergrid: the default skin's "LibraryGrid" over the real library feeder and a
// library of 100,000 tracks added through the library's own add path (generated tags, mp3, flac
// and m4a addresses). Figures: the time from the feeders' construction to the first page, and
// per move (each sort column, a search, expand and collapse, StepDown, PageDown, End) the
// frame time: the fetch (the feeder's row query on its "query" worker and the grid update on
// the "gui" queue), the drawing and the present. Median and 99th percentile, as a share of a
// 16.7 ms frame, headless and under an Xvfb of its own.
// usage: lumetra.bench.feedergrid [tracks] [frames]
//        lumetra.bench.feedergrid --one tracks frames   (one run on the display the environment names)
#include "bench/FrameTimes.h"
#include "bench/library_bench_app.h"
#include "gui/feeders/FeederHost.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/window/Window.h"
#include "gui/jobs/IJobHost.h"
#include "gui/jobs/JobMgr.h"
#include "library/tests/GeneratedLibrary.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/lumetra.cmd.h"
#include "testing/ChildProcess.h"

#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumetra::bench::Clock;
using lumetra::bench::Figures;
using lumetra::bench::kFrameMs;
using lumetra::bench::Of;
using lumetra::bench::Pump;

// Raises a flag when its queue gets to it, so the waiting thread knows how far that queue has
// come. The flag is atomic because the wait and the run can be on different threads, and shared so
// that neither side outlives it.
class Marker : public lumetra::cmd::CCommand {
public:
  explicit Marker(std::shared_ptr<std::atomic<bool>> done) : m_done(std::move(done)) {}
  void Execute() override { *m_done = true; }

private:
  std::shared_ptr<std::atomic<bool>> m_done;
};

// The controller's part as far as the library grid needs it: the two queues, nothing more.
class BenchHost : public lumetra::IFeederHost, public lumetra::IJobHost {
public:
  BenchHost() : gui(L"lumetra.bench.feedergrid.gui"), query(L"query", false) {}
  ~BenchHost() override {
    // The query worker stops first, since its work ends in commands for the gui queue. RunOne
    // kills both queues itself before it frees the feeders, so on that path this is a repeat.
    query.Kill();
    gui.Kill();
  }
  // Until a marker has passed the "query" worker and then the "gui" queue, twice.
  void Settle() {
    // A command on the gui queue may ask for another query, whose result comes back through the
    // gui queue. The second round waits for one such follow-up; a longer chain is not waited for.
    for (int round = 0; round < 2; ++round) {
      auto q = std::make_shared<std::atomic<bool>>(false);
      // The wait below ends on input or after 1 ms, because raising the flag is not itself a
      // message. Messages are pumped between the looks at the flag.
      query.Add(new Marker(q));
      while (!q->load()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT), Pump();
      // Queued only once the query marker has run, so it lands behind the gui commands that the
      // earlier queries have added.
      auto g = std::make_shared<std::atomic<bool>>(false);
      gui.Add(new Marker(g));
      while (!g->load()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT), Pump();
    }
  }
  lumetra::IJobHost* GetJobHost() override { return this; }
  void AddGuiCommand(lumetra::cmd::CCommand* command) override { gui.Add(command); }
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override { query.Add(command, false, replace); }
  // From here on calls are dropped and questions get a fixed answer, except GetFeeders, so a
  // measured move starts no playback or dialog through this host.
  int32_t AddJob(lumetra::CJob*) override { return 0; }
  void PostSkinEvent(const std::wstring&, const lumetra::SkinBag&) override {}
  void FireSkinEvent(const std::wstring&, const lumetra::SkinBag&) override {}
  void PostDialog(const std::wstring&) override {}
  void ShowDeviceLibraryManagerFull(const std::wstring&) override {}
  void PostPlaylistMetrics() override {}
  void PostPlaylistChange(const std::wstring&) override {}
  void RefreshPlaylistsGrid() override {}
  void SetPlayerMode(int) override {}
  bool IsRadioPlaying() override { return false; }
  void PlayUrls(const std::vector<std::wstring>&) override {}
  void EnqueueUrls(const std::vector<std::wstring>&) override {}
  void ShufflePlayUrls(const std::vector<std::wstring>&) override {}
  void AddAndPlay(const std::wstring&, bool) override {}
  void StopAndNotifyPage() override {}
  void PlayAtIndex(int) override {}
  void DeleteSelectedPlaylistTracks() override {}
  int GetTrackRating(const std::wstring&) override { return 0; }
  void ScanAddFiles() override {}
  void ConfirmDeleteRadioTracks() override {}
  void ShowSavedRadioTracksOnPortable(std::shared_ptr<lumetra::CCompletion>) override {}
  void CopySavedRadioTrackToPortable(const std::wstring&) override {}
  void RemoveRadioTrackFromPortable(const std::wstring&) override {}
  void FireDeviceConnectionEvent(bool) override {}
  int GetUserLevel() override { return -1; }
  std::wstring GetUserName() override { return L""; }
  lumetra::CFeeders* GetFeeders() override { return feeders; }
  void PostSkinEvent(const std::wstring&) override {}

  lumetra::cmd::CCommandGuiSerializer gui;
  lumetra::cmd::CCommandSerializer query;
  // Not owned. RunOne sets it after the CFeeders constructor has returned, so GetFeeders gives
  // null while the feeders are being built.
  lumetra::CFeeders* feeders = nullptr;
};

class BenchJukebox : public lumetra::IJukebox {
public:
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  lumetra::IPlayer* GetPlayer() override { return nullptr; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
  lumetra::ILibrary* GetLibrary() override { return library; }
  lumetra::ILibrary* GetDeviceLibrary() override { return nullptr; }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return nullptr; }
  lumetra::IRadio* GetRadio() override { return nullptr; }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return nullptr; }
  lumetra::IApp* GetApp() override { return nullptr; }
  // Not owned. RunOne sets it before it builds the feeders and destroys the library after they are
  // gone.
  lumetra::ILibrary* library = nullptr;
};

std::wstring W(const std::string& text) { return GuiLib::Utf8ToWide(text); }

// Tracks in chunks through ILibrary::AddMetadata, as the import job hands them over.
void AddTracks(lumetra::ILibrary* library, int tracks) {
  static const char* const kFormats[] = {".mp3", ".flac", ".m4a"};
  std::vector<std::map<std::wstring, std::wstring>> chunk;
  for (int i = 0; i < tracks; ++i) {
    lumetra::testing::GeneratedTrack t = lumetra::testing::GenerateTrack(i);
    // The index goes into the address, so tracks of one album still differ if they share a title.
    // Track 4 gets a name ending in 4.flac, as 4 % 3 is 1.
    chunk.push_back({{L"URL", W("/music/" + t.artist + "/" + t.album + "/" + std::to_string(i) + kFormats[i % 3])},
                     {L"TITLE", W(t.title)},
                     {L"ARTIST_NAME", W(t.artist)},
                     {L"ALBUM_NAME", W(t.album)},
                     {L"GENRE_NAME", W(t.genre)},
                     {L"DURATION_MSECS", std::to_wstring(t.duration)},
                     {L"SIZE_BYTES", std::to_wstring(t.size)}});
    // The second test sends the remainder: 2,500 tracks go over as 1,000, 1,000 and 500. With a
    // total of 0 the loop never starts and no transaction is opened.
    if (chunk.size() == 1000 || i + 1 == tracks) {
      library->GetTransaction(L"bench add");
      library->AddMetadata(lumetra::kLibraryView, chunk);
      library->ReleaseTransaction();
      chunk.clear();
    }
  }
}

// One run on the display the environment names.
int RunOne(int tracks, int frames) {
  // Figures from a display other than the one asked for would mislead, so the run stops before the
  // costly library is built. With the variable unset, whatever display opened is accepted.
  const char* asked = std::getenv("LUMETRA_DISPLAY_BACKEND");
  if (asked && std::strcmp(asked, LumetraDisplayBackendName()) != 0) {
    std::printf("the %s display did not open (its server is gone?): no figures\n", asked);
    return 1;
  }
  lumetra::bench::BenchApp app;
  lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
  library->Open(app.WFile("jukebox.db3"));
  auto added = Clock::now();
  AddTracks(library, tracks);
  std::printf("added %d tracks through the library in %.1f s\n", tracks,
              std::chrono::duration<double>(Clock::now() - added).count());
  // Found from the program's own location, so the working directory does not matter: a program in
  // /opt/bench loads from /opt/bench/Skins/Slate.
  std::string skinDir = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Skins" / "Slate").string();
  GuiLib::CW32AppGui gui;
  if (!gui.LoadSkin(W(skinDir + "/playertest.xml"))) {
    std::fprintf(stderr, "the default skin did not load\n");
    return 1;
  }
  auto* grid = dynamic_cast<GuiLib::CDbGridGuiObj*>(gui.GetApp()->FindByName(L"LibraryGrid"));
  auto* window = dynamic_cast<GuiLib::CWindow*>(gui.GetApp()->FindWindow(L"JukeboxWindow"));
  if (!grid || !window) return 1;
  {
    // The window is opened before the clock starts, so the first-page time holds the feeders' work
    // and one repaint but not the opening.
    GuiLib::CPropBag show;
    show.SetString(L"fire.event", L"open");
    gui.GetApp()->SendAction(L"JukeboxWindow", show);
  }
  Pump();
  BenchHost host;
  BenchJukebox jukebox;
  jukebox.library = library;
  lumetra::CJobMgr jobs;
  auto built = Clock::now();
  auto feeders =
      std::make_unique<lumetra::CFeeders>(&app, &host, &jukebox, &jobs, lumetra::CFeeders::GridsOf(gui.GetApp()));
  host.feeders = feeders.get();
  while (grid->GetView().rows.empty()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT), Pump();
  // Rows in the view are not yet on the screen; painting and flushing before the clock is read
  // puts the drawing inside the figure.
  window->Repaint();
  GdiFlush();
  double firstPage = std::chrono::duration<double, std::milli>(Clock::now() - built).count();
  host.Settle();
  std::printf("backend %s: %d rows, %d on the page; first page %.1f ms (%.2f frames)\n", LumetraDisplayBackendName(),
              grid->GetRowCount(), grid->GetDisplayRowCount(), firstPage, firstPage / kFrameMs);
  lumetra::CLibraryFeeder* feeder = feeders->Library();
  GuiLib::GuiRect r;
  grid->GetRect(r);
  GuiLib::GuiPoint origin;
  window->GetScreenPosition(origin);
  // Clicks on the grid 2 pixels below its top edge, x pixels from its left edge. The window's
  // screen position is added because the grid's rectangle alone does not give a screen point.
  auto header = [&](int32_t x) {
    window->OnButtonDown(origin.x + r.left + x, origin.y + r.top + 2, 1);
    window->OnButtonUp(origin.x + r.left + x, origin.y + r.top + 2, 1);
  };
  // These carry over from one call to the next: the first search sets the text, the second clears
  // it, and Expand takes turns with Collapse on the same row.
  bool expanded = false, searching = false;
  // Sorting, searching, Expand and End take a share of the frames, but at least 10: with frames at
  // 500, sorts and search get 500 / 50 = 10 steps, Expand and End 500 / 20 = 25, the two scroll
  // moves all 500.
  struct Case {
    const char* label;
    std::function<void()> step;
    int frames;
  } cases[] = {
      {"SortName", [&] { header(20); }, std::max(10, frames / 50)},
      {"SortCount", [&] { header(r.right - r.left - 20); }, std::max(10, frames / 50)},
      {"Search",
       [&] {
         searching = !searching;
         feeder->SetSearchText(searching ? L"Artist 1" : L"");
       },
       std::max(10, frames / 50)},
      {"Expand",
       [&] {
         if (expanded)
           feeder->Collapse(0, 0);
         else
           feeder->Expand(0, 0);
         expanded = !expanded;
       },
       std::max(10, frames / 20)},
      {"StepDown", [&] { grid->StepDown(); }, frames},
      {"PageDown", [&] { grid->PageDown(); }, frames},
      {"End",
       [&] {
         // Both jumps fall in one step, so the figure is for the pair, and the next step starts
         // from the top again.
         grid->ScrollToBottom();
         grid->ScrollToTop();
       },
       std::max(10, frames / 20)},
  };
  std::printf("%-9s %7s %9s %9s %9s %8s %8s\n", "move", "frames", "fetch.med", "frame.med", "frame.p99", "med/16.7",
              "p99/16.7");
  for (const Case& c : cases) {
    // Back to the top, settled and painted before the clock runs, so one move's leftovers do not
    // count against the next.
    grid->ScrollTo(0);
    host.Settle();
    window->Repaint();
    GdiFlush();
    std::vector<double> fetch, frame;
    for (int i = 0; i < c.frames; ++i) {
      auto start = Clock::now();
      c.step();
      // The rows arrive through both queues, so without this wait the repaint could show the old
      // page. The waits of up to 1 ms inside Settle count as fetch time too.
      host.Settle();
      auto fetched = Clock::now();
      window->Repaint();
      GdiFlush();
      auto shown = Clock::now();
      fetch.push_back(std::chrono::duration<double, std::milli>(fetched - start).count());
      // Taken from the same start, so it includes the fetch: 4 ms to fetch and 3 ms to draw make a
      // frame of 7 ms, about 0.42 of 16.7 ms.
      frame.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
    }
    Figures f = Of(fetch), t = Of(frame);
    std::printf("%-9s %7d %9.3f %9.3f %9.3f %8.3f %8.3f\n", c.label, c.frames, f.median, t.median, t.p99,
                t.median / kFrameMs, t.p99 / kFrameMs);
  }
  // With both queues stopped, no pending command can reach a feeder once reset has freed it. The
  // feeders in turn go before the library, which they reach through the jukebox.
  host.query.Kill();
  host.gui.Kill();
  feeders.reset();
  library->Close();
  lumetra::factory::DestroyLibrary(library);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return lumetra::bench::FrameBenchMain(argc, argv, "lumetra.bench.feedergrid", 500, 155, &RunOne);
}
