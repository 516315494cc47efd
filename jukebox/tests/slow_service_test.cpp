// Servers that trickle their replies just inside the idle limit, or never answer: the radio's
// next-track call (which holds the radio's lock) and the main program's log uploads at start-up
// end within their bounds (the net layer's overall deadline; the uploads' own few seconds without
// progress), and SIGTERM still ends the program.
#include "jukebox/tests/CrashLogUpload.h"
#include "testing/ChildProcess.h"
#include "testing/HttpServer.h"
#include "testing/RadioFixture.h"
#include "testing/ScopedEnv.h"

#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using lumetra::testing::HttpReply;
using lumetra::testing::HttpServer;

// The idle limit and the overall deadline of the sends below; each must end well within four
// times the deadline, where a trickling reply would take minutes.
constexpr DWORD kIdleMs = 2000;
constexpr DWORD kDeadlineMs = 5000;
const auto kBound = std::chrono::milliseconds(4 * kDeadlineMs);

// A body that arrives a byte every 400 ms: each byte inside the idle limit, the whole in minutes.
HttpReply Trickled(HttpReply reply) {
  reply.trickleBytes = 1;
  reply.trickleIntervalMs = 400;
  return reply;
}

class TrickledNextTrackTest : public lumetra::testing::radio::RadioTest {
protected:
  void SetUp() override {
    RadioTest::SetUp();
    LumetraNetSetTimeouts(kIdleMs, kIdleMs);
    LumetraNetSetDeadline(kDeadlineMs);
  }
  void TearDown() override {
    LumetraNetSetTimeouts(0, 0);
    LumetraNetSetDeadline(0);
    RadioTest::TearDown();
  }
};

TEST_F(TrickledNextTrackTest, TheNextTrackCallEndsWithinTheDeadlineAndFreesTheRadio) {
  lumetra::CRadio& radio = SignedIn();
  fake_.Queue(lumetra::testing::FakeRadioService::kNext,
              Trickled(HttpReply::Xml(fake_.TrackReply(1, "http://x/1.mp3"))));
  auto start = std::chrono::steady_clock::now();
  std::string thrown = lumetra::testing::radio::Thrown([&] {
    lumetra::TrackAttributeMap map;
    radio.NextTrack(map, false, false, 0, 0);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << "the call outlived its deadline";
  EXPECT_NE(thrown, "") << "a reply that never completes is no track";
  // the radio's lock is free again: the next call gets its track
  lumetra::TrackAttributeMap next;
  EXPECT_EQ(lumetra::testing::radio::Thrown([&] { radio.NextTrack(next, false, false, 0, 0); }), "");
  EXPECT_FALSE(next.empty());
}

// The text of the program's log of that kind ("perf", "diag") in the sandbox.
std::string ProgramLog(const lumetra::testing::Sandbox& sandbox, const std::string& kind) {
  const std::string path = lumetra::testing::FindFileEndingIn(sandbox.Root(), "/lumetra.jukebox." + kind + ".log");
  return path.empty() ? "" : lumetra::testing::ReadFile(path);
}

std::string PerfLog(const lumetra::testing::Sandbox& sandbox) { return ProgramLog(sandbox, "perf"); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class UploadTest : public lumetra::testing::SandboxTest {};

TEST_F(UploadTest, AStartUpLogUploadToATricklingServerEndsAndSigtermEndsTheProgram) {
  HttpServer server;
  server.Start();
  server.Route("POST", "/upload", Trickled(HttpReply::Text(200, std::string(2000, 'k'))));
  lumetra::testing::ScopedEnv idle("LUMETRA_NET_TIMEOUT_MS", std::to_string(kIdleMs).c_str());
  lumetra::testing::ScopedEnv deadline("LUMETRA_NET_DEADLINE_MS", std::to_string(kDeadlineMs).c_str());
  pid_t pid = lumetra::testing::StartProgram(
      lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
      {"-no_tray_app", "-no_crash_check", "-no_scrobbler", "-upload_logs", "-upload_url", server.Url("/upload")});
  ASSERT_GT(pid, 0);
  // the terminate request comes while the first upload is still being answered
  for (int i = 0; i < 3000 && server.RequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(server.RequestCount(), 0u) << "no upload was made";
  auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // three uploads at most, each within its deadline, then the message loop takes the request
  EXPECT_EQ(lumetra::testing::WaitForExit(pid, 120000), 0) << "the program did not end by SIGTERM";
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kBound * 3);
  EXPECT_NE(PerfLog(sandbox_).find(" secs uptime for jukebox."), std::string::npos) << "it ended through its loop";
  server.Stop();
}

// After an unclean end with a full crash folder the start-up uploads the crash logs, here to a
// server that takes the post and never answers: the post gives up once nothing moved for a few
// seconds, where the platform's own limit is a minute, and the start reaches its window.
TEST_F(UploadTest, AStartUpCrashLogUploadToAServerThatNeverAnswersHoldsTheStartOnlyAFewSeconds) {
  HttpServer server;
  lumetra::testing::PrepareACrashLogUpload(server);
  pid_t pid = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                             {"-no_tray_app", "-no_scrobbler"});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 6000 && server.RequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.RequestCount(), 1u) << "no crash-log upload";
  const auto posted = std::chrono::steady_clock::now();
  HWND window = nullptr;
  // a bound that only catches a hang
  for (int i = 0; i < 12000 && !window; ++i) {
    if (PerfLog(sandbox_).find(" secs to create gui.") != std::string::npos)
      window = FindWindowW(L"GuiLibWindowClass", nullptr);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto waited = std::chrono::steady_clock::now() - posted;
  EXPECT_NE(window, nullptr) << "the start never reached its window";
  // the platform's limit alone would hold the start a minute
  EXPECT_LT(waited, std::chrono::seconds(55));
  const std::string diag = ProgramLog(sandbox_, "diag");
  EXPECT_NE(diag.find("error: unable to upload logs: The operation timed out (no data within 5000 ms)"),
            std::string::npos)
      << diag;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(lumetra::testing::WaitForExit(pid, 120000), 0);
  server.Stop();
}

// A shutdown request while the first start-up upload is answered by a server that trickles its
// reply: the upload is stopped, the two after it are never sent, and the program ends through its
// loop. The trickle keeps inside the post's idle limit, so only its overall bound, three times
// that, could end it before the stop does.
TEST_F(UploadTest, AShutdownRequestStopsTheUploadsInFlightAndThoseAfterThem) {
  struct Row {
    const char* label;
    int signal;
  } rows[] = {{"SIGTERM", SIGTERM}, {"Ctrl-C", SIGINT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::Sandbox sandbox;
    HttpServer server;
    server.Start();
    server.Route("POST", "/upload", Trickled(HttpReply::Text(200, "success" + std::string(2000, 'k'))));
    pid_t pid = lumetra::testing::StartProgram(
        lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
        {"-no_tray_app", "-no_crash_check", "-no_scrobbler", "-upload_logs", "-upload_url", server.Url("/upload")});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 6000 && server.RequestCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.RequestCount(), 1u) << "the first upload was not made";
    ASSERT_EQ(kill(pid, row.signal), 0);
    EXPECT_EQ(lumetra::testing::WaitForExit(pid, 90000), 0) << "the program did not end on the request";
    EXPECT_EQ(server.RequestCount(), 1u) << "an upload after the request was sent";
    std::string diag = ProgramLog(sandbox, "diag");
    EXPECT_EQ(Count(diag, "error: unable to upload logs: the post was stopped"), 1u) << diag;
    EXPECT_EQ(Count(diag, "logs not uploaded: the program is shutting down."), 2u) << diag;
    EXPECT_NE(PerfLog(sandbox).find(" secs uptime for jukebox."), std::string::npos) << "it ended through its loop";
    server.Stop();
  }
}

}  // namespace
