// lumetra.standin: the stand-in radio service as a program, for a person trying Lumetra on this
// machine without an account at the real service ("bash scripts/run.sh --standin-service"
// starts it). It listens on 127.0.0.1 only, points the program's settings in the registry of
// LUMETRA_SYSROOT at itself (it refuses to run without one, so a person's own settings are
// never touched), and runs until its parent ends (the program that the run command became) or
// it is asked to end.
//
// usage: lumetra.standin [--tracks FOLDER] [--ready FILE] [--streams empty|html] [--tell-requests]
//        lumetra.standin --player FOLDER
//   --tracks  the folder of its tracks (the build's "standin-tracks" beside the programs)
//   --ready   a file it writes its host ("127.0.0.1:<port>") into once the settings point at it
//   --streams what the stations' track addresses answer instead of the tracks, to try the
//             program against a broken service: an empty 200 reply, or an HTML page
//   --tell-requests  a line for each request it hears, with the seconds since it started
//   --player  instead of the service: a simulated player with a few tracks and a playlist is
//             made in FOLDER.staged (its records in FOLDER.staged.player.db3), and the machine
//             setting "PortablePlayerFolder" names FOLDER; moving the two into place while the
//             program runs plugs the player in ("bash scripts/run.sh --standin-player" does)
#include <win/lumetra_test_hooks.h>

#include "testing/AudioFiles.h"
#include "testing/StandInService.h"
#include "testing/StandInSettings.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lumetra.standin [--tracks FOLDER] [--ready FILE] [--streams empty|html] [--tell-requests] | "
               "--player FOLDER\n");
  return 2;
}

std::wstring Wide(const std::string& text) { return lumetra::str::ConvertUTF82W(text); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The player of the trial: two artists' tracks (real MP3 tones) with their metadata, and a
// playlist of them, made afresh in folder + ".staged"; the setting names folder.
int MakePlayer(const std::string& folder) {
  const std::string staged = folder + ".staged";
  std::filesystem::remove_all(staged);
  std::filesystem::remove(staged + ".player.db3");
  LumetraSimPlayerConfig config;
  config.folder = Wide(staged);
  config.logCalls = false;
  int player = LumetraSimPlayerCreate(config);
  if (!player) {
    std::fprintf(stderr, "lumetra.standin: cannot make the player in %s\n", staged.c_str());
    return 1;
  }
  struct Track {
    const char* artist;
    const char* album;
    const char* title;
    int hz;
  };
  const Track tracks[] = {{"The Stand-ins", "Loopback", "First Light", 440},
                          {"The Stand-ins", "Loopback", "Second Wind", 494},
                          {"The Stand-ins", "Loopback", "Third Rail", 523},
                          {"Sandbox Trio", "Trial Run", "Open Air", 587},
                          {"Sandbox Trio", "Trial Run", "Late Train", 659}};
  std::vector<std::wstring> playlist;
  int number = 0;
  for (const Track& track : tracks) {
    std::string tone = staged + ".tone.mp3";
    // the tags in the file too, for the copy a library takes of it (the names are the literals above)
    std::string tags = std::string("libmp3lame -b:a 64k -metadata 'title=") + track.title +
                       "' -metadata 'artist=" + track.artist + "' -metadata 'album=" + track.album + "'";
    if (!lumetra::testing::MakeTone(tone, tags, 12, track.hz)) {
      std::fprintf(stderr, "lumetra.standin: ffmpeg could not make a track\n");
      LumetraSimPlayerRemove(player);
      return 1;
    }
    std::string bytes = ReadAll(tone);
    std::filesystem::remove(tone);
    std::wstring rel = L"Music/" + Wide(track.artist) + L"/" + Wide(track.album) + L"/" + Wide(track.title) + L".mp3";
    std::vector<LumetraSimPlayerItem> items = {
        {L"WMDM/FormatCode", WMDM_TYPE_DWORD, L"12297"},
        {L"WMDM/Title", WMDM_TYPE_STRING, Wide(track.title)},
        {L"WMDM/AlbumArtist", WMDM_TYPE_STRING, Wide(track.artist)},
        {L"WMDM/Author", WMDM_TYPE_STRING, Wide(track.artist)},
        {L"WMDM/AlbumTitle", WMDM_TYPE_STRING, Wide(track.album)},
        {L"WMDM/Track", WMDM_TYPE_DWORD, std::to_wstring(number % 3 + 1)},
        {L"WMDM/FileSize", WMDM_TYPE_QWORD, std::to_wstring(bytes.size())},
    };
    if (LumetraSimPlayerPut(player, rel, false, bytes, items, {}) != S_OK) {
      std::fprintf(stderr, "lumetra.standin: cannot put a track on the player\n");
      LumetraSimPlayerRemove(player);
      return 1;
    }
    playlist.push_back(L"/" + rel);
    ++number;
  }
  HRESULT hr = LumetraSimPlayerPut(
      player, L"Playlists/Trial Mix.pla", false, {},
      {{L"WMDM/FormatCode", WMDM_TYPE_DWORD, L"47621"}, {L"WMDM/Title", WMDM_TYPE_STRING, L"Trial Mix"}}, playlist);
  LumetraSimPlayerRemove(player);
  if (hr != S_OK) {
    std::fprintf(stderr, "lumetra.standin: cannot put the playlist on the player\n");
    return 1;
  }
  lumetra::settings::CGlobalSettings settings(KEY_WRITE);
  settings.SetString(L"PortablePlayerFolder", Wide(folder).c_str());
  return 0;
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
  std::string tracks = lumetra::testing::StandInService::DefaultTrackFolder(), ready, player, streams;
  bool tellRequests = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--tell-requests") {
      tellRequests = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (option == "--tracks")
      tracks = argv[++i];
    else if (option == "--ready")
      ready = argv[++i];
    else if (option == "--player")
      player = argv[++i];
    else if (option == "--streams")
      streams = argv[++i];
    else
      return Usage();
  }
  if (!streams.empty() && streams != "empty" && streams != "html") return Usage();
  const char* sysroot = std::getenv("LUMETRA_SYSROOT");
  if (!sysroot || !*sysroot) {
    std::fprintf(stderr,
                 "lumetra.standin points the program's settings at itself, and does so only in a folder of "
                 "its own: set LUMETRA_SYSROOT to one (bash scripts/run.sh --standin-service does).\n");
    return 2;
  }
  if (!player.empty()) return MakePlayer(player);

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
    if (!streams.empty()) {
      // every track address, the stations' and the saved tracks' alike
      lumetra::testing::HttpReply broken =
          streams == "empty"
              ? lumetra::testing::HttpReply::Text(200, "", "audio/aac")
              : lumetra::testing::HttpReply::Text(
                    200, "<html><body><h1>Service unavailable</h1><p>Try again later.</p></body></html>", "text/html");
      service.Fake().Server().HandlePrefix("GET", "/media/",
                                           [broken](const lumetra::testing::HttpRequestRecord&) { return broken; });
      std::fprintf(stderr, "stand-in radio service: every track address answers %s.\n",
                   streams == "empty" ? "an empty 200 reply" : "an HTML page");
    }
    if (!ready.empty() && !WriteReady(ready, service.Host())) {
      std::fprintf(stderr, "lumetra.standin: cannot write %s\n", ready.c_str());
      return 1;
    }
    std::fprintf(stderr,
                 "stand-in radio service: listening at %s; the settings under %s point the program at it.\n"
                 "stand-in radio service: sign in on its page in the program's Radio panel with any name and "
                 "password, then pick a station.\n",
                 service.PageUrl().c_str(), sysroot);
    // the requests heard are told once a second, until an ending signal comes
    const auto started = std::chrono::steady_clock::now();
    size_t told = 0;
    for (;;) {
      const timespec second{1, 0};
      if (sigtimedwait(&endings, nullptr, &second) > 0) break;
      if (!tellRequests) continue;
      const std::vector<lumetra::testing::HttpRequestRecord> heard = service.Fake().Server().Requests();
      const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      for (; told < heard.size(); ++told)
        std::fprintf(stderr, "stand-in radio service: heard by %.0f s: %s %s\n", at, heard[told].method.c_str(),
                     heard[told].path.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumetra.standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
