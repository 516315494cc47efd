// The media-player control's events as its sink sees them, on the thread that made the control:
// play, pause, stop, the end of an item and the next one, a seek and a failure each give their
// sequence (buffering while an item opens, never a buffering state), and a sink method that
// throws costs only that call. The graphs render to the null sink; a held clock orders the
// test's calls against the rendering where it matters.
#include <win/atlcom.h>
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/window.h>
#include <win/wmp.h>

#include "testing/AudioFiles.h"
#include "testing/HttpServer.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string Name(IDispatch* item) {
  CComQIPtr<IWMPMedia> media(item);
  BSTR url = nullptr;
  if (!media || FAILED(media->get_sourceURL(&url))) return "?";
  std::wstring text(url, SysStringLen(url));
  SysFreeString(url);
  return std::string(text.begin() + text.rfind(L'/') + 1, text.end());
}

// Writes one line per event the control's users act on; throws where the test asks it to.
class EventLog : public CComObjectRootEx<CComSingleThreadModel>, public LumetraWMPEventsBase {
public:
  BEGIN_COM_MAP(EventLog)
  COM_INTERFACE_ENTRY(IWMPEvents)
  END_COM_MAP()

  Lines lines;
  std::string throwOn;          // a line whose event throws after it is written
  std::function<void()> onEnd;  // run once, by the first "state 8"
  std::string lastError;        // the description of the newest error
  IWMPPlayer2* control = nullptr;

  long Count(const std::string& line) const { return std::count(lines.begin(), lines.end(), line); }

  void PlayStateChange(LONG state) override { Line("state " + std::to_string(state)); }
  void CurrentItemChange(IDispatch* item) override { Line("item " + Name(item)); }
  void Buffering(VARIANT_BOOL start) override {
    CComPtr<IWMPNetwork> network;
    LONG progress = -1;
    if (SUCCEEDED(control->get_network(&network))) network->get_bufferingProgress(&progress);
    Line(std::string(start ? "buffering on " : "buffering off ") + std::to_string(progress));
  }
  void PositionChange(double from, double to) override {
    CComPtr<IWMPControls> controls;
    control->get_controls(&controls);
    double now = -1;
    controls->get_currentPosition(&now);
    char text[80];
    std::snprintf(text, sizeof text, "position %.3f->%.3f read %.3f", from, to, now);
    Line(text);
  }
  void Error() override {
    CComPtr<IWMPError> error;
    LONG count = 0;
    control->get_error(&error);
    error->get_errorCount(&count);
    CComPtr<IWMPErrorItem> item;
    BSTR text = nullptr;
    if (count > 0 && SUCCEEDED(error->get_item(count - 1, &item)) && SUCCEEDED(item->get_errorDescription(&text)))
      lastError.assign(text, text + SysStringLen(text));
    SysFreeString(text);
    Line("error " + std::to_string(count));
  }
  void MediaError(IDispatch*) override { Line("media error"); }

private:
  void Line(const std::string& line) {
    lines.push_back(line);
    if (line == "state 8" && onEnd) std::exchange(onEnd, nullptr)();
    if (line == throwOn) throw std::runtime_error("handler broke on " + line);
  }
};

class ControlEventsTest : public lumetra::testing::SandboxTest {
public:  // the table's steps drive the control through the fixture
  void SetUp() override {
    setenv("LUMETRA_AUDIO_SINK", "null", 1);
    setenv("LUMETRA_HEADLESS", "1", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_WindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPlayer2,
                               reinterpret_cast<void**>(&m_player)),
              S_OK);
    CComObject<EventLog>::CreateInstance(&m_log);
    m_log->AddRef();
    m_log->control = m_player;
    CComQIPtr<IConnectionPointContainer> points(m_player);
    ASSERT_TRUE(points);
    ASSERT_EQ(points->FindConnectionPoint(IID_IWMPEvents, &m_point), S_OK);
    ASSERT_EQ(m_point->Advise(static_cast<IWMPEvents*>(m_log), &m_cookie), S_OK);
    m_player->get_controls(&m_controls);
    m_player->get_currentPlaylist(&m_list);
    CComQIPtr<IWMPCore3> core(m_player);
    m_core = core;
    LumetraDebugOutputTakeRecords();
  }
  void TearDown() override {
    LumetraMediaHoldGraphs(FALSE);
    LumetraTimerClockFreeze(FALSE);
    if (m_point) m_point->Unadvise(m_cookie);
    if (m_player) m_player->close();
    lumetra::testing::PumpPending();
    m_point.Release();
    m_controls.Release();
    m_list.Release();
    m_core.Release();
    if (m_player) m_player->Release();
    if (m_log) m_log->Release();
    m_player = nullptr;
    m_log = nullptr;
    CoUninitialize();
    setenv("LUMETRA_AUDIO_SINK", "null", 1);  // the test main's choice
  }
  // Runs this thread's messages until the sink has written the line so many times; the bound
  // only catches a hang.
  void PumpUntilSeen(const std::string& line, long times = 1) {
    ASSERT_TRUE(lumetra::testing::PumpUntil([&] { return m_log->Count(line) >= times; })) << "never saw " << line;
    lumetra::testing::PumpPending();
  }
  void Add(const std::string& file) {
    std::wstring url(file.begin(), file.end());
    BSTR text = SysAllocString(url.c_str());
    CComPtr<IWMPMedia> media;
    m_core->newMedia(text, &media);
    SysFreeString(text);
    m_list->appendItem(media);
  }
  // Waits, without running this thread's messages, until the graphs have rendered more than
  // frames in all; the bound only catches a hang.
  void AwaitRendered(uint64_t frames) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LumetraMediaFramesRendered() <= frames) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the graph waits for this thread";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string Tone(const std::string& name, double seconds) {
    std::string path = sandbox_.Path(name);
    EXPECT_TRUE(lumetra::testing::MakeTone(path, "pcm_s16le", seconds, 440)) << name;
    return path;
  }
  LONG State() {
    WMPPlayState state{};
    m_player->get_playState(&state);
    return state;
  }

  IWMPPlayer2* m_player = nullptr;
  CComObject<EventLog>* m_log = nullptr;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
  CComPtr<IWMPControls> m_controls;
  CComPtr<IWMPPlaylist> m_list;
  CComPtr<IWMPCore3> m_core;
};

TEST_F(ControlEventsTest, EachTriggerGivesItsSequenceOfEvents) {
  std::string a = Tone("a.wav", 0.2), b = Tone("b.wav", 0.3);
  std::string junk = sandbox_.Path("junk.mp3");
  lumetra::testing::WriteFile(junk, "no audio in here");
  struct Row {
    const char* label;
    std::vector<std::string> files;
    std::function<void(ControlEventsTest&)> drive;
    Lines expected;
    LONG finalState;
  } rows[] = {
      {"an item plays to its end and the control is ready",
       {a},
       [](ControlEventsTest& t) {
         t.m_controls->play();
         t.PumpUntilSeen("state 8");
       },
       {"state 9", "item a.wav", "buffering on 0", "buffering off 100", "state 3", "state 8"},
       wmppsReady},
      {"the next item follows the end of the first",
       {a, b},
       [](ControlEventsTest& t) {
         t.m_controls->play();
         t.PumpUntilSeen("state 8", 2);
       },
       {"state 9", "item a.wav", "buffering on 0", "buffering off 100", "state 3", "state 8", "state 9", "item b.wav",
        "buffering on 0", "buffering off 100", "state 3", "state 8"},
       wmppsReady},
      {"pause and resume, then stop",
       {a},
       [](ControlEventsTest& t) {
         LumetraMediaHoldGraphs(TRUE);
         t.m_controls->play();
         LumetraMediaAllowFrames(1024);
         t.PumpUntilSeen("state 3");
         t.m_controls->pause();
         t.m_controls->play();
         EXPECT_EQ(t.m_controls->stop(), S_OK);
         EXPECT_EQ(t.m_log->lines.back(), "state 1") << "stop reports before it returns";
         EXPECT_EQ(t.m_controls->stop(), NS_S_WMPCORE_COMMAND_NOT_AVAILABLE) << "nothing to stop";
       },
       {"state 9", "item a.wav", "buffering on 0", "buffering off 100", "state 3", "state 2", "state 3", "state 1"},
       wmppsStopped},
      {"a seek is reported once the graph is at the new position",
       {b},
       [](ControlEventsTest& t) {
         LumetraMediaHoldGraphs(TRUE);
         t.m_controls->play();
         LumetraMediaAllowFrames(1024);
         t.PumpUntilSeen("state 3");
         t.m_controls->put_currentPosition(0.25);
         LumetraMediaAllowFrames(1024);  // the block under way, then the seek
         t.PumpUntilSeen("position 0.023->0.250 read 0.250");
         t.m_controls->stop();
       },
       {"state 9", "item b.wav", "buffering on 0", "buffering off 100", "state 3", "position 0.023->0.250 read 0.250",
        "state 1"},
       wmppsStopped},
      {"an item that cannot be opened is one error, then ready",
       {junk},
       [](ControlEventsTest& t) {
         t.m_controls->play();
         t.PumpUntilSeen("error 1");
       },
       {"state 9", "item junk.mp3", "buffering on 0", "error 1"},
       wmppsReady},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    TearDown();
    SetUp();
    for (const std::string& file : row.files) Add(file);
    row.drive(*this);
    EXPECT_EQ(m_log->lines, row.expected);
    EXPECT_EQ(State(), row.finalState);
  }
}

// The graph knows the next item before the current one ends: it goes on into it while this
// thread runs no messages at all, and the events come in their order once it does.
TEST_F(ControlEventsTest, TheNextItemFollowsWhileThisThreadIsBusy) {
  std::string a = Tone("a.wav", 0.2), b = Tone("b.wav", 0.3);
  Add(a);
  Add(b);
  LumetraMediaHoldGraphs(TRUE);
  uint64_t base = LumetraMediaFramesRendered();
  m_controls->play();
  LumetraMediaAllowFrames(1024);
  PumpUntilSeen("state 3");
  LumetraMediaAllowFrames(1 << 20);
  AwaitRendered(base + 8820);  // past the last of a's 8,820 frames, no message run
  PumpUntilSeen("state 8", 2);
  EXPECT_EQ(m_log->lines,
            (Lines{"state 9", "item a.wav", "buffering on 0", "buffering off 100", "state 3", "state 8", "state 9",
                   "item b.wav", "buffering on 0", "buffering off 100", "state 3", "state 8"}));
  EXPECT_EQ(LumetraMediaFramesRendered(), base + 8820 + 13230) << "each frame of both, once";
  EXPECT_EQ(State(), wmppsReady);
}

// The handlers of the end may change the list after the graph went on: what follows the ended
// item then is what plays, with the same events.
TEST_F(ControlEventsTest, AnItemPutAfterTheEndedOneAtItsEndIsTheOneThatPlays) {
  std::string a = Tone("a.wav", 0.2), b = Tone("b.wav", 0.3), c = Tone("c.wav", 0.25);
  Add(a);
  Add(b);
  LumetraMediaHoldGraphs(TRUE);
  uint64_t base = LumetraMediaFramesRendered();
  m_controls->play();
  LumetraMediaAllowFrames(1024);
  PumpUntilSeen("state 3");
  m_log->onEnd = [this, c] {
    CComPtr<IWMPMedia> second;
    ASSERT_EQ(m_list->get_item(1, &second), S_OK);
    ASSERT_EQ(m_list->removeItem(second), S_OK);
    Add(c);
  };
  LumetraMediaAllowFrames(1 << 20);
  AwaitRendered(base + 8820);  // the graph went on into b
  PumpUntilSeen("state 8", 2);
  EXPECT_EQ(m_log->lines,
            (Lines{"state 9", "item a.wav", "buffering on 0", "buffering off 100", "state 3", "state 8", "state 9",
                   "item c.wav", "buffering on 0", "buffering off 100", "state 3", "state 8"}));
  EXPECT_EQ(State(), wmppsReady);
}

// A sound device that does not open: the user is told (an error, and a line of the log, where the
// ALSA library's own messages go too), and
// the item plays on without sound at the pace of the clock, never ahead of it by more than a
// device's buffer. The clock stands still but where the test moves it.
TEST_F(ControlEventsTest, WithoutASoundDeviceItemsAreToldOfAndPlayInTime) {
  lumetra::testing::ScopedEnv sink("LUMETRA_AUDIO_SINK", "alsa:lumetra-no-such-device");
  Add(Tone("a.wav", 3.0));
  LumetraDebugOutputTakeRecords();
  ::testing::internal::CaptureStderr();
  LumetraTimerClockFreeze(TRUE);
  uint64_t base = LumetraMediaFramesRendered();
  m_controls->play();
  // runs this thread's messages until the stand-in waits for the clock with at least frames
  // played in all; false when the item ended first
  auto playedUntilTheClock = [&](uint64_t frames) {
    lumetra::testing::PumpUntil([&] {
      return m_log->Count("state 8") > 0 ||
             (LumetraMediaSinksWaitingForTheClock() > 0 && LumetraMediaFramesRendered() >= base + frames);
    });
    lumetra::testing::PumpPending();
    return m_log->Count("state 8") == 0 && LumetraMediaSinksWaitingForTheClock() == 1;
  };
  const uint64_t kSecond = 44100, kAhead = kSecond / 2;  // a device's buffer is well below half a second
  EXPECT_TRUE(playedUntilTheClock(1)) << "the item raced ahead of the clock";
  EXPECT_LT(LumetraMediaFramesRendered() - base, kAhead);
  LumetraTimerClockAdvance(1000);
  EXPECT_TRUE(playedUntilTheClock(kSecond)) << "a second later";
  EXPECT_LT(LumetraMediaFramesRendered() - base, kSecond + kAhead);
  LumetraTimerClockAdvance(2500);
  PumpUntilSeen("state 8");
  LumetraTimerClockFreeze(FALSE);
  EXPECT_EQ(m_log->lines,
            (Lines{"state 9", "item a.wav", "error 1", "buffering on 0", "buffering off 100", "state 3", "state 8"}));
  EXPECT_NE(m_log->lastError.find("No sound device could be opened"), std::string::npos) << m_log->lastError;
  std::wstring logged;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) logged += r.text;
  EXPECT_NE(logged.find(L"No sound device could be opened"), std::wstring::npos) << "and the log says so";
  // the ALSA library's own words too, there and not on the terminal
  std::string shown;
  for (wchar_t c : logged) shown += c < 128 ? char(c) : '?';
  EXPECT_NE(logged.find(L"alsa: "), std::wstring::npos) << shown;
  EXPECT_NE(logged.find(L"lumetra-no-such-device"), std::wstring::npos) << shown;
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("ALSA lib"), std::string::npos);
}

// What FFmpeg says of a file it cannot read goes to the log, not to standard error.
TEST_F(ControlEventsTest, FfmpegsOwnMessagesGoToTheLog) {
  std::string junk = sandbox_.Path("junk.mp3");
  lumetra::testing::WriteFile(junk, "no audio in here");
  Add(junk);
  ::testing::internal::CaptureStderr();
  m_controls->play();
  PumpUntilSeen("error 1");
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("[mp3 @"), std::string::npos) << printed;
  std::wstring logged;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) logged += r.text;
  EXPECT_NE(logged.find(L"ffmpeg: [mp3 @"), std::wstring::npos) << std::string(logged.begin(), logged.end());
}

TEST_F(ControlEventsTest, ASinkThatThrowsLosesOnlyThatCallAndItIsLogged) {
  Add(Tone("a.wav", 0.2));
  for (const char* where : {"state 9", "buffering on 0", "state 3"}) {
    SCOPED_TRACE(where);
    m_log->lines.clear();
    m_log->throwOn = where;
    m_controls->play();
    PumpUntilSeen("state 8");
    EXPECT_EQ(m_log->lines,
              (Lines{"state 9", "item a.wav", "buffering on 0", "buffering off 100", "state 3", "state 8"}));
    EXPECT_EQ(State(), wmppsReady);
    std::wstring logged;
    for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) logged += r.text;
    std::string expect = std::string("handler broke on ") + where;
    EXPECT_NE(logged.find(std::wstring(expect.begin(), expect.end())), std::wstring::npos)
        << std::string(logged.begin(), logged.end());
  }
}

}  // namespace

// A web item whose server stalls holds the graph thread in a read; a stop on this thread must
// still come back. The watchdog only catches the hang: the stop is expected to be prompt.
TEST_F(ControlEventsTest, StopReturnsWhileTheServerStalls) {
  std::string mp3 = sandbox_.Path("s.mp3");
  ASSERT_TRUE(lumetra::testing::MakeTone(mp3, "libmp3lame -b:a 128k", 5.0, 440));
  struct Row {
    const char* label;
    lumetra::testing::HttpReply reply;
  } rows[] = {
      {"the server accepts and never answers",
       [] {
         lumetra::testing::HttpReply reply = lumetra::testing::HttpReply::Text(200, "", "audio/mpeg");
         reply.held = true;
         return reply;
       }()},
      {"the server stops sending mid-body",
       [&] {
         lumetra::testing::HttpReply reply =
             lumetra::testing::HttpReply::Text(200, lumetra::testing::ReadFile(mp3), "audio/mpeg");
         reply.trickleBytes = 2000;
         reply.trickleIntervalMs = 10 * 60 * 1000;
         return reply;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::HttpServer server;
    server.Route("GET", "/track.mp3", row.reply);
    server.Start();
    m_list->clear();
    Add(server.Url("/track.mp3"));
    m_controls->play();
    lumetra::testing::PumpUntil([&] { return server.RequestCount() > 0; }, std::chrono::minutes(1));
    ASSERT_EQ(server.RequestCount(), 1u);
    std::mutex lock;
    std::condition_variable done;
    bool stopped = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(lock);
      if (!done.wait_for(hold, std::chrono::seconds(60), [&] { return stopped; })) {
        std::fprintf(stderr, "stop hangs while %s\n", row.label);
        std::_Exit(1);
      }
    });
    m_controls->stop();
    {
      std::lock_guard<std::mutex> hold(lock);
      stopped = true;
    }
    done.notify_all();
    watchdog.join();
    lumetra::testing::PumpPending();
    EXPECT_EQ(State(), 1) << "stopped";
  }
}
