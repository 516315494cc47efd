// The player over the real control and its graphs, rendering into a WAV file: what each format
// plays is what ffmpeg decodes; a queue joins without a gap; stop, pause, seek, volume and an
// equalizer band change the rendered samples as the player's operations say. The graphs run on
// threads of their own and report to the GUI thread; the tests pump its messages, and a held
// virtual clock orders their calls against the rendering where it matters.
#include "player/Player.h"
#include "shared/IPlayer.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/AudioFiles.h"
#include "testing/FakeRadioService.h"
#include "testing/MessagePump.h"
#include "testing/RealParts.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/StandInSettings.h"

#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>
#include <win/wmp.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using Samples = std::vector<int16_t>;

Samples Raw(const std::string& bytes, size_t skip) { return lumetra::testing::Samples16(bytes, skip); }

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class EngineTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    m_stops = m_plays = 0;
    m_begins.clear();
    m_errors.clear();
    m_app.ClearEvents();
    m_out = sandbox_.Path("rendered.wav");
    setenv("LUMETRA_AUDIO_SINK", ("wav:" + m_out).c_str(), 1);
    CoInitialize(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"lumetra.engine.tests.parent";
    RegisterClassW(&wc);
    m_parent = CreateWindowExW(0, wc.lpszClassName, L"parent", WS_OVERLAPPED, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
    m_player = lumetra::factory::CreatePlayer(&m_app, m_radio, nullptr);
    m_player->Create(m_parent, 0);
    // the user interface's part: moves on at the end of an item, plays when asked
    m_hooks.emplace_back(m_player->OnPlayEnd.connect([](bool& advance) { advance = true; }));
    m_hooks.emplace_back(m_player->OnPlayNeeded.connect([this] { m_player->Play(); }));
    m_hooks.emplace_back(m_player->OnStop.connect([this] { ++m_stops; }));
    m_hooks.emplace_back(m_player->OnPlay.connect([this](lumetra::IMedia*, int) { ++m_plays; }));
    m_hooks.emplace_back(m_player->OnPlayBegin.connect([this](lumetra::IMedia*, int i) { m_begins.push_back(i); }));
    m_hooks.emplace_back(m_player->OnPlayError.connect(
        [this](int, const std::wstring& d, const std::wstring&) { m_errors.push_back(d); }));
  }
  void TearDown() override {
    LumetraMediaHoldGraphs(FALSE);
    Finish();
    CoUninitialize();
    setenv("LUMETRA_AUDIO_SINK", "null", 1);  // the test main's choice
  }
  // Ends the player (the control closes its sink) and answers what was rendered.
  Samples Finish() {
    if (m_player) {
      m_hooks.clear();
      DestroyWindow(m_parent);
      lumetra::testing::PumpPending();
      lumetra::factory::DestroyPlayer(m_player);
      m_player = nullptr;
    }
    return Raw(lumetra::testing::ReadFile(m_out), 44);
  }
  // Runs the GUI thread's messages until the condition holds; the bound only catches a hang.
  void PumpUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(lumetra::testing::PumpUntil(done)) << "the player never got there";
  }
  std::string Make(const std::string& name, const std::string& codec, double seconds, int hz) {
    std::string path = sandbox_.Path(name);
    EXPECT_TRUE(lumetra::testing::MakeTone(path, codec, seconds, hz)) << name;
    return path;
  }
  Samples Reference(const std::string& path) { return lumetra::testing::FfmpegDecode(path); }
  void Queue(const std::vector<std::string>& files) {
    for (const std::string& f : files)
      m_player->GetLocalPlaylist()->Add(
          lumetra::factory::CreateMedia(lumetra::str::ConvertA2W(f, CP_LUMETRA_FILENAME)));
  }
  static int Worst(const Samples& a, const Samples& b) {
    int worst = a.size() == b.size() ? 0 : 1 << 16;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
  }

  lumetra::testing::RecordingApp m_app;
  lumetra::IRadio* m_radio = nullptr;  // not owned; the player's radio client when a test sets one
  std::string m_out;
  HWND m_parent = nullptr;
  lumetra::IPlayer* m_player = nullptr;
  std::vector<boost::signals2::scoped_connection> m_hooks;
  int m_stops = 0, m_plays = 0;
  std::vector<int> m_begins;
  std::vector<std::wstring> m_errors;
};

TEST_F(EngineTest, EachFormatPlaysToTheEndAsFfmpegDecodesIt) {
  struct Row {
    const char* label;
    const char* file;
    const char* codec;
  } rows[] = {{"wav", "t.wav", "pcm_s16le"},
              {"mp3", "t.mp3", "libmp3lame -b:a 128k"},
              {"flac", "t.flac", "flac"},
              {"wma", "t.wma", "wmav2 -b:a 128k"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string path = Make(row.file, row.codec, 1.2, 523);
    Samples expected = Reference(path);
    TearDown();
    SetUp();
    Queue({path});
    m_player->Play();
    PumpUntil([this] { return m_stops > 0; });
    EXPECT_EQ(m_plays, 1);
    EXPECT_TRUE(m_errors.empty());
    Samples got = Finish();
    EXPECT_EQ(got.size(), expected.size()) << row.label << ": sample count";
    EXPECT_LE(Worst(got, expected), 1) << row.label << ": content";
    EXPECT_EQ(m_app.PlayEvents().size(), 2u) << row.label << ": at the media end and at the stop";
  }
}

TEST_F(EngineTest, AThreeItemQueuePlaysGapless) {
  std::vector<std::string> files = {Make("a.flac", "flac", 0.6, 300), Make("b.mp3", "libmp3lame", 0.8, 450),
                                    Make("c.wav", "pcm_s16le", 0.7, 600)};
  Samples expected;
  for (const std::string& f : files) {
    Samples part = Reference(f);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  Queue(files);
  m_player->Play();
  PumpUntil([this] { return m_stops > 0; });
  EXPECT_EQ(m_begins, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(m_player->GetCurrentIndex(), 2);
  Samples got = Finish();
  EXPECT_EQ(got.size(), expected.size()) << "no missing or repeated samples at the joins";
  EXPECT_LE(Worst(got, expected), 1);
}

TEST_F(EngineTest, StopPauseSeekVolumeAndEqualizerChangeWhatIsRendered) {
  std::string path = Make("k.wav", "pcm_s16le", 2.0, 1000);
  Samples full = Reference(path);
  LumetraMediaHoldGraphs(TRUE);

  // stop after 20 blocks: exactly those frames, nothing after
  Queue({path});
  uint64_t base = LumetraMediaFramesRendered();
  m_player->Play();
  LumetraMediaAllowFrames(20 * 1024);
  PumpUntil([this, base] { return m_plays > 0 && LumetraMediaFramesRendered() == base + 20 * 1024; });
  m_player->Stop();
  Samples stopped = Finish();
  EXPECT_EQ(stopped, Samples(full.begin(), full.begin() + 20 * 1024 * 2));

  // pause after 10 blocks, let the clock run: nothing is rendered; resume: the rest follows
  SetUp();
  LumetraMediaHoldGraphs(TRUE);
  Queue({path});
  base = LumetraMediaFramesRendered();
  m_player->Play();
  LumetraMediaAllowFrames(10 * 1024);
  PumpUntil([this, base] { return m_plays > 0 && LumetraMediaFramesRendered() == base + 10 * 1024; });
  m_player->Pause();
  PumpUntil([this] { return m_player->IsPaused(); });
  // the graph parks on the pause (never without one); from then on no clock lets it render
  PumpUntil([] { return LumetraMediaGraphsParkedOnPause() == 1; });
  uint64_t atPause = LumetraMediaFramesRendered();
  EXPECT_EQ(atPause, base + 10 * 1024) << "the block that waited for the clock was not rendered";
  LumetraMediaAllowFrames(1 << 30);
  for (int i = 0; i < 50; ++i) lumetra::testing::PumpPending();
  EXPECT_EQ(LumetraMediaFramesRendered(), atPause) << "a paused graph renders nothing";
  EXPECT_EQ(LumetraMediaGraphsParkedOnPause(), 1);
  m_player->Play();
  PumpUntil([this] { return m_stops > 0; });
  EXPECT_EQ(Finish(), full) << "pause loses and repeats nothing";

  // volume 0.5: every sample halved
  SetUp();
  LumetraMediaHoldGraphs(FALSE);
  m_player->SetVolume(0.5);
  Queue({path});
  m_player->Play();
  PumpUntil([this] { return m_stops > 0; });
  Samples half = Finish();
  ASSERT_EQ(half.size(), full.size());
  int worst = 0;
  for (size_t i = 0; i < full.size(); ++i) worst = std::max(worst, std::abs(half[i] - full[i] / 2));
  EXPECT_LE(worst, 1);

  // the 1 kHz band up 12 dB: the tone's level about four times
  SetUp();
  m_player->GetEqualizer()->SetBandGain(5, 12.0);
  Queue({path});
  m_player->Play();
  PumpUntil([this] { return m_stops > 0; });
  Samples louder = Finish();
  auto rms = [](const Samples& s) {
    double sum = 0;
    for (size_t i = 8820; i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / (s.size() - 8820));
  };
  EXPECT_NEAR(rms(louder) / rms(full), 3.98, 0.3);
  float bins[256] = {};
  ASSERT_EQ(LumetraMediaGetSpectrum(bins, 256), 256);
  EXPECT_NEAR(double(std::max_element(bins, bins + 256) - bins), 1000.0 / (44100.0 / 512), 1.0)
      << "the visualizer's data is the tone that played";
}

// A seek lands on the sample of its time, and what follows is the file's own decode from there,
// sample for sample: also where frames overlap and draw on the bytes of the frames before them
// (MP3's bit reservoir) and where time stamps are coarser than a sample (WMA in ASF).
TEST_F(EngineTest, ASeekLandsOnTheSampleOfItsTime) {
  struct Row {
    const char* label;
    const char* file;
    const char* codec;
  } rows[] = {
      {"wav", "s.wav", "pcm_s16le"}, {"mp3", "s.mp3", "libmp3lame -b:a 128k"}, {"wma", "s.wma", "wmav2 -b:a 128k"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // a sweep, so that no shift of the samples looks like the right place
    std::string path = sandbox_.Path(row.file);
    ASSERT_TRUE(
        lumetra::testing::Ffmpeg("-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(300+500*t)*t):s=44100:d=3\" -ac 2 -c:a " +
                                 std::string(row.codec) + " " + path));
    Samples full = Reference(path);
    ASSERT_GT(full.size(), 2u * 44100 * 2);
    TearDown();
    SetUp();
    // the seek is asked for before the first block: the control seeks to whole seconds, so 1 s
    LumetraMediaHoldGraphs(TRUE);
    Queue({path});
    m_player->Play();
    m_player->Seek(1.5);
    LumetraMediaAllowFrames(1 << 30);
    PumpUntil([this] { return m_stops > 0; });
    Samples sought = Finish();
    Samples expected(full.begin() + 44100 * 2, full.end());
    EXPECT_EQ(sought.size(), expected.size()) << "the frames from 1 s on";
    EXPECT_LE(Worst(sought, expected), 1) << "each of them as the whole decode has it";
  }
}

// The error names the item first and says why it cannot play, in full, whatever its name's
// script.
// What is no regular file is not opened (a FIFO's open would wait for a writer, a device's
// reads never end): it is one error that says so. A name that is no UTF-8 is found as it is.
TEST_F(EngineTest, AnItemThatCannotPlayIsOneError) {
  lumetra::testing::WriteFile(sandbox_.Path("junk.mp3"), "no audio here");
  lumetra::testing::WriteFile(sandbox_.Path("東京の夜.mp3"), "no audio here either");
  lumetra::testing::WriteFile(sandbox_.Path("x\xFF\xFEy.mp3"), "no audio in a name of bytes");
  ASSERT_EQ(mkfifo(sandbox_.Path("fifo.mp3").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", sandbox_.Path("zero.mp3"));
  std::filesystem::create_symlink("/dev/urandom", sandbox_.Path("urandom.mp3"));
  std::filesystem::create_directories(sandbox_.Path("folder.mp3"));
  const std::wstring special = L" cannot be played: it is not a file but a device, a FIFO or a socket.";
  const std::wstring bytesName =
      L"x" + std::wstring{static_cast<wchar_t>(0xDCFF), static_cast<wchar_t>(0xDCFE)} + L"y.mp3";
  const struct {
    std::string file;
    std::wstring message;
  } rows[] = {
      {"junk.mp3", L"\"junk.mp3\" cannot be played: it holds no audio of a kind that plays."},
      {"東京の夜.mp3", L"\"東京の夜.mp3\" cannot be played: it holds no audio of a kind that plays."},
      {"x\xFF\xFEy.mp3", L"\"" + bytesName + L"\" cannot be played: it holds no audio of a kind that plays."},
      {"gone.mp3", L"\"gone.mp3\" cannot be played: the file is not there."},
      {"fifo.mp3", L"\"fifo.mp3\"" + special},
      {"zero.mp3", L"\"zero.mp3\"" + special},
      {"urandom.mp3", L"\"urandom.mp3\"" + special},
      {"folder.mp3", L"\"folder.mp3\" cannot be played: it is a folder, not a file."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    TearDown();
    SetUp();
    Queue({sandbox_.Path(row.file)});
    m_player->Play();
    PumpUntil([this] { return !m_errors.empty(); });
    for (int i = 0; i < 20; ++i) lumetra::testing::PumpPending();
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], row.message);
  }
}

// A file whose name is bytes that are no UTF-8 plays as any other: the name is kept byte for
// byte from the list to the open.
TEST_F(EngineTest, AFileNamedWithBytesThatAreNoUtf8Plays) {
  const std::string made = Make("tone.mp3", "libmp3lame -b:a 128k", 0.6, 440);
  const std::string named = sandbox_.Path("x\xFF\xFEy.mp3");
  ASSERT_EQ(std::rename(made.c_str(), named.c_str()), 0);
  Samples expected = Reference(named);
  ASSERT_FALSE(expected.empty());
  Queue({named});
  m_player->Play();
  PumpUntil([this] { return m_stops > 0 || !m_errors.empty(); });
  EXPECT_TRUE(m_errors.empty()) << (m_errors.empty() ? "" : lumetra::str::ConvertW2A(m_errors[0], CP_UTF8));
  EXPECT_EQ(m_plays, 1);
  Samples got = Finish();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_LE(Worst(got, expected), 1);
}

// The user interface answers a play error (of a code outside 400..450) with a skip, from its
// queue. A list whose every item fails then ends after one round, with repeat on too: the wrap
// to the first item is refused while nothing has begun to play since play was pressed.
TEST_F(EngineTest, AListWhoseEveryItemFailsEndsAfterOneRound) {
  for (bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeat on" : "repeat off");
    TearDown();
    SetUp();
    std::vector<std::string> files;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
      files.push_back(sandbox_.Path(name));
      lumetra::testing::WriteFile(files.back(), "no audio here");
    }
    Queue(files);
    m_player->SetRepeat(repeat);
    m_player->Play();
    size_t answered = 0;
    PumpUntil([&] {
      if (m_errors.size() > answered) {
        ++answered;
        m_player->Skip();
      }
      return answered >= files.size();
    });
    EXPECT_EQ(m_player->GetCurrentIndex(), 2) << "the last skip stayed on the last item";
    EXPECT_FALSE(m_player->IsPlaying());
    for (int i = 0; i < 50; ++i) {
      lumetra::testing::PumpPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m_errors.size(), files.size()) << "one error per item, no second round";
  }
}

// A station of the fake radio service, whose tracks are MP3 streams over plain http: three
// tracks play one after the other, each with its play event and the up-next window moved on.
TEST_F(EngineTest, ARadioSessionPlaysThreeMp3TracksInARow) {
  lumetra::testing::FakeRadioService service;
  std::string mp3 = lumetra::testing::ReadFile(Make("track.mp3", "libmp3lame -b:a 128k", 0.6, 440));
  for (int n = 1; n <= 6; ++n)
    service.Server().Handle("GET", "/media/" + std::to_string(n) + ".mp3",
                            [mp3](const lumetra::testing::HttpRequestRecord&) {
                              return lumetra::testing::HttpReply::Text(200, mp3, "audio/mpeg");
                            });
  lumetra::testing::PointRadioAddressesAt(service.Host());  // the fake service speaks plain HTTP
  ::SetApp(&m_app);
  std::unique_ptr<lumetra::IRadio> made = lumetra::testing::MakeRadio(&m_app);
  lumetra::IRadio& radio = *made;
  radio.SetFormat(L"MP3_128");
  radio.Login(L"alice", L"s3cret!");
  TearDown();
  m_radio = &radio;
  SetUp();
  // what the player has done when the third track starts, read in that event on the GUI thread
  // (the graph may already render further; the GUI thread's order is what counts)
  std::vector<std::wstring> upNext, played;
  size_t upNextAtThird = 0, playEventsAtThird = 0;
  int servedAtThird = 0;
  std::wstring lastEntryAtThird;
  m_hooks.emplace_back(m_player->OnUpNext.connect([&upNext](const std::wstring& text) { upNext.push_back(text); }));
  m_hooks.emplace_back(m_player->OnPlay.connect([&](lumetra::IMedia* media, int) {
    if (!media) return;
    played.push_back(media->GetUrl());
    if (played.size() != 3) return;
    upNextAtThird = upNext.size();
    playEventsAtThird = m_app.PlayEvents().size();
    servedAtThird = service.TracksServed();
    lumetra::IPlaylist* window = m_player->GetPlaylist();
    lastEntryAtThird = window->GetMedia(window->GetCount(true) - 1)->GetUrl();
  }));

  m_player->PlayStation(L"st1", L"Station One");
  PumpUntil([&played] { return played.size() >= 3; });
  EXPECT_TRUE(m_errors.empty()) << (m_errors.empty() ? "" : lumetra::str::ConvertW2UTF8(m_errors[0]));
  ASSERT_GE(played.size(), 3u);
  for (int n = 0; n < 3; ++n)
    EXPECT_NE(played[n].find(L"/media/" + std::to_wstring(n + 1) + L".mp3"), std::wstring::npos) << n;
  EXPECT_EQ(upNextAtThird, 3u) << "the window moved with every track";
  EXPECT_NE(lastEntryAtThird.find(L"/media/4.mp3"), std::wstring::npos)
      << "the up-next track is the window's last entry";
  EXPECT_EQ(playEventsAtThird, 2u) << "one play event for each finished track";
  EXPECT_EQ(servedAtThird, 3);
  EXPECT_TRUE(m_player->IsRadio());
  m_player->Stop();
  Finish();
  ::SetApp(nullptr);
  m_radio = nullptr;
}

// A station whose tracks cannot play (an error page, or bytes that are no audio): the real
// control tells each one as a single play error in radio mode too, which the user interface
// answers with a skip, and each skip asks the service once for the next track, saying the
// last was unplayable. A handler that stops answering after a few ends the requests.
TEST_F(EngineTest, ARadioTrackThatCannotPlayIsOnePlayErrorAndItsSkipOneRequest) {
  lumetra::testing::FakeRadioService service;
  for (int n = 1; n <= 12; ++n)
    service.Server().Handle("GET", "/media/" + std::to_string(n) + ".mp3",
                            [n](const lumetra::testing::HttpRequestRecord&) {
                              if (n % 2)
                                return lumetra::testing::HttpReply::Text(404, "<html>gone</html>", "text/html");
                              return lumetra::testing::HttpReply::Text(200, "no audio here", "audio/mpeg");
                            });
  lumetra::testing::PointRadioAddressesAt(service.Host());
  ::SetApp(&m_app);
  std::unique_ptr<lumetra::IRadio> made = lumetra::testing::MakeRadio(&m_app);
  made->SetFormat(L"MP3_128");
  made->Login(L"alice", L"s3cret!");
  TearDown();
  m_radio = made.get();
  SetUp();
  constexpr size_t kAnswered = 3;  // the skips made, from the GUI thread's loop, before giving up
  m_player->PlayStation(L"st1", L"Station One");
  size_t answered = 0;
  PumpUntil([&] {
    if (m_errors.size() > answered && answered < kAnswered) {
      ++answered;
      m_player->Skip();
    }
    return m_errors.size() > kAnswered;
  });
  // nothing further comes once the errors are no longer answered
  for (int i = 0; i < 200; ++i) {
    lumetra::testing::PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(m_errors.size(), kAnswered + 1) << "one error per track";
  EXPECT_EQ(m_plays, 0) << "no track began to play";
  std::vector<lumetra::testing::FakeRadioRequest> next = service.Requests(lumetra::testing::FakeRadioService::kNext);
  ASSERT_EQ(next.size(), kAnswered + 1) << "the first track and one request per skip";
  for (size_t i = 1; i < next.size(); ++i) EXPECT_EQ(next[i].Arg("end"), "track_unplayable") << i;
  EXPECT_TRUE(m_player->IsRadio());
  m_player->Stop();
  Finish();
  ::SetApp(nullptr);
  m_radio = nullptr;
}

}  // namespace
