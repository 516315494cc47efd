// Local AAC files on a fresh install: the plug-in registered by the register tool into an empty
// sandbox, as scripts/run.sh registers it, and the player over the real control, its graph and
// the WAV sink. Both kinds of file play through this filter and its decoder, sample for sample.
#include "dec.aacv2/tests/FilterHarness.h"

#include "shared/IPlayer.h"
#include "testing/MessagePump.h"
#include "testing/RecordingApp.h"

#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <functional>

namespace local_play_test {

using Samples = std::vector<int16_t>;
using lumetra::testing::ReadFile;

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class LocalPlayTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // nothing made beforehand: the registry holds what a fresh machine holds
    ASSERT_EQ(lumetra::testing::RunRegisterTool(
                  L"-s " + lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so")),
              0u);
    m_out = sandbox_.Path("rendered.wav");
    setenv("LUMETRA_AUDIO_SINK", ("wav:" + m_out).c_str(), 1);
  }
  void TearDown() override {
    Finish();
    setenv("LUMETRA_AUDIO_SINK", "null", 1);  // the test main's choice
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  // Plays the files one after the other to the end of the last and answers what was rendered.
  Samples Play(const std::vector<std::string>& paths) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"lumetra.localplay.tests.parent";
    RegisterClassW(&wc);
    m_parent = CreateWindowExW(0, wc.lpszClassName, L"parent", WS_OVERLAPPED, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
    m_player = lumetra::factory::CreatePlayer(&m_app, nullptr, nullptr);
    m_player->Create(m_parent, 0);
    m_hooks.emplace_back(m_player->OnPlayEnd.connect([](bool& advance) { advance = true; }));
    m_hooks.emplace_back(m_player->OnStop.connect([this] { ++m_stops; }));
    m_hooks.emplace_back(m_player->OnPlayError.connect(
        [this](int, const std::wstring& d, const std::wstring&) { m_errors.push_back(d); }));
    for (const std::string& path : paths)
      m_player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(lumetra::str::ConvertUTF82W(path)));
    m_player->Play();
    // the bound only catches a hang
    lumetra::testing::PumpUntil([this] { return m_stops > 0 || !m_errors.empty(); }, std::chrono::minutes(10));
    return Finish();
  }
  Samples Finish() {
    if (m_player) {
      m_hooks.clear();
      DestroyWindow(m_parent);
      lumetra::testing::PumpPending();
      lumetra::factory::DestroyPlayer(m_player);
      m_player = nullptr;
    }
    return lumetra::testing::Samples16(ReadFile(m_out), 44);
  }

  lumetra::testing::RecordingApp m_app;
  std::string m_out;
  HWND m_parent = nullptr;
  lumetra::IPlayer* m_player = nullptr;
  std::vector<boost::signals2::scoped_connection> m_hooks;
  int m_stops = 0;
  std::vector<std::wstring> m_errors;
};

TEST_F(LocalPlayTest, AacAndM4aFilesPlayThroughTheFiltersDecoder) {
  std::string adts = sandbox_.Path("local.aac"), movie = sandbox_.Path("local.m4a");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(adts, 1.5, 44100, 2)) << "ffmpeg";
  // the same frames in a movie, which states no delay of theirs (ffmpeg's rewrap knows none)
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-i " + adts + " -c:a copy -movflags +faststart " + movie)) << "ffmpeg";
  Samples alone = lumetra::filtertest::DecodeAlone(ReadFile(adts));
  ASSERT_FALSE(alone.empty());
  for (const std::string& path : {adts, movie}) {
    SCOPED_TRACE(path);
    m_stops = 0;
    m_errors.clear();
    Samples rendered = Play({path});
    if (!m_errors.empty()) {
      ADD_FAILURE() << lumetra::str::ConvertW2UTF8(m_errors[0]);
      continue;
    }
    EXPECT_EQ(m_stops, 1);
    // a movie's track plays from its first sample: the limiter's delay is left out
    const size_t delay = path == movie ? AACDEC_LIMITER_DELAY * 2 : 0;
    Samples expected(alone.begin() + static_cast<std::ptrdiff_t>(delay), alone.end());
    EXPECT_EQ(rendered.size(), expected.size()) << "every frame the decoder gives, nothing else";
    EXPECT_LE(lumetra::filtertest::WorstAfterLag(rendered, expected, 2, 0), 1) << "the decoder's own samples";
  }
}

// An .m4a as ffmpeg writes it states its encoder delay and padding in its edit list: what plays
// is what ffmpeg's own decode of it gives, from the same first sample, and ends where the edit
// ends. Two files cut from one signal then join into it again without a gap, and a file at
// 48 kHz, resampled to the output's rate, starts where ffmpeg's resampled decode starts.
TEST_F(LocalPlayTest, M4aFilesPlayFromTheirFirstSampleToTheirLastAndJoinWithoutAGap) {
  using lumetra::filtertest::BestLag;
  using lumetra::filtertest::SnrAfterLag;
  using lumetra::filtertest::WorstAfterLag;
  const std::string whole = sandbox_.Path("whole.m4a");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(whole, 3.0, 44100, 2)) << "ffmpeg";
  const Samples reference = lumetra::testing::FfmpegDecode(whole);
  Samples rendered = Play({whole});
  ASSERT_TRUE(m_errors.empty()) << lumetra::str::ConvertW2UTF8(m_errors[0]);
  EXPECT_EQ(rendered.size(), 3u * 44100 * 2) << "the edit's length, its padding left out";
  EXPECT_EQ(BestLag(rendered, reference, 2, 4096), 0);
  EXPECT_LE(WorstAfterLag(rendered, reference, 2, 0), 1) << "ffmpeg's samples";

  // one tone cut in two at a point that is no frame's edge, each part encoded on its own
  // (bit-exact: the WAV file's header is 44 bytes, nothing but the samples after it)
  const std::string tone = sandbox_.Path("tone.wav"), first = sandbox_.Path("first.m4a"),
                    second = sandbox_.Path("second.m4a");
  ASSERT_TRUE(lumetra::testing::Ffmpeg(
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:a pcm_s16le -fflags +bitexact "
      "-flags:a +bitexact " +
      tone));
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-i " + tone + " -t 1.7 -c:a aac -b:a 128k -aac_pns 0 " + first));
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-ss 1.7 -i " + tone + " -c:a aac -b:a 128k -aac_pns 0 " + second));
  const Samples original = lumetra::testing::Samples16(ReadFile(tone), 44);
  m_stops = 0;
  const Samples joined = Play({first, second});
  ASSERT_TRUE(m_errors.empty()) << lumetra::str::ConvertW2UTF8(m_errors[0]);
  ASSERT_EQ(joined.size(), original.size()) << "every sample of the tone, no more";
  // each part as ffmpeg decodes it, one after the other
  const size_t cut = 74970 * 2;  // 1.7 s
  Samples parts = lumetra::testing::FfmpegDecode(first);
  ASSERT_GE(parts.size(), cut);
  parts.resize(cut);
  const Samples rest = lumetra::testing::FfmpegDecode(second);
  parts.insert(parts.end(), rest.begin(), rest.end());
  EXPECT_LE(WorstAfterLag(joined, parts, 2, 0), 1) << "ffmpeg's samples of both parts, end to end";
  const size_t span = 4096 * 2;
  const Samples aroundCut(joined.begin() + (cut - span), joined.begin() + (cut + span));
  const Samples originalAroundCut(original.begin() + (cut - span), original.begin() + (cut + span));
  // a gap, or a part moved by even a few samples, leaves the tone's own level of difference
  const double atCut = SnrAfterLag(aroundCut, originalAroundCut, 2, 0);
  const double overall = SnrAfterLag(joined, original, 2, 0, 4096);
  EXPECT_GT(atCut, 25.0) << "no gap and no step where the files meet; " << overall << " dB over the whole";
  EXPECT_GT(atCut, SnrAfterLag(aroundCut, originalAroundCut, 2, 3) + 10) << "and not a few samples away from it";

  const std::string high = sandbox_.Path("high.m4a");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(high, 2.0, 48000, 2)) << "ffmpeg";
  m_stops = 0;
  const Samples resampled = Play({high});
  ASSERT_TRUE(m_errors.empty()) << lumetra::str::ConvertW2UTF8(m_errors[0]);
  const Samples resampledReference = lumetra::testing::FfmpegDecode(high);
  EXPECT_EQ(BestLag(resampled, resampledReference, 2, 4096), 0) << "the first sample where ffmpeg has it";
  EXPECT_GT(SnrAfterLag(resampled, resampledReference, 2, 0, 2048), 40.0);
}

}  // namespace local_play_test
