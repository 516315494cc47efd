// Audio files that tests make with Debian's ffmpeg, and ffmpeg's own decode of them as the
// reference: 16-bit stereo at 44.1 kHz, interleaved.
#pragma once

#include "testing/Sandbox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumetra::testing {

// Runs ffmpeg quietly; false when it fails.
inline bool Ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
}

// The 16-bit samples of a byte string, after skip bytes (44 for a WAV file's header).
inline std::vector<int16_t> Samples16(const std::string& bytes, size_t skip) {
  std::vector<int16_t> s(bytes.size() > skip ? (bytes.size() - skip) / 2 : 0);
  if (!s.empty()) std::memcpy(s.data(), bytes.data() + skip, s.size() * 2);
  return s;
}

// A stereo sine tone of hz for seconds, encoded with the codec options ("flac", "libmp3lame
// -b:a 128k", ...) into path; the container follows the extension.
inline bool MakeTone(const std::string& path, const std::string& codec, double seconds, int hz) {
  char tone[160];
  std::snprintf(tone, sizeof(tone), "-f lavfi -i \"sine=frequency=%d:sample_rate=44100:duration=%.2f\" -ac 2 ", hz,
                seconds);
  return Ffmpeg(std::string(tone) + "-c:a " + codec + " " + path);
}

// What ffmpeg decodes of the file; empty when it cannot.
inline std::vector<int16_t> FfmpegDecode(const std::string& path) {
  std::string raw = path + ".raw";
  if (!Ffmpeg("-i " + path + " -f s16le -acodec pcm_s16le -ac 2 -ar 44100 " + raw)) return {};
  return Samples16(ReadFile(raw), 0);
}

}  // namespace lumetra::testing
