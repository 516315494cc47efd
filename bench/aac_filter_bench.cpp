// The AAC source filter's cost: CPU seconds per second of audio from a local ADTS file through
// the player, the control, the graph (which finds the filter through the keys its registration
// wrote) and the filter into the null sink, against the decoder alone on the same stream (the
// decoder tool's decode loop with the filter's parameters: the bound), as a ratio; and the time
// from Play to the first rendered sample of the same track served over loopback HTTP.
// Usage: lumetra.bench.aacfilter [seconds of audio, default 120]
#include "dec.aacv2/tools/AacFileDecoder.h"
#include "player/IPlayer.h"
#include "testing/HttpServer.h"
#include "testing/RecordingApp.h"

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    if (message.message != WM_QUIT) DispatchMessageW(&message);
}

LRESULT ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

std::string BinFolder() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring exe(path, length);
  exe = exe.substr(0, exe.rfind(L'/'));
  return std::string(exe.begin(), exe.end());
}

// The keys of a machine with the media player, then the filter's registration below them.
bool RegisterFilter() {
  for (auto [root, path] : {std::pair{HKEY_CLASSES_ROOT, L"HTTP\\Extensions"},
                            std::pair{HKEY_CLASSES_ROOT, L"Media Type\\Extensions"},
                            std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes"},
                            std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions"},
                            std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions"}}) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
  }
  std::string bin = BinFolder();
  return std::system((bin + "/regsvr32 -s " + bin + "/liblumetra.dec.aacv2.so").c_str()) == 0;
}

// Plays the address once to the end; answers CPU seconds and the Play-to-first-sample time.
bool PlayOnce(const std::wstring& url, double& cpu, double& firstSampleMs) {
  lumetra::testing::RecordingApp app;
  HWND parent = CreateWindowExW(0, L"lumetra.bench.parent", L"", WS_OVERLAPPED, 0, 0, 320, 240, nullptr, nullptr,
                                nullptr, nullptr);
  lumetra::IPlayer* player = lumetra::factory::CreatePlayer(&app, nullptr, nullptr);
  player->Create(parent, 0);
  bool stopped = false, failed = false;
  boost::signals2::scoped_connection end = player->OnPlayEnd.connect([](bool& advance) { advance = true; });
  boost::signals2::scoped_connection stop = player->OnStop.connect([&stopped] { stopped = true; });
  boost::signals2::scoped_connection error = player->OnPlayError.connect(
      [&failed](int, const std::wstring&, const std::wstring&) { failed = true; });
  player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(url));
  unsigned long long before = LumetraMediaFramesRendered();
  double cpu0 = ProcessCpu();
  auto t0 = std::chrono::steady_clock::now();
  player->Play();
  while (LumetraMediaFramesRendered() == before && !failed) {
    Pump();
    std::this_thread::yield();
  }
  firstSampleMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  while (!stopped && !failed) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  cpu = ProcessCpu() - cpu0;
  std::printf("rendered %.2f s of audio\n", (LumetraMediaFramesRendered() - before) / 44100.0);
  DestroyWindow(parent);
  Pump();
  lumetra::factory::DestroyPlayer(player);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 120;
  setenv("LUMETRA_AUDIO_SINK", "null", 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
  char dir[] = "/tmp/lumetra.bench.aacfilter.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("LUMETRA_SYSROOT", dir, 1);
  std::string file = std::string(dir) + "/music.aac";
  char make[512];
  std::snprintf(make, sizeof(make),
                "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=%g\" "
                "-f lavfi -i \"anoisesrc=d=%g:a=0.1\" -filter_complex amix -ac 2 -c:a aac -b:a 128k %s",
                seconds, seconds, file.c_str());
  if (std::system(make) != 0) return 1;
  CoInitialize(nullptr);
  if (!RegisterFilter()) {
    std::fprintf(stderr, "the filter did not register\n");
    return 1;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = L"lumetra.bench.parent";
  RegisterClassW(&wc);

  const int kRuns = 3;
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    double cpu = 0, first = 0;
    if (!PlayOnce(std::wstring(file.begin(), file.end()), cpu, first)) return 1;
    best = std::min(best, cpu);
  }

  lumetra::aactools::Bytes stream;
  if (!lumetra::aactools::ReadFileBytes(file, stream)) return 1;
  lumetra::aactools::DecodeOptions options;
  options.mode = AACDEC_OUTPUT_PCM16;
  options.maxChannels = 6;
  options.params = [](AacDecParams& p) { p.concealment = p.limiter = p.implicitSbr = 1; };
  options.sink = [](const uint8_t*, size_t) {};
  double decoderBest = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    double c0 = ProcessCpu();
    if (!lumetra::aactools::DecodeStream(stream, options).ok) return 1;
    decoderBest = std::min(decoderBest, ProcessCpu() - c0);
  }

  std::string body;
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    body = all.str();
  }
  lumetra::testing::HttpServer server;
  server.Start();
  server.Route("GET", "/music.aac", lumetra::testing::HttpReply::Text(200, body, "audio/aac"));
  std::string url = server.Url("/music.aac");
  double firstBest = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    double cpu = 0, first = 0;
    if (!PlayOnce(std::wstring(url.begin(), url.end()), cpu, first)) return 1;
    firstBest = std::min(firstBest, first);
  }
  server.Stop();
  CoUninitialize();
  std::printf("audio: %.0f s of 128 kbit/s LC ADTS, 44.1 kHz stereo, best of %d runs\n", seconds, kRuns);
  std::printf("file through the filter to the null sink: %.4f CPU s per s of audio\n", best / seconds);
  std::printf("the decoder alone on the same stream:     %.4f CPU s per s of audio\n", decoderBest / seconds);
  std::printf("ratio (through the filter / decoder alone): %.2f\n", best / decoderBest);
  std::printf("Play to first rendered sample over loopback HTTP: %.1f ms\n", firstBest);
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
