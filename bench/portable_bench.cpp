// Portable device support over the folder player: copying 200 real files to it through the
// device manager's worker, as a ratio to `cp` of the same files on the same disk; and the scan
// rate over a player of 10,000 objects. Runs in a sandbox folder of its own, removed at the end.
//   lumetra.bench.portable [file size in KiB, default 256]
#include <win/lumetra_test_hooks.h>

#include "portable/tests/DeviceRecorder.h"
#include "shared/IDeviceMgr.h"
#include "testing/RecordingApp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// User and system CPU seconds of this process (who = RUSAGE_SELF) or of its waited-for children.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  size_t kib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
  std::string root = (fs::temp_directory_path() / ("lumetra-bench-portable-" + std::to_string(getpid()))).string();
  fs::create_directories(root + "/sys");
  setenv("LUMETRA_SYSROOT", (root + "/sys").c_str(), 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  fs::create_directories(root + "/src");
  std::string bytes(kib * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  for (int i = 0; i < 200; ++i) std::ofstream(root + "/src/" + std::to_string(i) + ".mp3", std::ios::binary) << bytes;

  // cp of the same files on the same disk.
  fs::create_directories(root + "/cp");
  double cpCpu = CpuSeconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  if (std::system(("cp " + root + "/src/*.mp3 " + root + "/cp/").c_str()) != 0) return 1;
  double cp = Seconds(start);
  cpCpu = CpuSeconds(RUSAGE_CHILDREN) - cpCpu;

  LumetraSimPlayerConfig config;
  config.folder = Wide(root + "/player");
  config.capacity = 1ull << 40;
  config.logCalls = false;  // as the player of the machine setting: no test takes its calls
  int player = LumetraSimPlayerCreate(config);
  LumetraSimPlayerPlug(player);
  lumetra::testing::RecordingApp app;
  lumetra::IDeviceMgr* mgr = lumetra::factory::CreateDeviceMgr(&app);
  double copy = 0, scan = 0, copyCpu = 0, scanCpu = 0;
  size_t objects = 0;
  {
    lumetra::testing::DeviceRecorder recorder(*mgr, false);  // counted, not kept
    mgr->Connect(L"", L"", L"", L"");
    if (!recorder.WaitFor(L"Connect")) return 1;
    lumetra::CMtpDevice* device = recorder.Connected();
    copyCpu = CpuSeconds(RUSAGE_SELF);
    start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      lumetra::AttributeMap attributes = {{L"ARTIST_NAME", L"Artist"},
                                          {L"ALBUM_NAME", L"Album " + std::to_wstring(i / 20)},
                                          {L"TITLE", L"Track " + std::to_wstring(i)}};
      mgr->CopyToDevice(device, Wide(root + "/src/" + std::to_string(i) + ".mp3"),
                        L"device:/Music/Artist/Album " + std::to_wstring(i / 20), attributes, false);
    }
    if (!recorder.WaitFor(L"TransferEnd", 200)) return 1;
    copy = Seconds(start);
    copyCpu = CpuSeconds(RUSAGE_SELF) - copyCpu;
    mgr->Disconnect(device);
  }
  LumetraSimPlayerRemove(player);

  // A player of 10,000 objects: tracks, their folders and playlists.
  config.folder = Wide(root + "/big");
  int big = LumetraSimPlayerCreate(config);
  lumetra::testing::FillPlayer(big, 9000, 10, 10);
  LumetraSimPlayerPlug(big);
  {
    lumetra::testing::DeviceRecorder recorder(*mgr, false);  // counted, not kept
    mgr->Connect(L"", L"", L"", L"");
    if (!recorder.WaitFor(L"Connect")) return 1;
    lumetra::CMtpDevice* device = recorder.Connected();
    scanCpu = CpuSeconds(RUSAGE_SELF);
    start = Clock::now();
    mgr->Scan(device);
    if (!recorder.WaitFor(L"ScanEnd")) return 1;
    scan = Seconds(start);
    scanCpu = CpuSeconds(RUSAGE_SELF) - scanCpu;
    objects = recorder.Count(L"ScanProgress");
    mgr->Disconnect(device);
  }
  size_t all = 0;
  for (auto it = fs::recursive_directory_iterator(root + "/big"); it != fs::recursive_directory_iterator(); ++it) ++all;
  lumetra::factory::DestroyDeviceMgr(mgr);
  LumetraSimPlayerRemove(big);

  // The machine may be shared: CPU seconds beside the wall times.
  std::printf(
      "copy of 200 files of %zu KiB to the folder player: %.3f s (CPU %.3f s); cp: %.3f s (CPU %.3f s); ratio %.1f\n",
      kib, copy, copyCpu, cp, cpCpu, cp > 0 ? copy / cp : 0.0);
  std::printf("scan of %zu objects (%zu files reported): %.3f s (CPU %.3f s), %.0f objects/s\n", all, objects, scan,
              scanCpu, scan > 0 ? static_cast<double>(all) / scan : 0.0);
  fs::remove_all(root);
  return 0;
}
