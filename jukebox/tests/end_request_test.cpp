// Asked to end from outside (SIGTERM, Ctrl-C), the real program ends in order from whichever
// state it is in: at its message loop, in the skin's load, while a skin script holds its thread,
// with its thread's queue full, in a dialog a script opened, while the service never answers;
// its now-playing list ("default.m3u") and "CurrentTrackIndex" then hold this run's values. A
// second request while the shutdown is stuck ends it at once.
#include "jukebox/tests/CrashLogUpload.h"
#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.settings.h"
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/FakeRadioService.h"
#include "testing/HttpServer.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/StandInSettings.h"

#include <win/window.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using lumetra::testing::Child;
using lumetra::testing::HttpReply;
using lumetra::testing::HttpServer;
using lumetra::testing::Sandbox;

// Polls until done, at most two minutes: a bound that only catches a hang on a loaded machine.
bool WaitUntil(const std::function<bool()>& done) { return lumetra::testing::WaitFor(done, std::chrono::minutes(2)); }

std::string FindFile(const Sandbox& sandbox, const std::string& suffix) {
  return lumetra::testing::FindFileEndingIn(sandbox.Root(), suffix);
}

std::string Log(const Sandbox& sandbox, const std::string& kind) {
  std::string path = FindFile(sandbox, "/lumetra.jukebox." + kind + ".log");
  return path.empty() ? "" : lumetra::testing::ReadFile(path);
}

bool LogHas(const Sandbox& sandbox, const std::string& kind, const std::string& text) {
  return Log(sandbox, kind).find(text) != std::string::npos;
}

// How many times part is in text.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

int CurrentTrackIndex() { return lumetra::settings::CUserSettings().FindInt(L"CurrentTrackIndex", -100); }

std::string NowPlayingList(const Sandbox& sandbox) {
  std::string path = FindFile(sandbox, "/default.m3u");
  return path.empty() ? "(no default.m3u)" : lumetra::testing::ReadFile(path);
}

// n bindings of the skin's event to the script function: a call each, each within its limit.
std::string Bindings(const char* event, const char* function, int n) {
  std::string xml;
  for (int i = 0; i < n; ++i)
    xml += std::string("<ACTION on.event=\"") + event + "\" lua.function=\"" + function + "\"/>\n";
  return xml;
}

class EndRequestTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::filesystem::create_directories(sandbox_.Path("music"));
    for (const char* name : {"one.mp3", "two.mp3"}) {
      std::string file = sandbox_.Path(std::string("music/") + name);
      ASSERT_TRUE(lumetra::testing::MakeTone("'" + file + "'", "libmp3lame -b:a 128k", 30.0, 440));
      tones_.push_back(file);
    }
  }

  pid_t Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-no_tray_app", "-no_crash_check", "-no_scrobbler"});
    return lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.jukebox", arguments,
                                          sandbox_.Path("stderr.txt"));
  }

  // The program plays tone (after the list the run before left): once its sound flows, the
  // program is at its loop with this run's list and place.
  pid_t StartPlaying(const std::string& tone, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = more;
    arguments.insert(arguments.end(), {"-play", tone});
    pid_t pid = Start(arguments);
    EXPECT_GT(pid, 0);
    return pid;
  }

  bool WaitForSound() {
    std::error_code error;
    return WaitUntil([&] { return std::filesystem::file_size(wav_, error) > 44 * 1000 && !error; });
  }

  // A run that ends in order leaves its list and place; the state tests start after one.
  void Prime() {
    Child child(StartPlaying(tones_[0]));
    ASSERT_TRUE(WaitForSound()) << "the first run never played";
    ASSERT_TRUE(child.Signal(SIGTERM));
    ASSERT_EQ(child.Wait(), 0) << Errors() << Log(sandbox_, "diag");
    ASSERT_NE(NowPlayingList(sandbox_).find(tones_[0]), std::string::npos);
    ASSERT_EQ(CurrentTrackIndex(), 0);
    std::filesystem::remove(wav_);
  }

  // The default skin with more script and more XML, in a folder of the sandbox.
  std::string Skin(const std::string& lua, const std::string& xml) {
    std::string folder = sandbox_.Path("skin");
    std::filesystem::copy(lumetra::testing::ProgramFolder() + "/Skins/Slate", folder,
                          std::filesystem::copy_options::recursive);
    std::string script = lumetra::testing::ReadFile(folder + "/slate.lua");
    lumetra::testing::WriteFile(folder + "/slate.lua", script + "\n" + lua + "\n");
    std::string main = lumetra::testing::ReadFile(folder + "/playertest.xml");
    size_t end = main.rfind("</APPGUI>");
    main.insert(end, xml + "\n");
    lumetra::testing::WriteFile(folder + "/playertest.xml", main);
    return folder + "/playertest.xml";
  }

  std::string Errors() { return lumetra::testing::ReadFile(sandbox_.Path("stderr.txt")); }

  std::vector<std::string> tones_;
  std::string wav_ = sandbox_.Path("played.wav");
  lumetra::testing::ScopedEnv sink_{"LUMETRA_AUDIO_SINK", ("wav:" + sandbox_.Path("played.wav")).c_str()};
  lumetra::testing::ScopedEnv debug_{"LUMETRA_DEBUG_OUTPUT", "1"};
};

TEST_F(EndRequestTest, AtTheMessageLoopTheShutdownRunsInOrderAndSavesThisRunsListAndPlace) {
  lumetra::settings::CUserSettings().SetInt(L"CurrentTrackIndex", 7);  // a run before this one
  struct Row {
    const char* label;
    int signal;
  } rows[] = {{"SIGTERM", SIGTERM}, {"Ctrl-C", SIGINT}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].label);
    std::filesystem::remove(wav_);
    // the second run adds the second tone after the first run's list and plays it
    Child child(StartPlaying(tones_[i]));
    ASSERT_TRUE(WaitForSound());
    ASSERT_TRUE(child.Signal(rows[i].signal));
    EXPECT_EQ(child.Wait(), 0) << Errors() << Log(sandbox_, "diag");
    std::string list = NowPlayingList(sandbox_);
    EXPECT_NE(list.find(tones_[i]), std::string::npos) << list;
    EXPECT_EQ(CurrentTrackIndex(), static_cast<int>(i));
    std::string diag = Log(sandbox_, "diag");
    for (const char* step : {"Initiating Shutdown Sequence", "cancel all jobs.", "stop station.",
                             "saving default playlist", "firing shutdown complete event.", "posting quit message."})
      EXPECT_NE(diag.find(step), std::string::npos) << step;
  }
}

// A skin whose script never returns holds the skin's load: the request ends the script, the
// start is given up, and the list and place of the run before stay as they were.
TEST_F(EndRequestTest, DuringTheSkinsLoadTheScriptIsEndedAndTheStartGivenUp) {
  Prime();
  std::string skin = Skin("OutputDebugString('the script spins\\n')\nlocal n = 0 while true do n = n + 1 end", "");
  Child child(Start({"-skin_file", skin}));
  ASSERT_GT(child.Pid(), 0);
  // an end asked before the script runs stops the load at its next step instead
  ASSERT_TRUE(WaitUntil([&] { return Errors().find("the script spins") != std::string::npos; })) << Errors();
  ASSERT_TRUE(child.Signal(SIGTERM));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(Errors().find("script ended: the program is ending"), std::string::npos) << Errors();
  std::string perf = Log(sandbox_, "perf");
  EXPECT_EQ(perf.find(" secs to create gui."), perf.rfind(" secs to create gui.")) << "the start went on";
  EXPECT_NE(NowPlayingList(sandbox_).find(tones_[0]), std::string::npos);
  EXPECT_EQ(CurrentTrackIndex(), 0);
  EXPECT_TRUE(lumetra::settings::CUserSettings().FindBool(L"ShutdownOkay", false)) << "a clean end";
}

// Only the start-up given up at the request ends clean: a fault of the start-up after a request
// came is still a fatal error, with its box, a non-zero exit and no clean mark. Here the request
// stops the crash-log upload of the start-up's checks, and the library's database then cannot be
// made (its folder is a file).
TEST_F(EndRequestTest, AFaultOfTheStartUpAfterARequestIsStillAFatalError) {
  struct Row {
    const char* label;
    bool request;
  } rows[] = {{"no request", false}, {"a request during the crash-log upload", true}};
  lumetra::testing::WriteFile(sandbox_.Path("blocked"), "not a folder");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HttpServer server;
    lumetra::testing::PrepareACrashLogUpload(server);
    std::filesystem::remove(sandbox_.Path("stderr.txt"));
    Child child(lumetra::testing::StartProgram(
        lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
        {"-no_tray_app", "-no_scrobbler", "-db_file", sandbox_.Path("blocked/library.db")},
        sandbox_.Path("stderr.txt")));
    ASSERT_GT(child.Pid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() > 0; })) << "no crash-log upload";
    if (row.request)
      ASSERT_TRUE(child.Signal(SIGTERM));
    else
      server.ReleaseHeld();
    EXPECT_EQ(child.Wait(), 1) << Errors();
    EXPECT_NE(Errors().find("MessageBox \"Lumetra Software Player\" [0x00000010]: FATAL ERROR!"), std::string::npos)
        << Errors();
    EXPECT_FALSE(lumetra::settings::CUserSettings().FindBool(L"ShutdownOkay", true)) << "marked a clean end";
    server.Stop();
  }
}

// The entries of the now-playing list, in order.
std::vector<std::string> ListEntries(const std::string& list) {
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') entries.push_back(line);
    at = end + 1;
  }
  return entries;
}

// A skin script that holds the thread in the loop, alone or while other processes fill its
// queue: the request ends the script and the ordered shutdown runs, past the full queue too.
TEST_F(EndRequestTest, WhileAScriptRunsWithTheQueueFullTheShutdownRunsInOrder) {
  struct Row {
    const char* label;
    bool fill;    // other processes post until the queue refuses them
    size_t tone;  // the tone this run plays (after the runs before)
  } rows[] = {{"the queue full", true, 1}, {"the queue as it is", false, 0}};
  Prime();
  // Ten minutes of calls of 5 s each, one after another from the play's start on: the thread
  // stays held past every wait of the test, however loaded the machine. Once the program ends
  // a spin, the calls left return at once (each would have the ending's limit of its own).
  std::string skin = Skin(
      "local ending = false\n"
      "function EndTestSpin()\n"
      "  if ending then return end\n"
      "  OutputDebugString('the script spins\\n')\n"
      "  local n = 0 while true do n = n + 1 end\n"
      "end\n"
      "function EndTestError(appID, event)\n"
      "  if string.find(event.message or '', 'the program is ending', 1, true) then ending = true end\n"
      "end",
      Bindings("OnPlayerPlay", "EndTestSpin", 120) + Bindings("LUA_ERROR", "EndTestError", 1));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove(wav_);
    std::filesystem::remove(sandbox_.Path("stderr.txt"));
    lumetra::settings::CUserSettings().SetInt(L"CurrentTrackIndex", 7);  // not this run's
    const size_t quits = Count(Log(sandbox_, "diag"), "posting quit message.");
    Child child(StartPlaying(tones_[row.tone], {"-skin_file", skin}));
    ASSERT_TRUE(WaitForSound()) << "the play never began";
    ASSERT_TRUE(WaitUntil([&] { return Errors().find("the script spins") != std::string::npos; })) << Errors();
    if (row.fill) {
      HWND window = nullptr;
      ASSERT_TRUE(WaitUntil([&] { return (window = FindWindowW(L"GuiLibWindowClass", nullptr)) != nullptr; }));
      // the script holds the thread: posts pile up until the queue refuses them
      DWORD refused = 0;
      for (int i = 0; i < 100000 && !refused; ++i)
        if (!PostMessageW(window, WM_USER + 77, 0, 0)) refused = GetLastError();
      ASSERT_EQ(refused, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA)) << "the queue never filled";
    }
    ASSERT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(Errors().find("script ended: the program is ending"), std::string::npos) << Errors();
    const std::string list = NowPlayingList(sandbox_);
    const std::vector<std::string> entries = ListEntries(list);
    EXPECT_NE(list.find(tones_[0]), std::string::npos) << list;
    EXPECT_NE(list.find(tones_[1]), std::string::npos) << list;
    // the place this run saved is that of the tone it played
    const int index = CurrentTrackIndex();
    ASSERT_GE(index, 0) << list;
    ASSERT_LT(static_cast<size_t>(index), entries.size()) << list;
    EXPECT_NE(entries[index].find(tones_[row.tone]), std::string::npos) << list;
    EXPECT_EQ(Count(Log(sandbox_, "diag"), "posting quit message."), quits + 1) << "this run ended in order";
  }
}

// A skin script that opened a modal dialog waits in the dialog's loop when the request comes: the
// shutdown runs from inside that loop, and its skin events' handlers still run (each with the
// ending's short limit of its own, though the script around them is ended), then the ordered
// shutdown saves this run's list and place.
TEST_F(EndRequestTest, InADialogAScriptOpenedTheShutdownsOwnHandlersStillRun) {
  Prime();
  std::string skin = Skin(
      "local inDialog = false\n"
      "function EndTestOpen(appID)\n"
      "  inDialog = true\n"
      "  ShowDialog(appID, 'AddFileSettings', {hidden = 'F', modal = 'T', ['do.return.value'] = 'T'})\n"
      "  inDialog = false\n"
      "end\n"
      "function EndTestInside()\n"
      "  if inDialog then OutputDebugString('a handler ran inside the dialog\\n') end\n"
      "end\n"
      "function EndTestShutdown()\n"
      "  local n = 0\n"
      "  for i = 1, 10000 do n = n + i end\n"
      "  OutputDebugString('the shutdown handler ran: ' .. n .. '\\n')\n"
      "end",
      Bindings("OnPlayerPlay", "EndTestOpen", 1) + Bindings("OnPlayerProgress", "EndTestInside", 1) +
          Bindings("OnShuttingDown", "EndTestShutdown", 1));
  Child child(StartPlaying(tones_[1], {"-skin_file", skin}));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Errors().find("a handler ran inside the dialog") != std::string::npos; }))
      << "the dialog's loop never ran a handler" << Errors();
  ASSERT_TRUE(child.Signal(SIGTERM));
  EXPECT_EQ(child.Wait(), 0) << Errors();
  const std::string errors = Errors();
  EXPECT_NE(errors.find("the shutdown handler ran: 50005000"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("EndTestShutdown()"), std::string::npos) << errors;
  std::string list = NowPlayingList(sandbox_);
  EXPECT_NE(list.find(tones_[0]), std::string::npos) << list;
  EXPECT_NE(list.find(tones_[1]), std::string::npos) << list;
  EXPECT_EQ(CurrentTrackIndex(), 1);
  EXPECT_NE(Log(sandbox_, "diag").find("posting quit message."), std::string::npos);
}

// The connection probe before the service page against a service that takes the connection
// and never answers: a request during it stops it and the program ends through its loop;
// without one the probe gives up at its deadline, the page is the one for no network, and the
// program runs.
TEST_F(EndRequestTest, WhileTheServiceStallsTheProbeEndsAndSoDoesTheProgram) {
  Prime();
  HttpServer server;
  server.Start();
  HttpReply held = HttpReply::Text(200, "hello");
  held.held = true;
  server.Route("GET", "/wsv1/helloworld", held);
  lumetra::testing::PointRadioAt("127.0.0.1:" + std::to_string(server.Port()));
  // the request during the probe
  Child child(Start({}));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& request : server.Requests())
      if (request.path.rfind("/wsv1/helloworld", 0) == 0) return true;
    return false;
  }));
  ASSERT_TRUE(child.Signal(SIGTERM));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(Log(sandbox_, "diag").find("the connection request was stopped: the program is shutting down."),
            std::string::npos);
  EXPECT_NE(Log(sandbox_, "diag").find("posting quit message."), std::string::npos) << "it ended in order";
  EXPECT_NE(NowPlayingList(sandbox_).find(tones_[0]), std::string::npos);
  EXPECT_EQ(CurrentTrackIndex(), 0);
  // no request: the start goes on after the probe's deadline, and the run ends in order
  Child second(StartPlaying(tones_[1]));
  ASSERT_TRUE(WaitForSound());
  EXPECT_NE(Log(sandbox_, "diag").find("the connection request had no answer within "), std::string::npos);
  ASSERT_TRUE(second.Signal(SIGTERM));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_NE(NowPlayingList(sandbox_).find(tones_[1]), std::string::npos);
  EXPECT_EQ(CurrentTrackIndex(), 1);
  server.Stop();
}

// The service's web player page that signs in and picks a station as soon as it is shown.
std::string TuningPage() {
  return "<html><head><script>\n"
         "function call(name, params) {\n"
         "  var text = '<request type=\"sync\" version=\"7.1\"><call name=\"' + name + '\"><params>';\n"
         "  for (var key in params) text += '<param name=\"' + key + '\" value=\"' + params[key] + '\"/>';\n"
         "  return window.external.OnWebPageEvent(text + '</params></call></request>');\n"
         "}\n"
         "function heard(text) {}\n"
         "call('OnWebUIReady', {listener: 'heard'});\n"
         "call('OnLogin', {level: '2', accountid: '1234', wstoken: 'tok-1', idle_timeout_secs: '21600',\n"
         "                 idle_timeout_type: 'desktop', username: 'ann'});\n"
         "call('SetStation', {stationname: 'Station One', stationid: 'st1'});\n"
         "</script></head><body><p>Lumetra</p></body></html>";
}

// A station plays against a service that stops answering: the request to end comes while the
// user interface's thread waits for the service's next track, or while a track plays and the
// shutdown's reports to the service go unanswered. The calls' own deadline is set far past the
// bound, so only the request can end the one under way; the shutdown's reports wait a moment
// each. The program ends in order with this run's mode, station, list and place saved.
TEST_F(EndRequestTest, WhileARadioCallWaitsOnAStalledServiceTheShutdownRunsInOrder) {
  using lumetra::testing::FakeRadioService;
  struct Row {
    const char* label;
    const char* held;  // the service's path that never answers
    bool plays;        // the request comes once the station's first track plays
  } rows[] = {
      {"the next track under way", FakeRadioService::kNext, false},
      {"the shutdown's reports", FakeRadioService::kStop, true},
  };
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetInt(L"settings.radio.guicallmsecs", 10 * 60 * 1000);
  const std::string tone = lumetra::testing::ReadFile(tones_[1]);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove(wav_);
    // a run before this one, whose list is gone
    std::error_code gone;
    std::filesystem::remove(FindFile(sandbox_, "/default.m3u"), gone);
    lumetra::settings::CUserSettings().SetString(L"PlayMode", L"local");
    lumetra::settings::CUserSettings().SetInt(L"CurrentTrackIndex", 7);
    FakeRadioService service;
    service.SetWebPage("/webplayer/webui.vm", "text/html", TuningPage());
    service.Server().Handle("GET", "/media/1.mp3", [tone](const lumetra::testing::HttpRequestRecord&) {
      return HttpReply::Text(200, tone, "audio/mpeg");
    });
    HttpReply held = HttpReply::Text(200, "");
    held.held = true;
    for (int i = 0; i < 8; ++i) service.Queue(row.held, held);
    lumetra::testing::PointRadioAddressesAt(service.Host());
    Child child(Start({}));
    ASSERT_GT(child.Pid(), 0);
    if (row.plays)
      ASSERT_TRUE(WaitForSound()) << "the station never played";
    else
      ASSERT_TRUE(WaitUntil([&] { return !service.Requests(FakeRadioService::kNext).empty(); }));
    ASSERT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.Wait(), 0) << Errors();
    if (row.plays) {
      EXPECT_FALSE(service.Requests(FakeRadioService::kStop).empty()) << "the station's stop was reported";
    }
    const std::string diag = Log(sandbox_, "diag");
    for (const char* step : {"stop station.", "saving default playlist", "posting quit message."})
      EXPECT_NE(diag.find(step), std::string::npos) << step;
    EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"radio");
    EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"RadioStationID", L""), L"st1");
    // this run's list (the empty one the removed file left) and place
    EXPECT_NE(NowPlayingList(sandbox_), "(no default.m3u)");
    EXPECT_EQ(CurrentTrackIndex(), 0);
    service.Server().ReleaseHeld();
  }
}

// A shutdown held up by the skin (its handlers of the shutdown's event never return, each until
// its limit): a second request ends the process at once, not ordered, and says so.
TEST_F(EndRequestTest, ASecondRequestDuringAStuckShutdownEndsItAtOnce) {
  std::string skin = Skin("function EndTestStuck() local n = 0 while true do n = n + 1 end end",
                          Bindings("OnShuttingDown", "EndTestStuck", 80));
  Child child(StartPlaying(tones_[0], {"-skin_file", skin}));
  ASSERT_TRUE(WaitForSound());
  ASSERT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(WaitUntil([&] { return LogHas(sandbox_, "diag", "Shutting Down..."); }));
  ASSERT_TRUE(child.Signal(SIGTERM));
  // the handlers' limits would free the shutdown only in 20 s, past its bound
  EXPECT_EQ(child.Wait(), lumetra::endrequest::kCutShortExitCode);
  EXPECT_NE(Errors().find("shutdown cut short: a second request to end came"), std::string::npos) << Errors();
  EXPECT_NE(Log(sandbox_, "diag").find("shutdown cut short: a second request to end came"), std::string::npos);
}

}  // namespace
