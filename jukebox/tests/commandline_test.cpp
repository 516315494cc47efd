// Tests of the main program's command line: the switch table with and without arguments,
// quoting, unknown and case-different switches, the help box, and what ExecuteCommandLine posts.
#include "jukebox/CommandLine.h"
#include "gui/controller/GuiCommands.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.registry.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/shellapi.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <functional>
#include <memory>

#include "jukebox/tests/CommandLineApp.h"

using lumetra::CCommandLine;
using lumetra::testing::SandboxTest;
namespace cmd = lumetra::cmd;

namespace {

using RecordingApp = lumetra::testing::commandline::CommandLineApp;

// Describes each posted command as one line of text.
class RecordingGui : public lumetra::IGui {
public:
  int Run() override { return 0; }
  // Whoever receives a command owns it, so net and query commands, which are not recorded, are
  // deleted at once.
  void AddNetCommand(cmd::CCommand* command) override { delete command; }
  void AddQueryCommand(cmd::CCommand* command, bool) override { delete command; }
  void AddGuiCommand(cmd::CCommand* command) override {
    // Frees the command on every way out of the chain below; the casts use the raw pointer, and
    // the text is copied into posted before that.
    std::unique_ptr<cmd::CCommand> owned(command);
    if (auto* c = dynamic_cast<cmd::CCommandAddToLibrary*>(command))
      posted.push_back(L"AddToLibrary " + c->m_path);
    else if (auto* c = dynamic_cast<cmd::CCommandAddToPlaylist*>(command))
      posted.push_back(L"AddToPlaylist " + c->m_address);
    else if (auto* c = dynamic_cast<cmd::CCommandFeedback*>(command))
      posted.push_back(L"Feedback " + c->m_text);
    else if (auto* c = dynamic_cast<cmd::CCommandExecute*>(command)) {
      // Brackets keep the arguments apart, so one argument "x y" reads differently from the two
      // arguments x and y.
      std::wstring line = L"Execute";
      for (const auto& a : c->m_arguments) line += L" [" + a + L"]";
      posted.push_back(line);
    } else if (auto* c = dynamic_cast<cmd::CCommandAddAndPlay*>(command))
      posted.push_back(L"AddAndPlay " + c->m_address + (c->m_clear ? L" clear" : L" keep"));
    else if (dynamic_cast<cmd::CCommandResetAccount*>(command))
      posted.push_back(L"ResetAccount");
    else if (auto* c = dynamic_cast<cmd::CCommandSkinEvent*>(command)) {
      // The pairs follow the iteration order of m_bag; the expected lines rely on button coming
      // before fire.event.
      std::wstring line = L"SkinEvent";
      for (const auto& [key, value] : c->m_bag) line += L" " + key + L"=" + value;
      posted.push_back(line);
    } else
      posted.push_back(L"?");
  }
  std::vector<std::wstring> posted;
};

// Gives each test a sandbox and message boxes that do not wait for a user. The tests build a
// CCommandLine from text and either query its getters or pass it to ExecuteCommandLine with a
// RecordingApp and a RecordingGui, whose lines show what was done and in which order.
class CommandLineTest : public SandboxTest {
protected:
  void SetUp() override {
    // message boxes answer from their script and are recorded, whoever runs the tests
    setenv("LUMETRA_HEADLESS", "1", 1);
    // Taking the records also empties them, so boxes left from before do not count in this test.
    LumetraMessageBoxTakeRecords();
  }
};

// Each row parses one line and asks the getters about it. Where switches compete, their order on
// the line does not decide: "-library -stations" and "-stations -library" both give
// Stations-NavButton. Names match by exact case, so "-Play" is ignored, and "-play -verbose"
// leaves the play path empty instead of taking the next switch as its argument.
TEST_F(CommandLineTest, SwitchTable) {
  struct Row {
    const char* label;
    std::wstring text;
    std::function<bool(const CCommandLine&)> check;
  };
  const Row rows[] = {
      {"empty line", L"",
       [](const CCommandLine& c) {
         return !c.IsHelpShown() && c.GetPlay().empty() && !c.IsVerbose() && c.GetNavButton().empty() &&
                c.GetExecuteArgs().empty();
       }},
      {"add_to_db", L"-add_to_db /music/a.mp3",
       [](const CCommandLine& c) { return c.GetAddToLibrary() == L"/music/a.mp3"; }},
      {"add_to_playlist", L"-add_to_playlist /m/b.mp3 /m/c.mp3",
       [](const CCommandLine& c) { return c.GetAddToPlaylist() == L"/m/b.mp3"; }},
      {"db files", L"-db_file /d/lib.db3 -devicedb_file /d/dev.db3",
       [](const CCommandLine& c) { return c.GetDbFile() == L"/d/lib.db3" && c.GetDeviceDbFile() == L"/d/dev.db3"; }},
      {"execute keeps all arguments", L"-execute a b c",
       [](const CCommandLine& c) {
         // This switch collects the words that follow it, whereas -add_to_playlist keeps the first
         // of its two.
         return c.GetExecuteArgs() == std::vector<std::wstring>{L"a", L"b", L"c"};
       }},
      {"feedback quoted", L"-feedback \"nice player\"",
       [](const CCommandLine& c) { return c.GetFeedback() == L"nice player"; }},
      {"play quoted path with blanks", L"-play \"/my music/a b.mp3\"",
       [](const CCommandLine& c) { return c.GetPlay() == L"/my music/a b.mp3"; }},
      {"play without argument", L"-play -verbose",
       [](const CCommandLine& c) { return c.GetPlay().empty() && c.IsVerbose(); }},
      {"double dash", L"--skin_file /s/skin.xml",
       [](const CCommandLine& c) { return c.GetSkinFile() == L"/s/skin.xml"; }},
      {"case differs", L"-Play /a.mp3", [](const CCommandLine& c) { return c.GetPlay().empty(); }},
      {"unknown switch and leading words", L"word -nosuch x -upload_url http://127.0.0.1/u",
       [](const CCommandLine& c) { return c.GetUploadUrl() == L"http://127.0.0.1/u"; }},
      {"library then stations", L"-library -stations",
       [](const CCommandLine& c) { return c.GetNavButton() == L"Stations-NavButton"; }},
      {"stations then library", L"-stations -library",
       [](const CCommandLine& c) { return c.GetNavButton() == L"Stations-NavButton"; }},
      {"nowplaying", L"-nowplaying", [](const CCommandLine& c) { return c.GetNavButton() == L"NowPlaying-NavButton"; }},
      {"playlists", L"-playlists", [](const CCommandLine& c) { return c.GetNavButton() == L"Playlists-NavButton"; }},
      {"playlist is not a switch", L"-playlist", [](const CCommandLine& c) { return c.GetNavButton().empty(); }},
      {"portable", L"-portable", [](const CCommandLine& c) { return c.GetNavButton() == L"Device-NavButton"; }},
      {"device views, last in test order", L"-portableplaylist -portablestation",
       [](const CCommandLine& c) { return c.GetDeviceViewEvent() == L"OnGotoDevicePlaylist"; }},
      {"portablelibrary", L"-portablelibrary",
       [](const CCommandLine& c) { return c.GetDeviceViewEvent() == L"OnGotoDeviceLibrary"; }},
      {"portablestation", L"-portablestation",
       [](const CCommandLine& c) { return c.GetDeviceViewEvent() == L"OnGotoDeviceStation"; }},
      {"flags",
       L"-multi_inst -reset_account -no_scrobbler -no_tray_app -no_crash_check -no_first_run_check -upload_logs "
       L"-verbose",
       [](const CCommandLine& c) {
         return c.IsMultipleInstancesAllowed() && c.IsResetAccount() && c.IsNoScrobbler() && c.IsNoTrayApp() &&
                c.IsNoCrashCheck() && c.IsNoFirstRunCheck() && c.IsUploadLogs() && c.IsVerbose();
       }},
  };
  for (const Row& row : rows) {
    CCommandLine line(row.text);
    EXPECT_TRUE(row.check(line)) << row.label;
    // The raw text must come back exactly as given, quotes included, whatever the parser made of
    // it.
    EXPECT_EQ(line.GetRawText(), row.text) << row.label;
    EXPECT_FALSE(line.IsHelpShown()) << row.label;
  }
  // Checked once after the loop: a box opened by any row would still be on record here.
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
}

// A help switch wins wherever it stands: in the third line -verbose comes before -?, and it is
// still not reported as set.
TEST_F(CommandLineTest, HelpShowsTheBoxAndReadsNothingElse) {
  for (const wchar_t* text : {L"-h -play /a.mp3 -verbose", L"-help -verbose", L"-verbose -? -play /a.mp3"}) {
    CCommandLine line(text);
    EXPECT_TRUE(line.IsHelpShown()) << text;
    EXPECT_TRUE(line.GetPlay().empty()) << text;
    EXPECT_FALSE(line.IsVerbose()) << text;
    // Taken inside the loop, so each line has to account for exactly one box of its own.
    auto boxes = LumetraMessageBoxTakeRecords();
    // Stops the test if there is no box, because the checks below read boxes[0].
    ASSERT_EQ(boxes.size(), 1u) << text;
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].caption, L"Lumetra Software Player");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(boxes[0].text, CCommandLine::GetHelpText());
  }
  std::wstring help = CCommandLine::GetHelpText();
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix.
  EXPECT_EQ(help.rfind(L"Command line options:\n\n  -h, -help, -?\t\tThis command line help option dialog.\n\n"
                       L"  -add_to_db <file>\t\tAdd this file to the database.\n",
                       0),
            0u);
  EXPECT_NE(help.find(L"\n  -playlist\t\t\tStart Didivuv in the Playlists Tab.\n  -portable\t\tStart"),
            std::wstring::npos);
  // The switch is accepted, as the switch table shows, but the help text does not list it.
  EXPECT_EQ(help.find(L"portablestation"), std::wstring::npos);
  const std::wstring last = L"  -verbose\t\tVerbose logging.\n";
  // Compares the tail of the text, so nothing may follow the -verbose line.
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
}

// Runs nearly every action from one line and compares both records as whole sequences, so an
// extra, missing or displaced call fails the test. The scrobbler is left active on purpose, while
// -no_tray_app keeps the tray program from being started.
TEST_F(CommandLineTest, ExecutePostsCommandsInOrder) {
  CCommandLine line(
      L"-verbose -upload_url http://127.0.0.1/up -upload_logs -add_to_db /a -add_to_playlist /b "
      L"-feedback hi -execute x y z -play \"/c d.mp3\" -reset_account -library -portablelibrary "
      L"-no_tray_app");
  RecordingApp app;
  RecordingGui gui;
  lumetra::ExecuteCommandLine(line, &app, &gui);
  // SetURL has to come before the uploads, or the logs would go to the address set earlier. The
  // single -upload_logs makes three uploads, each with the keep flag false, shown as "all".
  std::vector<std::wstring> calls = {
      L"verbose on",
      L"SetURL url.upload.logs http://127.0.0.1/up",
      L"UploadLogs crashlogs crashlogs diaglogs all",
      L"UploadLogs playlogs playlogs all",
      L"UploadLogs qoslogs qoslogs all",
      L"Log 1 re-activating scrobbler.",
  };
  EXPECT_EQ(app.calls, calls);
  // The launch event comes after the commands that carry arguments and before the two navigation
  // events, which address a skin that has been told of the launch.
  std::vector<std::wstring> posted = {
      L"AddToLibrary /a",
      L"AddToPlaylist /b",
      L"Feedback hi",
      L"Execute [x] [y] [z]",
      L"AddAndPlay /c d.mp3 keep",
      L"ResetAccount",
      L"SkinEvent fire.event=OnJukeboxLaunched",
      L"SkinEvent button=Library-NavButton fire.event=OnNavButton",
      L"SkinEvent fire.event=OnGotoDeviceLibrary",
  };
  EXPECT_EQ(gui.posted, posted);

  lumetra::win32::CRegistry key;
  // Opening throws when the key does not exist, as the quiet-line test shows, so getting past this
  // line already proves that the scrobbler step created it.
  key.OpenHKCU(L"Software\\Microsoft\\MediaPlayer\\UIPlugins\\{81f1c618-d687-48ef-83ea-9c08cfad744c}");
  // Zero to begin with, so that a value which is not read cannot pass for the expected 1.
  DWORD running = 0, attempted = 0;
  EXPECT_EQ(key.GetDword(L"Running", running), 1u);
  EXPECT_EQ(key.GetDword(L"AttemptedAutoRun", attempted), 1u);
}

// With the tray and scrobbler steps switched off and -play lacking its argument, there is nothing
// to do but announce the launch: no AddAndPlay with an empty address is posted.
TEST_F(CommandLineTest, QuietLineStillAnnouncesTheLaunch) {
  CCommandLine line(L"-no_tray_app -no_scrobbler -play");
  RecordingApp app;
  RecordingGui gui;
  lumetra::ExecuteCommandLine(line, &app, &gui);
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(gui.posted, std::vector<std::wstring>{L"SkinEvent fire.event=OnJukeboxLaunched"});
  lumetra::win32::CRegistry key;
  // The exception shows that -no_scrobbler kept the key from being created; this holds only in a
  // registry without the values the previous test causes to be written.
  EXPECT_THROW(key.OpenHKCU(L"Software\\Microsoft\\MediaPlayer\\UIPlugins\\{81f1c618-d687-48ef-83ea-9c08cfad744c}"),
               lumetra::err::CException);
}

// Round trip: CommandLineTextOf joins the words into one text, and CommandLineToArgvW must split
// that into the same words. A plain TEST is enough, since nothing here needs the sandbox or a
// message box.
TEST(CommandLineText, SeparateArgumentsReadBackAsTheSameWords) {
  struct Row {
    const char* label;
    std::vector<std::wstring> arguments;
  };
  // The rows aim at the reader's quoting rules. In "end with blank\" the blank calls for quotes,
  // and a single backslash before the closing quote would turn it into a literal one, so it has to
  // be doubled. An empty argument survives only as a pair of quotes.
  const Row rows[] = {
      {"plain words", {L"-play", L"/music/a.mp3"}},
      {"blanks", {L"-play", L"/music/my song.mp3", L"tab\there"}},
      {"quotes", {L"-feedback", L"say \"hi\" twice", L"\""}},
      {"backslashes before a quote", {L"a\\\"b", L"end\\", L"end with blank\\"}},
      {"plain backslashes", {L"a\\b\\\\c"}},
      {"empty arguments", {L"", L"-execute", L"", L"x"}},
  };
  for (const Row& row : rows) {
    std::wstring text = lumetra::CommandLineTextOf(row.arguments);
    int count = 0;
    // the first word of a full command line is the program's name, read by rules of its own
    LPWSTR* words = CommandLineToArgvW((L"prog " + text).c_str(), &count);
    ASSERT_NE(words, nullptr) << row.label;
    // Skips the added program name and copies the words, since the array is freed on the next
    // line.
    std::vector<std::wstring> back(words + 1, words + count);
    // The array and its strings are one block, so a single LocalFree releases them all.
    LocalFree(words);
    EXPECT_EQ(back, row.arguments) << row.label << ": " << std::string(text.begin(), text.end());
  }
  // The same round trip through the program's own parser, whose quoting must agree with that of
  // CommandLineTextOf.
  CCommandLine line(lumetra::CommandLineTextOf({L"-no_tray_app", L"-feedback", L"say \"hi\""}));
  EXPECT_EQ(line.GetFeedback(), L"say \"hi\"");
}

TEST_F(CommandLineTest, TrayProgramIsStartedOnlyWhenItsWindowIsMissing) {
  const std::vector<std::wstring> restarted = {L"Log 1 re-starting tray application."};
  {
    // The scrobbler is switched off so that its log line does not join the one expected for the
    // tray.
    CCommandLine line(L"-no_scrobbler");
    RecordingApp app;
    RecordingGui gui;
    lumetra::ExecuteCommandLine(line, &app, &gui);
    EXPECT_EQ(app.calls, restarted) << "no tray window: started";
  }
  // the tray program beside this test now runs: it is ended before this test makes its own
  // window (a tray that never came up leaves nothing to end)
  for (int i = 0; i < 2000; ++i) {
    // The started program makes its window in its own time, so it is looked for up to 2000 times,
    // 10 ms apart: about 20 seconds before the test goes on without it.
    if (HWND real = FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app")) {
      // Posting returns before the window is gone, hence the second wait; a window still open
      // could be found later in place of the test's own.
      PostMessageW(real, WM_CLOSE, 0, 0);
      for (int j = 0; j < 2000 && FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app"); ++j)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  // The class name here and the window title below must be the pair searched for above, as that is
  // how a running tray is recognised. The default window procedure will do, since the window only
  // has to exist.
  wc.lpszClassName = L"lumetra.tray.msgclass";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND tray =
      CreateWindowExW(0, wc.lpszClassName, L"lumetra.tray.app", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(tray, nullptr);
  {
    CCommandLine line(L"-no_scrobbler");
    RecordingApp app;
    RecordingGui gui;
    lumetra::ExecuteCommandLine(line, &app, &gui);
    // An empty record means that the window was found and no restart was logged.
    EXPECT_TRUE(app.calls.empty()) << "the tray program runs already";
  }
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(tray);
  UnregisterClassW(wc.lpszClassName, nullptr);
}

TEST_F(CommandLineTest, ForwardedLineCannotRedirectUploadsOrResetTheAccount) {
  CCommandLine line(L"-upload_url http://127.0.0.1/elsewhere -reset_account -no_tray_app -no_scrobbler -play /a.mp3");
  RecordingApp app;
  RecordingGui gui;
  // The final true marks the line as forwarded; the calls without it, as in
  // ExecutePostsCommandsInOrder, do carry out -upload_url and -reset_account.
  lumetra::ExecuteCommandLine(line, &app, &gui, true);
  for (const auto& call : app.calls) EXPECT_EQ(call.find(L"SetURL"), std::wstring::npos) << "forwarded -upload_url";
  // Only the two restricted switches are dropped: ResetAccount is missing, while -play from the
  // same line is still posted and the launch announced.
  EXPECT_EQ(gui.posted,
            (std::vector<std::wstring>{L"AddAndPlay /a.mp3 keep", L"SkinEvent fire.event=OnJukeboxLaunched"}));
}

}  // namespace
