// The local byte source over files made in the test run: where an MP4 track stands as it is
// read and after a seek.
#include "dec.aacv2/ISOFile.h"

#include "shared/lumetra.string.h"
#include "testing/AudioFiles.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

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

}  // namespace
