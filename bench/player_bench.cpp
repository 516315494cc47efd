// Playback cost: CPU seconds per second of audio played through the whole graph (player,
// control, decoder, renderer with a flat equalizer) into the null sink, against ffmpeg decoding
// the same file to its null output (the bound), as a ratio; and the time from Play to the first
// rendered sample. Usage: lumetra.bench.player [seconds of audio, default 120]
#include "bench/player_bench_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  char dir[] = "/tmp/lumetra.bench.player.XXXXXX";
  if (!lumetra::bench::StartPlayerBench(dir)) return 1;
  std::string file = std::string(dir) + "/music.mp3";
  if (!lumetra::bench::MakeNoisyTone(file, seconds, "libmp3lame -b:a 192k")) return 1;
  const int kRuns = 3;
  double best = 1e9, firstBest = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    double cpu = 0, first = 0;
    if (!lumetra::bench::PlayOnce(std::wstring(file.begin(), file.end()), cpu, first)) return 1;
    best = std::min(best, cpu);
    firstBest = std::min(firstBest, first);
  }
  // ffmpeg's own start (loading its libraries, probing) is not decoding: it is measured on a
  // file of a tenth of a second and taken off, so the bound is its decoding alone
  std::string blip = std::string(dir) + "/blip.mp3";
  if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=0.1\" "
                   "-ac 2 -c:a libmp3lame -b:a 192k " +
                   blip)
                      .c_str()) != 0)
    return 1;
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
