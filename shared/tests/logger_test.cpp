// Tests of lumetra::logger: the line-collecting stream, unbound loggers, binding to log files
// through a properties file (in child processes, since log4cxx is configured once per process)
// and the wrap-around file appender.

#include "shared/IApp.h"
#include "shared/WrapAroundFileAppender.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.win32.h"

#include "testing/DebugOutput.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>
#include <log4cxx/helpers/class.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using lumetra::logger::CLogger;
using lumetra::logger::CLogStream;
using lumetra::testing::ReadFile;
using lumetra::testing::RecordingLogger;
using lumetra::testing::RunInChild;
using lumetra::testing::WriteFile;

namespace {

// What reaches the debugger output.
using lumetra::testing::ClearDebugOutput;
using lumetra::testing::DebugOutput;

// An application object that only knows where the logging files are.
class FakeApp : public lumetra::testing::RecordingApp {
public:
  FakeApp(const std::wstring& config, const std::wstring& folder) {
    SetAppDataFile(L"logging.configfile", config);
    SetAppPath(L"loggingpath", folder);
  }
};

std::wstring Wide(const std::string& s) { return lumetra::str::ConvertA2W(s, CP_UTF8); }

// A properties file with the redirected appender "LUMETRAfile" and the fixed one "applog".
std::string TwoAppenderConfig(const std::string& root) {
  // Both appenders hang on the one logger diag, and additivity is off so that no appender of the
  // root logger gets its events as well. The text ends in a line feed, which lets FloodedLog
  // append one more property.
  return "log4j.logger.diag=DEBUG, LUMETRAfile, applog\n"
         "log4j.additivity.diag=false\n"
         "log4j.appender.LUMETRAfile=WrapAroundFileAppender\n"
         "log4j.appender.LUMETRAfile.File=" +
         root +
         "/configured.log\n"
         "log4j.appender.LUMETRAfile.layout=org.apache.log4j.PatternLayout\n"
         "log4j.appender.LUMETRAfile.layout.ConversionPattern=%p %m%n\n"
         "log4j.appender.applog=org.apache.log4j.FileAppender\n"
         "log4j.appender.applog.File=" +
         root +
         "/applog.log\n"
         "log4j.appender.applog.layout=org.apache.log4j.PatternLayout\n"
         "log4j.appender.applog.layout.ConversionPattern=%p %m%n\n";
}

}  // namespace

// Each row feeds its pieces to a new stream and lists the messages the logger must have received.
// Pending text is sent by a piece that ends in a line feed, not by one that merely contains it:
// L"x\ny" sends nothing, and a following L"\n" sends "x\ny\n" as a single message.
TEST(LogStream, HandsOverWholeLines) {
  struct Row {
    const char* label;
    std::vector<std::wstring> pieces;  // "<endl>" stands for std::endl
    bool destroy;                      // let the stream go out of scope before checking
    std::vector<std::wstring> messages;
  } rows[] = {
      {"two pieces then endl", {L"a", L"b", L"<endl>"}, false, {L"ab\n"}},
      {"pending written at destruction", {L"abc"}, true, {L"abc\n"}},
      {"line feed inside stays pending", {L"x\ny"}, false, {}},
      {"line feed alone sends both lines", {L"x\ny", L"\n"}, false, {L"x\ny\n"}},
      {"empty piece does nothing", {L"a\n", L""}, false, {L"a\n"}},
      {"nothing pending, nothing at destruction", {L"a\n"}, true, {L"a\n"}},
  };
  for (const Row& r : rows) {
    RecordingLogger logger;
    {
      CLogStream stream(&logger);
      for (const std::wstring& piece : r.pieces) {
        if (piece == L"<endl>")
          stream << std::endl;
        else
          stream << piece;
      }
      // Has to be checked while the stream is alive: in the row that leaves "x\ny" pending, the
      // destructor would hand it over and the expected empty list would no longer hold.
      if (!r.destroy) {
        EXPECT_EQ(logger.Lines(), r.messages) << r.label;
      }
    }
    if (r.destroy) {
      EXPECT_EQ(logger.Lines(), r.messages) << r.label;
    }
  }
}

TEST(LogStream, ValuesLevelsAndManipulators) {
  RecordingLogger logger;
  CLogStream stream(&logger);
  // Level returns the stream, so the level is chosen in the same expression and holds for the line
  // that std::endl completes. The double 12.34567 comes out with six significant digits.
  stream.Level(CLogger::LOG_WARN) << L"n=" << 42 << L" " << static_cast<int64_t>(-7) << L" " << 12.34567 << L" " << 2u
                                  << std::endl;
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0], L"n=42 -7 12.3457 2\n") << "doubles through ToStr";
  EXPECT_EQ(logger.Levels()[0], CLogger::LOG_WARN);

  std::wostringstream ws;
  ws << L"from stream";
  // std::flush must not send the pending text: if it did, "from stream" would arrive as a message
  // of its own and the line feed as another.
  stream << ws << std::flush << L"\n";
  ASSERT_EQ(logger.Lines().size(), 2u);
  EXPECT_EQ(logger.Lines()[1], L"from stream\n") << "other manipulators add nothing";

  CLogStream detached(nullptr);
  detached << L"dropped" << std::endl;  // no logger: nothing happens, nothing breaks
}

TEST(Logger, UnboundGoesToDebuggerOutput) {
  ClearDebugOutput();
  CLogger logger;
  logger.Log(std::wstring(L"wide line\n"), CLogger::LOG_INFO);
  logger.Log(std::string("narrow line\n"), CLogger::LOG_INFO);
  ASSERT_EQ(DebugOutput().size(), 2u);
  EXPECT_EQ(DebugOutput()[0], L"wide line\n") << "line feed kept";
  EXPECT_EQ(DebugOutput()[1], L"narrow line\n");
}

TEST(Logger, ScopeTrace) {
  // A trace writes its first text when constructed and its second when destroyed, so the braces
  // set the order. The flag true adds the elapsed time between the two, giving three entries;
  // false gives two.
  ClearDebugOutput();
  { lumetra::logger::CScopeTrace trace(L"enter", L"leave", true); }
  { lumetra::logger::CScopeTrace trace(L"in", L"out", false); }
  ASSERT_EQ(DebugOutput().size(), 5u);
  EXPECT_EQ(DebugOutput()[0], L"enter");
  EXPECT_NE(DebugOutput()[1].find(L" secs elapsed."), std::wstring::npos);
  EXPECT_EQ(DebugOutput()[2], L"leave");
  EXPECT_EQ(DebugOutput()[3], L"in");
  EXPECT_EQ(DebugOutput()[4], L"out");
}

// Fixture for tests that need a folder of their own. Loggers are bound by name in a child process,
// and the parent learns what was logged by reading the files once the child has ended.
class LoggerFileTest : public lumetra::testing::SandboxTest {
protected:
  // The diagnostic log of a child that logs a start-up line, then what flood logs, to a log of
  // at most maxFileSize bytes.
  std::string FloodedLog(int maxFileSize, const std::function<void(CLogger&)>& flood) {
    const std::string root = sandbox_.Root();
    WriteFile(root + "/test.cfg",
              TwoAppenderConfig(root) + "log4j.appender.LUMETRAfile.MaxFileSize=" + std::to_string(maxFileSize) + "\n");
    // EXPECT and not ASSERT: the googletest ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_EQ(RunInChild([&]() {
                FakeApp app(Wide(root + "/test.cfg"), Wide(root + "/logging"));
                SetApp(&app);
                CLogger logger;
                logger.SetLogName(L"diag");
                logger.Log(std::wstring(L"start-up line\n"), CLogger::LOG_INFO);
                flood(logger);
                return 0;
              }),
              0);
    const std::string program = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExeName());
    return ReadFile(root + "/logging/" + program + ".diag.log");
  }
};

// Splits at line feeds and drops them. A final feed starts no further line: "a\nb\n" gives "a" and
// "b", an empty text gives nothing, and an empty line in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < text.size(); at = next + 1) {
    next = text.find('\n', at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
  }
  return lines;
}

TEST_F(LoggerFileTest, RedirectsProductAppendersAndKeepsPreviousRun) {
  const std::string root = sandbox_.Root();
  WriteFile(root + "/test.cfg", TwoAppenderConfig(root));
  const std::string program = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExeName());
  const std::string current = root + "/logging/" + program + ".diag.log";
  const std::string previous = root + "/logging/" + program + ".prev.diag.log";

  // Every call is a new process and so a new run of the program to the logger, which is what makes
  // the second call move the first log to the .prev. name.
  auto run = [&](const wchar_t* message) {
    return RunInChild([&]() {
      FakeApp app(Wide(root + "/test.cfg"), Wide(root + "/logging"));
      SetApp(&app);
      CLogger logger;
      logger.SetLogName(L"diag");
      logger.Log(std::wstring(message) + L"\n", CLogger::LOG_INFO);
      // Without its line feed this message would be empty, so a blank is written: with the pattern
      // %p %m%n the line is WARN, the pattern's blank, the message's blank and a line feed.
      logger.Log(std::wstring(L"\n"), CLogger::LOG_WARN);
      // A level value of 9 must produce no line; the comparison of the whole file below would show
      // any trace of it.
      logger.Log(std::wstring(L"hidden"), static_cast<CLogger::eLogLevel>(9));
      return 0;
    });
  };
  ASSERT_EQ(run(L"first run"), 0);
  EXPECT_EQ(ReadFile(current), "INFO first run\nWARN  \n") << "final line feed dropped; a bare one is a blank";
  EXPECT_NE(ReadFile(root + "/applog.log").find("INFO first run"), std::string::npos) << "applog keeps its file";
  EXPECT_EQ(ReadFile(root + "/configured.log"), "") << "LUMETRAfile was moved away from its configured file";

  ASSERT_EQ(run(L"second run"), 0);
  EXPECT_NE(ReadFile(previous).find("first run"), std::string::npos) << "previous run kept under .prev.";
  EXPECT_NE(ReadFile(current).find("second run"), std::string::npos);
}

TEST_F(LoggerFileTest, WithoutApplicationUsesCurrentDirectory) {
  const std::string root = sandbox_.Root();
  // With no SetApp call nothing names a configuration file, so the logger takes logging.cfg from
  // the current directory and writes diag.log there, without the program name in front.
  WriteFile(root + "/logging.cfg", TwoAppenderConfig(root));
  ASSERT_EQ(RunInChild([&]() {
              std::filesystem::current_path(root);
              CLogger logger;
              logger.SetLogName(L"diag");
              logger.Log(std::wstring(L"here"), CLogger::LOG_ERROR);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadFile(root + "/diag.log"), "ERROR here\n");
}

TEST_F(LoggerFileTest, DeliveredConfigurationWritesProgramLogs) {
  // The logging.cfg delivered beside the programs: every product logger lands in its own file.
  const std::string config = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExePath()) + "logging.cfg";
  // Stops here if the delivered file is missing or empty, as the checks further down would
  // otherwise seem to blame the logger.
  ASSERT_FALSE(ReadFile(config).empty()) << "the build copies data/ beside the programs";
  const std::string root = sandbox_.Root();
  ASSERT_EQ(RunInChild([&]() {
              FakeApp app(Wide(config), Wide(root + "/logging"));
              SetApp(&app);
              CLogger diag, perf;
              diag.SetLogName(L"diag");
              perf.SetLogName(L"perf");
              diag.Log(std::wstring(L"diag line"), CLogger::LOG_DEBUG);
              perf.Log(std::wstring(L"perf line"), CLogger::LOG_INFO);
              return 0;
            }),
            0);
  const std::string program = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExeName());
  std::string diagText = ReadFile(root + "/logging/" + program + ".diag.log");
  std::string perfText = ReadFile(root + "/logging/" + program + ".perf.log");
  // The delivered pattern pads the level to five characters: DEBUG fills them, while INFO is
  // followed by one more blank before the dash.
  EXPECT_NE(diagText.find("DEBUG - diag line\n"), std::string::npos) << diagText;
  EXPECT_EQ(diagText.find("perf line"), std::string::npos);
  EXPECT_NE(perfText.find("INFO  - perf line\n"), std::string::npos) << perfText;
}

// Names beyond ASCII reach the log file in UTF-8, by either entry, also in a program that
// runs in the C locale (no LANG), as a service or a desktop session may start it; the bytes of
// a name that are no UTF-8 are written as U+FFFD.
TEST_F(LoggerFileTest, TextBeyondAsciiIsWrittenInUtf8WhateverTheLocale) {
  const std::string config = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExePath()) + "logging.cfg";
  const std::string root = sandbox_.Root();
  ASSERT_EQ(RunInChild([&]() {
              // Set before anything is logged. A conversion that went by the locale could not
              // represent these names and would typically put question marks in their place, which
              // the last check looks for.
              std::setlocale(LC_ALL, "C");
              FakeApp app(Wide(config), Wide(root + "/logging"));
              SetApp(&app);
              CLogger diag;
              diag.SetLogName(L"diag");
              diag.Log(std::wstring(L"playing /music/\u6771\u4eac\u306e\u591c.m4a"), CLogger::LOG_INFO);
              diag.Log(std::string("added /music/Caf\xC3\xA9 cr\xC3\xA8me.flac"), CLogger::LOG_INFO);
              // a name of bytes that are no UTF-8, as the file-name page reads it
              diag.Log(L"found /music/x" + std::wstring{static_cast<wchar_t>(0xDCFF), static_cast<wchar_t>(0xDCFE)} +
                           L"y.mp3",
                       CLogger::LOG_INFO);
              return 0;
            }),
            0);
  const std::string program = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExeName());
  const std::string text = ReadFile(root + "/logging/" + program + ".diag.log");
  EXPECT_NE(text.find("playing /music/\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C.m4a\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("added /music/Caf\xC3\xA9 cr\xC3\xA8me.flac\n"), std::string::npos) << text;
  EXPECT_NE(text.find("found /music/x\xEF\xBF\xBD\xEF\xBF\xBDy.mp3\n"), std::string::npos)
      << "each byte a replacement character, the log valid UTF-8: " << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
}

// A page that logs in a loop, or one enormous line, must leave what came before in the log:
// lines of one shape beyond their allowance become a count, and a line is cut to a bound.
TEST_F(LoggerFileTest, AFloodCannotWipeWhatCameBefore) {
  // A line such as "DEBUG page request 0 answered" takes at least 30 bytes with its line feed, so
  // 100000 of them are at least 3,000,000 bytes, fifteen times the 200000 allowed. Written in full
  // they would wrap the file over its start. They differ only in their number and so count as one
  // shape.
  const std::string text = FloodedLog(200000, [](CLogger& logger) {
    for (int i = 0; i < 100000; ++i)
      logger.Log(L"page request " + std::to_wstring(i) + L" answered\n", CLogger::LOG_DEBUG);
    logger.Log(std::wstring(8u << 20, L'z'), CLogger::LOG_INFO);
    logger.Log(std::wstring(L"last line\n"), CLogger::LOG_INFO);
  });
  EXPECT_NE(text.find("INFO start-up line\n"), std::string::npos) << "the flood wrapped the log over its start";
  EXPECT_NE(text.find("INFO last line\n"), std::string::npos);
  EXPECT_NE(text.find("page request 0 answered"), std::string::npos) << "the first lines of a flood are written";
  EXPECT_NE(text.find("more lines like \"page request # answered\" were left out"), std::string::npos) << text.size();
  EXPECT_NE(text.find("more characters left out]"), std::string::npos);
  size_t longest = 0;
  for (const std::string& line : Lines(text)) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 9000u) << "a line is bounded";
  EXPECT_LT(text.size(), 200000u) << "the log never came near its size limit";
}

// A flood whose lines differ in their letters (a page logging what it reads, a fault naming
// what it failed on) has more shapes than the gate tracks: the lines past them are held back
// too, and every line of the flood is either in the log or in a count of those left out.
TEST_F(LoggerFileTest, AFloodOfEverChangingLinesIsHeldBackAndCounted) {
  constexpr int kFlood = 100000;
  // Each line takes 70 bytes: 6 for the level and its blank, 9 for "page says", 54 for six blanks
  // and words, and the line feed. The flood is thus 7,000,000 bytes against a limit of 2,000,000.
  const std::string text = FloodedLog(2000000, [](CLogger& logger) {
    std::mt19937 random(58);
    std::uniform_int_distribution<int> letter(0, 25);
    for (int i = 0; i < kFlood; ++i) {
      std::wstring line = L"page says";
      // The variation has to be in letters, since lines that differ only in numbers share one
      // shape.
      for (int word = 0; word < 6; ++word) {
        line += L' ';
        for (int k = 0; k < 8; ++k) line += static_cast<wchar_t>(L'a' + letter(random));
      }
      logger.Log(line + L"\n", CLogger::LOG_DEBUG);
    }
  });
  EXPECT_EQ(text.rfind("INFO start-up line\n", 0), 0u) << "the flood wrapped the log over its start";
  long long written = 0, heldBack = 0;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("DEBUG page says ", 0) == 0) ++written;
    // Picks the lines that carry a count. The number stands behind the five characters "WARN ",
    // and stoll stops at the first character that is no digit: "WARN 120 more lines" adds 120.
    if (line.rfind("WARN ", 0) == 0 && line.find(" more lines") != std::string::npos)
      heldBack += std::stoll(line.substr(5));
  }
  EXPECT_GT(written, 0) << "the first lines of a flood are written";
  // A quarter of the flood is 25000 lines or 1,750,000 bytes, still below the size limit. The sum
  // checked below depends on that, because a log that had wrapped would have lost lines and
  // counts.
  EXPECT_LT(written, kFlood / 4) << text.size();
  EXPECT_NE(text.find("more lines of other kinds were left out of the last 10 seconds."), std::string::npos);
  EXPECT_EQ(written + heldBack, kFlood) << "each line held back is counted";
}

// A file's name, or any text from outside, written into a log line cannot end that line and
// start one of its own: line breaks and other control characters come out as escapes, in the
// log file and in the debugger output of a logger that has no file.
TEST_F(LoggerFileTest, ANewlineInAPathStaysOnItsLogLine) {
  struct Row {
    const char* label;
    std::wstring path;
    std::string written;
  };
  // The next-line row splits its literal because a hexadecimal escape takes in every hex digit
  // that follows: in one piece, the f would become part of the character. In the other rows a
  // character that is no hex digit ends the escape.
  const Row rows[] = {
      {"line feed", L"/music/a\nERROR forged line.mp3", "/music/a\\nERROR forged line.mp3"},
      {"carriage return", L"/music/b\rWARN forged.mp3", "/music/b\\rWARN forged.mp3"},
      {"two line feeds", L"/music/c\n\nINFO forged.mp3", "/music/c\\n\\nINFO forged.mp3"},
      {"terminal escape", L"/music/\x1b[2Jd.mp3", "/music/\\x1b[2Jd.mp3"},
      {"next line",
       L"/music/e\x85"
       L"f.mp3",
       "/music/e\\x85f.mp3"},
      {"line separator", L"/music/g\x2028h.mp3", "/music/g\\u2028h.mp3"},
      {"tab and backslash stay", L"/music/i\tj\\k.mp3", "/music/i\tj\\k.mp3"},
  };
  const std::string root = sandbox_.Root();
  WriteFile(root + "/test.cfg", TwoAppenderConfig(root));
  ASSERT_EQ(RunInChild([&]() {
              FakeApp app(Wide(root + "/test.cfg"), Wide(root + "/logging"));
              SetApp(&app);
              CLogger logger;
              logger.SetLogName(L"diag");
              // A temporary stream for each row, at its default level, which the expected DEBUG
              // below relies on. Only the last piece ends in a line feed, so each row is one
              // message.
              for (const Row& row : rows) CLogStream(&logger) << L"added " << row.path << L" to the library\n";
              return 0;
            }),
            0);
  const std::string program = lumetra::str::ConvertW2UTF8(lumetra::win32::GetExeName());
  const std::vector<std::string> lines = Lines(ReadFile(root + "/logging/" + program + ".diag.log"));
  // Comes ahead of the loop, which indexes the lines by row number. A line break let through would
  // push the later rows out of step and also raise the count tested afterwards.
  ASSERT_GE(lines.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(lines[i], "DEBUG added " + rows[i].written + " to the library") << rows[i].label;
  EXPECT_EQ(lines.size(), std::size(rows)) << "one line each";

  // The second half runs in the test process with a logger that was never given a name. The
  // debugger output keeps the closing line feed of a message, while line breaks inside the path
  // are escaped as in the file.
  ClearDebugOutput();
  CLogger unbound;
  for (const Row& row : rows) unbound.Log(L"added " + row.path + L"\n", CLogger::LOG_INFO);
  const std::vector<std::wstring> output = DebugOutput();
  ASSERT_EQ(output.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(output[i], L"added " + Wide(rows[i].written) + L"\n") << rows[i].label;
}

TEST_F(LoggerFileTest, WrapAroundAtMaximumSize) {
  const std::string file = sandbox_.Path("wrap.log");
  log4cxx::LayoutPtr layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n"));
  auto appender = std::make_shared<log4cxx::WrapAroundFileAppender>(layout, file, false);
  appender->setOption(LOG4CXX_STR("MaxFileSize"), LOG4CXX_STR("1000"));
  EXPECT_EQ(appender->getMaximumFileSize(), 1000);
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("wraptest");
  logger->setAdditivity(false);
  logger->addAppender(appender);
  size_t largest = 0;
  // 100 messages of 49 bytes are 4900 bytes, enough to pass the limit of 1000 several times.
  // Twenty messages make 980 bytes and the 21st takes the file to 1029, between the two bounds
  // tested below.
  for (int i = 0; i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "message %03d %s", i, std::string(36, 'x').c_str());  // 48 bytes + LF
    logger->info(line);
    // Measured after every message, because the final size alone would not show a file that had
    // grown too large in between.
    largest = std::max(largest, ReadFile(file).size());
  }
  // log4cxx keeps the named logger after the test, so the appender is detached before it is closed
  // and no later message can reach it.
  logger->removeAppender(appender);
  appender->close();
  std::string text = ReadFile(file);
  EXPECT_LE(largest, 1000u + 49u) << "never much more than the limit plus one message";
  EXPECT_GE(largest, 1000u) << "the message that crosses the limit is written whole";
  EXPECT_NE(text.find("message 099"), std::string::npos) << "newest text is in the file";
  EXPECT_EQ(text.find("message 000"), std::string::npos) << "oldest text was overwritten";
}

// Each row sets one option on a new appender whose limit is still the default, 10485760 bytes or
// 10 * 1024 * 1024. KB and MB count in steps of 1024, so 2KB is 2048; a value that is no size ends
// up as the default plus one.
TEST(WrapAroundFileAppender, SizeOptions) {
  struct Row {
    const char* label;
    const char* option;
    const char* value;
    long expected;
  } rows[] = {
      {"kilobytes", "maxfilesize", "2KB", 2048},
      {"other spelling and case", "MaximumFileSize", "3MB", 3L * 1024 * 1024},
      {"plain bytes", "MAXFILESIZE", "1000", 1000},
      {"unparsable adds one byte", "maxfilesize", "lots", 10485760L + 1},
  };
  for (const Row& r : rows) {
    log4cxx::WrapAroundFileAppender appender;
    EXPECT_EQ(appender.getMaximumFileSize(), 10485760L) << r.label;
    appender.setOption(r.option, r.value);
    EXPECT_EQ(appender.getMaximumFileSize(), r.expected) << r.label;
  }
}

TEST(WrapAroundFileAppender, RegisteredByName) {
  // A properties file names the appender by this bare name, without a package in front. forName
  // throws for an unknown class, so the test fails if the name is not registered.
  const log4cxx::helpers::Class& clazz = log4cxx::helpers::Class::forName(LOG4CXX_STR("WrapAroundFileAppender"));
  EXPECT_EQ(clazz.getName(), "WrapAroundFileAppender");
}
