// Robustness of the decoder interface: damaged, truncated and random inputs in every transport,
// with and without SBR, must neither crash nor write past the declared output buffer, and must
// end (the long random sweep is the fuzz target's; this is the quick deterministic one); and
// feeding a stream in pieces of any size must give the same samples.
#include "dec.aacv2/dedududiziz/tests/StreamManifest.h"
#include "dec.aacv2/tools/AacFileDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

namespace lumetra::aactest {
namespace {

using aactools::Bytes;
using aactools::Transport;

constexpr int kCases = 3000;
constexpr uint32_t kSeed = 0x5eed1234u;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kLargestFrame = 9 * 2048 * 4;
// Decode calls after the end of input within which the decoder must report the end of stream.
constexpr int kCallsToEnd = 20000;

struct Base {
  std::string label;
  Transport transport;
  Bytes data;                // byte-stream transports
  std::vector<Bytes> units;  // raw
  Bytes asc;
};

// Raw and LATM streams come as access units, one per fill.
bool IsUnitTransport(Transport t) { return t == Transport::Raw || t == Transport::Latm; }

// A few streams of every transport, loaded once.
const std::vector<Base>& Bases() {
  static const std::vector<Base> bases = [] {
    std::vector<Base> out;
    const std::pair<const char*, Transport> picks[] = {
        {"lc_stereo_44k", Transport::Adts},   {"main_pred_44k", Transport::Adts},
        {"pce_51_48k", Transport::Adts},      {"lc_mono_8k", Transport::Adts},
        {"tns_stereo_44k", Transport::Adts},  {"pns_stereo_44k", Transport::Adts},
        {"loas_stereo_44k", Transport::Loas}, {"latm_stereo_44k", Transport::Latm},
        {"adif_stereo_44k", Transport::Adif}, {"adif_pce_51_48k", Transport::Adif},
        {"raw_stereo_44k", Transport::Raw},   {"raw_pce_51_48k", Transport::Raw},
        {"sbr_stereo", Transport::Adts},      {"sbr_coupled_15db", Transport::Adts},
        {"sbr_mono_crc", Transport::Adts},    {"loas_sbr_stereo", Transport::Loas},
        {"raw_sbr_coupled", Transport::Raw},  {"ps_20_var_short", Transport::Adts},
        {"ps_34_fine_var", Transport::Adts},  {"ps_fine_10_ext_hdr", Transport::Adts},
        {"raw_ps_20", Transport::Raw},
    };
    for (const auto& [label, transport] : picks) {
      StreamEntry e;
      e.label = label;
      e.transport = aactools::TransportName(transport);
      Base b{label, transport, {}, {}, {}};
      Bytes bytes;
      if (!aactools::ReadFileBytes(StreamPath(e), bytes)) continue;
      if (IsUnitTransport(transport)) {
        std::string error;
        if (!aactools::SplitAccessUnits(bytes, b.units, error) ||
            (transport == Transport::Raw && !aactools::ReadFileBytes(StreamFile(e.label + ".asc"), b.asc)))
          continue;
      } else {
        b.data = std::move(bytes);
      }
      out.push_back(std::move(b));
    }
    return out;
  }();
  return bases;
}

// Deterministic draws whatever the standard library's distributions do.
class Rng {
public:
  explicit Rng(uint32_t seed) : gen_(seed) {}
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(gen_() % n) : 0; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint8_t Byte() { return static_cast<uint8_t>(gen_()); }

private:
  std::mt19937 gen_;
};

void Mutate(Bytes& b, Rng& rng) {
  const uint32_t count = rng.Below(9);
  for (uint32_t i = 0; i < count; ++i) {
    switch (rng.Below(6)) {
      case 0:  // bit flips
        if (!b.empty()) b[rng.Below(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1u << rng.Below(8));
        break;
      case 1:  // byte changes
        if (!b.empty()) b[rng.Below(static_cast<uint32_t>(b.size()))] = rng.Byte();
        break;
      case 2:  // truncation
        b.resize(rng.Below(static_cast<uint32_t>(b.size() + 1)));
        break;
      case 3: {  // garbage inserted
        Bytes g(rng.Below(64) + 1);
        for (auto& x : g) x = rng.Byte();
        b.insert(b.begin() + rng.Below(static_cast<uint32_t>(b.size() + 1)), g.begin(), g.end());
        break;
      }
      case 4:  // a run of one value (sync-like 0xFF, 0x56, zeros)
        if (!b.empty()) {
          static const uint8_t kValues[] = {0xFF, 0x56, 0xE0, 0x00};
          size_t at = rng.Below(static_cast<uint32_t>(b.size()));
          size_t n = std::min<size_t>(b.size() - at, rng.Below(16) + 1);
          std::memset(b.data() + at, kValues[rng.Below(4)], n);
        }
        break;
      default:  // bytes changed in a block
        if (!b.empty()) {
          size_t at = rng.Below(static_cast<uint32_t>(b.size()));
          size_t n = std::min<size_t>(b.size() - at, rng.Below(32) + 1);
          for (size_t k = 0; k < n; ++k) b[at + k] = rng.Byte();
        }
        break;
    }
  }
}

int32_t TransportCode(Transport t) {
  switch (t) {
    case Transport::Raw:
      return AACDEC_TRANSPORT_RAW;
    case Transport::Adif:
      return AACDEC_TRANSPORT_ADIF;
    case Transport::Adts:
      return AACDEC_TRANSPORT_ADTS;
    case Transport::Latm:
      return AACDEC_TRANSPORT_LATM;
    case Transport::Loas:
      return AACDEC_TRANSPORT_LOAS;
    default:
      return AACDEC_TRANSPORT_AUTO;
  }
}

struct CaseResult {
  std::string base;        // the stream the case was cut from
  bool overrun = false;    // a guard byte changed or written > capacity
  bool badRecord = false;  // written or missing out of range
  bool stalled = false;    // no end of stream after the input ended
  size_t nonFinite = 0;    // float samples that are NaN or infinite
  int frames = 0;
  std::string detail;
};

CaseResult RunCase(int index, const std::vector<Base>& bases) {
  Rng rng(kSeed + static_cast<uint32_t>(index) * 2654435761u);
  CaseResult res;
  const Base& base = bases[rng.Below(static_cast<uint32_t>(bases.size()))];
  res.base = base.label;

  // The input: pieces of a real stream, damaged, or now and then nothing but garbage.
  std::vector<Bytes> pieces;
  Bytes asc = base.asc;
  bool garbage = rng.OneIn(20);
  if (IsUnitTransport(base.transport)) {
    size_t first = rng.Below(static_cast<uint32_t>(base.units.size()));
    size_t n = rng.Below(4) + 1;
    for (size_t k = first; k < base.units.size() && k < first + n; ++k) pieces.push_back(base.units[k]);
    for (auto& p : pieces) {
      if (garbage)
        for (auto& x : p) x = rng.Byte();
      else
        Mutate(p, rng);
    }
    if (rng.OneIn(10)) Mutate(asc, rng);
  } else {
    size_t start = rng.OneIn(3) ? 0 : rng.Below(static_cast<uint32_t>(base.data.size()));
    size_t length = rng.Below(3000) + 1;
    Bytes window(base.data.begin() + static_cast<long>(start),
                 base.data.begin() + static_cast<long>(std::min(base.data.size(), start + length)));
    if (garbage)
      for (auto& x : window) x = rng.Byte();
    else
      Mutate(window, rng);
    size_t chunk = rng.OneIn(4) ? rng.Below(16) + 1 : rng.Below(2048) + 1;
    for (size_t pos = 0; pos < window.size(); pos += chunk)
      pieces.emplace_back(window.begin() + static_cast<long>(pos),
                          window.begin() + static_cast<long>(std::min(window.size(), pos + chunk)));
  }

  const int32_t mode = static_cast<int32_t>(rng.Below(3));
  const int32_t maxChannels = static_cast<int32_t>(rng.Below(9));
  AacDecHandle h = nullptr;
  if (AacDecOpen(&h, mode, maxChannels) != AACDEC_OK) {
    res.badRecord = true;
    res.detail = "case " + std::to_string(index) + ": AacDecOpen failed";
    return res;
  }
  AacDecParams* params = AacDecGetParams(h);
  params->concealment = rng.OneIn(3);
  params->limiter = rng.OneIn(3);
  params->implicitSbr = rng.OneIn(3);
  params->adtsCrcAlways = rng.OneIn(16);
  params->disablePns = rng.OneIn(16);
  if (rng.OneIn(4)) {
    params->downmix = static_cast<int32_t>(rng.Below(3));
    params->downmixMatrix = static_cast<int32_t>(rng.Below(4));
  }
  AacDecConfigure(h);
  AacDecStreamInfo* info = AacDecGetStreamInfo(h);
  Transport told = rng.OneIn(8) ? Transport::Auto : base.transport;
  if (base.transport == Transport::Raw) {
    AacDecInput in{static_cast<int32_t>(asc.size()), 0, 0};
    AacDecSetDecoderConfig(h, asc.data(), &in, AACDEC_CONFIG_AUDIO_SPECIFIC, 0, AACDEC_TRANSPORT_RAW);
    told = Transport::Raw;
  } else if (told == Transport::Latm && !pieces.empty() && !pieces[0].empty()) {
    // The in-band flag travels with a configuration: the first element's own, after its
    // useSameStreamMux bit (as the decode tool does it).
    AacDecInput in{static_cast<int32_t>(std::min<size_t>(pieces[0].size(), 64)), 1, 0};
    AacDecSetDecoderConfig(h, pieces[0].data(), &in, AACDEC_CONFIG_STREAM_MUX, 1, AACDEC_TRANSPORT_LATM);
  }
  info->transport = TransportCode(told);

  // Capacity: room for any frame, exactly one 1024-sample frame of the channels asked for, or
  // a random size (often too small).
  const size_t bps = aactools::BytesPerSample(mode);
  size_t capacity;
  switch (rng.Below(3)) {
    case 0:
      capacity = kLargestFrame;
      break;
    case 1:
      capacity = 1024 * bps * static_cast<size_t>(std::max(2, maxChannels));
      break;
    default:
      capacity = rng.Below(static_cast<uint32_t>(kLargestFrame));
      break;
  }
  Bytes out(capacity + kGuard, kGuardByte);

  auto decode = [&]() {
    AacDecOutput o{static_cast<int32_t>(capacity), -7, -7};
    int32_t rc = AacDecDecodeFrame(h, out.data(), &o, nullptr, nullptr);
    for (size_t k = capacity; k < out.size(); ++k) {
      if (out[k] != kGuardByte) {
        res.overrun = true;
        res.detail = "guard byte " + std::to_string(k - capacity) + " past a capacity of " + std::to_string(capacity) +
                     " changed";
        break;
      }
    }
    if (rc == AACDEC_OK && (o.written < 0 || static_cast<size_t>(o.written) > capacity)) {
      res.badRecord = true;
      res.detail = "written " + std::to_string(o.written) + " with capacity " + std::to_string(capacity);
    }
    if (rc == AACDEC_ERR_OUTPUT_TOO_SMALL && o.missing <= 0) {
      res.badRecord = true;
      res.detail = "output too small with missing " + std::to_string(o.missing);
    }
    if (rc == AACDEC_OK && o.written > 0) {
      ++res.frames;
      if (mode == AACDEC_OUTPUT_FLOAT) {
        const float* f = reinterpret_cast<const float*>(out.data());
        for (int32_t k = 0; k < o.written / 4; ++k) {
          float v;
          std::memcpy(&v, f + k, sizeof v);
          if (!std::isfinite(v)) ++res.nonFinite;
        }
      }
    }
    return rc;
  };

  for (const Bytes& piece : pieces) {
    size_t pos = 0;
    for (int round = 0; round < 64 && !res.overrun; ++round) {
      AacDecInput in{static_cast<int32_t>(piece.size() - pos), 0, 0};
      AacDecFill(h, piece.data() + pos, &in);
      pos += static_cast<size_t>(std::max(0, in.used));
      int32_t rc;
      int calls = 0;
      do {
        rc = decode();
      } while (rc != AACDEC_ERR_NEED_INPUT && rc != AACDEC_ERR_END_OF_STREAM && !res.overrun && ++calls < 64);
      if (pos >= piece.size()) break;
    }
    if (res.overrun) break;
  }
  if (!res.overrun) {
    AacDecInput in{0, 0, 0};
    AacDecFill(h, nullptr, &in);
    int calls = 0;
    int32_t rc;
    do {
      rc = decode();
    } while (rc != AACDEC_ERR_END_OF_STREAM && !res.overrun && ++calls < kCallsToEnd);
    if (rc != AACDEC_ERR_END_OF_STREAM && !res.overrun) {
      res.stalled = true;
      res.detail =
          "no end of stream after " + std::to_string(kCallsToEnd) + " calls (last result " + std::to_string(rc) + ")";
    }
    if (info->status < 0 || info->status > 5) {
      res.badRecord = true;
      res.detail = "status " + std::to_string(info->status);
    }
  }
  AacDecClose(&h);
  if (!res.detail.empty())
    res.detail = "case " + std::to_string(index) + " (" + base.label + ", told " + aactools::TransportName(told) +
                 ", mode " + std::to_string(mode) + ", capacity " + std::to_string(capacity) + "): " + res.detail;
  return res;
}

TEST(AacRobustnessTest, DamagedInputNeverOverrunsOrHangs) {
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Base>& bases = Bases();
  ASSERT_FALSE(bases.empty()) << "no base streams in " << StreamsDir();

  int overruns = 0, badRecords = 0, stalls = 0, framesOut = 0;
  size_t nonFinite = 0;
  std::vector<std::string> firstProblems;
  std::map<std::string, int> stallsByStream;
  for (int i = 0; i < kCases; ++i) {
    CaseResult r = RunCase(i, bases);
    overruns += r.overrun;
    badRecords += r.badRecord;
    stalls += r.stalled;
    if (r.stalled) ++stallsByStream[r.base];
    nonFinite += r.nonFinite;
    framesOut += r.frames;
    if (!r.detail.empty() && firstProblems.size() < 8) firstProblems.push_back(r.detail);
    if (r.nonFinite && firstProblems.size() < 8)
      firstProblems.push_back("case " + std::to_string(i) + ": " + std::to_string(r.nonFinite) + " non-finite samples");
  }
  std::printf(
      "[ robustness ] %d cases over %zu streams: %d frames out, %d overruns, %d bad records, %d stalls, %zu non-finite "
      "samples\n",
      kCases, bases.size(), framesOut, overruns, badRecords, stalls, nonFinite);
  for (const auto& [label, n] : stallsByStream)
    std::printf("[ robustness ] stalls in cases cut from %s: %d\n", label.c_str(), n);
  for (const auto& p : firstProblems) std::printf("[ robustness ] %s\n", p.c_str());
  EXPECT_EQ(overruns, 0);
  EXPECT_EQ(badRecords, 0);
  EXPECT_EQ(stalls, 0);
  EXPECT_EQ(nonFinite, 0u);
}

// Frames crafted to break the decoder, each decoded whole behind a guarded output buffer of a
// given capacity: nothing may be written past it, and the decode must end.
struct CraftedRow {
  const char* label;
  const char* hex;
  int32_t transport;
  int32_t mode;
  int32_t maxChannels;
  size_t capacity;
};

void PrintTo(const CraftedRow& row, std::ostream* os) { *os << row.label; }

class AacCraftedFrameTest : public ::testing::TestWithParam<CraftedRow> {};

TEST_P(AacCraftedFrameTest, StaysInsideTheOutputBuffer) {
  const CraftedRow& row = GetParam();
  Bytes stream;
  ASSERT_TRUE(aactools::ParseHex(row.hex, stream)) << row.label;
  AacDecHandle h = nullptr;
  ASSERT_EQ(AacDecOpen(&h, row.mode, row.maxChannels), AACDEC_OK) << row.label;
  AacDecGetStreamInfo(h)->transport = row.transport;
  AacDecInput in{static_cast<int32_t>(stream.size()), 0, 0};
  ASSERT_EQ(AacDecFill(h, stream.data(), &in), AACDEC_OK) << row.label;
  Bytes out(row.capacity + kGuard, kGuardByte);
  int32_t rc = AACDEC_OK;
  int calls = 0, frames = 0;
  while (rc != AACDEC_ERR_END_OF_STREAM && ++calls < 100) {
    if (rc == AACDEC_ERR_NEED_INPUT) {
      AacDecInput end{0, 0, 0};
      AacDecFill(h, nullptr, &end);
    }
    AacDecOutput o{static_cast<int32_t>(row.capacity), 0, 0};
    rc = AacDecDecodeFrame(h, out.data(), &o, nullptr, nullptr);
    if (rc == AACDEC_OK) {
      ++frames;
      EXPECT_LE(static_cast<size_t>(o.written), row.capacity) << row.label;
    }
    for (size_t k = row.capacity; k < out.size(); ++k)
      ASSERT_EQ(out[k], kGuardByte) << row.label << ": guard byte " << k - row.capacity << " written";
  }
  EXPECT_EQ(rc, AACDEC_ERR_END_OF_STREAM) << row.label;
  std::printf("[ crafted ] %s: %d frames out\n", row.label, frames);
  AacDecClose(&h);
}

// The PCE of the first frame lists one single channel element; three more follow with its tag.
// The frame once passed the size check for one channel and then had four mapped into a
// buffer sized for one.
const CraftedRow kCraftedRows[] = {
    {"mpeg2_adts_pce_one_element_four_sce_float", "fff95000035ffca0a08000000000015400000aa00000550001c0",
     AACDEC_TRANSPORT_ADTS, AACDEC_OUTPUT_FLOAT, 8, 4096},
    {"mpeg2_adts_pce_one_element_four_sce_auto", "fff95000035ffca0a08000000000015400000aa00000550001c0",
     AACDEC_TRANSPORT_AUTO, AACDEC_OUTPUT_FLOAT, 8, 4096},
    {"mpeg2_adts_pce_one_element_four_sce_pcm16", "fff95000035ffca0a08000000000015400000aa00000550001c0",
     AACDEC_TRANSPORT_ADTS, AACDEC_OUTPUT_PCM16, 6, 2048},
};

std::string CraftedRowName(const ::testing::TestParamInfo<CraftedRow>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Frames, AacCraftedFrameTest, ::testing::ValuesIn(kCraftedRows), CraftedRowName);

// Input that ends before the first frame is decoded: the end of input arrives with the bytes,
// before any decode call, and what is buffered must still be decoded, as when the end comes
// after the frames.
struct EndRow {
  const char* label;
  const char* file;
  int32_t transport;
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.label; }

class AacEarlyEndTest : public ::testing::TestWithParam<EndRow> {};

// Decodes the first `bytes` of a stream; the end of input is marked before the first decode
// or only when the decoder asks for more.
Bytes DecodeHead(const Bytes& stream, size_t bytes, int32_t transport, bool endFirst, int& frames) {
  AacDecHandle h = nullptr;
  AacDecOpen(&h, AACDEC_OUTPUT_PCM16, 8);
  AacDecGetStreamInfo(h)->transport = transport;
  AacDecInput in{static_cast<int32_t>(std::min(bytes, stream.size())), 0, 0};
  AacDecFill(h, stream.data(), &in);
  AacDecInput end{0, 0, 0};
  if (endFirst) AacDecFill(h, nullptr, &end);
  Bytes pcm, out(kLargestFrame);
  frames = 0;
  for (int calls = 0; calls < 200; ++calls) {
    AacDecOutput o{static_cast<int32_t>(out.size()), 0, 0};
    const int32_t rc = AacDecDecodeFrame(h, out.data(), &o, nullptr, nullptr);
    if (rc == AACDEC_ERR_END_OF_STREAM) break;
    if (rc == AACDEC_ERR_NEED_INPUT) AacDecFill(h, nullptr, &end);
    if (rc == AACDEC_OK && o.written > 0) {
      ++frames;
      pcm.insert(pcm.end(), out.begin(), out.begin() + o.written);
    }
  }
  AacDecClose(&h);
  return pcm;
}

TEST_P(AacEarlyEndTest, BufferedFramesAreStillDecoded) {
  const EndRow& row = GetParam();
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  Bytes stream;
  ASSERT_TRUE(aactools::ReadFileBytes(StreamFile(row.file), stream)) << row.label;
  int early = 0, late = 0;
  const Bytes a = DecodeHead(stream, 3000, row.transport, true, early);
  const Bytes b = DecodeHead(stream, 3000, row.transport, false, late);
  EXPECT_GT(late, 2) << row.label;
  EXPECT_EQ(early, late) << row.label;
  EXPECT_TRUE(a == b) << row.label << ": the samples differ";
}

const EndRow kEndRows[] = {
    {"adts", "lc_stereo_44k.aac", AACDEC_TRANSPORT_ADTS},
    {"auto_adts", "lc_stereo_44k.aac", AACDEC_TRANSPORT_AUTO},
    {"loas", "loas_stereo_44k.loas", AACDEC_TRANSPORT_LOAS},
    {"adif", "adif_stereo_44k.adif", AACDEC_TRANSPORT_ADIF},
    {"auto_adif", "adif_stereo_44k.adif", AACDEC_TRANSPORT_AUTO},
    {"adts_sbr", "sbr_stereo.aac", AACDEC_TRANSPORT_ADTS},
};

std::string EndRowName(const ::testing::TestParamInfo<EndRow>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Streams, AacEarlyEndTest, ::testing::ValuesIn(kEndRows), EndRowName);

// Feeding the same stream in pieces of any size gives the same samples as feeding it whole
// (byte-stream transports; raw and LATM units are offered one per fill).
struct FeedRow {
  const char* label;
  const char* file;       // the transport the stream was made in (its file extension)
  const char* transport;  // the transport the decoder is told
  size_t chunk;
};

void PrintTo(const FeedRow& row, std::ostream* os) {
  *os << row.label << " as " << row.transport << " by " << row.chunk;
}

class AacFeedTest : public ::testing::TestWithParam<FeedRow> {};

TEST_P(AacFeedTest, PieceSizeDoesNotChangeTheSamples) {
  const FeedRow& row = GetParam();
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  StreamEntry e;
  e.label = row.label;
  e.transport = row.file;
  Bytes stream;
  ASSERT_TRUE(aactools::ReadFileBytes(StreamPath(e), stream)) << row.label;
  aactools::DecodeOptions whole;
  ASSERT_TRUE(aactools::ParseTransport(row.transport, whole.transport));
  whole.mode = AACDEC_OUTPUT_PCM16;
  whole.fillChunk = stream.size();
  aactools::DecodeOptions pieces = whole;
  pieces.fillChunk = row.chunk;
  aactools::DecodeResult a = aactools::DecodeStream(stream, whole);
  aactools::DecodeResult b = aactools::DecodeStream(stream, pieces);
  ASSERT_TRUE(a.ok) << row.label << ": " << a.error;
  ASSERT_TRUE(b.ok) << row.label << " in pieces of " << row.chunk << ": " << b.error;
  EXPECT_GT(a.frames, 0) << row.label;
  EXPECT_EQ(a.frames, b.frames) << row.label << " in pieces of " << row.chunk;
  EXPECT_TRUE(a.pcm == b.pcm) << row.label << " in pieces of " << row.chunk << ": the samples differ";
  // the same read from the file as it decodes (the decode tool's way)
  aactools::DecodeResult c = aactools::DecodeFile(StreamPath(e), pieces);
  ASSERT_TRUE(c.ok) << row.label << " from the file: " << c.error;
  EXPECT_TRUE(a.pcm == c.pcm) << row.label << " from the file in pieces of " << row.chunk << ": the samples differ";
}

// A length-prefixed container read unit by unit from its file decodes as it does from memory;
// one cut inside its last unit is refused as it is from memory.
TEST(AacFeedTest, LengthPrefixedFileDecodesAsFromMemory) {
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  StreamEntry e;
  e.label = "latm_stereo_44k";
  e.transport = "latm";
  Bytes stream;
  ASSERT_TRUE(aactools::ReadFileBytes(StreamPath(e), stream));
  aactools::DecodeOptions options;
  options.transport = aactools::Transport::Latm;
  options.mode = AACDEC_OUTPUT_PCM16;
  const aactools::DecodeResult memory = aactools::DecodeStream(stream, options);
  const aactools::DecodeResult file = aactools::DecodeFile(StreamPath(e), options);
  ASSERT_TRUE(memory.ok) << memory.error;
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_GT(file.frames, 0);
  EXPECT_TRUE(memory.pcm == file.pcm) << "the samples differ";
  const std::string cut = StreamFile("latm_cut.test.latm");
  {
    std::ofstream out(cut, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size() - 3));
  }
  const aactools::DecodeResult cutFile = aactools::DecodeFile(cut, options);
  stream.resize(stream.size() - 3);
  const aactools::DecodeResult cutMemory = aactools::DecodeStream(stream, options);
  EXPECT_FALSE(cutFile.ok);
  EXPECT_FALSE(cutMemory.ok);
  EXPECT_NE(cutFile.error.find("runs past the end"), std::string::npos) << cutFile.error;
  std::remove(cut.c_str());
}

const FeedRow kFeedRows[] = {
    {"lc_stereo_44k", "adts", "adts", 1},     {"lc_stereo_44k", "adts", "adts", 7},
    {"lc_stereo_44k", "adts", "auto", 333},   {"loas_stereo_44k", "loas", "loas", 1},
    {"loas_stereo_44k", "loas", "auto", 97},  {"adif_stereo_44k", "adif", "adif", 1},
    {"adif_stereo_44k", "adif", "auto", 500}, {"lc_51_48k", "adts", "adts", 61},
};

std::string FeedRowName(const ::testing::TestParamInfo<FeedRow>& info) {
  return std::string(info.param.label) + "_" + info.param.transport + "_by_" + std::to_string(info.param.chunk);
}

INSTANTIATE_TEST_SUITE_P(Pieces, AacFeedTest, ::testing::ValuesIn(kFeedRows), FeedRowName);

// A damaged raw or LATM unit costs its own frame and the one its overlap would have completed,
// no more: the units after it decode as in the clean stream.
struct UnitDamageRow {
  const char* label;
  const char* transport;
  bool truncate;  // cut the unit in half, else overwrite its middle
};

void PrintTo(const UnitDamageRow& row, std::ostream* os) { *os << row.label; }

class AacUnitDamageTest : public ::testing::TestWithParam<UnitDamageRow> {};

Bytes Container(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u.size() >> shift));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST_P(AacUnitDamageTest, DecodingResumesAtTheNextUnit) {
  const UnitDamageRow& row = GetParam();
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  StreamEntry e;
  e.label = row.label;
  e.transport = row.transport;
  Bytes stream;
  ASSERT_TRUE(aactools::ReadFileBytes(StreamPath(e), stream)) << row.label;
  std::vector<Bytes> units;
  std::string error;
  ASSERT_TRUE(aactools::SplitAccessUnits(stream, units, error)) << row.label << ": " << error;
  ASSERT_GT(units.size(), 20u) << row.label;
  aactools::DecodeOptions options;
  ASSERT_TRUE(aactools::ParseTransport(row.transport, options.transport));
  options.mode = AACDEC_OUTPUT_PCM16;
  if (options.transport == Transport::Raw) {
    ASSERT_TRUE(aactools::ReadFileBytes(StreamFile(e.label + ".asc"), options.asc)) << row.label;
  }
  const aactools::DecodeResult clean = aactools::DecodeStream(stream, options);
  ASSERT_TRUE(clean.ok) << row.label << ": " << clean.error;

  const size_t hit = units.size() / 2;
  Bytes& u = units[hit];
  if (row.truncate) {
    u.resize(u.size() / 2);
  } else {
    for (size_t k = u.size() / 3; k < u.size() * 2 / 3; ++k) u[k] = static_cast<uint8_t>(0x5A ^ k);
  }
  const aactools::DecodeResult damaged = aactools::DecodeStream(Container(units), options);
  ASSERT_TRUE(damaged.ok) << row.label << ": " << damaged.error;
  EXPECT_GE(damaged.frames, clean.frames - 2) << row.label;
  // the last quarter of the stream, well after the damage, is sample for sample the clean one
  const size_t tail = clean.pcm.size() / 4;
  ASSERT_GE(damaged.pcm.size(), tail) << row.label;
  EXPECT_TRUE(std::equal(clean.pcm.end() - static_cast<long>(tail), clean.pcm.end(),
                         damaged.pcm.end() - static_cast<long>(tail)))
      << row.label << ": the samples after the damaged unit differ";
}

const UnitDamageRow kUnitDamageRows[] = {
    {"raw_stereo_44k", "raw", true},
    {"raw_stereo_44k", "raw", false},
    {"latm_stereo_44k", "latm", true},
    {"latm_stereo_44k", "latm", false},
};

std::string UnitDamageRowName(const ::testing::TestParamInfo<UnitDamageRow>& info) {
  return std::string(info.param.label) + (info.param.truncate ? "_truncated" : "_overwritten");
}

INSTANTIATE_TEST_SUITE_P(Units, AacUnitDamageTest, ::testing::ValuesIn(kUnitDamageRows), UnitDamageRowName);

}  // namespace
}  // namespace lumetra::aactest
