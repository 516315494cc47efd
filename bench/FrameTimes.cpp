// The driver of the frame-time benchmarks: headless, then under an Xvfb of its own; their main.
#include "bench/FrameTimes.h"

#ifdef LUMETRA_BENCH_X11
#include "testing/Xvfb.h"
#endif

#include <cstring>

namespace lumetra::bench {

bool RunHeadlessAndXvfb(const std::string& program, const std::vector<std::string>& arguments, int first) {
  std::printf("== headless\n");
  bool headless = Counted("headless", RunChild(program, arguments, "headless", ""));
  std::printf("== Xvfb\n");
  std::fflush(stdout);
  // Stays true when the run is skipped, so without a server, or in a build without the X11
  // display, the result rests on the headless run alone.
  bool x11 = true;
#ifdef LUMETRA_BENCH_X11
  lumetra::testing::Xvfb server(first, "1280x1024x24");
  if (!server.Running()) {
    std::printf("no X server could start: skipped\n");
  } else {
    x11 = Counted("Xvfb", RunChild(program, arguments, "xlib", server.Name()));
    // A server that died during the run leaves figures of no display.
    if (!server.Alive()) {
      std::printf("the X server ended during the run: its figures do not count\n");
      // Overrides even a child that exited with 0.
      x11 = false;
    }
  }
#else
  (void)first;
  std::printf("built without the X11 display: skipped\n");
#endif
  return headless && x11;
}

int FrameBenchMain(int argc, char** argv, const char* program, int defaultFrames, int first,
                   int (*runOne)(int tracks, int frames)) {
  // This is the child's way in: the parent below passes "--one" and both numbers, which makes argc
  // 4. The result of runOne becomes the exit status, and Counted accepts only 0.
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return runOne(std::atoi(argv[2]), std::atoi(argv[3]));
  int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
  int frames = argc > 2 ? std::atoi(argv[2]) : defaultFrames;
  // atoi gives 0 for text that is no number, so "abc" as the track count ends here with status 2.
  if (tracks < 1000 || frames < 10) {
    std::fprintf(stderr, "usage: %s [tracks >= 1000] [frames >= 10]\n", argv[0]);
    return 2;
  }
  std::string self = lumetra::testing::ProgramFolder() + "/" + program;
  return RunHeadlessAndXvfb(self, {"--one", std::to_string(tracks), std::to_string(frames)}, first) ? 0 : 1;
}

}  // namespace lumetra::bench
