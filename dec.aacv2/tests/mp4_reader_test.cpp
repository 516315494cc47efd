// The MP4 box reader over files built in code: the layouts it opens, the tracks it skips, the
// sample tables (time to sample, sample to chunk, sizes), and malformed boxes, which it answers
// with MP4_ERR_MALFORMED without reading or allocating past what the file holds.
#include "dec.aacv2/Mp4Reader.h"
#include "dec.aacv2/fuzz/Mp4FuzzBody.h"
#include "dec.aacv2/tests/Mp4Builder.h"

#include "shared/lumetra.string.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>  // the link count of the fuzz target's file

#include <algorithm>

namespace {

using namespace lumetra::mp4test;

class Mp4ReaderTest : public lumetra::testing::SandboxTest {
protected:
  std::wstring Write(const std::string& bytes) {
    std::string path = sandbox_.Path("t" + std::to_string(++m_files) + ".m4a");
    lumetra::testing::WriteFile(path, bytes);
    return lumetra::str::ConvertUTF82W(path);
  }
  int m_files = 0;
};

// A trak whose tkhd holds only 4 of its bytes; one whose child runs past it.
std::string ShortTkhd() { return FullBox("tkhd", 0, 1, ""); }

TEST_F(Mp4ReaderTest, OpensWhatItCanAndNamesWhyNot) {
  TrackSpec good;
  TrackSpec disabled;
  disabled.tkhdFlags = 0;
  disabled.trackId = 7;
  TrackSpec second;
  second.trackId = 2;
  TrackSpec video;
  video.handler = "vide";
  TrackSpec shortTkhd;
  shortTkhd.tkhd = ShortTkhd();
  TrackSpec zeroDref;
  zeroDref.dref = FullBox("dref", 0, 0, Be32(1) + Be32(0) + "url " + Be32(1));
  TrackSpec pastDref;
  pastDref.dref = FullBox("dref", 0, 0, Be32(1) + Be32(200) + "url " + Be32(1));
  TrackSpec external;
  external.dref = FullBox("dref", 0, 0, Be32(1) + FullBox("url ", 0, 0, "http://x"));
  std::string tiny = Box("moov", Be32(4) + "trak");                           // a box size below 8
  std::string trakPast = Box("moov", Be32(16) + "trak" + Be32(64) + "tkhd");  // a child beyond its parent
  struct Row {
    const char* label;
    std::string file;
    int expected;
    uint32_t trackId;
  } rows[] = {
      {"moov first", Movie({good}), 0, 1},
      {"moov after mdat", Movie({good}, false), 0, 1},
      {"a disabled track, then an AAC track", Movie({disabled, second}), 0, 2},
      {"only a video track", Movie({video}), MP4_ERR_NOT_MP4, 0},
      {"a first box of size 0 that is not moov", Be32(0) + "mdat" + std::string(100, '\0'), MP4_ERR_NOT_MP4, 0},
      {"a 64-bit size before moov", Be32(1) + "mdat" + std::string(16, '\0') + Movie({good}), MP4_ERR_UNSUPPORTED, 0},
      {"starts 00 00 00 01", std::string("\0\0\0\1", 4) + std::string(60, '\0'), MP4_ERR_UNSUPPORTED, 0},
      {"ADTS", std::string("\xFF\xF1\x50\x80", 4) + std::string(200, '\x21'), MP4_ERR_NOT_MP4, 0},
      {"a box size below 8", Ftyp() + tiny, MP4_ERR_MALFORMED, 0},
      {"a box beyond its parent", Ftyp() + trakPast, MP4_ERR_MALFORMED, 0},
      {"a tkhd shorter than its fields", Movie({shortTkhd}), MP4_ERR_NOT_MP4, 0},
      {"a dref entry of size 0", Movie({zeroDref}), MP4_ERR_NOT_MP4, 0},
      {"a dref entry past its box", Movie({pastDref}), MP4_ERR_NOT_MP4, 0},
      {"data in another file", Movie({external}), MP4_ERR_NOT_MP4, 0},
      {"an empty file", "", MP4_ERR_NOT_MP4, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Mp4Track* track = nullptr;
    Mp4TrackInfo info{};
    EXPECT_EQ(Mp4Open(Write(row.file).c_str(), &track, &info), row.expected);
    if (row.expected == 0) {
      ASSERT_NE(track, nullptr);
      EXPECT_EQ(info.trackId, row.trackId);
      EXPECT_EQ(info.durationMs, 300000u) << "13,230,000 at 44,100 a second";
      ASSERT_GT(info.configLength, 2u);
      EXPECT_EQ(info.config[0], 0x04) << "the DecoderConfigDescriptor";
      EXPECT_EQ(Mp4Close(track), 0);
    } else {
      EXPECT_EQ(track, nullptr);
    }
  }
  EXPECT_EQ(Mp4Close(nullptr), MP4_ERR_ARG);
  Mp4TrackInfo info{};
  EXPECT_EQ(Mp4Open(lumetra::str::ConvertUTF82W(sandbox_.Path("missing.m4a")).c_str(), nullptr, &info), MP4_ERR_OPEN);
}

TEST_F(Mp4ReaderTest, SampleTablesFindTheSampleOfATimeAndItsPlace) {
  TrackSpec spec;
  spec.stsc = {{1, 10}, {5, 8}};
  spec.chunks = 9;
  spec.sizes = std::vector<uint32_t>(80, 50);
  spec.sizes[40] = 700;  // sample 41, the first of chunk 5
  spec.stts = {{80, 1024}};
  Mp4Track* track = nullptr;
  Mp4TrackInfo info{};
  ASSERT_EQ(Mp4Open(Write(Movie({spec})).c_str(), &track, &info), 0);
  EXPECT_EQ(Mp4SampleForTime(track, 1000), 44) << "44,100 / 1,024 = 43, plus 1";
  // (the cursors serve reads in order or from a time: each lookup here starts a chunk afresh)
  uint32_t size = 0;
  int64_t at80 = Mp4SampleLocation(track, 80, &size);
  int64_t chunk5 = Mp4SampleLocation(track, 41, &size);
  EXPECT_EQ(size, 700u) << "sample 41 is the first of chunk 5";
  EXPECT_EQ(at80 - (chunk5 + 4000), 7 * 50) << "the last sample of chunk 9";
  EXPECT_EQ(Mp4SampleLocation(track, 81, &size), MP4_ERR_END);
  uint8_t buffer[512];
  EXPECT_EQ(Mp4ReadSample(track, buffer, sizeof buffer, 0), 50) << "sample 1";
  for (int n = 2; n <= 40; ++n) ASSERT_EQ(Mp4ReadSample(track, buffer, sizeof buffer, -1), 50) << n;
  EXPECT_EQ(Mp4ReadSample(track, buffer, sizeof buffer, -1), MP4_ERR_BUFFER_TOO_SMALL) << "700 bytes into 512";
  EXPECT_EQ(Mp4ReadSample(track, buffer, sizeof buffer, 5000), MP4_ERR_END) << "past the time table";
  EXPECT_EQ(Mp4Close(track), 0);

  // a table whose stated size overflows 32 bits is refused, not walked
  TrackSpec huge;
  huge.sttsCount = 0x20000001;
  ASSERT_EQ(Mp4Open(Write(Movie({huge})).c_str(), &track, &info), 0);
  EXPECT_EQ(Mp4ReadSample(track, buffer, sizeof buffer, 1000), MP4_ERR_MALFORMED);
  EXPECT_EQ(Mp4Close(track), 0);
}

// The fuzz target's body over the builder's movies and deterministic damage to them: every byte
// position overwritten with values that make sizes small, large or zero, and cuts. Under
// the sanitizers nothing may read or write out of bounds.
TEST_F(Mp4ReaderTest, DamagedMoviesAreReadWithinTheirBytes) {
  TrackSpec plain, runs;
  runs.stsc = {{1, 10}, {5, 8}};
  runs.chunks = 9;
  runs.sizes = std::vector<uint32_t>(80, 50);
  const std::string seeds[] = {Movie({plain}), Movie({runs}, false)};
  std::string path = sandbox_.Path("fuzz.m4a");
  for (const std::string& seed : seeds) {
    size_t filler = seed.find("mdat") + 4;  // the mdat's bytes are not damaged: the boxes are
    for (size_t at = 0; at < seed.size(); ++at) {
      if (at >= filler + 8 && at < filler + 40000) continue;
      const uint8_t values[] = {0x00, 0x07, 0xFF};  // one per position, in turn
      std::string damaged = seed;
      damaged[at] = static_cast<char>(values[at % 3]);
      lumetra::mp4fuzz::RunOne(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), path);
      if (at % 16 != 0) continue;
      std::string cut = seed.substr(0, at);
      lumetra::mp4fuzz::RunOne(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), path);
    }
  }
}

// The fuzz target's file is in no folder, so that no run leaves one behind (one per process
// was left in the temporary folder); it still takes each input whole, a shorter one too.
TEST_F(Mp4ReaderTest, TheFuzzTargetsFileIsInNoFolder) {
  TrackSpec plain;
  const std::string movie = Movie({plain});
  lumetra::mp4fuzz::ScratchFile scratch;
  ASSERT_TRUE(scratch.Ok());
  const struct {
    const char* label;
    std::string bytes;
    bool hasTrack;
  } rows[] = {
      {"a movie", movie, true},
      {"nothing, after the movie", "", false},
      {"its first 16 bytes", movie.substr(0, 16), false},
      {"the movie again", movie, true},
  };
  for (const auto& row : rows) {
    const int samples =
        lumetra::mp4fuzz::RunOne(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), scratch.Path());
    EXPECT_EQ(samples > 0, row.hasTrack) << row.label << ": " << samples << " samples read";
    struct stat st {};
    ASSERT_EQ(stat(scratch.Path().c_str(), &st), 0) << row.label;
    EXPECT_EQ(st.st_nlink, 0u) << row.label << ": " << scratch.Path() << " is a name in a folder";
    EXPECT_EQ(static_cast<size_t>(st.st_size), row.bytes.size()) << row.label;
  }
}

// The encoder delay and padding a file states: its track's edit list (the first edit that is
// not empty; its length in the movie's time scale), else the iTunes gapless data; a statement
// that is malformed or of another rate is taken as none, and the track still opens.
TEST_F(Mp4ReaderTest, ReadsTheDelayAndLengthTheFileStates) {
  const std::string mvhd = FullBox("mvhd", 0, 0, Be32(0) + Be32(0) + Be32(1000) + Be32(2000) + std::string(80, '\0'));
  auto elst = [](uint8_t version, const std::vector<std::vector<uint64_t>>& edits) {
    std::string body = Be32(static_cast<uint32_t>(edits.size()));
    for (const auto& e : edits) {
      if (version == 1)
        body += Be32(static_cast<uint32_t>(e[0] >> 32)) + Be32(static_cast<uint32_t>(e[0])) +
                Be32(static_cast<uint32_t>(e[1] >> 32)) + Be32(static_cast<uint32_t>(e[1]));
      else
        body += Be32(static_cast<uint32_t>(e[0])) + Be32(static_cast<uint32_t>(e[1]));
      body += Be32(static_cast<uint32_t>(e[2]));
    }
    return Box("edts", FullBox("elst", version, 0, body));
  };
  auto smpb = [](const std::string& text) {
    std::string item = Box("mean", Be32(0) + "com.apple.iTunes") + Box("name", Be32(0) + "iTunSMPB") +
                       Box("data", Be32(1) + Be32(0) + text);
    return Box("udta", FullBox("meta", 0, 0, Box("hdlr", std::string(25, '\0')) + Box("ilst", Box("----", item))));
  };
  const std::string itunes = smpb(" 00000000 00000840 000001C0 0000000000015888 00000000");
  const uint64_t kEmpty = 0xFFFFFFFFu;
  const struct {
    const char* label;
    std::string edts, moovExtra;
    int64_t skip, length;
  } rows[] = {
      {"nothing stated", "", mvhd, 0, -1},
      {"an edit list", elst(0, {{2000, 1024, 0x10000}}), mvhd, 1024, 88200},
      {"a wide edit list", elst(1, {{2000, 2112, 0x10000}}), mvhd, 2112, 88200},
      {"an empty edit first", elst(0, {{500, kEmpty, 0x10000}, {1000, 1024, 0x10000}}), mvhd, 1024, 44100},
      {"an edit to the end", elst(0, {{0, 1024, 0x10000}}), mvhd, 1024, -1},
      {"the iTunes data", "", mvhd + itunes, 2112, 88200},
      {"both: the edit list", elst(0, {{1000, 1024, 0x10000}}), mvhd + itunes, 1024, 44100},
      {"an edit at another rate", elst(0, {{2000, 1024, 0x8000}}), mvhd, 0, -1},
      {"an edit list longer than its box", Box("edts", FullBox("elst", 0, 0, Be32(40) + Be32(2000))), mvhd, 0, -1},
      {"iTunes data that is no number", "", mvhd + smpb(" 00000000 0000g840 000001C0 0000000000015888"), 0, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TrackSpec spec;
    spec.edts = row.edts;
    Mp4Track* track = nullptr;
    Mp4TrackInfo info{};
    ASSERT_EQ(Mp4Open(Write(Movie({spec}, true, row.moovExtra)).c_str(), &track, &info), 0);
    Mp4Gapless gapless;
    EXPECT_EQ(Mp4ReadGapless(track, &info, &gapless), 0);
    EXPECT_EQ(gapless.timescale, 44100u);
    EXPECT_EQ(gapless.skip, row.skip);
    EXPECT_EQ(gapless.length, row.length);
    // the reader reads on where it was
    uint8_t sample[256];
    EXPECT_EQ(Mp4ReadSample(track, sample, sizeof sample, -1), 100);
    EXPECT_EQ(Mp4SampleTime(track, 3), 2048);
    Mp4Close(track);
  }
}

}  // namespace
