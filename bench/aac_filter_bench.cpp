// The AAC source filter's cost: CPU seconds per second of audio from a local ADTS file through
// the player, the control, the graph (which finds the filter through the keys its registration
// wrote) and the filter into the null sink, against the decoder alone on the same stream (the
// decoder tool's decode loop with the filter's parameters: the bound), as a ratio of medians over
// alternating runs; and the time from Play to the first rendered sample of the same track served
// over loopback HTTP. A play is counted from Play to the player's stop, on all the process's
// threads; the bench's own wait for it blocks on the message queue and costs nothing.
// One row per number of cores the process may run on (every thread of it bound to the first n
// of the cores it was given): the filter's thread and the graph's hand their frames across
// cores only where there are several, so one core alone hides what the hand-offs cost. Each
// row also counts the process's context switches per play, the hand-offs' wake-ups among them.
// Under callgrind (bench/aacfilter_callgrind.sh) the counts are dumped after a first play, which
// loads the filter, after one play and after one decode: "path" and "decoder".
// Usage: lumetra.bench.aacfilter [seconds of audio, default 120] [runs, default 7]
//                                [core counts, default 1,2,4,8,all]
#include "bench/player_bench_run.h"
#include "dec.aacv2/tools/AacFileDecoder.h"
#include "testing/HttpServer.h"

#include <win/module.h>
#include <win/registry.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lumetra::bench::PlayOnce;
using lumetra::bench::ProcessCpu;

std::string BinFolder() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring exe(path, length);
  exe = exe.substr(0, exe.rfind(L'/'));
  return std::string(exe.begin(), exe.end());
}

// The keys of a machine with the media player, then the filter's registration below them.
bool RegisterFilter() {
  for (auto [root, path] :
       {std::pair{HKEY_CLASSES_ROOT, L"HTTP\\Extensions"}, std::pair{HKEY_CLASSES_ROOT, L"Media Type\\Extensions"},
        std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes"},
        std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions"},
        std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions"}}) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
  }
  std::string bin = BinFolder();
  return std::system((bin + "/regsvr32 -s " + bin + "/liblumetra.dec.aacv2.so").c_str()) == 0;
}

// The cores the process was started on, in order.
std::vector<int> GivenCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

// Every thread of the process, and those it makes later, on the first count of the cores.
bool BindToCores(const std::vector<int>& cores, size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t i = 0; i < count && i < cores.size(); ++i) CPU_SET(cores[i], &set);
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  bool bound = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
    bound = sched_setaffinity(tid, sizeof set, &set) == 0 && bound;
  }
  closedir(tasks);
  return bound;
}

long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// "1,2,4,8,all" as counts of cores, each at most the cores given; repeats dropped.
std::vector<size_t> CoreCounts(const std::string& list, size_t given) {
  std::vector<size_t> counts;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t n = item == "all" ? given : static_cast<size_t>(std::atol(item.c_str()));
    n = std::min(n, given);
    if (n > 0 && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return counts;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  char dir[] = "/tmp/lumetra.bench.aacfilter.XXXXXX";
  if (!lumetra::bench::StartPlayerBench(dir)) return 1;
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  std::string file = std::string(dir) + "/music.aac";
  if (!lumetra::bench::MakeNoisyTone(file, seconds, "aac -b:a 128k")) return 1;
  if (!RegisterFilter()) {
    std::fprintf(stderr, "the filter did not register\n");
    return 1;
  }
  lumetra::aactools::Bytes stream;
  if (!lumetra::aactools::ReadFileBytes(file, stream)) return 1;
  lumetra::aactools::DecodeOptions options;
  options.mode = AACDEC_OUTPUT_PCM16;
  options.maxChannels = 6;
  options.params = [](AacDecParams& p) { p.concealment = p.limiter = p.implicitSbr = 1; };
  options.sink = [](const uint8_t*, size_t) {};

  // the first play loads the filter and the libraries it draws in
  const std::wstring local(file.begin(), file.end());
  double cpu = 0, first = 0;
  if (!PlayOnce(local, cpu, first, true)) return 1;
  CALLGRIND_DUMP_STATS_AT("first play");
  const std::vector<int> given = GivenCores();
  std::printf("audio: %.0f s of 128 kbit/s LC ADTS, 44.1 kHz stereo, medians of %d alternating runs\n", seconds, runs);
  std::printf(
      "CPU s per s of audio: the file through the filter to the null sink, and the decoder alone on the\n"
      "same stream; context switches of the process per play (target: a ratio of at most 1.2)\n");
  std::printf("%5s  %12s  %12s  %6s  %12s\n", "cores", "filter path", "decoder", "ratio", "switches");
  for (size_t cores : CoreCounts(argc > 3 ? argv[3] : "1,2,4,8,all", given.size())) {
    if (!BindToCores(given, cores)) {
      std::fprintf(stderr, "the process cannot be bound to %zu cores\n", cores);
      return 1;
    }
    std::vector<double> path, decoder, switches;
    for (int i = 0; i < runs; ++i) {
      long s0 = ContextSwitches();
      if (!PlayOnce(local, cpu, first, true)) return 1;
      switches.push_back(static_cast<double>(ContextSwitches() - s0));
      path.push_back(cpu);
      CALLGRIND_DUMP_STATS_AT("path");
      double c0 = ProcessCpu();
      if (!lumetra::aactools::DecodeStream(stream, options).ok) return 1;
      decoder.push_back(ProcessCpu() - c0);
      CALLGRIND_DUMP_STATS_AT("decoder");
    }
    std::printf("%5zu  %12.5f  %12.5f  %6.2f  %12.0f\n", cores, Median(path) / seconds, Median(decoder) / seconds,
                Median(path) / Median(decoder), Median(switches));
  }
  BindToCores(given, given.size());

  std::string body(stream.begin(), stream.end());
  lumetra::testing::HttpServer server;
  server.Start();
  server.Route("GET", "/music.aac", lumetra::testing::HttpReply::Text(200, body, "audio/aac"));
  std::string url = server.Url("/music.aac");
  std::vector<double> firsts;
  for (int i = 0; i < runs; ++i) {
    if (!PlayOnce(std::wstring(url.begin(), url.end()), cpu, first, true)) return 1;
    firsts.push_back(first);
  }
  server.Stop();
  CoUninitialize();
  std::printf("Play to first rendered sample over loopback HTTP: %.1f ms\n", Median(firsts));
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
