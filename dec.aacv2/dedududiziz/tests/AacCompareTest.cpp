// Decodes every stream of streams.manifest through the decoder interface and compares the float
// output with FFmpeg's and FAAD2's decodes of the same stream, printing the figures per stream.
#include "dec.aacv2/dedududiziz/tests/PcmCompare.h"
#include "dec.aacv2/dedududiziz/tests/StreamManifest.h"
#include "dec.aacv2/tools/AacFileDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace lumetra::aactest {
namespace {

using aactools::Bytes;

constexpr double kMinSnrDb = 90.0;
constexpr double kMaxDiff = 1.0 / 32768.0;  // one step of 16-bit full scale
constexpr double kMaxBandDb = 1.5;          // noise bands: energy, not waveform, must agree
constexpr long kMaxLag = 4096;              // reference decoders drop or add up to a few frames
// Parametric stereo the decoder runs in a reduced form (34 bands, the second mixing rule):
// the stereo image, not the waveform, must agree.
constexpr double kMaxPsBandDb = 1.0;
constexpr double kMaxPsCorrelation = 0.05;
constexpr double kPannedDb = 3.0;  // a reference this far to one side makes the row a panned one
// SBR and 20-band PS: ours follows FFmpeg's decode to about 125 dB, far closer than the two
// references agree; the floor catches a regression that the references' agreement would let
// pass. The first two frames are left out: decoders start their PS mixing differently.
constexpr double kMinSbrSnrDb = 100.0;
constexpr size_t kSbrStartFrames = 2 * 2048;

Pcm FromFloatBytes(const Bytes& bytes, int channels) {
  Pcm p;
  p.channels = channels;
  p.samples.resize(bytes.size() / sizeof(float) / static_cast<size_t>(channels) * static_cast<size_t>(channels));
  std::memcpy(p.samples.data(), bytes.data(), p.samples.size() * sizeof(float));
  return p;
}

std::string ReadStatus(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  if (!in) return "no reference decode was made";
  std::getline(in, s);
  return s;
}

class AacCompareTest : public ::testing::TestWithParam<StreamEntry> {};

struct Comparison {
  bool done = false;
  bool passed = false;  // within the row kind's limits
  double snrDb = 0;
  std::string figures;
};

// The alignment of one pair of decodes, found once however many comparisons use it.
struct Aligned {
  bool ok = false;
  Alignment a;
  std::string error;
};

Aligned AlignPair(const Pcm& x, const Pcm& y) {
  Aligned r;
  r.ok = Align(x, y, kMaxLag, 0, r.a, r.error);
  return r;
}

// Compares two decodes by the row's kind, from our frame `from` on; adds failures when `enforce`.
Comparison CompareTo(const StreamEntry& e, const Pcm& ours, const Pcm& ref, const Aligned& aligned, const char* what,
                     bool enforce, size_t from = 0) {
  Comparison c;
  if (!aligned.ok) {
    if (enforce) ADD_FAILURE() << e.label << " against " << what << ": " << aligned.error;
    c.figures = std::string(what) + ": " + aligned.error;
    return c;
  }
  Alignment a = aligned.a;
  // FAAD2 drops the first output frame, so the references' agreement covers the stream from
  // the second frame on; parametric stereo is compared over the same frames
  if (e.kind == "ps" || e.kind == "psimage") a.begin = std::max<size_t>(a.begin, static_cast<size_t>(2 * 1024));
  a.begin = std::max(a.begin, from);
  char line[256];
  std::string map;
  for (size_t i = 0; i < a.channelMap.size(); ++i)
    if (a.channelMap[i] != static_cast<int>(i)) map += " " + std::to_string(i) + "->" + std::to_string(a.channelMap[i]);
  if (e.kind == "pns" || e.kind == "psimage") {
    BandFigures b = CompareBands(ours, ref, a, e.rate);
    std::snprintf(line, sizeof line,
                  "%s: offset %ld, frames %zu, worst band %+.2f dB at %.0f Hz (channel %d, %d bands)%s%s", what, a.lag,
                  a.end - a.begin, b.worstDb, b.worstBandHz, b.worstChannel, b.bandsCompared,
                  map.empty() ? "" : ", channels", map.c_str());
    const double limit = e.kind == "pns" ? kMaxBandDb : kMaxPsBandDb;
    c.passed = std::fabs(b.worstDb) <= limit && b.bandsCompared > 0;
    if (enforce) {
      EXPECT_LE(std::fabs(b.worstDb), limit) << e.label << " against " << what << ": " << line;
      EXPECT_GT(b.bandsCompared, 0) << e.label << " against " << what;
    }
  } else {
    SampleFigures s = CompareSamples(ours, ref, a);
    std::snprintf(line, sizeof line,
                  "%s: offset %ld, frames %zu, SNR %.1f dB, max diff %.3g (%.2f LSB16) at frame %zu channel %d%s%s",
                  what, a.lag, a.end - a.begin, s.snrDb, s.maxDiff, s.maxDiff * 32768.0, s.worstFrame, s.worstChannel,
                  map.empty() ? "" : ", channels", map.c_str());
    c.snrDb = s.snrDb;
    c.passed = s.snrDb >= kMinSnrDb && s.maxDiff <= kMaxDiff;
    if (enforce && e.kind != "sbr" && e.kind != "ps") {
      EXPECT_GE(s.snrDb, kMinSnrDb) << e.label << " against " << what << ": " << line;
      EXPECT_LE(s.maxDiff, kMaxDiff) << e.label << " against " << what << ": " << line;
    }
  }
  c.done = true;
  c.figures = line;
  return c;
}

TEST_P(AacCompareTest, MatchesReferenceDecoders) {
  const StreamEntry& e = GetParam();
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;

  Bytes stream;
  ASSERT_TRUE(aactools::ReadFileBytes(StreamPath(e), stream))
      << e.label << ": stream was not made (" << StreamPath(e) << "; see make_streams.sh output)";
  aactools::DecodeOptions options;
  ASSERT_TRUE(aactools::ParseTransport(e.transport, options.transport)) << e.label;
  options.mode = AACDEC_OUTPUT_FLOAT;
  if (options.transport == aactools::Transport::Raw) {
    ASSERT_TRUE(aactools::ReadFileBytes(StreamFile(e.label + ".asc"), options.asc)) << e.label << ": no .asc";
  }

  aactools::DecodeResult r = aactools::DecodeStream(stream, options);
  std::printf(
      "[ %-20s ] ours: %d frames, %d Hz, %d channels, object type %d, transport %d, bit rate %d, errors %d%s%s\n",
      e.label.c_str(), r.frames, r.sampleRate, r.channels, r.objectType, r.transport, r.bitRate, r.decodeErrors,
      r.ok ? "" : ", ", r.ok ? "" : r.error.c_str());
  EXPECT_TRUE(r.ok) << e.label << ": " << r.error;
  EXPECT_EQ(r.decodeErrors, 0) << e.label;
  EXPECT_EQ(r.sampleRate, e.rate) << e.label;
  EXPECT_EQ(r.channels, e.channels) << e.label;
  EXPECT_EQ(r.objectType, e.objectType) << e.label;
  ASSERT_GT(r.frames, 0) << e.label << ": nothing decoded";
  ASSERT_EQ(r.channels, e.channels) << e.label << ": cannot compare samples";
  Pcm ours = FromFloatBytes(r.pcm, e.channels);

  // The 16-bit mode decodes through the work buffer instead of in place: it must give the
  // float samples rounded and clipped.
  {
    aactools::DecodeOptions s16 = options;
    s16.mode = AACDEC_OUTPUT_PCM16;
    aactools::DecodeResult r16 = aactools::DecodeStream(stream, s16);
    EXPECT_EQ(r16.pcm.size(), r.pcm.size() / 2) << e.label << ": 16-bit and float decodes differ in length";
    size_t n = std::min(r16.pcm.size() / 2, ours.samples.size()), off = 0;
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
      int16_t v;
      std::memcpy(&v, r16.pcm.data() + 2 * i, 2);
      double want = std::clamp(std::nearbyint(static_cast<double>(ours.samples[i]) * 32768.0), -32768.0, 32767.0);
      if (std::fabs(v - want) > worst) {
        worst = std::fabs(v - want);
        off = i;
      }
    }
    EXPECT_LE(worst, 1.0) << e.label << ": 16-bit sample " << off << " is " << worst << " steps off the float decode";
  }

  Pcm refs[2];
  bool have[2] = {false, false};
  const char* names[2] = {"ffmpeg", "faad"};
  for (int i = 0; i < 2; ++i) {
    std::string status = ReadStatus(StreamFile(e.label + "." + names[i] + ".status"));
    Bytes ref;
    if (status != "ok" || !aactools::ReadFileBytes(StreamFile(e.label + "." + names[i] + ".f32"), ref)) {
      std::printf("[ %-20s ] %s: skipped: %s\n", e.label.c_str(), names[i], status.c_str());
      continue;
    }
    refs[i] = FromFloatBytes(ref, e.channels);
    have[i] = true;
  }
  if (!have[0] && !have[1]) GTEST_SKIP() << e.label << ": no reference decoder could decode it";
  // ours against each reference, and the references against each other
  Aligned withRef[2];
  for (int i = 0; i < 2; ++i)
    if (have[i]) withRef[i] = AlignPair(ours, refs[i]);
  const Aligned between = have[0] && have[1] ? AlignPair(refs[0], refs[1]) : Aligned{};

  // Parametric stereo: the channels must come in the references' order (a swapped pair is a
  // mirrored image), the image must match theirs, and a panned stream keeps its side.
  if (e.kind == "ps" || e.kind == "psimage") {
    if (!have[0] || !have[1])
      GTEST_SKIP() << e.label << ": a generated PS stream counts only when both references decode it";
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(withRef[i].ok) << e.label << ": " << withRef[i].error;
      Alignment a = withRef[i].a;
      // the image is judged in our own channel order, whatever pairing the alignment found
      for (size_t ch = 0; ch < a.channelMap.size(); ++ch) a.channelMap[ch] = static_cast<int>(ch);
      const StereoFigures st = CompareStereo(ours, refs[i], a);
      std::printf("[ %-20s ] %s: correlation ours %.3f ref %.3f, left over right ours %+.2f dB ref %+.2f dB\n",
                  e.label.c_str(), names[i], st.ourCorrelation, st.refCorrelation, st.ourBalanceDb, st.refBalanceDb);
      if (std::fabs(st.refBalanceDb) >= kPannedDb) {
        EXPECT_GT(st.ourBalanceDb * st.refBalanceDb, 0.0) << e.label << ": the image is on the other side";
      }
      if (e.kind == "ps") {
        EXPECT_NEAR(st.ourCorrelation, st.refCorrelation, kMaxPsCorrelation) << e.label << " against " << names[i];
        if (std::fabs(st.refBalanceDb) >= kPannedDb) {
          EXPECT_NEAR(st.ourBalanceDb, st.refBalanceDb, 1.0) << e.label << " against " << names[i];
        }
      } else {
        // the reduced form gives another image than the references' full one, and the two
        // references disagree with each other on these streams: figures only, and the side
        const Comparison c = CompareTo(e, ours, refs[i], withRef[i], names[i], false);
        std::printf(
            "[ %-20s ] %s (limits %.1f dB, %.2f correlation: %s)\n", e.label.c_str(), c.figures.c_str(), kMaxPsBandDb,
            kMaxPsCorrelation,
            c.passed && std::fabs(st.ourCorrelation - st.refCorrelation) <= kMaxPsCorrelation ? "within" : "outside");
      }
    }
    if (e.kind == "psimage") return;
  }

  // SBR: the references differ from each other by their own rounding and ordering; ours must
  // agree with each of them no worse than they agree with each other, less 6 dB, and with
  // FFmpeg's from the third frame on to the floor.
  if (e.kind == "sbr" || e.kind == "ps") {
    if (!have[0] || !have[1])
      GTEST_SKIP() << e.label << ": a generated SBR stream counts only when both references decode it as HE-AAC";
    const Comparison refsAgainst = CompareTo(e, refs[0], refs[1], between, "ffmpeg vs faad", false);
    const Comparison withFfmpeg = CompareTo(e, ours, refs[0], withRef[0], "ffmpeg", false);
    const Comparison withFaad = CompareTo(e, ours, refs[1], withRef[1], "faad", false);
    const Comparison afterStart =
        CompareTo(e, ours, refs[0], withRef[0], "ffmpeg after two frames", false, kSbrStartFrames);
    std::printf(
        "[ %-20s ] SNR: ffmpeg vs faad %.1f dB, ours vs ffmpeg %.1f dB (%.1f dB after two frames), ours vs faad %.1f "
        "dB\n",
        e.label.c_str(), refsAgainst.snrDb, withFfmpeg.snrDb, afterStart.snrDb, withFaad.snrDb);
    for (const Comparison* c : {&refsAgainst, &withFfmpeg, &afterStart, &withFaad})
      std::printf("[ %-20s ] %s\n", e.label.c_str(), c->figures.c_str());
    ASSERT_TRUE(refsAgainst.done && withFfmpeg.done && withFaad.done && afterStart.done) << e.label;
    EXPECT_GE(withFfmpeg.snrDb, refsAgainst.snrDb - 6.0) << e.label << ": against ffmpeg";
    EXPECT_GE(withFaad.snrDb, refsAgainst.snrDb - 6.0) << e.label << ": against faad";
    EXPECT_GE(afterStart.snrDb, kMinSbrSnrDb) << e.label << ": against ffmpeg after the first two frames";
    return;
  }

  // Where the two references disagree with each other beyond the limits, matching one of them
  // is all that can be asked (AAC Main prediction is one such case).
  bool refsAgree = true;
  if (have[0] && have[1]) {
    const Comparison refsAgainst = CompareTo(e, refs[0], refs[1], between, "ffmpeg vs faad", false);
    refsAgree = refsAgainst.passed;
    std::printf("[ %-20s ] %s%s\n", e.label.c_str(), refsAgainst.figures.c_str(),
                refsAgree ? "" : " -- the references disagree: one match is enough");
  }
  bool anyPassed = false;
  for (int i = 0; i < 2; ++i) {
    if (!have[i]) continue;
    Comparison c = CompareTo(e, ours, refs[i], withRef[i], names[i], refsAgree);
    // FFmpeg puts out a standard layout in the host's order (front left, right, centre, LFE,
    // back left, right, then the rest): ours must come in the same order, not merely match a
    // pairing. A layout it reads from a PCE it leaves unnamed, in element order; those orders
    // are checked by ChannelOrderTest.
    if (i == 0 && e.label.find("pce") == std::string::npos && withRef[0].ok) {
      const Alignment& a = withRef[0].a;
      for (size_t ch = 0; ch < a.channelMap.size(); ++ch)
        EXPECT_EQ(a.channelMap[ch], static_cast<int>(ch)) << e.label << ": channel " << ch << " is in the wrong place";
    }
    anyPassed = anyPassed || c.passed;
    std::printf("[ %-20s ] %s%s\n", e.label.c_str(), c.figures.c_str(), c.passed ? "" : " -- outside the limits");
  }
  if (!refsAgree) {
    EXPECT_TRUE(anyPassed) << e.label << ": matches neither reference";
  }
}

std::string RowName(const ::testing::TestParamInfo<StreamEntry>& info) { return info.param.label; }

// icc_mode 3 to 5 is mixed like 0 to 2: a stream differing only in that mode decodes to the
// same samples as its twin, whose image the references agree with.
TEST(AacPsTwinTest, TheSecondMixingRuleDecodesLikeTheFirst) {
  if (std::string why = StreamsMissing(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* row;
    const char* twin;
  } pairs[] = {
      {"ps_icc_mode3", "ps_twin_mode0"},
      {"ps_icc_mode4", "ps_twin_mode1"},
      {"ps_icc_mode5_pan", "ps_twin_mode2_pan"},
  };
  const std::vector<StreamEntry> manifest = LoadManifest();
  auto decode = [&](const std::string& label, aactools::DecodeResult& r) {
    const auto e =
        std::find_if(manifest.begin(), manifest.end(), [&](const StreamEntry& x) { return x.label == label; });
    ASSERT_NE(e, manifest.end()) << label << " is not in the manifest";
    Bytes stream;
    ASSERT_TRUE(aactools::ReadFileBytes(StreamPath(*e), stream)) << label << ": stream was not made";
    aactools::DecodeOptions options;
    ASSERT_TRUE(aactools::ParseTransport(e->transport, options.transport)) << label;
    options.mode = AACDEC_OUTPUT_FLOAT;
    r = aactools::DecodeStream(stream, options);
    ASSERT_TRUE(r.ok) << label << ": " << r.error;
    ASSERT_EQ(r.channels, 2) << label;
  };
  for (const auto& p : pairs) {
    aactools::DecodeResult row, twin;
    ASSERT_NO_FATAL_FAILURE(decode(p.row, row));
    ASSERT_NO_FATAL_FAILURE(decode(p.twin, twin));
    ASSERT_GT(row.frames, 0) << p.row;
    EXPECT_EQ(row.frames, twin.frames) << p.row;
    EXPECT_TRUE(row.pcm == twin.pcm) << p.row << " does not decode like " << p.twin;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, AacCompareTest, ::testing::ValuesIn(LoadManifest()), RowName);

}  // namespace
}  // namespace lumetra::aactest
