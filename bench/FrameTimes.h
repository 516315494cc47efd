// What the frame-time benchmarks share: the figures of a run of frames, the pump between
// frames, and the driver that runs the measuring child headless and again under an Xvfb of
// its own (testing/Xvfb.h), counting a run only when it ended well on the display it asked for.
#pragma once

#include "testing/ChildProcess.h"

#include <win/window.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumetra::bench {

using Clock = std::chrono::steady_clock;
inline constexpr double kFrameMs = 16.7;

inline double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

struct Figures {
  double median, p99;
};

inline Figures Of(std::vector<double> times) {
  if (times.empty()) return {0, 0};
  std::sort(times.begin(), times.end());
  size_t p = std::min(times.size() - 1, times.size() * 99 / 100);
  return {times[times.size() / 2], times[p]};
}

// The program again with the arguments, on the back end asked for (and the display, if any).
inline int RunChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& backend,
                    const std::string& display) {
  std::fflush(stdout);
  pid_t pid = lumetra::testing::StartProgramWith(program, arguments, [&] {
    setenv("LUMETRA_DISPLAY_BACKEND", backend.c_str(), 1);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    return true;
  });
  return pid > 0 ? lumetra::testing::WaitForExit(pid, 3600 * 1000) : -1;
}

// Says why a run gives no figures; true when it gave them.
inline bool Counted(const char* run, int status) {
  if (status == 0) return true;
  std::printf("the %s run failed (status %d): its figures do not count\n", run, status);
  return false;
}

// The measuring child headless, then under an Xvfb (first display number `first`); true when
// every run that could start gave its figures. (FrameTimes.cpp: Xlib's names stay out of the
// benchmarks' own sources.)
bool RunHeadlessAndXvfb(const std::string& program, const std::vector<std::string>& arguments, int first = 150);

// A frame-time benchmark's main: "--one TRACKS FRAMES" measures in this process (runOne);
// otherwise [tracks] [frames] run this program, `program` beside the tests, headless and on
// an Xvfb from display `first` on.
int FrameBenchMain(int argc, char** argv, const char* program, int defaultFrames, int first,
                   int (*runOne)(int tracks, int frames));

}  // namespace lumetra::bench
