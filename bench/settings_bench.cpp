// Settings reads per second: FindBool of an existing and of a missing value, in the machine-wide
// and the per-user store, with one store kept open and with a store built for each read (as
// most callers do). Runs in a sandbox folder of its own, removed at the end.
//   lumetra.bench.settings [seconds per figure, default 1]
#include "shared/lumetra.settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs read repeatedly for about seconds; reads per second.
double Rate(double seconds, const std::function<bool()>& read) {
  volatile bool sink = false;
  long count = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  Clock::time_point now;
  do {
    for (int i = 0; i < 64; ++i) sink = read();
    count += 64;
    now = Clock::now();
  } while (now < end);
  (void)sink;
  return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) seconds = 1.0;
  std::string root = (std::filesystem::temp_directory_path() / "lumetra-bench-XXXXXX").string();
  std::vector<char> buffer(root.begin(), root.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  root = buffer.data();
  setenv("LUMETRA_SYSROOT", root.c_str(), 1);
  {
    lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetBool(L"bench.present", true);
    lumetra::settings::CUserSettings().SetBool(L"bench.present", true);

    lumetra::settings::CGlobalSettings global;
    lumetra::settings::CUserSettings user;
    struct Figure {
      const char* label;
      std::function<bool()> read;
    } figures[] = {
        {"machine store kept open, FindBool existing", [&] { return global.FindBool(L"bench.present", false); }},
        {"machine store kept open, FindBool missing", [&] { return global.FindBool(L"bench.absent", false); }},
        {"user store kept open, FindBool existing", [&] { return user.FindBool(L"bench.present", false); }},
        {"user store kept open, FindBool missing", [&] { return user.FindBool(L"bench.absent", false); }},
        {"machine store per read, FindBool existing",
         [] { return lumetra::settings::CGlobalSettings().FindBool(L"bench.present", false); }},
        {"machine store per read, FindBool missing",
         [] { return lumetra::settings::CGlobalSettings().FindBool(L"bench.absent", false); }},
        {"user store per read, FindBool existing",
         [] { return lumetra::settings::CUserSettings().FindBool(L"bench.present", false); }},
        {"user store per read, FindBool missing",
         [] { return lumetra::settings::CUserSettings().FindBool(L"bench.absent", false); }},
    };
    for (const Figure& f : figures) std::printf("%-46s %12.0f reads/s\n", f.label, Rate(seconds, f.read));
  }
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
