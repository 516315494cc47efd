// Tests of the system information record in the env log, over fixed machine facts.

#include "jukebox/app/tests/TestApp.h"

#include "jukebox/app/SysInfo.h"

#include <gtest/gtest.h>

namespace lumetra::testing::app {
namespace {

// The record's lines, without the log layout in front of each.
std::vector<std::string> RecordLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(log, "\n")) {
    // Only the first " - " ends the layout, so one inside the message itself survives. A line
    // without the separator is kept whole.
    size_t at = line.find(" - ");
    lines.push_back(at == std::string::npos ? line : line.substr(at + 3));
  }
  return lines;
}

// Compares whole lines, so the trailing spaces that pad a heading such as "Hardware Info" must
// match too.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A line that is not there gives lines.size(), one past the last valid index; the suite checks
// below depend on that.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(SystemInformation, RecordInTheEnvLog) {
  Sandbox sandbox;
  // The processor count, AMD64 and platform ID expected below are not set in this test, so they
  // rest on the values FixedMachineFacts starts with.
  FixedMachineFacts facts;
  facts.version.major = 6;
  facts.version.minor = 1;
  facts.version.build = 7601;
  facts.version.servicePackMajor = 1;
  // The mask comes to 0x0114: three bits set, so three Suite lines are expected.
  facts.version.suiteMask = 0x0010 | 0x0004 | 0x0100;  // terminal, back office, single-user remote desktop
  facts.version.productType = 1;
  facts.metrics[SM_CMONITORS] = 2;
  facts.metrics[SM_CMOUSEBUTTONS] = 5;
  facts.metrics[SM_MOUSEPRESENT] = 1;
  facts.metrics[SM_CLEANBOOT] = 1;
  // Must be in place before Initialize, after which the record is read from the log. Declared
  // after facts and before app, it ends after app and before the facts it points to.
  MachineFactsScope scope(&facts);
  ShutdownApp app;
  app.Initialize();
  std::vector<std::string> lines = RecordLines(ReadLog(app, "env"));

  const char* const expected[] = {
      "Application Info          ",
      "Company Name..............Lumetra",
      "Product Name..............Didivuv",
      "App Name..................Lumetra Didivuv",
      "App Version...............2.1.2370.0000",
      "Hardware Info             ",
      "Processor Architecture....PROCESSOR_ARCHITECTURE_AMD64",
      "Number of Processors......4",
      "OS Info                   ",
      "Windows Version...........6.1.7601",
      "Service Pack..............1.0",
      "Platform ID...............2",
      "Product Type..............The operating system is Windows Vista, Windows XP Professional, Windows XP Home "
      "Edition, or Windows 2000 Professional",
      "OS Metrics Info           ",
      "Boot......................Fail-safe boot",
      "Number of Monitors........2",
      "Number of Mouse Buttons...5",
      "DBCS Enabled..............false",
      "Mouse Present.............true",
      "Tablet PC.................false",
  };
  // Checks presence only; the order of these lines is not tested.
  for (const char* line : expected) EXPECT_TRUE(Has(lines, line)) << line;

  // suite lines in the record's own order, whatever the bits' order
  size_t backOffice = IndexOf(lines, "Suite:....................Microsoft BackOffice components are installed");
  size_t remote = IndexOf(lines,
                          "Suite:....................Remote Desktop is supported, but only one interactive "
                          "session is supported");
  size_t terminal = IndexOf(lines, "Suite:....................Terminal Services is installed");
  // The three comparisons also catch a missing line: its index would be lines.size(), which cannot
  // be less than any other index here.
  EXPECT_LT(backOffice, remote);
  EXPECT_LT(remote, terminal);
  EXPECT_LT(terminal, lines.size());
  // rfind with position 0 is a prefix test. The exact count rules out a repeated suite line or one
  // for a bit that is not set.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Suite:", 0) == 0; }),
            3);

  // For these lines only the label is checked, not the value after it.
  const char* const labels[] = {"Tick Count................", "Current Time (UTC)........",
                                "Current Time (Local)......", "Time Zone Information.....",
                                "Time Zone Bias............", "Time Zone Standard Name...",
                                "Time Zone Daylight Date...", "Time Zone Daylight Bias..."};
  for (const char* label : labels) {
    // Checks the test's own table: "Tick Count" has 10 characters and takes 16 dots to reach 26.
    EXPECT_EQ(std::string(label).size(), 26u) << label;
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(label, 0) == 0; }),
              lines.end())
        << label;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "=========================="), 5);
  // Four dots in a row pick out the label lines; headings and separators have none. Index 25 is
  // the last column of the label, so the value starts at index 26.
  for (const std::string& line : lines)
    if (line.find("....") != std::string::npos && line.rfind("Suite:", 0) != 0 && line.rfind("Product Type", 0) != 0) {
      EXPECT_NE(line[25], ' ') << "label of 26 characters: " << line;
    }
}

TEST(SystemInformation, ArchitectureNames) {
  struct Row {
    WORD arch;
    const wchar_t* name;
  };
  // 0xFFFF has a name of its own and is not the fallback; 5 and 12 are real architecture codes
  // that do fall back.
  const Row rows[] = {
      {0, L"PROCESSOR_ARCHITECTURE_INTEL"}, {6, L"PROCESSOR_ARCHITECTURE_IA64"},
      {9, L"PROCESSOR_ARCHITECTURE_AMD64"}, {0xFFFF, L"PROCESSOR_ARCHITECTURE_UNKNOWN"},
      {5, L"**something else**"},           {12, L"**something else**"},
  };
  for (const Row& row : rows) EXPECT_EQ(lumetra::app::ArchitectureName(row.arch), row.name) << row.arch;
}

TEST(SystemInformation, UnlistedArchitectureInTheRecord) {
  Sandbox sandbox;
  FixedMachineFacts facts;
  // ARM64 is code 12, one of the fallback rows above. Here the fallback text has to reach the log
  // as an ordinary record line.
  facts.arch = PROCESSOR_ARCHITECTURE_ARM64;
  MachineFactsScope scope(&facts);
  ShutdownApp app;
  app.Initialize();
  EXPECT_TRUE(Has(RecordLines(ReadLog(app, "env")), "Processor Architecture....**something else**"));
}

TEST(SystemInformation, TimeFormat) {
  struct Row {
    SYSTEMTIME time;
    const wchar_t* text;
  };
  // SYSTEMTIME holds year, month, weekday, day, then the time, so {2010, 3, 2, 9, ...} is Tuesday
  // the 9th. The weekday is taken from its field, not worked out from the date: 1999-12-31 was a
  // Friday but reads "Sun" for 0, and 7, outside 0 to 6, gives "XXX". Numbers are not padded with
  // zeros.
  const Row rows[] = {
      {{2010, 3, 2, 9, 14, 5, 7, 250}, L"Tue 2010-3-9 14:5:7,250"},
      {{1999, 12, 0, 31, 0, 0, 0, 0}, L"Sun 1999-12-31 0:0:0,0"},
      {{2024, 1, 6, 13, 23, 59, 59, 999}, L"Sat 2024-1-13 23:59:59,999"},
      {{2024, 1, 7, 13, 1, 2, 3, 4}, L"XXX 2024-1-13 1:2:3,4"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, L"Sun 0-0-0 0:0:0,0"},
  };
  for (const Row& row : rows) EXPECT_EQ(lumetra::app::SystemTimeText(row.time), row.text) << Narrow(row.text);
}

}  // namespace
}  // namespace lumetra::testing::app
