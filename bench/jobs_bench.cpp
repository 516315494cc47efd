// lumetra.bench.jobs: tracks per second that one CJobAdd brings into a library through the job
// manager (chunks of 10, each waiting for a grid refresh on the pumping GUI thread) against
// the library's own add of the same files without a job, the bound; printed as the median of
// seven turns' ratios, each turn one of each back to back, after a warm-up of each. A job that
// does not end done is reported as a failure (exit 1), without a ratio.
// Usage: lumetra.bench.jobs [tracks] (default 2000)
#include "bench/library_bench_app.h"
#include "gui/jobs/FeederJobs.h"
#include "gui/jobs/IJobHost.h"
#include "gui/jobs/ImportJobs.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/MediaHelper.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.string.h"

#include <win/window.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::bench::BenchApp;
using lumetra::bench::Seconds;
namespace fs = std::filesystem;

// The jobs' user interface (an add posts no skin event) and the "gui" queue of the refreshes.
class BenchGui : public lumetra::IJobHost {
public:
  BenchGui() : m_queue(L"lumetra.bench.jobs.gui") {}
  ~BenchGui() override { m_queue.Kill(); }
  void PostSkinEvent(const std::wstring&) override {}
  void AddGuiCommand(lumetra::cmd::CCommand* command) { m_queue.Add(command); }

private:
  lumetra::cmd::CCommandGuiSerializer m_queue;
};

class Refresh : public lumetra::cmd::CCommand {
public:
  explicit Refresh(lumetra::thread::CEvent& done) : m_done(done) {}
  void Execute() override { m_done.Set(); }

private:
  lumetra::thread::CEvent& m_done;
};

class BenchFeeder : public lumetra::IFeederJobs {
public:
  BenchFeeder(lumetra::ILibrary* library, lumetra::IMediaHelper* helper, BenchGui* gui)
      : m_library(library), m_helper(helper), m_gui(gui) {}
  lumetra::IMediaHelper* GetMediaHelper() override { return m_helper; }
  lumetra::ILibrary* GetLibrary() override { return m_library; }
  lumetra::IJobHost* GetJobHost() override { return m_gui; }
  std::vector<int> GetSelectedIds(bool) override { return {}; }
  void AddAndRefresh(const std::vector<std::wstring>& files, int pending) override {
    m_library->Add(lumetra::kLibraryView, files, pending);
    lumetra::thread::CEvent done(L"add", false);
    m_gui->AddGuiCommand(new Refresh(done));
    done.Wait(INFINITE);
  }
  void AddPlaylistAndRefresh(const std::vector<std::wstring>&, const std::wstring&) override {}
  void AddRadioTracksAndRefresh(const lumetra::FeederAttributes&, const std::wstring&) override {}
  void AddMetadataAndRefresh(const std::vector<lumetra::FeederAttributes>&) override {}
  void DeleteUrlsAndRefresh(const std::vector<std::wstring>&) override {}
  void DeleteMediaIds(const std::vector<int>&, int) override {}
  void RemovePlaylistsAndRefresh(const std::vector<int>&) override {}
  void CancelPendingChangesAndRefresh() override {}
  int CopyTracksFromDevice(const std::vector<std::wstring>&) override { return 0; }
  int CopyPlaylistsFromDevice(const std::vector<std::vector<std::wstring>>&,
                              const std::vector<std::wstring>&) override {
    return 0;
  }
  void RefreshFull() override {}

private:
  lumetra::ILibrary* m_library;
  lumetra::IMediaHelper* m_helper;
  BenchGui* m_gui;
};

class BenchJukebox : public lumetra::IJukebox {
public:
  explicit BenchJukebox(lumetra::ILibrary* library) : m_library(library) {}
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  lumetra::IPlayer* GetPlayer() override { return nullptr; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
  lumetra::ILibrary* GetLibrary() override { return m_library; }
  lumetra::ILibrary* GetDeviceLibrary() override { return nullptr; }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return nullptr; }
  lumetra::IRadio* GetRadio() override { return nullptr; }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return nullptr; }
  lumetra::IApp* GetApp() override { return nullptr; }

private:
  lumetra::ILibrary* m_library;
};

// The same one-second MP3 under as many names, in folders of 100.
std::vector<std::wstring> MakeFiles(BenchApp& app, const std::string& folder, const std::string& tone, int count) {
  std::vector<std::wstring> files;
  for (int i = 0; i < count; ++i) {
    std::string dir = app.File(folder + "/" + std::to_string(i / 100));
    fs::create_directories(dir);
    std::string path = dir + "/track " + std::to_string(i) + ".mp3";
    fs::copy_file(tone, path, fs::copy_options::overwrite_existing);
    files.push_back(lumetra::str::ConvertUTF82W(path));
  }
  return files;
}

}  // namespace

// A hung job must not hang the bench: past the limit the run ends with 1.
class Watchdog {
public:
  explicit Watchdog(std::chrono::minutes limit)
      : m_thread([this, limit] {
          std::unique_lock<std::mutex> hold(m_lock);
          if (m_disarm.wait_for(hold, limit, [this] { return m_disarmed; })) return;
          std::fprintf(stderr, "CJobAdd did not end within %d minutes\n", static_cast<int>(limit.count()));
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_disarmed = true;
    }
    m_disarm.notify_all();
    m_thread.join();
  }

private:
  std::mutex m_lock;
  std::condition_variable m_disarm;
  bool m_disarmed = false;
  std::thread m_thread;  // last: it starts once the members it uses are built
};

int main(int argc, char** argv) {
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 2000;
  BenchApp app;
  const std::string tone = app.File("tone.mp3");
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 "
      "-c:a libmp3lame -b:a 64k -metadata title=Tone -metadata artist=Bench '" +
      tone + "' </dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the track\n");
    return 2;
  }
  std::vector<std::wstring> direct = MakeFiles(app, "direct", tone, tracks);
  MakeFiles(app, "job", tone, tracks);

  // The bound: the library's own add of every file in one transaction, into a fresh file.
  auto addDirect = [&](const std::wstring& database) {
    lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
    library->Open(database);
    const auto start = std::chrono::steady_clock::now();
    library->GetTransaction(L"bench");
    library->Add(lumetra::kLibraryView, direct, 0);
    library->ReleaseTransaction();
    const double seconds = Seconds(start);
    lumetra::factory::DestroyLibrary(library);
    return seconds;
  };

  // One job over the folder, through the manager, the GUI thread pumping; false when it did not
  // end done.
  auto addByJob = [&](const std::wstring& database, double& seconds) {
    lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
    library->Open(database);
    lumetra::CMediaHelper helper(nullptr);
    BenchGui gui;
    BenchFeeder feeder(library, &helper, &gui);
    BenchJukebox jukebox(library);
    bool done = false;
    {
      lumetra::CJobMgr manager;
      auto* job = new lumetra::CJobAdd(&feeder, &jukebox, {app.WFile("job")});
      job->AddRef();
      Watchdog watchdog(std::chrono::minutes(15));
      const auto start = std::chrono::steady_clock::now();
      manager.AddJob(job, true, true);
      // The GUI thread serves the job's refreshes meanwhile and sleeps between them, as the
      // program's does; a waiter wakes it once the job has ended, so the end is read at once
      // and no polling of ours competes with the job.
      const DWORD gui = GetCurrentThreadId();
      std::thread waker([job, gui] {
        job->WaitDone(INFINITE);
        PostThreadMessageW(gui, WM_NULL, 0, 0);
      });
      while (!job->IsDone() && !job->IsCancelled() && !job->IsError()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
      seconds = Seconds(start);
      waker.join();
      done = job->IsDone();
      std::wstring status;
      job->GetStatusText(status);
      if (!done)
        std::fprintf(stderr, "CJobAdd did not end done (%s): no ratio\n", lumetra::str::ConvertW2UTF8(status).c_str());
      job->Release();
    }
    lumetra::factory::DestroyLibrary(library);
    return done;
  };

  // The first add of a process pays for what either way pays once (the engine's, the tag
  // reader's and the files' first use): a warm-up of each first, then the two in turns, each
  // into a fresh file. A shared machine has slow spells that last a few turns, so the figure is
  // the median of each turn's own ratio, its two adds run back to back.
  const int kRuns = 7;
  double warm = 0;
  addDirect(app.WFile("warm-direct.db3"));
  if (!addByJob(app.WFile("warm-job.db3"), warm)) return 1;
  std::vector<double> directTimes, jobTimes, ratios;
  for (int run = 0; run < kRuns; ++run) {
    directTimes.push_back(addDirect(app.WFile("direct-" + std::to_string(run) + ".db3")));
    double seconds = 0;
    if (!addByJob(app.WFile("job-" + std::to_string(run) + ".db3"), seconds)) return 1;
    jobTimes.push_back(seconds);
    ratios.push_back(directTimes.back() / seconds);
  }
  std::sort(directTimes.begin(), directTimes.end());
  std::sort(jobTimes.begin(), jobTimes.end());
  std::sort(ratios.begin(), ratios.end());
  const double directSeconds = directTimes[kRuns / 2], jobSeconds = jobTimes[kRuns / 2];
  std::printf("library add: %d tracks in %.3f s, %.0f tracks/s (median of %d)\n", tracks, directSeconds,
              tracks / directSeconds, kRuns);
  std::printf("CJobAdd:     %d tracks in %.3f s, %.0f tracks/s (median of %d)\n", tracks, jobSeconds,
              tracks / jobSeconds, kRuns);
  std::printf("ratio (job / library add): %.3f, median of the turns' own (%.3f to %.3f) (target: over 0.9)\n",
              ratios[kRuns / 2], ratios.front(), ratios.back());
  return 0;
}
