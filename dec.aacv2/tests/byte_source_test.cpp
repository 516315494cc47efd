// The local byte source over files made in the test run: where an MP4 track stands as it is
// read and after a seek, and a seek to a time before the start.
#include "dec.aacv2/ISOFile.h"
#include "dec.aacv2/tests/CachedTrack.h"

#include "shared/lumetra.string.h"
#include "testing/AudioFiles.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class ByteSourceTest : public lumetra::testing::SandboxTest {};

TEST_F(ByteSourceTest, AnMp4TrackStandsWhereItsReadsAndSeeksLeftIt) {
  std::string path = sandbox_.Path("tone.m4a");
  ASSERT_TRUE(lumetra::testing::MakeTone(path, "aac -b:a 96k", 4.0, 440)) << "ffmpeg";
  CISOFile file;
  ASSERT_EQ(file.Open(lumetra::str::ConvertUTF82W(path).c_str()), S_OK);
  ASSERT_EQ(file.IsTrackSource(), S_OK);
  int64_t length = 0, duration = 0, position = -1;
  ASSERT_EQ(file.GetLength(&length), S_OK);
  ASSERT_EQ(file.GetDuration(&duration), S_OK);
  ASSERT_GT(duration, 0);
  ASSERT_EQ(file.GetPosition(&position), S_OK);
  EXPECT_EQ(position, 0) << "nothing read yet";
  std::vector<BYTE> unit(8192);
  int64_t last = 0;
  for (int n = 0; n < 5; ++n) {
    DWORD read = 0;
    ASSERT_EQ(file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read), S_OK);
    ASSERT_EQ(file.GetPosition(&position), S_OK);
    EXPECT_GT(position, last) << "after read " << n << ": the bytes of the samples read";
    EXPECT_LE(position, length);
    last = position;
  }
  int64_t target = duration / 2;
  ASSERT_EQ(file.Seek(&target), S_OK);
  ASSERT_EQ(file.GetPosition(&position), S_OK);
  EXPECT_EQ(position, target * length / duration) << "a seek not yet read stands at its share of the file";
  DWORD read = 0;
  ASSERT_EQ(file.Read(unit.data(), static_cast<DWORD>(unit.size()), &read), S_OK);
  ASSERT_EQ(file.GetPosition(&position), S_OK);
  EXPECT_GT(position, last) << "the sample at half the track lies past the first five";
  EXPECT_LE(position, length);
}

// A time before the start is the start: an MP4 track reads its first sample again, a plain
// stream its first byte after a cached track's header (never the header itself).
TEST_F(ByteSourceTest, ASeekBeforeTheStartIsASeekToTheStart) {
  std::string m4a = sandbox_.Path("tone.m4a"), adts = sandbox_.Path("tone.aac"), cached = sandbox_.Path("cached.aac");
  ASSERT_TRUE(lumetra::testing::MakeTone(m4a, "aac -b:a 96k", 2.0, 440)) << "ffmpeg";
  ASSERT_TRUE(lumetra::testing::MakeTone(adts, "aac -b:a 96k", 2.0, 440)) << "ffmpeg";
  lumetra::testing::WriteFile(cached, lumetra::filtertest::WithHeader(lumetra::testing::ReadFile(adts), 5000));
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {{"an MP4 track", m4a}, {"a plain stream", adts}, {"a plain stream after a cached-track header", cached}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CISOFile file;
    ASSERT_EQ(file.Open(lumetra::str::ConvertUTF82W(row.path).c_str()), S_OK);
    std::vector<BYTE> first(4096), again(4096), skip(4096);
    DWORD firstRead = 0, againRead = 0, skipped = 0;
    ASSERT_EQ(file.Read(first.data(), 4096, &firstRead), S_OK);
    ASSERT_EQ(file.Read(skip.data(), 4096, &skipped), S_OK);
    for (int64_t before : {int64_t{-1}, int64_t{-5000}}) {
      ASSERT_EQ(file.Seek(&before), S_OK) << before;
      int64_t seekTime = -1;
      ASSERT_EQ(file.GetSeekTime(&seekTime), S_OK);
      EXPECT_EQ(seekTime, 0) << before;
      ASSERT_EQ(file.Read(again.data(), 4096, &againRead), S_OK);
      ASSERT_EQ(againRead, firstRead) << before;
      EXPECT_TRUE(std::equal(first.begin(), first.begin() + firstRead, again.begin())) << before << ": the first bytes again";
    }
  }
}

}  // namespace
