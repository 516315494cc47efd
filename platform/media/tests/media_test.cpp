// The media facility's graph pieces: each format that ffmpeg makes here decodes to exactly what
// ffmpeg's own decoder gives; items join without a gap; volume, balance, mute and an equalizer
// band change the rendered samples; the spectrum sees the tone that plays.
#include "platform/media/media_engine.h"

#include "testing/AudioFiles.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using lumetra::media::Renderer;
using lumetra::media::Source;

std::vector<int16_t> ReadWavData(const std::string& path) {
  return lumetra::testing::Samples16(lumetra::testing::ReadFile(path), 44);
}

// Plays sources one after the other through one renderer into one sink, as a gapless queue.
std::vector<int16_t> Play(const std::vector<std::string>& files, Renderer& renderer, const std::string& wav) {
  auto sink = lumetra::media::CreateWavSink(wav);
  EXPECT_TRUE(sink->Open(lumetra::media::kOutputRate, lumetra::media::kOutputChannels));
  std::vector<float> frames;
  std::vector<int16_t> out;
  for (const std::string& file : files) {
    std::string error;
    auto source = lumetra::media::OpenFfmpegSource(file, error);
    EXPECT_TRUE(source) << file << ": " << error;
    if (!source) continue;
    while (size_t got = source->Read(frames, 1024)) {
      renderer.Render(frames, out);
      sink->Write(out.data(), got);
    }
  }
  sink->Close();
  return ReadWavData(wav);
}

class MediaTest : public lumetra::testing::SandboxTest {
protected:
  std::string Make(const std::string& name, const std::string& codec, double seconds = 1.3, int hz = 440) {
    std::string path = sandbox_.Path(name);
    EXPECT_TRUE(lumetra::testing::MakeTone(path, codec, seconds, hz)) << name;
    return path;
  }
  std::vector<int16_t> Reference(const std::string& path) { return lumetra::testing::FfmpegDecode(path); }
};

TEST_F(MediaTest, EveryFormatDecodesToWhatFfmpegDecodes) {
  struct Row {
    const char* label;
    const char* file;
    const char* codec;
  } rows[] = {{"wav", "t.wav", "pcm_s16le"},
              {"mp3", "t.mp3", "libmp3lame -b:a 128k"},
              {"flac", "t.flac", "flac"},
              {"wma", "t.wma", "wmav2 -b:a 128k"},
              {"ogg", "t.ogg", "libvorbis"}};
  for (const Row& row : rows) {
    std::string path = Make(row.file, row.codec);
    std::vector<int16_t> expected = Reference(path);
    Renderer renderer;
    std::vector<int16_t> got = Play({path}, renderer, path + ".out.wav");
    ASSERT_FALSE(expected.empty()) << row.label;
    EXPECT_EQ(got.size(), expected.size()) << row.label << ": sample count";
    size_t n = std::min(got.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1) << row.label << ": the largest difference from ffmpeg's decode";
  }
}

TEST_F(MediaTest, AQueueOfThreeJoinsWithoutMissingOrRepeatedSamples) {
  std::vector<std::string> files = {Make("a.flac", "flac", 0.7, 300), Make("b.flac", "flac", 0.5, 500),
                                    Make("c.wav", "pcm_s16le", 0.9, 700)};
  std::vector<int16_t> expected;
  for (const std::string& file : files) {
    std::vector<int16_t> part = Reference(file);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  Renderer renderer;
  EXPECT_EQ(Play(files, renderer, sandbox_.Path("queue.wav")), expected);
}

TEST_F(MediaTest, VolumeBalanceMuteAndEqualizerChangeTheRenderedSamples) {
  std::string path = Make("k.wav", "pcm_s16le", 1.0, 1000);
  Renderer flat;
  std::vector<int16_t> base = Play({path}, flat, sandbox_.Path("flat.wav"));
  auto rms = [](const std::vector<int16_t>& s, int channel) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 4410 * 2 + channel; i < s.size(); i += 2, ++n) sum += double(s[i]) * s[i];
    return std::sqrt(sum / n);
  };
  struct Row {
    const char* label;
    int volume, balance;
    bool mute;
    int band;
    double db;
    double leftRatio, rightRatio, tolerance;
  } rows[] = {{"half volume", 50, 0, false, -1, 0, 0.5, 0.5, 0.01},
              {"balance fully right", 100, 100, false, -1, 0, 0.0, 1.0, 0.01},
              {"balance half left", 100, -50, false, -1, 0, 1.0, 0.5, 0.01},
              {"mute", 100, 0, true, -1, 0, 0.0, 0.0, 0.001},
              {"1 kHz band up 6 dB", 100, 0, false, 5, 6, 1.995, 1.995, 0.1},
              {"1 kHz band down 12 dB", 100, 0, false, 5, -12, 0.251, 0.251, 0.05},
              {"16 kHz band leaves 1 kHz almost alone", 100, 0, false, 9, 12, 1.0, 1.0, 0.05}};
  for (const Row& row : rows) {
    Renderer r;
    r.SetVolume(row.volume);
    r.SetBalance(row.balance);
    r.SetMute(row.mute);
    if (row.band >= 0) r.Eq().SetGain(row.band, row.db);
    std::vector<int16_t> got = Play({path}, r, sandbox_.Path("r.wav"));
    ASSERT_EQ(got.size(), base.size()) << row.label;
    EXPECT_NEAR(rms(got, 0) / rms(base, 0), row.leftRatio, row.tolerance) << row.label;
    EXPECT_NEAR(rms(got, 1) / rms(base, 1), row.rightRatio, row.tolerance) << row.label;
  }
  Renderer bypassed;
  bypassed.Eq().SetGain(5, 12);
  bypassed.Eq().SetBypass(true);
  EXPECT_EQ(Play({path}, bypassed, sandbox_.Path("b.wav")), base) << "bypass leaves the samples as they are";
}

TEST_F(MediaTest, SeekStartsAtThePosition) {
  std::string path = Make("s.flac", "flac", 2.0, 440);
  std::vector<int16_t> all = Reference(path);
  std::string error;
  auto source = lumetra::media::OpenFfmpegSource(path, error);
  ASSERT_TRUE(source) << error;
  EXPECT_TRUE(source->Seekable());
  EXPECT_NEAR(source->Duration(), 2.0, 0.05);
  ASSERT_TRUE(source->Seek(1.0));
  std::vector<float> frames;
  size_t total = 0;
  while (size_t got = source->Read(frames, 4096)) total += got;
  EXPECT_NEAR(double(total), all.size() / 2 - 44100.0, 2.0) << "the second half, no more";
}

TEST_F(MediaTest, SpectrumPeaksAtTheTone) {
  std::string path = Make("p.wav", "pcm_s16le", 0.5, 2000);
  Renderer renderer;
  std::vector<int16_t> samples = Play({path}, renderer, sandbox_.Path("p.out.wav"));
  lumetra::media::Spectrum spectrum;
  spectrum.Feed(samples.data() + 4410 * 2, 512);
  std::vector<float> bins = spectrum.Bins();
  size_t peak = std::max_element(bins.begin(), bins.end()) - bins.begin();
  EXPECT_NEAR(double(peak), 2000.0 / (44100.0 / 512), 1.0);
}

TEST_F(MediaTest, UnreadableItemsAreRefusedWithAReason) {
  lumetra::testing::WriteFile(sandbox_.Path("junk.mp3"), "not audio at all");
  std::string error;
  EXPECT_FALSE(lumetra::media::OpenFfmpegSource(sandbox_.Path("junk.mp3"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(lumetra::media::OpenFfmpegSource(sandbox_.Path("missing.wav"), error));
}

// Item addresses come from playlists and service replies: the decoder follows no other protocol
// than the file (or web) one and reads only the formats played.
TEST_F(MediaTest, AddressesBeyondPlainFilesAndFormatsPlayedAreRefused) {
  std::string wav = sandbox_.Path("a.wav");
  ASSERT_TRUE(lumetra::testing::MakeTone(wav, "pcm_s16le", 0.3, 440));
  std::string au = sandbox_.Path("a.au");
  ASSERT_TRUE(lumetra::testing::MakeTone(au, "pcm_s16be", 0.3, 440));
  std::string hls = sandbox_.Path("list.m3u8");
  lumetra::testing::WriteFile(hls, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" + wav + "\n#EXT-X-ENDLIST\n");
  struct Row {
    const char* label;
    std::string url;
    bool opens;
  } rows[] = {
      {"a plain path", wav, true},
      {"a file: address", "file:" + wav, true},
      {"a concatenation of files", "concat:" + wav + "|" + wav, false},
      {"a piece of a file", "subfile,,start,0,end,0,,:" + wav, false},
      {"a nested playlist naming a file", hls, false},
      {"a format not played", au, false},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(lumetra::media::OpenFfmpegSource(row.url, error) != nullptr, row.opens) << row.label << ": " << error;
  }
}

}  // namespace

namespace {

// The conversions two frames at a time give, sample for sample, what the plain formulas give:
// x / 32768 into floats, and x times the channel's gain and 32768, rounded to the nearest
// (ties to even) and held to 16 bits, out of them; odd frame counts, values past full scale,
// ties of the rounding and NaN (held to the lowest value, as the plain conversion holds it)
// included.
TEST(RenderConversionTest, TheConversionsGiveThePlainFormulasSampleForSample) {
  std::vector<int16_t> words(65536);
  for (int i = 0; i < 65536; ++i) words[i] = static_cast<int16_t>(i - 32768);
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, words.size()}) {
    std::vector<float> floats(count, -7.0f);
    lumetra::media::S16ToFloat(words.data(), floats.data(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(floats[i], words[i] * (1.0f / 32768)) << i;
  }

  std::vector<float> frames;
  for (int i = 0; i < 65536; ++i) frames.push_back((i - 32768) / 32768.0f);
  for (float v : {1.0f, -1.0f, 1.5f, -2.0f, 1e6f, -1e6f, 0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -2.5f / 32768,
                  std::nanf(""), 0.0f})
    frames.push_back(v);
  struct Setting {
    int volume, balance;
    bool mute;
  };
  for (const Setting& s : {Setting{100, 0, false}, Setting{50, 0, false}, Setting{37, 0, false},
                           Setting{100, -30, false}, Setting{83, 61, false}, Setting{100, 0, true}}) {
    SCOPED_TRACE("volume " + std::to_string(s.volume) + ", balance " + std::to_string(s.balance));
    Renderer renderer;
    renderer.SetVolume(s.volume);
    renderer.SetBalance(s.balance);
    renderer.SetMute(s.mute);
    for (size_t frameCount : {size_t{1}, size_t{3}, frames.size() / 2}) {
      std::vector<float> in(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(frameCount * 2));
      const std::vector<float> given = in;
      std::vector<int16_t> out;
      renderer.Render(in, out);
      ASSERT_EQ(out.size(), given.size());
      const double gain = s.mute ? 0.0 : s.volume / 100.0;
      const double left = gain * (s.balance > 0 ? (100 - s.balance) / 100.0 : 1.0);
      const double right = gain * (s.balance < 0 ? (100 + s.balance) / 100.0 : 1.0);
      for (size_t i = 0; i < given.size(); ++i) {
        const long v = std::lrint(given[i] * (i % 2 == 0 ? left : right) * 32768.0);
        ASSERT_EQ(out[i], static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v)) << i << ": " << given[i];
      }
    }
  }
}

// A block of 16-bit frames renders to what the same frames as floats (x / 32768) render to,
// sample for sample: at every volume and balance, muted, and through the equalizer, which takes
// the floats; every 16-bit value, odd frame counts and the tails of the four-frame steps.
TEST(RenderConversionTest, ABlockOfSamplesRendersAsItsFloatsWould) {
  std::vector<int16_t> words(65536);
  for (int i = 0; i < 65536; ++i) words[i] = static_cast<int16_t>(i - 32768);
  struct Setting {
    int volume, balance;
    bool mute;
    double band5;  // the 1 kHz band's gain, dB
  };
  for (const Setting& s :
       {Setting{100, 0, false, 0}, Setting{50, 0, false, 0}, Setting{37, 0, false, 0}, Setting{100, -30, false, 0},
        Setting{83, 61, false, 0}, Setting{100, 0, true, 0}, Setting{100, 0, false, 6}, Setting{64, 20, false, -3}}) {
    SCOPED_TRACE("volume " + std::to_string(s.volume) + ", balance " + std::to_string(s.balance) + ", band " +
                 std::to_string(s.band5));
    for (size_t frameCount : {size_t{1}, size_t{3}, size_t{5}, size_t{6}, words.size() / 2}) {
      Renderer byWords, byFloats;
      for (Renderer* r : {&byWords, &byFloats}) {
        r->SetVolume(s.volume);
        r->SetBalance(s.balance);
        r->SetMute(s.mute);
        r->Eq().SetGain(5, s.band5);
      }
      lumetra::media::Block block;
      block.words = true;
      block.samples16.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(frameCount * 2));
      std::vector<float> floats(frameCount * 2);
      lumetra::media::S16ToFloat(block.samples16.data(), floats.data(), floats.size());
      std::vector<int16_t> fromWords, fromFloats;
      byWords.Render(block, fromWords);
      byFloats.Render(floats, fromFloats);
      ASSERT_EQ(fromWords, fromFloats) << frameCount << " frames";
    }
  }
}

// Fed in blocks of any length, the window holds what a frame-by-frame feed leaves in it (a block
// longer than the window passes over its older frames), and the spectrum is the transform of it.
TEST(SpectrumTest, BlocksOfAnyLengthLeaveTheWindowAFrameByFrameFeedLeaves) {
  using lumetra::media::Spectrum;
  Spectrum blocks, frames;
  long next = 0;
  for (size_t length : {size_t{1}, size_t{3}, size_t{511}, size_t{512}, size_t{513}, size_t{1024}, size_t{7},
                        size_t{2000}, size_t{4}, size_t{5}}) {
    std::vector<int16_t> samples(length * 2);
    for (size_t i = 0; i < samples.size(); ++i, ++next)
      samples[i] = static_cast<int16_t>((next * 7919) % 65536 - 32768);  // every value, both signs
    blocks.Feed(samples.data(), length);
    for (size_t i = 0; i < length; ++i) frames.Feed(samples.data() + 2 * i, 1);
    std::vector<float> a, b;
    blocks.Window(a);
    frames.Window(b);
    ASSERT_EQ(a, b) << "after a block of " << length;
    ASSERT_EQ(blocks.Bins(), Spectrum::Transform(a));
  }
  std::vector<float> window;
  const int16_t last[2] = {-32768, 32767};
  blocks.Feed(last, 1);
  blocks.Window(window);
  EXPECT_EQ(window.back(), (-32768 + 32767) / 65536.0f) << "the newest frame last";
}

}  // namespace
