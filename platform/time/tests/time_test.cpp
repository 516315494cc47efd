// Contract of the time facility: 64-bit conversions and Windows' asctime form, the calendar
// clocks and time zones, the tick counts and performance counter.
#include <win/lumetra_test_hooks.h>
#include <win/process.h>
#include <win/thread.h>
#include <win/time.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

// Each row runs through both calls, so the text also checks the fields in between. The last
// moment, 4102444800, does not fit a signed 32-bit time.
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
  // The late value is one second past the last one Convert accepts.
  __time64_t negative = -1, late = 32535216000LL, now = _time64(nullptr);
  EXPECT_EQ(_gmtime64_s(&out, &negative), EINVAL);
  // The -1 comes from the 0xFF fill, which happens before the negative time is refused.
  EXPECT_EQ(out.tm_year, -1);
  EXPECT_EQ(_localtime64_s(&out, &late), EINVAL);
  EXPECT_EQ(_localtime64_s(nullptr, &now), EINVAL);
  EXPECT_EQ(_localtime64_s(&out, nullptr), EINVAL);
  // Refills out with valid fields, so the two refusals below come from the buffer size and the
  // month alone.
  ASSERT_EQ(_localtime64_s(&out, &now), 0);
  wchar_t small[10];
  EXPECT_EQ(_wasctime_s(small, 10, &out), ERANGE);
  EXPECT_EQ(small[0], L'\0');
  // Months count from 0, so 12 is the first value past December.
  out.tm_mon = 12;
  wchar_t buffer[64];
  EXPECT_EQ(_wasctime_s(buffer, 64, &out), EINVAL);
}

TEST(TimeFacility, TimeStoresThroughThePointer) {
  __time64_t stored = 0;
  __time64_t returned = _time64(&stored);
  EXPECT_EQ(stored, returned);
  // 1600000000 falls in September 2020, so this catches a zero or badly truncated time, given a
  // machine clock set later than that.
  EXPECT_GT(returned, 1600000000LL);
}

// Sets TZ for the scope.
class Zone {
public:
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    // Remembers whether TZ existed at all, because an unset TZ and an empty one must be restored
    // differently.
    m_had = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    // localtime_r need not reread TZ by itself, so the change is applied here and again after the
    // restore.
    tzset();
  }
  ~Zone() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool m_had = false;
  std::string m_old;
};

TEST(SystemClock, TimeZones) {
  {
    Zone zone("UTC0");
    TIME_ZONE_INFORMATION info;
    EXPECT_EQ(GetTimeZoneInformation(&info), static_cast<DWORD>(TIME_ZONE_ID_UNKNOWN));
    EXPECT_EQ(info.Bias, 0);
    // With no daylight time the query returns before filling the change dates, so they keep the
    // zeros it started with.
    EXPECT_EQ(info.DaylightDate.wMonth, 0);
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // The two clocks are read one after the other. If the hour turns in between, the first reading
    // was at minute 59.
    EXPECT_TRUE(utc.wHour == local.wHour || utc.wMinute == 59) << "the same clock, unless the hour turned between";
  }
  {
    // POSIX offsets count westward, so CET-1 is one hour east of UTC. Daylight time starts on the
    // last Sunday of March at the default 02:00 and ends on the last Sunday of October at 03:00.
    Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    TIME_ZONE_INFORMATION info;
    DWORD id = GetTimeZoneInformation(&info);
    // Which of the two it is depends on the day the test runs.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    // Bias is what must be added to local time to get UTC: an offset of 3600 seconds gives -60
    // minutes. Daylight time adds another 3600, hence the same value for DaylightBias.
    EXPECT_EQ(info.Bias, -60);
    EXPECT_EQ(info.DaylightBias, -60);
    EXPECT_EQ(std::wstring(info.StandardName), L"CET");
    EXPECT_EQ(std::wstring(info.DaylightName), L"CEST");
    struct Row {
      const char* label;
      SYSTEMTIME date;
      WORD month, weekday, week, hour;
    };
    // Week 5 means the last one of the month. The hours are read on the clock just before the
    // change: 01:59 rounds up to 2 in March, 02:59 to 3 in October.
    const Row rows[] = {{"to daylight", info.DaylightDate, 3, 0, 5, 2},
                        {"to standard", info.StandardDate, 10, 0, 5, 3}};
    for (const Row& row : rows) {
      EXPECT_EQ(row.date.wMonth, row.month) << row.label;
      EXPECT_EQ(row.date.wDayOfWeek, row.weekday) << row.label;
      EXPECT_EQ(row.date.wDay, row.week) << row.label;
      EXPECT_EQ(row.date.wHour, row.hour) << row.label;
      EXPECT_EQ(row.date.wMinute, 0) << row.label;
    }
  }
}

TEST(SystemClock, SystemTimeFields) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  std::time_t t = std::time(nullptr);
  struct tm utc;
  gmtime_r(&t, &utc);
  EXPECT_EQ(now.wYear, utc.tm_year + 1900);
  EXPECT_LT(now.wDayOfWeek, 7);
  EXPECT_LT(now.wMilliseconds, 1000);
}

TEST(Clock, CountersAreMonotonicAndIdsAreSet) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  ULONGLONG t0 = GetTickCount64();
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  // The counter runs in nanoseconds, so 20 ms is 20,000,000 counts.
  EXPECT_GE(b.QuadPart - a.QuadPart, 20 * 1000000LL);
  EXPECT_GE(GetTickCount64() - t0, 19u);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  DWORD main = GetCurrentThreadId();
  // Starts out equal to main, so the final check fails unless the thread stored a different id.
  // The join makes the read safe from a race.
  DWORD other = main;
  std::thread t([&] { other = GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(main, other);
}

// The tick count is the timers' clock: a test that moves that clock moves the ticks by as much,
// and while it stands frozen the ticks stand too; the performance counter keeps real time.
TEST(Clock, TheTickCountFollowsTheTimerClock) {
  LumetraTimerClockFreeze(TRUE);
  // Read after the freeze, so the comparisons below can demand exact equality.
  const ULONGLONG t0 = GetTickCount64();
  LARGE_INTEGER a, b;
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  Sleep(5);
  EXPECT_EQ(GetTickCount64(), t0) << "a frozen clock stands";
  LumetraTimerClockAdvance(60000);
  EXPECT_EQ(GetTickCount64(), t0 + 60000);
  // The 32-bit count wraps after about 49.7 days, so the expected value is cut down the same way.
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(t0 + 60000));
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  // Had the counter followed the advance, the difference would be at least 60 seconds.
  EXPECT_LT(b.QuadPart - a.QuadPart, 60LL * 1000000000) << "the performance counter measures real time";
  LumetraTimerClockFreeze(FALSE);
  const ULONGLONG thawed = GetTickCount64();
  EXPECT_GE(thawed, t0 + 60000) << "it goes on from where it stood";
  // Thawing must keep the 60 seconds already added but not add them again; the rest of the range
  // leaves room for a slow machine.
  EXPECT_LT(thawed, t0 + 120000);
}

}  // namespace
