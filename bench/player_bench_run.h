// What the playback benchmarks share: a scratch sysroot with the null sink, the ffmpeg-made
// track of a noisy tone, and one play of an address through the whole player to its end, with
// the CPU it took and the time from Play to the first rendered sample.
#pragma once

#include "shared/IPlayer.h"
#include "testing/RecordingApp.h"

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/thread.h>
#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace lumetra::bench {

inline double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

inline void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    if (message.message != WM_QUIT) DispatchMessageW(&message);
}

inline LRESULT ParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// The null sink, no display, a fresh sysroot in the template folder (its path written back)
// and the window class of the player's parent; false when the folder cannot be made.
inline bool StartPlayerBench(char* folderTemplate) {
  setenv("LUMETRA_AUDIO_SINK", "null", 1);
  setenv("LUMETRA_HEADLESS", "1", 1);
  if (!mkdtemp(folderTemplate)) return false;
  setenv("LUMETRA_SYSROOT", folderTemplate, 1);
  CoInitialize(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = L"lumetra.bench.parent";
  RegisterClassW(&wc);
  return true;
}

// A 440 Hz tone in noise, seconds long, 44.1 kHz stereo, encoded with the codec options (the
// noise is made at 44.1 kHz too: its own default, 48 kHz, would carry the mix).
inline bool MakeNoisyTone(const std::string& path, double seconds, const std::string& codec) {
  std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=" +
                     std::to_string(seconds) + "\" -f lavfi -i \"anoisesrc=d=" + std::to_string(seconds) +
                     ":a=0.1:r=44100\" -filter_complex amix -ac 2 -ar 44100 -c:a " + codec + " " + path;
  return std::system(make.c_str()) == 0;
}

// Plays the address once to the end; answers CPU seconds and the Play-to-first-sample time,
// false when the player reported an error. Unless quiet, prints how much audio was rendered.
inline bool PlayOnce(const std::wstring& url, double& cpu, double& firstSampleMs, bool quiet = false) {
  lumetra::testing::RecordingApp app;
  HWND parent = CreateWindowExW(0, L"lumetra.bench.parent", L"", WS_OVERLAPPED, 0, 0, 320, 240, nullptr, nullptr,
                                nullptr, nullptr);
  lumetra::IPlayer* player = lumetra::factory::CreatePlayer(&app, nullptr, nullptr);
  player->Create(parent, 0);
  bool stopped = false, failed = false;
  boost::signals2::scoped_connection end = player->OnPlayEnd.connect([](bool& advance) { advance = true; });
  boost::signals2::scoped_connection stop = player->OnStop.connect([&stopped] { stopped = true; });
  boost::signals2::scoped_connection error =
      player->OnPlayError.connect([&failed](int, const std::wstring&, const std::wstring&) { failed = true; });
  player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(url));
  unsigned long long before = LumetraMediaFramesRendered();
  double cpu0 = ProcessCpu();
  auto t0 = std::chrono::steady_clock::now();
  player->Play();
  // Blocked until a message comes: the graph posts one when its first audio reaches the sink,
  // and the end and an error come as messages too, so the waiting costs no CPU of its own.
  // The bound only guards against a message the wait would miss.
  while (LumetraMediaFramesRendered() == before && !failed) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    Pump();
  }
  firstSampleMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  while (!stopped && !failed) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    Pump();
  }
  cpu = ProcessCpu() - cpu0;
  if (!quiet) std::printf("rendered %.2f s of audio\n", (LumetraMediaFramesRendered() - before) / 44100.0);
  DestroyWindow(parent);
  Pump();
  lumetra::factory::DestroyPlayer(player);
  return !failed;
}

}  // namespace lumetra::bench
