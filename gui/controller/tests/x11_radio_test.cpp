// The radio end to end, as a person meets it: the real program on an Xvfb of the test's own,
// against the test tree's stand-in radio service. The service page is drawn in the skin's
// radio window and signs in through the page bridge; a station is picked on it; its tracks of
// the three AAC kinds (LC, HE-AAC, HE-AAC v2) play through the AAC source filter into the WAV
// test sink, each as FFmpeg decodes it; the now-playing list shows the track and what is up
// next; the skin's buttons rate and save the track at the service; signing out on the page
// stops playback. Screenshots are kept in the build tree. Skipped only when no X server can
// start.
#include "gui/controller/tests/X11Rig.h"
#include "gui/guilib/draw/Bitmap.h"
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/StandInService.h"
#include "testing/StandInSettings.h"
#include "testing/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumetra::testing::ScopedEnv;
using lumetra::testing::StandInService;
using lumetra::x11test::Area;
using lumetra::x11test::Pixels;
using lumetra::x11test::Program;
using lumetra::x11test::SaveScreenshot;
using lumetra::x11test::SinkPipe;
using lumetra::x11test::TestLog;
using lumetra::x11test::WaitUntil;

using Samples = std::vector<int16_t>;

bool Near(unsigned long pixel, unsigned long colour) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) > 3)
      return false;
  return true;
}

// The addresses the program began to play, in order, from its test log.
std::vector<std::string> Plays(const std::string& root) {
  std::vector<std::string> plays;
  for (const std::string& line : TestLog(root))
    if (line.rfind("player_play ", 0) == 0) plays.push_back(line.substr(line.find(' ', 12) + 1));
  return plays;
}

// FFmpeg's decode of a track (made beside its stream at build time), in 16 bits as the player's
// renderer rounds it.
Samples FfmpegPcm(const char* label) {
  std::string bytes = lumetra::testing::ReadFile(StandInService::DefaultTrackFolder() + "/" + label + ".ffmpeg.f32");
  Samples pcm(bytes.size() / 4);
  for (size_t i = 0; i < pcm.size(); ++i) {
    float v = 0;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    long s = std::lrint(v * 32768.0);
    pcm[i] = static_cast<int16_t>(std::clamp(s, -32768L, 32767L));
  }
  return pcm;
}

// How the sound from frame `at` on agrees with a reference of stereo frames: the delay (in
// frames) at which it agrees best, then past `edge` frames at both ends the largest difference
// and the reference's energy over the difference's.
struct Agreement {
  long delay = -1;
  int worst = 0;
  double snr = 0;
};

Agreement Compare(const Samples& ours, size_t at, const Samples& reference, size_t edge) {
  Agreement found;
  const long frames = static_cast<long>(reference.size() / 2);
  auto ourFrame = [&](long i, long delay) { return static_cast<long>(at) + i + delay; };
  double best = -1;
  for (long delay = 0; delay <= 256; ++delay) {
    double score = 0;
    long compared = 0;
    for (long i = 0; i < frames; i += 7) {
      long j = ourFrame(i, delay);
      if (2 * j + 1 >= static_cast<long>(ours.size())) break;
      score += std::abs(ours[2 * j] - reference[2 * i]);
      ++compared;
    }
    if (compared < frames / 14) continue;
    score /= static_cast<double>(compared);
    if (best < 0 || score < best) {
      best = score;
      found.delay = delay;
    }
  }
  if (found.delay < 0) return found;
  double signal = 0, noise = 0;
  for (long i = static_cast<long>(edge); i + static_cast<long>(edge) < frames; ++i) {
    long j = ourFrame(i, found.delay);
    if (2 * j + 1 >= static_cast<long>(ours.size())) break;
    for (int c = 0; c < 2; ++c) {
      double r = reference[2 * i + c], d = ours[2 * j + c] - r;
      signal += r * r;
      noise += d * d;
      found.worst = std::max(found.worst, static_cast<int>(std::abs(d)));
    }
  }
  found.snr = noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
  return found;
}

// How far a text, as the skin's renderer draws it in the now-playing list's font, is from what
// an area of the list shows, at the place where it comes closest: the difference of the text's
// coverage and the area's ink over the text's own, 0 for the same text.
double TextDistance(const std::string& pixels, const Area& area, const std::wstring& text) {
  // A list cell's text is drawn to the cell's width (placed as a text cut to it is), so the
  // text is drawn to the area's.
  GuiLib::CBitmap bitmap;
  if (!bitmap.CreateFromText(text, L"DejaVu Sans", area.width, 11, false, false, false, true,
                             GuiLib::GuiColor::RGBA(255, 255, 255, 255), 0))
    return 1.0;
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  // the list's background and its text colour, as the skin gives them
  const double ground = 0.299 * 40 + 0.587 * 44 + 0.114 * 52, ink = 0.299 * 230 + 0.587 * 232 + 0.114 * 236;
  auto inkAt = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= area.width || y >= area.height) return 0.0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pixels.data()) + 3 * (y * area.width + x);
    double lum = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
    return std::clamp((lum - ground) / (ink - ground), 0.0, 1.0);
  };
  double coverage = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) coverage += bitmap.GetAlpha(x, y) / 255.0;
  if (coverage == 0) return 1.0;
  double closest = 1e9;
  for (int dy = -h; dy < area.height; ++dy)
    for (int dx = -4; dx + w <= area.width + 4; ++dx) {
      double off = 0;
      for (int y = 0; y < h && off < closest * coverage; ++y)
        for (int x = 0; x < w; ++x) off += std::abs(inkAt(dx + x, dy + y) - bitmap.GetAlpha(x, y) / 255.0);
      closest = std::min(closest, off / coverage);
    }
  return closest;
}

class StandInRadioX11Test : public lumetra::x11test::JukeboxOnX11 {
protected:
  StandInRadioX11Test() : JukeboxOnX11(200) {}
  void SetUp() override {
    JukeboxOnX11::SetUp();
    GuiLib::IBitmap::InitializeCaches();
  }
  void TearDown() override {
    GuiLib::IBitmap::ShutdownCaches();
    JukeboxOnX11::TearDown();
  }
  // A place of the window, where the skin puts the control.
  Area Place(const char* name, int dx, int dy, int width, int height) {
    int x = -1000, y = -1000;
    EXPECT_TRUE(m_skin.Position(name, x, y)) << name;
    return Area{x + dx, y + dy, width, height};
  }
};

TEST_F(StandInRadioX11Test, APersonSignsInHearsAStationOfTheThreeAacKindsRatesAndSavesATrackAndSignsOut) {
  const std::string bin = lumetra::testing::ProgramFolder();
  // the AAC source filter registered as scripts/run.sh registers it
  ASSERT_EQ(std::system((bin + "/regsvr32 -s " + bin + "/liblumetra.dec.aacv2.so").c_str()), 0);
  std::unique_ptr<StandInService> made;
  try {
    made = std::make_unique<StandInService>(StandInService::DefaultTrackFolder());
  } catch (const std::exception& e) {
    FAIL() << e.what() << " (the build makes the tracks with the target lumetra.standin.tracks)";
  }
  StandInService& service = *made;
  lumetra::testing::PointRadioAt(service.Host());

  const std::string sinkPath = sandbox_.Path("played.wav");
  SinkPipe sink(sinkPath);
  ASSERT_TRUE(sink.Made());
  ScopedEnv sinkChoice("LUMETRA_AUDIO_SINK", ("wav:" + sinkPath).c_str());

  int left = 0, top = 0;
  ASSERT_TRUE(m_skin.Position("RadioWindow", left, top));
  const Area time = Place("CurrentTrackTime", 0, 0, 40, 14);
  const Area station = Place("StationName", 0, 0, 200, 16);
  const Area love = Place("LoveButton", 0, 0, 76, 20);
  // the now-playing list's first two rows below its header, 18 pixels each, past the icon column
  const Area firstRow = Place("NowPlayingList", 18, 20, 150, 18), secondRow = Place("NowPlayingList", 18, 38, 150, 18);
  ASSERT_FALSE(HasFailure());

  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  AnswerTheOfferLater();
  ASSERT_TRUE(WaitForPaint(window, {time, station, love})) << "the window was not painted" << Shot(window);
  const std::string freshTime = Pixels(m_x, window, time), noStation = Pixels(m_x, window, station),
                    noLove = Pixels(m_x, window, love);

  // The service page, in its own colours where it puts its controls, inside the radio window.
  auto shows = [&](int x, int y, unsigned long colour) {
    std::string pixel = Pixels(m_x, window, Area{left + x, top + y, 1, 1});
    unsigned long p = 0;
    for (size_t i = 0; i < pixel.size() && i < 3; ++i)
      p |= static_cast<unsigned long>(static_cast<unsigned char>(pixel[i])) << (8 * i);
    return pixel.size() == 3 && Near(p, colour);
  };
  auto click = [&](const lumetra::testing::PageBox& box) {
    ClickAt(window, left + box.CentreX(), top + box.CentreY());
  };
  const auto& user = StandInService::kUserField;
  const auto& password = StandInService::kPasswordField;
  const auto& signIn = StandInService::kSignInButton;
  const auto& signOut = StandInService::kSignOutButton;
  const auto firstStation = StandInService::StationButton(0);
  ASSERT_TRUE(WaitUntil([&] {
    return shows(user.x + user.width - 6, user.y + 4, StandInService::kFieldColour) &&
           shows(signIn.x + 4, signIn.y + 4, StandInService::kSignInColour) &&
           shows(370, 90, StandInService::kPageColour);
  })) << "the sign-in page was not drawn in the radio window"
      << Shot(window);
  EXPECT_TRUE(SaveScreenshot(m_x, window, bin + "/../standin-signin-page.png"));

  // A field the page has given the keyboard changes colour: only then is it typed into. The
  // keyboard alone goes on from there (Tab to the password, Enter to sign in): the browser hands
  // the page keys in order, but a click may overtake keys not yet handed on.
  click(user);
  ASSERT_TRUE(WaitUntil([&] { return shows(user.x + user.width - 6, user.y + 4, StandInService::kFocusColour); }))
      << "the name field took no focus" << Shot(window);
  // no letter twice in a row: under load the toolkit may take a key's release and its next press,
  // stamped alike, for a key held down
  lumetra::testing::Type(m_x, "newcomer");
  lumetra::testing::Key(m_x, XK_Tab);
  ASSERT_TRUE(WaitUntil([&] {
    return shows(password.x + password.width - 6, password.y + 4, StandInService::kFocusColour);
  })) << "the password field took no focus"
      << Shot(window);
  lumetra::testing::Type(m_x, "pw9");
  lumetra::testing::Key(m_x, XK_Return);

  // the page signed in at the service, and handed the account to the program through the bridge:
  // its radio client speaks to the service with the page's token
  ASSERT_TRUE(WaitUntil([&] { return !service.SignIns().empty(); })) << "the page did not sign in" << Shot(window);
  EXPECT_EQ(service.SignIns(), std::vector<std::string>{"newcomer"});
  const auto logins = service.Fake().Requests(lumetra::testing::FakeRadioService::kLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Arg("pw"), "pw9");
  auto withToken = [&] {
    const std::string token = service.Fake().CurrentToken();
    for (const auto& r : service.Fake().Requests(lumetra::testing::FakeRadioService::kHello))
      if (!token.empty() && r.raw.Header("qorv-authorization") == token) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil(withToken)) << "the program did not take the page's account" << Shot(window);

  // The page lists the stations; the first one holds the three kinds in turn.
  ASSERT_TRUE(WaitUntil([&] {
    return shows(firstStation.x + 4, firstStation.y + 4, StandInService::kStationColour) &&
           shows(signOut.x + 4, signOut.y + 4, StandInService::kSignOutColour);
  })) << "the page showed no stations"
      << Shot(window);
  ASSERT_EQ(StandInService::Stations()[0].tracks.size(), 3u);
  click(firstStation);

  // Three whole tracks through the sink, and the start of a fourth.
  sink.Allow(3 * 6.1);
  ASSERT_TRUE(WaitUntil([&] {
    sink.Trickle();
    return Plays(sandbox_.Root()).size() >= 4;
  })) << "the station's tracks did not play"
      << Shot(window);
  const std::vector<std::string> plays = Plays(sandbox_.Root());
  const char* kinds[] = {"standin_lc", "standin_he", "standin_ps", "standin_lc"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(plays[i]);
    EXPECT_EQ(plays[i].rfind("lumetra://" + service.Host() + "/", 0), 0u) << "the AAC source filter's scheme";
    const lumetra::testing::StandInTrack* track = StandInService::TrackOfAddress(plays[i]);
    ASSERT_NE(track, nullptr);
    EXPECT_STREQ(track->label, kinds[i]);
  }
  sink.Allow(1.5);
  ASSERT_TRUE(WaitUntil([&] { return Pixels(m_x, window, time) != freshTime; }))
      << "the time text did not move" << Shot(window);

  // The now-playing list: the track playing, then what is up next.
  ASSERT_TRUE(WaitUntil([&] {
    return TextDistance(Pixels(m_x, window, secondRow), secondRow, L"Up Next: HE-AAC (SBR)") < 0.3;
  })) << "the list showed no up-next row for the HE-AAC track (its distance "
      << TextDistance(Pixels(m_x, window, secondRow), secondRow, L"Up Next: HE-AAC (SBR)") << ")" << Shot(window);
  const std::string upNextRow = Pixels(m_x, window, secondRow), playingRow = Pixels(m_x, window, firstRow);
  const double upNext = TextDistance(upNextRow, secondRow, L"Up Next: HE-AAC (SBR)"),
               wrongUpNext = TextDistance(upNextRow, secondRow, L"Up Next: AAC LC"),
               playing = TextDistance(playingRow, firstRow, L"\"A chord in AAC LC\""),
               wrongPlaying = TextDistance(playingRow, firstRow, L"\"A chord in HE-AAC\"");
  std::printf("text distances: up next %.3f (another text %.3f), playing %.3f (another %.3f)\n", upNext, wrongUpNext,
              playing, wrongPlaying);
  EXPECT_LT(playing, 0.3) << "the list showed not the track playing" << Shot(window);
  EXPECT_GT(wrongUpNext, 2 * upNext) << "the measure tells texts apart";
  EXPECT_GT(wrongPlaying, 2 * playing) << "the measure tells texts apart";
  EXPECT_TRUE(SaveScreenshot(m_x, window, bin + "/../standin-radio-playing.png"));

  // The skin's buttons rate the track playing and save it; the service keeps both.
  ASSERT_TRUE(WaitUntil([&] { return Pixels(m_x, window, love) != noLove; }))
      << "the rating button was not shown" << Shot(window);
  Press(window, "LoveButton");
  ASSERT_TRUE(WaitUntil([&] { return !service.Ratings().empty(); })) << "no rating reached the service" << Shot(window);
  const lumetra::testing::StandInRating rating = service.Ratings()[0];
  EXPECT_EQ(rating.kind, "track");
  EXPECT_EQ(rating.id, StandInService::Tracks()[0].trackId);
  EXPECT_EQ(rating.rating, 1);
  EXPECT_EQ(rating.title, StandInService::Tracks()[0].title);
  EXPECT_EQ(rating.station, StandInService::Stations()[0].id);
  Press(window, "SaveButton");
  ASSERT_TRUE(WaitUntil([&] { return !service.SavedTracks().empty(); }))
      << "the saved track did not reach the service" << Shot(window);
  EXPECT_EQ(service.SavedTracks(), std::vector<int>{StandInService::Tracks()[0].trackId});

  // Signing out on the page stops playback: the time text goes back to nothing played, the
  // station's name and the radio track's buttons go away, and no track starts again, however
  // much sound may pass.
  click(signOut);
  ASSERT_TRUE(WaitUntil([&] {
    sink.Trickle();
    return Pixels(m_x, window, time) == freshTime && Pixels(m_x, window, station) == noStation &&
           Pixels(m_x, window, love) == noLove;
  })) << "signing out did not stop playback"
      << Shot(window);
  EXPECT_TRUE(shows(user.x + user.width - 6, user.y + 4, StandInService::kFieldColour)) << "the sign-in form is back";
  const size_t playsAtSignOut = Plays(sandbox_.Root()).size();
  const size_t asksAtSignOut = service.Fake().Requests(lumetra::testing::FakeRadioService::kNext).size();
  const size_t soundAtSignOut = sink.Sound().size();
  sink.Allow(10);
  Press(window, "CloseButton");
  EXPECT_EQ(program.Wait([&] { sink.Trickle(); }), 0);
  EXPECT_EQ(Plays(sandbox_.Root()).size(), playsAtSignOut) << "a track started after the sign-out";
  EXPECT_EQ(service.Fake().Requests(lumetra::testing::FakeRadioService::kNext).size(), asksAtSignOut);
  EXPECT_LT(sink.Sound().size() - soundAtSignOut, SinkPipe::kSecond / 2) << "sound went on after the sign-out";

  // Each of the first three tracks reached the sink whole, as FFmpeg decodes it, one after the
  // other: behind the limiter's look-ahead (64 frames), the decoder's output of a track is the
  // reference and that delay. Past the first two SBR frames, where decoders start their high
  // band differently, ours and FFmpeg's decodes agree to some 100 dB (as the decoder's own
  // comparison with FFmpeg finds), so in 16 bits they differ by a rounding at most.
  const Samples sound = lumetra::testing::Samples16(sink.Sound(), 44);
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kinds[i]);
    const Samples reference = FfmpegPcm(kinds[i]);
    ASSERT_FALSE(reference.empty()) << "FFmpeg's decode of the track is missing";
    const size_t edge = i == 0 ? 0 : 4096;
    Agreement agreement = Compare(sound, at, reference, edge);
    std::printf("%s: %zu frames, delay %ld, worst %d, SNR %.1f dB\n", kinds[i], reference.size() / 2, agreement.delay,
                agreement.worst, agreement.snr);
    EXPECT_EQ(agreement.delay, 64) << "the limiter's look-ahead only";
    EXPECT_LE(agreement.worst, 1);
    EXPECT_GE(agreement.snr, 90.0);
    at += reference.size() / 2 + 64;
    ASSERT_LE(2 * at, sound.size()) << "the track was played to its end";
  }
}

}  // namespace
