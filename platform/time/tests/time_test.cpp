// Contract of the time facility: 64-bit conversions and Windows' asctime form.
#include <win/time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(TimeFacility, GmtimeAndAsctimeOfKnownMoments) {
  struct Row {
    const char* label;
    __time64_t time;
    const wchar_t* text;
  } rows[] = {
      {"epoch", 0, L"Thu Jan 01 00:00:00 1970\n"},
      {"single-digit day", 1268143507, L"Tue Mar 09 14:05:07 2010\n"},
      {"after 2038", 4102444800LL, L"Fri Jan 01 00:00:00 2100\n"},
  };
  for (const Row& row : rows) {
    struct tm utc;
    ASSERT_EQ(_gmtime64_s(&utc, &row.time), 0) << row.label;
    wchar_t buffer[64];
    ASSERT_EQ(_wasctime_s(buffer, 64, &utc), 0) << row.label;
    EXPECT_EQ(std::wstring(buffer), row.text) << row.label;
  }
}

TEST(TimeFacility, RefusedArguments) {
  struct tm out;
  __time64_t negative = -1, late = 32535216000LL, now = _time64(nullptr);
  EXPECT_EQ(_gmtime64_s(&out, &negative), EINVAL);
  EXPECT_EQ(out.tm_year, -1);
  EXPECT_EQ(_localtime64_s(&out, &late), EINVAL);
  EXPECT_EQ(_localtime64_s(nullptr, &now), EINVAL);
  EXPECT_EQ(_localtime64_s(&out, nullptr), EINVAL);
  ASSERT_EQ(_localtime64_s(&out, &now), 0);
  wchar_t small[10];
  EXPECT_EQ(_wasctime_s(small, 10, &out), ERANGE);
  EXPECT_EQ(small[0], L'\0');
  out.tm_mon = 12;
  wchar_t buffer[64];
  EXPECT_EQ(_wasctime_s(buffer, 64, &out), EINVAL);
}

TEST(TimeFacility, TimeStoresThroughThePointer) {
  __time64_t stored = 0;
  __time64_t returned = _time64(&stored);
  EXPECT_EQ(stored, returned);
  EXPECT_GT(returned, 1600000000LL);
}

}  // namespace
