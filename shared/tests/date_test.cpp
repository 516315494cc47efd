// lumetra::date: the millisecond conversions and the forms of the current-time texts.
#include "shared/lumetra.date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace date_test {

using namespace lumetra::date;

// Narrows one character at a time, which is enough for the ASCII texts in these tests; it lets
// gtest print a failed comparison as readable text.
std::string N(const std::wstring& s) { return std::string(s.begin(), s.end()); }

TEST(Date, IntegerConversions) {
  struct Row {
    const char* label;
    int msec, sec, min;
    const char* pretty;
  } rows[] = {
      {"zero", 0, 0, 0, "00:00"},
      {"just under a second", 999, 0, 0, "00:00"},
      {"one second", 1000, 1, 0, "00:01"},
      {"just under two seconds", 1999, 1, 0, "00:01"},
      {"just under a minute", 59999, 59, 0, "00:59"},
      {"one minute five", 65000, 65, 1, "01:05"},
      {"just under two minutes", 119999, 119, 1, "01:59"},
      {"two minutes", 120000, 120, 2, "02:00"},
      {"ten minutes", 600000, 600, 10, "10:00"},
      {"minutes past the hour", 3725000, 3725, 62, "62:05"},
      {"negative", -5000, -4, 0, "00:-4"},
  };
  // The one table drives three functions, so a row must agree with itself: 3725000 ms is 3725 s,
  // which is 62 whole minutes and 5 s, and the text is "62:05" because minutes do not roll over
  // into hours.
  for (const Row& row : rows) {
    EXPECT_EQ(MsecToSec(row.msec), row.sec) << row.label;
    EXPECT_EQ(MsecToMin(row.msec), row.min) << row.label;
    EXPECT_EQ(N(MsecToPrettyTime(row.msec)), row.pretty) << row.label;
  }
}

TEST(Date, DoubleAndReverseConversions) {
  // The double form keeps the fraction, and its expected values include half a millisecond: (1500
  // + 0.5) / 1000 is 1.5005, and zero gives 0.0005.
  EXPECT_DOUBLE_EQ(MsecToSec(1500.0), 1.5005);
  EXPECT_DOUBLE_EQ(MsecToSec(0.0), 0.0005);
  EXPECT_EQ(SecToMsec(0), 0);
  EXPECT_EQ(SecToMsec(65), 65000);
  // 2147483 is the last whole second whose milliseconds fit a 32-bit int; one more would need
  // 2147484000, past the limit of 2147483647.
  EXPECT_EQ(SecToMsec(2147483), 2147483000);
}

TEST(Date, CurrentTimeTexts) {
  // The patterns check the form and not the value: [0-3][0-9] would let day 39 through. The day
  // must be two digits, and [0-6][0-9] leaves room for a leap second.
  const std::wregex asctime(
      L"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      L"[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  const std::wregex http(
      L"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
      L"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT");
  EXPECT_TRUE(std::regex_match(GetDateAndTime(), asctime)) << N(GetDateAndTime());
  EXPECT_TRUE(std::regex_match(GetLastModifiedTime(), http)) << N(GetLastModifiedTime());
  EXPECT_TRUE(std::regex_match(GetDotDate(), std::wregex(L"[01][0-9]\\.[0-3][0-9]\\.[0-9]{4}"))) << N(GetDotDate());
}

TEST(Date, CurrentTimeIsUtcWhereItShouldBe) {
  // Taken twice around the texts, so a change of second or day in between is seen and retried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::time_t before = std::time(nullptr);
    int64_t epoch = GetEpochSecs();
    std::wstring dot = GetDotDate(), http = GetLastModifiedTime();
    std::time_t after = std::time(nullptr);
    if (before != after) continue;
    EXPECT_EQ(epoch, static_cast<int64_t>(before));
    // gmtime returns a pointer to storage that later calls may overwrite, so the result is copied.
    std::tm utc = *std::gmtime(&before);
    wchar_t expectDot[32], expectHttp[64];
    std::wcsftime(expectDot, 32, L"%m.%d.%Y", &utc);
    std::wcsftime(expectHttp, 64, L"%a, %d %b %Y %H:%M:%S GMT", &utc);
    EXPECT_EQ(N(dot), N(expectDot));
    EXPECT_EQ(N(http), N(expectHttp));
    // One attempt within a single second settles the test; the failure below is reached when three
    // in a row straddled a change of second.
    return;
  }
  FAIL() << "the clock moved on every attempt";
}

}  // namespace date_test
