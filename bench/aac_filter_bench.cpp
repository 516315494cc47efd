// The AAC source filter's cost: CPU seconds per second of audio from a local ADTS file through
// the player, the control, the graph (which finds the filter through the keys its registration
// wrote) and the filter into the null sink, against the decoder alone on the same stream (the
// decoder tool's decode loop with the filter's parameters: the bound), as a ratio of medians over
// alternating runs; and the time from Play to the first rendered sample of the same track served
// over loopback HTTP. A play is counted from Play to the player's stop, on all the process's
// threads; the bench's own wait for it blocks on the message queue and costs nothing.
// Under callgrind (bench/aacfilter_callgrind.sh) the counts are dumped after a first play, which
// loads the filter, after one play and after one decode: "path" and "decoder".
// Usage: lumetra.bench.aacfilter [seconds of audio, default 120] [runs, default 7]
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
  if (!PlayOnce(local, cpu, first)) return 1;
  CALLGRIND_DUMP_STATS_AT("first play");
  std::vector<double> path, decoder;
  for (int i = 0; i < runs; ++i) {
    if (!PlayOnce(local, cpu, first)) return 1;
    path.push_back(cpu);
    CALLGRIND_DUMP_STATS_AT("path");
    double c0 = ProcessCpu();
    if (!lumetra::aactools::DecodeStream(stream, options).ok) return 1;
    decoder.push_back(ProcessCpu() - c0);
    CALLGRIND_DUMP_STATS_AT("decoder");
  }

  std::string body(stream.begin(), stream.end());
  lumetra::testing::HttpServer server;
  server.Start();
  server.Route("GET", "/music.aac", lumetra::testing::HttpReply::Text(200, body, "audio/aac"));
  std::string url = server.Url("/music.aac");
  std::vector<double> firsts;
  for (int i = 0; i < runs; ++i) {
    if (!PlayOnce(std::wstring(url.begin(), url.end()), cpu, first)) return 1;
    firsts.push_back(first);
  }
  server.Stop();
  CoUninitialize();
  std::printf("audio: %.0f s of 128 kbit/s LC ADTS, 44.1 kHz stereo, medians of %d alternating runs\n", seconds, runs);
  std::printf("file through the filter to the null sink: %.5f CPU s per s of audio\n", Median(path) / seconds);
  std::printf("the decoder alone on the same stream:     %.5f CPU s per s of audio\n", Median(decoder) / seconds);
  std::printf("ratio (through the filter / decoder alone): %.2f (target: at most 1.5)\n",
              Median(path) / Median(decoder));
  std::printf("Play to first rendered sample over loopback HTTP: %.1f ms\n", Median(firsts));
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
