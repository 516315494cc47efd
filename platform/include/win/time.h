// The platform layer's time facility: tick counts and the performance counter, the UTC and local
// time as SYSTEMTIME records with the time zone as Windows describes it, and the C runtime's
// 64-bit time calls with their "secure" conversions, as Windows' C library gives them.
#pragma once

#include <win/base.h>

#include <ctime>

typedef int64_t __time64_t;

// ---- tick counts and the performance counter ---------------------------------------------
// Milliseconds of the timer clock (the monotonic clock, plus what tests moved it by with
// LumetraTimerClockAdvance; standing while they freeze it); the 32-bit count wraps after 49.7 days.
WINAPI_EXPORT DWORD GetTickCount();
WINAPI_EXPORT ULONGLONG GetTickCount64();
// Nanoseconds of the monotonic clock; the frequency is 1,000,000,000.
WINAPI_EXPORT BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
WINAPI_EXPORT BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---- clocks and time zone ----------------------------------------------------------------
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

WINAPI_EXPORT void GetSystemTime(LPSYSTEMTIME time);
WINAPI_EXPORT void GetLocalTime(LPSYSTEMTIME time);

#define TIME_ZONE_ID_INVALID 0xFFFFFFFF
#define TIME_ZONE_ID_UNKNOWN 0
#define TIME_ZONE_ID_STANDARD 1
#define TIME_ZONE_ID_DAYLIGHT 2

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes, UTC = local time + bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // wYear 0: wDay is the week of the month (5 = last)
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

// The names are the C library's zone abbreviations ("CET", "CEST"). A zone without daylight
// time gives TIME_ZONE_ID_UNKNOWN and zero change dates.
WINAPI_EXPORT DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);

// ---- the C runtime's 64-bit time ------------------------------------------------------------

// Seconds since 1970-01-01 00:00:00 UTC; also stored through the pointer when it is not null.
WINAPI_EXPORT __time64_t _time64(__time64_t* out);
// 0, or EINVAL (the record is then filled with -1) for a null argument or a time before 1970 or
// after the year 3000, as Windows' library refuses them.
WINAPI_EXPORT int _localtime64_s(struct tm* out, const __time64_t* time);
WINAPI_EXPORT int _gmtime64_s(struct tm* out, const __time64_t* time);
// "Tue Mar 09 14:05:07 2010\n": English three-letter names, the day in two digits (Windows pads
// it with a zero where glibc pads with a blank). 0; EINVAL for null arguments or fields out of
// range (the buffer then holds an empty text); ERANGE when the buffer holds fewer than 26.
WINAPI_EXPORT int _wasctime_s(wchar_t* buffer, size_t size, const struct tm* time);
