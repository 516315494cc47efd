// Tests of the C interface on ADTS frames built in code: opening, parameters, input, status,
// output conversion and the safety guarantees on damaged or crafted input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dec.aacv2/dedududiziz/aacdec.h"
#include "dec.aacv2/dedududiziz/unittests/FrameBuilder.h"

using namespace aacdec::test;

namespace {

// Concatenates `frames` frames built with the same `q`. The index `damagedAt` counts from 0, and
// its default of -1 matches no frame.
std::vector<uint8_t> Stream(int frames, int q, int damagedAt = -1) {
  std::vector<uint8_t> s;
  for (int i = 0; i < frames; ++i) {
    auto f = AdtsFrame(q, i == damagedAt);
    s.insert(s.end(), f.begin(), f.end());
  }
  return s;
}

// Decodes the whole stream in 16-bit mode; returns the samples and the result codes of frames.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& data, std::vector<int32_t>* codes = nullptr,
                               size_t chunk = 100000) {
  AacDecHandle h = nullptr;
  EXPECT_EQ(AacDecOpen(&h, 0, 2), 0);
  std::vector<int16_t> pcm;
  std::vector<int16_t> buf(8192);
  size_t pos = 0;
  bool ended = false;
  // Bounds the loop, since errors other than the end of the stream are recorded and decoding goes
  // on; a decoder that stopped making progress would otherwise hang the test.
  for (int guard = 0; guard < 100000; ++guard) {
    AacDecOutput out{static_cast<int32_t>(buf.size() * 2), 0, 0};
    int32_t rc = AacDecDecodeFrame(h, buf.data(), &out, nullptr, nullptr);
    if (rc == 0) {
      // `written` counts bytes, and a 16-bit sample takes two.
      pcm.insert(pcm.end(), buf.begin(), buf.begin() + out.written / 2);
      if (codes) codes->push_back(AacDecGetStreamInfo(h)->status);
      continue;
    }
    if (rc == AACDEC_ERR_NEED_INPUT) {
      AacDecInput in{static_cast<int32_t>(std::min(chunk, data.size() - pos)), 0, 0};
      // When the data runs out, one fill of size 0 tells the decoder that the input has ended. If
      // it still asks for input after that, the loop gives up.
      if (in.size == 0) {
        if (ended) break;
        ended = true;
      }
      AacDecFill(h, data.data() + pos, &in);
      // Advances by what the decoder took, which can be less than was offered; the remainder is
      // offered again on the next request.
      pos += in.used;
      continue;
    }
    // Error codes are stored negated so that tests can tell them from the status values of decoded
    // frames in the same list.
    if (codes) codes->push_back(-rc);
    if (rc == AACDEC_ERR_END_OF_STREAM) break;
  }
  AacDecClose(&h);
  EXPECT_EQ(h, nullptr);
  return pcm;
}

}  // namespace

TEST(AacDecInterfaceTest, OpenDefaults) {
  struct Row {
    const char* label;
    int32_t maxChannels;
    int32_t rc, elements, lfe;
  } rows[] = {{"zero", 0, 0, 2, 0}, {"one", 1, 0, 2, 0}, {"six", 6, 0, 6, 1}, {"nine", 9, 0x1103, 0, 0}};
  for (const Row& row : rows) {
    // Starts from a bogus non-null value so that the "nine" row proves a failed open sets the
    // handle to null.
    AacDecHandle h = reinterpret_cast<AacDecHandle>(1);
    ASSERT_EQ(AacDecOpen(&h, 0, row.maxChannels), row.rc) << row.label;
    if (row.rc) {
      EXPECT_EQ(h, nullptr) << row.label;
      continue;
    }
    AacDecParams* p = AacDecGetParams(h);
    EXPECT_EQ(p->channelElements, row.elements) << row.label;
    EXPECT_EQ(p->lfeElements, row.lfe) << row.label;
    AacDecClose(&h);
  }
  AacDecHandle h = nullptr;
  // Mode 3 lies just past the output modes 0, 1 and 2 that OutputModes decodes with.
  EXPECT_EQ(AacDecOpen(&h, 3, 2), 0x1107);
  EXPECT_EQ(AacDecConfigure(nullptr), 0x1101);
  EXPECT_EQ(AacDecGetStreamInfo(nullptr), nullptr);
  EXPECT_STREQ(AacDecGetVersion(), "2.1.0 sbr: 1.3 / Jan 14 2008");
  EXPECT_EQ(std::strlen(AacDecGetVersion()), 28u);
}

TEST(AacDecInterfaceTest, ConfigureChecksRanges) {
  AacDecHandle h = nullptr;
  ASSERT_EQ(AacDecOpen(&h, 0, 2), 0);
  // Parameters are edited in place through this pointer and checked by AacDecConfigure. Each bad
  // value is put back before the next is tried, so that one field at a time is out of range, and
  // the last call shows that earlier refusals leave the handle usable.
  AacDecParams* p = AacDecGetParams(h);
  p->downmix = 3;
  EXPECT_EQ(AacDecConfigure(h), 0x1103);
  p->downmix = 0;
  p->channelElements = 9;
  EXPECT_EQ(AacDecConfigure(h), 0x1103);
  p->channelElements = 2;
  EXPECT_EQ(AacDecConfigure(h), 0);
  AacDecClose(&h);
}

TEST(AacDecInterfaceTest, InputAndStatus) {
  AacDecHandle h = nullptr;
  ASSERT_EQ(AacDecOpen(&h, 0, 2), 0);
  std::vector<int16_t> buf(4096);
  // 77 and 88 are arbitrary marks; finding 77 afterwards proves that the failed call left the
  // field alone.
  AacDecOutput out{8192, 77, 88};
  EXPECT_EQ(AacDecDecodeFrame(h, buf.data(), &out, nullptr, nullptr), 0x1105);
  EXPECT_EQ(out.written, 77);  // untouched when nothing was decoded
  uint8_t b = 0;
  AacDecInput in{1, 1, 0};
  EXPECT_EQ(AacDecFill(h, &b, &in), 0x1107);
  EXPECT_EQ(AacDecFill(h, &b, nullptr), 0x1101);
  EXPECT_EQ(AacDecDecodeFrame(h, buf.data(), nullptr, nullptr, nullptr), 0x1101);
  // A fill of size 0, here with a null pointer, marks the end of input. The same decode call that
  // returned 0x1105 before the mark returns 0x1106 after it, and the status moves from 4 to 5, so
  // these checks depend on their order.
  AacDecInput end{0, 0, 0};
  EXPECT_EQ(AacDecFill(h, nullptr, &end), 0);
  EXPECT_EQ(AacDecGetStreamInfo(h)->status, 4);
  EXPECT_EQ(AacDecDecodeFrame(h, buf.data(), &out, nullptr, nullptr), 0x1106);
  EXPECT_EQ(AacDecGetStreamInfo(h)->status, 5);
  AacDecClose(&h);
}

TEST(AacDecInterfaceTest, DecodesToneFramesAndStatus) {
  std::vector<int32_t> statuses;
  auto pcm = DecodeAll(Stream(5, 1), &statuses);
  // Five frames of 1024 samples in two channels: every frame produces output, the first included.
  ASSERT_EQ(pcm.size(), 5u * 1024 * 2);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], 1);
  EXPECT_EQ(statuses[1], 2);
  int peak = 0;
  for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // Rules out silence, which would pass the channel comparison below without proving anything.
  EXPECT_GT(peak, 0);
  // both channels carry the same content
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]);
}

TEST(AacDecInterfaceTest, SplitInputGivesIdenticalOutput) {
  auto data = Stream(6, 1);
  auto whole = DecodeAll(data);
  // One byte at a time splits every header and payload, and 7 and 64 move the cuts to varying
  // places within the frames.
  for (size_t chunk : {1u, 7u, 64u}) {
    auto split = DecodeAll(data, nullptr, chunk);
    EXPECT_EQ(split, whole) << "chunk " << chunk;
  }
}

TEST(AacDecInterfaceTest, DamagedFrameDoesNotDesynchroniseLaterFrames) {
  auto good = DecodeAll(Stream(6, 1));
  std::vector<int32_t> codes;
  auto damaged = DecodeAll(Stream(6, 1, 3), &codes);
  ASSERT_EQ(damaged.size(), good.size());  // the damaged frame is output as a lost frame
  // frames after the damaged one (past the overlap it disturbed) decode as before
  const size_t from = 5 * 2048;
  for (size_t i = from; i < good.size(); ++i) ASSERT_EQ(damaged[i], good[i]) << i;
  EXPECT_EQ(codes[3], 3);  // status of the lost frame
  EXPECT_EQ(codes[4], 2);
}

TEST(AacDecInterfaceTest, OutputTooSmallReportsShortfallAndWritesNothing) {
  auto data = Stream(2, 1);
  AacDecHandle h = nullptr;
  ASSERT_EQ(AacDecOpen(&h, 0, 2), 0);
  AacDecInput in{static_cast<int32_t>(data.size()), 0, 0};
  AacDecFill(h, data.data(), &in);
  std::vector<uint8_t> buf(8192, 0xAB);
  // A stereo frame needs 1024 * 2 * 2 = 4096 bytes, so announcing 4000 leaves 96 missing. The real
  // buffer is larger and filled with 0xAB, so a write past the announced size would also be
  // noticed.
  AacDecOutput out{4000, 0, 0};
  EXPECT_EQ(AacDecDecodeFrame(h, buf.data(), &out, nullptr, nullptr), 0x1104);
  EXPECT_EQ(out.missing, 4096 - 4000);
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB);
  AacDecClose(&h);
}

TEST(AacDecInterfaceTest, OutputModes) {
  auto data = Stream(3, 1);
  std::vector<float> ref;
  // Float mode has to run first, because it fills `ref`, which the 16-bit and 24-bit passes index.
  for (int mode : {1, 0, 2}) {
    AacDecHandle h = nullptr;
    ASSERT_EQ(AacDecOpen(&h, mode, 2), 0);
    AacDecInput in{static_cast<int32_t>(data.size()), 0, 0};
    AacDecFill(h, data.data(), &in);
    std::vector<uint8_t> buf(16384);
    AacDecOutput out{static_cast<int32_t>(buf.size()), 0, 0};
    ASSERT_EQ(AacDecDecodeFrame(h, buf.data(), &out, nullptr, nullptr), 0);
    // The second frame overwrites the first in `buf`, so it is the second one that all three modes
    // compare.
    ASSERT_EQ(AacDecDecodeFrame(h, buf.data(), &out, nullptr, nullptr), 0);
    const int count = 2048;
    EXPECT_EQ(out.written, count * (mode == 0 ? 2 : mode == 1 ? 4 : 3)) << mode;
    for (int i = 0; i < count; ++i) {
      if (mode == 1) {
        // Scales full scale 1.0 to the 16-bit range, the common unit of the comparisons.
        ref.push_back(reinterpret_cast<float*>(buf.data())[i] * 32768.0f);
      } else if (mode == 0) {
        // std::nearbyint rounds halves to even in the default rounding mode, so 2.5 is expected as
        // 2 and 3.5 as 4.
        EXPECT_EQ(reinterpret_cast<int16_t*>(buf.data())[i], static_cast<int16_t>(std::nearbyint(ref[i]))) << i;
      } else {
        // Assembles a little-endian 24-bit sample. The top byte is made signed and multiplied,
        // which carries the sign: FF FF FF gives 255 + 65280 - 65536 = -1.
        int32_t v = buf[3 * i] | (buf[3 * i + 1] << 8) | (static_cast<int8_t>(buf[3 * i + 2]) * 65536);
        EXPECT_NEAR(v, ref[i] * 256.0f, 1.0) << i;
      }
    }
    AacDecClose(&h);
  }
}

TEST(AacDecInterfaceTest, GarbageAndTruncationNeverCrash) {
  // The fixed seed makes each run use the same damaged streams, so a failure can be repeated.
  std::mt19937 rng(1234);
  auto base = Stream(4, 1);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> d = base;
    const int flips = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < flips; ++i) d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    // Cuts to a random length from 0 up to the full size; every third round then replaces what is
    // left with random bytes.
    d.resize(rng() % (d.size() + 1));
    if (round % 3 == 0)
      for (auto& b : d) b = static_cast<uint8_t>(rng());
    auto pcm = DecodeAll(d);
    // The base holds four frames of 2048 samples; the bound allows one more, so damage must not
    // multiply the output.
    EXPECT_LE(pcm.size(), 4u * 2048 + 2048);
  }
}

TEST(AacDecInterfaceTest, TwoInstancesOnTwoThreadsMatchOneAlone) {
  auto data = Stream(20, 1);
  // The reference is decoded before the threads start. Each thread writes its own vector, read
  // after the joins, so a difference points to state shared between decoder instances.
  auto alone = DecodeAll(data);
  std::vector<int16_t> a, b;
  std::thread t1([&] { a = DecodeAll(data); });
  std::thread t2([&] { b = DecodeAll(data); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

// Configurations announcing 960-sample frames are refused, in every form they come in; the
// same configuration with 1024-sample frames is taken.
TEST(AacDecConfigTest, NineHundredSixtySampleFramesAreRefused) {
  struct Row {
    const char* label;
    std::vector<uint8_t> bytes;
    int32_t kind;
    int32_t expected;
  };
  // In 12 14 the bits read 00010 (LC), 0100 (44.1 kHz), 0010 (stereo), then 1 for frameLengthFlag;
  // 12 10 differs in that one bit. The SBR pair likewise differs just there, in its third byte.
  const Row rows[] = {
      // LC, 44.1 kHz, stereo, frameLengthFlag 1 / 0
      {"asc 960", {0x12, 0x14}, AACDEC_CONFIG_AUDIO_SPECIFIC, AACDEC_ERR_DECODE},
      {"asc 1024", {0x12, 0x10}, AACDEC_CONFIG_AUDIO_SPECIFIC, AACDEC_OK},
      // explicit SBR (object type 5, 22.05 kHz mono core, 44.1 kHz extension)
      {"asc sbr 960", {0x2b, 0x8a, 0x0a, 0x00}, AACDEC_CONFIG_AUDIO_SPECIFIC, AACDEC_ERR_DECODE},
      {"asc sbr 1024", {0x2b, 0x8a, 0x08, 0x00}, AACDEC_CONFIG_AUDIO_SPECIFIC, AACDEC_OK},
      // the same inside a DecSpecificInfo (tag 5)
      {"dsi 960", {0x05, 0x02, 0x12, 0x14}, AACDEC_CONFIG_DEC_SPECIFIC_INFO, AACDEC_ERR_DECODE},
  };
  for (const Row& row : rows) {
    // A fresh handle per row keeps a refused configuration from influencing the next result.
    AacDecHandle h = nullptr;
    ASSERT_EQ(AacDecOpen(&h, AACDEC_OUTPUT_PCM16, 2), AACDEC_OK);
    AacDecInput in{static_cast<int32_t>(row.bytes.size()), 0, 0};
    EXPECT_EQ(AacDecSetDecoderConfig(h, row.bytes.data(), &in, row.kind, 0, AACDEC_TRANSPORT_RAW), row.expected)
        << row.label;
    AacDecClose(&h);
  }
}
