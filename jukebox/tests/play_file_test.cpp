// The file association's command, "lumetra.jukebox -play FILE", over the real program started
// as a child process, headless, in a sandbox where the AAC source filter is registered as
// scripts/run.sh registers it: the file plays into the WAV test sink, and .aac (ADTS) and .m4a
// files go through our decoder (its library is loaded into the player) while MP3 does not. The
// association's command of a second copy is handed to the running one, which plays the file.
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDecoder[] = "liblumetra.dec.aacv2.so";

bool MapsLibrary(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

TEST(PlayFileTest, PlayOfAFilePlaysItAndAacGoesThroughOurDecoder) {
  struct Case {
    const char* label;
    const char* file;
    const char* codec;
    bool throughOurDecoder;
  } cases[] = {
      {"MP3", "tone.mp3", "libmp3lame -b:a 128k", false},
      {"ADTS AAC", "tone.aac", "aac -b:a 128k -f adts", true},
      {"MPEG-4 audio", "tone.m4a", "aac -b:a 128k", true},
  };
  const std::string bin = lumetra::testing::ProgramFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lumetra::testing::Sandbox sandbox;
    ASSERT_EQ(std::system((bin + "/regsvr32 -s " + bin + "/liblumetra.dec.aacv2.so").c_str()), 0);
    std::string music = sandbox.Path("My Music");
    std::filesystem::create_directories(music);
    std::string file = music + "/" + c.file;
    ASSERT_TRUE(lumetra::testing::MakeTone("'" + file + "'", c.codec, 4.0, 440));
    std::string wav = sandbox.Path("played.wav");
    lumetra::testing::ScopedEnv sink("LUMETRA_AUDIO_SINK", ("wav:" + wav).c_str());
    pid_t pid =
        lumetra::testing::StartProgram(bin + "/lumetra.jukebox", {"-no_tray_app", "-no_crash_check", "-play", file});
    ASSERT_GT(pid, 0);
    // a second of sound written; the bound only catches a hang on a loaded machine
    const uintmax_t second = 44 + 44100 * 4;
    bool decoder = false;
    std::error_code error;
    for (int i = 0; i < 1200; ++i) {
      decoder = decoder || MapsLibrary(pid, kDecoder);
      if (std::filesystem::file_size(wav, error) >= second && !error) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    decoder = decoder || MapsLibrary(pid, kDecoder);
    kill(pid, SIGTERM);
    EXPECT_EQ(lumetra::testing::WaitForExit(pid, 60000), 0);
    std::vector<int16_t> samples = lumetra::testing::Samples16(lumetra::testing::ReadFile(wav), 44);
    ASSERT_GE(samples.size() * 2 + 44, second) << "the file did not play";
    int loudest = 0;
    for (int16_t s : samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    EXPECT_GT(loudest, 1000) << "silence was played";
    EXPECT_EQ(decoder, c.throughOurDecoder);
  }
}

}  // namespace
