// The bit rate the pin measures from a stream's ADTS headers when its frames state none: the
// frames' bytes over their playing time, whatever pieces the bytes come in, past bytes that are
// no header, and never taking a sync word inside a frame's data for a header.
#include "shared/AdtsMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The seven bytes of an ADTS header: variable rate (buffer fullness 0x7FF), LC stereo at the
// rate of the index, no CRC.
std::string Header(int length, int rateIndex, int blocks) {
  std::string h(7, '\0');
  h[0] = '\xFF';
  h[1] = '\xF1';  // MPEG-4, layer 0, no CRC
  h[2] = static_cast<char>((1 << 6) | (rateIndex << 2));
  h[3] = static_cast<char>((2 << 6) | ((length >> 11) & 0x03));
  h[4] = static_cast<char>((length >> 3) & 0xFF);
  h[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
  h[6] = static_cast<char>(0xFC | (blocks - 1));
  return h;
}

// A frame of that many bytes, header included, whose data is headers of other frames throughout.
std::string Frame(int length, int rateIndex, int blocks = 1) {
  std::string f = Header(length, rateIndex, blocks), other = Header(100, 11, 4);
  while (f.size() < static_cast<size_t>(length)) f += other;
  f.resize(static_cast<size_t>(length));
  return f;
}

void Take(CAdtsMeter& meter, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t n = std::min(piece, bytes.size() - at);
    meter.Take(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
  }
}

TEST(AdtsMeterTest, TheBitRateIsTheFramesBytesOverTheirTime) {
  std::string stream;
  long bytes = 0;
  const int lengths[] = {300, 420, 180, 512, 377, 260, 8000, 9};
  for (int length : lengths) {
    stream += Frame(length, 4);  // 44,100 Hz
    bytes += length;
  }
  const double seconds = 8 * 1024 / 44100.0;
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    CAdtsMeter meter;
    EXPECT_EQ(meter.BitRate(), 0) << "no frame yet";
    Take(meter, stream, piece);
    EXPECT_NEAR(meter.Seconds(), seconds, 1e-9);
    EXPECT_EQ(meter.BitRate(), std::lround(bytes * 8 / seconds));
  }
}

TEST(AdtsMeterTest, BytesThatAreNoHeaderArePassedOver) {
  // a lone sync word before the first frame, and a header of layer 1 between two frames
  std::string stray = Frame(200, 4);
  stray[1] = '\xF3';
  std::string stream = std::string("\x12\xFF\x00\x34", 4) + Frame(400, 7, 2) + stray.substr(0, 7) + Frame(600, 7, 2);
  CAdtsMeter meter;
  Take(meter, stream, 5);
  const double seconds = 2 * 2 * 1024 / 22050.0;  // two blocks each at the core rate
  EXPECT_NEAR(meter.Seconds(), seconds, 1e-9);
  EXPECT_EQ(meter.BitRate(), std::lround(1000 * 8 / seconds));
  meter.Reset();
  EXPECT_EQ(meter.BitRate(), 0);
  EXPECT_EQ(meter.Seconds(), 0);
}

TEST(AdtsMeterTest, AStreamWithoutHeadersHasNoRate) {
  CAdtsMeter meter;
  Take(meter, std::string(10000, '\xFF'), 333);  // sync words, but layer 3 and no valid length
  EXPECT_EQ(meter.BitRate(), 0);
}

}  // namespace
