// Local AAC files on a fresh install: the plug-in registered by the register tool into an empty
// sandbox, as scripts/run.sh registers it, and the player over the real control, its graph and
// the WAV sink. Both kinds of file play through this filter and its decoder, sample for sample.
#include "dec.aacv2/tests/FilterHarness.h"

#include "shared/IPlayer.h"
#include "testing/RecordingApp.h"

#include <win/window.h>

#include <boost/signals2/connection.hpp>

#include <functional>
#include <thread>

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
  // Plays the one file to its end and answers what was rendered.
  Samples Play(const std::string& path) {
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
    m_player->GetLocalPlaylist()->Add(lumetra::factory::CreateMedia(lumetra::str::ConvertUTF82W(path)));
    m_player->Play();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);  // only a hang
    while (m_stops == 0 && m_errors.empty() && std::chrono::steady_clock::now() < give_up) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) DispatchMessageW(&message);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Finish();
  }
  Samples Finish() {
    if (m_player) {
      m_hooks.clear();
      DestroyWindow(m_parent);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) DispatchMessageW(&message);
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
  // the same frames in a movie (FFmpeg's own decode of it would leave out the encoder's delay)
  ASSERT_TRUE(lumetra::testing::Ffmpeg("-i " + adts + " -c:a copy -movflags +faststart " + movie)) << "ffmpeg";
  Samples alone = lumetra::filtertest::DecodeAlone(ReadFile(adts));
  ASSERT_FALSE(alone.empty());
  for (const std::string& path : {adts, movie}) {
    SCOPED_TRACE(path);
    m_stops = 0;
    m_errors.clear();
    Samples rendered = Play(path);
    if (!m_errors.empty()) {
      ADD_FAILURE() << lumetra::str::ConvertW2UTF8(m_errors[0]);
      continue;
    }
    EXPECT_EQ(m_stops, 1);
    EXPECT_EQ(rendered.size(), alone.size()) << "every frame the decoder gives, nothing else";
    EXPECT_LE(lumetra::filtertest::WorstAfterLag(rendered, alone, 2, 0), 1) << "the decoder's own samples";
  }
}

}  // namespace local_play_test
