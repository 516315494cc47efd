// lumetra.standin: the stand-in radio service as a program, for a person trying Lumetra on this
// machine without an account at the real service ("bash scripts/run.sh --standin-service"
// starts it). It listens on 127.0.0.1 only, points the program's settings in the registry of
// LUMETRA_SYSROOT at itself (it refuses to run without one, so a person's own settings are
// never touched), and runs until its parent ends (the program that the run command became) or
// it is asked to end.
//
// usage: lumetra.standin [--tracks FOLDER] [--ready FILE]
//   --tracks  the folder of its tracks (the build's "standin-tracks" beside the programs)
//   --ready   a file it writes its host ("127.0.0.1:<port>") into once the settings point at it
#include "testing/StandInService.h"
#include "testing/StandInSettings.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: lumetra.standin [--tracks FOLDER] [--ready FILE]\n");
  return 2;
}

// The file appears whole: written under another name, then renamed.
bool WriteReady(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << text << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tracks = lumetra::testing::StandInService::DefaultTrackFolder(), ready;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    if (option == "--tracks")
      tracks = argv[++i];
    else if (option == "--ready")
      ready = argv[++i];
    else
      return Usage();
  }
  const char* sysroot = std::getenv("LUMETRA_SYSROOT");
  if (!sysroot || !*sysroot) {
    std::fprintf(stderr,
                 "lumetra.standin points the program's settings at itself, and does so only in a folder of "
                 "its own: set LUMETRA_SYSROOT to one (bash scripts/run.sh --standin-service does).\n");
    return 2;
  }

  // It ends with its parent; one that is gone already is not waited for.
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) return 0;
  // The server's threads take these blocked from here; this thread waits for them. An
  // interrupt that the starting shell ignores (a job in the background) stays ignored: the
  // program in front takes Ctrl-C and shuts down in order, and this ends after it.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGTERM);
  sigaddset(&endings, SIGHUP);
  struct sigaction interrupt {};
  if (sigaction(SIGINT, nullptr, &interrupt) == 0 && interrupt.sa_handler != SIG_IGN) sigaddset(&endings, SIGINT);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);

  try {
    lumetra::testing::StandInService service(tracks);
    service.OnNews([](const std::string& line) { std::fprintf(stderr, "stand-in radio service: %s\n", line.c_str()); });
    lumetra::testing::PointRadioAt(service.Host());
    if (!ready.empty() && !WriteReady(ready, service.Host())) {
      std::fprintf(stderr, "lumetra.standin: cannot write %s\n", ready.c_str());
      return 1;
    }
    std::fprintf(stderr,
                 "stand-in radio service: listening at %s; the settings under %s point the program at it.\n"
                 "stand-in radio service: sign in on its page in the program's Radio panel with any name and "
                 "password, then pick a station.\n",
                 service.PageUrl().c_str(), sysroot);
    int signal = 0;
    sigwait(&endings, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumetra.standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
