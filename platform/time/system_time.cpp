// The time facility's calendar clocks: the UTC and local time as SYSTEMTIME records and the time
// zone as Windows describes it (bias, names, change dates).
#include <win/time.h>

#include <cstring>
#include <ctime>
#include <mutex>

namespace {

SYSTEMTIME FromTm(const struct tm& t, long milliseconds) {
  SYSTEMTIME out;
  out.wYear = static_cast<WORD>(t.tm_year + 1900);
  out.wMonth = static_cast<WORD>(t.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out.wDay = static_cast<WORD>(t.tm_mday);
  out.wHour = static_cast<WORD>(t.tm_hour);
  out.wMinute = static_cast<WORD>(t.tm_min);
  out.wSecond = static_cast<WORD>(t.tm_sec);
  out.wMilliseconds = static_cast<WORD>(milliseconds);
  return out;
}

// A change date in Windows' recurring form: month, weekday, week of the month (5 = last) and
// the local wall-clock time at which the change happens.
SYSTEMTIME RecurringDate(time_t at) {
  struct tm before;
  time_t just = at - 1;
  localtime_r(&just, &before);
  struct tm t;
  localtime_r(&at, &t);
  SYSTEMTIME out;
  std::memset(&out, 0, sizeof out);
  out.wMonth = static_cast<WORD>(t.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  struct tm nextWeek = t;
  nextWeek.tm_mday += 7;
  nextWeek.tm_isdst = -1;
  mktime(&nextWeek);
  // the same weekday a week later falls in the next month: the last one of this month
  out.wDay = static_cast<WORD>(nextWeek.tm_mon != t.tm_mon ? 5 : (t.tm_mday - 1) / 7 + 1);
  // the clock as it read just before the change
  out.wHour = static_cast<WORD>((before.tm_hour + (before.tm_min + 1) / 60) % 24);
  out.wMinute = static_cast<WORD>((before.tm_min + 1) % 60);
  return out;
}

void CopyName(WCHAR* to, const char* from) {
  size_t i = 0;
  for (; from && from[i] && i < 31; ++i) to[i] = static_cast<unsigned char>(from[i]);
  to[i] = L'\0';
}

std::mutex g_zoneLock;  // guards tzset and the C library's tzname during the zone query

}  // namespace

void GetSystemTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm t;
  gmtime_r(&now.tv_sec, &t);
  *time = FromTm(t, now.tv_nsec / 1000000);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm t;
  localtime_r(&now.tv_sec, &t);
  *time = FromTm(t, now.tv_nsec / 1000000);
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (!info) return TIME_ZONE_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  std::lock_guard<std::mutex> guard(g_zoneLock);
  tzset();
  time_t now = std::time(nullptr);
  struct tm current;
  localtime_r(&now, &current);

  // Walk this year hour by hour to find the two changes and the offsets on either side.
  struct tm jan = current;
  jan.tm_mon = 0;
  jan.tm_mday = 1;
  jan.tm_hour = 0;
  jan.tm_min = 0;
  jan.tm_sec = 0;
  jan.tm_isdst = -1;
  time_t start = mktime(&jan);
  long standardOffset = 0, daylightOffset = 0;
  bool haveStandard = false, haveDaylight = false;
  time_t toDaylight = 0, toStandard = 0;
  int previous = -1;
  for (time_t t = start; t < start + 366 * 24 * 3600; t += 3600) {
    struct tm at;
    localtime_r(&t, &at);
    if (at.tm_isdst > 0) {
      haveDaylight = true;
      daylightOffset = at.tm_gmtoff;
    } else {
      haveStandard = true;
      standardOffset = at.tm_gmtoff;
    }
    int state = at.tm_isdst > 0 ? 1 : 0;
    if (previous >= 0 && state != previous) {
      // narrow the change down to the minute
      time_t lo = t - 3600, hi = t;
      while (hi - lo > 60) {
        time_t mid = lo + (hi - lo) / 2;
        struct tm m;
        localtime_r(&mid, &m);
        if ((m.tm_isdst > 0 ? 1 : 0) == previous)
          lo = mid;
        else
          hi = mid;
      }
      (state ? toDaylight : toStandard) = hi - hi % 60;
    }
    previous = state;
  }
  if (!haveStandard) standardOffset = current.tm_gmtoff;

  info->Bias = static_cast<LONG>(-standardOffset / 60);
  CopyName(info->StandardName, tzname[0]);
  CopyName(info->DaylightName, haveDaylight ? tzname[1] : tzname[0]);
  if (!haveDaylight || !toDaylight || !toStandard) return TIME_ZONE_ID_UNKNOWN;
  info->DaylightBias = static_cast<LONG>(-(daylightOffset - standardOffset) / 60);
  info->StandardDate = RecurringDate(toStandard);
  info->DaylightDate = RecurringDate(toDaylight);
  return current.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
