// Radio tracks end to end: the player over the real control, its graph (which finds the source
// filter through the keys its registration wrote) and the WAV sink plays a station of AAC
// tracks from the fake service: LC, HE-AAC and HE-AAC v2 (parametric stereo) over "lumetra:",
// and LC over "lumetras:" through a TLS front whose certificate the test made. Each track's PCM
// is FFmpeg's decode of the same stream, and each track's end starts the next. HTTP failures of
// a track reach the player within the time-outs. Nothing here waits on the machine's speed:
// the network time-outs are generous but for the failures that need them, and the watchdog
// only catches a hang.
#include "dec.aacv2/tests/FilterHarness.h"
#include "dec.aacv2/tests/HeldGraphs.h"

#include "shared/IPlayer.h"
#include "testing/FakeRadioService.h"
#include "testing/MessagePump.h"
#include "testing/RealParts.h"
#include "testing/RecordingApp.h"
#include "testing/ScopedEnv.h"
#include "testing/StandInSettings.h"
#include "testing/TlsFront.h"

#include <win/registry.h>
#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <functional>

namespace {

using Samples = std::vector<int16_t>;
using lumetra::testing::ReadFile;

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class RadioTest : public lumetra::filtertest::FilterTest {
protected:
  void SetUp() override {
    FilterTest::SetUp();
    // with the HTTP extensions key, http addresses of .aac files come to the filter too
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L"HTTP\\Extensions", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(lumetra::testing::RunRegisterTool(
                  L"-s " + lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so")),
              0u);
    m_out = sandbox_.Path("rendered.wav");
    setenv("LUMETRA_AUDIO_SINK", ("wav:" + m_out).c_str(), 1);
    // a loaded machine may take its time to connect (a TLS handshake under the sanitizers)
    setenv("LUMETRA_NET_CONNECT_TIMEOUT_MS", "120000", 1);
  }
  void TearDown() override {
    Finish();
    setenv("LUMETRA_AUDIO_SINK", "null", 1);  // the test main's choice
    unsetenv("LUMETRA_NET_CONNECT_TIMEOUT_MS");
    FilterTest::TearDown();
  }
  void StartPlayer(lumetra::IRadio* radio) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"lumetra.radio.tests.parent";
    RegisterClassW(&wc);
    m_parent = CreateWindowExW(0, wc.lpszClassName, L"parent", WS_OVERLAPPED, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
    m_player = lumetra::factory::CreatePlayer(&m_app, radio, nullptr);
    m_player->Create(m_parent, 0);
    m_hooks.emplace_back(m_player->OnPlayEnd.connect([this](bool& advance) {
      advance = true;
      m_log.push_back(L"end");
    }));
    m_hooks.emplace_back(m_player->OnPlayNeeded.connect([this] { m_player->Play(); }));
    m_hooks.emplace_back(m_player->OnStop.connect([this] { ++m_stops; }));
    m_hooks.emplace_back(m_player->OnPlay.connect([this](lumetra::IMedia* media, int) {
      if (!media) return;
      m_played.push_back(media->GetUrl());
      m_log.push_back(L"play " + media->GetUrl());
    }));
    m_hooks.emplace_back(m_player->OnPlayError.connect([this](int code, const std::wstring& d, const std::wstring&) {
      m_errors.push_back(d);
      m_codes.push_back(code);
    }));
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
  void PumpUntil(const std::function<bool()>& done) {
    // the bound only catches a hang: a sanitized build on a loaded machine plays slowly
    ASSERT_TRUE(lumetra::testing::PumpUntil(done, std::chrono::minutes(20))) << "the player never got there";
  }

  lumetra::testing::RecordingApp m_app;
  std::string m_out;
  HWND m_parent = nullptr;
  lumetra::IPlayer* m_player = nullptr;
  std::vector<boost::signals2::scoped_connection> m_hooks;
  int m_stops = 0;
  std::vector<std::wstring> m_played;
  std::vector<std::wstring> m_errors;
  std::vector<int> m_codes;
  std::vector<std::wstring> m_log;  // "play <address>" and "end", in order
};

std::string Narrow(const std::wstring& text) { return lumetra::str::ConvertW2UTF8(text); }

// FAAD's decode of a stream, as 16-bit stereo at 44.1 kHz.
Samples FaadDecode(const std::string& path) {
  std::string wav = path + ".faad.wav";
  if (std::system(("faad -q -o " + wav + " " + path + " >/dev/null 2>&1").c_str()) != 0) return {};
  return lumetra::testing::Samples16(ReadFile(wav), 44);
}

TEST_F(RadioTest, AStationOfAacTracksPlaysAsFfmpegDecodesThem) {
  std::string lc = sandbox_.Path("lc.aac"), he = sandbox_.Path("he.aac"), ps = sandbox_.Path("ps.aac"),
              tls = sandbox_.Path("tls.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(lc, 2.0, 44100, 2)) << "ffmpeg";
  ASSERT_TRUE(lumetra::filtertest::MakeHeAac(he, 2.0)) << "the SBR payload writer";
  ASSERT_TRUE(lumetra::filtertest::MakeHeAacV2(ps, 2.0)) << "the SBR and PS payload writer";
  ASSERT_TRUE(lumetra::filtertest::MakeLc(tls, 1.5, 44100, 2));
  std::string cert = sandbox_.Path("cert.pem"), key = sandbox_.Path("key.pem");
  ASSERT_TRUE(lumetra::testing::MakeLoopbackCertificate(cert, key)) << "openssl";
  lumetra::testing::ScopedEnv trust("LUMETRA_NET_CA_FILE", cert.c_str());

  lumetra::testing::FakeRadioService service;
  lumetra::testing::TlsFront front(cert, key, service.Server().Port());
  const std::string files[] = {lc, he, ps, tls, lc, lc, lc};
  for (int n = 1; n <= 7; ++n) {
    std::string body = ReadFile(files[n - 1]);
    service.Server().Handle("GET", "/media/" + std::to_string(n) + ".mp3",
                            [body](const lumetra::testing::HttpRequestRecord&) {
                              return lumetra::testing::HttpReply::Text(200, body, "audio/aac");
                            });
  }
  service.SetTrackAddress(4, front.Url("/media/4.mp3"));
  lumetra::testing::PointRadioAddressesAt(service.Host());  // the fake service speaks plain HTTP
  ::SetApp(&m_app);
  {
    std::unique_ptr<lumetra::IRadio> made = lumetra::testing::MakeRadio(&m_app);
    lumetra::IRadio& radio = *made;
    radio.SetFormat(L"AACv2_40");
    radio.Login(L"alice", L"s3cret!");
    StartPlayer(&radio);
    m_player->PlayStation(L"st1", L"Station One");
    PumpUntil([this] { return m_played.size() >= 5 || !m_errors.empty(); });
    ASSERT_TRUE(m_errors.empty()) << Narrow(m_errors[0]);
    m_player->Stop();
    Samples rendered = Finish();
    ASSERT_GE(m_played.size(), 5u);
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(m_played[n].rfind(L"lumetra://", 0), 0u) << Narrow(m_played[n]);
    EXPECT_EQ(m_played[3].rfind(L"lumetras://", 0), 0u) << Narrow(m_played[3]);
    // each track plays to its end, and that end starts the next one
    ASSERT_GE(m_log.size(), 9u);
    for (size_t n = 0; n < 4; ++n) {
      EXPECT_EQ(m_log[2 * n], L"play " + m_played[n]) << n;
      EXPECT_EQ(m_log[2 * n + 1], L"end") << n;
    }
    EXPECT_EQ(m_log[8], L"play " + m_played[4]);
    std::vector<lumetra::testing::FakeRadioRequest> tracks = service.Requests("/media/");
    for (const char* path : {"/media/1.mp3", "/media/2.mp3", "/media/3.mp3", "/media/4.mp3"}) {
      size_t asked = 0;
      for (const auto& request : tracks) asked += request.raw.path == path;
      EXPECT_EQ(asked, 1u) << path << ": a track played is asked for once";
    }
    struct Row {
      const char* label;
      std::string path;
      bool heAac;
    } rows[] = {{"lumetra: LC", lc, false},
                {"lumetra: HE-AAC", he, true},
                {"lumetra: HE-AAC v2", ps, true},
                {"lumetras: LC over TLS", tls, false}};
    size_t at = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      Samples reference = lumetra::testing::FfmpegDecode(row.path);
      ASSERT_FALSE(reference.empty());
      // what the decoder gives with the filter's parameters: the limiter's look-ahead delays
      // it and the end of the stream flushes the delayed samples, so no sample is lost
      Samples alone = lumetra::filtertest::DecodeAlone(ReadFile(row.path));
      ASSERT_FALSE(alone.empty());
      EXPECT_EQ(alone.size(), reference.size() + 2 * 64) << "the decoder's output is the track and its delay";
      ASSERT_LE(at + alone.size(), rendered.size()) << "the track was played to its end";
      Samples ours(rendered.begin() + static_cast<long>(at), rendered.begin() + static_cast<long>(at + alone.size()));
      at += alone.size();
      EXPECT_LE(lumetra::filtertest::WorstAfterLag(ours, alone, 2, 0), 1) << "the decoder's own output, every frame";
      long lag = lumetra::filtertest::BestLag(ours, reference, 2, 4096);
      double snr = lumetra::filtertest::SnrAfterLag(ours, reference, 2, lag, row.heAac ? 2048 : 0);
      int worst = lumetra::filtertest::WorstAfterLag(ours, reference, 2, lag);
      std::printf("%s: %zu frames, lag %ld, worst %d, SNR %.1f dB\n", row.label, reference.size() / 2, lag, worst, snr);
      EXPECT_EQ(lag, -64) << "the limiter's look-ahead only";
      if (!row.heAac) {
        EXPECT_LE(worst, 1) << "lag " << lag;
      } else {
        Samples faad = FaadDecode(row.path);
        ASSERT_FALSE(faad.empty()) << "faad";
        long between = lumetra::filtertest::BestLag(faad, reference, 2, 4096);
        double agreement = lumetra::filtertest::SnrAfterLag(faad, reference, 2, between, 2048);
        std::printf("%s: ffmpeg and faad agree at %.1f dB\n", row.label, agreement);
        EXPECT_GE(snr, agreement - 6.0) << "no worse than the references' agreement less 6 dB";
      }
    }
    EXPECT_GE(m_app.PlayEvents().size(), 4u) << "each track's end was a play event";
    ::SetApp(nullptr);
  }
}

// A radio track of variable rate over HTTP with its length, as the stand-in service serves its
// tracks: while it plays, the player gives its length and the share of it played, which the user
// interface shows as the total time and the seek slider. The held graph renders only the frames
// the test allows, so the track is midway when the player is asked.
TEST_F(RadioTest, APlayingNetworkTrackHasItsLengthAndItsSharePlayed) {
  std::string path = sandbox_.Path("track.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(path, 6.0, 44100, 2)) << "ffmpeg";
  lumetra::testing::HttpServer server;
  server.Start();
  server.Route("GET", "/media/track.aac", lumetra::testing::HttpReply::Text(200, ReadFile(path), "audio/aac"));
  lumetra::filtertest::HeldGraphs held;
  StartPlayer(nullptr);
  // a local list's item: the radio scheme is the station's, and http reaches the same filter
  std::wstring address = lumetra::str::ConvertUTF82W(server.Url("/media/track.aac"));
  m_player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(address));
  const uint64_t before = held.Rendered(), allowed = 130 * 1024;  // about three seconds
  m_player->Play();
  held.Allow(allowed);
  PumpUntil([&] { return (held.Rendered() - before >= allowed && m_player->IsPlaying()) || !m_errors.empty(); });
  ASSERT_TRUE(m_errors.empty()) << Narrow(m_errors[0]);
  double seconds = 0, length = 0;
  double percent = m_player->GetPosition(&seconds, &length);
  EXPECT_NEAR(seconds, allowed / 44100.0, 0.01);
  EXPECT_NEAR(length, 6.0, 0.3) << "the track's length";
  EXPECT_GT(percent, 0.0) << "the share played";
  if (length > 0) {
    EXPECT_NEAR(percent, seconds * 100 / length, 0.1);
  }
}

// Each failure ends the item the same way on any machine: an open that cannot get its first
// input buffer (4,096 bytes) fails with the control's "cannot play" error; one that got it and
// loses the rest plays what arrived and ends.
TEST_F(RadioTest, HttpFailuresOfATrackReachThePlayer) {
  std::string lc = sandbox_.Path("lc.aac");
  ASSERT_TRUE(lumetra::filtertest::MakeLc(lc, 4.0, 44100, 2));
  std::string body = ReadFile(lc);
  ASSERT_GT(body.size() / 2, 4 * 4096u) << "the cut comes after the first input buffers";
  // only the rows that stall need the receive time-out; it is long enough not to hit the others
  lumetra::testing::ScopedEnv receive("LUMETRA_NET_RECEIVE_TIMEOUT_MS", "5000");
  Samples alone = lumetra::filtertest::DecodeAlone(body);
  ASSERT_FALSE(alone.empty());
  lumetra::testing::HttpServer server;
  server.Start();
  lumetra::testing::HttpReply missing =
      lumetra::testing::HttpReply::Text(404, "<html>no such track</html>", "text/html");
  lumetra::testing::HttpReply chunked = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  chunked.chunked = true;
  lumetra::testing::HttpReply held = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  held.held = true;
  lumetra::testing::HttpReply stalled = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  stalled.trickleBytes = 2000;
  stalled.trickleIntervalMs = 600000;
  lumetra::testing::HttpReply cut = lumetra::testing::HttpReply::Text(200, body, "audio/aac");
  cut.truncateAfter = body.size() / 2;
  constexpr int kCannotPlay = static_cast<int>(0xC00D1197L);
  struct Row {
    const char* label;
    const char* path;
    lumetra::testing::HttpReply reply;
    bool error;  // else the item ends after what arrived
  } rows[] = {
      {"404 with a body", "/404.aac", missing, true},
      {"no Content-Length", "/chunked.aac", chunked, true},
      {"a server that never answers", "/held.aac", held, true},
      {"a body that stalls before the first input buffer", "/stall.aac", stalled, true},
      {"an early close", "/cut.aac", cut, false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    server.Route("GET", row.path, row.reply);
    m_stops = 0;
    m_errors.clear();
    m_codes.clear();
    m_log.clear();
    StartPlayer(nullptr);
    std::string url = server.Url(row.path);
    m_player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(lumetra::str::ConvertUTF82W(url)));
    m_player->Play();
    PumpUntil([this] { return !m_errors.empty() || m_stops > 0; });
    Samples rendered = Finish();
    if (row.error) {
      ASSERT_EQ(m_codes.size(), 1u);
      EXPECT_EQ(m_codes[0], kCannotPlay);
      EXPECT_TRUE(rendered.empty()) << "an error page or a stall is never played";
    } else {
      EXPECT_TRUE(m_errors.empty()) << Narrow(m_errors[0]);
      EXPECT_EQ(m_stops, 1);
      EXPECT_EQ(m_log.size(), 2u) << "played, then ended";
      // the frames of the bytes that came, as the decoder gives them, and nothing past the cut
      EXPECT_GE(rendered.size(), 2u * 4096);
      EXPECT_LT(rendered.size(), alone.size() / 2);
      EXPECT_LE(lumetra::filtertest::WorstAfterLag(rendered, alone, 2, 0), 1);
    }
  }
}

}  // namespace
