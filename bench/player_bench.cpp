// Playback cost: CPU seconds per second of audio played through the whole graph (player,
// control, decoder, renderer with a flat equalizer) into the null sink, against ffmpeg decoding
// the same file to its null output (the bound), as a ratio; and the time from Play to the first
// rendered sample. Usage: lumetra.bench.player [seconds of audio, default 120]
#include "player/IPlayer.h"
#include "testing/RecordingApp.h"

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>
#include <win/wmp.h>

#include <boost/signals2/connection.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    if (message.message != WM_QUIT) DispatchMessageW(&message);
}

LRESULT ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// Plays the file once to the end; answers CPU seconds and the Play-to-first-sample time.
void PlayOnce(const std::string& file, double& cpu, double& firstSampleMs) {
  lumetra::testing::RecordingApp app;
  HWND parent = CreateWindowExW(0, L"lumetra.bench.parent", L"", WS_OVERLAPPED, 0, 0, 320, 240, nullptr, nullptr,
                                nullptr, nullptr);
  lumetra::IPlayer* player = lumetra::factory::CreatePlayer(&app, nullptr, nullptr);
  player->Create(parent, 0);
  bool stopped = false;
  boost::signals2::scoped_connection end = player->OnPlayEnd.connect([](bool& advance) { advance = true; });
  boost::signals2::scoped_connection stop = player->OnStop.connect([&stopped] { stopped = true; });
  player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(std::wstring(file.begin(), file.end())));
  unsigned long long before = LumetraMediaFramesRendered();
  double cpu0 = ProcessCpu();
  auto t0 = std::chrono::steady_clock::now();
  player->Play();
  while (LumetraMediaFramesRendered() == before) std::this_thread::yield();
  firstSampleMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  while (!stopped) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  cpu = ProcessCpu() - cpu0;
  std::printf("rendered %.2f s of audio\n", (LumetraMediaFramesRendered() - before) / 44100.0);
  DestroyWindow(parent);
  Pump();
  lumetra::factory::DestroyPlayer(player);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  setenv("LUMETRA_AUDIO_SINK", "null", 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  char dir[] = "/tmp/lumetra.bench.player.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("LUMETRA_SYSROOT", dir, 1);
  std::string file = std::string(dir) + "/music.mp3";
  char make[512];
  std::snprintf(make, sizeof(make),
                "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=%g\" "
                "-f lavfi -i \"anoisesrc=d=%g:a=0.1\" -filter_complex amix -ac 2 -c:a libmp3lame -b:a 192k %s",
                seconds, seconds, file.c_str());
  if (std::system(make) != 0) return 1;

  CoInitialize(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = L"lumetra.bench.parent";
  RegisterClassW(&wc);
  const int kRuns = 3;
  double best = 1e9, firstBest = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    double cpu = 0, first = 0;
    PlayOnce(file, cpu, first);
    best = std::min(best, cpu);
    firstBest = std::min(firstBest, first);
  }
  // ffmpeg's own start (loading its libraries, probing) is not decoding: it is measured on a
  // file of a tenth of a second and taken off, so the bound is its decoding alone
  std::string blip = std::string(dir) + "/blip.mp3";
  std::snprintf(make, sizeof(make),
                "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=0.1\" "
                "-ac 2 -c:a libmp3lame -b:a 192k %s",
                blip.c_str());
  if (std::system(make) != 0) return 1;
  auto ffmpegCpu = [](const std::string& input) {
    double bestRun = 1e9;
    for (int i = 0; i < kRuns; ++i) {
      double c0 = ChildrenCpu();
      if (std::system(("ffmpeg -nostdin -v error -i " + input + " -f null -").c_str()) != 0) return -1.0;
      bestRun = std::min(bestRun, ChildrenCpu() - c0);
    }
    return bestRun;
  };
  double ffmpegBest = ffmpegCpu(file), ffmpegStart = ffmpegCpu(blip);
  if (ffmpegBest < 0 || ffmpegStart < 0) return 1;
  double ffmpegDecode = std::max(1e-9, ffmpegBest - ffmpegStart);
  CoUninitialize();
  std::printf("audio: %.0f s of 192 kbit/s MP3, best of %d runs\n", seconds, kRuns);
  std::printf("graph to the null sink: %.4f CPU s per s of audio\n", best / seconds);
  std::printf("ffmpeg decode to null:  %.4f CPU s per s of audio (%.4f with its start of %.3f s)\n",
              ffmpegDecode / seconds, ffmpegBest / seconds, ffmpegStart);
  std::printf("ratio (graph / ffmpeg decoding): %.2f (%.2f against ffmpeg with its start)\n", best / ffmpegDecode,
              best / ffmpegBest);
  std::printf("Play to first rendered sample: %.1f ms\n", firstBest);
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
