// The time facility: the C runtime's 64-bit time calls over time, localtime_r and gmtime_r, and
// the asctime form written by hand so that it matches Windows' library.
#include <win/time.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

// The last second Windows' library converts: 3000-12-31 23:59:59 UTC.
constexpr __time64_t kLastTime = 32535215999LL;

int Convert(struct tm* out, const __time64_t* time, bool local) {
  if (!out) return EINVAL;
  // Filled before the time is checked, so a refused time leaves each int field at -1 instead of
  // stale values.
  std::memset(out, 0xFF, sizeof(*out));
  if (!time || *time < 0 || *time > kLastTime) return EINVAL;
  time_t t = static_cast<time_t>(*time);
  // Converts into a local, so a failed call leaves the -1 fill in out untouched.
  struct tm result;
  if (!(local ? localtime_r(&t, &result) : gmtime_r(&t, &result))) return EINVAL;
  *out = result;
  return 0;
}

}  // namespace

__time64_t _time64(__time64_t* out) {
  __time64_t now = static_cast<__time64_t>(::time(nullptr));
  if (out) *out = now;
  return now;
}

int _localtime64_s(struct tm* out, const __time64_t* time) { return Convert(out, time, true); }

int _gmtime64_s(struct tm* out, const __time64_t* time) { return Convert(out, time, false); }

int _wasctime_s(wchar_t* buffer, size_t size, const struct tm* time) {
  static const wchar_t* const kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
  static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  if (!buffer || size == 0) return EINVAL;
  // Emptied before the remaining checks, so ERANGE and EINVAL both leave an empty string.
  buffer[0] = 0;
  // The text has a fixed length: 24 characters such as "Thu Jan 01 00:00:00 1970", the newline and
  // the terminator make 26.
  if (size < 26) return ERANGE;
  // The weekday and month limits keep the table lookups below in bounds. Year 8099 means 9999, the
  // last that fits four digits, and second 60 admits a leap second.
  if (!time || time->tm_wday < 0 || time->tm_wday > 6 || time->tm_mon < 0 || time->tm_mon > 11 || time->tm_mday < 1 ||
      time->tm_mday > 31 || time->tm_hour < 0 || time->tm_hour > 23 || time->tm_min < 0 || time->tm_min > 59 ||
      time->tm_sec < 0 || time->tm_sec > 60 || time->tm_year < 0 || time->tm_year > 8099)
    return EINVAL;
  // The day is padded with a zero, "Mar 09", where standard asctime pads with a space.
  std::swprintf(buffer, size, L"%ls %ls %02d %02d:%02d:%02d %04d\n", kDays[time->tm_wday], kMonths[time->tm_mon],
                time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec, time->tm_year + 1900);
  return 0;
}
